// A bar of bar button items laid out left to right; flexible spaces share
// what is left over.
#pragma once

#include "UIView.h"

class BarButtonView;
class UIBarButtonItem;

class UIToolbar : public UIView
{
public:
    UIToolbar();
    explicit UIToolbar(const CGRect &frame);

    const std::vector<std::shared_ptr<UIBarButtonItem>> &items() const { return m_items; }
    void setItems(const std::vector<std::shared_ptr<UIBarButtonItem>> &items, bool animated = false);
    QColor tintColor() const { return m_tint; }
    void setTintColor(const QColor &color);
    UIBarStyle barStyle() const { return m_style; }
    void setBarStyle(UIBarStyle style);
    // The view showing item index (a button or the item's custom view).
    UIView *viewForItem(int index) const;

    void layoutSubviews() override;
    void drawContent(QPainter &painter, const CGRect &bounds) override;
    bool setValueForKey(const QString &key, const QVariant &value) override;
    bool addNibChild(const std::shared_ptr<UIObject> &child) override;

private:
    void rebuild();
    std::vector<std::shared_ptr<UIBarButtonItem>> m_items;
    std::vector<std::shared_ptr<UIView>> m_views;
    QColor m_tint = QColor(110, 132, 162);
    UIBarStyle m_style = UIBarStyleDefault;
};
