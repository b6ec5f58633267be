/*
 * Edits one line of text held as UTF-16, with a caret and an anchor that mark the selection
 * between them. Typing, deleting, cutting and pasting all come down to replace, which asks the
 * delegate, changes the text, places the caret and sends the change event; setText goes around
 * that path. Drawing and clicking both take their positions from layoutText, so a click lands on
 * the character that is seen there. Delegate calls and events run outside code that may release
 * the field, so the methods that make them first take a shared pointer to it.
 */
#include "UITextField.h"

#include "InterfaceValue.h"
#include "UIFont.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

UITextField::UITextField()
    : UITextField(CGRect())
{
}

UITextField::UITextField(const CGRect &frame)
    : UIControl(frame)
    , m_font(UIFont::systemFontOfSize(17))
{
}

void UITextField::setText(const QString &text)
{
    m_text = text;
    // Both ends move together, which drops the selection and keeps old indices from pointing past
    // a shorter text.
    m_caret = m_anchor = int(m_text.size());
    setNeedsDisplay();
}

void UITextField::setSelectedRange(int location, int length)
{
    const int size = int(m_text.size());
    // The anchor comes first because it is the lower bound for the caret. In a text of 5, location
    // 3 with length 10 selects 3 to 5, and location -2 with length 4 selects 0 to 2. A negative
    // length counts as 0.
    m_anchor = std::clamp(location, 0, size);
    m_caret = std::clamp(location + std::max(length, 0), m_anchor, size);
    setNeedsDisplay();
}

void UITextField::setPlaceholder(const QString &text)
{
    m_placeholder = text;
    setNeedsDisplay();
}

void UITextField::setFont(const QFont &font)
{
    m_font = font;
    setNeedsDisplay();
}

void UITextField::setTextColor(const QColor &color)
{
    m_textColor = color;
    setNeedsDisplay();
}

void UITextField::setTextAlignment(UITextAlignment alignment)
{
    m_alignment = alignment;
    setNeedsDisplay();
}

void UITextField::setSecureTextEntry(bool secure)
{
    // Changes what is shown and what may be copied; the text itself stays as it is.
    m_secure = secure;
    setNeedsDisplay();
}

void UITextField::setBorderStyle(UITextBorderStyle style)
{
    m_borderStyle = style;
    setNeedsDisplay();
}

bool UITextField::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    if (name == QLatin1String("delegate")) {
        auto delegate = std::dynamic_pointer_cast<UITextFieldDelegate>(object);
        // An object of another type is refused and the present delegate stays. A null object
        // passes and clears the delegate.
        if (object && !delegate) return false;
        // Held weakly, so something else has to keep the delegate alive.
        m_delegate = delegate;
        return true;
    }
    return UIControl::setOutlet(name, object);
}

// Focus is taken in a fixed order: the delegate may refuse, then the base class may, and after
// that the text is cleared and the begin event and the delegate's notice go out. A field that
// already has focus returns true without repeating any of it.
bool UITextField::becomeFirstResponder()
{
    if (isFirstResponder()) return true;
    auto d = delegate();
    if (d && !d->textFieldShouldBeginEditing(this)) return false;
    if (!UIControl::becomeFirstResponder()) return false;
    // Done after focus is certain, so a refused attempt leaves the text alone. It does not go
    // through replace: the delegate is not asked about the change and no change event is sent.
    if (m_clearsOnBegin) {
        m_text.clear();
        m_caret = m_anchor = 0;
    }
    setNeedsDisplay();
    // A handler may drop the last outside reference to the field; this one lasts until the method
    // returns.
    std::shared_ptr<UIView> keep = sharedView();
    sendActionsForControlEvents(UIControlEventEditingDidBegin);
    if (d) d->textFieldDidBeginEditing(this);
    return true;
}

bool UITextField::resignFirstResponder()
{
    // Having no focus already meets the request, so it counts as success and the delegate hears
    // nothing.
    if (!isFirstResponder()) return true;
    auto d = delegate();
    if (d && !d->textFieldShouldEndEditing(this)) return false;
    UIControl::resignFirstResponder();
    setNeedsDisplay();
    std::shared_ptr<UIView> keep = sharedView();
    sendActionsForControlEvents(UIControlEventEditingDidEnd);
    if (d) d->textFieldDidEndEditing(this);
    return true;
}

bool UITextField::replace(int location, int length, const QString &replacement)
{
    std::shared_ptr<UIView> keep = sharedView();
    auto d = delegate();
    // Asked while the old text is still in place, so location and length refer to it. A refusal
    // returns before the field changes text, caret or selection.
    if (d && !d->textFieldShouldChangeCharactersInRangeReplacementString(this, location, length, replacement))
        return false;
    // In "abcd", replacing 2 units at 1 with "X" gives "aXd" and puts the caret at 2, just after
    // the replacement.
    m_text.replace(location, length, replacement);
    // The delegate may have set other text while it was asked.
    m_caret = m_anchor = std::min(location + int(replacement.size()), int(m_text.size()));
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventEditingChanged);
    return true;
}

