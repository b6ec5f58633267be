// The drawing context handed to a view's drawRect: a path-and-state API on a
// QPainter that covers what the screens draw (fills, strokes, arcs, images).
#pragma once

#include "UITypes.h"

#include <QColor>
#include <QPainterPath>

class QPainter;
class UIImage;

class DrawingContext
{
public:
    enum PathMode { Fill, Stroke, FillStroke };

    // clearTarget: the painter paints a view's own layer, so clearing leaves it transparent.
    DrawingContext(QPainter &painter, bool clearTarget);

    QPainter &painter() { return m_painter; }

    void saveGState();
    void restoreGState();

    void setFillColor(const QColor &color) { m_fill = color; }
    void setStrokeColor(const QColor &color) { m_stroke = color; }
    void setLineWidth(double width) { m_lineWidth = width; }
    void setAlpha(double alpha);
    void setShouldAntialias(bool on);

    void translate(double dx, double dy);
    void scale(double sx, double sy);
    void rotate(double radians);

    void clearRect(const CGRect &rect);
    void fillRect(const CGRect &rect);
    void strokeRect(const CGRect &rect);

    void beginPath() { m_path = QPainterPath(); }
    void moveToPoint(double x, double y);
    void addLineToPoint(double x, double y);
    // Angles in radians measured from the x axis toward the y axis (y grows downward).
    void addArc(double x, double y, double radius, double startAngle, double endAngle, bool clockwise);
    void addRect(const CGRect &rect) { m_path.addRect(rect); }
    void addEllipseInRect(const CGRect &rect) { m_path.addEllipse(rect); }
    void closePath() { m_path.closeSubpath(); }
    const QPainterPath &path() const { return m_path; }
    void fillPath() { drawPath(Fill); }
    void strokePath() { drawPath(Stroke); }
    void drawPath(PathMode mode);
    void clipToRect(const CGRect &rect);
    void clip(); // the current path becomes the clip; the path is emptied

    void drawImage(const CGRect &rect, const UIImage &image);
    void drawText(const QString &text, const CGRect &rect, int qtAlignment, const QFont &font);

private:
    QPainter &m_painter;
    bool m_clearTarget;
    QColor m_fill = Qt::black;
    QColor m_stroke = Qt::black;
    double m_lineWidth = 1.0;
    QPainterPath m_path;
};
