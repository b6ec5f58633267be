#include "Classes/transfer/OrbiskImageManager.h"

#include "Classes/core/Connection.h"
#include "Classes/core/Cryptography.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/PinProvider.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/DurableFile.h"
#include "Platform/Foundation/FolderEntries.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/SafeName.h"
#include "Platform/Foundation/SettingsStore.h"

#include <QCborValue>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{

const QString kMaxCacheSizeKey = QStringLiteral("MAX_CACHE_SIZE");
const QString kViewportDefaultKey = QStringLiteral("VIEWPORT_DEFAULT");
const QString kOverlayDefaultKey = QStringLiteral("OVERLAY_DEFAULT");
const QString kFullSuffix = QStringLiteral("-f.cache");
const QString kThumbnailSuffix = QStringLiteral("-t.cache");
// Far above any image file of this system; a larger file is not read.
constexpr qint64 kMaxCacheFileBytes = 1024LL * 1024 * 1024;

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// One separator between parts, none at the end.
QString joinPath(const QString &folder, const QString &name)
{
    QString base = folder;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1Char('/') + name;
}

// A trailing separator makes the system resolve a final symbolic link, so
// checks and removals that must not follow one drop it first.
QByteArray nativePathWithoutTrailingSeparator(const QString &path)
{
    QByteArray native = nativePath(path);
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    return native;
}

// lstat: a symbolic link is never taken for the folder it points to.
bool isRealDirectory(const QString &path)
{
    struct stat st;
    return ::lstat(nativePathWithoutTrailingSeparator(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeOwnerOnlyDirectory(const QString &path)
{
    if (::mkdir(nativePath(path).constData(), 0700) == 0) return true;
    return errno == EEXIST && isRealDirectory(path);
}

// The names of a folder's entries, "." and ".." left out; empty when it cannot be listed.
QStringList entryNames(const QString &folder)
{
    return FolderEntries::listFolder(folder);
}

void removeWithoutFollowingLinks(const QString &path)
{
    // remove_all deletes a symbolic link itself and never descends through one.
    std::error_code error;
    std::filesystem::remove_all(
        std::filesystem::path(nativePathWithoutTrailingSeparator(path).toStdString()), error);
}

// The image index of a cache file name: ASCII digits first, the name ending in
// `suffix`; none for any other entry (a temporary file, "٣-f.cache").
std::optional<qint32> imageIndexOfFileName(const QString &name, const QString &suffix)
{
    if (!name.endsWith(suffix) || name.isEmpty() || name.at(0) < QLatin1Char('0')
        || name.at(0) > QLatin1Char('9'))
        return std::nullopt;
    return leadingInt32(name);
}

} // namespace

OrbiskImageManager &OrbiskImageManager::sharedInstance()
{
    // Never destroyed, like the download manager: the client thread saves into it.
    static OrbiskImageManager &instance = *new OrbiskImageManager;
    return instance;
}

QString OrbiskImageManager::getRootOrbiskImageCachePath() const
{
    return AppPaths::documentsDirectory() + QStringLiteral("/series_image_cache/");
}

std::optional<QString> OrbiskImageManager::getOrbiskImageCachePath(
    const QString &seriesId, const QString &jabberId, bool createDirectory) const
{
    if (!SafeName::isSafePathComponent(seriesId) || !SafeName::isSafePathComponent(jabberId))
        return std::nullopt;
    const QString root = getRootOrbiskImageCachePath();
    // Concatenated, never formatted: a "%1" in a folder, JID or UID is text like any other.
    const QString folder = root + jabberId + QLatin1Char('/') + seriesId + QLatin1Char('/');
    if (createDirectory && !isRealDirectory(folder)) {
        // Failures show only as a failed write later.
        AppPaths::makePrivateDirectory(AppPaths::documentsDirectory());
        makeOwnerOnlyDirectory(root) && makeOwnerOnlyDirectory(root + jabberId)
            && makeOwnerOnlyDirectory(folder);
    }
    return folder;
}

std::optional<QString> OrbiskImageManager::getOrbiskImageCacheFilename(qint32 index, const QString &seriesId,
    const QString &jabberId, bool isThumbnail, bool createDirectory) const
{
    if (index < 0) return std::nullopt; // no image has a negative index
    auto folder = getOrbiskImageCachePath(seriesId, jabberId, createDirectory);
    if (!folder) return std::nullopt;
    // The doubled separator of the stored layout (…/uid//12-f.cache) is kept.
    return *folder + QLatin1Char('/') + QString::number(index)
        + (isThumbnail ? kThumbnailSuffix : kFullSuffix);
}

bool OrbiskImageManager::orbiskImageIsCached(
    qint32 index, const QString &seriesId, const QString &jabberId, bool isThumbnail) const
{
    auto path = getOrbiskImageCacheFilename(index, seriesId, jabberId, isThumbnail, false);
    return path && QFileInfo::exists(*path);
}

std::shared_ptr<OrbiskImage> OrbiskImageManager::getOrbiskImageFromDiskCache(
    qint32 index, const QString &seriesId, const QString &jabberId, bool isThumbnail) const
{
    auto path = getOrbiskImageCacheFilename(index, seriesId, jabberId, isThumbnail, false);
    auto pin = PinProvider::userPin();
    if (!path || !pin) return nullptr;
    bool damaged = false;
    auto image = readOrbiskImageFile(*path, *pin, &damaged);
    if (damaged) {
        // Cut by a power loss, or damaged: it must count as missing, so the
        // image is fetched again instead of the series passing as cached.
        QFile::remove(*path);
        Log::line(
            QStringLiteral("Removed an unreadable cache image: %1-%2").arg(seriesId, QString::number(index)));
    }
    return image;
}

std::shared_ptr<OrbiskImage> OrbiskImageManager::readOrbiskImageFile(
    const QString &path, const QString &pin, bool *damaged)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxCacheFileBytes) return nullptr;
    const QByteArray cipher = file.readAll();
    if (cipher.size() != file.size()) return nullptr; // a read error, not a damaged file
    auto plain = AES256::decryptWithPassphrase(cipher, pin);
    auto image = plain ? KeyedUnarchiver::unarchiveObjectWithData<OrbiskImage>(*plain) : nullptr;
    if (!image && damaged) *damaged = true;
    return image;
}

