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
    // Salted, so the identifier sent to the service does not reveal the machine id itself.
    QByteArray source = QByteArrayLiteral("tavro-device:") + QSysInfo::machineUniqueId();
    return QString::fromLatin1(QCryptographicHash::hash(source, QCryptographicHash::Sha1).toHex());
}

CGSize UIDevice::screenSize(UIUserInterfaceIdiom idiom, bool portrait)
{
    CGSize size = idiom == UIUserInterfaceIdiomPad ? CGSize(768, 1024) : CGSize(320, 480);
    return portrait ? size : size.transposed();
}
