// Screenshots for people to look at, checked for what a user would see: a
// known label's pixels must stand out from the background behind it, so a
// blank or half-drawn render fails instead of leaving a PNG of the right size.
// The files go to the build folder's "screenshots" (build-asan/screenshots/).
#pragma once

#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UIWindow.h"

#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <cstdlib>
#include <gtest/gtest.h>

namespace ScreenshotCheck
{

inline QString folder()
{
    return QStringLiteral(TAVRO_BINARY_DIR "/screenshots/");
}

inline bool isShown(const UIView *view)
{
    for (const UIView *v = view; v; v = v->superview())
        if (v->isHidden() || v->alpha() <= 0.01) return false;
    return true;
}

// The shown label with exactly this text, anywhere below `view`.
inline UILabel *findLabel(UIView *view, const QString &text)
{
    if (auto label = dynamic_cast<UILabel *>(view))
        if (label->text() == text && isShown(label)) return label;
    for (const auto &sub : view->subviews())
        if (auto found = findLabel(sub.get(), text)) return found;
    return nullptr;
}

// Pixels of the label's area that differ clearly from the area's most common colour.
inline int pixelsStandingOut(const QImage &image, const QRect &area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    int standingOut = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QRgb c = it.key();
        const int distance = std::abs(qRed(c) - qRed(background)) + std::abs(qGreen(c) - qGreen(background))
            + std::abs(qBlue(c) - qBlue(background));
        if (distance > 120) standingOut += it.value();
    }
    return standingOut;
}

// Writes the window's screenshot and checks that the label with `text` shows in it.
inline void expectScreenshotShowing(UIWindow *window, const QString &name, const QString &text)
{
    const QString path = folder() + name;
    ASSERT_TRUE(TestDriver::screenshot(window, path)) << path.toStdString();
    const QImage image(path);
    ASSERT_FALSE(image.isNull()) << path.toStdString();
    ASSERT_EQ(image.size(), window->bounds().size().toSize());
    UILabel *label = findLabel(window, text);
    ASSERT_TRUE(label) << name.toStdString() << ": no shown label \"" << text.toStdString() << "\"";
    const CGPoint origin = label->convertPointToWindow(CGPoint(0, 0));
    const QRect area = QRectF(origin, label->bounds().size()).toAlignedRect() & image.rect();
    ASSERT_FALSE(area.isEmpty()) << name.toStdString() << ": \"" << text.toStdString()
                                 << "\" is off the window";
    // A line of text of any size leaves far more than this many glyph pixels.
    EXPECT_GE(pixelsStandingOut(image, area), 20)
        << name.toStdString() << ": \"" << text.toStdString() << "\" is not drawn";
}

} // namespace ScreenshotCheck
