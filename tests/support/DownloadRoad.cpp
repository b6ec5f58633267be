/*
 * Wires the download manager and a test's client thread to each other. The manager calls out
 * through the functions of its road, and the thread calls back through a delegate and two hooks.
 * The queues and the thread are captured by reference, while the manager is one shared instance,
 * so both must outlive any use of the road.
 */
#include "DownloadRoad.h"

#include "Classes/transfer/OrbiskDownloadManager.h"

void connectDownloadRoad(RequestQueues &queues, XmppClientThread &thread, std::function<QString()> deviceJid)
{
    auto &manager = OrbiskDownloadManager::sharedInstance();
    OrbiskDownloadManager::Road road;
    road.sendOrbiskXMPCommand = [&queues](const std::shared_ptr<OrbiskXMPBase> &command,
                                    const std::shared_ptr<Connection> &connection,
                                    const std::shared_ptr<XmppReplyDelegate> &delegate) {
        queues.sendOrbiskXMPCommand(command, connection, delegate);
    };
    road.removeMessagesWithDelegate
        = [&queues](const XmppReplyDelegate *d) { queues.removeMessagesWithDelegate(d); };
    road.removeMessageWithCommand = [&queues](const OrbiskXMPBase *c) { queues.removeMessageWithCommand(c); };
    road.getClientJabberId = std::move(deviceJid);
    road.requestCleanUpDownloads = [&thread] { return thread.requestCleanUpDownloads(); };
    road.cleanUpDownloads = [&thread] { return thread.cleanUpDownloads.load(); };
    road.alertDownloadDisconnect = [&thread] { thread.alertDownloadDisconnect(); };
    road.isOnClientThread = [&thread] { return thread.isCurrentThread(); };
    // Does nothing, but has to be set: calling an empty std::function throws.
    road.showAlert = [](const QString &, const QString &) {};
    manager.setRoad(road);
    // Comes after setRoad(), so the manager has its road before the thread can call it.
    thread.addClientDelegate(manager.clientDelegate());
    thread.cleanUpAllSockets = [] { OrbiskDownloadManager::sharedInstance().cleanUpAllSockets(); };
    thread.wakeForCleanUp = [] { OrbiskDownloadManager::sharedInstance().wakeQueuedReader(); };
}
