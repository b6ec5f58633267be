/*
 * Draws a label normally and, while it animates, lays a white copy of its text on top, seen only
 * through a soft band moving from left to right. Starting records a time and begins a chain of
 * redraw requests. Each drawing derives the band's place from the time elapsed since then, so no
 * position is stored between frames.
 */
#include "SearchlightLabel.h"

#include "MainRunLoop.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cmath>

namespace
{
constexpr double kSweepSeconds = 2.0;
}

SearchlightLabel::SearchlightLabel() = default;

SearchlightLabel::SearchlightLabel(const CGRect &frame)
    : UILabel(frame)
{
}

void SearchlightLabel::startAnimating()
{
    if (m_animating) return;
    m_animating = true;
    m_start = MainRunLoop::main().now();
    tick();
}

void SearchlightLabel::stopAnimating()
{
    m_animating = false;
    setNeedsDisplay();
}

void SearchlightLabel::tick()
{
    if (!m_animating) return;
    setNeedsDisplay();
    if (MainRunLoop::main().isManualClock()) return; // tests step the clock; the drawing follows it
    // The pending call holds a weak reference, so it cannot keep a discarded label alive.
    std::weak_ptr<UIView> weak = sharedView();
    MainRunLoop::main().performAfterDelay(1.0 / 30.0, [weak] {
        if (auto self = std::static_pointer_cast<SearchlightLabel>(weak.lock())) self->tick();
    });
}

void SearchlightLabel::drawContent(QPainter &painter, const CGRect &b)
{
    UILabel::drawContent(painter, b);
    if (!m_animating || b.width() < 1 || b.height() < 1) return;
    // The highlight is the text drawn again in white, masked by a moving band.
    QImage band(int(std::ceil(b.width())), int(std::ceil(b.height())), QImage::Format_ARGB32_Premultiplied);
    band.fill(Qt::transparent);
    {
        QPainter p(&band);
        p.translate(-b.topLeft());
        QColor saved = textColor();
        const_cast<SearchlightLabel *>(this)->UILabel::drawContent(p, b);
        Q_UNUSED(saved);
        // SourceIn keeps the gradient only where the label left pixels, scaled by their alpha,
        // which turns the rectangle filled below into glyph shapes.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        double phase = std::fmod(MainRunLoop::main().now() - m_start, kSweepSeconds) / kSweepSeconds;
        // With left 0 and width 100 the centre runs from -30 to 130 and the band reaches 15 to
        // each side, so a sweep starts and ends out of sight. After 0.5 s the phase is 0.25 and
        // the centre is 10.
        double center = b.left() - b.width() * 0.3 + phase * b.width() * 1.6;
        QLinearGradient gradient(center - b.width() * 0.15, 0, center + b.width() * 0.15, 0);
        gradient.setColorAt(0, QColor(255, 255, 255, 0));
        gradient.setColorAt(0.5, QColor(255, 255, 255, 255));
        gradient.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(b, gradient);
    }
    painter.drawImage(b.topLeft(), band);
}
