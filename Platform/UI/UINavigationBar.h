// The bar at the top of a navigation controller: a tinted gradient with the
// top screen's title, its left and right buttons, or a back button.
#pragma once

#include "UIView.h"

class BarButtonView;
class UIBarButtonItem;
class UINavigationController;

class UINavigationBar : public UIView
{
public:
    static constexpr double kHeight = 44.0;

    explicit UINavigationBar(UINavigationController *controller);

    // The chosen tint; invalid when none was chosen (the bar then follows its style).
    QColor tintColor() const;
    void setTintColor(const QColor &color);
    // The colour the bar is drawn in: its tint, else black for the black style, else the default blue-grey.
    QColor barColor() const;
    UIBarStyle barStyle() const { return m_style; }
    void setBarStyle(UIBarStyle style);
    // Rebuilds the buttons from the controller's stack.
    void refresh();
    QString shownTitle() const { return m_title; }
    BarButtonView *leftButton() const { return m_left.get(); }
    BarButtonView *rightButton() const { return m_right.get(); }

    void layoutSubviews() override;
    void drawContent(QPainter &painter, const CGRect &bounds) override;
    bool setValueForKey(const QString &key, const QVariant &value) override;

private:
    UINavigationController *m_controller;
    QColor m_tint;
    bool m_tintSet = false;
    UIBarStyle m_style = UIBarStyleDefault;
    QString m_title;
    std::shared_ptr<BarButtonView> m_left;
    std::shared_ptr<BarButtonView> m_right;
    std::shared_ptr<UIBarButtonItem> m_backItem;
};
