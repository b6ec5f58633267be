// The image record: the window/level table, drawing 8-, 16- and 32-bit
// pixels, reading image messages and the archive.
#include "Classes/transfer/OrbiskImage.h"

#include "Classes/core/Cryptography.h"
#include "Classes/core/OrbiskXMPUtilities.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Xml/XmlElement.h"
#include "PngFixture.h"

#include <QCborValue>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <png.h>
#include <random>

namespace
{

// One window and the table it should give. entries and values run in parallel: the pair entries[k]
// is an inclusive range of table indexes, and values[k] is the grey level expected throughout it.
// Both lists must have the same length, because the test indexes values by the position in
// entries.
struct LutCase {
    const char *name;
    double width, center, slope, intercept;
    qint32 lutMin, lutMax;
    std::vector<std::pair<int, int>> entries; // (first index, last index) ...
    std::vector<int> values; // ... all holding this value
};

// GoogleTest finds this overload by argument lookup and prints the case name in failure messages.
// Without it, it would dump the raw bytes of the struct.
void PrintTo(const LutCase &c, std::ostream *os)
{
    *os << c.name;
}

// Sets the current window directly with setLUT and builds the table without any image data. Slope
// and intercept are set before updateLUT because the table entries are computed from them.
std::shared_ptr<OrbiskImage> recordWithWindow(double width, double center, double slope, double intercept)
{
    auto image = std::make_shared<OrbiskImage>();
    image->setRescaleSlope(slope);
    image->setRescaleIntercept(intercept);
    image->setLUT(width, center);
    image->updateLUT();
    return image;
}

class LookupTable : public ::testing::TestWithParam<LutCase>
{
};

TEST_P(LookupTable, BuildsTheBandAndTheLinearPart)
{
    const LutCase &c = GetParam();
    auto image = recordWithWindow(c.width, c.center, c.slope, c.intercept);
    EXPECT_EQ(image->lutMin(), c.lutMin);
    EXPECT_EQ(image->lutMax(), c.lutMax);
    EXPECT_FALSE(image->lutInvalidated());
    // Indexes that no pair covers are not compared, so a case can list just the edges of its band
    // and a few points inside.
    for (size_t k = 0; k < c.entries.size(); ++k)
        for (int i = c.entries[k].first; i <= c.entries[k].second; ++i)
            ASSERT_EQ(int(image->lut()[i]), c.values[k]) << "entry " << i;
}

const int kLast = OrbiskImage::kLutSize - 1;

// In CtSoftTissue an index i stands for the value i - 1024, and the band runs from 40 - 200 = -160
// to 240. Index 865 gives -159, and ((-159 - 39.5) / 399 + 0.5) * 255 = 0.64 becomes 0. Index 866
// gives 1.28, so it is the first entry holding 1. Index 1263 gives 239, where the formula reaches
// exactly 255 one step before lutMax.
INSTANTIATE_TEST_SUITE_P(Cases, LookupTable,
    ::testing::Values(LutCase { "CtSoftTissue", 400, 40, 1, -1024, -160, 240,
                          { { 0, 865 }, { 866, 866 }, { 1000, 1000 }, { 1063, 1064 }, { 1065, 1065 },
                              { 1262, 1262 }, { 1263, kLast } },
                          { 0, 1, 86, 127, 128, 254, 255 } },
        LutCase { "WidthOneIsAStep", 1, 10, 1, 0, 9, 10, { { 0, 9 }, { 10, kLast } }, { 0, 255 } },
        // lutMin is -1, not -2: the stored value -1 is already below the band.
        LutCase { "NegativeCentreTruncatesTowardZero", 2, -0.7, 1, -1, -1, 1, { { 0, 0 }, { 1, kLast } },
            { 0, 255 } },
        // W = 1 and v = C - 0.5 exactly inside the band: 0/0 is NaN, drawn as 0.
        LutCase { "NaNIsBlack", 1, 10.25, 0.25, 0, 9, 10,
            { { 0, 36 }, { 38, 38 }, { 39, 39 }, { 40, kLast } }, { 0, 0, 0, 255 } },
        // Bounds beyond the 32-bit range are clamped, never converted as they are.
        LutCase { "HugeCentre", 400, 1e12, 1, 0, std::numeric_limits<qint32>::max(),
            std::numeric_limits<qint32>::max(), { { 0, kLast } }, { 0 } },
        LutCase { "HugeNegativeCentre", 400, -1e12, 1, 0, std::numeric_limits<qint32>::min(),
            std::numeric_limits<qint32>::min() + 400, { { 0, kLast } }, { 255 } },
        // Entry 127 computes 0.99999...: truncated, not rounded.
        LutCase { "NegativeSlopeInverts", 256, 0, -1, 0, -128, 128,
            { { 0, 0 }, { 1, 1 }, { 64, 64 }, { 127, kLast } }, { 128, 127, 64, 0 } }),
    [](const ::testing::TestParamInfo<LutCase> &info) { return std::string(info.param.name); });

// The table rule written out once more, entry by entry, as the reference.
quint8 referenceEntry(double i, double w, double c, double slope, double intercept)
{
    // Cuts toward zero and clamps first, since converting a double outside the range of a 32-bit
    // integer is undefined in C++. The lowest value is written as a subtraction because the
    // literal 2147483648 does not fit an int.
    auto truncate = [](double d) {
        return d >= 2147483647.0 ? 2147483647 : d <= -2147483648.0 ? -2147483647 - 1 : qint32(d);
    };
    const qint32 lutMin = truncate(c - 0.5 * w);
    // The upper bound starts from the already truncated lower one, not from c + w / 2. With w = 2
    // and c = -0.7, lutMin is -1 and lutMax is 1, while truncating c + 1 = 0.3 would give 0.
    const qint32 lutMax = truncate(lutMin + w);
    const double v = intercept + i * slope;
    // The two bounds are tested before the formula. For w = 1 the divisor w - 1 is zero, and these
    // tests settle all values outside the band without dividing.
    if (v <= lutMin) return 0;
    if (v >= lutMax) return 255;
    const double y = ((v - (c - 0.5)) / (w - 1) + 0.5) * 255;
    // NaN has to be caught by name: it compares false with everything, so it would pass both range
    // checks and reach the integer conversion, which is undefined for it.
    if (std::isnan(y) || y < 0) return 0;
    return y > 255 ? 255 : quint8(qint32(y));
}

// Compares whole tables with referenceEntry for 200 windows. The generator has a fixed seed, so a
// failing round can be repeated, and the failure message prints the window and rescale values
// needed to rebuild it alone.
TEST(OrbiskImageWindow, TableFollowsTheRuleForEveryEntryOfRandomWindows)
{
    std::mt19937_64 random(2110);
    std::uniform_real_distribution<double> unit(0, 1);
    const std::vector<double> slopes = { 1, 0.5, 0.25, 2, 1.0 / 3, 0.001, -1, 0, 1e-9, 100 };
    for (int round = 0; round < 200; ++round) {
        const double slope = slopes[size_t(round) % slopes.size()];
        // The third choice shifts the stored range by half its size, so that with a positive slope
        // index 32768 maps to zero. For slopes of zero or below, max makes the intercept zero.
        const double intercept = round % 3 == 0 ? -1024 : round % 3 == 1 ? 0 : -32768 * std::max(slope, 0.0);
        // Every fifth round draws a width between 1 and 4, where w - 1 is small and the ramp is
        // steepest. Those rounds have a number divisible by five, so they meet just the slopes 1
        // and 0.001 from the list of ten.
        const double w = round % 5 == 0 ? 1 + unit(random) * 3 : 1 + unit(random) * 4000;
        const double c = (unit(random) - 0.3) * 3000 + (round % 7 == 0 ? 0.5 : 0);
        auto image = recordWithWindow(w, c, slope, intercept);
        for (int i = 0; i < OrbiskImage::kLutSize; ++i)
            ASSERT_EQ(image->lut()[i], referenceEntry(i, w, c, slope, intercept))
                << "entry " << i << " w " << w << " c " << c << " slope " << slope << " intercept "
                << intercept;
    }
}

// setLUT changes the current window, while setWindowWidth and setWindowCenter store the received
// one. adjustLUT adds its two amounts to the received window and makes the sum current.
TEST(OrbiskImageWindow, WidthIsRaisedToOneAndChangesStartFromTheReceivedWindow)
{
    OrbiskImage image;
    image.setLUT(0.25, 7);
    EXPECT_EQ(image.currentWindowWidth(), 1.0);
    EXPECT_EQ(image.currentWindowCenter(), 7.0);
    EXPECT_TRUE(image.lutInvalidated());

    image.setWindowWidth(400);
    image.setWindowCenter(40);
    // 400 - 500 = -100 is raised to the minimum width of 1.
    image.adjustLUT(-500, 0);
    EXPECT_EQ(image.currentWindowWidth(), 1.0);
    // The same change applied twice gives 400 + 10 and 40 + 5, not 420 and 50. The amounts are
    // therefore offsets from the received window, and a caller passes the total change so far, not
    // the last step.
    image.adjustLUT(10, 5);
    image.adjustLUT(10, 5);
    EXPECT_EQ(image.currentWindowWidth(), 410.0);
    EXPECT_EQ(image.currentWindowCenter(), 45.0);

    // A plain test for width < 1 is false for NaN and would let it through into the table.
    image.setLUT(std::numeric_limits<double>::quiet_NaN(), 0);
    EXPECT_EQ(image.currentWindowWidth(), 1.0);
}

// ---- Drawing ----------------------------------------------------------------

std::shared_ptr<OrbiskImage> recordWithFile(const QByteArray &file, double width, double center)
{
    // Stores just the file and the received window. Decoding and building the table are left to
    // getWindowLevelImage, so lut() and the decoded fields are read after that call. Slope 1 and
    // intercept 0 make a sample value its own table index.
    auto image = std::make_shared<OrbiskImage>();
    image->setOriginalImageData(file);
    image->setWindowWidth(width);
    image->setWindowCenter(center);
    image->setRescaleSlope(1);
    image->setRescaleIntercept(0);
    return image;
}

// The samples come in byte-swapped pairs, so reading them in the wrong order would exchange
// neighbouring pixels. With this window an entry is about i / 257: 0x1234 is 4660 and gives 18,
// 0x3412 is 13330 and gives 51.
TEST(OrbiskImageDrawing, SixteenBitSamplesAreReadExactlyLeastSignificantByteFirst)
{
    const QByteArray png = PngFixture::grey16(2, 2, { 0x1234, 0x3412, 0x00ff, 0xff00 });
    auto image = recordWithFile(png, 65536, 32768);
    auto out = image->getWindowLevelImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->format(), QImage::Format_Grayscale8);
    ASSERT_EQ(out->size(), QSize(2, 2));
    EXPECT_EQ(image->bitsPerPixel(), 16);
    const quint8 *lut = image->lut();
    // If these two entries were equal, the comparisons below could not tell the byte orders apart.
    ASSERT_NE(lut[0x1234], lut[0x3412]);
    EXPECT_EQ(out->constScanLine(0)[0], lut[0x1234]);
    EXPECT_EQ(out->constScanLine(0)[1], lut[0x3412]);
    EXPECT_EQ(out->constScanLine(1)[0], lut[0x00ff]);
    EXPECT_EQ(out->constScanLine(1)[1], lut[0xff00]);
    // The decoded samples are stored least significant byte first.
    EXPECT_EQ(image->imageDataPtr()[0], 0x34);
    EXPECT_EQ(image->imageDataPtr()[1], 0x12);
}

