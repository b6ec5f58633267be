/*
 * Keeps a row of buttons in step with a list of titles and marks one of them as selected. Adding
 * items only requests a layout; the layout pass then picks font size, padding and widths, sets the
 * scrollable content size and paints the selection again. A tap goes through select(), which
 * updates the selection and then tells the handler, while setSelectedIndex() changes it silently.
 */
#include "TabStripView.h"

#include "InterfaceValue.h"
#include "UIButton.h"
#include "UIFont.h"
#include "UILabel.h"

#include <QFontMetricsF>
#include <algorithm>

TabStripView::TabStripView()
    : TabStripView(CGRect(0, 0, 280, 41))
{
}

TabStripView::TabStripView(const CGRect &frame)
    : UIScrollView(frame)
{
    setShowsHorizontalScrollIndicator(false);
    setBackgroundColor(QColor(40, 44, 50));
}

void TabStripView::addItemWithTitle(const QString &title)
{
    m_titles.append(title);
    auto button = std::make_shared<UIButton>(CGRect(), UIButtonTypeCustom);
    button->setTitle(title, UIControlStateNormal);
    button->setTitleColor(QColor(200, 200, 200), UIControlStateNormal);
    button->setTitleColor(Qt::white, UIControlStateSelected);
    // The index is fixed when the button is made. It stays right because items are only appended
    // or cleared all together.
    int index = m_titles.size() - 1;
    // The strip owns the button and the button holds this handler, so a shared pointer to the
    // strip here would form a cycle.
    TabStripView *self = this;
    button->addHandler([self, index](UIControl *) { self->select(index); }, UIControlEventTouchUpInside);
    addSubview(button);
    m_buttons.push_back(button);
    setNeedsLayout();
}

void TabStripView::setItems(const QStringList &titles)
{
    for (auto &button : m_buttons)
        button->removeFromSuperview();
    m_buttons.clear();
    m_titles.clear();
    // The old index would point into the new list, so a change of items drops the selection. Set
    // the items before the selected index.
    m_selected = -1;
    for (const QString &title : titles)
        addItemWithTitle(title);
}

UIButton *TabStripView::buttonAtIndex(int index) const
{
    return index >= 0 && index < int(m_buttons.size()) ? m_buttons[size_t(index)].get() : nullptr;
}

void TabStripView::setSelectedIndex(int index)
{
    // An index out of range clears the selection instead of being clamped to the nearest item.
    m_selected = index >= 0 && index < m_titles.size() ? index : -1;
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->setSelected(int(i) == m_selected);
        m_buttons[i]->setBackgroundColor(int(i) == m_selected ? QColor(10, 148, 200) : QColor(0, 0, 0, 0));
    }
}

void TabStripView::select(int index)
{
    setSelectedIndex(index);
    if (m_handler) m_handler(this, index);
}

void TabStripView::layoutSubviews()
{
    // Every item in view when that can be had: the spacing shrinks, then the
    // type by up to two points; only a strip that cannot hold its items even
    // so keeps the full spacing and scrolls.
    constexpr double kPadding = 24, kMinimumPadding = 12;
    const double width = bounds().width(), h = bounds().height();
    const int count = int(m_buttons.size());
    double fontSize = 15, padding = kPadding;
    for (double size : { 15.0, 14.0, 13.0 }) {
        QFontMetricsF metrics(UIFont::boldSystemFontOfSize(size));
        double text = 0;
        for (const QString &title : m_titles)
            text += metrics.horizontalAdvance(title);
        // The largest size that fits with minimum padding wins. With width 280, three titles and
        // 230 of text, 230 + 36 fits, so the padding becomes min(24, 50 / 3), about 16.7.
        if (count > 0 && text + count * kMinimumPadding <= width) {
            fontSize = size;
            padding = std::min(kPadding, (width - text) / count);
            break;
        }
    }
    const QFont font = UIFont::boldSystemFontOfSize(fontSize);
    QFontMetricsF metrics(font);
    // Items as wide as the strip is high, where that still lets them all show.
    const double minimumWidth = count > 0 && h * count <= width ? h : 0;
    double x = 0;
    for (int i = 0; i < count; ++i) {
        const double w = std::max(minimumWidth, metrics.horizontalAdvance(m_titles[i]) + padding);
        UILabel *title = m_buttons[size_t(i)]->titleLabel();
        if (title->font() != font) title->setFont(font);
        m_buttons[size_t(i)]->setFrame(CGRect(x, 0, w, h));
        x += w;
    }
    setContentSize(CGSize(x, h));
    // Buttons added since the last pass have no selection colours yet, so the current index is
    // applied again.
    setSelectedIndex(m_selected);
}

bool TabStripView::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("items")) {
        setItems(value.toString().split(QLatin1Char('|')));
        return true;
    }
    if (key == QLatin1String("selectedIndex")) {
        setSelectedIndex(InterfaceValue::toInt(value).value_or(-1));
        return true;
    }
    return UIScrollView::setValueForKey(key, value);
}
