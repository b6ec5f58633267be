#include "Classes/transfer/OrbiskImage.h"

#include "Classes/core/Cryptography.h"
#include "Classes/core/OrbiskXMPUtilities.h"
#include "Classes/core/Series.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Xml/XmlElement.h"

#include <QRunnable>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{

// Toward zero, with NaN as 0 and values past the 32-bit range at its limits,
// so no conversion ever sees a value it cannot hold.
qint32 truncateToInt32(double value)
{
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<qint32>::max();
    if (value <= -2147483648.0) return std::numeric_limits<qint32>::min();
    return qint32(value);
}

// The number at the start of a text (leading white space and a "+" skipped,
// reading up to the first character that is not part of it); 0 without one,
// and for infinities and NaN. Never depends on the process locale.
double leadingDouble(const std::optional<QString> &text)
{
    if (!text) return 0.0;
    const QByteArray bytes = text->toLatin1();
    const char *end = bytes.constData() + bytes.size();
    const char *begin = bytes.constData();
    while (begin != end && (*begin == ' ' || (*begin >= '\t' && *begin <= '\r')))
        ++begin;
    if (begin != end && *begin == '+' && begin + 1 != end && *(begin + 1) != '-') ++begin;
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec != std::errc() || !std::isfinite(value)) return 0.0;
    return value;
}

std::optional<QString> childText(const XmlElement &element, const char *name)
{
    auto child = element.elementForName(QString::fromLatin1(name));
    if (!child) return std::nullopt;
    return child->stringValue();
}

// A stored double, else a 32-bit integer in 1/1024 units (the older form);
// a missing key reads as 0.0 like every missing number of the archive.
double decodeScaledDouble(
    const KeyedUnarchiver &coder, const QString &key, double fallback, const QString &failureLine)
{
    if (!coder.containsValueForKey(key)) return 0.0;
    if (auto integer = coder.decodeInt32(key)) return double(*integer) / 1024.0;
    if (auto value = coder.decodeDouble(key)) return *value;
    Log::line(failureLine.arg(QStringLiteral("the value of \"%1\" is not a number").arg(key)));
    return fallback;
}

// Entry of the table for the shown value v: the integer band first, then the
// linear part on the unrounded window, kept as a true division.
inline quint8 lutEntry(double v, double lower, double upper, double origin, double span)
{
    if (v <= lower) return 0;
    if (v >= upper) return 255;
    const double y = ((v - origin) / span + 0.5) * 255.0;
    return y > 255.0 ? 255 : y >= 0.0 ? quint8(y) : 0; // NaN gives 0
}

// The first index in [0, kLutSize] where a predicate that turns from false to
// true (and stays true) holds, starting from an estimate.
template <class Predicate> int firstIndexWhere(Predicate holds, double estimate)
{
    const double up = std::ceil(estimate);
    int i = up > 0.0 ? (up < double(OrbiskImage::kLutSize) ? int(up) : OrbiskImage::kLutSize)
                     : 0; // NaN gives 0
    while (i > 0 && holds(i - 1))
        --i;
    while (i < OrbiskImage::kLutSize && !holds(i))
        ++i;
    return i;
}

// One table lookup per sample, eight samples per step: whole words are read
// and written so the loop is bound by the lookups, not by byte moves.
void levelRow8(const uchar *__restrict src, uchar *__restrict dst, int width, const quint8 *__restrict table)
{
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        quint64 in;
        std::memcpy(&in, src + x, 8);
        in = qFromLittleEndian(in);
        // Written out: shifts by constants, no inner loop to unroll.
        quint64 out = quint64(table[in & 0xff]) | quint64(table[(in >> 8) & 0xff]) << 8
            | quint64(table[(in >> 16) & 0xff]) << 16 | quint64(table[(in >> 24) & 0xff]) << 24
            | quint64(table[(in >> 32) & 0xff]) << 32 | quint64(table[(in >> 40) & 0xff]) << 40
            | quint64(table[(in >> 48) & 0xff]) << 48 | quint64(table[in >> 56]) << 56;
        out = qToLittleEndian(out);
        std::memcpy(dst + x, &out, 8);
    }
    for (; x < width; ++x)
        dst[x] = table[src[x]];
}

