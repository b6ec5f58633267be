// An immutable image: loaded by name from the application's resources or made
// from a pixel buffer, optionally stretchable with end caps that keep their size.
#pragma once

#include "UITypes.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QTransform>
#include <memory>
#include <optional>

class QPainter;

class UIImage
{
public:
    explicit UIImage(QImage image, int leftCap = 0, int topCap = 0);

    // "cell-bg.png" from the resources; none when there is no such image. Cached per name.
    static std::shared_ptr<UIImage> imageNamed(const QString &name);
    static std::shared_ptr<UIImage> imageWithQImage(const QImage &image);
    // Copies of the given pixels: 8-bit grey, or 32-bit red, green, blue and a skipped byte.
    // None when the sizes do not fit the buffer.
    static std::shared_ptr<UIImage> imageWithGrayPixels(
        const QByteArray &pixels, int width, int height, int bytesPerRow);
    static std::shared_ptr<UIImage> imageWithRGBXPixels(
        const QByteArray &pixels, int width, int height, int bytesPerRow);

    // Left cap and top cap in points; the right and bottom caps are what remains minus one
    // stretched pixel, a cap of 0 stretches the whole axis.
    std::shared_ptr<UIImage> stretchableImageWithLeftCapWidth(int leftCapWidth, int topCapHeight) const;
    int leftCapWidth() const { return m_leftCap; }
    int topCapHeight() const { return m_topCap; }

    CGSize size() const { return CGSize(m_image.width(), m_image.height()); }
    const QImage &qimage() const { return m_image; }

    // Draws the image into rect: stretchable images by their caps, others scaled.
    void drawInRect(QPainter &painter, const CGRect &rect) const;

    // Where a large picture's smooth scaled copy is made for: image pixels to
    // device pixels, the whole device pixels it covers there, and the device
    // column its rows are filled from.
    struct ScaledPlacement {
        QTransform toDevice;
        QRect area;
        int rowStart = 0;
        // Exact, never fuzzy: a copy made for another place is made again.
        bool operator==(const ScaledPlacement &other) const;
        bool operator!=(const ScaledPlacement &other) const { return !(*this == other); }
    };
    // The place of the scaled copy kept from the last drawing, if any.
    std::optional<ScaledPlacement> scaledPlacement() const { return m_scaledPlacement; }
    // Makes the scaled copy for a place before the image is drawn there, so
    // the drawing only copies it. On any one thread while no other holds the
    // image; a drawing elsewhere makes its own copy as always.
    void prepareScaledCopy(const ScaledPlacement &placement) const;

private:
    bool drawScaledCopy(QPainter &painter, const CGRect &rect) const;
    bool makeScaledCopy(const ScaledPlacement &placement) const;
    const QImage &engineImage() const;

    QImage m_image;
    int m_leftCap;
    int m_topCap;
    // The last smooth scaling of a large image, kept for repaints at the same place.
    mutable QImage m_scaled;
    mutable std::optional<ScaledPlacement> m_scaledPlacement;
    // A large grey image is drawn as its opaque 32-bit equivalent, made once.
    mutable QImage m_opaque;
};
