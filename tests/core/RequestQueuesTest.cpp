// The request queues against a fake client: sending order and pace,
// matching by id and sender, dispatch on the main thread, withdrawal,
// roster snapshots and the time-out.
#include "Classes/core/RequestQueues.h"

#include "Classes/core/Cryptography.h"
#include "Classes/core/OrbiskXMPConnectionRequest.h"
#include "Classes/core/OrbiskXMPGetDicomTargetsRequest.h"
#include "support/TempDataDir.h"

#include <QTest>
#include <gtest/gtest.h>
#include <stdexcept>

namespace
{

// Stanzas are stored as text at the moment of sending, so later changes to an element cannot alter
// what a test finds in sent. Tests set connected and roster directly; neither setting tells the
// queues anything until a test calls them.
class FakeClient : public XmppClient
{
public:
    bool connected = true;
    std::vector<QString> sent;
    std::vector<RosterEntry> roster;
    bool isConnected() const override { return connected; }
    void authenticate() override { }
    void sendElement(const XmlElement &stanza) override { sent.push_back(stanza.compactXMLString()); }
    std::vector<RosterEntry> sortedRosterEntries() const override { return roster; }
};

// Each callback leaves one string: the sender for a message, the id for an IQ. A missing attribute
// is stored as an empty string, so the call still counts.
class RecordingDelegate : public XmppReplyDelegate
{
public:
    std::vector<QString> messages;
    std::vector<QString> iqs;
    bool throwOnMessage = false;
    void xmppClientDidReceiveMessage(XmppClient *, const XmlElement::Ptr &m) override
    {
        // Recorded before the throw, so a test can tell a handler that failed from one that was
        // not called.
        messages.push_back(m->attribute("from").value_or(QString()));
        if (throwOnMessage) throw std::runtime_error("handler failed");
    }
    void xmppClientDidReceiveIQ(XmppClient *, const XmlElement::Ptr &iq) override
    {
        iqs.push_back(iq->attribute("id").value_or(QString()));
    }
};

class RequestQueuesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp, and gtest then does not run the test body.
        ASSERT_TRUE(CryptoUtilities::generateRSAKeyPair("Tavro"));
        workstation = std::make_shared<Connection>();
        workstation->setJabberID(QString("ws1@example.org"));
        // The private half is discarded with the temporary key, so these tests cannot open a
        // sealed command. They check the attributes left readable on its outer element instead.
        workstation->setPublicKey(Cryptography::base64StringFromData(RsaKey::generate(1024)->publicPkcs1()));
        // Used for commands sent with a null connection: it gives their addressee and the sender
        // their replies must come from.
        queues.botName = [] { return QString("bot@example.org"); };
        // Title and message are joined with a bar so that one string comparison covers both.
        queues.showAlert = [this](const QString &title, const QString &message) {
            alerts.push_back(title + "|" + message);
        };
        // Stores one list per call, so the size of snapshots is the number of updates handed over.
        queues.updateBuddyList = [this](const RequestQueues::BuddyList &list) { snapshots.push_back(list); };
    }

    // A reply stanza to a command, as the client hands it over.
    static XmlElement::Ptr reply(const QString &from, const QString &id, const char *tag = "message")
    {
        // The id goes on the inner element and the sender on the outer one, the same layout a sent
        // command has. The outer element gets no id, which sets this apart from replies to raw
        // stanzas. Passing another tag builds the same content as an IQ.
        auto m = XmlElement::create(tag);
        m->setAttribute("from", from);
        auto root = XmlElement::create("OrbiskXMP");
        root->setAttribute("id", id);
        m->addChild(root);
        return m;
    }

    // Runs the callbacks the queues have posted; the second pass takes up what the first may have
    // left in the loop. It does not wait, so a timer that is not yet due stays pending, and tests
    // of the time-out use qWait instead.
    static void drainMainThread()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Declared before the queues, so the directory is set up before they are built and outlives
    // them.
    TempDataDir data;
    RequestQueues queues;
    FakeClient client;
    std::shared_ptr<Connection> workstation;
    std::vector<QString> alerts;
    std::vector<RequestQueues::BuddyList> snapshots;
};

