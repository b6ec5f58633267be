/*
 * Keeps the chosen idiom in an atomic, so one thread may read it while another sets it, and hashes
 * a machine value into a repeatable identifier.
 */
#include "Platform/Foundation/Device.h"

#include <atomic>

namespace
{
std::atomic<Device::Idiom> g_idiom { Device::Idiom::Pad };
}

namespace Device
{
void setIdiom(Idiom idiom)
{
    g_idiom.store(idiom);
}
Idiom idiom()
{
    return g_idiom.load();
}
} // namespace Device

#include <QCryptographicHash>
#include <QSysInfo>
#include <QUuid>

namespace Device
{
QString uniqueIdentifier()
{
    QByteArray machine = QSysInfo::machineUniqueId();
    if (machine.isEmpty()) machine = QSysInfo::machineHostName().toUtf8();
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayLiteral("tavro-device-id:") + machine, QCryptographicHash::Sha256);
    // The first 16 of the digest's 32 bytes become the UUID.
    return QUuid::fromRfc4122(digest.left(16)).toString(QUuid::WithoutBraces).toUpper();
}
} // namespace Device