void OrbiskImageManager::saveOrbiskImageToDiskCache(
    const OrbiskImage &image, const QString &jabberId, bool isThumbnail)
{
    // A record without a usable series UID has no folder of its own and is not kept.
    const auto seriesId = image.seriesId();
    if (!seriesId) return;
    auto path = getOrbiskImageCacheFilename(image.imageIndex(), *seriesId, jabberId, isThumbnail, true);
    auto pin = PinProvider::userPin();
    if (!path || !pin) return;
    const QByteArray archive = QCborValue(KeyedArchiver::encodeRecord(image)).toCbor();
    auto cipher = AES256::encryptWithPassphrase(archive, *pin);
    if (!cipher) return;
    const quint64 free = freeSpaceAt(getRootOrbiskImageCachePath());
    if (free < 2 * quint64(cipher->size())) {
        Log::line(QStringLiteral("Unable to write %1-%2 to disk cache. Disk full.")
                      .arg(*seriesId, QString::number(image.imageIndex())));
        return;
    }
    // Not forced to disk: forcing each image costs the transfer from the
    // workstation's own stream host about 40 % of its speed (300 images of
    // 512²), and a cached image can be had again. A kill never leaves a cut
    // file under the name; after a power loss the reader drops a cut one.
    if (DurableFile::write(*path, *cipher, DurableFile::Sync::KillSafe))
        Log::line(
            QStringLiteral("Saved %1-%2 to disk cache").arg(*seriesId, QString::number(image.imageIndex())));
}

void OrbiskImageManager::updateCacheDateForSeries(const QString &seriesId, const QString &jabberId)
{
    auto folder = getOrbiskImageCachePath(seriesId, jabberId, false);
    if (folder && isRealDirectory(*folder))
        ::utimensat(AT_FDCWD, nativePath(*folder).constData(), nullptr, 0);
}

qint32 OrbiskImageManager::getNumberOfCachedImagesForSeriesID(
    const QString &seriesId, const std::shared_ptr<Connection> &connection, bool) const
{
    // Full images are counted whatever the flag: every caller asks for those.
    if (!connection || !connection->jabberID()) return 0;
    auto folder = getOrbiskImageCachePath(seriesId, *connection->jabberID(), false);
    if (!folder) return 0;
    // Asked once per arriving image: the folder is not listed again while nothing in it changes.
    const QStringList names = FolderEntries::shared().entryNames(*folder);
    return qint32(std::count_if(names.begin(), names.end(),
        [](const QString &name) { return imageIndexOfFileName(name, kFullSuffix).has_value(); }));
}

