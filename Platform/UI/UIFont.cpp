/*
 * Builds each font on one family, so a requested name decides only weight and slant, and passes it
 * through fontWithSize() to be sized in pixels.
 */
#include "UIFont.h"

#include <cmath>

namespace
{
const char *const kFamily = "DejaVu Sans";
}

QFont UIFont::systemFontOfSize(double size)
{
    return fontWithName(QString::fromLatin1(kFamily), size);
}

QFont UIFont::boldSystemFontOfSize(double size)
{
    QFont font = systemFontOfSize(size);
    font.setBold(true);
    return font;
}

QFont UIFont::fontWithName(const QString &name, double size)
{
    QFont font { QString::fromLatin1(kFamily) };
    font.setStyleHint(QFont::SansSerif);
    QString lower = name.toLower();
    font.setBold(lower.contains(QLatin1String("bold")));
    font.setItalic(lower.contains(QLatin1String("oblique")) || lower.contains(QLatin1String("italic")));
    return fontWithSize(font, size);
}

QFont UIFont::fontWithSize(const QFont &font, double size)
{
    // Sizes become whole pixels, at least 1: 12.4 gives 12, 0 gives 1, and NaN or infinity gives
    // 12.
    QFont result = font;
    // Pixel sizes: one point of the layer is one pixel of the window.
    result.setPixelSize(std::max(1, int(std::lround(std::isfinite(size) ? size : 12.0))));
    return result;
}

double UIFont::pointSize(const QFont &font)
{
    // Qt reports a pixel size of -1 for a font that was set in points.
    return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
}
