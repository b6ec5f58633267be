// Image requests and their callbacks: missing ranges, the pending file moves,
// the delegate tables and the callback queue, the stop of all downloads; and
// image stanzas of a move as the XMPP client or a bytestream delivers them.
#include "Classes/core/Connection.h"
#include "Classes/core/Cryptography.h"
#include "Classes/core/OrbiskXMPFileMove.h"
#include "Classes/core/Series.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImage.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Platform/Security/Digest.h"
#include "Platform/Security/KeyStore.h"
#include "Platform/Security/RsaKey.h"
#include "TransferTestEnvironment.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QTcpServer>
#include <QTest>
#include <set>
#include <thread>

namespace
{

// Each call goes through sharedInstance(), so the tests share one manager; what a test leaves
// pending, registered or installed in it reaches the next one unless TearDown undoes it.
OrbiskDownloadManager &manager()
{
    return OrbiskDownloadManager::sharedInstance();
}

// Logs each announced image in arrival order. Tests keep it in a shared_ptr and compare the log
// with what the manager should have told this delegate.
class Recorder : public OrbiskDownloadManagerDelegate
{
public:
    // The count left is the one after this image: the first of seven is logged as index 0,
    // remaining 6, total 7, and the last as index 6, remaining 0.
    struct Call {
        QString seriesId;
        qint32 index, remaining, total;
    };
    // The manager outlives the recorder, so the recorder takes itself out of the delegate tables
    // before its memory goes.
    ~Recorder() override { manager().removeDelegate(this); }
    void orbiskImageDownloaded(
        const std::shared_ptr<OrbiskImage> &image, qint32 index, qint32 remaining, qint32 total) override
    {
        calls.push_back({ image->seriesId().value_or(QString()), index, remaining, total });
        // Runs after the call is logged and still inside the manager's delivery, so a hook can
        // call back into the manager from there, as the stop test does.
        if (onCall) onCall();
    }
    std::vector<Call> calls;
    std::function<void()> onCall;
};

// The road without a client thread: what is sent, withdrawn and shown is recorded.
struct FakeRoad {
    // Grows together with replyDelegates, one entry per sent command, so back() of both belongs to
    // the same request. The range test clears this list alone, after which equal indexes no longer
    // match.
    std::vector<std::shared_ptr<OrbiskXMPFileMove>> sent;
    std::vector<std::shared_ptr<XmppReplyDelegate>> replyDelegates;
    std::vector<const OrbiskXMPBase *> removedCommands;
    int withdrawals = 0;
    std::vector<QString> alerts;
    int disconnectNotices = 0;

    // The callbacks capture this object, so it must stay alive and in place while the road is
    // installed; the fixture's TearDown installs the application's road again before the fake is
    // destroyed.
    OrbiskDownloadManager::Road road()
    {
        OrbiskDownloadManager::Road r;
        r.sendOrbiskXMPCommand
            = [this](const std::shared_ptr<OrbiskXMPBase> &command, const std::shared_ptr<Connection> &,
                  const std::shared_ptr<XmppReplyDelegate> &delegate) {
                  // The cast gives null for a command that is not a file move, so a test that
                  // reads the move's fields would notice the wrong type at once.
                  sent.push_back(std::dynamic_pointer_cast<OrbiskXMPFileMove>(command));
                  replyDelegates.push_back(delegate);
              };
        r.removeMessagesWithDelegate = [this](const XmppReplyDelegate *) { ++withdrawals; };
        r.removeMessageWithCommand = [this](const OrbiskXMPBase *c) { removedCommands.push_back(c); };
        r.getClientJabberId = [] { return QStringLiteral("dev@tavro.test/iphone"); };
        // Together with cleanUpDownloads answering false this tells a stop that no client thread
        // has streams to close, so stopAllDownloads returns without waiting. The test of that wait
        // replaces both callbacks.
        r.requestCleanUpDownloads = [] { return false; };
        r.cleanUpDownloads = [] { return false; };
        r.alertDownloadDisconnect = [this] { ++disconnectNotices; };
        r.isOnClientThread = [] { return false; };
        r.showAlert = [this](const QString &title, const QString &) { alerts.push_back(title); };
        return r;
    }
};

// One request over a partly filled cache. Both ends of a range are inclusive, so { 0, 2 } stands
// for three images; an empty list means that beginImageDownload must return false and send
// nothing.
struct RangeCase {
    const char *name;
    std::set<int> cached;
    qint32 first, last;
    std::vector<std::pair<int, int>> ranges; // none: no move
};

class DownloadManagerTest : public TransferTest
{
protected:
    // The base class prepares the environment first, then the key store and the saved stores are
    // opened afresh. The fake road goes in before a test can ask for images, so nothing is handed
    // to a real client.
    void SetUp() override
    {
        TransferTest::SetUp();
        KeyStore::resetShared();
        manager().loadSavedStores();
        manager().setRoad(fake.road());
        // The device's own pair: envelope() wraps the message key with its public half, and the
        // manager needs the private half to open a sealed stanza.
        ASSERT_TRUE(CryptoUtilities::generateRSAKeyPair("Tavro"));
        workstationKey = RsaKey::generate(1024);
        ASSERT_TRUE(workstationKey);
        // Both workstations get the same public key, so a stanza signed with workstationKey
        // verifies for either of them and the sender address is what tells them apart.
        ws1 = workstation(QStringLiteral("ws1@tavro.test"));
        ws2 = workstation(QStringLiteral("ws2@tavro.test"));
        ct = std::make_shared<Series>();
        ct->setUid(QStringLiteral("1.2.840.1"));
        ct->setImageCount(10);
    }
    // The order matters: the stop still runs on the fake road, which lives in this fixture, and
    // the application's road replaces it before the fixture and its callbacks are destroyed.
    void TearDown() override
    {
        manager().stopAllDownloads();
        manager().setSaveScreenIsDownloading(false);
        manager().setRoad(OrbiskDownloadManager::applicationRoad());
        KeyStore::resetShared();
        TransferTest::TearDown();
    }

