/*
 * Picks a decoder from the first bytes of a file and unpacks the image into a freshly allocated
 * pixel buffer. A PNG goes to PngDirect first and to libpng when that gives no result; a JPEG goes
 * to libjpeg. In both library paths a handle object owns the C library's state and a read function
 * holds the jump target, so an error deep in the library comes back as a plain false. Dimensions
 * are checked after the header is read and before pixels are allocated.
 */
#include "Platform/UI/ImageDecoder.h"

#include "Platform/UI/DecodedImageLayout.h"
#include "Platform/UI/PngDirect.h"

#include <QtEndian>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <png.h>

namespace
{

using DecodedImageLayout::allocatePixels;
using DecodedImageLayout::setLayout;
using DecodedImageLayout::sizeAllowed;

// Selects the channel order in both readers so that a colour pixel read as one native 32-bit word
// has the same value on either kind of host.
constexpr bool kLittleEndianHost = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
// Ancillary chunks (ICC profiles, text) are never needed; a huge one is refused.
constexpr png_alloc_size_t kMaxChunkBytes = DecodedImageLayout::kMaxPngChunkBytes;

// ---- PNG ------------------------------------------------------------------

struct MemorySource {
    const png_byte *data;
    size_t size;
    size_t offset;
};

// libpng requires its error callback never to return, so this jumps to the setjmp in readPng. The
// message is dropped, and the caller sees only a failed decode.
void pngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) { }

void pngReadFromMemory(png_structp png, png_bytep out, size_t length)
{
    // The offset never passes the size, so the subtraction cannot wrap, whereas adding length to
    // offset might. With 100 bytes, offset 90 and a request for 20, 20 is more than the 10 left,
    // and png_error leaves this function before anything is copied.
    auto *source = static_cast<MemorySource *>(png_get_io_ptr(png));
    if (length > source->size - source->offset) png_error(png, "truncated");
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

// The one owner of a libpng read handle and its info handle.
class PngReadHandle
{
public:
    PngReadHandle()
    {
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
        if (m_png) m_info = png_create_info_struct(m_png);
    }
    ~PngReadHandle()
    {
        // Creation can stop halfway, with a read struct but no info struct, so the info pointer is
        // passed only when there is one.
        if (m_png) png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
    }
    // A copy would destroy the same libpng structs a second time.
    PngReadHandle(const PngReadHandle &) = delete;
    PngReadHandle &operator=(const PngReadHandle &) = delete;

    bool isValid() const { return m_png && m_info; }
    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

// libpng reports errors by longjmp: everything with a destructor lives in the
// caller's frame, so the jump skips nothing that must be released.
bool readPng(
    const PngReadHandle &handle, MemorySource &source, DecodedImage &out, std::vector<png_bytep> &rows)
{
    png_structp png = handle.png();
    png_infop info = handle.info();
    if (setjmp(png_jmpbuf(png))) return false;

    // From here on a libpng error lands on the setjmp above and returns false. The limits have to
    // be in place before png_read_info, which applies them while it parses the header.
    png_set_read_fn(png, &source, pngReadFromMemory);
    png_set_user_limits(png, ImageDecoder::kMaxSide, ImageDecoder::kMaxSide);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE); // the direct path skips them too
#endif
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    if (!sizeAllowed(width, height)) return false;

    // Palette images carry the colour bit too, so they count as colour here; grey with alpha
    // counts as grey.
    const bool gray = !(colorType & PNG_COLOR_MASK_COLOR);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    // Levels are stretched to the full range, not just widened: level 2 of a 2-bit image (0 to 3)
    // becomes 170.
    if (gray && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // Takes grey with alpha down to one channel, which the layout check below insists on.
    png_set_strip_alpha(png);
    int bitsPerPixel = 8;
    if (gray && depth == 16) {
        png_set_swap(png); // least significant byte first
        bitsPerPixel = 16;
    } else if (!gray) {
        // Keeps the high byte of each sample, so 0x1234 becomes 0x12.
        if (depth == 16) png_set_strip_16(png);
        // The filler supplies the fourth byte of the pixel. Memory holds B, G, R, 0xff on a
        // little-endian host and 0xff, R, G, B on a big-endian one; both read as the word
        // 0xffRRGGBB.
        if (kLittleEndianHost) {
            png_set_bgr(png);
            png_set_filler(png, 0xff, PNG_FILLER_AFTER);
        } else {
            png_set_filler(png, 0xff, PNG_FILLER_BEFORE);
        }
        bitsPerPixel = 32;
    }
    if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    // Every transformation must be requested before this call, because the channel count, depth
    // and row size read below describe the transformed rows only after it.
    png_read_update_info(png, info);

    const int channels = png_get_channels(png, info);
    const int outDepth = png_get_bit_depth(png, info);
    // Confirms that the requested transformations gave the expected pixel before the buffer is
    // sized from it. A colour row 100 pixels wide is 400 bytes here.
    const bool layoutOk = gray ? channels == 1 && outDepth == bitsPerPixel : channels == 4 && outDepth == 8;
    if (!layoutOk || !allocatePixels(out, width, height, bitsPerPixel, png_get_rowbytes(png, info)))
        return false;
    setLayout(out, gray, bitsPerPixel);

    rows.resize(height);
    auto *base = reinterpret_cast<png_bytep>(out.pixels.data());
    // Row pointers step by the stride stored in the image, which need not equal the bytes libpng
    // writes per row.
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = base + size_t(y) * size_t(out.bytesPerRow);
    // Runs all passes of an interlaced image, which is why it needs the whole table of rows at
    // once.
    png_read_image(png, rows.data());
    return true;
}

// ---- JPEG -----------------------------------------------------------------

struct JpegErrorManager {
    // Must stay the first member: jpegErrorExit gets a pointer to this manager and casts it back
    // to the whole struct to reach the jump buffer.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the process.
[[noreturn]] void jpegErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegErrorManager *>(cinfo->err)->jump, 1);
}

// A warning means corrupt or missing data (a truncated file above all): such
// an image is refused rather than shown with made-up rows.
void jpegMessage(j_common_ptr cinfo, int level)
{
    // Negative levels are warnings; zero and above are trace messages, which are ignored.
    if (level < 0) jpegErrorExit(cinfo);
}

// The one owner of a libjpeg decompression handle.
class JpegDecompressHandle
{
public:
    JpegDecompressHandle()
    {
        std::memset(&m_cinfo, 0, sizeof m_cinfo);
        // The error manager must be attached before jpeg_create_decompress, which can already
        // report errors. It points into this same object, so the object must stay where it is; the
        // deleted copy operations see to that.
        m_cinfo.err = jpeg_std_error(&m_error.manager);
        m_error.manager.error_exit = jpegErrorExit;
        m_error.manager.emit_message = jpegMessage;
    }
    ~JpegDecompressHandle() { jpeg_destroy_decompress(&m_cinfo); } // safe before create: mem is null
    JpegDecompressHandle(const JpegDecompressHandle &) = delete;
    JpegDecompressHandle &operator=(const JpegDecompressHandle &) = delete;

    jpeg_decompress_struct *cinfo() { return &m_cinfo; }
    std::jmp_buf &jump() { return m_error.jump; }

private:
    jpeg_decompress_struct m_cinfo;
    JpegErrorManager m_error;
};

bool readJpeg(JpegDecompressHandle &handle, const QByteArray &file, DecodedImage &out)
{
    jpeg_decompress_struct *cinfo = handle.cinfo();
    // Set before the decompressor is created so that failures in creation land here as well. Both
    // the handle and the output belong to decodeJpeg, so the jump passes over no destructor.
    if (setjmp(handle.jump())) return false;

    jpeg_create_decompress(cinfo);
    // libjpeg reads straight from the array's memory, so the file must outlive the decompression.
    jpeg_mem_src(
        cinfo, reinterpret_cast<const unsigned char *>(file.constData()), (unsigned long)file.size());
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;
    if (!sizeAllowed(cinfo->image_width, cinfo->image_height)) return false;

    bool gray = false;
    // The output colour space has to be chosen between reading the header and starting
    // decompression. The four-byte colour orders are libjpeg-turbo extensions.
    if (cinfo->jpeg_color_space == JCS_GRAYSCALE && cinfo->num_components == 1) {
        cinfo->out_color_space = JCS_GRAYSCALE;
        gray = true;
    } else if ((cinfo->jpeg_color_space == JCS_YCbCr || cinfo->jpeg_color_space == JCS_RGB)
        && cinfo->num_components == 3) {
        cinfo->out_color_space = kLittleEndianHost ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    } else {
        return false; // CMYK and other colour spaces are not images of this system
    }
    const int bitsPerPixel = gray ? 8 : 32;

    jpeg_start_decompress(cinfo);
    // The row size is multiplied in 64 bits: 300 colour pixels give 1200 bytes, 300 grey ones 300.
    if (cinfo->output_components != bitsPerPixel / 8
        || !allocatePixels(out, cinfo->output_width, cinfo->output_height, bitsPerPixel,
            quint64(cinfo->output_width) * quint64(cinfo->output_components)))
        return false;
    setLayout(out, gray, bitsPerPixel);

    auto *base = reinterpret_cast<JSAMPLE *>(out.pixels.data());
    // jpeg_read_scanlines advances output_scanline itself, so the loop has no counter of its own.
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = base + size_t(cinfo->output_scanline) * size_t(out.bytesPerRow);
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
    }
    // Reads on to the end of the file's image data, so an error or warning there still refuses the
    // image.
    jpeg_finish_decompress(cinfo);
    return true;
}

