// The priors list in the real viewer: the viewer's downloads pause while the
// list's thumbnails are missing and its planner asks again once they are in;
// a chosen series goes into the selected viewport with the study that holds
// it, a chosen study loads its first series; the panel stays open on the
// large device and the screen pops on the small one.
#include "Classes/core/OrbiskXMPQuery.h"
#include "Classes/screens/PriorsDialog.h"
#include "Classes/screens/PriorsTable.h"
#include "Classes/screens/PriorsViewController.h"
#include "Classes/screens/PriorsViewerHost.h"
#include "Classes/viewer/SeriesInfoView.h"
#include "Platform/UI/ScreenSaverInhibitor.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UITableView.h"
#include "ui/PriorsFixtures.h"
#include "ui/ScreenshotCheck.h"
#include "viewer/ViewerHarness.h"

namespace
{

class PriorsInViewer : public ViewerTest
{
protected:
    void SetUp() override { setUp(Device::Idiom::Pad, CGSize(1024, 768)); }

    void setUp(Device::Idiom idiom, const CGSize &screen)
    {
        setUpDevice(idiom, screen);
        // The hosts the viewer makes, kept to reach their tables.
        ImageViewer::setPriorsFactory([this](bool panel) {
            auto host = std::static_pointer_cast<PriorsViewerHost>(PriorsViewerHost::make(panel));
            (panel ? m_panelHost : m_screenHost) = host;
            return host;
        });
        m_current = makeStudy({ makeSeries("A", 5), makeSeries("B", 5) });
    }

    void TearDown() override
    {
        ViewerTest::TearDown();
        PriorsViewerHost::install();
    }

    PriorsTable &table() const
    {
        return Device::isPad() ? *m_panelHost->panel()->tableController()
                               : *m_screenHost->screen()->tableController();
    }

    // The workstation's answer to the viewer's priors query: the open study
    // and a prior one with two series.
    void answerPriors()
    {
        table().xmppClientDidReceiveMessage(nullptr,
            plainPriorsReply(table().lastSeriesQuery()->messageId(),
                { { "1.2.840.99", "A" }, { "1.2.840.99", "B" }, { "PRIOR", "P1" }, { "PRIOR", "P2" } }));
        m_driver.settle();
    }

    void thumbnailArrives(const QString &uid)
    {
        table().orbiskImageDownloaded(saveThumbnail(uid, m_connection), 0, 0, 1);
    }

    void tapRow(int row)
    {
        UITableView *list = table().seriesTable().get();
        table().tableViewDidSelectRowAtIndexPath(list, NSIndexPath { 0, row });
    }

