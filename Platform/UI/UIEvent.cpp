/*
 * Picks out, in order, the event's touches that belong to one view.
 */
#include "UIEvent.h"

UITouchSet UIEvent::touchesForView(const UIView *view) const
{
    UITouchSet result;
    for (const auto &touch : m_all)
        if (touch->view() == view) result.push_back(touch);
    return result;
}
