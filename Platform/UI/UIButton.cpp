/*
 * Keeps a button's titles, colours and images in tables keyed by control state and paints the
 * entries that fit the current state. Setters write one entry and ask for a redraw; the getters
 * and the painting share lookup(), which falls back to less specific states. drawContent() paints
 * from back to front: background, image, title shadow, title. The embedded label is not drawn
 * itself but supplies the font and the shadow offset.
 */
#include "UIButton.h"

#include "InterfaceValue.h"
#include "UIFont.h"
#include "UIImage.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

// Allows creation without arguments, with an empty frame to be set later.
UIButton::UIButton()
    : UIButton(CGRect())
{
}

UIButton::UIButton(const CGRect &frame, UIButtonType type)
    : UIControl(frame)
{
    m_titleLabel.setFont(UIFont::boldSystemFontOfSize(15));
    m_titleLabel.setTextAlignment(UITextAlignmentCenter);
    // With a zero offset a shadow lies exactly under the title until another offset is set on the
    // label.
    m_titleLabel.setShadowOffset(CGSize(0, 0));
    setButtonType(type);
}

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type)
{
    // The frame is empty, so the caller has to size the button before it shows.
    return std::make_shared<UIButton>(CGRect(), type);
}

void UIButton::setButtonType(UIButtonType type)
{
    m_type = type;
    if (type == UIButtonTypeRoundedRect && !m_titleColors.count(UIControlStateNormal))
        m_titleColors[UIControlStateNormal] = QColor(50, 79, 133);
    if (type == UIButtonTypeCustom && !m_titleColors.count(UIControlStateNormal))
        m_titleColors[UIControlStateNormal] = Qt::white;
    setNeedsDisplay();
}

// Tries the exact state first. For highlighted plus selected with entries only for selected and
// normal, the exact and the highlighted lookups miss and the selected entry is returned. An entry
// holding an empty title or a null image still counts as found and ends the search.
template <class T> T UIButton::lookup(const std::map<unsigned, T> &table, unsigned state) const
{
    for (unsigned s : { state, state & UIControlStateHighlighted, state & UIControlStateSelected,
             state & UIControlStateDisabled, unsigned(UIControlStateNormal) }) {
        auto it = table.find(s);
        if (it != table.end()) return it->second;
    }
    // With no entry at all the result is an empty string, an invalid colour or a null image, which
    // drawContent() checks for.
    return T();
}

void UIButton::setTitle(const QString &title, unsigned state)
{
    // The key is the whole combination of state bits, so highlighted plus selected has an entry of
    // its own.
    m_titles[state] = title;
    setNeedsDisplay();
}

QString UIButton::titleForState(unsigned state) const
{
    return lookup(m_titles, state);
}

void UIButton::setTitleColor(const QColor &color, unsigned state)
{
    m_titleColors[state] = color;
    setNeedsDisplay();
}

QColor UIButton::titleColorForState(unsigned state) const
{
    return lookup(m_titleColors, state);
}

void UIButton::setTitleShadowColor(const QColor &color, unsigned state)
{
    m_shadowColors[state] = color;
    setNeedsDisplay();
}

void UIButton::setImage(const std::shared_ptr<UIImage> &image, unsigned state)
{
    m_images[state] = image;
    setNeedsDisplay();
}

std::shared_ptr<UIImage> UIButton::imageForState(unsigned state) const
{
    return lookup(m_images, state);
}

void UIButton::setBackgroundImage(const std::shared_ptr<UIImage> &image, unsigned state)
{
    m_backgrounds[state] = image;
    setNeedsDisplay();
}

std::shared_ptr<UIImage> UIButton::backgroundImageForState(unsigned state) const
{
    return lookup(m_backgrounds, state);
}

