/*
 * Holds a tree of views and does its geometry, layout, hit testing and drawing. A parent owns its
 * subviews, and a child points back with a plain pointer that has to be cleared whenever the two
 * part. Setters of animatable properties report the old and new value to the shared animator,
 * store the new one at once and mark the affected window area for redrawing. Drawing reads the
 * presentation values, which may be in mid-animation, while hit testing and point conversion read
 * the stored ones. Painting a dirty region takes two passes: planPaint goes front to back to find
 * what is covered, then renderPlanned draws back to front.
 */
#include "UIView.h"

#include "DrawingContext.h"
#include "InterfaceValue.h"
#include "UIApplication.h"
#include "UIViewAnimator.h"
#include "UIViewController.h"
#include "UIWindow.h"
#include "WindowWidget.h"

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace
{
UIViewAnimator &animator()
{
    return UIViewAnimator::shared();
}

// Device pixels around a drawn rectangle that drawing may still touch: antialiased
// edges, label and title shadows (an offset of a pixel or two) and the key focus ring.
constexpr int kDrawnMargin = 4;

// Infinite or NaN coordinates have no meaningful integer rectangle, so callers test for them
// before rounding to pixels.
bool isFinite(const QRectF &r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width())
        && std::isfinite(r.height());
}

// The device pixels a rectangle in the painter's present coordinates may be drawn on.
bool touchesDirty(const QPainter &painter, const CGRect &rect, const QRegion &dirty)
{
    const QRectF device = painter.worldTransform().mapRect(rect);
    // A rectangle that can't be placed counts as touching, so it is drawn once too often and not
    // left out.
    if (!isFinite(device)) return true;
    return dirty.intersects(
        device.toAlignedRect().adjusted(-kDrawnMargin, -kDrawnMargin, kDrawnMargin, kDrawnMargin));
}
} // namespace

UIView::UIView() = default;

// The frame is not stored: its middle becomes the centre, in the superview's coordinates, and its
// size the bounds, whose origin starts at zero.
UIView::UIView(const CGRect &frame)
{
    m_center = frame.center();
    m_bounds = CGRect(0, 0, frame.width(), frame.height());
}

UIView::~UIView()
{
    // Subviews may be held by others and outlive this view, so their plain pointers back to it are
    // cleared.
    for (auto &view : m_subviews)
        view->m_superview = nullptr;
    animator().forget(this);
}

// Worked out from centre, bounds size and transform as the box around the transformed bounds. With
// centre (100, 50) and size 80 x 40 it is (60, 30, 80, 40); turned by 90 degrees it is (80, 10,
// 40, 80).
CGRect UIView::frame() const
{
    CGRect local(-m_bounds.width() / 2, -m_bounds.height() / 2, m_bounds.width(), m_bounds.height());
    QTransform linear(m_transform.m11(), m_transform.m12(), m_transform.m21(), m_transform.m22(),
        m_transform.dx(), m_transform.dy());
    return linear.mapRect(local).translated(m_center);
}

void UIView::setFrame(const CGRect &frame)
{
    // The bounds origin is kept, so a view with shifted content stays shifted when its frame
    // changes.
    CGRect bounds(m_bounds.topLeft(), frame.size());
    CGPoint center = frame.center();
    // A frame with a NaN or infinite part is dropped whole, before centre or bounds are touched.
    if (!std::isfinite(frame.x()) || !std::isfinite(frame.y()) || !std::isfinite(frame.width())
        || !std::isfinite(frame.height()))
        return;
    setCenter(center);
    setBounds(bounds);
}

void UIView::setBounds(const CGRect &bounds)
{
    if (bounds == m_bounds) return;
    CGSize oldSize = m_bounds.size();
    // Marks the area the view fills now; the call at the end marks the new one. With only one of
    // them, either the old pixels would stay behind or the new ones would not appear.
    setNeedsDisplayInDrawnArea();
    // The animator needs the old value as its start, so it is told before the member is
    // overwritten.
    animator().willChange(
        this, UIViewAnimator::Bounds, UIViewAnimator::pack(m_bounds), UIViewAnimator::pack(bounds));
    m_bounds = bounds;
    // A new size makes the cached picture stale. The subviews are resized from the old size first,
    // and the layout requested after that can still override what autoresizing gave them.
    if (oldSize != bounds.size()) {
        m_layerValid = false;
        resizeSubviewsWithOldSize(oldSize);
        setNeedsLayout();
    }
    setNeedsDisplayInDrawnArea();
}

void UIView::setCenter(const CGPoint &center)
{
    if (center == m_center) return;
    setNeedsDisplayInDrawnArea();
    animator().willChange(
        this, UIViewAnimator::Center, UIViewAnimator::pack(m_center), UIViewAnimator::pack(center));
    m_center = center;
    setNeedsDisplayInDrawnArea();
}

