// Entry point: reads the command line, then hands control to the application
// object, which takes the window, the home tabs and the delegate from the main
// interface file.
#include "BuildSettings.h"
#include "Classes/screens/ApplicationClasses.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/HeapTuning.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/ServiceConfig.h"
#include "Platform/UI/OffscreenScreens.h"
#include "Platform/UI/UIApplication.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
bool parseArguments(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        auto value = [&](const char *name) -> const char * {
            if (std::strcmp(argv[i], name) != 0) return nullptr;
            if (i + 1 >= argc) {
                Log::line(QStringLiteral("%1 needs a value").arg(QString::fromLatin1(name)));
                return "";
            }
            return argv[++i];
        };
        if (const char *idiom = value("--idiom")) {
            if (std::strcmp(idiom, "pad") == 0)
                Device::setIdiom(Device::Idiom::Pad);
            else if (std::strcmp(idiom, "phone") == 0)
                Device::setIdiom(Device::Idiom::Phone);
            else
                return false;
        } else if (const char *dir = value("--data-dir")) {
            if (!*dir) return false;
            AppPaths::setDataDirectory(QString::fromLocal8Bit(dir));
        } else if (const char *file = value("--service-config")) {
            if (!*file) return false;
            // Endpoints of the test service or the demo; a bad file is refused whole.
            if (!ServiceConfig::loadOverride(QString::fromLocal8Bit(file))) return false;
        }
    }
    return true;
}
// SIGTERM and SIGINT end the run like closing the window does, so the XMPP
// client thread disconnects and stops before the process exits. The handler
// only writes a byte; the event loop does the rest.
int g_signalPipe[2] = { -1, -1 };

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

void quitOnSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
} // namespace

int main(int argc, char **argv)
{
    HeapTuning::keepLargeBuffersInTheHeap();
    QApplication app(argc, argv);
    const OffscreenScreensRelease offscreenScreens;
    QApplication::setApplicationName(QStringLiteral("tavro"));
    QApplication::setApplicationVersion(QStringLiteral(TAVRO_VERSION));
    if (!parseArguments(argc, argv)) {
        Log::line(
            QStringLiteral("usage: tavro [--idiom pad|phone] [--data-dir DIR] [--service-config FILE]"));
        return 2;
    }
    quitOnSignals();
    ApplicationClasses::registerAll();
    return UIApplicationMain(argc, argv, QStringLiteral("MainWindow"));
}