    std::shared_ptr<Study> m_current;
    std::shared_ptr<PriorsViewerHost> m_panelHost;
    std::shared_ptr<PriorsViewerHost> m_screenHost;
};

TEST_F(PriorsInViewer, TheViewerPausesWhileThumbnailsAreMissingAndAsksAgainWhenTheyAreIn)
{
    open(m_current);
    ASSERT_TRUE(m_panelHost && m_screenHost);
    ASSERT_FALSE(m_downloads->requests.empty()) << "the viewer fetches its images";
    answerPriors();
    const int stops = m_downloads->stops;
    m_viewer->togglePriors();
    EXPECT_EQ(m_downloads->stops, stops + 1) << "its transfer is stopped for the thumbnails";
    EXPECT_TRUE(table().downloadsStoppedOnShow());
    m_driver.advance(0.6);
    const size_t requests = m_downloads->requests.size();

    for (const char *uid : { "A", "B", "P1" })
        thumbnailArrives(QString::fromLatin1(uid));
    m_driver.advance(0.5);
    EXPECT_EQ(m_downloads->requests.size(), requests) << "one thumbnail is still missing";
    thumbnailArrives(QStringLiteral("P2"));
    m_driver.advance(0.11);
    EXPECT_GT(m_downloads->requests.size(), requests) << "the planner's next request went out";
}

TEST_F(PriorsInViewer, OnThePanelASeriesGoesIntoTheSelectedViewportWithItsStudyAndAStudyLoadsItsFirstSeries)
{
    open(m_current);
    answerPriors();
    m_viewer->togglePriors();
    m_driver.advance(0.6);
    auto prior = table().seriesTree()->studies()[1];
    EXPECT_EQ(prior->uid(), QString("PRIOR"));
    ScreenshotCheck::expectScreenshotShowing(m_window.get(), "priors-in-viewer.png", "DOE JOHN ");

    tapRow(5); // the prior's second series, P2
    m_driver.advance(0.3);
    ASSERT_TRUE(m_viewer->selectedViewport());
    EXPECT_EQ(m_viewer->selectedViewport()->state().series->uid(), QString("P2"));
    EXPECT_EQ(m_viewer->selectedViewport()->state().study, prior) << "the study of the chosen row";
    EXPECT_EQ(m_viewer->study(), m_current) << "the viewer's own study stays";
    EXPECT_TRUE(m_panelHost->panel()->priorsOpen()) << "the panel stays open";

    tapRow(3); // the prior's header row
    m_driver.advance(0.3);
    EXPECT_EQ(m_viewer->study(), prior);
    EXPECT_EQ(viewport(0)->state().series->uid(), QString("P1")) << "its first series";
}

class PriorsInViewerOnPhone : public PriorsInViewer
{
protected:
    void SetUp() override { setUp(Device::Idiom::Phone, CGSize(320, 480)); }
};

TEST_F(PriorsInViewerOnPhone, TheScreenIsPushedAndPopsOnAChoice)
{
    open(m_current);
    answerPriors();
    m_viewer->togglePriors();
    m_driver.settle();
    auto navigation = m_viewer->navigationController();
    ASSERT_TRUE(navigation);
    EXPECT_EQ(navigation->topViewController(), m_screenHost->screen());
    EXPECT_EQ(m_screenHost->screen()->title(), QString("DOE JOHN "));
    EXPECT_EQ(m_screenHost->screen()->seriesTable()->numberOfRowsInSection(0), 6);

    tapRow(4); // P1
    m_driver.advance(0.3);
    m_driver.settle();
    EXPECT_EQ(navigation->topViewController().get(), m_viewer.get()) << "popped";
    EXPECT_EQ(m_viewer->selectedViewport()->state().series->uid(), QString("P1"));
}

// The viewer's own screens over it keep the screen awake: the hold lasts from
// the viewer's appearance to Done, across the information and priors screens.
TEST_F(PriorsInViewerOnPhone, TheScreenStaysAwakeUnderTheViewersOwnScreensUntilDone)
{
    const auto awake = [this] {
        return m_viewer->holdsIdleTimer() && m_app->isIdleTimerDisabled()
            && ScreenSaverInhibitor::shared().isInhibited();
    };
    EXPECT_FALSE(m_app->isIdleTimerDisabled());
    open(m_current);
    answerPriors();
    auto navigation = m_viewer->navigationController();
    ASSERT_TRUE(navigation);
    EXPECT_TRUE(awake()) << "the viewer";
    m_viewer->infoButtonTouched(nullptr);
    m_driver.settle();
    auto info = std::dynamic_pointer_cast<SeriesInfoView>(navigation->topViewController());
    ASSERT_TRUE(info);
    EXPECT_TRUE(awake()) << "the information screen";
    info->closeButtonTouched(nullptr);
    m_driver.settle();
    EXPECT_TRUE(awake()) << "back from the information screen";
    m_viewer->togglePriors();
    m_driver.settle();
    ASSERT_EQ(navigation->topViewController(), m_screenHost->screen());
    EXPECT_TRUE(awake()) << "the priors screen";
    tapRow(4); // a prior series: the screen pops
    m_driver.settle();
    ASSERT_EQ(navigation->topViewController().get(), m_viewer.get());
    EXPECT_TRUE(awake()) << "back from the priors screen with a choice";
    m_viewer->togglePriors();
    m_driver.settle();
    navigation->popViewControllerAnimated(true);
    m_driver.settle();
    EXPECT_TRUE(awake()) << "back from the priors screen";
    m_viewer->doneButtonTouched(nullptr);
    m_driver.settle();
    EXPECT_FALSE(m_viewer->holdsIdleTimer());
    EXPECT_FALSE(m_app->isIdleTimerDisabled()) << "Done";
    EXPECT_FALSE(ScreenSaverInhibitor::shared().isInhibited());
}

} // namespace