void UIView::setTransform(const QTransform &transform)
{
    if (transform == m_transform) return;
    setNeedsDisplayInDrawnArea();
    animator().willChange(
        this, UIViewAnimator::Transform, UIViewAnimator::pack(m_transform), UIViewAnimator::pack(transform));
    m_transform = transform;
    setNeedsDisplayInDrawnArea();
}

void UIView::setAlpha(double alpha)
{
    // NaN and infinity become fully opaque. The comparison comes after the clamp, so setting 1.5
    // on an opaque view changes nothing.
    alpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
    if (alpha == m_alpha) return;
    animator().willChange(
        this, UIViewAnimator::Alpha, UIViewAnimator::pack(m_alpha), UIViewAnimator::pack(alpha));
    m_alpha = alpha;
    setNeedsDisplayInDrawnArea();
}

void UIView::setHidden(bool hidden)
{
    if (hidden == m_hidden) return;
    m_hidden = hidden;
    if (hidden) {
        // A hidden view gives up the keyboard, like a removed one.
        if (auto responder = UIResponder::firstResponder())
            if (auto view = dynamic_cast<UIView *>(responder); view && view->isDescendantOfView(this))
                view->resignFirstResponder();
    }
    setNeedsDisplayInDrawnArea(); // the area counts the view itself, hidden or not
}

void UIView::setBackgroundColor(const QColor &color)
{
    if (color == m_backgroundColor) return;
    animator().willChange(this, UIViewAnimator::BackgroundColor, UIViewAnimator::pack(m_backgroundColor),
        UIViewAnimator::pack(color));
    m_backgroundColor = color;
    // The background fills only the view's own bounds, so subviews that stick out need no redraw.
    setNeedsDisplayInDrawnArea(false);
}

void UIView::setClipsToBounds(bool on)
{
    if (on == m_clipsToBounds) return;
    // Clipping changes how far the subviews reach, so the area is measured both under the old
    // setting and under the new one.
    setNeedsDisplayInDrawnArea();
    m_clipsToBounds = on;
    setNeedsDisplayInDrawnArea();
}

void UIView::setContentMode(UIViewContentMode mode)
{
    m_contentMode = mode;
    setNeedsDisplay();
}

void UIView::addSubview(const std::shared_ptr<UIView> &view)
{
    insertSubviewAtIndex(view, int(m_subviews.size()));
}

// Moves a view here from wherever it is. An index out of range is clamped, and the order in
// m_subviews is the drawing order, with the last on top.
void UIView::insertSubviewAtIndex(const std::shared_ptr<UIView> &view, int index)
{
    // Adding a view to itself or to one of its own descendants would close a loop, and the walks
    // up and down the tree would not end.
    if (!view || view.get() == this || isDescendantOfView(view.get())) return;
    std::shared_ptr<UIView> keep = view;
    // Reordering within the same parent is no move, so the notifications and the controller's
    // appearance are skipped.
    bool sameParent = view->m_superview == this;
    if (view->m_superview) view->m_superview->detachSubview(view.get());
    // Clamped after the detach, since a view that was already here has just shortened the list by
    // one.
    index = std::clamp(index, 0, int(m_subviews.size()));
    m_subviews.insert(m_subviews.begin() + index, view);
    view->m_superview = this;
    if (!sameParent) {
        view->didMoveToSuperview();
        view->notifyMovedToWindow();
        // A controller whose view goes straight into a window is a root screen: it appears now.
        if (auto controller = view->m_viewController;
            controller && dynamic_cast<UIWindow *>(this) && !controller->isAppeared()) {
            controller->sendViewWillAppear(false);
            controller->sendViewDidAppear(false);
        }
    }
    setNeedsLayout();
    view->setNeedsDisplayInDrawnArea();
}

void UIView::insertSubviewBelowSubview(const std::shared_ptr<UIView> &view, const UIView *sibling)
{
    insertSubviewNextTo(view, sibling, 0);
}

void UIView::insertSubviewAboveSubview(const std::shared_ptr<UIView> &view, const UIView *sibling)
{
    insertSubviewNextTo(view, sibling, 1);
}

void UIView::insertSubviewNextTo(const std::shared_ptr<UIView> &view, const UIView *sibling, int after)
{
    auto it = std::find_if(
        m_subviews.begin(), m_subviews.end(), [&](const auto &v) { return v.get() == sibling; });
    // Without the sibling in this view there is no place to refer to, so the view goes on top.
    if (it == m_subviews.end()) {
        addSubview(view);
        return;
    }
    int index = int(it - m_subviews.begin()) + after;
    if (view->m_superview == this) {
        // The view leaves its own place first, which shifts the places after it.
        auto own = std::find(m_subviews.begin(), m_subviews.end(), view);
        // With A, B, C and A to go above C, index is 3. A leaves place 0, so it becomes 2, and the
        // insertion into B, C gives B, C, A.
        if (own - m_subviews.begin() < index) --index;
    }
    insertSubviewAtIndex(view, index);
}

