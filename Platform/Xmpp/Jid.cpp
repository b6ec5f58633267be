#include "Platform/Xmpp/Jid.h"

#include <QVector>
#include <stringprep.h>

namespace
{

constexpr int kMaxPartBytes = 1023;

std::optional<QString> prepare(const QString &part, const Stringprep_profile *profile)
{
    // libidn reads a C string: a NUL would cut the part short unseen.
    if (part.contains(QChar(0))) return std::nullopt;
    QByteArray utf8 = part.toUtf8();
    if (utf8.size() > kMaxPartBytes) return std::nullopt;
    // Preparation can grow the text (case folding, mappings); libidn needs
    // room in the buffer and reports STRINGPREP_TOO_SMALL_BUFFER otherwise.
    QByteArray buffer(kMaxPartBytes * 4 + 1, '\0');
    memcpy(buffer.data(), utf8.constData(), size_t(utf8.size()));
    int rc = stringprep(buffer.data(), size_t(buffer.size()), Stringprep_profile_flags(0), profile);
    if (rc != STRINGPREP_OK) return std::nullopt;
    QByteArray prepared(buffer.constData());
    if (prepared.size() > kMaxPartBytes) return std::nullopt;
    return QString::fromUtf8(prepared);
}

// nameprep lets any ASCII through; a domain holds only host-name characters
// (or an IP literal).
bool isHostName(const QString &domain)
{
    for (QChar c : domain) {
        const ushort u = c.unicode();
        if (u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '['
            || u == ']' || u == ':')
            continue;
        return false;
    }
    return true;
}

// One trailing dot (the DNS root) is dropped after nameprep, which may map
// characters away; no label may be empty.
std::optional<QString> prepareDomain(const QString &domain)
{
    auto d = prepare(domain, stringprep_nameprep);
    if (!d) return std::nullopt;
    if (d->endsWith(QLatin1Char('.'))) d->chop(1);
    if (d->isEmpty() || !isHostName(*d)) return std::nullopt;
    if (d->startsWith(QLatin1Char('[')) && d->endsWith(QLatin1Char(']'))) return d; // IPv6 literal
    for (const QStringRef &label : d->splitRef(QLatin1Char('.')))
        if (label.isEmpty()) return std::nullopt;
    return d;
}

} // namespace

std::optional<Jid> Jid::parse(const QString &text)
{
    QString rest = text;
    QString resource;
    int slash = rest.indexOf(QLatin1Char('/'));
    bool hasResource = slash >= 0;
    if (hasResource) {
        resource = rest.mid(slash + 1);
        rest = rest.left(slash);
    }
    QString node;
    int at = rest.indexOf(QLatin1Char('@'));
    bool hasNode = at >= 0;
    if (hasNode) {
        node = rest.left(at);
        rest = rest.mid(at + 1);
    }
    const QString domain = rest;

    Jid jid;
    if (hasNode) {
        auto p = prepare(node, stringprep_xmpp_nodeprep);
        if (!p || p->isEmpty()) return std::nullopt;
        jid.m_node = *p;
    }
    auto d = prepareDomain(domain);
    if (!d) return std::nullopt;
    jid.m_domain = *d;
    if (hasResource) {
        auto r = prepare(resource, stringprep_xmpp_resourceprep);
        if (!r || r->isEmpty()) return std::nullopt;
        jid.m_resource = *r;
    }
    return jid;
}

QString Jid::bare() const
{
    return m_node.isEmpty() ? m_domain : m_node + QLatin1Char('@') + m_domain;
}

QString Jid::full() const
{
    return m_resource.isEmpty() ? bare() : bare() + QLatin1Char('/') + m_resource;
}

QString Jid::bareOf(const QString &text)
{
    auto jid = parse(text);
    return jid ? jid->bare() : text;
}

bool Jid::sameBare(const QString &a, const QString &b)
{
    auto ja = parse(a);
    auto jb = parse(b);
    return ja && jb && ja->bare() == jb->bare();
}
