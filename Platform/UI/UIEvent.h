// The touches of one input event: those that changed and all that are down.
#pragma once

#include "UITouch.h"

#include <memory>
#include <vector>

using UITouchSet = std::vector<std::shared_ptr<UITouch>>;

class UIEvent
{
public:
    explicit UIEvent(UITouchSet all, double timestamp = 0)
        : m_all(std::move(all))
        , m_timestamp(timestamp)
    {
    }
    const UITouchSet &allTouches() const { return m_all; }
    UITouchSet touchesForView(const UIView *view) const;
    double timestamp() const { return m_timestamp; }

private:
    UITouchSet m_all;
    double m_timestamp;
};
