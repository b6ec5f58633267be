// The shell's states and transitions: first launch, locked at launch, signed
// in, locked after the background and the forgotten PIN.
#include "Classes/core/Connection.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/core/XmppClientThread.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Platform/UI/UITabBarController.h"
#include "ShellHarness.h"

#include <QFileInfo>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace
{

// The one PIN that stored accounts and sign-ins share here: signIn() checks this constant, so a
// test that calls it must have stored its account with kPin and no other PIN.
const QString kPin = QStringLiteral("1234");

// One row of the table below: what is on disk before the launch, what happens after it, and the
// state that must result. The expected stack is compared in order, bottom screen first, so {
// "tabs", "PinEntryView" } means the PIN screen covers the tabs.
struct LifecycleCase {
    const char *name;
    bool accountStored;
    // Runs on a launched, settled shell, and the test body settles once more afterwards. A case
    // therefore settles only between two of its own steps.
    std::function<void(ShellHarness &)> steps;
    QStringList expectedStack;
    // Stays true while the PIN screen lies over the home tabs: it tells that a sign-in took place,
    // not that the shell is unlocked.
    bool loggedIn;
    bool clientThread;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// LifecycleCase. Without it a failure would print the raw bytes of the row instead of its name.
void PrintTo(const LifecycleCase &c, std::ostream *os)
{
    *os << c.name;
}

class ShellLifecycle : public ::testing::TestWithParam<LifecycleCase>
{
};

TEST_P(ShellLifecycle, ReachesItsStateAndStack)
{
    const LifecycleCase &c = GetParam();
    ShellHarness shell;
    // Has to come after the harness, which sets the data folder, and before launch(), which picks
    // the first screen by whether an account is stored.
    if (c.accountStored) shell.storeAccount(kPin);
    ASSERT_TRUE(shell.launch());
    c.steps(shell);
    shell.driver().settle();
    EXPECT_EQ(shell.rootStack(), c.expectedStack) << c.name;
    EXPECT_EQ(shell.delegate()->appHasLoggedIn(), c.loggedIn) << c.name;
    EXPECT_EQ(shell.delegate()->isXmppClientThreadStarted(), c.clientThread) << c.name;
}

// Brings a launched shell with an account stored under kPin to the home tabs. The ASSERT leaves
// only this function, so after a refused PIN the calling test records the failure but runs on. The
// caller settles the driver before it looks at the screens.
void signIn(ShellHarness &shell)
{
    ASSERT_TRUE(shell.delegate()->isValidPin(kPin));
    shell.delegate()->loginSavedUserWithPin(kPin);
    shell.delegate()->loadHomeView();
}

// The round trip that locks a shell with a stored account. Nothing is settled here, so a caller
// that inspects views right afterwards has to settle first.
void leaveAndReturn(ShellHarness &shell)
{
    shell.driver().enterBackground();
    shell.driver().becomeActive();
}

// The fields follow LifecycleCase: name, account stored, steps, stack, logged in, client thread
// started. The steps capture nothing and work only on the shell they are given, so the rows don't
// depend on each other.
const LifecycleCase kCases[] = {
    { "first launch shows registration; activation pushes no PIN screen", false,
        [](ShellHarness &shell) { leaveAndReturn(shell); }, { QStringLiteral("NewUserView") }, false, false },
    { "launch with an account locks once; a second activation stacks no second PIN screen", true,
        [](ShellHarness &shell) { shell.driver().becomeActive(); }, { QStringLiteral("PinEntryView") }, false,
        false },
    { "a valid PIN signs in and shows the home tabs", true, signIn, { QStringLiteral("tabs") }, true, true },
    { "returning from the background locks over the home tabs", true,
        [](ShellHarness &shell) {
            signIn(shell);
            // Lets the change to the home tabs finish first, so that the lock comes over a shell
            // at rest and not into a running transition.
            shell.driver().settle();
            leaveAndReturn(shell);
        },
        { QStringLiteral("tabs"), QStringLiteral("PinEntryView") }, true, true },
    { "unlocking after the background only shows the home tabs", true,
        [](ShellHarness &shell) {
            signIn(shell);
            shell.driver().settle();
            leaveAndReturn(shell);
            // No second login: the session and the client thread lived on behind the PIN screen,
            // and this call alone takes the stack from { tabs, PinEntryView } back to { tabs }.
            shell.delegate()->loadHomeView();
        },
        { QStringLiteral("tabs") }, true, true },
    { "the forgotten PIN returns to registration and keeps the account", true,
        [](ShellHarness &shell) { shell.delegate()->resetPin(); }, { QStringLiteral("NewUserView") }, false,
        false },
    { "after a forgotten PIN an activation locks over the registration screen", true,
        [](ShellHarness &shell) {
            shell.delegate()->resetPin();
            shell.driver().settle();
            // Shows that resetPin() kept the account: the same round trip pushes no PIN screen in
            // the first row, where no account is stored.
            leaveAndReturn(shell);
        },
        { QStringLiteral("NewUserView"), QStringLiteral("PinEntryView") }, false, false },
};

// There is no name generator, so the seven rows run as /0 to /6 in table order. A row inserted in
// the middle shifts the numbers that a test filter uses.
INSTANTIATE_TEST_SUITE_P(States, ShellLifecycle, ::testing::ValuesIn(kCases));

TEST(ShellPin, OnlyThePinThatDecryptsTheBotIsValid)
{
    ShellHarness shell;
    ASSERT_TRUE(shell.launch());
    EXPECT_FALSE(shell.delegate()->isValidPin(kPin)) << "no account: every PIN is refused";
    // Saves through a separate, short-lived delegate. The running one has stored nothing itself,
    // so accepting the PIN next means that it looks at the shared settings.
    shell.storeAccount(kPin);
    EXPECT_TRUE(shell.delegate()->isValidPin(kPin));
    EXPECT_FALSE(shell.delegate()->isValidPin(QStringLiteral("1235")));
    EXPECT_FALSE(shell.delegate()->isValidPin(QString()));
}

TEST(ShellAccount, IsOnDiskAsSoonAsItIsSavedAndNeverInTheClear)
{
    ShellHarness shell;
    ASSERT_TRUE(shell.launch());
    // Neither a settle nor a synchronize follows before the file is read, so a save put off to a
    // later event would fail this test.
    shell.delegate()->saveLoginData(QStringLiteral("alice"), QStringLiteral("pw-42"),
        QStringLiteral("xmpp.example"), QStringLiteral("bot@xmpp.example"), kPin);
    // A second reader of the file sees what a restarted process would see.
    QSettings file(AppPaths::settingsFile(), QSettings::IniFormat);
    EXPECT_TRUE(file.value(QStringLiteral("UserCreated")).toBool());
    for (const char *key : { "username", "password", "xmppServer", "xmppBot" }) {
        QString stored = file.value(QLatin1String(key)).toString();
        // A missing key reads as an empty string, which would pass the search for clear text
        // below; this check rules that out.
        EXPECT_FALSE(stored.isEmpty()) << key;
        EXPECT_FALSE(stored.contains(QLatin1String("alice")) || stored.contains(QLatin1String("pw-42")))
            << key;
    }
    EXPECT_FALSE(shell.delegate()->shouldCreateNewUser());
}

// Files written under the first account's PIN must never be shown to the second.
TEST(ShellAccount, StoringANewAccountClearsTheImageCache)
{
    ShellHarness shell;
    shell.storeAccount(kPin);
    ASSERT_TRUE(shell.launch());
    shell.delegate()->loginSavedUserWithPin(kPin);
    OrbiskImage image;
    image.setSeriesId(QStringLiteral("1.2.3"));
    image.setImageIndex(0);
    // The bytes need not decode as an image, since the test asks only whether an entry exists.
    image.setOriginalImageData(QByteArray("not really a picture"));
    OrbiskImageManager &cache = OrbiskImageManager::sharedInstance();
    cache.saveOrbiskImageToDiskCache(image, QStringLiteral("ws@xmpp.example"), false);
    // Without this precondition the check after the account change would also pass if the image
    // had never reached the cache.
    ASSERT_TRUE(
        cache.orbiskImageIsCached(0, QStringLiteral("1.2.3"), QStringLiteral("ws@xmpp.example"), false));

    shell.delegate()->resetPin();
    shell.delegate()->saveLoginData(QStringLiteral("bob"), QStringLiteral("pw"),
        QStringLiteral("xmpp.example"), QStringLiteral("bot@xmpp.example"), QStringLiteral("9876"));
    EXPECT_FALSE(
        cache.orbiskImageIsCached(0, QStringLiteral("1.2.3"), QStringLiteral("ws@xmpp.example"), false));
    // The folder itself has to be gone, which shows that the files were deleted and not merely no
    // longer found for the new account.
    EXPECT_FALSE(QFileInfo::exists(cache.getRootOrbiskImageCachePath()));
}

TEST(ShellAccount, ASecondAccountInOneRunTakesTheNewPinWithoutASecondThread)
{
    ShellHarness shell;
    shell.storeAccount(kPin);
    ASSERT_TRUE(shell.launch());
    shell.delegate()->loginSavedUserWithPin(kPin);
    shell.delegate()->resetPin();
    shell.delegate()->saveLoginData(QStringLiteral("bob"), QStringLiteral("pw"),
        QStringLiteral("xmpp.example"), QStringLiteral("bot@xmpp.example"), QStringLiteral("9876"));
    // The second login of the same process. The PIN in use must be replaced, not kept from the
    // first login: "9876" is now valid and "1234" is refused.
    shell.delegate()->loginSavedUserWithPin(QStringLiteral("9876"));
    EXPECT_EQ(shell.delegate()->userPin(), QStringLiteral("9876"));
    EXPECT_TRUE(shell.delegate()->isValidPin(QStringLiteral("9876")));
    EXPECT_FALSE(shell.delegate()->isValidPin(kPin));
    EXPECT_TRUE(shell.delegate()->isXmppClientThreadStarted());
}

// The first account's saved workstations and studies, and the screens it
// left open under the PIN screen, are gone before the second one signs in.
TEST(ShellAccount, ASecondAccountInOneRunStartsWithNoSavedStoresAndNoScreenOfTheFirst)
{
    ShellHarness shell;
    shell.storeAccount(kPin);
    ASSERT_TRUE(shell.launch());
    signIn(shell);
    shell.driver().settle();
    OrbiskDownloadManager &downloads = OrbiskDownloadManager::sharedInstance();
    // The manager is process-wide and may still hold what an earlier test left, so it first reads
    // the stores of this shell's own folder.
    downloads.loadSavedStores();
    auto ws = std::make_shared<Connection>();
    ws->setJabberID(QStringLiteral("ws1@xmpp.example"));
    ws->setConnectionName(QStringLiteral("Radiology A"));
    downloads.addSavedConnection(ws);
    auto patient = std::make_shared<Patient>();
    patient->setPatientId(QStringLiteral("PID-1"));
    patient->setConnection(ws);
    auto study = std::make_shared<Study>();
    study->setUid(QStringLiteral("1.2.1"));
    auto series = std::make_shared<Series>();
    series->setUid(QStringLiteral("1.2.1.1"));
    downloads.saveSeriesToDevice(series, study, patient, ws);
    SettingsStore &store = SettingsStore::standard();
    // Both keys must exist now, or their absence after the account change would prove nothing.
    ASSERT_TRUE(store.contains(QStringLiteral("Connections")));
    ASSERT_TRUE(store.contains(QStringLiteral("SavedPatients")));

    // A screen pushed on the first tab and a viewer presented over it.
    auto tabs = shell.delegate()->tabBarController();
    auto first = std::dynamic_pointer_cast<UINavigationController>(tabs->selectedViewController());
    ASSERT_TRUE(first);
    // The test's own shared pointers keep this screen and the viewer alive after the shell has
    // dropped them, so both can still be questioned at the end.
    auto studies = std::make_shared<PlaceholderViewController>(QStringLiteral("StudiesListView"));
    first->pushViewController(studies, false);
    auto viewer = std::make_shared<PlaceholderViewController>(QStringLiteral("ImageViewer"));
    studies->presentModalViewController(viewer, false);
    shell.driver().settle();
    ASSERT_TRUE(TestDriver::isVisibleOnScreen(viewer->view().get()));

    // Locks first, so the PIN is forgotten while the first account's screens are still open
    // beneath the PIN screen.
    leaveAndReturn(shell);
    shell.delegate()->resetPin();
    shell.delegate()->saveLoginData(QStringLiteral("bob"), QStringLiteral("pw"),
        QStringLiteral("xmpp.example"), QStringLiteral("bot@xmpp.example"), QStringLiteral("9876"));
    // Checked before the second login, so the stores must already be emptied by the reset or by
    // saving the new account.
    EXPECT_TRUE(downloads.getSavedConnections().empty()) << "dropped before the new account signs in";
    EXPECT_TRUE(downloads.getSavedPatients().empty());
    EXPECT_FALSE(store.contains(QStringLiteral("Connections")));
    EXPECT_FALSE(store.contains(QStringLiteral("SavedPatients")));
    // Must precede the next check, which opens the settings file anew and would otherwise depend
    // on whether the removal had been written yet.
    EXPECT_TRUE(store.synchronize());
    EXPECT_FALSE(
        QSettings(AppPaths::settingsFile(), QSettings::IniFormat).contains(QStringLiteral("SavedPatients")))
        << "removed on disk too";

    shell.delegate()->loginSavedUserWithPin(QStringLiteral("9876"));
    shell.delegate()->loadHomeView();
    shell.driver().settle();
    EXPECT_EQ(first->viewControllers().size(), 1u) << "the tab is back at its root";
    EXPECT_FALSE(studies->modalViewController());
    EXPECT_FALSE(TestDriver::isVisibleOnScreen(viewer->view().get())) << "no viewer of the first account";
    EXPECT_TRUE(downloads.getSavedConnections().empty());

    // The new account's first commit writes its own list under its own PIN.
    auto own = std::make_shared<Connection>();
    own->setJabberID(QStringLiteral("ws2@xmpp.example"));
    downloads.addSavedConnection(own);
    // Reads the list back from the store, so the count covers what was written and not just what
    // is in memory. A leftover ws1 beside ws2 would make it 2.
    downloads.loadSavedStores();
    ASSERT_EQ(downloads.getSavedConnections().size(), 1u);
    EXPECT_EQ(downloads.getSavedConnections()[0]->jabberID(), own->jabberID());
}

TEST(ShellPin, ThePinScreenShowsAboveAModalScreenWhichReturnsAfterUnlocking)
{
    ShellHarness shell;
    shell.storeAccount(kPin);
    ASSERT_TRUE(shell.launch());
    signIn(shell);
    shell.driver().settle();
    auto tabs = shell.delegate()->tabBarController();
    auto presenter = std::dynamic_pointer_cast<UINavigationController>(tabs->selectedViewController());
    ASSERT_TRUE(presenter);
    auto viewer = std::make_shared<PlaceholderViewController>(QStringLiteral("ImageViewer"));
    presenter->topViewController()->presentModalViewController(viewer, true);
    shell.driver().settle();
    ASSERT_TRUE(TestDriver::isVisibleOnScreen(viewer->view().get()));

    leaveAndReturn(shell);
    shell.driver().settle();
    auto pin = shell.delegate()->navigationController()->topViewController();
    CGPoint middle = shell.window()->bounds().center();
    // The hit test follows the order of the views, so it tells which screen is in front at the
    // window's centre. It may return a subview, hence the descendant check instead of a comparison
    // with the PIN view.
    UIView *hit = shell.window()->hitTest(middle, nullptr);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->isDescendantOfView(pin->view().get())) << "the PIN screen is on top";
    EXPECT_FALSE(TestDriver::isVisibleOnScreen(viewer->view().get()));

    shell.delegate()->loadHomeView();
    shell.driver().settle();
    EXPECT_TRUE(TestDriver::isVisibleOnScreen(viewer->view().get())) << "the viewer is seen again as it was";
    // The same viewer object must still be presented; a newly built one would have lost its state.
    EXPECT_EQ(presenter->topViewController()->modalViewController(), viewer);
}

// A client thread that is still busy when the bounded wait at exit ends must
// not have its objects destroyed under it.
TEST(ShellTermination, AClientThreadThatOutlivesTheWaitKeepsWhatItUses)
{
    ShellHarness shell; // its own data folder
    auto delegate = std::make_unique<TavroAppDelegate>();
    XmppClientThread *thread = delegate->xmppClientThread();
    thread->setTerminateWait(200);
    // Shared between the test and the client thread, hence atomic. The hook captures both by
    // reference, so the thread must be out of it before this test returns.
    std::atomic<bool> entered { false }, release { false };
    // Stands in for the real clean-up and holds the client thread until the test releases it. It
    // is set before start(), so the thread never sees it change.
    thread->cleanUpAllSockets = [&] {
        entered = true;
        while (!release.load())
            QThread::msleep(5);
    };
    thread->start(XmppClientThread::accountWithDefaults(
        QStringLiteral("127.0.0.1"), QStringLiteral("user@example.invalid/iphone"), QStringLiteral("pw")));
    thread->cleanUpDownloads = true;
    // The thread must already be inside the hook; otherwise it could end within the 200 ms and the
    // wait would never run out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return entered.load(); }, 5000));
    delegate.reset(); // the wait runs out while the thread is still in the clean-up
    // Released only after the reset: any earlier and the thread could finish in time. An unbounded
    // wait in the delegate's destructor would hang the test, as nothing else ends the loop.
    release = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !thread->isRunning(); }, 5000));
    EXPECT_FALSE(thread->cleanUpDownloads.load()) << "the thread finished its slice on live objects";
}

