// How the disconnect notice reaches the screens that restart their downloads,
// without the core depending on them: the viewer and the save-to-device screen
// register themselves here when they are made; the notice calls the viewer
// first, then the save-to-device screen. Main thread only.
#pragma once

#include <memory>

class DownloadFailReceiver
{
public:
    virtual ~DownloadFailReceiver() = default;
    // A bytestream failed or the connection was lost: stop and request again.
    virtual void downloadDidFail() = 0;
};

namespace DownloadFailNotice
{
enum class Receiver { ImageViewer, ModalDownloadView };

// Replaces the receiver of that slot (held without ownership); none clears it.
void setReceiver(Receiver slot, const std::weak_ptr<DownloadFailReceiver> &receiver);
// Clears the slot only when it still holds this receiver (for destructors).
void clearReceiver(Receiver slot, const DownloadFailReceiver *receiver);
// One notice: the viewer's downloadDidFail, then the save-to-device screen's.
void notify();
} // namespace DownloadFailNotice
