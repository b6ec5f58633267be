// The messaging road against the real server: sign-in on the client thread,
// key publication, commands to real workstations and their sealed replies,
// sender checks, withdrawal, time-outs, roster snapshots, certificate checks.
#include "Classes/core/Cryptography.h"
#include "Classes/core/OrbiskXMPQuery.h"
#include "Classes/core/OrbiskXMPUtilities.h"
#include "Classes/core/Patient.h"
#include "Classes/core/TextUtilities.h"
#include "Classes/core/XmppClientThread.h"
#include "Platform/Foundation/ServiceConfig.h"
#include "Platform/Xmpp/QXmppClientFacade.h"
#include "support/OpenSslTool.h"
#include "support/OtherUser.h"
#include "support/ServiceTest.h"
#include "support/TempDataDir.h"
#include "support/WorkstationKey.h"

#include <QDomDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

namespace
{

// Keeps the stanzas it is handed in arrival order, so tests read the first answer with front().
// The vectors have no lock, unlike the atomics in Seen: the tests read them between rounds of
// qWaitFor, so the callbacks must run on the test's own thread.
class Recorder : public XmppReplyDelegate
{
public:
    std::vector<XmlElement::Ptr> messages;
    std::vector<XmlElement::Ptr> iqs;
    void xmppClientDidReceiveMessage(XmppClient *, const XmlElement::Ptr &m) override
    {
        messages.push_back(m);
    }
    void xmppClientDidReceiveIQ(XmppClient *, const XmlElement::Ptr &iq) override { iqs.push_back(iq); }
};

// Builds a fresh query on each call, so two sends in one test are two separate requests. The count
// of 25 set here is the upper bound the sealed-reply test checks its patient list against.
std::shared_ptr<OrbiskXMPQuery> studyListQuery()
{
    auto q = std::make_shared<OrbiskXMPQuery>();
    // Only the first entry spells out std::pair. The list's element type is deduced from it and
    // the bare braces convert to that type, so one spelled-out entry has to stay.
    for (auto ge : { std::pair { "0x0020", "0x000d" }, { "0x0008", "0x0020" }, { "0x0010", "0x0010" },
             { "0x0010", "0x0020" }, { "0x0008", "0x0061" }, { "0x0008", "0x1030" }, { "0x0020", "0x1206" },
             { "0x0008", "0x0050" }, { "0x0010", "0x0040" }, { "0x0010", "0x0030" } })
        q->addQueryParameter(nullptr, ge.first, ge.second, std::nullopt, true, false);
    q->setOffset(0);
    q->setCount(25);
    return q;
}

// Gives each test a new server account, a key pair, the request queues and a client thread that is
// not yet started. Tests call signIn() themselves, so that links, hooks or a changed deviceJid can
// be put in place first.
class MessagingTest : public ServiceTest
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // A skip or fatal failure inside the base SetUp only returns from that function, so it has
        // to be asked for here before service is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // The pair must exist before the client signs in, because signing in publishes its public
        // half. Tests read the expected value back under the same name.
        ASSERT_TRUE(CryptoUtilities::generateRSAKeyPair("Tavro"));
        auto created = service->createAccount();
        ASSERT_TRUE(created);
        account = *created;
        deviceJid = account.username + "@" + service->domain() + "/iphone";
        // The hooks capture this and are set before the thread starts. They write to the fixture's
        // members, so the thread must be stopped before the fixture goes.
        queues.botName = [this] { return service->botJid(); };
        queues.showAlert = [this](const QString &title, const QString &) { alerts.push_back(title); };
        queues.updateBuddyList = [this](const RequestQueues::BuddyList &list) { snapshots.push_back(list); };
        thread.showAlert = [this](const QString &title, const QString &) { alerts.push_back(title); };
        thread.alertDownloadFailOnMainThread = [this] { ++disconnectNotices; };
    }

    void TearDown() override
    {
        // The thread stops first, so no hook runs during the rest of the teardown. TearDown also
        // runs when SetUp was skipped or failed, hence the null test on service.
        thread.terminate();
        if (service) service->clearFaultModes(account.jid);
        ServiceTest::TearDown();
    }

    XmppClientThread::Account deviceAccount() const
    {
        // Reads deviceJid at the time of the call, so a test that changes it before signIn() signs
        // in under the changed name.
        return XmppClientThread::accountWithDefaults(service->xmppHost(), deviceJid, account.password);
    }

    // Starts the client thread and returns true once it has authenticated, or false after 20
    // seconds. The count is compared with zero, so this serves the first sign-in only; tests of
    // later ones compare authenticationCount() with an exact number.
    bool signIn()
    {
        thread.start(deviceAccount());
        return QTest::qWaitFor([this] { return thread.authenticationCount() > 0; }, 20000);
    }

    std::shared_ptr<Connection> workstationWithKey(const QString &jid)
    {
        // The leading :: picks the support function of the same name. Without it the lookup would
        // stop at this member, which takes one argument.
        return ::workstationWithKey(queues, deviceJid, service->pubsubHost(), jid);
    }

    TempDataDir data;
    TestService::Account account;
    QString deviceJid;
    // Declared before thread, which is constructed from it. Members are destroyed in reverse
    // order, so the thread object goes before the queues.
    RequestQueues queues;
    XmppClientThread thread { queues };
    std::vector<QString> alerts;
    std::vector<RequestQueues::BuddyList> snapshots;
    // Despite the hook's name, this goes up after a successful sign-in too: it is 1 after the
    // first and 3 after two reconnections.
    int disconnectNotices = 0;
};

