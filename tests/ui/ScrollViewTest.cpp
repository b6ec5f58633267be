// Scroll views as the viewport and the study pages use them: content size and
// animated offsets, the delegate calls of a drag and of deceleration, paging,
// and zooming of one subview between a minimum and a maximum.
#include "Platform/UI/TabStripView.h"
#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UIScrollView.h"
#include "Platform/UI/UIWindow.h"

#include <gtest/gtest.h>

namespace
{

class Recorder : public UIScrollViewDelegate
{
public:
    QStringList calls;
    std::shared_ptr<UIView> zoomed;
    std::function<void(UIScrollView *)> onWillBeginDecelerating;
    std::function<void(UIScrollView *, bool)> onDidEndDragging;
    int scrolls = 0;

    void scrollViewDidScroll(UIScrollView *) override { ++scrolls; }
    void scrollViewWillBeginDragging(UIScrollView *) override
    {
        calls << QStringLiteral("willBeginDragging");
    }
    void scrollViewDidEndDraggingWillDecelerate(UIScrollView *scroll, bool decelerate) override
    {
        calls << QStringLiteral("didEndDragging %1").arg(decelerate);
        if (onDidEndDragging) onDidEndDragging(scroll, decelerate);
    }
    void scrollViewWillBeginDecelerating(UIScrollView *scroll) override
    {
        calls << QStringLiteral("willBeginDecelerating");
        if (onWillBeginDecelerating) onWillBeginDecelerating(scroll);
    }
    void scrollViewDidEndDecelerating(UIScrollView *) override
    {
        calls << QStringLiteral("didEndDecelerating");
    }
    void scrollViewDidEndScrollingAnimation(UIScrollView *) override
    {
        calls << QStringLiteral("didEndScrollingAnimation");
    }
    std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView *) override { return zoomed; }
    void scrollViewDidZoom(UIScrollView *) override { }
    void scrollViewDidEndZoomingWithViewAtScale(UIScrollView *, UIView *, double) override { }
};

struct ScrollView : ::testing::Test {
    TestDriver driver;
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRect(0, 0, 320, 480));
    std::shared_ptr<UIScrollView> scroll = std::make_shared<UIScrollView>(CGRect(0, 0, 320, 200));
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

    ScrollView()
    {
        window->addSubview(scroll);
        scroll->setDelegate(recorder);
        scroll->setContentSize(CGSize(320 * 4, 200));
    }
    // A horizontal drag by dx points in the given time, in ten steps, from the
    // same place on screen whatever the offset.
    void dragBy(double dx, double seconds)
    {
        CGPoint from = scroll->contentOffset() + CGPoint(200, 100);
        driver.drag(scroll.get(), from, from - CGPoint(dx, 0), 10, seconds);
    }
};

TEST_F(ScrollView, AnAnimatedOffsetIsTheModelAtOnceAndReportsItsEnd)
{
    scroll->setContentOffset(CGPoint(300, 0), true);
    EXPECT_EQ(scroll->contentOffset(), CGPoint(300, 0));
    EXPECT_TRUE(recorder->calls.isEmpty());
    driver.advance(0.15);
    EXPECT_GT(scroll->presentationBounds().left(), 0);
    EXPECT_LT(scroll->presentationBounds().left(), 300);
    driver.settle();
    EXPECT_EQ(recorder->calls, (QStringList { "didEndScrollingAnimation" }));

    // A new offset before the end replaces the animation; only the last one reports.
    recorder->calls.clear();
    scroll->setContentOffset(CGPoint(600, 0), true);
    driver.advance(0.1);
    scroll->setContentOffset(CGPoint(0, 0), false);
    driver.settle();
    EXPECT_TRUE(recorder->calls.isEmpty());
    EXPECT_EQ(scroll->presentationBounds().topLeft(), CGPoint(0, 0));

    // Offsets are not clamped by the scroll view itself (the viewport centres a tapped point).
    scroll->setContentOffset(CGPoint(-50, -20), false);
    EXPECT_EQ(scroll->contentOffset(), CGPoint(-50, -20));
}

TEST_F(ScrollView, ADragReportsItsStagesAndASlowReleaseStops)
{
    dragBy(100, 1.0);
    EXPECT_EQ(recorder->calls, (QStringList { "willBeginDragging", "didEndDragging 0" }));
    EXPECT_EQ(scroll->contentOffset().x(), 100 - 20)
        << "the content follows from the step that made the touch a drag";
    EXPECT_GT(recorder->scrolls, 0);
    EXPECT_FALSE(scroll->isDragging());

    // A fast release coasts on and reports the end of the deceleration.
    recorder->calls.clear();
    scroll->setContentOffset(CGPoint(0, 0), false);
    dragBy(100, 0.1);
    EXPECT_EQ(
        recorder->calls, (QStringList { "willBeginDragging", "didEndDragging 1", "willBeginDecelerating" }));
    EXPECT_TRUE(scroll->isDecelerating());
    double coastTarget = scroll->contentOffset().x();
    EXPECT_GT(coastTarget, 90);
    EXPECT_LE(coastTarget, 320 * 3);
    driver.settle();
    EXPECT_EQ(recorder->calls.last(), QStringLiteral("didEndDecelerating"));
    EXPECT_FALSE(scroll->isDecelerating());
}

