/*
 * Holds the current list as a weak pointer, so registering does not keep it alive and current()
 * gives null after its destruction.
 */
#include "ConnectionsListLink.h"

namespace
{
std::weak_ptr<ConnectionsListLink> &currentList()
{
    static std::weak_ptr<ConnectionsListLink> list;
    return list;
}
} // namespace

std::shared_ptr<ConnectionsListLink> ConnectionsListLink::current()
{
    return currentList().lock();
}

void ConnectionsListLink::setCurrent(const std::shared_ptr<ConnectionsListLink> &list)
{
    currentList() = list;
}
