// Drives the UI the way a user and the clock do, for headless tests: taps,
// drags and typing at views, the open alerts and their buttons, time steps for
// timers and animations, memory warnings, the view tree and screenshots.
#pragma once

#include "UITypes.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class AlertBaseView;
class UIView;
class UIWindow;

class TestDriver
{
public:
    // Switches the main run loop to a manual clock; restored when the driver ends.
    TestDriver();
    ~TestDriver();
    TestDriver(const TestDriver &) = delete;
    TestDriver &operator=(const TestDriver &) = delete;

    // Time: moves the clock, running due timers, animation ends and posted calls.
    void advance(double seconds);
    // Runs what is posted and lets animations end.
    void settle();

    // Input at the centre of a view (or a point in it), in its window.
    void tap(UIView *view, int tapCount = 1);
    void tapAt(UIWindow *window, const CGPoint &point, int tapCount = 1);
    void tapAtPointInView(UIView *view, const CGPoint &point, int tapCount = 1);
    void doubleTap(UIView *view);
    // A wheel turned over a point of view, delta in points (positive: down or
    // right); what the window answered (a scroll view took it).
    bool wheel(UIView *view, const CGPoint &pointInView, const CGPoint &delta);
    // A drag in steps from one point of the view to another (view coordinates).
    void drag(UIView *view, const CGPoint &from, const CGPoint &to, int steps = 10, double seconds = 0.3);
    // Types into the first responder (making view the first responder when given).
    void type(const QString &text, UIView *view = nullptr);
    void backspace(int times = 1);
    void pressReturn();

    // Alerts and action sheets that are open now, oldest first.
    std::vector<std::shared_ptr<AlertBaseView>> openAlerts() const;
    QStringList openAlertTitles() const;
    // Presses button index of the newest open alert or sheet; false when none is open.
    bool pressAlertButton(int index);

    void memoryWarning();
    void resignActive();
    void enterBackground();
    void becomeActive();
    void resizeWindow(UIWindow *window, const CGSize &size);

    // One line per view: indentation, class, frame, text, hidden.
    static QString viewTree(const UIView *root);
    // The first view below root (depth first) whose text equals text.
    static UIView *findViewWithText(UIView *root, const QString &text);
    template <class T> static std::vector<T *> findViews(UIView *root)
    {
        std::vector<T *> found;
        collect(root, [&](UIView *v) {
            if (auto t = dynamic_cast<T *>(v)) found.push_back(t);
        });
        return found;
    }
    static QString textOf(const UIView *view);
    static bool isVisibleOnScreen(const UIView *view);

    // Writes a PNG of the window as drawn now; false when it cannot be written.
    static bool screenshot(UIWindow *window, const QString &path);
    // The pixels the window shows after its pending repaints: what the Qt
    // window holds, drawn piece by piece as views changed, unlike a screenshot,
    // which draws everything anew. Null when the window is not shown.
    static QImage windowPixels(UIWindow *window);

private:
    static void collect(UIView *root, const std::function<void(UIView *)> &visit);
    UIWindow *windowOf(UIView *view) const;
    bool m_wasManual;
};
