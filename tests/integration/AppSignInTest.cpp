// The application delegate's sign-in against the real server: the first PIN
// of a run starts the client thread once, later PINs only unlock, and a new
// account in the same run moves the connection to it.
#include "Classes/core/XmppClientThread.h"
#include "Platform/Foundation/ServiceConfig.h"
#include "Platform/UI/UITabBarController.h"
#include "support/ServiceTest.h"
#include "ui/ShellHarness.h"

#include <QTest>
#include <gtest/gtest.h>

namespace
{

// Drives the application delegate through sign-in and counts authentications on its client thread.
// The fixture creates an account on the real server, and store() saves its login data before the
// shell launches, so the app starts as for a returning user. Each test then unlocks with the PIN
// and waits for the count to move. That count runs on through the whole run, so 1 means no
// repeated sign-in and 2 means one more for the new account.
const QString kPin = QStringLiteral("2468");

class AppSignInTest : public ServiceTest
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // A fatal failure or skip in the base SetUp returns from that function alone, so it is
        // checked here before the service is used.
        if (IsSkipped() || HasFatalFailure()) return;
        auto created = service->createAccount();
        ASSERT_TRUE(created);
        account = *created;
    }

    void store(ShellHarness &shell, const TestService::Account &a, const QString &pin)
    {
        Q_UNUSED(shell)
        TavroAppDelegate delegate;
        // This delegate ends with the function, so the launched app must find the data in what was
        // saved.
        delegate.saveLoginData(a.username, a.password, service->xmppHost(), service->botJid(), pin);
    }

    TestService::Account account;
};

TEST_F(AppSignInTest, FirstPinSignsInOnceAndLaterPinsOnlyUnlock)
{
    ShellHarness shell;
    store(shell, account, kPin);
    ASSERT_TRUE(shell.launch());
    TavroAppDelegate *app = shell.delegate();
    EXPECT_EQ(app->getClientJabberId(), QString()) << "nothing is readable before the PIN";
    app->loginSavedUserWithPin(kPin);
    app->loadHomeView();
    EXPECT_EQ(app->getClientJabberId(), account.username + "@" + service->domain() + "/iphone");
    EXPECT_EQ(app->getBotName(), service->botJid());
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->xmppClientThread()->authenticationCount() == 1; }, 20000));

    shell.driver().enterBackground();
    shell.driver().becomeActive();
    EXPECT_EQ(shell.rootStack().last(), QString("PinEntryView"));
    app->loadHomeView(); // the unlock of a later PIN
    // A wrong second sign-in needs time to show; checking at once would pass too early.
    QTest::qWait(1500);
    EXPECT_EQ(app->xmppClientThread()->authenticationCount(), 1) << "no second sign-in";
    EXPECT_TRUE(app->isXmppClientThreadStarted());
}

TEST_F(AppSignInTest, ANewAccountInTheSameRunMovesTheConnection)
{
    ShellHarness shell;
    store(shell, account, kPin);
    ASSERT_TRUE(shell.launch());
    TavroAppDelegate *app = shell.delegate();
    app->loginSavedUserWithPin(kPin);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->xmppClientThread()->authenticationCount() == 1; }, 20000));
    auto second = service->createAccount();
    ASSERT_TRUE(second);
    app->saveLoginData(second->username, second->password, service->xmppHost(), service->botJid(), "1357");
    app->loginSavedUserWithPin("1357");
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->xmppClientThread()->authenticationCount() == 2; }, 20000));
    EXPECT_EQ(app->getClientJabberId(), second->username + "@" + service->domain() + "/iphone");
}

} // namespace
