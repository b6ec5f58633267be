// The window repaints only what changed: a view that moves, resizes, fades,
// turns or goes away is drawn again where it was and where it is, and nothing
// else. Each case checks, after every step, that the pixels the window holds
// (drawn piece by piece) are exactly a full drawing of the view tree, so a
// stale pixel anywhere fails.
#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIImageView.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UIView.h"
#include "Platform/UI/UIWindow.h"

#include <QImage>
#include <functional>
#include <gtest/gtest.h>

namespace
{

// Builds a small tree of overlapping views, changes it one step at a time while the test driver
// moves the clock, and compares the pixels the window holds with a fresh full drawing. The case
// table supplies the steps and the parameterized test runs them in order on one scene, so a step
// starts from whatever the step before it left, a running animation included. The comparison
// helper returns a count and the first differing point, which the failure message prints. Two
// further tests look at chosen pixels and at the reported drawn areas directly.
struct Scene {
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIView> backdrop; // grey, fills the window
    std::shared_ptr<UIView> container; // blue, its red child reaches outside it
    std::shared_ptr<UIView> child;
    std::shared_ptr<UIView> square; // green
    std::shared_ptr<UIView> clipper; // clips a yellow strip that scrolls with its bounds
    std::shared_ptr<UILabel> label;
    std::shared_ptr<UIView> veil; // translucent white over the label and the square: hides nothing
    std::shared_ptr<UIImageView> picture; // an opaque picture fitted into a wider frame
};

// A picture of the given format with a gradient, half transparent where it has alpha.
std::shared_ptr<UIImage> picture(QImage::Format format, int seed)
{
    // QImage leaves this memory uninitialised, so the loops must write all 40 by 30 pixels.
    // Columns 20 to 39 ask for alpha 100, which RGB32 drops and ARGB32 keeps: one function gives
    // both an opaque and a half translucent picture. The seed shifts the red and sets the blue, so
    // with seed 120 the red at x 39 wraps from 354 to 98.
    QImage image(40, 30, format);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(
                x, y, QColor((x * 6 + seed) % 256, (y * 8) % 256, seed % 256, x < 20 ? 255 : 100));
    return UIImage::imageWithQImage(image);
}

// The order in which views join the backdrop is their stacking order, later ones on top:
// container, square, clipper, label, picture, veil. The steps and the pixel checks rely on these
// frames and this order, so a change here can make a case stop overlapping anything without
// failing.
Scene makeScene()
{
    Scene s;
    s.window = std::make_shared<UIWindow>(CGRect(0, 0, 240, 160));
    s.backdrop = std::make_shared<UIView>(CGRect(0, 0, 240, 160));
    s.backdrop->setBackgroundColor(QColor(90, 90, 90));
    s.window->addSubview(s.backdrop);
    s.container = std::make_shared<UIView>(CGRect(10, 10, 60, 50));
    s.container->setBackgroundColor(Qt::blue);
    // In a container of 60 by 50 this child ends at 80 by 60, so it sticks out 20 to the right and
    // 10 below. A repaint that used only the container's own frame would leave those strips stale.
    s.child = std::make_shared<UIView>(CGRect(40, 30, 40, 30));
    s.child->setBackgroundColor(Qt::red);
    s.container->addSubview(s.child);
    s.backdrop->addSubview(s.container);
    s.square = std::make_shared<UIView>(CGRect(150, 90, 40, 40));
    s.square->setBackgroundColor(Qt::green);
    s.backdrop->addSubview(s.square);
    s.clipper = std::make_shared<UIView>(CGRect(120, 10, 60, 30));
    s.clipper->setClipsToBounds(true);
    // The strip is twice as wide as the clipper, so half of it is cut off at first. Moving the
    // bounds to x 50 shows strip columns 50 to 110, and x -30 leaves the first 30 columns empty.
    auto strip = std::make_shared<UIView>(CGRect(0, 5, 120, 20));
    strip->setBackgroundColor(Qt::yellow);
    s.clipper->addSubview(strip);
    s.backdrop->addSubview(s.clipper);
    s.label = std::make_shared<UILabel>(CGRect(10, 120, 120, 24));
    s.label->setText(QStringLiteral("Series 3"));
    s.label->setTextColor(Qt::white);
    s.backdrop->addSubview(s.label);
    s.veil = std::make_shared<UIView>(CGRect(100, 110, 120, 40));
    s.veil->setBackgroundColor(QColor(255, 255, 255, 128));
    s.backdrop->addSubview(s.veil);
    // The fractional frame puts edges in the middle of pixels. Fitting 40 by 30 into 61.3 by 33.7
    // scales by about 1.12, so the picture is about 45 wide and some 16 of the frame's width stays
    // uncovered. What lies behind that part must still be drawn, opaque image or not.
    s.picture = std::make_shared<UIImageView>(CGRect(80.5, 70.25, 61.3, 33.7));
    s.picture->setContentMode(UIViewContentModeScaleAspectFit);
    s.picture->setImage(picture(QImage::Format_RGB32, 10));
    // Added after the veil but placed under it, so the veil stays the topmost view.
    s.backdrop->insertSubviewBelowSubview(s.picture, s.veil.get());
    s.window->makeKeyAndVisible();
    return s;
}

// The changes run at once, between begin and commit, so lambdas may capture locals by reference.
// The linear curve keeps frames evenly spaced: 130 points in 0.4 s is 32.5 points for each 0.1 s.
void animate(double seconds, const std::function<void()> &changes)
{
    UIView::beginAnimations();
    UIView::setAnimationDuration(seconds);
    UIView::setAnimationCurve(UIViewAnimationCurveLinear);
    changes();
    UIView::commitAnimations();
}

// How many pixels the window shows that a full drawing of the tree does not.
int stalePixels(UIWindow *window, QPoint *first)
{
    const QImage shown = TestDriver::windowPixels(window);
    const QImage drawn = window->grabImage();
    // Returning -1 makes the callers' comparison with 0 fail, where a missing image would
    // otherwise count as no stale pixels.
    if (shown.isNull() || shown.size() != drawn.size()) return -1;
    int stale = 0;
    // Alpha is forced to opaque on both sides so that only colour is compared. The increment runs
    // only on a mismatch and is zero just once, so the point is the topmost, then leftmost,
    // difference. It is left untouched when nothing differs.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if ((shown.pixel(x, y) | 0xff000000u) != (drawn.pixel(x, y) | 0xff000000u) && stale++ == 0)
                *first = QPoint(x, y);
    return stale;
}

// The pixels are checked after the clock has moved, so a change that starts an animation is first
// seen partway through it. With zero seconds the change must show at once.
struct Step {
    std::function<void(Scene &)> change; // may be empty: time only
    double seconds; // then the clock moves on this much
};

struct RepaintCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RepaintCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const RepaintCase &c, std::ostream *os)
{
    *os << c.name;
}

