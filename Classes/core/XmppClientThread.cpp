#include "Classes/core/XmppClientThread.h"

#include "Classes/core/CryptoUtilities.h"
#include "Classes/core/IQMessage.h"
#include "Classes/core/TextUtilities.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/MainThread.h"
#include "Platform/Foundation/PostedCall.h"
#include "Platform/Foundation/ServiceConfig.h"
#include "Platform/Foundation/ThreadAnnotations.h"
#include "Platform/Xmpp/Jid.h"
#include "Platform/Xmpp/QXmppClientFacade.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace
{
const QString kPubsubNs = QStringLiteral("http://jabber.org/protocol/pubsub");
// How long a new account waits for the old stream to close before it connects anyway.
constexpr int kOldStreamCloseWaitMs = 3000;

const QString kAuthTitle = QStringLiteral("Authentication Error");
const QString kAuthMessage = QStringLiteral(
    "There was a problem authenticating with the Tavro server. Please contact Tavro support.");
} // namespace

// m_alive holds this pointer so that calls posted to the main thread can keep a weak reference and
// notice when the object is gone.
XmppClientThread::XmppClientThread(RequestQueues &queues)
    : m_queues(queues)
    , m_alive(std::make_shared<XmppClientThread *>(this))
{
}

XmppClientThread::~XmppClientThread()
{
    // An owner that cannot wait keeps this object alive instead (see terminate);
    // destroying it under a running thread would pull its state away.
    if (!terminate()) {
        // The stop flag is already set by terminate, so this wait, unlike the one there, has no
        // time limit but ends once the loop sees the flag.
        m_thread->wait();
        TAVRO_HAPPENS_AFTER(this);
    }
    // Null after an ordinary terminate; still set when the thread ended only after an earlier wait
    // had run out.
    delete m_thread;
    m_alive.reset();
}

XmppClientThread::Account XmppClientThread::accountWithDefaults(
    const QString &host, const QString &jid, const QString &password)
{
    Account a;
    a.host = host;
    a.jid = jid;
    a.password = password;
    const ServiceConfig config = ServiceConfig::current();
    a.pubsubHost = config.pubsubHost;
    if (!config.caCertificateFile.isEmpty())
        a.caCertificates = QSslCertificate::fromPath(config.caCertificateFile);
    return a;
}

bool XmppClientThread::isRunning() const
{
    return m_thread && m_thread->isRunning();
}

bool XmppClientThread::start(const Account &account)
{
    if (m_thread) return true;
    m_account = account;
    m_thread = QThread::create([this] { run(); });
    m_thread->setStackSize(m_stackBytes);
    {
        std::lock_guard<std::mutex> locker(m_contextLock);
        m_context = new QObject;
        m_context->moveToThread(m_thread);
    }
    m_thread->start(QThread::HighPriority);
    // The thread runs until terminate: not running now means it never started.
    if (m_thread->isRunning() || m_thread->isFinished()) return true;
    Log::line(QStringLiteral(
        "The XMPP client thread could not be started with a stack of %1 bytes; not signing in.")
                  .arg(m_stackBytes));
    {
        std::lock_guard<std::mutex> locker(m_contextLock);
        delete m_context; // no thread ever ran its events
        m_context = nullptr;
    }
    delete m_thread;
    m_thread = nullptr;
    // The sign-in failure the user knows: the same alert as a refused login.
    showAuthenticationAlert();
    return false;
}

void XmppClientThread::postToThread(std::function<void()> fn)
{
    // Under the lock: the thread deletes its context when it ends.
    std::lock_guard<std::mutex> locker(m_contextLock);
    PostedCall::post(m_context, std::move(fn));
}

// Used for the first connection and again for each change of account. The pubsub host is not a
// client setting; publishPublicKey reads it from m_account.
void XmppClientThread::configure(QXmppClientFacade &client, const Account &account)
{
    client.setHost(account.host);
    client.setPort(5222);
    client.setJid(account.jid);
    client.setPassword(account.password);
    client.setCaCertificates(account.caCertificates);
    client.setAutoReconnect(true);
}

