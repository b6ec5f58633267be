/*
 * Draws a two-state switch of fixed size and flips it when a touch ends on or near it. Touches and
 * keyed values both change the state through setOn, which stores it and asks for a redraw; drawing
 * then reads it to place the knob and text. Only the touch path sends an event.
 */
#include "UISwitch.h"

#include "InterfaceValue.h"
#include "UIFont.h"

#include <QPainter>
#include <QPainterPath>

UISwitch::UISwitch()
    : UISwitch(CGRect(0, 0, 94, 27))
{
}

// Keeps just the origin of the frame: (10, 20, 200, 50) becomes (10, 20, 94, 27).
UISwitch::UISwitch(const CGRect &frame)
    : UIControl(CGRect(frame.topLeft(), CGSize(94, 27)))
{
}

void UISwitch::setOn(bool on, bool)
{
    m_on = on;
    setNeedsDisplay();
}

void UISwitch::touchesEnded(const UITouchSet &touches, const UIEvent &event)
{
    // The finger may lift up to 70 points outside, here x from -70 to 164 and y from -70 to 97.
    bool inside = !touches.empty()
        && bounds().adjusted(-70, -70, 70, 70).contains(touches.front()->locationInView(this));
    UIControl::touchesEnded(touches, event);
    if (isEnabled() && inside) {
        setOn(!m_on);
        // Sent after the state has changed, so a handler that reads isOn gets the new value.
        sendActionsForControlEvents(UIControlEventValueChanged);
    }
}

void UISwitch::drawContent(QPainter &painter, const CGRect &b)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!isEnabled()) painter.setOpacity(painter.opacity() * 0.5);
    QPainterPath track;
    track.addRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(track, m_on ? QColor(10, 110, 230) : QColor(238, 238, 238));
    painter.strokePath(track, QPen(QColor(130, 130, 130), 1));
    painter.setFont(UIFont::boldSystemFontOfSize(15));
    // The knob takes 39.48 of 94 points; the text is centred in the other 54.52.
    double knob = b.width() * 0.42;
    QRectF text = m_on ? QRectF(b.left(), b.top(), b.width() - knob, b.height())
                       : QRectF(b.left() + knob, b.top(), b.width() - knob, b.height());
    painter.setPen(m_on ? Qt::white : QColor(120, 120, 120));
    painter.drawText(text, Qt::AlignCenter, m_on ? QStringLiteral("ON") : QStringLiteral("OFF"));
    QRectF knobRect = m_on ? QRectF(b.right() - knob, b.top(), knob, b.height())
                           : QRectF(b.left(), b.top(), knob, b.height());
    QPainterPath knobPath;
    knobPath.addRoundedRect(knobRect.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(knobPath, QColor(250, 250, 250));
    painter.strokePath(knobPath, QPen(QColor(140, 140, 140), 1));
    painter.restore();
}

bool UISwitch::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("on")) {
        // A value that can't be read as a boolean turns the switch off.
        setOn(InterfaceValue::toBool(value).value_or(false));
        return true;
    }
    return UIControl::setValueForKey(key, value);
}