    // The public key is stored as base64 of its PKCS#1 form, the text against which the signatures
    // made by envelope() are checked.
    std::shared_ptr<Connection> workstation(const QString &jid)
    {
        auto c = std::make_shared<Connection>();
        c->setJabberID(jid);
        c->setPublicKey(Cryptography::base64StringFromData(workstationKey->publicPkcs1()));
        return c;
    }

    // Puts an image into the disk cache as if ws1 had delivered it. The three bytes are no real
    // picture; the range search needs the entry to exist, not to decode.
    void cache(const QString &seriesId, int index, bool thumbnail = false)
    {
        OrbiskImage image;
        image.setSeriesId(seriesId);
        image.setImageIndex(index);
        image.setOriginalImageData(QByteArray("png"));
        OrbiskImageManager::sharedInstance().saveOrbiskImageToDiskCache(
            image, QStringLiteral("ws1@tavro.test"), thumbnail);
    }

    // An image message as a workstation sends it, sealed for the device unless plain.
    XmlElement::Ptr imageStanza(const QString &moveId, const QString &seriesId, int index,
        const QString &from = QStringLiteral("ws1@tavro.test/agent"), bool plain = false,
        const RsaKey *signer = nullptr)
    {
        // The ImageData text is base64 for the three bytes "png", which the count-down test reads
        // back from the cache. The three-argument arg() fills the places in one pass, so a percent
        // sign in an id is not replaced a second time.
        const QString inner
            = QStringLiteral("<SOCKS5FileMoveResponse id=\"%1\"><SeriesID>%2</SeriesID><Index>%3</Index>"
                             "<WindowWidth>400</WindowWidth><WindowCenter>40</WindowCenter>"
                             "<ImageData>cG5n</ImageData></SOCKS5FileMoveResponse>")
                  .arg(moveId, seriesId, QString::number(index));
        return envelope(moveId, inner.toUtf8(), from, plain, signer);
    }

    // Wraps any inner XML as a workstation's message. A plain one carries the XML as a child
    // element with neither signature nor key; a sealed one carries base64 ciphertext as text, with
    // the signature and the wrapped key as attributes.
    XmlElement::Ptr envelope(const QString &moveId, const QByteArray &innerXml, const QString &from,
        bool plain, const RsaKey *signer = nullptr)
    {
        auto stanza = XmlElement::create("message");
        stanza->setAttribute("from", from);
        auto root = XmlElement::create("OrbiskXMP");
        root->setAttribute("Version", "1.0");
        root->setAttribute("id", moveId);
        if (plain) {
            root->addChild(XmlElement::parse(innerXml));
        } else {
            // Sixteen bytes each, an AES-128 key and one block of IV. Fixed values are enough
            // here, because the receiver takes both from the wrapped key attribute.
            const QByteArray key(16, '\x11'), iv(16, '\x22');
            auto cipher = CryptoUtilities::encryptDataWithAES(innerXml, iv, key);
            // The signature covers the SHA-1 digest of the ciphertext, not of the XML inside.
            // Without an explicit signer the workstation's own key signs; the test with a
            // stranger's key changes this step alone, so decryption would still succeed.
            auto signature = (signer ? signer : workstationKey.get())->signSha1Digest(Digest::sha1(*cipher));
            // The IV comes first and the key second, 32 bytes in one RSA block. The receiver
            // splits them by position, so swapping them would spoil every sealed stanza.
            auto wrapped
                = CryptoUtilities::encryptDataWithRSA(CryptoUtilities::getRSAPublicKeyRef("Tavro"), iv + key);
            root->setAttribute("signature", Cryptography::base64StringFromData(*signature));
            root->setAttribute("key", Cryptography::base64StringFromData(*wrapped));
            root->setStringValue(Cryptography::base64StringFromData(*cipher));
        }
        stanza->addChild(root);
        return stanza;
    }

