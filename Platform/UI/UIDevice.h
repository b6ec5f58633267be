// The device the program plays: idiom (from --idiom), system version, the
// physical orientation (the window's aspect) and a stable identifier.
#pragma once

#include "UITypes.h"

#include <QString>

class UIDevice
{
public:
    static UIDevice &currentDevice();

    UIUserInterfaceIdiom userInterfaceIdiom() const;
    // The platform version whose behaviour the layer follows.
    QString systemVersion() const { return QStringLiteral("4.3"); }
    QString systemName() const { return QStringLiteral("tavro desktop"); }
    UIDeviceOrientation orientation() const { return m_orientation; }
    void setOrientation(UIDeviceOrientation orientation) { m_orientation = orientation; }
    // 40 hexadecimal digits derived from the machine id; no secret, not stored.
    QString uniqueIdentifier() const;
    // The screen in points for the idiom and an orientation.
    static CGSize screenSize(UIUserInterfaceIdiom idiom, bool portrait);

private:
    UIDeviceOrientation m_orientation = UIDeviceOrientationPortrait;
};