bool UITextField::replaceSelection(const QString &replacement)
{
    // The start is the smaller of anchor and caret, so a selection made leftwards works the same.
    // A length of 0 turns the replacement into an insertion.
    return replace(selectionStart(), selectionLength(), replacement);
}

// Gives the index one step to the left, stopping at 0. For an "a" followed by an emoji, which
// takes two units, index 3 leads to 1 and then to 0.
int UITextField::previousCharacter(int index) const
{
    if (index <= 0) return 0;
    // A character outside the basic plane is one step, not two.
    if (index >= 2 && m_text.at(index - 1).isLowSurrogate() && m_text.at(index - 2).isHighSurrogate())
        return index - 2;
    return index - 1;
}

// The mirror image, stopping at the end of the text. Just surrogate pairs are joined; a combining
// mark is still a step of its own.
int UITextField::nextCharacter(int index) const
{
    const int size = int(m_text.size());
    if (index >= size) return size;
    if (index + 1 < size && m_text.at(index).isHighSurrogate() && m_text.at(index + 1).isLowSurrogate())
        return index + 2;
    return index + 1;
}

void UITextField::insertText(const QString &text)
{
    // Empty text is ignored here, since passing it on would delete the selection.
    if (!isEnabled() || text.isEmpty()) return;
    replaceSelection(text);
}

void UITextField::deleteBackward()
{
    if (!isEnabled()) return;
    // A selection is deleted as a whole, and the character before the caret is left alone.
    if (selectionLength() > 0) {
        replaceSelection(QString());
        return;
    }
    // Nothing to delete at the start, so the delegate is not asked and no event goes out.
    if (m_caret == 0) return;
    // Measured in whole characters, so an emoji loses both its units and no half of it stays
    // behind.
    const int from = previousCharacter(m_caret);
    replace(from, m_caret - from, QString());
}

void UITextField::deleteForward()
{
    if (!isEnabled()) return;
    if (selectionLength() > 0) {
        replaceSelection(QString());
        return;
    }
    // At the end there is nothing ahead to delete, and the delegate is not troubled with an empty
    // range.
    if (m_caret >= m_text.size()) return;
    replace(m_caret, nextCharacter(m_caret) - m_caret, QString());
}

// Moves the caret and, unless the selection is being extended, the anchor with it. With anchor 2
// and caret 4, a plain Left goes to 2 and a plain Right to 4, while an extending Left moves the
// caret to 3 and leaves 2 to 3 selected.
void UITextField::moveCaret(UITextCaretMove move, bool extendSelection)
{
    // A hidden field (the PIN screen's) shows no caret: typing there always appends.
    if (!isEnabled() || isHidden()) return;
    const bool selected = selectionLength() > 0;
    int to = m_caret;
    switch (move) {
    case UITextCaretMove::Left:
        // An arrow without Shift first collapses a selection to its side.
        to = selected && !extendSelection ? selectionStart() : previousCharacter(m_caret);
        break;
    case UITextCaretMove::Right:
        to = selected && !extendSelection ? selectionStart() + selectionLength() : nextCharacter(m_caret);
        break;
    case UITextCaretMove::LineStart:
        to = 0;
        break;
    case UITextCaretMove::LineEnd:
        to = int(m_text.size());
        break;
    }
    m_caret = to;
    // While extending, the anchor stays as the fixed end, so the selection can shrink to nothing
    // and grow again on the other side.
    if (!extendSelection) m_anchor = to;
    setNeedsDisplay();
}

void UITextField::selectAll()
{
    if (!isEnabled() || isHidden()) return;
    m_anchor = 0;
    // The caret takes the end, so an extending Left afterwards shortens the selection from the
    // right.
    m_caret = int(m_text.size());
    setNeedsDisplay();
}

void UITextField::copy()
{
    // A password or PIN never leaves the field.
    if (m_secure || selectionLength() == 0) return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_text.mid(selectionStart(), selectionLength()));
}

void UITextField::cut()
{
    if (!isEnabled() || m_secure || selectionLength() == 0) return;
    // Taken before the replacement, which removes the selection.
    const QString selected = m_text.mid(selectionStart(), selectionLength());
    // The clipboard is written after the delegate has agreed, so a refused cut leaves its former
    // contents alone.
    if (!replaceSelection(QString())) return;
    if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(selected);
}

void UITextField::paste()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) pasteText(clipboard->text());
}

