// A second account made in the same run, against the real test service: the
// first account's saved workstations and saved studies are neither shown to
// it nor written again under its PIN, in the run and after a restart.
#include "Classes/core/Cryptography.h"
#include "Classes/screens/ConnectionCell.h"
#include "Classes/screens/ConnectionsListView.h"
#include "Classes/screens/FavoritesMainView.h"
#include "Classes/screens/StudiesListView.h"
#include "Classes/transfer/ModalDownloadView.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UITabBar.h"
#include "Platform/UI/UITableView.h"
#include "ScreenshotCheck.h"
#include "SeriesScreens.h"
#include "SignInScreens.h"

#include <QFileInfo>

using namespace SeriesScreens;

namespace
{

// Must differ from kPin: after the restart the test expects kPin to be refused and this one
// accepted.
const QString kPinB = QStringLiteral("8080");

// The helpers look their screens up again on each call and keep no pointer, so the same checks can
// run before and after the relaunch.
class SecondAccount : public SignedIn
{
protected:
    ConnectionsListView *list() const { return ConnectionsListView::getCurrentListView().get(); }
    // Null when the controller at index 1 is not a FavoritesMainView or has no list, so a caller
    // can assert on it. The index has to match the tab that showTab(1) taps.
    StudiesListView *downloaded() const
    {
        auto tabs = app()->tabBarController();
        auto *favorites = dynamic_cast<FavoritesMainView *>(tabs->viewControllers().at(1).get());
        return favorites ? favorites->studiesListView().get() : nullptr;
    }

    // Settles before returning, so callers read a screen whose tab change has finished. A failed
    // ASSERT here leaves only this helper; the calling test runs on.
    void showTab(int index)
    {
        auto tabs = app()->tabBarController();
        UITabBar *bar = tabs->tabBar();
        shell->driver().tapAtPointInView(bar, bar->itemRect(index).center());
        shell->driver().settle();
        ASSERT_EQ(tabs->selectedIndex(), index);
    }

    QStringList rowNames() const
    {
        QStringList names;
        UITableView *table = list()->connectionsTableView();
        // Finishes any pending layout first, so that the rows are asked for their cells in an
        // up-to-date table.
        table->layoutIfNeeded();
        for (int i = 0; i < table->numberOfRowsInSection(0); ++i) {
            auto cell = std::dynamic_pointer_cast<ConnectionCell>(
                table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(i, 0)));
            // A row without a ConnectionCell still adds an entry, so the result has one name per
            // row and an unreadable row cannot pass for an empty list.
            names << (cell ? cell->connectionName()->text() : QStringLiteral("?"));
        }
        return names;
    }

    // What the second account is shown: no workstation and no saved study.
    void expectNothingOfTheFirstAccount(const char *when)
    {
        // This check runs three times in the test; the trace tells which stage a failure belongs
        // to.
        SCOPED_TRACE(when);
        showTab(0);
        ASSERT_TRUE(list());
        EXPECT_TRUE(rowNames().isEmpty()) << "the Connections list: " << rowNames().join(", ").toStdString();
        // The manager is asked as well as the table, so workstations that are merely hidden from
        // view but still held would fail.
        EXPECT_TRUE(OrbiskDownloadManager::sharedInstance().getSavedConnections().empty());
        // The exact 0 and 1 can be compared only because showTab has let the fades finish.
        EXPECT_EQ(list()->connectionsTableView()->alpha(), 0.0);
        EXPECT_EQ(list()->addInfoView()->alpha(), 1.0);
        showTab(1);
        ASSERT_TRUE(downloaded());
        EXPECT_TRUE(downloaded()->patients().empty()) << "the Downloaded tab";
        EXPECT_EQ(downloaded()->studiesList()->numberOfRowsInSection(0), 0);
        EXPECT_EQ(downloaded()->noRecordsLabel()->alpha(), 1.0);
        EXPECT_TRUE(OrbiskDownloadManager::sharedInstance().getSavedPatients().empty());
    }
};

