// The PIN screen: its boxes follow the hidden field, a wrong PIN is refused,
// the first right PIN of a run signs in and a later one only unlocks; and
// the sign-in navigation controller of interface files.
#include "Classes/core/XmppClientThread.h"
#include "Classes/screens/LoginNavigationController.h"
#include "Classes/screens/PasswordBox.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Platform/Foundation/ServiceConfig.h"
#include "Platform/UI/InterfaceLoader.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UIImageView.h"
#include "Platform/UI/UINavigationBar.h"
#include "Platform/UI/UITextField.h"
#include "SignInScreens.h"
#include "support/TestService.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace SignInScreens;

namespace
{

const QString kPin = QStringLiteral("4321");

// Gives the boxes in subview order, which the tests rely on as left to right. The pointers are
// borrowed from the screen and must not be used after it is gone.
std::vector<PasswordBox *> boxesOf(PinEntryView *screen)
{
    std::vector<PasswordBox *> boxes;
    for (const auto &view : screen->passwordView()->subviews())
        if (auto box = dynamic_cast<PasswordBox *>(view.get())) boxes.push_back(box);
    return boxes;
}

// Counts the lit boxes and, on every call, also checks that each overlay is fully visible when its
// box is lit and fully transparent when it is not.
int litBoxes(PinEntryView *screen)
{
    int lit = 0;
    for (PasswordBox *box : boxesOf(screen)) {
        EXPECT_EQ(box->overlayImage()->alpha(), box->hilite() ? 1.0 : 0.0);
        lit += box->hilite() ? 1 : 0;
    }
    return lit;
}

// Stores the account before launching, so that the app comes up asking for its PIN. Returns null
// when the launch fails, so callers assert on the result before using it; the screen belongs to
// the shell.
PinEntryView *lockedScreen(ShellHarness &shell)
{
    shell.storeAccount(kPin);
    if (!shell.launch()) return nullptr;
    return topScreen<PinEntryView>(shell);
}

TEST(PinEntry, BoxesShowHowManyCharactersAreTyped)
{
    ShellHarness shell;
    PinEntryView *screen = lockedScreen(shell);
    ASSERT_TRUE(screen);
    ASSERT_EQ(boxesOf(screen).size(), 4u);
    EXPECT_TRUE(screen->dummyInput()->isFirstResponder()) << "the keys go to the hidden field at once";
    EXPECT_TRUE(screen->dummyInput()->isHidden());
    // Stops at three characters, because a fourth completes the PIN and would start the unlocking.
    // The keys typed are 4, 3 and 2, one on each pass.
    for (int typed = 1; typed <= 3; ++typed) {
        shell.driver().type(kPin.mid(typed - 1, 1));
        EXPECT_EQ(litBoxes(screen), typed);
    }
    shell.driver().backspace();
    EXPECT_EQ(litBoxes(screen), 2);
    // Index 2 is the third box, the one lit last.
    EXPECT_FALSE(boxesOf(screen)[2]->hilite()) << "the last lit box goes dark";
    EXPECT_TRUE(shell.driver().openAlerts().empty());
}

TEST(PinEntry, AWrongPinIsRefusedEveryTimeAndPastedTextWithoutAnAlert)
{
    ShellHarness shell;
    PinEntryView *screen = lockedScreen(shell);
    ASSERT_TRUE(screen);
    // The near misses matter: 4320 differs from the right PIN in its last digit only, and 1234 has
    // the same digits in another order.
    for (const QString &wrong : { QStringLiteral("0000"), QStringLiteral("4320"), QStringLiteral("1234") }) {
        shell.driver().type(wrong);
        ASSERT_EQ(shell.driver().openAlerts().size(), 1u) << wrong.toStdString();
        auto alert = newestAlert(shell);
        EXPECT_EQ(alert->title(), QStringLiteral("Invalid PIN"));
        EXPECT_EQ(alert->message(), QStringLiteral("Please enter a valid PIN"));
        // Field and boxes are already empty while the alert is still open, so the next PIN starts
        // from nothing.
        EXPECT_TRUE(screen->dummyInput()->text().isEmpty());
        EXPECT_EQ(litBoxes(screen), 0);
        shell.driver().pressAlertButton(0);
        shell.driver().advance(1.0);
    }
    // Five characters at once, as pasted: emptied, no alert, even though the first four are right.
    screen->dummyInput()->insertText(kPin + QStringLiteral("5"));
    shell.driver().advance(1.0);
    EXPECT_TRUE(shell.driver().openAlerts().empty());
    EXPECT_TRUE(screen->dummyInput()->text().isEmpty());
    EXPECT_EQ(litBoxes(screen), 0);
    EXPECT_EQ(shell.rootStack(), QStringList({ "PinEntryView" }));
    // None of the refused entries may have begun a sign-in, so neither the login flag nor the
    // client thread is set.
    EXPECT_FALSE(shell.delegate()->appHasLoggedIn());
    EXPECT_FALSE(shell.delegate()->isXmppClientThreadStarted());
}

// Where the client thread cannot run (its stack cannot be had: a low address
// space limit, a container's), the first PIN still opens the home tabs and
// the user is told that signing in failed, as after a refused login. Here the
// stack asked for is one POSIX refuses, through the same failed start.
TEST(PinEntry, AClientThreadThatCannotStartShowsTheSignInFailure)
{
    ShellHarness shell;
    PinEntryView *screen = lockedScreen(shell);
    ASSERT_TRUE(screen);
    XmppClientThread *thread = shell.delegate()->xmppClientThread();
    // Has to be set before the PIN is typed, since the right PIN is what leads to the thread being
    // started.
    thread->setStackBytes(1);
    shell.driver().type(kPin, screen->dummyInput());
    shell.driver().advance(PinEntryView::kUnlockDelay);
    shell.driver().settle();
    EXPECT_EQ(shell.rootStack(), QStringList({ "tabs" }));
    EXPECT_FALSE(thread->isRunning());
    EXPECT_EQ(shell.driver().openAlertTitles(), QStringList({ "Authentication Error" }));
    auto alerts = shell.driver().openAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->message(),
        QString("There was a problem authenticating with the Tavro server. Please contact Tavro support."));
    thread->setStackBytes(XmppClientThread::kStackBytes);
}

