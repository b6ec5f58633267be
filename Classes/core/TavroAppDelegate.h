// The application delegate: start-up, the life cycle, the stored account and
// the PIN that unlocks it, the sign-in of a run, and the device queries every
// part of the program asks. One per process, made by the main interface file.
#pragma once

#include "Classes/core/XmppMessage.h"
#include "Platform/UI/UIApplicationDelegate.h"
#include "Platform/UI/UIResponder.h"

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

class RequestQueues;
class XmppClientThread;
class UINavigationController;
class UITabBarController;
class UIViewController;
class UIWindow;

class TavroAppDelegate : public UIResponder, public UIApplicationDelegate
{
public:
    TavroAppDelegate();
    ~TavroAppDelegate() override;

    // The application object's delegate; none before the main interface file is loaded.
    static TavroAppDelegate *sharedInstance();
    static bool deviceIsIPad();
    static bool deviceIsInPortraitMode();
    static float osVersion();

    void applicationDidFinishLaunching(UIApplication *application) override;
    void applicationDidBecomeActive(UIApplication *application) override;
    void applicationWillResignActive(UIApplication *application) override;
    void applicationWillTerminate(UIApplication *application) override;

    bool shouldCreateNewUser() const;
    void startNewUser();
    void resetPin();
    bool isValidPin(const QString &pin) const;
    void loginSavedUserWithPin(const QString &pin);
    void loadHomeView();
    void saveLoginData(const QString &username, const QString &password, const QString &xmppServer,
        const QString &xmppBot, const QString &pin);
    void processNetworkConnectionError(const QString &message);

    // The PIN of this run; empty until the first sign-in. Any thread.
    QString userPin() const;
    bool appHasLoggedIn() const { return m_appHasLoggedIn; }
    std::atomic<bool> &cleanUpDownloads();

    UIWindow *window() const { return m_window.get(); }
    std::shared_ptr<UITabBarController> tabBarController() const { return m_tabBarController; }
    std::shared_ptr<UINavigationController> navigationController() const { return m_navigationController; }
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;

    // ---- Messaging: the XMPP client thread, the queues and the reply road. ----
    // The work is done by RequestQueues and XmppClientThread; these are the
    // operations the screens and the download manager call.
    void startXmppClientThread();
    bool isXmppClientThreadStarted() const { return m_xmppClientThreadStarted; }
    void sendOrbiskXMPCommand(const std::shared_ptr<OrbiskXMPBase> &command,
        const std::shared_ptr<Connection> &connection, const std::shared_ptr<XmppReplyDelegate> &delegate);
    void sendMessage(const XmlElement::Ptr &stanza, const std::shared_ptr<XmppReplyDelegate> &delegate);
    void removeMessagesWithDelegate(const XmppReplyDelegate *delegate);
    void registerTimeoutNotification(float seconds);
    void unregisterTimeoutNotification();
    void fetchRoster();
    void alertDownloadDisconnect();
    // The device's full JID and the bot's JID, from the account under the PIN; empty before sign-in.
    QString getClientJabberId() const;
    QString getBotName() const;
    RequestQueues *requestQueues() const { return m_queues.get(); }
    XmppClientThread *xmppClientThread() const { return m_clientThread.get(); }
    // ---- End of messaging. ----

private:
    std::shared_ptr<UIViewController> makeScreen(const QString &className) const;
    bool isPinEntryView(const UIViewController *controller) const;
    void ensureDeviceKeyPair();
    void trimImageCache();
    void forgetEarlierAccount();
    void dropEarlierAccountScreens();
    QString decryptedSetting(const QString &key) const;

    std::shared_ptr<UIWindow> m_window;
    std::shared_ptr<UITabBarController> m_tabBarController;
    std::shared_ptr<UINavigationController> m_navigationController;
    mutable std::mutex m_pinMutex;
    QString m_userPin;
    bool m_appHasLoggedIn = false;
    bool m_xmppClientThreadStarted = false;
    bool m_accountChangedSinceSignIn = false;
    bool m_installedPinReader = false;
    std::unique_ptr<RequestQueues> m_queues;
    std::unique_ptr<XmppClientThread> m_clientThread;
};