    // Counts cache files of any series and workstation anywhere below the test's folder, so an
    // image stored under an unexpected name or folder is noticed too, which isCached() could not
    // show.
    int cacheFileCount() const
    {
        int count = 0;
        for (QDirIterator it(tempPath(), { "*.cache" }, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext(); it.next())
            ++count;
        return count;
    }

    // Looks under the series ct and the workstation ws1 only, the pair that requestAll() asks for.
    bool isCached(int index, bool thumbnail = false)
    {
        return OrbiskImageManager::sharedInstance().orbiskImageIsCached(
            index, *ct->uid(), QStringLiteral("ws1@tavro.test"), thumbnail);
    }

    // Asks ws1 for the full images 0 to last, seven by default, and returns the move that was
    // sent. Null means the manager sent none, so callers assert on the result before using it.
    std::shared_ptr<OrbiskXMPFileMove> requestAll(const std::shared_ptr<Recorder> &recorder, qint32 last = 6)
    {
        if (!manager().beginImageDownload(0, last, ct, ws1, false, recorder)) return nullptr;
        return fake.sent.back();
    }

    FakeRoad fake;
    std::shared_ptr<RsaKey> workstationKey;
    std::shared_ptr<Connection> ws1, ws2;
    std::shared_ptr<Series> ct;
};

TEST_F(DownloadManagerTest, OneRangePerRunOfMissingImages)
{
    // In the first case images 3, 4 and 5 of 0 to 9 are cached, which leaves 0-2 and 6-9: two
    // ranges and 3 + 4 = 7 images to receive. The last two cases are invalid requests that must be
    // refused like a fully cached one.
    const std::vector<RangeCase> cases = {
        { "a gap in the middle", { 3, 4, 5 }, 0, 9, { { 0, 2 }, { 6, 9 } } },
        { "the start cached", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, 0, 99, { { 10, 99 } } },
        { "scattered", { 1, 3 }, 0, 4, { { 0, 0 }, { 2, 2 }, { 4, 4 } } },
        { "every image cached", { 2, 3 }, 2, 3, {} },
        { "first after last", {}, 5, 4, {} },
        { "a negative first index", {}, -3, 2, {} },
    };
    // SetUp gives the series ten images, but one case asks up to index 99.
    ct->setImageCount(1000);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one series, so images cached for the case before would otherwise change
        // the ranges of this one.
        OrbiskImageManager::sharedInstance().clearEntireCache();
        for (int index : c.cached)
            cache(*ct->uid(), index);
        fake.sent.clear();
        const bool sent = manager().beginImageDownload(c.first, c.last, ct, ws1, false, nullptr);
        ASSERT_EQ(sent, !c.ranges.empty());
        if (!sent) {
            EXPECT_TRUE(fake.sent.empty());
            continue;
        }
        auto move = fake.sent.back();
        std::vector<std::pair<int, int>> ranges;
        int count = 0;
        for (const auto &r : move->ranges()) {
            ranges.emplace_back(r->startIndex(), r->endIndex());
            // Both ends belong to the range, hence the + 1: { 2, 2 } is one image, not none.
            count += r->endIndex() - r->startIndex() + 1;
        }
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_EQ(move->imagesLeftToReceive(), count);
        EXPECT_EQ(move->totalImages(), count);
        // A full move still pending would mark the series as downloading, and the next case would
        // be refused for that reason instead of being searched.
        manager().stopAllDownloads();
    }
}

TEST_F(DownloadManagerTest, AHugeRangeIsWalkedOnlyUpToTheBound)
{
    // The image count is raised as well, so that the limit seen below is the manager's own bound
    // and not the size of the series.
    ct->setImageCount(std::numeric_limits<qint32>::max());
    ASSERT_TRUE(manager().beginImageDownload(0, std::numeric_limits<qint32>::max(), ct, ws1, false, nullptr));
    ASSERT_EQ(fake.sent.back()->ranges().size(), 1u);
    // The walk starts at index 0 and ends are inclusive, so a request of kMaxImagesPerRequest
    // images ends one below that number.
    EXPECT_EQ(fake.sent.back()->ranges()[0]->endIndex(), OrbiskDownloadManager::kMaxImagesPerRequest - 1);
    EXPECT_EQ(fake.sent.back()->totalImages(), OrbiskDownloadManager::kMaxImagesPerRequest);
}

TEST_F(DownloadManagerTest, TheMoveIsASocks5RequestFromTheManager)
{
    ASSERT_TRUE(manager().beginImageDownload(0, 0, ct, ws1, true, nullptr));
    auto thumbnail = fake.sent.back();
    EXPECT_TRUE(thumbnail->requestViaTURN());
    EXPECT_TRUE(thumbnail->requestThumbnail());
    EXPECT_EQ(thumbnail->thumbnailWidth(), 100);
    EXPECT_EQ(thumbnail->thumbnailHeight(), 100);
    EXPECT_EQ(thumbnail->destJid(), QStringLiteral("dev@tavro.test/iphone"));
    EXPECT_EQ(thumbnail->seriesId(), *ct->uid());
    EXPECT_EQ(thumbnail->connection(), ws1);
    EXPECT_EQ(fake.replyDelegates.back(), manager().replyDelegate());
    EXPECT_TRUE(manager().hasBeenLessThanNSecondsSinceLastRead(30));

    // The pending thumbnail move does not block a full request for the same series, so two moves
    // are pending afterwards. The width of -1 marks a request that asks for no scaling to a
    // thumbnail.
    ASSERT_TRUE(manager().beginImageDownload(0, 9, ct, ws1, false, nullptr));
    EXPECT_FALSE(fake.sent.back()->requestThumbnail());
    EXPECT_EQ(fake.sent.back()->thumbnailWidth(), -1);
    EXPECT_EQ(manager().pendingFileMoveCount(), 2);
}

TEST_F(DownloadManagerTest, ASeriesThatIsDownloadingOnlyRegistersTheNextCaller)
{
    // The two recorders name different workstations. A delegate is registered under workstation,
    // series and kind, so the refused call for ws2 registers under a key that the running move
    // from ws1 never announces.
    auto first = std::make_shared<Recorder>();
    auto second = std::make_shared<Recorder>();
    auto move = requestAll(first, 9);
    ASSERT_TRUE(move);
    EXPECT_TRUE(manager().isSeriesDownloading(ct));
    EXPECT_FALSE(manager().beginImageDownload(0, 9, ct, ws2, false, second))
        << "even from another workstation";
    EXPECT_FALSE(manager().beginSeriesDownload(ct, nullptr, nullptr, ws1, true));
    EXPECT_EQ(fake.sent.size(), 1u);
    EXPECT_TRUE(manager().beginImageDownload(0, 0, ct, ws1, true, nullptr)) << "thumbnails still go";

    // The second caller hears of the running move's images only when it named the same workstation.
    auto third = std::make_shared<Recorder>();
    // False means that no new move was sent, not that the call did nothing: the recorder is now
    // registered and hears of the move already running.
    EXPECT_FALSE(manager().beginImageDownload(0, 9, ct, ws1, false, third));
    // On the main thread the callbacks have run by the time this call returns, so the counts can
    // be checked without processing events. Stanzas from another thread need that step.
    manager().xmppClientDidReceiveMessage(nullptr, imageStanza(move->messageId(), *ct->uid(), 0));
    EXPECT_EQ(first->calls.size(), 1u);
    EXPECT_TRUE(second->calls.empty());
    EXPECT_EQ(third->calls.size(), 1u);
}

TEST_F(DownloadManagerTest, OnlyOneFullMoveIsAllowedAtATime)
{
    ASSERT_TRUE(manager().beginImageDownload(0, 0, ct, ws1, true, nullptr));
    EXPECT_TRUE(manager().shouldAllowDownload(true)) << "thumbnail moves do not count";
    EXPECT_TRUE(fake.alerts.empty());
    ASSERT_TRUE(manager().beginImageDownload(0, 9, ct, ws1, false, nullptr));
    // The argument decides whether a refusal is shown to the user: false refuses silently, true
    // raises the alert checked below.
    EXPECT_FALSE(manager().shouldAllowDownload(false));
    EXPECT_TRUE(fake.alerts.empty());
    EXPECT_FALSE(manager().shouldAllowDownload(true));
    EXPECT_EQ(fake.alerts, std::vector<QString> { QStringLiteral("Download Alert") });
    manager().stopAllDownloads();
    EXPECT_TRUE(manager().shouldAllowDownload(true));
    EXPECT_FALSE(manager().isSeriesDownloading(ct));
}

TEST_F(DownloadManagerTest, AMoveOfSevenCountsDownAndIsCachedAndAnnounced)
{
    auto recorder = std::make_shared<Recorder>();
    auto move = requestAll(recorder);
    ASSERT_TRUE(move);
    // The acknowledgement comes first and counts nothing.
    auto ack = envelope(move->messageId(),
        QStringLiteral("<SOCKS5FileMoveResponse id=\"%1\" Status=\"ACCEPTED\"></SOCKS5FileMoveResponse>")
            .arg(move->messageId())
            .toUtf8(),
        QStringLiteral("ws1@tavro.test/agent"), false);
    // The same stanza object goes to two readers, so neither may decrypt it in place; comparing
    // the text before and after catches a change made by either.
    const QByteArray before = ack->compactXML();
    manager().xmppClientDidReceiveMessage(nullptr, ack);
    manager().replyDelegate()->xmppClientDidReceiveMessage(nullptr, ack);
    EXPECT_EQ(ack->compactXML(), before) << "the other reader's stanza is left as it came";
    EXPECT_EQ(move->imagesLeftToReceive(), 7);

    // The move asked for 0 to 6, so each image lowers the count by one and the seventh ends the
    // move.
    for (int index = 0; index < 7; ++index)
        manager().xmppClientDidReceiveMessage(nullptr, imageStanza(move->messageId(), *ct->uid(), index));
    ASSERT_EQ(recorder->calls.size(), 7u);
    for (int index = 0; index < 7; ++index) {
        EXPECT_EQ(recorder->calls[index].index, index);
        EXPECT_EQ(recorder->calls[index].remaining, 6 - index);
        EXPECT_EQ(recorder->calls[index].total, 7);
        EXPECT_TRUE(isCached(index));
    }
    EXPECT_EQ(manager().pendingFileMoveCount(), 0);
    EXPECT_EQ(fake.removedCommands, std::vector<const OrbiskXMPBase *> { move.get() })
        << "a finished move's command leaves the outgoing queue";
    auto image = OrbiskImageManager::sharedInstance().getOrbiskImageFromDiskCache(
        3, *ct->uid(), QStringLiteral("ws1@tavro.test"), false);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->originalImageData(), QByteArray("png"));
    EXPECT_EQ(image->windowWidth(), 400.0);

