// The image decoder: exact grey samples, 32-bit colour layout, JPEG, and
// refusal of truncated, foreign and oversized files before allocation.
#include "Platform/UI/ImageDecoder.h"

#include "PngFixture.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

namespace
{

QByteArray bytesOf(const DecodedImage &image)
{
    return image.pixels;
}

// Each entry of rows is one packed scanline as PNG stores it before filtering, so its length
// follows from width, channels and bit depth: two 1-bit pixels take one byte, two 16-bit grey
// pixels take four. The palette is a run of R, G, B triples.
struct PngCase {
    const char *name;
    int width, height, colorType, bitDepth;
    std::vector<QByteArray> rows;
    QByteArray palette;
    int bitsPerPixel;
    QByteArray pixels; // as decoded
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be printed
// as a dump of the struct's raw bytes.
void PrintTo(const PngCase &c, std::ostream *os)
{
    *os << c.name;
}

class PngLayouts : public ::testing::TestWithParam<PngCase>
{
};

TEST_P(PngLayouts, DecodeToTheFixedLayout)
{
    const PngCase &c = GetParam();
    auto image = ImageDecoder::decode(
        PngFixture::encode(c.width, c.height, c.colorType, c.bitDepth, c.rows, c.palette));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->bitsPerPixel, c.bitsPerPixel);
    // Rows are tightly packed: a grey row two pixels wide takes 2 bytes, with no padding to a
    // multiple of four.
    EXPECT_EQ(image->bytesPerRow, c.width * c.bitsPerPixel / 8);
    EXPECT_EQ(bytesOf(*image).toHex(), c.pixels.toHex());
}

// The size is passed because the samples hold zero bytes. A length taken from the text would end
// "\xff\x00\x00\xff" after its first byte.
QByteArray b(const char *text, int size)
{
    return QByteArray(text, size);
}

// 32-bit pixels are B, G, R, 0xff in memory (RGB32 words on this little-endian host).
INSTANTIATE_TEST_SUITE_P(Cases, PngLayouts,
    ::testing::Values(PngCase { "Grey1Expanded", 2, 2, PNG_COLOR_TYPE_GRAY, 1, { b("\x80", 1), b("\x40", 1) },
                          {}, 8, b("\xff\x00\x00\xff", 4) },
        PngCase { "Grey2Expanded", 2, 1, PNG_COLOR_TYPE_GRAY, 2, { b("\x60", 1) }, {}, 8, b("\x55\xaa", 2) },
        PngCase { "Grey4Expanded", 2, 1, PNG_COLOR_TYPE_GRAY, 4, { b("\x1f", 1) }, {}, 8, b("\x11\xff", 2) },
        PngCase { "Grey8", 2, 1, PNG_COLOR_TYPE_GRAY, 8, { b("\x07\xf0", 2) }, {}, 8, b("\x07\xf0", 2) },
        PngCase { "GreyAlphaDropsAlpha", 2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, { b("\x07\x00\xf0\x80", 4) }, {},
            8, b("\x07\xf0", 2) },
        PngCase { "Grey16ExactLsbFirst", 2, 1, PNG_COLOR_TYPE_GRAY, 16, { b("\x12\x34\xff\x01", 4) }, {}, 16,
            b("\x34\x12\x01\xff", 4) },
        PngCase { "Grey16AlphaKeepsSamples", 1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16,
            { b("\xab\xcd\x00\x00", 4) }, {}, 16, b("\xcd\xab", 2) },
        PngCase {
            "Rgb", 1, 1, PNG_COLOR_TYPE_RGB, 8, { b("\x0a\x14\x1e", 3) }, {}, 32, b("\x1e\x14\x0a\xff", 4) },
        PngCase { "RgbaDropsAlpha", 1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, { b("\x0a\x14\x1e\x28", 4) }, {}, 32,
            b("\x1e\x14\x0a\xff", 4) },
        PngCase { "Rgb16KeepsHighBytes", 1, 1, PNG_COLOR_TYPE_RGB, 16, { b("\x0a\x01\x14\x02\x1e\x03", 6) },
            {}, 32, b("\x1e\x14\x0a\xff", 4) },
        PngCase { "Palette", 2, 1, PNG_COLOR_TYPE_PALETTE, 8, { b("\x01\x00", 2) },
            b("\x01\x02\x03\x0a\x14\x1e", 6), 32, b("\x1e\x14\x0a\xff\x03\x02\x01\xff", 8) }),
    [](const ::testing::TestParamInfo<PngCase> &info) { return std::string(info.param.name); });

// Rewrites the IHDR size of a valid PNG (with a correct CRC), leaving the rest.
QByteArray withHeaderSize(QByteArray png, quint32 width, quint32 height)
{
    // PNG integers are big-endian, so the highest byte goes first: 9000, or 0x2328, is written as
    // 00 00 23 28.
    auto put = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = char(v >> (24 - 8 * i));
    };
    // The 8-byte signature, the chunk length and the chunk type, 4 bytes each, put the width at
    // byte 16 and the height at byte 20.
    put(16, width);
    put(20, height);
    // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from byte 12,
    // stored right after them at byte 29. With a stale CRC the file would be refused as damaged
    // and the size limits would go untested.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(png.constData() + 12), 17);
    put(29, quint32(crc));
    return png;
}

