// The image road against the real service: a file move, the stream
// initiation, the SOCKS5 bytestream through the workstation's own stream host
// and through the server's proxy, each image opened, cached and announced;
// and every fault of the road the test workstations can play.
#include "Classes/core/OrbiskXMPFileMove.h"
#include "Classes/core/Series.h"
#include "Classes/core/XmppClientThread.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImage.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Classes/transfer/PinProvider.h"
#include "Platform/Foundation/SettingsStore.h"
#include "support/DownloadRoad.h"
#include "support/OtherUser.h"
#include "support/ServiceTest.h"
#include "support/TempDataDir.h"
#include "support/WorkstationKey.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

namespace
{

// Runs image downloads from a test workstation to the device and compares what lands in the disk
// cache with the workstation's own files. The fixture signs the client thread in, links the
// workstation and fetches its key. A test then asks the shared download manager for an index range
// and pumps the event loop until its recorder has the expected callbacks. Fault tests make the
// workstation misbehave first, then clear the fault and download again. The manager outlives each
// fixture, so TearDown has to put its state back.
const QString kUidRoot = QStringLiteral("1.2.826.0.1.3680043.9.7433");

OrbiskDownloadManager &manager()
{
    return OrbiskDownloadManager::sharedInstance();
}

// Keeps the numbers of each announcement in order of arrival, so a test can check both how many
// came and how they counted down.
class Recorder : public OrbiskDownloadManagerDelegate
{
public:
    struct Call {
        qint32 index, remaining, total;
    };
    // A recorder takes itself off the manager when it is destroyed, so tests that return early on
    // a failed ASSERT need no clean-up of their own.
    ~Recorder() override { manager().removeDelegate(this); }
    void orbiskImageDownloaded(
        const std::shared_ptr<OrbiskImage> &, qint32 index, qint32 remaining, qint32 total) override
    {
        calls.push_back({ index, remaining, total });
    }
    std::vector<Call> calls;
};

class ImageTransferTest : public ServiceTest
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // ASSERT and skip leave just the function they stand in. Without this check the lines
        // below would go on after a failed base SetUp.
        if (IsSkipped() || HasFatalFailure()) return;
        SettingsStore::resetStandard();
        // A fixed PIN answers the reader, so nothing waits for input. It is set before the key
        // pair is generated.
        PinProvider::setReader([] { return std::optional<QString>(QStringLiteral("1234")); });
        ASSERT_TRUE(CryptoUtilities::generateRSAKeyPair("Tavro"));
        auto created = service->createAccount();
        ASSERT_TRUE(created);
        account = *created;
        deviceJid = account.username + "@" + service->domain() + "/iphone";
        queues.botName = [this] { return service->botJid(); };
        thread.alertDownloadFailOnMainThread = [this] { ++disconnectNotices; };

        connectDownloadRoad(queues, thread, [this] { return deviceJid; });

