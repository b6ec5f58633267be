/*
 * Keeps five style fields and turns them into one closed path whenever the view is drawn. The
 * setters store a value and ask for a redraw, and setValueForKey converts named values and goes
 * through those same setters. drawRect takes its rectangle from shapeRect, then fills or fills and
 * strokes the path.
 */
#include "RoundedBoxView.h"

#include "Platform/UI/DrawingContext.h"
#include "Platform/UI/InterfaceValue.h"

#include <cmath>

RoundedBoxView::RoundedBoxView(const CGRect &frame)
    : UIView(frame)
{
}

void RoundedBoxView::setDrawBorder(bool on)
{
    m_drawBorder = on;
    setNeedsDisplay();
}

void RoundedBoxView::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    setNeedsDisplay();
}

void RoundedBoxView::setBorderSize(double size)
{
    m_borderSize = size;
    setNeedsDisplay();
}

void RoundedBoxView::setBorderColor(const QColor &color)
{
    m_borderColor = color;
    setNeedsDisplay();
}

void RoundedBoxView::setBackgroundColor(const QColor &color)
{
    // An unset fill equals no colour, so the first call always gets past this test.
    if (m_backColor == color) return;
    UIView::setBackgroundColor(QColor(0, 0, 0, 0));
    m_backColor = color;
    setNeedsDisplay();
}

CGRect RoundedBoxView::shapeRect() const
{
    // A border of 2 insets by 1, a border of 3 also by 1 (1.5 truncated), and a border of 1 by 0.
    const double inset = std::trunc(m_borderSize * 0.5);
    return bounds().adjusted(inset, inset, -inset, -inset);
}

void RoundedBoxView::drawRect(DrawingContext &context, const CGRect &rect)
{
    context.clearRect(rect);
    const CGRect shape = shapeRect();
    const double r = m_cornerRadius;
    context.beginPath();
    // Starts one radius right of the top left corner; the arcs then go round top right, bottom
    // right, bottom left and top left.
    context.moveToPoint(shape.left() + r, shape.top());
    context.addArc(shape.right() - r, shape.top() + r, r, 3 * M_PI / 2, 0, false);
    context.addArc(shape.right() - r, shape.bottom() - r, r, 0, M_PI / 2, false);
    context.addArc(shape.left() + r, shape.bottom() - r, r, M_PI / 2, M_PI, false);
    context.addArc(shape.left() + r, shape.top() + r, r, M_PI, 3 * M_PI / 2, false);
    context.closePath();
    context.setFillColor(m_backColor.value_or(QColor(0, 0, 0, 0)));
    context.setLineWidth(m_borderSize);
    context.setStrokeColor(m_borderColor);
    context.drawPath(m_drawBorder ? DrawingContext::FillStroke : DrawingContext::Fill);
}

bool RoundedBoxView::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("drawBorder")) {
        auto on = InterfaceValue::toBool(value);
        if (on) setDrawBorder(*on);
        return on.has_value();
    }
    if (key == QLatin1String("cornerRadius") || key == QLatin1String("borderSize")) {
        auto number = InterfaceValue::toDouble(value);
        // A value that does not convert returns false and leaves the field as it was.
        if (!number) return false;
        if (key == QLatin1String("cornerRadius"))
            setCornerRadius(*number);
        else
            setBorderSize(*number);
        return true;
    }
    if (key == QLatin1String("borderColor")) {
        auto color = InterfaceValue::toColor(value);
        if (color) setBorderColor(*color);
        return color.has_value();
    }
    return UIView::setValueForKey(key, value);
}