    // The move is over: a late stanza of it is nobody's.
    manager().xmppClientDidReceiveMessage(nullptr, imageStanza(move->messageId(), *ct->uid(), 7));
    EXPECT_EQ(recorder->calls.size(), 7u);
}

TEST_F(DownloadManagerTest, StanzasThatMustNotBeKept)
{
    // A valid key pair that no connection knows, so a stanza signed with it is well formed and
    // fails at the signature check alone.
    auto stranger = RsaKey::generate(1024);
    ASSERT_TRUE(stranger);
    struct Case {
        const char *name;
        std::function<XmlElement::Ptr(const QString &moveId)> stanza;
        // Whether the stanza uses up one of the move's images although it is thrown away. It does
        // when sender and move id match the move, so a rejected image cannot keep the move from
        // reaching zero.
        bool counted;
    };
    const QString uid = *ct->uid();
    // The stanza from ws2 is correctly signed, since both workstations share one key here; it is
    // turned away by its sender alone. The next four come from ws1 and name the right move, so
    // they are counted but neither cached nor announced.
    const std::vector<Case> cases = {
        { "from another workstation",
            [&](const QString &id) { return imageStanza(id, uid, 0, "ws2@tavro.test/agent"); }, false },
        { "unsigned, in the clear",
            [&](const QString &id) { return imageStanza(id, uid, 0, "ws1@tavro.test/a", true); }, true },
        { "signed by another key",
            [&](const QString &id) {
                return imageStanza(id, uid, 0, "ws1@tavro.test/a", false, stranger.get());
            },
            true },
        { "another series", [&](const QString &id) { return imageStanza(id, "1.2.999", 0); }, true },
        { "a series uid that climbs out", [&](const QString &id) { return imageStanza(id, "../x", 0); },
            true },
        { "an unknown move id", [&](const QString &) { return imageStanza("NOT-A-MOVE", uid, 0); }, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OrbiskImageManager::sharedInstance().clearEntireCache();
        auto recorder = std::make_shared<Recorder>();
        // Two images are requested, 0 and 1, so a counted stanza leaves one to receive and an
        // uncounted one leaves two.
        auto move = requestAll(recorder, 1);
        ASSERT_TRUE(move);
        manager().xmppClientDidReceiveMessage(nullptr, c.stanza(move->messageId()));
        EXPECT_EQ(move->imagesLeftToReceive(), c.counted ? 1 : 2);
        EXPECT_TRUE(recorder->calls.empty());
        EXPECT_EQ(cacheFileCount(), 0) << "nothing written, in the cache or beside it";
        manager().stopAllDownloads();
    }
}

TEST_F(DownloadManagerTest, DelegatesArePerKeyAndOncePerKey)
{
    auto viewer = std::make_shared<Recorder>();
    auto list = std::make_shared<Recorder>();
    auto move = requestAll(viewer);
    ASSERT_TRUE(move);
    const QString uid = *ct->uid();
    // requestAll() has already registered the viewer under this key, so a second entry would show
    // up as two calls for one image.
    manager().addImageDownloadDelegate(viewer, uid, "ws1@tavro.test", false); // twice under one key
    manager().addImageDownloadDelegate(list, uid, "ws1@tavro.test", false);
    manager().addImageDownloadDelegate(list, uid, "ws1@tavro.test", true);
    // A null delegate must be accepted and ignored, as callers without an interest in progress
    // pass one.
    manager().addImageDownloadDelegate(nullptr, uid, "ws1@tavro.test", true);
    manager().xmppClientDidReceiveMessage(nullptr, imageStanza(move->messageId(), uid, 0));
    EXPECT_EQ(viewer->calls.size(), 1u);
    EXPECT_EQ(list->calls.size(), 1u);

    manager().removeDelegate(list.get()); // from both keys
    manager().xmppClientDidReceiveMessage(nullptr, imageStanza(move->messageId(), uid, 1));
    EXPECT_EQ(viewer->calls.size(), 2u);
    EXPECT_EQ(list->calls.size(), 1u);
    // The series id holds a percent place on purpose: a key built by replacing one place after the
    // other would put a later argument into it.
    EXPECT_EQ(OrbiskDownloadManager::getImageDownloadKey("1.2.%1", "ws1@tavro.test", true),
        QStringLiteral("ws1@tavro.test:1.2.%1:T"));
}

TEST_F(DownloadManagerTest, RecordsQueuedBeforeARemovalAreStillDelivered)
{
    auto viewer = std::make_shared<Recorder>();
    auto move = requestAll(viewer);
    ASSERT_TRUE(move);
    // Queued on another thread, as the client thread does; delivered by a posted dispatch.
    std::thread([&] {
        // The join below makes sure the record is queued before the main thread looks, and the
        // main loop has not run yet, so the count is exactly one.
        manager().xmppClientDidReceiveMessage(nullptr, imageStanza(move->messageId(), *ct->uid(), 0));
    }).join();
    EXPECT_EQ(manager().queuedCallbackCount(), 1);
    // The receivers of a record are settled when it is queued, so this removal affects stanzas
    // that arrive later, not the one already waiting.
    manager().removeDelegate(viewer.get());
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer->calls.size(), 1u);
    std::thread([&] {
        manager().xmppClientDidReceiveMessage(nullptr, imageStanza(move->messageId(), *ct->uid(), 1));
    }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer->calls.size(), 1u);
}

