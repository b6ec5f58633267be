// A connected TCP stream read one chunk at a time up to a terminator, with a
// time-out that the delegate may extend, a cap on the length of one chunk, and
// a report when the stream ends. Made, used and destroyed on one thread (the
// client thread); its socket runs on that thread's event loop.
#pragma once

#include "Platform/Xmpp/StanzaFramer.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QTcpSocket;
class QTimer;
class TcpStream;

// Every callback comes on the stream's thread, never from inside readToData.
class TcpStreamDelegate
{
public:
    virtual ~TcpStreamDelegate() = default;
    virtual void tcpStreamDidReadData(TcpStream *, const QByteArray & /*data*/, long /*tag*/) { }
    // The read's time-out has passed; elapsed is its time-out so far, bytesDone
    // what it has received. A result above 0 extends it by that many seconds;
    // otherwise the read fails and the stream closes.
    virtual double tcpStreamShouldTimeoutReadWithTag(
        TcpStream *, long /*tag*/, double /*elapsed*/, qint64 /*bytesDone*/)
    {
        return 0.0;
    }
    // One chunk passed the length cap; the stream is closed.
    virtual void tcpStreamDidExceedReadLimit(TcpStream *) { }
    // The peer closed the stream while a read was waiting; partialBytes of an
    // unfinished chunk were held (0: it ended between chunks). Then the disconnect follows.
    virtual void tcpStreamPeerDidClose(TcpStream *, qint64 /*partialBytes*/) { }
    virtual void tcpStreamDidDisconnect(TcpStream *) { }
};

class TcpStream : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kDefaultMaxReadBytes = 64LL * 1024 * 1024;

    // Takes the connected socket over; bytes already read from it come first.
    explicit TcpStream(QTcpSocket *socket, const QByteArray &alreadyRead = QByteArray(),
        qint64 maxReadBytes = kDefaultMaxReadBytes);
    ~TcpStream() override;

    void setDelegate(TcpStreamDelegate *delegate) { m_delegate = delegate; }
    // Who the stream belongs to (the bare JID of the peer that offered it).
    void setPeer(const QString &peer) { m_peer = peer; }
    QString peer() const { return m_peer; }

    // One read at a time: it completes with the bytes up to and including the
    // terminator. timeout in seconds; 0 or less: none.
    void readToData(const QByteArray &terminator, double timeout, long tag);
    // Closes the socket and cancels the pending read and its timer; no report follows.
    void disconnectStream();
    bool isConnected() const;
    qint64 totalBytesRead() const { return m_totalBytesRead; }

private:
    void onReadyRead();
    void onSocketDisconnected();
    void onTimeout();
    void pump();
    void schedulePump();
    void fail(bool exceeded);
    void reportDisconnect();

    QTcpSocket *m_socket;
    TcpStreamDelegate *m_delegate = nullptr;
    QString m_peer;
    std::unique_ptr<StanzaFramer> m_framer;
    qint64 m_maxReadBytes;
    QByteArray m_pendingBytes; // read before the first readToData fixed the terminator
    QTimer *m_timer;
    bool m_readPending = false;
    long m_tag = 0;
    double m_elapsed = 0.0;
    qint64 m_readStartTotal = 0; // bytes of this read carried over from the one before
    qint64 m_totalBytesRead = 0;
    bool m_peerClosed = false;
    bool m_closed = false;
    bool m_pumpScheduled = false;
};

// unique_ptr deleter for objects that may be released inside their own callbacks.
struct DeleteLater {
    void operator()(QObject *object) const
    {
        if (object) object->deleteLater();
    }
};
