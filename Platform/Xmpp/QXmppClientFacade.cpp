#include "Platform/Xmpp/QXmppClientFacade.h"

#include "Platform/Foundation/Log.h"
#include "Platform/Xmpp/IqReply.h"
#include "Platform/Xmpp/Jid.h"
#include "Platform/Xmpp/RawStanza.h"

#include <QDomElement>
#include <QSslSocket>
#include <QTimer>
#include <QXmlStreamWriter>
#include <QXmppClient.h>
#include <QXmppClientExtension.h>
#include <QXmppConfiguration.h>
#include <QXmppLogger.h>
#include <QXmppOutgoingClient.h>
#include <QXmppPresence.h>
#include <QXmppRosterManager.h>
#include <algorithm>

namespace
{

const QString kRosterNs = QStringLiteral("jabber:iq:roster");
constexpr qint64 kFirstForcedHandOverBytes = 4 * 1024 * 1024;
constexpr int kFirstReconnectDelayMs = 1000;
constexpr int kMaxReconnectDelayMs = 30000;
const QByteArray kPolicyViolation
    = QByteArrayLiteral("<stream:error><policy-violation "
                        "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error></stream:stream>");

class StanzaTap : public QXmppClientExtension
{
public:
    explicit StanzaTap(QXmppClientFacade *facade)
        : m_facade(facade)
    {
    }
    bool handleStanza(const QDomElement &stanza) override { return m_facade->handleIncoming(stanza); }

private:
    QXmppClientFacade *m_facade;
};

bool isRequest(const QDomElement &iq)
{
    const QString type = iq.attribute(QStringLiteral("type"));
    return type == QLatin1String("get") || type == QLatin1String("set");
}

// The requests QXmpp answers itself (its stream: ping; its managers: service
// discovery, software version, entity time, and the server's roster pushes).
// Others its managers take and drop without an answer (a vCard request does).
bool isServedByQXmpp(const QDomElement &iq)
{
    static const std::pair<const char *, const char *> kServed[]
        = { { "get", "urn:xmpp:ping" }, { "get", "http://jabber.org/protocol/disco#info" },
              { "get", "jabber:iq:version" }, { "get", "urn:xmpp:time" }, { "set", "jabber:iq:roster" } };
    const QString type = iq.attribute(QStringLiteral("type"));
    const QString ns = iq.firstChildElement().namespaceURI();
    return std::any_of(std::begin(kServed), std::end(kServed), [&](const auto &served) {
        return type == QLatin1String(served.first) && ns == QLatin1String(served.second);
    });
}

// The last of QXmpp's extensions: a request that one of its managers
// declined (a roster push from anyone but the server) is one the app does not
// serve. QXmpp's stream would answer it feature-not-implemented; RFC 6120
// 8.2.3 asks for service-unavailable.
class UnservedRequests : public QXmppClientExtension
{
public:
    explicit UnservedRequests(QXmppClientFacade *facade)
        : m_facade(facade)
    {
    }
    bool handleStanza(const QDomElement &stanza) override
    {
        if (stanza.tagName() != QLatin1String("iq") || !isRequest(stanza)) return false;
        if (stanza.attribute(QStringLiteral("type")) == QLatin1String("get")
            && stanza.firstChildElement().namespaceURI() == QLatin1String("urn:xmpp:ping"))
            return false; // answered by QXmpp's stream after the extensions
        m_facade->answerUnserved(stanza);
        return true;
    }

private:
    QXmppClientFacade *m_facade;
};

// Reads the attributes by index: Qt 5's DOM has no other way, and each read
// steps through the ones before it. Only stanzas within withinLimits get
// here, so that costs at most kMaxAttributes steps per attribute.
XmlElement::Ptr convert(const QDomElement &element, const QString &parentNamespace)
{
    QString name = element.prefix().isEmpty() ? element.tagName()
                                              : element.prefix() + QLatin1Char(':') + element.localName();
    if (name.isEmpty()) name = element.nodeName();
    auto out = XmlElement::create(name);
    const QString ns = element.namespaceURI();
    out->setNamespaceURI(ns);
    if (!ns.isEmpty() && ns != parentNamespace && element.prefix().isEmpty())
        out->setAttribute(QStringLiteral("xmlns"), ns);
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr a = attributes.item(i).toAttr();
        out->setAttribute(
            a.prefix().isEmpty() ? a.name() : a.prefix() + QLatin1Char(':') + a.localName(), a.value());
    }
    for (QDomNode n = element.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.isElement())
            out->addChild(convert(n.toElement(), ns));
        else if (n.isText() || n.isCDATASection())
            out->addText(n.toCharacterData().data());
    }
    return out;
}

