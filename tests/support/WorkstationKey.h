// A workstation record with its published key, fetched from the service's
// publish-subscribe host through the request queues, as the workstation list
// does it. Blocks (running the main loop) until the answer or a time-out.
#pragma once

#include "Classes/core/RequestQueues.h"

#include <memory>

std::shared_ptr<Connection> workstationWithKey(
    RequestQueues &queues, const QString &deviceJid, const QString &pubsubHost, const QString &jid);