void UIView::detachSubview(UIView *view)
{
    auto it
        = std::find_if(m_subviews.begin(), m_subviews.end(), [&](const auto &v) { return v.get() == view; });
    if (it == m_subviews.end()) return;
    std::shared_ptr<UIView> keep = *it; // the view may be released by the erase
    // Has to come before the parent link is cut, because the area is found by climbing to the
    // window.
    view->setNeedsDisplayInDrawnArea();
    m_subviews.erase(it);
    view->m_superview = nullptr;
}

void UIView::removeFromSuperview()
{
    if (!m_superview) return;
    // The superview may hold the last reference; without this one the view could be destroyed
    // before the notifications below run.
    std::shared_ptr<UIView> keep = sharedView();
    // The keyboard is given up while the view is still in the tree, so the responder resigns with
    // its superviews in place.
    if (auto responder = UIResponder::firstResponder())
        if (auto view = dynamic_cast<UIView *>(responder); view && view->isDescendantOfView(this))
            view->resignFirstResponder();
    // Read before the detach, which sets m_superview to null.
    bool fromWindow = dynamic_cast<UIWindow *>(m_superview) != nullptr;
    m_superview->detachSubview(this);
    didMoveToSuperview();
    notifyMovedToWindow();
    if (fromWindow && m_viewController && m_viewController->isAppeared()) {
        m_viewController->sendViewWillDisappear(false);
        m_viewController->sendViewDidDisappear(false);
    }
}

// The end of the list is drawn last and hit first. A view that is not a direct subview is ignored.
void UIView::bringSubviewToFront(const UIView *view)
{
    auto it
        = std::find_if(m_subviews.begin(), m_subviews.end(), [&](const auto &v) { return v.get() == view; });
    if (it == m_subviews.end()) return;
    auto keep = *it;
    m_subviews.erase(it);
    m_subviews.push_back(keep);
    keep->setNeedsDisplayInDrawnArea();
}

void UIView::sendSubviewToBack(const UIView *view)
{
    auto it
        = std::find_if(m_subviews.begin(), m_subviews.end(), [&](const auto &v) { return v.get() == view; });
    if (it == m_subviews.end()) return;
    auto keep = *it;
    m_subviews.erase(it);
    m_subviews.insert(m_subviews.begin(), keep);
    keep->setNeedsDisplayInDrawnArea();
}

// A view counts as its own descendant, and the keyboard checks in setHidden and
// removeFromSuperview depend on that.
bool UIView::isDescendantOfView(const UIView *view) const
{
    for (const UIView *v = this; v; v = v->m_superview)
        if (v == view) return true;
    return false;
}

// Searches depth first, the view itself before its subviews, so with duplicate tags the first one
// met in that order wins.
UIView *UIView::viewWithTag(int tag)
{
    if (m_tag == tag) return this;
    for (auto &view : m_subviews)
        if (UIView *found = view->viewWithTag(tag)) return found;
    return nullptr;
}

// Climbs to the root and asks whether it is a window; a tree that is not attached to one gives
// null.
UIWindow *UIView::window() const
{
    const UIView *top = this;
    while (top->m_superview)
        top = top->m_superview;
    return dynamic_cast<UIWindow *>(const_cast<UIView *>(top));
}

void UIView::notifyMovedToWindow()
{
    didMoveToWindow();
    // Goes over a copy, because a notified view may add or remove subviews. The same is done for
    // layout and drawing.
    for (auto &view : std::vector<std::shared_ptr<UIView>>(m_subviews))
        view->notifyMovedToWindow();
}

void UIView::setNeedsLayout()
{
    m_needsLayout = true;
    UIApplication::scheduleLayout();
}

// Works from the top down, so a subview resized by its parent's layout is laid out in the same
// pass. It goes on into the subviews even when this view needs nothing, since the flag is not
// passed up to superviews.
void UIView::layoutIfNeeded()
{
    if (m_needsLayout) {
        // Cleared before the call, so a request made inside layoutSubviews is kept for the next
        // pass.
        m_needsLayout = false;
        layoutSubviews();
    }
    for (auto &view : std::vector<std::shared_ptr<UIView>>(m_subviews))
        view->layoutIfNeeded();
}

CGSize UIView::sizeThatFits(const CGSize &) const
{
    return m_bounds.size();
}

// The top left corner of the frame stays and only the size changes. The base sizeThatFits returns
// the present size.
void UIView::sizeToFit()
{
    CGRect f = frame();
    f.setSize(sizeThatFits(f.size()));
    setFrame(f);
}

