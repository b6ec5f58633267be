// The image road end to end against the running test service (start it with
// tests/service/start --dir DIR and set TAVRO_SERVICE_DIR=DIR): a 300-image
// 512² 16-bit move through the workstation's own stream host and through the
// server's proxy, in images per second and time to the first cached image,
// against the same stream host read by a plain socket that only counts bytes;
// and the process's resident memory while the move runs.
#include "Classes/core/OrbiskXMPFileMove.h"
#include "Classes/core/Series.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImage.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Platform/Foundation/HeapTuning.h"
#include "Platform/Xmpp/BytestreamEndpoint.h"
#include "Platform/Xmpp/TcpStream.h"
#include "support/BenchSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>
#include <atomic>
#include <cstdio>

namespace
{

const QString kCt300 = QStringLiteral("1.2.826.0.1.3680043.9.7433.1.1.1.1");
constexpr int kImages = 300;

// Reads the kernel's own figure, so it works on Linux and gives 0 where the file or the line is
// missing. From "VmRSS:   12345 kB", mid(6) drops the label, trimming drops the blanks and the
// first word is 12345.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

class Counter : public OrbiskDownloadManagerDelegate
{
public:
    // Borrowed: it has to be set before the first callback and must outlive the last one.
    QElapsedTimer *clock = nullptr;
    // -1 means that no image has arrived yet.
    qint64 firstMs = -1, lastMs = -1;
    int images = 0;
    std::vector<qint64> rssAtImage;
    void orbiskImageDownloaded(const std::shared_ptr<OrbiskImage> &, qint32, qint32, qint32) override
    {
        if (firstMs < 0) firstMs = clock->elapsed();
        lastMs = clock->elapsed();
        ++images;
        // Entry n is the memory after image n + 1. Reading it takes place inside the callback, so
        // its small cost is part of the manager's time.
        rssAtImage.push_back(residentKiB());
    }
};

// The baseline: answers the stream offers itself and only counts the bytes.
class RawReader : public XmppClientDelegate, public BytestreamEndpointDelegate
{
public:
    // Atomic because the callbacks write these while the waiting code in main reads them, possibly
    // from another thread.
    std::atomic<bool> active { false };
    std::atomic<qint64> bytes { 0 };
    std::atomic<bool> closed { false };
    std::atomic<qint64> firstByteMs { -1 };
    QElapsedTimer *clock = nullptr;
    QString ownJid;
    std::unique_ptr<BytestreamEndpoint> endpoint;

    void clientDidReceiveIQ(XmppClient *client, const XmlElement::Ptr &iq) override
    {
        // Off during the manager's runs, so that only one side answers an offer.
        if (!active) return;
        // Tested before the plain "set" case, since an offer is an IQ of that type too. A new
        // offer replaces the endpoint of the previous run.
        if (BytestreamEndpoint::isOffer(*iq)) {
            endpoint = std::make_unique<BytestreamEndpoint>(*client, *iq, ownJid);
            endpoint->start(this);
            return;
        }
        // The workstation first asks to start a stream and has to be accepted before it offers
        // hosts. The answer is built by the manager's own function, so both sides reply alike.
        if (iq->attribute(QStringLiteral("type")) == QStringLiteral("set")
            && iq->elementForName(QStringLiteral("si")))
            client->sendElement(*OrbiskDownloadManager::streamInitiationAnswer(*iq));
    }
    void bytestreamDidSucceed(BytestreamEndpoint *, TcpStream *stream) override
    {
        auto *socket = stream->findChild<QTcpSocket *>();
        // Cuts the stream object off from its socket; otherwise it would go on receiving the
        // socket's signals beside the counter.
        socket->disconnect(stream);
        auto count = [this, socket] {
            // readAll takes all that is buffered, including bytes that came in before this handler
            // was connected. An empty read does not count as the first byte.
            const QByteArray chunk = socket->readAll();
            if (!chunk.isEmpty() && firstByteMs < 0) firstByteMs = clock->elapsed();
            bytes += chunk.size();
        };
        QObject::connect(socket, &QTcpSocket::readyRead, socket, count);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, count] {
            // The last bytes are drained before closed is set, so whoever sees closed also sees
            // the full total.
            count();
            closed = true;
        });
    }
    // A failure ends the wait as well, so the run does not sit until the timeout.
    void bytestreamDidFail(BytestreamEndpoint *) override { closed = true; }
};

struct Run {
    double seconds = 0, firstMs = 0, imagesPerSecond = 0;
    qint64 rssBefore = 0, rssAt50 = 0, rssPeak = 0, rssAtEnd = 0;
};

} // namespace

