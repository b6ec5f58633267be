/*
 * Keeps two lists in step, the items and the views that show them, and places those views left to
 * right inside the bar. A change of items, tint or style goes through rebuild, which drops the old
 * views, makes new ones, hooks every item's change handler and lays out at once. layoutSubviews
 * then pairs item and view by index, so the lists must have the same length and order when it
 * runs.
 */
#include "UIToolbar.h"

#include "BarButtonView.h"
#include "InterfaceValue.h"

#include <QLinearGradient>
#include <QPainter>

UIToolbar::UIToolbar()
    : UIToolbar(CGRect(0, 0, 320, 44))
{
}

UIToolbar::UIToolbar(const CGRect &frame)
    : UIView(frame)
{
}

void UIToolbar::setItems(const std::vector<std::shared_ptr<UIBarButtonItem>> &items, bool)
{
    m_items = items;
    rebuild();
}

bool UIToolbar::addNibChild(const std::shared_ptr<UIObject> &child)
{
    if (auto item = std::dynamic_pointer_cast<UIBarButtonItem>(child)) {
        m_items.push_back(item);
        rebuild();
        return true;
    }
    return UIView::addNibChild(child);
}

void UIToolbar::rebuild()
{
    for (auto &view : m_views)
        if (view) view->removeFromSuperview();
    // The views are made anew even for a change of colour, because a button is given its tint only
    // here.
    m_views.clear();
    for (auto &item : m_items) {
        std::shared_ptr<UIView> view;
        if (item->customView())
            view = item->customView();
        else if (!item->isSpace()) {
            auto button = std::make_shared<BarButtonView>(item, false);
            button->setTint(m_style == UIBarStyleBlack ? QColor(40, 40, 40) : m_tint);
            view = button;
        }
        if (view) addSubview(view);
        // The handler holds the bar weakly, so an item that outlives the bar does not keep it
        // alive, and a late change does nothing.
        std::weak_ptr<UIView> weak = sharedView();
        item->setChangeHandler([weak] {
            if (auto self = weak.lock()) self->setNeedsLayout();
        });
        // A space adds a null view here, which keeps m_views[i] matched to m_items[i].
        m_views.push_back(view);
    }
    setNeedsLayout();
    layoutIfNeeded();
}

UIView *UIToolbar::viewForItem(int index) const
{
    return index >= 0 && index < int(m_views.size()) ? m_views[size_t(index)].get() : nullptr;
}

// Two passes: the first adds up the fixed widths, the second places the views. On a 320 wide bar
// with two 50 wide buttons around one flexible space, fixed is 6 + 56 + 56 = 118 and the share is
// 202, so the buttons start at 6 and 264 and the last ends 6 short of the edge.
void UIToolbar::layoutSubviews()
{
    const double gap = 6;
    double fixed = gap, flexible = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        auto &item = m_items[i];
        if (item->systemItem() == UIBarButtonSystemItemFlexibleSpace)
            ++flexible;
        else if (m_views[i] && !item->customView())
            fixed += static_cast<BarButtonView *>(m_views[i].get())->preferredWidth() + gap;
        else if (m_views[i])
            fixed += m_views[i]->frame().width() + gap;
        else
            fixed += item->width();
    }
    // When the items are wider than the bar the share is 0, and they run on past the right edge
    // without overlapping.
    double share = flexible > 0 ? std::max(0.0, bounds().width() - fixed) / flexible : 0;
    double x = gap;
    for (size_t i = 0; i < m_items.size(); ++i) {
        auto &item = m_items[i];
        if (item->systemItem() == UIBarButtonSystemItemFlexibleSpace) {
            x += share;
            continue;
        }
        if (!m_views[i]) {
            x += item->width();
            continue;
        }
        if (auto button = std::dynamic_pointer_cast<BarButtonView>(m_views[i])) {
            button->setEnabled(item->isEnabled());
            double w = button->preferredWidth();
            button->setFrame(CGRect(x, 0, w, bounds().height()));
            x += w + gap;
        } else {
            CGRect f = m_views[i]->frame();
            // A custom view keeps its own size and is centred vertically, while a button is
            // stretched to the bar's height.
            m_views[i]->setFrame(CGRect(x, (bounds().height() - f.height()) / 2, f.width(), f.height()));
            x += f.width() + gap;
        }
    }
}

void UIToolbar::setTintColor(const QColor &color)
{
    m_tint = color;
    rebuild();
}

void UIToolbar::setBarStyle(UIBarStyle style)
{
    m_style = style;
    rebuild();
}

void UIToolbar::drawContent(QPainter &painter, const CGRect &b)
{
    QColor base = m_style == UIBarStyleBlack ? QColor(20, 20, 20) : m_tint;
    QLinearGradient gradient(b.topLeft(), b.bottomLeft());
    gradient.setColorAt(0, base.lighter(135));
    gradient.setColorAt(1, base.darker(120));
    painter.fillRect(b, gradient);
}

bool UIToolbar::setValueForKey(const QString &key, const QVariant &value)
{
    // A known key counts as handled even when its value can't be read; the tint then stays as it
    // was.
    if (key == QLatin1String("tintColor")) {
        if (auto c = InterfaceValue::toColor(value)) setTintColor(*c);
        return true;
    }
    if (key == QLatin1String("barStyle")) {
        setBarStyle(InterfaceValue::toInt(value).value_or(0) == 1 ? UIBarStyleBlack : UIBarStyleDefault);
        return true;
    }
    return UIView::setValueForKey(key, value);
}
