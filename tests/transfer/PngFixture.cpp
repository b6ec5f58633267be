/*
 * Encodes raw pixel rows into a PNG held in memory, using libpng's low-level write calls. encode
 * copies the rows, keeps the libpng structs in a scoped handle and passes both to write, whose
 * output callback appends to one byte array. grey16 first turns samples into big-endian rows and
 * then takes the same path. An error that libpng raises while writing comes back as an empty
 * array.
 */
#include "PngFixture.h"

#include <png.h>

namespace
{

void appendToBuffer(png_structp png, png_bytep data, size_t length)
{
    static_cast<QByteArray *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), int(length));
}

class PngWriteHandle
{
public:
    PngWriteHandle()
    {
        m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (m_png) m_info = png_create_info_struct(m_png);
    }
    // Also runs when creation failed: libpng accepts a pointer to a null struct here.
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
    // libpng reports errors by jumping back to this point, so the calls that may fail come after
    // it. A jump skips destructors, so objects that own memory belong in the caller, not in this
    // function.
    if (setjmp(png_jmpbuf(handle.png()))) return false;
    png_set_write_fn(handle.png(), &out, appendToBuffer, nullptr);
    png_set_IHDR(handle.png(), handle.info(), png_uint_32(width), png_uint_32(height), bitDepth, colorType,
        layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(handle.png(), PNG_FILTER_TYPE_BASE, layout.filters);
    png_set_compression_buffer_size(handle.png(), size_t(layout.bytesPerDataChunk));
    // The palette is counted in entries, not bytes: 6 bytes make 2 colours.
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
    // libpng takes non-const row pointers. Calling data() on these copies detaches them from the
    // caller's bytes, and they must outlive the write call because pointers only borrows them.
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
            // High byte first, as PNG stores it: 0x1234 becomes 0x12, 0x34.
            row.append(char(s >> 8)).append(char(s & 0xff));
        }
        rows.push_back(row);
    }
    return encode(width, height, PNG_COLOR_TYPE_GRAY, 16, rows);
}

} // namespace PngFixture
