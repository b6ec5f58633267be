// The button a navigation bar or toolbar shows for one bar button item
// (or for the back button, drawn as an arrow).
#pragma once

#include "UIBarButtonItem.h"
#include "UIControl.h"

class BarButtonView : public UIControl
{
public:
    BarButtonView(const std::shared_ptr<UIBarButtonItem> &item, bool backStyle);
    std::shared_ptr<UIBarButtonItem> item() const { return m_item; }
    // The width the item needs at the bar's font.
    double preferredWidth() const;
    QColor tint() const { return m_tint; }
    void setTint(const QColor &tint) { m_tint = tint; }
    void drawContent(QPainter &painter, const CGRect &bounds) override;

private:
    std::shared_ptr<UIBarButtonItem> m_item;
    bool m_back;
    QColor m_tint = QColor(60, 70, 90);
};