// The first pixel has four different channel values, so swapped channels show up. Its alpha of 40
// would also reveal colours that had been multiplied by alpha.
QByteArray rgbPng()
{
    std::vector<QByteArray> rows;
    rows.push_back(QByteArray("\x0a\x14\x1e\x28"
                              "\x32\x3c\x46\x50",
        8)); // (10,20,30,40) (50,60,70,80)
    // The explicit length is needed because this row starts with zero bytes, at which a plain
    // string conversion would stop.
    rows.push_back(QByteArray("\x00\x00\x00\xff"
                              "\xff\xff\xff\x00",
        8));
    return PngFixture::encode(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, rows);
}

// With width 100 and centre 50 the table gives 25, 51 and 77 for 10, 20 and 30, so a channel in
// the wrong place changes the result.
TEST(OrbiskImageDrawing, ColourChannelsKeepTheirPlaceOnEveryDevice)
{
    for (Device::Idiom idiom : { Device::Idiom::Pad, Device::Idiom::Phone }) {
        Device::setIdiom(idiom);
        auto image = recordWithFile(rgbPng(), 100, 50);
        auto out = image->getWindowLevelImage();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->format(), QImage::Format_RGB32);
        const quint8 *lut = image->lut();
        const QRgb p = out->pixel(0, 0);
        EXPECT_EQ(qRed(p), lut[10]);
        EXPECT_EQ(qGreen(p), lut[20]);
        EXPECT_EQ(qBlue(p), lut[30]);
        EXPECT_EQ(qAlpha(p), 255); // alpha dropped
        EXPECT_EQ(qBlue(out->pixel(1, 0)), lut[70]);
    }
    // The idiom is shared by the whole process, so it is put back for the tests that follow.
    Device::setIdiom(Device::Idiom::Pad);
}