        ws1Jid = "ws1@" + service->domain();
        ASSERT_TRUE(service->link(account.jid, ws1Jid, "Radiology A"));
        thread.start(XmppClientThread::accountWithDefaults(service->xmppHost(), deviceJid, account.password));
        ASSERT_TRUE(QTest::qWaitFor([this] { return thread.authenticationCount() > 0; }, 20000));
        // Signing in brings one notice of its own. It is awaited here and the counter is set to
        // zero below, so a notice seen by a test comes from its download. Without the wait a late
        // one would look like a fault.
        ASSERT_TRUE(QTest::qWaitFor([this] { return disconnectNotices == 1; }, 5000));
        ws1 = workstationWithKey(queues, deviceJid, service->pubsubHost(), ws1Jid);
        ASSERT_TRUE(ws1);
        disconnectNotices = 0;
    }

    void TearDown() override
    {
        // Streams are closed while the client thread still runs, because the stop hands that work
        // to it; terminating first would leave nobody to do it.
        if (thread.isRunning()) manager().stopAllDownloads();
        thread.terminate();
        // The manager is one instance for the whole process, so the flag and the road set for this
        // test would otherwise carry over into the next one.
        manager().setSaveScreenIsDownloading(false);
        manager().setRoad(OrbiskDownloadManager::applicationRoad());
        // TearDown also runs when SetUp ended early, and then there may be no service.
        if (service) service->clearFaultModes(account.jid);
        SettingsStore::resetStandard();
        ServiceTest::TearDown();
    }

    // Builds just what a download needs: the uid and the image count. The tail ".1.1.3.1" is
    // appended to the root as it stands, so it must bring its own leading dot.
    static std::shared_ptr<Series> series(const QString &uidTail, int count)
    {
        auto s = std::make_shared<Series>();
        s->setUid(kUidRoot + uidTail);
        s->setImageCount(count);
        return s;
    }

    // The file the workstation sent for that image, from the service's own store.
    QByteArray workstationFile(const Series &s, int index, bool thumbnail = false) const
    {
        // The name is the index plus a suffix: image 3 is "3-f.png" in full and "3-t.png" as a
        // thumbnail.
        QFile file(service->dir() + "/cache/" + *s.uid() + "/" + QString::number(index)
            + (thumbnail ? "-t.png" : "-f.png"));
        // A file that can't be opened gives an empty array, not a failure, so a comparison is
        // meaningful only if the other side is known to hold data.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // An image is looked up by index, series uid, workstation and size. The workstation is fixed
    // to ws1, so an image stored under another sender is not found here.
    std::shared_ptr<OrbiskImage> cached(const Series &s, int index, bool thumbnail = false) const
    {
        return OrbiskImageManager::sharedInstance().getOrbiskImageFromDiskCache(
            index, *s.uid(), ws1Jid, thumbnail);
    }

    TempDataDir data;
    TestService::Account account;
    QString deviceJid;
    QString ws1Jid;
    RequestQueues queues;
    // Built from the queues, so it must be declared after them: members are destroyed in reverse
    // order and the thread has to go first.
    XmppClientThread thread { queues };
    std::shared_ptr<Connection> ws1;
    // Atomic so that the callback may count on one thread while the test reads on another.
    std::atomic<int> disconnectNotices { 0 };
};

// The parameter is the value of "use" in the streamhost mode, so the same move runs once for each
// way of reaching the bytestream.
class WholeMove : public ImageTransferTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(WholeMove, EveryImageArrivesOpensAndEqualsTheWorkstationsFile)
{
    ASSERT_TRUE(
        service->setFaultMode(account.jid, ws1Jid, "streamhost", QJsonObject { { "use", GetParam() } }));
    auto abdomen = series(".1.1.3.1", 10);
    auto recorder = std::make_shared<Recorder>();
    // Both ends of the range are included: 0 to 6 asks for seven images.
    ASSERT_TRUE(manager().beginImageDownload(0, 6, abdomen, ws1, false, recorder));
    // qWaitFor runs the event loop, which lets queued callbacks arrive. The ASSERT also protects
    // the indexing below, which needs seven entries.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->calls.size() >= 7; }, 30000))
        << recorder->calls.size();
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorder->calls[i].index, i);
        // The countdown excludes the image just announced: the first call says 6 remain and the
        // seventh says 0.
        EXPECT_EQ(recorder->calls[i].remaining, 6 - i);
        EXPECT_EQ(recorder->calls[i].total, 7);
        auto image = cached(*abdomen, i);
        ASSERT_TRUE(image);
        // Checked before the comparison, since a missing workstation file reads as empty and two
        // empty arrays would be equal.
        EXPECT_FALSE(image->originalImageData().isEmpty());
        EXPECT_EQ(image->originalImageData(), workstationFile(*abdomen, i));
        EXPECT_TRUE(image->getWindowLevelImage()) << "the file decodes";
    }
    EXPECT_EQ(manager().pendingFileMoveCount(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return queues.pendingCount() == 0; }, 5000))
        << "the acknowledgement took the command's entry";
    // Leaves time for a surplus callback, which the wait for "at least seven" could not notice.
    QTest::qWait(300);
    EXPECT_EQ(recorder->calls.size(), 7u);
    EXPECT_EQ(disconnectNotices.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(StreamHosts, WholeMove, ::testing::Values("direct", "proxy"));

// Two moves for the same series and workstation run side by side: 24 full images for one recorder
// and a single thumbnail for the other. Each recorder must get its own images alone, and the
// thumbnail must be cached apart from full image 0.
TEST_F(ImageTransferTest, AThumbnailArrivesDuringAFullMove)
{
    auto mr = series(".1.1.2.1", 24);
    auto viewer = std::make_shared<Recorder>();
    auto list = std::make_shared<Recorder>();
    ASSERT_TRUE(manager().beginImageDownload(0, 23, mr, ws1, false, viewer));
    ASSERT_TRUE(manager().beginImageDownload(0, 0, mr, ws1, true, list));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return viewer->calls.size() >= 24 && list->calls.size() >= 1; }, 60000));
    EXPECT_EQ(list->calls.size(), 1u);
    auto thumbnail = cached(*mr, 0, true);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->originalImageData(), workstationFile(*mr, 0, true));
    EXPECT_EQ(manager().pendingFileMoveCount(), 0);
}

