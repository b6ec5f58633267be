// A one-line text entry: typed keys while it is the first responder, secure
// entry, placeholder, and the delegate calls before and after each change. It
// keeps working when hidden (a screen may read keys through a hidden field).
// On the desktop it edits at a caret, with a selection and the clipboard; a
// secure field never gives its text to the clipboard.
#pragma once

#include "UIControl.h"
#include "UITextFieldDelegate.h"
#include "UITextInput.h"

#include <QFont>
#include <algorithm>
#include <cstdlib>

enum UITextBorderStyle {
    UITextBorderStyleNone,
    UITextBorderStyleLine,
    UITextBorderStyleBezel,
    UITextBorderStyleRoundedRect
};

class UITextField : public UIControl, public UITextInput
{
public:
    UITextField();
    explicit UITextField(const CGRect &frame);

    QString text() const { return m_text; }
    void setText(const QString &text); // no delegate call and no event, as on the platform; caret to the end
    // The caret (UTF-16 index) and the selection, from its anchor to the caret.
    int caretPosition() const { return m_caret; }
    int selectionStart() const { return std::min(m_anchor, m_caret); }
    int selectionLength() const { return std::abs(m_caret - m_anchor); }
    // Selects length units from location (0: the caret at location), clamped to the text.
    void setSelectedRange(int location, int length);
    QString placeholder() const { return m_placeholder; }
    void setPlaceholder(const QString &text);
    QFont font() const { return m_font; }
    void setFont(const QFont &font);
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor &color);
    UITextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(UITextAlignment alignment);
    bool isSecureTextEntry() const { return m_secure; }
    void setSecureTextEntry(bool secure);
    UITextBorderStyle borderStyle() const { return m_borderStyle; }
    void setBorderStyle(UITextBorderStyle style);
    bool clearsOnBeginEditing() const { return m_clearsOnBegin; }
    void setClearsOnBeginEditing(bool on) { m_clearsOnBegin = on; }
    int keyboardType() const { return m_keyboardType; }
    void setKeyboardType(int type) { m_keyboardType = type; }
    bool isEditing() const { return isFirstResponder(); }

    std::shared_ptr<UITextFieldDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<UITextFieldDelegate> &delegate) { m_delegate = delegate; }
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;

    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    void insertText(const QString &text) override;
    void deleteBackward() override;
    void returnPressed() override;
    void deleteForward() override;
    void moveCaret(UITextCaretMove move, bool extendSelection) override;
    void selectAll() override;
    void copy() override;
    void cut() override;
    void paste() override;
    // Pastes text as the clipboard would give it: only printable characters, line breaks dropped.
    void pasteText(const QString &text);

    void touchesEnded(const UITouchSet &touches, const UIEvent &event) override;
    void drawContent(QPainter &painter, const CGRect &bounds) override;
    bool setValueForKey(const QString &key, const QVariant &value) override;

private:
    // Asks the delegate; on yes changes the text, puts the caret after the
    // replacement and sends the change event. False when refused.
    bool replace(int location, int length, const QString &replacement);
    // Replaces the selection, or inserts at the caret when nothing is selected.
    bool replaceSelection(const QString &replacement);
    // Where the text is drawn: its start x and the string shown (dots when secure).
    struct TextLayout {
        double startX;
        QString shown;
    };
    TextLayout layoutText(const CGRect &bounds) const;
    int previousCharacter(int index) const;
    int nextCharacter(int index) const;

    QString m_text;
    QString m_placeholder;
    QFont m_font;
    QColor m_textColor = Qt::black;
    UITextAlignment m_alignment = UITextAlignmentLeft;
    bool m_secure = false;
    UITextBorderStyle m_borderStyle = UITextBorderStyleNone;
    bool m_clearsOnBegin = false;
    int m_keyboardType = 0;
    std::weak_ptr<UITextFieldDelegate> m_delegate;
    int m_caret = 0;
    int m_anchor = 0;
};
