// The XMPP client thread: made at the first sign-in of a run, it owns the
// XMPP client, runs it in 0.1-second slices, carries out the bytestream
// clean-up request, sends one queued stanza per slice, and publishes the
// device's key after every authentication.
#pragma once

#include "Classes/core/RequestQueues.h"

#include <QDeadlineTimer>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThread;
class QObject;
class QXmppClientFacade;

class XmppClientThread : public XmppClientDelegate
{
public:
    // QXmpp's DOM tree of a stanza, its conversion and libxml2's parse all
    // recurse per level, and the stream refuses a stanza nested deeper than
    // XmlElement::kMaxDepth before any of them sees it. The deepest allowed
    // stanza took 0.08 MiB of stack in a release build and 0.27 MiB under
    // AddressSanitizer (the rest of the thread's work, 0.04 MiB there). This
    // is the size threads get by default, fixed so that a small "ulimit -s"
    // cannot shrink it.
    static constexpr unsigned kStackBytes = 8u * 1024 * 1024;
    struct Account {
        QString host; // where the TCP connection goes
        QString jid; // the device's full JID
        QString password;
        QList<QSslCertificate> caCertificates; // trusted besides the system's
        QString pubsubHost;
    };

    explicit XmppClientThread(RequestQueues &queues);
    ~XmppClientThread() override;

    // Delegates called after the queues, in order (the download manager).
    void addClientDelegate(XmppClientDelegate *delegate) { m_extraDelegates.push_back(delegate); }
    // Runs on the client thread when cleanUpDownloads is set.
    std::function<void()> cleanUpAllSockets;
    // Called by terminate right after it sets cleanUpDownloads: wakes the
    // client thread where it waits for the main thread to take an image.
    std::function<void()> wakeForCleanUp;
    // Main thread, once per call of alertDownloadDisconnect.
    std::function<void()> alertDownloadFailOnMainThread;
    std::function<void(const QString &, const QString &)> showAlert; // main thread

    // Starts the thread and connects; at most once. False when the thread
    // cannot run (its stack cannot be had): that is logged, the sign-in
    // failure is shown, and a later start may try again.
    bool start(const Account &account);
    void setStackBytes(unsigned bytes) { m_stackBytes = bytes; } // tests make the start fail
    bool isRunning() const;
    // Disconnects and connects again with another account; the queues stay.
    void reconnectWithAccount(const Account &account);
    // Posts the disconnect and ends the thread, waiting a bounded time. False
    // when the thread still runs after the wait: it still uses this object and
    // the queues, which must then stay alive until the process ends.
    bool terminate();
    void setTerminateWait(int milliseconds) { m_terminateWaitMs = milliseconds; } // tests shorten it

    std::atomic<bool> cleanUpDownloads { false };
    // Sets cleanUpDownloads and ends the running slice at once, so the
    // bytestreams close without waiting for the slice's 0.1 s to pass. False
    // when the thread does not run.
    bool requestCleanUpDownloads();
    bool isCurrentThread() const;

    void alertDownloadDisconnect();
    void publishPublicKey(XmppClient &client);

    // Client delegate (client thread).
    void clientDidConnect(XmppClient *client) override;
    void clientDidAuthenticate(XmppClient *client) override;
    void clientDidNotAuthenticate(XmppClient *client) override;

    // Tests: authentications seen so far.
    int authenticationCount() const { return m_authentications.load(); }

    static Account accountWithDefaults(const QString &host, const QString &jid, const QString &password);

private:
    void run();
    void configure(QXmppClientFacade &client, const Account &account);
    void connectPendingAccount(QXmppClientFacade &client);
    void postToThread(std::function<void()> fn);
    void showAuthenticationAlert(); // on the main thread

    RequestQueues &m_queues;
    std::vector<XmppClientDelegate *> m_extraDelegates;
    QThread *m_thread = nullptr;
    std::mutex m_contextLock;
    QObject *m_context = nullptr; // lives on the client thread; posted calls go to it
    Account m_account; // read by the thread at start only
    // A new account waits until the old stream has closed (client thread only).
    std::optional<Account> m_pendingAccount;
    QDeadlineTimer m_pendingDeadline;
    int m_terminateWaitMs = 5000;
    unsigned m_stackBytes = kStackBytes;
    bool m_gaveUpWaiting = false;
    QXmppClientFacade *m_client = nullptr; // client thread only
    class QEventLoop *m_slice = nullptr; // the running slice; client thread only
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_authentications { 0 };
    std::shared_ptr<XmppClientThread *> m_alive;
};
