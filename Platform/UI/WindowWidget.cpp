/*
 * Turns what Qt reports about one widget into calls on the UIWindow it holds and on the shared
 * UIApplication. The mouse becomes touch 0, fingers become touches 1 and up, and a key is tried as
 * an editing key before it can count as typed text. Painting lays out the view tree first and then
 * renders the dirty region. Minimising, hiding and showing move the application between its active
 * and background states, and closing terminates it. Once detach has cleared the window pointer,
 * input and painting no longer reach the view tree.
 */
#include "WindowWidget.h"

#include "UIApplication.h"
#include "UIWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>
#include <optional>

WindowWidget::WindowWidget(UIWindow *window)
    : m_window(window)
{
    setAttribute(Qt::WA_AcceptTouchEvents, true);
    // Qt does not erase such a widget before paintEvent, so paintEvent must itself fill whatever
    // the window leaves uncovered.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QStringLiteral("tavro"));
}

void WindowWidget::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Qt clips the painter to the dirty region; views wholly outside it are not drawn.
    const QRegion dirty = event->region();
    // An opaque window covering the widget paints every pixel itself.
    const bool windowCovers = m_window && !m_window->isHidden() && m_window->presentationAlpha() >= 1.0
        && m_window->presentationBackgroundColor().alpha() == 255 && m_window->transform().isIdentity()
        && m_window->frame().contains(QRectF(rect()));
    // Black goes under a window that is missing, hidden, see-through, transformed or smaller than
    // the widget; without it stale pixels could show there.
    if (!windowCovers) painter.fillRect(rect(), Qt::black);
    if (!m_window) return;
    UIApplication::layoutAll();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    m_window->render(painter, &dirty);
    m_window->drawKeyFocus(painter);
}

void WindowWidget::mousePressEvent(QMouseEvent *event)
{
    // A mouse event the system made from a finger is dropped, because event() already delivers
    // that finger as a touch and the views would see it twice.
    if (!m_window || event->button() != Qt::LeftButton
        || event->source() == Qt::MouseEventSynthesizedBySystem)
        return;
    m_mouseDown = true;
    m_window->touchBegan(0, event->localPos());
}

void WindowWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt reports the second press of a double click here; the window counts taps itself.
    mousePressEvent(event);
}

void WindowWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_window && m_mouseDown) m_window->touchMoved(0, event->localPos());
}

void WindowWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // A release counts only after a press that was accepted above, so the end of a dropped press
    // does not send touchEnded for a touch that never began.
    if (!m_window || event->button() != Qt::LeftButton || !m_mouseDown) return;
    m_mouseDown = false;
    m_window->touchEnded(0, event->localPos());
}

void WindowWidget::wheelEvent(QWheelEvent *event)
{
    if (!m_window) return;
    // Pixel distances from a touchpad are used as they are. A wheel reports eighths of a degree,
    // which are halved: a common notch of 120 becomes 60 points.
    QPointF delta
        = event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 2.0 : QPointF(event->pixelDelta());
    // Shift turns a plain wheel sideways, as desktop programs do.
    if ((event->modifiers() & Qt::ShiftModifier) && delta.x() == 0) delta = QPointF(delta.y(), 0);
    // Qt's delta is positive when the content should move back towards its start, while
    // wheelScrolled wants positive towards the end. A notch of -120 thus arrives as +60.
    if (m_window->wheelScrolled(event->position(), -delta)) event->accept();
}

