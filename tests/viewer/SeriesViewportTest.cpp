// One viewport as the user works it: window/level drag, zoom steps, the
// slider and the overlay texts.
#include "Classes/viewer/ImageZoomView.h"
#include "Classes/viewer/SeriesInfoView.h"
#include "Platform/UI/ScreenSaverInhibitor.h"
#include "Platform/UI/UIActivityIndicatorView.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIImageView.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UISegmentedControl.h"
#include "ViewerHarness.h"

#include <cmath>

namespace
{

// Each test puts generated images into the disk cache, opens a study in a real viewer, sends it
// touches through m_driver and reads the result back from captions, frames and pixels. openOne is
// the usual start, setMode picks what a gesture means, and vp() looks up viewport 0 on each call,
// so it also serves tests that close and reopen the viewer. Images have to be cached before the
// study is opened if the first picture is to be there at once. The viewer, its patient and its
// connection are shared fixture state, and some tests alter them after opening.
class Viewport : public ViewerTest
{
protected:
    // The whole series is cached up front, so no test that starts here meets the waiting state.
    // The default of 25 images gives the slider 24 steps.
    void openOne(int count = 25)
    {
        auto a = makeSeries(QStringLiteral("A"), count);
        cacheRange("A", 0, count - 1);
        open(makeStudy({ a }));
        m_driver.advance(1.0);
    }
    SeriesViewport *vp() const { return viewport(0); }
    // The index is the label's position in overlayLabels: 0 is the window, 1 the level, and the
    // overlay test below lists all eleven.
    QString caption(int i) const { return vp()->overlayLabels()[size_t(i)].label->text(); }
    // Selects the segment and then calls the handler directly with the control, in that order, so
    // that modeChanged finds the new segment already selected. With segment 1 a drag changes the
    // window and a double tap restores it; with segment 0 a double tap steps the zoom.
    void setMode(int segment)
    {
        m_viewer->modeControl()->setSelectedSegmentIndex(segment);
        m_viewer->modeChanged(m_viewer->modeControl());
    }
    // Needs a picture on screen: the image pointer is followed without a check, so it is no use in
    // the waiting state.
    QImage shownPixels() const { return vp()->imageView()->image()->qimage(); }
};

// Dragging right raises the level and dragging up raises the window, each leaving the other alone.
// The factor is about 0.254 per point, so 100 points add 25.4: the level goes from 40 to 65 and
// the window from 400 to 425.
TEST_F(Viewport, DraggingChangesWindowAndLevelAndADoubleTapRestoresThem)
{
    openOne();
    setMode(1);
    EXPECT_EQ(caption(0), "W: 400");
    EXPECT_EQ(caption(1), "L: 40");
    const QImage before = shownPixels();
    UIView *area = vp()->scrollContainer();
    const CGPoint middle(area->bounds().width() / 2, area->bounds().height() / 2);
    // Slope 1, intercept -1024: sqrt(64511) / 1000 per point.
    m_driver.drag(area, middle - CGPoint(50, 0), middle + CGPoint(50, 0));
    EXPECT_EQ(caption(1), "L: 65");
    EXPECT_EQ(caption(0), "W: 400");
    m_driver.drag(area, middle + CGPoint(0, 50), middle - CGPoint(0, 50));
    EXPECT_EQ(caption(0), "W: 425");
    // The captions alone could change without the picture being drawn again, so the pixels are
    // compared too.
    EXPECT_NE(shownPixels(), before);
    // The offsets hold for the next image of the series.
    vp()->state().currentImageIndex = 1;
    // Setting the index only changes the state; this call brings the image of that index on
    // screen.
    vp()->showCurrentImage();
    EXPECT_EQ(caption(0), "W: 425");
    m_driver.advance(1.0);
    m_driver.doubleTap(area);
    EXPECT_EQ(caption(0), "W: 400");
    EXPECT_EQ(caption(1), "L: 40");
}

// The factor is the square root of the rescaled top value, 65535 * slope + intercept, divided by
// 1000. For slope 2 and intercept -1024 that is 131070 - 1024 = 130046. A slope of 0 counts as 1,
// so { 0, 0 } gives the same factor as { 1, 0 }, and a top value of zero or less gives 0 instead
// of the root of a negative number.
TEST_F(Viewport, TheDragFactorFollowsTheRescaledRange)
{
    struct Case {
        double slope, intercept, factor;
    };
    const Case cases[] = { { 1, 0, std::sqrt(65535.0) / 1000 }, { 0, 0, std::sqrt(65535.0) / 1000 },
        { 0, -65535, 0 }, { -1, 0, 0 }, { 2, -1024, std::sqrt(130046.0) / 1000 } };
    int index = 0;
    for (const Case &c : cases) {
        // Each case has its own series name, F0 to F4, so no case can pick up the image cached for
        // an earlier one.
        auto a = makeSeries(QStringLiteral("F%1").arg(index), 1);
        cacheImage(a->uid().value(), 0, QByteArray(), 400, 40, c.slope, c.intercept);
        open(makeStudy({ a }));
        EXPECT_DOUBLE_EQ(vp()->windowLevelFactor(), c.factor) << c.slope << " " << c.intercept;
        close();
        ++index;
    }
}

TEST_F(Viewport, DoubleTapsStepTheZoomAndBringTheTappedPointToTheMiddle)
{
    openOne();
    setMode(0);
    ImageZoomView *scroll = vp()->scrollView();
    // From 1 the steps are 2 and 4, then back to 1; the fourth tap shows that the cycle starts
    // again.
    const double expected[] = { 2.0, 4.0, 1.0, 2.0 };
    for (double scale : expected) {
        m_driver.doubleTap(scroll);
        m_driver.advance(1.2);
        EXPECT_DOUBLE_EQ(scroll->zoomScale(), scale);
        m_driver.advance(1.0);
    }
    // A scale between two steps, as a pinch can leave it, goes up to the next step and not to its
    // own double: 1.5 gives 2, not 3.
    EXPECT_EQ(ImageZoomView::nextZoomScale(1.5), 2.0);
    EXPECT_EQ(ImageZoomView::nextZoomScale(3.9), 4.0);
}

TEST_F(Viewport, TheImagePointInTheMiddleStaysAcrossALayoutChange)
{
    auto a = makeSeries(QStringLiteral("A"), 1), b = makeSeries(QStringLiteral("B"), 1);
    cacheImage("A", 0);
    cacheImage("B", 0);
    open(makeStudy({ a, b }));
    setMode(0);
    ImageZoomView *scroll = vp()->scrollView();
    scroll->setZoomScale(4.0);
    const CGSize content = vp()->imageView()->frame().size();
    // The two fractions differ, so a mix-up of the horizontal and vertical offsets would show.
    scroll->setContentOffset(CGPoint(content.width() * 0.3, content.height() * 0.2));
    m_viewer->changeLayoutTo(1);
    m_driver.settle();
    const double x = vp()->lastImageOffsetX(), y = vp()->lastImageOffsetY();
    m_viewer->changeLayoutTo(2);
    m_driver.settle();
    EXPECT_NEAR(vp()->lastImageOffsetX(), x, 0.01);
    EXPECT_NEAR(vp()->lastImageOffsetY(), y, 0.01);
    // The first pair of checks reads the remembered offsets; capturing them again measures where
    // the scroll view really stands after the layout change.
    vp()->captureImageOffsets();
    EXPECT_NEAR(vp()->lastImageOffsetX(), x, 0.01);
    EXPECT_NEAR(vp()->lastImageOffsetY(), y, 0.01);
}

TEST_F(Viewport, TheSliderOpensStepsByTapsAndFollowsTheNub)
{
    openOne(25);
    UIView *root = vp()->view().get();
    UIView *track = vp()->sliderTrack();
    UIView *nub = vp()->sliderNub();
    const CGRect selector = vp()->sliderSelector()->frame();
    EXPECT_FALSE(vp()->sliderOpen());
    // A tap below the nub opens the slider and steps one image on.
    m_driver.tapAtPointInView(root, CGPoint(selector.center().x(), selector.bottom() - 20));
    EXPECT_TRUE(vp()->sliderOpen());
    EXPECT_EQ(track->frame().right(), root->bounds().width());
    EXPECT_EQ(vp()->state().currentImageIndex, 1);
    EXPECT_EQ(vp()->sliderCurrentNumber()->text(), "2");
    EXPECT_EQ(vp()->sliderMaxNumber()->text(), "25");
    const double trackH = track->frame().height();
    // The nub is 50 high, so its top travels trackH - 50 over the 24 steps between 25 images.
    // Index 1 therefore puts it exactly one step down.
    EXPECT_DOUBLE_EQ(nub->frame().y(), (trackH - 50) / 24);
    // Above the nub: back to 0, and not below it.
    m_driver.advance(1.0);
    m_driver.tapAtPointInView(track, CGPoint(track->bounds().width() / 2, trackH - 2));
    EXPECT_EQ(vp()->state().currentImageIndex, 2);
    // Two of the four taps go from 2 to 0; the other two must leave the index at 0.
    for (int i = 0; i < 4; ++i) {
        m_driver.advance(1.0);
        m_driver.tapAtPointInView(track, CGPoint(track->bounds().width() / 2, 0));
    }
    EXPECT_EQ(vp()->state().currentImageIndex, 0);
    // Dragging the nub to the bottom gives the last image, to the top the first.
    m_driver.advance(1.0);
    CGPoint onNub = nub->frame().center();
    // Both drags end outside the track, 40 below it here and 80 above it later, so the index has
    // to be held within 0 and 24.
    m_driver.drag(track, onNub, CGPoint(onNub.x(), trackH + 40));
    EXPECT_EQ(vp()->state().currentImageIndex, 24);
    EXPECT_EQ(vp()->sliderCurrentNumber()->text(), "25");
    m_driver.advance(1.0);
    // The nub has moved to the bottom, so its centre must be read again or the drag would start
    // off the nub.
    onNub = nub->frame().center();
    m_driver.drag(track, onNub, CGPoint(onNub.x(), -80));
    EXPECT_EQ(vp()->state().currentImageIndex, 0);
    // A tap elsewhere closes it.
    m_driver.advance(1.0);
    m_driver.tapAtPointInView(root, CGPoint(40, 40));
    EXPECT_FALSE(vp()->sliderOpen());
}

// The bar's height is the cached share of the series: 1 of 1 fills the track, 5 of 10 fills half,
// and a series with no images gives 0.
TEST_F(Viewport, ASeriesOfOneImageHasNoSliderAndTheCacheBarFollowsTheCache)
{
    auto one = makeSeries(QStringLiteral("ONE"), 1), empty = makeSeries(QStringLiteral("NONE"), 0),
         half = makeSeries(QStringLiteral("HALF"), 10);
    cacheImage("ONE", 0);
    cacheRange("HALF", 0, 4);
    open(makeStudy({ one, empty, half }));
    m_driver.advance(1.0);
    const CGRect selector = vp()->sliderSelector()->frame();
    m_driver.tapAtPointInView(vp()->view().get(), selector.center());
    EXPECT_FALSE(vp()->sliderOpen());
    EXPECT_TRUE(vp()->sliderNub()->isHidden());
    EXPECT_DOUBLE_EQ(vp()->progressView()->frame().height(), vp()->sliderTrack()->frame().height());
    EXPECT_EQ(viewport(1)->progressView()->frame().height(), 0);
    EXPECT_DOUBLE_EQ(
        viewport(2)->progressView()->frame().height(), viewport(2)->sliderTrack()->frame().height() / 2);
}

TEST_F(Viewport, OverlayLabelsShowThePatientStudyAndSeriesInTheirCorners)
{
    openOne(3);
    const QStringList expected = { "W: 400", "L: 40", "", "DOE^JANE", "PID-77", "F", "General Hospital",
        "CT HEAD", "Series A", "3:05 PM 3/14/10", "2/3/70" };
    ASSERT_EQ(vp()->overlayLabels().size(), 11u);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(caption(i), expected[i]) << i;
    // Held as an int so that w / 2 is a whole number; the labels of the right half start there.
    const int w = int(vp()->overlayView()->frame().width());
    for (int i : { 2, 6, 7, 8, 9 }) {
        EXPECT_EQ(vp()->overlayLabels()[size_t(i)].label->frame().x(), w / 2);
        EXPECT_EQ(vp()->overlayLabels()[size_t(i)].label->textAlignment(), UITextAlignmentRight);
    }
    // Missing values are empty, never a placeholder word.
    m_patient->setSex(std::nullopt);
    m_patient->setBirthDate(std::nullopt);
    // The patient object was changed in place, and this call makes the labels read it again.
    vp()->updateOverlay();
    EXPECT_EQ(caption(5), "");
    EXPECT_EQ(caption(10), "");
    // The switch hides and shows every viewport's overlay.
    m_viewer->overlayButtonTouched(nullptr);
    EXPECT_TRUE(vp()->overlayView()->isHidden());
    m_viewer->overlayButtonTouched(nullptr);
    EXPECT_FALSE(vp()->overlayView()->isHidden());
}

// The height is not in proportion to the view: 100 and 240 both give 13, and 744 and 960 both give
// 30.
TEST_F(Viewport, OverlayLineHeights)
{
    const std::pair<int, int> cases[]
        = { { 240, 13 }, { 480, 20 }, { 744, 30 }, { 960, 30 }, { 1000, 31 }, { 100, 13 } };
    for (auto [height, line] : cases)
        EXPECT_EQ(SeriesViewport::overlayLineHeight(height), line) << height;
}

TEST_F(Viewport, AnRgbImageShowsInColourWithItsWindowCaptions)
{
    auto rgb = makeSeries(QStringLiteral("RGB"), 1);
    std::vector<QByteArray> rows;
    // A row is 24 bytes, three per pixel. Red and green are constant and blue rises by 30 per
    // column, to 210 at x = 7, so swapped channels or columns would show.
    for (int y = 0; y < 8; ++y) {
        QByteArray row;
        for (int x = 0; x < 8; ++x)
            row.append(char(200)).append(char(30)).append(char(x * 30));
        rows.push_back(row);
    }
    cacheImage("RGB", 0, PngFixture::encode(8, 8, 2, 8, rows), 255, 128, 1, 0);
    open(makeStudy({ rgb }));
    EXPECT_EQ(caption(0), "W: 255");
    EXPECT_EQ(caption(1), "L: 128");
    const QImage pixels = shownPixels();
    // Window 255 at 128 passes the channels through to within one level.
    EXPECT_NEAR(QColor(pixels.pixel(0, 0)).red(), 200, 1);
    EXPECT_NEAR(QColor(pixels.pixel(0, 0)).green(), 30, 1);
    EXPECT_NEAR(QColor(pixels.pixel(7, 0)).blue(), 210, 1);
}

// Nothing is cached, so the viewport has no picture. The connection's state decides between
// spinner and label, and it is looked at again when showCurrentImage runs.
TEST_F(Viewport, WaitingShowsTheSpinnerOnlineAndTheOfflineLabelOffline)
{
    auto a = makeSeries(QStringLiteral("A"), 3);
    open(makeStudy({ a }));
    EXPECT_FALSE(vp()->actIndicator()->isHidden());
    EXPECT_TRUE(vp()->lblOfflineImage()->isHidden());
    m_connection->setIsOnline(false);
    vp()->showCurrentImage();
    EXPECT_TRUE(vp()->actIndicator()->isHidden());
    EXPECT_FALSE(vp()->lblOfflineImage()->isHidden());
    EXPECT_EQ(caption(0), "");
}

TEST_F(Viewport, TheInformationScreenShowsTheOpenStudy)
{
    openOne(2);
    // Taken before the information screen shows the navigation bar, to compare with the viewer's
    // frame once the bar is hidden again.
    const CGRect full = m_viewer->view()->frame();
    m_viewer->infoButtonTouched(nullptr);
    m_driver.settle();
    auto navigation = m_viewer->navigationController();
    auto info = std::dynamic_pointer_cast<SeriesInfoView>(navigation->topViewController());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->lblPatientID()->text(), "IDe: PID-77");
    EXPECT_EQ(info->lblPatientName()->text(), "Name: DOE^JANE");
    EXPECT_EQ(info->lblPatientSex()->text(), "Sex: F");
    EXPECT_EQ(info->lblStudyDate()->text(), "Date: 3:05 PM 3/14/10");
    EXPECT_EQ(info->lblStudyID()->text(), "ID: 1.2.840.99");
    EXPECT_EQ(info->lblStudyDescription()->text(), "Description: CT HEAD");
    EXPECT_EQ(info->lblStudyModality()->text(), "Modality: CT");
    EXPECT_FALSE(navigation->isNavigationBarHidden());
    EXPECT_FALSE(ImageViewer::imageViewerIsVisible());
    // The screen fits below the bar it shows, and the viewer gets its whole area back.
    const auto bottomInWindow = [](UIView *v) { return v->convertRectToView(v->bounds(), nullptr).bottom(); };
    EXPECT_EQ(bottomInWindow(info->view().get()), bottomInWindow(navigation->view().get()));
    info->closeButtonTouched(nullptr);
    m_driver.settle();
    EXPECT_TRUE(navigation->isNavigationBarHidden());
    EXPECT_TRUE(ImageViewer::imageViewerIsVisible());
    EXPECT_EQ(m_viewer->view()->frame(), full) << "the viewer's bottom row stays on screen";
}

