// Screenshots of the sign-in screens for people to look at, on both
// devices, written into the build folder's "screenshots" and checked for what they show.
#include "Platform/UI/UITextField.h"
#include "ScreenshotCheck.h"
#include "SignInScreens.h"

#include <gtest/gtest.h>

using namespace SignInScreens;

namespace
{

// Ends every animation first, as a user who waits would see the screen.
void expectScreenshot(ShellHarness &shell, const QString &name, const QString &text)
{
    shell.driver().advance(1.0);
    ScreenshotCheck::expectScreenshotShowing(shell.window(), name, text);
}

TEST(SignInScreenshots, RegistrationPinCreationAndPinEntry)
{
    // The whole walk runs once per device with a fresh ShellHarness, and each pass must begin on
    // the registration screen again. The device name goes into every file name, so the phone's
    // pictures do not overwrite the pad's.
    for (auto idiom : { Device::Idiom::Pad, Device::Idiom::Phone }) {
        const QString device = idiom == Device::Idiom::Pad ? QStringLiteral("pad") : QStringLiteral("phone");
        ShellHarness shell(idiom);
        ASSERT_TRUE(shell.launch());
        auto *registration = topScreen<NewUserView>(shell);
        ASSERT_TRUE(registration);
        expectScreenshot(
            shell, QStringLiteral("signin-registration-%1.png").arg(device), QStringLiteral("Tavro"));

        registration->createNewButtonTouched(nullptr);
        fill(shell, registration->usernameBox(), QStringLiteral("jane.doe@example.com"));
        fill(shell, registration->passwordBox(), QStringLiteral("secret"));
        fill(shell, registration->confirmPasswordBox(), QStringLiteral("secret"));
        shell.driver().tap(registration->regionBox());
        expectScreenshot(shell, QStringLiteral("signin-region-choice-%1.png").arg(device),
            QStringLiteral("Select your region:"));
        // Index 1 is Europe. The list has to be answered before the next picture, which is meant
        // to show the form and not the alert.
        shell.driver().pressAlertButton(1);
        expectScreenshot(
            shell, QStringLiteral("signin-registration-create-%1.png").arg(device), QStringLiteral("Tavro"));

        // The answer is handed straight to the screen's download handler, so the walk needs no
        // registration server and leaves the send button alone. The success state has to bring up
        // the PIN creation screen, which the lines below rely on.
        registration->webDownloadReady(nullptr,
            "<response state=\"success\"><username>jane</username><password>secret</password>"
            "<xmppServer>xmpp.example</xmppServer><xmppBot>bot@xmpp.example</xmppBot></response>",
            QVariant());
        auto *pinScreen = topScreen<CreatePinView>(shell);
        ASSERT_TRUE(pinScreen);
        fill(shell, pinScreen->txtPin(), QStringLiteral("12"));
        expectScreenshot(
            shell, QStringLiteral("signin-create-pin-%1.png").arg(device), QStringLiteral("Choose a PIN"));
        // fill() empties the field before it types, so the "12" left from the picture does not
        // turn this into "121234".
        fill(shell, pinScreen->txtPin(), QStringLiteral("1234"));
        fill(shell, pinScreen->txtConfirmPin(), QStringLiteral("1234"));
        pinScreen->setPinButtonTouched(nullptr);

        // With the PIN set just above, leaving the app and coming back has to put the PIN entry
        // screen on top.
        shell.driver().enterBackground();
        shell.driver().becomeActive();
        auto *lock = topScreen<PinEntryView>(shell);
        ASSERT_TRUE(lock);
        shell.driver().type(QStringLiteral("12"));
        expectScreenshot(
            shell, QStringLiteral("signin-pin-entry-%1.png").arg(device), QStringLiteral("Enter your PIN"));
    }
}

} // namespace