TEST(PinEntry, TheBoxesAreCentredInTheirContainer)
{
    ApplicationClasses::registerAll();
    // The same screen with a wider container than the shipped one.
    InterfaceLoader::registerInterface(QStringLiteral("PinEntryViewWide"),
        "<interface><object class=\"UIView\" id=\"view\" frame=\"0 0 480 320\">"
        "<object class=\"UITextField\" id=\"field\" hidden=\"YES\"/>"
        "<object class=\"UIView\" id=\"boxes\" frame=\"40 100 400 97\"/></object>"
        "<owner><outlet name=\"view\" ref=\"view\"/><outlet name=\"dummyInput\" ref=\"field\"/>"
        "<outlet name=\"passwordView\" ref=\"boxes\"/></owner></interface>");
    // Four boxes of 57 points with three gaps of 20 take 288 points. In the 400-point container
    // (400 - 288) / 2 = 56 remain on the left, and each further box starts 77 points on: 133, 210,
    // 287. The shipped screen's first box at 6 fits a container of 300 points.
    for (auto [nib, expected] : { std::pair { "PinEntryViewWide", std::vector<double> { 56, 133, 210, 287 } },
             std::pair { "PinEntryView", std::vector<double> { 6, 83, 160, 237 } } }) {
        auto screen = std::make_shared<PinEntryView>();
        screen->setNibName(QLatin1String(nib));
        // The result is dropped on purpose: the call is there to have the view built before its
        // boxes are looked up.
        screen->view();
        auto boxes = boxesOf(screen.get());
        ASSERT_EQ(boxes.size(), 4u) << nib;
        const double height = screen->passwordView()->bounds().height();
        for (size_t i = 0; i < boxes.size(); ++i) {
            // Centred vertically too: the wide container is 97 points high, so its boxes start at
            // (97 - 57) / 2 = 20.
            EXPECT_EQ(boxes[i]->frame(), CGRect(expected[i], (height - 57) / 2, 57, 57))
                << nib << " box " << i;
            EXPECT_EQ(boxes[i]->overlayImage()->center(), boxes[i]->backgroundImage()->center());
        }
    }
    // A box made in code is built the same way: 57 points, overlay above the background, dark.
    PasswordBox box(CGRect(0, 0, 10, 10));
    // The 10 by 10 frame passed in does not decide the size.
    EXPECT_EQ(box.bounds().size(), CGSize(57, 57));
    ASSERT_EQ(box.subviews().size(), 2u);
    // Later subviews are drawn over earlier ones, so the overlay has to be the second.
    EXPECT_EQ(box.subviews()[1].get(), box.overlayImage());
    EXPECT_EQ(box.overlayImage()->alpha(), 0.0);
}

