// The two hosts of the priors list: the panel of the large device (where it
// slides to, the wheel, when the list shows, the viewer's downloads resumed
// on closing) and the pushed screen of the small device (title, pop on a
// choice, resume on leaving).
#include "Classes/core/OrbiskXMPQuery.h"
#include "Classes/screens/ApplicationClasses.h"
#include "Classes/screens/PriorsDialog.h"
#include "Classes/screens/PriorsTable.h"
#include "Classes/screens/PriorsViewController.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/PinProvider.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/SettingsStore.h"
#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UIActivityIndicatorView.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UITableView.h"
#include "Platform/UI/UIWindow.h"
#include "ui/PriorsFixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

using PriorsHostTest = PriorsTestBase;

// Runs the priors list in each of its two hosts, with the recording viewer behind it. A test
// either puts a tree into the host's table and reports the fetch as complete, or starts a fetch
// and hands the table a reply that carries the query's id. The results are read from the row
// count, the wheel, the name shown and the calls the viewer recorded. Each fixture chooses its
// device idiom before the shared setup runs, and slides and pushes need the driver's clock to move
// on before their end can be checked.
class PriorsPanelTest : public PriorsHostTest
{
protected:
    void SetUp() override
    {
        Device::setIdiom(Device::Idiom::Pad);
        PriorsHostTest::SetUp();
        window->addSubview(panel->view());
        panel->updateImageViewer(nullptr);
    }
    // The list has a row for each study and one for each series under it, so one study with two
    // series makes 3.
    int rows() const { return panel->seriesTable()->numberOfRowsInSection(0); }
    // A wheel that animates while hidden does not count, as nobody would see it.
    bool turning() const
    {
        return panel->actIndicator()->isAnimating() && !panel->actIndicator()->isHidden();
    }

    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRect(0, 0, 1024, 768));
    // Members are built before SetUp runs, so the panel object exists before the idiom is chosen;
    // its view is asked for afterwards.
    std::shared_ptr<PriorsDialog> panel = std::make_shared<PriorsDialog>();
};

TEST_F(PriorsPanelTest, ThePanelSlidesOverTheGridAndParksBelowTheScreen)
{
    EXPECT_EQ(panel->view()->frame().y(), PriorsDialog::kParkedY) << "parked from the start";
    struct Case {
        CGRect grid;
        bool open;
        CGRect expected;
    };
    // On the large grid the panel is inset by an eighth (768 / 8 = 96, 911 / 8 = 113.875) and its
    // size divided by 1.333. On the small one it keeps a margin of 10 on each side: 480 - 20 = 460
    // and 300 - 20 = 280. When closed, 2000 takes the place of the grid's top, 44, and the rest
    // stays the same.
    const std::vector<Case> cases = {
        { CGRect(0, 44, 768, 911), true, CGRect(96, 44 + 113.875, 768 / 1.333, 911 / 1.333) },
        { CGRect(0, 44, 768, 911), false, CGRect(96, 2000 + 113.875, 768 / 1.333, 911 / 1.333) },
        { CGRect(0, 44, 480, 300), true, CGRect(10, 54, 460, 280) },
        { CGRect(0, 44, 480, 300), false, CGRect(10, 2010, 460, 280) },
    };
    for (const auto &c : cases) {
        viewer->grid = c.grid;
        panel->showPriorsList(c.open);
        // Read before the clock moves: the frame has its final value as soon as the slide begins.
        const CGRect frame = panel->view()->frame();
        EXPECT_DOUBLE_EQ(frame.x(), c.expected.x());
        EXPECT_DOUBLE_EQ(frame.y(), c.expected.y());
        EXPECT_DOUBLE_EQ(frame.width(), c.expected.width());
        EXPECT_DOUBLE_EQ(frame.height(), c.expected.height());
        // Lets the slide end before the next case starts another.
        driver.advance(0.6);
    }
}

