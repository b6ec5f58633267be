// Unique ids and URL encoding.
#pragma once

#include <QString>
#include <optional>

class TextUtilities
{
public:
    // A new random UUID in its 36-character upper-case text form.
    static std::optional<QString> createUniqueString();
    // Escapes the reserved characters of a query value, a blank as "+".
    // "%", "\", control characters and non-ASCII are percent-escaped too
    // (UTF-8), so every value reaches the server unchanged.
    static QString urlEncodeString(const QString &text);
    static QString cleanPhoneNumber(const QString &text);
};
