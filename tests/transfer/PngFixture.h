// Hand-made PNG files for the decoder and image record tests: any colour
// type and bit depth, rows given as the bytes PNG stores (big-endian samples).
#pragma once

#include <QByteArray>
#include <vector>

namespace PngFixture
{
// colorType and bitDepth as in the PNG header (PNG_COLOR_TYPE_*); palette
// entries are RGB triples for colour type 3.
// How the writer lays the file out: filters as PNG_FILTER_* flags (0xf8,
// PNG_ALL_FILTERS, lets libpng choose per row), the most image data bytes per
// IDAT chunk, Adam7 interlacing.
struct Layout {
    int filters = 0xf8;
    int bytesPerDataChunk = 8192;
    bool interlaced = false;
};
QByteArray encode(int width, int height, int colorType, int bitDepth, const std::vector<QByteArray> &rows,
    const QByteArray &palette = QByteArray(), const Layout &layout = Layout());
// A 16-bit grey image from samples (row-major).
QByteArray grey16(int width, int height, const std::vector<quint16> &samples);
} // namespace PngFixture