// One fault of the bytestream road, what the device must make of it, and
// that the next move succeeds once the fault is gone.
struct FaultCase {
    const char *name;
    const char *mode;
    QJsonObject params;
    // Kept apart from the next field because an image can be counted and yet refused. A bad
    // signature gives 0 announced but 7 counted, so the move still ends.
    int imagesAnnounced; // callbacks of the 7 asked for
    int imagesCounted; // how far the move counted down
    bool disconnectNotice;
    bool queued = false; // the save-to-device screen is downloading
};

// GoogleTest finds this overload by argument type and prints the name in place of the raw bytes of
// the struct.
void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class Fault : public ImageTransferTest, public ::testing::WithParamInterface<FaultCase>
{
protected:
    // Looks through the test's own temporary directory with its subdirectories, so files of other
    // tests don't enter the count.
    int cacheFileCount() const
    {
        int count = 0;
        for (QDirIterator it(data.path(), { "*.cache" }, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext(); it.next())
            ++count;
        return count;
    }
};

TEST_P(Fault, IsHandledAndTheNextMoveSucceeds)
{
    const FaultCase &c = GetParam();
    // Short read time-outs, set before the download begins, let a stalled stream be given up well
    // within the wait below.
    manager().setReadTimeouts(1.5, 1.0);
    manager().setSaveScreenIsDownloading(c.queued);
    ASSERT_TRUE(service->setFaultMode(account.jid, ws1Jid, c.mode, c.params));
    auto abdomen = series(".1.1.3.1", 10);
    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(manager().beginImageDownload(0, 6, abdomen, ws1, false, recorder));
    // Held from the start because a finished move leaves the manager's pending list, while its
    // counter is still read after that.
    auto move = manager().pendingFileMoves().at(0);
    // Long enough for every time-out check the fault can meet. A case that
    // expects the notice waits for it: with nothing to count, the other
    // conditions hold before the stream has even opened.
    (void)QTest::qWaitFor(
        [&] {
            // The result of this wait is ignored on purpose; the expectations below report what is
            // wrong. With 2 images counted, the second condition asks for at most 5 left.
            return int(recorder->calls.size()) >= c.imagesAnnounced
                && move->imagesLeftToReceive() <= 7 - c.imagesCounted
                && (!c.disconnectNotice || disconnectNotices.load() > 0);
        },
        15000);
    // Then room for anything that must not come.
    QTest::qWait(3000);
    EXPECT_EQ(int(recorder->calls.size()), c.imagesAnnounced);
    EXPECT_EQ(7 - move->imagesLeftToReceive(), c.imagesCounted);
    EXPECT_EQ(disconnectNotices.load() > 0, c.disconnectNotice);
    EXPECT_EQ(cacheFileCount(), c.imagesAnnounced) << "only announced images are kept";
    for (const auto &call : recorder->calls)
        EXPECT_EQ(cached(*abdomen, call.index)->originalImageData(), workstationFile(*abdomen, call.index));

    // Gone: as the viewer's restart does, stop and ask again.
    ASSERT_TRUE(service->clearFaultModes(account.jid));
    // What the fault left behind must be gone before the new request, or the next move would share
    // its road with an old stream.
    manager().stopAllDownloads();
    EXPECT_EQ(manager().bytestreamCount(), 0);
    auto next = std::make_shared<Recorder>();
    ASSERT_TRUE(manager().beginImageDownload(0, 9, abdomen, ws1, false, next));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !next->calls.empty() && next->calls.back().remaining == 0; }, 30000));
    // Images already in the cache are not announced again. After a fault that let 2 of them
    // through, the request for all ten brings 8 callbacks; after 7 it brings 3.
    EXPECT_EQ(int(next->calls.size()), 10 - c.imagesAnnounced);
    EXPECT_EQ(cacheFileCount(), 10);
}

