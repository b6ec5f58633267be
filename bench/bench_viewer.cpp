// The viewer as a user drives it, on 512 x 512 16-bit CT-like images in the
// encrypted disk cache: one window/level drag step with six viewports shown
// (the dragged viewport redrawn, the others left alone) and paging through
// 300 cached images in one viewport (read, decrypt, decode, table, draw), also
// with the window's own repaint.
// Per-step figures are reported as counters in milliseconds.
#include "Classes/core/Connection.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/screens/ApplicationClasses.h"
#include "Classes/transfer/OrbiskImage.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Classes/transfer/PinProvider.h"
#include "Classes/viewer/ImageViewer.h"
#include "Classes/viewer/SeriesViewport.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/SettingsStore.h"
#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/UI/UISegmentedControl.h"
#include "Platform/UI/UIWindow.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegion>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{

const QString kJid = QStringLiteral("ws@bench.test");

QByteArray slicePng(int side, int seed)
{
    QImage image(side, side, QImage::Format_Grayscale16);
    QRandomGenerator random { quint32(seed) };
    const double r = side * 0.42;
    for (int y = 0; y < side; ++y) {
        auto *row = reinterpret_cast<quint16 *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const double d = std::hypot(x - side / 2.0, y - side / 2.0);
            const int base = d < r ? 1064 + int(200 * std::sin((x + seed) * 0.05) * std::cos(y * 0.07)) : 24;
            row[x] = quint16(std::clamp(base + int(random.bounded(40)) - 20, 0, 4095));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class Stats
{
public:
    void add(double ms) { m_samples.push_back(ms); }
    void report(benchmark::State &state, const char *prefix)
    {
        if (m_samples.empty()) return;
        std::sort(m_samples.begin(), m_samples.end());
        auto at = [&](double q) {
            return m_samples[std::min(m_samples.size() - 1, size_t(q * m_samples.size()))];
        };
        state.counters[std::string(prefix) + "_median_ms"] = at(0.5);
        state.counters[std::string(prefix) + "_p95_ms"] = at(0.95);
        state.counters[std::string(prefix) + "_p99_ms"] = at(0.99);
        state.counters[std::string(prefix) + "_max_ms"] = m_samples.back();
    }

private:
    std::vector<double> m_samples;
};

// A viewer on the large device's window over a fresh cache.
class ViewerFixture
{
public:
    ViewerFixture()
    {
        Device::setIdiom(Device::Idiom::Pad);
        AppPaths::setDataDirectory(m_dir.path());
        SettingsStore::resetStandard();
        PinProvider::setReader([] { return std::optional<QString>(QStringLiteral("1234")); });
        ApplicationClasses::registerAll();
        OrbiskImageManager::sharedInstance().setViewportDefault(3);
        m_app = std::make_shared<UIApplication>();
        m_window = std::make_shared<UIWindow>(CGRect(0, 0, 1024, 768));
        m_root = std::make_shared<UIViewController>();
        m_root->view()->setFrame(m_window->applicationFrame());
        m_window->addSubview(m_root->view());
        m_app->launch();
        m_connection = std::make_shared<Connection>();
        m_connection->setJabberID(kJid);
        m_connection->setIsOnline(true);
        m_patient = std::make_shared<Patient>();
        m_patient->setName(QStringLiteral("BENCH^MARK"));
    }
    ~ViewerFixture()
    {
        if (m_viewer) m_viewer->doneButtonTouched(nullptr);
        m_driver.settle();
        m_viewer.reset();
        m_root.reset();
        m_window.reset();
        m_app->terminate();
        m_app.reset();
        SettingsStore::resetStandard();
    }

    std::shared_ptr<Series> cacheSeries(const QString &uid, int count)
    {
        auto series = std::make_shared<Series>();
        series->setUid(uid);
        series->setImageCount(count);
        for (int i = 0; i < count; ++i) {
            OrbiskImage image;
            image.setSeriesId(uid);
            image.setImageIndex(i);
            image.setOriginalImageData(slicePng(512, i));
            image.setWindowWidth(400);
            image.setWindowCenter(40);
            image.setRescaleSlope(1);
            image.setRescaleIntercept(-1024);
            OrbiskImageManager::sharedInstance().saveOrbiskImageToDiskCache(image, kJid, false);
        }
        return series;
    }

    void open(const std::vector<std::shared_ptr<Series>> &list)
    {
        auto study = std::make_shared<Study>();
        study->setUid(QStringLiteral("1.2.3"));
        study->setSeries(list);
        m_viewer = ImageViewer::openSeries(m_root.get(), list.front(), study, m_patient, m_connection);
        m_driver.settle();
    }

    // Six one-image series in the six-viewport layout in window/level mode; the
    // touch is down in the middle of the first viewport's image.
    struct DragSetUp {
        SeriesViewport *viewport;
        UIWindow *window;
        CGPoint start;
    };
    DragSetUp beginDrag(bool onScreen)
    {
        std::vector<std::shared_ptr<Series>> list;
        for (int s = 0; s < 6; ++s)
            list.push_back(cacheSeries(QStringLiteral("1.2.840.%1").arg(s), 1));
        if (onScreen) m_window->makeKeyAndVisible();
        open(list);
        m_viewer->modeControl()->setSelectedSegmentIndex(1);
        m_viewer->modeChanged(nullptr);
        SeriesViewport *viewport = m_viewer->viewports()[0].get();
        const CGPoint start = viewport->scrollContainer()->convertPointToWindow(
            viewport->scrollContainer()->bounds().center());
        QCoreApplication::processEvents();
        m_window->touchBegan(0, start, 1);
        return { viewport, m_window.get(), start };
    }

    // Draws one viewport's view as the window's repaint of its rectangle does:
    // antialiased, with that rectangle as the region to repaint.
    void drawViewport(SeriesViewport *viewport)
    {
        UIView *view = viewport->view().get();
        const QSize size = view->bounds().size().toSize();
        if (m_canvas.size() != size) m_canvas = QImage(size, QImage::Format_RGB32);
        QPainter painter(&m_canvas);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        const QRegion dirty(QRect(QPoint(0, 0), size));
        view->renderContents(painter, &dirty);
    }

    QTemporaryDir m_dir;
    TestDriver m_driver;
    std::shared_ptr<UIApplication> m_app;
    std::shared_ptr<UIWindow> m_window;
    std::shared_ptr<UIViewController> m_root;
    std::shared_ptr<Connection> m_connection;
    std::shared_ptr<Patient> m_patient;
    std::shared_ptr<ImageViewer> m_viewer;
    QImage m_canvas;
};

// The next point of a drag that goes back and forth, so the window never
// runs into a clamp.
CGPoint dragPoint(CGPoint start, int &step)
{
    const double dx = (step / 40) % 2 ? -2 : 2;
    ++step;
    return start + CGPoint(dx * (step % 40), dx * (step % 40) / 2);
}

void BM_WindowLevelDragFrame_6Viewports(benchmark::State &state)
{
    ViewerFixture fixture;
    const auto [viewport, window, start] = fixture.beginDrag(false);
    Stats stats, event, draw; // the whole frame; the move event (table, image); the redraw
    int step = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        window->touchMoved(0, dragPoint(start, step));
        const double handled = timer.nsecsElapsed() / 1e6;
        fixture.drawViewport(viewport);
        const double frame = timer.nsecsElapsed() / 1e6;
        stats.add(frame);
        event.add(handled);
        draw.add(frame - handled);
    }
    window->touchEnded(0, start);
    stats.report(state, "frame");
    event.report(state, "event");
    draw.report(state, "draw");
}

// The same drag with the window on screen: the move and the window's own
// repaint of what changed, as the event loop delivers it.
void BM_WindowLevelDragFrame_6Viewports_WindowRepaint(benchmark::State &state)
{
    ViewerFixture fixture;
    const auto [viewport, window, start] = fixture.beginDrag(true);
    Stats stats;
    int step = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        window->touchMoved(0, dragPoint(start, step));
        QCoreApplication::processEvents();
        stats.add(timer.nsecsElapsed() / 1e6);
    }
    window->touchEnded(0, start);
    stats.report(state, "frame");
}

