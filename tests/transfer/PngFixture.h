// Hand-made PNG files for the decoder and image record tests: any colour
// type and bit depth, rows given as the bytes PNG stores (big-endian samples).
#pragma once

#include <QByteArray>
#include <vector>

namespace PngFixture
{
// colorType and bitDepth as in the PNG header (PNG_COLOR_TYPE_*); palette
// entries are RGB triples for colour type 3.
QByteArray encode(int width, int height, int colorType, int bitDepth, const std::vector<QByteArray> &rows,
    const QByteArray &palette = QByteArray());
// A 16-bit grey image from samples (row-major).
QByteArray grey16(int width, int height, const std::vector<quint16> &samples);
} // namespace PngFixture
