// The running local test service as a test sees it: its addresses, its
// workstations, fresh accounts and fault modes. Read from
// $TAVRO_SERVICE_DIR/service.json, which tests/service/start writes.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QVector>
#include <optional>

class TestService
{
public:
    struct Workstation {
        QString jid; // bare JID
        QString name;
        QString code; // connection code for the bot's register command
        bool online = false;
    };
    struct Account {
        QString username; // the XMPP user part
        QString password;
        QString jid; // bare JID
    };

    // The service of this test run, or none when it is not running.
    static std::optional<TestService> load();

    QString dir() const { return m_dir; }
    QString domain() const { return m_domain; }
    QString xmppHost() const { return m_xmppHost; }
    int xmppPort() const { return m_xmppPort; }
    QString pubsubHost() const { return m_pubsubHost; }
    QString proxyJid() const { return m_proxyJid; }
    QString botJid() const { return m_botJid; }
    QString registrationUrl() const { return m_registrationUrl; }
    QString caCertificate() const { return m_caCertificate; }
    QString serviceConfig() const { return m_serviceConfig; } // for tavro --service-config
    QVector<Workstation> workstations() const { return m_workstations; }
    std::optional<Workstation> workstation(const QString &jid) const;

    // A new, unique account on the XMPP server.
    std::optional<Account> createAccount(const QString &prefix = QStringLiteral("t")) const;
    // Puts the workstation into the device's roster (both subscribed), as
    // the bot's register command does.
    bool link(const QString &deviceJid, const QString &workstationJid, const QString &name) const;
    // Ends every session of the device on the server, as a lost connection would.
    bool kick(const QString &deviceJid) const;
    // Fault modes apply to one device account at one workstation (or the bot's JID).
    bool setFaultMode(const QString &deviceJid, const QString &workstationJid, const QString &mode,
        const QJsonObject &params = {}) const;
    bool clearFaultModes(const QString &deviceJid) const;
    // Registration user names starting with prefix get the mode's answer
    // ("slow", "error", "garbage", "status500", "oversize", or "normal" to undo).
    bool setRegistrationMode(const QString &prefix, const QString &mode) const;

    // Blocking call of the control endpoint; the answer object, or none.
    std::optional<QJsonObject> control(const QString &path, const QJsonObject &body) const;

private:
    QString m_dir, m_domain, m_xmppHost, m_pubsubHost, m_proxyJid, m_botJid, m_registrationUrl;
    QString m_caCertificate, m_serviceConfig, m_controlHost, m_controlToken;
    int m_xmppPort = 0;
    quint16 m_controlPort = 0;
    QVector<Workstation> m_workstations;
};

// Declares `var` as the running service, or skips the test.
#define TAVRO_SERVICE_OR_SKIP(var)                                                                           \
    const std::optional<TestService> var##Loaded = TestService::load();                                      \
    if (!var##Loaded) GTEST_SKIP() << "the test service is not running (tests/service/start)";               \
    const TestService &var = *var##Loaded