TEST_F(RequestQueuesTest, SendsOneEntryPerSliceInOrderOnceConnected)
{
    auto a = std::make_shared<OrbiskXMPGetDicomTargetsRequest>();
    auto b = std::make_shared<OrbiskXMPConnectionRequest>();
    b->setNickname("Room");
    b->setConnectionCode("C1");
    auto stanza = XmlElement::parse(
        QByteArray("<iq type=\"get\" id=\"R1\" to=\"\"><query xmlns=\"jabber:iq:roster\"></query></iq>"));
    // All three entries are queued while offline. The slice taken in this state must leave them in
    // place, since the same entries are expected in order once the client is connected.
    client.connected = false;
    queues.sendOrbiskXMPCommand(a, workstation, nullptr);
    queues.sendOrbiskXMPCommand(b, nullptr, nullptr);
    queues.sendMessage(stanza, nullptr);
    queues.sendNextMessage(client);
    EXPECT_TRUE(client.sent.empty()) << "nothing leaves before the stream is open";
    client.connected = true;
    // Four slices for three entries: the last one finds nothing unsent and must not repeat an
    // entry that is still waiting for its reply.
    for (int slice = 0; slice < 4; ++slice)
        queues.sendNextMessage(client);
    ASSERT_EQ(client.sent.size(), 3u);
    auto first = XmlElement::parse(client.sent[0]);
    EXPECT_EQ(first->attribute("to"), QString("ws1@example.org"));
    // The message itself carries neither type nor id. The command's id sits on the sealed child,
    // where a reply is expected to carry it too.
    EXPECT_FALSE(first->attribute("type"));
    EXPECT_FALSE(first->attribute("id"));
    auto sealed = first->childAtIndex(0);
    EXPECT_TRUE(sealed->attribute("signature")) << "workstation commands go sealed";
    EXPECT_EQ(sealed->attribute("id"), a->messageId());
    // With no connection given, the command goes to the bot in readable form. The id attribute is
    // the message id used for matching; the id element holds the connection code, C1.
    EXPECT_EQ(client.sent[1],
        QString("<message to=\"bot@example.org\"><OrbiskXMP Version=\"1.0\" id=\"%1\"><nick>Room</nick>"
                "<id>C1</id></OrbiskXMP></message>")
            .arg(b->messageId()));
    EXPECT_EQ(client.sent[2], stanza->compactXMLString());
    EXPECT_EQ(queues.pendingCount(), 3) << "sent entries wait for their replies";
}

TEST_F(RequestQueuesTest, ACommandWithoutAnEnvelopeIsNeverSentInTheClear)
{
    // This connection has an address but no public key, so there is nothing to seal the command
    // with. It must stay behind rather than go out readable.
    auto keyless = std::make_shared<Connection>();
    keyless->setJabberID(QString("ws2@example.org"));
    queues.sendOrbiskXMPCommand(std::make_shared<OrbiskXMPGetDicomTargetsRequest>(), keyless, nullptr);
    queues.sendNextMessage(client);
    EXPECT_TRUE(client.sent.empty());
}