TEST_F(PriorsPanelTest, AListFetchedBeforeOpeningShowsAtOnceAndTheWheelStopsWhenTheSlideEnds)
{
    // The tree is set by hand and the completion reported by hand, so no query is involved.
    panel->tableController()->setSeriesTree(priorsTree({ { "CT Chest", 2 } }));
    panel->priorsFetchComplete(panel->tableController()->seriesTree());
    EXPECT_EQ(panel->priorsPatientName()->text(), QString("DOE JOHN (Offline)"));
    EXPECT_EQ(rows(), 0) << "no rows while parked";

    panel->togglePriorsList();
    EXPECT_EQ(rows(), 3) << "the list shows at once";
    // The list is already there, but the wheel turns until the slide is over.
    EXPECT_TRUE(turning());
    driver.advance(0.6);
    EXPECT_FALSE(turning());
    EXPECT_TRUE(panel->priorsVisible());
}

TEST_F(PriorsPanelTest, OpenedBeforeTheFetchTheWheelTurnsUntilTheListArrives)
{
    // Set before loading, so that a query goes out and stays open; an offline fetch ends at once.
    connection->setIsOnline(true);
    panel->loadSeriesForPatient(priorsTree({}), connection);
    panel->showPriorsList(true);
    // The slide is over after this, so what keeps the wheel turning is the missing answer.
    driver.advance(0.6);
    EXPECT_TRUE(turning()) << "the answer is not in yet";
    EXPECT_EQ(rows(), 0);
    PriorsTable &table = *panel->tableController();
    table.xmppClientDidReceiveMessage(
        nullptr, plainPriorsReply(table.lastSeriesQuery()->messageId(), { { "1", "1.1" }, { "2", "2.1" } }));
    EXPECT_FALSE(turning());
    // Two studies with one series each make 2 + 2 = 4 rows.
    EXPECT_EQ(rows(), 4);
    // Online there is no suffix, but the space after the name stays.
    EXPECT_EQ(panel->priorsPatientName()->text(), QString("DOE JOHN "));

    panel->loadSeriesForPatient(priorsTree({}), connection);
    // This second query gets no reply, and the clock goes one past the wait so that the table
    // gives up.
    driver.advance(PriorsTable::kReplyWait + 1);
    EXPECT_FALSE(turning());
    EXPECT_EQ(rows(), 4) << "a fetch given up on keeps the list";
}

TEST_F(PriorsPanelTest, AFetchThatFoundNothingLeavesNoWheelTurning)
{
    panel->loadSeriesForPatient(priorsTree({}), connection); // offline, never saved
    EXPECT_EQ(panel->priorsPatientName()->text(), QString("No studies found (Offline)"));
    // The fetch has already ended when the panel opens, so the wheel has nothing but the slide to
    // wait for.
    panel->showPriorsList(true);
    driver.advance(0.6);
    EXPECT_FALSE(turning());
    EXPECT_EQ(rows(), 0);
}

TEST_F(PriorsPanelTest, ChoicesGoToTheViewerAndThePanelStaysOpen)
{
    auto tree = priorsTree({ { "CT Chest", 2 } });
    panel->showPriorsList(true);
    panel->selectedSeries(tree->studies()[0]->series()[1], tree->studies()[0]);
    panel->selectedStudy(tree->studies()[0]);
    ASSERT_EQ(viewer->series.size(), 1u);
    EXPECT_EQ(viewer->series[0].second, tree->studies()[0]);
    EXPECT_EQ(viewer->studies.size(), 1u);
    EXPECT_TRUE(panel->priorsOpen());
    panel->closeButtonPressed(nullptr);
    EXPECT_EQ(viewer->toggles, 1) << "the close button asks the viewer, which closes the panel";
}

TEST_F(PriorsPanelTest, ClosingResumesTheViewerOnlyWhenItStoppedItsDownloadsForThePriors)
{
    for (bool stopped : { false, true }) {
        SCOPED_TRACE(stopped);
        // Both passes use the same viewer, so its count starts again from zero.
        viewer->plans = 0;
        // The flag is set before opening and has to last until the close, which depends on it.
        panel->tableController()->setDownloadsStoppedOnShow(stopped);
        panel->showPriorsList(true);
        driver.advance(0.6);
        panel->showPriorsList(false);
        EXPECT_EQ(viewer->plans, stopped ? 1 : 0);
        // Closing takes effect at once for visibility, before the slide down has ended.
        EXPECT_FALSE(panel->priorsVisible());
        driver.advance(0.6);
    }
}

