/*
 * The scroll position is the top left of the view's own bounds, so dragging, coasting, paging,
 * zooming and wheel turns all end by moving bounds(). Touches arrive in order through trackBegan,
 * trackMoved and trackEnded: the first records where the touch started, the second turns movement
 * into a drag or a pinch, and the third passes a finished drag to endDrag, which may coast through
 * animateOffset. m_offsetSerial ties an animation to its stop callback, so one that a later
 * setContentOffset replaced reports nothing. setContentOffset does not clamp; callers that need
 * limits go through clampOffset first.
 */
#include "UIScrollView.h"

#include "InterfaceValue.h"
#include "MainRunLoop.h"

#include <algorithm>
#include <cmath>

namespace
{
// Points a touch must travel along a scrollable axis before it counts as a drag; until then it can
// still end as a tap.
constexpr double kDragThreshold = 10.0;
constexpr double kDecelerationSpeed = 150.0; // points per second below which a release just stops
// A paged view turns one page per this much wheel travel (one notch of a
// mouse wheel is 60 points), and at most one page per pause, so that one
// touchpad swipe does not run through every page.
constexpr double kWheelPageTravel = 40.0;
constexpr double kWheelPagePause = 0.25;
} // namespace

UIScrollView::UIScrollView()
{
    // Content may reach far past the visible part, and without clipping it would draw over
    // neighbouring views.
    setClipsToBounds(true);
}

UIScrollView::UIScrollView(const CGRect &frame)
    : UIView(frame)
{
    setClipsToBounds(true);
}

void UIScrollView::setContentSize(const CGSize &size)
{
    // Views that set their content size from their own layout would otherwise
    // lay themselves out again on every turn of the event loop.
    if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || size == m_contentSize) return;
    // Only the size changes here; an offset beyond the new maximum stays until a later move clamps
    // it.
    m_contentSize = size;
    setNeedsLayout();
}

CGPoint UIScrollView::maximumOffset() const
{
    // An axis whose content fits has a maximum of 0, which trackMoved and scrollByWheel read as
    // unable to scroll. Content of 320 x 1000 in a view of 320 x 480 gives (0, 520).
    return CGPoint(std::max(0.0, m_contentSize.width() - bounds().width()),
        std::max(0.0, m_contentSize.height() - bounds().height()));
}

CGPoint UIScrollView::clampOffset(const CGPoint &offset) const
{
    CGPoint max = maximumOffset();
    // std::clamp needs its lower limit not to exceed the upper one, which holds because
    // maximumOffset() does not go below 0.
    return CGPoint(std::clamp(offset.x(), 0.0, max.x()), std::clamp(offset.y(), 0.0, max.y()));
}

void UIScrollView::setContentOffset(const CGPoint &offset, bool animated)
{
    // A NaN or infinite offset would enter bounds and spread to later offsets computed from them,
    // so the call is dropped whole, with no delegate call.
    if (!std::isfinite(offset.x()) || !std::isfinite(offset.y())) return;
    // Raised for immediate moves too: the callback of an animation still running then finds a
    // foreign number and stays silent.
    ++m_offsetSerial;
    if (!animated) {
        // Cleared here because the callback that would have cleared it has just become stale.
        m_decelerating = false;
        CGRect b = bounds();
        b.moveTopLeft(offset);
        setBounds(b);
        setNeedsLayout();
        if (auto d = delegate()) d->scrollViewDidScroll(this);
        return;
    }
    animateOffset(offset, 0.3, false);
}

void UIScrollView::animateOffset(const CGPoint &target, double duration, bool decelerating)
{
    int serial = ++m_offsetSerial;
    m_decelerating = decelerating;
    // Held weakly so that the callback does not itself keep the view alive.
    std::weak_ptr<UIView> weak = sharedView();
    UIView::beginAnimations();
    UIView::setAnimationDuration(duration);
    UIView::setAnimationCurve(decelerating ? UIViewAnimationCurveEaseOut : UIViewAnimationCurveEaseInOut);
    UIView::setAnimationBeginsFromCurrentState(true);
    UIView::setAnimationDidStopCallback([weak, serial, decelerating](const QString &, bool, void *) {
        auto self = std::static_pointer_cast<UIScrollView>(weak.lock());
        // A different serial means the offset was set again meanwhile; m_decelerating then belongs
        // to the newer move and must not be cleared here.
        if (!self || self->m_offsetSerial != serial) return;
        self->m_decelerating = false;
        if (auto d = self->delegate()) {
            if (decelerating)
                d->scrollViewDidEndDecelerating(self.get());
            else
                d->scrollViewDidEndScrollingAnimation(self.get());
        }
    });
    CGRect b = bounds();
    b.moveTopLeft(target);
    // The bounds take the final offset now, so contentOffset() gives the destination while the
    // content still moves on screen. The delegate gets one scrollViewDidScroll with that offset,
    // not one per frame.
    setBounds(b);
    UIView::commitAnimations();
    setNeedsLayout();
    if (auto d = delegate()) d->scrollViewDidScroll(this);
}