TEST_F(RequestQueuesTest, RepliesMatchByIdAndSender)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto one = std::make_shared<OrbiskXMPGetDicomTargetsRequest>();
    auto two = std::make_shared<OrbiskXMPGetDicomTargetsRequest>();
    auto toBot = std::make_shared<OrbiskXMPConnectionRequest>();
    // Queued in this order, the three commands use up the three slices below, one each.
    queues.sendOrbiskXMPCommand(one, workstation, delegate);
    queues.sendOrbiskXMPCommand(two, workstation, delegate);
    queues.sendOrbiskXMPCommand(toBot, nullptr, delegate);
    auto unsent = std::make_shared<OrbiskXMPGetDicomTargetsRequest>();
    for (int i = 0; i < 3; ++i)
        queues.sendNextMessage(client);
    // Queued after the last slice of this test, so it stays unsent to the end and accounts for one
    // pending entry throughout.
    queues.sendOrbiskXMPCommand(unsent, workstation, delegate);

    struct Case {
        const char *what;
        XmlElement::Ptr stanza;
        bool isIQ;
    };
    // Each stanza carries the id of a queued command and fails on one point: the sender, the
    // letter case of the id, the kind of stanza, or a command that has not left yet. None may
    // reach the delegate or use up an entry.
    const Case ignored[] = {
        { "right id, another workstation", reply("ws2@example.org/agent", two->messageId()), false },
        { "id in another case", reply("ws1@example.org/agent", two->messageId().toLower()), false },
        { "an IQ with the command's id", reply("ws1@example.org/agent", two->messageId(), "iq"), true },
        { "bot command answered by the workstation", reply("ws1@example.org/a", toBot->messageId()), false },
        { "reply to a command not yet sent", reply("ws1@example.org/agent", unsent->messageId()), false },
    };
    for (const auto &c : ignored) {
        if (c.isIQ)
            queues.clientDidReceiveIQ(&client, c.stanza);
        else
            queues.clientDidReceiveMessage(&client, c.stanza);
    }
    // Without this, a wrongly matched reply would still be waiting in the loop and the empty lists
    // below would prove nothing.
    drainMainThread();
    EXPECT_TRUE(delegate->messages.empty());
    EXPECT_TRUE(delegate->iqs.empty());
    // Three sent and one unsent: the ignored stanzas consumed nothing.
    EXPECT_EQ(queues.pendingCount(), 4);

    // Replies in any order; sender compared in prepared bare form.
    queues.clientDidReceiveMessage(&client, reply("WS1@Example.org/agent", two->messageId()));
    queues.clientDidReceiveMessage(&client, reply("ws1@example.org/other", one->messageId()));
    queues.clientDidReceiveMessage(&client, reply("bot@example.org/x", toBot->messageId()));
    // The first reply to this command removed its entry, so this one finds no match. That is why
    // three senders are expected below, not four.
    queues.clientDidReceiveMessage(
        &client, reply("ws1@example.org/agent", one->messageId())); // answered already
    EXPECT_TRUE(delegate->messages.empty()) << "callbacks run on the main thread's loop";
    drainMainThread();
    EXPECT_EQ(delegate->messages,
        (std::vector<QString> { "WS1@Example.org/agent", "ws1@example.org/other", "bot@example.org/x" }));
    EXPECT_EQ(queues.pendingCount(), 1);
}

TEST_F(RequestQueuesTest, StanzaEntriesMatchByStanzaIdAndAddressee)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto keyFetch
        = XmlElement::parse(QByteArray("<iq type=\"get\" to=\"pubsub.example.org\" id=\"K1\"></iq>"));
    auto anyone = XmlElement::parse(QByteArray("<iq type=\"get\" to=\"\" id=\"R1\"></iq>"));
    // Its empty addressee would admit any sender, so the lack of an id is what keeps this entry
    // from matching.
    auto noId = XmlElement::parse(QByteArray("<iq type=\"set\" to=\"\"></iq>"));
    queues.sendMessage(keyFetch, delegate);
    queues.sendMessage(anyone, delegate);
    queues.sendMessage(noId, delegate);
    for (int i = 0; i < 3; ++i)
        queues.sendNextMessage(client);
    // A null id leaves the attribute out altogether, which is not the same as an empty one.
    auto iq = [](const char *from, const char *id) {
        auto e = XmlElement::create("iq");
        e->setAttribute("from", from);
        if (id) e->setAttribute("id", id);
        return e;
    };
    queues.clientDidReceiveIQ(&client, iq("evil.example.org", "K1"));
    // Neither this IQ nor the last entry has an id. Two missing ids must not count as equal, or
    // the delegate would record an extra empty string.
    queues.clientDidReceiveIQ(&client, iq("pubsub.example.org", nullptr));
    queues.clientDidReceiveIQ(&client, iq("pubsub.example.org", "K1"));
    // A message whose id equals a stanza entry's matches it too.
    auto message = XmlElement::create("message");
    message->setAttribute("from", "anyone@example.org");
    // Here the id is on the message itself, because entries made from raw stanzas are matched by
    // the stanza's own id and not by that of a child.
    message->setAttribute("id", "R1");
    queues.clientDidReceiveMessage(&client, message);
    drainMainThread();
    EXPECT_EQ(delegate->iqs, (std::vector<QString> { "K1" }));
    EXPECT_EQ(delegate->messages, (std::vector<QString> { "anyone@example.org" }));
    EXPECT_EQ(queues.pendingCount(), 1) << "the entry without an id is never matched";
}