// Each row gives the fault, its parameters, then images announced, images counted, whether a
// notice is due and whether the save screen is on. Stream failures leave images uncounted and
// bring a notice; refused images are counted without being announced. The last row sets its fault
// after 7, the size of the move, so it checks the queued path with all images intact.
const FaultCase kFaults[] = {
    { "stall", "stall", { { "bytes", 3000 } }, 0, 0, true },
    // A stream that ends with images of its move missing is a failed bytestream.
    { "close-mid-stanza", "close-mid-stanza", {}, 0, 0, true },
    { "silence-after-last", "silence-after-last", { { "seconds", 30.0 } }, 7, 7, false },
    { "unknown-move-id (direct: the stream is closed)", "unknown-move-id", { { "after", 2 } }, 2, 2, false },
    { "unknown-move-id (queued: dropped)", "unknown-move-id", { { "after", 2 } }, 2, 2, true, true },
    { "garbage", "garbage", { { "after", 1 } }, 7, 7, false },
    { "non-utf8", "non-utf8", { { "after", 1 } }, 7, 7, false },
    { "oversize (capped)", "oversize", { { "after", 1 }, { "bytes", 70 * 1024 * 1024 } }, 1, 1, true },
    { "series-escape", "series-escape", {}, 0, 7, false },
    { "wrong-sender of the offer", "wrong-sender", { { "kinds", "offer" } }, 0, 0, false },
    { "bad-signature", "bad-signature", { { "kinds", "images" } }, 0, 7, false },
    { "plain images", "plain", { { "kinds", "images" } }, 0, 7, false },
    { "queued mode, no fault", "garbage", { { "after", 7 } }, 7, 7, false, true },
};

// Rows are numbered because their names hold spaces and brackets, which GoogleTest does not accept
// in a test name.
INSTANTIATE_TEST_SUITE_P(Road, Fault, ::testing::ValuesIn(kFaults),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::to_string(info.index); });

// The stream is slow but never quiet for long. Four seconds pass under a read time-out of 1.5, so
// a time-out that was not extended by arriving data would have raised a notice by then.
TEST_F(ImageTransferTest, ADripIsExtendedAndKeepsTheLastReadTimeFresh)
{
    manager().setReadTimeouts(1.5, 1.0);
    ASSERT_TRUE(service->setFaultMode(account.jid, ws1Jid, "drip",
        QJsonObject { { "bytes", 400 }, { "interval", 0.2 }, { "seconds", 5.0 } }));
    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(manager().beginImageDownload(0, 0, series(".1.1.3.1", 10), ws1, false, recorder));
    for (int second = 0; second < 4; ++second) {
        QTest::qWait(1000);
        EXPECT_TRUE(manager().hasBeenLessThanNSecondsSinceLastRead(1.2)) << second;
    }
    EXPECT_EQ(disconnectNotices.load(), 0);
}

