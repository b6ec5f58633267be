/*
 * Takes the receiving side of a SOCKS5 bytestream offer (XEP-0065). The constructor reads the
 * stream hosts from the offer, and start() tries them one at a time: connect, greet, request the
 * stream by its hash, read the answer. Socket signals and one timer drive this, and each failure
 * leads through onHostFailed() to the next host. It ends either in succeed(), which answers the
 * offer and hands over the open stream, or in refuse(), which answers with an error. m_done marks
 * the end and makes late calls do nothing.
 */
#include "Platform/Xmpp/BytestreamEndpoint.h"

#include "Platform/Foundation/Log.h"
#include "Platform/Security/Digest.h"
#include "Platform/Xmpp/IqReply.h"
#include "Platform/Xmpp/TcpStream.h"
#include "Platform/Xmpp/XmppClient.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

const QString BytestreamEndpoint::kBytestreamsNs = QStringLiteral("http://jabber.org/protocol/bytestreams");

namespace
{
// Hosts are tried one after another, so this also bounds the whole attempt to eight timeouts.
constexpr int kMaxHosts = 8;

// Looks by resolved namespace first, then by the literal "xmlns" attribute, which finds a query
// whose attribute was set without the namespace field.
XmlElement::Ptr offerQuery(const XmlElement &iq)
{
    for (const auto &child : iq.children())
        if (child->localName() == QLatin1String("query")
            && child->namespaceURI() == BytestreamEndpoint::kBytestreamsNs)
            return child;
    for (const auto &child : iq.children())
        if (child->localName() == QLatin1String("query")
            && child->attribute(QStringLiteral("xmlns")) == BytestreamEndpoint::kBytestreamsNs)
            return child;
    return nullptr;
}
} // namespace

bool BytestreamEndpoint::isOffer(const XmlElement &iq)
{
    if (iq.localName() != QLatin1String("iq")
        || iq.attribute(QStringLiteral("type")) != QStringLiteral("set"))
        return false;
    auto query = offerQuery(iq);
    if (!query) return false;
    const auto mode = query->attribute(QStringLiteral("mode"));
    const auto sid = query->attribute(QStringLiteral("sid"));
    return mode && mode->compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0 && sid && !sid->isEmpty();
}

QString BytestreamEndpoint::offerId(const XmlElement &iq)
{
    return iq.attribute(QStringLiteral("id")).value_or(QString());
}

// The 40 hex digits stand in for the host name in the SOCKS5 request. Both sides work them out
// separately, so the sid and the two JIDs must be spelled exactly as the initiator has them.
QByteArray BytestreamEndpoint::streamHash(const QString &sid, const QString &initiator, const QString &target)
{
    return Digest::sha1((sid + initiator + target).toUtf8()).toHex();
}

BytestreamEndpoint::BytestreamEndpoint(XmppClient &client, const XmlElement &offer, const QString &ownJid)
    : m_client(client)
    , m_iqId(offerId(offer))
    , m_initiator(offer.attribute(QStringLiteral("from")).value_or(QString()))
    , m_timer(new QTimer(this))
{
    const QString to = offer.attribute(QStringLiteral("to")).value_or(QString());
    // The target goes into the hash, so an offer without "to" needs our own JID in its place.
    m_target = to.isEmpty() ? ownJid : to;
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &BytestreamEndpoint::onHostFailed);
    auto query = offerQuery(offer);
    // The sid stays empty then, which makes tryNextHost() refuse the offer.
    if (!query) return;
    m_sid = query->attribute(QStringLiteral("sid")).value_or(QString());
    for (const auto &host : query->elementsForName(QStringLiteral("streamhost"))) {
        if (int(m_hosts.size()) >= kMaxHosts) break;
        bool ok = false;
        const uint port = host->attribute(QStringLiteral("port")).value_or(QString()).toUInt(&ok);
        StreamHost h { host->attribute(QStringLiteral("jid")).value_or(QString()),
            host->attribute(QStringLiteral("host")).value_or(QString()), quint16(port) };
        // Checks the port as parsed, not the narrowed copy: 65537 would have become 1 in the
        // quint16. A skipped host does not count towards kMaxHosts.
        if (!ok || port == 0 || port > 65535 || h.jid.isEmpty() || h.host.isEmpty()) continue;
        m_hosts.push_back(h);
    }
}

BytestreamEndpoint::~BytestreamEndpoint()
{
    stop();
}

// With no usable host or an empty sid the delegate is told of the failure before this returns.
// After stop() or a finished attempt it does nothing, as m_done is never cleared.
void BytestreamEndpoint::start(BytestreamEndpointDelegate *delegate)
{
    m_delegate = delegate;
    m_next = 0;
    tryNextHost();
}