TEST(ImageDecoder, RefusesBrokenForeignAndOversizedFiles)
{
    const QByteArray png = PngFixture::grey16(4, 4, std::vector<quint16>(16, 9));
    // The untouched file must decode, or the refusals below would prove nothing.
    ASSERT_TRUE(ImageDecoder::decode(png));
    EXPECT_FALSE(ImageDecoder::decode(QByteArray()));
    EXPECT_FALSE(ImageDecoder::decode(QByteArray("GIF89a....")));
    // The cuts fall after the signature, inside the header chunk, right after that chunk (8 + 25 =
    // 33), halfway, and one byte into the chunk before the 12-byte end chunk.
    for (int cut : { 8, 20, 33, png.size() / 2, png.size() - 13 })
        EXPECT_FALSE(ImageDecoder::decode(png.left(cut))) << "cut at " << cut;
    // 9000 × 9000 is above the pixel limit, 70000 × 1 above the side limit:
    // both are refused from the header, before any pixel buffer exists.
    EXPECT_FALSE(ImageDecoder::decode(withHeaderSize(png, 9000, 9000)));
    EXPECT_FALSE(ImageDecoder::decode(withHeaderSize(png, 70000, 1)));
    EXPECT_FALSE(ImageDecoder::decode(withHeaderSize(png, 0, 4)));
}

QByteArray jpegOf(const QImage &image)
{
    QByteArray bytes;
    // The buffer writes straight into bytes, which therefore has to outlive it. A failed save
    // shows up as an empty result.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

TEST(ImageDecoder, DecodesBaselineGreyAndColourJpeg)
{
    QImage grey(16, 8, QImage::Format_Grayscale8);
    // A ramp from 0 to 240 in steps of 16, the same in each row, so that a shifted or swapped
    // column is far outside the tolerance.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            grey.scanLine(y)[x] = uchar(x * 16);
    const QByteArray greyJpeg = jpegOf(grey);
    ASSERT_FALSE(greyJpeg.isEmpty());
    auto decodedGrey = ImageDecoder::decode(greyJpeg);
    ASSERT_TRUE(decodedGrey);
    EXPECT_EQ(decodedGrey->bitsPerPixel, 8);
    EXPECT_EQ(decodedGrey->colorSpace, DecodedImage::ColorSpace::Gray);
    // Row 3 starts at 3 * 16 because a grey row is 16 bytes wide. JPEG is lossy, so the samples
    // are compared within 4 levels.
    for (int x = 0; x < 16; ++x)
        EXPECT_NEAR(quint8(decodedGrey->pixels[3 * 16 + x]), x * 16, 4);

    QImage colour(8, 8, QImage::Format_RGB32);
    colour.fill(qRgb(200, 40, 90));
    auto decodedColour = ImageDecoder::decode(jpegOf(colour));
    ASSERT_TRUE(decodedColour);
    EXPECT_EQ(decodedColour->bitsPerPixel, 32);
    EXPECT_EQ(decodedColour->bytesPerRow, 32);
    // This view does not copy the pixels, so decodedColour must stay alive while it is read. The
    // stride of 32 is 8 pixels of 4 bytes.
    const QImage view(
        reinterpret_cast<const uchar *>(decodedColour->pixels.constData()), 8, 8, 32, QImage::Format_RGB32);
    const QRgb p = view.pixel(4, 4);
    EXPECT_NEAR(qRed(p), 200, 4);
    EXPECT_NEAR(qGreen(p), 40, 4);
    EXPECT_NEAR(qBlue(p), 90, 4);

    // Half a JPEG still has a valid header. It must be refused as a whole, not returned with its
    // lower part missing.
    EXPECT_FALSE(ImageDecoder::decode(greyJpeg.left(greyJpeg.size() / 2)));
}

} // namespace
