/*
 * On destruction, reports each screen as removed through Qt's platform interface, on the offscreen
 * platform only, while the application still exists.
 */
#include "Platform/UI/OffscreenScreens.h"

#include <QGuiApplication>
#include <QScreen>
#include <qpa/qplatformscreen.h>
#include <qpa/qwindowsysteminterface.h>

OffscreenScreensRelease::~OffscreenScreensRelease()
{
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) return;
    for (QScreen *screen : QGuiApplication::screens())
        QWindowSystemInterface::handleScreenRemoved(screen->handle());
}