int main(int argc, char **argv)
{
    HeapTuning::keepLargeBuffersInTheHeap(); // as the program does (main.cpp)
    QCoreApplication app(argc, argv);
    OrbiskDownloadManager &manager = OrbiskDownloadManager::sharedInstance();
    // Declared before the session that is given its address, and therefore destroyed after it.
    RawReader raw;
    auto session = BenchSession::signIn(QStringLiteral("Radiology A"), { &raw });
    // Exit code 0 when there is no service to measure, 1 when the service runs but signing in
    // failed.
    if (!session) return BenchSession::serviceIsRunning() ? 1 : 0;
    raw.ownJid = session->deviceJid();
    const TestService &service = session->service();
    const auto &ws1 = session->workstation();
    auto series = std::make_shared<Series>();
    series->setUid(kCt300);
    series->setImageCount(kImages);

    auto managerRun = [&]() {
        Run run;
        // Clearing the cache and taking the first memory reading happen before the clock starts.
        OrbiskImageManager::sharedInstance().clearEntireCache();
        QElapsedTimer clock;
        auto counter = std::make_shared<Counter>();
        counter->clock = &clock;
        run.rssBefore = residentKiB();
        clock.start();
        manager.beginImageDownload(0, kImages - 1, series, ws1, false, counter);
        // A timeout is only printed. The rate below divides the images that did arrive, so it
        // still describes the run.
        if (!runMainLoopUntil([&] { return counter->images >= kImages; }, 300000))
            std::printf("  timed out\n");
        run.seconds = clock.elapsed() / 1000.0;
        run.firstMs = double(counter->firstMs);
        run.imagesPerSecond = counter->images / run.seconds;
        // Index 50 is the 51st image; with fewer images the field stays 0.
        if (counter->rssAtImage.size() > 50) run.rssAt50 = counter->rssAtImage[50];
        for (qint64 r : counter->rssAtImage)
            run.rssPeak = std::max(run.rssPeak, r);
        // Taken before the downloads are stopped, so it shows the memory with the move still
        // registered.
        run.rssAtEnd = residentKiB();
        manager.stopAllDownloads();
        // The counter points to the clock on this stack frame, so it has to leave the manager
        // before the lambda returns.
        manager.removeDelegate(counter.get());
        return run;
    };
    auto rawRun = [&]() {
        Run run;
        QElapsedTimer clock;
        raw.clock = &clock;
        raw.bytes = 0;
        raw.closed = false;
        raw.firstByteMs = -1;
        // Switched on last, after the counters are cleared, so that no callback can write a value
        // which is then reset.
        raw.active = true;
        auto move = std::make_shared<OrbiskXMPFileMove>();
        move->setRequestViaTURN(true);
        move->setDestJid(session->deviceJid());
        move->setSeriesId(kCt300);
        // The same inclusive range 0 to 299 as the manager's run, but requested by hand so that
        // the manager is not involved.
        move->ranges().push_back(OrbiskXMPFileMoveRange::fileMoveRangeWithStartIndex(0, kImages - 1));
        clock.start();
        session->queues().sendOrbiskXMPCommand(move, ws1, nullptr);
        if (!runMainLoopUntil([&] { return raw.closed.load(); }, 300000)) std::printf("  timed out\n");
        run.seconds = clock.elapsed() / 1000.0;
        run.firstMs = double(raw.firstByteMs.load());
        // The plain socket cannot see where one image ends, so the rate takes the series as
        // complete.
        run.imagesPerSecond = kImages / run.seconds;
        // Leaves the next run's offers to the manager.
        raw.active = false;
        std::printf("  raw bytes: %.1f MB (%.1f MB/s)\n", raw.bytes / 1e6, raw.bytes / 1e6 / run.seconds);
        return run;
    };

    std::printf("Warm-up (the workstation encodes its 300 slices once)...\n");
    // The result is dropped; the run only spares the measured ones the encoding.
    managerRun();
    for (const char *mode : { "direct", "proxy" }) {
        service.setFaultMode(
            session->account().jid, session->workstationJid(), "streamhost", QJsonObject { { "use", mode } });
        // Both readers run under the same stream-host mode, the plain one first, which gives the
        // manager its baseline for that mode.
        const Run r = rawRun();
        const Run m = managerRun();
        std::printf("%s stream host:\n", mode);
        std::printf("  plain socket counting bytes: %.2f s, %.1f images/s, first byte after %.0f ms\n",
            r.seconds, r.imagesPerSecond, r.firstMs);
        std::printf(
            "  download manager:            %.2f s, %.1f images/s, first image cached after %.0f ms\n",
            m.seconds, m.imagesPerSecond, m.firstMs);
        // The manager's share of the plain speed: 20 images/s against 25 prints 80 %.
        std::printf("  manager / plain: %.0f %%\n", 100.0 * m.imagesPerSecond / r.imagesPerSecond);
        std::printf("  resident memory: %lld KiB before, %lld at image 50, peak %lld, %lld at the end\n",
            (long long)m.rssBefore, (long long)m.rssAt50, (long long)m.rssPeak, (long long)m.rssAtEnd);
    }
    // The mode was set on the service and not in this process, so it has to be taken back before
    // leaving.
    service.clearFaultModes(session->account().jid);
    return 0;
}
