/*
 * Replaces whole files through a temporary in the target's own folder, because a rename is atomic
 * only within one file system. write() opens the temporary under a random name, fills it, syncs it
 * if asked, closes it and renames it; a failure between opening and renaming removes it again. The
 * per-process token in the name ties write() to removeStaleTemporaries(), which spares names that
 * carry it. No lock is held: concurrent writes of one path use separate temporaries, and the last
 * rename wins.
 */
#include "Platform/Foundation/DurableFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{

const QString kSuffix = QStringLiteral(".part");

// Eight hex digits, fixed for the life of the process.
const QString &runToken()
{
    // The set bit keeps the number at eight digits, since leading zeros are not printed: 0x2a
    // would give "2a", but with the bit it gives "1000002a".
    static const QString token
        = QString::number(QRandomGenerator::system()->generate() | 0x10000000u, 16).right(8);
    return token;
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

bool writeAll(int fd, const char *data, qint64 size)
{
    // write() may take fewer bytes than it was given, so the rest is offered again from where it
    // stopped. An empty buffer succeeds without a call.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(std::min<qint64>(size, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

} // namespace

bool DurableFile::syncDirectory(const QString &folder)
{
    Fd dir;
    dir.fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return dir.fd >= 0 && ::fsync(dir.fd) == 0;
}

bool DurableFile::write(const QString &path, const QByteArray &bytes, Sync sync)
{
    const QString folder = QFileInfo(path).absolutePath();
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray temp;
    Fd file;
    // Only a name that is already taken is worth another try; an error such as a missing folder
    // would come back each time.
    for (int attempt = 0; attempt < 8 && file.fd < 0; ++attempt) {
        QString name = QLatin1Char('.') + runToken() + QLatin1Char('-');
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))]);
        temp = native(folder + QLatin1Char('/') + name + kSuffix);
        // O_EXCL with O_NOFOLLOW: never writes through a link planted in the folder.
        file.fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file.fd < 0 && errno != EEXIST) return false;
    }
    if (file.fd < 0) return false;
    const bool written = writeAll(file.fd, bytes.constData(), bytes.size())
        && (sync == Sync::KillSafe || ::fsync(file.fd) == 0);
    // The descriptor leaves the guard first, so that it is not closed twice. The result of close()
    // counts because some file systems report a failed write only there.
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0 || !written || ::rename(temp.constData(), native(path).constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    // The file is whole under its name; only the entry could still be lost.
    return sync == Sync::KillSafe || syncDirectory(folder);
}

// With the five-character suffix the length must be 21, and the dash follows the dot and the token
// at index 9.
bool DurableFile::isTemporaryName(const QString &name)
{
    // ".", 8 hex digits, "-", 6 letters or digits, ".part".
    return name.size() == 1 + 8 + 1 + 6 + kSuffix.size() && name.startsWith(QLatin1Char('.'))
        && name.at(9) == QLatin1Char('-') && name.endsWith(kSuffix);
}

int DurableFile::removeStaleTemporaries(const QString &folder)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(native(folder).constData()));
    if (!dir) return 0;
    const QString ours = QLatin1Char('.') + runToken() + QLatin1Char('-');
    // Collected first: entries removed while the folder is read may be skipped.
    std::vector<QByteArray> stale;
    while (dirent *entry = ::readdir(dir.get())) {
        const QString name = QFile::decodeName(entry->d_name);
        if (isTemporaryName(name) && !name.startsWith(ours)) stale.emplace_back(entry->d_name);
    }
    int removed = 0;
    // Deleting relative to the open folder uses the raw entry names, with no path to rebuild.
    for (const QByteArray &name : stale)
        if (::unlinkat(::dirfd(dir.get()), name.constData(), 0) == 0) ++removed;
    if (removed > 0) syncDirectory(folder);
    return removed;
}