// Samples are least significant byte first on every device. Each sample is
// loaded on its own (a load costs less than the shifts that would split a word).
void levelRow16(const uchar *__restrict src, uchar *__restrict dst, int width, const quint8 *__restrict table)
{
    auto at = [&](int x) { return quint64(table[qFromLittleEndian<quint16>(src + 2 * x)]); };
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        quint64 out = at(x) | at(x + 1) << 8 | at(x + 2) << 16 | at(x + 3) << 24 | at(x + 4) << 32
            | at(x + 5) << 40 | at(x + 6) << 48 | at(x + 7) << 56;
        out = qToLittleEndian(out);
        std::memcpy(dst + x, &out, 8);
    }
    for (; x < width; ++x)
        dst[x] = quint8(at(x));
}

// Native 0xffRRGGBB words in and out: each colour keeps its place, and the
// decoded pixels are never written.
void levelRow32(const uchar *__restrict src, uchar *__restrict dst, int width, const quint8 *__restrict table)
{
    for (int x = 0; x < width; ++x) {
        quint32 p;
        std::memcpy(&p, src + 4 * x, 4);
        const quint32 out = 0xff000000u | quint32(table[(p >> 16) & 0xff]) << 16
            | quint32(table[(p >> 8) & 0xff]) << 8 | quint32(table[p & 0xff]);
        std::memcpy(dst + 4 * x, &out, 4);
    }
}

// Large images are levelled in bands of rows by a few pool threads together
// with the calling one, which waits until every band is written. A helper
// that starts after the last band was taken finds nothing to do.
template <class RowFunction> void levelRows(int height, qint64 pixels, const RowFunction &levelRow)
{
    constexpr int kBandRows = 64;
    constexpr qint64 kParallelPixels = 1024 * 1024;
    const int bands = (height + kBandRows - 1) / kBandRows;
    const int helpers = pixels >= kParallelPixels ? std::min(QThread::idealThreadCount(), 4) - 1 : 0;
    if (helpers <= 0 || bands < 2) {
        for (int r = 0; r < height; ++r)
            levelRow(r);
        return;
    }
    struct Job {
        std::atomic<int> next { 0 };
        QSemaphore finished;
    };
    auto job = std::make_shared<Job>();
    auto work = [job, bands, height, &levelRow] {
        for (int band; (band = job->next.fetch_add(1)) < bands;) {
            const int end = std::min(height, (band + 1) * kBandRows);
            for (int r = band * kBandRows; r < end; ++r)
                levelRow(r);
            job->finished.release();
        }
    };
    for (int i = 0; i < std::min(helpers, bands - 1); ++i)
        QThreadPool::globalInstance()->start(QRunnable::create(work));
    work();
    job->finished.acquire(bands);
}

const QString kSeriesIdKey = QStringLiteral("seriesId");
const QString kImageIndexKey = QStringLiteral("imageIndex");
const QString kBitsPerPixelKey = QStringLiteral("bitsPerPixel");
const QString kImageWidthKey = QStringLiteral("imageWidth");
const QString kImageHeightKey = QStringLiteral("imageHeight");
const QString kWindowWidthKey = QStringLiteral("windowWidth");
const QString kWindowCenterKey = QStringLiteral("windowCenter");
const QString kRescaleSlopeKey = QStringLiteral("rescaleSlope");
const QString kRescaleInterceptKey = QStringLiteral("rescaleIntercept");
const QString kImageDataKey = QStringLiteral("imageData");
const QString kAlreadyLeveledKey = QStringLiteral("isAlreadyWindowLeveled");

} // namespace

