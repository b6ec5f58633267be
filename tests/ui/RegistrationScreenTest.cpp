// The registration and sign-in screen and the PIN creation screen against
// the test service's registration endpoint: a new account up to the home
// tabs, a sign-in after a forgotten PIN, the checks of create mode, and
// every kind of answer the server can give.
#include "Classes/core/Cryptography.h"
#include "Classes/core/TextUtilities.h"
#include "Platform/Foundation/ServiceConfig.h"
#include "Platform/UI/UIActivityIndicatorView.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UITextField.h"
#include "Platform/UI/UIWindow.h"
#include "Platform/UI/WindowWidget.h"
#include "SignInScreens.h"
#include "support/TestService.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace SignInScreens;

namespace
{

// Expected under the title "Error" when a body did arrive but cannot be used: it is not XML, it is
// empty, or one of the four account values is missing or blank. The case tables below copy this
// string during static initialisation, which runs top to bottom within a file, so it has to stay
// above them.
const QString kUnreadable
    = QStringLiteral("There was a problem connecting to the Tavro server. Please try again.");
// Goes with the title "Network Connection Error", for a send that yields no answer at all: no
// endpoint chosen, or the time limit passed.
const QString kNetworkMessage = QStringLiteral(
    "We're sorry, but there was a problem connecting to our servers.\n\nPlease try again later.");

// Reads a setting and decrypts it with the PIN. A missing setting and a failed decryption both
// come back as an empty string, so a comparison proves something only when the expected text is
// not empty.
QString stored(const char *key, const QString &pin)
{
    auto text = SettingsStore::standard().stringForKey(QLatin1String(key));
    return text ? Cryptography::decryptWithPassphrase(*text, pin).value_or(QString()) : QString();
}

// The button and the indicator change together: during a request, and while the PIN screen is on
// top, the button is disabled and the indicator runs. Both must be back for the user to try again.
void expectReady(NewUserView *screen)
{
    EXPECT_TRUE(screen->signInButton()->isEnabled());
    EXPECT_FALSE(screen->actIndicator()->isAnimating());
}

// The ASSERT lines guard the calls after them, first against a null alert, then against a missing
// button 0. A failed ASSERT leaves only this helper, so the calling test still runs its remaining
// checks.
void expectAlert(ShellHarness &shell, const QString &title, const QString &message)
{
    auto alert = newestAlert(shell);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), title);
    EXPECT_EQ(alert->message(), message);
    ASSERT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), QStringLiteral("OK"));
}

using SignInFlow = WithService;

