// The viewer open on a 300-image 512² 16-bit CT while the series arrives from
// the running test service (start it with tests/service/start --dir DIR and
// set TAVRO_SERVICE_DIR=DIR), through the workstation's own stream host and
// through the server's proxy: the time to the first image on screen and to
// the whole series cached, and the main thread's event-loop gaps, measured by a
// 1 ms precise timer (a gap is the time between two of its ticks), while the
// window repaints, the viewer plans its requests and each image is written to
// the cache and shown; then the same while the user pages through the cached
// series, one step per slider move at 60 moves a second; in the second run the
// user also pages while the images arrive. The main loop runs
// freely throughout (no sleeping between checks), so every gap is the app's.
// An idle loop first gives the floor the machine allows. Reports the longest
// gap, the 99th and 95th percentiles and the counts above 16 and 50 ms.
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/screens/ApplicationClasses.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Classes/viewer/ImageViewer.h"
#include "Classes/viewer/SeriesViewport.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/HeapTuning.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/UI/UIWindow.h"
#include "support/BenchSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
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
            if (m_last >= 0) {
                m_gaps.push_back((now - m_last) / 1e6);
                if (m_gapLog && now - m_last > 16000000) {
                    const qint64 end = monotonicNanoseconds();
                    std::fprintf(m_gapLog, "%lld %lld\n", (long long)(end - (now - m_last)), (long long)end);
                }
            }
            m_last = now;
        });
        // Where the long gaps fall on the monotonic clock, to line them up
        // with a profile taken with perf record -k CLOCK_MONOTONIC.
        if (!qEnvironmentVariableIsEmpty("TAVRO_BENCH_GAP_LOG"))
            m_gapLog = std::fopen(qgetenv("TAVRO_BENCH_GAP_LOG").constData(), "w");
    }
    ~GapProbe()
    {
        if (m_gapLog) std::fclose(m_gapLog);
    }
    static qint64 monotonicNanoseconds()
    {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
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
        auto above = [&](double ms) {
            return long(std::count_if(m_gaps.begin(), m_gaps.end(), [ms](double g) { return g > ms; }));
        };
        std::printf(
            "%s: %zu ticks, gap median %.2f ms, p95 %.2f, p99 %.2f, longest %.1f ms, %ld above 16 ms, "
            "%ld above 50 ms\n",
            what, m_gaps.size(), at(0.5), at(0.95), at(0.99), m_gaps.back(), above(16), above(50));
        std::fflush(stdout);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    std::vector<double> m_gaps;
    FILE *m_gapLog = nullptr;
};

} // namespace

int main(int argc, char **argv)
{
    HeapTuning::keepLargeBuffersInTheHeap(); // as the program does (main.cpp)
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qtApp(argc, argv);
    Device::setIdiom(Device::Idiom::Pad);
    auto session = BenchSession::signIn(QStringLiteral("Radiology A"));
    if (!session) return BenchSession::serviceIsRunning() ? 1 : 0;
    const auto &ws = session->workstation();
    runMainLoopFor(1200); // the sign-in's own restart notice has run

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
    probe.start();
    runMainLoopFor(1000);
    probe.stopAndReport("Idle main loop, 1 s");
    // Slider moves at 60 a second, one step each, while the run loop turns;
    // the user pages forward through what has arrived and starts over at its end.
    auto pageWhile = [&](SeriesViewport *viewport, const std::function<bool(int step)> &goOn) {
        int step = 0;
        QEventLoop paging;
        QTimer moves;
        moves.setTimerType(Qt::PreciseTimer);
        QObject::connect(&moves, &QTimer::timeout, &paging, [&] {
            if (!goOn(step)) {
                paging.quit();
                return;
            }
            viewport->state().currentImageIndex = step % std::max(1, cached());
            viewport->showCurrentImage();
            ++step;
        });
        moves.start(1000 / 60);
        paging.exec();
        return step;
    };
    // Through the workstation's own stream host, then through the server's
    // proxy: the first run only watches the images arrive, the second pages
    // meanwhile.
    for (const char *mode : { "direct", "proxy" }) {
        session->service().setFaultMode(
            session->account().jid, session->workstationJid(), "streamhost", QJsonObject { { "use", mode } });
        for (int run = 0; run < 2; ++run) {
            const bool pagingMeanwhile = run == 1;
            cache.clearEntireCache();
            probe.start();
            QElapsedTimer clock;
            clock.start();
            auto viewer = ImageViewer::openSeries(root.get(), series, study, patient, ws);
            SeriesViewport *viewport = viewer->viewports()[0].get();
            // The first image on screen: the viewport holds a record once it has drawn one.
            qint64 firstImageMs = -1;
            QTimer firstImage;
            firstImage.setTimerType(Qt::PreciseTimer);
            QObject::connect(&firstImage, &QTimer::timeout, [&] {
                if (viewport->orbiskImage()) {
                    firstImageMs = clock.elapsed();
                    firstImage.stop();
                }
            });
            firstImage.start(1);
            bool all = false;
            int steps = 0;
            if (pagingMeanwhile) {
                steps = pageWhile(
                    viewport, [&](int) { return clock.elapsed() < 300000 && cached() < kImages; });
                all = cached() >= kImages;
            } else {
                all = runMainLoopUntil([&] { return cached() >= kImages; }, 300000, 5);
            }
            const double seconds = clock.elapsed() / 1000.0;
            char what[192];
            char paged[48] = "";
            if (pagingMeanwhile)
                std::snprintf(paged, sizeof paged, " while the user pages (%d steps)", steps);
            std::snprintf(what, sizeof what,
                "%s stream host, run %d, 300 images arriving%s (first image on screen after %lld ms, %s in "
                "%.1f s)",
                mode, run + 1, paged, (long long)firstImageMs, all ? "all cached" : "timed out", seconds);
            probe.stopAndReport(what);

            probe.start();
            pageWhile(viewport, [&](int step) { return step < kImages; });
            probe.stopAndReport("  then paging through the 300 cached images");
            viewer->doneButtonTouched(nullptr);
            viewer.reset();
            runMainLoopFor(200);
        }
    }
    session->service().clearFaultModes(session->account().jid);
    root.reset();
    window.reset();
    app->terminate();
    return 0;
}
