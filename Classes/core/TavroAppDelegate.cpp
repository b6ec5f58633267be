#include "TavroAppDelegate.h"

#include "Classes/core/DownloadFailNotice.h"
#include "Classes/core/RequestQueues.h"
#include "Classes/core/XmppClientThread.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Classes/transfer/PinProvider.h"
#include "ConnectionsListLink.h"
#include "CryptoUtilities.h"
#include "Cryptography.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/ServiceConfig.h"
#include "Platform/Foundation/SettingsStore.h"
#include "Platform/UI/PlaceholderViewController.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/UI/UIClassRegistry.h"
#include "Platform/UI/UIDevice.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UITabBarController.h"
#include "Platform/UI/UIViewController.h"
#include "Platform/UI/UIWindow.h"
#include "Platform/Xmpp/Jid.h"
#include "UIUtilities.h"

namespace
{
const QString kDeviceKeyName = QStringLiteral("Tavro");
const QString kUserCreated = QStringLiteral("UserCreated");
const QString kXmppBot = QStringLiteral("xmppBot");

// The user of a new account must not find the former account's study still
// open under the home tabs: an open viewer closes as by its Done button.
void closeOpenViewers()
{
    for (const auto &weak : UIViewController::liveControllers())
        if (auto controller = weak.lock();
            controller && UIClassRegistry::isKindOf(controller.get(), QStringLiteral("ImageViewer")))
            controller->performAction(QStringLiteral("doneButtonTouched:"), nullptr);
}
} // namespace

// The client thread keeps working with the queues it is given here, so the queues must be
// constructed first. The member order in the class ensures that, and it also destroys the thread
// object before the queues.
TavroAppDelegate::TavroAppDelegate()
    : m_queues(std::make_unique<RequestQueues>())
    , m_clientThread(std::make_unique<XmppClientThread>(*m_queues))
{
    m_queues->botName = [this] { return getBotName(); };
    m_queues->showAlert
        = [](const QString &title, const QString &message) { UIUtilities::showAlert(title, message); };
    m_queues->updateBuddyList = [](const RequestQueues::BuddyList &list) {
        // Dropped while no workstation list exists.
        if (auto listView = ConnectionsListLink::current()) listView->updateBuddyList(list);
    };
    m_clientThread->showAlert = m_queues->showAlert;
    // The viewer, then the save-to-device screen, restart their downloads.
    m_clientThread->alertDownloadFailOnMainThread = [] { DownloadFailNotice::notify(); };
}

TavroAppDelegate::~TavroAppDelegate()
{
    // The reader reads this delegate's PIN: nothing may call it once the delegate is gone.
    if (m_installedPinReader) PinProvider::setReader(nullptr);
    if (!m_clientThread->terminate()) {
        // The thread still runs in them: they are left to the end of the
        // process, held from a static so that leak checks see them kept on purpose.
        static auto *keptUntilExit = new std::vector<void *>; // never destroyed
        keptUntilExit->push_back(m_clientThread.release());
        keptUntilExit->push_back(m_queues.release());
    }
}

TavroAppDelegate *TavroAppDelegate::sharedInstance()
{
    // The result is null without an application object and also when its delegate is of another
    // class, so callers have to check.
    auto app = UIApplication::sharedApplication();
    return app ? dynamic_cast<TavroAppDelegate *>(app->delegateObject().get()) : nullptr;
}

bool TavroAppDelegate::deviceIsIPad()
{
    return UIDevice::currentDevice().userInterfaceIdiom() == UIUserInterfaceIdiomPad;
}

bool TavroAppDelegate::deviceIsInPortraitMode()
{
    auto app = UIApplication::sharedApplication();
    // Without an application object the answer is portrait; orientations other than 3 and 4 count
    // as portrait too.
    int orientation = app ? app->statusBarOrientation() : UIInterfaceOrientationPortrait;
    return orientation != 3 && orientation != 4;
}

float TavroAppDelegate::osVersion()
{
    // "4.3.2" reads as 4.3: the number ends at the second dot.
    QString version = UIDevice::currentDevice().systemVersion();
    QStringList parts = version.split(QLatin1Char('.'));
    // A version without a dot, such as "5", is used as it is and gives 5.0. Text that is not a
    // number gives 0.
    QString number = parts.value(0) + (parts.size() > 1 ? QStringLiteral(".") + parts.value(1) : QString());
    bool ok = false;
    float value = number.toFloat(&ok);
    return ok ? value : 0.0f;
}

