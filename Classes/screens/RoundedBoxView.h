// A filled rounded rectangle with an optional outline, for interface files.
#pragma once

#include "Platform/UI/UIView.h"

#include <QColor>
#include <optional>

class RoundedBoxView : public UIView
{
public:
    RoundedBoxView() = default; // from an interface file: the defaults are the members'
    explicit RoundedBoxView(const CGRect &frame);

    bool drawBorder() const { return m_drawBorder; }
    void setDrawBorder(bool on);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    double borderSize() const { return m_borderSize; }
    void setBorderSize(double size);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor &color);
    std::optional<QColor> backColor() const { return m_backColor; }
    // The colour fills the shape; the view's own background stays clear.
    void setBackgroundColor(const QColor &color) override;

    // The rectangle the path follows: the bounds inset by half the line, truncated.
    CGRect shapeRect() const;
    void drawRect(DrawingContext &context, const CGRect &rect) override;
    bool setValueForKey(const QString &key, const QVariant &value) override;

private:
    bool m_drawBorder = true;
    double m_cornerRadius = 5.0;
    double m_borderSize = 2.0;
    QColor m_borderColor = QColor::fromRgbF(1.0, 1.0, 1.0, 0.25);
    std::optional<QColor> m_backColor;
};