// Deeper stanzas, and elements of more attributes than XmlElement takes, are
// dropped before the (recursive) conversion; the tree is walked without
// recursion. The byte count ahead of QXmpp refuses them first; this holds
// when it could not be set up.
bool withinLimits(const QDomElement &root)
{
    QDomNode n = root;
    int depth = 1;
    for (;;) {
        if (n.isElement()
            && (depth > XmlElement::kMaxDepth || n.attributes().count() > XmlElement::kMaxAttributes))
            return false;
        const QDomNode child = n.firstChild();
        if (!child.isNull()) {
            ++depth;
            n = child;
            continue;
        }
        while (n != root && n.nextSibling().isNull()) {
            n = n.parentNode();
            --depth;
        }
        if (n == root) return true;
        n = n.nextSibling();
    }
}

bool isOnline(const QMap<QString, QXmppPresence> &presences)
{
    for (const QXmppPresence &p : presences)
        if (p.type() == QXmppPresence::Available && p.priority() >= 0) return true;
    return false;
}

} // namespace

QXmppRosterManager &QXmppClientFacade::roster() const
{
    return *m_client->findExtension<QXmppRosterManager>();
}

QXmppClientFacade::QXmppClientFacade(QObject *parent)
    : QObject(parent)
    , m_client(new QXmppClient(this))
    , m_reconnectTimer(new QTimer(this))
    , m_reconnectDelayMs(kFirstReconnectDelayMs)
    , m_attemptTimer(new QTimer(this))
    , m_incomingDepth(XmlElement::kMaxDepth + 1, XmlElement::kMaxAttributes) // the root is one level more
{
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, &QXmppClientFacade::reconnect);
    m_attemptTimer->setSingleShot(true);
    connect(m_attemptTimer, &QTimer::timeout, this, &QXmppClientFacade::giveUpAttempt);
    // Stanzas carry connection codes and keys: QXmpp's logger stays off.
    m_client->logger()->setLoggingType(QXmppLogger::NoLogging);
    m_client->insertExtension(0, new StanzaTap(this));
    m_client->addExtension(new UnservedRequests(this));
    connect(m_client, &QXmppClient::connected, this, &QXmppClientFacade::onConnected);
    connect(m_client, &QXmppClient::disconnected, this, &QXmppClientFacade::onDisconnected);
    connect(m_client, &QXmppClient::error, this, [this](QXmppClient::Error e) { onError(int(e)); });
    QXmppRosterManager *roster = m_client->findExtension<QXmppRosterManager>();
    connect(roster, &QXmppRosterManager::rosterReceived, this, [this] {
        copyRosterFromManager();
        notifyRoster();
    });
    auto itemChanged = [this](const QString &bareJid) {
        const QXmppRosterIq::Item item = this->roster().getRosterEntry(bareJid);
        m_roster[Jid::bareOf(bareJid)] = item.name();
        notifyRoster();
    };
    connect(roster, &QXmppRosterManager::itemAdded, this, itemChanged);
    connect(roster, &QXmppRosterManager::itemChanged, this, itemChanged);
    connect(roster, &QXmppRosterManager::itemRemoved, this, [this](const QString &bareJid) {
        m_roster.erase(Jid::bareOf(bareJid));
        notifyRoster();
    });
    connect(roster, &QXmppRosterManager::presenceChanged, this,
        [this](const QString &, const QString &) { notifyRoster(); });
}

QXmppClientFacade::~QXmppClientFacade()
{
    m_delegates.clear();
    stopReconnecting();
    m_client->disconnectFromServer();
}

void QXmppClientFacade::connectToServer()
{
    // A socket of an earlier stream still closing (a slow close, a new
    // account that did not wait longer for it) would make this attempt a
    // silent no-op.
    if (m_client->state() == QXmppClient::DisconnectedState) abortSockets();
    QXmppConfiguration config;
    config.setJid(m_jid);
    config.setHost(m_host);
    config.setPort(m_port);
    config.setPassword(m_password);
    // No password before TLS, and no TLS without a verified certificate
    // (QXmpp checks it against the JID's domain, not the host name).
    config.setStreamSecurityMode(QXmppConfiguration::TLSRequired);
    config.setIgnoreSslErrors(false);
    config.setCaCertificates(m_caCertificates);
    // QXmpp only reconnects after a socket error, and a stream the server
    // ends in order (a stream error, then its close) often brings none; the
    // reconnection is ours (see scheduleReconnect).
    config.setAutoReconnectionEnabled(false);
    config.setAutoAcceptSubscriptions(false);
    config.setUseNonSASLAuthentication(false);
    m_reconnectTimer->stop();
    m_wantConnection = true;
    m_attemptClock.start();
    m_heardFromServer = false;
    m_attemptTimer->start(m_attemptTimeoutMs);
    watchStreamSocket();
    m_client->connectToServer(config);
}

