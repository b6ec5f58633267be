// An image view that draws its image inside a shape style: a rounded
// rectangle of a given radius followed by the content.
#pragma once

#include "UIImageView.h"

class StyledImageView : public UIImageView
{
public:
    StyledImageView();
    explicit StyledImageView(const CGRect &frame);

    // A rounded-rectangle shape of this radius; 0 draws the plain rectangle.
    double cornerRadius() const { return m_radius; }
    void setRoundedRectangleStyle(double radius);
    // Sizing the view to its image when one is set (off in the screens' use).
    bool sizesToImage() const { return m_sizesToImage; }
    void setSizesToImage(bool on) { m_sizesToImage = on; }
    void setImage(const std::shared_ptr<UIImage> &image);

    void drawContent(QPainter &painter, const CGRect &bounds) override;
    bool setValueForKey(const QString &key, const QVariant &value) override;

protected:
    CGRect opaqueContentRect(const CGRect &bounds) const override;

private:
    double m_radius = 0;
    bool m_sizesToImage = false;
};