TEST_F(ScrollView, ADelegateCanPlaceThePageItselfAndStopTheCoasting)
{
    // The study pages: the delegate scrolls to the chosen page when the drag
    // ends and puts the offset where it is when deceleration would begin.
    recorder->onDidEndDragging = [](UIScrollView *s, bool) { s->setContentOffset(CGPoint(320, 0), true); };
    recorder->onWillBeginDecelerating
        = [](UIScrollView *s) { s->setContentOffset(s->contentOffset(), false); };
    dragBy(150, 0.1);
    EXPECT_EQ(scroll->contentOffset(), CGPoint(320, 0));
    EXPECT_FALSE(scroll->isDecelerating());
    driver.settle();
    EXPECT_EQ(scroll->contentOffset(), CGPoint(320, 0)) << "no coasting on its own";
    EXPECT_EQ(scroll->presentationBounds().topLeft(), CGPoint(320, 0));
    EXPECT_FALSE(recorder->calls.contains(QStringLiteral("didEndDecelerating")));
}

TEST_F(ScrollView, PagingSnapsToTheNearestPageOrTheNextOneOnAFastFlick)
{
    scroll->setPagingEnabled(true);
    const struct {
        double from, dx, seconds, page;
    } cases[] = {
        { 0, 100, 1.0, 0 }, // slow and less than half a page: back
        { 0, 200, 1.0, 1 }, // slow, more than half
        { 0, 60, 0.1, 1 }, // a fast flick goes one page on
        { 320, -60, 0.1, 0 }, // and back
        { 0, -60, 0.1, 0 }, // never before the first page
        { 960, 60, 0.1, 3 }, // nor after the last
    };
    for (const auto &c : cases) {
        scroll->setContentOffset(CGPoint(c.from, 0), false);
        dragBy(c.dx, c.seconds);
        driver.settle();
        EXPECT_EQ(scroll->contentOffset(), CGPoint(c.page * 320, 0)) << c.from << " by " << c.dx;
        EXPECT_EQ(scroll->presentationBounds().topLeft(), scroll->contentOffset());
    }
}

TEST_F(ScrollView, AWheelMovesOnlyAlongAnAxisTheViewCanScrollAndAPagedViewByWholePages)
{
    // The strip inside a list that scrolls down, as the patient rows sit in their table.
    auto list = std::make_shared<UIScrollView>(CGRect(0, 0, 320, 480));
    list->setContentSize(CGSize(320, 2000));
    window->addSubview(list);
    list->addSubview(scroll);
    // A wheel over the same place on screen, whatever the strip's offset.
    auto wheel = [&](CGPoint delta) {
        return driver.wheel(scroll.get(), scroll->contentOffset() + CGPoint(100, 100), delta);
    };

    EXPECT_TRUE(wheel(CGPoint(0, 60)));
    EXPECT_EQ(list->contentOffset(), CGPoint(0, 60)) << "the strip cannot move down: the list takes it";
    EXPECT_EQ(scroll->contentOffset(), CGPoint(0, 0));
    EXPECT_TRUE(wheel(CGPoint(50, 0)));
    EXPECT_EQ(scroll->contentOffset(), CGPoint(50, 0)) << "sideways the strip takes it";
    EXPECT_EQ(list->contentOffset(), CGPoint(0, 60));

    scroll->setPagingEnabled(true);
    scroll->setContentOffset(CGPoint(0, 0), false);
    wheel(CGPoint(30, 0));
    EXPECT_EQ(scroll->contentOffset(), CGPoint(0, 0)) << "less than a notch turns nothing yet";
    wheel(CGPoint(30, 0));
    EXPECT_EQ(scroll->contentOffset(), CGPoint(320, 0)) << "a paged view turns a whole page";
    wheel(CGPoint(60, 0));
    EXPECT_EQ(scroll->contentOffset(), CGPoint(320, 0)) << "one page per pause: one swipe is one page";
    driver.advance(0.3);
    wheel(CGPoint(-60, 0));
    EXPECT_EQ(scroll->contentOffset(), CGPoint(0, 0));
    driver.advance(0.3);
    wheel(CGPoint(-60, 0));
    driver.settle();
    EXPECT_EQ(scroll->contentOffset(), CGPoint(0, 0)) << "never before the first page";

    list->setContentOffset(CGPoint(0, 0), false);
    list->setContentSize(CGSize(320, 480));
    EXPECT_FALSE(wheel(CGPoint(0, 60))) << "nothing under it can move down";
    scroll->setScrollEnabled(false);
    EXPECT_FALSE(wheel(CGPoint(60, 0))) << "a view that does not scroll";
}

