/*
 * Connects a WindowWidget to the view tree: it routes touches, wheel steps and keys, turns the
 * window on resize and paints the focus ring. Each touch id has an entry in m_touches from
 * touchBegan() until it ends or is cancelled, holding the touch, the scroll views around it and
 * the one that captured it, if any. The hit view gets the touch calls until a scroll view captures
 * the touch. Keys go to the first responder if it takes text; otherwise space and return press the
 * control with key focus, which keyTab() moves.
 */
#include "UIWindow.h"

#include "MainRunLoop.h"
#include "UIApplication.h"
#include "UIControl.h"
#include "UIDevice.h"
#include "UIFont.h"
#include "UIScrollView.h"
#include "UITextField.h"
#include "UITextInput.h"
#include "UIViewController.h"
#include "WindowWidget.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace
{
// Both limits are exclusive and are measured from one touch down to the next, not from the first
// of a series.
constexpr double kMultiTapInterval = 0.35;
constexpr double kMultiTapDistance = 20.0;
} // namespace

UIWindow::UIWindow(const CGRect &frame)
    : UIView(frame)
{
    setBackgroundColor(Qt::black);
    m_widget = std::make_unique<WindowWidget>(this);
    // The frame holds fractional sizes and the widget whole pixels, so 320.5 becomes 321.
    m_widget->resize(int(std::lround(frame.width())), int(std::lround(frame.height())));
    UIApplication::registerWindow(this);
}

UIWindow::~UIWindow()
{
    // The application was given a raw pointer to this window, so it has to be taken back before
    // the window goes.
    UIApplication::unregisterWindow(this);
    m_widget->detach();
}

void UIWindow::makeKeyAndVisible()
{
    // Without an application the window is still shown, but it is not key.
    if (auto app = UIApplication::sharedApplication()) app->setKeyWindow(this);
    m_widget->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) m_widget->raise();
    m_widget->update();
}

QString UIWindow::title() const
{
    return m_widget->windowTitle();
}

void UIWindow::setTitle(const QString &title)
{
    m_widget->setWindowTitle(title);
}

bool UIWindow::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("title")) {
        setTitle(value.toString());
        return true;
    }
    return UIView::setValueForKey(key, value);
}

bool UIWindow::isKeyWindow() const
{
    auto app = UIApplication::sharedApplication();
    return app && app->keyWindow() == this;
}

CGRect UIWindow::applicationFrame() const
{
    auto app = UIApplication::sharedApplication();
    // With no application the status bar counts as shown, and drawContent() decides the same way,
    // so the black strip fills just the part this frame leaves out. A window lower than the bar
    // gets height 0, not a negative one.
    double top = app && app->isStatusBarHidden() ? 0 : kStatusBarHeight;
    return CGRect(0, top, bounds().width(), std::max(0.0, bounds().height() - top));
}

UIView *UIWindow::hitTest(const CGPoint &point, const UIEvent *event)
{
    UIView *hit = UIView::hitTest(point, event);
    return hit;
}

void UIWindow::drawContent(QPainter &painter, const CGRect &b)
{
    auto app = UIApplication::sharedApplication();
    if (app && app->isStatusBarHidden()) return;
    painter.fillRect(QRectF(b.left(), b.top(), b.width(), kStatusBarHeight), Qt::black);
    Q_UNUSED(painter);
}

// The event carries all the touches now in m_touches, not just the one that changed, so an entry
// must be stored before its event is made.
UIEvent UIWindow::makeEvent() const
{
    UITouchSet all;
    for (const auto &entry : m_touches)
        all.push_back(entry.second.touch);
    return UIEvent(all, MainRunLoop::main().now());
}