void UIView::setNeedsDisplay()
{
    // This is what makes drawRect run again. The geometry setters only mark an area and let the
    // cached picture be reused.
    m_layerValid = false;
    // New content in the same place: only this view's own area is drawn again.
    setNeedsDisplayInDrawnArea(false);
}

// The area the view draws on, in its own coordinates, including visible subviews that stick out.
// Bounds of 100 x 100 with a subview at (80, 80, 50, 50) give (0, 0, 130, 130); when the view
// clips, it is the bounds alone.
CGRect UIView::drawnRect(bool withSubviews) const
{
    CGRect rect = presentationBounds();
    if (!withSubviews || m_clipsToBounds) return rect;
    for (const auto &view : m_subviews) {
        if (view->m_hidden) continue;
        const CGRect sub = view->toSuperviewTransform(true).mapRect(view->drawnRect(true));
        // Empty rectangles are kept out of the union, because one with a position could stretch it
        // over an area where nothing is drawn.
        if (!sub.isEmpty()) rect = rect.isEmpty() ? sub : rect.united(sub);
    }
    return rect;
}

// Carries the drawn rectangle up to the window, cutting it at every superview that clips. The
// result is rounded outward and widened by the margin: (10.5, 20, 30, 40) becomes (6, 16, 39, 48).
// Outside a window it is empty.
QRect UIView::drawnAreaInWindow(bool withSubviews) const
{
    CGRect rect = drawnRect(withSubviews);
    const UIView *top = this;
    for (; top->m_superview; top = top->m_superview) {
        rect = top->toSuperviewTransform(true).mapRect(rect);
        if (top->m_superview->m_clipsToBounds)
            rect = rect.intersected(top->m_superview->presentationBounds());
    }
    auto owner = dynamic_cast<const UIWindow *>(top);
    if (!owner) return QRect();
    rect = owner->toSuperviewTransform(true).mapRect(rect); // as render places the window's tree
    const QRect whole(QPoint(0, 0), owner->widget() ? owner->widget()->size() : QSize());
    // When the place can't be worked out, the whole widget is redrawn.
    if (!isFinite(rect)) return whole;
    // A rectangle with no extent at all needs no update, but one with only width or only height is
    // kept and gets the margin.
    if (rect.isEmpty() && !(rect.width() > 0 || rect.height() > 0)) return QRect();
    return rect.toAlignedRect().adjusted(-kDrawnMargin, -kDrawnMargin, kDrawnMargin, kDrawnMargin);
}

void UIView::setNeedsDisplayInDrawnArea(bool withSubviews) const
{
    const UIWindow *owner = window();
    if (!owner || !owner->widget()) return;
    const QRect area = drawnAreaInWindow(withSubviews);
    if (!area.isEmpty()) owner->widget()->update(area);
}

void UIView::drawRect(DrawingContext &, const CGRect &)
{
    // Tells drawOwnLayer that the base version ran, so this view has no picture of its own to
    // cache.
    m_inBaseDrawRect = true;
}

// Unlike drawRect, this paints straight to the target on each pass that needs the view's own
// drawing, below the cached layer.
void UIView::drawContent(QPainter &, const CGRect &) { }

void UIView::resizeSubviewsWithOldSize(const CGSize &oldSize)
{
    if (!m_autoresizesSubviews) return;
    for (auto &view : std::vector<std::shared_ptr<UIView>>(m_subviews))
        view->autoresize(oldSize, m_bounds.size());
}

// Each axis is handled alone. With a superview growing from 100 to 140 and a view at 20, 60 wide,
// with flexible left margin and width, the 40 is shared over 20 + 60: the margin gains 10 and the
// width 30. The view ends up at 30, 90 wide, and the right margin stays 20.
void UIView::autoresize(const CGSize &oldSuperSize, const CGSize &newSuperSize)
{
    if (m_autoresizingMask == UIViewAutoresizingNone) return;
    CGRect f = frame();
    // Per axis the change is shared by the flexible parts in proportion to their present sizes.
    auto axis = [](double pos, double size, double oldTotal, double delta, bool flexLead, bool flexSize,
                    bool flexTrail, double &newPos, double &newSize) {
        newPos = pos;
        newSize = size;
        if (delta == 0 || (!flexLead && !flexSize && !flexTrail)) return;
        // Negative parts count as zero, so a view that sticks out of its superview doesn't turn
        // the shares around.
        double lead = std::max(0.0, pos), trail = std::max(0.0, oldTotal - pos - size),
               mid = std::max(0.0, size);
        double sum = (flexLead ? lead : 0) + (flexSize ? mid : 0) + (flexTrail ? trail : 0);
        int count = int(flexLead) + int(flexSize) + int(flexTrail);
        auto share = [&](bool flex, double part) {
            if (!flex) return 0.0;
            // When every flexible part is zero there is no proportion to follow, so the change is
            // split evenly. It also avoids a division by zero.
            return sum > 0 ? delta * part / sum : delta / count;
        };
        newPos = pos + share(flexLead, lead);
        newSize = std::max(0.0, size + share(flexSize, mid));
    };
    double x, w, y, h;
    axis(f.x(), f.width(), oldSuperSize.width(), newSuperSize.width() - oldSuperSize.width(),
        m_autoresizingMask & UIViewAutoresizingFlexibleLeftMargin,
        m_autoresizingMask & UIViewAutoresizingFlexibleWidth,
        m_autoresizingMask & UIViewAutoresizingFlexibleRightMargin, x, w);
    axis(f.y(), f.height(), oldSuperSize.height(), newSuperSize.height() - oldSuperSize.height(),
        m_autoresizingMask & UIViewAutoresizingFlexibleTopMargin,
        m_autoresizingMask & UIViewAutoresizingFlexibleHeight,
        m_autoresizingMask & UIViewAutoresizingFlexibleBottomMargin, y, h);
    setFrame(CGRect(x, y, w, h));
}

