/*
 * Answers for the device: idiom and identifier are asked of Device at each call, while the screen
 * sizes are fixed here.
 */
#include "UIDevice.h"

#include "Platform/Foundation/Device.h"

#include <QCryptographicHash>
#include <QSysInfo>

UIDevice &UIDevice::currentDevice()
{
    static UIDevice device;
    return device;
}

UIUserInterfaceIdiom UIDevice::userInterfaceIdiom() const
{
    return Device::isPad() ? UIUserInterfaceIdiomPad : UIUserInterfaceIdiomPhone;
}

QString UIDevice::uniqueIdentifier() const
{
    return Device::uniqueIdentifier();
}

CGSize UIDevice::screenSize(UIUserInterfaceIdiom idiom, bool portrait)
{
    CGSize size = idiom == UIUserInterfaceIdiomPad ? CGSize(768, 1024) : CGSize(320, 480);
    // Sizes are listed upright, so landscape swaps them: 320 by 480 becomes 480 by 320.
    return portrait ? size : size.transposed();
}
