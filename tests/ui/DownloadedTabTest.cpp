// The Downloaded tab: the patients saved on the device after a restart with
// the PIN, in the stores' order, without search or paging; nothing for
// another account.
#include "Classes/core/Connection.h"
#include "Classes/core/Patient.h"
#include "Classes/core/RequestQueues.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/screens/FavoritesMainView.h"
#include "Classes/screens/PatientCell.h"
#include "Classes/screens/SeriesListView.h"
#include "Classes/screens/StudiesListView.h"
#include "Classes/screens/StudyThumbnailView.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UITabBar.h"
#include "Platform/UI/UITabBarController.h"
#include "Platform/UI/UITableView.h"
#include "ScreenshotCheck.h"
#include "ShellHarness.h"

#include <gtest/gtest.h>

namespace
{

// Saves one series of one study through the shared download manager. New objects are made on each
// call, so two calls with the same patient id hand over two separate Patient objects that share
// only their id.
void saveOne(const std::shared_ptr<Connection> &ws, const QString &patientId, const QString &studyUid)
{
    auto patient = std::make_shared<Patient>();
    patient->setPatientId(patientId);
    patient->setName(QStringLiteral("SAVED ") + patientId);
    patient->setConnection(ws); // as the list sets it before anything is saved
    auto study = std::make_shared<Study>();
    study->setUid(studyUid);
    study->setType(QStringLiteral("CT"));
    auto series = std::make_shared<Series>();
    series->setUid(studyUid + QStringLiteral(".1"));
    OrbiskDownloadManager::sharedInstance().saveSeriesToDevice(series, study, patient, ws);
}

// Taps the middle of the tab's item, as a user would, and lets the interface settle. A failed
// ASSERT here ends only this helper; the calling test runs on.
void showTab(ShellHarness &shell, int index)
{
    auto tabs = shell.delegate()->tabBarController();
    UITabBar *bar = tabs->tabBar();
    shell.driver().tapAtPointInView(bar, bar->itemRect(index).center());
    shell.driver().settle();
    ASSERT_EQ(tabs->selectedIndex(), index);
}

// Runs as one long story on a single shell: the later steps need the stores saved in the earlier
// ones, and the account changes last because the first account's patients must be gone from the
// list after that.
TEST(DownloadedTab, ListsTheSavedPatientsAfterARestartAndNothingForAnotherAccount)
{
    ShellHarness shell;
    // The account has to be stored before the launch, and its PIN is the one the login below uses.
    shell.storeAccount(QStringLiteral("1234"));
    ASSERT_TRUE(shell.launch());
    TavroAppDelegate *app = shell.delegate();
    app->loginSavedUserWithPin(QStringLiteral("1234"));
    app->loadHomeView();
    shell.driver().settle();

    auto tabs = app->tabBarController();
    // A borrowed pointer, like list below: the tab bar controller holds the view controller.
    auto *favorites = dynamic_cast<FavoritesMainView *>(tabs->viewControllers().at(1).get());
    ASSERT_TRUE(favorites);
    StudiesListView *list = favorites->studiesListView().get();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->showFavoritesOnly());
    EXPECT_EQ(list->title(), QStringLiteral("Downloaded"));
    EXPECT_FALSE(list->navigationItem()->leftBarButtonItem());

    auto ws = std::make_shared<Connection>();
    ws->setJabberID(QStringLiteral("ws1@tavro.test"));
    ws->setConnectionName(QStringLiteral("Radiology A"));
    // PID-2 is saved first, so finding PID-1 at the top later shows that the list does not follow
    // the order of saving. PID-1 is saved twice with different studies, which must end up under
    // one patient.
    saveOne(ws, QStringLiteral("PID-2"), QStringLiteral("1.2.2"));
    saveOne(ws, QStringLiteral("PID-1"), QStringLiteral("1.2.1"));
    saveOne(ws, QStringLiteral("PID-1"), QStringLiteral("1.2.9"));
    OrbiskDownloadManager::sharedInstance().loadSavedStores(); // as a restart reads them

    showTab(shell, 1);
    // Three saves give two patients: PID-1 with studies 1.2.1 and 1.2.9, and PID-2 with one.
    ASSERT_EQ(list->patients().size(), 2u);
    EXPECT_EQ(list->patients()[0]->patientId(), QStringLiteral("PID-1")) << "the stores' order";
    EXPECT_EQ(list->patients()[0]->studies().size(), 2u);
    EXPECT_EQ(list->patients()[1]->patientId(), QStringLiteral("PID-2"));
    EXPECT_EQ(list->studiesList()->numberOfRowsInSection(0), 2);
    EXPECT_FALSE(list->navigationItem()->rightBarButtonItem()) << "no search";
    EXPECT_TRUE(list->footerView()->isHidden()) << "no show-more";
    EXPECT_EQ(list->noRecordsLabel()->alpha(), 0.0);
    ASSERT_TRUE(list->patients()[0]->connection());
    // Compares the ids and not the pointers, because what is expected back is the saved record,
    // not the ws object itself.
    EXPECT_EQ(list->patients()[0]->connection()->jabberID(), ws->jabberID());

    // A saved study opens on its saved workstation record and asks nobody.
    auto *row = dynamic_cast<PatientCell *>(
        list->studiesList()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)).get());
    ASSERT_TRUE(row && row->studyViews().count(0));
    // Taken just before the tap, so that requests already waiting do not count against the saved
    // study.
    const int pending = app->requestQueues()->pendingCount();
    shell.driver().tap(row->studyViews().at(0)->studySelectButton());
    shell.driver().settle();
    auto *series = dynamic_cast<SeriesListView *>(favorites->topViewController().get());
    ASSERT_TRUE(series);
    // Here the pointers themselves must match: the series screen works on the list's own patient
    // and connection.
    EXPECT_EQ(series->patient(), list->patients()[0]);
    EXPECT_EQ(series->connection(), list->patients()[0]->connection());
    EXPECT_EQ(app->requestQueues()->pendingCount(), pending) << "no series query for a saved study";
    // Takes the series screen off again, so that the tab shows the list when it is next selected.
    favorites->popViewControllerAnimated(false);
    shell.driver().settle();

    // Leaving the tab and coming back makes the list appear anew, the moment at which it is
    // refilled.
    showTab(shell, 0);
    showTab(shell, 1);
    ASSERT_EQ(list->patients().size(), 2u) << "refilled on each appearance, not doubled";
    EXPECT_EQ(list->patients()[0]->patientId(), QStringLiteral("PID-1"));

    // Another account with its own PIN reads nothing of the first one's.
    app->saveLoginData(QStringLiteral("other"), QStringLiteral("pw"), QStringLiteral("xmpp.example"),
        QStringLiteral("bot@xmpp.example"), QStringLiteral("9999"));
    app->loginSavedUserWithPin(QStringLiteral("9999"));
    // The list may still hold the first account's patients at this point; only a new appearance
    // tells whether they go.
    showTab(shell, 0);
    showTab(shell, 1);
    EXPECT_TRUE(list->patients().empty());
    EXPECT_EQ(list->noRecordsLabel()->alpha(), 1.0);
    ScreenshotCheck::expectScreenshotShowing(
        shell.window(), QStringLiteral("downloaded-empty-pad.png"), QStringLiteral("No records found"));
}

} // namespace
