// The top of a view tree, backed by one Qt window. It draws the tree, routes
// mouse, touch and key input to views as touches and typed text, and turns
// window resizes into orientation changes of its root view controllers.
#pragma once

#include "UITextInput.h"
#include "UIView.h"

#include <QHash>
#include <map>
#include <memory>

class QImage;
class UIControl;
class UIScrollView;
class WindowWidget;

class UIWindow : public UIView
{
public:
    explicit UIWindow(const CGRect &frame);
    ~UIWindow() override;

    void makeKeyAndVisible();
    bool isKeyWindow() const;
    WindowWidget *widget() const { return m_widget.get(); }
    // The title of the Qt window (the product's name, from the interface file).
    QString title() const;
    void setTitle(const QString &title);
    bool setValueForKey(const QString &key, const QVariant &value) override;

    // The area below the status bar, in window coordinates.
    CGRect applicationFrame() const;
    static constexpr double kStatusBarHeight = 20.0;

    // Input, in window coordinates; the widget and the test driver call these.
    // id names a finger (the mouse is 0); tapCount 0 lets the window count taps.
    void touchBegan(int id, const CGPoint &point, int tapCount = 0);
    void touchMoved(int id, const CGPoint &point);
    void touchEnded(int id, const CGPoint &point);
    void touchCancelled(int id);
    // A mouse wheel or touchpad scroll over point: delta in points of content
    // to move (positive: towards the end). The innermost scroll view under the
    // point that can move along the wheel's main axis takes it. False when none.
    bool wheelScrolled(const CGPoint &point, const CGPoint &delta);
    bool keyTyped(const QString &text);
    bool keyBackspace();
    bool keyReturn();
    // Arrows, Home, End, Delete and the clipboard keys, to the field being
    // edited (shift: the selection grows). False when no field is editing.
    bool keyEditing(UIEditingKey key, bool shift = false);
    // Tab and Shift-Tab on the desktop: the next (or previous) field of the
    // window that can take the keyboard, in reading order. False when none.
    // A field that takes no typing but acts on a tap (the region choice) gets
    // the keyboard focus instead; Return, Enter or Space then taps it.
    bool keyTab(bool backward);
    UIControl *keyFocus() const;
    // The ring around the keyboard focus, drawn over the view tree.
    void drawKeyFocus(QPainter &painter);

    // The window's size changed (a resize of the Qt window, or a test).
    void windowResized(const CGSize &size);

    // Renders the whole window as it is drawn now.
    QImage grabImage();

    UIView *hitTest(const CGPoint &point, const UIEvent *event) override;
    void drawContent(QPainter &painter, const CGRect &bounds) override;

private:
    struct TouchState {
        std::shared_ptr<UITouch> touch;
        std::weak_ptr<UIScrollView> capturedBy; // a scroll view that took the touch over
        std::vector<std::weak_ptr<UIScrollView>> trackers;
    };
    UIEvent makeEvent() const;
    void deliver(UITouchPhase phase, TouchState &state);
    bool activateKeyFocus();
    void setKeyFocus(UIControl *control);

    std::unique_ptr<WindowWidget> m_widget;
    std::map<int, TouchState> m_touches;
    std::weak_ptr<UIView> m_keyFocus;
    QRectF m_keyFocusRing; // where drawKeyFocus last drew the ring
    double m_lastTapTime = -1;
    CGPoint m_lastTapPoint;
    int m_lastTapCount = 0;
};