void UITextField::pasteText(const QString &text)
{
    if (!isEnabled()) return;
    // One line: control characters, tabs and line breaks do not belong in it.
    QString printable;
    // Goes through whole code points, because the two halves of an emoji tested one by one would
    // not count as printable. "a", tab, "b", line break comes out as "ab".
    for (uint c : text.toUcs4())
        if (QChar::isPrint(c)) printable += QString::fromUcs4(&c, 1);
    // With nothing printable left, the selection stays instead of being replaced by nothing.
    if (printable.isEmpty()) return;
    replaceSelection(printable);
}

void UITextField::returnPressed()
{
    std::shared_ptr<UIView> keep = sharedView();
    auto d = delegate();
    bool shouldReturn = d ? d->textFieldShouldReturn(this) : true;
    // Both are needed to end editing here: the delegate's consent and a registered action for this
    // event. Without such an action the field keeps its focus unless the delegate itself ends
    // editing.
    if (shouldReturn && actionCount(UIControlEventEditingDidEndOnExit) > 0) {
        sendActionsForControlEvents(UIControlEventEditingDidEndOnExit);
        resignFirstResponder();
    }
}

void UITextField::touchesEnded(const UITouchSet &touches, const UIEvent &event)
{
    // Read before the base class handles the touch, since actions it sends may change the focus.
    const bool wasEditing = isFirstResponder();
    UIControl::touchesEnded(touches, event);
    if (!isEnabled()) return;
    // The touch that starts editing just takes focus; placing the caret needs a further one. An
    // empty set also ends here, before front() is used on it.
    if (!wasEditing || touches.empty()) {
        becomeFirstResponder();
        return;
    }
    // A click in the field being edited puts the caret at the nearest character boundary.
    const CGPoint p = touches.front()->locationInView(this);
    // Taken before the caret changes, because the scroll position of a long text depends on the
    // caret.
    const TextLayout layout = layoutText(bounds());
    QFontMetricsF metrics(m_font);
    int best = 0;
    // Starts with the boundary before the first character and then tries the one after each
    // character. With boundaries at 8, 18 and 28, a click at 22 is 4 from the second and 6 from
    // the third, so the caret goes to index 1. A tie stays with the left one.
    double bestDistance = std::abs(p.x() - layout.startX);
    for (int i = 0; i < m_text.size();) {
        // Whole characters again, so the caret cannot land between the halves of a surrogate pair.
        i = nextCharacter(i);
        const double x = layout.startX + metrics.horizontalAdvance(layout.shown.left(i));
        if (std::abs(p.x() - x) < bestDistance) {
            bestDistance = std::abs(p.x() - x);
            best = i;
        }
    }
    m_caret = m_anchor = best;
    setNeedsDisplay();
}

UITextField::TextLayout UITextField::layoutText(const CGRect &b) const
{
    const QRectF textRect = b.adjusted(8, 0, -8, 0);
    // One dot for each UTF-16 unit and not for each character, so an index into m_text fits the
    // shown string too.
    TextLayout layout { textRect.left(), m_secure ? QString(m_text.size(), QChar(0x2022)) : m_text };
    QFontMetricsF metrics(m_font);
    const double full = metrics.horizontalAdvance(layout.shown);
    if (full > textRect.width()) {
        // Too long to show whole: scrolled so that the caret stays in view.
        const double caret = metrics.horizontalAdvance(layout.shown.left(m_caret));
        // With 100 of room and the caret 150 into the text, the start moves 53 to the left and the
        // caret stands at 97, leaving 3 for its own width. A caret at 40 gives no shift. The
        // alignment does not matter for a text this long.
        layout.startX = textRect.left() - std::max(0.0, caret - textRect.width() + 3);
    } else if (m_alignment == UITextAlignmentCenter) {
        // A text 40 wide in a rectangle from 8 to 108 starts at 38.
        layout.startX = textRect.center().x() - full / 2;
    } else if (m_alignment == UITextAlignmentRight) {
        layout.startX = textRect.right() - full;
    }
    return layout;
}

