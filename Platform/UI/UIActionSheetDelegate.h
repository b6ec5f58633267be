// What an action sheet tells its delegate about the button pressed.
#pragma once

class UIActionSheet;

class UIActionSheetDelegate
{
public:
    virtual ~UIActionSheetDelegate() = default;
    virtual void actionSheetClickedButtonAtIndex(UIActionSheet *, int) { }
    virtual void actionSheetDidDismissWithButtonIndex(UIActionSheet *, int) { }
};