bool TavroAppDelegate::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    // The chain stops at the first call that returns true; a name that matches neither outlet goes
    // on to the base class.
    return bindOutlet(name, "window", object, m_window)
        || bindOutlet(name, "tabBarController", object, m_tabBarController)
        || UIResponder::setOutlet(name, object);
}

std::shared_ptr<UIViewController> TavroAppDelegate::makeScreen(const QString &className) const
{
    // Screens are found by name, so the core does not depend on the screens it shows.
    auto screen = std::dynamic_pointer_cast<UIViewController>(UIClassRegistry::create(className));
    // An unregistered name, or a class that is not a view controller, gives a placeholder carrying
    // the name, so the result is never null.
    if (screen) return screen;
    return std::make_shared<PlaceholderViewController>(className);
}

bool TavroAppDelegate::isPinEntryView(const UIViewController *controller) const
{
    if (!controller) return false;
    if (UIClassRegistry::isKindOf(controller, QStringLiteral("PinEntryView"))) return true;
    // makeScreen may have put a placeholder where the PIN screen belongs. Without this check, each
    // activation would push another one.
    auto placeholder = dynamic_cast<const PlaceholderViewController *>(controller);
    return placeholder && placeholder->standsFor() == QLatin1String("PinEntryView");
}

void TavroAppDelegate::ensureDeviceKeyPair()
{
    // A failure is not reported; the next launch tries again.
    if (!CryptoUtilities::isRSAKeyPairAvailable(kDeviceKeyName))
        CryptoUtilities::generateRSAKeyPair(kDeviceKeyName);
}

void TavroAppDelegate::applicationDidFinishLaunching(UIApplication *)
{
    m_appHasLoggedIn = false;
    ensureDeviceKeyPair();
    m_clientThread->cleanUpDownloads = false;
    // The image cache and the saved stores read the PIN of the run from here.
    PinProvider::setReader([this]() -> std::optional<QString> {
        QString pin = userPin();
        if (pin.isEmpty()) return std::nullopt;
        return pin;
    });
    m_installedPinReader = true;
    auto navigation = std::dynamic_pointer_cast<UINavigationController>(
        makeScreen(QStringLiteral("MainNavigationController")));
    m_navigationController = navigation ? navigation : std::make_shared<UINavigationController>();
    if (m_window) {
        auto view = m_navigationController->view();
        view->setFrame(m_window->applicationFrame());
        view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        m_window->addSubview(view);
        m_window->makeKeyAndVisible();
    }
    if (shouldCreateNewUser()) startNewUser();
}

void TavroAppDelegate::applicationDidBecomeActive(UIApplication *)
{
    if (auto list = ConnectionsListLink::current()) list->activateDisconnectWarning();
    if (shouldCreateNewUser()) return;
    if (isPinEntryView(m_navigationController->topViewController().get()))
        return; // the PIN screen is never stacked twice
    auto pin = makeScreen(QStringLiteral("PinEntryView"));
    m_navigationController->pushViewController(pin, true);
    // False until the first sign-in of this run and true afterwards, so the PIN screen can tell a
    // launch from a return to the program.
    pin->setValueForKey(QStringLiteral("isAwakeFromSleep"), m_appHasLoggedIn);
}

void TavroAppDelegate::applicationWillResignActive(UIApplication *)
{
    if (auto list = ConnectionsListLink::current()) list->deactivateDisconnectWarning();
}

void TavroAppDelegate::applicationWillTerminate(UIApplication *)
{
    // The disconnect goes to the client thread; the wait for it is bounded.
    m_clientThread->terminate();
}

bool TavroAppDelegate::shouldCreateNewUser() const
{
    return !SettingsStore::standard().boolForKey(kUserCreated);
}

void TavroAppDelegate::startNewUser()
{
    // The whole stack is replaced, so there is no earlier screen to go back to.
    m_navigationController->setViewControllers({ makeScreen(QStringLiteral("NewUserView")) }, true);
}

// The stored account stays as it is until saveLoginData replaces it.
void TavroAppDelegate::resetPin()
{
    startNewUser();
}

// No PIN is stored to compare with: a PIN counts as valid when it decrypts the stored bot value.
// It is passed in directly, so the check works before sign-in and leaves the PIN of the run
// unchanged.
bool TavroAppDelegate::isValidPin(const QString &pin) const
{
    auto stored = SettingsStore::standard().stringForKey(kXmppBot);
    if (!stored) return false;
    return Cryptography::decryptWithPassphrase(*stored, pin).has_value();
}