// The phase is set even when nobody is called, which happens when no view was hit or a scroll view
// holds the touch. The local shared pointer keeps the view alive while its handler runs.
void UIWindow::deliver(UITouchPhase phase, TouchState &state)
{
    auto view = state.touch->sharedView();
    state.touch->setPhase(phase);
    UIEvent event = makeEvent();
    UITouchSet set { state.touch };
    if (view && state.capturedBy.expired()) {
        switch (phase) {
        case UITouchPhaseBegan:
            view->touchesBegan(set, event);
            break;
        case UITouchPhaseMoved:
            view->touchesMoved(set, event);
            break;
        case UITouchPhaseEnded:
            view->touchesEnded(set, event);
            break;
        case UITouchPhaseCancelled:
            view->touchesCancelled(set, event);
            break;
        default:
            break;
        }
    }
}

bool UIWindow::wheelScrolled(const CGPoint &point, const CGPoint &delta)
{
    UIEvent probe({});
    // Goes from the innermost scroll view outward. One that returns false passes the step on to
    // the next around it.
    for (UIView *v = hitTest(point, &probe); v; v = v->superview())
        if (auto scroll = dynamic_cast<UIScrollView *>(v))
            if (scroll->scrollByWheel(delta.x(), delta.y())) return true;
    return false;
}

void UIWindow::touchBegan(int id, const CGPoint &point, int tapCount)
{
    // Hit testing needs current frames, so pending layout is done first.
    UIApplication::layoutAll();
    if (!m_keyFocus.expired()) setKeyFocus(nullptr); // a touch takes over from the keyboard
    // An id that starts again without having ended has its old touch cancelled first, so the old
    // view still gets a closing call.
    if (m_touches.count(id)) touchCancelled(id);
    double now = MainRunLoop::main().now();
    // A positive count from the caller is used as it is; otherwise it is worked out here. Touches
    // at one spot at 1.00, 1.20 and 1.60 seconds count 1, 2 and 1, since the last gap of 0.40 is
    // over the limit. A negative m_lastTapTime rules out a repeat.
    if (tapCount <= 0) {
        bool repeat = m_lastTapTime >= 0 && now - m_lastTapTime < kMultiTapInterval
            && std::hypot(point.x() - m_lastTapPoint.x(), point.y() - m_lastTapPoint.y()) < kMultiTapDistance;
        tapCount = repeat ? m_lastTapCount + 1 : 1;
    }
    m_lastTapTime = now;
    m_lastTapPoint = point;
    m_lastTapCount = tapCount;

    TouchState state;
    state.touch = std::make_shared<UITouch>();
    state.touch->setWindow(this);
    state.touch->setLocations(point, point);
    state.touch->setTapCount(tapCount);
    state.touch->setTimestamp(now);
    // Made before the new touch is stored, so it lists only the other active touches.
    UIEvent probe = makeEvent();
    UIView *hit = hitTest(point, &probe);
    if (hit) state.touch->setView(hit->sharedView());
    // Collected from the inside out, which gives inner scroll views the first chance to drag in
    // touchMoved(). A hit view that is itself a scroll view is included.
    for (UIView *v = hit; v; v = v->superview())
        if (auto scroll = dynamic_cast<UIScrollView *>(v))
            state.trackers.push_back(std::static_pointer_cast<UIScrollView>(scroll->sharedView()));
    m_touches[id] = state;
    TouchState &stored = m_touches[id];
    // The view hears of the touch before the scroll views begin to track it.
    deliver(UITouchPhaseBegan, stored);
    UIEvent event = makeEvent();
    for (auto &weak : stored.trackers)
        if (auto scroll = weak.lock()) scroll->trackBegan(*stored.touch, event);
}

