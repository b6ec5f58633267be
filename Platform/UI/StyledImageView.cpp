/*
 * Draws an image clipped to a rounded rectangle, and can resize the view to each new image. The
 * radius set in code or through the "cornerRadius" key shapes the clip and also decides whether
 * the view may report opaque content.
 */
#include "StyledImageView.h"

#include "InterfaceValue.h"
#include "UIImage.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

StyledImageView::StyledImageView() = default;

StyledImageView::StyledImageView(const CGRect &frame)
    : UIImageView(frame)
{
}

void StyledImageView::setRoundedRectangleStyle(double radius)
{
    // NaN and infinity become 0 and negative radii are raised to 0, so drawing and the opacity
    // test can rely on a finite, non-negative value.
    m_radius = std::isfinite(radius) ? std::max(0.0, radius) : 0.0;
    setNeedsDisplay();
}

void StyledImageView::setImage(const std::shared_ptr<UIImage> &image)
{
    UIImageView::setImage(image);
    if (m_sizesToImage && image) {
        // Only the size changes; the origin stays. A null image leaves the frame as it was.
        CGRect f = frame();
        f.setSize(image->size());
        setFrame(f);
    }
}

void StyledImageView::drawContent(QPainter &painter, const CGRect &b)
{
    auto image = shownImage();
    if (!image) return;
    // Save and restore confine the clip and the render hint to this image.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(b, m_radius, m_radius);
    painter.setClipPath(shape, Qt::IntersectClip);
    image->drawInRect(painter, imageRect(b));
    painter.restore();
}

CGRect StyledImageView::opaqueContentRect(const CGRect &b) const
{
    // Rounded corners show what lies under them.
    return m_radius > 0 ? CGRect() : UIImageView::opaqueContentRect(b);
}

bool StyledImageView::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("cornerRadius")) {
        setRoundedRectangleStyle(InterfaceValue::toDouble(value).value_or(0));
        return true;
    }
    return UIImageView::setValueForKey(key, value);
}
