// The order in which the viewer asks for images, one request at a time.
#include "Platform/UI/UIActivityIndicatorView.h"
#include "ViewerHarness.h"

namespace
{

using Request = RecordingDownloads::Request;

// Opens a viewer on small series and checks which image ranges it requests from a download manager
// that records requests instead of fetching. Nothing arrives by itself: a test caches an image and
// reports it to the viewer, which may then append its next request. The recorder's flags decide
// whether a request is sent, whether data counts as recent and which series are already on their
// way, while the driver moves the clock for timers. Counts of requests or stops are taken just
// before the step under test, because opening a viewer already adds to them.
class ViewerPlanning : public ViewerTest
{
protected:
    // Delivers image index of the series as the download manager does after caching it.
    void arrive(const QString &uid, int index, int remaining, int total)
    {
        cacheImage(uid, index);
        // The image is read back from the disk cache, so it has to be cached first. A failed
        // assertion below leaves only this helper, not the calling test.
        auto image = OrbiskImageManager::sharedInstance().getOrbiskImageFromDiskCache(
            index, uid, QString::fromLatin1(kJid), false);
        ASSERT_TRUE(image);
        m_viewer->orbiskImageDownloaded(image, index, remaining, total);
    }
    // Plays the last request through: every image it asked for arrives, cached ones skipped.
    void completeLast()
    {
        // A copy, because delivering an image can make the viewer append to requests, and a
        // reference into the vector could then dangle.
        Request r = m_downloads->requests.back();
        // Collected before anything is delivered, since each delivery fills the cache and the
        // total must be known from the start. Three missing images are reported with 2, 1 and 0
        // remaining out of 3.
        std::vector<int> missing;
        for (int i = r.start; i <= r.end; ++i)
            if (!OrbiskImageManager::sharedInstance().orbiskImageIsCached(
                    i, r.seriesUid, QString::fromLatin1(kJid), false))
                missing.push_back(i);
        for (size_t k = 0; k < missing.size(); ++k)
            arrive(r.seriesUid, missing[k], int(missing.size() - k - 1), int(missing.size()));
    }
};

TEST_F(ViewerPlanning, ShownImagesFirstSelectedBeforeUnselectedThenRunsLowestFirst)
{
    // With A2 and B1 cached, the gaps are 0, 1 and 3 to 5 in A, and 0 and 2 to 4 in B. A cached
    // image splits a run, so A needs two requests after its shown image.
    auto a = makeSeries(QStringLiteral("A"), 6), b = makeSeries(QStringLiteral("B"), 5);
    cacheImage("A", 2);
    cacheImage("B", 1);
    auto study = makeStudy({ a, b });
    open(study);
    // Viewport 1 (series B) becomes the selection.
    m_driver.advance(1.0);
    m_driver.tap(viewport(1)->scrollContainer());
    // Drops what opening and tapping requested, so the list below starts with the plan made for
    // the new selection.
    m_downloads->requests.clear();
    m_viewer->stopAllImageViewerDownloads();
    m_viewer->findImagesToDownload();
    // Five requests are expected; the limit of ten ends the loop if the planner never reports that
    // it is done.
    for (int step = 0; step < 10 && !m_viewer->doneDownloadingImages(); ++step)
        completeLast();
    const std::vector<Request> expected = {
        { "B", 0, 0 }, // the selected viewport's shown image
        { "A", 0, 0 }, // then the unselected one's
        { "B", 2, 4 }, // then the selected series' gaps, lowest first
        { "A", 1, 1 },
        { "A", 3, 5 },
    };
    EXPECT_EQ(m_downloads->requests, expected);
    EXPECT_TRUE(m_viewer->doneDownloadingImages());
}

TEST_F(ViewerPlanning, AllCachedAsksForNothingAndStopsTheWatchdog)
{
    auto a = makeSeries(QStringLiteral("A"), 4);
    cacheRange("A", 0, 3);
    open(makeStudy({ a }));
    EXPECT_TRUE(m_downloads->requests.empty());
    // Showing the viewer arms the watchdog; its first stale check finds nothing to do and ends it.
    m_downloads->fresh = false;
    m_driver.advance(ImageViewer::kWatchdogInterval + 0.1);
    EXPECT_TRUE(m_viewer->doneDownloadingImages());
    // Taken after the watchdog has ended. Three more intervals with stale data would raise this
    // count or add a request if it were still running.
    const int stops = m_downloads->stops;
    m_driver.advance(ImageViewer::kWatchdogInterval * 3);
    EXPECT_TRUE(m_downloads->requests.empty());
    EXPECT_EQ(m_downloads->stops, stops);
}

TEST_F(ViewerPlanning, ARequestTheManagerDidNotSendIsNoRequest)
{
    auto a = makeSeries(QStringLiteral("A"), 4);
    m_downloads->sends = false;
    open(makeStudy({ a }));
    m_viewer->findImagesToDownload();
    // Nothing went out and nothing is on its way: the planner is done instead of waiting forever.
    EXPECT_FALSE(viewport(0)->isDownloading());
    EXPECT_TRUE(m_viewer->doneDownloadingImages());
    // The series already on its way counts as started.
    m_downloads->downloading.insert("A");
    m_viewer->findImagesToDownload();
    EXPECT_TRUE(viewport(0)->downloadingVisible());
    EXPECT_EQ(viewport(0)->currentImageBeingDownloaded(), 0);
}

TEST_F(ViewerPlanning, MovingAheadOfARunCancelsItAndAsksForTheShownImageAlone)
{
    auto a = makeSeries(QStringLiteral("A"), 100);
    // The shown image 0 is cached, so the first request is the whole gap, 10 to 99, which is 90
    // images.
    cacheRange("A", 0, 9);
    open(makeStudy({ a }));
    ASSERT_EQ(m_downloads->requests.back(), (Request { "A", 10, 99 }));
    arrive("A", 10, 89, 90);
    // The next image the run delivers: no cancel.
    viewport(0)->state().currentImageIndex = 11;
    arrive("A", 11, 88, 90);
    EXPECT_EQ(m_downloads->requests.size(), 1u);
    // Image 50 lies far ahead of the run. The viewer notices at the next delivery, image 12, and
    // not when the index changes.
    viewport(0)->state().currentImageIndex = 50;
    const int stops = m_downloads->stops;
    arrive("A", 12, 87, 90);
    EXPECT_GT(m_downloads->stops, stops);
    EXPECT_EQ(m_downloads->requests.back(), (Request { "A", 50, 50 }));
    arrive("A", 50, 0, 1);
    // Images 10 to 12 arrived before the cancel and 50 just now, so the lowest gap left is 13 to
    // 49.
    EXPECT_EQ(m_downloads->requests.back(), (Request { "A", 13, 49 }));
}

TEST_F(ViewerPlanning, TheWatchdogReplansAfterFortySecondsWithoutData)
{
    auto a = makeSeries(QStringLiteral("A"), 3);
    open(makeStudy({ a }));
    ASSERT_EQ(m_downloads->requests.size(), 1u);
    m_driver.advance(ImageViewer::kWatchdogInterval + 0.1);
    EXPECT_EQ(m_downloads->requests.size(), 1u);
    // The first interval passed with recent data and added no request. Now the data is stale, and
    // as image 0 never arrived, the same request is made again.
    m_downloads->fresh = false;
    m_driver.advance(ImageViewer::kWatchdogInterval);
    ASSERT_EQ(m_downloads->requests.size(), 2u);
    EXPECT_EQ(m_downloads->requests.back(), (Request { "A", 0, 0 }));
}

TEST_F(ViewerPlanning, TheDisconnectNoticeRestartsOneSecondLater)
{
    auto a = makeSeries(QStringLiteral("A"), 3);
    open(makeStudy({ a }));
    ASSERT_EQ(m_downloads->requests.size(), 1u);
    ImageViewer::downloadDidFail();
    // Checked on both sides of the one second delay: nothing at 0.5 seconds, a second request by
    // 1.1.
    m_driver.advance(0.5);
    EXPECT_EQ(m_downloads->requests.size(), 1u);
    m_driver.advance(0.6);
    EXPECT_EQ(m_downloads->requests.size(), 2u);
}

TEST_F(ViewerPlanning, AClosedViewerPlansNothingAndLeavesTheNextViewerAlone)
{
    auto a = makeSeries(QStringLiteral("A"), 3);
    auto study = makeStudy({ a });
    open(study);
    auto first = m_viewer;
    // Leaves a restart pending at the moment of closing, so both it and the watchdog could fire
    // during the wait below.
    ImageViewer::downloadDidFail();
    close();
    // The first viewer still exists (held here) but is closed.
    m_downloads->requests.clear();
    m_downloads->fresh = false;
    m_driver.advance(ImageViewer::kWatchdogInterval * 2);
    EXPECT_TRUE(m_downloads->requests.empty());
    open(study);
    ASSERT_EQ(m_downloads->requests.size(), 1u);
    const int stops = m_downloads->stops;
    first.reset(); // its destructor stops nothing of the new viewer's
    EXPECT_EQ(m_downloads->stops, stops);
    EXPECT_TRUE(viewport(0)->isDownloading());
    // Destroying the older viewer must also leave the current viewer pointing at the new one.
    EXPECT_EQ(ImageViewer::currentImageViewer(), m_viewer);
}

TEST_F(ViewerPlanning, ResettingADownloadingViewportStopsTheTransferFirst)
{
    auto a = makeSeries(QStringLiteral("A"), 3), b = makeSeries(QStringLiteral("B"), 3);
    auto study = makeStudy({ a, b });
    open(study);
    ASSERT_TRUE(viewport(0)->isDownloading());
    const int stops = m_downloads->stops;
    m_viewer->priorSeriesSelected(b, study);
    EXPECT_GT(m_downloads->stops, stops);
    EXPECT_EQ(m_downloads->requests.back(), (Request { "B", 0, 0 }));
}

TEST_F(ViewerPlanning, AnUndecodableCachedImageIsAskedForAgain)
{
    auto a = makeSeries(QStringLiteral("A"), 2);
    // The entry exists in the cache but cannot be decoded, so its mere presence must not count as
    // having the image.
    cacheImage("A", 0, QByteArray("not an image file"));
    cacheImage("A", 1);
    open(makeStudy({ a }));
    ASSERT_FALSE(m_downloads->requests.empty());
    EXPECT_EQ(m_downloads->requests.front(), (Request { "A", 0, 0 }));
    EXPECT_FALSE(viewport(0)->actIndicator()->isHidden());
}

TEST_F(ViewerPlanning, SaveAsksFirstAndSavesEverySelectedSeries)
{
    // Each series has a single image that is already cached, so the save needs no delivery to
    // complete.
    auto a = makeSeries(QStringLiteral("A"), 1), b = makeSeries(QStringLiteral("B"), 1);
    cacheImage("A", 0);
    cacheImage("B", 0);
    open(makeStudy({ a, b }));
    for (auto &v : m_viewer->viewports())
        v->viewportSelected(false, false);
    m_viewer->saveSeriesButtonTouched(nullptr);
    ASSERT_EQ(m_driver.openAlerts().size(), 1u);
    EXPECT_EQ(m_driver.openAlertTitles(), QStringList { QStringLiteral("Saved") });
    m_driver.pressAlertButton(0);
    viewport(0)->viewportSelected(true, true);
    viewport(1)->viewportSelected(true, false);
    m_viewer->saveSeriesButtonTouched(nullptr);
    m_driver.pressAlertButton(1);
    auto &manager = OrbiskDownloadManager::sharedInstance();
    EXPECT_TRUE(manager.isSeriesDownloaded(a, m_viewer->study(), m_patient, m_connection));
    EXPECT_TRUE(manager.isSeriesDownloaded(b, m_viewer->study(), m_patient, m_connection));
}

} // namespace
