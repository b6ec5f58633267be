/*
 * Converts between positions and values for a horizontal slider: valueAt turns a touch's x into a
 * value and thumbX turns the value back into the thumb's centre, both reckoning with the width
 * less one thumb. A drag runs through beginTracking, continueTracking and endTracking, and each
 * new value passes through setValue, which keeps it within the limits and sends no event itself.
 */
#include "UISlider.h"

#include "InterfaceValue.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace
{
constexpr double kThumb = 23.0;
}

UISlider::UISlider()
    : UISlider(CGRect(0, 0, 118, 23))
{
}

UISlider::UISlider(const CGRect &frame)
    : UIControl(frame)
{
}

void UISlider::setValue(float value, bool)
{
    if (!std::isfinite(value)) return;
    // The limits are set one at a time, so the minimum may exceed the maximum for a while; raising
    // the upper limit keeps std::clamp valid and the value at the minimum.
    m_value = std::clamp(value, m_min, std::max(m_min, m_max));
    setNeedsDisplay();
}

void UISlider::setMinimumValue(float value)
{
    m_min = value;
    // Pulls the present value into the changed range.
    setValue(m_value);
}

void UISlider::setMaximumValue(float value)
{
    m_max = value;
    setValue(m_value);
}

float UISlider::valueAt(double x) const
{
    double travel = std::max(1.0, bounds().width() - kThumb);
    // Half a thumb is taken off so that the thumb's centre lands under the finger. With a width of
    // 123 the travel is 100, and x 61.5 gives 50 / 100, the middle of the range.
    double t = std::clamp((x - bounds().left() - kThumb / 2) / travel, 0.0, 1.0);
    return float(m_min + (m_max - m_min) * t);
}

double UISlider::thumbX() const
{
    double range = m_max - m_min;
    // An empty range would divide by zero, so the thumb rests at the left end.
    double t = range > 0 ? (m_value - m_min) / range : 0.0;
    return bounds().left() + kThumb / 2 + t * std::max(0.0, bounds().width() - kThumb);
}

bool UISlider::beginTracking(const CGPoint &point, const UIEvent &)
{
    m_changedWhileTracking = false;
    // The first touch is handled like a move, so the thumb jumps to the finger at once.
    return continueTracking(point, UIEvent({}));
}

bool UISlider::continueTracking(const CGPoint &point, const UIEvent &)
{
    float v = valueAt(point.x());
    // A finger beyond either end keeps giving the same value, so no repeated events go out.
    if (v != m_value) {
        setValue(v);
        m_changedWhileTracking = true;
        if (m_continuous) sendActionsForControlEvents(UIControlEventValueChanged);
    }
    return true;
}

void UISlider::endTracking(const CGPoint &, const UIEvent &)
{
    if (!m_continuous && m_changedWhileTracking) sendActionsForControlEvents(UIControlEventValueChanged);
}

void UISlider::drawContent(QPainter &painter, const CGRect &b)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    double y = b.center().y();
    double x = thumbX();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 120, 220));
    painter.drawRoundedRect(QRectF(b.left() + 2, y - 4, x - b.left() - 2, 8), 4, 4);
    painter.setBrush(QColor(200, 200, 205));
    painter.drawRoundedRect(QRectF(x, y - 4, b.right() - 2 - x, 8), 4, 4);
    // The thumb comes last, to cover the joint of the two track parts.
    painter.setBrush(Qt::white);
    painter.setPen(QPen(QColor(120, 120, 120), 1));
    painter.drawEllipse(QPointF(x, y), kThumb / 2 - 1, kThumb / 2 - 1);
    painter.restore();
}

bool UISlider::setValueForKey(const QString &key, const QVariant &value)
{
    using namespace InterfaceValue;
    // The limits have to be applied before the value: 50 given while the maximum is still 1 would
    // be stored as 1.
    if (key == QLatin1String("minimumValue"))
        setMinimumValue(float(toDouble(value).value_or(0)));
    else if (key == QLatin1String("maximumValue"))
        setMaximumValue(float(toDouble(value).value_or(1)));
    else if (key == QLatin1String("value"))
        setValue(float(toDouble(value).value_or(0)));
    else if (key == QLatin1String("continuous"))
        m_continuous = toBool(value).value_or(true);
    else
        return UIControl::setValueForKey(key, value);
    return true;
}
