// The scroll view that holds a viewport's image: pinch and pan are the scroll
// view's own; every touch first selects the viewport, and a double tap steps
// the zoom 1 -> 2 -> 4 -> 1, bringing the tapped point to the middle first.
#pragma once

#include "Platform/UI/UIScrollView.h"

class SeriesViewport;

class ImageZoomView : public UIScrollView
{
public:
    static constexpr double kStepDuration = 0.5;

    ImageZoomView() = default;

    SeriesViewport *parent() const { return m_parent; }
    void setParentViewport(SeriesViewport *viewport) { m_parent = viewport; }

    // The zoom scale a double tap at this scale steps to (1.0 from 4.0 and up).
    static double nextZoomScale(double zoomScale);

    void touchesBegan(const UITouchSet &touches, const UIEvent &event) override;

private:
    SeriesViewport *m_parent = nullptr; // the viewport owns this view
    int m_stepSerial = 0;
};