// The leftmost factor applies first: the middle of the bounds goes to the origin, the transform
// acts around it, and the result moves to the centre. With bounds (0, 100, 320, 400) and centre
// (160, 200), the point (0, 100) lands on (0, 0), which is how a bounds origin scrolls the
// content.
QTransform UIView::toSuperviewTransform(bool presentation) const
{
    CGRect b = presentation ? presentationBounds() : m_bounds;
    CGPoint c = presentation ? presentationCenter() : m_center;
    QTransform t = presentation ? presentationTransform() : m_transform;
    CGPoint bc = b.center();
    return QTransform::fromTranslate(-bc.x(), -bc.y()) * t * QTransform::fromTranslate(c.x(), c.y());
}

// Stops below the root, whose own transform is left out, so the result is in the root's
// coordinates.
CGPoint UIView::convertPointToWindow(const CGPoint &point) const
{
    CGPoint p = point;
    for (const UIView *v = this; v->m_superview; v = v->m_superview)
        p = v->toSuperviewTransform(false).map(p);
    return p;
}

CGPoint UIView::convertPointFromWindow(const CGPoint &point) const
{
    QTransform total;
    for (const UIView *v = this; v->m_superview; v = v->m_superview)
        total = total * v->toSuperviewTransform(false);
    bool invertible = false;
    QTransform inverse = total.inverted(&invertible);
    // A transform that flattens the view, such as a scale of zero, has no inverse, and the point
    // comes back unchanged.
    return invertible ? inverse.map(point) : point;
}

// Goes by way of the root's coordinates, so both views need to be in the same tree. A null view
// stands for the window.
CGPoint UIView::convertPointToView(const CGPoint &point, const UIView *view) const
{
    CGPoint w = convertPointToWindow(point);
    return view ? view->convertPointFromWindow(w) : w;
}

CGPoint UIView::convertPointFromView(const CGPoint &point, const UIView *view) const
{
    CGPoint w = view ? view->convertPointToWindow(point) : point;
    return convertPointFromWindow(w);
}

CGRect UIView::convertRectToView(const CGRect &rect, const UIView *view) const
{
    // All four corners are converted, since under a rotation two would not be enough; the result
    // is the upright box around them.
    QPolygonF corners;
    for (const CGPoint &p : { rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight() })
        corners << convertPointToView(p, view);
    return corners.boundingRect();
}

CGRect UIView::convertRectFromView(const CGRect &rect, const UIView *view) const
{
    QPolygonF corners;
    for (const CGPoint &p : { rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight() })
        corners << convertPointFromView(p, view);
    return corners.boundingRect();
}

// The left and top edges belong to the view, the right and bottom ones do not, so a point on the
// line between two adjoining views falls in just one.
bool UIView::pointInside(const CGPoint &point, const UIEvent *) const
{
    return point.x() >= m_bounds.left() && point.x() < m_bounds.right() && point.y() >= m_bounds.top()
        && point.y() < m_bounds.bottom();
}

// Asks the subviews from the top one down and falls back to the view itself. The view's own bounds
// are tested first, so a subview is not reached where it sticks out of them. Stored geometry is
// used, so a view in mid-animation is hit at its final place.
UIView *UIView::hitTest(const CGPoint &point, const UIEvent *event)
{
    if (m_hidden || !m_userInteractionEnabled || m_alpha < 0.01 || !pointInside(point, event)) return nullptr;
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it) {
        UIView *sub = it->get();
        bool invertible = false;
        QTransform inverse = sub->toSuperviewTransform(false).inverted(&invertible);
        if (!invertible) continue;
        if (UIView *hit = sub->hitTest(inverse.map(point), event)) return hit;
    }
    return this;
}