ImageIndexRange OrbiskImageManager::getNextUncachedImageRangeForSeriesID(
    const std::shared_ptr<Series> &series, int type, const std::shared_ptr<Connection> &connection) const
{
    if (!series) return {};
    const qint32 count = std::max(series->imageCount(), 0);
    if (!connection || !connection->jabberID() || !series->uid()) return { 0, count };
    auto folder = getOrbiskImageCachePath(*series->uid(), *connection->jabberID(), false);
    if (!folder || !isRealDirectory(*folder)) return { 0, count };

    const QString &suffix = type == 1 ? kThumbnailSuffix : kFullSuffix;
    std::vector<qint32> indices;
    for (const QString &name : FolderEntries::shared().entryNames(*folder))
        if (auto index = imageIndexOfFileName(name, suffix)) indices.push_back(*index);
    std::sort(indices.begin(), indices.end());
    // Two names for one index ("1-" and "01-") are one cached image, never a negative run.
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    for (qint32 i = 0; i < qint32(indices.size()); ++i)
        if (indices[size_t(i)] != i) return { i, indices[size_t(i)] - i };
    const qint32 cached = qint32(indices.size());
    // More files than images (stale ones) give an empty run, never a negative one.
    return { cached, std::max(count - cached, 0) };
}

bool OrbiskImageManager::seriesIsFullyDownloaded(const std::shared_ptr<Series> &series,
    const std::shared_ptr<Study> &, const std::shared_ptr<Patient> &,
    const std::shared_ptr<Connection> &connection) const
{
    if (!series || !series->uid()) return false;
    return getNumberOfCachedImagesForSeriesID(*series->uid(), connection, false) == series->imageCount();
}

bool OrbiskImageManager::studyIsFullyDownloaded(const std::shared_ptr<Study> &study,
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection) const
{
    if (!study) return false;
    for (const auto &series : study->series())
        if (!seriesIsFullyDownloaded(series, study, patient, connection)) return false;
    return true;
}

void OrbiskImageManager::removeStaleTemporaryFiles()
{
    // Only the temporaries of earlier runs go: writes of this run may be under way.
    const QString root = getRootOrbiskImageCachePath();
    if (!isRealDirectory(root)) return;
    for (const QString &workstation : entryNames(root)) {
        const QString workstationFolder = joinPath(root, workstation);
        if (!isRealDirectory(workstationFolder)) continue;
        for (const QString &series : entryNames(workstationFolder)) {
            const QString seriesFolder = joinPath(workstationFolder, series);
            if (isRealDirectory(seriesFolder)) DurableFile::removeStaleTemporaries(seriesFolder);
        }
    }
}

void OrbiskImageManager::trimCacheToNumberOfBytes(quint64 limit)
{
    const QString root = getRootOrbiskImageCachePath();
    if (!isRealDirectory(root)) return;
    // Half-written images of a killed run are never read, but they fill the disk.
    removeStaleTemporaryFiles();
    quint64 size = getSizeOfDirectory(root);
    if (size <= limit) return;
    const QSet<QString> saved = getSavedSeriesPaths();
    for (const QString &workstationFolder : getOldestFilesInDirectory(root)) {
        if (!isRealDirectory(workstationFolder)) continue;
        const bool deletable = ::access(nativePath(workstationFolder).constData(), W_OK | X_OK) == 0;
        if (!deletable) continue;
        for (const QString &seriesFolder : getOldestFilesInDirectory(workstationFolder)) {
            if (saved.contains(seriesFolder)) continue;
            removeWithoutFollowingLinks(seriesFolder);
            size = getSizeOfDirectory(root);
            if (size <= limit) return;
        }
    }
}

quint64 OrbiskImageManager::getSizeOfDirectory(const QString &path) const
{
    if (path.isEmpty()) return 0;
    namespace fs = std::filesystem;
    quint64 total = 0;
    std::error_code error;
    // Not following links: a link adds its own size, never its target's.
    fs::recursive_directory_iterator it(
        fs::path(nativePath(path).toStdString()), fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) total += quint64(st.st_size);
    }
    return total;
}

QStringList OrbiskImageManager::getOldestFilesInDirectory(const QString &path) const
{
    struct Dated {
        QString path;
        qint64 seconds;
        qint64 nanoseconds;
    };
    std::vector<Dated> entries;
    for (const QString &name : entryNames(path)) {
        const QString full = joinPath(path, name);
        struct stat st;
        if (::stat(nativePath(full).constData(), &st) != 0) continue;
        entries.push_back({ full, qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec) });
    }
    // Equal dates keep name order, so a trim is repeatable.
    std::sort(entries.begin(), entries.end(), [](const Dated &a, const Dated &b) {
        if (a.seconds != b.seconds) return a.seconds < b.seconds;
        if (a.nanoseconds != b.nanoseconds) return a.nanoseconds < b.nanoseconds;
        return a.path < b.path;
    });
    QStringList paths;
    paths.reserve(int(entries.size()));
    for (const Dated &entry : entries)
        paths.append(entry.path);
    return paths;
}