TEST_F(MessagingTest, SignInPublishesTheDeviceKey)
{
    ASSERT_TRUE(signIn());
    EXPECT_TRUE(QTest::qWaitFor([this] { return disconnectNotices == 1; }, 5000))
        << "once per authentication";
    // Reads the device's own key by the same road as a workstation's, so a match shows that the
    // published node has the form other parties look up.
    auto self = workstationWithKey(account.jid);
    ASSERT_TRUE(self) << "the device's own key node can be read back";
    EXPECT_EQ(self->publicKey(), CryptoUtilities::getB64EncodedPublicKey("Tavro"));
    EXPECT_TRUE(alerts.empty());
}

// Sees what reaches the device's client thread.
class Seen : public XmppClientDelegate
{
public:
    void clientDidReceiveMessage(XmppClient *, const XmlElement::Ptr &m) override
    {
        if (m->attribute("id") == QString("at-limit")) atLimit = true;
        if (m->attribute("id") == QString("too-deep")) tooDeep = true;
    }
    void clientDidReceiveIQ(XmppClient *, const XmlElement::Ptr &iq) override
    {
        if (iq->attribute("id") == QString("after-deep")) probeArrived = true;
    }
    // Atomic because the client thread sets these flags while the test thread polls them.
    std::atomic<bool> atLimit { false };
    std::atomic<bool> tooDeep { false };
    std::atomic<bool> probeArrived { false };
};

// Any user of the server can send the device a stanza. One nested past our
// limit, or with an element of more attributes than our limit, is refused
// before QXmpp parses it (that parse takes time quadratic in the depth, and
// in one element's attributes: seconds under the sanitizers, with the client
// thread stalled): the stream is closed, the device signs in again and
// works, and the stanza reaches no one. One at the limit arrives on the same
// session. Each case: the stanza's content at the limit and past it.
struct Refused {
    // The name becomes part of the test's name, and content(false) or content(true) builds the
    // payload at the limit or past it.
    const char *name;
    QByteArray (*content)(bool pastTheLimit);
};

// GoogleTest finds this by argument type and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const Refused &r, std::ostream *os)
{
    *os << r.name;
}

class RefusedStanzaTest : public MessagingTest, public ::testing::WithParamInterface<Refused>
{
};

