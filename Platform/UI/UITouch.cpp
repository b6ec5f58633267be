/*
 * Answers in any view's coordinates from two stored window points, converting at each call.
 */
#include "UITouch.h"

#include "UIView.h"

CGPoint UITouch::locationInView(const UIView *view) const
{
    return view ? view->convertPointFromWindow(m_location) : m_location;
}

CGPoint UITouch::previousLocationInView(const UIView *view) const
{
    return view ? view->convertPointFromWindow(m_previous) : m_previous;
}

void UITouch::moveTo(const CGPoint &windowPoint)
{
    // Must precede the overwrite, or both points would coincide and the movement read zero.
    m_previous = m_location;
    m_location = windowPoint;
}
