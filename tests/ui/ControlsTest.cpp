// The settings and viewer controls: a segmented control reports a new segment
// only, a slider maps the thumb to its range, a switch flips on a tap; values
// set from code send no event; a tab strip shows all its items when they can fit.
#include "Platform/UI/TabStripView.h"
#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UISegmentedControl.h"
#include "Platform/UI/UISlider.h"
#include "Platform/UI/UISwitch.h"
#include "Platform/UI/UIWindow.h"

#include <QFontMetricsF>
#include <cmath>
#include <gtest/gtest.h>

namespace
{

// Each test gets its own driver, window and count, because GoogleTest builds a new fixture object
// for every test.
struct Controls : ::testing::Test {
    TestDriver driver;
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRect(0, 0, 320, 480));
    int changes = 0;

    // The handler holds the address of the fixture, so a watched control must not send events
    // after the fixture is gone. The count is shared by all the controls that a test watches.
    void watch(UIControl *control)
    {
        control->addHandler([this](UIControl *) { ++changes; }, UIControlEventValueChanged);
    }
};

TEST_F(Controls, ASegmentedControlReportsEachNewSegmentOnce)
{
    auto control = std::make_shared<UISegmentedControl>(QStringList { "1", "2", "4", "6" });
    control->setFrame(CGRect(0, 0, 200, 30));
    window->addSubview(control);
    watch(control.get());
    EXPECT_EQ(control->selectedSegmentIndex(), UISegmentedControl::kNoSegment);

    control->setSelectedSegmentIndex(2);
    EXPECT_EQ(changes, 0) << "set from code";
    // The rows depend on their order, since the changes are a running total. Four segments in 200
    // points are 50 wide each: 25 falls in segment 0, 75 in segment 1, and both 175 and 199 in
    // segment 3. The repeated taps leave the total as it was.
    const struct {
        double x;
        int selected, changes;
    } taps[] = { { 25, 0, 1 }, { 25, 0, 1 }, { 175, 3, 2 }, { 199, 3, 2 }, { 75, 1, 3 } };
    for (const auto &tap : taps) {
        driver.tapAtPointInView(control.get(), CGPoint(tap.x, 15));
        EXPECT_EQ(control->selectedSegmentIndex(), tap.selected) << tap.x;
        EXPECT_EQ(changes, tap.changes) << tap.x;
    }
    // Segment 1 is selected at this point, so a tap that got through to segment 0 would show in
    // both the index and the count.
    control->setEnabledForSegment(false, 0);
    driver.tapAtPointInView(control.get(), CGPoint(25, 15));
    EXPECT_EQ(control->selectedSegmentIndex(), 1) << "a disabled segment is not chosen";
    control->setEnabled(false);
    driver.tapAtPointInView(control.get(), CGPoint(175, 15));
    EXPECT_EQ(control->selectedSegmentIndex(), 1) << "nor is any of a disabled control";
    EXPECT_EQ(changes, 3);

    // Valid indexes run from 0 to 3; one outside that range clears the selection instead of being
    // moved to the nearest segment. Setting from code works although the control is disabled by
    // now.
    for (int index : { -1, 4, 99 }) {
        control->setSelectedSegmentIndex(index);
        EXPECT_EQ(control->selectedSegmentIndex(), UISegmentedControl::kNoSegment) << index;
    }
}

TEST_F(Controls, ASliderFollowsTheThumbWithinItsRange)
{
    auto slider = std::make_shared<UISlider>(CGRect(0, 0, 223, 23)); // 200 points of travel
    window->addSubview(slider);
    watch(slider.get());
    slider->setMinimumValue(0);
    slider->setMaximumValue(1);
    slider->setValue(0.25f);
    EXPECT_EQ(changes, 0) << "set from code";

    // The centre of the thumb travels from 11.5 to 211.5. At 0.25 it stands 0.25 * 200 = 50 points
    // along, so the drag has to start there to catch it; it ends at 150 / 200 = 0.75.
    driver.drag(slider.get(), CGPoint(11.5 + 50, 11), CGPoint(11.5 + 150, 11), 4, 0.2);
    EXPECT_FLOAT_EQ(slider->value(), 0.75f);
    // A lower bound, since the exact number of events depends on how the drag is divided into
    // moves.
    EXPECT_GE(changes, 2) << "continuous: while it moves";
    driver.drag(slider.get(), CGPoint(11.5 + 150, 11), CGPoint(400, 11), 4, 0.2);
    EXPECT_FLOAT_EQ(slider->value(), 1.0f) << "held at the maximum";

    changes = 0;
    slider->setContinuous(false);
    // Starts at 211.5, where the drag before left the thumb, and ends far outside the track to
    // reach the minimum.
    driver.drag(slider.get(), CGPoint(211.5, 11), CGPoint(-100, 11), 4, 0.2);
    EXPECT_FLOAT_EQ(slider->value(), 0.0f);
    EXPECT_EQ(changes, 1) << "not continuous: once at the end";

    // The last row builds on the one before it: NaN is ignored, so the value stays at the 0.5 just
    // set.
    const struct {
        float value, expected;
    } values[] = { { 2.0f, 1.0f }, { -1.0f, 0.0f }, { 0.5f, 0.5f }, { NAN, 0.5f } };
    for (const auto &c : values) {
        slider->setValue(c.value);
        EXPECT_FLOAT_EQ(slider->value(), c.expected) << c.value;
    }
    // The value was 0.5 and must not stay above the new limit, so it comes down to 0.3.
    slider->setMaximumValue(0.3f);
    EXPECT_FLOAT_EQ(slider->value(), 0.3f) << "a lower maximum moves the value";
}

