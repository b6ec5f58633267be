// Only a lost or failed connection brings a reconnection and grows the wait
// before the next one. An error QXmpp reports on a stream that stays up (Qt's
// TLS read taking an error another library left on the thread's OpenSSL
// queue, as a refused image signature once did) changes neither.
#include "Platform/Xmpp/QXmppClientFacade.h"
#include "support/ServiceTest.h"

#include <QTcpServer>
#include <QTest>
#include <QXmppClient.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/rsaerr.h>

namespace
{

class Seen : public XmppClientDelegate
{
public:
    void clientDidAuthenticate(XmppClient *) override { ++authenticated; }
    void clientDidReceiveIQ(XmppClient *, const XmlElement::Ptr &iq) override
    {
        if (iq->attribute("id") == QString("after-stale-error")) answered = true;
    }
    int authenticated = 0;
    bool answered = false;
};

class ReconnectTest : public ServiceTest
{
};

TEST_F(ReconnectTest, AFailedAttemptIsTriedAgainWithAGrowingWait)
{
    QTcpServer closed; // a port nothing listens on once it is closed
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    QXmppClientFacade client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(port);
    client.setJid(QStringLiteral("nobody@") + service->domain() + "/iphone");
    client.setPassword(QStringLiteral("unused"));
    client.connectToServer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.isReconnectScheduled(); }, 10000));
    EXPECT_EQ(client.reconnectDelayMs(), 2 * 1000) << "the wait after this one is doubled";
}

TEST_F(ReconnectTest, AnErrorOnAStreamThatStaysUpSchedulesNothingAndALossDoes)
{
    auto account = service->createAccount();
    ASSERT_TRUE(account);
    Seen seen;
    QXmppClientFacade client;
    client.setHost(service->xmppHost());
    client.setPort(service->xmppPort());
    client.setJid(account->jid + "/iphone");
    client.setPassword(account->password);
    client.setCaCertificates(QSslCertificate::fromPath(service->caCertificate()));
    client.addDelegate(&seen);
    client.connectToServer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.authenticated == 1; }, 20000));

    auto *qxmpp = client.findChild<QXmppClient *>();
    ASSERT_TRUE(qxmpp);
    int errors = 0;
    QObject::connect(qxmpp, &QXmppClient::error, [&] { ++errors; });
    // The client's socket is the only TLS socket of this thread: the answer
    // to this ping is the read that finds the stale error.
    ERR_raise(ERR_LIB_RSA, RSA_R_BAD_SIGNATURE);
    auto ping = XmlElement::parse(QStringLiteral("<iq type=\"get\" id=\"after-stale-error\" to=\"")
        + service->domain() + "\"><ping xmlns=\"urn:xmpp:ping\"/></iq>");
    ASSERT_TRUE(ping);
    client.sendElement(*ping);
    ASSERT_TRUE(QTest::qWaitFor([&] { return errors > 0; }, 10000)) << "no error was reported";
    ERR_clear_error();
    EXPECT_TRUE(client.isConnected());
    EXPECT_FALSE(client.isReconnectScheduled());
    EXPECT_EQ(client.reconnectDelayMs(), 1000) << "the wait before a real reconnection grew";
    QTest::qWait(1500);
    EXPECT_EQ(seen.authenticated, 1) << "signed in again without a loss";

    // A real loss: reconnected after the first wait, and the wait is back to it once signed in.
    ASSERT_TRUE(service->kick(account->jid));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.isReconnectScheduled(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.authenticated == 2; }, 30000));
    EXPECT_EQ(client.reconnectDelayMs(), 1000);
}

} // namespace
