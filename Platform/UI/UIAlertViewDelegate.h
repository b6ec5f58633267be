// What an alert tells its delegate about the buttons pressed and its end.
#pragma once

class UIAlertView;

class UIAlertViewDelegate
{
public:
    virtual ~UIAlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(UIAlertView *, int) { }
    virtual void alertViewWillDismissWithButtonIndex(UIAlertView *, int) { }
    virtual void alertViewDidDismissWithButtonIndex(UIAlertView *, int) { }
};