std::shared_ptr<OrbiskImage> OrbiskImage::orbiskImageWithXMPPMessage(const XmlElement &message)
{
    auto image = std::make_shared<OrbiskImage>();
    auto root = OrbiskXMPUtilities::getOrbiskXMPRoot(message);
    if (!root) return image;
    auto response = root->elementForName(QStringLiteral("FileMoveResponse"));
    if (!response) response = root->elementForName(QStringLiteral("SOCKS5FileMoveResponse"));
    if (!response) return image;

    image->m_moveId = response->attribute(QStringLiteral("id"));
    image->m_seriesId = childText(*response, "SeriesID");
    image->m_imageIndex = leadingInt32(childText(*response, "Index"));
    image->m_windowWidth = leadingDouble(childText(*response, "WindowWidth"));
    image->m_windowCenter = leadingDouble(childText(*response, "WindowCenter"));
    image->m_rescaleSlope = leadingDouble(childText(*response, "RescaleSlope"));
    image->m_rescaleIntercept = leadingDouble(childText(*response, "RescaleIntercept"));
    image->m_isAlreadyWindowLeveled = childText(*response, "WindowLeveled") == QStringLiteral("Y");
    image->m_lutInvalidated = false;
    if (auto text = childText(*response, "ImageData"))
        if (auto bytes = Cryptography::decodeFromBase64(*text))
            image->m_originalImageData = bytes->isNull() ? QByteArray("") : *bytes;
    return image;
}

const uchar *OrbiskImage::imageDataPtr() const
{
    return m_imageData.isNull() ? nullptr : reinterpret_cast<const uchar *>(m_imageData.constData());
}

void OrbiskImage::loadRawImageData(const QByteArray &encodedFile)
{
    auto decoded = ImageDecoder::decode(encodedFile);
    if (!decoded) {
        Log::line(QStringLiteral("ERROR: Tried to load invalid image."));
        m_imageHeight = m_imageWidth = m_bitsPerPixel = m_bytesPerRow = m_imageDataLength = 0;
        m_imageData = QByteArray();
        return;
    }
    m_imageHeight = decoded->height;
    m_imageWidth = decoded->width;
    m_bitsPerPixel = decoded->bitsPerPixel;
    m_bytesPerRow = decoded->bytesPerRow;
    m_colorSpace = decoded->colorSpace;
    m_bitmapInfo = quint32(decoded->bitmapInfo);
    setLUT(m_windowWidth, m_windowCenter);
    // The decoder's buffer is already this record's own copy.
    m_imageData = std::move(decoded->pixels);
    m_imageDataLength = m_imageData.size();
}

void OrbiskImage::setLUT(double width, double center)
{
    m_currentWindowWidth = width >= 1.0 ? width : 1.0; // NaN too becomes 1.0
    m_currentWindowCenter = center;
    m_lutInvalidated = true;
}

void OrbiskImage::adjustLUT(double widthChange, double centerChange)
{
    const double width = m_windowWidth + widthChange;
    m_currentWindowWidth = width >= 1.0 ? width : 1.0;
    m_currentWindowCenter = m_windowCenter + centerChange;
    m_lutInvalidated = true;
}

void OrbiskImage::updateLUT()
{
    const double width = m_currentWindowWidth;
    const double center = m_currentWindowCenter;
    m_lutMin = truncateToInt32(center - 0.5 * width);
    m_lutMax = truncateToInt32(double(m_lutMin) + width);
    const double lower = double(m_lutMin);
    const double upper = double(m_lutMax);
    // The linear part uses the unrounded window; the division stays a
    // division so band edges come out exactly.
    const double origin = center - 0.5;
    const double span = width - 1.0;
    const double slope = m_rescaleSlope;
    const double intercept = m_rescaleIntercept;

    if (!m_lut) m_lut = std::make_unique<std::array<quint8, kLutSize>>();
    quint8 *table = m_lut->data();
    auto value = [&](int i) { return intercept + double(i) * slope; };
    auto entry = [&](int i) { return lutEntry(value(i), lower, upper, origin, span); };
    if (!(slope > 0.0) || !std::isfinite(slope) || !std::isfinite(intercept)) {
        for (int i = 0; i < kLutSize; ++i)
            table[i] = entry(i);
    } else {
        // The shown value grows with i, so the entries below and above the band
        // are two runs; only the band itself needs the division. The run ends
        // are settled on the exact values, so each entry is what the rule gives.
        const int first
            = firstIndexWhere([&](int i) { return value(i) > lower; }, (lower - intercept) / slope);
        const int last
            = firstIndexWhere([&](int i) { return value(i) >= upper; }, (upper - intercept) / slope);
        std::memset(table, 0, size_t(first));
        for (int i = first; i < last; ++i)
            table[i] = entry(i);
        const int top = std::max(first, last);
        std::memset(table + top, 255, size_t(kLutSize - top));
    }
    m_lutInvalidated = false;
}

