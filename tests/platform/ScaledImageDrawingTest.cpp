// A large image drawn scaled through its kept scaled copy shows exactly the
// pixels the raster engine draws itself, wherever and however it is placed.
#include "Platform/UI/UIImage.h"

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <functional>
#include <gtest/gtest.h>

namespace
{

QImage noise(int width, int height, bool grey)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int r = int(random.bounded(256)), g = grey ? r : int(random.bounded(256));
            image.setPixel(x, y, qRgb(r, g, grey ? r : int(random.bounded(256))));
        }
    return image;
}

struct Placement {
    const char *name;
    QRectF target;
    QTransform world;
    QRectF clip; // empty: none
    bool antialiased;
};

// The canvas as the window draws it: black, then the image through the painter's state.
QImage draw(const Placement &p, const std::function<void(QPainter &)> &paint)
{
    QImage canvas(400, 320, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing, p.antialiased);
    painter.setTransform(p.world);
    if (!p.clip.isEmpty()) painter.setClipRect(p.clip);
    paint(painter);
    return canvas;
}

int differingPixels(const QImage &a, const QImage &b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

TEST(ScaledImageDrawing, EqualsTheEnginesOwnSmoothDrawing)
{
    const Placement placements[] = {
        { "enlarged, whole pixels", QRectF(40, 0, 320, 320), QTransform(), {}, false },
        { "enlarged, antialiased", QRectF(40, 0, 320, 320), QTransform(), {}, true },
        { "reduced a little", QRectF(10, 20, 150, 150), QTransform(), {}, true },
        { "reduced by half", QRectF(0, 0, 100, 100), QTransform(), {}, false },
        { "fractional place and size", QRectF(10.5, 3.25, 300.3, 280.7), QTransform(), {}, true },
        { "fractional, not antialiased", QRectF(10.5, 3.25, 300.3, 280.7), QTransform(), {}, false },
        { "zoomed inside a clip", QRectF(0, 0, 200, 200),
            QTransform::fromScale(2.5, 2.5).translate(-30.2, -11), QRectF(20, 20, 300, 250), true },
        { "translated and clipped", QRectF(0, 0, 256, 256), QTransform::fromTranslate(60.75, -20.5),
            QRectF(0, 0, 380.5, 300.25), true },
        { "stretched on one axis", QRectF(5, 5, 390, 180), QTransform(), {}, true },
        { "odd sizes", QRectF(2.3, 1.7, 331.1, 297.9), QTransform(), {}, true },
        { "reduced to an odd size", QRectF(3, 4, 117, 109), QTransform(), {}, false },
    };
    // A grey picture is drawn as its 32-bit grey equivalent would be.
    // Odd sizes leave rows and columns that no whole block of the fast paths covers.
    const QImage grey = noise(200, 200, true), oddGrey = noise(203, 197, true);
    const std::pair<QImage, QImage> sources[] = {
        { noise(200, 200, false), noise(200, 200, false) },
        { grey, grey },
        { grey.convertToFormat(QImage::Format_Grayscale8), grey },
        { oddGrey.convertToFormat(QImage::Format_Grayscale8), oddGrey },
    };
    for (const auto &[source, reference] : sources) {
        for (const auto &p : placements) {
            SCOPED_TRACE(p.name);
            UIImage image(source);
            const QImage theirs = draw(p, [&](QPainter &painter) {
                painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
                painter.drawImage(p.target, reference);
            });
            const QImage ours = draw(p, [&](QPainter &painter) { image.drawInRect(painter, p.target); });
            EXPECT_EQ(differingPixels(ours, theirs), 0);
            // Drawn again from the kept copy, and again after the place changed.
            EXPECT_EQ(differingPixels(
                          draw(p, [&](QPainter &painter) { image.drawInRect(painter, p.target); }), theirs),
                0);
            Placement moved = p;
            moved.target.translate(7.5, 3);
            const QImage movedTheirs = draw(moved, [&](QPainter &painter) {
                painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
                painter.drawImage(moved.target, reference);
            });
            EXPECT_EQ(differingPixels(
                          draw(moved, [&](QPainter &painter) { image.drawInRect(painter, moved.target); }),
                          movedTheirs),
                0);
            // A copy made ahead for the first place: used there, made again at the second.
            UIImage first(source);
            draw(p, [&](QPainter &painter) { first.drawInRect(painter, p.target); });
            if (const auto placement = first.scaledPlacement()) {
                const std::pair<const Placement &, const QImage &> places[]
                    = { { p, theirs }, { moved, movedTheirs } };
                for (const auto &[at, expected] : places) {
                    UIImage ahead(source);
                    ahead.prepareScaledCopy(*placement);
                    EXPECT_EQ(differingPixels(
                                  draw(at, [&](QPainter &painter) { ahead.drawInRect(painter, at.target); }),
                                  expected),
                        0);
                }
            }
        }
    }
}

} // namespace