TEST_P(RefusedStanzaTest, FromAnyUserLeavesTheClientWorking)
{
    static Seen seen; // outlives the client thread, which stops in TearDown
    // The static object is shared by the cases run in one process, so flags left by the previous
    // case would satisfy the waits below at once.
    seen.atLimit = seen.tooDeep = seen.probeArrived = false;
    // Registered before sign-in, so no stanza of the session can arrive ahead of the delegate.
    thread.addClientDelegate(&seen);
    ASSERT_TRUE(signIn());
    auto otherAccount = service->createAccount("deep");
    ASSERT_TRUE(otherAccount);
    OtherUser other;
    ASSERT_TRUE(other.signIn(*service, *otherAccount));
    // Messages to the device's full JID (its resource is well known).
    const auto message = [this](const char *id, const QByteArray &content) {
        return "<message to=\"" + deviceJid.toUtf8() + "\" id=\"" + id + "\" type=\"chat\"><body>x</body>"
            + content + "</message>";
    };
    other.send(message("at-limit", GetParam().content(false)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.atLimit.load(); }, 20000));
    // Read only after the stanza has arrived: a count still at 1 shows it came over the first
    // session and not after a new sign-in.
    EXPECT_EQ(thread.authenticationCount(), 1);

    other.send(message("too-deep", GetParam().content(true)));
    // The second authentication is the visible sign that the stream was closed. The probe must
    // wait for it, since it is addressed to a resource that has to be online again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return thread.authenticationCount() == 2; }, 30000))
        << "the device did not sign in again";
    // An unknown query now: its answer shows the device is there again.
    other.send("<iq type=\"get\" id=\"after-deep\" to=\"" + deviceJid.toUtf8()
        + "\"><query xmlns=\"urn:tavro:probe\"></query></iq>");
    // XMPP requires an answer to a get request even when its namespace is unknown, so an error
    // reply counts here. The server would also answer for an absent resource, which is why the
    // next check asks whether the device saw the probe.
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.answered("after-deep"); }, 20000));
    EXPECT_TRUE(seen.probeArrived.load()) << "answered by the device, not bounced by the server";
    EXPECT_FALSE(seen.tooDeep.load());
    EXPECT_TRUE(workstationWithKey(account.jid)) << "the device's own requests still work";
}

QByteArray nestedElements(bool past)
{
    // The message element is itself one level, so kMaxDepth - 1 nested elements make exactly
    // kMaxDepth. With a limit of 100, for example, 99 elements go inside the message.
    const int levels = past ? 8000 : XmlElement::kMaxDepth - 1; // below the message
    return QByteArray("<a>").repeated(levels) + QByteArray("</a>").repeated(levels);
}

// Named as the stream's root, which a counter once took for a stream restart.
QByteArray nestedStreamHeaders(bool past)
{
    const int levels = past ? 8000 : XmlElement::kMaxDepth - 1;
    // The outermost element declares the prefix and counts as one level, so levels - 1 more are
    // opened inside it and levels are closed. Past the limit that is 1 + 7999 opening tags and
    // 8000 closing ones.
    return "<stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\">"
        + QByteArray("<stream:stream>").repeated(levels - 1)
        + QByteArray("</stream:stream>").repeated(levels);
}

QByteArray manyAttributes(bool past)
{
    QByteArray tag = "<x xmlns=\"urn:tavro:x\"";
    // Starts at 1 because the xmlns declaration already counts as one attribute. At the limit the
    // loop adds kMaxAttributes - 1 more; past it, 9999 more make 10000. The element has no
    // children, so the depth limit plays no part.
    for (int i = 1; i < (past ? 10000 : XmlElement::kMaxAttributes); ++i)
        tag += " a" + QByteArray::number(i) + "=\"v\"";
    return tag + "/>";
}

// The last argument turns each case's name into the test's suffix. GoogleTest accepts only
// letters, digits and underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Stanzas, RefusedStanzaTest,
    ::testing::Values(Refused { "NestedElements", nestedElements },
        Refused { "NestedStreamHeaders", nestedStreamHeaders }, Refused { "ManyAttributes", manyAttributes }),
    [](const ::testing::TestParamInfo<Refused> &info) { return std::string(info.param.name); });

