// The road between screens and the XMPP client thread: the outgoing queue
// drained one stanza per slice, the matching of replies to their requests
// and senders, the received queue handed to the main thread, withdrawal,
// roster snapshots, and the single command time-out.
#pragma once

#include "Classes/core/XmppMessage.h"

#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QTimer;

class RequestQueues : public XmppClientDelegate
{
public:
    using BuddyList = std::vector<std::shared_ptr<Connection>>;

    RequestQueues();
    ~RequestQueues() override;

    // What the queues need from the rest of the program.
    std::function<QString()> botName; // any thread
    std::function<void(const QString &, const QString &)> showAlert; // main thread
    std::function<void(const BuddyList &)> updateBuddyList; // main thread; unset: dropped

    // Main thread.
    void sendOrbiskXMPCommand(const std::shared_ptr<OrbiskXMPBase> &command,
        const std::shared_ptr<Connection> &connection, const std::shared_ptr<XmppReplyDelegate> &delegate);
    void sendMessage(const XmlElement::Ptr &stanza, const std::shared_ptr<XmppReplyDelegate> &delegate);
    void removeMessagesWithDelegate(const XmppReplyDelegate *delegate);
    // Takes the entry of one command out of the outgoing queue (any thread).
    void removeMessageWithCommand(const OrbiskXMPBase *command);
    // Queues a roster request from the device's full JID; its answer comes
    // back as a roster snapshot, not as a reply.
    void fetchRoster(const QString &clientJid);
    void registerTimeoutNotification(float seconds);
    void unregisterTimeoutNotification();
    void processNetworkTimeoutError();
    void dispatchNextMessage();
    void dispatchNextBuddyList();
    // A new account was stored: what the earlier account queued is dropped,
    // and so is every roster snapshot of its connection, queued or still on
    // its way, until the client has signed in again.
    void dropEarlierAccount();

    // Client thread.
    void sendNextMessage(XmppClient &client);
    void actualSendOrbiskXMPCommand(
        XmppClient &client, const OrbiskXMPBase &command, const std::shared_ptr<Connection> &connection);
    void clientDidReceiveMessage(XmppClient *client, const XmlElement::Ptr &message) override;
    void clientDidReceiveIQ(XmppClient *client, const XmlElement::Ptr &iq) override;
    void clientDidUpdateRoster(XmppClient *client) override;
    void clientDidAuthenticate(XmppClient *client) override;

    // Tests: how many entries wait for a reply.
    int pendingCount() const;

private:
    void match(XmppClient *client, const XmlElement::Ptr &stanza, bool isIQ);

    mutable std::mutex m_messageQueueLock;
    std::deque<std::shared_ptr<XmppMessage>> m_messageQueue;
    std::mutex m_recvMessageQueueLock;
    std::deque<XmppRecvMessage> m_recvMessageQueue;
    std::mutex m_buddyListQueueLock;
    std::deque<BuddyList> m_buddyListQueue;
    QTimer *m_timeout = nullptr; // main thread
    bool m_rosterHeld = false; // main thread
    // Posted calls check this so none runs after the queues are gone.
    std::shared_ptr<RequestQueues *> m_alive;
};