void XmppClientThread::run()
{
    // The client lives on this thread's stack, so it is created, used and destroyed on the same
    // thread.
    QXmppClientFacade client;
    m_client = &client;
    configure(client, m_account);
    client.addDelegate(this);
    client.addDelegate(&m_queues);
    // The list is read once, here: a delegate has to be added before start to be called at all.
    for (XmppClientDelegate *d : m_extraDelegates)
        client.addDelegate(d);
    if (client.isConnected())
        client.authenticate();
    else
        client.connectToServer();
    while (!m_stop.load()) {
        // One slice: network I/O, every callback, and posted calls.
        QEventLoop slice;
        // The timer is bound to the slice, so if the slice ends early its timeout goes with it and
        // cannot quit a later one.
        QTimer::singleShot(100, &slice, &QEventLoop::quit);
        m_slice = &slice;
        slice.exec();
        m_slice = nullptr;
        // Done between slices, so the sockets are not closed from inside one of the client's own
        // callbacks.
        if (cleanUpDownloads.load()) {
            if (cleanUpAllSockets) cleanUpAllSockets();
            cleanUpDownloads.store(false);
        }
        connectPendingAccount(client);
        // One stanza a pass: with full 100 ms slices, about ten a second.
        m_queues.sendNextMessage(client);
    }
    client.disconnectFromServer();
    // Let the closing stream go out before the sockets are destroyed.
    QEventLoop flush;
    QTimer::singleShot(200, &flush, &QEventLoop::quit);
    flush.exec();
    m_client = nullptr;
    {
        std::lock_guard<std::mutex> locker(m_contextLock);
        delete m_context; // drops the calls posted too late
        m_context = nullptr;
    }
    // QThread::wait is a futex ThreadSanitizer cannot see: the waiter sees this
    // thread's last writes.
    TAVRO_HAPPENS_BEFORE(this);
}

bool XmppClientThread::requestCleanUpDownloads()
{
    if (!isRunning()) return false;
    // Set before the quit is posted, so the pass that follows the ended slice finds it. If the
    // call arrives between slices, it ends the next one as soon as that starts.
    cleanUpDownloads.store(true);
    postToThread([this] {
        if (m_slice) m_slice->quit();
    });
    return true;
}

bool XmppClientThread::isCurrentThread() const
{
    return m_thread && QThread::currentThread() == m_thread;
}

void XmppClientThread::reconnectWithAccount(const Account &account)
{
    if (!m_thread) {
        start(account);
        return;
    }
    // The account is copied into the call, which runs later on the client thread. A second change
    // before the reconnection replaces the pending account and restarts the wait.
    postToThread([this, account] {
        if (!m_client) return;
        m_client->disconnectFromServer();
        // Connecting while the old TLS socket still closes fails, and QXmpp
        // would only try again after its reconnection back-off.
        m_pendingAccount = account;
        m_pendingDeadline = QDeadlineTimer(kOldStreamCloseWaitMs);
    });
}

void XmppClientThread::connectPendingAccount(QXmppClientFacade &client)
{
    if (!m_pendingAccount) return;
    // Checked once per pass: a stream that closes after 250 ms is followed by the new connection
    // at the next pass, one that never closes after about 3 seconds.
    if (!client.isStreamClosed() && !m_pendingDeadline.hasExpired()) return;
    // Replaced on the client thread, where publishPublicKey reads it after the next
    // authentication.
    m_account = *m_pendingAccount;
    m_pendingAccount.reset();
    configure(client, m_account);
    client.connectToServer();
}

bool XmppClientThread::terminate()
{
    if (!m_thread) return true;
    m_stop.store(true);
    // The bytestreams close with the stream; and a client thread that waits
    // for the main thread to take queued images (which it never will now) is
    // let go by it.
    cleanUpDownloads.store(true);
    if (wakeForCleanUp) wakeForCleanUp();
    if (m_gaveUpWaiting) {
        if (m_thread->isRunning()) return false;
        TAVRO_HAPPENS_AFTER(this);
        return true;
    }
    if (!m_thread->wait(m_terminateWaitMs)) {
        // A running QThread, and what it uses, must never be destroyed.
        Log::line(QStringLiteral("The XMPP client thread did not stop in time."));
        m_gaveUpWaiting = true;
        return false;
    }
    TAVRO_HAPPENS_AFTER(this);
    delete m_thread;
    m_thread = nullptr;
    return true;
}

