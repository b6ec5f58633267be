// Reads of one value from an XML element by XPath.
#pragma once

#include "Platform/Xml/XmlElement.h"

#include <QString>
#include <optional>

class XMLUtilities
{
public:
    static std::optional<QString> getStringForFirstNodeForXPath(const XmlElement &node, const QString &xpath);
    // Exact, case-sensitive; false when nothing is selected.
    static bool nodeValueMatchesString(const XmlElement &node, const QString &text, const QString &xpath);
};