TEST_F(RequestQueuesTest, WithdrawnDelegatesGetNothing)
{
    auto leaving = std::make_shared<RecordingDelegate>();
    auto staying = std::make_shared<RecordingDelegate>();
    auto a = std::make_shared<OrbiskXMPGetDicomTargetsRequest>();
    auto b = std::make_shared<OrbiskXMPGetDicomTargetsRequest>();
    auto c = std::make_shared<OrbiskXMPGetDicomTargetsRequest>();
    // The three commands end up in different states: the first is answered with its callback still
    // posted, the second is sent and belongs to the other delegate, the third is unsent.
    // Withdrawal has to deal with the first and third and leave the second alone.
    queues.sendOrbiskXMPCommand(a, workstation, leaving);
    queues.sendOrbiskXMPCommand(b, workstation, staying);
    queues.sendOrbiskXMPCommand(c, workstation, leaving);
    queues.sendNextMessage(client);
    queues.sendNextMessage(client);
    queues.clientDidReceiveMessage(
        &client, reply("ws1@example.org/a", a->messageId())); // queued, not dispatched
    std::weak_ptr<RecordingDelegate> weak = leaving;
    queues.removeMessagesWithDelegate(leaving.get());
    // Drops the test's own reference. The weak pointer then expires only if neither an entry nor a
    // posted callback still holds the delegate.
    leaving.reset();
    EXPECT_TRUE(weak.expired()) << "the queues let go of a withdrawn delegate";
    // This slice would send the third command if it were still queued; the count stays at the
    // first two.
    queues.sendNextMessage(client);
    EXPECT_EQ(client.sent.size(), 2u) << "its unsent command never leaves";
    queues.clientDidReceiveMessage(&client, reply("ws1@example.org/a", b->messageId()));
    // The withdrawn delegate no longer exists here, so anything still posted for its reply has to
    // cope with that.
    drainMainThread();
    EXPECT_EQ(staying->messages.size(), 1u);
}

TEST_F(RequestQueuesTest, AFailingHandlerDoesNotStopTheNextReply)
{
    auto failing = std::make_shared<RecordingDelegate>();
    failing->throwOnMessage = true;
    auto silent = std::make_shared<XmppReplyDelegate>(); // implements neither callback
    auto next = std::make_shared<RecordingDelegate>();
    std::vector<std::shared_ptr<OrbiskXMPGetDicomTargetsRequest>> commands;
    // The failing delegate comes first, so its exception is thrown before the other two replies
    // are handled. The exception must stop inside the queues' dispatch for the last delegate to be
    // reached.
    for (auto d : std::vector<std::shared_ptr<XmppReplyDelegate>> { failing, silent, next }) {
        commands.push_back(std::make_shared<OrbiskXMPGetDicomTargetsRequest>());
        queues.sendOrbiskXMPCommand(commands.back(), workstation, d);
        queues.sendNextMessage(client);
    }
    for (const auto &c : commands)
        queues.clientDidReceiveMessage(&client, reply("ws1@example.org/a", c->messageId()));
    drainMainThread();
    EXPECT_EQ(failing->messages.size(), 1u);
    EXPECT_EQ(next->messages.size(), 1u);
    EXPECT_EQ(queues.pendingCount(), 0) << "the silent delegate's entry was consumed";
}

