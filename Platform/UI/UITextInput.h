// The keyboard's side of a view that takes typed text (the text field).
#pragma once

#include <QString>

class UITextInput
{
public:
    virtual ~UITextInput() = default;
    virtual void insertText(const QString &text) = 0;
    virtual void deleteBackward() = 0;
    virtual void returnPressed() = 0;
};