TEST_F(Controls, ASwitchFlipsOnATapAndReportsIt)
{
    // The size asked for, 10 by 10, is deliberately not the one the switch takes.
    auto toggle = std::make_shared<UISwitch>(CGRect(10, 10, 10, 10));
    window->addSubview(toggle);
    watch(toggle.get());
    EXPECT_EQ(toggle->frame().size(), CGSize(94, 27)) << "the platform's own size";
    toggle->setOn(true);
    EXPECT_EQ(changes, 0) << "set from code";
    driver.tap(toggle.get());
    EXPECT_FALSE(toggle->isOn());
    driver.tap(toggle.get());
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(changes, 2);
    // The switch is on here, so a tap that was wrongly accepted would turn it off and raise the
    // count to 3.
    toggle->setEnabled(false);
    driver.tap(toggle.get());
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(changes, 2);
}

} // namespace

TEST_F(Controls, ATabStripShowsEveryItemWhenTheyCanFitAndScrollsOnlyWhenTheyCannot)
{
    const QStringList times { "Any time", "Last hour", "Last day", "Last 3 days", "Last 7 days",
        "Last 30 days" };
    const QStringList modalities { "Any", "CT", "MR", "US", "MG", "CR", "DR", "PT", "NM", "OT", "SC", "XA",
        "DX", "VL", "RF" };
    // The last two rows have the same titles and differ in width alone, which makes the width
    // decide whether the strip scrolls.
    const struct {
        double width;
        QStringList titles;
        bool fits;
    } cases[] = {
        { 132, { "1", "2", "4", "6" }, true }, // the default layout on the large device
        { 76, { "1", "2" }, true }, // and on the small one
        { 540, times, true }, // the search's time range
        { 614, modalities, true }, // and its modalities
        { 280, modalities, false }, // the small device's modalities scroll
    };
    for (const auto &c : cases) {
        auto strip = std::make_shared<TabStripView>(CGRect(0, 0, c.width, 41));
        strip->setItems(c.titles);
        window->addSubview(strip);
        // The layout is asked for directly, because the frames are read right after without a turn
        // of the driver.
        strip->layoutSubviews();
        const std::string name = c.titles.join(QLatin1Char(' ')).toStdString();
        // Compares two booleans, so a strip that scrolls needlessly fails as well as one that does
        // not scroll when it must. The 0.01 allows for rounding in the sum of the widths.
        EXPECT_EQ(strip->contentSize().width() <= c.width + 0.01, c.fits) << name;
        // Carries the right edge of the previous button, so a gap or an overlap between two items
        // shows at the first one affected.
        double x = 0;
        for (int i = 0; i < strip->numberOfItems(); ++i) {
            UIButton *button = strip->buttonAtIndex(i);
            EXPECT_DOUBLE_EQ(button->frame().left(), x) << name << ": items follow each other";
            x = button->frame().right();
            // Measured with the button's own font, so the check holds whatever font size the strip
            // has chosen to make its items fit.
            const double needed
                = QFontMetricsF(button->titleLabel()->font()).horizontalAdvance(strip->titleAtIndex(i));
            EXPECT_GE(button->frame().width(), needed + 12)
                << name << ": \"" << strip->titleAtIndex(i).toStdString() << "\" has room around it";
        }
        // Takes the strip out of the shared window before the next case adds its own.
        strip->removeFromSuperview();
    }
}
