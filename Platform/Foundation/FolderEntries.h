// The entry names of folders that are asked for again and again (the image
// cache's series folders while images arrive): a folder is listed once, then
// kept up to date from the kernel's change notices (inotify), which are read
// before every answer, so an answer always matches the folder as it is at
// that moment, whoever changed it, at the cost of one read and one stat.
// Without notices (none left, or none on this system) every call lists.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <list>
#include <mutex>
#include <unordered_map>

class FolderEntries
{
public:
    static FolderEntries &shared(); // used from any thread

    // The names in the folder, "." and ".." left out, in no particular order;
    // empty when it cannot be listed.
    QStringList entryNames(const QString &folder);
    // Lists the folder from scratch every time (the check of the kept lists).
    static QStringList listFolder(const QString &folder);

    // Folders kept at once; the least recently asked for is let go beyond it.
    static constexpr int kMaxFolders = 64;
    // Tests: how many answers came from a fresh listing.
    int listingCount() const;

    FolderEntries(const FolderEntries &) = delete;
    FolderEntries &operator=(const FolderEntries &) = delete;

private:
    FolderEntries(); // made once and never destroyed: any thread may ask until the process ends

    struct Kept {
        QString folder;
        QSet<QString> names;
        quint64 device = 0, inode = 0; // the folder the notices are about
        bool stale = false; // the notices were lost: list again
    };
    void readNotices();
    void forget(int watch);
    bool keep(const QString &folder, quint64 device, quint64 inode, QStringList &names);

    mutable std::mutex m_lock;
    int m_notices = -1;
    std::unordered_map<int, Kept> m_kept; // by watch descriptor
    std::list<int> m_recent; // watch descriptors, most recently asked for first
    int m_listings = 0;
};