void XmppClientThread::alertDownloadDisconnect()
{
    // The posted call may run after this object is destroyed, so it captures the weak reference
    // and not this.
    std::weak_ptr<XmppClientThread *> weak = m_alive;
    MainThread::post([weak] {
        auto strong = weak.lock();
        if (!strong) return;
        Log::line(QStringLiteral("Alerting ImageViewer and ModalDownloadView that a disconnect occurred."));
        if ((*strong)->alertDownloadFailOnMainThread) (*strong)->alertDownloadFailOnMainThread();
    });
}

void XmppClientThread::publishPublicKey(XmppClient &client)
{
    auto jid = Jid::parse(m_account.jid);
    auto key = CryptoUtilities::getB64EncodedPublicKey(OrbiskXMPBase::kDeviceKeyName);
    if (!jid || jid->node().isEmpty()) return;
    if (!key || key->isEmpty()) {
        // An empty key item would replace the good one the workstations know.
        Log::line(QStringLiteral("The device key could not be read; it was not published."));
        return;
    }
    // The node is named after the local part of the JID: "device@host/app" gives
    // "urn:xmpp:pubkey:device".
    const QString node = QStringLiteral("urn:xmpp:pubkey:") + jid->node();
    auto create = IQMessage::iqMessageWithType(QStringLiteral("set"), m_account.jid, m_account.pubsubHost,
        TextUtilities::createUniqueString().value_or(QString()));
    auto pubsub = XmlElement::create(QStringLiteral("pubsub"), kPubsubNs);
    auto createElement = XmlElement::create(QStringLiteral("create"));
    createElement->setAttribute(QStringLiteral("node"), node);
    pubsub->addChild(createElement);
    create->getElement()->addChild(pubsub);
    // The reply is not awaited: a server handles the stanzas of one stream in order, so the node
    // is there before the publish. On later sign-ins the node already exists and only the publish
    // matters.
    client.sendElement(*create->getElement());

    auto publish = IQMessage::iqMessageWithType(QStringLiteral("set"), m_account.jid, m_account.pubsubHost,
        TextUtilities::createUniqueString().value_or(QString()));
    auto pubsub2 = XmlElement::create(QStringLiteral("pubsub"), kPubsubNs);
    auto publishElement = XmlElement::create(QStringLiteral("publish"));
    publishElement->setAttribute(QStringLiteral("node"), node);
    auto item = XmlElement::create(QStringLiteral("item"));
    // The same item id each time, so a new key takes the place of the old item instead of adding a
    // second one.
    item->setAttribute(QStringLiteral("id"), jid->node());
    auto keyinfo = XmlElement::create(QStringLiteral("keyinfo"));
    keyinfo->setStringValue(*key);
    item->addChild(keyinfo);
    publishElement->addChild(item);
    pubsub2->addChild(publishElement);
    publish->getElement()->addChild(pubsub2);
    client.sendElement(*publish->getElement());
}

void XmppClientThread::clientDidConnect(XmppClient *client)
{
    Log::line(QStringLiteral("Connected."));
    client->authenticate();
}

void XmppClientThread::clientDidAuthenticate(XmppClient *client)
{
    Log::line(QStringLiteral("Authenticated."));
    m_authentications.fetch_add(1);
    publishPublicKey(*client);
    // Raised by each authentication, the first included, so the callback must cope with no
    // download running.
    alertDownloadDisconnect();
}

void XmppClientThread::clientDidNotAuthenticate(XmppClient *)
{
    showAuthenticationAlert();
}

void XmppClientThread::showAuthenticationAlert()
{
    std::weak_ptr<XmppClientThread *> weak = m_alive;
    MainThread::post([weak] {
        auto strong = weak.lock();
        if (strong && (*strong)->showAlert) (*strong)->showAlert(kAuthTitle, kAuthMessage);
    });
}