class Repaint : public ::testing::TestWithParam<RepaintCase>
{
};

TEST_P(Repaint, TheWindowShowsExactlyTheViewTreeAfterEveryStep)
{
    // Declared before the scene, so it is destroyed after it and outlives the views.
    TestDriver driver;
    Scene scene = makeScene();
    QPoint first;
    // Stops here on failure: if the first drawing is already wrong, later differences say nothing
    // about repainting.
    ASSERT_EQ(stalePixels(scene.window.get(), &first), 0) << "the first full drawing";
    int index = 0;
    for (const Step &step : GetParam().steps) {
        if (step.change) step.change(scene);
        driver.advance(step.seconds);
        // Does not stop at a failure, so one run lists each bad step. The message is built after
        // the comparison and therefore prints the point just found.
        EXPECT_EQ(stalePixels(scene.window.get(), &first), 0)
            << "step " << index << ": first stale pixel at " << first.x() << "," << first.y();
        ++index;
    }
}

// A 0.2 s animation is checked halfway and at its end, a 0.4 s one three times on the way.
const double kFrame = 0.1;

INSTANTIATE_TEST_SUITE_P(ViewChanges, Repaint,
    ::testing::Values(
        RepaintCase { "ASquareSlidesAcrossOthers",
            { { [](Scene &s) { animate(0.4, [&] { s.square->setFrame(CGRect(20, 20, 40, 40)); }); }, kFrame },
                { {}, kFrame }, { {}, kFrame }, { {}, kFrame }, { {}, kFrame } } },
        RepaintCase { "ASquareGrowsAndShrinks",
            { { [](Scene &s) { animate(0.2, [&] { s.square->setFrame(CGRect(100, 60, 120, 90)); }); },
                  kFrame },
                { {}, kFrame },
                { [](Scene &s) { animate(0.2, [&] { s.square->setFrame(CGRect(160, 100, 10, 10)); }); },
                    kFrame },
                { {}, kFrame } } },
        RepaintCase { "AContainerMovesItsChildThatReachesOutsideIt",
            { { [](Scene &s) { s.container->setCenter(CGPoint(120, 100)); }, 0 },
                { [](Scene &s) { animate(0.2, [&] { s.container->setCenter(CGPoint(40, 40)); }); }, kFrame },
                { {}, kFrame }, { {}, kFrame } } },
        RepaintCase { "AViewFadesIsHiddenAndComesBack",
            { { [](Scene &s) { animate(0.2, [&] { s.container->setAlpha(0.0); }); }, kFrame }, { {}, kFrame },
                { [](Scene &s) {
                     // Both changes fall in one step, after the fade has ended, so the view goes
                     // from invisible to invisible and the pixels must not change. The next step
                     // then shows it at full alpha.
                     s.container->setAlpha(1.0);
                     s.container->setHidden(true);
                 },
                    0 },
                { [](Scene &s) { s.container->setHidden(false); }, 0 } } },
        RepaintCase { "AMovingViewIsRemovedHalfway",
            { { [](Scene &s) { animate(0.4, [&] { s.container->setCenter(CGPoint(150, 110)); }); }, kFrame },
                { [](Scene &s) { s.container->removeFromSuperview(); }, kFrame }, { {}, 0.4 } } },
        RepaintCase { "AViewTurns",
            { { [](Scene &s) { animate(0.2, [&] { s.container->setTransform(QTransform().rotate(45)); }); },
                  kFrame },
                { {}, kFrame }, { [](Scene &s) { s.container->setTransform(QTransform()); }, 0 } } },
        RepaintCase { "AViewIsBroughtToTheFrontAndSentBack",
            { { [](Scene &s) { s.square->setFrame(CGRect(40, 30, 40, 40)); }, 0 },
                { [](Scene &s) { s.backdrop->bringSubviewToFront(s.container.get()); }, 0 },
                { [](Scene &s) { s.backdrop->sendSubviewToBack(s.container.get()); }, 0 } } },
        RepaintCase { "AClippingViewScrollsItsContent",
            { { [](Scene &s) { s.clipper->setBounds(CGRect(50, 0, 60, 30)); }, 0 },
                { [](Scene &s) { animate(0.2, [&] { s.clipper->setBounds(CGRect(-30, 10, 60, 30)); }); },
                    kFrame },
                { {}, kFrame } } },
        RepaintCase { "ATranslucentViewMovesOverOpaqueOnesAndAnOpaqueOneUnderIt",
            { { [](Scene &s) { animate(0.2, [&] { s.veil->setCenter(CGPoint(60, 50)); }); }, kFrame },
                { {}, kFrame },
                { [](Scene &s) { animate(0.2, [&] { s.container->setCenter(CGPoint(70, 60)); }); }, kFrame },
                { {}, kFrame } } },
        RepaintCase { "AViewAtFractionalPlacesSlidesOverAnother",
            { { [](Scene &s) { s.square->setFrame(CGRect(150.5, 90.25, 40.3, 39.6)); }, 0 },
                { [](Scene &s) { animate(0.3, [&] { s.square->setFrame(CGRect(30.7, 20.4, 60.2, 33.3)); }); },
                    kFrame },
                { {}, kFrame }, { {}, kFrame } } },
        RepaintCase { "APictureChangesMovesAndTurnsTranslucentOverOthers",
            { { [](Scene &s) { s.picture->setImage(picture(QImage::Format_RGB32, 120)); }, 0 },
                { [](Scene &s) {
                     // This brings the picture over the container and its child. The ARGB32 image
                     // set later keeps the same frame but lets them through on its right half, so
                     // views beneath must be redrawn although nothing moved.
                     animate(0.2, [&] { s.picture->setFrame(CGRect(30.3, 30.6, 90.2, 70.9)); });
                 },
                    kFrame },
                { {}, kFrame },
                { [](Scene &s) { s.picture->setImage(picture(QImage::Format_ARGB32, 200)); }, 0 },
                { [](Scene &s) { s.picture->setContentMode(UIViewContentModeScaleToFill); }, 0 } } },
        RepaintCase { "ALabelTextAndABackgroundColourChange",
            { { [](Scene &s) { s.label->setText(QStringLiteral("A much longer title")); }, 0 },
                { [](Scene &s) { s.label->setText(QStringLiteral("S")); }, 0 },
                { [](Scene &s) { animate(0.2, [&] { s.square->setBackgroundColor(Qt::magenta); }); },
                    kFrame },
                { {}, kFrame } } }),
    [](const ::testing::TestParamInfo<RepaintCase> &info) { return std::string(info.param.name); });