// The roads a stanza nested as deep as the stream lets through takes on the
// client thread (QXmpp's DOM tree, its conversion for the delegates, libxml2's
// parse of a bytestream stanza, and their release) fit in an eighth of that
// thread's stack, also under the sanitizers.
TEST(ClientThreadStack, TheDeepestAllowedStanzaFitsInAnEighthOfIt)
{
    class Depth : public XmppClientDelegate
    {
    public:
        void clientDidReceiveMessage(XmppClient *, const XmlElement::Ptr &m) override
        {
            // Measures a copy, so that copying and releasing a tree of this depth also run on the
            // small stack.
            levels = depthOf(m->copy());
        }
        static int depthOf(XmlElement::Ptr e)
        {
            // Follows first children in a loop, so the measuring itself needs no stack per level.
            // Null gives 0, a lone element 1, and an element with one child 2.
            int depth = 0;
            for (; e; e = e->children().empty() ? nullptr : e->children().front())
                ++depth;
            return depth;
        }
        int levels = 0;
    };
    const int levels = XmlElement::kMaxDepth - 1; // below the message
    const QString message = "<message xmlns='jabber:client' to='d@tavro.test/iphone' id='deep'>"
        + QString("<a n='1'>").repeated(levels) + QString("</a>").repeated(levels) + "</message>";
    std::atomic<int> fromStream { 0 }; // QThread::wait is no synchronisation ThreadSanitizer sees
    std::atomic<int> fromBytestream { 0 };
    QThread *thread = QThread::create([&] {
        QDomDocument doc;
        const QString stream
            = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>"
            + message + "</stream:stream>";
        // Namespace processing is on, so the message carries its namespace into the tree. If the
        // parse fails, both results stay 0 and the expectations at the end fail.
        if (!doc.setContent(stream, true)) return;
        Depth depth;
        QXmppClientFacade facade;
        facade.addDelegate(&depth);
        // Hands the message inside the stream wrapper straight to the facade, with no network
        // involved. The delegate is called before this returns, as its result is read on the next
        // line.
        facade.handleIncoming(doc.documentElement().firstChildElement());
        fromStream = depth.levels;
        if (auto parsed = XmlElement::parse(message)) fromBytestream = Depth::depthOf(parsed->copy());
    });
    // Takes effect only when set before start(). A stanza that needs more stack than this ends the
    // whole test program with a crash and not with a failed expectation.
    thread->setStackSize(XmppClientThread::kStackBytes / 8);
    thread->start();
    // Deleting a QThread that is still running aborts the program, so the test stops here if the
    // wait times out.
    ASSERT_TRUE(thread->wait(60000));
    delete thread;
    // One message plus kMaxDepth - 1 nested elements, so nothing was cut off on either road.
    EXPECT_EQ(fromStream.load(), XmlElement::kMaxDepth);
    EXPECT_EQ(fromBytestream.load(), XmlElement::kMaxDepth);
}

TEST_F(MessagingTest, TheCleanUpRequestIsCarriedOutOnTheClientThread)
{
    std::atomic<int> cleanUps { 0 };
    std::atomic<bool> onClientThread { false };
    QThread *mainThread = QThread::currentThread();
    thread.cleanUpAllSockets = [&] {
        onClientThread = QThread::currentThread() != mainThread;
        // Counted after onClientThread is stored, so a count of 1 means that the thread check has
        // been recorded as well.
        ++cleanUps;
    };
    ASSERT_TRUE(signIn());
    thread.cleanUpDownloads = true;
    // The expectations follow at once when the flag drops, so the client thread has to clear it
    // after running the hook, not before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !thread.cleanUpDownloads.load(); }, 5000));
    EXPECT_EQ(cleanUps.load(), 1);
    EXPECT_TRUE(onClientThread.load());
}

