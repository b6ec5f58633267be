#include "ImageScaler.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ImageScaler
{

namespace
{
constexpr int kFixedScale = 1 << 16;
constexpr int kHalfPoint = 1 << 15;
constexpr quint32 kColorMask = 0x00ff00ff;

// Source index pair of a 16.16 position, clamped to the image like the engine's
// plain (untiled) texture: outside it both samples are the edge pixel.
inline void pixelBounds(int position, int size, int &first, int &second)
{
    first = position >> 16;
    second = first + 1;
    if (first < 0)
        first = second = 0;
    else if (second >= size)
        first = second = size - 1;
}
} // namespace

std::optional<QImage> scaleBilinear(
    const QImage &source, const QTransform &toDevice, const QRect &area, int rowStart)
{
    const bool grey = source.format() == QImage::Format_Grayscale8;
    if ((!grey && source.format() != QImage::Format_RGB32) || source.isNull() || area.isEmpty())
        return std::nullopt;
    if (rowStart > area.left() || area.left() - rowStart > 2) return std::nullopt;
    if (toDevice.type() > QTransform::TxScale || !(toDevice.m11() > 0) || !(toDevice.m22() > 0))
        return std::nullopt;
    // The engine nudges its matrix by 1/65536 so its fixed-point positions round
    // as it wants; the same nudge gives the same positions here.
    QTransform nudge;
    nudge.translate(1.0 / 65536, 1.0 / 65536);
    bool invertible = false;
    const QTransform inverse = (nudge * toDevice).inverted(&invertible);
    if (!invertible) return std::nullopt;
    const double m11 = inverse.m11(), m22 = inverse.m22(), dx = inverse.dx(), dy = inverse.dy();
    // Positions must stay well inside 16.16 fixed point.
    auto fits = [](double v) { return std::isfinite(v) && std::fabs(v) < 16384.0; };
    const double left = rowStart + 0.5, right = area.right() + 0.5;
    const double top = area.top() + 0.5, bottom = area.bottom() + 0.5;
    if (!fits(m11 * left + dx) || !fits(m11 * right + dx) || !fits(m22 * top + dy)
        || !fits(m22 * bottom + dy))
        return std::nullopt;
    const int fdx = int(m11 * kFixedScale);
    // Beyond a reduction by half the engine samples differently.
    if (fdx <= 0 || fdx > 2 * kFixedScale) return std::nullopt;

    QImage out(area.size(), QImage::Format_RGB32);
    if (out.isNull()) return std::nullopt;
    const int width = source.width(), height = source.height();
    const int columns = area.width();

    // The horizontal samples are the same on every row: where they fall and
    // their weights, stepped from the row start as the engine steps them.
    const size_t count = size_t(columns);
    std::vector<int> first(count), second(count);
    std::vector<quint32> weight(count);
    int lowest = width, highest = 0;
    int fx = int((m11 * (rowStart + 0.5) + dx) * kFixedScale) - kHalfPoint + (area.left() - rowStart) * fdx;
    for (int c = 0; c < columns; ++c, fx += fdx) {
        pixelBounds(fx, width, first[size_t(c)], second[size_t(c)]);
        weight[size_t(c)] = quint32(fx & 0xffff) >> 8;
        lowest = std::min(lowest, first[size_t(c)]);
        highest = std::max(highest, second[size_t(c)]);
    }
    // Columns blended between the two rows first, then along the row. An opaque
    // 32-bit pixel keeps its red-blue and alpha-green halves apart; a grey one is
    // the same arithmetic on its one channel, so it gives that pixel's colour.
    const size_t span = size_t(width);
    std::vector<quint32> rb(span), ag(span);
    auto colourRow = [&](const uchar *top1, const uchar *top2, quint32 above, quint32 below, quint32 *line) {
        const auto *s1 = reinterpret_cast<const quint32 *>(top1);
        const auto *s2 = reinterpret_cast<const quint32 *>(top2);
        for (int x = lowest; x <= highest; ++x) {
            const quint32 t = s1[x], b = s2[x];
            rb[size_t(x)] = (((t & kColorMask) * above + (b & kColorMask) * below) >> 8) & kColorMask;
            ag[size_t(x)]
                = ((((t >> 8) & kColorMask) * above + ((b >> 8) & kColorMask) * below) >> 8) & kColorMask;
        }
        for (int c = 0; c < columns; ++c) {
            const size_t a = size_t(first[size_t(c)]), b = size_t(second[size_t(c)]);
            const quint32 w = weight[size_t(c)], iw = 256 - w;
            const quint32 redBlue = ((rb[a] * iw + rb[b] * w) >> 8) & kColorMask;
            const quint32 alphaGreen = (ag[a] * iw + ag[b] * w) & ~kColorMask;
            line[c] = redBlue | alphaGreen;
        }
    };
    std::vector<quint16> level(span);
    auto greyRow = [&](const uchar *s1, const uchar *s2, quint32 above, quint32 below, quint32 *line) {
        for (int x = lowest; x <= highest; ++x)
            level[size_t(x)] = quint16((s1[x] * above + s2[x] * below) >> 8);
        for (int c = 0; c < columns; ++c) {
            const quint32 w = weight[size_t(c)];
            const quint32 g
                = (level[size_t(first[size_t(c)])] * (256 - w) + level[size_t(second[size_t(c)])] * w) >> 8;
            line[c] = 0xff000000u | g * 0x010101u;
        }
    };
    for (int r = 0; r < area.height(); ++r) {
        const int fy = int((m22 * (top + r) + dy) * kFixedScale) - kHalfPoint;
        int y1, y2;
        pixelBounds(fy, height, y1, y2);
        const quint32 below = quint32(fy & 0xffff) >> 8, above = 256 - below;
        auto *line = reinterpret_cast<quint32 *>(out.scanLine(r));
        if (grey)
            greyRow(source.constScanLine(y1), source.constScanLine(y2), above, below, line);
        else
            colourRow(source.constScanLine(y1), source.constScanLine(y2), above, below, line);
    }
    return out;
}

} // namespace ImageScaler