TEST(RepaintArea, ASlidOffViewLeavesTheBackgroundWhereItWas)
{
    TestDriver driver;
    Scene scene = makeScene();
    // The window must hold pixels before the move. Otherwise its first full drawing could come
    // afterwards and look right with no partial repaint tested.
    ASSERT_FALSE(TestDriver::windowPixels(scene.window.get()).isNull());
    animate(0.25, [&] { scene.square->setFrame(CGRect(20, 100, 40, 40)); });
    driver.advance(0.3);
    const QImage shown = TestDriver::windowPixels(scene.window.get());
    // Inside the old frame, 150 to 190 by 90 to 130, but above the veil, which starts at y 110 and
    // would lighten the grey.
    EXPECT_EQ(shown.pixel(170, 100) | 0xff000000u, QColor(90, 90, 90).rgb())
        << "the old place is the backdrop";
    EXPECT_EQ(shown.pixel(40, 120) | 0xff000000u, QColor(Qt::green).rgb())
        << "the new place shows the square";
}

TEST(RepaintArea, TheDrawnAreaIsTheViewAndTheChildrenReachingOutOfItWithAMargin)
{
    TestDriver driver;
    Scene scene = makeScene();
    const QRect before = scene.square->drawnAreaInWindow();
    EXPECT_TRUE(before.contains(QRect(150, 90, 40, 40)));
    // The square is 40 wide, so both margins together must stay under 20.
    EXPECT_LT(before.width(), 60) << "a small margin, not the window";
    const QRect reaching = scene.container->drawnAreaInWindow();
    // The container starts at 10,10 and its child ends at 90,70 in the window, which gives 80 by
    // 60.
    EXPECT_TRUE(reaching.contains(QRect(10, 10, 80, 60))) << "the child outside its parent counts";
    const QRect clipped = scene.clipper->drawnAreaInWindow();
    // Counting the whole strip would give at least 120, while the clipper itself is 60 wide.
    EXPECT_LT(clipped.width(), 80) << "a clipping view's content counts only inside it";
    scene.square->removeFromSuperview();
    EXPECT_TRUE(scene.square->drawnAreaInWindow().isNull()) << "outside a window nothing is drawn";
}

} // namespace
