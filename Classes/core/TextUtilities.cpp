/*
 * Stateless text conversions; no call depends on an earlier one. The two that can fail, the unique
 * id and the resource read, return an empty optional, so a caller can tell a failure from empty
 * text. The others return a string for every input.
 */
#include "Classes/core/TextUtilities.h"

#include "Classes/core/CryptoUtilities.h"

#include <QFile>
#include <QLocale>
#include <QUuid>
#include <cstring>

std::optional<QString> TextUtilities::createUniqueString()
{
    // QUuid::fromRfc4122 needs exactly 16 bytes; any other length gives the null UUID instead of
    // an error.
    auto bytes = CryptoUtilities::generateGUID();
    if (!bytes) return std::nullopt;
    return QUuid::fromRfc4122(*bytes).toString(QUuid::WithoutBraces).toUpper();
}

QString TextUtilities::urlEncodeString(const QString &text)
{
    static const char kReserved[] = ";/?:@&=+$,[]#!'()*%\\";
    static const char kHex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(text.size() * 3);
    const QByteArray utf8 = text.toUtf8();
    for (char ch : utf8) {
        // Unsigned, so that bytes from 0x80 up pass the range test and index kHex correctly: "é"
        // is C3 A9 in UTF-8 and becomes "%C3%A9".
        const auto c = quint8(ch);
        if (c == ' ') {
            out += QLatin1Char('+');
        } else if (c < 0x20 || c >= 0x7F || std::strchr(kReserved, c)) {
            out += QLatin1Char('%');
            out += QLatin1Char(kHex[c >> 4]);
            out += QLatin1Char(kHex[c & 15]);
        } else {
            out += QLatin1Char(char(c));
        }
    }
    return out;
}

QString TextUtilities::cleanPhoneNumber(const QString &text)
{
    QString out;
    // Only ASCII digits pass, so "+44 (20) 7" becomes "44207" and the plus sign is lost.
    for (QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) out += c;
    return out;
}

std::optional<QString> TextUtilities::getStringFromResourceFile(const QString &name)
{
    // Only the compiled-in resources: a name never reaches the file system.
    QFile file(QStringLiteral(":/") + name);
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

QString TextUtilities::numberToCurrencyString(double number)
{
    const QLocale locale;
    return locale.toCurrencyString(number, locale.currencySymbol(), 0);
}
