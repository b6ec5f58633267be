/*
 * Formats dates for display in local time and reads workstation dates written as plain digits; a
 * missing or invalid date gives no result instead of an empty text.
 */
#include "Classes/core/DateUtilities.h"

#include <QLocale>

std::optional<QString> DateUtilities::getFriendlyShortDateString(const std::optional<QDateTime> &date)
{
    if (!date || !date->isValid()) return std::nullopt;
    return QLocale::system().toString(date->toLocalTime(), QStringLiteral("M/d/yy"));
}

std::optional<QString> DateUtilities::getFriendlyDateString(const std::optional<QDateTime> &date)
{
    if (!date || !date->isValid()) return std::nullopt;
    return QLocale::system().toString(date->toLocalTime(), QStringLiteral("h:mm AP M/d/yy"));
}

std::optional<QDateTime> DateUtilities::dateFromWorkstationValue(
    const std::optional<QString> &value, const QString &shortPattern)
{
    if (!value || value->isEmpty()) return std::nullopt;
    // Length alone picks the pattern: with "yyyyMMdd" as shortPattern, eight digits are read as a
    // day and fourteen as day and time.
    const QString pattern
        = value->size() == shortPattern.size() ? shortPattern : QStringLiteral("yyyyMMddHHmmss");
    // Digits only: Qt's reader would accept signs or blanks in some fields.
    for (QChar c : *value)
        if (!c.isDigit() || c.unicode() > '9') return std::nullopt;
    QDateTime date = QDateTime::fromString(*value, pattern);
    date.setTimeSpec(Qt::LocalTime);
    // Digits that form no real date, such as month 13, pass the check above and are refused here.
    if (!date.isValid()) return std::nullopt;
    return date;
}