TEST(ShellDevice, TheWindowCarriesTheProductName)
{
    ShellHarness shell;
    ASSERT_TRUE(shell.launch());
    EXPECT_EQ(shell.window()->title(), QStringLiteral("Tavro"));
}

TEST(ShellDevice, PortraitModeFollowsTheStatusBarOrientation)
{
    ShellHarness shell;
    ASSERT_TRUE(shell.launch());
    const std::pair<UIInterfaceOrientation, bool> cases[] = {
        { UIInterfaceOrientationPortrait, true },
        { UIInterfaceOrientationPortraitUpsideDown, true },
        { UIInterfaceOrientationLandscapeRight, false },
        { UIInterfaceOrientationLandscapeLeft, false },
    };
    for (auto [orientation, portrait] : cases) {
        shell.app()->setStatusBarOrientation(orientation);
        EXPECT_EQ(TavroAppDelegate::deviceIsInPortraitMode(), portrait) << int(orientation);
    }
    // 4.3 has no exact binary form, so the comparison allows a few units in the last place.
    EXPECT_FLOAT_EQ(TavroAppDelegate::osVersion(), 4.3f);
}

TEST(ShellRotation, TheRootControllerTurnsEverywhereOnlyOnTheLargeDevice)
{
    for (auto idiom : { Device::Idiom::Pad, Device::Idiom::Phone }) {
        // The idiom is set in the harness's constructor, before the interface loads, so each
        // device needs a shell of its own. The Phone setting of the last round ends when the next
        // harness sets its own.
        ShellHarness shell(idiom);
        ASSERT_TRUE(shell.launch());
        auto root = shell.delegate()->navigationController();
        // Doubles as the expected answer: portrait is allowed on both devices, landscape left and
        // upside down only where this is true.
        bool pad = idiom == Device::Idiom::Pad;
        EXPECT_TRUE(root->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortrait));
        EXPECT_EQ(root->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft), pad);
        EXPECT_EQ(
            root->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortraitUpsideDown), pad);
        EXPECT_EQ(TavroAppDelegate::deviceIsIPad(), pad);
    }
}

} // namespace