void TavroAppDelegate::loginSavedUserWithPin(const QString &pin)
{
    {
        // The lock ends with this block, before the calls below. They reach userPin, which takes
        // the same non-recursive mutex, and would deadlock if it were still held.
        std::unique_lock lock(m_pinMutex);
        m_userPin = pin; // replaced whole; the client thread reads a copy
    }
    trimImageCache();
    // The PIN must already be set here, because starting and reconnecting both decrypt the account
    // with it. If an earlier start gave up on an unusable account, the flag is still false and
    // this sign-in tries again.
    if (!m_xmppClientThreadStarted) {
        startXmppClientThread();
    } else if (m_accountChangedSinceSignIn) {
        // A new account in the same run: the running connection moves to it; the queues stay.
        m_clientThread->reconnectWithAccount(
            XmppClientThread::accountWithDefaults(decryptedSetting(QStringLiteral("xmppServer")),
                getClientJabberId(), decryptedSetting(QStringLiteral("password"))));
    }
    // Cleared after a first start as well, since that start has just read the new account and
    // needs no reconnect.
    m_accountChangedSinceSignIn = false;
    m_appHasLoggedIn = true;
}

void TavroAppDelegate::loadHomeView()
{
    // The tab bar controller comes from the interface file; without it the current screen stays.
    if (m_tabBarController) m_navigationController->setViewControllers({ m_tabBarController }, true);
}

void TavroAppDelegate::saveLoginData(const QString &username, const QString &password,
    const QString &xmppServer, const QString &xmppBot, const QString &pin)
{
    SettingsStore &store = SettingsStore::standard();
    const std::pair<QString, QString> values[]
        = { { QStringLiteral("username"), username }, { QStringLiteral("password"), password },
              { QStringLiteral("xmppServer"), xmppServer }, { kXmppBot, xmppBot } };
    // Every value is encrypted before any is written: half an account would
    // leave a user that no PIN unlocks.
    std::vector<std::pair<QString, QString>> encrypted;
    for (const auto &value : values) {
        auto text = Cryptography::encryptWithPassphrase(value.second, pin);
        if (!text) {
            Log::line(QStringLiteral("The account could not be stored."));
            return;
        }
        encrypted.emplace_back(value.first, *text);
    }
    forgetEarlierAccount();
    for (const auto &value : encrypted)
        store.setString(value.first, value.second);
    store.setBool(kUserCreated, true);
    m_accountChangedSinceSignIn = true;
    // Written through at once: a process killed right after registering keeps its account.
    if (!store.synchronize())
        Log::line(QStringLiteral("The account could not be written to the settings store."));
}

// The message passed in is ignored; the user sees a fixed text.
void TavroAppDelegate::processNetworkConnectionError(const QString &)
{
    UIUtilities::showAlert(QStringLiteral("Network Connection Error"),
        QStringLiteral("We're sorry, but there was a problem connecting to our servers.\n\n"
                       "Please try again later."));
}

QString TavroAppDelegate::userPin() const
{
    // Returns a copy made under the lock, so the caller's string is unaffected when a sign-in
    // replaces the PIN.
    std::unique_lock lock(m_pinMutex);
    return m_userPin;
}

QString TavroAppDelegate::decryptedSetting(const QString &key) const
{
    auto stored = SettingsStore::standard().stringForKey(key);
    if (!stored) return QString();
    // A missing setting and one the PIN cannot decrypt both give an empty string, so callers test
    // for empty and cannot tell the two apart.
    return Cryptography::decryptWithPassphrase(*stored, userPin()).value_or(QString());
}

QString TavroAppDelegate::getClientJabberId() const
{
    const QString user = decryptedSetting(QStringLiteral("username"));
    // Without a user name the result is empty instead of a JID that lacks its first part.
    // Otherwise "anna" becomes "anna@", the configured domain, then "/iphone".
    if (user.isEmpty()) return QString();
    return QStringLiteral("%1@%2/iphone").arg(user, ServiceConfig::current().xmppDomain);
}

QString TavroAppDelegate::getBotName() const
{
    return decryptedSetting(kXmppBot);
}

// This is the client thread's own flag, not a copy: writing through the reference changes what
// that thread sees, and the reference is valid only as long as the thread object.
std::atomic<bool> &TavroAppDelegate::cleanUpDownloads()
{
    return m_clientThread->cleanUpDownloads;
}