void UIScrollView::scrollRectToVisible(const CGRect &rect, bool animated)
{
    CGRect b = bounds();
    CGPoint offset = b.topLeft();
    // The far edge is tested first and the near edge second, so a rect larger than the view ends
    // up with its near edge shown. In a view 100 wide at offset 0, a rect from 150 to 180 gives
    // offset 80; one from 50 to 250 gives 150 and then 50.
    if (rect.right() > b.right()) offset.setX(rect.right() - b.width());
    if (rect.left() < offset.x()) offset.setX(rect.left());
    if (rect.bottom() > b.bottom()) offset.setY(rect.bottom() - b.height());
    if (rect.top() < offset.y()) offset.setY(rect.top());
    setContentOffset(clampOffset(offset), animated);
}

void UIScrollView::setZoomScale(double scale, bool animated)
{
    if (!std::isfinite(scale)) return;
    // The upper limit is raised to at least the minimum, since std::clamp is undefined when the
    // limits are reversed; a maximum below the minimum thus pins the scale to the minimum.
    scale = std::clamp(scale, m_minimumZoom, std::max(m_minimumZoom, m_maximumZoom));
    auto d = delegate();
    auto zoomView = d ? d->viewForZoomingInScrollView(this) : nullptr;
    // With nothing to zoom, only the number is stored and the delegate hears nothing.
    if (!zoomView) {
        m_zoomScale = scale;
        return;
    }
    if (animated) {
        UIView::beginAnimations();
        UIView::setAnimationDuration(0.3);
        UIView::setAnimationBeginsFromCurrentState(true);
    }
    applyZoom(scale, CGPoint(bounds().width() / 2, bounds().height() / 2));
    if (animated) UIView::commitAnimations();
    // Passes m_zoomScale rather than scale because applyZoom leaves the old scale in place when it
    // refuses a value. With animation the call comes as soon as the animation is committed, not
    // when it ends.
    if (d) d->scrollViewDidEndZoomingWithViewAtScale(this, zoomView.get(), m_zoomScale);
}

void UIScrollView::applyZoom(double scale, const CGPoint &anchorInScroll)
{
    auto d = delegate();
    auto zoomView = d ? d->viewForZoomingInScrollView(this) : nullptr;
    if (!zoomView || !std::isfinite(scale) || scale <= 0) return;
    double old = m_zoomScale;
    // The content point under the anchor stays under it.
    CGPoint anchorContent = contentOffset() + anchorInScroll;
    // The transform does not alter the zoomed view's own bounds, so each zoom starts from the
    // unscaled size and scales do not pile up.
    CGSize unscaled = zoomView->bounds().size();
    m_zoomScale = scale;
    zoomView->setTransform(QTransform::fromScale(scale, scale));
    // Scaling happens about the centre, so the centre moves to keep the top left at the content
    // origin: a view 200 wide at scale 2 gets centre x 200 and spans 0 to 400.
    zoomView->setCenter(CGPoint(unscaled.width() * scale / 2, unscaled.height() * scale / 2));
    // Must precede clampOffset below, which measures against the new content size.
    m_contentSize = CGSize(unscaled.width() * scale, unscaled.height() * scale);
    // The anchored content point moves with the change of scale. From scale 1 to 2 with offset 100
    // and anchor 50, content point 150 becomes 300, and the new offset is 300 - 50 = 250.
    CGPoint newAnchor = old > 0 ? anchorContent * (scale / old) : anchorContent;
    CGRect b = bounds();
    b.moveTopLeft(clampOffset(newAnchor - anchorInScroll));
    setBounds(b);
    d->scrollViewDidZoom(this);
}

