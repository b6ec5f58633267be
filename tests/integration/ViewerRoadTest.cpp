// The viewer against the real service: a viewport's images come from a
// workstation over the bytestream into the disk cache and onto the screen;
// the pixels equal DCMTK's rendering of the same DICOM file; the planner
// recovers from a stalled stream, from a lost connection and from a stream cut
// in the middle of an image through the disconnect notice, and a closed
// viewer leaves the next one its downloads.
#include "Classes/core/Connection.h"
#include "Classes/core/CryptoUtilities.h"
#include "Classes/core/DownloadFailNotice.h"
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
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/SettingsStore.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIImageView.h"
#include "Platform/UI/UIWindow.h"
#include "support/DownloadRoad.h"
#include "support/ServiceTest.h"
#include "support/TempDataDir.h"
#include "support/WorkstationKey.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <gtest/gtest.h>

namespace
{

const QString kUidRoot = QStringLiteral("1.2.826.0.1.3680043.9.7433.1");

OrbiskDownloadManager &manager()
{
    return OrbiskDownloadManager::sharedInstance();
}

class ViewerRoad : public ServiceTest
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        SettingsStore::resetStandard();
        Device::setIdiom(Device::Idiom::Pad);
        PinProvider::setReader([] { return std::optional<QString>(QStringLiteral("1234")); });
        ASSERT_TRUE(CryptoUtilities::generateRSAKeyPair("Tavro"));
        auto created = service->createAccount();
        ASSERT_TRUE(created);
        account = *created;
        deviceJid = account.username + "@" + service->domain() + "/iphone";
        queues.botName = [this] { return service->botJid(); };
        // As in the program: the notice reaches the viewer.
        thread.alertDownloadFailOnMainThread = [this] {
            lastNotice.start();
            ++notices;
            DownloadFailNotice::notify();
        };

        connectDownloadRoad(queues, thread, [this] { return deviceJid; });

        wsJid = "ws1@" + service->domain();
        ASSERT_TRUE(service->link(account.jid, wsJid, "Radiology A"));
        thread.start(XmppClientThread::accountWithDefaults(service->xmppHost(), deviceJid, account.password));
        ASSERT_TRUE(QTest::qWaitFor([this] { return thread.authenticationCount() > 0; }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([this] { return notices == 1; }, 5000));
        ws = workstationWithKey(queues, deviceJid, service->pubsubHost(), wsJid);
        ASSERT_TRUE(ws);
        ws->setIsOnline(true);
        QTest::qWait(1200); // the sign-in's own restart notice has run
        notices = 0;

        ApplicationClasses::registerAll();
        app = std::make_shared<UIApplication>();
        window = std::make_shared<UIWindow>(CGRect(0, 0, 1024, 768));
        root = std::make_shared<UIViewController>();
        root->view()->setFrame(window->applicationFrame());
        window->addSubview(root->view());
        app->launch();
        patient = std::make_shared<Patient>();
        patient->setName(QStringLiteral("DOE^JOHN"));
        patient->setConnection(ws);
    }

    void TearDown() override
    {
        if (viewer) viewer->doneButtonTouched(nullptr);
        viewer.reset();
        QTest::qWait(50);
        root.reset();
        window.reset();
        if (app) app->terminate();
        app.reset();
        if (thread.isRunning()) manager().stopAllDownloads();
        thread.terminate();
        manager().setRoad(OrbiskDownloadManager::applicationRoad());
        if (service) service->clearFaultModes(account.jid);
        SettingsStore::resetStandard();
        ServiceTest::TearDown();
    }

    static std::shared_ptr<Series> series(const QString &tail, int count)
    {
        auto s = std::make_shared<Series>();
        s->setUid(kUidRoot + tail);
        s->setImageCount(count);
        return s;
    }

    void open(const std::shared_ptr<Series> &s)
    {
        auto study = std::make_shared<Study>();
        study->setUid(kUidRoot + ".study");
        study->setSeries({ s });
        viewer = ImageViewer::openSeries(root.get(), s, study, patient, ws);
    }

    SeriesViewport *shown() const { return viewer->viewports()[0].get(); }
    bool showsImage(int index) const
    {
        return shown()->orbiskImage() && shown()->orbiskImage()->imageIndex() == index
            && shown()->imageView()->image();
    }
    int cachedCount(const std::shared_ptr<Series> &s) const
    {
        return OrbiskImageManager::sharedInstance().getNumberOfCachedImagesForSeriesID(*s->uid(), ws, false);
    }

