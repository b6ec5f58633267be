/*
 * Feeds touches, text and lifecycle events into the UI and moves a manual clock so that their
 * effects happen at known times. Input methods lay out the views first where positions matter,
 * send the event to the window or first responder, and then advance the clock, often by zero, to
 * run what the event posted. The static helpers read the result back: they walk the view tree,
 * compare texts and capture images.
 */
#include "TestDriver.h"

#include "AlertBaseView.h"
#include "MainRunLoop.h"
#include "UIApplication.h"
#include "UIButton.h"
#include "UILabel.h"
#include "UITextField.h"
#include "UIViewAnimator.h"
#include "UIWindow.h"
#include "WindowWidget.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cxxabi.h>
#include <functional>
#include <typeinfo>

// The earlier clock mode is remembered rather than assumed to be real, so a driver created while
// the clock is already manual leaves it manual when it ends.
TestDriver::TestDriver()
    : m_wasManual(MainRunLoop::main().isManualClock())
{
    MainRunLoop::main().setManualClock(true);
}

TestDriver::~TestDriver()
{
    MainRunLoop::main().setManualClock(m_wasManual);
}

void TestDriver::advance(double seconds)
{
    // The order matters: timers and callbacks run first and may change views, layout then settles
    // the frames, and the animator refreshes last on top of the final layout.
    MainRunLoop::main().advance(seconds);
    UIApplication::layoutAll();
    UIViewAnimator::shared().refreshFrame(); // the windows show the animations at the new time
}

void TestDriver::settle()
{
    advance(2.0);
}

UIWindow *TestDriver::windowOf(UIView *view) const
{
    if (!view) return nullptr;
    return view->window();
}

void TestDriver::tapAt(UIWindow *window, const CGPoint &point, int tapCount)
{
    if (!window) return;
    // Hit testing depends on current frames, so pending layout is done before the finger goes
    // down.
    UIApplication::layoutAll();
    window->touchBegan(0, point, tapCount);
    // The touch is held for 0.05 s, so timers due within that time run while the finger is still
    // down.
    advance(0.05);
    window->touchEnded(0, point);
    advance(0.0);
}

void TestDriver::tapAtPointInView(UIView *view, const CGPoint &point, int tapCount)
{
    tapAt(windowOf(view), view->convertPointToWindow(point), tapCount);
}

bool TestDriver::wheel(UIView *view, const CGPoint &pointInView, const CGPoint &delta)
{
    UIWindow *window = view ? windowOf(view) : nullptr;
    if (!window) return false;
    UIApplication::layoutAll();
    return window->wheelScrolled(view->convertPointToWindow(pointInView), delta);
}

void TestDriver::tap(UIView *view, int tapCount)
{
    if (!view) return;
    // Layout may resize the view, so it has to come before the centre of the bounds is read.
    UIApplication::layoutAll();
    tapAtPointInView(view, view->bounds().center(), tapCount);
}

void TestDriver::doubleTap(UIView *view)
{
    // Two complete touches with rising tap counts, so the view also receives the single tap that
    // comes before the double one.
    tap(view, 1);
    tap(view, 2);
}

void TestDriver::drag(UIView *view, const CGPoint &from, const CGPoint &to, int steps, double seconds)
{
    UIWindow *window = windowOf(view);
    if (!window) return;
    // At least one step, because the time and the distance are both divided by this number.
    steps = std::max(1, steps);
    UIApplication::layoutAll();
    // Both ends are placed in the window before the drag: a scroll view moves
    // its own coordinates while it scrolls, a finger does not follow them.
    const CGPoint start = view->convertPointToWindow(from);
    const CGPoint end = view->convertPointToWindow(to);
    window->touchBegan(0, start, 1);
    for (int i = 1; i <= steps; ++i) {
        advance(seconds / steps);
        // Positions are computed from the start and not added up, so the last move lands on the
        // end. With 10 steps from y 100 to y 0 in 0.3 s, the moves are at 90, 80 and so on down to
        // 0, each 0.03 s apart.
        window->touchMoved(0, start + (end - start) * (double(i) / steps));
    }
    window->touchEnded(0, end);
    advance(0.0);
}

void TestDriver::type(const QString &text, UIView *view)
{
    if (view) view->becomeFirstResponder();
    // Looked up after the focus change, so the text goes to whatever really holds the focus. If
    // that takes no text input, nothing is typed.
    auto input = dynamic_cast<UITextInput *>(UIResponder::firstResponder());
    if (!input) return;
    for (QChar c : text)
        input->insertText(QString(c));
    advance(0.0);
}

void TestDriver::backspace(int times)
{
    auto input = dynamic_cast<UITextInput *>(UIResponder::firstResponder());
    for (int i = 0; input && i < times; ++i)
        input->deleteBackward();
    advance(0.0);
}

void TestDriver::pressReturn()
{
    if (auto input = dynamic_cast<UITextInput *>(UIResponder::firstResponder())) input->returnPressed();
    advance(0.0);
}

std::vector<std::shared_ptr<AlertBaseView>> TestDriver::openAlerts() const
{
    return AlertBaseView::openPanels();
}

QStringList TestDriver::openAlertTitles() const
{
    QStringList titles;
    for (auto &alert : openAlerts())
        titles << alert->title();
    return titles;
}

