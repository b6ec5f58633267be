// A view that turns touches into control events (touch down, up inside,
// value changed, ...) and sends them as actions to its targets.
#pragma once

#include "UIView.h"

#include <functional>

class UIControl : public UIView
{
public:
    using Handler = std::function<void(UIControl *sender)>;

    UIControl();
    explicit UIControl(const CGRect &frame);

    bool isEnabled() const { return m_enabled; }
    virtual void setEnabled(bool enabled);
    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return m_highlighted; }
    virtual void setHighlighted(bool highlighted);
    unsigned state() const;
    bool isTracking() const { return m_tracking; }
    bool isTouchInside() const { return m_touchInside; }

    // A null target sends the action up the responder chain, to the first object that knows it.
    void addTarget(const std::shared_ptr<UIObject> &target, const QString &selector, unsigned events);
    // Removes the entries of that target (null: every target) and selector (empty: every one).
    void removeTarget(const UIObject *target, const QString &selector, unsigned events);
    void addHandler(Handler handler, unsigned events);
    int actionCount(unsigned events) const;
    void sendActionsForControlEvents(unsigned events);

    void touchesBegan(const UITouchSet &touches, const UIEvent &event) override;
    void touchesMoved(const UITouchSet &touches, const UIEvent &event) override;
    void touchesEnded(const UITouchSet &touches, const UIEvent &event) override;
    void touchesCancelled(const UITouchSet &touches, const UIEvent &event) override;

    bool setValueForKey(const QString &key, const QVariant &value) override;

protected:
    // Subclass hooks, with the touch's location in the control.
    virtual bool beginTracking(const CGPoint &, const UIEvent &) { return true; }
    virtual bool continueTracking(const CGPoint &, const UIEvent &) { return true; }
    virtual void endTracking(const CGPoint &, const UIEvent &) { }
    virtual void cancelTracking() { }

private:
    struct Entry {
        std::weak_ptr<UIObject> target;
        bool hasTarget;
        const UIObject *targetKey;
        QString selector;
        Handler handler;
        unsigned events;
    };
    std::vector<Entry> m_entries;
    bool m_enabled = true;
    bool m_selected = false;
    bool m_highlighted = false;
    bool m_tracking = false;
    bool m_touchInside = false;
};
