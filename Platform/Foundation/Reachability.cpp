/*
 * Decides from the URL's host and the local interface list alone; no connection is tried.
 */
#include "Reachability.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QUrl>

namespace Reachability
{

bool internetIsReachable(const QString &serviceUrl)
{
    const QString host = QUrl(serviceUrl).host();
    // QHostAddress parses literal addresses and looks nothing up, so the name localhost needs its
    // own comparison.
    if (host == QLatin1String("localhost") || QHostAddress(host).isLoopback()) return true;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (flags.testFlag(QNetworkInterface::IsLoopBack)) continue;
        if (flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning)
            && !interface.addressEntries().isEmpty())
            return true;
    }
    return false;
}

} // namespace Reachability