bool OrbiskImage::pixelsMatchGeometry() const
{
    if (m_imageWidth <= 0 || m_imageHeight <= 0 || m_bytesPerRow <= 0) return false;
    const qint64 needed = qint64(m_bytesPerRow) * m_imageHeight;
    const qint64 rowPixels = qint64(m_imageWidth) * (m_bitsPerPixel / 8);
    return needed <= m_imageData.size() && rowPixels <= m_bytesPerRow;
}

std::optional<QImage> OrbiskImage::getWindowLevelImage()
{
    if (!imageDataPtr()) loadRawImageData(m_originalImageData);
    if (!imageDataPtr()) return std::nullopt;
    if (m_bitsPerPixel != 8 && m_bitsPerPixel != 16 && m_bitsPerPixel != 32) return std::nullopt;
    if (!pixelsMatchGeometry()) return std::nullopt;
    if (m_lutInvalidated || !m_lut) updateLUT();

    const quint8 *table = m_lut->data();
    const uchar *pixels = imageDataPtr();
    const int width = m_imageWidth;
    const int height = m_imageHeight;
    const QImage::Format format = m_bitsPerPixel == 32 ? QImage::Format_RGB32 : QImage::Format_Grayscale8;
    QImage output(width, height, format);
    if (output.isNull()) return std::nullopt;
    uchar *outBits = output.bits();
    const qsizetype outStride = output.bytesPerLine();

    auto levelRow = m_bitsPerPixel == 8 ? levelRow8 : m_bitsPerPixel == 16 ? levelRow16 : levelRow32;
    const qsizetype inStride = m_bytesPerRow;
    levelRows(height, qint64(width) * height, [&](int r) {
        levelRow(pixels + qsizetype(r) * inStride, outBits + qsizetype(r) * outStride, width, table);
    });
    return output;
}

void OrbiskImage::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeString(kSeriesIdKey, m_seriesId);
    coder.encodeInt32(kImageIndexKey, m_imageIndex);
    coder.encodeInt32(kBitsPerPixelKey, m_bitsPerPixel);
    coder.encodeInt32(kImageWidthKey, m_imageWidth);
    coder.encodeInt32(kImageHeightKey, m_imageHeight);
    coder.encodeDouble(kWindowWidthKey, m_windowWidth);
    coder.encodeDouble(kWindowCenterKey, m_windowCenter);
    coder.encodeDouble(kRescaleSlopeKey, m_rescaleSlope);
    coder.encodeDouble(kRescaleInterceptKey, m_rescaleIntercept);
    if (!m_originalImageData.isNull()) coder.encodeData(kImageDataKey, m_originalImageData);
    coder.encodeBool(kAlreadyLeveledKey, m_isAlreadyWindowLeveled);
}

std::shared_ptr<OrbiskImage> OrbiskImage::initWithCoder(const KeyedUnarchiver &coder)
{
    auto image = std::make_shared<OrbiskImage>();
    image->m_seriesId = coder.decodeString(kSeriesIdKey);
    image->m_imageIndex = coder.decodeInt32(kImageIndexKey).value_or(0);
    image->m_bitsPerPixel = coder.decodeInt32(kBitsPerPixelKey).value_or(0);
    image->m_imageWidth = coder.decodeInt32(kImageWidthKey).value_or(0);
    image->m_imageHeight = coder.decodeInt32(kImageHeightKey).value_or(0);
    image->m_windowWidth = coder.decodeDouble(kWindowWidthKey).value_or(0.0);
    image->m_windowCenter = coder.decodeDouble(kWindowCenterKey).value_or(0.0);
    image->m_rescaleSlope = decodeScaledDouble(coder, kRescaleSlopeKey, 1.0,
        QStringLiteral("Image init failed. Setting rescaleSlope to 1. Reason: %1"));
    image->m_rescaleIntercept = decodeScaledDouble(coder, kRescaleInterceptKey, 0.0,
        QStringLiteral("Image init failed. Setting rescaleIntercept to 0. Reason: %1"));
    image->m_isAlreadyWindowLeveled = coder.decodeBool(kAlreadyLeveledKey).value_or(false);
    if (auto data = coder.decodeData(kImageDataKey)) image->m_originalImageData = *data;
    image->loadRawImageData(image->m_originalImageData);
    return image;
}
