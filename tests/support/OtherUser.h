// Another user of the test server, signed in with QXmpp on the test's own
// thread: sends raw stanzas (to the device's full JID, say) and keeps the
// answers to its IQs as they came on the wire.
#pragma once

#include "support/TestService.h"

#include <QString>
#include <QXmppClient.h>
#include <map>
#include <memory>
#include <optional>

class OtherUser
{
public:
    struct Answer {
        QString type; // "result" or "error"
        QString from;
        QString errorType; // of an error: its "type" and its defined condition
        QString condition;
        int count = 0; // answers with this id so far
    };

    OtherUser();
    bool signIn(const TestService &service, const TestService::Account &account);
    void send(const QByteArray &xml);
    QString fullJid() const { return m_jid; }
    std::optional<Answer> answer(const QString &id) const;
    bool answered(const QString &id) const { return answer(id).has_value(); }

    QXmppClient client;

private:
    friend class AnswerTap;
    QString m_jid;
    std::map<QString, Answer> m_answers;
};
