/*
 * Holds outgoing commands and stanzas until they are answered, and carries replies and roster
 * snapshots from the XMPP client's callbacks to the main thread. An entry is queued, marked sent
 * by sendNextMessage, and kept in the queue until match finds its answer or it is withdrawn. A
 * matched reply moves with its delegate to a second queue, and a roster snapshot goes to a third;
 * a posted dispatch call then takes one item off. Each queue has its own lock, and no function
 * here holds two of them at once.
 */
#include "Classes/core/RequestQueues.h"

#include "Classes/core/IQMessage.h"
#include "Classes/core/OrbiskXMPUtilities.h"
#include "Classes/core/TextUtilities.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/MainThread.h"
#include "Platform/Xmpp/Jid.h"

#include <QTimer>
#include <exception>

namespace
{

const QString kTimeoutTitle = QStringLiteral("Sorry");
const QString kTimeoutMessage
    = QStringLiteral("This workstation didn't respond in a timely manner.\n\nPlease check your Internet "
                     "connection and try again in a few moments.");

// Posts fn to the main thread; it runs only while the queues still exist.
void postIfAlive(const std::shared_ptr<RequestQueues *> &alive, std::function<void(RequestQueues &)> fn)
{
    // Only a weak reference travels with the posted work, so a pending post does not prolong the
    // life of the queues. Locking it keeps the pointer cell alive, not the object behind it, so
    // the check is sufficient only if the queues are destroyed on the main thread too.
    std::weak_ptr<RequestQueues *> weak = alive;
    MainThread::post([weak, fn = std::move(fn)] {
        if (auto strong = weak.lock()) fn(**strong);
    });
}

} // namespace

RequestQueues::RequestQueues()
    : m_alive(std::make_shared<RequestQueues *>(this))
{
}

RequestQueues::~RequestQueues()
{
    // Goes first so that dispatch calls already posted find no owner and do nothing.
    m_alive.reset();
    delete m_timeout;
}

// Only queues; nothing is sent until sendNextMessage picks the entry. A null connection addresses
// the command to the bot, and it then leaves unsealed.
void RequestQueues::sendOrbiskXMPCommand(const std::shared_ptr<OrbiskXMPBase> &command,
    const std::shared_ptr<Connection> &connection, const std::shared_ptr<XmppReplyDelegate> &delegate)
{
    if (!command) return;
    auto entry = std::make_shared<XmppMessage>();
    entry->command = command;
    entry->connection = connection;
    entry->delegate = delegate;
    std::unique_lock locker(m_messageQueueLock);
    m_messageQueue.push_back(std::move(entry));
}

// The reply is matched by the stanza's "id". A stanza without one is sent but can never be
// answered, so its entry stays until it is withdrawn or the account is dropped.
void RequestQueues::sendMessage(
    const XmlElement::Ptr &stanza, const std::shared_ptr<XmppReplyDelegate> &delegate)
{
    if (!stanza) return;
    auto entry = std::make_shared<XmppMessage>();
    entry->message = stanza;
    entry->delegate = delegate;
    std::unique_lock locker(m_messageQueueLock);
    m_messageQueue.push_back(std::move(entry));
}