// Puts the priors screen in a navigation controller on the phone idiom. The plain controller
// pushed first gives the screen something to be popped back to.
class PriorsScreenTest : public PriorsHostTest
{
protected:
    void SetUp() override
    {
        Device::setIdiom(Device::Idiom::Phone);
        PriorsHostTest::SetUp();
        navigation->pushViewController(std::make_shared<UIViewController>(), false);
        window->addSubview(navigation->view());
        // The navigation view is added straight to the window, so the fixture sends the appearance
        // calls itself.
        navigation->sendViewWillAppear(false);
        navigation->sendViewDidAppear(false);
        driver.settle();
        screen->updateImageViewer(nullptr);
    }
    // The table is updated before the push, and settling lets the animated push finish, so callers
    // find the screen fully shown.
    void push()
    {
        screen->udpateTableController();
        navigation->pushViewController(screen, true);
        driver.settle();
    }
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRect(0, 0, 320, 480));
    std::shared_ptr<UINavigationController> navigation = std::make_shared<UINavigationController>();
    std::shared_ptr<PriorsViewController> screen = std::make_shared<PriorsViewController>();
};

TEST_F(PriorsScreenTest, TheScreenShowsTheListUnderThePatientsNameAndPopsOnAChoice)
{
    auto tree = priorsTree({ { "CT Chest", 2 }, { "MR Brain", 1 } });
    screen->tableController()->setSeriesTree(tree);
    screen->priorsFetchComplete(tree);
    EXPECT_EQ(screen->title(), QString("DOE JOHN (Offline)"));
    push();
    EXPECT_TRUE(screen->priorsVisible());
    EXPECT_FALSE(screen->actIndicator()->isAnimating());
    // Two studies and 2 + 1 series make 5 rows.
    EXPECT_EQ(screen->seriesTable()->numberOfRowsInSection(0), 5);
    EXPECT_FALSE(navigation->isNavigationBarHidden());

    // Set before the choice, because the choice pops the screen and leaving it is what resumes the
    // downloads.
    screen->tableController()->setDownloadsStoppedOnShow(true);
    // Unlike the panel, which stays open, this host passes the choice on and then leaves; the pop
    // needs the settle below to finish.
    screen->selectedStudy(tree->studies()[1]);
    driver.settle();
    ASSERT_EQ(viewer->studies.size(), 1u);
    EXPECT_EQ(viewer->studies[0], tree->studies()[1]);
    EXPECT_NE(navigation->topViewController(), screen) << "popped";
    EXPECT_FALSE(screen->priorsVisible());
    EXPECT_EQ(viewer->plans, 1) << "leaving resumes the viewer's downloads";
}

TEST_F(PriorsScreenTest, PushedBeforeTheFetchTheWheelTurnsUntilTheListArrives)
{
    connection->setIsOnline(true);
    screen->loadSeriesForPatient(priorsTree({}), connection);
    push();
    EXPECT_TRUE(screen->actIndicator()->isAnimating());
    PriorsTable &table = *screen->tableController();
    table.xmppClientDidReceiveMessage(
        nullptr, plainPriorsReply(table.lastSeriesQuery()->messageId(), { { "1", "1.1" } }));
    EXPECT_FALSE(screen->actIndicator()->isAnimating());
    // One study and its one series.
    EXPECT_EQ(screen->seriesTable()->numberOfRowsInSection(0), 2);

    // This is the tree built from the reply, not the empty one passed in above, so the viewer must
    // receive the very same series object.
    auto tree = table.seriesTree();
    screen->selectedSeries(tree->studies()[0]->series()[0], tree->studies()[0]);
    driver.settle();
    ASSERT_EQ(viewer->series.size(), 1u);
    EXPECT_EQ(viewer->series[0].first, tree->studies()[0]->series()[0]);
    EXPECT_NE(navigation->topViewController(), screen);
    EXPECT_EQ(viewer->plans, 0) << "downloads were not stopped for the priors";
}

} // namespace