// A new account: nothing the earlier one queued goes out or is answered, and
// its connection's roster is not handed over until the client signs in again.
TEST_F(RequestQueuesTest, ANewAccountDropsWhatTheEarlierOneQueuedAndItsRosterUntilSignIn)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto sent = std::make_shared<OrbiskXMPGetDicomTargetsRequest>();
    queues.sendOrbiskXMPCommand(sent, workstation, delegate);
    queues.sendNextMessage(client);
    // No slice follows before the account changes, so the earlier account leaves one sent and one
    // unsent entry behind.
    queues.sendOrbiskXMPCommand(std::make_shared<OrbiskXMPGetDicomTargetsRequest>(), workstation, delegate);
    ASSERT_EQ(client.sent.size(), 1u);
    client.roster = { RosterEntry { QString("ws1@example.org"), QString("Radiology A"), true } };
    queues.clientDidUpdateRoster(&client); // queued before the new account, dispatched after
    queues.registerTimeoutNotification(0.05f);

    queues.dropEarlierAccount();
    EXPECT_EQ(queues.pendingCount(), 0);
    // Dropping the account also shuts out roster updates that arrive afterwards, until
    // clientDidAuthenticate is called.
    queues.clientDidUpdateRoster(&client); // the earlier connection, still closing
    queues.clientDidReceiveMessage(&client, reply("ws1@example.org/agent", sent->messageId()));
    queues.sendNextMessage(client);
    drainMainThread();
    // Longer than the time-out registered above, so an alert that had survived the change would
    // show by now.
    QTest::qWait(120);
    drainMainThread();
    EXPECT_TRUE(snapshots.empty());
    EXPECT_TRUE(delegate->messages.empty()) << "the earlier account's request is not answered";
    EXPECT_EQ(client.sent.size(), 1u) << "its queued request is not sent";
    EXPECT_TRUE(alerts.empty()) << "its time-out does not fire";

    // Emptied so that the one snapshot can be told apart: an empty list belongs to the new
    // account, one with Radiology A to the earlier.
    client.roster.clear();
    // Must come before the roster update, which would otherwise be ignored like the one sent after
    // the drop.
    queues.clientDidAuthenticate(&client);
    queues.clientDidUpdateRoster(&client);
    drainMainThread();
    ASSERT_EQ(snapshots.size(), 1u) << "the new account's roster";
    EXPECT_TRUE(snapshots[0].empty());
}

TEST_F(RequestQueuesTest, EveryRosterChangeGivesOneSnapshotInOrder)
{
    // All five updates come before the loop runs, and the roster is replaced between them. Each
    // snapshot must therefore be taken at the update: for i = 2 it holds ws0 to ws2 and ends with
    // Room 2. Lists built at dispatch would all have five entries.
    for (int i = 0; i < 5; ++i) {
        client.roster.clear();
        for (int j = 0; j <= i; ++j)
            client.roster.push_back(
                RosterEntry { QString("ws%1@example.org").arg(j), QString("Room %1").arg(j), j % 2 == 0 });
        queues.clientDidUpdateRoster(&client);
    }
    drainMainThread();
    ASSERT_EQ(snapshots.size(), 5u);
    for (size_t i = 0; i < snapshots.size(); ++i) {
        ASSERT_EQ(snapshots[i].size(), i + 1);
        EXPECT_EQ(snapshots[i].back()->connectionName(), QString("Room %1").arg(i));
        // The first entry has j = 0, which is even and so online in each snapshot.
        EXPECT_EQ(snapshots[i].front()->isOnline(), true);
        EXPECT_FALSE(snapshots[i].front()->publicKey());
    }
}

TEST_F(RequestQueuesTest, OneTimeoutAtATimeAndALateReplyStillArrives)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto command = std::make_shared<OrbiskXMPGetDicomTargetsRequest>();
    queues.sendOrbiskXMPCommand(command, workstation, delegate);
    queues.sendNextMessage(client);
    queues.registerTimeoutNotification(0.05f);
    // Registered while the first is still running; the wait outlasts both, and one alert is
    // expected.
    queues.registerTimeoutNotification(0.05f);
    QTest::qWait(300);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0],
        QString("Sorry|This workstation didn't respond in a timely manner.\n\nPlease check your Internet "
                "connection and try again in a few moments."));
    // The earlier time-out has fired, so a new one can be registered; cancelling it at once must
    // keep its alert from showing.
    queues.registerTimeoutNotification(0.05f);
    queues.unregisterTimeoutNotification();
    QTest::qWait(200);
    EXPECT_EQ(alerts.size(), 1u) << "a cancelled time-out shows nothing";
    // The alert leaves the entry in place, so a reply that comes after it is still matched and
    // delivered.
    queues.clientDidReceiveMessage(&client, reply("ws1@example.org/a", command->messageId()));
    drainMainThread();
    EXPECT_EQ(delegate->messages.size(), 1u);
}

} // namespace

