// A view that shows part of a larger content area: content size and offset
// (animated or not), dragging with deceleration and paging, and zooming of one
// subview between a minimum and a maximum scale.
#pragma once

#include "UIScrollViewDelegate.h"
#include "UIView.h"

#include <deque>
#include <functional>

class UIScrollView : public UIView
{
public:
    UIScrollView();
    explicit UIScrollView(const CGRect &frame);

    CGSize contentSize() const { return m_contentSize; }
    void setContentSize(const CGSize &size);
    CGPoint contentOffset() const { return bounds().topLeft(); }
    void setContentOffset(const CGPoint &offset, bool animated = false);
    // Scrolls the least distance that shows rect (content coordinates).
    void scrollRectToVisible(const CGRect &rect, bool animated);

    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool on) { m_scrollEnabled = on; }
    bool isPagingEnabled() const { return m_pagingEnabled; }
    void setPagingEnabled(bool on) { m_pagingEnabled = on; }
    bool bounces() const { return m_bounces; }
    void setBounces(bool on) { m_bounces = on; }
    bool showsHorizontalScrollIndicator() const { return m_showsHorizontal; }
    void setShowsHorizontalScrollIndicator(bool on) { m_showsHorizontal = on; }
    bool showsVerticalScrollIndicator() const { return m_showsVertical; }
    void setShowsVerticalScrollIndicator(bool on) { m_showsVertical = on; }
    bool isDragging() const { return m_dragging; }
    bool isDecelerating() const { return m_decelerating; }

    double zoomScale() const { return m_zoomScale; }
    void setZoomScale(double scale, bool animated = false);
    double minimumZoomScale() const { return m_minimumZoom; }
    void setMinimumZoomScale(double scale) { m_minimumZoom = scale; }
    double maximumZoomScale() const { return m_maximumZoom; }
    void setMaximumZoomScale(double scale) { m_maximumZoom = scale; }
    // Zooms so that rect (in the zoomed view's coordinates) fills the scroll view.
    void zoomToRect(const CGRect &rect, bool animated);

    std::shared_ptr<UIScrollViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<UIScrollViewDelegate> &delegate) { m_delegate = delegate; }

    // Input routed by the window alongside the touched view. trackMoved answers
    // whether the scroll view now owns the touch (it has begun to drag).
    void trackBegan(const UITouch &touch, const UIEvent &event);
    bool trackMoved(const UITouch &touch, const UIEvent &event);
    void trackEnded(const UITouch &touch, const UIEvent &event, bool owned);
    // A wheel over the view, in points (positive: towards the end): true when
    // the view took it. It takes only a wheel along an axis it can move; a
    // paged view turns whole pages.
    bool scrollByWheel(double dx, double dy);
    // For a view whose owner pages it itself (by a step other than its width):
    // a sideways wheel calls this with +1 or -1 instead of moving the content.
    void setWheelPager(std::function<void(int step)> pager) { m_wheelPager = std::move(pager); }

    bool setValueForKey(const QString &key, const QVariant &value) override;

protected:
    // A tap that did not become a drag (table views select their row here).
    virtual void didTap(const UITouch &, const UIEvent &) { }
    CGPoint maximumOffset() const;
    CGPoint clampOffset(const CGPoint &offset) const;
    void applyZoom(double scale, const CGPoint &anchorInScroll);

private:
    void endDrag(const UITouch &touch);
    void animateOffset(const CGPoint &target, double duration, bool decelerating);

    CGSize m_contentSize;
    bool m_scrollEnabled = true;
    bool m_pagingEnabled = false;
    bool m_bounces = true;
    bool m_showsHorizontal = true;
    bool m_showsVertical = true;
    double m_zoomScale = 1.0;
    double m_minimumZoom = 1.0;
    double m_maximumZoom = 1.0;
    std::weak_ptr<UIScrollViewDelegate> m_delegate;

    bool m_tracking = false;
    bool m_dragging = false;
    bool m_decelerating = false;
    bool m_pinching = false;
    CGPoint m_startPoint;
    CGPoint m_startOffset;
    double m_pinchStartDistance = 0;
    double m_pinchStartScale = 1;
    std::deque<std::pair<double, CGPoint>> m_samples; // time and window position, for the release speed
    int m_offsetSerial = 0;
    std::function<void(int)> m_wheelPager;
    double m_wheelTravel = 0;
    double m_lastWheelPage = -1;
};
