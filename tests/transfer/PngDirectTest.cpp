// The direct PNG path gives exactly libpng's answer: the same pixels for the
// layouts it takes (every filter, odd widths, image data split over many
// chunks), and for everything else and every damaged file, libpng's own
// answer, because it steps aside.
#include "Platform/UI/PngDirect.h"

#include "Platform/UI/ImageDecoder.h"
#include "PngFixture.h"

#include <QRandomGenerator>
#include <QtEndian>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

namespace
{

// Rows whose bytes are a gradient with noise, so every filter has work to do.
std::vector<QByteArray> rowsOf(int width, int height, int bytesPerPixel, quint32 seed)
{
    // A fixed seed gives the same rows on each run, so a failing combination can be reproduced.
    QRandomGenerator random(seed);
    std::vector<QByteArray> rows;
    for (int y = 0; y < height; ++y) {
        QByteArray row(width * bytesPerPixel, '\0');
        // The gradient plus noise of 0 to 23 passes 255 in longer rows and wraps in the cast to
        // char. At i = 200, y = 0 the sum is 300 plus noise, stored as 44 plus noise, which gives
        // the filters jumps as well as slopes.
        for (int i = 0; i < row.size(); ++i)
            row[i] = char((i * 3 + y * 7) / 2 + int(random.bounded(24)));
        rows.push_back(row);
    }
    return rows;
}

// Two empty results count as equal, so a caller that needs a decoded image must assert that
// itself. A failed ASSERT here leaves only this function; the calling test runs on.
void expectSameResult(const std::optional<DecodedImage> &got, const std::optional<DecodedImage> &libpng)
{
    ASSERT_EQ(got.has_value(), libpng.has_value());
    // Both sides refused the file, and reading through an empty optional below would be undefined.
    if (!got) return;
    EXPECT_EQ(got->width, libpng->width);
    EXPECT_EQ(got->height, libpng->height);
    EXPECT_EQ(got->bitsPerPixel, libpng->bitsPerPixel);
    EXPECT_EQ(got->bytesPerRow, libpng->bytesPerRow);
    EXPECT_EQ(got->colorSpace, libpng->colorSpace);
    EXPECT_EQ(got->bitmapInfo, libpng->bitmapInfo);
    // Compared inside EXPECT_TRUE so that a mismatch reports false instead of dumping both pixel
    // buffers.
    EXPECT_TRUE(got->pixels == libpng->pixels);
}

// bytesPerPixel must agree with colorType and bitDepth, since rowsOf sizes the rows from it:
// 16-bit grey needs 2, 8-bit RGB needs 3.
struct Kind {
    const char *name;
    int colorType, bitDepth, bytesPerPixel;
};
// Each layout listed here must be taken by the direct path: the two tests that loop over it fail
// when PngDirect::decode returns nothing.
const Kind kDirectKinds[] = {
    { "grey8", PNG_COLOR_TYPE_GRAY, 8, 1 },
    { "grey16", PNG_COLOR_TYPE_GRAY, 16, 2 },
    { "rgb", PNG_COLOR_TYPE_RGB, 8, 3 },
    { "rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8, 4 },
};

TEST(PngDirect, TakesTheCommonLayoutsWithLibpngsPixelsForEveryFilterAndWidth)
{
    // The single-filter entries force that filter on the rows; PNG_ALL_FILTERS leaves the choice
    // to libpng, so one image may mix them.
    const std::pair<const char *, int> filters[] = { { "none", PNG_FILTER_NONE }, { "sub", PNG_FILTER_SUB },
        { "up", PNG_FILTER_UP }, { "average", PNG_FILTER_AVG }, { "paeth", PNG_FILTER_PAETH },
        { "chosen per row", PNG_ALL_FILTERS } };
    // Raised for each encoded file, so the 4 × 6 × 5 × 2 = 240 combinations each get noise from a
    // seed of their own.
    quint32 seed = 1;
    for (const Kind &kind : kDirectKinds)
        for (const auto &[filterName, filter] : filters)
            for (int width : { 1, 2, 7, 64, 301 })
                for (int chunkBytes : { 64, 8192 }) {
                    SCOPED_TRACE(::testing::Message() << kind.name << ", " << filterName << ", width "
                                                      << width << ", " << chunkBytes << " bytes per chunk");
                    const QByteArray file = PngFixture::encode(width, 6, kind.colorType, kind.bitDepth,
                        rowsOf(width, 6, kind.bytesPerPixel, seed++), {}, { filter, chunkBytes, false });
                    ASSERT_FALSE(file.isEmpty());
                    const auto direct = PngDirect::decode(file);
                    // An empty result would still give the user a correct image through libpng, so
                    // comparing pixels alone could not show that the fast path was lost.
                    ASSERT_TRUE(direct) << "left to libpng, so it is slow again";
                    expectSameResult(direct, ImageDecoder::decodePngWithLibpng(file));
                }
}

// Image data larger than deflate's 32 KiB reach, as every slice is.
TEST(PngDirect, TakesImagesLargerThanTheWindow)
{
    // Each row adds a filter byte, so even the smallest kind, grey8, inflates to 64 × 513 = 32832
    // bytes, just past the 32768 of the window.
    for (const Kind &kind : kDirectKinds) {
        SCOPED_TRACE(kind.name);
        const QByteArray file = PngFixture::encode(
            512, 64, kind.colorType, kind.bitDepth, rowsOf(512, 64, kind.bytesPerPixel, 11));
        // The offset skips the 8-byte signature, the 25-byte IHDR chunk (12 of framing, 13 of
        // body) and the length and name of the first IDAT, landing on the first zlib byte. Its
        // high four bits hold the window size as a power of two less 8, so 7 means 2^15 bytes.
        // This relies on IDAT following IHDR directly.
        ASSERT_EQ(uchar(file[8 + 25 + 8]) >> 4, 7) << "a 32 KiB window";
        const auto direct = PngDirect::decode(file);
        ASSERT_TRUE(direct) << "left to libpng, so it is slow again";
        expectSameResult(direct, ImageDecoder::decodePngWithLibpng(file));
    }
}

TEST(PngDirect, LeavesOtherLayoutsToLibpng)
{
    // bytesPerRowOf4 is the packed size of a row four pixels wide: 1-bit grey needs 4 bits and so
    // 1 byte, 16-bit RGB needs 4 × 6 = 24.
    struct Other {
        const char *name;
        int colorType, bitDepth, bytesPerRowOf4;
        bool interlaced;
    };
    const Other others[] = {
        { "grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, 1, false },
        { "grey 4-bit", PNG_COLOR_TYPE_GRAY, 4, 2, false },
        { "grey with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 8, false },
        { "16-bit colour", PNG_COLOR_TYPE_RGB, 16, 24, false },
        { "palette", PNG_COLOR_TYPE_PALETTE, 8, 4, false },
        { "interlaced grey16", PNG_COLOR_TYPE_GRAY, 16, 8, true },
        { "interlaced rgb", PNG_COLOR_TYPE_RGB, 8, 12, true },
    };
    for (const Other &o : others) {
        SCOPED_TRACE(o.name);
        // The row size is already in bytes, so it is passed as the width with one byte per pixel.
        std::vector<QByteArray> rows = rowsOf(o.bytesPerRowOf4, 4, 1, 9);
        // The palette below has two entries, so indexes must be 0 or 1. The quint8 cast matters
        // where char is signed: there -1 % 2 would be -1 and be stored as index 255.
        if (o.colorType == PNG_COLOR_TYPE_PALETTE)
            for (QByteArray &row : rows)
                for (char &c : row)
                    c = char(quint8(c) % 2);
        const QByteArray file = PngFixture::encode(4, 4, o.colorType, o.bitDepth, rows,
            QByteArray("\x01\x02\x03\x0a\x14\x1e", 6), { PNG_ALL_FILTERS, 8192, o.interlaced });
        ASSERT_FALSE(file.isEmpty());
        EXPECT_FALSE(PngDirect::decode(file));
        const auto decoded = ImageDecoder::decode(file);
        // Needed before the comparison, which would also pass if both decoders had refused the
        // file.
        ASSERT_TRUE(decoded);
        expectSameResult(decoded, ImageDecoder::decodePngWithLibpng(file));
    }
}

using PngFixture::chunk;

// The chunks of a file, in order, as (offset, length of the body).
std::vector<std::pair<int, int>> chunksOf(const QByteArray &file)
{
    std::vector<std::pair<int, int>> list;
    // Starts after the signature. A chunk is 12 bytes of framing (length, name, checksum) around
    // its body, so IHDR at 8 with a body of 13 puts the next chunk at 33. The offset points at the
    // length field; the body begins 8 bytes later.
    for (int at = 8; at + 12 <= file.size();) {
        const int length = int(qFromBigEndian<quint32>(file.constData() + at));
        list.emplace_back(at, length);
        at += 12 + length;
    }
    return list;
}

QByteArray compressed(const QByteArray &raw)
{
    // compress reads size as the room available and overwrites it with the bytes written, which is
    // why the buffer is cut down afterwards. compressBound gives room enough for the worst case.
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray out(int(size), '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(raw.constData()),
        uLong(raw.size()));
    out.resize(int(size));
    return out;
}

// A 2 × 2 file put together by hand from its filtered rows: 16-bit grey, or
// 8-bit colour.
QByteArray handMade(const QByteArray &filteredRows, const QByteArray &extraBeforeData = {},
    const QByteArray &extraData = {}, bool colour = false)
{
    // Bytes 10 to 12 (compression, filter method, interlace) stay zero, the last meaning not
    // interlaced. At 2 × 2 pixels the filtered rows should come to 2 × (1 + 4) = 10 bytes for grey
    // and 2 × (1 + 6) = 14 for colour.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(2, header.data());
    qToBigEndian<quint32>(2, header.data() + 4);
    header[8] = colour ? 8 : 16;
    header[9] = colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + extraBeforeData
        + chunk("IDAT", compressed(filteredRows)) + extraData + chunk("IEND", {});
}

TEST(PngDirect, DamagedAndUnusualFilesGetLibpngsAnswer)
{
    // 40 pixels of 16 bits make the 80 bytes per row that rowsOf is asked for. The small chunk
    // size spreads the image data over several IDAT chunks, so that cuts and flips hit different
    // ones.
    const QByteArray file = PngFixture::encode(
        40, 12, PNG_COLOR_TYPE_GRAY, 16, rowsOf(80, 12, 1, 3), {}, { PNG_ALL_FILTERS, 256, false });
    const auto chunks = chunksOf(file);
    ASSERT_GT(chunks.size(), 4u);
    std::vector<std::pair<std::string, QByteArray>> variants;
    for (int cut = 9; cut < file.size(); cut += 37)
        variants.emplace_back("cut at " + std::to_string(cut), file.left(cut));
    for (const auto &[at, length] : chunks) {
        QByteArray flipped = file;
        // Hits the middle of the body while the stored checksum stays as it was. In IHDR that is
        // body byte 6, part of the height, turning 12 into 4108; in IEND, which has no body, it is
        // the first checksum byte.
        flipped[at + 8 + length / 2] = char(flipped[at + 8 + length / 2] ^ 0x10);
        variants.emplace_back("byte flipped in the chunk at " + std::to_string(at), flipped);
    }
    // Two rows, each a filter byte 0 and two 16-bit pixels. The explicit length is needed because
    // the zeros would otherwise end the string.
    const QByteArray good = QByteArray("\0\x01\x02\x03\x04\0\x05\x06\x07\x08", 10);
    // A complete zlib stream of its own, placed in a second IDAT after the one that already holds
    // the whole image.
    const QByteArray tail = chunk("IDAT", compressed("more"));
    variants.emplace_back("hand made", handMade(good));
    variants.emplace_back(
        "filter type 5", handMade(QByteArray("\x05\x01\x02\x03\x04\0\x05\x06\x07\x08", 10)));
    variants.emplace_back("one row short", handMade(good.left(5)));
    variants.emplace_back("a row too many", handMade(good + good.left(5)));
    variants.emplace_back("data after the stream", handMade(good, {}, tail));
    const QByteArray stream = compressed(good);
    QByteArray split = handMade(good);
    // Swaps the single IDAT at offset 33 for two halves with a text chunk between them; PNG
    // requires IDAT chunks to be consecutive. The length replaced is right because compressing the
    // same rows again gives the same stream.
    split.replace(8 + 25, 12 + stream.size(),
        chunk("IDAT", stream.left(4)) + chunk("tEXt", "a") + chunk("IDAT", stream.mid(4)));
    variants.emplace_back("a chunk between data chunks", split);
    // A capital first letter marks a chunk as critical: a decoder that does not know it may not
    // skip it.
    variants.emplace_back("unknown critical chunk", handMade(good, chunk("ABCD", "x")));
    variants.emplace_back("palette for grey", handMade(good, chunk("PLTE", "abc")));
    variants.emplace_back("ancillary chunk", handMade(good, chunk("tEXt", "Comment\0hi")));
    QByteArray badAncillary = chunk("tEXt", "Comment");
    // The last byte of a chunk belongs to its checksum, so the body stays intact.
    badAncillary[badAncillary.size() - 1] = char(badAncillary[badAncillary.size() - 1] ^ 1);
    variants.emplace_back("ancillary chunk with a bad checksum", handMade(good, badAncillary));
    QByteArray foreign = handMade(good);
    foreign[1] = 'Q';
    variants.emplace_back("not a PNG signature", foreign);
    // Found by the fuzzer: a chunk name must be letters.
    variants.emplace_back("a chunk name that is not letters", handMade(good, chunk("pH]s", "123456789")));
    variants.emplace_back(
        "a chunk too large for libpng", handMade(good, chunk("tEXt", QByteArray(8 * 1024 * 1024 + 1, 'a'))));
    // The second row uses filter 2, up, which adds the byte above: 7 + 1 = 8, 8 + 2 = 10, and so
    // on to 12 + 6 = 18.
    const QByteArray goodColour = QByteArray("\0\x01\x02\x03\x04\x05\x06\x02\x07\x08\x09\x0a\x0b\x0c", 14);
    const QByteArray palette = chunk("PLTE", "abcdef");
    QByteArray badPalette = palette;
    badPalette[badPalette.size() - 1] = char(badPalette[badPalette.size() - 1] ^ 1);
    variants.emplace_back("colour", handMade(goodColour, {}, {}, true));
    variants.emplace_back("colour with a suggested palette", handMade(goodColour, palette, {}, true));
    variants.emplace_back("colour with two palettes", handMade(goodColour, palette + palette, {}, true));
    variants.emplace_back("colour with a bad palette checksum", handMade(goodColour, badPalette, {}, true));
    for (const auto &[name, bytes] : variants) {
        SCOPED_TRACE(name);
        expectSameResult(ImageDecoder::decode(bytes), ImageDecoder::decodePngWithLibpng(bytes));
        // Stepping aside is allowed for these variants, but a decoded image must match libpng's,
        // and decoding what libpng refuses fails on has_value.
        if (auto direct = PngDirect::decode(bytes))
            expectSameResult(direct, ImageDecoder::decodePngWithLibpng(bytes));
    }
    // Without these two checks the loop would also pass if the direct path refused every variant.
    EXPECT_TRUE(PngDirect::decode(handMade(good)));
    EXPECT_TRUE(PngDirect::decode(handMade(goodColour, palette, {}, true)));
}

// Files that only a broken or hostile writer makes, with libpng's verdict
// (1.6 on zlib 1.2): the direct path never decodes one libpng refuses, and
// where both decode, the pixels are the same.
TEST(PngDirect, RefusesWhatLibpngRefuses)
{
    const QByteArray rgbRows = QByteArray("\0\x01\x02\x03\x04\x05\x06\x02\x07\x08\x09\x0a\x0b\x0c", 14);
    const QByteArray rgbaRows
        = QByteArray("\0\x01\x02\x03\x04\x05\x06\x07\x08\x02\x07\x08\x09\x0a\x0b\x0c\x0d\x0e", 18);
    // Two rows of filter byte 0 with indexes 0, 1 and 1, 0, so the highest index fits the
    // two-entry palette.
    const QByteArray paletteRows("\0\0\x01\0\x01\0", 6);
    // Rows of 600 bytes, each the one above again: deflate refers 601 bytes back.
    QByteArray repeated;
    // With its filter byte a row takes 600 bytes, so the row above lies outside a 256-byte window
    // but well inside a 4 KiB one.
    const QByteArray row = rowsOf(599, 1, 1, 7).front();
    for (int y = 0; y < 12; ++y)
        repeated += '\0' + row;
    // Nine rows of 10 bytes: no reference can reach back further than 90, so even the 256-byte
    // window is enough.
    QByteArray small;
    for (int y = 0; y < 9; ++y)
        small += '\0' + rowsOf(9, 1, 1, 8).front();
    QByteArray withDictionary = PngFixture::zlibWithWindow(small, 7);
    // Sets the zlib header flag that announces a preset dictionary.
    withDictionary[1] = char(uchar(withDictionary[1]) | 0x20);
    // The low five bits must make the two header bytes, read as one number, a multiple of 31;
    // otherwise the file would be refused for those bits and not for the dictionary. For a second
    // byte of 0xbc, 0x78a0 is 30880, which leaves 4, so 27 is filled in and 30907 = 31 × 997.
    withDictionary[1] = char(
        (uchar(withDictionary[1]) & 0xe0) | (31 - (0x78 * 256 + (uchar(withDictionary[1]) & 0xe0)) % 31));
    QByteArray badCheckBits = PngFixture::zlibWithWindow(small, 7);
    // Moves the header value by one, so it is no longer a multiple of 31.
    badCheckBits[1] = char(uchar(badCheckBits[1]) ^ 1);
    QByteArray badAdler = PngFixture::zlibWithWindow(small, 7);
    // Changes the Adler-32 trailer only; the compressed data before it still inflates to the right
    // rows.
    badAdler[badAdler.size() - 1] = char(uchar(badAdler[badAdler.size() - 1]) ^ 1);
    using PngFixture::assemble;
    // The sizes given to assemble must match the filtered data, height × (1 + row bytes): 12 × 600
    // for repeated, 9 × 10 for small, 100 × 256 for the reserved distance code.
    const struct {
        const char *name;
        QByteArray file;
        bool libpngDecodes;
    } cases[] = {
        { "palette image with an empty palette",
            assemble(2, 2, PNG_COLOR_TYPE_PALETTE, 8, PngFixture::zlibWithWindow(paletteRows, 7),
                chunk("PLTE", {})),
            false },
        { "palette image with its palette",
            assemble(2, 2, PNG_COLOR_TYPE_PALETTE, 8, PngFixture::zlibWithWindow(paletteRows, 7),
                chunk("PLTE", "abcdef")),
            true },
        { "colour with an empty palette",
            assemble(2, 2, PNG_COLOR_TYPE_RGB, 8, PngFixture::zlibWithWindow(rgbRows, 7), chunk("PLTE", {})),
            false },
        { "colour and alpha with an empty palette",
            assemble(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, PngFixture::zlibWithWindow(rgbaRows, 7),
                chunk("PLTE", {})),
            false },
        { "colour with a palette of a length not three times its entries",
            assemble(
                2, 2, PNG_COLOR_TYPE_RGB, 8, PngFixture::zlibWithWindow(rgbRows, 7), chunk("PLTE", "abcd")),
            true },
        { "a 256-byte window, references 601 bytes back",
            assemble(599, 12, PNG_COLOR_TYPE_GRAY, 8, PngFixture::zlibWithWindow(repeated, 0)), false },
        { "a 4 KiB window, references 601 bytes back",
            assemble(599, 12, PNG_COLOR_TYPE_GRAY, 8, PngFixture::zlibWithWindow(repeated, 4)), true },
        { "a 256-byte window over 90 bytes of image data",
            assemble(9, 9, PNG_COLOR_TYPE_GRAY, 8, PngFixture::zlibWithWindow(small, 0)), true },
        { "a 64 KiB window, more than deflate has",
            assemble(9, 9, PNG_COLOR_TYPE_GRAY, 8, PngFixture::zlibWithWindow(small, 8)), false },
        { "a preset dictionary", assemble(9, 9, PNG_COLOR_TYPE_GRAY, 8, withDictionary), false },
        { "zlib header check bits wrong", assemble(9, 9, PNG_COLOR_TYPE_GRAY, 8, badCheckBits), false },
        { "zlib checksum wrong", assemble(9, 9, PNG_COLOR_TYPE_GRAY, 8, badAdler), false },
        { "a reserved distance code",
            assemble(255, 100, PNG_COLOR_TYPE_GRAY, 8, PngFixture::zlibWithReservedDistanceCode(256 * 100)),
            false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto libpng = ImageDecoder::decodePngWithLibpng(c.file);
        // Pins libpng's own verdict, so a libpng or zlib that judges a file differently shows up
        // here and not as a fault of the direct path.
        EXPECT_EQ(libpng.has_value(), c.libpngDecodes);
        // Nothing is compared when the direct path steps aside, even for files libpng decodes; the
        // next line still holds the combined decoder to libpng's answer.
        if (auto direct = PngDirect::decode(c.file)) expectSameResult(direct, libpng);
        expectSameResult(ImageDecoder::decode(c.file), libpng);
    }
}

} // namespace