// The second account is checked at three moments, since old data could return in different ways:
// left in memory right after registration, brought back by signing in, or read from the stores
// after a restart.
TEST_F(SecondAccount, SeesNoneOfTheFirstAccountsWorkstationsOrSavedStudiesInTheRunOrAfterARestart)
{
    // Account A: "Radiology A" in its list, and a study saved to the device.
    ASSERT_TRUE(waitFor([&] { return list() && rowNames() == QStringList { "Radiology A" }; }, 20000))
        << rowNames().join(", ").toStdString();
    auto patient = firstPatient();
    auto abdomen = study(kSmallStudyUid, QStringLiteral("CT Abdomen"));
    auto series = openSeriesListAndWait(abdomen, patient, 1);
    ASSERT_TRUE(series);
    ASSERT_TRUE(holdTheMoves());
    shell->driver().tap(series->studyDownloadButton());
    ASSERT_TRUE(waitForAlert(5000));
    ASSERT_EQ(newestAlert()->title(), QStringLiteral("Confirm Download"));
    ASSERT_TRUE(shell->driver().pressAlertButton(1));
    shell->driver().settle();
    auto saving
        = [&] { return std::dynamic_pointer_cast<ModalDownloadView>(tabNavigation()->topViewController()); };
    // The save screen must be seen open first. Otherwise the wait below, which ends when it is
    // gone, would succeed at once for a save that never started.
    ASSERT_TRUE(saving()) << "the save screen";
    ASSERT_TRUE(waitFor([&] { return !saving(); }, 60000));
    ASSERT_EQ(cachedImages(abdomen->series().at(0)), 10);
    // The saved study's series list stays open on the first tab.
    showTab(1);
    ASSERT_EQ(downloaded()->patients().size(), 1u);
    SettingsStore &store = SettingsStore::standard();
    // Proves that both stores are filled for the first account; without this, finding the keys
    // gone later would show nothing.
    ASSERT_TRUE(store.contains(QStringLiteral("Connections")));
    ASSERT_TRUE(store.contains(QStringLiteral("SavedPatients")));
    showTab(0);

    // Account B, registered after a forgotten PIN, as a user does it.
    shell->driver().enterBackground();
    shell->driver().becomeActive();
    auto *lock = SignInScreens::topScreen<PinEntryView>(*shell);
    ASSERT_TRUE(lock);
    shell->driver().tap(lock->forgotPin());
    shell->driver().settle();
    auto *registration = SignInScreens::topScreen<NewUserView>(*shell);
    ASSERT_TRUE(registration);
    shell->driver().tap(
        TestDriver::findViewWithText(registration->view().get(), QStringLiteral("Create a new account")));
    shell->driver().settle();
    const QString email = SignInScreens::freshEmail(QStringLiteral("second"));
    SignInScreens::fill(*shell, registration->usernameBox(), email);
    SignInScreens::fill(*shell, registration->passwordBox(), QStringLiteral("second pw"));
    SignInScreens::fill(*shell, registration->confirmPasswordBox(), QStringLiteral("second pw"));
    SignInScreens::chooseRegion(*shell, registration, 0);
    ASSERT_TRUE(SignInScreens::sendAndWait(*shell, registration));
    auto *pinScreen = SignInScreens::topScreen<CreatePinView>(*shell);
    ASSERT_TRUE(pinScreen) << shell->driver().openAlertTitles().join(", ").toStdString();
    ASSERT_NE(pinScreen->username(), account.username) << "another account";
    SignInScreens::choosePin(*shell, kPinB);
    ASSERT_EQ(shell->rootStack(), QStringList { "tabs" });
    // One controller means just the root of the first tab: the series list pushed for the first
    // account has been popped.
    EXPECT_EQ(tabNavigation()->viewControllers().size(), 1u) << "the first account's series list is gone";

    // The keys themselves must be gone, not just emptied, and the image cache folder with them.
    EXPECT_FALSE(store.contains(QStringLiteral("Connections")));
    EXPECT_FALSE(store.contains(QStringLiteral("SavedPatients")));
    EXPECT_FALSE(QFileInfo::exists(OrbiskImageManager::sharedInstance().getRootOrbiskImageCachePath()));
    expectNothingOfTheFirstAccount("at once");

    // Signed in as B, whose roster is empty: nothing comes back, nothing is written for it.
    ASSERT_TRUE(waitFor([&] { return sessions() == 2; }, 20000));
    // That nothing comes back cannot be awaited as a condition, so time is given for late results
    // before looking again.
    pass(2000);
    expectNothingOfTheFirstAccount("once B is signed in");
    // The check above ends on tab 1, so the Downloaded tab is the one in the picture.
    ScreenshotCheck::expectScreenshotShowing(shell->window(),
        QStringLiteral("second-account-downloaded-pad.png"), QStringLiteral("No records found"));
    // By now the key may be absent or written anew, and both are accepted. If present, it must
    // decrypt with the second PIN and not name the first account's workstation.
    if (auto stored = store.dataForKey(QStringLiteral("Connections"))) {
        auto plain = AES256::decryptWithPassphrase(*stored, kPinB);
        ASSERT_TRUE(plain);
        EXPECT_FALSE(plain->contains("Radiology A"));
    }

    // A restart signed in as B reads B's (empty) stores.
    ASSERT_TRUE(shell->relaunch());
    ASSERT_TRUE(SignInScreens::topScreen<PinEntryView>(*shell));
    EXPECT_FALSE(app()->isValidPin(kPin));
    ASSERT_TRUE(app()->isValidPin(kPinB));
    app()->loginSavedUserWithPin(kPinB);
    app()->loadHomeView();
    shell->driver().settle();
    OrbiskDownloadManager::sharedInstance().loadSavedStores(); // as the restarted process reads them
    // One session is expected here, against two before, because only the second account signs in
    // after the relaunch.
    ASSERT_TRUE(waitFor([&] { return sessions() == 1; }, 20000));
    pass(1000);
    expectNothingOfTheFirstAccount("after a restart");
    // The check left the Downloaded tab showing, so the first tab is chosen again for its picture.
    showTab(0);
    ScreenshotCheck::expectScreenshotShowing(shell->window(),
        QStringLiteral("second-account-connections-pad.png"), QStringLiteral("No workstations yet"));
}

} // namespace
