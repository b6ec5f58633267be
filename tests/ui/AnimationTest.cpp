// Animation blocks: the model changes at commit, drawing goes through the
// in-between values, and the did-stop callback comes from the run loop.
#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UIView.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{

// Filled in by the did-stop callback. begin captures it by reference, so it must stay alive until
// the animation has ended.
struct Stop {
    int calls = 0;
    bool finished = false;
    QString id;
};

// Leaves the animation block open: the caller makes its view changes next and must then call
// commitAnimations.
void begin(
    Stop &stop, const QString &id, double duration, UIViewAnimationCurve curve = UIViewAnimationCurveLinear)
{
    UIView::beginAnimations(id);
    UIView::setAnimationDuration(duration);
    UIView::setAnimationCurve(curve);
    UIView::setAnimationDidStopCallback([&stop](const QString &animationId, bool finished, void *) {
        ++stop.calls;
        stop.finished = finished;
        stop.id = animationId;
    });
}

// The getters give the end values straight after commit, while the presentation getters follow the
// clock. At half time the centre has gone from x = 50 to 150 on its way to 250, the height from
// 100 to 75 on its way to 50, and alpha from 1 to 0.5.
TEST(Animation, ModelValuesAreFinalAtCommitAndDidStopRunsWhenItEnds)
{
    TestDriver driver;
    auto view = std::make_shared<UIView>(CGRect(0, 0, 100, 100));
    Stop stop;
    begin(stop, QStringLiteral("slide"), 1.0);
    view->setFrame(CGRect(200, 0, 100, 50));
    view->setAlpha(0.0);
    UIView::commitAnimations();

    EXPECT_EQ(view->frame(), CGRect(200, 0, 100, 50));
    EXPECT_EQ(view->alpha(), 0.0);
    EXPECT_EQ(stop.calls, 0) << "never called inside commit";
    driver.advance(0.5);
    EXPECT_NEAR(view->presentationCenter().x(), 150, 1e-6) << "linear: half way at half time";
    EXPECT_NEAR(view->presentationBounds().height(), 75, 1e-6);
    EXPECT_NEAR(view->presentationAlpha(), 0.5, 1e-6);
    EXPECT_EQ(stop.calls, 0);
    // Brings the clock to 1.01, just past the duration of 1.0, so the end is reached despite
    // rounding.
    driver.advance(0.51);
    EXPECT_EQ(stop.calls, 1);
    EXPECT_TRUE(stop.finished);
    EXPECT_EQ(stop.id, QStringLiteral("slide"));
    EXPECT_EQ(view->presentationCenter(), view->center());
}

// With nothing to animate the block does not wait out its 0.4 seconds. The callback comes on the
// next turn of the run loop, but still not inside commit.
TEST(Animation, ABlockWithoutChangesStillReportsItsEndFromTheRunLoop)
{
    TestDriver driver;
    Stop stop;
    begin(stop, QStringLiteral("empty"), 0.4);
    UIView::commitAnimations();
    EXPECT_EQ(stop.calls, 0);
    driver.advance(0.0);
    EXPECT_EQ(stop.calls, 1);
    EXPECT_TRUE(stop.finished);
}

// The first block moves x from 5 to 105 and is at 55 when the second takes over. The second runs
// from 55 to 5, so halfway it is at 30; starting from the model value instead would make the view
// jump to 105.
TEST(Animation, BeginningFromTheCurrentStateTakesOverWhereTheViewIsDrawn)
{
    TestDriver driver;
    auto view = std::make_shared<UIView>(CGRect(0, 0, 10, 10));
    Stop first, second;
    begin(first, QStringLiteral("first"), 1.0);
    view->setCenter(CGPoint(105, 5));
    UIView::commitAnimations();
    driver.advance(0.5); // drawn at x = 55

    begin(second, QStringLiteral("second"), 1.0);
    UIView::setAnimationBeginsFromCurrentState(true);
    view->setCenter(CGPoint(5, 5));
    UIView::commitAnimations();
    EXPECT_NEAR(view->presentationCenter().x(), 55, 1e-6) << "no jump to the old model value";
    driver.advance(0.5);
    EXPECT_NEAR(view->presentationCenter().x(), 30, 1e-6);
    EXPECT_EQ(first.calls, 1);
    EXPECT_FALSE(first.finished) << "the first block lost its only value to the second";
    driver.advance(0.6);
    EXPECT_EQ(second.calls, 1);
    EXPECT_TRUE(second.finished);
}

// Blending the matrix entries from 1 to -1 would pass through 0 at half time and squash the view
// flat. Turning the angle gives a quarter turn there: m11 is 0 either way, but only a real
// rotation keeps the determinant at 1.
TEST(Animation, AHalfTurnAnimatesAsATurnNotThroughAFlatView)
{
    TestDriver driver;
    auto view = std::make_shared<UIView>(CGRect(0, 0, 10, 10));
    Stop stop;
    begin(stop, QStringLiteral("turn"), 1.0);
    QTransform turned;
    turned.rotateRadians(M_PI);
    view->setTransform(turned);
    UIView::commitAnimations();
    driver.advance(0.5);
    QTransform half = view->presentationTransform();
    EXPECT_NEAR(half.determinant(), 1.0, 1e-9);
    EXPECT_NEAR(half.m11(), 0.0, 1e-9);
    driver.settle();
    EXPECT_EQ(stop.calls, 1);
}

// No driver and no animation are needed, because the subviews are resized within setFrame itself.
TEST(Animation, AutoresizingRunsInsideTheFrameChange)
{
    auto parent = std::make_shared<UIView>(CGRect(0, 0, 300, 200));
    auto stretching = std::make_shared<UIView>(CGRect(10, 10, 280, 50));
    stretching->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    auto pinnedRight = std::make_shared<UIView>(CGRect(250, 150, 40, 40));
    pinnedRight->setAutoresizingMask(
        UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleTopMargin);
    auto shared = std::make_shared<UIView>(CGRect(100, 0, 100, 20));
    shared->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin);
    parent->addSubview(stretching);
    parent->addSubview(pinnedRight);
    parent->addSubview(shared);

    // The parent grows by 100 both ways. The flexible width takes it all, 280 to 380; the flexible
    // left and top margins move the second view by 100 each; two flexible side margins get 50
    // each, so x goes from 100 to 150.
    parent->setFrame(CGRect(0, 0, 400, 300));
    EXPECT_EQ(stretching->frame(), CGRect(10, 10, 380, 50));
    EXPECT_EQ(pinnedRight->frame(), CGRect(350, 250, 40, 40));
    EXPECT_EQ(shared->frame(), CGRect(150, 0, 100, 20)) << "both margins share the change equally";
}

} // namespace