TEST_F(DownloadManagerTest, AStopFromInsideACallbackDropsWhatIsStillQueued)
{
    auto viewer = std::make_shared<Recorder>();
    auto move = requestAll(viewer);
    ASSERT_TRUE(move);
    // The hook stops and restarts from inside a delivery, so the manager must cope with its queue
    // and its list of moves changing while it dispatches.
    viewer->onCall = [&] {
        manager().stopAllDownloads();
        // and asks again, as the viewer's restart does
        manager().beginImageDownload(5, 6, ct, ws1, false, viewer);
    };
    // Queues images 0, 1 and 2 without delivering them, so the stop in the first callback finds
    // two records still waiting.
    std::thread([&] {
        for (int index = 0; index < 3; ++index)
            manager().xmppClientDidReceiveMessage(nullptr, imageStanza(move->messageId(), *ct->uid(), index));
    }).join();
    EXPECT_EQ(manager().queuedCallbackCount(), 3);
    QCoreApplication::processEvents();
    // Three were queued; the first was delivered and its callback stopped everything, which
    // dropped the other two. Images 5 and 6 of the new request have not arrived yet.
    EXPECT_EQ(viewer->calls.size(), 1u);
    EXPECT_EQ(manager().queuedCallbackCount(), 0);
    EXPECT_EQ(fake.withdrawals, 1) << "the stopped move's command leaves the outgoing queue";
    ASSERT_EQ(manager().pendingFileMoveCount(), 1) << "only the new request";
    // The registration survived the stop.
    auto again = fake.sent.back();
    // Without this the next delivery would stop the new move and start yet another one.
    viewer->onCall = nullptr;
    manager().xmppClientDidReceiveMessage(nullptr, imageStanza(again->messageId(), *ct->uid(), 5));
    EXPECT_EQ(viewer->calls.size(), 2u);
}

