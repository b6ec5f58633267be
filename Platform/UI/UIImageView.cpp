/*
 * Draws one of two images at a place chosen by the content mode. shownImage() picks the image and
 * imageRect() turns the mode into a rectangle; drawContent() and opaqueContentRect() both rely on
 * these two, so the area reported as opaque follows the area painted. The setters store their
 * value and ask for a redraw.
 */
#include "UIImageView.h"

#include "InterfaceValue.h"
#include "UIImage.h"

#include <QPainter>

UIImageView::UIImageView()
    : UIImageView(CGRect())
{
}

UIImageView::UIImageView(const CGRect &frame)
    : UIView(frame)
{
    // The other constructors delegate to this one, so each image view starts with user interaction
    // off.
    setUserInteractionEnabled(false);
}

UIImageView::UIImageView(const std::shared_ptr<UIImage> &image)
    : UIImageView(CGRect(QPointF(0, 0), image ? image->size() : CGSize()))
{
    m_image = image;
}

void UIImageView::setImage(const std::shared_ptr<UIImage> &image)
{
    m_image = image;
    setNeedsDisplay();
}

void UIImageView::setHighlightedImage(const std::shared_ptr<UIImage> &image)
{
    m_highlightedImage = image;
    setNeedsDisplay();
}

void UIImageView::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    setNeedsDisplay();
}

std::shared_ptr<UIImage> UIImageView::shownImage() const
{
    // Without a highlighted image, a highlighted view goes on showing the normal one.
    return m_highlighted && m_highlightedImage ? m_highlightedImage : m_image;
}

CGSize UIImageView::sizeThatFits(const CGSize &size) const
{
    // Measured from the normal image even while highlighted, so highlighting does not change the
    // answer; without an image the offered size comes back.
    return m_image ? m_image->size() : size;
}

CGRect UIImageView::imageRect(const CGRect &b) const
{
    auto image = shownImage();
    if (!image) return CGRect();
    CGSize s = image->size();
    if (s.isEmpty()) return CGRect();
    switch (contentMode()) {
    case UIViewContentModeScaleToFill:
    case UIViewContentModeRedraw:
        return b;
    case UIViewContentModeScaleAspectFit:
    case UIViewContentModeScaleAspectFill: {
        // An image of 100 by 50 in bounds of 200 by 200 is fitted to 200 by 100 at (0, 50), or
        // expanded to 400 by 200 at (-100, 0), where the overhang is left for drawContent() to
        // clip.
        CGSize fitted = s.scaled(b.size(),
            contentMode() == UIViewContentModeScaleAspectFit ? Qt::KeepAspectRatio
                                                             : Qt::KeepAspectRatioByExpanding);
        return CGRect(b.center().x() - fitted.width() / 2, b.center().y() - fitted.height() / 2,
            fitted.width(), fitted.height());
    }
    default:
        break;
    }
    // The other modes keep the image's own size. Both axes start centred and each case moves only
    // the ones it names, so the top mode stays centred across. A larger image gets a negative
    // origin: 300 wide in 200 starts at x = -50.
    double x = b.center().x() - s.width() / 2, y = b.center().y() - s.height() / 2;
    switch (contentMode()) {
    case UIViewContentModeTop:
        y = b.top();
        break;
    case UIViewContentModeBottom:
        y = b.bottom() - s.height();
        break;
    case UIViewContentModeLeft:
        x = b.left();
        break;
    case UIViewContentModeRight:
        x = b.right() - s.width();
        break;
    case UIViewContentModeTopLeft:
        x = b.left(), y = b.top();
        break;
    case UIViewContentModeTopRight:
        x = b.right() - s.width(), y = b.top();
        break;
    case UIViewContentModeBottomLeft:
        x = b.left(), y = b.bottom() - s.height();
        break;
    case UIViewContentModeBottomRight:
        x = b.right() - s.width(), y = b.bottom() - s.height();
        break;
    default:
        break;
    }
    return CGRect(x, y, s.width(), s.height());
}

void UIImageView::drawContent(QPainter &painter, const CGRect &b)
{
    auto image = shownImage();
    if (!image) return;
    painter.save();
    painter.setClipRect(b, Qt::IntersectClip); // the content modes that overflow are clipped like a layer's
    image->drawInRect(painter, imageRect(b));
    painter.restore();
}

CGRect UIImageView::opaqueContentRect(const CGRect &b) const
{
    // A picture without an alpha channel (a viewport's grey image) covers where it lands.
    auto image = shownImage();
    // The test is on the pixel format, so an image with an alpha channel claims nothing even if
    // all its pixels are opaque.
    if (!image || image->qimage().isNull() || image->qimage().hasAlphaChannel()) return CGRect();
    // Cut to the bounds because drawContent() paints nothing beyond them.
    return imageRect(b).intersected(b);
}

bool UIImageView::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("image"))
        setImage(InterfaceValue::toImage(value));
    else if (key == QLatin1String("highlightedImage"))
        setHighlightedImage(InterfaceValue::toImage(value));
    else
        return UIView::setValueForKey(key, value);
    return true;
}