// Follows one account through two PINs. The XMPP user name taken from the first PIN screen is the
// thread: it is compared with the stored setting, with the second sign-in's answer, and with the
// setting stored under the second PIN.
TEST_F(SignInFlow, ANewAccountReachesTheHomeTabsAndSignsInAgainAfterAForgottenPin)
{
    ShellHarness shell;
    ASSERT_TRUE(shell.launch());
    auto *screen = topScreen<NewUserView>(shell);
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->createNewUser());
    EXPECT_EQ(screen->signInButton()->currentTitle(), QStringLiteral("sign in"));

    // Goes through the visible link, found by its text, so the wiring from link to handler is
    // covered here. Other tests call createNewButtonTouched directly.
    shell.driver().tap(
        TestDriver::findViewWithText(screen->view().get(), QStringLiteral("Create a new account")));
    shell.driver().settle();
    ASSERT_TRUE(screen->createNewUser());
    // Titles are held per control state. If only the normal one changed, the button would show the
    // old word while pressed.
    EXPECT_EQ(screen->signInButton()->titleForState(UIControlStateNormal), QStringLiteral("register"));
    EXPECT_EQ(screen->signInButton()->titleForState(UIControlStateHighlighted), QStringLiteral("register"));
    EXPECT_EQ(screen->confirmPasswordBox()->alpha(), 1.0);
    EXPECT_EQ(screen->regionBox()->alpha(), 1.0);

    const QString email = freshEmail();
    // A space, a plus and an ampersand each have a meaning in a form-encoded query: an unescaped
    // "+" can be read as a space, and "&" would end the value early.
    const QString password = QStringLiteral("pass word+&");
    fill(shell, screen->usernameBox(), email);
    fill(shell, screen->passwordBox(), password);
    fill(shell, screen->confirmPasswordBox(), password);
    // Index 0 is America and index 1 is Europe. The choice sets both the text in the field and the
    // URL the request goes to.
    chooseRegion(shell, screen, 0);
    EXPECT_EQ(screen->regionBox()->text(), QStringLiteral("America"));
    EXPECT_EQ(screen->accountServerUrl(), ServiceConfig::current().registrationUrlAmerica);

    ASSERT_TRUE(sendAndWait(shell, screen));
    auto *pinScreen = topScreen<CreatePinView>(shell);
    // The open alert titles are added to the failure text because a refused registration shows up
    // here only as a missing PIN screen, and the alert tells why.
    ASSERT_TRUE(pinScreen) << "alerts: " << shell.driver().openAlertTitles().join(", ").toStdString();
    EXPECT_EQ(shell.rootStack(), QStringList({ "NewUserView", "CreatePinView" }));
    EXPECT_FALSE(screen->signInButton()->isEnabled()) << "the registration screen waits under the PIN screen";
    EXPECT_TRUE(screen->actIndicator()->isAnimating());
    const QString xmppUser = pinScreen->username();
    EXPECT_FALSE(xmppUser.isEmpty());
    EXPECT_EQ(pinScreen->xmppServer(), m_service->xmppHost());
    EXPECT_EQ(pinScreen->xmppBot(), m_service->botJid());

    choosePin(shell, QStringLiteral("1234"));
    EXPECT_EQ(shell.rootStack(), QStringList({ "tabs" }));
    TavroAppDelegate *app = shell.delegate();
    EXPECT_TRUE(app->appHasLoggedIn());
    EXPECT_TRUE(app->isXmppClientThreadStarted());
    EXPECT_EQ(app->userPin(), QStringLiteral("1234"));
    // The account is encrypted with the PIN just chosen, so reading it back with "1234" checks the
    // PIN and the value at once.
    EXPECT_EQ(stored("username", QStringLiteral("1234")), xmppUser);
    EXPECT_EQ(stored("password", QStringLiteral("1234")), password)
        << "the password reached the server unchanged";
    EXPECT_EQ(stored("xmppBot", QStringLiteral("1234")), m_service->botJid());
    EXPECT_TRUE(waitForSessions(app, 1)) << "the server takes the stored account";

    // Back from the background the PIN is forgotten: sign in again, in the other region.
    shell.driver().enterBackground();
    shell.driver().becomeActive();
    // Returning from the background puts the lock screen on top, and its forgotten-PIN button is
    // the way back to registration.
    auto *lock = topScreen<PinEntryView>(shell);
    ASSERT_TRUE(lock);
    shell.driver().tap(lock->forgotPin());
    shell.driver().settle();
    EXPECT_EQ(shell.rootStack(), QStringList({ "NewUserView" }));
    EXPECT_FALSE(app->shouldCreateNewUser()) << "the account stays stored";

    // The stack was replaced by the tabs and then by a new registration screen, so the earlier raw
    // pointer must not be used again. It is fetched anew, as pinScreen is further down.
    screen = topScreen<NewUserView>(shell);
    ASSERT_TRUE(screen);
    // A stored account does not change the starting mode: the new screen opens for sign-in, so
    // there is no confirmation to fill.
    EXPECT_FALSE(screen->createNewUser());
    fill(shell, screen->usernameBox(), email);
    fill(shell, screen->passwordBox(), password);
    chooseRegion(shell, screen, 1);
    EXPECT_EQ(screen->accountServerUrl(), ServiceConfig::current().registrationUrlEurope);
    ASSERT_TRUE(sendAndWait(shell, screen));
    pinScreen = topScreen<CreatePinView>(shell);
    ASSERT_TRUE(pinScreen) << "alerts: " << shell.driver().openAlertTitles().join(", ").toStdString();
    EXPECT_EQ(pinScreen->username(), xmppUser) << "the same account";

    choosePin(shell, QStringLiteral("8642"));
    EXPECT_EQ(shell.rootStack(), QStringList({ "tabs" }));
    EXPECT_EQ(app->userPin(), QStringLiteral("8642"));
    // The new PIN replaces the old one: "8642" is accepted and "1234" no longer is, and the user
    // name now decrypts with "8642".
    EXPECT_TRUE(app->isValidPin(QStringLiteral("8642")));
    EXPECT_FALSE(app->isValidPin(QStringLiteral("1234")));
    EXPECT_EQ(stored("username", QStringLiteral("8642")), xmppUser);
}

