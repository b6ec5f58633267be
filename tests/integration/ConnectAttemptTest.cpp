// A server that accepts the connection and then stalls (says nothing, stops
// after its stream header, or never finishes TLS) must not leave the client
// connecting for good: the attempt is given up and a later one, once the
// real server answers, signs in.
#include "Platform/Xmpp/QXmppClientFacade.h"
#include "support/ServiceTest.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

namespace
{

// Stands between the client and the real server. Each connection it accepts
// stalls in the way set when it came, or is relayed to the real server.
class StallingRelay : public QObject
{
public:
    enum class Mode { Silent, AfterStreamHeader, InTlsHandshake, Relay };

    StallingRelay(QString serverHost, int serverPort, QString domain)
        : m_serverHost(std::move(serverHost))
        , m_serverPort(quint16(serverPort))
        , m_domain(std::move(domain))
    {
        QObject::connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_listener.nextPendingConnection())
                take(client);
        });
    }
    ~StallingRelay() override
    {
        // No relay callback may run on a half-destroyed socket.
        for (QAbstractSocket *socket : findChildren<QAbstractSocket *>())
            socket->disconnect();
    }
    bool listen() { return m_listener.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_listener.serverPort(); }

    Mode mode = Mode::Silent;
    int accepted = 0;
    int stalledClosedByClient = 0; // stalled connections that the client gave up

private:
    void take(QTcpSocket *client)
    {
        ++accepted;
        client->setParent(this);
        const Mode m = mode;
        if (m != Mode::Relay)
            QObject::connect(client, &QTcpSocket::disconnected, this, [this] { ++stalledClosedByClient; });
        if (m == Mode::Silent) {
            QObject::connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
            return;
        }
        if (m == Mode::AfterStreamHeader) {
            QObject::connect(client, &QTcpSocket::readyRead, client, [this, client] {
                if (!client->readAll().contains("<stream:stream") || client->property("answered").toBool())
                    return;
                client->setProperty("answered", true);
                client->write("<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                              "xmlns:stream='http://etherx.jabber.org/streams' id='stalled' from='"
                    + m_domain.toUtf8() + "' version='1.0'>");
            });
            return;
        }
        // Relayed both ways; a TLS stall stops relaying once the server has
        // agreed to start TLS, so the handshake never completes.
        auto *server = new QTcpSocket(this);
        QPointer<QAbstractSocket> clientSide(client);
        auto stalled = std::make_shared<bool>(false);
        QObject::connect(client, &QTcpSocket::readyRead, server, [client, server, stalled] {
            const QByteArray data = client->readAll();
            if (!*stalled) server->write(data);
        });
        QObject::connect(server, &QTcpSocket::readyRead, client, [client, server, stalled, m] {
            const QByteArray data = server->readAll();
            if (*stalled) return;
            client->write(data);
            if (m == Mode::InTlsHandshake && data.contains("<proceed")) *stalled = true;
        });
        QObject::connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
        QObject::connect(server, &QTcpSocket::disconnected, client, [clientSide] {
            if (clientSide) clientSide->disconnectFromHost();
        });
        server->connectToHost(m_serverHost, m_serverPort);
    }

    QTcpServer m_listener;
    QString m_serverHost;
    quint16 m_serverPort;
    QString m_domain;
};

class Seen : public XmppClientDelegate
{
public:
    void clientDidAuthenticate(XmppClient *) override { ++authenticated; }
    void clientDidUpdateRoster(XmppClient *) override { ++rosterUpdates; }
    int authenticated = 0;
    int rosterUpdates = 0;
};

struct StallCase {
    const char *name;
    StallingRelay::Mode mode;
};

void PrintTo(const StallCase &c, std::ostream *os)
{
    *os << c.name;
}

class ConnectAttemptTest : public ServiceTest, public ::testing::WithParamInterface<StallCase>
{
};

TEST_P(ConnectAttemptTest, AStalledAttemptIsGivenUpAndALaterOneSignsIn)
{
    auto account = service->createAccount();
    ASSERT_TRUE(account);
    StallingRelay relay(service->xmppHost(), service->xmppPort(), service->domain());
    ASSERT_TRUE(relay.listen());
    relay.mode = GetParam().mode;

    Seen seen;
    QXmppClientFacade client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(relay.port());
    client.setJid(account->jid + "/iphone");
    client.setPassword(account->password);
    client.setCaCertificates(QSslCertificate::fromPath(service->caCertificate()));
    client.setConnectAttemptTimeout(2000);
    client.addDelegate(&seen);
    client.connectToServer();

    ASSERT_TRUE(QTest::qWaitFor([&] { return relay.stalledClosedByClient > 0; }, 30000))
        << "the client never gave up the stalled attempt";
    EXPECT_EQ(seen.authenticated, 0);
    EXPECT_FALSE(client.isConnected());

    // A loaded machine may keep the real login quiet for a while: the short
    // limit was only for the stall.
    client.setConnectAttemptTimeout(QXmppClientFacade::kConnectAttemptTimeoutMs);
    relay.mode = StallingRelay::Mode::Relay;
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.authenticated > 0 && seen.rosterUpdates > 0; }, 60000))
        << "no later attempt signed in";
    EXPECT_TRUE(client.isConnected());
    EXPECT_GE(relay.accepted, 2);
    EXPECT_EQ(seen.authenticated, 1);
}

INSTANTIATE_TEST_SUITE_P(Stalls, ConnectAttemptTest,
    ::testing::Values(StallCase { "SilentAfterAccepting", StallingRelay::Mode::Silent },
        StallCase { "AfterTheStreamHeader", StallingRelay::Mode::AfterStreamHeader },
        StallCase { "InTheTlsHandshake", StallingRelay::Mode::InTlsHandshake }),
    [](const ::testing::TestParamInfo<StallCase> &info) { return std::string(info.param.name); });

} // namespace
