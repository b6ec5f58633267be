#include "Platform/UI/PngDirect.h"

#include "Platform/UI/DecodedImageLayout.h"

#include <QtEndian>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <zlib.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace
{

// Larger images go to libpng, which needs no second buffer of the filtered rows.
constexpr quint64 kMaxFilteredBytes = 64ULL * 1024 * 1024;
// Each decoding thread keeps its buffer of filtered rows up to this size:
// paging through a series decodes one image after another, and a fresh
// buffer each time costs its page faults again.
constexpr size_t kKeptScratchBytes = 8 * 1024 * 1024;

// One zlib stream per decoding thread, reset for each image.
class Inflater
{
public:
    Inflater() { m_ready = inflateInit2(&m_stream, 0) == Z_OK; }
    ~Inflater()
    {
        if (m_ready) inflateEnd(&m_stream);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // The whole stream in one call: true when it ends exactly at the end of
    // the input and fills the output exactly. Window bits 0 take the window
    // from the stream's header, as libpng does.
    bool inflateWhole(const QByteArray &in, uchar *out, size_t outBytes)
    {
        if (!m_ready || inflateReset2(&m_stream, 0) != Z_OK) return false;
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        m_stream.avail_in = uInt(in.size());
        m_stream.next_out = out;
        m_stream.avail_out = uInt(outBytes);
        return inflate(&m_stream, Z_FINISH) == Z_STREAM_END && m_stream.avail_in == 0
            && m_stream.avail_out == 0;
    }

private:
    z_stream m_stream {};
    bool m_ready = false;
};

struct Scratch {
    Inflater inflater;
    std::unique_ptr<uchar[]> buffer;
    size_t size = 0;

    uchar *bufferOf(size_t bytes)
    {
        if (bytes > size) {
            buffer.reset(); // the old one goes first, so two large ones are never held at once
            buffer.reset(new uchar[bytes]); // not cleared: every byte is written by the inflate
            size = bytes;
        }
        return buffer.get();
    }
    // After each image, so a large one's buffer is not held for good.
    void releaseLarge()
    {
        if (size > kKeptScratchBytes) {
            buffer.reset();
            size = 0;
        }
    }
};

// libpng inflates one row per call with the window the stream's header
// names, so a back-reference that reaches past that window across a call's
// start fails there ("invalid distance too far back"), while one call over
// the whole buffer would take it. A 32 KiB window is as far as deflate
// reaches, and where the window holds all the image data no reference can
// reach past it either; any other stream is left to libpng, which decides.
// (libpng's writer shrinks the window only for data that fits in it.)
bool windowReachesAsFarAsTheData(const QByteArray &zlibData, quint64 filteredBytes)
{
    if (zlibData.isEmpty()) return false;
    const int windowBits = (uchar(zlibData[0]) >> 4) + 8;
    return windowBits == 15 || (windowBits < 15 && (quint64(1) << windowBits) >= filteredBytes);
}

quint32 bigEndian32(const uchar *p)
{
    return qFromBigEndian<quint32>(p);
}

struct Header {
    quint32 width = 0, height = 0;
    int depth = 0, colorType = 0;
    int channels = 0;
};

// Only the layouts this path writes itself; everything else is libpng's.
bool readHeader(const uchar *data, Header &h)
{
    h.width = bigEndian32(data);
    h.height = bigEndian32(data + 4);
    h.depth = data[8];
    h.colorType = data[9];
    const bool standard
        = data[10] == 0 && data[11] == 0 && data[12] == 0; // deflate, adaptive, not interlaced
    if (!standard || !DecodedImageLayout::sizeAllowed(h.width, h.height)) return false;
    if (h.colorType == 0 && (h.depth == 8 || h.depth == 16))
        h.channels = 1;
    else if (h.colorType == 2 && h.depth == 8)
        h.channels = 3;
    else if (h.colorType == 6 && h.depth == 8)
        h.channels = 4;
    else
        return false;
    return true;
}

int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes one row's filter in place; prior is the row above, already undone.
// The pixel size is a constant so the serial filters keep their left
// neighbours in registers.
template <size_t bpp> bool unfilterRow(int type, uchar *row, const uchar *prior, size_t length)
{
    switch (type) {
    case 0:
        return true;
    case 1:
        for (size_t i = bpp; i < length; ++i)
            row[i] = uchar(row[i] + row[i - bpp]);
        return true;
    case 2: {
        size_t i = 0;
#ifdef __SSE2__
        for (; i + 16 <= length; i += 16) {
            const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i)),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(prior + i)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), sum);
        }
#endif
        for (; i < length; ++i)
            row[i] = uchar(row[i] + prior[i]);
        return true;
    }
    case 3:
        for (size_t i = 0; i < bpp; ++i)
            row[i] = uchar(row[i] + (prior[i] >> 1));
        for (size_t i = bpp; i < length; ++i)
            row[i] = uchar(row[i] + ((row[i - bpp] + prior[i]) >> 1));
        return true;
    case 4:
        for (size_t i = 0; i < bpp; ++i)
            row[i] = uchar(row[i] + prior[i]); // no left neighbour: the predictor is the one above
        for (size_t i = bpp; i < length; ++i)
            row[i] = uchar(row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
        return true;
    default:
        return false;
    }
}