// Passwords with characters the query encoding leaves alone, or with a
// percent sign, reach the server as typed.
TEST_F(SignInFlow, UnusualPasswordsReachTheServerUnchanged)
{
    // "%41" is the percent-encoded form of "A", so if the percent sign were sent unescaped,
    // "ab%41cd" would arrive as "abAcd". Each password gets its own shell and a fresh address, so
    // the second round is a new registration too.
    for (const QString &password : { QStringLiteral("p^a|s{s}\"<w>`d"), QStringLiteral("ab%41cd") }) {
        ShellHarness shell;
        ASSERT_TRUE(shell.launch());
        auto *screen = topScreen<NewUserView>(shell);
        ASSERT_TRUE(screen);
        screen->createNewButtonTouched(nullptr);
        fill(shell, screen->usernameBox(), freshEmail());
        fill(shell, screen->passwordBox(), password);
        fill(shell, screen->confirmPasswordBox(), password);
        chooseRegion(shell, screen, 0);
        // A failed ASSERT ends the whole test, not just this round, so the password is printed to
        // show which one was being sent.
        ASSERT_TRUE(sendAndWait(shell, screen)) << password.toStdString();
        ASSERT_TRUE(topScreen<CreatePinView>(shell))
            << password.toStdString()
            << "; alerts: " << shell.driver().openAlertTitles().join(", ").toStdString();
        choosePin(shell, QStringLiteral("2468"));
        EXPECT_EQ(stored("password", QStringLiteral("2468")), password);
    }
}

// Create mode checks its fields in order; the first failure is the alert and nothing is sent.
struct FieldCase {
    const char *name;
    QString username, password, confirmation;
    // When false, the region list is never opened and the field stays empty.
    bool region;
    QString title, message;
};
// GoogleTest finds this overload through the namespace of the parameter type and prints the case
// name in failures. Without it a struct would be printed as raw bytes.
void PrintTo(const FieldCase &c, std::ostream *os)
{
    *os << c.name;
}

// Has no test service behind it, since no case here should get as far as a request.
class CreateModeChecks : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P(CreateModeChecks, ShowTheFirstFailingCheckAndSendNothing)
{
    const FieldCase &c = GetParam();
    ShellHarness shell;
    ASSERT_TRUE(shell.launch());
    auto *screen = topScreen<NewUserView>(shell);
    ASSERT_TRUE(screen);
    screen->createNewButtonTouched(nullptr);
    fill(shell, screen->usernameBox(), c.username);
    fill(shell, screen->passwordBox(), c.password);
    fill(shell, screen->confirmPasswordBox(), c.confirmation);
    if (c.region) chooseRegion(shell, screen, 1);
    // A plain tap rather than sendAndWait, because there should be no request to wait for.
    shell.driver().tap(screen->signInButton());
    expectAlert(shell, c.title, c.message);
    // Exactly one alert shows that checking stops at the first failure. The first row also breaks
    // the length and the comparison rule, yet only the email warning may appear.
    EXPECT_EQ(shell.driver().openAlerts().size(), 1u) << c.name;
    expectReady(screen);
    EXPECT_EQ(shell.rootStack(), QStringList({ "NewUserView" }));
}

// Rows break later rules on purpose to pin the order. "abc" against "xyz" is both too short and
// different, and must give the length message; "abcd" has exactly the minimum of 4, so it gets
// through to the comparison, where "abcD" fails on case alone.
const FieldCase kFieldCases[] = {
    { "empty user name, before any password check", "", "ab", "cd", true, "Email Warning",
        "Please enter a valid Email address." },
    { "three characters, before the comparison", "a@example.com", "abc", "xyz", true, "Password Warning",
        "Password must be at least 4 characters in length." },
    { "no password at all", "a@example.com", "", "", true, "Password Warning",
        "Password must be at least 4 characters in length." },
    { "confirmation differs only in case", "a@example.com", "abcd", "abcD", true, "Password Warning",
        "Passwords do not match." },
    { "no region", "a@example.com", "abcd", "abcd", false, "Region Warning", "Please select a region." },
};

INSTANTIATE_TEST_SUITE_P(Fields, CreateModeChecks, ::testing::ValuesIn(kFieldCases), CaseName());

