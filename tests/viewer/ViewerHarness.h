// A viewer on a window of the device's size, over a fresh data folder with
// its own PIN and image cache, with a recorder in place of the download
// manager, so display, gestures and planning can be checked without a
// network. Images are put into the disk cache directly.
#pragma once

#include "Classes/core/Connection.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/screens/ApplicationClasses.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImage.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Classes/transfer/PinProvider.h"
#include "Classes/viewer/ImageViewer.h"
#include "Classes/viewer/SeriesViewport.h"
#include "Classes/viewer/ViewerDownloads.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/SettingsStore.h"
#include "Platform/UI/AlertBaseView.h"
#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/UI/UIWindow.h"
#include "transfer/PngFixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// What the viewer asked of the download manager, in order.
class RecordingDownloads : public ViewerDownloads
{
public:
    // One call's range as it was passed, start and end unchanged. Equality covers all three
    // fields, so a test can compare whole lists of requests, order included.
    struct Request {
        QString seriesUid;
        qint32 start, end;
        bool operator==(const Request &o) const
        {
            return seriesUid == o.seriesUid && start == o.start && end == o.end;
        }
    };
    // Appended to in call order and not cleared by the recorder; a test interested in later
    // requests clears it first.
    std::vector<Request> requests;
    int stops = 0;
    // The answer beginImageDownload gives. The request is recorded even when this is false.
    bool sends = true;
    // The answer to how recent the last read was, whatever number of seconds is asked for.
    bool fresh = true;
    QSet<QString> downloading;

    // Takes down the request and delivers nothing, so no image arrives unless the test puts one
    // into the cache. A series without a uid is recorded under an empty string.
    bool beginImageDownload(qint32 start, qint32 end, const std::shared_ptr<Series> &series,
        const std::shared_ptr<Connection> &, const std::shared_ptr<ImageViewer> &) override
    {
        requests.push_back({ series->uid().value_or(QString()), start, end });
        return sends;
    }
    bool isSeriesDownloading(const std::shared_ptr<Series> &series) override
    {
        return downloading.contains(series->uid().value_or(QString()));
    }
    void stopAllDownloads() override { ++stops; }
    bool hasBeenLessThanNSecondsSinceLastRead(double) override { return fresh; }
    // The recorder keeps no pointer to a viewer, so there is nothing to remove.
    void removeDelegate(const ImageViewer *) override { }
};

// Lets a failed comparison print requests readably: images 0 to 9 of series A come out as A:0-9.
inline std::ostream &operator<<(std::ostream &out, const RecordingDownloads::Request &r)
{
    return out << r.seriesUid.toStdString() << ":" << r.start << "-" << r.end;
}

// The screen under the viewer turns with the window, as the home tabs do.
class RotatingRoot : public UIViewController
{
public:
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) override { return true; }
};

// Builds everything a viewer needs before each test and takes it down afterwards. The usual course
// is makeSeries, cacheImage or cacheRange, makeStudy and then open; gestures go through m_driver.
// A test that wants another device calls TearDown and then setUpDevice itself, which may be
// repeated.
class ViewerTest : public ::testing::Test
{
protected:
    // The connection carries this id and the cached images are filed under it. The two must match,
    // or the viewer would not find the files the test has written.
    static constexpr const char *kJid = "ws@tavro.test";

    void SetUp() override { setUpDevice(Device::Idiom::Pad, CGSize(1024, 768)); }

    // Sets the process-wide state first (device, data folder, settings, PIN, download recorder),
    // since the application, window and viewer built after it read from it. The temporary folder
    // belongs to the fixture, so files survive a TearDown and a new set-up within one test.
    void setUpDevice(Device::Idiom idiom, const CGSize &screen)
    {
        ASSERT_TRUE(m_dir.isValid());
        Device::setIdiom(idiom);
        AppPaths::setDataDirectory(m_dir.path() + QStringLiteral("/data"));
        SettingsStore::resetStandard();
        PinProvider::setReader([] { return std::optional<QString>(QStringLiteral("1234")); });
        ApplicationClasses::registerAll();
        // The manager is a singleton that outlives the test, so the layout limit is set each time.
        // 3 permits the largest layout, six cells.
        OrbiskImageManager::sharedInstance().setViewportDefault(3);
        m_downloads = std::make_shared<RecordingDownloads>();
        ViewerDownloads::setShared(m_downloads);
        m_app = std::make_shared<UIApplication>();
        m_window = std::make_shared<UIWindow>(CGRect(0, 0, screen.width(), screen.height()));
        m_root = std::make_shared<RotatingRoot>();
        m_root->view()->setFrame(m_window->applicationFrame());
        m_window->addSubview(m_root->view());
        m_app->launch();
        m_window->makeKeyAndVisible();
        m_connection = std::make_shared<Connection>();
        m_connection->setJabberID(QString::fromLatin1(kJid));
        m_connection->setConnectionName(QStringLiteral("Reading room"));
        m_connection->setIsOnline(true);
        m_patient = std::make_shared<Patient>();
        m_patient->setName(QStringLiteral("DOE^JANE"));
        m_patient->setPatientId(QStringLiteral("PID-77"));
        m_patient->setSex(QStringLiteral("F"));
        m_patient->setBirthDate(QDateTime(QDate(1970, 2, 3), QTime(0, 0)));
        m_patient->setConnection(m_connection);
    }

