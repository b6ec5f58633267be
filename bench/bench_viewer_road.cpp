// The viewer open on a 300-image 512² 16-bit CT while the series arrives from
// the running test service (start it with tests/service/start --dir DIR and
// set TAVRO_SERVICE_DIR=DIR): the main thread's event-loop gaps, measured by a
// 1 ms precise timer (a gap is the time between two of its ticks), while the
// window repaints, the viewer plans its requests and each image is written to
// the cache and shown; then the same while the user pages through the cached
// series. Reports the longest gap, the 99th and 95th percentiles and the count
// above 50 ms.
#include "Classes/core/Connection.h"
#include "Classes/core/CryptoUtilities.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/core/XmppClientThread.h"
#include "Classes/screens/ApplicationClasses.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImage.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Classes/transfer/PinProvider.h"
#include "Classes/viewer/ImageViewer.h"
#include "Classes/viewer/SeriesViewport.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/HeapTuning.h"
#include "Platform/Foundation/ServiceConfig.h"
#include "Platform/Foundation/SettingsStore.h"
#include "Platform/Security/KeyStore.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/UI/UIWindow.h"
#include "support/DownloadRoad.h"
#include "support/TestService.h"
#include "support/WorkstationKey.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

const QString kCt300 = QStringLiteral("1.2.826.0.1.3680043.9.7433.1.1.1.1");
constexpr int kImages = 300;

// Ticks of a 1 ms timer on the main thread; the gaps between them are the
// longest the event loop could not answer.
class GapProbe
{
public:
    GapProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0) m_gaps.push_back((now - m_last) / 1e6);
            m_last = now;
        });
    }
    void start()
    {
        m_gaps.clear();
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    void stopAndReport(const char *what)
    {
        m_timer.stop();
        std::sort(m_gaps.begin(), m_gaps.end());
        if (m_gaps.empty()) return;
        auto at = [&](double q) { return m_gaps[std::min(m_gaps.size() - 1, size_t(q * m_gaps.size()))]; };
        const auto over = std::count_if(m_gaps.begin(), m_gaps.end(), [](double g) { return g > 50; });
        std::printf(
            "%s: %zu ticks, gap median %.2f ms, p95 %.2f, p99 %.2f, longest %.1f ms, %ld above 50 ms\n", what,
            m_gaps.size(), at(0.5), at(0.95), at(0.99), m_gaps.back(), long(over));
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    std::vector<double> m_gaps;
};

} // namespace

int main(int argc, char **argv)
{
    HeapTuning::keepLargeBuffersInTheHeap(); // as the program does (main.cpp)
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qtApp(argc, argv);
    auto service = TestService::load();
    if (!service) {
        std::printf(
            "The test service is not running (tests/service/start --dir DIR; TAVRO_SERVICE_DIR=DIR).\n");
        return 0;
    }
    QTemporaryDir dir;
    AppPaths::setDataDirectory(dir.path());
    KeyStore::resetShared();
    SettingsStore::resetStandard();
    ServiceConfig::loadOverride(service->serviceConfig());
    Device::setIdiom(Device::Idiom::Pad);
    PinProvider::setReader([] { return std::optional<QString>(QStringLiteral("1234")); });
    CryptoUtilities::generateRSAKeyPair("Tavro");
    auto account = service->createAccount(QStringLiteral("bench"));
    const QString deviceJid = account->username + "@" + service->domain() + "/iphone";
    const QString wsJid = "ws1@" + service->domain();
    service->link(account->jid, wsJid, "Radiology A");

    RequestQueues queues;
    XmppClientThread thread(queues);
    queues.botName = [&] { return service->botJid(); };
    connectDownloadRoad(queues, thread, [&] { return deviceJid; });
    thread.start(XmppClientThread::accountWithDefaults(service->xmppHost(), deviceJid, account->password));
    if (!QTest::qWaitFor([&] { return thread.authenticationCount() > 0; }, 20000)) {
        std::printf("Sign-in failed.\n");
        return 1;
    }
    auto ws = workstationWithKey(queues, deviceJid, service->pubsubHost(), wsJid);
    if (!ws) {
        std::printf("No workstation key.\n");
        return 1;
    }
    ws->setIsOnline(true);
    QTest::qWait(1200); // the sign-in's own restart notice has run

    ApplicationClasses::registerAll();
    auto app = std::make_shared<UIApplication>();
    auto window = std::make_shared<UIWindow>(CGRect(0, 0, 1024, 768));
    auto root = std::make_shared<UIViewController>();
    root->view()->setFrame(window->applicationFrame());
    window->addSubview(root->view());
    app->launch();
    window->makeKeyAndVisible();
    auto patient = std::make_shared<Patient>();
    patient->setName(QStringLiteral("DOE^JOHN"));
    patient->setConnection(ws);
    auto series = std::make_shared<Series>();
    series->setUid(kCt300);
    series->setImageCount(kImages);
    auto study = std::make_shared<Study>();
    study->setUid(kCt300 + ".study");
    study->setSeries({ series });

    auto &cache = OrbiskImageManager::sharedInstance();
    auto cached = [&] { return cache.getNumberOfCachedImagesForSeriesID(kCt300, ws, false); };
    GapProbe probe;
    for (int run = 0; run < 2; ++run) {
        cache.clearEntireCache();
        probe.start();
        QElapsedTimer clock;
        clock.start();
        auto viewer = ImageViewer::openSeries(root.get(), series, study, patient, ws);
        const bool all = QTest::qWaitFor([&] { return cached() >= kImages; }, 300000);
        const double seconds = clock.elapsed() / 1000.0;
        char what[96];
        std::snprintf(what, sizeof what, "Run %d, 300 images arriving (%s in %.1f s)", run + 1,
            all ? "all cached" : "timed out", seconds);
        probe.stopAndReport(what);

        // Paging through what arrived, one step per event-loop turn, as slider moves come.
        SeriesViewport *viewport = viewer->viewports()[0].get();
        probe.start();
        for (int i = 0; i < kImages; ++i) {
            viewport->state().currentImageIndex = i;
            viewport->showCurrentImage();
            QCoreApplication::processEvents();
        }
        probe.stopAndReport("  then paging through the 300 cached images");
        viewer->doneButtonTouched(nullptr);
        viewer.reset();
        QTest::qWait(200);
    }
    root.reset();
    window.reset();
    app->terminate();
    OrbiskDownloadManager::sharedInstance().stopAllDownloads();
    thread.terminate();
    OrbiskDownloadManager::sharedInstance().setRoad(OrbiskDownloadManager::applicationRoad());
    return 0;
}