void QXmppClientFacade::watchStreamSocket()
{
    auto *stream = m_client->findChild<QXmppOutgoingClient *>();
    QSslSocket *socket = stream ? stream->socket() : nullptr;
    if (!socket || socket == m_watchedSocket) return;
    m_watchedSocket = socket;
    connect(socket, &QIODevice::readyRead, this, [this] { m_heardFromServer = true; });
    // QXmpp parses all that has arrived of a stanza again on every read, Qt's
    // DOM recurses per level and looks through an element's attributes for
    // each one it adds: a deep stanza, one element of thousands of
    // attributes, or one large stanza in many reads, would stall the client
    // thread for seconds. Our count sees each read first, and QXmpp's reader
    // is called by us once the bytes held end a top-level element.
    if (stream->metaObject()->indexOfSlot("_q_socketReadyRead()") < 0
        || !QObject::disconnect(socket, &QIODevice::readyRead, stream, nullptr)) {
        Log::line(QStringLiteral(
            "The XMPP stream's nesting could not be watched; deep stanzas are dropped later."));
        return;
    }
    m_streamReader = stream;
    connect(socket, &QIODevice::readyRead, this, &QXmppClientFacade::countIncomingDepth);
    // TLS starts the stream afresh; a new connection starts everything afresh.
    connect(socket, &QSslSocket::encrypted, this, [this] {
        m_incomingDepth.reset();
        m_countedBytes = 0;
    });
    connect(socket, &QAbstractSocket::connected, this, [this] {
        m_incomingDepth.reset();
        m_countedBytes = 0;
        m_refusingStream = false;
    });
}

void QXmppClientFacade::countIncomingDepth()
{
    QSslSocket *socket = m_watchedSocket;
    if (m_refusingStream) {
        socket->readAll();
        return;
    }
    const QByteArray held = socket->peek(socket->bytesAvailable());
    m_countedBytes = std::min<qint64>(m_countedBytes, held.size());
    const quint64 endsBefore = m_incomingDepth.topLevelEnds();
    if (m_incomingDepth.feed(held.constData() + m_countedBytes, held.size() - m_countedBytes)) {
        m_countedBytes = held.size();
        const bool wholeElements
            = m_incomingDepth.betweenTopLevelElements() || m_incomingDepth.topLevelEnds() != endsBefore;
        // Should the count ever lose its place, QXmpp still gets the bytes,
        // at sizes that double, so it parses them a bounded number of times.
        const bool forced = held.size() >= std::max(m_forcedHandOverBytes, kFirstForcedHandOverBytes);
        if (!wholeElements && !forced) return;
        m_forcedHandOverBytes = wholeElements ? 0 : 2 * held.size();
        m_countedBytes = 0;
        if (m_streamReader)
            QMetaObject::invokeMethod(m_streamReader, "_q_socketReadyRead", Qt::DirectConnection);
        return;
    }
    // The stanza cannot be skipped on its own: QXmpp takes each read whole.
    // The stream is closed as the protocol asks and signed in again; whatever
    // else this read held is lost with it, as on any lost connection.
    Log::line(QStringLiteral("A stanza nested deeper than %1 levels, or with more than %2 attributes on one "
                             "element, was refused; the XMPP stream is closed.")
                  .arg(XmlElement::kMaxDepth)
                  .arg(XmlElement::kMaxAttributes));
    m_refusingStream = true;
    socket->readAll();
    socket->write(kPolicyViolation);
    socket->flush();
    // Once this read's handling is over; the loss then brings the
    // reconnection.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_refusingStream && m_watchedSocket) m_watchedSocket->abort();
        },
        Qt::QueuedConnection);
}

void QXmppClientFacade::disconnectFromServer()
{
    stopReconnecting();
    m_client->disconnectFromServer();
}

void QXmppClientFacade::stopReconnecting()
{
    m_wantConnection = false;
    m_reconnectTimer->stop();
    m_attemptTimer->stop();
    m_reconnectDelayMs = kFirstReconnectDelayMs;
}