    void TearDown() override
    {
        // The viewer goes first, while its window and application still exist; a test that closed
        // it already has left a null pointer.
        if (m_viewer) close();
        m_driver.settle();
        for (auto &alert : AlertBaseView::openPanels())
            alert->dismissWithClickedButtonIndex(-1, false);
        m_root.reset();
        m_window.reset();
        m_app->terminate();
        m_app.reset();
        m_driver.settle();
        // The recorder, settings and device are process-wide; they are put back so that the next
        // test does not start from this one's.
        ViewerDownloads::setShared(nullptr);
        SettingsStore::resetStandard();
        Device::setIdiom(Device::Idiom::Pad);
    }

    // count is what the series claims to have; no image is written. With nothing cached the viewer
    // shows its waiting state.
    std::shared_ptr<Series> makeSeries(const QString &uid, int count, const QString &description = QString())
    {
        auto series = std::make_shared<Series>();
        series->setUid(uid);
        series->setImageCount(count);
        series->setModality(QStringLiteral("CT"));
        series->setDescription(description.isEmpty() ? QStringLiteral("Series ") + uid : description);
        series->setInstitution(QStringLiteral("General Hospital"));
        return series;
    }

    // Also makes this the patient's one and only study. The uid is fixed, so two studies built in
    // one test share it.
    std::shared_ptr<Study> makeStudy(const std::vector<std::shared_ptr<Series>> &series)
    {
        auto study = std::make_shared<Study>();
        study->setUid(QStringLiteral("1.2.840.99"));
        study->setDescription(QStringLiteral("CT HEAD"));
        study->setType(QStringLiteral("CT"));
        study->setDate(QDateTime(QDate(2010, 3, 14), QTime(15, 5)));
        study->setSeries(series);
        m_patient->setStudies({ study });
        return study;
    }

    // A 16-bit image whose samples rise left to right by step, from base.
    static QByteArray gradientPng(int width, int height, quint16 base, quint16 step)
    {
        // Stored row by row, all rows alike. With base 800 and step 8 a 64-pixel row ends at 800 +
        // 63 * 8 = 1304; sums past 65535 wrap round.
        std::vector<quint16> samples(size_t(width * height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                samples[size_t(y * width + x)] = quint16(base + x * step);
        return PngFixture::grey16(width, height, samples);
    }

    // Without a png the base rises by 10 per index, so neighbouring images have different samples.
    // With the default rescale image 0 runs from 800 - 1024 = -224 to 280, across the whole window
    // of -160 to 240, and so shows both black and white ends.
    void cacheImage(const QString &uid, int index, const QByteArray &png = QByteArray(), double width = 400,
        double center = 40, double slope = 1, double intercept = -1024)
    {
        OrbiskImage image;
        image.setSeriesId(uid);
        image.setImageIndex(index);
        image.setOriginalImageData(png.isEmpty() ? gradientPng(64, 48, quint16(800 + index * 10), 8) : png);
        image.setWindowWidth(width);
        image.setWindowCenter(center);
        image.setRescaleSlope(slope);
        image.setRescaleIntercept(intercept);
        OrbiskImageManager::sharedInstance().saveOrbiskImageToDiskCache(
            image, QString::fromLatin1(kJid), false);
    }

    // Both ends are included; a last below first caches nothing.
    void cacheRange(const QString &uid, int first, int last)
    {
        for (int i = first; i <= last; ++i)
            cacheImage(uid, i);
    }

    // Images meant for the first display must be cached before this. seriesIndex has to be within
    // the study's series, except that an empty study opens with no series. An earlier viewer
    // should be closed first, as m_viewer is overwritten.
    std::shared_ptr<ImageViewer> open(const std::shared_ptr<Study> &study, size_t seriesIndex = 0)
    {
        m_viewer = ImageViewer::openSeries(m_root.get(),
            study->series().empty() ? nullptr : study->series()[seriesIndex], study, m_patient, m_connection);
        m_driver.settle();
        return m_viewer;
    }

    // Does nothing without a viewer, so it may follow another close. The pointer is held until the
    // dismissal has settled.
    void close()
    {
        if (!m_viewer) return;
        m_viewer->doneButtonTouched(nullptr);
        m_driver.settle();
        m_viewer.reset();
    }

    // i is the place in the viewer's present order, which a layout change can alter; keep the
    // shared pointer to follow one viewport. The raw pointer is good while the viewer lives.
    SeriesViewport *viewport(size_t i) const { return m_viewer->viewports()[i].get(); }

    // Until every read ahead that the viewport started has ended.
    static void waitForReadAhead(const SeriesViewport *viewport, int held)
    {
        // Real time, not the driver's: the reads run on worker threads. It looks every 2 ms and
        // gives up after 10 seconds, when the assertion reports the number held.
        QElapsedTimer timer;
        timer.start();
        while (viewport->readAhead().size() != held && timer.elapsed() < 10000)
            QThread::msleep(2);
        ASSERT_EQ(viewport->readAhead().size(), held);
    }

    // Declared first and so destroyed last: the folder is deleted after the objects that may still
    // have files in it.
    QTemporaryDir m_dir;
    TestDriver m_driver;
    std::shared_ptr<RecordingDownloads> m_downloads;
    std::shared_ptr<UIApplication> m_app;
    std::shared_ptr<UIWindow> m_window;
    std::shared_ptr<UIViewController> m_root;
    std::shared_ptr<Connection> m_connection;
    std::shared_ptr<Patient> m_patient;
    std::shared_ptr<ImageViewer> m_viewer;
};

// Found by the test library through QString's own namespace, the global one, so that failures show
// the text in quotes.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