bool TestDriver::pressAlertButton(int index)
{
    // This list holds shared pointers, so the alert stays alive through the press even if pressing
    // closes it. The newest is at the back.
    auto alerts = openAlerts();
    if (alerts.empty() || index < 0 || index >= alerts.back()->numberOfButtons()) return false;
    alerts.back()->pressButtonAtIndex(index);
    advance(0.0);
    return true;
}

void TestDriver::memoryWarning()
{
    if (auto app = UIApplication::sharedApplication()) app->receiveMemoryWarning();
    advance(0.0);
}

void TestDriver::resignActive()
{
    if (auto app = UIApplication::sharedApplication()) app->resignActive();
    advance(0.0);
}

void TestDriver::enterBackground()
{
    if (auto app = UIApplication::sharedApplication()) app->enterBackground();
    advance(0.0);
}

void TestDriver::becomeActive()
{
    if (auto app = UIApplication::sharedApplication()) app->becomeActive();
    advance(0.0);
}

void TestDriver::resizeWindow(UIWindow *window, const CGSize &size)
{
    window->windowResized(size);
    advance(0.0);
}

void TestDriver::collect(UIView *root, const std::function<void(UIView *)> &visit)
{
    if (!root) return;
    visit(root);
    // Iterates over a copy that shares ownership, so a visitor may add or remove subviews without
    // breaking the loop. Parents are visited before their children.
    for (auto &child : std::vector<std::shared_ptr<UIView>>(root->subviews()))
        collect(child.get(), visit);
}

QString TestDriver::textOf(const UIView *view)
{
    if (auto label = dynamic_cast<const UILabel *>(view)) return label->text();
    if (auto field = dynamic_cast<const UITextField *>(view)) return field->text();
    if (auto button = dynamic_cast<const UIButton *>(view)) return button->currentTitle();
    return QString();
}

bool TestDriver::isVisibleOnScreen(const UIView *view)
{
    // One hidden or fully transparent ancestor hides everything below it. Position and overlap are
    // not considered, so a view scrolled out of sight still counts as visible.
    for (const UIView *v = view; v; v = v->superview())
        if (v->isHidden() || v->alpha() <= 0.0) return false;
    return view && view->window() != nullptr;
}

UIView *TestDriver::findViewWithText(UIView *root, const QString &text)
{
    UIView *found = nullptr;
    collect(root, [&](UIView *v) {
        // The walk cannot be stopped early, so this test keeps the first match and ignores later
        // ones. The root itself is also compared.
        if (!found && textOf(v) == text) found = v;
    });
    return found;
}

QString TestDriver::viewTree(const UIView *root)
{
    QString out;
    std::function<void(const UIView *, int)> walk = [&](const UIView *view, int depth) {
        int status = 0;
        char *demangled = abi::__cxa_demangle(typeid(*view).name(), nullptr, nullptr, &status);
        QString name = status == 0 && demangled ? QString::fromLatin1(demangled)
                                                : QString::fromLatin1(typeid(*view).name());
        // The demangler allocates its result with malloc, so it is released with free; a null
        // result is harmless here.
        std::free(demangled);
        // A class name set on the view takes precedence over its C++ type. A child at depth 1 may
        // print as two spaces and then: UILabel (10 20; 100 30) "Hi".
        if (!view->className().isEmpty()) name = view->className();
        CGRect f = view->frame();
        out += QStringLiteral("%1%2 (%3 %4; %5 %6)")
                   .arg(QString(depth * 2, QLatin1Char(' ')), name)
                   .arg(f.x())
                   .arg(f.y())
                   .arg(f.width())
                   .arg(f.height());
        QString text = textOf(view);
        if (!text.isEmpty()) out += QStringLiteral(" \"%1\"").arg(text);
        if (view->isHidden()) out += QStringLiteral(" hidden");
        out += QLatin1Char('\n');
        for (auto &child : view->subviews())
            walk(child.get(), depth + 1);
    };
    if (root) walk(root, 0);
    return out;
}

bool TestDriver::screenshot(UIWindow *window, const QString &path)
{
    if (!window) return false;
    // Saving does not create folders, so the target folder is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return window->grabImage().save(path, "PNG");
}

QImage TestDriver::windowPixels(UIWindow *window)
{
    if (!window || !window->widget() || !window->widget()->isVisible()) return QImage();
    QWidget *widget = window->widget();
    // The repaints Qt has queued are drawn into the window's backing store now.
    QCoreApplication::sendPostedEvents(widget, QEvent::UpdateRequest);
    QCoreApplication::processEvents();
    // Read only after the repaints above have run, otherwise it would still hold the previous
    // picture.
    QBackingStore *store = widget->backingStore();
    if (!store) return QImage();
    QPaintDevice *device = store->paintDevice();
    if (!device) return QImage();
    QImage pixels;
    // The device type decides which cast is valid. A device of another kind leaves the image null,
    // and that is returned.
    if (device->devType() == QInternal::Image)
        pixels = *static_cast<QImage *>(device);
    else if (device->devType() == QInternal::Pixmap)
        pixels = static_cast<QPixmap *>(device)->toImage();
    // The copy cuts the picture to the widget's size and detaches it from the backing store, so
    // later repaints do not alter it.
    return pixels.isNull() ? pixels
                           : pixels.copy(QRect(QPoint(0, 0), widget->size()))
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
