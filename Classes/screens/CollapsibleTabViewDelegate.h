// Told by a collapsible panel before it changes state.
#pragma once

class CollapsibleTabView;

class CollapsibleTabViewDelegate
{
public:
    virtual ~CollapsibleTabViewDelegate() = default;
    virtual void tabWillChangeState(CollapsibleTabView *panel, bool collapsed) = 0;
};