TEST(CreateMode, IsEnteredOnceAndSlidesTheFormOnce)
{
    ShellHarness shell;
    ASSERT_TRUE(shell.launch());
    auto *screen = topScreen<NewUserView>(shell);
    ASSERT_TRUE(screen);
    // Measured before create mode is entered, so the two calls that follow must add kSlideDistance
    // once. A second slide would end at top plus twice that distance.
    const double top = screen->sliderView()->frame().top();
    screen->createNewButtonTouched(nullptr);
    screen->createNewButtonTouched(nullptr);
    shell.driver().settle();
    EXPECT_DOUBLE_EQ(screen->sliderView()->frame().top(), top + NewUserView::kSlideDistance);
    ASSERT_TRUE(screen->createNewButton());
    EXPECT_FALSE(TestDriver::isVisibleOnScreen(screen->createNewButton()))
        << "the link that did this has nothing left to do";
    EXPECT_FALSE(screen->createNewButton()->isUserInteractionEnabled());
    // The region list changes nothing when it is closed without a choice.
    screen->alertViewClickedButtonAtIndex(nullptr, 2);
    // The two regions are buttons 0 and 1, so index 2 stands for closing the list. Neither the
    // text nor the server URL may be set by it.
    EXPECT_TRUE(screen->regionBox()->text().isEmpty());
    EXPECT_TRUE(screen->accountServerUrl().isEmpty());
}

// A keyboard user reaches the region field with Tab and opens the list with
// Return or Space, as a click does; the focus shows as a ring.
TEST(CreateMode, TheRegionFieldOpensFromTheKeyboard)
{
    ShellHarness shell;
    ASSERT_TRUE(shell.launch());
    auto *screen = topScreen<NewUserView>(shell);
    ASSERT_TRUE(screen);
    screen->createNewButtonTouched(nullptr);
    shell.driver().settle();
    UIWindow *window = shell.window();
    for (Qt::Key key : { Qt::Key_Return, Qt::Key_Space }) {
        // Puts each round at a known starting point, with a text field holding the keyboard, so
        // the second key is tested from the same place as the first.
        ASSERT_TRUE(screen->usernameBox()->becomeFirstResponder());
        EXPECT_EQ(window->keyFocus(), nullptr) << "a field with the keyboard has the focus";
        // The limit of 8 presses keeps a broken Tab order from looping for ever; the assertion
        // after the loop then reports it.
        for (int i = 0; i < 8 && window->keyFocus() != screen->regionBox(); ++i)
            QTest::keyClick(window->widget(), Qt::Key_Tab);
        ASSERT_EQ(window->keyFocus(), screen->regionBox()) << "Tab reaches the region field";
        EXPECT_EQ(UIResponder::firstResponder(), nullptr) << "no field takes the typing meanwhile";
        const CGPoint origin = screen->regionBox()->convertPointToWindow(CGPoint(0, 0));
        // Samples 2 points left of the field at half its height. With an origin of (40, 200) and a
        // height of 30 that is pixel (38, 215), outside the field's own area.
        const QRgb ring = window->grabImage().pixel(
            int(origin.x()) - 2, int(origin.y() + screen->regionBox()->bounds().height() / 2));
        // The ring is recognised by blue exceeding red by more than 80. A white, grey or black
        // pixel has equal channels, gives 0 and fails.
        EXPECT_GT(qBlue(ring), qRed(ring) + 80) << "the focus ring shows left of the field";
        QTest::keyClick(window->widget(), key);
        auto alert = newestAlert(shell);
        ASSERT_TRUE(alert) << key;
        EXPECT_EQ(alert->title(), QStringLiteral("Select your region:"));
        ASSERT_TRUE(shell.driver().pressAlertButton(1));
        shell.driver().settle();
        EXPECT_EQ(screen->regionBox()->text(), QStringLiteral("Europe"));
        // Cleared so that the round for Space has to set "Europe" itself and cannot pass on the
        // text left by Return.
        screen->regionBox()->setText(QString());
    }
    shell.driver().tap(screen->usernameBox());
    EXPECT_EQ(window->keyFocus(), nullptr) << "a touch takes the focus back";
}

