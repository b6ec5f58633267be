// Saving the 300-image CT series to the device against the running test
// service, two ways: with the save-to-device screen (its queued mode: image
// stanzas handled one at a time on the main thread, 0.1 s of run loop each)
// and with the screen's queued mode off (direct mode: the client thread opens
// and caches each image). Prints images per second and the total time.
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
#include <QTest>
#include <cstdio>
#include <functional>

namespace
{

const QString kPin = QStringLiteral("4711");
const QString kWorkstation = QStringLiteral("ws1@tavro.test");
const QString kChest = QStringLiteral("1.2.826.0.1.3680043.9.7433.1.1.1.1");
constexpr int kImages = 300;

// Polls while the Qt event loop keeps running, which the callbacks that change the condition may
// depend on. The condition is tested before the clock, so one that already holds succeeds even
// with a timeout of 0. Times measured through it are coarse by about 5 ms.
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

// The answer stays null until a reply arrives, and that is what main polls for. A later reply
// would replace an earlier one.
class KeyFetch : public XmppReplyDelegate
{
public:
    XmlElement::Ptr answer;
    void xmppClientDidReceiveIQ(XmppClient *, const XmlElement::Ptr &iq) override { answer = iq; }
};

class Counter : public OrbiskDownloadManagerDelegate
{
public:
    int images = 0;
    bool done = false;
    void orbiskImageDownloaded(
        const std::shared_ptr<OrbiskImage> &, qint32, qint32 remaining, qint32) override
    {
        ++images;
        // Latches: once a callback has reported nothing remaining, a later one with a positive
        // count does not clear it.
        done = done || remaining <= 0;
    }
};

// The image count comes from the cache after the run, not from the callbacks, so it shows what was
// really stored.
struct Run {
    double seconds = 0;
    int images = 0;
};

void report(const char *mode, const std::vector<Run> &runs)
{
    // A run of zero length prints 0.0 instead of dividing by zero. 300 images in 12 s print as
    // 25.0 images/s.
    for (const Run &run : runs)
        std::printf("%-7s %3d images in %7.2f s = %6.1f images/s\n", mode, run.images, run.seconds,
            run.seconds > 0 ? run.images / run.seconds : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication, which picks its platform plugin when it is constructed. A
    // value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    // Two rounds by default. atoi gives 0 for text that is no number, and the max raises that to
    // one round.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    auto service = TestService::load();
    if (!service) {
        std::fprintf(stderr, "The test service is not running (tests/service/start; TAVRO_SERVICE_DIR).\n");
        // A service that is not running counts as a skipped benchmark, hence exit code 0. Set-up
        // failures after this point return 1.
        return 0;
    }
    // Loaded before the shell launches, so the program starts with the test service's settings
    // already in place.
    ServiceConfig::loadOverride(service->serviceConfig());
    ShellHarness shell;
    if (!shell.launch()) return 1;
    MainRunLoop::main().setManualClock(false); // real timers: the watchdog runs as in the program
    auto app = shell.delegate();
    auto account = service->createAccount(QStringLiteral("bench"));
    if (!account) return 1;
    // Saved and then signed in with the same PIN, in that order, since the sign-in works on the
    // saved user.
    app->saveLoginData(account->username, account->password, service->xmppHost(), service->botJid(), kPin);
    app->loginSavedUserWithPin(kPin);
    app->loadHomeView();
    OrbiskDownloadManager::sharedInstance().loadSavedStores();
    // Signing in finishes in the background. The thread pointer is tested first because it can
    // still be null while this polls.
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
    // local-name() finds the element whatever its namespace; a plain //keyinfo would match only
    // one that has no namespace.
    ws->setPublicKey(fetch->answer->stringForXPath("//*[local-name()='keyinfo']"));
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
        // The result of the wait is ignored: if the warm-up times out, the measured runs still go
        // ahead.
        auto warm = std::make_shared<Counter>();
        manager.beginImageDownload(0, kImages - 1, series, ws, false, warm);
        waitFor([&] { return warm->done; }, 300000);
        // Removal goes by raw pointer, so it has to happen while the delegate still exists.
        manager.removeDelegate(warm.get());
    }

    std::vector<Run> queued, direct;
    for (int i = 0; i < runs; ++i) {
        // Emptied before the clock starts, so the run finds no images left by an earlier one and
        // the clearing is not timed.
        cache.clearEntireCache();
        QElapsedTimer timer;
        timer.start();
        // Creating and pushing the screen falls inside the measured time.
        auto screen = std::make_shared<ModalDownloadView>();
        nav->pushViewController(screen, false);
        screen->beginDownloadForSeries(series, study, patient, ws);
        // The run is over when the screen is no longer on top of the navigation stack; no callback
        // is needed for that.
        waitFor([&] { return nav->topViewController() != screen; }, 600000);
        // Braced initialisers are evaluated from left to right, so the clock is read before the
        // cache is counted. After a timeout the count shows how many images made it.
        queued.push_back(
            { timer.elapsed() / 1000.0, cache.getNumberOfCachedImagesForSeriesID(kChest, ws, false) });
        // Drops this function's reference before the direct run begins.
        screen.reset();

        cache.clearEntireCache();
        auto counter = std::make_shared<Counter>();
        timer.restart();
        // The same series and the same inclusive range 0 to 299 as in the warm-up. Each round runs
        // both modes in turn, so a slow drift of the machine touches both.
        manager.beginImageDownload(0, kImages - 1, series, ws, false, counter);
        waitFor([&] { return counter->done; }, 600000);
        direct.push_back(
            { timer.elapsed() / 1000.0, cache.getNumberOfCachedImagesForSeriesID(kChest, ws, false) });
        manager.removeDelegate(counter.get());
    }
    report("queued", queued);
    report("direct", direct);
    manager.stopAllDownloads();
    return 0;
}
