/*
 * Draws a row of equally wide segments and turns a touch into a selection. drawContent and
 * segmentAtPoint both divide the width by the number of segments and must stay in step, or a touch
 * would pick another segment than the one shown under it. A touch that changes the selection sends
 * value changed, while setSelectedSegmentIndex changes it silently. Setters for a single segment
 * ignore an index out of range, and the getters answer with an empty title or no image.
 */
#include "UISegmentedControl.h"

#include "InterfaceValue.h"
#include "UIFont.h"
#include "UIImage.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

UISegmentedControl::UISegmentedControl() = default;

UISegmentedControl::UISegmentedControl(const QStringList &titles)
{
    for (const QString &title : titles)
        insertSegmentWithTitle(title, numberOfSegments());
}

void UISegmentedControl::insertSegmentWithTitle(const QString &title, int index)
{
    // An index out of range goes to the nearest end: with three segments, 10 appends and -1
    // inserts at the front.
    index = std::clamp(index, 0, numberOfSegments());
    m_segments.insert(m_segments.begin() + index, Segment { title, nullptr, true });
    setNeedsDisplay();
}

void UISegmentedControl::removeAllSegments()
{
    m_segments.clear();
    // A number left over from the old list would select whichever segment is next put in that
    // place.
    m_selected = kNoSegment;
    setNeedsDisplay();
}

void UISegmentedControl::setTitle(const QString &title, int segment)
{
    if (segment >= 0 && segment < numberOfSegments()) m_segments[size_t(segment)].title = title;
    setNeedsDisplay();
}

QString UISegmentedControl::titleForSegment(int segment) const
{
    return segment >= 0 && segment < numberOfSegments() ? m_segments[size_t(segment)].title : QString();
}

void UISegmentedControl::setImage(const std::shared_ptr<UIImage> &image, int segment)
{
    if (segment >= 0 && segment < numberOfSegments()) m_segments[size_t(segment)].image = image;
    setNeedsDisplay();
}

std::shared_ptr<UIImage> UISegmentedControl::imageForSegment(int segment) const
{
    return segment >= 0 && segment < numberOfSegments() ? m_segments[size_t(segment)].image : nullptr;
}

void UISegmentedControl::setEnabledForSegment(bool enabled, int segment)
{
    if (segment >= 0 && segment < numberOfSegments()) m_segments[size_t(segment)].enabled = enabled;
    setNeedsDisplay();
}

void UISegmentedControl::setSelectedSegmentIndex(int index)
{
    // An index out of range clears the selection instead of moving to the nearest segment.
    m_selected = index >= 0 && index < numberOfSegments() ? index : kNoSegment;
    setNeedsDisplay();
}

QColor UISegmentedControl::selectedColor() const
{
    return QColor(38, 124, 214);
}

void UISegmentedControl::setTintColor(const QColor &color)
{
    m_tint = color;
    setNeedsDisplay();
}

int UISegmentedControl::segmentAtPoint(const CGPoint &point) const
{
    // The check for no segments also protects the division below.
    if (m_segments.empty() || !bounds().contains(point)) return kNoSegment;
    double w = bounds().width() / double(m_segments.size());
    // In a control 300 wide with three segments, x 250 gives 2. The clamp is for the right edge
    // itself, where 300 / 100 gives 3, one past the last segment.
    return std::clamp(int((point.x() - bounds().left()) / w), 0, numberOfSegments() - 1);
}

void UISegmentedControl::touchesBegan(const UITouchSet &touches, const UIEvent &event)
{
    if (!isEnabled() || touches.empty()) return;
    UIControl::touchesBegan(touches, event);
    int segment = segmentAtPoint(touches.front()->locationInView(this));
    if (segment == kNoSegment || !m_segments[size_t(segment)].enabled) return;
    // Touching the segment already selected reports nothing, except in a momentary control, where
    // each touch counts as a press.
    if (segment != m_selected || m_momentary) {
        m_selected = segment;
        setNeedsDisplay();
        // Sent after m_selected is set, so that handlers read the new index.
        sendActionsForControlEvents(UIControlEventValueChanged);
    }
}

void UISegmentedControl::drawContent(QPainter &painter, const CGRect &b)
{
    if (m_segments.empty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!isEnabled()) painter.setOpacity(painter.opacity() * 0.5);
    QPainterPath outline;
    outline.addRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    painter.fillPath(outline, m_tint);
    double w = b.width() / double(m_segments.size());
    // Shapes cut to the outline, never a clip path: an antialiased clip path
    // gives edge pixels that change with the window's repaint area, so a repaint
    // of part of the control would not match a drawing of all of it.
    auto inOutline = [&](const QRectF &rect) {
        // The intersection gives the end segments the outline's round corners and leaves those in
        // between square.
        QPainterPath cell;
        cell.addRect(rect);
        return outline.intersected(cell);
    };
    painter.setFont(UIFont::boldSystemFontOfSize(13));
    for (int i = 0; i < numberOfSegments(); ++i) {
        QRectF r(b.left() + i * w, b.top(), w, b.height());
        const Segment &segment = m_segments[size_t(i)];
        // The chosen segment must read as chosen at a glance, on any tint: a bright
        // fill, never a shade of the tint (a darker shade reads as the unlit one).
        if (i == m_selected) painter.fillPath(inOutline(r), selectedColor());
        // The divider sits on the left edge of each segment but the first, and comes after the
        // bright fill so that the fill does not cover it.
        if (i > 0)
            painter.fillPath(inOutline(QRectF(r.left(), r.top(), 1, r.height())), QColor(0, 0, 0, 110));
        // Set after the fill and the divider, so a disabled segment dims only its image or title.
        painter.setOpacity(segment.enabled ? 1.0 : 0.4);
        if (segment.image) {
            QSizeF s = segment.image->size();
            painter.save();
            // The image is drawn at its own size around the centre, so one larger than the segment
            // would spill into its neighbours without this clip.
            painter.setClipRect(r, Qt::IntersectClip);
            segment.image->drawInRect(painter,
                QRectF(
                    r.center().x() - s.width() / 2, r.center().y() - s.height() / 2, s.width(), s.height()));
            painter.restore();
        } else {
            painter.setPen(Qt::white);
            painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, segment.title);
        }
        painter.setOpacity(1.0);
    }
    painter.restore();
}

bool UISegmentedControl::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("segments")) {
        // This also clears the selection, so the segments key has to be applied before
        // selectedSegmentIndex, which would otherwise be lost.
        removeAllSegments();
        // Empty parts count too: "A||B" makes three segments, the middle one untitled.
        for (const QString &title : value.toString().split(QLatin1Char('|')))
            insertSegmentWithTitle(title, numberOfSegments());
    } else if (key == QLatin1String("selectedSegmentIndex"))
        setSelectedSegmentIndex(InterfaceValue::toInt(value).value_or(kNoSegment));
    else if (key == QLatin1String("momentary"))
        m_momentary = InterfaceValue::toBool(value).value_or(false);
    else if (key == QLatin1String("tintColor")) {
        // A value that is not a colour keeps the present tint.
        if (auto c = InterfaceValue::toColor(value)) setTintColor(*c);
    } else
        return UIControl::setValueForKey(key, value);
    return true;
}
