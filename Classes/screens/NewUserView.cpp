/*
 * Sends the typed credentials to an account server and passes the account in its answer to
 * CreatePinView. Signing in and registering share one request: m_createNewUser, set by the create
 * link, decides the create parameter and whether the fields are checked first. Choosing a region
 * in the alert sets the base address of that request. The downloader then calls webDownloadReady
 * or webDownloadError, and a failure in either makes the button usable again.
 */
#include "NewUserView.h"

#include "Classes/core/TavroAppDelegate.h"
#include "Classes/core/UIUtilities.h"
#include "Classes/core/XMLUtilities.h"
#include "CreatePinView.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/ServiceConfig.h"
#include "Platform/UI/UIActivityIndicatorView.h"
#include "Platform/UI/UIAlertView.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UIClassRegistry.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UITextField.h"
#include "Platform/Xml/XmlElement.h"

namespace
{
const QString kAmerica = QStringLiteral("America");
const QString kEurope = QStringLiteral("Europe");
} // namespace

NewUserView::NewUserView()
    : UIViewController(QStringLiteral("NewUserView"))
{
    setClassName(QStringLiteral("NewUserView"));
}

NewUserView::~NewUserView() = default;

bool NewUserView::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    return bindOutlet(name, "usernameBox", object, m_usernameBox)
        || bindOutlet(name, "passwordBox", object, m_passwordBox)
        || bindOutlet(name, "confirmPasswordBox", object, m_confirmPasswordBox)
        || bindOutlet(name, "regionBox", object, m_regionBox)
        || bindOutlet(name, "signInButton", object, m_signInButton)
        || bindOutlet(name, "createNewButton", object, m_createNewButton)
        || bindOutlet(name, "sliderView", object, m_sliderView)
        || bindOutlet(name, "actIndicator", object, m_actIndicator)
        || UIViewController::setOutlet(name, object);
}

bool NewUserView::performAction(const QString &selector, UIObject *sender)
{
    if (selector == QLatin1String("createNewButtonTouched:"))
        createNewButtonTouched(sender);
    else if (selector == QLatin1String("regionTextboxTouched:"))
        regionTextboxTouched(sender);
    else if (selector == QLatin1String("signInButtonTouched:"))
        signInButtonTouched(sender);
    else
        return UIViewController::performAction(selector, sender);
    return true;
}

void NewUserView::viewDidLoad()
{
    UIViewController::viewDidLoad();
    // signInButtonTouched relies on this object, so a request can start only after the view has
    // loaded.
    m_webDownloader = std::make_unique<WebDownloader>(this);
    m_accountServerUrl = QString();
}

void NewUserView::createNewButtonTouched(UIObject *)
{
    // A second pass would move the panel down by another kSlideDistance, so the change to
    // registration happens once.
    if (m_createNewUser) return;
    m_createNewUser = true;
    // The alpha and frame changes made before commitAnimations run together as one slide and fade.
    UIView::beginAnimations();
    UIView::setAnimationDuration(kSlideSeconds);
    UIView::setAnimationCurve(UIViewAnimationCurveEaseInOut);
    if (m_regionBox) m_regionBox->setAlpha(1.0);
    if (m_confirmPasswordBox) m_confirmPasswordBox->setAlpha(1.0);
    if (m_sliderView) m_sliderView->setFrame(m_sliderView->frame().translated(0, kSlideDistance));
    if (m_signInButton) {
        m_signInButton->setTitle(QStringLiteral("register"), UIControlStateNormal);
        m_signInButton->setTitle(QStringLiteral("register"), UIControlStateHighlighted);
    }
    // There is no way back to signing in here, so the link has nothing left to do.
    if (m_createNewButton) m_createNewButton->setAlpha(0.0);
    UIView::commitAnimations();
    // The faded link is also made deaf to touches, since it keeps its place on the screen.
    if (m_createNewButton) m_createNewButton->setUserInteractionEnabled(false);
}

void NewUserView::regionTextboxTouched(UIObject *)
{
    // The order of the titles matters: alertViewClickedButtonAtIndex takes index 0 as America and
    // index 1 as Europe.
    UIAlertView::make(QStringLiteral("Select your region:"), QString(), sharedAs<UIAlertViewDelegate>(),
        QString(), { kAmerica, kEurope })
        ->show();
}

void NewUserView::alertViewClickedButtonAtIndex(UIAlertView *, int index)
{
    const ServiceConfig config = ServiceConfig::current();
    // The text and the address change together, so the region on screen is the one the request
    // goes to. Any other index leaves both as they were.
    if (index == 0) {
        if (m_regionBox) m_regionBox->setText(kAmerica);
        m_accountServerUrl = config.registrationUrlAmerica;
    } else if (index == 1) {
        if (m_regionBox) m_regionBox->setText(kEurope);
        m_accountServerUrl = config.registrationUrlEurope;
    }
}

bool NewUserView::textFieldShouldBeginEditing(UITextField *field)
{
    // The region is chosen from the list, never typed.
    return field != m_regionBox.get();
}

// Return closes the keyboard and does not submit the form.
bool NewUserView::textFieldShouldReturn(UITextField *field)
{
    if (field) field->resignFirstResponder();
    return true;
}