namespace
{

TEST_F(RequestQueuesTest, ACommandForAWorkstationWithoutKeyWaitsUntilTheKeyArrives)
{
    auto keyless = std::make_shared<Connection>();
    keyless->setJabberID(QString("ws2@example.org"));
    auto query = std::make_shared<OrbiskXMPGetDicomTargetsRequest>();
    auto other = std::make_shared<OrbiskXMPGetDicomTargetsRequest>();
    // The command that cannot be sealed is queued first, so the test also shows that it does not
    // hold up the one behind it.
    queues.sendOrbiskXMPCommand(query, keyless, nullptr);
    queues.sendOrbiskXMPCommand(other, workstation, nullptr);
    for (int slice = 0; slice < 3; ++slice)
        queues.sendNextMessage(client);
    ASSERT_EQ(client.sent.size(), 1u) << "the keyless command is neither sent plain nor dropped";
    EXPECT_EQ(XmlElement::parse(client.sent[0])->attribute("to"), QString("ws1@example.org"));

    // The key is set on the same Connection object that was queued. The queues have to look for it
    // when sending, not when the command is handed in.
    keyless->setPublicKey(Cryptography::base64StringFromData(RsaKey::generate(1024)->publicPkcs1()));
    queues.sendNextMessage(client);
    ASSERT_EQ(client.sent.size(), 2u) << "it goes out as soon as the key is there";
    auto sealed = XmlElement::parse(client.sent[1]);
    EXPECT_EQ(sealed->attribute("to"), QString("ws2@example.org"));
    EXPECT_TRUE(sealed->childAtIndex(0)->attribute("signature"));
    EXPECT_EQ(sealed->childAtIndex(0)->attribute("id"), query->messageId());
}

// Keeps the element itself and not a string from it, so a test can check both its identity and its
// content after the original has changed.
class KeepingDelegate : public XmppReplyDelegate
{
public:
    XmlElement::Ptr received;
    void xmppClientDidReceiveMessage(XmppClient *, const XmlElement::Ptr &m) override { received = m; }
};

TEST_F(RequestQueuesTest, TheMainThreadGetsItsOwnCopyOfAReply)
{
    auto delegate = std::make_shared<KeepingDelegate>();
    auto command = std::make_shared<OrbiskXMPGetDicomTargetsRequest>();
    queues.sendOrbiskXMPCommand(command, workstation, delegate);
    queues.sendNextMessage(client);
    auto stanza = reply("ws1@example.org/agent", command->messageId());
    queues.clientDidReceiveMessage(&client, stanza);
    // A later delegate on the client thread opens the same object meanwhile.
    stanza->childAtIndex(0)->removeAllContent();
    // Changed after receipt but before the callback runs. A copy made as late as the dispatch
    // would show "changed" as its sender.
    stanza->setAttribute("from", "changed");
    drainMainThread();
    ASSERT_TRUE(delegate->received);
    EXPECT_NE(delegate->received.get(), stanza.get());
    EXPECT_EQ(delegate->received->attribute("from"), QString("ws1@example.org/agent"));
}

TEST_F(RequestQueuesTest, OneCommandCanBeTakenOutOfTheQueue)
{
    auto keep = std::make_shared<OrbiskXMPGetDicomTargetsRequest>();
    auto drop = std::make_shared<OrbiskXMPGetDicomTargetsRequest>();
    queues.sendOrbiskXMPCommand(keep, workstation, nullptr);
    queues.sendOrbiskXMPCommand(drop, workstation, nullptr);
    // The command object itself is the key; the other command of the same type and to the same
    // workstation stays. The count falls from two to one at once, without waiting for a slice.
    queues.removeMessageWithCommand(drop.get());
    EXPECT_EQ(queues.pendingCount(), 1);
    queues.sendNextMessage(client);
    // A second slice, which would send the removed command if it were still queued.
    queues.sendNextMessage(client);
    EXPECT_EQ(client.sent.size(), 1u);
}

} // namespace
