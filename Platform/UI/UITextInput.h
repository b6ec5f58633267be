// The keyboard's side of a view that takes typed text (the text field).
#pragma once

#include <QString>

// Where the arrow and line keys move the caret.
enum class UITextCaretMove { Left, Right, LineStart, LineEnd };

// The desktop's editing keys, as the window hands them to the view being edited.
enum class UIEditingKey { Left, Right, Home, End, Delete, SelectAll, Copy, Cut, Paste };

class UITextInput
{
public:
    virtual ~UITextInput() = default;
    virtual void insertText(const QString &text) = 0;
    virtual void deleteBackward() = 0;
    virtual void returnPressed() = 0;

    // Desktop editing keys; a view that takes no part of them ignores them.
    virtual void deleteForward() { }
    // extendSelection: the Shift key is held, the selection grows from its anchor.
    virtual void moveCaret(UITextCaretMove, bool /*extendSelection*/) { }
    virtual void selectAll() { }
    virtual void copy() { }
    virtual void cut() { }
    virtual void paste() { }
};
