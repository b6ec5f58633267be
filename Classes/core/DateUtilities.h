// The two date texts shown to the user, in the device's locale and time zone,
// and the reading of workstation date values.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

class DateUtilities
{
public:
    static std::optional<QString> getFriendlyShortDateString(
        const std::optional<QDateTime> &date); // "M/d/yy"
    static std::optional<QString> getFriendlyDateString(
        const std::optional<QDateTime> &date); // "h:mm a M/d/yy"

    // A workstation date in the device's time zone: shortPattern when the
    // value has exactly its length, else "yyyyMMddHHmmss". No result for an
    // empty value or one that does not match.
    static std::optional<QDateTime> dateFromWorkstationValue(
        const std::optional<QString> &value, const QString &shortPattern);
};