// A controller comes between its view and the superview, so unhandled events reach it first.
UIResponder *UIView::nextResponder() const
{
    if (m_viewController) return m_viewController;
    return m_superview;
}

// This and the next four give the animator's value while it has one for the property, and the
// stored value otherwise.
CGPoint UIView::presentationCenter() const
{
    UIViewAnimator::Value v;
    return animator().presentation(this, UIViewAnimator::Center, v) ? CGPoint(v[0], v[1]) : m_center;
}

CGRect UIView::presentationBounds() const
{
    UIViewAnimator::Value v;
    return animator().presentation(this, UIViewAnimator::Bounds, v) ? CGRect(v[0], v[1], v[2], v[3])
                                                                    : m_bounds;
}

double UIView::presentationAlpha() const
{
    UIViewAnimator::Value v;
    return animator().presentation(this, UIViewAnimator::Alpha, v) ? v[0] : m_alpha;
}

QTransform UIView::presentationTransform() const
{
    UIViewAnimator::Value v;
    return animator().presentation(this, UIViewAnimator::Transform, v) ? UIViewAnimator::unpackTransform(v)
                                                                       : m_transform;
}

QColor UIView::presentationBackgroundColor() const
{
    UIViewAnimator::Value v;
    if (!animator().presentation(this, UIViewAnimator::BackgroundColor, v)) return m_backgroundColor;
    // Values from the animator are clamped because fromRgbF accepts only 0 to 1 for an ordinary
    // colour.
    return QColor::fromRgbF(std::clamp(v[0], 0.0, 1.0), std::clamp(v[1], 0.0, 1.0),
        std::clamp(v[2], 0.0, 1.0), std::clamp(v[3], 0.0, 1.0));
}

// What planPaint finds out and the drawing pass reads. No entry for a view means nothing was found
// covering it; an entry with an empty region means its own drawing can be skipped altogether.
struct UIView::PaintPlan {
    QRegion dirty;
    // Views whose own drawing is partly or wholly under opaque views drawn
    // after it: the part of the dirty region left to it. Others draw all of it.
    std::unordered_map<const UIView *, QRegion> ownDrawing;
};

// Draws the view as placed in its superview. Without a dirty region everything is drawn and no
// plan is made.
void UIView::render(QPainter &painter, const QRegion *dirty)
{
    if (!dirty) {
        renderPlanned(painter, nullptr);
        return;
    }
    if (m_hidden || presentationAlpha() <= 0.0) return;
    PaintPlan plan { *dirty, {} };
    QRegion covered;
    // The transform and opacity given here must match what renderPlanned sets up, or the covered
    // pixels would be worked out for the wrong place.
    planPaint(plan, toSuperviewTransform(true) * painter.worldTransform(),
        painter.opacity() >= 1.0 && presentationAlpha() >= 1.0, QRectF(dirty->boundingRect()), covered);
    renderPlanned(painter, &plan);
}

// Leaves out the view's own transform and alpha: the painter is expected to be in the view's
// bounds coordinates already.
void UIView::renderContents(QPainter &painter, const QRegion *dirty)
{
    if (!dirty) {
        renderContentsPlanned(painter, nullptr);
        return;
    }
    PaintPlan plan { *dirty, {} };
    QRegion covered;
    planPaint(
        plan, painter.worldTransform(), painter.opacity() >= 1.0, QRectF(dirty->boundingRect()), covered);
    renderContentsPlanned(painter, &plan);
}

