/*
 * Keeps a list of entries, each a target with a selector or else a handler, with a mask of the
 * events it wants, and turns touches into masks sent through that list. The touch methods update
 * the control's state first and send last, so an action that asks the control sees the new state.
 * While disabled, the control ignores touches that begin, move or end, but a cancel still clears
 * tracking and highlight.
 */
#include "UIControl.h"

#include "InterfaceValue.h"

UIControl::UIControl() = default;

UIControl::UIControl(const CGRect &frame)
    : UIView(frame)
{
}

void UIControl::setEnabled(bool enabled)
{
    m_enabled = enabled;
    setNeedsDisplay();
}

void UIControl::setSelected(bool selected)
{
    m_selected = selected;
    setNeedsDisplay();
}

void UIControl::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    setNeedsDisplay();
}

unsigned UIControl::state() const
{
    // The states are bits that add up: a disabled, selected control returns both bits together.
    unsigned s = UIControlStateNormal;
    if (m_highlighted) s |= UIControlStateHighlighted;
    if (!m_enabled) s |= UIControlStateDisabled;
    if (m_selected) s |= UIControlStateSelected;
    return s;
}

void UIControl::addTarget(const std::shared_ptr<UIObject> &target, const QString &selector, unsigned events)
{
    for (auto &entry : m_entries)
        if (entry.handler == nullptr && entry.targetKey == target.get() && entry.selector == selector) {
            entry.events |= events; // one entry per target and action, as the platform keeps them
            return;
        }
    // The target is held weakly, so the control does not keep it alive; targetKey is only
    // compared, never dereferenced. hasTarget records that a target was given, which an expired
    // weak pointer could no longer tell.
    m_entries.push_back(Entry { target, target != nullptr, target.get(), selector, nullptr, events });
}

void UIControl::removeTarget(const UIObject *target, const QString &selector, unsigned events)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Entries made by addHandler() never match, not even with a null target and an empty
        // selector.
        bool match = !it->handler && (!target || it->targetKey == target)
            && (selector.isEmpty() || it->selector == selector);
        // Only the given events are taken away: an entry for touch down and touch up inside that
        // loses touch down stays for the other, and goes once its mask is 0.
        if (match) it->events &= ~events;
        if (it->events == 0)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

void UIControl::addHandler(Handler handler, unsigned events)
{
    m_entries.push_back(Entry { {}, false, nullptr, QString(), std::move(handler), events });
}

int UIControl::actionCount(unsigned events) const
{
    int count = 0;
    for (const auto &entry : m_entries)
        if (entry.events & events) ++count;
    return count;
}

void UIControl::sendActionsForControlEvents(unsigned events)
{
    std::shared_ptr<UIView> keep = sharedView(); // an action may release the control
    // An action may add or remove entries, which would upset a loop over the live list; such
    // changes count from the next send.
    const std::vector<Entry> entries = m_entries;
    for (const auto &entry : entries) {
        if (!(entry.events & events)) continue;
        if (entry.handler) {
            entry.handler(this);
            continue;
        }
        // A target that has died is skipped. Without this branch its action would wander up the
        // responder chain as if no target had been named.
        if (entry.hasTarget) {
            if (auto target = entry.target.lock()) target->performAction(entry.selector, this);
            continue;
        }
        // The search starts at the control itself and ends at the first responder whose
        // performAction() returns true.
        for (UIResponder *r = this; r; r = r->nextResponder())
            if (r->performAction(entry.selector, this)) break;
    }
}

void UIControl::touchesBegan(const UITouchSet &touches, const UIEvent &event)
{
    if (!m_enabled || touches.empty()) return;
    CGPoint p = touches.front()->locationInView(this);
    m_tracking = beginTracking(p, event);
    m_touchInside = true;
    setHighlighted(true);
    unsigned events = UIControlEventTouchDown;
    // Both bits go out in one send, so an entry that wants both runs once for a second tap.
    if (touches.front()->tapCount() > 1) events |= UIControlEventTouchDownRepeat;
    sendActionsForControlEvents(events);
}

void UIControl::touchesMoved(const UITouchSet &touches, const UIEvent &event)
{
    if (!m_enabled || touches.empty()) return;
    CGPoint p = touches.front()->locationInView(this);
    // The platform's touch slop: a finger counts as inside a little beyond the edges.
    bool inside = bounds().adjusted(-70, -70, 70, 70).contains(p);
    // Once a hook returns false it is not asked again during this touch; highlight and drag events
    // carry on regardless.
    if (m_tracking) m_tracking = continueTracking(p, event);
    unsigned events = inside ? UIControlEventTouchDragInside : UIControlEventTouchDragOutside;
    // Enter and exit are added only on a crossing: with bounds 100 wide, moving from x = 160 to x
    // = 180 passes the limit of 170 and sends drag outside with drag exit.
    if (inside != m_touchInside)
        events |= inside ? UIControlEventTouchDragEnter : UIControlEventTouchDragExit;
    m_touchInside = inside;
    setHighlighted(inside);
    sendActionsForControlEvents(events);
}

void UIControl::touchesEnded(const UITouchSet &touches, const UIEvent &event)
{
    if (!m_enabled || touches.empty()) return;
    CGPoint p = touches.front()->locationInView(this);
    bool inside = bounds().adjusted(-70, -70, 70, 70).contains(p);
    if (m_tracking) endTracking(p, event);
    m_tracking = false;
    setHighlighted(false);
    sendActionsForControlEvents(inside ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside);
}

void UIControl::touchesCancelled(const UITouchSet &, const UIEvent &)
{
    if (m_tracking) cancelTracking();
    m_tracking = false;
    setHighlighted(false);
    sendActionsForControlEvents(UIControlEventTouchCancel);
}

bool UIControl::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("enabled"))
        setEnabled(InterfaceValue::toBool(value).value_or(true));
    else if (key == QLatin1String("selected"))
        setSelected(InterfaceValue::toBool(value).value_or(false));
    else if (key == QLatin1String("highlighted"))
        setHighlighted(InterfaceValue::toBool(value).value_or(false));
    else
        return UIView::setValueForKey(key, value);
    return true;
}