    TempDataDir data;
    TestService::Account account;
    QString deviceJid, wsJid;
    RequestQueues queues;
    XmppClientThread thread { queues };
    std::shared_ptr<Connection> ws;
    std::atomic<int> notices { 0 };
    QElapsedTimer lastNotice; // started by each notice (main thread)
    std::shared_ptr<UIApplication> app;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIViewController> root;
    std::shared_ptr<Patient> patient;
    std::shared_ptr<ImageViewer> viewer;
};

class ViewerStreamHosts : public ViewerRoad, public ::testing::WithParamInterface<const char *>
{
};

// The 300-slice CT from an empty cache: the first image comes alone, then the
// rest in one run; the user pages ahead while it arrives.
TEST_P(ViewerStreamHosts, TheLargeCtArrivesShownImageFirstWhilePaging)
{
    ASSERT_TRUE(
        service->setFaultMode(account.jid, wsJid, "streamhost", QJsonObject { { "use", GetParam() } }));
    auto ct = series(".1.1.1", 300);
    QElapsedTimer clock;
    clock.start();
    open(ct);
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsImage(0); }, 30000));
    const qint64 first = clock.elapsed();
    // Paging ahead while the run arrives: the shown image is fetched on its own if it is not there yet.
    shown()->state().currentImageIndex = 250;
    shown()->showCurrentImage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsImage(250); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cachedCount(ct) == 300; }, 120000)) << cachedCount(ct);
    const qint64 whole = clock.elapsed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown()->isDownloading(); }, 5000));
    viewer->findImagesToDownload();
    EXPECT_TRUE(viewer->doneDownloadingImages());
    EXPECT_EQ(shown()->imageDownloadCount(), 300);
    RecordProperty("first_image_ms", int(first));
    RecordProperty("whole_series_ms", int(whole));
    std::fprintf(stderr, "stream host %s: first image %lld ms, all 300 %lld ms\n", GetParam(),
        static_cast<long long>(first), static_cast<long long>(whole));
}

INSTANTIATE_TEST_SUITE_P(OwnAndProxy, ViewerStreamHosts, ::testing::Values("direct", "proxy"));

QString pydicomFile(const QString &name)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"),
            QStringLiteral("from pydicom.data import get_testdata_file; print(get_testdata_file('%1'))")
                .arg(name) });
    if (!python.waitForFinished(30000) || python.exitCode() != 0) return QString();
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

// What the user sees equals DCMTK's linear rendering of the original file at
// the window the workstation sent, within one grey level, for every pixel.
TEST_F(ViewerRoad, TheShownPixelsEqualDcmtksRenderingOfTheDicomFile)
{
    const std::pair<const char *, std::shared_ptr<Series>> cases[] = {
        { "CT_small.dcm", series(".1.3.1", 10) },
        { "MR_small.dcm", series(".2.1.1", 4) },
    };
    for (const auto &[file, s] : cases) {
        SCOPED_TRACE(file);
        const QString path = pydicomFile(QString::fromLatin1(file));
        if (path.isEmpty()) GTEST_SKIP() << "pydicom's test files are needed";
        open(s);
        ASSERT_TRUE(QTest::qWaitFor([&] { return showsImage(0); }, 30000));
        const auto image = shown()->orbiskImage();
        const QImage ours = shown()->imageView()->image()->qimage();

        DicomImage reference(path.toLocal8Bit().constData());
        ASSERT_EQ(reference.getStatus(), EIS_Normal);
        reference.setVoiLutFunction(EFV_Linear);
        reference.setWindow(image->currentWindowCenter(), image->currentWindowWidth());
        const auto *theirs = static_cast<const Uint8 *>(reference.getOutputData(8));
        ASSERT_TRUE(theirs);
        ASSERT_EQ(int(reference.getWidth()), ours.width());
        ASSERT_EQ(int(reference.getHeight()), ours.height());
        int worse = 0;
        for (int y = 0; y < ours.height(); ++y)
            for (int x = 0; x < ours.width(); ++x)
                if (std::abs(qRed(ours.pixel(x, y)) - int(theirs[y * ours.width() + x])) > 1) ++worse;
        EXPECT_EQ(worse, 0) << "window " << image->currentWindowWidth() << " at "
                            << image->currentWindowCenter();
        viewer->doneButtonTouched(nullptr);
        viewer.reset();
    }
}

