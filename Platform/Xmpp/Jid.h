// A Jabber identifier, node@domain/resource, with each part prepared by the
// XMPP stringprep profiles (nodeprep, nameprep, resourceprep). Every JID
// comparison in the program goes through the prepared form.
#pragma once

#include <QString>
#include <optional>

class Jid
{
public:
    // No result when a part fails its profile, the domain is empty, or a
    // part is longer than 1023 bytes.
    static std::optional<Jid> parse(const QString &text);
    // The prepared bare form of a text, or the text unchanged when it is no JID.
    static QString bareOf(const QString &text);
    // True when both texts are JIDs with equal prepared bare forms.
    static bool sameBare(const QString &a, const QString &b);

    QString node() const { return m_node; }
    QString domain() const { return m_domain; }
    QString resource() const { return m_resource; }
    QString bare() const;
    QString full() const;

    bool operator==(const Jid &other) const
    {
        return m_node == other.m_node && m_domain == other.m_domain && m_resource == other.m_resource;
    }
    bool operator!=(const Jid &other) const { return !(*this == other); }

private:
    QString m_node;
    QString m_domain;
    QString m_resource;
};
