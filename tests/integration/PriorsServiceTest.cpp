// The priors list against the real service: the signed-in app asks "Radiology
// A" for every study of a patient, the tree comes back in the workstation's
// order, the rows count what the cache holds, and with the workstation offline
// the saved copy is shown. Both hosts are drawn in a real window.
#include "Classes/core/XmppClientThread.h"
#include "Classes/screens/PriorTop.h"
#include "Classes/screens/PriorsCell.h"
#include "Classes/screens/PriorsDialog.h"
#include "Classes/screens/PriorsTable.h"
#include "Classes/screens/PriorsViewController.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Platform/UI/StyledImageView.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UITabBarController.h"
#include "Platform/UI/UITableView.h"
#include "support/ServiceTest.h"
#include "support/WorkstationKey.h"
#include "ui/PriorsFixtures.h"
#include "ui/ScreenshotCheck.h"
#include "ui/ShellHarness.h"

#include <QTest>
#include <gtest/gtest.h>

namespace
{

const QString kPin = QStringLiteral("2468");

class PriorsServiceTest : public ServiceTest
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto created = service->createAccount();
        ASSERT_TRUE(created);
        account = *created;
        wsJid = "ws1@" + service->domain();
        ASSERT_TRUE(service->link(account.jid, wsJid, "Radiology A"));
    }

    void TearDown() override
    {
        PriorsViewerLink::setCurrent(nullptr);
        ServiceTest::TearDown();
    }

    // Signs the app in and fetches the workstation's key, as the workstation
    // list does; the workstation is online.
    void signIn(ShellHarness &shell)
    {
        TavroAppDelegate store;
        store.saveLoginData(account.username, account.password, service->xmppHost(), service->botJid(), kPin);
        ASSERT_TRUE(shell.launch());
        shell.delegate()->loginSavedUserWithPin(kPin);
        shell.delegate()->loadHomeView();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return shell.delegate()->xmppClientThread()->authenticationCount() == 1; }, 20000));
        workstation = workstationWithKey(*shell.delegate()->requestQueues(),
            shell.delegate()->getClientJabberId(), service->pubsubHost(), wsJid);
        ASSERT_TRUE(workstation);
        workstation->setConnectionName(QStringLiteral("Radiology A"));
        workstation->setIsOnline(true);
        viewer->workstation = workstation;
        PriorsViewerLink::setCurrent(viewer);
    }

    // Lets the main run loop (on the driver's clock) and the client thread work.
    template <class Condition> bool waitFor(ShellHarness &shell, Condition condition, int ms = 15000)
    {
        return QTest::qWaitFor(
            [&] {
                shell.driver().advance(0.05);
                return condition();
            },
            ms);
    }

    std::shared_ptr<Patient> doeJohn() const
    {
        auto patient = std::make_shared<Patient>();
        patient->setPatientId(QStringLiteral("PID-1001"));
        return patient;
    }

    // The labels and counts of every row, top to bottom, as the table fills them.
    static QStringList rowTexts(UITableView &table)
    {
        QStringList texts;
        for (int i = 0; i < table.numberOfRowsInSection(0); ++i) {
            auto cell = table.dataSource()->tableViewCellForRowAtIndexPath(&table, NSIndexPath { 0, i });
            if (auto row = std::dynamic_pointer_cast<PriorsCell>(cell))
                texts << row->seriesDesc()->text() + " | " + row->numberOfImages()->text();
            else if (auto top = std::dynamic_pointer_cast<PriorTop>(cell))
                texts << top->studyDesc()->text();
            else
                texts << QStringLiteral("(placeholder)");
        }
        return texts;
    }

    TestService::Account account;
    QString wsJid;
    std::shared_ptr<Connection> workstation;
    std::shared_ptr<FakePriorsViewer> viewer = std::make_shared<FakePriorsViewer>();
};