TEST_F(DownloadManagerTest, StopWaitsForTheClientThreadToCloseTheStreams)
{
    // Stands for the client thread's pending clean-up: the manager's request sets it, and the
    // client clears it once the streams are closed.
    std::atomic<bool> flag { false };
    std::atomic<int> cleanUps { 0 };
    auto road = fake.road();
    // Returning true tells the stop that a clean-up was handed to the client thread and has to be
    // waited for; cleanUpDownloads is what it then polls.
    road.requestCleanUpDownloads = [&] {
        flag = true;
        return true;
    };
    road.cleanUpDownloads = [&] { return flag.load(); };
    manager().setRoad(road);
    // Plays the client thread. The 50 ms pause leaves a stop that does not wait enough time to
    // return early, with the flag still set, and so to fail the check below.
    std::thread client([&] {
        while (!flag)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        manager().cleanUpAllSockets();
        ++cleanUps;
        // Cleared last: the main thread goes on as soon as it sees false, so the sockets must be
        // closed and the count raised by then.
        flag = false;
    });
    ASSERT_TRUE(manager().beginImageDownload(0, 9, ct, ws1, false, nullptr));
    manager().stopAllDownloads();
    EXPECT_FALSE(flag.load()) << "returns only after the clean-up";
    client.join();
    EXPECT_EQ(cleanUps.load(), 1);
    EXPECT_EQ(manager().pendingFileMoveCount(), 0);
    // The installed road refers to flag, a local of this test, and TearDown calls stopAllDownloads
    // once more, so the road has to be replaced before this function ends.
    manager().setRoad(fake.road()); // the locals above go now
}

