/*
 * Turns the account held in memory into a stored one, protected by a PIN typed twice. The button's
 * selector arrives through performAction, which calls setPinButtonTouched; that compares the two
 * fields, saves the account, signs in and opens the home tabs. The account setters must have run
 * before then, because their values are saved as they stand.
 */
#include "CreatePinView.h"

#include "Classes/core/TavroAppDelegate.h"
#include "Classes/core/UIUtilities.h"
#include "Platform/UI/UITextField.h"

CreatePinView::CreatePinView()
    : UIViewController(QStringLiteral("CreatePinView"))
{
    setClassName(QStringLiteral("CreatePinView"));
}

bool CreatePinView::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    return bindOutlet(name, "txtPin", object, m_txtPin)
        || bindOutlet(name, "txtConfirmPin", object, m_txtConfirmPin)
        || UIViewController::setOutlet(name, object);
}

bool CreatePinView::performAction(const QString &selector, UIObject *sender)
{
    if (selector != QLatin1String("setPinButtonTouched:"))
        return UIViewController::performAction(selector, sender);
    setPinButtonTouched(sender);
    return true;
}

void CreatePinView::viewDidLoad()
{
    UIViewController::viewDidLoad();
    if (m_txtPin) m_txtPin->becomeFirstResponder();
}

bool CreatePinView::textFieldShouldChangeCharactersInRangeReplacementString(
    UITextField *, int, int, const QString &)
{
    return true;
}

void CreatePinView::setPinButtonTouched(UIObject *)
{
    const QString pin = m_txtPin ? m_txtPin->text() : QString();
    const QString confirmation = m_txtConfirmPin ? m_txtConfirmPin->text() : QString();
    // A missing field reads as empty text. Testing the length before the match makes two empty
    // fields fail here instead of passing as equal.
    if (pin.size() != kPinLength) {
        UIUtilities::showAlert(
            QStringLiteral("Pin Error"), QStringLiteral("Your pin number must be four digits."));
        return;
    }
    if (confirmation != pin) {
        UIUtilities::showAlert(QStringLiteral("Pin Error"),
            QStringLiteral("Your pin number does not match.\n\nPlease enter a pin and confirm it."));
        return;
    }
    auto app = TavroAppDelegate::sharedInstance();
    if (!app) return;
    // Saving comes first because the sign-in below is given nothing but the PIN and depends on the
    // stored account.
    app->saveLoginData(m_username, m_password, m_xmppServer, m_xmppBot, pin);
    // The server's password is not needed in memory once it is stored encrypted.
    m_password.clear();
    app->loginSavedUserWithPin(pin);
    app->loadHomeView();
}
