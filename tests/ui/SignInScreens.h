// What the sign-in screen tests share: the screen on top of the root stack,
// the region choice as a user makes it, waiting for the registration
// server's answer, and the signed-in sessions the delegate reports.
#pragma once

#include "Classes/core/TextUtilities.h"
#include "Classes/core/XmppClientThread.h"
#include "Classes/screens/CreatePinView.h"
#include "Classes/screens/NewUserView.h"
#include "Classes/screens/PinEntryView.h"
#include "Platform/Foundation/ServiceConfig.h"
#include "Platform/UI/UIAlertView.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UITabBarController.h"
#include "Platform/UI/UITextField.h"
#include "ShellHarness.h"
#include "support/ServiceTest.h"

#include <QTest>
#include <cctype>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace SignInScreens
{

template <class T> T *topScreen(ShellHarness &shell)
{
    auto nav = shell.delegate()->navigationController();
    return nav ? dynamic_cast<T *>(nav->topViewController().get()) : nullptr;
}

inline std::shared_ptr<AlertBaseView> newestAlert(ShellHarness &shell)
{
    auto alerts = shell.driver().openAlerts();
    return alerts.empty() ? nullptr : alerts.back();
}

// Touches the region field and answers the list; index 0 America, 1 Europe.
inline void chooseRegion(ShellHarness &shell, NewUserView *screen, int index)
{
    shell.driver().tap(screen->regionBox());
    auto alert = newestAlert(shell);
    ASSERT_TRUE(alert);
    ASSERT_EQ(alert->title(), QStringLiteral("Select your region:"));
    ASSERT_EQ(alert->numberOfButtons(), 2);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), QStringLiteral("America"));
    EXPECT_EQ(alert->buttonTitleAtIndex(1), QStringLiteral("Europe"));
    ASSERT_TRUE(shell.driver().pressAlertButton(index));
    shell.driver().settle();
}

inline void fill(ShellHarness &shell, UITextField *field, const QString &text)
{
    field->setText(QString());
    shell.driver().type(text, field);
}

// Touches the send button and waits for the answer: an alert or the PIN creation screen.
inline bool sendAndWait(ShellHarness &shell, NewUserView *screen, int timeoutMs = 20000)
{
    shell.driver().tap(screen->signInButton());
    bool answered = QTest::qWaitFor(
        [&] { return !shell.driver().openAlerts().empty() || topScreen<CreatePinView>(shell); }, timeoutMs);
    shell.driver().settle();
    return answered;
}

// Types the PIN twice on the PIN creation screen and sets it.
inline void choosePin(ShellHarness &shell, const QString &pin)
{
    auto *screen = topScreen<CreatePinView>(shell);
    ASSERT_TRUE(screen);
    fill(shell, screen->txtPin(), pin);
    fill(shell, screen->txtConfirmPin(), pin);
    shell.driver().tap(TestDriver::findViewWithText(screen->view().get(), QStringLiteral("set PIN")));
    shell.driver().settle();
}

// An e-mail address no account of the service has yet.
inline QString freshEmail(const QString &prefix = QStringLiteral("reg"))
{
    return prefix + TextUtilities::createUniqueString()->left(8).toLower() + QStringLiteral("@example.com");
}

// Waits until the server has taken count sign-ins of the run, and no more.
inline bool waitForSessions(TavroAppDelegate *app, int count)
{
    auto sessions
        = [app] { return app->xmppClientThread() ? app->xmppClientThread()->authenticationCount() : 0; };
    return QTest::qWaitFor([&] { return sessions() >= count; }, 20000) && sessions() == count;
}

// A test that talks to the running test service, with the app pointed at it.
class WithService : public ServiceTest
{
protected:
    std::optional<TestService> &m_service = service;
};

// Test names from the cases' descriptions: "a value missing" becomes "a_value_missing".
struct CaseName {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case> &info) const
    {
        std::string name;
        for (const char *c = info.param.name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name + "_" + std::to_string(info.index);
    }
};

} // namespace SignInScreens
