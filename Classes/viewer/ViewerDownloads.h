// The download manager's image operations as the viewer uses them, behind one
// small interface so planning can be exercised with a recorder. The shared
// instance speaks to OrbiskDownloadManager; tests may install another.
#pragma once

#include <QtGlobal>
#include <memory>

class Connection;
class ImageViewer;
class Series;

class ViewerDownloads
{
public:
    virtual ~ViewerDownloads() = default;

    static ViewerDownloads &shared();
    // Tests install their own; null restores the download manager.
    static void setShared(std::shared_ptr<ViewerDownloads> downloads);

    // Full images start..end (inclusive) of the series; the viewer is told of
    // each image. True when a file move was sent.
    virtual bool beginImageDownload(qint32 startIndex, qint32 endIndex, const std::shared_ptr<Series> &series,
        const std::shared_ptr<Connection> &connection, const std::shared_ptr<ImageViewer> &delegate)
        = 0;
    virtual bool isSeriesDownloading(const std::shared_ptr<Series> &series) = 0;
    virtual void stopAllDownloads() = 0;
    virtual bool hasBeenLessThanNSecondsSinceLastRead(double seconds) = 0;
    virtual void removeDelegate(const ImageViewer *viewer) = 0;
};