// Pages through 300 cached images in one viewport. Off screen each step is
// drawn as the window's repaint of the viewport would draw it; on screen the
// window repaints what changed itself, as the event loop delivers it.
void pageThrough(benchmark::State &state, bool onScreen)
{
    ViewerFixture fixture;
    auto series = fixture.cacheSeries(QStringLiteral("1.2.840.300"), 300);
    if (onScreen) fixture.m_window->makeKeyAndVisible();
    fixture.open({ series });
    SeriesViewport *viewport = fixture.m_viewer->viewports()[0].get();
    if (onScreen) QCoreApplication::processEvents();
    Stats stats, read, draw; // the whole step; read to table image; the redraw
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer whole;
        whole.start();
        for (int i = 0; i < 300; ++i) {
            QElapsedTimer timer;
            timer.start();
            viewport->state().currentImageIndex = i;
            viewport->showCurrentImage();
            const double shown = timer.nsecsElapsed() / 1e6;
            if (onScreen)
                QCoreApplication::processEvents();
            else
                fixture.drawViewport(viewport);
            const double step = timer.nsecsElapsed() / 1e6;
            stats.add(step);
            read.add(shown);
            draw.add(step - shown);
        }
        total = whole.nsecsElapsed() / 1e6;
    }
    stats.report(state, "step");
    read.report(state, "read");
    draw.report(state, "draw");
    state.counters["all_300_ms"] = total;
}

void BM_Paging_300CachedImages(benchmark::State &state)
{
    pageThrough(state, false);
}

void BM_Paging_300CachedImages_WindowRepaint(benchmark::State &state)
{
    pageThrough(state, true);
}

} // namespace

BENCHMARK(BM_WindowLevelDragFrame_6Viewports)->Unit(benchmark::kMillisecond)->Iterations(1000);
BENCHMARK(BM_WindowLevelDragFrame_6Viewports_WindowRepaint)->Unit(benchmark::kMillisecond)->Iterations(500);
BENCHMARK(BM_Paging_300CachedImages)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Paging_300CachedImages_WindowRepaint)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