// Answers of the real endpoint that leave the screen ready for another try.
struct AnswerCase {
    const char *name;
    QString userPrefix; // "" sends with empty fields
    bool region;
    QString title, message;
};
void PrintTo(const AnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

// WithService already brings the GoogleTest base class, so only the parameter interface is added.
// TestWithParam would bring in that base a second time.
class FailedAnswers : public WithService, public ::testing::WithParamInterface<AnswerCase>
{
};

TEST_P(FailedAnswers, ShowTheirAlertAndLeaveTheScreenReady)
{
    const AnswerCase &c = GetParam();
    ShellHarness shell;
    ASSERT_TRUE(shell.launch());
    auto *screen = topScreen<NewUserView>(shell);
    ASSERT_TRUE(screen);
    // An empty prefix leaves both fields untouched. Sign-in mode does not stop on them, so the
    // case gets as far as the missing endpoint.
    if (!c.userPrefix.isEmpty()) {
        // The prefix is what differs between the rows that reach the server, and so what selects
        // the kind of answer. The rest of the address is fresh for each run.
        fill(shell, screen->usernameBox(), freshEmail(c.userPrefix));
        fill(shell, screen->passwordBox(), QStringLiteral("wrong-password"));
    }
    if (c.region) chooseRegion(shell, screen, 0);
    ASSERT_TRUE(sendAndWait(shell, screen)) << c.name;
    expectAlert(shell, c.title, c.message);
    expectReady(screen);
    EXPECT_EQ(shell.rootStack(), QStringList({ "NewUserView" })) << c.name;
    // Still true because no account was written. After a completed registration the same call
    // returns false, even once the PIN is forgotten.
    EXPECT_TRUE(shell.delegate()->shouldCreateNewUser()) << "nothing is stored";
}

// The title tells the two kinds of failure apart: "Error" when a body came back, whatever its HTTP
// status, and "Network Connection Error" when none did. The status 500 row expects the message
// from the body, so the status code must not cut the reading short.
const AnswerCase kAnswerCases[] = {
    { "sign-in mode with empty fields and no region: no endpoint", "", false, "Network Connection Error",
        kNetworkMessage },
    { "an error answer", "fail-", true, "Error", "The registration service is unavailable." },
    { "a wrong password", "nobody-", true, "Error", "The user name or the password is not correct." },
    { "a body that is not XML", "garbage-", true, "Error", kUnreadable },
    { "an HTTP error status with an XML body is read like any answer", "status500-", true, "Error",
        "Internal server error." },
    { "no answer within 10 seconds", "slow-", true, "Network Connection Error", kNetworkMessage },
};

INSTANTIATE_TEST_SUITE_P(Server, FailedAnswers, ::testing::ValuesIn(kAnswerCases), CaseName());

// Answers handed to the screen as the downloader delivers them.
struct CannedCase {
    const char *name;
    // Turned into a QByteArray up to its terminating zero, so "" stands for an answer with no
    // bytes.
    const char *body;
    bool pushesPinScreen;
    QString message; // of the "Error" alert when not pushed
};
void PrintTo(const CannedCase &c, std::ostream *os)
{
    *os << c.name;
}

// Needs no test service: the body is passed straight to the screen's download callback.
class CannedAnswers : public ::testing::TestWithParam<CannedCase>
{
};

TEST_P(CannedAnswers, AreReadByTheirStateAndValues)
{
    const CannedCase &c = GetParam();
    ShellHarness shell;
    ASSERT_TRUE(shell.launch());
    auto *screen = topScreen<NewUserView>(shell);
    ASSERT_TRUE(screen);
    screen->webDownloadReady(nullptr, QByteArray(c.body), QVariant());
    shell.driver().settle();
    if (c.pushesPinScreen) {
        auto *pinScreen = topScreen<CreatePinView>(shell);
        ASSERT_TRUE(pinScreen) << c.name;
        // These three values are the ones written in the VALUES macro and must be changed together
        // with it.
        EXPECT_EQ(pinScreen->username(), QStringLiteral("u1"));
        EXPECT_EQ(pinScreen->xmppServer(), QStringLiteral("xmpp.example"));
        EXPECT_EQ(pinScreen->xmppBot(), QStringLiteral("bot@xmpp.example"));
        EXPECT_TRUE(shell.driver().openAlerts().empty());
        return;
    }
    expectAlert(shell, QStringLiteral("Error"), c.message);
    expectReady(screen);
    EXPECT_EQ(shell.rootStack(), QStringList({ "NewUserView" })) << c.name;
}

// A macro and not a constant, because the compiler joins adjacent string literals only, and the
// table sets this text between an opening and a closing tag.
#define VALUES                                                                                               \
    "<username>u1</username><password>p1</password><xmppServer>xmpp.example</xmppServer>"                    \
    "<xmppBot>bot@xmpp.example</xmppBot>"

// Only the exact state "error" is a failure; "Error" or no state at all goes on to the values. All
// four must then be present and not empty, otherwise the unreadable message is shown. An error
// without a message still raises its alert, with empty text.
const CannedCase kCannedCases[] = {
    { "success", "<response state=\"success\"><message>hi</message>" VALUES "</response>", true, "" },
    { "a state that differs from error only in case is success",
        "<response state=\"Error\">" VALUES "</response>", true, "" },
    { "no state, white space around the document",
        "\n  <?xml version=\"1.0\"?><response>" VALUES "</response>\n\t", true, "" },
    { "an error without a message", "<response state=\"error\"/>", false, "" },
    { "a value missing",
        "<response state=\"success\"><username>u1</username><password>p1</password>"
        "<xmppServer>xmpp.example</xmppServer></response>",
        false, kUnreadable },
    { "a value empty",
        "<response><username>u1</username><password></password><xmppServer>xmpp.example"
        "</xmppServer><xmppBot>bot@xmpp.example</xmppBot></response>",
        false, kUnreadable },
    { "an empty body", "", false, kUnreadable },
};

INSTANTIATE_TEST_SUITE_P(Bodies, CannedAnswers, ::testing::ValuesIn(kCannedCases), CaseName());

// The PIN creation screen's two checks; nothing is stored until both pass.
struct PinCase {
    const char *name;
    QString pin, confirmation, message;
};
void PrintTo(const PinCase &c, std::ostream *os)
{
    *os << c.name;
}

TEST(RegistrationAnswer, ArrivingWhileLockedGoesUnderThePinScreen)
{
    ShellHarness shell;
    // The account must exist before launch, so that there is a PIN to forget and later a lock to
    // show.
    shell.storeAccount(QStringLiteral("1234"));
    ASSERT_TRUE(shell.launch());
    shell.delegate()->resetPin(); // the forgotten PIN: registration, the old account kept
    shell.driver().settle();
    // Kept because the registration screen is no longer on top when its answer arrives.
    auto *registration = topScreen<NewUserView>(shell);
    ASSERT_TRUE(registration);
    shell.driver().enterBackground(); // the request is still running
    shell.driver().becomeActive();
    ASSERT_EQ(shell.rootStack().last(), QStringLiteral("PinEntryView"));
    registration->webDownloadReady(
        nullptr, QByteArray("<response state=\"success\">" VALUES "</response>"), QVariant());
    shell.driver().settle();
    // The PIN creation screen goes in just below the lock. Pushed on top, it would let the user
    // choose a new PIN without passing the lock. The outer parentheses are needed because the
    // macro would otherwise split the braced list at its commas.
    EXPECT_EQ(shell.rootStack(), (QStringList { "NewUserView", "CreatePinView", "PinEntryView" }));
}

class PinCreationChecks : public ::testing::TestWithParam<PinCase>
{
};

TEST_P(PinCreationChecks, RefuseAndStoreNothing)
{
    const PinCase &c = GetParam();
    ShellHarness shell;
    ASSERT_TRUE(shell.launch());
    // Handing over a ready success answer reaches the PIN screen without a server or a filled
    // form.
    topScreen<NewUserView>(shell)->webDownloadReady(
        nullptr, QByteArray("<response state=\"success\">" VALUES "</response>"), QVariant());
    shell.driver().settle();
    auto *screen = topScreen<CreatePinView>(shell);
    ASSERT_TRUE(screen);
    fill(shell, screen->txtPin(), c.pin);
    fill(shell, screen->txtConfirmPin(), c.confirmation);
    screen->setPinButtonTouched(nullptr);
    expectAlert(shell, QStringLiteral("Pin Error"), c.message);
    EXPECT_EQ(screen->txtPin()->text(), c.pin) << "the fields stay for a correction";
    EXPECT_EQ(screen->txtConfirmPin()->text(), c.confirmation);
    // Refusal has to leave both signs unchanged: no account stored and nobody logged in.
    EXPECT_TRUE(shell.delegate()->shouldCreateNewUser()) << c.name;
    EXPECT_FALSE(shell.delegate()->appHasLoggedIn());
}

const QString kFourDigits = QStringLiteral("Your pin number must be four digits.");
const QString kMismatch
    = QStringLiteral("Your pin number does not match.\n\nPlease enter a pin and confirm it.");

// In the length rows the PIN and its confirmation are equal, so only the length can be at fault,
// tried at 3, 5 and 0 characters around the required 4. "1234" with no confirmation gives the
// mismatch message, which shows that the length rule looks at the PIN alone.
const PinCase kPinCases[] = {
    { "three characters, whatever the confirmation", "123", "123", kFourDigits },
    { "five characters", "12345", "12345", kFourDigits },
    { "empty", "", "", kFourDigits },
    { "the confirmation differs in the last character", "1234", "1235", kMismatch },
    { "no confirmation", "1234", "", kMismatch },
};

INSTANTIATE_TEST_SUITE_P(Pins, PinCreationChecks, ::testing::ValuesIn(kPinCases), CaseName());

} // namespace
