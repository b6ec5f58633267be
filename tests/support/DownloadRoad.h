// Connects the download manager to a test's own request queues and client
// thread, as the application delegate does in the program: commands go out
// through the queues, the manager is the thread's second client delegate and
// closes the sockets when the thread's clean-up flag is set.
#pragma once

#include "Classes/core/RequestQueues.h"
#include "Classes/core/XmppClientThread.h"

#include <QString>
#include <functional>

void connectDownloadRoad(RequestQueues &queues, XmppClientThread &thread, std::function<QString()> deviceJid);
