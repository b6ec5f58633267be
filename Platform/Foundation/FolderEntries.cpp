/*
 * Answers folder listings from sets of names kept per inotify watch, with one mutex guarding the
 * sets, the recency list and the reading of notices. entryNames() first drains the queued notices
 * into the sets, then compares the folder's device and inode with the kept ones before it answers
 * from a set. When the kept entry is missing, stale or about another folder, keep() adds a watch
 * and lists the folder, letting old folders go beyond the limit. If no watch can be kept, the
 * folder is simply listed.
 */
#include "FolderEntries.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Every change of a folder's entries, and the folder itself going away.
constexpr uint32_t kWatchedChanges
    = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The kernel sends IN_IGNORED and IN_UNMOUNT unasked, which is why they are missing from the
// watched mask.
constexpr uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

// Device and inode together identify a folder whatever its path, so a replaced folder shows up as
// a different pair.
bool statFolder(const QByteArray &native, quint64 &device, quint64 &inode)
{
    struct stat st;
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    device = quint64(st.st_dev);
    inode = quint64(st.st_ino);
    return true;
}

} // namespace

FolderEntries &FolderEntries::shared()
{
    static FolderEntries &instance = *new FolderEntries;
    return instance;
}

FolderEntries::FolderEntries()
    : m_notices(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
}

QStringList FolderEntries::listFolder(const QString &folder)
{
    QStringList names;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(QFile::encodeName(folder).constData()));
    if (!dir) return names;
    while (dirent *entry = ::readdir(dir.get())) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        names.append(QFile::decodeName(name));
    }
    return names;
}

int FolderEntries::listingCount() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_listings;
}

QStringList FolderEntries::entryNames(const QString &folder)
{
    std::lock_guard<std::mutex> locker(m_lock);
    if (m_notices < 0) {
        ++m_listings;
        return listFolder(folder);
    }
    // Every change made before this call is in the notices by now.
    readNotices();
    const QByteArray native = QFile::encodeName(folder);
    quint64 device = 0, inode = 0;
    const bool isFolder = statFolder(native, device, inode);
    auto found = std::find_if(
        m_kept.begin(), m_kept.end(), [&](const auto &entry) { return entry.second.folder == folder; });
    if (found != m_kept.end()) {
        const Kept &kept = found->second;
        // Another folder under the same path (a parent renamed or replaced) sends no notices to this watch.
        if (isFolder && !kept.stale && kept.device == device && kept.inode == inode) {
            // Moves the watch to the front, which keeps folders in steady use away from the end
            // where keep() evicts.
            m_recent.remove(found->first);
            m_recent.push_front(found->first);
            return QStringList(kept.names.cbegin(), kept.names.cend());
        }
        // The old watch has to go before keep() runs: the kernel returns the same descriptor for a
        // folder already watched, and keep() refuses one that is still in m_kept.
        forget(found->first);
    }
    if (!isFolder) return QStringList();
    ++m_listings;
    QStringList names;
    if (!keep(folder, device, inode, names)) return listFolder(folder);
    return names;
}

bool FolderEntries::keep(const QString &folder, quint64 device, quint64 inode, QStringList &names)
{
    const QByteArray native = QFile::encodeName(folder);
    const int watch = ::inotify_add_watch(m_notices, native.constData(), kWatchedChanges);
    if (watch < 0) return false;
    // Watching starts before the listing: a change during it is in the
    // listing, in the notices, or both, and the notices replay in order.
    quint64 watchedDevice = 0, watchedInode = 0;
    if (m_kept.count(watch) || !statFolder(native, watchedDevice, watchedInode) || watchedDevice != device
        || watchedInode != inode) {
        // Replaced meanwhile, or the same folder under another path: answered by a listing.
        if (!m_kept.count(watch)) ::inotify_rm_watch(m_notices, watch);
        return false;
    }
    names = listFolder(folder);
    Kept kept;
    kept.folder = folder;
    kept.names = QSet<QString>(names.cbegin(), names.cend());
    kept.device = device;
    kept.inode = inode;
    m_kept.emplace(watch, std::move(kept));
    m_recent.push_front(watch);
    // The new watch is already at the front, so it is not the one dropped: with 65 entries the
    // back one goes and 64 stay.
    while (int(m_recent.size()) > kMaxFolders)
        forget(m_recent.back());
    return true;
}

// The number is taken by value because callers pass found->first or m_recent.back(), which the
// erasures below destroy.
void FolderEntries::forget(int watch)
{
    if (m_kept.erase(watch) == 0) return;
    m_recent.remove(watch);
    ::inotify_rm_watch(m_notices, watch);
}

void FolderEntries::readNotices()
{
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_notices, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) return; // EAGAIN: nothing more is queued
        // Notices vary in length: a fixed header, then len bytes of padded name. The position
        // moves on before any continue, so a skipped notice cannot be read twice.
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= length;) {
            const auto *notice = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event)) + ssize_t(notice->len);
            // An overflow belongs to no single watch, and the lost notices could concern any
            // folder, so all kept lists are marked for a new listing.
            if (notice->mask & IN_Q_OVERFLOW) {
                for (auto &entry : m_kept)
                    entry.second.stale = true;
                continue;
            }
            auto found = m_kept.find(notice->wd);
            // Notices queued before a watch was removed can still arrive after forget(), as does
            // its IN_IGNORED.
            if (found == m_kept.end()) continue;
            if (notice->mask & kFolderGone) {
                forget(notice->wd);
                continue;
            }
            if (notice->len == 0) continue;
            // Replaying a change the listing already saw does no harm, because the names form a
            // set: a file created during the listing is inserted again and stays there once.
            const QString name = QFile::decodeName(notice->name);
            if (notice->mask & (IN_CREATE | IN_MOVED_TO))
                found->second.names.insert(name);
            else if (notice->mask & (IN_DELETE | IN_MOVED_FROM))
                found->second.names.remove(name);
        }
    }
}