TEST_F(ImageTransferTest, ImagesOfOneWorkstationOnAnotherOnesStreamAreNotCounted)
{
    // ws2 has a move pending (it never answers), so its offer is taken; the
    // images it sends carry ws1's move id.
    const QString ws2Jid = "ws2@" + service->domain();
    ASSERT_TRUE(service->link(account.jid, ws2Jid, "Cardiology B"));
    auto ws2 = workstationWithKey(queues, deviceJid, service->pubsubHost(), ws2Jid);
    ASSERT_TRUE(ws2);
    ASSERT_TRUE(service->setFaultMode(account.jid, ws2Jid, "no-reply"));
    ASSERT_TRUE(
        service->setFaultMode(account.jid, ws1Jid, "wrong-sender", QJsonObject { { "kinds", "offer" } }));
    auto abdomen = series(".1.1.3.1", 10);
    // No delegate is given: this request exists to make a move from ws2 pending, and no image is
    // expected from it.
    ASSERT_TRUE(manager().beginImageDownload(0, 0, abdomen, ws2, true, nullptr));
    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(manager().beginImageDownload(0, 6, abdomen, ws1, false, recorder));
    auto move = manager().pendingFileMoves();
    // A fixed wait, as there is no event to wait for when everything has to be ignored.
    QTest::qWait(4000);
    EXPECT_TRUE(recorder->calls.empty());
    for (const auto &m : manager().pendingFileMoves())
        EXPECT_EQ(m->imagesLeftToReceive(), m->totalImages()) << "nothing counted";
    EXPECT_FALSE(cached(*abdomen, 0));
}

// What any user of the server may send the device's full JID. A request the
// device does not serve gets service-unavailable (RFC 6120 8.2.3), a stream
// offer from anyone but the workstation of a pending move is refused as its
// protocol says (XEP-0096: forbidden; XEP-0065: not-acceptable), and none is
// left without an answer or answered twice. A refused offer opens no
// connection and stores nothing, also while a move of a workstation is pending.
struct StrangerCase {
    const char *name;
    const char *type;
    const char *payload; // %1: a stream host port that counts its connections
    const char *answerType;
    const char *errorType;
    const char *condition;
};

const StrangerCase kStrangerCases[] = {
    { "stream initiation", "set",
        "<si xmlns='http://jabber.org/protocol/si' id='s1' profile='http://jabber.org/protocol/si/profile/"
        "file-transfer'><file xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='x' size='9'/>"
        "<feature xmlns='http://jabber.org/protocol/feature-neg'><x xmlns='jabber:x:data' type='form'>"
        "<field var='stream-method' type='list-single'><option><value>http://jabber.org/protocol/bytestreams"
        "</value></option></field></x></feature></si>",
        "error", "cancel", "forbidden" },
    { "SOCKS5 bytestream offer", "set",
        "<query xmlns='http://jabber.org/protocol/bytestreams' sid='s2' mode='tcp'>"
        "<streamhost jid='stranger.tavro.test' host='127.0.0.1' port='%1'/></query>",
        "error", "auth", "not-acceptable" },
    { "bytestream offer without a mode", "set",
        "<query xmlns='http://jabber.org/protocol/bytestreams' sid='s3'>"
        "<streamhost jid='stranger.tavro.test' host='127.0.0.1' port='%1'/></query>",
        "error", "auth", "not-acceptable" },
    { "stream host query", "get", "<query xmlns='http://jabber.org/protocol/bytestreams'/>", "error",
        "cancel", "service-unavailable" },
    { "in-band bytestream open", "set",
        "<open xmlns='http://jabber.org/protocol/ibb' block-size='4096' sid='s4' stanza='iq'/>", "error",
        "cancel", "service-unavailable" },
    { "in-band bytestream data", "set",
        "<data xmlns='http://jabber.org/protocol/ibb' seq='0' sid='s4'>AAAA</data>", "error", "cancel",
        "service-unavailable" },
    { "unknown query", "get", "<query xmlns='urn:tavro:probe'/>", "error", "cancel", "service-unavailable" },
    { "unknown set", "set", "<x xmlns='urn:tavro:probe'/>", "error", "cancel", "service-unavailable" },
    { "roster push from a user", "set",
        "<query xmlns='jabber:iq:roster'><item jid='ws9@tavro.test' name='Radiology Z'/></query>", "error",
        "cancel", "service-unavailable" },
    { "vCard request", "get", "<vCard xmlns='vcard-temp'/>", "error", "cancel", "service-unavailable" },
    { "ping", "get", "<ping xmlns='urn:xmpp:ping'/>", "result", "", "" },
    { "service discovery", "get", "<query xmlns='http://jabber.org/protocol/disco#info'/>", "result", "",
        "" },
};