TEST_F(MessagingTest, AWorkstationQueryIsAnsweredSealedAndOpens)
{
    ASSERT_TRUE(service->link(account.jid, "ws1@" + service->domain(), "Radiology A"));
    ASSERT_TRUE(signIn());
    auto ws1 = workstationWithKey("ws1@" + service->domain());
    ASSERT_TRUE(ws1);
    auto recorder = std::make_shared<Recorder>();
    auto query = studyListQuery();
    queues.sendOrbiskXMPCommand(query, ws1, recorder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder->messages.empty(); }, 15000));
    auto stanza = recorder->messages.front();
    // The reply carries the query's own message ID, which is what ties an answer to its request.
    EXPECT_EQ(OrbiskXMPUtilities::getOrbiskXMPMessageID(*stanza), query->messageId());
    auto root = OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(*stanza, ws1.get());
    ASSERT_TRUE(root);
    ASSERT_EQ(root->childCount(), 1) << "the reply opened";
    auto patients = Patient::patientsWithOrbiskXMPElement(root.get());
    EXPECT_FALSE(patients.empty());
    // Not more than the 25 that studyListQuery() asks for.
    EXPECT_LE(patients.size(), 25u);
}

TEST_F(MessagingTest, TheSameReplyFromAnotherWorkstationIsDropped)
{
    ASSERT_TRUE(service->link(account.jid, "ws1@" + service->domain(), "Radiology A"));
    ASSERT_TRUE(signIn());
    auto ws1 = workstationWithKey("ws1@" + service->domain());
    ASSERT_TRUE(ws1);
    // From here on the server answers this account's commands to ws1 under another sender.
    // TearDown clears the mode again.
    ASSERT_TRUE(service->setFaultMode(account.jid, ws1->jabberID().value(), "wrong-sender"));
    auto recorder = std::make_shared<Recorder>();
    queues.sendOrbiskXMPCommand(studyListQuery(), ws1, recorder);
    // An absent reply cannot be polled for, so the test waits a fixed time that leaves room for
    // one to come.
    QTest::qWait(3000);
    EXPECT_TRUE(recorder->messages.empty());
    EXPECT_EQ(queues.pendingCount(), 1) << "still waiting for its own workstation";
}

TEST_F(MessagingTest, WithdrawnRequestsGetNoReply)
{
    ASSERT_TRUE(service->link(account.jid, "ws1@" + service->domain(), "Radiology A"));
    ASSERT_TRUE(signIn());
    auto ws1 = workstationWithKey("ws1@" + service->domain());
    ASSERT_TRUE(ws1);
    // Two seconds of delay leave room to withdraw one request, half a second after sending, while
    // both are still unanswered.
    ASSERT_TRUE(service->setFaultMode(
        account.jid, ws1->jabberID().value(), "slow", QJsonObject { { "seconds", 2.0 } }));
    auto leaving = std::make_shared<Recorder>();
    // The control: its reply shows that the workstation did answer, so silence at the other
    // recorder comes from the withdrawal.
    auto staying = std::make_shared<Recorder>();
    queues.sendOrbiskXMPCommand(studyListQuery(), ws1, leaving);
    queues.sendOrbiskXMPCommand(studyListQuery(), ws1, staying);
    QTest::qWait(500);
    queues.removeMessagesWithDelegate(leaving.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !staying->messages.empty(); }, 15000));
    // Leaves time for a reply to the withdrawn request that comes just behind the other one.
    QTest::qWait(500);
    EXPECT_TRUE(leaving->messages.empty());
}

TEST_F(MessagingTest, ALateReplyArrivesAfterTheTimeout)
{
    ASSERT_TRUE(service->link(account.jid, "ws1@" + service->domain(), "Radiology A"));
    ASSERT_TRUE(signIn());
    auto ws1 = workstationWithKey("ws1@" + service->domain());
    ASSERT_TRUE(ws1);
    ASSERT_TRUE(service->setFaultMode(
        account.jid, ws1->jabberID().value(), "slow", QJsonObject { { "seconds", 3.0 } }));
    auto recorder = std::make_shared<Recorder>();
    queues.sendOrbiskXMPCommand(studyListQuery(), ws1, recorder);
    // One second against a three-second reply: the alert is due about two seconds before the
    // answer, so the recorder must still be empty when the alert is seen.
    queues.registerTimeoutNotification(1.0f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.empty(); }, 5000));
    EXPECT_EQ(alerts.front(), "Sorry");
    EXPECT_TRUE(recorder->messages.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !recorder->messages.empty(); }, 15000))
        << "the entry stayed queued";
}