bool unfilterRow(int type, uchar *row, const uchar *prior, size_t length, size_t bpp)
{
    switch (bpp) {
    case 1:
        return unfilterRow<1>(type, row, prior, length);
    case 2:
        return unfilterRow<2>(type, row, prior, length);
    case 3:
        return unfilterRow<3>(type, row, prior, length);
    default:
        return unfilterRow<4>(type, row, prior, length);
    }
}

// Writes one unfiltered row in ImageDecoder's layout.
void writeRow(const Header &h, const uchar *in, uchar *out)
{
    const size_t width = h.width;
    if (h.channels == 1 && h.depth == 8) {
        std::memcpy(out, in, width);
    } else if (h.channels == 1) {
        size_t x = 0;
#if defined(__SSE2__) && Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        for (; x + 8 <= width; x += 8) { // PNG's big-endian samples, swapped eight at a time
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * x));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * x),
                _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
        }
#endif
        for (; x < width; ++x)
            qToLittleEndian<quint16>(quint16(in[2 * x] << 8 | in[2 * x + 1]), out + 2 * x);
    } else {
        const size_t step = size_t(h.channels);
        for (size_t x = 0; x < width; ++x) {
            const uchar *p = in + step * x;
            const quint32 rgb = 0xff000000u | quint32(p[0]) << 16 | quint32(p[1]) << 8 | p[2];
            std::memcpy(out + 4 * x, &rgb, 4); // a native 0xffRRGGBB word, as RGB32
        }
    }
}

bool isChunkName(const uchar *type)
{
    for (int i = 0; i < 4; ++i)
        if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z'))) return false;
    return true;
}

// The image data of the file, joined, once the chunks before it check out as
// libpng checks them. Nothing after the image data is read, as libpng reads
// nothing after it either.
bool collectImageData(const QByteArray &file, Header &h, QByteArray &data)
{
    static const uchar kSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    const auto *bytes = reinterpret_cast<const uchar *>(file.constData());
    const size_t size = size_t(file.size());
    if (size < 8 || std::memcmp(bytes, kSignature, 8) != 0) return false;
    size_t at = 8;
    bool haveHeader = false, havePalette = false, inData = false;
    while (at + 8 <= size) {
        const quint32 length = bigEndian32(bytes + at);
        const uchar *type = bytes + at + 4;
        const uchar *body = type + 4;
        const bool isData = std::memcmp(type, "IDAT", 4) == 0;
        if (inData && !isData) break;
        if (at + 12 > size || length > size - at - 12) return false; // cut short
        if (!isChunkName(type) || length > DecodedImageLayout::kMaxPngChunkBytes) return false;
        const bool critical = !(type[0] & 0x20);
        auto crcMatches = [&] {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
            return true; // as libpng is told in ImageDecoder
#endif
            return crc32(0, type, length + 4) == bigEndian32(body + length);
        };
        const bool isHeader = std::memcmp(type, "IHDR", 4) == 0;
        if (!haveHeader && !(isHeader && length == 13)) return false;
        if (isHeader) {
            if (haveHeader || !crcMatches() || !readHeader(body, h)) return false;
            haveHeader = true;
        } else if (isData) {
            if (!crcMatches()) return false;
            data.append(reinterpret_cast<const char *>(body), int(length));
            inData = true;
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            // A colour image may suggest a palette, which is not used; one for
            // grey is an error, and so is an empty one (libpng: "Invalid palette").
            if (h.channels < 3 || havePalette || length == 0 || !crcMatches()) return false;
            havePalette = true;
        } else if (critical) {
            return false; // IEND before any data, or a chunk this path does not know
        }
        at += 12 + length;
    }
    return haveHeader && !data.isEmpty();
}

} // namespace

namespace PngDirect
{

std::optional<DecodedImage> decode(const QByteArray &file)
{
    Header h;
    QByteArray data;
    if (!collectImageData(file, h, data)) return std::nullopt;
    const size_t rowBytes = size_t(h.width) * size_t(h.channels) * size_t(h.depth / 8);
    const size_t bpp = size_t(h.channels) * size_t(h.depth / 8);
    const quint64 filteredBytes = quint64(h.height) * (rowBytes + 1);
    if (filteredBytes > kMaxFilteredBytes) return std::nullopt;

    if (!windowReachesAsFarAsTheData(data, filteredBytes)) return std::nullopt;

    thread_local Scratch scratch;
    struct ReleaseLarge {
        Scratch &s;
        ~ReleaseLarge() { s.releaseLarge(); }
    } releaseLarge { scratch };
    uchar *const filtered = scratch.bufferOf(size_t(filteredBytes));
    if (!scratch.inflater.inflateWhole(data, filtered, size_t(filteredBytes))) return std::nullopt;

    const int outBits = h.channels == 1 ? h.depth : 32;
    DecodedImage out;
    if (!DecodedImageLayout::allocatePixels(
            out, h.width, h.height, outBits, quint64(h.width) * (outBits / 8)))
        return std::nullopt;
    DecodedImageLayout::setLayout(out, h.channels == 1, outBits);

    const std::vector<uchar> zeros(rowBytes, 0);
    const uchar *prior = zeros.data();
    auto *target = reinterpret_cast<uchar *>(out.pixels.data());
    for (size_t y = 0; y < h.height; ++y) {
        uchar *line = filtered + y * (rowBytes + 1);
        uchar *row = line + 1;
        if (!unfilterRow(line[0], row, prior, rowBytes, bpp)) return std::nullopt;
        writeRow(h, row, target + y * size_t(out.bytesPerRow));
        prior = row;
    }
    return out;
}

} // namespace PngDirect
