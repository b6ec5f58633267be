#include "Platform/Xmpp/TcpStream.h"

#include "Platform/Foundation/Log.h"

#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

namespace
{
// What the socket may hold unread while no read is pending: the peer then
// waits on TCP flow control instead of filling our memory.
constexpr qint64 kSocketBufferBytes = 4 * 1024 * 1024;
constexpr qint64 kReadStep = 1024 * 1024;
} // namespace

TcpStream::TcpStream(QTcpSocket *socket, const QByteArray &alreadyRead, qint64 maxReadBytes)
    : m_socket(socket)
    , m_maxReadBytes(maxReadBytes)
    , m_pendingBytes(alreadyRead)
    , m_timer(new QTimer(this))
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kSocketBufferBytes);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &TcpStream::onTimeout);
    connect(m_socket, &QTcpSocket::readyRead, this, &TcpStream::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &TcpStream::onSocketDisconnected);
    m_totalBytesRead = alreadyRead.size();
    if (m_socket->state() != QAbstractSocket::ConnectedState) m_peerClosed = true;
}

TcpStream::~TcpStream()
{
    m_delegate = nullptr;
    m_socket->disconnect(this);
    m_socket->abort();
}

bool TcpStream::isConnected() const
{
    return !m_closed && !m_peerClosed && m_socket->state() == QAbstractSocket::ConnectedState;
}

void TcpStream::readToData(const QByteArray &terminator, double timeout, long tag)
{
    if (m_closed || m_readPending || terminator.isEmpty()) return;
    if (!m_framer) {
        m_framer = std::make_unique<StanzaFramer>(terminator, m_maxReadBytes);
        m_framer->append(m_pendingBytes);
        m_pendingBytes.clear();
    }
    m_readPending = true;
    m_tag = tag;
    m_elapsed = timeout > 0 ? timeout : 0.0;
    m_readStartTotal = m_framer->bufferedBytes();
    if (timeout > 0) m_timer->start(int(std::min(timeout, 86400.0) * 1000.0));
    // Bytes already held may complete this read; never from inside this call.
    schedulePump();
}

void TcpStream::disconnectStream()
{
    if (m_closed) return;
    m_closed = true;
    m_readPending = false;
    m_timer->stop();
    m_socket->abort();
}

void TcpStream::schedulePump()
{
    if (m_pumpScheduled) return;
    m_pumpScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pumpScheduled = false;
            pump();
        },
        Qt::QueuedConnection);
}

void TcpStream::onReadyRead()
{
    pump();
}

void TcpStream::pump()
{
    if (m_closed) return;
    if (!m_framer) {
        // No read yet: hold what came, up to the cap.
        const qint64 take
            = std::min<qint64>(m_socket->bytesAvailable(), m_maxReadBytes - m_pendingBytes.size());
        if (take > 0) {
            m_pendingBytes.append(m_socket->read(take));
            m_totalBytesRead += take;
        }
        return;
    }
    while (m_readPending && !m_closed) {
        if (auto chunk = m_framer->takeChunk()) {
            m_readPending = false;
            m_timer->stop();
            if (m_delegate) m_delegate->tcpStreamDidReadData(this, *chunk, m_tag);
            // The delegate has started the next read (or closed the stream);
            // let the event loop run before the next chunk.
            if (m_readPending) schedulePump();
            return;
        }
        if (m_framer->exceededLimit()) {
            fail(true);
            return;
        }
        const qint64 room = m_framer->room();
        const qint64 available = m_socket->bytesAvailable();
        if (available <= 0 || room <= 0) break;
        const QByteArray bytes = m_socket->read(std::min({ available, room, kReadStep }));
        if (bytes.isEmpty()) break;
        m_totalBytesRead += bytes.size();
        m_framer->append(bytes);
    }
    if (m_peerClosed && !m_closed && m_socket->bytesAvailable() <= 0) {
        // The peer is gone and nothing held completes a chunk any more.
        if (m_readPending) {
            if (m_delegate) m_delegate->tcpStreamPeerDidClose(this, m_framer ? m_framer->bufferedBytes() : 0);
            reportDisconnect();
        }
    }
}

void TcpStream::onSocketDisconnected()
{
    m_peerClosed = true;
    // Bytes that came with the close may still complete reads.
    schedulePump();
}

void TcpStream::onTimeout()
{
    if (m_closed || !m_readPending) return;
    const qint64 done = m_framer ? m_framer->bufferedBytes() : 0;
    const double extension
        = m_delegate ? m_delegate->tcpStreamShouldTimeoutReadWithTag(this, m_tag, m_elapsed, done) : 0.0;
    if (m_closed) return; // the delegate closed it
    if (extension > 0) {
        m_elapsed += extension;
        m_timer->start(int(std::min(extension, 86400.0) * 1000.0));
        return;
    }
    fail(false);
}

void TcpStream::fail(bool exceeded)
{
    disconnectStream();
    if (!m_delegate) return;
    if (exceeded) m_delegate->tcpStreamDidExceedReadLimit(this);
    if (m_delegate) m_delegate->tcpStreamDidDisconnect(this);
}

void TcpStream::reportDisconnect()
{
    if (m_closed) return;
    m_closed = true;
    m_readPending = false;
    m_timer->stop();
    if (m_delegate) m_delegate->tcpStreamDidDisconnect(this);
}
