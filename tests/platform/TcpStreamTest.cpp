// The TCP stream on a loopback socket pair: one read per stanza whatever the
// segments, time-outs the delegate extends or ends, the length cap, and a
// peer that closes right after its last stanza.
#include "Platform/Xmpp/TcpStream.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

namespace
{

// Drives a real stream from the far end of a local connection and judges it by what a recording
// delegate collected. The fixture connects both ends, hands the client socket to the stream and
// keeps the peer for sending. A test asks for a read, sends bytes and then runs the event loop
// until the expected callback arrives or a wait runs out. The recorder asks for the next read from
// inside the data callback, so one initial request is enough for a whole sequence of stanzas.
const QByteArray kEnd("</message>");

class Recorder : public TcpStreamDelegate
{
public:
    std::vector<QByteArray> reads;
    std::vector<std::pair<double, qint64>> checks; // elapsed, bytes done
    std::vector<double> extensions; // answers to the checks, in order; then 0
    int exceeded = 0;
    int disconnects = 0;
    bool readAgain = true;

    void tcpStreamDidReadData(TcpStream *stream, const QByteArray &data, long) override
    {
        reads.push_back(data);
        if (readAgain) stream->readToData(kEnd, timeout, 0);
    }
    double tcpStreamShouldTimeoutReadWithTag(TcpStream *, long, double elapsed, qint64 done) override
    {
        checks.emplace_back(elapsed, done);
        // The check was just added, so the first one has size 1 and takes extensions[0]. Once the
        // list is used up the answer is 0, which ends the read.
        return checks.size() <= extensions.size() ? extensions[checks.size() - 1] : 0.0;
    }
    void tcpStreamDidExceedReadLimit(TcpStream *) override { ++exceeded; }
    void tcpStreamDidDisconnect(TcpStream *) override { ++disconnects; }
    double timeout = 10.0;
};

class TcpStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        auto *client = new QTcpSocket;
        client->connectToHost(QHostAddress::LocalHost, server.serverPort());
        ASSERT_TRUE(client->waitForConnected(5000));
        ASSERT_TRUE(server.waitForNewConnection(5000));
        peer.reset(server.nextPendingConnection());
        stream = std::make_unique<TcpStream>(client, QByteArray(), 1000);
        stream->setDelegate(&recorder);
    }
    void send(const QByteArray &bytes)
    {
        peer->write(bytes);
        peer->flush();
    }

    // The server is declared before the peer and so destroyed after it. A pending connection is a
    // child of its server, which would otherwise delete the socket first and leave the unique_ptr
    // to delete it again.
    QTcpServer server;
    std::unique_ptr<QTcpSocket> peer;
    std::unique_ptr<TcpStream> stream;
    Recorder recorder;
};

TEST_F(TcpStreamTest, OneReadPerStanzaWhateverTheSegments)
{
    stream->readToData(kEnd, 10.0, 0);
    send("<message>1</message><message>2</mes");
    // Runs the event loop so the first part, with the second terminator cut after "</mes", can be
    // handled before the rest is sent.
    QTest::qWait(100);
    send("sage><message>");
    for (int i = 0; i < 20; ++i) {
        send("x");
        QTest::qWait(5);
    }
    send("</message>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.reads.size() == 3; }, 5000));
    EXPECT_EQ(recorder.reads[0], QByteArray("<message>1</message>"));
    EXPECT_EQ(recorder.reads[1], QByteArray("<message>2</message>"));
    EXPECT_EQ(recorder.reads[2], QByteArray("<message>") + QByteArray(20, 'x') + "</message>");
    EXPECT_EQ(recorder.disconnects, 0);
}

TEST_F(TcpStreamTest, AStanzaSentJustBeforeTheCloseIsStillRead)
{
    stream->readToData(kEnd, 10.0, 0);
    send("<message>last</message>");
    // Closes only after pending data is written, so the stanza and the close arrive close
    // together. The read must be reported although the disconnect follows at once.
    peer->disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.disconnects == 1; }, 5000));
    ASSERT_EQ(recorder.reads.size(), 1u);
    EXPECT_EQ(recorder.reads[0], QByteArray("<message>last</message>"));
}

TEST_F(TcpStreamTest, TheDelegateExtendsATimedOutReadOrEndsIt)
{
    // Two extensions give checks at 0.3, 0.6 and 0.9 seconds; the third gets 0 and the stream
    // closes.
    recorder.extensions = { 0.3, 0.3 };
    stream->readToData(kEnd, 0.3, 0);
    send("<message>12345");
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.disconnects == 1; }, 5000));
    ASSERT_EQ(recorder.checks.size(), 3u);
    EXPECT_DOUBLE_EQ(recorder.checks[0].first, 0.3);
    EXPECT_DOUBLE_EQ(recorder.checks[1].first, 0.6) << "the time-out so far grows by each extension";
    EXPECT_DOUBLE_EQ(recorder.checks[2].first, 0.9);
    // "<message>" is 9 bytes and "12345" is 5, and they count as done although no terminator came.
    EXPECT_EQ(recorder.checks[0].second, 14);
    EXPECT_FALSE(stream->isConnected());
    // A closed stream is never asked again and reads nothing more.
    send("</message>");
    // Longer than two 0.3 second periods, so a timer still running would add a fourth check.
    QTest::qWait(700);
    EXPECT_EQ(recorder.checks.size(), 3u);
    EXPECT_TRUE(recorder.reads.empty());
}

TEST_F(TcpStreamTest, AStanzaPastTheCapClosesTheStream)
{
    stream->readToData(kEnd, 10.0, 0);
    // 9 + 2000 + 10 = 2019 bytes against the fixture's cap of 1000.
    send("<message>" + QByteArray(2000, 'A') + "</message>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.disconnects == 1; }, 5000));
    EXPECT_EQ(recorder.exceeded, 1);
    EXPECT_TRUE(recorder.reads.empty());
    EXPECT_LE(stream->totalBytesRead(), 1000) << "nothing read beyond the cap";
}

TEST_F(TcpStreamTest, DisconnectingCancelsThePendingReadWithoutAReport)
{
    stream->readToData(kEnd, 0.2, 0);
    stream->disconnectStream();
    send("<message>late</message>");
    // Outlasts the 0.2 second time-out, so neither the late bytes nor the cancelled timer may
    // reach the delegate.
    QTest::qWait(500);
    EXPECT_TRUE(recorder.reads.empty());
    EXPECT_TRUE(recorder.checks.empty());
    EXPECT_EQ(recorder.disconnects, 0);
}

} // namespace
