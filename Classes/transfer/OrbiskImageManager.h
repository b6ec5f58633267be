// The process-wide owner of the image cache on the device: one PIN-encrypted
// archive of an OrbiskImage per file, one folder per workstation and series,
// trimmed least recently used first while sparing saved series; and the three
// cache and viewer settings.
#pragma once

#include "Classes/transfer/OrbiskImage.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Connection;
class Patient;
class Series;
class Study;

// A run of image indices: the first one and how many.
struct ImageIndexRange {
    qint32 location = 0;
    qint32 length = 0;
    bool operator==(const ImageIndexRange &other) const
    {
        return location == other.location && length == other.length;
    }
};

class OrbiskImageManager
{
public:
    static OrbiskImageManager &sharedInstance();

    // Paths. A JID or series UID that is not a safe single folder name gives
    // no path: such a name is never used on disk.
    QString getRootOrbiskImageCachePath() const;
    std::optional<QString> getOrbiskImageCachePath(
        const QString &seriesId, const QString &jabberId, bool createDirectory) const;
    std::optional<QString> getOrbiskImageCacheFilename(qint32 index, const QString &seriesId,
        const QString &jabberId, bool isThumbnail, bool createDirectory) const;

    // Images.
    bool orbiskImageIsCached(
        qint32 index, const QString &seriesId, const QString &jabberId, bool isThumbnail) const;
    // The record in one cache file, read, decrypted and decoded; none for a
    // missing, unreadable or undecryptable file, with damaged set when the file
    // was read whole but gives no record. Touches no shared state and removes
    // nothing, so the viewer's read-ahead calls it on its worker threads.
    static std::shared_ptr<OrbiskImage> readOrbiskImageFile(
        const QString &path, const QString &pin, bool *damaged = nullptr);
    // Decoded and ready to draw; none for any failure (missing, unreadable,
    // wrong PIN, not an archive). A damaged file is removed, so it counts as missing.
    std::shared_ptr<OrbiskImage> getOrbiskImageFromDiskCache(
        qint32 index, const QString &seriesId, const QString &jabberId, bool isThumbnail) const;
    void saveOrbiskImageToDiskCache(const OrbiskImage &image, const QString &jabberId, bool isThumbnail);
    void updateCacheDateForSeries(const QString &seriesId, const QString &jabberId);

    // Queries; an absent record counts as nothing cached.
    qint32 getNumberOfCachedImagesForSeriesID(
        const QString &seriesId, const std::shared_ptr<Connection> &connection, bool isThumbnail) const;
    // Kind 1 looks at thumbnails, any other value at full images.
    ImageIndexRange getNextUncachedImageRangeForSeriesID(
        const std::shared_ptr<Series> &series, int type, const std::shared_ptr<Connection> &connection) const;
    bool seriesIsFullyDownloaded(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study,
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection) const;
    bool studyIsFullyDownloaded(const std::shared_ptr<Study> &study, const std::shared_ptr<Patient> &patient,
        const std::shared_ptr<Connection> &connection) const;

    // Size limit.
    void trimCacheToNumberOfBytes(quint64 limit); // also drops what killed runs left half-written
    void removeStaleTemporaryFiles();
    quint64 getSizeOfDirectory(const QString &path) const;
    QStringList getOldestFilesInDirectory(const QString &path) const;
    QSet<QString> getSavedSeriesPaths() const;
    void clearEntireCache();
    void clearMemoryCache();

    // Settings and figures.
    quint64 getMaxCacheSize() const;
    void setMaxCacheSize(quint64 bytes, bool automaticallyShrinkCache);
    quint64 getMaxAllowableCacheSize() const;
    qint32 getViewportDefault() const;
    void setViewportDefault(qint32 layout);
    bool getOverlayDefault() const;
    void setOverlayDefault(bool shown);
    quint64 getFreeSpace() const;
    QString getFreeSpaceString() const;
    QString getCacheSizeString() const;
    static QString getFriendlySizeString(quint64 bytes);

    // Tests replace the free-space query (a path on the file system in question);
    // an empty function restores the real one.
    void setFreeSpaceQuery(std::function<quint64(const QString &)> query);

private:
    OrbiskImageManager() = default;
    OrbiskImageManager(const OrbiskImageManager &) = delete;
    OrbiskImageManager &operator=(const OrbiskImageManager &) = delete;

    quint64 freeSpaceAt(const QString &path) const;

    std::function<quint64(const QString &)> m_freeSpaceQuery;
    // The in-memory image list; nothing fills it, the viewer empties it.
    std::vector<std::shared_ptr<OrbiskImage>> m_memoryCache;
    qint64 m_memoryCacheBytes = 0;
};