void UIWindow::touchMoved(int id, const CGPoint &point)
{
    auto it = m_touches.find(id);
    if (it == m_touches.end()) return;
    TouchState &state = it->second;
    state.touch->moveTo(point);
    state.touch->setTimestamp(MainRunLoop::main().now());
    state.touch->setPhase(UITouchPhaseMoved);
    UIEvent event = makeEvent();
    // Once captured, the touch moves only its captor. Neither the view nor the other scroll views
    // hear of it.
    if (auto captor = state.capturedBy.lock()) {
        captor->trackMoved(*state.touch, event);
        return;
    }
    // The innermost scroll view that starts to drag takes the touch over; the view loses it.
    for (auto &weak : state.trackers)
        if (auto scroll = weak.lock())
            if (scroll->trackMoved(*state.touch, event)) {
                // A scroll view that was itself the hit view gets no cancel, as it goes on using
                // the touch.
                if (auto view = state.touch->sharedView(); view && view.get() != scroll.get())
                    view->touchesCancelled({ state.touch }, event);
                state.capturedBy = scroll;
                return;
            }
    deliver(UITouchPhaseMoved, state);
}

void UIWindow::touchEnded(int id, const CGPoint &point)
{
    auto it = m_touches.find(id);
    if (it == m_touches.end()) return;
    // A copy, because handlers run from here can change m_touches and a reference into it could be
    // left dangling. The entry is erased last, so the events made here still list this touch.
    TouchState state = it->second;
    state.touch->moveTo(point);
    state.touch->setTimestamp(MainRunLoop::main().now());
    deliver(UITouchPhaseEnded, state);
    state.touch->setPhase(UITouchPhaseEnded);
    UIEvent event = makeEvent();
    // One answer for all the trackers: true when any of them had captured the touch, so even those
    // that did not drag learn that it was no plain tap.
    bool owned = !state.capturedBy.expired();
    for (auto &weak : state.trackers)
        if (auto scroll = weak.lock()) scroll->trackEnded(*state.touch, event, owned);
    m_touches.erase(id);
}

void UIWindow::touchCancelled(int id)
{
    auto it = m_touches.find(id);
    if (it == m_touches.end()) return;
    TouchState state = it->second;
    // A view that lost the touch to a scroll view was cancelled then, and deliver() skips it now.
    // The trackers are told the touch was owned whether or not one had captured it.
    deliver(UITouchPhaseCancelled, state);
    state.touch->setPhase(UITouchPhaseCancelled);
    UIEvent event = makeEvent();
    for (auto &weak : state.trackers)
        if (auto scroll = weak.lock()) scroll->trackEnded(*state.touch, event, true);
    m_touches.erase(id);
}

bool UIWindow::keyTyped(const QString &text)
{
    auto input = dynamic_cast<UITextInput *>(UIResponder::firstResponder());
    // With no text input in charge, a single space presses the focused control. Other text returns
    // false as not handled.
    if (!input) return text == QLatin1String(" ") && activateKeyFocus();
    input->insertText(text);
    return true;
}

bool UIWindow::keyBackspace()
{
    auto input = dynamic_cast<UITextInput *>(UIResponder::firstResponder());
    if (!input) return false;
    input->deleteBackward();
    return true;
}

// Shift goes along with the four caret moves only; the other keys ignore it.
bool UIWindow::keyEditing(UIEditingKey key, bool shift)
{
    auto input = dynamic_cast<UITextInput *>(UIResponder::firstResponder());
    if (!input) return false;
    switch (key) {
    case UIEditingKey::Left:
        input->moveCaret(UITextCaretMove::Left, shift);
        break;
    case UIEditingKey::Right:
        input->moveCaret(UITextCaretMove::Right, shift);
        break;
    case UIEditingKey::Home:
        input->moveCaret(UITextCaretMove::LineStart, shift);
        break;
    case UIEditingKey::End:
        input->moveCaret(UITextCaretMove::LineEnd, shift);
        break;
    case UIEditingKey::Delete:
        input->deleteForward();
        break;
    case UIEditingKey::SelectAll:
        input->selectAll();
        break;
    case UIEditingKey::Copy:
        input->copy();
        break;
    case UIEditingKey::Cut:
        input->cut();
        break;
    case UIEditingKey::Paste:
        input->paste();
        break;
    }
    return true;
}

