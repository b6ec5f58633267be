/*
 * Turns property values into typed ones. A value already of the wanted Qt type is mostly returned
 * as it is; others are read as trimmed text, and text that doesn't fit gives no result instead of
 * a default. The geometry readers and the numeric colour forms share one strict number splitter,
 * and the enumeration readers try names first and then fall back to the integer reader.
 */
#include "InterfaceValue.h"

#include "UIFont.h"
#include "UIImage.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace InterfaceValue
{

namespace
{
QString text(const QVariant &value)
{
    return value.toString().trimmed();
}

// Splits on runs of spaces and commas, so "10, 20 300,44" gives four numbers. The count must match
// exactly, and one bad part rejects the whole value, so callers can index the result up to count
// without checking.
std::optional<QVector<double>> numbers(const QVariant &value, int count)
{
    const QStringList parts
        = text(value).split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    if (parts.size() != count) return std::nullopt;
    QVector<double> result;
    for (const QString &part : parts) {
        bool ok = false;
        double d = part.toDouble(&ok); // QString::toDouble is locale-independent
        if (!ok || !std::isfinite(d)) return std::nullopt;
        result.append(d);
    }
    return result;
}
} // namespace

std::optional<bool> toBool(const QVariant &value)
{
    // Other types go through their text, so an integer 1 reads as true while 2 gives no result.
    if (value.type() == QVariant::Bool) return value.toBool();
    QString t = text(value).toLower();
    if (t == QLatin1String("yes") || t == QLatin1String("true") || t == QLatin1String("1")) return true;
    if (t == QLatin1String("no") || t == QLatin1String("false") || t == QLatin1String("0")) return false;
    return std::nullopt;
}

std::optional<double> toDouble(const QVariant &value)
{
    if (value.type() == QVariant::Double || value.type() == QVariant::Int) return value.toDouble();
    auto n = numbers(value, 1);
    if (!n) return std::nullopt;
    return (*n)[0];
}

// The fraction is cut off toward zero: "2.9" gives 2 and "-2.9" gives -2. Magnitudes above 1e9 are
// refused because casting a double outside int's range is undefined.
std::optional<int> toInt(const QVariant &value)
{
    auto d = toDouble(value);
    if (!d || std::fabs(*d) > 1e9) return std::nullopt;
    return int(*d);
}

std::optional<CGRect> toRect(const QVariant &value)
{
    if (value.type() == QVariant::RectF || value.type() == QVariant::Rect) return value.toRectF();
    auto n = numbers(value, 4);
    if (!n) return std::nullopt;
    return CGRect((*n)[0], (*n)[1], (*n)[2], (*n)[3]);
}

std::optional<CGPoint> toPoint(const QVariant &value)
{
    if (value.type() == QVariant::PointF || value.type() == QVariant::Point) return value.toPointF();
    auto n = numbers(value, 2);
    if (!n) return std::nullopt;
    return CGPoint((*n)[0], (*n)[1]);
}

std::optional<CGSize> toSize(const QVariant &value)
{
    if (value.type() == QVariant::SizeF || value.type() == QVariant::Size) return value.toSizeF();
    auto n = numbers(value, 2);
    if (!n) return std::nullopt;
    return CGSize((*n)[0], (*n)[1]);
}

std::optional<QColor> toColor(const QVariant &value)
{
    if (value.type() == QVariant::Color) return value.value<QColor>();
    QString t = text(value);
    if (t == QLatin1String("clear")) return QColor(0, 0, 0, 0);
    // The size counts the '#': 7 for six digits, 9 for eight. Other lengths, such as "#fff", fall
    // through to the four-number form and fail there.
    if (t.startsWith(QLatin1Char('#')) && (t.size() == 7 || t.size() == 9)) {
        bool ok = false;
        uint v = t.mid(1).toUInt(&ok, 16);
        if (!ok) return std::nullopt;
        if (t.size() == 7) return QColor((v >> 16) & 255, (v >> 8) & 255, v & 255);
        // Alpha is the last byte here, unlike Qt's own "#AARRGGBB" text: "#0a94c8ff" gives red 10,
        // green 148, blue 200, alpha 255.
        return QColor((v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255);
    }
    if (t.startsWith(QLatin1String("white "))) {
        // The first number serves as red, green and blue, the second as alpha. Both are clamped,
        // since fromRgbF expects 0 to 1.
        auto n = numbers(t.mid(6), 2);
        if (!n) return std::nullopt;
        return QColor::fromRgbF(std::clamp((*n)[0], 0.0, 1.0), std::clamp((*n)[0], 0.0, 1.0),
            std::clamp((*n)[0], 0.0, 1.0), std::clamp((*n)[1], 0.0, 1.0));
    }
    auto n = numbers(value, 4);
    if (!n) return std::nullopt;
    return QColor::fromRgbF(std::clamp((*n)[0], 0.0, 1.0), std::clamp((*n)[1], 0.0, 1.0),
        std::clamp((*n)[2], 0.0, 1.0), std::clamp((*n)[3], 0.0, 1.0));
}

std::optional<QFont> toFont(const QVariant &value)
{
    if (value.type() == QVariant::Font) return value.value<QFont>();
    const QStringList parts = text(value).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Exactly two parts, so a font name containing a space gives no result.
    if (parts.size() != 2) return std::nullopt;
    bool ok = false;
    double size = parts[1].toDouble(&ok);
    if (!ok || !std::isfinite(size) || size <= 0 || size > 500) return std::nullopt;
    if (parts[0] == QLatin1String("system")) return UIFont::systemFontOfSize(size);
    if (parts[0] == QLatin1String("bold")) return UIFont::boldSystemFontOfSize(size);
    return UIFont::fontWithName(parts[0], size);
}

std::shared_ptr<UIImage> toImage(const QVariant &value)
{
    return UIImage::imageNamed(text(value));
}

std::optional<unsigned> toAutoresizingMask(const QVariant &value)
{
    QString t = text(value);
    bool ok = false;
    unsigned n = t.toUInt(&ok);
    // A plain number is taken as the mask itself, cut to its low six bits: "66" becomes 2.
    if (ok) return n & 63u;
    unsigned mask = 0;
    // Letters are case-sensitive and may come in any order, with spaces or '|' between them. Empty
    // text leaves the mask at 0, which is a valid result, while one unknown letter rejects the
    // whole value.
    for (QChar c : t) {
        switch (c.toLatin1()) {
        case 'L':
            mask |= UIViewAutoresizingFlexibleLeftMargin;
            break;
        case 'W':
            mask |= UIViewAutoresizingFlexibleWidth;
            break;
        case 'R':
            mask |= UIViewAutoresizingFlexibleRightMargin;
            break;
        case 'T':
            mask |= UIViewAutoresizingFlexibleTopMargin;
            break;
        case 'H':
            mask |= UIViewAutoresizingFlexibleHeight;
            break;
        case 'B':
            mask |= UIViewAutoresizingFlexibleBottomMargin;
            break;
        case ' ':
        case '|':
            break;
        default:
            return std::nullopt;
        }
    }
    return mask;
}

std::optional<int> toContentMode(const QVariant &value)
{
    // The position in this list is the value returned ("center" gives 4), so reordering or
    // inserting names changes what existing files mean.
    static const char *const names[] = { "scaleToFill", "scaleAspectFit", "scaleAspectFill", "redraw",
        "center", "top", "bottom", "left", "right", "topLeft", "topRight", "bottomLeft", "bottomRight" };
    QString t = text(value);
    for (int i = 0; i < int(sizeof names / sizeof names[0]); ++i)
        if (t == QLatin1String(names[i])) return i;
    // Not a known name: a number is passed on without checking that it is a listed mode.
    return toInt(value);
}

std::optional<int> toTextAlignment(const QVariant &value)
{
    QString t = text(value);
    if (t == QLatin1String("left")) return UITextAlignmentLeft;
    if (t == QLatin1String("center")) return UITextAlignmentCenter;
    if (t == QLatin1String("right")) return UITextAlignmentRight;
    return toInt(value);
}

} // namespace InterfaceValue
