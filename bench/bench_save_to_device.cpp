// Saving the 300-image 512² CT series to the device against the running test
// service, two ways: with the save-to-device screen (its queued mode: image
// stanzas handled one at a time on the main thread while the client thread
// stays at most one stanza ahead) and with the screen's queued mode off
// (direct mode, the viewer's road: the client thread opens and caches each
// image). For each: the total time, the longest the main thread spent in one
// event, and the peak resident memory; then, for each, the time to sign in
// again after the server drops the device's connection mid-transfer.
//
//   tests/service/start --dir DIR; TAVRO_SERVICE_DIR=DIR build/bench/bench_save_to_device [runs]
#include "Classes/core/Connection.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/core/TextUtilities.h"
#include "Classes/core/XmppClientThread.h"
#include "Classes/transfer/ModalDownloadView.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Platform/Foundation/ServiceConfig.h"
#include "Platform/UI/MainRunLoop.h"
#include "Platform/UI/UITabBarController.h"
#include "support/TestService.h"
#include "ui/ShellHarness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <functional>

namespace
{

const QString kPin = QStringLiteral("4711");
const QString kWorkstation = QStringLiteral("ws1@tavro.test");
const QString kChest = QStringLiteral("1.2.826.0.1.3680043.9.7433.1.1.1.1");
// Sets the requested range (0 to 299), the series' image count and the point of the forced drop
// (image 60).
constexpr int kImages = 300;

// Polls done on the calling thread and runs the event loop for about 5 ms between checks, so the
// work waited for can go on. A condition already true returns at once with no event handled; false
// means the time ran out. Measured times can therefore be a few milliseconds long.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QTest::qWait(5);
    }
    return true;
}

// Holds the last IQ delivered; null means none yet, which is what the wait in main polls. It does
// not look at the IQ's type, so an error answer ends the wait too.
class KeyFetch : public XmppReplyDelegate
{
public:
    XmlElement::Ptr answer;
    void xmppClientDidReceiveIQ(XmppClient *, const XmlElement::Ptr &iq) override { answer = iq; }
};

// Follows one direct download. images counts callbacks, not distinct images.
class Counter : public OrbiskDownloadManagerDelegate
{
public:
    int images = 0;
    bool done = false;
    void orbiskImageDownloaded(
        const std::shared_ptr<OrbiskImage> &, qint32, qint32 remaining, qint32) override
    {
        ++images;
        // Latched: once a callback has reported nothing remaining, a later one with a higher
        // figure cannot undo it.
        done = done || remaining <= 0;
    }
};

// Times every event the main thread handles, outermost only: the longest is
// the longest the main thread was kept from input and paint.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        // Qt calls notify on the thread that delivers the event. Events of other threads pass
        // straight through, because the fields below have no lock.
        if (QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
        // An event delivered from inside another is already part of the outer one's time. If a 30
        // ms event sends one of 10 ms, a single event of 30 ms is recorded.
        if (m_depth > 0) {
            ++m_depth;
            const bool done = QApplication::notify(receiver, event);
            --m_depth;
            return done;
        }
        ++m_depth;
        QElapsedTimer clock;
        clock.start();
        const bool done = QApplication::notify(receiver, event);
        const qint64 ns = clock.nsecsElapsed();
        --m_depth;
        if (ns > m_longestNs) {
            m_longestNs = ns;
            m_longestType = int(event->type());
            // Read after delivery, so it marks the event's end; its start lies m_longestNs
            // earlier.
            m_longestAtMs = m_sinceReset.elapsed();
        }
        return done;
    }
    void resetLongest()
    {
        m_longestNs = 0;
        m_longestType = 0;
        m_sinceReset.start();
    }
    double longestMs() const { return m_longestNs / 1e6; }
    int longestType() const { return m_longestType; }
    // When it ended, from the reset.
    double longestAtSeconds() const { return m_longestAtMs / 1000.0; }

private:
    int m_depth = 0; // main thread only
    qint64 m_longestNs = 0;
    int m_longestType = 0;
    qint64 m_longestAtMs = 0;
    QElapsedTimer m_sinceReset;
};

// Reads one figure of the process status. For "VmRSS:" a line "VmRSS:   204800 kB" is cut after
// the field, trimmed and split at the space, giving 204800. The colon belongs in field, so that a
// longer name with the same beginning does not match. 0 means the file or the field was not found.
qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(strlen(field))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// The peak resident size starts again from the current one (Linux: clear_refs 5).
void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // If the file cannot be opened nothing is reset, and the next peak still covers everything
    // since the process started.
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// The result of one measured transfer. longestEventAt is in seconds from the start of the
// measurement; sizes are in KiB and become MiB only when printed.
struct Run {
    double seconds = 0;
    int images = 0;
    double longestEventMs = 0;
    int longestEventType = 0;
    double longestEventAt = 0;
    qint64 startKiB = 0;
    qint64 peakKiB = 0;
};

