// The bar of a tab bar controller: one item per tab (image and title), the
// selected one lit; a tap selects a tab.
#pragma once

#include "UIView.h"

#include <functional>

class UITabBarItem;

class UITabBar : public UIView
{
public:
    static constexpr double kHeight = 49.0;

    UITabBar();
    void setItems(const std::vector<UITabBarItem *> &items);
    int itemCount() const { return int(m_items.size()); }
    int selectedIndex() const { return m_selected; }
    void setSelectedIndex(int index);
    // The bounds of the item at index, in the bar's coordinates.
    CGRect itemRect(int index) const;
    void setSelectionHandler(std::function<void(int)> handler) { m_handler = std::move(handler); }

    void touchesBegan(const UITouchSet &touches, const UIEvent &event) override;
    void touchesEnded(const UITouchSet &, const UIEvent &) override { }
    void drawContent(QPainter &painter, const CGRect &bounds) override;

private:
    std::vector<UITabBarItem *> m_items;
    int m_selected = -1;
    std::function<void(int)> m_handler;
};
