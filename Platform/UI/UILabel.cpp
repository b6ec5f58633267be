/*
 * Measures and draws a text in one font and colour, with an optional shadow. The setters store
 * their value and ask for a redraw; the fitted font and the shortened text are not kept but worked
 * out from the current bounds at each drawing. A line count of 1 means a single line, shrunk if
 * allowed and then elided, while other counts wrap at words. sizeThatFits() measures with the font
 * as set, not the shrunk one.
 */
#include "UILabel.h"

#include "InterfaceValue.h"
#include "UIFont.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

UILabel::UILabel()
    : UILabel(CGRect())
{
}

UILabel::UILabel(const CGRect &frame)
    : UIView(frame)
    , m_font(UIFont::systemFontOfSize(17))
{
    setUserInteractionEnabled(false);
    // Text leaves gaps in the bounds, so the label does not claim to cover them.
    setOpaque(false);
}

void UILabel::setText(const QString &text)
{
    m_text = text;
    setNeedsDisplay();
}

void UILabel::setFont(const QFont &font)
{
    m_font = font;
    setNeedsDisplay();
}

void UILabel::setTextColor(const QColor &color)
{
    m_textColor = color;
    setNeedsDisplay();
}

void UILabel::setHighlightedTextColor(const QColor &color)
{
    m_highlightedTextColor = color;
    setNeedsDisplay();
}

void UILabel::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    setNeedsDisplay();
}

void UILabel::setTextAlignment(UITextAlignment alignment)
{
    m_alignment = alignment;
    setNeedsDisplay();
}

void UILabel::setShadowColor(const QColor &color)
{
    m_shadowColor = color;
    setNeedsDisplay();
}

void UILabel::setShadowOffset(const CGSize &offset)
{
    m_shadowOffset = offset;
    setNeedsDisplay();
}

void UILabel::setNumberOfLines(int lines)
{
    // Negative counts become 0, which wraps the text.
    m_numberOfLines = std::max(0, lines);
    setNeedsDisplay();
}

void UILabel::setAdjustsFontSizeToFitWidth(bool on)
{
    m_adjustsFontSize = on;
    setNeedsDisplay();
}

void UILabel::setMinimumFontSize(double size)
{
    // 0 means that no minimum is set, and fittedFont() then uses a floor of its own; NaN and
    // infinity end up there too.
    m_minimumFontSize = std::isfinite(size) ? std::max(0.0, size) : 0.0;
    setNeedsDisplay();
}

void UILabel::setEnabled(bool enabled)
{
    m_enabled = enabled;
    setNeedsDisplay();
}

QFont UILabel::fittedFont() const
{
    if (!m_adjustsFontSize || m_numberOfLines != 1 || m_text.isEmpty()) return m_font;
    double width = bounds().width();
    double size = UIFont::pointSize(m_font);
    // The floor is 4, or the font's own size if that is smaller, so fitting never enlarges a small
    // font.
    double minimum = m_minimumFontSize > 0 ? m_minimumFontSize : std::min(size, 4.0);
    QFont font = m_font;
    // Steps down by one until the text fits or the minimum is reached: from 17 with a minimum of
    // 10 it tries 16, 15 and so on to 10. Text still too wide there is returned at the minimum and
    // elided by drawContent().
    while (size > minimum && QFontMetricsF(font).horizontalAdvance(m_text) > width) {
        size -= 1.0;
        // The last step can pass a fractional minimum, so the size is held at it.
        font = UIFont::fontWithSize(m_font, std::max(size, minimum));
    }
    return font;
}

CGSize UILabel::sizeThatFits(const CGSize &size) const
{
    // Results are rounded up, since a label cut to a fraction less than its text would elide it:
    // 52.3 becomes 53.
    QFontMetricsF metrics(m_font);
    if (m_numberOfLines == 1)
        return CGSize(std::ceil(metrics.horizontalAdvance(m_text)), std::ceil(metrics.height()));
    // Without a usable width the text gets a practically endless line and breaks only at its own
    // newlines.
    double width = size.width() > 0 ? size.width() : 1e6;
    QRectF r = metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, m_text);
    return CGSize(std::ceil(r.width()), std::ceil(r.height()));
}

void UILabel::drawContent(QPainter &painter, const CGRect &b)
{
    if (m_text.isEmpty()) return;
    QFont font = fittedFont();
    QFontMetricsF metrics(font);
    int align = m_alignment == UITextAlignmentCenter ? Qt::AlignHCenter
        : m_alignment == UITextAlignmentRight        ? Qt::AlignRight
                                                     : Qt::AlignLeft;
    QString shown = m_text;
    int flags = align | Qt::AlignVCenter;
    if (m_numberOfLines == 1) {
        // Line breaks become spaces first, so that the width measured for eliding is that of the
        // single line drawn.
        shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
        shown = metrics.elidedText(shown, Qt::ElideRight, b.width());
        flags |= Qt::TextSingleLine;
    } else {
        flags |= Qt::TextWordWrap;
    }
    painter.save();
    painter.setFont(font);
    // The shadow goes first so that the text lies on top of it; a fully transparent colour saves
    // the extra pass.
    if (m_shadowColor.alpha() > 0) {
        painter.setPen(m_shadowColor);
        painter.drawText(b.translated(m_shadowOffset.width(), m_shadowOffset.height()), flags, shown);
    }
    // An invalid highlight colour means none was chosen, and the normal one stays.
    QColor color = m_highlighted && m_highlightedTextColor.isValid() ? m_highlightedTextColor : m_textColor;
    // Scales the colour's own alpha, so a half transparent text goes from 0.5 to 0.225; the shadow
    // is not dimmed.
    if (!m_enabled) color.setAlphaF(color.alphaF() * 0.45);
    painter.setPen(color);
    painter.drawText(b, flags, shown); // QPainter draws text literally: no markup
    painter.restore();
}

bool UILabel::setValueForKey(const QString &key, const QVariant &value)
{
    using namespace InterfaceValue;
    if (key == QLatin1String("text"))
        setText(value.toString());
    else if (key == QLatin1String("font")) {
        // For fonts, colours, sizes and alignment, a value that cannot be converted leaves the
        // property as it was; the number and flag keys below fall back to a default instead.
        if (auto f = toFont(value)) setFont(*f);
    } else if (key == QLatin1String("textColor")) {
        if (auto c = toColor(value)) setTextColor(*c);
    } else if (key == QLatin1String("highlightedTextColor")) {
        if (auto c = toColor(value)) setHighlightedTextColor(*c);
    } else if (key == QLatin1String("shadowColor")) {
        if (auto c = toColor(value)) setShadowColor(*c);
    } else if (key == QLatin1String("shadowOffset")) {
        if (auto s = toSize(value)) setShadowOffset(*s);
    } else if (key == QLatin1String("textAlignment")) {
        // Clamped before the cast so that the enum gets a value from 0 to 2: 7 becomes 2 and -1
        // becomes 0.
        if (auto a = toTextAlignment(value)) setTextAlignment(UITextAlignment(std::clamp(*a, 0, 2)));
    } else if (key == QLatin1String("numberOfLines"))
        setNumberOfLines(toInt(value).value_or(1));
    else if (key == QLatin1String("adjustsFontSizeToFitWidth"))
        setAdjustsFontSizeToFitWidth(toBool(value).value_or(false));
    else if (key == QLatin1String("minimumFontSize"))
        setMinimumFontSize(toDouble(value).value_or(0));
    else if (key == QLatin1String("enabled"))
        setEnabled(toBool(value).value_or(true));
    else
        return UIView::setValueForKey(key, value);
    return true;
}
