// The parts of the save-to-device screen that need no workstation: the
// bottle's fill, the row's count text, the disconnect notice with no save
// running, and the desktop's screen-saver inhibition over a real session bus.
#include "Classes/screens/SeriesCell.h"
#include "Classes/transfer/FillerBarView.h"
#include "Classes/transfer/ModalDownloadView.h"
#include "Platform/UI/MainRunLoop.h"
#include "Platform/UI/ScreenSaverInhibitor.h"
#include "Platform/UI/UITabBarController.h"
#include "ShellHarness.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QTest>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

// Checks small pieces around saving one by one, mostly by calling them directly and comparing with
// fixed values. The disconnect test counts the run loop's pending work and moves the shell's clock
// past the delay. The screen-saver test starts its own bus daemon, answers as the desktop from
// this thread's event loop and makes the inhibitor's calls from other threads, so the loop stays
// free to reply. It then moves the shared inhibitor off that bus before closing it.
TEST(FillerBar, TheFillRisesFromTheBottomCapAndStaysWithinTheBottle)
{
    ShellHarness shell;
    FillerBarView bar(CGRect(0, 0, 100, 500));
    const double cap = bar.capHeight();
    EXPECT_GT(cap, 0);
    EXPECT_FLOAT_EQ(bar.fillLevel(), 0.5f) << "a new bottle is half full";
    struct Case {
        float level;
        float expected;
    };
    // Levels outside 0 to 1 are clamped to the nearer end. NaN needs its own row because it fails
    // every comparison, so an ordinary clamp can let it through; here it must give an empty
    // bottle.
    const Case cases[] = { { 0.0f, 0.0f }, { 0.25f, 0.25f }, { 1.0f, 1.0f }, { 1.7f, 1.0f }, { -3.0f, 0.0f },
        { std::numeric_limits<float>::quiet_NaN(), 0.0f }, { std::numeric_limits<float>::infinity(), 1.0f } };
    for (const Case &c : cases) {
        bar.setFillLevel(c.level, false);
        EXPECT_FLOAT_EQ(bar.fillLevel(), c.expected) << c.level;
        const CGRect fill = bar.fillView()->frame();
        // The fill moves between the middles of the two caps. With a cap of 20, for example, a
        // level of 0.25 gives 460 * 0.25 = 115, with its bottom at 480.
        const double height = (500 - 2 * cap) * c.expected;
        EXPECT_NEAR(fill.height(), height, 1e-3) << c.level;
        EXPECT_NEAR(fill.bottom(), 500 - cap, 1e-3) << "from the middle of the bottom cap";
        EXPECT_NEAR(fill.width(), 99, 1e-9);
    }
}

TEST(SeriesRow, TheCachedCountNamesImagesInTheRightNumber)
{
    // The total decides between singular and plural, not the cached count, and a total of zero
    // takes the plural.
    EXPECT_EQ(SeriesCell::cachedImagesText(0, 1), QStringLiteral("0 of 1 image cached"));
    EXPECT_EQ(SeriesCell::cachedImagesText(40, 120), QStringLiteral("40 of 120 images cached"));
    EXPECT_EQ(SeriesCell::cachedImagesText(0, 0), QStringLiteral("0 of 0 images cached"));
}

TEST(SaveScreen, ADisconnectNoticeWithoutASaveRunningDoesNothing)
{
    ShellHarness shell;
    ASSERT_FALSE(ModalDownloadView::IsDownloading());
    // Compared as a difference, since the shell may already have work pending.
    const int before = MainRunLoop::main().pendingCount();
    ModalDownloadView::downloadDidFail();
    EXPECT_EQ(MainRunLoop::main().pendingCount(), before + 1) << "a restart a second later";
    // Goes past the one-second delay, so the restart has run and must have found nothing to start.
    shell.driver().advance(1.5);
    EXPECT_FALSE(ModalDownloadView::IsDownloading());
    EXPECT_FALSE(ModalDownloadView::currentModalDownloadView());
}

namespace
{

// A stand-in for the desktop's screen saver on a private session bus.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    int inhibits = 0;
    QList<uint> released;
public slots:
    // The first cookie is 101 and a second would be 102, so the cookie cannot be mistaken for the
    // call count or for zero.
    uint Inhibit(const QString &, const QString &) { return uint(++inhibits) + 100; }
    void UnInhibit(uint cookie) { released << cookie; }
};

} // namespace

TEST(ScreenSaver, TheDesktopIsInhibitedOnceAndReleasedWithItsCookie)
{
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
    // The daemon prints its address once it is listening, so output means the bus can be used. A
    // machine without the daemon skips the test.
    if (!daemon.waitForStarted(3000) || !daemon.waitForReadyRead(3000)) GTEST_SKIP() << "no dbus-daemon";
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    {
        // The service runs on its own connection, answered by this thread's loop.
        auto service = QDBusConnection::connectToBus(address, QStringLiteral("fake-screensaver"));
        ASSERT_TRUE(service.isConnected());
        FakeScreenSaver saver;
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        ASSERT_TRUE(service.registerObject(
            QStringLiteral("/org/freedesktop/ScreenSaver"), &saver, QDBusConnection::ExportAllSlots));
        auto &inhibitor = ScreenSaverInhibitor::shared();
        inhibitor.useBus(address);
        // The cookie is read only after the join: the caller writes it.
        std::atomic<bool> called { false };
        // A call that waits for its reply would hang on this thread, which has to run the loop
        // that answers it. The second call must not reach the bus.
        std::thread caller([&] {
            inhibitor.setInhibited(true);
            inhibitor.setInhibited(true);
            called = true;
        });
        while (!called)
            QTest::qWait(10);
        caller.join();
        EXPECT_EQ(saver.inhibits, 1);
        ASSERT_TRUE(inhibitor.cookie());
        EXPECT_EQ(*inhibitor.cookie(), 101u);
        std::thread releaser([&] {
            inhibitor.setInhibited(false);
            inhibitor.setInhibited(false);
        });
        // The slot runs on this thread, inside qWait, so the list is read without a lock.
        while (saver.released.isEmpty())
            QTest::qWait(10);
        releaser.join();
        // Gives a wrong second release time to arrive before the list is compared.
        QTest::qWait(50);
        EXPECT_EQ(saver.released, QList<uint> { 101u });
        EXPECT_FALSE(inhibitor.cookie());
        // The inhibitor is shared and outlives this test, so it must not stay on a bus that is
        // about to end.
        inhibitor.useBus(QString());
    }
    // Qt keeps a named connection open while a QDBusConnection object refers to it, so this comes
    // after the block that held one.
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-screensaver"));
    daemon.terminate();
    daemon.waitForFinished(3000);
}

#include "SaveScreenPartsTest.moc"
