/*
 * Reads received stanzas without changing them. The message and error readers first find the root
 * element and then look inside it, so a stanza without that root gives no result instead of an
 * error. The result reader works on one item of a reply that is already open.
 */
#include "Classes/core/OrbiskXMPUtilities.h"

namespace
{
const QString kRoot = QStringLiteral("OrbiskXMP");
}

XmlElement::Ptr OrbiskXMPUtilities::getOrbiskXMPRoot(const XmlElement &stanza)
{
    // By its name as written: a prefixed "t:OrbiskXMP" is another element,
    // for this reader and for every other reader of the root alike.
    return stanza.elementForName(kRoot);
}

// No result covers two cases, a stanza without the root and a root without an id.
std::optional<QString> OrbiskXMPUtilities::getOrbiskXMPMessageID(const XmlElement &stanza)
{
    auto root = getOrbiskXMPRoot(stanza);
    if (!root) return std::nullopt;
    return root->attribute(QStringLiteral("id"));
}

// Both ids must be present: two missing ids do not count as equal.
bool OrbiskXMPUtilities::orbiskXMPElementMatchesOrbiskXMPMessageID(
    const XmlElement &root, const std::optional<QString> &id)
{
    auto own = root.attribute(QStringLiteral("id"));
    return own && id && *own == *id;
}

bool OrbiskXMPUtilities::xmppMessageMatchesOrbiskXMPMessageID(
    const XmlElement &stanza, const std::optional<QString> &id)
{
    auto root = getOrbiskXMPRoot(stanza);
    return root && orbiskXMPElementMatchesOrbiskXMPMessageID(*root, id);
}

std::optional<QString> OrbiskXMPUtilities::getErrorMessage(const XmlElement &stanza)
{
    auto root = getOrbiskXMPRoot(stanza);
    if (!root) return std::nullopt;
    auto failure = root->elementForName(QStringLiteral("FAILURE"));
    if (!failure) return std::nullopt;
    // An empty "FAILURE" element still yields a value, so callers must test for presence, not for
    // text.
    return failure->stringValue();
}

// Group and element are compared as exact text, so "0010" does not find "0x0010". A matching child
// with the text "DOE^JANE" returns "DOE JANE".
std::optional<QString> OrbiskXMPUtilities::getValueForResultElement(
    const XmlElement *item, const QString &group, const QString &element)
{
    if (!item) return std::nullopt;
    for (const auto &child : item->elementsForName(QStringLiteral("resultElement"))) {
        auto e = child->attribute(QStringLiteral("e"));
        auto g = child->attribute(QStringLiteral("g"));
        // A child lacking either attribute is passed over and the search goes on.
        if (!e || !g) continue;
        if (*e == element && *g == group)
            return child->stringValue().replace(QLatin1Char('^'), QLatin1Char(' '));
    }
    return std::nullopt;
}
