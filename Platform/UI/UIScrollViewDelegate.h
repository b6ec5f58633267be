// What a scroll view tells its delegate: scrolling, dragging, deceleration and
// zooming; and which subview it zooms.
#pragma once

#include <memory>

class UIScrollView;
class UIView;

class UIScrollViewDelegate
{
public:
    virtual ~UIScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(UIScrollView *) { }
    virtual void scrollViewWillBeginDragging(UIScrollView *) { }
    virtual void scrollViewDidEndDraggingWillDecelerate(UIScrollView *, bool) { }
    virtual void scrollViewWillBeginDecelerating(UIScrollView *) { }
    virtual void scrollViewDidEndDecelerating(UIScrollView *) { }
    virtual void scrollViewDidEndScrollingAnimation(UIScrollView *) { }
    virtual std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView *) { return nullptr; }
    virtual void scrollViewDidZoom(UIScrollView *) { }
    virtual void scrollViewDidEndZoomingWithViewAtScale(UIScrollView *, UIView *, double) { }
};