TEST_F(DownloadManagerTest, TheStreamInitiationAnswerByteForByte)
{
    auto offer = XmlElement::parse(QByteArray(
        "<iq type=\"set\" from=\"ws1@tavro.test/agent\" to=\"dev@tavro.test/iphone\" id=\"si-7\">"
        "<si xmlns=\"http://jabber.org/protocol/si\" id=\"abc\" "
        "profile=\"http://jabber.org/protocol/si/profile/file-transfer\">"
        "<feature xmlns=\"http://jabber.org/protocol/feature-neg\"><x xmlns=\"jabber:x:data\" type=\"form\">"
        "<field var=\"stream-method\" "
        "type=\"list-single\"><option><value>http://jabber.org/protocol/ibb</value>"
        "</option></field></x></feature></si></iq>"));
    ASSERT_TRUE(offer);
    // The sender of the offer becomes the receiver and the iq id is kept, while the id and profile
    // of the si element are not repeated. Comparing bytes also fixes the order of attributes and
    // the quoting.
    EXPECT_EQ(OrbiskDownloadManager::streamInitiationAnswer(*offer)->compactXML(),
        QByteArray("<iq type=\"result\" to=\"ws1@tavro.test/agent\" id=\"si-7\">"
                   "<si xmlns=\"http://jabber.org/protocol/si\"><feature "
                   "xmlns=\"http://jabber.org/protocol/feature-neg\">"
                   "<x xmlns=\"jabber:x:data\" type=\"submit\"><field var=\"stream-method\">"
                   "<value>http://jabber.org/protocol/bytestreams</value></field></x></feature></si></iq>"));
}

// The client leaves every stream negotiation to the manager, which gives
// each exactly one answer: the stream-initiation answer, a started endpoint
// (it answers later), or the refusal its protocol names.
class SentStanzas : public XmppClient
{
public:
    bool isConnected() const override { return true; }
    void authenticate() override { }
    // Keeps a copy, because the reference is good only for the length of the call and the tests
    // read the answers later.
    void sendElement(const XmlElement &stanza) override { sent.push_back(stanza.copy()); }
    std::vector<RosterEntry> sortedRosterEntries() const override { return {}; }
    std::vector<XmlElement::Ptr> sent;
};

// One incoming iq and the answer expected for it. Sender and type go into the iq itself; the
// payload may hold %1 where the port of the local stream host belongs.
struct NegotiationCase {
    const char *name;
    const char *from;
    const char *type;
    const char *payload;
    const char *answer; // "result", an error condition, or "" for none
};

// GoogleTest finds this overload by the argument's type and prints the case's name in failure
// messages instead of its raw bytes.
void PrintTo(const NegotiationCase &c, std::ostream *os)
{
    *os << c.name;
}

const char kSiPayload[] = "<si xmlns='http://jabber.org/protocol/si' id='s' profile='p'/>";
const char kOfferPayload[] = "<query xmlns='http://jabber.org/protocol/bytestreams' sid='s' mode='tcp'>"
                             "<streamhost jid='h' host='127.0.0.1' port='%1'/></query>";

class Negotiation : public DownloadManagerTest, public ::testing::WithParamInterface<NegotiationCase>
{
};

TEST_P(Negotiation, GetsOneAnswerOrNone)
{
    const NegotiationCase &c = GetParam();
    // A pending move is what entitles a workstation to open a stream. ws1 has one here and ws2 has
    // none, so the same payload can get a result from one and a refusal from the other.
    ASSERT_TRUE(manager().beginImageDownload(0, 0, ct, ws1, false, nullptr)) << "ws1 has a move pending";
    QTcpServer silentHost; // accepts, never speaks SOCKS5: an endpoint stays connecting
    ASSERT_TRUE(silentHost.listen(QHostAddress::LocalHost));
    // replace() leaves a payload without the place untouched, while arg() would warn about an
    // argument too many.
    const QString payload = QString(c.payload).replace("%1", QString::number(silentHost.serverPort()));
    auto iq = XmlElement::parse(
        QStringLiteral("<iq type='%1' from='%2' id='n-1'>%3</iq>").arg(c.type, c.from, payload));
    ASSERT_TRUE(iq);
    SentStanzas client;
    manager().xmppClientDidReceiveIQ(&client, iq);
    if (QString(c.answer).isEmpty()) {
        EXPECT_TRUE(client.sent.empty());
    } else {
        ASSERT_EQ(client.sent.size(), 1u);
        const auto &answer = client.sent[0];
        EXPECT_EQ(answer->attribute("to"), QString(c.from));
        EXPECT_EQ(answer->attribute("id"), QString("n-1"));
        const auto error = answer->elementForName("error");
        // A refusal is recognised by the name of the first child of its error element, such as
        // forbidden; an answer without an error element is judged by its type.
        EXPECT_EQ(
            error ? error->children().at(0)->localName() : *answer->attribute("type"), QString(c.answer));
    }
    EXPECT_EQ(manager().bytestreamCount(), 0) << "no connection for what was refused";
    manager().cleanUpAllSockets();
}

