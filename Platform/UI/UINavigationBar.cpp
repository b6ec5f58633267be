/*
 * Builds and paints the bar from the state of its navigation controller. refresh() does the main
 * work: it drops the old buttons, reads the navigation item of the last controller in the stack,
 * makes new button views, tints them, places them and asks for a repaint. drawContent() then uses
 * the button frames to keep the title clear of them, so layout has to come before painting. The
 * controller is held as a plain pointer and used unchecked, so it must be alive whenever refresh()
 * runs.
 */
#include "UINavigationBar.h"

#include "BarButtonView.h"
#include "InterfaceValue.h"
#include "UIFont.h"
#include "UINavigationController.h"

#include <QLinearGradient>
#include <QPainter>

namespace
{
QColor defaultTint()
{
    return QColor(110, 132, 162);
}
} // namespace

UINavigationBar::UINavigationBar(UINavigationController *controller)
    : m_controller(controller)
{
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
}

void UINavigationBar::setTintColor(const QColor &color)
{
    m_tint = color;
    // An invalid colour clears the tint, and barColor() then falls back to the bar style.
    m_tintSet = color.isValid();
    // A repaint alone would not do, because the buttons get their tint only in refresh().
    refresh();
}

QColor UINavigationBar::tintColor() const
{
    return m_tintSet ? m_tint : QColor();
}

QColor UINavigationBar::barColor() const
{
    // A tint chosen for the bar colours it whatever its style; the black
    // style only darkens a bar that has none.
    if (m_tintSet) return m_tint;
    return m_style == UIBarStyleBlack ? QColor(20, 20, 20) : defaultTint();
}

void UINavigationBar::setBarStyle(UIBarStyle style)
{
    m_style = style;
    setNeedsDisplay();
}

void UINavigationBar::refresh()
{
    // The bar's view tree holds the buttons too, so they are taken out of it before the members
    // are reset.
    if (m_left) m_left->removeFromSuperview();
    if (m_right) m_right->removeFromSuperview();
    m_left.reset();
    m_right.reset();
    m_title.clear();
    auto stack = m_controller->viewControllers();
    if (!stack.empty()) {
        UINavigationItem *item = stack.back()->navigationItem();
        m_title = item->title();
        // The screen's own left button wins over a back button. Otherwise a back button needs a
        // screen below: with two in the stack, index 2 - 2 = 0 is the one it names.
        if (item->leftBarButtonItem()) {
            m_left = std::make_shared<BarButtonView>(item->leftBarButtonItem(), false);
        } else if (stack.size() > 1 && !item->hidesBackButton()) {
            UIViewController *previous = stack[stack.size() - 2].get();
            auto back = previous->navigationItem()->backBarButtonItem();
            // Only the title of the back item is used; the action is always the pop below. An
            // empty title becomes "Back".
            QString title = back ? back->title() : previous->navigationItem()->title();
            m_backItem = UIBarButtonItem::withTitle(title.isEmpty() ? QStringLiteral("Back") : title,
                UIBarButtonItemStyleBordered, nullptr, QString());
            UINavigationController *controller = m_controller;
            m_backItem->setHandler(
                [controller](UIBarButtonItem *) { controller->popViewControllerAnimated(true); });
            m_left = std::make_shared<BarButtonView>(m_backItem, true);
        }
        if (item->rightBarButtonItem())
            m_right = std::make_shared<BarButtonView>(item->rightBarButtonItem(), false);
    }
    for (auto *button : { m_left.get(), m_right.get() })
        if (button) {
            // On an untinted black bar the buttons get 40, 40, 40, a little lighter than the bar's
            // 20, 20, 20.
            button->setTint(!m_tintSet && m_style == UIBarStyleBlack ? QColor(40, 40, 40) : barColor());
            addSubview(button->sharedView());
        }
    layoutSubviews();
    setNeedsDisplay();
}

void UINavigationBar::layoutSubviews()
{
    CGRect b = bounds();
    // No button takes more than a third of the bar. At width 320 the limit is about 106.7, so a
    // preferred 150 is cut to that and a preferred 60 stays 60.
    if (m_left) m_left->setFrame(CGRect(5, 0, std::min(m_left->preferredWidth(), b.width() / 3), b.height()));
    if (m_right) {
        double w = std::min(m_right->preferredWidth(), b.width() / 3);
        m_right->setFrame(CGRect(b.width() - 5 - w, 0, w, b.height()));
    }
}

void UINavigationBar::drawContent(QPainter &painter, const CGRect &b)
{
    const QColor base = barColor();
    QLinearGradient gradient(b.topLeft(), b.bottomLeft());
    gradient.setColorAt(0, base.lighter(135));
    gradient.setColorAt(0.5, base);
    gradient.setColorAt(1, base.darker(125));
    painter.fillRect(b, gradient);
    painter.fillRect(QRectF(b.left(), b.bottom() - 1, b.width(), 1), QColor(0, 0, 0, 140));
    painter.save();
    painter.setFont(UIFont::boldSystemFontOfSize(20));
    QFontMetricsF metrics(painter.font());
    // The wider side sets the inset for both sides, which keeps the title centred on the bar. With
    // only a left button from 5 to 65, the inset is 65 + 6 = 71 and a 320 wide bar leaves 178 for
    // the title.
    double inset = std::max(m_left ? m_left->frame().right() : 0.0,
                       m_right ? b.width() - m_right->frame().left() : 0.0)
        + 6;
    QRectF textRect = b.adjusted(inset, 0, -inset, 0);
    QString shown = metrics.elidedText(m_title, Qt::ElideRight, textRect.width());
    painter.setPen(QColor(0, 0, 0, 110));
    // The dark copy goes one unit higher and is drawn first, so the white text lies over it.
    painter.drawText(textRect.translated(0, -1), Qt::AlignCenter | Qt::TextSingleLine, shown);
    painter.setPen(Qt::white);
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, shown);
    painter.restore();
}

bool UINavigationBar::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("tintColor")) {
        // An unreadable colour leaves the tint as it was, but the key still counts as known.
        if (auto c = InterfaceValue::toColor(value)) setTintColor(*c);
        return true;
    }
    if (key == QLatin1String("barStyle")) {
        setBarStyle(UIBarStyle(InterfaceValue::toInt(value).value_or(0) == 1 ? 1 : 0));
        return true;
    }
    return UIView::setValueForKey(key, value);
}
