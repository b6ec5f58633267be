/*
 * Thin wrappers over the element's own XPath lookup; a missing value stays distinct from an empty
 * one, even when compared.
 */
#include "Classes/core/XMLUtilities.h"

std::optional<QString> XMLUtilities::getStringForFirstNodeForXPath(
    const XmlElement &node, const QString &xpath)
{
    return node.stringForXPath(xpath);
}

bool XMLUtilities::nodeValueMatchesString(const XmlElement &node, const QString &text, const QString &xpath)
{
    auto value = node.stringForXPath(xpath);
    return value && *value == text;
}
