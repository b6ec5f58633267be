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

// Files put together by hand, for the malformed ones no writer makes.
// One chunk with its length and checksum.
QByteArray chunk(const char *type, const QByteArray &body);
// The signature, the header, the chunks given, the zlib data as one image
// data chunk, the end.
QByteArray assemble(int width, int height, int colorType, int bitDepth, const QByteArray &zlibData,
    const QByteArray &chunksBeforeData = QByteArray());
// zlib's usual data of the bytes (back-references up to 32 KiB) under a
// header that names a window of 2^(cinfo + 8) bytes.
QByteArray zlibWithWindow(const QByteArray &raw, int cinfo);
// zlib data of that many zero bytes (at least 25,200) whose last matches use
// distance code 30, which RFC 1951 reserves: zlib refuses it, libdeflate
// reads it as a distance of 24,577.
QByteArray zlibWithReservedDistanceCode(int zeros);
} // namespace PngFixture
