// Shows an image by its content mode (scaled to fill, fitted, centred, ...),
// highlighted image optional.
#pragma once

#include "UIView.h"

class UIImage;

class UIImageView : public UIView
{
public:
    UIImageView();
    explicit UIImageView(const CGRect &frame);
    explicit UIImageView(const std::shared_ptr<UIImage> &image); // sized to the image

    std::shared_ptr<UIImage> image() const { return m_image; }
    void setImage(const std::shared_ptr<UIImage> &image);
    std::shared_ptr<UIImage> highlightedImage() const { return m_highlightedImage; }
    void setHighlightedImage(const std::shared_ptr<UIImage> &image);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);

    // Where the image lands inside bounds for the content mode.
    CGRect imageRect(const CGRect &bounds) const;
    CGSize sizeThatFits(const CGSize &size) const override;
    void drawContent(QPainter &painter, const CGRect &bounds) override;
    bool setValueForKey(const QString &key, const QVariant &value) override;

protected:
    std::shared_ptr<UIImage> shownImage() const;
    CGRect opaqueContentRect(const CGRect &bounds) const override;

private:
    std::shared_ptr<UIImage> m_image;
    std::shared_ptr<UIImage> m_highlightedImage;
    bool m_highlighted = false;
};