TEST_F(ImageTransferTest, StrangersGetOneAnswerPerRequestAndNoConnection)
{
    // ws1's move stays pending: its acknowledgement, and so its offer, waits.
    ASSERT_TRUE(service->setFaultMode(
        account.jid, ws1Jid, "slow", QJsonObject { { "kinds", "ack" }, { "seconds", 60.0 } }));
    auto abdomen = series(".1.1.3.1", 10);
    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(manager().beginImageDownload(0, 6, abdomen, ws1, false, recorder));
    QTcpServer streamHost;
    ASSERT_TRUE(streamHost.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&streamHost, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = streamHost.nextPendingConnection()) {
            ++connections;
            socket->deleteLater();
        }
    });

    auto strangerAccount = service->createAccount("stranger");
    ASSERT_TRUE(strangerAccount);
    OtherUser stranger;
    ASSERT_TRUE(stranger.signIn(*service, *strangerAccount));
    int n = 0;
    for (const StrangerCase &c : kStrangerCases) {
        const QString id = QStringLiteral("req-%1").arg(n++);
        stranger.send(QStringLiteral("<iq type='%1' id='%2' to='%3'>%4</iq>")
                          .arg(c.type, id, deviceJid,
                              QString(c.payload).replace("%1", QString::number(streamHost.serverPort())))
                          .toUtf8());
    }
    // Answers and errors are never answered.
    stranger.send("<iq type='result' id='a-result' to='" + deviceJid.toUtf8() + "'/>");
    stranger.send("<iq type='error' id='an-error' to='" + deviceJid.toUtf8()
        + "'><error type='cancel'><item-not-found "
          "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    (void)QTest::qWaitFor(
        [&] {
            for (int i = 0; i < n; ++i)
                if (!stranger.answered(QStringLiteral("req-%1").arg(i))) return false;
            return true;
        },
        20000);
    QTest::qWait(1500); // for anything that must not come
    n = 0;
    for (const StrangerCase &c : kStrangerCases) {
        SCOPED_TRACE(c.name);
        const auto answer = stranger.answer(QStringLiteral("req-%1").arg(n++));
        if (!answer) {
            ADD_FAILURE() << "no answer";
            continue;
        }
        EXPECT_EQ(answer->type.toStdString(), c.answerType);
        EXPECT_EQ(answer->from, deviceJid) << "answered by the device";
        EXPECT_EQ(answer->errorType.toStdString(), c.errorType);
        EXPECT_EQ(answer->condition.toStdString(), c.condition);
        EXPECT_EQ(answer->count, 1);
    }
    EXPECT_FALSE(stranger.answered("a-result"));
    EXPECT_FALSE(stranger.answered("an-error"));
    EXPECT_EQ(connections, 0) << "a stranger's stream host was contacted";
    EXPECT_EQ(manager().bytestreamCount(), 0);
    ASSERT_EQ(manager().pendingFileMoveCount(), 1);
    EXPECT_EQ(manager().pendingFileMoves().at(0)->imagesLeftToReceive(), 7);
    EXPECT_TRUE(recorder->calls.empty());
    EXPECT_FALSE(cached(*abdomen, 0));
}