namespace
{
// The desktop's editing keys: arrows, Home and End (Shift selects), Delete,
// and the clipboard keys with their older Insert forms.
std::optional<UIEditingKey> editingKey(int key, Qt::KeyboardModifiers mods)
{
    const bool control = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    if (mods & (Qt::AltModifier | Qt::MetaModifier)) return std::nullopt;
    if (!control) {
        switch (key) {
        case Qt::Key_Left:
            return UIEditingKey::Left;
        case Qt::Key_Right:
            return UIEditingKey::Right;
        case Qt::Key_Home:
            return UIEditingKey::Home;
        case Qt::Key_End:
            return UIEditingKey::End;
        case Qt::Key_Delete:
            return shift ? UIEditingKey::Cut : UIEditingKey::Delete;
        case Qt::Key_Insert:
            if (shift) return UIEditingKey::Paste;
            break;
        default:
            break;
        }
        return std::nullopt;
    }
    // Control with Shift is no editing key, so Ctrl+Shift+V goes on to the other branches of
    // keyPressEvent.
    if (shift) return std::nullopt;
    switch (key) {
    case Qt::Key_A:
        return UIEditingKey::SelectAll;
    case Qt::Key_C:
    case Qt::Key_Insert:
        return UIEditingKey::Copy;
    case Qt::Key_X:
        return UIEditingKey::Cut;
    case Qt::Key_V:
        return UIEditingKey::Paste;
    default:
        return std::nullopt;
    }
}
} // namespace

// The first matching branch alone decides. When an editing key finds no field to act on, it is not
// tried again as text but goes to QWidget like any other unhandled key. The isPrint test keeps
// control characters, such as the one Escape produces, from being typed.
void WindowWidget::keyPressEvent(QKeyEvent *event)
{
    if (!m_window) return;
    bool handled = false;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (auto key = editingKey(event->key(), mods))
        handled = m_window->keyEditing(*key, mods & Qt::ShiftModifier);
    else if (event->key() == Qt::Key_Backspace)
        handled = m_window->keyBackspace();
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        handled = m_window->keyReturn();
    else if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
        handled
            = m_window->keyTab(event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier));
    else if (!event->text().isEmpty() && event->text().at(0).isPrint())
        handled = m_window->keyTyped(event->text());
    if (!handled) QWidget::keyPressEvent(event);
}

void WindowWidget::resizeEvent(QResizeEvent *)
{
    if (m_window) m_window->windowResized(QSizeF(width(), height()));
}

void WindowWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !m_window) return;
    auto app = UIApplication::sharedApplication();
    if (!app) return;
    // Minimising is going to the background, restoring is coming back; focus alone is neither.
    if (isMinimized()) {
        // The application leaves the active state before it enters the background; hideEvent keeps
        // the same order.
        app->resignActive();
        app->enterBackground();
    } else if (app->applicationState() == UIApplication::Background) {
        // The state test keeps other window state changes, such as maximising, from activating an
        // application that is not in the background.
        app->becomeActive();
    }
}

void WindowWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    auto app = UIApplication::sharedApplication();
    // The pair of calls runs only from the Active state, so a hide that comes while the
    // application is in the background does not repeat it.
    if (app && m_window && app->applicationState() == UIApplication::Active) {
        app->resignActive();
        app->enterBackground();
    }
}

void WindowWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    auto app = UIApplication::sharedApplication();
    if (app && m_window && app->applicationState() == UIApplication::Background) app->becomeActive();
}

void WindowWidget::closeEvent(QCloseEvent *event)
{
    if (auto app = UIApplication::sharedApplication()) app->terminate();
    event->accept();
}

bool WindowWidget::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        if (!m_window) return true;
        auto touch = static_cast<QTouchEvent *>(event);
        for (const QTouchEvent::TouchPoint &point : touch->touchPoints()) {
            // Qt may number fingers from 0, so finger 0 becomes touch 1 and cannot collide with
            // the mouse.
            int id = point.id() + 1; // 0 is the mouse
            if (event->type() == QEvent::TouchCancel) {
                m_window->touchCancelled(id);
                continue;
            }
            switch (point.state()) {
            case Qt::TouchPointPressed:
                m_window->touchBegan(id, point.pos());
                break;
            case Qt::TouchPointMoved:
                m_window->touchMoved(id, point.pos());
                break;
            case Qt::TouchPointReleased:
                m_window->touchEnded(id, point.pos());
                break;
            default:
                break;
            }
        }
        // Reporting the touch as handled keeps Qt sending the rest of the sequence here instead of
        // turning it into mouse events.
        return true;
    }
    default:
        return QWidget::event(event);
    }
}