void QXmppClientFacade::giveUpAttempt()
{
    if (!m_wantConnection || m_client->isConnected()) return;
    if (m_heardFromServer && m_attemptClock.elapsed() < kConnectAttemptMaxMs) {
        // Slow, not stalled: it gets more time.
        m_heardFromServer = false;
        m_attemptTimer->start(m_attemptTimeoutMs);
        return;
    }
    Log::line(QStringLiteral("The XMPP server stalled while signing us in; the attempt was given up."));
    abortSockets();
    scheduleReconnect();
}

void QXmppClientFacade::abortSockets()
{
    // Our own abort is no loss to reconnect after; the caller decides.
    m_abortingOldStream = true;
    for (QSslSocket *socket : m_client->findChildren<QSslSocket *>())
        if (socket->state() != QAbstractSocket::UnconnectedState) socket->abort();
    m_abortingOldStream = false;
}

void QXmppClientFacade::scheduleReconnect()
{
    // The attempt is over; the next one gets its own time.
    m_attemptTimer->stop();
    if (!m_autoReconnect || !m_wantConnection || m_abortingOldStream || m_reconnectTimer->isActive()) return;
    Log::line(
        QStringLiteral("The XMPP connection was lost; reconnecting in %1 s.").arg(m_reconnectDelayMs / 1000));
    m_reconnectTimer->start(m_reconnectDelayMs);
    m_reconnectDelayMs = std::min(2 * m_reconnectDelayMs, kMaxReconnectDelayMs);
}

void QXmppClientFacade::reconnect()
{
    if (!m_wantConnection || m_client->state() != QXmppClient::DisconnectedState) return;
    connectToServer();
}

QString QXmppClientFacade::streamSocketError() const
{
    auto *stream = m_client->findChild<QXmppOutgoingClient *>();
    return stream && stream->socket() ? stream->socket()->errorString() : QString();
}

bool QXmppClientFacade::isReconnectScheduled() const
{
    return m_reconnectTimer->isActive();
}

bool QXmppClientFacade::isConnected() const
{
    return m_client->isConnected();
}
bool QXmppClientFacade::isStreamClosed() const
{
    // QXmpp reports a closing socket as disconnected; the socket itself knows.
    for (const QSslSocket *socket : m_client->findChildren<QSslSocket *>())
        if (socket->state() != QAbstractSocket::UnconnectedState) return false;
    return true;
}

bool QXmppClientFacade::isAuthenticated() const
{
    return m_client->isAuthenticated();
}

void QXmppClientFacade::sendElement(const XmlElement &stanza)
{
    if (stanza.name() == QLatin1String("iq")
        && stanza.attribute(QStringLiteral("type")) == QStringLiteral("get")) {
        auto query = stanza.elementForName(QStringLiteral("query"));
        auto id = stanza.attribute(QStringLiteral("id"));
        if (query && query->attribute(QStringLiteral("xmlns")) == kRosterNs && id)
            m_rosterRequestIds.insert(*id);
    }
    // An empty "to" is a malformed address that servers refuse; a stanza for
    // the account itself carries no "to" at all.
    if (stanza.attribute(QStringLiteral("to")) == QString()) {
        auto copy = stanza.copy();
        copy->removeAttribute(QStringLiteral("to"));
        m_client->sendPacket(RawStanza(copy->compactXML()));
        return;
    }
    m_client->sendPacket(RawStanza(stanza.compactXML()));
}

std::vector<RosterEntry> QXmppClientFacade::sortedRosterEntries() const
{
    std::vector<RosterEntry> entries;
    for (const auto &item : m_roster) {
        RosterEntry entry;
        entry.jid = item.first;
        entry.nickname = item.second;
        entry.isOnline = isOnline(roster().getAllPresencesForBareJid(item.first));
        entries.push_back(entry);
    }
    auto display = [](const RosterEntry &e) { return e.nickname.isEmpty() ? e.jid : e.nickname; };
    std::stable_sort(entries.begin(), entries.end(),
        [&display](const RosterEntry &a, const RosterEntry &b) { return display(a) < display(b); });
    return entries;
}