void UIScrollView::zoomToRect(const CGRect &rect, bool animated)
{
    // Also keeps the divisions below from dividing by zero.
    if (rect.width() <= 0 || rect.height() <= 0) return;
    // The smaller ratio wins so that the whole rect fits: a rect of 100 x 200 in a view of 300 x
    // 400 allows 3 and 2, so the scale is 2.
    double scale = std::min(bounds().width() / rect.width(), bounds().height() / rect.height());
    scale = std::clamp(scale, m_minimumZoom, std::max(m_minimumZoom, m_maximumZoom));
    if (animated) {
        UIView::beginAnimations();
        UIView::setAnimationDuration(0.3);
    }
    // Run first for the new content size, which clampOffset needs below; the offset it picks is
    // replaced right after.
    applyZoom(scale, CGPoint(0, 0));
    // Puts the middle of rect in the middle of the view: a centre at x 150, at scale 2 in a view
    // 300 wide, gives offset 300 - 150 = 150.
    CGPoint target(
        rect.center().x() * scale - bounds().width() / 2, rect.center().y() * scale - bounds().height() / 2);
    CGRect b = bounds();
    b.moveTopLeft(clampOffset(target));
    setBounds(b);
    if (animated) UIView::commitAnimations();
}

void UIScrollView::trackBegan(const UITouch &touch, const UIEvent &event)
{
    // Counts the fingers still down on this view or its subviews, so a finger elsewhere in the
    // window does not start a pinch. Equal zoom limits, the default, turn pinching off.
    int inside = 0;
    for (const auto &t : event.allTouches())
        if (t->phase() != UITouchPhaseEnded && t->phase() != UITouchPhaseCancelled && t->view()
            && t->view()->isDescendantOfView(this))
            ++inside;
    if (inside >= 2 && m_maximumZoom > m_minimumZoom) {
        // A second finger: the drag becomes a pinch.
        const auto &all = event.allTouches();
        m_pinching = true;
        m_pinchStartDistance = std::hypot(all[0]->windowLocation().x() - all[1]->windowLocation().x(),
            all[0]->windowLocation().y() - all[1]->windowLocation().y());
        m_pinchStartScale = m_zoomScale;
        return;
    }
    // A further finger must not restart the touch being followed.
    if (m_tracking) return;
    m_tracking = true;
    m_dragging = false;
    m_startPoint = touch.windowLocation();
    // Both start values are provisional: trackMoved takes them again once the threshold is passed.
    m_startOffset = contentOffset();
    m_samples.clear();
    m_samples.emplace_back(MainRunLoop::main().now(), touch.windowLocation());
    if (m_decelerating) {
        // A touch stops a coasting scroll where it is.
        setContentOffset(presentationBounds().topLeft(), false);
    }
}

bool UIScrollView::trackMoved(const UITouch &touch, const UIEvent &event)
{
    if (!m_scrollEnabled || !isUserInteractionEnabled()) return false;
    if (m_pinching && event.allTouches().size() >= 2 && m_pinchStartDistance > 0) {
        const auto &all = event.allTouches();
        double distance = std::hypot(all[0]->windowLocation().x() - all[1]->windowLocation().x(),
            all[0]->windowLocation().y() - all[1]->windowLocation().y());
        CGPoint mid = (all[0]->windowLocation() + all[1]->windowLocation()) / 2;
        // The scale follows the ratio of finger distances since the pinch began: from scale 1 at
        // 100 points apart, 150 points apart gives 1.5, within the zoom limits.
        double scale
            = std::clamp(m_pinchStartScale * distance / m_pinchStartDistance, m_minimumZoom, m_maximumZoom);
        // The converted point is in bounds coordinates, which include the offset; taking the
        // offset away gives the distance from the visible corner that applyZoom expects.
        applyZoom(scale, convertPointFromWindow(mid) - contentOffset());
        return true;
    }
    if (!m_tracking) return false;
    CGPoint delta = touch.windowLocation() - m_startPoint;
    m_samples.emplace_back(MainRunLoop::main().now(), touch.windowLocation());
    // Keeps about the last 0.1 seconds, and at least two samples, so that the release speed
    // reflects the end of the movement and not a slow beginning.
    while (m_samples.size() > 2 && m_samples.back().first - m_samples.front().first > 0.1)
        m_samples.pop_front();
    if (!m_dragging) {
        CGPoint max = maximumOffset();
        bool canX = max.x() > 0, canY = max.y() > 0;
        // Movement along an axis that cannot scroll does not count, so a sideways drag over a
        // purely vertical view leaves the touch with the view it hit.
        bool far = (canX && std::fabs(delta.x()) > kDragThreshold)
            || (canY && std::fabs(delta.y()) > kDragThreshold);
        if (!far) return false;
        m_dragging = true;
        // The drag is measured from here; otherwise the content would jump by the distance already
        // spent on the threshold.
        m_startPoint = touch.windowLocation();
        m_startOffset = contentOffset();
        delta = CGPoint();
        if (auto d = delegate()) d->scrollViewWillBeginDragging(this);
    }
    CGPoint max = maximumOffset();
    // The offset runs against the finger: moving up by 30 makes delta.y -30 and the offset 30
    // larger. It is worked out from the drag's start, so a finger that went 40 past the edge must
    // come back 40 before the content moves again.
    CGPoint target(max.x() > 0 ? m_startOffset.x() - delta.x() : contentOffset().x(),
        max.y() > 0 ? m_startOffset.y() - delta.y() : contentOffset().y());
    CGRect b = bounds();
    b.moveTopLeft(clampOffset(target));
    setBounds(b);
    setNeedsLayout();
    if (auto d = delegate()) d->scrollViewDidScroll(this);
    return true;
}

