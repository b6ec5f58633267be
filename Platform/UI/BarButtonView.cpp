/*
 * Draws one bar item as a button and passes taps on to it. The item supplies title, image, style
 * and width each time they are needed, but its enabled state is copied once, in the constructor.
 * The item must not be null.
 */
#include "BarButtonView.h"

#include "UIFont.h"
#include "UIImage.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

BarButtonView::BarButtonView(const std::shared_ptr<UIBarButtonItem> &item, bool backStyle)
    : m_item(item)
    , m_back(backStyle)
{
    setEnabled(item->isEnabled());
    // The lock keeps the item alive while its action runs, even if that action drops this button.
    std::weak_ptr<UIBarButtonItem> weak = item;
    addHandler(
        [weak](UIControl *) {
            if (auto strong = weak.lock()) strong->trigger();
        },
        UIControlEventTouchUpInside);
}

// An explicit width wins, then the image width plus margins, then the title. A title 40 wide gives
// 60, or 66 with the back arrow; short titles stop at 36.
double BarButtonView::preferredWidth() const
{
    if (m_item->width() > 0) return m_item->width();
    if (m_item->image()) return m_item->image()->size().width() + 16;
    QFontMetricsF metrics(UIFont::boldSystemFontOfSize(12));
    return std::max(36.0, metrics.horizontalAdvance(m_item->displayTitle()) + (m_back ? 26 : 20));
}

void BarButtonView::drawContent(QPainter &painter, const CGRect &b)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!isEnabled()) painter.setOpacity(painter.opacity() * 0.4);
    // In a 44-high bar this leaves a body 31 high and an arrow 12 deep. Below a body height of 24
    // the arrow shrinks to half the height.
    QRectF r = b.adjusted(0.5, 6.5, -0.5, -6.5);
    if (m_item->style() != UIBarButtonItemStylePlain) {
        QPainterPath path;
        if (m_back) {
            double arrow = std::min(12.0, r.height() / 2);
            path.moveTo(r.left(), r.center().y());
            path.lineTo(r.left() + arrow, r.top());
            path.lineTo(r.right() - 4, r.top());
            path.quadTo(r.right(), r.top(), r.right(), r.top() + 4);
            path.lineTo(r.right(), r.bottom() - 4);
            path.quadTo(r.right(), r.bottom(), r.right() - 4, r.bottom());
            path.lineTo(r.left() + arrow, r.bottom());
            path.closeSubpath();
        } else {
            path.addRoundedRect(r, 5, 5);
        }
        // The Done style has a fixed blue and ignores the tint.
        QColor fill = m_item->style() == UIBarButtonItemStyleDone ? QColor(40, 100, 220) : m_tint.darker(115);
        if (isHighlighted()) fill = fill.darker(140);
        painter.fillPath(path, fill);
        painter.strokePath(path, QPen(QColor(0, 0, 0, 120), 1));
    }
    if (m_item->image()) {
        QSizeF s = m_item->image()->size();
        m_item->image()->drawInRect(painter,
            QRectF(b.center().x() - s.width() / 2, b.center().y() - s.height() / 2, s.width(), s.height()));
    } else {
        painter.setFont(UIFont::boldSystemFontOfSize(12));
        painter.setPen(Qt::white);
        // Moving only the left edge by 8 shifts the centred title 4 to the right, away from the
        // arrow tip.
        painter.drawText(m_back ? b.adjusted(8, 0, 0, 0) : b, Qt::AlignCenter | Qt::TextSingleLine,
            m_item->displayTitle());
    }
    painter.restore();
}
