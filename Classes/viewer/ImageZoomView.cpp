/*
 * Passes each touch to the owning viewport, then turns a one-finger double tap into two chained
 * animations: the first scrolls, and its end callback zooms. At 4.0 and above the zoom goes
 * straight back to 1.0.
 */
#include "ImageZoomView.h"

#include "SeriesViewport.h"

#include <cmath>

double ImageZoomView::nextZoomScale(double zoomScale)
{
    // Rounds up to the next even step: 1.0 and 1.5 give 2, while 2.0 and 3.0 give 4.
    if (zoomScale >= 4.0) return 1.0;
    return (std::floor(zoomScale * 0.5) + 1) * 2;
}

void ImageZoomView::touchesBegan(const UITouchSet &touches, const UIEvent &event)
{
    if (m_parent) m_parent->imageViewTouched();
    if (touches.empty() || event.allTouches().size() != 1 || touches.front()->tapCount() != 2) return;
    if (zoomScale() >= 4.0) {
        setZoomScale(1.0, true);
        return;
    }
    // The tapped point comes to the middle first, then the zoom steps up around it.
    const CGPoint tap = touches.front()->locationInView(this);
    const CGSize size = frame().size();
    const double target = nextZoomScale(zoomScale());
    // A newer double tap raises the serial, so the callback of an older one finds a mismatch and
    // leaves the zoom alone.
    const int serial = ++m_stepSerial;
    std::weak_ptr<UIView> weak = sharedView();
    UIView::beginAnimations();
    UIView::setAnimationDuration(kStepDuration);
    UIView::setAnimationCurve(UIViewAnimationCurveEaseInOut);
    UIView::setAnimationBeginsFromCurrentState(true);
    UIView::setAnimationDidStopCallback([weak, serial, target](const QString &, bool, void *) {
        auto self = std::static_pointer_cast<ImageZoomView>(weak.lock());
        if (!self || self->m_stepSerial != serial) return;
        UIView::beginAnimations();
        UIView::setAnimationDuration(kStepDuration);
        UIView::setAnimationCurve(UIViewAnimationCurveEaseInOut);
        self->setZoomScale(target, false);
        UIView::commitAnimations();
    });
    setContentOffset(CGPoint(tap.x() - size.width() * 0.5, tap.y() - size.height() * 0.5), false);
    UIView::commitAnimations();
}
