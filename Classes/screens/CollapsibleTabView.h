// A panel with a 32-point handle that collapses it to the handle and expands
// it again (toward its top or bottom edge by its resizing mask), with a tick
// that turns over at each change.
#pragma once

#include "CollapsibleTabViewDelegate.h"
#include "Platform/UI/UIView.h"

class UIButton;
class UIImageView;

class CollapsibleTabView : public UIView
{
public:
    static constexpr double kHandleHeight = 32.0;

    CollapsibleTabView() = default; // from an interface file: awakeFromNib sets it up
    explicit CollapsibleTabView(const CGRect &frame);
    ~CollapsibleTabView() override;

    bool collapsed() const { return m_collapsed; }
    void setCollapsed(bool collapsed);
    void collapserButtonTouched(UIObject *sender);
    void docollape(bool collapsed, bool animated);
    void positionCollapserButton();
    void setBackgroundColor(const QColor &color) override;

    CGRect expandedRect() const { return m_expandedRect; }
    UIButton *collapserButton() const { return m_collapserButton.get(); }
    UIView *backgroundView() const { return m_backgroundView.get(); }
    UIImageView *tickImage() const { return m_tickImage.get(); }
    std::shared_ptr<CollapsibleTabViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<CollapsibleTabViewDelegate> &delegate) { m_delegate = delegate; }

    void awakeFromNib() override;
    void drawRect(DrawingContext &context, const CGRect &rect) override;
    bool performAction(const QString &selector, UIObject *sender) override;

private:
    void setUp();
    void turnTick(double radians);

    std::shared_ptr<UIButton> m_collapserButton;
    bool m_collapsed = false;
    CGRect m_expandedRect;
    std::shared_ptr<UIView> m_backgroundView;
    std::shared_ptr<UIImageView> m_tickImage;
    std::weak_ptr<CollapsibleTabViewDelegate> m_delegate;
};
