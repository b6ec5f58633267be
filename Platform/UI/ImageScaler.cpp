#include "ImageScaler.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// level = (top * above + bottom * below) >> 8 for n pixels of two grey rows.
void blendGreyRows(const uchar *top, const uchar *bottom, quint32 above, quint32 below, quint16 *level, int n)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_set1_epi16(short(above)), b = _mm_set1_epi16(short(below));
    for (; x + 16 <= n; x += 16) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + x));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + x));
        // At most 255 * 256: the sums fit unsigned 16-bit lanes.
        const __m128i low = _mm_add_epi16(
            _mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), a), _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), b));
        const __m128i high = _mm_add_epi16(
            _mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), a), _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), b));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(level + x), _mm_srli_epi16(low, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(level + x + 8), _mm_srli_epi16(high, 8));
    }
#endif
    for (; x < n; ++x)
        level[x] = quint16((top[x] * above + bottom[x] * below) >> 8);
}

// pair[x] = level[x] | level[x + 1] << 16 for n pixels (level holds n + 1).
void pairLevels(const quint16 *level, quint32 *pair, int n)
{
    int x = 0;
#if defined(__SSE2__)
    for (; x + 8 <= n; x += 8) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(level + x));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(level + x + 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pair + x), _mm_unpacklo_epi16(here, next));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pair + x + 4), _mm_unpackhi_epi16(here, next));
    }
#endif
    for (; x < n; ++x)
        pair[x] = quint32(level[x]) | quint32(level[x + 1]) << 16;
}

// One output row of opaque grey pixels: g = (left * wl + right * wr) >> 8 with
// both samples of column c in pair[at[c]] and both weights in tap[c].
void blendGreyColumns(const quint32 *pair, const int *at, const quint32 *tap, quint32 *line, int columns)
{
    int c = 0;
#if defined(__SSE2__)
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
    for (; c + 4 <= columns; c += 4) {
        const __m128i both = _mm_set_epi32(
            int(pair[at[c + 3]]), int(pair[at[c + 2]]), int(pair[at[c + 1]]), int(pair[at[c]]));
        const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tap + c));
        // Levels up to 255 and weights up to 256: the signed products and their sum are exact.
        const __m128i g = _mm_srli_epi32(_mm_madd_epi16(both, weights), 8);
        const __m128i rgb = _mm_or_si128(_mm_or_si128(g, _mm_slli_epi32(g, 8)), _mm_slli_epi32(g, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(line + c), _mm_or_si128(rgb, opaque));
    }
#endif
    for (; c < columns; ++c) {
        const quint32 both = pair[at[c]], weights = tap[c];
        const quint32 g = ((both & 0xffff) * (weights & 0xffff) + (both >> 16) * (weights >> 16)) >> 8;
        line[c] = 0xff000000u | g * 0x010101u;
    }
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
    // A grey row keeps each blended level together with its right neighbour in
    // one word, so a column takes both of its samples with a single load, and
    // its weights as one word too (left in the low half, right in the high
    // half). An edge column whose two samples are one pixel gets the weights
    // 256 and 0, which give that pixel exactly as the two-sample blend does.
    std::vector<quint32> pairs, taps;
    std::vector<quint16> level;
    if (grey) {
        pairs.resize(span + 1);
        level.resize(span + 2);
        taps.resize(count);
        for (size_t c = 0; c < count; ++c) {
            const quint32 right = first[c] == second[c] ? 0 : weight[c];
            taps[c] = (256 - right) | right << 16;
        }
    }
    auto greyRow = [&](const uchar *s1, const uchar *s2, quint32 above, quint32 below, quint32 *line) {
        quint16 *lv = level.data();
        const int n = highest - lowest + 1;
        blendGreyRows(s1 + lowest, s2 + lowest, above, below, lv + lowest, n);
        lv[highest + 1] = 0;
        pairLevels(lv + lowest, pairs.data() + lowest, n);
        blendGreyColumns(pairs.data(), first.data(), taps.data(), line, columns);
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
