/*
 * Carries the viewer's download requests to the process-wide download manager, unless another
 * implementation has been installed in its place. The choice is made on each shared() call, so a
 * replacement takes effect from the next call on.
 */
#include "ViewerDownloads.h"

#include "Classes/transfer/OrbiskDownloadManager.h"
#include "ImageViewer.h"

namespace
{
class ManagerDownloads : public ViewerDownloads
{
public:
    bool beginImageDownload(qint32 startIndex, qint32 endIndex, const std::shared_ptr<Series> &series,
        const std::shared_ptr<Connection> &connection, const std::shared_ptr<ImageViewer> &delegate) override
    {
        return manager().beginImageDownload(startIndex, endIndex, series, connection, false, delegate);
    }
    bool isSeriesDownloading(const std::shared_ptr<Series> &series) override
    {
        return manager().isSeriesDownloading(series);
    }
    void stopAllDownloads() override { manager().stopAllDownloads(); }
    bool hasBeenLessThanNSecondsSinceLastRead(double seconds) override
    {
        return manager().hasBeenLessThanNSecondsSinceLastRead(seconds);
    }
    void removeDelegate(const ImageViewer *viewer) override { manager().removeDelegate(viewer); }

private:
    static OrbiskDownloadManager &manager() { return OrbiskDownloadManager::sharedInstance(); }
};

std::shared_ptr<ViewerDownloads> &installed()
{
    // Built on first use, so installing works even during static initialisation.
    static std::shared_ptr<ViewerDownloads> downloads;
    return downloads;
}
} // namespace

ViewerDownloads &ViewerDownloads::shared()
{
    static ManagerDownloads manager;
    auto &current = installed();
    return current ? *current : manager;
}

// Null brings the manager-backed default back. The previous object loses this owner and may be
// destroyed here, so references from earlier shared() calls must not be kept across this.
void ViewerDownloads::setShared(std::shared_ptr<ViewerDownloads> downloads)
{
    installed() = std::move(downloads);
}