TEST_F(MessagingTest, RosterChangesArriveAsOrderedSnapshots)
{
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snapshots.empty(); }, 10000)) << "the roster answer";
    // The names are in descending order, so linking order and sorted order differ. Workstation 0
    // becomes Echo and workstation 1 Delta, and a sorted snapshot must put Delta first.
    const QStringList names = { "Echo", "Delta", "Charlie", "Bravo", "Alpha" };
    const auto workstations = service->workstations();
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(service->link(account.jid, workstations[i].jid, names[i]));
    // Waits for presence as well as size, because a snapshot with both entries can come before the
    // first one is known to be online.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !snapshots.empty() && snapshots.back().size() == 2 && snapshots.back()[0]->isOnline(); },
        10000));
    // A reference into snapshots, which another snapshot could reallocate. No events are processed
    // from here to the end of the test, so it stays valid.
    const auto &last = snapshots.back();
    EXPECT_EQ(last[0]->connectionName(), QString("Delta")) << "sorted by name";
    EXPECT_EQ(last[1]->connectionName(), QString("Echo"));
    EXPECT_EQ(last[0]->jabberID(), workstations[1].jid);
    // Workstations are only added in this test, so a smaller snapshot after a larger one would be
    // an older state delivered late. The index starts at 1 because i - 1 on an unsigned zero would
    // wrap.
    for (size_t i = 1; i < snapshots.size(); ++i)
        EXPECT_GE(snapshots[i].size(), snapshots[i - 1].size()) << "handed over in order";
}

TEST_F(MessagingTest, AfterALostConnectionTheKeyIsPublishedAgain)
{
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(QTest::qWaitFor([this] { return disconnectNotices == 1; }, 5000));
    // The server ends the session in order (a stream error, then its close),
    // which need bring no socket error: the client comes back all the same,
    // and again after the next loss.
    for (int lost = 1; lost <= 2; ++lost) {
        ASSERT_TRUE(service->kick(account.jid));
        // The counts include the first sign-in: after loss 1 both reach 2, after loss 2 both reach
        // 3. The long limit leaves room for the reconnection back-off.
        ASSERT_TRUE(QTest::qWaitFor([&] { return thread.authenticationCount() == lost + 1; }, 60000))
            << "reconnected after loss " << lost;
        EXPECT_TRUE(QTest::qWaitFor([&] { return disconnectNotices == lost + 1; }, 5000));
    }
    // The queues stayed: a request made now is answered.
    auto self = workstationWithKey(account.jid);
    ASSERT_TRUE(self);
    EXPECT_EQ(self->publicKey(), CryptoUtilities::getB64EncodedPublicKey("Tavro"));
}

TEST_F(MessagingTest, KeyNodeAndItemUseTheLowerCasedUserName)
{
    deviceJid = account.username.toUpper() + "@" + service->domain() + "/iphone";
    // A name without letters is unchanged by toUpper(), and the test would then pass without
    // checking anything.
    ASSERT_NE(deviceJid.section('@', 0, 0), account.username) << "the test needs letters in the user name";
    ASSERT_TRUE(signIn());
    auto recorder = std::make_shared<Recorder>();
    // Written by hand with the account's original spelling, while the device signed in under the
    // upper-cased one. The raw answer also shows the item's id, which is checked below.
    auto iq = XmlElement::parse(
        QString(
            "<iq type=\"get\" from=\"%1\" to=\"%2\" id=\"%3\"><pubsub "
            "xmlns=\"http://jabber.org/protocol/pubsub\"><items node=\"urn:xmpp:pubkey:%4\"/></pubsub></iq>")
            .arg(deviceJid, service->pubsubHost(), *TextUtilities::createUniqueString(), account.username));
    queues.sendMessage(iq, recorder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder->iqs.empty(); }, 10000));
    const auto &answer = recorder->iqs.front();
    EXPECT_EQ(answer->attribute("type"), QString("result"));
    // local-name() matches the element whatever its namespace, so no prefix has to be registered
    // for the query.
    EXPECT_EQ(answer->stringForXPath("//*[local-name()='item']/@id"), account.username);
    EXPECT_EQ(answer->stringForXPath("//*[local-name()='keyinfo']"),
        CryptoUtilities::getB64EncodedPublicKey("Tavro"));
}