TEST_F(ScrollView, ZoomStaysBetweenTheLimitsAndZoomToRectFillsTheView)
{
    auto image = std::make_shared<UIView>(CGRect(0, 0, 320, 200));
    scroll->addSubview(image);
    scroll->setContentSize(CGSize(320, 200));
    scroll->setMinimumZoomScale(1.0);
    scroll->setMaximumZoomScale(8.0);

    scroll->setZoomScale(4.0, false);
    EXPECT_EQ(scroll->zoomScale(), 4.0) << "without a view to zoom the scale is only kept";
    scroll->setZoomScale(1.0, false);

    recorder->zoomed = image;
    const struct {
        double asked, got;
    } limits[] = { { 2.0, 2.0 }, { 20.0, 8.0 }, { 0.25, 1.0 } };
    for (const auto &c : limits) {
        scroll->setZoomScale(c.asked, false);
        EXPECT_EQ(scroll->zoomScale(), c.got) << c.asked;
        EXPECT_EQ(scroll->contentSize(), CGSize(320 * c.got, 200 * c.got)) << c.asked;
        EXPECT_EQ(image->frame(), CGRect(0, 0, 320 * c.got, 200 * c.got)) << c.asked;
    }

    // Animated: the scale is the model at once and the drawing follows.
    scroll->setZoomScale(4.0, true);
    EXPECT_EQ(scroll->zoomScale(), 4.0);
    EXPECT_EQ(scroll->contentOffset(), CGPoint(3 * 160, 3 * 100)) << "the centre stays in the centre";
    driver.settle();
    scroll->setZoomScale(1.0, true);
    driver.settle();
    EXPECT_EQ(scroll->contentOffset(), CGPoint(0, 0));

    // The rect (in the image's own points) fills the view, within the limits.
    scroll->zoomToRect(CGRect(80, 50, 80, 50), false);
    EXPECT_EQ(scroll->zoomScale(), 4.0);
    EXPECT_EQ(scroll->contentOffset(), CGPoint(320, 200));
    scroll->zoomToRect(CGRect(0, 0, 10, 10), false);
    EXPECT_EQ(scroll->zoomScale(), 8.0);
    EXPECT_EQ(scroll->contentOffset(), CGPoint(0, 0)) << "kept inside the content";
    scroll->zoomToRect(CGRect(0, 0, 0, 10), false);
    EXPECT_EQ(scroll->zoomScale(), 8.0) << "an empty rect changes nothing";
}

TEST_F(ScrollView, TapsOnAZoomedViewNeitherDragNorMoveTheContent)
{
    // The viewport steps its zoom on the second tap; the scroll view must not
    // treat the taps as a drag nor move the content.
    auto image = std::make_shared<UIView>(CGRect(0, 0, 320, 200));
    image->setUserInteractionEnabled(true);
    scroll->addSubview(image);
    scroll->setMaximumZoomScale(4.0);
    recorder->zoomed = image;
    scroll->setZoomScale(2.0, false);
    CGPoint before = scroll->contentOffset();
    driver.doubleTap(scroll.get());
    EXPECT_EQ(scroll->contentOffset(), before);
    EXPECT_TRUE(recorder->calls.isEmpty());
}

// A strip of tabs sizes its content from its own layout, as the search form's
// strips do: once laid out it must rest, not lay itself out on every turn of
// the event loop (which kept the processor busy while the form was open).
class CountingStrip : public TabStripView
{
public:
    int layouts = 0;
    void layoutSubviews() override
    {
        ++layouts;
        TabStripView::layoutSubviews();
    }
};

TEST(ScrollViewLayout, AViewThatSetsItsContentSizeInItsLayoutIsLaidOutOnce)
{
    TestDriver driver;
    auto window = std::make_shared<UIWindow>(CGRect(0, 0, 320, 480));
    auto strip = std::make_shared<CountingStrip>();
    window->addSubview(strip);
    strip->setItems({ "All", "CT", "MR" });
    driver.settle();
    // The new content size asks for one more layout, which then changes nothing.
    const int first = strip->layouts;
    EXPECT_GE(first, 1);
    EXPECT_LE(first, 2);
    EXPECT_GT(strip->contentSize().width(), 0);
    driver.settle();
    driver.settle();
    EXPECT_EQ(strip->layouts, first) << "nothing changed, so no new layout";

    strip->setContentSize(strip->contentSize());
    driver.settle();
    EXPECT_EQ(strip->layouts, first) << "the same content size asks for nothing";
    strip->addItemWithTitle(QStringLiteral("US"));
    driver.settle();
    const int second = strip->layouts;
    EXPECT_GT(second, first) << "a new item is laid out";
    driver.settle();
    EXPECT_EQ(strip->layouts, second);
    EXPECT_EQ(strip->contentSize().width(), strip->buttonAtIndex(3)->frame().right());
}

} // namespace