void UIButton::drawContent(QPainter &painter, const CGRect &b)
{
    unsigned s = state();
    // Paired with restore(), so the opacity, font, pen and antialiasing set here do not reach what
    // is painted next.
    painter.save();
    // Multiplies the opacity already in force: a button inside a view at 0.8 is painted at 0.4.
    if (!isEnabled()) painter.setOpacity(painter.opacity() * 0.5);
    auto background = backgroundImageForState(s);
    // A background image takes the place of the rounded outline, even on a rounded button.
    if (background) {
        background->drawInRect(painter, b);
    } else if (m_type == UIButtonTypeRoundedRect) {
        QPainterPath path;
        // The half-unit inset keeps the 1-wide outline, which is centred on its path, inside the
        // bounds.
        path.addRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.fillPath(path, isHighlighted() ? QColor(24, 112, 230) : Qt::white);
        painter.strokePath(path, QPen(QColor(120, 128, 140), 1));
    }
    auto image = imageForState(s);
    QString title = titleForState(s);
    QSizeF imageSize = image ? image->size() : QSizeF();
    QFont font = m_titleLabel.font();
    QFontMetricsF metrics(font);
    // The title gets at most the width the image leaves, and both are centred as a group. In a
    // 100-wide button with a 20-wide image, a 40-wide title makes a total of 60, so the image
    // starts at 20 and the title at 40. A 90-wide title is cut to 80 and the group starts at 0.
    double titleWidth
        = title.isEmpty() ? 0 : std::min(metrics.horizontalAdvance(title), b.width() - imageSize.width());
    double total = imageSize.width() + titleWidth;
    double x = b.x() + (b.width() - total) / 2;
    if (image) {
        QRectF target(
            x, b.y() + (b.height() - imageSize.height()) / 2, imageSize.width(), imageSize.height());
        image->drawInRect(painter, target);
        // Asks the table directly, because imageForState() falls back to the normal image and
        // cannot tell whether a pressed one was supplied.
        if (isHighlighted() && m_adjustsImage && m_images.count(UIControlStateHighlighted) == 0)
            painter.fillRect(target, QColor(0, 0, 0, 90)); // the platform darkens a pressed image
        x += imageSize.width();
    }
    if (!title.isEmpty()) {
        QColor color = titleColorForState(s);
        // The pressed background is blue, so the title turns white unless a highlighted colour was
        // set.
        if (m_type == UIButtonTypeRoundedRect && isHighlighted()
            && !m_titleColors.count(UIControlStateHighlighted))
            color = Qt::white;
        painter.setFont(font);
        QRectF textRect(x, b.y(), titleWidth, b.height());
        // The extra half unit keeps rounding from shortening a title that just fits.
        QString shown = metrics.elidedText(title, Qt::ElideRight, titleWidth + 0.5);
        QColor shadow = lookup(m_shadowColors, s);
        CGSize offset = m_titleLabel.shadowOffset();
        // No shadow entry yields an invalid colour, so nothing is drawn. The shadow comes first so
        // that the title covers it.
        if (shadow.isValid() && shadow.alpha() > 0) {
            painter.setPen(shadow);
            painter.drawText(textRect.translated(offset.width(), offset.height()),
                Qt::AlignCenter | Qt::TextSingleLine, shown);
        }
        painter.setPen(color.isValid() ? color : QColor(Qt::white));
        painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, shown);
    }
    painter.restore();
}

bool UIButton::setValueForKey(const QString &key, const QVariant &value)
{
    using namespace InterfaceValue;
    // Per-state keys are written "title", "title.highlighted", "image.selected", ...
    QString base = key.section(QLatin1Char('.'), 0, 0);
    // For "title.highlighted|selected" the base is "title" and both bits are set. A key without a
    // dot means the normal state, and unknown state names are ignored.
    QString stateName = key.section(QLatin1Char('.'), 1);
    unsigned state = UIControlStateNormal;
    for (const QString &part : stateName.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("highlighted"))
            state |= UIControlStateHighlighted;
        else if (part == QLatin1String("selected"))
            state |= UIControlStateSelected;
        else if (part == QLatin1String("disabled"))
            state |= UIControlStateDisabled;
    }
    if (base == QLatin1String("title"))
        setTitle(value.toString(), state);
    else if (base == QLatin1String("titleColor")) {
        // An unreadable colour leaves the earlier one in place.
        if (auto c = toColor(value)) setTitleColor(*c, state);
    } else if (base == QLatin1String("titleShadowColor")) {
        if (auto c = toColor(value)) setTitleShadowColor(*c, state);
    } else if (base == QLatin1String("image"))
        setImage(toImage(value), state);
    else if (base == QLatin1String("backgroundImage"))
        setBackgroundImage(toImage(value), state);
    else if (key == QLatin1String("font")) {
        // The font and the button type have no per-state form, so the whole key must match. A type
        // number is held to 0 through 5, so 9 becomes 5.
        if (auto f = toFont(value)) m_titleLabel.setFont(*f);
    } else if (key == QLatin1String("buttonType"))
        setButtonType(UIButtonType(std::clamp(toInt(value).value_or(0), 0, 5)));
    else
        return UIControl::setValueForKey(key, value);
    return true;
}