// Prints one line per run. 300 images in 12 s show as 25.0 images/s; a run of no measurable length
// shows 0.0 instead of dividing by zero. MiB are rounded down.
void report(const char *mode, const std::vector<Run> &runs)
{
    for (const Run &run : runs)
        std::printf("%-7s %3d images in %7.2f s = %6.1f images/s; longest main-thread event %6.2f ms "
                    "(type %d, at %.2f s); resident %4lld MiB at start, peak %4lld MiB\n",
            mode, run.images, run.seconds, run.seconds > 0 ? run.images / run.seconds : 0.0,
            run.longestEventMs, run.longestEventType, run.longestEventAt, run.startKiB / 1024,
            run.peakKiB / 1024);
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before the application object, which loads the platform plugin as it is
    // constructed. A platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication qapp(argc, argv);
    // Two runs without an argument. Text that is no number reads as 0 and is raised to 1, as are
    // negative counts.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    auto service = TestService::load();
    if (!service) {
        std::fprintf(stderr, "The test service is not running (tests/service/start; TAVRO_SERVICE_DIR).\n");
        // An absent service counts as nothing to measure and exits with 0; a failed set-up further
        // down exits with 1.
        return 0;
    }
    ServiceConfig::loadOverride(service->serviceConfig());
    ShellHarness shell;
    if (!shell.launch()) return 1;
    MainRunLoop::main().setManualClock(false); // real timers: the watchdog runs as in the program
    auto app = shell.delegate();
    auto account = service->createAccount(QStringLiteral("bench"));
    if (!account) return 1;
    app->saveLoginData(account->username, account->password, service->xmppHost(), service->botJid(), kPin);
    app->loginSavedUserWithPin(kPin);
    app->loadHomeView();
    OrbiskDownloadManager::sharedInstance().loadSavedStores();
    // The client thread may not exist yet, so it is tested before its count is read. A count above
    // 0 means the first sign-in is through.
    if (!waitFor(
            [&] { return app->xmppClientThread() && app->xmppClientThread()->authenticationCount() > 0; },
            20000))
        return 1;
    service->link(account->jid, kWorkstation, QStringLiteral("Radiology A"));
    auto fetch = std::make_shared<KeyFetch>();
    app->sendMessage(XmlElement::parse(QString("<iq type=\"get\" to=\"%1\" id=\"%2\"><pubsub "
                                               "xmlns=\"http://jabber.org/protocol/pubsub\"><items "
                                               "node=\"urn:xmpp:pubkey:ws1\"></items></pubsub></iq>")
                                           .arg(service->pubsubHost(), *TextUtilities::createUniqueString())),
        fetch);
    if (!waitFor([&] { return fetch->answer != nullptr; }, 10000)) return 1;
    auto ws = std::make_shared<Connection>();
    ws->setJabberID(kWorkstation);
    // Matches by local name, so the element is found whatever namespace the answer puts it in.
    ws->setPublicKey(fetch->answer->stringForXPath("//*[local-name()='keyinfo']"));
    // This connection is made by hand and not taken from the roster, so its online state is set
    // here.
    ws->setIsOnline(true);
    auto patient = std::make_shared<Patient>();
    patient->setPatientId(QStringLiteral("PID-1001"));
    patient->setName(QStringLiteral("DOE^JOHN"));
    auto study = std::make_shared<Study>();
    study->setUid(QStringLiteral("1.2.826.0.1.3680043.9.7433.1.1.1"));
    auto series = std::make_shared<Series>();
    series->setUid(kChest);
    series->setModality(QStringLiteral("CT"));
    series->setDescription(QStringLiteral("Chest 1.0mm"));
    series->setImageCount(kImages);
    study->setSeries({ series });
    auto nav = std::dynamic_pointer_cast<UINavigationController>(
        app->tabBarController()->viewControllers().front());
    auto &cache = OrbiskImageManager::sharedInstance();
    auto &manager = OrbiskDownloadManager::sharedInstance();

    // The workstation encodes the series on its first move: warm it up.
    {
        // The whole series is fetched once and not reported. Without this, the first measured run
        // would also carry the encoding time. measure clears the cache, so these images do not
        // count towards its result.
        auto warm = std::make_shared<Counter>();
        manager.beginImageDownload(0, kImages - 1, series, ws, false, warm);
        waitFor([&] { return warm->done; }, 300000);
        // Taken off the manager before the block lets go of it.
        manager.removeDelegate(warm.get());
    }

    // Runs one transfer from an empty cache and fills run. The clock covers start as well as the
    // wait for done. A wait that reaches its 600 s limit is not reported separately: it shows as a
    // run of about 600 s, usually with fewer than 300 images.
    const auto measure
        = [&](Run &run, const std::function<void()> &start, const std::function<bool()> &done) {
              // Comes before the resident size is read and the peak reset, so that images of the
              // previous run weigh on neither. They would also be counted at the end.
              cache.clearEntireCache();
              run.startKiB = statusKiB("VmRSS:");
              resetPeakResident();
              qapp.resetLongest();
              QElapsedTimer timer;
              timer.start();
              start();
              waitFor(done, 600000);
              run.seconds = timer.elapsed() / 1000.0;
              run.longestEventMs = qapp.longestMs();
              run.longestEventType = qapp.longestType();
              run.longestEventAt = qapp.longestAtSeconds();
              run.peakKiB = statusKiB("VmHWM:");
              // Counted in the cache, not from callbacks: what was really kept, and the same
              // measure for both modes.
              run.images = cache.getNumberOfCachedImagesForSeriesID(kChest, ws, false);
          };
    // Declared outside the lambdas, which capture it by reference: startSave puts a new screen in
    // it, and saveDone and the progress check then look at that one.
    std::shared_ptr<ModalDownloadView> screen;
    const auto startSave = [&] {
        screen = std::make_shared<ModalDownloadView>();
        nav->pushViewController(screen, false);
        screen->beginDownloadForSeries(series, study, patient, ws);
    };
    // The save is taken as finished once its screen is no longer on top of the navigation stack.
    const auto saveDone = [&] { return nav->topViewController() != screen; };
    std::shared_ptr<Counter> counter;
    const auto startDirect = [&] {
        counter = std::make_shared<Counter>();
        manager.beginImageDownload(0, kImages - 1, series, ws, false, counter);
    };
    const auto directDone = [&] { return counter->done; };

    std::vector<Run> queued, direct;
    // The two modes take turns, so a slow drift of the machine or the service affects both alike.
    for (int i = 0; i < runs; ++i) {
        queued.emplace_back();
        // measure writes through a reference into the vector; nothing may be added to queued until
        // it returns.
        measure(queued.back(), startSave, saveDone);
        // Gives up main's hold on the screen before the direct run reads its starting memory.
        screen.reset();
        direct.emplace_back();
        measure(direct.back(), startDirect, directDone);
        manager.removeDelegate(counter.get());
    }
    report("queued", queued);
    report("direct", direct);

    // The server drops the device's connection a fifth of the way in; the
    // transfer goes on over its bytestream, and the client signs in again.
    const auto signInAgain = [&](const std::function<void()> &start, const std::function<int()> &progress,
                                 const std::function<bool()> &done) {
        cache.clearEntireCache();
        start();
        // 300 / 5 = 60 images. progress is first called after start, which has by then created the
        // screen or counter it reads.
        waitFor([&] { return progress() >= kImages / 5; }, 120000);
        // Taken before the drop: read afterwards, it could already include the new sign-in, and
        // the wait would then run to its limit.
        const int before = app->xmppClientThread()->authenticationCount();
        QElapsedTimer timer;
        timer.start();
        service->kick(account->jid);
        const bool back
            = waitFor([&] { return app->xmppClientThread()->authenticationCount() > before; }, 60000);
        // Read before the wait for the transfer, so only the time from the drop to the new sign-in
        // is in it, including the client's delay before reconnecting.
        const double seconds = timer.elapsed() / 1000.0;
        // Lets the transfer end before returning, so that the saved count is final and the next
        // transfer does not overlap this one.
        waitFor(done, 600000);
        // -1 stands for no new sign-in within 60 s and is printed as -1.00 s.
        return back ? seconds : -1.0;
    };
    for (int i = 0; i < runs; ++i) {
        const double save = signInAgain(
            startSave, [&] { return screen->downloadedImageCount(); }, saveDone);
        // Has to be read here: the second signInAgain begins by clearing the cache.
        const int saved = cache.getNumberOfCachedImagesForSeriesID(kChest, ws, false);
        screen.reset();
        const double viewer = signInAgain(
            startDirect, [&] { return counter->images; }, directDone);
        manager.removeDelegate(counter.get());
        std::printf("signed in again %5.2f s after the drop during the save (%d images saved), %5.2f s "
                    "during the viewer's download\n",
            save, saved, viewer);
    }
    manager.stopAllDownloads();
    return 0;
}