bool UIWindow::keyReturn()
{
    auto input = dynamic_cast<UITextInput *>(UIResponder::firstResponder());
    // Without a text input, return presses the focused control just as space does.
    if (!input) return activateKeyFocus();
    input->returnPressed();
    return true;
}

namespace
{
// Fields a keyboard user can reach: shown (no hidden or fully transparent
// ancestor) and able to take the keyboard.
void collectFields(UIView *view, std::vector<UITextField *> &out)
{
    if (view->isHidden() || view->alpha() <= 0.01) return;
    if (auto field = dynamic_cast<UITextField *>(view))
        if (field->canBecomeFirstResponder()) out.push_back(field);
    for (const auto &sub : view->subviews())
        collectFields(sub.get(), out);
}
} // namespace

// Walks the fields in a circle from the focused one and stops at the first that takes the
// keyboard. A field that declines it but has a touch-up action gets the key focus instead, so
// space or return can press it.
bool UIWindow::keyTab(bool backward)
{
    std::vector<UITextField *> fields;
    collectFields(this, fields);
    if (fields.empty()) return false;
    // Reading order: top to bottom, then left to right.
    auto origin = [](UITextField *f) { return f->convertPointToWindow(CGPoint(0, 0)); };
    // Fields at the same place keep their order in the tree, because the sort is stable. Heights
    // are compared exactly, so a field at y 10 on the right comes before one at y 10.5 on the
    // left.
    std::stable_sort(fields.begin(), fields.end(), [&](UITextField *a, UITextField *b) {
        CGPoint pa = origin(a), pb = origin(b);
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    UITextField *focused = dynamic_cast<UITextField *>(UIResponder::firstResponder());
    if (!focused) focused = dynamic_cast<UITextField *>(keyFocus());
    auto current = std::find(fields.begin(), fields.end(), focused);
    const int n = int(fields.size());
    // Without a current field the start is chosen so that the first step lands on an end. With
    // three fields, forward starts at 2 and reaches 0, and backward starts at 0 and reaches 2.
    int start = current == fields.end() ? (backward ? 0 : n - 1) : int(current - fields.begin());
    for (int step = 1; step <= n; ++step) {
        // The remainder of a negative number is negative in C++, so n is added and the remainder
        // taken again: -1 % 3 is -1, then 2. The last step comes back to the starting field.
        UITextField *field = fields[size_t((((start + (backward ? -step : step)) % n) + n) % n)];
        if (field->becomeFirstResponder()) {
            setKeyFocus(nullptr);
            return true;
        }
        if (field->isEnabled() && field->actionCount(UIControlEventTouchUpInside) > 0) {
            // keyFocus() answers null while there is a first responder, so the old one has to
            // resign for this focus to count.
            if (UIResponder *responder = UIResponder::firstResponder()) responder->resignFirstResponder();
            setKeyFocus(field);
            return true;
        }
    }
    return false;
}

// Checked on each read and never cleared here, so a control that was hidden has the focus again
// once it is shown.
UIControl *UIWindow::keyFocus() const
{
    // A field that has the keyboard has the focus.
    if (UIResponder::firstResponder()) return nullptr;
    auto view = m_keyFocus.lock();
    auto control = dynamic_cast<UIControl *>(view.get());
    // A control that left the window, or was hidden or disabled meanwhile, has no focus.
    if (!control || control->window() != this || !control->isEnabled()) return nullptr;
    for (UIView *v = control; v; v = v->superview())
        if (v->isHidden() || v->alpha() <= 0.01) return nullptr;
    return control;
}

void UIWindow::setKeyFocus(UIControl *control)
{
    // Held weakly, so the focus does not keep a removed control alive.
    m_keyFocus = control ? control->sharedView() : std::weak_ptr<UIView>();
    setNeedsDisplay();
}

bool UIWindow::activateKeyFocus()
{
    UIControl *control = keyFocus();
    if (!control) return false;
    // The action can remove the control from the window, so it is kept alive until the call
    // returns.
    std::shared_ptr<UIView> keep = control->sharedView();
    control->sendActionsForControlEvents(UIControlEventTouchUpInside);
    return true;
}

void UIWindow::drawKeyFocus(QPainter &painter)
{
    UIControl *control = keyFocus();
    QRectF ring;
    if (control) {
        const CGPoint origin = control->convertPointToWindow(CGPoint(0, 0));
        // The ring lies 2 outside the control: one of 100 by 30 at (10, 20) gets a ring of 104 by
        // 34 at (8, 18).
        ring = QRectF(
            origin.x() - 2, origin.y() - 2, control->bounds().width() + 4, control->bounds().height() + 4);
    }
    // The ring follows the control's model place, not its drawn one: where it
    // moved, both places are drawn again.
    if (ring != m_keyFocusRing) {
        for (const QRectF &area : { m_keyFocusRing, ring })
            if (!area.isEmpty()) m_widget->update(area.toAlignedRect().adjusted(-3, -3, 3, 3));
        m_keyFocusRing = ring;
    }
    // Stands after the update, so a ring that has just lost its control is still wiped.
    if (!control) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(40, 110, 220), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ring, 6, 6);
    painter.restore();
}

void UIWindow::windowResized(const CGSize &size)
{
    if (size == bounds().size()) return;
    auto app = UIApplication::sharedApplication();
    UIInterfaceOrientation from = app ? app->statusBarOrientation() : UIInterfaceOrientationPortrait;
    // A square window counts as portrait.
    bool portrait = size.height() >= size.width();
    // An orientation that already fits the new shape is kept, so an upside-down portrait window
    // made taller stays upside down. From portrait, 320 by 480 turned to 480 by 320 gives
    // landscape right.
    UIInterfaceOrientation to = portrait
        ? (UIInterfaceOrientationIsPortrait(from) ? from : UIInterfaceOrientationPortrait)
        : (UIInterfaceOrientationIsLandscape(from) ? from : UIInterfaceOrientationLandscapeRight);
    // Device and interface landscape are named from opposite sides, so device left goes with
    // interface right. The device is set even when the screens refuse to turn.
    UIDevice::currentDevice().setOrientation(
        UIDeviceOrientation(portrait ? UIDeviceOrientationPortrait : UIDeviceOrientationLandscapeLeft));
    setFrame(CGRect(0, 0, size.width(), size.height()));
    std::vector<UIViewController *> roots;
    // Only direct subviews with a controller count as root screens. Without any, nothing can
    // refuse the turn.
    for (auto &view : subviews())
        if (view->viewController()) roots.push_back(view->viewController());
    bool turn = to != from;
    // As on the device, the screen in front decides: a modal screen that turns
    // turns the window, whatever the screens under it would choose.
    for (auto root : roots)
        if (turn && !root->frontmostController()->shouldAutorotateToInterfaceOrientation(to)) turn = false;
    if (turn) {
        // Sent before the status bar changes, so a hook reading the status bar's orientation still
        // sees the old one. The did calls wait until the new frames are set.
        for (auto root : roots)
            root->sendWillRotate(to, 0.3);
        if (app) app->setStatusBarOrientation(to);
    }
    // Read after setFrame() and the status bar change, so it reflects the new size.
    CGRect appFrame = applicationFrame();
    for (auto root : roots) {
        // A root screen that keeps its orientation keeps its size too.
        if (turn || to == from) root->view()->setFrame(appFrame);
    }
    if (turn)
        for (auto root : roots)
            root->sendDidRotate(from);
    UIApplication::layoutAll();
}

QImage UIWindow::grabImage()
{
    UIApplication::layoutAll();
    // Rounded up so that a fractional last row or column is not cut off.
    QImage image(int(std::ceil(bounds().width())), int(std::ceil(bounds().height())),
        QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    render(painter);
    // Drawn after the views so that the ring lies on top of them.
    drawKeyFocus(painter);
    return image;
}