// A TCP offer from ws1 is absent, as it would open a stream; the test after this one covers it.
// The last case shows that the first payload element decides. Tests are named by index, since test
// names may not contain the spaces of the case names.
INSTANTIATE_TEST_SUITE_P(FromEverySender, Negotiation,
    ::testing::Values(NegotiationCase { "initiation from the pending workstation", "ws1@tavro.test/agent",
                          "set", kSiPayload, "result" },
        NegotiationCase {
            "initiation from another workstation", "ws2@tavro.test/agent", "set", kSiPayload, "forbidden" },
        NegotiationCase { "offer from another workstation", "ws2@tavro.test/agent", "set", kOfferPayload,
            "not-acceptable" },
        NegotiationCase { "offer in UDP mode", "ws1@tavro.test/agent", "set",
            "<query xmlns='http://jabber.org/protocol/bytestreams' sid='s' mode='udp'/>", "not-acceptable" },
        NegotiationCase { "stream host query", "ws1@tavro.test/agent", "get",
            "<query xmlns='http://jabber.org/protocol/bytestreams'/>", "service-unavailable" },
        NegotiationCase {
            "initiation query", "ws1@tavro.test/agent", "get", kSiPayload, "service-unavailable" },
        NegotiationCase { "a result is not answered", "ws2@tavro.test/agent", "result", kSiPayload, "" },
        NegotiationCase { "an error is not answered", "ws2@tavro.test/agent", "error", kOfferPayload, "" },
        NegotiationCase { "another protocol is not the manager's", "ws2@tavro.test/agent", "get",
            "<query xmlns='http://jabber.org/protocol/disco#info'/>", "" },
        NegotiationCase { "an offer behind another payload is not one", "ws1@tavro.test/agent", "set",
            "<x xmlns='urn:tavro:probe'/><query xmlns='http://jabber.org/protocol/bytestreams' sid='s' "
            "mode='tcp'/>",
            "" }),
    [](const ::testing::TestParamInfo<NegotiationCase> &info) { return std::to_string(info.index); });

TEST_F(DownloadManagerTest, AnOfferAgainWhileItsEndpointConnectsIsAnsweredOnceAndOnlyByItsSender)
{
    ASSERT_TRUE(manager().beginImageDownload(0, 0, ct, ws1, false, nullptr));
    QTcpServer silentHost;
    ASSERT_TRUE(silentHost.listen(QHostAddress::LocalHost));
    const QString payload = QString(kOfferPayload).replace("%1", QString::number(silentHost.serverPort()));
    // The id stays o-1 for each sender, so a repeated offer and another sender's offer differ in
    // the from attribute alone.
    auto offer = [&](const char *from) {
        return XmlElement::parse(
            QStringLiteral("<iq type='set' from='%1' id='o-1'>%2</iq>").arg(from, payload));
    };
    SentStanzas client;
    // The host accepts the connection but never speaks, so the endpoint stays connecting: one
    // stream is counted and no answer has gone out yet.
    manager().xmppClientDidReceiveIQ(&client, offer("ws1@tavro.test/agent"));
    EXPECT_EQ(manager().bytestreamCount(), 1);
    manager().xmppClientDidReceiveIQ(&client, offer("ws1@tavro.test/agent"));
    EXPECT_TRUE(client.sent.empty()) << "its endpoint answers it";
    EXPECT_EQ(manager().bytestreamCount(), 1);
    // ws2 has no move pending, so its offer is refused at once and opens no stream. Had the id
    // alone been compared, it would have passed as a repeat and got no answer.
    manager().xmppClientDidReceiveIQ(&client, offer("ws2@tavro.test/agent"));
    ASSERT_EQ(client.sent.size(), 1u) << "the same id from another sender is that sender's own offer";
    EXPECT_EQ(client.sent[0]->attribute("to"), QString("ws2@tavro.test/agent"));
    EXPECT_EQ(manager().bytestreamCount(), 1);
    // Closes the endpoint that is still connecting while the client and the silent host, both
    // locals of this test, still exist.
    manager().cleanUpAllSockets();
}

TEST_F(DownloadManagerTest, TheSavedStoresAreReadOnceWhenBothThreadsAskFirst)
{
    std::atomic<bool> pinKnown { false };
    PinProvider::setReader([&]() -> std::optional<QString> {
        if (!pinKnown) return std::nullopt;
        return QStringLiteral("1234");
    });
    OrbiskDownloadManager &m = manager();
    m.loadSavedStores(); // no PIN yet: not read
    // The count runs on across loads, and SetUp has asked for one already, so the test compares
    // with this value instead of expecting 1.
    const int before = m.storeLoadCount();
    pinKnown = true;
    std::vector<std::thread> threads;
    std::atomic<bool> go { false };
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // The threads spin until all eight have been created, so their calls fall close
            // together and a load not guarded against the others would be likely to run twice.
            while (!go)
                std::this_thread::yield();
            // Fetching the manager is enough to make it read the stores when an earlier attempt
            // had no PIN; the threads call nothing else.
            OrbiskDownloadManager::sharedInstance();
        });
    go = true;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(m.storeLoadCount(), before + 1);
}

} // namespace
