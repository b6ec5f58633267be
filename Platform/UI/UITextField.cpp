#include "UITextField.h"

#include "InterfaceValue.h"
#include "UIFont.h"

#include <QFontMetricsF>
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
        if (object && !delegate) return false;
        m_delegate = delegate;
        return true;
    }
    return UIControl::setOutlet(name, object);
}

bool UITextField::becomeFirstResponder()
{
    if (isFirstResponder()) return true;
    auto d = delegate();
    if (d && !d->textFieldShouldBeginEditing(this)) return false;
    if (!UIControl::becomeFirstResponder()) return false;
    if (m_clearsOnBegin) m_text.clear();
    setNeedsDisplay();
    std::shared_ptr<UIView> keep = sharedView();
    sendActionsForControlEvents(UIControlEventEditingDidBegin);
    if (d) d->textFieldDidBeginEditing(this);
    return true;
}

bool UITextField::resignFirstResponder()
{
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

void UITextField::replace(int location, int length, const QString &replacement)
{
    auto d = delegate();
    if (d && !d->textFieldShouldChangeCharactersInRangeReplacementString(this, location, length, replacement))
        return;
    m_text.replace(location, length, replacement);
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventEditingChanged);
}

void UITextField::insertText(const QString &text)
{
    if (!isEnabled() || text.isEmpty()) return;
    replace(m_text.size(), 0, text);
}

void UITextField::deleteBackward()
{
    if (!isEnabled() || m_text.isEmpty()) return;
    int length = m_text.size() >= 2 && m_text.at(m_text.size() - 1).isLowSurrogate() ? 2 : 1;
    replace(m_text.size() - length, length, QString());
}

void UITextField::returnPressed()
{
    std::shared_ptr<UIView> keep = sharedView();
    auto d = delegate();
    bool shouldReturn = d ? d->textFieldShouldReturn(this) : true;
    if (shouldReturn && actionCount(UIControlEventEditingDidEndOnExit) > 0) {
        sendActionsForControlEvents(UIControlEventEditingDidEndOnExit);
        resignFirstResponder();
    }
}

void UITextField::touchesEnded(const UITouchSet &touches, const UIEvent &event)
{
    UIControl::touchesEnded(touches, event);
    if (isEnabled()) becomeFirstResponder();
}

void UITextField::drawContent(QPainter &painter, const CGRect &b)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (m_borderStyle == UITextBorderStyleRoundedRect || m_borderStyle == UITextBorderStyleBezel) {
        QPainterPath path;
        path.addRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5),
            m_borderStyle == UITextBorderStyleRoundedRect ? 7 : 0,
            m_borderStyle == UITextBorderStyleRoundedRect ? 7 : 0);
        painter.fillPath(path, Qt::white);
        painter.strokePath(path, QPen(QColor(150, 150, 150), 1));
    } else if (m_borderStyle == UITextBorderStyleLine) {
        painter.setPen(QPen(Qt::black, 1));
        painter.drawRect(b.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    QRectF textRect = b.adjusted(8, 0, -8, 0);
    QString shown = m_secure ? QString(m_text.size(), QChar(0x2022)) : m_text;
    painter.setFont(m_font);
    int align = m_alignment == UITextAlignmentCenter ? Qt::AlignHCenter
        : m_alignment == UITextAlignmentRight        ? Qt::AlignRight
                                                     : Qt::AlignLeft;
    QFontMetricsF metrics(m_font);
    if (shown.isEmpty() && !m_placeholder.isEmpty()) {
        painter.setPen(QColor(170, 170, 170));
        painter.drawText(textRect, align | Qt::AlignVCenter | Qt::TextSingleLine,
            metrics.elidedText(m_placeholder, Qt::ElideRight, textRect.width()));
    } else {
        painter.setPen(m_textColor);
        painter.drawText(textRect, align | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    if (isFirstResponder()) {
        double w = std::min(metrics.horizontalAdvance(shown), textRect.width());
        double x = align == Qt::AlignLeft ? textRect.left() + w
            : align == Qt::AlignRight     ? textRect.right()
                                          : textRect.center().x() + w / 2;
        // Over a centred placeholder the caret stands where typing starts,
        // just before the placeholder, not across its middle.
        if (shown.isEmpty() && !m_placeholder.isEmpty() && align == Qt::AlignHCenter) {
            const double placeholderWidth
                = std::min(metrics.horizontalAdvance(m_placeholder), textRect.width());
            x = std::max(textRect.left(), textRect.center().x() - placeholderWidth / 2 - 4);
        }
        painter.fillRect(
            QRectF(x + 1, b.center().y() - metrics.height() / 2, 2, metrics.height()), QColor(40, 110, 220));
    }
    painter.restore();
}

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
