// A rectangle on screen with model values (frame and bounds as floating-point
// rectangles, alpha, transform, colour, resizing mask), its subviews, touches
// and drawing. The values are the model: they change at once, also inside an
// animation block; only drawing shows the animated in-between states.
#pragma once

#include "UIResponder.h"
#include "UITypes.h"

#include <QColor>
#include <QRect>
#include <QTransform>
#include <functional>
#include <vector>

class DrawingContext;
class QImage;
class QPainter;
class QRegion;
class UIViewController;
class UIWindow;

class UIView : public UIResponder
{
public:
    UIView();
    explicit UIView(const CGRect &frame); // initWithFrame
    ~UIView() override;

    // Geometry. With a transform other than the identity the frame is the bounding box
    // of the transformed bounds; setting it sets the centre and the bounds' size.
    CGRect frame() const;
    void setFrame(const CGRect &frame);
    CGRect bounds() const { return m_bounds; }
    void setBounds(const CGRect &bounds);
    CGPoint center() const { return m_center; }
    void setCenter(const CGPoint &center);
    QTransform transform() const { return m_transform; }
    void setTransform(const QTransform &transform);
    double alpha() const { return m_alpha; }
    void setAlpha(double alpha);
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    QColor backgroundColor() const { return m_backgroundColor; }
    virtual void setBackgroundColor(const QColor &color);
    unsigned autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(unsigned mask) { m_autoresizingMask = mask; }
    bool autoresizesSubviews() const { return m_autoresizesSubviews; }
    void setAutoresizesSubviews(bool on) { m_autoresizesSubviews = on; }
    bool clipsToBounds() const { return m_clipsToBounds; }
    void setClipsToBounds(bool on);
    bool isOpaque() const { return m_opaque; }
    void setOpaque(bool on) { m_opaque = on; }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    bool isUserInteractionEnabled() const { return m_userInteractionEnabled; }
    void setUserInteractionEnabled(bool on) { m_userInteractionEnabled = on; }
    bool isMultipleTouchEnabled() const { return m_multipleTouchEnabled; }
    void setMultipleTouchEnabled(bool on) { m_multipleTouchEnabled = on; }
    UIViewContentMode contentMode() const { return m_contentMode; }
    void setContentMode(UIViewContentMode mode);

    // The tree. A view holds its subviews; the superview is not owned.
    UIView *superview() const { return m_superview; }
    const std::vector<std::shared_ptr<UIView>> &subviews() const { return m_subviews; }
    void addSubview(const std::shared_ptr<UIView> &view);
    void insertSubviewAtIndex(const std::shared_ptr<UIView> &view, int index);
    void insertSubviewBelowSubview(const std::shared_ptr<UIView> &view, const UIView *sibling);
    void insertSubviewAboveSubview(const std::shared_ptr<UIView> &view, const UIView *sibling);
    void removeFromSuperview();
    void bringSubviewToFront(const UIView *view);
    void sendSubviewToBack(const UIView *view);
    bool isDescendantOfView(const UIView *view) const;
    UIView *viewWithTag(int tag);
    UIWindow *window() const;
    std::shared_ptr<UIView> sharedView() { return sharedAs<UIView>(); }

    // Layout: setNeedsLayout asks for layoutSubviews before the next drawing or input.
    void setNeedsLayout();
    void layoutIfNeeded();
    virtual void layoutSubviews() { }
    virtual CGSize sizeThatFits(const CGSize &size) const;
    void sizeToFit();

    // Drawing. A subclass that overrides drawRect draws into a layer of its own,
    // kept until setNeedsDisplay, which repaints this view's own area.
    void setNeedsDisplay();
    // Where this view and its shown subviews are drawn now (the animated
    // in-between state), in window pixels, clipped by clipping superviews and
    // widened by a few pixels for antialiased edges, shadows and the key focus
    // ring. Empty outside a window. withSubviews false: the view's own bounds only.
    QRect drawnAreaInWindow(bool withSubviews = true) const;
    // Repaints that area; a change that moves, resizes or hides a view calls it
    // before and after, so the old place and the new one are both drawn again.
    void setNeedsDisplayInDrawnArea(bool withSubviews = true) const;
    virtual void drawRect(DrawingContext &context, const CGRect &rect);

    // Points and rectangles between views; a null view means the window.
    CGPoint convertPointToView(const CGPoint &point, const UIView *view) const;
    CGPoint convertPointFromView(const CGPoint &point, const UIView *view) const;
    CGRect convertRectToView(const CGRect &rect, const UIView *view) const;
    CGRect convertRectFromView(const CGRect &rect, const UIView *view) const;
    CGPoint convertPointToWindow(const CGPoint &point) const;
    CGPoint convertPointFromWindow(const CGPoint &point) const;

