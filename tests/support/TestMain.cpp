// Test entry point: every test binary runs inside a headless Qt application,
// so widgets, timers and posted calls work as they do in the program.
#include "Platform/UI/OffscreenScreens.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Tests run as in a session without a bus, so they never reach the
    // desktop's own bus and keyring: the key store keeps their keys in files,
    // and the Secret Service tests start a service of their own
    // (PrivateSecretService).
    const QTemporaryDir runtime;
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    QApplication app(argc, argv);
    const OffscreenScreensRelease offscreenScreens;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