TEST_F(PriorsServiceTest, ThePatientsStudiesComeInTheWorkstationsOrderWithTheirCachedCounts)
{
    ShellHarness shell;
    signIn(shell);
    if (HasFatalFailure()) return;
    viewer->grid = CGRect(0, 44, 1024, 704);
    auto panel = std::make_shared<PriorsDialog>();
    shell.window()->addSubview(panel->view());
    panel->updateImageViewer(nullptr);
    panel->loadSeriesForPatient(doeJohn(), workstation);
    panel->showPriorsList(true);
    ASSERT_TRUE(waitFor(shell, [&] { return panel->priorsFetched(); }));
    shell.driver().advance(0.6);

    EXPECT_EQ(panel->priorsPatientName()->text(), QString("DOE JOHN "));
    const QStringList expected = { "CT Chest with contrast", "Chest 1.0mm | 0 of 300 images cached",
        "Scout | 0 of 1 image cached", "MR Brain", "T1 axial | 0 of 24 images cached",
        "T2 axial (JPEG) | 0 of 24 images cached", "CT Abdomen", "Abdomen 5mm | 0 of 10 images cached" };
    EXPECT_EQ(rowTexts(*panel->seriesTable()).join("\n").toStdString(), expected.join("\n").toStdString());

    // The thumbnails were asked for when the slide ended; they come over the
    // bytestreams into the rows on screen, and then the viewer may go on.
    ASSERT_TRUE(waitFor(
        shell, [&] { return !panel->tableController()->hasThumbnailsToDownload(); }, 30000));
    // Each thumbnail that arrives with none left lets it go on; a slow run may
    // receive one twice (asked for by the list and by its row).
    ASSERT_TRUE(waitFor(shell, [&] { return viewer->plans >= 1; }));
    for (const auto &cell : panel->seriesTable()->visibleCells())
        if (auto row = std::dynamic_pointer_cast<PriorsCell>(cell)) {
            EXPECT_FALSE(row->thumbnailImage()->isHidden()) << row->seriesDesc()->text().toStdString();
            EXPECT_TRUE(row->thumbnailImage()->image());
        }

    // Counts follow the cache: the scout's one full image appears.
    auto scout = panel->tableController()->seriesTree()->studies()[0]->series()[1];
    writeCacheFile(*scout->uid(), QStringLiteral("0-f.cache"), wsJid);
    panel->tableController()->rebuildList();
    EXPECT_EQ(rowTexts(*panel->seriesTable()).value(2).toStdString(), "Scout | 1 of 1 image cached");

    ScreenshotCheck::expectScreenshotShowing(shell.window(), "priors-panel.png", "DOE JOHN ");
    ScreenshotCheck::expectScreenshotShowing(shell.window(), "priors-panel.png", "Chest 1.0mm");
}

TEST_F(PriorsServiceTest, WithTheWorkstationOfflineTheSavedTreeIsShown)
{
    ShellHarness shell(Device::Idiom::Phone);
    signIn(shell);
    if (HasFatalFailure()) return;
    auto table = std::make_shared<PriorsTable>();
    auto host = std::make_shared<FakePriorsHost>();
    table->setTable(nullptr, host, workstation);
    table->loadSeriesForPatient(doeJohn(), workstation);
    ASSERT_TRUE(waitFor(shell, [&] { return host->completions == 1; }));
    ASSERT_TRUE(host->lastTree);
    auto mr = host->lastTree->studies()[1];
    OrbiskDownloadManager::sharedInstance().saveSeriesToDevice(
        mr->series()[0], mr, host->lastTree, workstation);

    // The workstation goes offline: the screen shows the saved copy, no query goes out.
    workstation->setIsOnline(false);
    auto screen = std::make_shared<PriorsViewController>();
    screen->updateImageViewer(nullptr);
    auto navigation = shell.delegate()->navigationController();
    screen->loadSeriesForPatient(doeJohn(), workstation);
    screen->udpateTableController();
    navigation->pushViewController(screen, true);
    shell.driver().settle();
    EXPECT_FALSE(screen->tableController()->lastSeriesQuery());
    EXPECT_EQ(screen->title(), QString("DOE JOHN (Offline)"));
    EXPECT_EQ(rowTexts(*screen->seriesTable()).join("\n").toStdString(),
        "MR Brain\nT1 axial | 0 of 24 images cached");
    ScreenshotCheck::expectScreenshotShowing(shell.window(), "priors-screen.png", "T1 axial");
}

} // namespace
