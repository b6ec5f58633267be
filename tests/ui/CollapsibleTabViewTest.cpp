// The collapsible panel: where it puts its handle, background and tick, how it
// collapses toward its top or bottom edge, and the tick that turns each time.
#include "Classes/screens/CollapsibleTabView.h"

#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UIImageView.h"
#include "Platform/UI/UIViewAnimator.h"
#include "Platform/UI/UIWindow.h"

#include <gtest/gtest.h>

namespace
{

// Keeps the announced states in order, so a test can compare the whole sequence at once.
class Recorder : public CollapsibleTabViewDelegate
{
public:
    void tabWillChangeState(CollapsibleTabView *, bool state) override { states.push_back(state); }
    std::vector<bool> states;
};

// The frame is that of the expanded panel, given before the set-up; the later fields are what must
// follow from it and the mask. The handle is 32 points high, so a 300-point panel leaves 268 for
// its background.
struct PanelCase {
    const char *name;
    unsigned mask;
    CGRect frame;
    CGRect collapsedFrame;
    double handleYExpanded;
    double backgroundY;
};

// GoogleTest finds this by argument-dependent lookup and prints the name of a failing case instead
// of its raw bytes, so it has to stay in the namespace of PanelCase.
void PrintTo(const PanelCase &c, std::ostream *os)
{
    *os << c.name;
}

class CollapsiblePanel : public ::testing::TestWithParam<PanelCase>
{
};

TEST_P(CollapsiblePanel, CollapsesTowardItsEdgeAndExpandsBack)
{
    const PanelCase &c = GetParam();
    TestDriver driver;
    auto window = std::make_shared<UIWindow>(CGRect(0, 0, 768, 1024));
    auto panel = std::make_shared<CollapsibleTabView>();
    panel->setFrame(c.frame);
    panel->setAutoresizingMask(c.mask);
    panel->awakeFromNib(); // the set-up reads the mask, as when made from an interface file
    window->addSubview(panel);

    EXPECT_TRUE(panel->collapsed()) << "a new panel starts collapsed";
    EXPECT_EQ(panel->frame(), c.collapsedFrame);
    EXPECT_EQ(panel->expandedRect(), c.frame);
    EXPECT_EQ(
        panel->backgroundView()->frame(), CGRect(0, c.backgroundY, c.frame.width(), c.frame.height() - 32));
    // Handle 120 points wide, centred; the 14 x 10 tick 38 points into it.
    EXPECT_EQ(panel->collapserButton()->frame().x(), 100);
    EXPECT_EQ(panel->collapserButton()->frame().width(), 120);
    // The handle starts at (320 - 120) / 2 = 100, which puts the tick at 100 + 38 = 138; 11 = (32
    // - 10) / 2 centres it in the height of the handle.
    EXPECT_EQ(panel->tickImage()->frame(), CGRect(138, 11, 14, 10));

    driver.tap(panel->collapserButton());
    EXPECT_FALSE(panel->collapsed());
    EXPECT_EQ(panel->frame(), c.frame) << "the model is final at once";
    EXPECT_EQ(panel->collapserButton()->frame().y(), c.handleYExpanded);
    // The checks above come before the animation is played out; settling here lets the second tap
    // meet a panel at rest.
    driver.settle();
    driver.tap(panel->collapserButton());
    EXPECT_TRUE(panel->collapsed());
    EXPECT_EQ(panel->frame(), c.collapsedFrame);
}

// A flexible margin names the side that may give way, so the opposite edge is the one held. The
// second panel ends at 400 + 300 = 700, and a 32-point strip standing on that edge starts at 668.
const PanelCase kPanels[] = {
    { "hanging from its top edge", UIViewAutoresizingFlexibleBottomMargin, CGRect(0, 100, 320, 300),
        CGRect(0, 100, 320, 32), 268, 0 },
    { "standing on its bottom edge", UIViewAutoresizingFlexibleTopMargin, CGRect(0, 400, 320, 300),
        CGRect(0, 668, 320, 32), 0, 32 },
};

INSTANTIATE_TEST_SUITE_P(Edges, CollapsiblePanel, ::testing::ValuesIn(kPanels));

TEST(CollapsibleTabView, CollapsesOverAQuarterSecondEasingInAndExpandsEasingOut)
{
    TestDriver driver;
    auto panel = std::make_shared<CollapsibleTabView>();
    panel->setFrame(CGRect(0, 0, 320, 300));
    panel->setAutoresizingMask(UIViewAutoresizingFlexibleBottomMargin);
    panel->awakeFromNib();

    panel->setCollapsed(false);
    driver.advance(0.1); // half of the default 0.2 s
    // The model has its final height from the start, so the height on screen must be read from the
    // presentation side.
    double expanding = panel->presentationBounds().height();
    EXPECT_GT(expanding, 32 + 0.5 * 268) << "ease-out is past half way at half time";
    EXPECT_LT(expanding, 300);
    driver.settle();

    panel->setCollapsed(true);
    // Half of 0.25 s. The half-way mark is 300 - 134 = 166, and a height above it means that less
    // than half of the way is done.
    driver.advance(0.125);
    double collapsing = panel->presentationBounds().height();
    EXPECT_GT(collapsing, 300 - 0.5 * 268) << "ease-in has not reached half way at half time";
    driver.advance(0.13);
    EXPECT_EQ(panel->presentationBounds().height(), 32) << "the collapse is over after 0.25 s";
}

TEST(CollapsibleTabView, TellsItsDelegateFirstAndTwoTouchesLeaveTheTickAsItWas)
{
    TestDriver driver;
    auto window = std::make_shared<UIWindow>(CGRect(0, 0, 768, 1024));
    auto panel = std::make_shared<CollapsibleTabView>(CGRect(0, 100, 320, 300));
    window->addSubview(panel);
    auto recorder = std::make_shared<Recorder>();
    panel->setDelegate(recorder);
    QTransform start = panel->tickImage()->transform();

    driver.tap(panel->collapserButton());
    driver.settle();
    // A half turn multiplies the matrix by cos 180° = -1, which flips the sign of m11. The sine of
    // that angle is not exactly zero in floating point, hence the tolerance.
    EXPECT_NEAR(panel->tickImage()->transform().m11(), -start.m11(), 1e-9) << "one touch turns it over";
    driver.tap(panel->collapserButton());
    driver.settle();
    QTransform end = panel->tickImage()->transform();
    EXPECT_NEAR(end.m11(), start.m11(), 1e-9);
    EXPECT_NEAR(end.m12(), start.m12(), 1e-9);
    EXPECT_NEAR(end.m22(), start.m22(), 1e-9);
    EXPECT_EQ(recorder->states, (std::vector<bool> { false, true }))
        << "told the opposite of the present state";
}

} // namespace
