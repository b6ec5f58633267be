/*
 * Lays out, draws and hit-tests a row of equally wide tabs. Drawing and touch both take their
 * rectangles from itemRect, so the lit area and the tapped area agree. A tap only reports its
 * index to the handler; the highlight moves when setSelectedIndex is called.
 */
#include "UITabBar.h"

#include "UIFont.h"
#include "UIImage.h"
#include "UITabBarItem.h"

#include <QLinearGradient>
#include <QPainter>

UITabBar::UITabBar()
{
    // Stretches with the parent's width and stays at its distance from the bottom edge.
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
}

void UITabBar::setItems(const std::vector<UITabBarItem *> &items)
{
    // The bar doesn't own the items but reads them at each drawing, so they must live until they
    // are replaced here.
    m_items = items;
    setNeedsDisplay();
}

void UITabBar::setSelectedIndex(int index)
{
    m_selected = index;
    setNeedsDisplay();
}

CGRect UITabBar::itemRect(int index) const
{
    if (m_items.empty()) return CGRect();
    // Tabs get at most 120 points each and the group is centred: in 320 points, 2 tabs are 120
    // wide from x 40, 5 tabs are 64 wide from x 0.
    double w = std::min(bounds().width() / double(m_items.size()), 120.0);
    double x0 = (bounds().width() - w * double(m_items.size())) / 2;
    return CGRect(x0 + index * w, 0, w, bounds().height());
}

void UITabBar::touchesBegan(const UITouchSet &touches, const UIEvent &)
{
    if (touches.empty()) return;
    CGPoint p = touches.front()->locationInView(this);
    for (int i = 0; i < int(m_items.size()); ++i)
        if (itemRect(i).contains(p) && m_handler) {
            m_handler(i);
            return;
        }
}

void UITabBar::drawContent(QPainter &painter, const CGRect &b)
{
    QLinearGradient gradient(b.topLeft(), b.bottomLeft());
    gradient.setColorAt(0, QColor(60, 60, 60));
    gradient.setColorAt(0.5, QColor(22, 22, 22));
    gradient.setColorAt(1, QColor(0, 0, 0));
    painter.fillRect(b, gradient);
    painter.save();
    painter.setFont(UIFont::boldSystemFontOfSize(10));
    for (int i = 0; i < int(m_items.size()); ++i) {
        CGRect r = itemRect(i);
        bool selected = i == m_selected;
        if (selected) painter.fillRect(r.adjusted(2, 2, -2, -2), QColor(255, 255, 255, 36));
        if (auto image = m_items[i]->image) {
            // Fitted into 30 by 30 with its proportions kept: 60 by 40 is drawn as 30 by 20.
            QSizeF s = image->size().scaled(30, 30, Qt::KeepAspectRatio);
            QRectF target(r.center().x() - s.width() / 2, r.top() + 4, s.width(), s.height());
            painter.setOpacity(selected ? 1.0 : 0.55);
            image->drawInRect(painter, target);
            if (selected) painter.fillRect(target, QColor(10, 148, 200, 0));
            painter.setOpacity(1.0);
        }
        painter.setPen(selected ? QColor(255, 255, 255) : QColor(150, 150, 150));
        painter.drawText(QRectF(r.left(), r.bottom() - 15, r.width(), 13),
            Qt::AlignCenter | Qt::TextSingleLine, m_items[i]->title);
    }
    painter.restore();
}
