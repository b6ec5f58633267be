#include "UIImage.h"

#include <QHash>
#include <QPainter>
#include <algorithm>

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
        painter.drawImage(rect, m_image);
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
