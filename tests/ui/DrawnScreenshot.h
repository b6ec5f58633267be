// A screenshot for people to look at, written into the build folder, with a
// check that a known label's text is drawn (its pixels differ from the
// background behind it).
#pragma once

#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UIView.h"
#include "Platform/UI/UIWindow.h"

#include <QImage>
#include <gtest/gtest.h>

inline void expectDrawnScreenshot(UIWindow *window, const QString &name, UIView *label)
{
    const QString path = QStringLiteral(TAVRO_BINARY_DIR "/screenshots/") + name;
    ASSERT_TRUE(TestDriver::screenshot(window, path)) << path.toStdString();
    QImage image(path);
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(label) << name.toStdString();
    const QRect box = label->convertRectToView(label->bounds(), nullptr).toAlignedRect() & image.rect();
    ASSERT_FALSE(box.isEmpty()) << name.toStdString();
    const QRgb background = image.pixel(box.topLeft());
    int differing = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            differing += image.pixel(x, y) != background;
    EXPECT_GT(differing, 20) << name.toStdString() << ": the label's text is not drawn";
}