// Levelling must read the decoded samples and write elsewhere. If it overwrote them, the second
// drawing would send already levelled values through the table again.
TEST(OrbiskImageDrawing, ChangingTheWindowNeverLevelsThePixelsTwice)
{
    auto image = recordWithFile(rgbPng(), 100, 50);
    ASSERT_TRUE(image->getWindowLevelImage());
    // This constructor copies the bytes, so the later comparison is with the state before the
    // change and not with the same memory.
    const QByteArray decoded(reinterpret_cast<const char *>(image->imageDataPtr()), image->imageDataLength());
    image->adjustLUT(-60, 10);
    auto changed = image->getWindowLevelImage();
    ASSERT_TRUE(changed);
    EXPECT_EQ(
        QByteArray(reinterpret_cast<const char *>(image->imageDataPtr()), image->imageDataLength()), decoded);

    // 100 - 60 = 40 and 50 + 10 = 60, so a new record received with that window must draw the same
    // picture.
    auto fresh = recordWithFile(rgbPng(), 40, 60);
    EXPECT_EQ(*fresh->getWindowLevelImage(), *changed);
}

TEST(OrbiskImageDrawing, LargeImagesAreLevelledWholeInEveryRow)
{
    // Large enough to be levelled in bands on several threads, with a width
    // that leaves a tail after each run of eight samples.
    const int width = 1101, height = 1000;
    // The largest sample is 1100 * 7 + 999 * 13 = 20687, so none wraps in 16 bits. A row of 1101
    // samples is 137 runs of eight and a tail of five.
    std::vector<quint16> samples(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            samples[size_t(y) * width + x] = quint16(x * 7 + y * 13);
    auto image = recordWithFile(PngFixture::grey16(width, height, samples), 3000, 2000);
    auto out = image->getWindowLevelImage();
    ASSERT_TRUE(out);
    const quint8 *lut = image->lut();
    // Mismatches are counted and checked once, since a check per pixel could print over a million
    // failures.
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            wrong += out->constScanLine(y)[x] != lut[samples[size_t(y) * width + x]];
    EXPECT_EQ(wrong, 0);
}

// Thirteen samples make one run of eight and a tail of five. The second row is the one compared,
// so a wrong step from row to row shows as well: QImage pads its 13-byte rows to a multiple of
// four.
TEST(OrbiskImageDrawing, EightBitGreyGoesThroughTheTable)
{
    QByteArray row;
    for (int x = 0; x < 13; ++x)
        row.append(char(x * 20));
    const QByteArray png = PngFixture::encode(13, 2, PNG_COLOR_TYPE_GRAY, 8, { row, row });
    auto image = recordWithFile(png, 256, 128);
    auto out = image->getWindowLevelImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(image->bitsPerPixel(), 8);
    const quint8 *lut = image->lut();
    for (int x = 0; x < 13; ++x)
        EXPECT_EQ(out->constScanLine(1)[x], lut[x * 20]) << x;
}

TEST(OrbiskImageDrawing, UndecodableFilesAndUnsupportedDepthsGiveNoImage)
{
    testing::internal::CaptureStderr();
    auto garbage = recordWithFile(QByteArray("not an image"), 100, 50);
    EXPECT_FALSE(garbage->getWindowLevelImage());
    EXPECT_FALSE(garbage->getWindowLevelImage()); // tried again, fails again
    EXPECT_EQ(garbage->imageDataPtr(), nullptr);
    EXPECT_EQ(garbage->imageWidth(), 0);
    EXPECT_EQ(garbage->imageDataLength(), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ERROR: Tried to load invalid image."), std::string::npos);

    auto image = recordWithFile(rgbPng(), 100, 50);
    ASSERT_TRUE(image->getWindowLevelImage());
    // The depth is changed after a first drawing because decoding fills it in. Drawing accepts 8,
    // 16 and 32 bits, so 24 gives no image.
    image->setBitsPerPixel(24);
    EXPECT_FALSE(image->getWindowLevelImage());
    image->setBitsPerPixel(16);
    EXPECT_TRUE(image->getWindowLevelImage()) << "fewer bytes than decoded are read within the rows";

    // A depth that claims more bytes per row than were decoded is refused, not read past the end.
    auto grey = recordWithFile(PngFixture::grey16(3, 2, { 1, 2, 3, 4, 5, 6 }), 100, 50);
    ASSERT_TRUE(grey->getWindowLevelImage());
    ASSERT_EQ(grey->bytesPerRow(), 6);
    // Three pixels of 32 bits would need 12 bytes per row, and the decoded rows have 6.
    grey->setBitsPerPixel(32);
    EXPECT_FALSE(grey->getWindowLevelImage());
}

// ---- Image messages -----------------------------------------------------------

std::shared_ptr<XmlElement> message(const QString &responses)
{
    return XmlElement::parse(
        QStringLiteral("<message><OrbiskXMP Version=\"1.0\" id=\"M\">%1</OrbiskXMP></message>")
            .arg(responses));
}

// The numbers are untidy on purpose: leading blanks, a plus sign, an exponent and trailing
// letters. The readers take the longest numeric start, so " 12abc" is 12 and "  -40e1x" is -400.
// Passing the four texts in one arg call keeps a percent sign in one of them from being taken as a
// place marker.
QString response(const QString &name, const QString &seriesId, const QString &leveled, const QByteArray &file)
{
    return QStringLiteral("<%1 id=\"move-7\"><SeriesID>%2</SeriesID><Index> 12abc</Index>"
                          "<WindowWidth>400.5</WindowWidth><WindowCenter>  -40e1x</WindowCenter>"
                          "<RescaleSlope>+1</RescaleSlope><RescaleIntercept>-1024</RescaleIntercept>"
                          "<WindowLeveled>%3</WindowLeveled><ImageData>%4</ImageData></%1>")
        .arg(name, seriesId, leveled, Cryptography::base64StringFromData(file));
}

TEST(OrbiskImageMessage, ReadsEveryFieldOfTheResponse)
{
    const QByteArray png = PngFixture::grey16(2, 2, { 1, 2, 3, 4 });
    auto element = message(
        response(QStringLiteral("FileMoveResponse"), QStringLiteral("1.2.3"), QStringLiteral("Y"), png));
    ASSERT_TRUE(element);
    auto image = OrbiskImage::orbiskImageWithXMPPMessage(*element);
    EXPECT_EQ(image->moveId(), QStringLiteral("move-7"));
    EXPECT_EQ(image->seriesId(), QStringLiteral("1.2.3"));
    EXPECT_EQ(image->imageIndex(), 12);
    EXPECT_EQ(image->windowWidth(), 400.5);
    EXPECT_EQ(image->windowCenter(), -400.0);
    EXPECT_EQ(image->rescaleSlope(), 1.0);
    EXPECT_EQ(image->rescaleIntercept(), -1024.0);
    EXPECT_TRUE(image->isAlreadyWindowLeveled());
    EXPECT_FALSE(image->lutInvalidated());
    EXPECT_EQ(image->originalImageData(), png);
    EXPECT_EQ(image->imageDataPtr(), nullptr); // nothing decoded yet
}

// The SOCKS5 element is used when it is alone. The flag is true for a capital "Y", and a small "y"
// counts as no.
TEST(OrbiskImageMessage, ChoosesTheResponseElementAndReadsFlagsExactly)
{
    const QByteArray png = PngFixture::grey16(1, 1, { 7 });
    auto socksOnly = message(
        response(QStringLiteral("SOCKS5FileMoveResponse"), QStringLiteral("S"), QStringLiteral("y"), png));
    auto image = OrbiskImage::orbiskImageWithXMPPMessage(*socksOnly);
    EXPECT_EQ(image->seriesId(), QStringLiteral("S"));
    EXPECT_FALSE(image->isAlreadyWindowLeveled());

    // FileMoveResponse wins although it comes second, so the choice goes by name and not by
    // position.
    auto both = message(response(QStringLiteral("SOCKS5FileMoveResponse"), QStringLiteral("S"), "N", png)
        + response(QStringLiteral("FileMoveResponse"), QStringLiteral("F"), "N", png));
    EXPECT_EQ(OrbiskImage::orbiskImageWithXMPPMessage(*both)->seriesId(), QStringLiteral("F"));
}

// The three texts stop at different depths: no root element, a root without a response, and a
// response whose image data and width cannot be read. The result is a record in each case, never
// null, so callers have to look at its fields. The text "nan" must become 0 and not a NaN width.
TEST(OrbiskImageMessage, AMessageWithoutAnImageGivesAnEmptyRecord)
{
    for (const char *text : { "<message/>", "<message><OrbiskXMP/></message>",
             "<message><OrbiskXMP><FileMoveResponse><ImageData>#!</ImageData>"
             "<WindowWidth>nan</WindowWidth></FileMoveResponse></OrbiskXMP></message>" }) {
        auto element = XmlElement::parse(QByteArray(text));
        ASSERT_TRUE(element) << text;
        auto image = OrbiskImage::orbiskImageWithXMPPMessage(*element);
        ASSERT_TRUE(image);
        EXPECT_FALSE(image->seriesId());
        EXPECT_EQ(image->imageIndex(), 0);
        EXPECT_EQ(image->windowWidth(), 0.0);
        EXPECT_TRUE(image->originalImageData().isNull());
        // Swallows the error that drawing logs. The capture has to be ended in each round, because
        // GoogleTest allows one stderr capture at a time.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(image->getWindowLevelImage());
        testing::internal::GetCapturedStderr();
    }
}

// The name is compared as written, prefix included: "t:OrbiskXMP" is not the root, while a default
// namespace leaves the name unchanged and is accepted. Both functions are checked with the same
// stanza so that they cannot drift apart.
TEST(OrbiskImageMessage, TheRootIsFoundByItsNameAsTheReplyUtilitiesFindIt)
{
    const QByteArray png = PngFixture::grey16(1, 1, { 7 });
    const QString body = response(QStringLiteral("FileMoveResponse"), QStringLiteral("1.2.3"), "N", png);
    struct Case {
        QString xml;
        bool isRoot;
    };
    for (const Case &c :
        { Case { QStringLiteral("<message><OrbiskXMP id=\"M\">%1</OrbiskXMP></message>"), true },
            Case {
                QStringLiteral("<message><t:OrbiskXMP xmlns:t=\"urn:x\" id=\"M\">%1</t:OrbiskXMP></message>"),
                false },
            Case { QStringLiteral("<message><OrbiskXMP xmlns=\"urn:x\" id=\"M\">%1</OrbiskXMP></message>"),
                true } }) {
        auto stanza = XmlElement::parse(c.xml.arg(body));
        ASSERT_TRUE(stanza) << c.xml.toStdString();
        EXPECT_EQ(OrbiskXMPUtilities::getOrbiskXMPMessageID(*stanza).has_value(), c.isRoot)
            << c.xml.toStdString();
        EXPECT_EQ(OrbiskImage::orbiskImageWithXMPPMessage(*stanza)->seriesId().has_value(), c.isRoot)
            << c.xml.toStdString();
    }
}

// ---- Archive --------------------------------------------------------------------

TEST(OrbiskImageArchive, RoundTripDrawsTheSameBytesFromTheReceivedWindow)
{
    // The samples fall on both sides of the band and inside it. With slope 0.5 and intercept -10,
    // sample 0 becomes -10 and is black, 300 becomes 140 and lies on the ramp, and 65535 is far
    // above the upper bound of 300.
    auto image = recordWithFile(PngFixture::grey16(3, 2, { 0, 100, 200, 300, 400, 65535 }), 300, 150);
    image->setSeriesId(QStringLiteral("1.2.3"));
    image->setImageIndex(4);
    image->setRescaleSlope(0.5);
    image->setRescaleIntercept(-10);
    image->setIsAlreadyWindowLeveled(true);
    // Drawn before adjustLUT, so this picture shows the received window, which is what the copy
    // has to reproduce.
    auto original = image->getWindowLevelImage();
    ASSERT_TRUE(original);
    image->adjustLUT(500, 500); // the current window is not archived

    auto copy = KeyedUnarchiver::unarchiveObjectWithData<OrbiskImage>(
        KeyedArchiver::archivedDataWithRootObject(image));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->seriesId(), QStringLiteral("1.2.3"));
    EXPECT_EQ(copy->imageIndex(), 4);
    EXPECT_EQ(copy->rescaleSlope(), 0.5);
    EXPECT_EQ(copy->rescaleIntercept(), -10.0);
    EXPECT_TRUE(copy->isAlreadyWindowLeveled());
    EXPECT_EQ(copy->originalImageData(), image->originalImageData());
    // Decoded at once, with the received window current.
    EXPECT_NE(copy->imageDataPtr(), nullptr);
    EXPECT_EQ(copy->imageWidth(), 3);
    EXPECT_EQ(copy->currentWindowWidth(), 300.0);
    EXPECT_EQ(copy->currentWindowCenter(), 150.0);
    EXPECT_EQ(*copy->getWindowLevelImage(), *original);
}

// The starting values 3 and 4 differ from the defaults and from the expected results, so a value
// that slipped through unchanged would be noticed.
TEST(OrbiskImageArchive, RescaleValuesFallBackFromDoubleToScaledIntegerToDefault)
{
    auto image = recordWithFile(PngFixture::grey16(1, 1, { 5 }), 10, 5);
    image->setRescaleSlope(3);
    image->setRescaleIntercept(4);
    // The record is encoded to a map so that single keys can be replaced before it is turned into
    // bytes. A text is neither a double nor an integer and leads to the default with a log line,
    // while the integer -2048 is read as -2048 / 1024 = -2.
    QCborMap map = KeyedArchiver::encodeRecord(*image);
    map.insert(QStringLiteral("rescaleSlope"), QStringLiteral("steep"));
    map.insert(QStringLiteral("rescaleIntercept"), qint64(-2048)); // 1/1024 units

    testing::internal::CaptureStderr();
    auto copy = KeyedUnarchiver::unarchiveObjectWithData<OrbiskImage>(QCborValue(map).toCbor());
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->rescaleSlope(), 1.0);
    EXPECT_EQ(copy->rescaleIntercept(), -2.0);
    EXPECT_NE(log.find("Image init failed. Setting rescaleSlope to 1. Reason: "), std::string::npos);
    // One unreadable value does not spoil the record: the other fields are kept and the image
    // still draws.
    EXPECT_EQ(copy->windowWidth(), 10.0);
    EXPECT_TRUE(copy->getWindowLevelImage());

    map.insert(QStringLiteral("rescaleIntercept"), QStringLiteral("?"));
    testing::internal::CaptureStderr();
    copy = KeyedUnarchiver::unarchiveObjectWithData<OrbiskImage>(QCborValue(map).toCbor());
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("Setting rescaleIntercept to 0."), std::string::npos);
    EXPECT_EQ(copy->rescaleIntercept(), 0.0);
}

} // namespace