// A new account in the same run (after a forgotten PIN) signs in as soon as
// the old stream has closed, not after the client's reconnection back-off,
// so a command sent right away (the bot's register) is answered in time.
TEST_F(MessagingTest, ANewAccountSignsInOnceTheOldStreamHasClosed)
{
    ASSERT_TRUE(signIn());
    auto second = service->createAccount();
    ASSERT_TRUE(second);
    const QString secondJid = second->username + "@" + service->domain() + "/iphone";
    thread.reconnectWithAccount(
        XmppClientThread::accountWithDefaults(service->xmppHost(), secondJid, second->password));
    auto recorder = std::make_shared<Recorder>();
    auto iq = XmlElement::parse(
        QString(
            "<iq type=\"get\" from=\"%1\" to=\"%2\" id=\"%3\"><pubsub "
            "xmlns=\"http://jabber.org/protocol/pubsub\"><items node=\"urn:xmpp:pubkey:%4\"/></pubsub></iq>")
            .arg(secondJid, service->pubsubHost(), *TextUtilities::createUniqueString(), second->username));
    // Sent without waiting for the new sign-in, so the queue has to carry it over to the new
    // session. It asks for the new account's key item, so a correct answer also needs that key to
    // be published first.
    queues.sendMessage(iq, recorder);
    // Before the ten seconds a command waits for its time-out alert, which is
    // what the user would see.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder->iqs.empty(); }, 9500)) << "not answered in time";
    // The count runs on across accounts: one sign-in for the old, one for the new.
    EXPECT_EQ(thread.authenticationCount(), 2);
    EXPECT_EQ(recorder->iqs.front()->stringForXPath("//*[local-name()='item']/@id"), second->username)
        << "the new account published its key and was answered";
}

TEST_F(MessagingTest, OurOwnRosterRequestGivesASnapshot)
{
    // Linked before signing in, so the entry is already in the roster the client first receives.
    ASSERT_TRUE(service->link(account.jid, "ws2@" + service->domain(), "Cardiology B"));
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snapshots.empty() && snapshots.back().size() == 1; }, 10000));
    QTest::qWait(1000); // let presence settle
    // Taken after the pause, because a presence change can bring a snapshot of its own and would
    // be mistaken for the answer to the request.
    const size_t before = snapshots.size();
    queues.fetchRoster(deviceJid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return snapshots.size() > before; }, 10000));
    EXPECT_EQ(snapshots.back().front()->connectionName(), QString("Cardiology B"));
}

TEST_F(MessagingTest, AWrongPasswordShowsTheAuthenticationAlert)
{
    auto wrong = deviceAccount();
    wrong.password += "x";
    // Started directly and not through signIn(), which would wait its full 20 seconds for an
    // authentication that does not come.
    thread.start(wrong);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.empty(); }, 15000));
    EXPECT_EQ(alerts.front(), "Authentication Error");
    // Longer than the first two reconnection back-offs (1 s, 2 s).
    QTest::qWait(3500);
    EXPECT_EQ(alerts.size(), 1u) << "no retry loop";
    EXPECT_EQ(thread.authenticationCount(), 0);
}

TEST_F(MessagingTest, AnUntrustedCertificateFailsTheLogin)
{
    QTemporaryDir dir;
    const QString key = dir.filePath("k.pem"), cert = dir.filePath("ca.pem");
    // Makes a self-signed certificate that has no part in the server's chain. The key file is
    // needed only for this command, and the directory is removed when the test ends.
    ASSERT_TRUE(OpenSslTool::run({ "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
        cert, "-days", "1", "-subj", "/CN=Other Test CA" }));
    auto other = deviceAccount();
    // Replaces the trust anchors for this connection only. The name and password stay correct, so
    // the certificate is the one thing that can stop the login.
    other.caCertificates = QSslCertificate::fromPath(cert);
    thread.start(other);
    QTest::qWait(4000);
    EXPECT_EQ(thread.authenticationCount(), 0);
}

} // namespace