// Works out all four conditions first, then reports the first failed one and stops, so the user
// sees one alert at a time. A missing field counts as empty. On a blank form the email, password
// length and region checks fail, but only the email warning appears; the two empty passwords do
// match.
bool NewUserView::newAccountFieldsAreValid() const
{
    auto textOf = [](const std::shared_ptr<UITextField> &field) { return field ? field->text() : QString(); };
    const QString password = textOf(m_passwordBox);
    struct Check {
        bool failed;
        const char *title;
        const char *message;
    };
    const Check checks[] = {
        { textOf(m_usernameBox).isEmpty(), "Email Warning", "Please enter a valid Email address." },
        { password.size() <= 3, "Password Warning", "Password must be at least 4 characters in length." },
        { password != textOf(m_confirmPasswordBox), "Password Warning", "Passwords do not match." },
        { textOf(m_regionBox).isEmpty(), "Region Warning", "Please select a region." },
    };
    for (const Check &check : checks) {
        if (!check.failed) continue;
        UIUtilities::showAlert(QString::fromLatin1(check.title), QString::fromLatin1(check.message));
        return false;
    }
    return true;
}

// Disabling the button while a request runs keeps a second touch from starting another one.
void NewUserView::setBusy(bool busy)
{
    if (m_signInButton) m_signInButton->setEnabled(!busy);
    if (!m_actIndicator) return;
    if (busy)
        m_actIndicator->startAnimating();
    else
        m_actIndicator->stopAnimating();
}

void NewUserView::signInButtonTouched(UIObject *)
{
    // Field checks apply to registration alone; when signing in, the verdict on the credentials is
    // left to the server.
    if (m_createNewUser && !newAccountFieldsAreValid()) return;
    setBusy(true);
    // The URL carries the password: it is never logged (the downloader keeps no cache either).
    const QString url = m_accountServerUrl
        + QStringLiteral("?username=%1&password=%2&phoneId=%3&create=%4")
              .arg(WebDownloader::UrlEncode(m_usernameBox ? m_usernameBox->text() : QString()),
                  WebDownloader::UrlEncode(m_passwordBox ? m_passwordBox->text() : QString()),
                  WebDownloader::UrlEncode(Device::uniqueIdentifier()),
                  m_createNewUser ? QStringLiteral("true") : QStringLiteral("false"));
    // The four values above go in through a single arg call on purpose. Percent-encoded text such
    // as %2B could be taken for the place marker %2 if the calls were chained.
    m_webDownloader->StartDownload(url, kRequestTimeout, this);
}

// Ends the busy state before the alert, so the user can try again once it is dismissed.
void NewUserView::answerError(const QString &message)
{
    setBusy(false);
    UIUtilities::showAlert(QStringLiteral("Error"), message);
}

// Sorts the answer into three cases: text that does not parse or lacks a value gives the
// connection message, an error state gives the server's own message, and a complete account opens
// the PIN screen.
void NewUserView::webDownloadReady(WebDownloader *, const QByteArray &body, const QVariant &)
{
    const QString unreadable
        = QStringLiteral("There was a problem connecting to the Tavro server. Please try again.");
    auto answer = XmlElement::parse(QString::fromUtf8(body).trimmed());
    if (!answer) {
        answerError(unreadable);
        return;
    }
    // The state is tested before the values are read; otherwise a refusal without account data
    // would be reported as a connection problem.
    if (XMLUtilities::nodeValueMatchesString(
            *answer, QStringLiteral("error"), QStringLiteral("//response/@state"))) {
        answerError(XMLUtilities::getStringForFirstNodeForXPath(*answer, QStringLiteral("//response/message"))
                        .value_or(QString()));
        return;
    }
    // Values are collected in the order of the name list and read back by position below, 0 for
    // username up to 3 for xmppBot, so the list and the setters must change together.
    QStringList values;
    for (const char *name : { "username", "password", "xmppServer", "xmppBot" }) {
        auto value = XMLUtilities::getStringForFirstNodeForXPath(
            *answer, QStringLiteral("//response/%1").arg(QLatin1String(name)));
        // An account with a value missing would be stored and then never unlock.
        if (!value || value->isEmpty()) {
            answerError(unreadable);
            return;
        }
        values << *value;
    }
    auto pinScreen
        = std::dynamic_pointer_cast<CreatePinView>(UIClassRegistry::create(QStringLiteral("CreatePinView")));
    // The cast gives null both when the registry returns nothing and when it returns another type;
    // a directly made screen serves in either case.
    if (!pinScreen) pinScreen = std::make_shared<CreatePinView>();
    pinScreen->setUsername(values[0]);
    pinScreen->setPassword(values[1]);
    pinScreen->setXmppServer(values[2]);
    pinScreen->setXmppBot(values[3]);
    auto app = TavroAppDelegate::sharedInstance();
    auto navigation = app ? app->navigationController() : nullptr;
    if (!navigation) return;
    // An answer that arrives while the app is locked goes under the PIN
    // screen: nothing is ever shown above the lock.
    auto stack = navigation->viewControllers();
    if (!stack.empty() && UIClassRegistry::isKindOf(stack.back().get(), QStringLiteral("PinEntryView"))) {
        // Inserting before the last element turns [NewUserView, PinEntryView] into [NewUserView,
        // CreatePinView, PinEntryView], so the new screen appears when the lock is removed.
        stack.insert(stack.end() - 1, pinScreen);
        navigation->setViewControllers(stack, false);
        return;
    }
    navigation->pushViewController(pinScreen, true);
}

void NewUserView::webDownloadError(WebDownloader *, const QString &message, const QVariant &)
{
    // The button comes back even when there is no app delegate to report the failure to.
    setBusy(false);
    if (auto app = TavroAppDelegate::sharedInstance()) app->processNetworkConnectionError(message);
}