// Ends quietly: neither the initiator nor the delegate hears of it.
void BytestreamEndpoint::stop()
{
    m_done = true;
    m_delegate = nullptr;
    m_timer->stop();
    if (m_socket) {
        // Disconnected before abort(), so that closing the socket cannot call back into this
        // object. It is deleted later because this may run inside one of its signals.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}

void BytestreamEndpoint::tryNextHost()
{
    if (m_done) return;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    if (m_next >= m_hosts.size() || m_sid.isEmpty()) {
        refuse();
        return;
    }
    // m_next now points past the host in use, which succeed() finds again at m_next - 1.
    const StreamHost &host = m_hosts[m_next++];
    m_reply.clear();
    m_stage = 0;
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &BytestreamEndpoint::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &BytestreamEndpoint::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // Queued: the socket must not be destroyed inside its own signal.
        QMetaObject::invokeMethod(this, &BytestreamEndpoint::onHostFailed, Qt::QueuedConnection);
    });
    // One timeout covers connecting and the whole handshake; replies that trickle in do not extend
    // it.
    m_timer->start(kHostTimeoutMilliseconds);
    m_socket->connectToHost(host.host, host.port);
}

void BytestreamEndpoint::onConnected()
{
    // No authentication: the one method XEP-0065 uses.
    m_socket->write(QByteArray::fromRawData("\x05\x01\x00", 3));
}

void BytestreamEndpoint::onReadyRead()
{
    if (!m_socket || m_done) return;
    // The replies may come in pieces; they are read exactly, byte by byte count.
    if (m_stage == 0) {
        // Asks for no more than is missing, so bytes of the next reply stay in the socket.
        m_reply.append(m_socket->read(2 - m_reply.size()));
        if (m_reply.size() < 2) return;
        if (m_reply.at(0) != 5 || m_reply.at(1) != 0) {
            onHostFailed();
            return;
        }
        m_reply.clear();
        m_stage = 1;
        const QByteArray hash = streamHash(m_sid, m_initiator, m_target);
        // Version 5, connect, a reserved zero, and address type 3, a domain name. Its length byte
        // and the hash follow, then a port of zero.
        QByteArray request("\x05\x01\x00\x03", 4);
        request.append(char(hash.size()));
        request.append(hash);
        request.append("\x00\x00", 2);
        m_socket->write(request);
    }
    if (m_stage == 1) {
        // Reached in the same call as the first stage too, as the reply may already be there. Five
        // bytes are enough to know the address type and, for a domain name, its length.
        if (m_reply.size() < 5) m_reply.append(m_socket->read(5 - m_reply.size()));
        if (m_reply.size() < 5) return;
        if (m_reply.at(0) != 5 || m_reply.at(1) != 0) {
            onHostFailed();
            return;
        }
        int length = 0;
        switch (m_reply.at(3)) {
        case 1:
            length = 5 + 3 + 2;
            break; // IPv4: 4 bytes, one read already
        case 3:
            // A name of 40 characters makes a reply of 5 + 40 + 2 = 47 bytes. Without the cast a
            // length above 127 could come out negative where char is signed.
            length = 5 + quint8(m_reply.at(4)) + 2;
            break;
        case 4:
            length = 5 + 15 + 2;
            break; // IPv6: 16 bytes, one read already
        default:
            onHostFailed();
            return;
        }
        // Stops exactly at the end of the reply; what follows belongs to the stream, and succeed()
        // collects it.
        if (m_reply.size() < length) m_reply.append(m_socket->read(length - m_reply.size()));
        if (m_reply.size() < length) return;
        succeed();
    }
}

// Shared by the timeout, socket errors and rejected handshakes. The m_done test catches a queued
// call that arrives after stop() or succeed().
void BytestreamEndpoint::onHostFailed()
{
    if (m_done) return;
    m_timer->stop();
    tryNextHost();
}

void BytestreamEndpoint::succeed()
{
    m_timer->stop();
    m_done = true;
    const StreamHost &host = m_hosts[m_next - 1];
    auto iq = XmlElement::create(QStringLiteral("iq"));
    iq->setAttribute(QStringLiteral("type"), QStringLiteral("result"));
    iq->setAttribute(QStringLiteral("to"), m_initiator);
    iq->setAttribute(QStringLiteral("id"), m_iqId);
    auto query = XmlElement::create(QStringLiteral("query"), kBytestreamsNs);
    query->setAttribute(QStringLiteral("sid"), m_sid);
    auto used = XmlElement::create(QStringLiteral("streamhost-used"));
    used->setAttribute(QStringLiteral("jid"), host.jid);
    query->addChild(used);
    iq->addChild(query);
    m_client.sendElement(*iq);

    QTcpSocket *socket = m_socket;
    // Cleared so that a later stop(), also the one in the destructor, does not abort the socket
    // the stream now uses.
    m_socket = nullptr;
    socket->disconnect(this);
    // Whatever followed the handshake is the stream's first bytes.
    auto *stream = new TcpStream(socket, socket->readAll());
    if (m_delegate)
        m_delegate->bytestreamDidSucceed(this, stream);
    else
        stream->deleteLater();
}

void BytestreamEndpoint::refuse()
{
    m_done = true;
    m_timer->stop();
    Log::line(QStringLiteral("No stream host of the bytestream offer could be reached."));
    m_client.sendElement(
        *IqReply::error(m_initiator, m_iqId, QStringLiteral("cancel"), QStringLiteral("item-not-found")));
    // The delegate is told last, after the answer is sent, and no member is touched once it has
    // been called.
    if (auto *delegate = m_delegate) delegate->bytestreamDidFail(this);
}