bool QXmppClientFacade::handleIncoming(const QDomElement &stanza)
{
    const QString tag = stanza.tagName();
    if (tag != QLatin1String("message") && tag != QLatin1String("iq")) return false;
    if (!withinLimits(stanza)) {
        Log::line(QStringLiteral("stanza nested deeper than %1 levels or with more than %2 attributes on one "
                                 "element dropped")
                      .arg(XmlElement::kMaxDepth)
                      .arg(XmlElement::kMaxAttributes));
        return true; // QXmpp must not read it either
    }
    XmlElement::Ptr element = convert(stanza, QString());
    if (tag == QLatin1String("message")) {
        for (XmppClientDelegate *d : std::vector<XmppClientDelegate *>(m_delegates))
            d->clientDidReceiveMessage(this, element);
        return true;
    }
    const QString type = stanza.attribute(QStringLiteral("type"));
    const QString id = stanza.attribute(QStringLiteral("id"));
    if (type == QLatin1String("result") && m_rosterRequestIds.remove(id)) takeRosterAnswer(*element);
    for (XmppClientDelegate *d : std::vector<XmppClientDelegate *>(m_delegates))
        d->clientDidReceiveIQ(this, element);
    if (!isRequest(stanza)) return false; // answers to QXmpp's own requests stay QXmpp's
    // Stream negotiations are the delegates' to answer (the download manager
    // takes or refuses each offer); QXmpp must not.
    if (IqReply::isStreamNegotiation(*element)) return true;
    if (isServedByQXmpp(stanza)) return false;
    answerUnserved(stanza);
    return true;
}

void QXmppClientFacade::answerUnserved(const QDomElement &request)
{
    sendElement(
        *IqReply::error(request.attribute(QStringLiteral("from")), request.attribute(QStringLiteral("id")),
            QStringLiteral("cancel"), QStringLiteral("service-unavailable")));
}

void QXmppClientFacade::takeRosterAnswer(const XmlElement &iq)
{
    auto query = iq.elementForName(QStringLiteral("query"));
    if (!query) return;
    m_roster.clear();
    for (const auto &item : query->elementsForName(QStringLiteral("item"))) {
        auto jid = item->attribute(QStringLiteral("jid"));
        if (!jid || item->attribute(QStringLiteral("subscription")) == QStringLiteral("remove")) continue;
        m_roster[Jid::bareOf(*jid)] = item->attribute(QStringLiteral("name")).value_or(QString());
    }
    notifyRoster();
}

void QXmppClientFacade::copyRosterFromManager()
{
    m_roster.clear();
    const QXmppRosterManager &manager = this->roster();
    for (const QString &jid : manager.getRosterBareJids())
        m_roster[Jid::bareOf(jid)] = manager.getRosterEntry(jid).name();
}

void QXmppClientFacade::notifyRoster()
{
    for (XmppClientDelegate *d : std::vector<XmppClientDelegate *>(m_delegates))
        d->clientDidUpdateRoster(this);
}

void QXmppClientFacade::onConnected()
{
    m_attemptTimer->stop();
    m_reconnectDelayMs = kFirstReconnectDelayMs;
    // QXmpp reports the stream only once it is authenticated and bound.
    for (XmppClientDelegate *d : std::vector<XmppClientDelegate *>(m_delegates))
        d->clientDidConnect(this);
    for (XmppClientDelegate *d : std::vector<XmppClientDelegate *>(m_delegates))
        d->clientDidAuthenticate(this);
}

void QXmppClientFacade::onDisconnected()
{
    scheduleReconnect();
    for (XmppClientDelegate *d : std::vector<XmppClientDelegate *>(m_delegates))
        d->clientDidDisconnect(this);
}

void QXmppClientFacade::onError(int error)
{
    if (error != QXmppClient::XmppStreamError) {
        // Only a failed attempt is reconnected from here: it brings no
        // disconnection of its own. A lost stream is reconnected when its
        // disconnection comes; an error on a stream that stays up loses nothing.
        if (m_client->state() == QXmppClient::DisconnectedState) {
            scheduleReconnect();
        } else if (m_client->state() == QXmppClient::ConnectedState) {
            Log::line(QStringLiteral("The XMPP stream reported an error: %1").arg(streamSocketError()));
        }
        return;
    }
    const QXmppStanza::Error::Condition condition = m_client->xmppStreamError();
    if (condition == QXmppStanza::Error::Conflict) {
        // Another client signed in with our address; taking it back would
        // start a tug of war between the two.
        Log::line(QStringLiteral("The XMPP session was taken over by another client; not reconnecting."));
        stopReconnecting();
        return;
    }
    if (condition != QXmppStanza::Error::NotAuthorized) return;
    // A refused password stays refused: no reconnection loop.
    stopReconnecting();
    for (XmppClientDelegate *d : std::vector<XmppClientDelegate *>(m_delegates))
        d->clientDidNotAuthenticate(this);
}