// Every time the viewer comes back on screen its viewports show their image with
// the slider closed, as when it first appeared.
TEST_F(Viewport, BackFromTheInformationScreenTheSliderIsClosed)
{
    openOne(5);
    const CGRect selector = vp()->sliderSelector()->frame();
    m_driver.tapAtPointInView(vp()->view().get(), CGPoint(selector.center().x(), selector.bottom() - 40));
    m_driver.settle();
    ASSERT_TRUE(vp()->sliderOpen());
    m_viewer->infoButtonTouched(nullptr);
    m_driver.settle();
    std::dynamic_pointer_cast<SeriesInfoView>(m_viewer->navigationController()->topViewController())
        ->closeButtonTouched(nullptr);
    m_driver.settle();
    EXPECT_FALSE(vp()->sliderOpen());
    EXPECT_TRUE(vp()->imageView()->image());
    EXPECT_EQ(vp()->overlayView()->frame().right(), vp()->view()->bounds().width() - 14)
        << "the labels take the width back from the slider";
}

// The viewer keeps the screen awake from its appearance; every way out of the
// viewer gives it back, also one taken while its information screen covers it.
// A minimised window keeps the wish but lets the desktop lock.
TEST_F(Viewport, TheScreenStaysAwakeWhileTheViewerIsUpAndNotAfter)
{
    const auto awake
        = [this] { return m_app->isIdleTimerDisabled() && ScreenSaverInhibitor::shared().isInhibited(); };
    // Not simply the opposite of awake: both the application's switch and the desktop inhibitor
    // must be off, while !awake() would hold with just one of them off.
    const auto asleep
        = [this] { return !m_app->isIdleTimerDisabled() && !ScreenSaverInhibitor::shared().isInhibited(); };
    // Dismisses the viewer from the root screen without its Done button, so the hold has to be
    // given back by the viewer's disappearance alone.
    const auto dropWithoutDone = [this] {
        m_root->dismissModalViewControllerAnimated(false);
        m_driver.settle();
    };
    struct Way {
        const char *name;
        bool underTheInformationScreen;
        std::function<void()> leave;
    };
    // The actions capture this and not m_app, because the loop replaces the application after it
    // has been terminated.
    const Way ways[] = {
        { "Done", false, [this] { close(); } },
        { "the viewer dropped without Done", false, dropWithoutDone },
        { "the viewer dropped under its information screen", true, dropWithoutDone },
        { "the application ends", false, [this] { m_app->terminate(); } },
        { "the application ends under the information screen", true, [this] { m_app->terminate(); } },
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        openOne(2);
        EXPECT_TRUE(m_viewer->holdsIdleTimer());
        EXPECT_TRUE(awake());
        // The save screen's own switch, set and cleared, leaves the viewer's in force.
        m_app->setIdleTimerDisabled(true);
        m_app->setIdleTimerDisabled(false);
        EXPECT_TRUE(awake());
        m_driver.enterBackground();
        // The wish and its effect part here: the application still reports the idle timer as
        // disabled while the inhibitor has let go.
        EXPECT_TRUE(m_app->isIdleTimerDisabled());
        EXPECT_FALSE(ScreenSaverInhibitor::shared().isInhibited()) << "minimised";
        m_driver.becomeActive();
        EXPECT_TRUE(awake()) << "restored";
        if (way.underTheInformationScreen) {
            m_viewer->infoButtonTouched(nullptr);
            m_driver.settle();
            EXPECT_TRUE(awake()) << "under the information screen";
        }
        // These copies keep the viewer and its viewport alive after m_viewer lets go of them, so
        // that their holds can still be read.
        const auto viewer = m_viewer;
        const auto viewport = viewer->viewports().front();
        way.leave();
        m_driver.settle();
        EXPECT_TRUE(asleep());
        // At the end the application itself drops every wish; the viewer's go with the viewer.
        if (m_app->applicationState() != UIApplication::Terminated) {
            EXPECT_FALSE(viewer->holdsIdleTimer());
            EXPECT_FALSE(viewport->holdsIdleTimer());
        }
        // Runs after every way out, also after Done, which has already closed the viewer, so
        // close() must bear a second call.
        close();
        if (m_app->applicationState() == UIApplication::Terminated) {
            // A terminated application cannot serve the next round. The old one is released before
            // the new one is made; a plain assignment would construct the new one while this
            // pointer still held the old.
            m_app.reset();
            m_app = std::make_shared<UIApplication>();
            m_app->launch();
        }
    }
}

} // namespace