std::optional<DecodedImage> decodeJpeg(const QByteArray &file)
{
    JpegDecompressHandle handle;
    DecodedImage out;
    if (!readJpeg(handle, file, out)) return std::nullopt;
    return out;
}

} // namespace

namespace ImageDecoder
{

std::optional<DecodedImage> decodePngWithLibpng(const QByteArray &file)
{
    // These objects live here, outside the frame that calls setjmp, so they are destroyed normally
    // whether readPng succeeds or is left by a jump. The source only borrows the file's bytes.
    PngReadHandle handle;
    if (!handle.isValid()) return std::nullopt;
    MemorySource source { reinterpret_cast<const png_byte *>(file.constData()), size_t(file.size()), 0 };
    DecodedImage out;
    std::vector<png_bytep> rows;
    if (!readPng(handle, source, out, rows)) return std::nullopt;
    return out;
}

std::optional<DecodedImage> decode(const QByteArray &file)
{
    static const unsigned char kPngSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    // The length is tested first so that a short file is never read past its end. Once the
    // signature matches, the file is not tried as a JPEG, even if both PNG paths fail.
    if (file.size() >= 8 && std::memcmp(file.constData(), kPngSignature, 8) == 0) {
        if (auto image = PngDirect::decode(file)) return image;
        return decodePngWithLibpng(file);
    }
    // The casts matter where char is signed: the byte 0xff would otherwise compare as -1 and never
    // match.
    if (file.size() >= 3 && static_cast<unsigned char>(file[0]) == 0xff
        && static_cast<unsigned char>(file[1]) == 0xd8 && static_cast<unsigned char>(file[2]) == 0xff)
        return decodeJpeg(file);
    return std::nullopt;
}

} // namespace ImageDecoder