// A stream that stops sending: 40 s later the watchdog cancels and asks again.
TEST_F(ViewerRoad, TheWatchdogRestartsAStalledTransfer)
{
    auto abdomen = series(".1.3.1", 10);
    ASSERT_TRUE(service->setFaultMode(
        account.jid, wsJid, "stall", QJsonObject { { "bytes", 1000 }, { "seconds", 120 } }));
    open(abdomen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown()->isDownloading(); }, 10000));
    QTest::qWait(2000);
    EXPECT_EQ(cachedCount(abdomen), 0);
    ASSERT_TRUE(service->clearFaultModes(account.jid));
    const double limit = (ImageViewer::kStallSeconds + 2 * ImageViewer::kWatchdogInterval + 10) * 1000;
    EXPECT_TRUE(QTest::qWaitFor([&] { return cachedCount(abdomen) == 10; }, int(limit)))
        << cachedCount(abdomen);
    EXPECT_TRUE(showsImage(0));
}

// A lost connection to the server (the session is ended on the server side)
// while a slow transfer runs: the client signs in again by itself, and its
// notice makes the viewer cancel and ask again one second later; the series
// arrives whole.
TEST_F(ViewerRoad, AfterALostConnectionTheViewerAsksAgainASecondAfterTheNotice)
{
    auto abdomen = series(".1.3.1", 10);
    ASSERT_TRUE(service->setFaultMode(account.jid, wsJid, "drip",
        QJsonObject { { "bytes", 200 }, { "interval", 50 }, { "seconds", 600 } }));
    open(abdomen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown()->isDownloading(); }, 10000));
    QTest::qWait(500);
    ASSERT_EQ(cachedCount(abdomen), 0);
    ASSERT_TRUE(service->clearFaultModes(account.jid));
    const int signIns = thread.authenticationCount();
    ASSERT_TRUE(service->kick(account.jid));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.load() >= 1; }, 60000)) << "no sign-in after the loss";
    EXPECT_GT(thread.authenticationCount(), signIns);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cachedCount(abdomen) > 0; }, 30000));
    EXPECT_GE(lastNotice.elapsed(), 1000) << "asked again before the second was up";
    EXPECT_TRUE(QTest::qWaitFor([&] { return cachedCount(abdomen) == 10; }, 30000)) << cachedCount(abdomen);
    EXPECT_TRUE(showsImage(0));
}

// A workstation that closes its bytestream in the middle of an image, every
// time: each cut raises the disconnect notice, the viewer asks again for what
// is missing, and the series arrives whole without waiting for the watchdog.
TEST_F(ViewerRoad, AStreamCutInTheMiddleOfAnImageIsAskedAgainAtOnce)
{
    auto abdomen = series(".1.3.1", 10);
    ASSERT_TRUE(
        service->setFaultMode(account.jid, wsJid, "close-mid-stanza", QJsonObject { { "bytes", 60000 } }));
    open(abdomen);
    // Well inside the watchdog's 40 s: only the notice can have restarted it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cachedCount(abdomen) == 10; }, 30000)) << cachedCount(abdomen);
    EXPECT_GE(notices.load(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return showsImage(0); }, 5000));
}

// Done in the middle of a transfer, then another viewer: it gets its images.
TEST_F(ViewerRoad, AViewerOpenedAfterAClosedOneGetsItsImages)
{
    auto ct = series(".1.1.1", 300), abdomen = series(".1.3.1", 10);
    ASSERT_TRUE(service->setFaultMode(account.jid, wsJid, "drip",
        QJsonObject { { "bytes", 20000 }, { "interval", 50 }, { "seconds", 600 } }));
    open(ct);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown()->isDownloading(); }, 10000));
    auto first = viewer;
    viewer->doneButtonTouched(nullptr);
    ASSERT_TRUE(service->clearFaultModes(account.jid));
    open(abdomen);
    first.reset(); // the closed viewer goes while the new one downloads
    EXPECT_TRUE(QTest::qWaitFor([&] { return cachedCount(abdomen) == 10; }, 30000)) << cachedCount(abdomen);
    EXPECT_TRUE(showsImage(0));
    EXPECT_EQ(ImageViewer::currentImageViewer(), viewer);
}

} // namespace