QSet<QString> OrbiskImageManager::getSavedSeriesPaths() const
{
    QSet<QString> paths;
    const QString root = getRootOrbiskImageCachePath();
    for (const auto &patient : OrbiskDownloadManager::sharedInstance().getSavedPatients()) {
        if (!patient->connection() || !patient->connection()->jabberID()) continue;
        const QString jabberId = *patient->connection()->jabberID();
        if (!SafeName::isSafePathComponent(jabberId)) continue;
        for (const auto &study : patient->studies())
            for (const auto &series : study->series())
                if (series->uid() && SafeName::isSafePathComponent(*series->uid()))
                    paths.insert(joinPath(joinPath(root, jabberId), *series->uid()));
    }
    return paths;
}

void OrbiskImageManager::clearEntireCache()
{
    removeWithoutFollowingLinks(getRootOrbiskImageCachePath());
    clearMemoryCache();
}

void OrbiskImageManager::clearMemoryCache()
{
    m_memoryCache.clear();
    m_memoryCacheBytes = 0;
}

quint64 OrbiskImageManager::getMaxCacheSize() const
{
    if (auto text = SettingsStore::standard().stringForKey(kMaxCacheSizeKey)) {
        bool ok = false;
        const quint64 value = text->trimmed().toULongLong(&ok);
        if (ok) return value;
    }
    return getMaxAllowableCacheSize();
}

void OrbiskImageManager::setMaxCacheSize(quint64 bytes, bool automaticallyShrinkCache)
{
    SettingsStore &store = SettingsStore::standard();
    store.setString(kMaxCacheSizeKey, QString::number(bytes));
    store.synchronize();
    if (automaticallyShrinkCache) trimCacheToNumberOfBytes(bytes);
}

quint64 OrbiskImageManager::getMaxAllowableCacheSize() const
{
    return quint64(double(getFreeSpace()) * 0.8);
}

qint32 OrbiskImageManager::getViewportDefault() const
{
    if (auto value = SettingsStore::standard().integerForKey(kViewportDefaultKey))
        return qint32(
            qBound<qint64>(std::numeric_limits<qint32>::min(), *value, std::numeric_limits<qint32>::max()));
    return Device::isPad() ? 3 : 0;
}

void OrbiskImageManager::setViewportDefault(qint32 layout)
{
    SettingsStore &store = SettingsStore::standard();
    store.setInteger(kViewportDefaultKey, layout);
    store.synchronize();
}

bool OrbiskImageManager::getOverlayDefault() const
{
    const SettingsStore &store = SettingsStore::standard();
    if (!store.contains(kOverlayDefaultKey)) return true;
    return store.integerForKey(kOverlayDefaultKey) == 1;
}

void OrbiskImageManager::setOverlayDefault(bool shown)
{
    SettingsStore::standard().setInteger(kOverlayDefaultKey, shown ? 1 : 0);
}

quint64 OrbiskImageManager::getFreeSpace() const
{
    return freeSpaceAt(AppPaths::documentsDirectory());
}

QString OrbiskImageManager::getFreeSpaceString() const
{
    return getFriendlySizeString(getFreeSpace());
}

QString OrbiskImageManager::getCacheSizeString() const
{
    return getFriendlySizeString(getSizeOfDirectory(AppPaths::documentsDirectory()));
}

QString OrbiskImageManager::getFriendlySizeString(quint64 bytes)
{
    constexpr quint64 kGigabyte = 1ULL << 30;
    if (bytes >= kGigabyte) return QString::asprintf("%0.2f GB", double(bytes) / double(kGigabyte));
    return QString::asprintf("%0.2f MB", double(bytes) / double(1ULL << 20));
}

void OrbiskImageManager::setFreeSpaceQuery(std::function<quint64(const QString &)> query)
{
    m_freeSpaceQuery = std::move(query);
}

quint64 OrbiskImageManager::freeSpaceAt(const QString &path) const
{
    if (m_freeSpaceQuery) return m_freeSpaceQuery(path);
    // A folder not made yet lies on the file system of its nearest existing parent.
    QString existing = QFileInfo(path).absoluteFilePath();
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).absolutePath();
    struct statvfs fs;
    if (::statvfs(nativePath(existing).constData(), &fs) != 0) return 0;
    return quint64(fs.f_bavail) * quint64(fs.f_frsize);
}
