#include "ViewerDownloads.h"

namespace
{
// Until the download manager offers its image requests, nothing is fetched.
class ManagerDownloads : public ViewerDownloads
{
public:
    bool beginImageDownload(qint32, qint32, const std::shared_ptr<Series> &,
        const std::shared_ptr<Connection> &, const std::shared_ptr<ImageViewer> &) override
    {
        return false;
    }
    bool isSeriesDownloading(const std::shared_ptr<Series> &) override { return false; }
    void stopAllDownloads() override { }
    bool hasBeenLessThanNSecondsSinceLastRead(double) override { return true; }
    void removeDelegate(const ImageViewer *) override { }
};

std::shared_ptr<ViewerDownloads> &installed()
{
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

void ViewerDownloads::setShared(std::shared_ptr<ViewerDownloads> downloads)
{
    installed() = std::move(downloads);
}