    virtual UIView *hitTest(const CGPoint &point, const UIEvent *event);
    virtual bool pointInside(const CGPoint &point, const UIEvent *event) const;

    UIResponder *nextResponder() const override;
    UIViewController *viewController() const { return m_viewController; }
    void setViewController(UIViewController *controller) { m_viewController = controller; }

    bool setValueForKey(const QString &key, const QVariant &value) override;
    bool addNibChild(const std::shared_ptr<UIObject> &child) override;

    // Animation blocks: changes made between begin and commit animate from their
    // present look to the new model values. The did-stop callback runs on the main run loop.
    static void beginAnimations(const QString &animationId = QString(), void *context = nullptr);
    static void commitAnimations();
    static void setAnimationDuration(double seconds);
    static void setAnimationDelay(double seconds);
    static void setAnimationCurve(UIViewAnimationCurve curve);
    static void setAnimationBeginsFromCurrentState(bool fromCurrentState);
    static void setAnimationDidStopCallback(
        std::function<void(const QString &animationId, bool finished, void *context)>);
    static void setAnimationsEnabled(bool enabled);
    static bool areAnimationsEnabled();
    static void animate(double duration, const std::function<void()> &changes,
        std::function<void(bool finished)> completion = {});

    // What drawing shows now: the model values, or their animated in-between state.
    CGPoint presentationCenter() const;
    CGRect presentationBounds() const;
    double presentationAlpha() const;
    QTransform presentationTransform() const;
    QColor presentationBackgroundColor() const;

    // Draws the view and its subviews; the painter is in the superview's coordinates.
    // With a dirty region (device pixels) only that region is drawn: views wholly
    // outside it are skipped, and so is what opaque views drawn later cover.
    void render(QPainter &painter, const QRegion *dirty = nullptr);
    // The same with the painter already in this view's coordinates (snapshots of one view).
    void renderContents(QPainter &painter, const QRegion *dirty = nullptr);

    // Class-specific drawing of the built-in views, straight into the window.
    virtual void drawContent(QPainter &painter, const CGRect &bounds);

protected:
    // The part of bounds that drawContent covers with opaque pixels, if any:
    // what was drawn under it need not be drawn.
    virtual CGRect opaqueContentRect(const CGRect &) const { return CGRect(); }
    virtual void didMoveToSuperview() { }
    virtual void didMoveToWindow() { }
    // The window this view is in changed (or it entered one).
    void notifyMovedToWindow();
    void resizeSubviewsWithOldSize(const CGSize &oldSize);
    void autoresize(const CGSize &oldSuperSize, const CGSize &newSuperSize);

private:
    void detachSubview(UIView *view);
    void insertSubviewNextTo(const std::shared_ptr<UIView> &view, const UIView *sibling, int after);
    QTransform toSuperviewTransform(bool presentation) const;
    // The bounding box of what this view (and, withSubviews, its shown subtree)
    // draws now, in its own coordinates.
    CGRect drawnRect(bool withSubviews) const;
    // What of the dirty region each view's own drawing still has to fill.
    struct PaintPlan;
    void planPaint(
        PaintPlan &plan, const QTransform &inside, bool opaque, const QRectF &clip, QRegion &covered) const;
    void renderPlanned(QPainter &painter, const PaintPlan *plan);
    void renderContentsPlanned(QPainter &painter, const PaintPlan *plan);
    void drawOwnLayer(QPainter &painter, const CGRect &bounds);

    CGPoint m_center;
    CGRect m_bounds;
    QTransform m_transform;
    double m_alpha = 1.0;
    bool m_hidden = false;
    QColor m_backgroundColor = QColor(0, 0, 0, 0);
    unsigned m_autoresizingMask = UIViewAutoresizingNone;
    bool m_autoresizesSubviews = true;
    bool m_clipsToBounds = false;
    bool m_opaque = true;
    int m_tag = 0;
    bool m_userInteractionEnabled = true;
    bool m_multipleTouchEnabled = false;
    UIViewContentMode m_contentMode = UIViewContentModeScaleToFill;
    bool m_needsLayout = false;
    UIView *m_superview = nullptr;
    std::vector<std::shared_ptr<UIView>> m_subviews;
    UIViewController *m_viewController = nullptr;

    // drawRect layer: kept until setNeedsDisplay or a change of size.
    std::unique_ptr<QImage> m_layer;
    bool m_layerValid = false;
    bool m_drawsOwnContent = true; // cleared once drawRect turns out to be the base one
    bool m_inBaseDrawRect = false;
};