// covered collects the device pixels hidden by what has been visited so far, all of it drawn later
// than this view. opaque stays true only while every alpha on the way down is 1, since a
// translucent view hides nothing.
void UIView::planPaint(
    PaintPlan &plan, const QTransform &inside, bool opaque, const QRectF &clip, QRegion &covered) const
{
    // Front to back: the subviews (last drawn first), then the view's own drawing.
    const CGRect b = presentationBounds();
    const bool axisAligned = inside.type() <= QTransform::TxScale;
    const QRectF device = inside.mapRect(b);
    if (!isFinite(device)) return; // drawn without a plan, and covering nothing
    QRectF subviewClip = clip;
    // A turned clip is no upright rectangle in device pixels. An empty one is passed on, so the
    // subviews count as covering nothing, which costs extra drawing but loses none.
    if (m_clipsToBounds) subviewClip = axisAligned ? clip.intersected(device) : QRectF();
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it) {
        const UIView *view = it->get();
        if (view->m_hidden) continue;
        const double alpha = view->presentationAlpha();
        if (alpha <= 0.0) continue;
        view->planPaint(
            plan, view->toSuperviewTransform(true) * inside, opaque && alpha >= 1.0, subviewClip, covered);
    }
    const QRegion need = plan.dirty.intersected(
        device.toAlignedRect().adjusted(-kDrawnMargin, -kDrawnMargin, kDrawnMargin, kDrawnMargin));
    // Has to come before this view's own cover is added below, or the view would hide itself.
    if (!need.isEmpty() && covered.intersects(need)) plan.ownDrawing[this] = need.subtracted(covered);
    // An opaque background or picture hides what was drawn before it, on the
    // pixels it covers whole; a picture's edge pixels may be blended, so one
    // more pixel of it is left out.
    if (!opaque || !axisAligned) return;
    // Rounds inward, so that only whole pixels count: a span from 10.4 to 50.6 covers pixels 11 to
    // 49. One is taken off the end because QRect's corner constructor includes its bottom right
    // point.
    auto cover = [&covered](const QRectF &solid, int inset) {
        const QPoint topLeft(int(std::ceil(solid.left())) + inset, int(std::ceil(solid.top())) + inset);
        const QPoint end(int(std::floor(solid.right())) - inset, int(std::floor(solid.bottom())) - inset);
        if (end.x() > topLeft.x() && end.y() > topLeft.y()) covered += QRect(topLeft, end - QPoint(1, 1));
    };
    const CGRect content = opaqueContentRect(b).intersected(b);
    // The picture is drawn after the view's clip is set, so it is cut by subviewClip, while the
    // background is filled before that and needs only the outer clip.
    if (!content.isEmpty()) cover(inside.mapRect(content).intersected(subviewClip.intersected(device)), 1);
    if (presentationBackgroundColor().alpha() == 255) cover(device.intersected(clip), 0);
}

void UIView::renderPlanned(QPainter &painter, const PaintPlan *plan)
{
    if (m_hidden) return;
    double alpha = presentationAlpha();
    if (alpha <= 0.0) return;
    painter.save();
    painter.setTransform(toSuperviewTransform(true), true);
    // Opacity multiplies down the tree: a view at 0.5 inside one at 0.5 is drawn at 0.25.
    painter.setOpacity(painter.opacity() * alpha);
    renderContentsPlanned(painter, plan);
    painter.restore();
}

// The order is background, clip, content, cached layer, subviews. planPaint assumes this order
// when it decides what covers what.
void UIView::renderContentsPlanned(QPainter &painter, const PaintPlan *plan)
{
    painter.save();
    CGRect b = presentationBounds();
    // Outside the dirty region the view's own drawing is skipped; its subviews may still reach into it.
    bool ownDrawing = true;
    const QRegion *left = nullptr;
    if (plan) {
        auto found = plan->ownDrawing.find(this);
        if (found != plan->ownDrawing.end()) {
            left = &found->second;
            ownDrawing = !left->isEmpty();
        } else {
            ownDrawing = touchesDirty(painter, b, plan->dirty);
        }
    }
    QColor background = presentationBackgroundColor();
    if (ownDrawing && background.alpha() > 0) {
        if (left) {
            // Only the part no opaque view covers, given in device pixels. The
            // content is drawn whole: its drawing may depend on the clip (a
            // scaled picture kept for the area it is clipped to).
            painter.save();
            // A clip region is mapped through the painter's transform, so the transform is taken
            // off while the device region is set and then put back for the fill.
            const QTransform transform = painter.worldTransform();
            painter.resetTransform();
            painter.setClipRegion(*left, Qt::IntersectClip);
            painter.setWorldTransform(transform);
            painter.fillRect(b, background);
            painter.restore();
        } else {
            painter.fillRect(b, background);
        }
    }
    // Stays in force for the content and all subviews until the final restore, and narrows any
    // clip set further out.
    if (m_clipsToBounds) painter.setClipRect(b, Qt::IntersectClip);
    if (ownDrawing) {
        drawContent(painter, b);
        drawOwnLayer(painter, b);
    }
    for (auto &view : std::vector<std::shared_ptr<UIView>>(m_subviews)) {
        // Leaves out a whole subtree whose drawn area misses the dirty region. The test takes in
        // nested subviews, because those may stick out into it.
        if (plan && !view->m_hidden
            && !touchesDirty(
                painter, view->toSuperviewTransform(true).mapRect(view->drawnRect(true)), plan->dirty))
            continue;
        view->renderPlanned(painter, plan);
    }
    painter.restore();
}