void RequestQueues::removeMessagesWithDelegate(const XmppReplyDelegate *delegate)
{
    if (!delegate) return;
    // Released outside the locks: a delegate's destructor may queue or withdraw.
    std::vector<std::shared_ptr<XmppReplyDelegate>> released;
    {
        std::unique_lock locker(m_messageQueueLock);
        for (auto it = m_messageQueue.begin(); it != m_messageQueue.end();) {
            if ((*it)->delegate.get() == delegate) {
                // The delegate is moved out before the erase; otherwise the erase could drop its
                // last reference while the lock is held.
                released.push_back(std::move((*it)->delegate));
                it = m_messageQueue.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::unique_lock locker(m_recvMessageQueueLock);
    for (auto it = m_recvMessageQueue.begin(); it != m_recvMessageQueue.end();) {
        if (it->delegate.get() == delegate) {
            released.push_back(std::move(it->delegate));
            it = m_recvMessageQueue.erase(it);
        } else {
            ++it;
        }
    }
    locker.unlock();
    released.clear();
}

// Withdraws at most one entry, found by object identity. If the command was already sent, a later
// reply finds no entry and is ignored; a reply already waiting in the received queue is still
// delivered.
void RequestQueues::removeMessageWithCommand(const OrbiskXMPBase *command)
{
    if (!command) return;
    std::shared_ptr<XmppMessage> removed; // its delegate is released outside the lock
    std::unique_lock locker(m_messageQueueLock);
    for (auto it = m_messageQueue.begin(); it != m_messageQueue.end(); ++it)
        if ((*it)->command.get() == command) {
            removed = std::move(*it);
            m_messageQueue.erase(it);
            break;
        }
    locker.unlock();
}

void RequestQueues::fetchRoster(const QString &clientJid)
{
    // The recipient is empty, which match accepts as an answer from any sender with the right id.
    // There is no delegate: the reply merely clears the entry, and the roster itself arrives
    // through clientDidUpdateRoster.
    auto iq = IQMessage::iqMessageWithType(
        QStringLiteral("get"), clientJid, QString(), TextUtilities::createUniqueString().value_or(QString()));
    auto query = XmlElement::create(QStringLiteral("query"));
    query->setAttribute(QStringLiteral("xmlns"), QStringLiteral("jabber:iq:roster"));
    iq->getElement()->addChild(query);
    sendMessage(iq->getElement(), nullptr);
}

void RequestQueues::registerTimeoutNotification(float seconds)
{
    // There is one timer for all requests, so registering again replaces the running wait instead
    // of adding a second one.
    unregisterTimeoutNotification();
    if (!m_timeout) {
        m_timeout = new QTimer;
        m_timeout->setSingleShot(true);
        QObject::connect(m_timeout, &QTimer::timeout, [this] { processNetworkTimeoutError(); });
    }
    // Seconds are clamped before the conversion to milliseconds, which keeps the product within an
    // int: 2.5 gives 2500, a negative value gives 0, and 7200 gives 3600000.
    m_timeout->start(int(qBound(0.0f, seconds, 3600.0f) * 1000.0f));
}

void RequestQueues::unregisterTimeoutNotification()
{
    if (m_timeout) m_timeout->stop();
}

// Only tells the user. The queued entries stay, so a late reply is still matched and delivered.
void RequestQueues::processNetworkTimeoutError()
{
    if (showAlert) showAlert(kTimeoutTitle, kTimeoutMessage);
}

// Includes entries that were sent and still await their answer, not just the unsent ones.
int RequestQueues::pendingCount() const
{
    std::unique_lock locker(m_messageQueueLock);
    return int(m_messageQueue.size());
}

void RequestQueues::sendNextMessage(XmppClient &client)
{
    if (!client.isConnected()) return;
    // Only what sending needs leaves the lock: never the delegate, whose last
    // reference must not be dropped on this thread.
    std::shared_ptr<OrbiskXMPBase> command;
    std::shared_ptr<Connection> connection;
    XmlElement::Ptr stanza;
    {
        std::unique_lock locker(m_messageQueueLock);
        // Takes the first unsent entry that can go, so later entries may overtake a waiting one.
        // With a sent entry, a command whose workstation has no key yet, and a bot command queued
        // in that order, this call sends the bot command; the middle one goes in a later call,
        // once its key is set.
        for (const auto &entry : m_messageQueue) {
            // A command for a workstation whose key has not arrived waits
            // unsent: it could not be sealed, and the key fetch is under way.
            if (entry->command && entry->connection
                && entry->connection->publicKey().value_or(QString()).isEmpty())
                continue;
            if (!entry->sent) {
                // Set under the lock and before the write: a second call cannot pick the same
                // entry, and a quick reply already finds it marked, as match skips unsent entries.
                entry->sent = true;
                command = entry->command;
                connection = entry->connection;
                stanza = entry->message;
                break;
            }
        }
    }
    // Sealing and writing happen after the lock is released, so other callers can queue meanwhile.
    // The shared pointers taken above keep the command or stanza alive even if its entry is
    // withdrawn now.
    if (command)
        actualSendOrbiskXMPCommand(client, *command, connection);
    else if (stanza)
        client.sendElement(*stanza);
}

void RequestQueues::actualSendOrbiskXMPCommand(
    XmppClient &client, const OrbiskXMPBase &command, const std::shared_ptr<Connection> &connection)
{
    // The outer stanza gets no "id"; the reply is recognised by the message id inside the
    // command's own element.
    auto message = XmlElement::create(QStringLiteral("message"));
    XmlElement::Ptr child;
    if (connection) {
        auto jid = Jid::parse(connection->jabberID().value_or(QString()));
        child = command.getEncryptedOrbiskXMPElementForPublicKeyRef(connection->getPublicKeyRef());
        // The entry is already marked sent, so a command that fails here is not tried again by
        // sendNextMessage.
        if (!jid || !child) {
            // A command for a workstation only ever leaves sealed.
            Log::line(QStringLiteral("Could not encrypt a command for %1; it was not sent.")
                          .arg(connection->jabberID().value_or(QStringLiteral("a workstation"))));
            return;
        }
        message->setAttribute(QStringLiteral("to"), jid->full());
    } else {
        message->setAttribute(QStringLiteral("to"), botName ? botName() : QString());
        child = command.getOrbiskXMPElement();
    }
    message->addChild(child);
    client.sendElement(*message);
}

void RequestQueues::clientDidReceiveMessage(XmppClient *client, const XmlElement::Ptr &message)
{
    match(client, message, false);
}

void RequestQueues::clientDidReceiveIQ(XmppClient *client, const XmlElement::Ptr &iq)
{
    match(client, iq, true);
}

void RequestQueues::match(XmppClient *client, const XmlElement::Ptr &stanza, bool isIQ)
{
    if (!stanza) return;
    const QString from = stanza->attribute(QStringLiteral("from")).value_or(QString());
    // An iq gets no message id here, so it can answer only a queued raw stanza, never a command.
    const auto messageId = isIQ ? std::nullopt : OrbiskXMPUtilities::getOrbiskXMPMessageID(*stanza);
    const auto stanzaId = stanza->attribute(QStringLiteral("id"));
    const QString bot = botName ? botName() : QString();
    std::shared_ptr<XmppMessage> matched;
    {
        std::unique_lock locker(m_messageQueueLock);
        for (auto it = m_messageQueue.begin(); it != m_messageQueue.end(); ++it) {
            const XmppMessage &entry = **it;
            if (!entry.sent) continue;
            bool answers = false;
            if (entry.command) {
                if (isIQ || !messageId || *messageId != entry.command->messageId()) continue;
                // An equal id is not enough: the sender must also be the workstation addressed, or
                // the bot for a command without a connection. Otherwise the entry keeps waiting.
                const QString addressee
                    = entry.connection ? entry.connection->jabberID().value_or(QString()) : bot;
                answers = Jid::sameBare(from, addressee);
            } else if (entry.message) {
                auto queuedId = entry.message->attribute(QStringLiteral("id"));
                if (!stanzaId || !queuedId || *stanzaId != *queuedId) continue;
                const QString to = entry.message->attribute(QStringLiteral("to")).value_or(QString());
                answers = to.isEmpty() || Jid::sameBare(from, to);
            }
            if (answers) {
                // The reference is copied before the erase, which would otherwise free the entry.
                // One reply settles one entry, so a repeated reply with the same id no longer
                // finds it.
                matched = *it;
                m_messageQueue.erase(it);
                break;
            }
        }
    }
    // An entry without a delegate has still been removed above; its answer just goes nowhere.
    if (!matched || !matched->delegate) return;
    try {
        std::unique_lock locker(m_recvMessageQueueLock);
        // Its own copy: the delegates after this one read the stanza on this thread meanwhile.
        m_recvMessageQueue.push_back(
            XmppRecvMessage { std::move(matched->delegate), stanza->copy(), client });
        postIfAlive(m_alive, [](RequestQueues &q) { q.dispatchNextMessage(); });
    } catch (const std::exception &) {
        Log::line(QStringLiteral("Could not hand a reply over to the main thread."));
    }
}

void RequestQueues::dispatchNextMessage()
{
    XmppRecvMessage item;
    {
        std::unique_lock locker(m_recvMessageQueueLock);
        // The queue can be empty here, since a delegate may be withdrawn or the account dropped
        // between the post and this call.
        if (m_recvMessageQueue.empty()) return;
        item = std::move(m_recvMessageQueue.front());
        m_recvMessageQueue.pop_front();
    }
    // The handler runs with no lock held, so it may queue or withdraw requests itself. The item,
    // and with it perhaps the delegate's last reference, is released when this function ends on
    // the main thread.
    try {
        const QString name = item.message->localName();
        if (name == QLatin1String("message"))
            item.delegate->xmppClientDidReceiveMessage(item.sender, item.message);
        else if (name == QLatin1String("iq"))
            item.delegate->xmppClientDidReceiveIQ(item.sender, item.message);
    } catch (...) {
        // A failing reply handler must not stop the replies after it.
    }
}

void RequestQueues::clientDidUpdateRoster(XmppClient *client)
{
    // The Connection objects are built before the lock is taken, so the main thread never waits
    // for that work.
    BuddyList list;
    for (const RosterEntry &entry : client->sortedRosterEntries())
        list.push_back(Connection::connectionWithXMPPUser(entry));
    {
        std::unique_lock locker(m_buddyListQueueLock);
        m_buddyListQueue.push_back(std::move(list));
    }
    postIfAlive(m_alive, [](RequestQueues &q) { q.dispatchNextBuddyList(); });
}

void RequestQueues::dispatchNextBuddyList()
{
    BuddyList list;
    {
        std::unique_lock locker(m_buddyListQueueLock);
        if (m_buddyListQueue.empty()) return;
        list = std::move(m_buddyListQueue.front());
        m_buddyListQueue.pop_front();
    }
    // A snapshot that arrives while the roster is held has already been taken off the queue, so it
    // is discarded, not postponed.
    if (updateBuddyList && !m_rosterHeld) updateBuddyList(list);
}

// The flag is cleared through the main thread because dispatchNextBuddyList reads it there without
// a lock.
void RequestQueues::clientDidAuthenticate(XmppClient *)
{
    // Posted behind the snapshots the earlier connection made: they stay dropped.
    postIfAlive(m_alive, [](RequestQueues &q) { q.m_rosterHeld = false; });
}

void RequestQueues::dropEarlierAccount()
{
    // Emptying the queues is not enough: the earlier connection may still add a snapshot
    // afterwards, and the hold keeps it from the list until a login succeeds.
    m_rosterHeld = true;
    unregisterTimeoutNotification();
    // Released outside the locks: a delegate's destructor may queue or withdraw.
    std::deque<std::shared_ptr<XmppMessage>> sent;
    std::deque<XmppRecvMessage> received;
    std::deque<BuddyList> snapshots;
    {
        std::unique_lock locker(m_messageQueueLock);
        // Unsent commands go too, so none of them leaves under the new account, and replies to
        // those already sent find no entry.
        sent.swap(m_messageQueue);
    }
    {
        std::unique_lock locker(m_recvMessageQueueLock);
        received.swap(m_recvMessageQueue);
    }
    // Declared after the three containers, so it is destroyed first and the lock is free when
    // their contents are released.
    std::unique_lock locker(m_buddyListQueueLock);
    snapshots.swap(m_buddyListQueue);
}