// Signs in against a running test service with an account made for each test, and counts the image
// cache's free-space queries as a sign of trimming.
class PinEntryWithService : public WithService
{
protected:
    void SetUp() override
    {
        WithService::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it is
        // checked here before m_service is used.
        if (IsSkipped() || HasFatalFailure()) return;
        auto account = m_service->createAccount();
        ASSERT_TRUE(account);
        m_account = *account;
        // Each trim of the image cache asks for the free space once, for its default limit.
        OrbiskImageManager::sharedInstance().setFreeSpaceQuery([this](const QString &) {
            ++m_freeSpaceQueries;
            // 2^34 bytes, 16 GiB, whatever the disk of the machine really has free.
            return quint64(1) << 34;
        });
    }
    void TearDown() override
    {
        // The callback captures this fixture, while the image manager is shared and outlives it,
        // so the callback must go before the fixture does.
        OrbiskImageManager::sharedInstance().setFreeSpaceQuery({});
        WithService::TearDown();
    }

    // Types the whole PIN and looks at the screen before and after the unlock delay. Once this
    // returns, the screen may have been dismissed, so callers fetch a new pointer before the next
    // unlock.
    void unlock(ShellHarness &shell, PinEntryView *screen)
    {
        shell.driver().type(kPin, screen->dummyInput());
        EXPECT_EQ(litBoxes(screen), 4);
        EXPECT_EQ(topScreen<PinEntryView>(shell), screen) << "the fourth box is seen before the screen goes";
        shell.driver().advance(PinEntryView::kUnlockDelay);
        shell.driver().settle();
    }

    TestService::Account m_account;
    // Atomic, so that a query made on another thread is counted without a data race.
    std::atomic<int> m_freeSpaceQueries { 0 };
};

TEST_F(PinEntryWithService, TheFirstPinSignsInAndALaterPinOnlyUnlocks)
{
    ShellHarness shell;
    {
        // A short-lived delegate writes the account and is destroyed at the end of the block,
        // before the shell launches and reads what was stored.
        TavroAppDelegate store;
        store.saveLoginData(
            m_account.username, m_account.password, m_service->xmppHost(), m_service->botJid(), kPin);
    }
    ASSERT_TRUE(shell.launch());
    TavroAppDelegate *app = shell.delegate();
    auto *screen = topScreen<PinEntryView>(shell);
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->isAwakeFromSleep());
    unlock(shell, screen);
    EXPECT_EQ(shell.rootStack(), QStringList({ "tabs" }));
    EXPECT_TRUE(app->appHasLoggedIn());
    EXPECT_TRUE(app->isXmppClientThreadStarted());
    EXPECT_EQ(app->userPin(), kPin);
    EXPECT_TRUE(waitForSessions(app, 1)) << "the server took the sign-in";
    EXPECT_GT(m_freeSpaceQueries, 0) << "the sign-in trimmed the cache";
    // Kept to compare with the thread after the second unlock.
    XmppClientThread *thread = app->xmppClientThread();

    // Going to the background and back brings up the PIN screen again, this time marked as awake
    // from sleep.
    shell.driver().enterBackground();
    shell.driver().becomeActive();
    screen = topScreen<PinEntryView>(shell);
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->isAwakeFromSleep());
    // The count so far; the second unlock must leave it unchanged.
    const int queries = m_freeSpaceQueries;
    unlock(shell, screen);
    EXPECT_EQ(shell.rootStack(), QStringList({ "tabs" }));
    EXPECT_EQ(m_freeSpaceQueries, queries) << "the cache is not trimmed again";
    // The first session alone already satisfies the check below, so a wrongly started second
    // sign-in is first given a second to reach the server.
    QTest::qWait(1000);
    EXPECT_TRUE(waitForSessions(app, 1)) << "no second sign-in";
    EXPECT_EQ(app->xmppClientThread(), thread) << "no second client thread";
}

// Interface files may open on this controller: it shows registration only while no account is stored.
TEST(LoginNavigation, ShowsRegistrationOnlyWithoutAnAccount)
{
    // Each pass has its own shell, so the account stored in one cannot decide the other.
    for (bool account : { false, true }) {
        ShellHarness shell;
        if (account) shell.storeAccount(kPin);
        ASSERT_TRUE(shell.launch());
        auto nav = std::make_shared<LoginNavigationController>();
        nav->view();
        EXPECT_TRUE(nav->isNavigationBarHidden());
        EXPECT_EQ(nav->view()->backgroundColor(), QColor(Qt::black));
        // Must hold before the top controller is looked at: with an account the stack is empty,
        // without one it holds just the registration screen.
        ASSERT_EQ(nav->viewControllers().size(), account ? 0u : 1u) << account;
        if (!account) {
            EXPECT_TRUE(dynamic_cast<NewUserView *>(nav->topViewController().get()));
        }
    }
}

} // namespace