// Keeps what drawRect produced in an image and reuses it until the size changes or setNeedsDisplay
// is called. A side under 1 or from 8192 up gets no layer, and drawRect is not called for it.
void UIView::drawOwnLayer(QPainter &painter, const CGRect &b)
{
    if (!m_drawsOwnContent || b.width() < 1 || b.height() < 1 || b.width() >= 8192 || b.height() >= 8192)
        return;
    // Rounded up so that a part pixel at the edge has room: 100.5 x 40 gives an image of 101 x 40.
    QSize size(int(std::ceil(b.width())), int(std::ceil(b.height())));
    if (!m_layer || m_layer->size() != size) {
        m_layer = std::make_unique<QImage>(size, QImage::Format_ARGB32_Premultiplied);
        m_layerValid = false;
    }
    if (!m_layerValid) {
        m_layer->fill(Qt::transparent);
        QPainter layerPainter(m_layer.get());
        // Puts the bounds origin at the image's corner, so drawRect can work in the view's own
        // coordinates.
        layerPainter.translate(-b.x(), -b.y());
        DrawingContext context(layerPainter, true);
        m_inBaseDrawRect = false;
        drawRect(context, b);
        // The painter has to let go of the image before it is drawn from or freed below.
        layerPainter.end();
        m_layerValid = true;
        // The base drawRect ran, so the image is freed and later passes return at the top, which
        // spares plain views the memory.
        if (m_inBaseDrawRect) {
            m_drawsOwnContent = false;
            m_layer.reset();
        }
    }
    if (m_layer) painter.drawImage(b.topLeft(), *m_layer);
}

// A known key returns true even when its value can't be converted, and the property then keeps its
// value. Unknown keys go on to UIResponder.
bool UIView::setValueForKey(const QString &key, const QVariant &value)
{
    using namespace InterfaceValue;
    if (key == QLatin1String("frame")) {
        if (auto r = toRect(value)) setFrame(*r);
        return true;
    }
    if (key == QLatin1String("backgroundColor")) {
        if (auto c = toColor(value)) setBackgroundColor(*c);
        return true;
    }
    if (key == QLatin1String("alpha")) {
        if (auto d = toDouble(value)) setAlpha(*d);
        return true;
    }
    if (key == QLatin1String("autoresizingMask")) {
        if (auto m = toAutoresizingMask(value)) setAutoresizingMask(*m);
        return true;
    }
    if (key == QLatin1String("tag")) {
        if (auto i = toInt(value)) setTag(*i);
        return true;
    }
    if (key == QLatin1String("contentMode")) {
        if (auto m = toContentMode(value))
            setContentMode(UIViewContentMode(std::clamp(*m, 0, int(UIViewContentModeBottomRight))));
        return true;
    }
    // Handles one on/off key with its setter. It returns false only when the key is another one,
    // so the chain below stops at the first match.
    auto flag = [&](const char *name, auto setter) {
        if (key != QLatin1String(name)) return false;
        if (auto b = toBool(value)) (this->*setter)(*b);
        return true;
    };
    return flag("hidden", &UIView::setHidden) || flag("clipsToBounds", &UIView::setClipsToBounds)
        || flag("opaque", &UIView::setOpaque)
        || flag("userInteractionEnabled", &UIView::setUserInteractionEnabled)
        || flag("multipleTouchEnabled", &UIView::setMultipleTouchEnabled)
        || flag("autoresizesSubviews", &UIView::setAutoresizesSubviews)
        || UIResponder::setValueForKey(key, value);
}

// Only views are taken as children; false tells the caller that the object was not used. UIToolbar
// tries bar button items first and falls back to this.
bool UIView::addNibChild(const std::shared_ptr<UIObject> &child)
{
    auto view = std::dynamic_pointer_cast<UIView>(child);
    if (!view) return false;
    addSubview(view);
    return true;
}

// The animation calls all go to the one shared animator, so the settings belong to whatever block
// is open there and not to a single view.
void UIView::beginAnimations(const QString &animationId, void *context)
{
    animator().begin(animationId, context);
}
void UIView::commitAnimations()
{
    animator().commit();
}
void UIView::setAnimationDuration(double seconds)
{
    animator().setDuration(seconds);
}
void UIView::setAnimationDelay(double seconds)
{
    animator().setDelay(seconds);
}
void UIView::setAnimationCurve(UIViewAnimationCurve curve)
{
    animator().setCurve(curve);
}
void UIView::setAnimationBeginsFromCurrentState(bool on)
{
    animator().setBeginsFromCurrentState(on);
}
void UIView::setAnimationDidStopCallback(std::function<void(const QString &, bool, void *)> callback)
{
    animator().setDidStop(std::move(callback));
}
void UIView::setAnimationsEnabled(bool enabled)
{
    animator().setEnabled(enabled);
}
bool UIView::areAnimationsEnabled()
{
    return animator().enabled();
}

// The settings come after begin and before the changes, so they are in place when the setters
// report to the animator. changes runs at once, inside this call, and the stored properties have
// their final values when it returns.
void UIView::animate(
    double duration, const std::function<void()> &changes, std::function<void(bool)> completion)
{
    beginAnimations();
    setAnimationDuration(duration);
    // An empty completion is not wrapped, since calling an empty std::function would throw.
    if (completion)
        setAnimationDidStopCallback(
            [completion](const QString &, bool finished, void *) { completion(finished); });
    changes();
    commitAnimations();
}