void TavroAppDelegate::startXmppClientThread()
{
    if (m_xmppClientThreadStarted) return;
    const QString host = decryptedSetting(QStringLiteral("xmppServer"));
    const QString jid = getClientJabberId();
    if (host.isEmpty() || !Jid::parse(jid)) {
        Log::line(QStringLiteral("The stored account has no usable server or user name; not connecting."));
        return;
    }
    m_xmppClientThreadStarted = true;
    // The download manager is the client's second delegate from the first
    // callback on; making it here reads the saved stores with the PIN of the run.
    OrbiskDownloadManager &downloads = OrbiskDownloadManager::sharedInstance();
    m_clientThread->addClientDelegate(downloads.clientDelegate());
    m_clientThread->cleanUpAllSockets = [&downloads] { downloads.cleanUpAllSockets(); };
    m_clientThread->wakeForCleanUp = [&downloads] { downloads.wakeQueuedReader(); };
    m_clientThread->start(
        XmppClientThread::accountWithDefaults(host, jid, decryptedSetting(QStringLiteral("password"))));
}

// This call and the forwarding calls after it that reach the queues belong on the main thread, as
// RequestQueues requires.
void TavroAppDelegate::sendOrbiskXMPCommand(const std::shared_ptr<OrbiskXMPBase> &command,
    const std::shared_ptr<Connection> &connection, const std::shared_ptr<XmppReplyDelegate> &delegate)
{
    m_queues->sendOrbiskXMPCommand(command, connection, delegate);
}

void TavroAppDelegate::sendMessage(
    const XmlElement::Ptr &stanza, const std::shared_ptr<XmppReplyDelegate> &delegate)
{
    m_queues->sendMessage(stanza, delegate);
}

void TavroAppDelegate::removeMessagesWithDelegate(const XmppReplyDelegate *delegate)
{
    m_queues->removeMessagesWithDelegate(delegate);
}

void TavroAppDelegate::registerTimeoutNotification(float seconds)
{
    m_queues->registerTimeoutNotification(seconds);
}
void TavroAppDelegate::unregisterTimeoutNotification()
{
    m_queues->unregisterTimeoutNotification();
}
void TavroAppDelegate::fetchRoster()
{
    // The JID is built anew for each request, so it follows an account change. The answer arrives
    // through the updateBuddyList callback set in the constructor.
    m_queues->fetchRoster(getClientJabberId());
}
void TavroAppDelegate::alertDownloadDisconnect()
{
    m_clientThread->alertDownloadDisconnect();
}

void TavroAppDelegate::trimImageCache()
{
    OrbiskImageManager &cache = OrbiskImageManager::sharedInstance();
    // The limit is the cache's own maximum; this runs at each sign-in, once the PIN is set.
    cache.trimCacheToNumberOfBytes(cache.getMaxCacheSize());
}

void TavroAppDelegate::forgetEarlierAccount()
{
    closeOpenViewers();
    // Images still arriving for the earlier account would land in the fresh
    // cache under the new PIN.
    OrbiskDownloadManager &downloads = OrbiskDownloadManager::sharedInstance();
    downloads.stopAllDownloads();
    // Files written under another PIN cannot be read; saved studies pointed at them.
    OrbiskImageManager::sharedInstance().clearEntireCache();
    downloads.forgetSavedStores();
    // Nothing the earlier account asked for is sent or answered for the new one.
    m_queues->dropEarlierAccount();
    dropEarlierAccountScreens();
    if (auto list = ConnectionsListLink::current()) list->resetForNewAccount();
}

void TavroAppDelegate::dropEarlierAccountScreens()
{
    if (!m_tabBarController) return;
    // The home tabs come back as they were left: a viewer still presented over
    // them, or a patient's screens pushed on a tab, would show the earlier
    // account's patients to the new one.
    std::vector<UIViewController *> presenters { m_tabBarController.get() };
    for (const auto &tab : m_tabBarController->viewControllers()) {
        presenters.push_back(tab.get());
        if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(tab))
            for (const auto &screen : navigation->viewControllers())
                presenters.push_back(screen.get());
    }
    for (UIViewController *presenter : presenters)
        if (presenter->modalViewController()) presenter->dismissModalViewControllerAnimated(false);
    for (const auto &tab : m_tabBarController->viewControllers())
        if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(tab))
            navigation->popToRootViewControllerAnimated(false);
}
