/*
 * Builds PNG files and zlib streams in memory for tests, along two paths. encode hands rows to
 * libpng, whose output appendToBuffer gathers in a QByteArray, and grey16 packs its samples and
 * goes the same way. assemble instead joins pieces made by chunk around zlib data given by the
 * caller, so header and data need not agree. zlibWithWindow and zlibWithReservedDistanceCode make
 * such data, the first by rewriting the header of zlib's output, the second bit by bit through
 * BitWriter.
 */
#include "PngFixture.h"

#include <QtEndian>
#include <png.h>
#include <zlib.h>

namespace
{

void appendToBuffer(png_structp png, png_bytep data, size_t length)
{
    static_cast<QByteArray *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), int(length));
}

// Owns the libpng write and info structs; copying is deleted because two owners would free them
// twice.
class PngWriteHandle
{
public:
    PngWriteHandle()
    {
        m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (m_png) m_info = png_create_info_struct(m_png);
    }
    ~PngWriteHandle() { png_destroy_write_struct(&m_png, &m_info); }
    PngWriteHandle(const PngWriteHandle &) = delete;
    PngWriteHandle &operator=(const PngWriteHandle &) = delete;
    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

bool write(const PngWriteHandle &handle, QByteArray &out, int width, int height, int colorType, int bitDepth,
    std::vector<png_bytep> &rows, const QByteArray &palette, const PngFixture::Layout &layout)
{
    // A libpng error jumps back here and the call returns false. The jump runs no destructors, so
    // objects that need one live in encode and come in by reference; keep such locals out of this
    // function.
    if (setjmp(png_jmpbuf(handle.png()))) return false;
    png_set_write_fn(handle.png(), &out, appendToBuffer, nullptr);
    png_set_IHDR(handle.png(), handle.info(), png_uint_32(width), png_uint_32(height), bitDepth, colorType,
        layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(handle.png(), PNG_FILTER_TYPE_BASE, layout.filters);
    png_set_compression_buffer_size(handle.png(), size_t(layout.bytesPerDataChunk));
    // Must precede png_write_info, which writes the palette chunk. Three bytes make one entry, so
    // 768 bytes give 256 colours.
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(handle.png(), handle.info(), reinterpret_cast<png_const_colorp>(palette.constData()),
            palette.size() / 3);
    png_write_info(handle.png(), handle.info());
    if (layout.interlaced) png_set_interlace_handling(handle.png());
    png_write_image(handle.png(), rows.data());
    png_write_end(handle.png(), nullptr);
    return true;
}

} // namespace

namespace PngFixture
{

QByteArray encode(int width, int height, int colorType, int bitDepth, const std::vector<QByteArray> &rows,
    const QByteArray &palette, const Layout &layout)
{
    PngWriteHandle handle;
    QByteArray out;
    // libpng wants non-const row pointers. They point into these copies, which must stay alive and
    // unresized until write returns.
    std::vector<QByteArray> copies = rows;
    std::vector<png_bytep> pointers;
    for (QByteArray &row : copies)
        pointers.push_back(reinterpret_cast<png_bytep>(row.data()));
    if (!handle.png() || !write(handle, out, width, height, colorType, bitDepth, pointers, palette, layout))
        return QByteArray();
    return out;
}

QByteArray grey16(int width, int height, const std::vector<quint16> &samples)
{
    std::vector<QByteArray> rows;
    for (int y = 0; y < height; ++y) {
        QByteArray row;
        for (int x = 0; x < width; ++x) {
            const quint16 s = samples[size_t(y * width + x)];
            // High byte first, as PNG stores samples: 0x1234 becomes 0x12, 0x34.
            row.append(char(s >> 8)).append(char(s & 0xff));
        }
        rows.push_back(row);
    }
    return encode(width, height, PNG_COLOR_TYPE_GRAY, 16, rows);
}

// The length counts the body alone, while the checksum covers type and body but not the length. A
// 13-byte IHDR body thus gives 4 + 4 + 13 + 4 = 25 bytes.
QByteArray chunk(const char *type, const QByteArray &body)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    out += QByteArray(type, 4) + body;
    QByteArray crc(4, '\0');
    const QByteArray covered = out.mid(4);
    qToBigEndian<quint32>(
        quint32(crc32(0, reinterpret_cast<const Bytef *>(covered.constData()), uInt(covered.size()))),
        crc.data());
    return out + crc;
}

QByteArray assemble(int width, int height, int colorType, int bitDepth, const QByteArray &zlibData,
    const QByteArray &chunksBeforeData)
{
    // Bytes 10 to 12 stay zero: deflate compression, the standard filter method, no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = char(bitDepth);
    header[9] = char(colorType);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunksBeforeData
        + chunk("IDAT", zlibData) + chunk("IEND", {});
}

QByteArray zlibWithWindow(const QByteArray &raw, int cinfo)
{
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray out(int(size), '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(raw.constData()),
        uLong(raw.size()));
    out.resize(int(size));
    // CMF: deflate with the window asked for; FLG: the check bits that make
    // CMF * 256 + FLG a multiple of 31, level bits kept.
    const int cmf = (cinfo << 4) | 8;
    // The five low bits are cleared first, so OR adds the check value. For cinfo 7, cmf is 0x78
    // and flg 0x80: 30848 % 31 is 3, and 31 - 3 = 28 gives 0x9c.
    int flg = uchar(out[1]) & 0xe0;
    flg |= 31 - (cmf * 256 + flg) % 31;
    out[0] = char(cmf);
    out[1] = char(flg);
    return out;
}

namespace
{
// Deflate's bit order: fields from the least significant bit, Huffman codes
// from their most significant bit.
class BitWriter
{
public:
    void bits(quint32 value, int count)
    {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1);
    }
    void code(quint32 value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    void alignToByte()
    {
        while (m_used)
            bit(0);
    }
    void byte(uchar b) { bits(b, 8); }
    QByteArray bytes() const { return m_out; }

private:
    // m_used counts the bits taken in the last byte; at 0 the next bit opens a new byte.
    void bit(quint32 b)
    {
        if (m_used == 0) m_out.append('\0');
        m_out[m_out.size() - 1] = char(uchar(m_out[m_out.size() - 1]) | (b << m_used));
        m_used = (m_used + 1) % 8;
    }
    QByteArray m_out;
    int m_used = 0;
};
} // namespace

// The stored length has 16 bits, so zeros may be at most 65535 + 600 = 66135. With 25,200 zeros,
// 24,600 are stored, enough for a distance of 24,577 to stay inside the output.
QByteArray zlibWithReservedDistanceCode(int zeros)
{
    const int stored = zeros - 600; // then 258 + 258 + 84 by matches
    BitWriter w;
    w.bits(0x78, 8);
    w.bits(0x9c, 8);
    w.bits(0, 1); // a stored block, not the last
    w.bits(0, 2);
    w.alignToByte();
    w.bits(quint32(stored), 16);
    // Deflate repeats the length as its ones' complement: 0x6018 is followed by 0x9fe7.
    w.bits(quint32(~stored) & 0xffff, 16);
    for (int i = 0; i < stored; ++i)
        w.byte(0);
    w.bits(1, 1); // the last block, fixed codes
    w.bits(1, 2);
    // Writes one length and distance pair. Symbol 285 becomes 0xc5 in 8 bits, symbol 278 becomes
    // 22 in 7 bits.
    auto match = [&w](int lengthSymbol, quint32 lengthExtra, int lengthExtraBits) {
        // Length symbols 280-287 have 8-bit codes from 0xc0; 257-279 7-bit codes from 0.
        if (lengthSymbol >= 280)
            w.code(quint32(0xc0 + lengthSymbol - 280), 8);
        else
            w.code(quint32(lengthSymbol - 256), 7);
        w.bits(lengthExtra, lengthExtraBits);
        w.code(30, 5); // the reserved distance code, 13 extra bits as 29 has
        w.bits(0, 13);
    };
    match(285, 0, 0); // 258
    match(285, 0, 0); // 258
    match(278, 1, 4); // 83 + 1
    w.code(0, 7); // end of block
    w.alignToByte();
    const QByteArray raw(zeros, '\0');
    // The checksum is that of the full run of zeros, so a decoder that accepts the reserved code
    // finds it matching.
    const quint32 sum = quint32(
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(raw.constData()), uInt(raw.size())));
    QByteArray out = w.bytes();
    QByteArray check(4, '\0');
    qToBigEndian<quint32>(sum, check.data());
    return out + check;
}

} // namespace PngFixture
