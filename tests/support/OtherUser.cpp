/*
 * Signs a second client in to the test server and records the answers to its IQs by id. AnswerTap
 * copies each result or error into m_answers as it arrives, and answer() reads it back. Stanzas
 * arrive through the Qt event loop, so a test has to let it run between send() and answer().
 */
#include "support/OtherUser.h"

#include "Platform/Xmpp/RawStanza.h"

#include <QDomElement>
#include <QSslCertificate>
#include <QTest>
#include <QXmppClientExtension.h>
#include <QXmppConfiguration.h>
#include <QXmppLogger.h>

// Sees every stanza before QXmpp does; takes nothing away from it.
class AnswerTap : public QXmppClientExtension
{
public:
    explicit AnswerTap(OtherUser &user)
        : m_user(user)
    {
    }
    bool handleStanza(const QDomElement &stanza) override
    {
        const QString type = stanza.attribute("type");
        if (stanza.tagName() != "iq" || (type != "result" && type != "error")) return false;
        OtherUser::Answer answer { type, stanza.attribute("from"), {}, {}, 0 };
        const QDomElement error = stanza.firstChildElement("error");
        if (!error.isNull()) {
            answer.errorType = error.attribute("type");
            // The text element shares the namespace of the defined conditions and is skipped;
            // children in other namespaces are details of the application. An error holding
            // service-unavailable and a text gives "service-unavailable".
            for (QDomElement c = error.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
                if (c.namespaceURI() == "urn:ietf:params:xml:ns:xmpp-stanzas" && c.tagName() != "text")
                    answer.condition = c.tagName();
        }
        // A new id starts from an entry with count 0, so its first answer gets 1. A repeated
        // answer replaces the fields and raises the count to 2.
        OtherUser::Answer &kept = m_user.m_answers[stanza.attribute("id")];
        answer.count = kept.count + 1;
        kept = answer;
        return false;
    }

private:
    OtherUser &m_user;
};

OtherUser::OtherUser()
{
    client.logger()->setLoggingType(QXmppLogger::NoLogging);
    // Index 0 puts the tap before the extensions that could consume a stanza. The client owns it
    // from here.
    client.insertExtension(0, new AnswerTap(*this));
}

bool OtherUser::signIn(const TestService &service, const TestService::Account &account)
{
    m_jid = account.jid + "/other";
    QXmppConfiguration config;
    config.setJid(m_jid);
    config.setPassword(account.password);
    config.setHost(service.xmppHost());
    config.setPort(service.xmppPort());
    config.setStreamSecurityMode(QXmppConfiguration::TLSRequired);
    config.setCaCertificates(QSslCertificate::fromPath(service.caCertificate()));
    config.setAutoReconnectionEnabled(false);
    client.connectToServer(config);
    // Connected comes after binding: a stanza sent before it is refused.
    return QTest::qWaitFor([this] { return client.isConnected(); }, 20000);
}

void OtherUser::send(const QByteArray &xml)
{
    client.sendPacket(RawStanza(xml));
}

std::optional<OtherUser::Answer> OtherUser::answer(const QString &id) const
{
    auto found = m_answers.find(id);
    if (found == m_answers.end()) return std::nullopt;
    return found->second;
}
