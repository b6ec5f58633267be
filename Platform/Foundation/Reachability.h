// Whether the internet can be reached now: a network interface other than
// loopback is up, or the service itself runs on this machine.
#pragma once

#include <QString>

namespace Reachability
{
// serviceUrl: an endpoint of the service; a loopback host counts as reachable.
bool internetIsReachable(const QString &serviceUrl);
} // namespace Reachability
