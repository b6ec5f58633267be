/*
 * Translates path-style drawing calls into QPainter calls. Colours, line width and the current
 * path are kept in members, while transform, clip and opacity live in the painter. Path calls
 * build up one path, which drawPath or clip uses and then empties. The painter is held by
 * reference and must outlive this object.
 */
#include "DrawingContext.h"

#include "UIImage.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

DrawingContext::DrawingContext(QPainter &painter, bool clearTarget)
    : m_painter(painter)
    , m_clearTarget(clearTarget)
{
    m_painter.setRenderHint(QPainter::Antialiasing, true);
}

void DrawingContext::saveGState()
{
    m_painter.save();
}
void DrawingContext::restoreGState()
{
    m_painter.restore();
}
void DrawingContext::setAlpha(double alpha)
{
    // This replaces the painter's opacity instead of multiplying it.
    m_painter.setOpacity(std::clamp(alpha, 0.0, 1.0));
}
void DrawingContext::setShouldAntialias(bool on)
{
    m_painter.setRenderHint(QPainter::Antialiasing, on);
}
void DrawingContext::translate(double dx, double dy)
{
    m_painter.translate(dx, dy);
}
void DrawingContext::scale(double sx, double sy)
{
    m_painter.scale(sx, sy);
}
void DrawingContext::rotate(double radians)
{
    m_painter.rotate(radians * 180.0 / M_PI);
}

void DrawingContext::clearRect(const CGRect &rect)
{
    if (!m_clearTarget)
        return; // drawing straight into the window: there is nothing of this view below to clear
    m_painter.save();
    // Clear mode erases pixels to transparent, where a normal transparent fill would change
    // nothing. The restore brings the earlier mode back.
    m_painter.setCompositionMode(QPainter::CompositionMode_Clear);
    m_painter.fillRect(rect, Qt::transparent);
    m_painter.restore();
}

void DrawingContext::fillRect(const CGRect &rect)
{
    m_painter.fillRect(rect, m_fill);
}

void DrawingContext::strokeRect(const CGRect &rect)
{
    // A local path leaves the current path untouched.
    QPainterPath path;
    path.addRect(rect);
    m_painter.strokePath(path, QPen(m_stroke, m_lineWidth));
}

void DrawingContext::moveToPoint(double x, double y)
{
    m_path.moveTo(x, y);
}
void DrawingContext::addLineToPoint(double x, double y)
{
    m_path.lineTo(x, y);
}

void DrawingContext::addArc(
    double x, double y, double radius, double startAngle, double endAngle, bool clockwise)
{
    // In a y-down space, growing angles turn clockwise on screen; QPainterPath counts
    // degrees counter-clockwise, hence the sign change.
    double sweep = endAngle - startAngle;
    // The loops give the sweep the sign of the wanted direction. From 0 to π/2, clockwise turns
    // π/2 into -3π/2, which arcTo gets as +270 degrees; otherwise it stays π/2 and becomes -90.
    if (clockwise) {
        while (sweep > 0)
            sweep -= 2 * M_PI;
    } else {
        while (sweep < 0)
            sweep += 2 * M_PI;
    }
    QRectF box(x - radius, y - radius, 2 * radius, 2 * radius);
    QPointF start(x + radius * std::cos(startAngle), y + radius * std::sin(startAngle));
    // With a path already begun, a straight line joins its current point to the start of the arc.
    if (m_path.elementCount() == 0)
        m_path.moveTo(start);
    else
        m_path.lineTo(start);
    m_path.arcTo(box, -startAngle * 180.0 / M_PI, -sweep * 180.0 / M_PI);
}

void DrawingContext::drawPath(PathMode mode)
{
    // Filling comes first so that the stroke's inner half stays visible over the fill.
    if (mode == Fill || mode == FillStroke) m_painter.fillPath(m_path, m_fill);
    if (mode == Stroke || mode == FillStroke)
        m_painter.strokePath(m_path, QPen(m_stroke, m_lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    m_path = QPainterPath();
}

void DrawingContext::clipToRect(const CGRect &rect)
{
    m_painter.setClipRect(rect, Qt::IntersectClip);
}

void DrawingContext::clip()
{
    // Intersecting can only narrow the clip; restoreGState brings back a wider one saved earlier.
    m_painter.setClipPath(m_path, Qt::IntersectClip);
    m_path = QPainterPath();
}

void DrawingContext::drawImage(const CGRect &rect, const UIImage &image)
{
    image.drawInRect(m_painter, rect);
}

void DrawingContext::drawText(const QString &text, const CGRect &rect, int qtAlignment, const QFont &font)
{
    m_painter.save();
    m_painter.setFont(font);
    // Text takes the fill colour, not the stroke colour. The save and restore keep this pen and
    // font from leaking into later drawing.
    m_painter.setPen(m_fill);
    m_painter.drawText(rect, qtAlignment, text); // plain text: no markup is interpreted
    m_painter.restore();
}
