/*
 * Sends the typed name and code to the bot as one register command and handles the answer as its
 * reply delegate. While the answer is pending the button is disabled and the indicator turns; a
 * timeout registered with the app delegate runs alongside. Success tells the opener and closes the
 * form, while a refusal shows an alert and enables the button for another try.
 */
#include "AddConnectionView.h"

#include "Classes/core/OrbiskXMPConnectionRequest.h"
#include "Classes/core/TavroAppDelegate.h"
#include "Classes/core/UIUtilities.h"
#include "Platform/UI/UIActivityIndicatorView.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UITextField.h"

AddConnectionView::AddConnectionView()
    : UIViewController(QStringLiteral("AddConnectionView"))
{
    setClassName(QStringLiteral("AddConnectionView"));
}

AddConnectionView::~AddConnectionView()
{
    m_isClosed = true;
    m_delegate.reset();
}

bool AddConnectionView::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    // The chain stops at the first outlet that takes the name; names unknown here go on to the
    // base class.
    return bindOutlet(name, "txtName", object, m_txtName) || bindOutlet(name, "txtCode", object, m_txtCode)
        || bindOutlet(name, "createButton", object, m_createButton)
        || bindOutlet(name, "actIndicator", object, m_actIndicator)
        || UIViewController::setOutlet(name, object);
}

bool AddConnectionView::performAction(const QString &selector, UIObject *sender)
{
    if (selector != QLatin1String("addButtonTouched:"))
        return UIViewController::performAction(selector, sender);
    addButtonTouched(sender);
    return true;
}

void AddConnectionView::viewDidLoad()
{
    UIViewController::viewDidLoad();
    setTitle(QStringLiteral("Add Connection"));
}

void AddConnectionView::setPending(bool pending)
{
    // Each outlet is checked because it is null until the interface has bound it.
    if (m_createButton) m_createButton->setEnabled(!pending);
    if (!m_actIndicator) return;
    if (pending)
        m_actIndicator->startAnimating();
    else
        m_actIndicator->stopAnimating();
}

bool AddConnectionView::textFieldShouldReturn(UITextField *field)
{
    if (field) field->resignFirstResponder();
    return true;
}

void AddConnectionView::addButtonTouched(UIObject *)
{
    auto app = TavroAppDelegate::sharedInstance();
    if (!app) return;
    setPending(true);
    // Sent as typed: the bot is the one that knows which codes are good.
    auto request = std::make_shared<OrbiskXMPConnectionRequest>();
    request->setNickname(m_txtName ? m_txtName->text() : QString());
    request->setConnectionCode(m_txtCode ? m_txtCode->text() : QString());
    // The null connection addresses the command to the bot. The queue entry holds its delegate
    // strongly until matched, so an answer can arrive after the user has left the form.
    app->sendOrbiskXMPCommand(request, nullptr, sharedAs<AddConnectionView>());
    app->registerTimeoutNotification(kRegisterTimeout);
}

void AddConnectionView::xmppClientDidReceiveMessage(XmppClient *, const XmlElement::Ptr &message)
{
    if (m_isClosed) return;
    if (m_actIndicator) m_actIndicator->stopAnimating();
    auto root = message ? message->elementForName(QStringLiteral("OrbiskXMP")) : nullptr;
    auto response = root ? root->elementForName(QStringLiteral("registerResponse")) : nullptr;
    if (!response) return;
    auto app = TavroAppDelegate::sharedInstance();
    // Only a registerResponse ends the timeout; a message without one has returned above.
    if (app) app->unregisterTimeoutNotification();
    const auto status = response->attribute(QStringLiteral("status"));
    if (status == QStringLiteral("SUCCESS")) {
        // Told before the pop, while the form is still in place; an opener that is already gone is
        // skipped.
        if (auto delegate = m_delegate.lock()) delegate->addConnectionViewSuccess(this);
        // Popped only while it is still the top screen: a form the user has
        // left must not take another screen with it.
        auto navigation = navigationController();
        if (navigation && navigation->topViewController().get() == this)
            navigation->popViewControllerAnimated(true);
        return;
    }
    if (m_createButton) m_createButton->setEnabled(true);
    // Any status other than SUCCESS shows the bot's own text; a response with no status attribute
    // gets the general message.
    if (status)
        UIUtilities::showAlert(QStringLiteral("Connection Error"), response->stringValue());
    else
        UIUtilities::showAlert(QStringLiteral("Unknown Error"),
            QStringLiteral("Unable to add connection. Please try again later."));
}
