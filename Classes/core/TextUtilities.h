// Unique ids, URL encoding and a few small text helpers.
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
    // The UTF-8 text of the application resource of that name (a path below
    // the resource root, "Interfaces/Cells.xml"); none when there is none.
    static std::optional<QString> getStringFromResourceFile(const QString &name);
    // The number in the device's currency format, rounded to whole units.
    static QString numberToCurrencyString(double number);
};
