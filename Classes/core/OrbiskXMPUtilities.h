// Reads of a received workstation message: its root "OrbiskXMP" element,
// the id that matches it to its command, the text of a plain failure reply,
// and one DICOM attribute of a result item.
#pragma once

#include "Platform/Xml/XmlElement.h"

#include <QString>
#include <optional>

class OrbiskXMPUtilities
{
public:
    // The stanza's first child element "OrbiskXMP", or none.
    static XmlElement::Ptr getOrbiskXMPRoot(const XmlElement &stanza);
    static std::optional<QString> getOrbiskXMPMessageID(const XmlElement &stanza);
    static bool xmppMessageMatchesOrbiskXMPMessageID(
        const XmlElement &stanza, const std::optional<QString> &id);
    static bool orbiskXMPElementMatchesOrbiskXMPMessageID(
        const XmlElement &root, const std::optional<QString> &id);
    static std::optional<QString> getErrorMessage(const XmlElement &stanza);
    // The first "resultElement" with equal "g" and "e" texts; "^" shown as a blank.
    static std::optional<QString> getValueForResultElement(
        const XmlElement *item, const QString &group, const QString &element);
};
