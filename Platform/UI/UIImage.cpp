#include "UIImage.h"

#include "ImageScaler.h"

#include <QHash>
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <cmath>

UIImage::UIImage(QImage image, int leftCap, int topCap)
    : m_image(std::move(image))
    , m_leftCap(leftCap)
    , m_topCap(topCap)
{
}

std::shared_ptr<UIImage> UIImage::imageNamed(const QString &name)
{
    static QHash<QString, std::shared_ptr<UIImage>> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it.value();
    // Names are looked up in our own resources only; a path in the name never leaves them.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1String("..")))
        return nullptr;
    QImage image(QStringLiteral(":/Images/") + name);
    if (image.isNull()) return nullptr;
    auto result = std::make_shared<UIImage>(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    cache.insert(name, result);
    return result;
}

std::shared_ptr<UIImage> UIImage::imageWithQImage(const QImage &image)
{
    if (image.isNull()) return nullptr;
    return std::make_shared<UIImage>(image);
}

namespace
{
std::shared_ptr<UIImage> fromPixels(const QByteArray &pixels, int width, int height, int bytesPerRow,
    int bytesPerPixel, QImage::Format format)
{
    if (width <= 0 || height <= 0 || bytesPerRow < qint64(width) * bytesPerPixel) return nullptr;
    if (qint64(bytesPerRow) * height > pixels.size()) return nullptr;
    QImage view(reinterpret_cast<const uchar *>(pixels.constData()), width, height, bytesPerRow, format);
    return std::make_shared<UIImage>(view.copy()); // the image owns its pixels
}
} // namespace

std::shared_ptr<UIImage> UIImage::imageWithGrayPixels(
    const QByteArray &pixels, int width, int height, int bytesPerRow)
{
    return fromPixels(pixels, width, height, bytesPerRow, 1, QImage::Format_Grayscale8);
}

std::shared_ptr<UIImage> UIImage::imageWithRGBXPixels(
    const QByteArray &pixels, int width, int height, int bytesPerRow)
{
    return fromPixels(pixels, width, height, bytesPerRow, 4, QImage::Format_RGBX8888);
}

std::shared_ptr<UIImage> UIImage::stretchableImageWithLeftCapWidth(int leftCapWidth, int topCapHeight) const
{
    return std::make_shared<UIImage>(
        m_image, qBound(0, leftCapWidth, m_image.width()), qBound(0, topCapHeight, m_image.height()));
}

void UIImage::drawInRect(QPainter &painter, const CGRect &rect) const
{
    if (m_image.isNull() || rect.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (m_leftCap == 0 && m_topCap == 0) {
        if (!drawScaledCopy(painter, rect)) painter.drawImage(rect, m_image);
        painter.restore();
        return;
    }
    // Three slices per stretchable axis: the caps keep their size, the middle pixel stretches.
    const int w = m_image.width(), h = m_image.height();
    auto slices = [](int cap, int total, double target, double origin, double src[4], double dst[4]) {
        if (cap == 0) {
            src[0] = 0, src[1] = 0, src[2] = total, src[3] = total;
            dst[0] = origin, dst[1] = origin, dst[2] = origin + target, dst[3] = origin + target;
            return;
        }
        double end = std::max(0, total - cap - 1);
        double scale = (cap + end) > target ? target / (cap + end) : 1.0; // caps shrink only if they must
        src[0] = 0, src[1] = cap, src[2] = total - end, src[3] = total;
        dst[0] = origin, dst[1] = origin + cap * scale, dst[2] = origin + target - end * scale,
        dst[3] = origin + target;
    };
    double sx[4], dx[4], sy[4], dy[4];
    slices(m_leftCap, w, rect.width(), rect.x(), sx, dx);
    slices(m_topCap, h, rect.height(), rect.y(), sy, dy);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            QRectF source(sx[j], sy[i], sx[j + 1] - sx[j], sy[i + 1] - sy[i]);
            QRectF target(dx[j], dy[i], dx[j + 1] - dx[j], dy[i + 1] - dy[i]);
            if (source.width() > 0 && source.height() > 0 && target.width() > 0 && target.height() > 0)
                painter.drawImage(target, m_image, source);
        }
    painter.restore();
}

// A large opaque image drawn scaled (a viewport's picture) is filtered once per
// place on the device and then copied: the whole pixels inside the target come
// from that copy, the partly covered edge pixels from the engine itself, so the
// result is the engine's own drawing.
namespace
{
constexpr int kMinimumScaledSide = 64;

bool scalesByCopy(const QImage &image)
{
    const bool grey = image.format() == QImage::Format_Grayscale8;
    return (grey || image.format() == QImage::Format_RGB32) && image.width() >= kMinimumScaledSide
        && image.height() >= kMinimumScaledSide;
}

QRectF deviceTarget(const QImage &image, const QTransform &toDevice)
{
    return toDevice.mapRect(QRectF(0, 0, image.width(), image.height()));
}
} // namespace

bool UIImage::ScaledPlacement::operator==(const ScaledPlacement &other) const
{
    const QTransform &a = toDevice, &b = other.toDevice;
    return a.m11() == b.m11() && a.m12() == b.m12() && a.m13() == b.m13() && a.m21() == b.m21()
        && a.m22() == b.m22() && a.m23() == b.m23() && a.m31() == b.m31() && a.m32() == b.m32()
        && a.m33() == b.m33() && area == other.area && rowStart == other.rowStart;
}

// Whatever the engine draws of a grey picture it draws from the 32-bit grey
// equivalent, so every pixel is what the 32-bit image would give.
const QImage &UIImage::engineImage() const
{
    if (m_image.format() != QImage::Format_Grayscale8) return m_image;
    if (m_opaque.isNull()) m_opaque = m_image.convertToFormat(QImage::Format_RGB32);
    return m_opaque;
}

bool UIImage::makeScaledCopy(const ScaledPlacement &placement) const
{
    if (m_scaledPlacement == placement) return true;
    auto scaled = ImageScaler::scaleBilinear(m_image, placement.toDevice, placement.area, placement.rowStart);
    if (!scaled) return false;
    m_scaled = std::move(*scaled);
    m_scaledPlacement = placement;
    return true;
}

void UIImage::prepareScaledCopy(const ScaledPlacement &placement) const
{
    if (!scalesByCopy(m_image) || !makeScaledCopy(placement)) return;
    // The edge pixels the copy leaves out are drawn from the engine's image.
    if (deviceTarget(m_image, placement.toDevice).toAlignedRect() != placement.area) engineImage();
}

bool UIImage::drawScaledCopy(QPainter &painter, const CGRect &rect) const
{
    if (!scalesByCopy(m_image)) return false;
    auto engineDraws = [&] {
        painter.drawImage(rect, engineImage());
        return true;
    };
    if (!painter.paintEngine() || painter.paintEngine()->type() != QPaintEngine::Raster) return engineDraws();
    if (painter.opacity() < 1.0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return engineDraws();
    const QTransform toDevice = QTransform(rect.width() / m_image.width(), 0, 0,
                                    rect.height() / m_image.height(), rect.x(), rect.y())
        * painter.combinedTransform();
    if (toDevice.type() > QTransform::TxScale) return engineDraws();
    const QRectF target = deviceTarget(m_image, toDevice);
    const QPoint topLeft(int(std::ceil(target.left())), int(std::ceil(target.top())));
    const QPoint end(int(std::floor(target.right())), int(std::floor(target.bottom())));
    QRect whole(topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y()));
    QRect bounds(QPoint(0, 0), QSize(painter.device()->width(), painter.device()->height()));
    if (painter.hasClipping())
        bounds &= painter.combinedTransform().mapRect(painter.clipBoundingRect()).toAlignedRect();
    const QRect area = whole & bounds;
    if (area.width() < kMinimumScaledSide || area.height() < kMinimumScaledSide) return engineDraws();
    // The engine fills each row from its first touched pixel: with antialiasing
    // any partly covered one, without it the first whose centre is inside.
    const int first = painter.testRenderHint(QPainter::Antialiasing) ? int(std::floor(target.left()))
                                                                     : int(std::ceil(target.left() - 0.5));
    const int rowStart = area.left() == whole.left() ? std::max(first, bounds.left()) : area.left();
    if (!makeScaledCopy(ScaledPlacement { toDevice, area, rowStart })) return engineDraws();
    const QTransform world = painter.worldTransform();
    painter.resetTransform();
    painter.drawImage(area.topLeft(), m_scaled);
    // Only the edge pixels the copy leaves out are drawn by the engine.
    const QRegion edges = QRegion(target.toAlignedRect()) - QRegion(area);
    if (!edges.isEmpty()) {
        painter.setClipRegion(edges, Qt::IntersectClip);
        painter.setTransform(world);
        painter.drawImage(rect, engineImage());
    } else {
        painter.setTransform(world);
    }
    return true;
}
