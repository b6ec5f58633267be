/*
 * Draws a wheel of twelve spokes and runs a chain of one-shot timers while it is animating.
 * Starting shows the view and sets the first timer; each tick advances a phase, asks for a redraw
 * and sets the next timer. Stopping ends the chain and, by default, hides the view again.
 */
#include "UIActivityIndicatorView.h"

#include "InterfaceValue.h"
#include "MainRunLoop.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

UIActivityIndicatorView::UIActivityIndicatorView()
    : UIActivityIndicatorView(CGRect(0, 0, 20, 20))
{
}

UIActivityIndicatorView::UIActivityIndicatorView(const CGRect &frame)
    : UIView(frame)
{
    // The indicator takes no touches, and it begins hidden because it is not animating yet.
    setUserInteractionEnabled(false);
    setHidden(true);
}

void UIActivityIndicatorView::startAnimating()
{
    // A second start would set another timer and lose the id of the first, so it is ignored while
    // running.
    if (m_animating) return;
    m_animating = true;
    setHidden(false);
    // Only a window on a real clock spins; a manual test clock would never stop the timer chain.
    if (!MainRunLoop::main().isManualClock()) {
        // The timer holds a weak reference, so a waiting tick does not keep the view alive.
        std::weak_ptr<UIView> weak = sharedView();
        m_timer = MainRunLoop::main().performAfterDelay(0.08, [weak] {
            if (auto self = std::static_pointer_cast<UIActivityIndicatorView>(weak.lock())) self->tick();
        });
    }
}

void UIActivityIndicatorView::tick()
{
    if (!m_animating) return;
    // The phase stays within 0 to 11 and comes round after twelve ticks, 0.96 s.
    m_phase = (m_phase + 1) % 12;
    setNeedsDisplay();
    std::weak_ptr<UIView> weak = sharedView();
    m_timer = MainRunLoop::main().performAfterDelay(0.08, [weak] {
        if (auto self = std::static_pointer_cast<UIActivityIndicatorView>(weak.lock())) self->tick();
    });
}

void UIActivityIndicatorView::stopAnimating()
{
    m_animating = false;
    // Cancelling the waiting tick means a quick restart does not leave two chains running.
    MainRunLoop::main().cancel(m_timer);
    if (m_hidesWhenStopped) setHidden(true);
}

void UIActivityIndicatorView::setHidesWhenStopped(bool on)
{
    m_hidesWhenStopped = on;
    // Turning the option on hides an idle view at once; turning it off leaves the visibility as it
    // is.
    if (on && !m_animating) setHidden(true);
}

void UIActivityIndicatorView::setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle style)
{
    m_style = style;
    setNeedsDisplay();
}

void UIActivityIndicatorView::drawContent(QPainter &painter, const CGRect &b)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor color = m_style == UIActivityIndicatorViewStyleGray ? QColor(90, 90, 90) : QColor(255, 255, 255);
    double radius = std::min(b.width(), b.height()) / 2;
    QPointF c = b.center();
    for (int i = 0; i < 12; ++i) {
        double angle = (i - m_phase) * M_PI / 6;
        QColor spoke = color;
        // Adding 12 keeps the remainder from going negative, since the difference can be as low as
        // -11. Opacity runs from 0.25 at remainder 0 to 1.0 at 11.
        spoke.setAlphaF(0.25 + 0.75 * (((i - m_phase + 12) % 12) / 11.0));
        // In a 20 by 20 view the radius is 10, so the pen is 2 wide and a spoke runs from 4.5 to
        // 9.5 from the centre. The 1.5 minimum keeps small wheels legible.
        painter.setPen(QPen(spoke, std::max(1.5, radius / 5), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(c + QPointF(std::cos(angle), std::sin(angle)) * radius * 0.45,
            c + QPointF(std::cos(angle), std::sin(angle)) * radius * 0.95);
    }
    painter.restore();
}

bool UIActivityIndicatorView::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("hidesWhenStopped"))
        setHidesWhenStopped(InterfaceValue::toBool(value).value_or(true));
    else if (key == QLatin1String("style"))
        setActivityIndicatorViewStyle(
            UIActivityIndicatorViewStyle(std::clamp(InterfaceValue::toInt(value).value_or(1), 0, 2)));
    else if (key == QLatin1String("animating")) {
        if (InterfaceValue::toBool(value).value_or(false)) startAnimating();
    } else
        return UIView::setValueForKey(key, value);
    return true;
}
