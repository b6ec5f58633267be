/*
 * Keeps one global slot for each of the two screens and calls the receivers that are still alive.
 * During its call a receiver is held by a strong pointer, so it cannot be destroyed halfway.
 */
#include "Classes/core/DownloadFailNotice.h"

#include <initializer_list>

namespace
{
struct Slot {
    std::weak_ptr<DownloadFailReceiver> receiver;
    // Used only for comparison: once a receiver is being destroyed its weak pointer can no longer
    // be locked, but its address still shows whether the slot is its own.
    const DownloadFailReceiver *identity = nullptr;
};
Slot g_slots[2];

Slot &slot(DownloadFailNotice::Receiver which)
{
    return g_slots[which == DownloadFailNotice::Receiver::ImageViewer ? 0 : 1];
}
} // namespace

namespace DownloadFailNotice
{

void setReceiver(Receiver which, const std::weak_ptr<DownloadFailReceiver> &receiver)
{
    Slot &s = slot(which);
    s.receiver = receiver;
    auto strong = receiver.lock();
    s.identity = strong.get();
}

void clearReceiver(Receiver which, const DownloadFailReceiver *receiver)
{
    Slot &s = slot(which);
    if (s.identity != receiver) return;
    s.receiver.reset();
    s.identity = nullptr;
}

void notify()
{
    // Each receiver may stop and restart downloads, or go away, inside its call.
    for (Receiver which : { Receiver::ImageViewer, Receiver::ModalDownloadView })
        if (auto receiver = slot(which).receiver.lock()) receiver->downloadDidFail();
}

} // namespace DownloadFailNotice
