// One finger (or the mouse) on the screen: its phase, tap count and where it
// is and was, in window coordinates, converted on request into any view's.
#pragma once

#include "UITypes.h"

#include <memory>

class UIView;
class UIWindow;

class UITouch
{
public:
    UITouchPhase phase() const { return m_phase; }
    int tapCount() const { return m_tapCount; }
    double timestamp() const { return m_timestamp; }
    // The view the touch began in; it receives every later phase.
    UIView *view() const { return m_view.lock().get(); }
    std::shared_ptr<UIView> sharedView() const { return m_view.lock(); }
    UIWindow *window() const { return m_window; }

    // In the coordinates of view; the window's when view is null.
    CGPoint locationInView(const UIView *view) const;
    CGPoint previousLocationInView(const UIView *view) const;

    // Set by the window as the touch moves.
    void setPhase(UITouchPhase phase) { m_phase = phase; }
    void setTapCount(int count) { m_tapCount = count; }
    void setTimestamp(double t) { m_timestamp = t; }
    void setView(const std::shared_ptr<UIView> &view) { m_view = view; }
    void setWindow(UIWindow *window) { m_window = window; }
    void moveTo(const CGPoint &windowPoint);
    void setLocations(const CGPoint &windowPoint, const CGPoint &previous)
    {
        m_location = windowPoint;
        m_previous = previous;
    }
    CGPoint windowLocation() const { return m_location; }

private:
    UITouchPhase m_phase = UITouchPhaseBegan;
    int m_tapCount = 1;
    double m_timestamp = 0;
    std::weak_ptr<UIView> m_view;
    UIWindow *m_window = nullptr;
    CGPoint m_location;
    CGPoint m_previous;
};
