/*
 * Loads the description of a running service from a JSON file and sends it commands as small HTTP
 * POST requests. load() is the way in: it gives a filled object or nothing, and the other methods
 * rely on the host, port and token it read. The account, link, kick, fault and registration calls
 * each build a JSON body and pass it to control(), which does the network work. A failure at any
 * stage comes back as an empty optional or false, without a reason.
 */
#include "TestService.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrl>

namespace
{

// Applied once to connecting and again to the exchange, so one call can block for about 40
// seconds.
constexpr int kControlTimeoutMs = 20000;
constexpr qint64 kMaxAnswer = 1 << 20;

// A missing key or a value that is not a string gives an empty string, which callers test for
// where the value is required.
QString text(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

} // namespace

std::optional<TestService> TestService::load()
{
    // The service of this test run (the TavroService fixture) unless told otherwise.
    QString dir = qEnvironmentVariable("TAVRO_SERVICE_DIR");
    if (dir.isEmpty()) dir = QStringLiteral(TAVRO_BINARY_DIR "/test-service");
    QFile file(dir + QStringLiteral("/service.json"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A file longer than the cap is cut off, no longer parses as an object and so counts as no
    // service.
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMaxAnswer));
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    TestService s;
    s.m_dir = text(o, "dir");
    s.m_domain = text(o, "domain");
    s.m_xmppHost = text(o, "xmpp_host");
    s.m_xmppPort = o.value(QLatin1String("xmpp_port")).toInt();
    s.m_pubsubHost = text(o, "pubsub_host");
    s.m_proxyJid = text(o, "proxy_jid");
    s.m_botJid = text(o, "bot_jid");
    s.m_registrationUrl = text(o, "registration_url");
    s.m_caCertificate = text(o, "ca_certificate");
    s.m_serviceConfig = text(o, "service_config");
    s.m_controlToken = text(o, "control_token");
    const QUrl control(text(o, "control_url"));
    s.m_controlHost = control.host();
    // A URL without an explicit port gives 0, which the check at the end turns into no service.
    s.m_controlPort = static_cast<quint16>(control.port(0));
    for (const QJsonValue &v : o.value(QLatin1String("workstations")).toArray()) {
        const QJsonObject w = v.toObject();
        s.m_workstations.push_back(
            { text(w, "jid"), text(w, "name"), text(w, "code"), w.value(QLatin1String("online")).toBool() });
    }
    // Only these three are required; other missing entries stay empty or zero in the returned
    // object.
    if (s.m_domain.isEmpty() || s.m_botJid.isEmpty() || s.m_controlPort == 0) return std::nullopt;
    return s;
}

std::optional<TestService::Workstation> TestService::workstation(const QString &jid) const
{
    for (const Workstation &w : m_workstations)
        if (w.jid == jid) return w;
    return std::nullopt;
}

std::optional<QJsonObject> TestService::control(const QString &path, const QJsonObject &body) const
{
    // Plain blocking socket: works on any thread and needs no event loop.
    QTcpSocket socket;
    socket.connectToHost(m_controlHost, m_controlPort);
    if (!socket.waitForConnected(kControlTimeoutMs)) return std::nullopt;
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // The length is taken from the encoded payload, so it counts bytes, not characters.
    // "Connection: close" matters because the loop below takes the closed connection as the end of
    // the answer.
    QByteArray request = "POST " + path.toUtf8() + " HTTP/1.1\r\nHost: " + m_controlHost.toUtf8()
        + "\r\nX-Tavro-Token: " + m_controlToken.toUtf8()
        + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(payload.size()) + "\r\n\r\n" + payload;
    socket.write(request);
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    // Runs until the peer closes, the size cap is reached or the time is used up. Each wait gets
    // what is left of one shared budget, so an answer that trickles in cannot extend it.
    while (socket.state() == QAbstractSocket::ConnectedState && answer.size() < kMaxAnswer) {
        const qint64 left = kControlTimeoutMs - timer.elapsed();
        if (left <= 0) return std::nullopt;
        // The request is written out first, as without an event loop nothing is sent until a wait
        // call does it.
        if (socket.bytesToWrite() > 0)
            socket.waitForBytesWritten(static_cast<int>(left));
        else if (!socket.waitForReadyRead(static_cast<int>(left)))
            break;
        answer += socket.readAll();
    }
    // Bytes that arrived together with the close are still buffered when the state check ends the
    // loop.
    answer += socket.readAll();
    if (!answer.startsWith("HTTP/1.1 200")) return std::nullopt;
    const int split = answer.indexOf("\r\n\r\n");
    if (split < 0) return std::nullopt;
    // Skips the 4 bytes of the blank line. The body is parsed as it stands, so it has to be plain
    // JSON without chunked encoding.
    const QJsonDocument doc = QJsonDocument::fromJson(answer.mid(split + 4));
    if (!doc.isObject()) return std::nullopt;
    return doc.object();
}

std::optional<TestService::Account> TestService::createAccount(const QString &prefix) const
{
    const auto o = control(QStringLiteral("/account"), { { QStringLiteral("prefix"), prefix } });
    if (!o) return std::nullopt;
    Account a { text(*o, "username"), text(*o, "password"), text(*o, "jid") };
    // An answer without a name or password counts as a failure, while an empty JID is passed on.
    if (a.username.isEmpty() || a.password.isEmpty()) return std::nullopt;
    return a;
}

bool TestService::link(const QString &deviceJid, const QString &workstationJid, const QString &name) const
{
    // True means the service answered 200 with a JSON object; the object's content is not looked
    // at. The other calls returning bool work the same way.
    return control(QStringLiteral("/link"),
        { { QStringLiteral("device"), deviceJid }, { QStringLiteral("workstation"), workstationJid },
            { QStringLiteral("name"), name } })
        .has_value();
}

bool TestService::kick(const QString &deviceJid) const
{
    return control(QStringLiteral("/kick"), { { QStringLiteral("device"), deviceJid } }).has_value();
}

bool TestService::setFaultMode(const QString &deviceJid, const QString &workstationJid, const QString &mode,
    const QJsonObject &params) const
{
    return control(QStringLiteral("/fault"),
        { { QStringLiteral("device"), deviceJid }, { QStringLiteral("workstation"), workstationJid },
            { QStringLiteral("mode"), mode }, { QStringLiteral("params"), params } })
        .has_value();
}

bool TestService::clearFaultModes(const QString &deviceJid) const
{
    return control(QStringLiteral("/clear"), { { QStringLiteral("device"), deviceJid } }).has_value();
}

bool TestService::setRegistrationMode(const QString &prefix, const QString &mode) const
{
    return control(QStringLiteral("/registration"),
        { { QStringLiteral("prefix"), prefix }, { QStringLiteral("mode"), mode } })
        .has_value();
}