void UIScrollView::trackEnded(const UITouch &touch, const UIEvent &event, bool owned)
{
    if (m_pinching) {
        // A pinch lasts until the last finger lifts. All three flags then clear together, so a
        // pinch neither coasts nor counts as a tap.
        int remaining = 0;
        for (const auto &t : event.allTouches())
            if (t->phase() != UITouchPhaseEnded && t->phase() != UITouchPhaseCancelled) ++remaining;
        if (remaining == 0) {
            m_pinching = false;
            m_tracking = false;
            m_dragging = false;
            auto d = delegate();
            auto zoomView = d ? d->viewForZoomingInScrollView(this) : nullptr;
            if (d) d->scrollViewDidEndZoomingWithViewAtScale(this, zoomView.get(), m_zoomScale);
        }
        return;
    }
    if (!m_tracking) return;
    m_tracking = false;
    if (m_dragging) {
        endDrag(touch);
        return;
    }
    // A cancelled touch, or one the caller marks as owned, does not count as a tap.
    if (!owned && touch.phase() == UITouchPhaseEnded) didTap(touch, event);
}

void UIScrollView::endDrag(const UITouch &touch)
{
    m_dragging = false;
    double vx = 0, vy = 0;
    if (m_samples.size() >= 2) {
        // Average speed over the kept samples, with the sign turned to that of the offset: a
        // finger going from y 300 to 240 in 0.1 seconds gives vy = 600. Samples with the same time
        // leave the speed at 0.
        double dt = m_samples.back().first - m_samples.front().first;
        if (dt > 0) {
            vx = -(m_samples.back().second.x() - m_samples.front().second.x()) / dt;
            vy = -(m_samples.back().second.y() - m_samples.front().second.y()) / dt;
        }
    }
    Q_UNUSED(touch);
    CGPoint target = contentOffset();
    bool decelerate = false;
    if (m_pagingEnabled && bounds().width() > 0 && bounds().height() > 0) {
        double pw = bounds().width(), ph = bounds().height();
        double px = std::round(contentOffset().x() / pw), py = std::round(contentOffset().y() / ph);
        // A quick flick adds a page only if rounding still gives the page the drag began on, so
        // one drag does not turn two. With pages 320 wide from offset 0, a flick released at 100
        // rounds to page 0 and goes on to 1; released at 200 it already rounds to 1 and stays
        // there.
        if (std::fabs(vx) > kDecelerationSpeed && std::round(m_startOffset.x() / pw) == px)
            px += vx > 0 ? 1 : -1;
        if (std::fabs(vy) > kDecelerationSpeed && std::round(m_startOffset.y() / ph) == py)
            py += vy > 0 ? 1 : -1;
        target = clampOffset(CGPoint(px * pw, py * ph));
        decelerate = target != contentOffset();
    } else if (std::hypot(vx, vy) > kDecelerationSpeed) {
        // The coast covers 0.35 seconds' worth of the release speed, so 600 points per second
        // carries 210 points, cut off at the content's edge.
        target = clampOffset(contentOffset() + CGPoint(vx, vy) * 0.35);
        decelerate = target != contentOffset();
    }
    auto d = delegate();
    if (d) d->scrollViewDidEndDraggingWillDecelerate(this, decelerate);
    if (!decelerate) return;
    // setContentOffset raises the serial, so a change across the next callback shows that the
    // delegate moved the content; animating to target would undo that.
    int serial = m_offsetSerial;
    if (d) d->scrollViewWillBeginDecelerating(this);
    if (m_offsetSerial != serial) return; // the delegate placed the content itself
    animateOffset(target, m_pagingEnabled ? 0.3 : 0.6, true);
}

