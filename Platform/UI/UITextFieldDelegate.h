// What a text field asks and tells its delegate while it is edited.
#pragma once

#include <QString>

class UITextField;

class UITextFieldDelegate
{
public:
    virtual ~UITextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(UITextField *) { return true; }
    virtual void textFieldDidBeginEditing(UITextField *) { }
    virtual bool textFieldShouldEndEditing(UITextField *) { return true; }
    virtual void textFieldDidEndEditing(UITextField *) { }
    // location and length in UTF-16 code units of the present text.
    virtual bool textFieldShouldChangeCharactersInRangeReplacementString(
        UITextField *, int /*location*/, int /*length*/, const QString &)
    {
        return true;
    }
    virtual bool textFieldShouldClear(UITextField *) { return true; }
    virtual bool textFieldShouldReturn(UITextField *) { return true; }
};