// The save screen downloads while the main thread is slower than the stream
// (each image callback holds it 200 ms): the client thread reads one text
// ahead and then waits, so at most two wait at once, and the images are
// handled one at a time, in order.
TEST_F(ImageTransferTest, WithASlowMainThreadAtMostTwoTextsWait)
{
    class SlowRecorder : public Recorder
    {
    public:
        void orbiskImageDownloaded(
            const std::shared_ptr<OrbiskImage> &image, qint32 index, qint32 remaining, qint32 total) override
        {
            Recorder::orbiskImageDownloaded(image, index, remaining, total);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            mostWaiting = std::max(mostWaiting, manager().queuedImageMessageCount());
        }
        int mostWaiting = 0;
    };
    manager().setSaveScreenIsDownloading(true);
    auto abdomen = series(".1.1.3.1", 10);
    auto slow = std::make_shared<SlowRecorder>();
    ASSERT_TRUE(manager().beginImageDownload(0, 9, abdomen, ws1, false, slow));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !slow->calls.empty() && slow->calls.back().remaining == 0; }, 30000));
    EXPECT_EQ(slow->mostWaiting, 2) << "one read ahead, and no more";
    ASSERT_EQ(slow->calls.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(slow->calls[size_t(i)].index, i);
    EXPECT_EQ(manager().queuedImageMessageCount(), 0);
    EXPECT_EQ(disconnectNotices.load(), 0);
}

// The save screen downloads a series while the main thread does not run:
// the client thread reads two stanzas and waits for the main thread.
class ClientThreadWaiting : public ImageTransferTest
{
protected:
    void SetUp() override
    {
        ImageTransferTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        manager().setSaveScreenIsDownloading(true);
        ASSERT_TRUE(manager().beginImageDownload(0, 6, abdomen, ws1, false, recorder));
        // sleep_for blocks this thread without running its event loop, unlike qWait. Queued images
        // therefore stay undelivered and the client thread is really left waiting when the test
        // body starts.
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }

    // These initializers run before SetUp, which already uses both objects.
    std::shared_ptr<Series> abdomen = series(".1.1.3.1", 10);
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(ClientThreadWaiting, AStopReleasesIt)
{
    manager().stopAllDownloads();
    // The client thread clears this flag after closing the streams, so a flag still up would mean
    // the stop returned without it.
    EXPECT_FALSE(thread.cleanUpDownloads.load())
        << "the client thread closed the streams; the stop did not give up";
    // Now the event loop runs again, and an image that had been posted before the stop would be
    // delivered here.
    QTest::qWait(500);
    EXPECT_TRUE(recorder->calls.empty()) << "nothing was posted for the waiting stanzas";
    EXPECT_EQ(manager().bytestreamCount(), 0);

    auto next = std::make_shared<Recorder>();
    ASSERT_TRUE(manager().beginImageDownload(0, 9, abdomen, ws1, false, next));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !next->calls.empty() && next->calls.back().remaining == 0; }, 30000));
    // Nothing was announced before the stop, so the cache can't shorten this download and all ten
    // images must be called.
    EXPECT_EQ(next->calls.size(), 10u);
}

// At exit the main thread takes no more queued images: the client thread
// waiting for it must still stop within the bounded wait, or it would run on
// while the process tears down what it uses.
TEST_F(ClientThreadWaiting, AnExitEndsIt)
{
    // The main thread sits in this call and delivers no queued image meanwhile, so the client
    // thread has to give up its wait by itself.
    const bool stopped = thread.terminate();
    if (!stopped) manager().stopAllDownloads(); // lets it go, so the test ends
    EXPECT_TRUE(stopped) << "the client thread was still waiting";
}

} // namespace
