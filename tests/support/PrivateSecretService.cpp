/*
 * Gives a test a Secret Service of its own, apart from the user's keyrings. One D-Bus daemon
 * serves the whole test process, and each object runs a keyring daemon on it with its own
 * directories. The constructor points DBUS_SESSION_BUS_ADDRESS at that bus before starting the
 * keyring, and the destructor stops the keyring before restoring the variable. All keyrings use
 * the same bus name, so one has to be gone before the next starts.
 */
#include "support/PrivateSecretService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <csignal>
#include <sys/types.h>

namespace
{

// Has to stay the same between starts: the keyring made at the first start is opened with it at
// the next.
const char *const kPassword = "test-keyring-password";
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");

// The policy lets any client own any name and call any other; the keyring needs the first to
// become the Secret Service.
QString busConfig(const QString &socket)
{
    // No <servicedir>: nothing is started on demand, so the keyring is the
    // only Secret Service the bus can have.
    return QStringLiteral(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
        .arg(socket);
}

// The test process's session bus, started at first use and stopped when the
// application object goes. Both daemons get a signal when the test process
// ends in any other way (setpriv --pdeathsig; the keyring KILL, which also
// ends one that a test paused), so a crashed test leaves none.
struct SharedBus {
    // Declared first and so destroyed last: the socket and configuration stay in place until the
    // daemon's QProcess is gone.
    QTemporaryDir dir;
    QProcess daemon;
    QString address;
};
SharedBus *g_bus = nullptr;

// Runs as the application object is destroyed, while a QProcess can still be waited for. A daemon
// that ignores the first signal for five seconds is killed.
void stopSharedBus()
{
    if (!g_bus) return;
    g_bus->daemon.terminate();
    if (!g_bus->daemon.waitForFinished(5000)) g_bus->daemon.kill();
    g_bus->daemon.waitForFinished(5000);
    delete g_bus;
    g_bus = nullptr;
}

// A failed start is remembered too: g_bus stays set with an empty address, and later calls return
// that at once.
QString sharedBusAddress()
{
    if (g_bus) return g_bus->address;
    g_bus = new SharedBus;
    // Registered before anything can fail, so a half-started bus is cleaned up as well.
    qAddPostRoutine(stopSharedBus);
    QFile config(g_bus->dir.filePath("bus.conf"));
    if (!config.open(QIODevice::WriteOnly)) return {};
    config.write(busConfig(g_bus->dir.filePath("bus")).toUtf8());
    config.close();
    // With --nofork the daemon stays the process that QProcess started, so terminate() and the
    // death signal reach it. It prints its address on standard output, which is read below.
    g_bus->daemon.start(QStringLiteral("setpriv"),
        { "--pdeathsig", "TERM", "--", "dbus-daemon", "--config-file=" + config.fileName(), "--nofork",
            "--nopidfile", "--print-address=1" });
    if (!g_bus->daemon.waitForStarted(5000)) return {};
    QElapsedTimer clock;
    clock.start();
    // Waits for a whole line, since a partial read would give a cut-off address.
    while (!g_bus->daemon.canReadLine() && clock.elapsed() < 10000)
        g_bus->daemon.waitForReadyRead(100);
    g_bus->address = QString::fromUtf8(g_bus->daemon.readLine()).trimmed();
    return g_bus->address;
}

} // namespace

PrivateSecretService::PrivateSecretService()
    : m_dir(std::make_unique<QTemporaryDir>())
    , m_address(sharedBusAddress())
{
    const QString root = m_dir->path();
    for (const char *sub : { "run", "data", "config" })
        QDir(root).mkpath(QString::fromLatin1(sub));
    // A runtime directory must be accessible to its owner alone.
    QFile::setPermissions(root + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Without a bus the environment is left untouched.
    if (m_address.isEmpty()) return;
    // Kept apart from the value because an unset variable and an empty one read alike, and the
    // destructor has to restore either.
    m_hadAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    m_savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    m_ready = startKeyring();
}

PrivateSecretService::~PrivateSecretService()
{
    stopKeyring();
    if (m_hadAddress)
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_savedAddress);
    else if (!m_address.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Used for both the keyring and secret-tool, so that they meet on the same bus. HOME and the XDG
// directories lead into m_dir, away from the user's own keyrings.
QProcessEnvironment PrivateSecretService::keyringEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString root = m_dir->path();
    env.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
    env.insert("XDG_RUNTIME_DIR", root + "/run");
    env.insert("XDG_DATA_HOME", root + "/data");
    env.insert("XDG_CONFIG_HOME", root + "/config");
    env.insert("HOME", root);
    env.remove("DISPLAY"); // no unlock dialog can appear anywhere
    env.remove("WAYLAND_DISPLAY");
    return env;
}

// Can follow stopKeyring(): m_dir is kept, so items stored before the stop are there again.
bool PrivateSecretService::startKeyring()
{
    if (m_address.isEmpty()) return false;
    m_keyring.setProcessEnvironment(keyringEnvironment());
    m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_keyring.start(QStringLiteral("setpriv"),
        { "--pdeathsig", "KILL", "--", "gnome-keyring-daemon", "--foreground", "--unlock",
            "--components=secrets" });
    if (!m_keyring.waitForStarted(5000)) return false;
    m_keyring.write(kPassword);
    m_keyring.waitForBytesWritten(5000);
    // The daemon reads the password up to the end of its input, so the channel must be closed
    // before it goes on.
    m_keyring.closeWriteChannel();

    // Ready once it owns the name and its default collection exists.
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("private-secret-service"));
    QElapsedTimer clock;
    clock.start();
    // Ends early if the daemon exits, instead of waiting out the 20 seconds.
    while (clock.elapsed() < 20000 && m_keyring.state() == QProcess::Running) {
        if (bus.interface() && bus.interface()->isServiceRegistered(kSecrets)) {
            QDBusInterface service(
                kSecrets, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", bus);
            QDBusReply<QDBusObjectPath> alias = service.call("ReadAlias", QStringLiteral("default"));
            // The service answers "/" while no collection has the alias.
            if (alias.isValid() && alias.value().path() != "/") return true;
        }
        QThread::msleep(20);
    }
    return false;
}

void PrivateSecretService::stopKeyring()
{
    if (m_keyring.state() == QProcess::NotRunning) return;
    // A paused keyring holds this signal back until it is resumed; after five seconds the kill
    // ends it even so.
    m_keyring.terminate();
    if (!m_keyring.waitForFinished(5000)) m_keyring.kill();
    m_keyring.waitForFinished(5000);
    // The name goes with the process; wait until the bus has seen it go.
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("private-secret-service"));
    QElapsedTimer clock;
    clock.start();
    // Otherwise a start right after this could find the old registration and report ready too
    // soon.
    while (clock.elapsed() < 5000 && bus.interface() && bus.interface()->isServiceRegistered(kSecrets))
        QThread::msleep(20);
}

// The stopped process keeps its bus name but answers nothing, so calls to it wait. Call this only
// while the keyring runs: processId() is 0 without one, which kill() takes as the caller's own
// process group.
void PrivateSecretService::pauseKeyring()
{
    ::kill(pid_t(m_keyring.processId()), SIGSTOP);
}

void PrivateSecretService::resumeKeyring()
{
    ::kill(pid_t(m_keyring.processId()), SIGCONT);
}

// Looks up the collection behind the alias first, since Lock takes object paths. True means that
// the service replied without an error.
bool PrivateSecretService::lockDefaultCollection()
{
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("private-secret-service"));
    QDBusInterface service(kSecrets, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", bus);
    QDBusReply<QDBusObjectPath> alias = service.call("ReadAlias", QStringLiteral("default"));
    if (!alias.isValid()) return false;
    QDBusMessage reply = service.call("Lock", QVariant::fromValue(QList<QDBusObjectPath> { alias.value() }));
    return reply.type() == QDBusMessage::ReplyMessage;
}

std::optional<QByteArray> PrivateSecretService::secretTool(const QStringList &arguments) const
{
    QProcess tool;
    tool.setProcessEnvironment(keyringEnvironment());
    tool.start(QStringLiteral("secret-tool"), arguments);
    // The exit code means something only after a normal exit, so that is checked first. A timeout,
    // a crash and a non-zero code all give no result.
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

int PrivateSecretService::countItems(const QStringList &attributes) const
{
    // Each item found is listed under a line "[<its object path>]".
    auto listing = secretTool(QStringList { "search", "--all" } + attributes);
    // A failed search also counts as no items.
    if (!listing) return 0;
    int count = 0;
    // Adds 1 for each matching line; the slash after the bracket keeps out other lines that merely
    // start with a bracket.
    for (const QByteArray &line : listing->split('\n'))
        count += line.startsWith("[/");
    return count;
}

// Returns the tool's output as it came, without trimming, so that the bytes of a secret can be
// compared exactly.
std::optional<QByteArray> PrivateSecretService::lookup(const QStringList &attributes) const
{
    return secretTool(QStringList { "lookup" } + attributes);
}
