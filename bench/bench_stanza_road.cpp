// What a stranger's stanza costs the device through the real server (start
// the test service with tests/service/start --dir DIR and set
// TAVRO_SERVICE_DIR=DIR): another account sends the device's full JID a
// message with one 1 MB attribute, an ordinary message of 1 MB and one of
// 128 KB, and the time from sending to the device's client thread having it
// is measured, with the longest the client thread went without running its
// event loop meanwhile (its stall) and the CPU time this process (device and
// sender) spent on it; the rest of the time is the server's.
#include "Platform/Xmpp/RawStanza.h"
#include "support/BenchSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QTimer>
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppLogger.h>
#include <atomic>
#include <cstdio>
#include <ctime>

namespace
{

class Arrivals : public XmppClientDelegate
{
public:
    std::atomic<int> arrived { 0 };
    void clientDidReceiveMessage(XmppClient *, const XmlElement::Ptr &m) override
    {
        if (m->attribute(QStringLiteral("id")) == QStringLiteral("road")) ++arrived;
    }
};

// A timer on the client thread every 10 ms; the longest gap between two of
// its ticks is the thread's stall.
class StallWatch : public QObject
{
public:
    std::atomic<qint64> longestGapMs { 0 };
    void start()
    {
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            const qint64 gap = m_clock.restart();
            if (gap > longestGapMs) longestGapMs = gap;
        });
        m_clock.start();
        timer->start(10);
    }

private:
    QElapsedTimer m_clock;
};

class WatchOnClientThread : public XmppClientDelegate
{
public:
    StallWatch *watch = nullptr;
    void clientDidAuthenticate(XmppClient *) override
    {
        if (watch) return;
        watch = new StallWatch; // lives on the client thread with its loop
        watch->start();
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Arrivals arrivals;
    WatchOnClientThread watcher;
    auto session = BenchSession::signIn(QStringLiteral("Radiology A"), { &arrivals, &watcher });
    if (!session) return 0;
    auto other = session->service().createAccount(QStringLiteral("road"));
    if (!other) return 1;
    QXmppClient sender;
    sender.logger()->setLoggingType(QXmppLogger::NoLogging);
    QXmppConfiguration config;
    config.setJid(other->jid + QStringLiteral("/bench"));
    config.setPassword(other->password);
    config.setHost(session->service().xmppHost());
    config.setPort(session->service().xmppPort());
    config.setStreamSecurityMode(QXmppConfiguration::TLSRequired);
    config.setCaCertificates(QSslCertificate::fromPath(session->service().caCertificate()));
    config.setAutoReconnectionEnabled(false);
    sender.connectToServer(config);
    if (!runMainLoopUntil([&] { return sender.isConnected() && watcher.watch; }, 20000)) return 1;

    const QByteArray head = "<message to=\"" + session->deviceJid().toUtf8() + "\" id=\"road\" type=\"chat\"";
    const struct {
        const char *name;
        QByteArray stanza;
    } cases[] = {
        { "one 1 MB attribute",
            head + " big=\"" + QByteArray(1024 * 1024, 'v') + "\"><body>x</body></message>" },
        { "ordinary 1 MB", head + "><body>" + QByteArray(1024 * 1024, 'x') + "</body></message>" },
        { "ordinary 128 KB", head + "><body>" + QByteArray(128 * 1024, 'x') + "</body></message>" },
    };
    std::printf("%-20s %12s %16s %14s\n", "stanza", "arrival ms", "client stall ms", "our CPU ms");
    for (const auto &c : cases) {
        for (int round = 0; round < 3; ++round) {
            runMainLoopFor(200);
            watcher.watch->longestGapMs = 0;
            const int before = arrivals.arrived;
            QElapsedTimer clock;
            clock.start();
            const std::clock_t cpuBefore = std::clock();
            sender.sendPacket(RawStanza(c.stanza));
            if (!runMainLoopUntil([&] { return arrivals.arrived > before; }, 60000, 1)) {
                std::printf("%-20s did not arrive\n", c.name);
                return 1;
            }
            const qint64 ms = clock.elapsed();
            const long long cpuMs = (long long)((std::clock() - cpuBefore) * 1000 / CLOCKS_PER_SEC);
            std::printf("%-20s %12lld %16lld %14lld\n", c.name, (long long)ms,
                (long long)watcher.watch->longestGapMs.load(), cpuMs);
        }
    }
    return 0;
}
