// How the core reaches the workstation list without depending on the screens:
// the list registers itself here when it is made, and the life cycle arms and
// disarms its disconnect warning through it.
#pragma once

#include <memory>
#include <vector>

class Connection;

class ConnectionsListLink
{
public:
    virtual ~ConnectionsListLink() = default;
    virtual void activateDisconnectWarning() = 0;
    virtual void deactivateDisconnectWarning() = 0;
    // One roster snapshot, sorted by name (main thread).
    virtual void updateBuddyList(const std::vector<std::shared_ptr<Connection>> &list) = 0;
    // A new account was stored: nothing the list holds of the earlier one
    // (rows, the opened workstation, pending key fetches) may reach it.
    virtual void resetForNewAccount() = 0;

    // The current list, or none before one exists. Main thread only.
    static std::shared_ptr<ConnectionsListLink> current();
    static void setCurrent(const std::shared_ptr<ConnectionsListLink> &list);
};