bool UIScrollView::scrollByWheel(double dx, double dy)
{
    if (!m_scrollEnabled || (dx == 0 && dy == 0)) return false;
    // Only the stronger direction is used; a tie counts as vertical.
    const bool sideways = std::fabs(dx) > std::fabs(dy);
    const CGPoint max = maximumOffset();
    // Only along an axis the view can move: a wheel over a sideways strip
    // inside a list scrolls the list.
    if (sideways ? max.x() <= 0 : max.y() <= 0) return false;
    const double travel = sideways ? dx : dy;
    const bool selfPaged = sideways && m_wheelPager;
    if (!m_pagingEnabled && !selfPaged) {
        setContentOffset(clampOffset(contentOffset() + (sideways ? CGPoint(dx, 0) : CGPoint(0, dy))), false);
        return true;
    }
    const double now = MainRunLoop::main().now();
    // Wheel travel during the pause is dropped rather than saved, yet reported as taken. A
    // negative m_lastWheelPage means that no page has been turned yet.
    if (m_lastWheelPage >= 0 && now - m_lastWheelPage < kWheelPagePause) return true;
    // Turning back starts the sum afresh: 30 followed by -10 gives -10, not 20.
    m_wheelTravel = (m_wheelTravel * travel < 0) ? travel : m_wheelTravel + travel;
    // A mouse notch of 60 passes at once, while touchpad steps of 15 turn the page on the third,
    // at 45.
    if (std::fabs(m_wheelTravel) < kWheelPageTravel) return true;
    const int step = m_wheelTravel > 0 ? 1 : -1;
    m_wheelTravel = 0;
    m_lastWheelPage = now;
    if (selfPaged) {
        m_wheelPager(step);
        return true;
    }
    const double page = sideways ? bounds().width() : bounds().height();
    if (page <= 0) return true;
    const double at = sideways ? contentOffset().x() : contentOffset().y();
    // Counts from the nearest page, so the result lands on a page edge: at offset 330 with pages
    // of 320, a step of 1 goes to 640.
    const double target = (std::round(at / page) + step) * page;
    setContentOffset(
        clampOffset(sideways ? CGPoint(target, contentOffset().y()) : CGPoint(contentOffset().x(), target)),
        true);
    return true;
}

bool UIScrollView::setValueForKey(const QString &key, const QVariant &value)
{
    using namespace InterfaceValue;
    if (key == QLatin1String("contentSize")) {
        // An unreadable size or point leaves the old value in place, while the switches and zoom
        // limits below fall back to their defaults.
        if (auto s = toSize(value)) setContentSize(*s);
    } else if (key == QLatin1String("contentOffset")) {
        if (auto p = toPoint(value)) setContentOffset(*p, false);
    } else if (key == QLatin1String("minimumZoomScale"))
        m_minimumZoom = toDouble(value).value_or(1.0);
    else if (key == QLatin1String("maximumZoomScale"))
        m_maximumZoom = toDouble(value).value_or(1.0);
    else if (key == QLatin1String("pagingEnabled"))
        m_pagingEnabled = toBool(value).value_or(false);
    else if (key == QLatin1String("scrollEnabled"))
        m_scrollEnabled = toBool(value).value_or(true);
    else if (key == QLatin1String("bounces"))
        m_bounces = toBool(value).value_or(true);
    else if (key == QLatin1String("showsHorizontalScrollIndicator"))
        m_showsHorizontal = toBool(value).value_or(true);
    else if (key == QLatin1String("showsVerticalScrollIndicator"))
        m_showsVertical = toBool(value).value_or(true);
    else
        return UIView::setValueForKey(key, value);
    return true;
}