// Paints from back to front: border, selection, text or placeholder, caret. The selection has to
// come before the text, or it would cover it.
void UITextField::drawContent(QPainter &painter, const CGRect &b)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (m_borderStyle == UITextBorderStyleRoundedRect || m_borderStyle == UITextBorderStyleBezel) {
        QPainterPath path;
        // Half a unit inwards, so the line of width 1 lies wholly inside the bounds. Bezel takes
        // the same path with square corners.
        path.addRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5),
            m_borderStyle == UITextBorderStyleRoundedRect ? 7 : 0,
            m_borderStyle == UITextBorderStyleRoundedRect ? 7 : 0);
        painter.fillPath(path, Qt::white);
        painter.strokePath(path, QPen(QColor(150, 150, 150), 1));
    } else if (m_borderStyle == UITextBorderStyleLine) {
        painter.setPen(QPen(Qt::black, 1));
        painter.drawRect(b.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // The same side margins as in layoutText; change them together, or the text and the caret
    // drift apart.
    const QRectF textRect = b.adjusted(8, 0, -8, 0);
    const TextLayout layout = layoutText(b);
    const QString &shown = layout.shown;
    painter.setFont(m_font);
    int align = m_alignment == UITextAlignmentCenter ? Qt::AlignHCenter
        : m_alignment == UITextAlignmentRight        ? Qt::AlignRight
                                                     : Qt::AlignLeft;
    QFontMetricsF metrics(m_font);
    auto xAt = [&](int index) { return layout.startX + metrics.horizontalAdvance(shown.left(index)); };
    const double lineTop = b.center().y() - metrics.height() / 2;
    const bool editing = isFirstResponder();
    if (editing && selectionLength() > 0) {
        // A selection may reach into the scrolled-out part of a long text, so its ends are cut to
        // the visible area.
        const double from = std::max(xAt(selectionStart()), textRect.left());
        const double to = std::min(xAt(selectionStart() + selectionLength()), textRect.right());
        painter.fillRect(QRectF(from, lineTop, to - from, metrics.height()), QColor(181, 213, 255));
    }
    if (shown.isEmpty() && !m_placeholder.isEmpty()) {
        painter.setPen(QColor(170, 170, 170));
        painter.drawText(textRect, align | Qt::AlignVCenter | Qt::TextSingleLine,
            metrics.elidedText(m_placeholder, Qt::ElideRight, textRect.width()));
    } else if (metrics.horizontalAdvance(shown) <= textRect.width()) {
        // Here the painter aligns the text itself, which agrees with the start that layoutText
        // works out for the caret and the selection.
        painter.setPen(m_textColor);
        painter.drawText(textRect, align | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    } else {
        // Its own save and restore keep the clip to the long text, which begins left of the
        // visible area when scrolled; the caret is drawn afterwards without it.
        painter.save();
        painter.setClipRect(textRect, Qt::IntersectClip);
        painter.setPen(m_textColor);
        painter.drawText(
            QRectF(layout.startX, textRect.top(), metrics.horizontalAdvance(shown) + 1, textRect.height()),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, shown);
        painter.restore();
    }
    // While something is selected the selection shows where editing acts, not a caret.
    if (editing && selectionLength() == 0) {
        double x = std::clamp(xAt(m_caret), textRect.left(), textRect.right());
        // Over a centred placeholder the caret stands where typing starts,
        // just before the placeholder, not across its middle.
        if (shown.isEmpty() && !m_placeholder.isEmpty() && align == Qt::AlignHCenter) {
            // Limited to the room there is, since a longer placeholder is shown shortened. With
            // the centre at 160 and a placeholder 100 wide, the caret stands at 106, 4 before it.
            const double placeholderWidth
                = std::min(metrics.horizontalAdvance(m_placeholder), textRect.width());
            x = std::max(textRect.left(), textRect.center().x() - placeholderWidth / 2 - 4);
        }
        painter.fillRect(QRectF(x - 1, lineTop, 2, metrics.height()), QColor(40, 110, 220));
    }
    painter.restore();
}

// A font, colour or alignment that cannot be read leaves the present one, yet the key still counts
// as handled. Unreadable flags and numbers become false or 0, and those for the alignment and
// border enums are clamped to their range. The text goes through setText, so loading it does not
// ask the delegate.
bool UITextField::setValueForKey(const QString &key, const QVariant &value)
{
    using namespace InterfaceValue;
    if (key == QLatin1String("text"))
        setText(value.toString());
    else if (key == QLatin1String("placeholder"))
        setPlaceholder(value.toString());
    else if (key == QLatin1String("font")) {
        if (auto f = toFont(value)) setFont(*f);
    } else if (key == QLatin1String("textColor")) {
        if (auto c = toColor(value)) setTextColor(*c);
    } else if (key == QLatin1String("textAlignment")) {
        if (auto a = toTextAlignment(value)) setTextAlignment(UITextAlignment(std::clamp(*a, 0, 2)));
    } else if (key == QLatin1String("secureTextEntry"))
        setSecureTextEntry(toBool(value).value_or(false));
    else if (key == QLatin1String("borderStyle"))
        setBorderStyle(UITextBorderStyle(std::clamp(toInt(value).value_or(0), 0, 3)));
    else if (key == QLatin1String("clearsOnBeginEditing"))
        m_clearsOnBegin = toBool(value).value_or(false);
    else if (key == QLatin1String("keyboardType"))
        m_keyboardType = toInt(value).value_or(0);
    else
        return UIControl::setValueForKey(key, value);
    return true;
}
