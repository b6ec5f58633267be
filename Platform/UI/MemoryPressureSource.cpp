/*
 * Turns the kernel's memory figures into at most one application warning per episode of shortage.
 * A timer that re-arms itself and, where one could be set, a pressure-stall trigger both end in
 * check(), which reads the files afresh and feeds the reading to the decision. The decision holds
 * the episode state, so it doesn't matter which of the two woke it or how often. systemFiles()
 * finds the paths once; a figure that can't be read stays absent through every step instead of
 * becoming zero.
 */
#include "MemoryPressureSource.h"

#include "MainRunLoop.h"
#include "Platform/Foundation/Log.h"
#include "UIApplication.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSocketNotifier>
#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
// Wakes when the tasks stall 100 ms in a 2 s window (5 %), earlier than the
// 10 s average can pass its mark; 2 s is the shortest window the kernel grants
// to users without privileges.
const char kTrigger[] = "some 100000 2000000";
// v1 reports "no limit" as a page-rounded 2^63.
constexpr quint64 kNoLimit = quint64(1) << 60;

// A file that can't be opened gives an empty text, which the parsers report as an absent figure.
// The read is capped at 64 KiB.
QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.read(64 * 1024);
}

std::optional<quint64> readNumber(const QString &path)
{
    // The whole trimmed text must be one number, so an empty or missing file and a word such as
    // "max" all come out absent.
    const QByteArray text = readSmallFile(path).trimmed();
    bool ok = false;
    const quint64 value = text.toULongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// A "key value" line of memory.stat or a "Key: value kB" line of /proc/meminfo.
std::optional<quint64> fieldOf(const QByteArray &text, const QByteArray &key)
{
    for (const QByteArray &line : text.split('\n')) {
        // simplified() collapses the padding: "MemTotal:    8000 kB" splits into "MemTotal:",
        // "8000" and "kB". The key must match the first part whole, colon included, and the unit
        // is ignored.
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2 || parts[0] != key) continue;
        bool ok = false;
        const quint64 value = parts[1].toULongLong(&ok);
        if (ok) return value;
    }
    return std::nullopt;
}

std::optional<quint64> groupLimit(const QString &folder)
{
    if (QFileInfo::exists(folder + QStringLiteral("/memory.current"))) {
        // "max" reads as no number: no limit.
        auto max = readNumber(folder + QStringLiteral("/memory.max"));
        auto high = readNumber(folder + QStringLiteral("/memory.high"));
        // The lower of the two applies: with max 1000 and high 800 the limit is 800.
        if (max && high) return std::min(*max, *high);
        return max ? max : high;
    }
    auto limit = readNumber(folder + QStringLiteral("/memory.limit_in_bytes"));
    if (!limit || *limit >= kNoLimit) return std::nullopt;
    return limit;
}

// root is the folder of the cgroup hierarchy that the mount shows at its top; point is where that
// top appears in the file system.
struct Mount {
    QString root;
    QString point;
};

// The cgroup v2 mount and the v1 mount of the memory controller, from mountinfo.
void findCgroupMounts(std::optional<Mount> &v2, std::optional<Mount> &v1Memory)
{
    for (const QByteArray &line : readSmallFile(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // A varying number of optional fields stands before the "-", so what follows is counted
        // from it: the type at +1, the controller options at +3. The check below also guarantees
        // that fields 3 and 4, root and mount point, exist.
        const int dash = int(fields.indexOf("-"));
        if (dash < 5 || dash + 3 >= fields.size()) continue;
        const Mount mount { QString::fromLocal8Bit(fields[3]), QString::fromLocal8Bit(fields[4]) };
        const QByteArray &type = fields[dash + 1];
        if (type == "cgroup2" && !v2) v2 = mount;
        if (type == "cgroup" && !v1Memory && fields[dash + 3].split(',').contains("memory")) v1Memory = mount;
    }
}

// Maps a path from /proc/self/cgroup to a folder on disk. With root "/a" and point
// "/sys/fs/cgroup", "/a/b" becomes "/sys/fs/cgroup/b"; with root "/" it becomes
// "/sys/fs/cgroup/a/b".
QString folderIn(const Mount &mount, const QString &path)
{
    QString relative = path;
    if (mount.root != QLatin1String("/") && relative.startsWith(mount.root))
        relative = relative.mid(mount.root.size());
    // Without this the top group would end in a slash and differ from mount.point, where
    // addLimitedGroups stops climbing.
    if (relative == QLatin1String("/")) relative.clear();
    return mount.point + relative;
}

// The folder and its ancestors up to the mount, those with a limit now.
void addLimitedGroups(const Mount &mount, const QString &folder, std::vector<QString> &groups)
{
    QString at = folder;
    while (at.startsWith(mount.point)) {
        if (groupLimit(at)) groups.push_back(at);
        const QString parent = at.left(at.lastIndexOf(QLatin1Char('/')));
        // Stops after the mount's top has been looked at. left(-1) returns the whole string, so a
        // path without a slash ends the loop through parent == at.
        if (at == mount.point || parent == at) break;
        at = parent;
    }
}

// The caller owns the returned descriptor, and the trigger lasts only as long as it stays open.
// Returns -1 when the file can't be opened or the kernel refuses the trigger.
int openTriggerOn(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // sizeof counts the terminating zero too: the kernel overwrites the last byte it is given with
    // a terminator, which would otherwise cost the window its last digit.
    if (::write(fd, kTrigger, sizeof kTrigger) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// ---- The decision ---------------------------------------------------------------

bool MemoryPressureDecision::isShort(const MemoryReading &reading)
{
    // One figure past its mark is enough. An absent figure never counts as short, and a value
    // exactly at the mark is not short yet.
    return (reading.availableFraction && *reading.availableFraction < kShortFraction)
        || (reading.stallAvg10 && *reading.stallAvg10 > kShortStall);
}

// Available fractions of 0.04, 0.07, 0.12 and 0.04 give true, false, false, true: 0.07 is above
// the short mark but not recovered, 0.12 ends the episode, and the last reading begins a new one.
bool MemoryPressureDecision::feed(const MemoryReading &reading)
{
    if (m_inEpisode) {
        // Both figures must have recovered, but an absent one doesn't hold the episode open; a
        // reading with neither figure ends it.
        const bool recovered
            = (!reading.availableFraction || *reading.availableFraction >= kRecoveredFraction)
            && (!reading.stallAvg10 || *reading.stallAvg10 < kRecoveredStall);
        if (recovered) m_inEpisode = false;
        return false;
    }
    m_inEpisode = isShort(reading);
    return m_inEpisode;
}

// ---- Reading the kernel's figures ----------------------------------------------------

std::optional<double> MemoryPressureSource::availableFractionOfMemInfo(const QByteArray &text)
{
    auto total = fieldOf(text, "MemTotal:");
    auto available = fieldOf(text, "MemAvailable:");
    if (!total || !available || *total == 0) return std::nullopt;
    // Both values are in kB, so the unit cancels out: 400 of 8000 gives 0.05.
    return std::min(1.0, double(*available) / double(*total));
}

std::optional<double> MemoryPressureSource::stallAvg10OfPressure(const QByteArray &text)
{
    for (const QByteArray &line : text.split('\n')) {
        if (!line.startsWith("some ")) continue;
        for (const QByteArray &field : line.split(' ')) {
            if (!field.startsWith("avg10=")) continue;
            bool ok = false;
            // Skips the six characters of "avg10=". The range check also drops a "nan", which
            // fails both comparisons.
            const double value = field.mid(6).toDouble(&ok);
            if (ok && value >= 0.0 && value <= 100.0) return value;
        }
    }
    return std::nullopt;
}

// The limit is read again on each call, so a changed limit takes effect at the next check and a
// lifted one makes the figure absent.
std::optional<double> MemoryPressureSource::availableFractionOfGroup(const QString &folder)
{
    auto limit = groupLimit(folder);
    if (!limit || *limit == 0) return std::nullopt;
    const bool v2 = QFileInfo::exists(folder + QStringLiteral("/memory.current"));
    auto usage = readNumber(
        folder + (v2 ? QStringLiteral("/memory.current") : QStringLiteral("/memory.usage_in_bytes")));
    if (!usage) return std::nullopt;
    // Clean file pages are given back before the limit bites: they do not count as used.
    const QByteArray stat = readSmallFile(folder + QStringLiteral("/memory.stat"));
    // v1's usage includes the child groups, so it is matched with the total_ figure, which
    // includes them as well.
    const quint64 inactiveFile
        = (v2 ? fieldOf(stat, "inactive_file") : fieldOf(stat, "total_inactive_file")).value_or(0);
    // The files are read one after another and may disagree; the min keeps the unsigned
    // subtraction from wrapping. With limit 1000, usage 900 and 200 inactive, 700 is used and the
    // result is 0.3.
    const quint64 used = *usage - std::min(inactiveFile, *usage);
    return used >= *limit ? 0.0 : double(*limit - used) / double(*limit);
}

MemoryPressureSource::Files MemoryPressureSource::systemFiles()
{
    Files files;
    files.memInfo = QStringLiteral("/proc/meminfo");
    std::optional<Mount> v2, v1Memory;
    findCgroupMounts(v2, v1Memory);
    QString v2Folder, v1Folder;
    for (const QByteArray &line : readSmallFile(QStringLiteral("/proc/self/cgroup")).split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3) continue;
        // The path may contain colons itself, so everything after the second one is joined again.
        const QString path = QString::fromLocal8Bit(fields.mid(2).join(':'));
        // The v2 line has the form "0::/path"; a v1 line names its controllers in the middle
        // field, as in "5:memory:/path".
        if (fields[0] == "0" && fields[1].isEmpty() && v2) v2Folder = folderIn(*v2, path);
        if (fields[1].split(',').contains("memory") && v1Memory) v1Folder = folderIn(*v1Memory, path);
    }
    if (!v2Folder.isEmpty()) {
        if (QFileInfo::exists(v2Folder + QStringLiteral("/memory.pressure")))
            files.pressure = v2Folder + QStringLiteral("/memory.pressure");
        addLimitedGroups(*v2, v2Folder, files.groups);
    }
    if (!v1Folder.isEmpty()) addLimitedGroups(*v1Memory, v1Folder, files.groups);
    // The cgroup's own file counts every stall of its tasks, whatever the
    // cause; where no trigger can be set there, the machine's file.
    if (!files.pressure.isEmpty()) {
        // Only probed here: start() sets the trigger it keeps.
        const int fd = openTriggerOn(files.pressure);
        if (fd >= 0) {
            ::close(fd);
            return files;
        }
    }
    const QString machine = QStringLiteral("/proc/pressure/memory");
    // If the machine's file is missing too, the cgroup's path stays: its average can still be read
    // without a trigger.
    if (QFileInfo::exists(machine)) files.pressure = machine;
    return files;
}

// ---- The source -------------------------------------------------------------------

MemoryPressureSource::MemoryPressureSource(Files files)
    : m_files(std::move(files))
{
}

MemoryPressureSource::~MemoryPressureSource()
{
    // The delayed call captures this, so it must not outlive the object. Ids start at 1, which
    // leaves 0 free to mean that none is pending.
    if (m_timer) MainRunLoop::main().cancel(m_timer);
    // The notifier goes before its descriptor is closed, so it never watches a closed or reused
    // number.
    m_notifier.reset();
    if (m_triggerFd >= 0) ::close(m_triggerFd);
}

void MemoryPressureSource::start()
{
    if (m_started) return;
    m_started = true;
    // Comes before the log line, which reports through hasTrigger() whether it succeeded.
    openTrigger();
    QStringList checked;
    if (!m_files.memInfo.isEmpty()) checked << QStringLiteral("the available memory of ") + m_files.memInfo;
    for (const QString &group : m_files.groups)
        checked << QStringLiteral("the limit of ") + group;
    if (!m_files.pressure.isEmpty()) checked << QStringLiteral("the stall average of ") + m_files.pressure;
    Log::line(
        QStringLiteral("Memory warnings: %1every %2 s %3.")
            .arg(hasTrigger() ? QStringLiteral("the pressure-stall trigger on %1, and ").arg(m_files.pressure)
                              : QStringLiteral("no pressure-stall trigger; "))
            .arg(kCheckInterval)
            .arg(checked.isEmpty() ? QStringLiteral("nothing") : checked.join(QStringLiteral(", "))));
    // The first timed check comes one interval from now, not at once.
    scheduleCheck();
}

void MemoryPressureSource::openTrigger()
{
    if (m_files.pressure.isEmpty()) return;
    m_triggerFd = openTriggerOn(m_files.pressure);
    if (m_triggerFd < 0) return;
    // The kernel signals a pressure-stall event as POLLPRI, which Qt delivers through the
    // Exception type.
    m_notifier = std::make_unique<QSocketNotifier>(m_triggerFd, QSocketNotifier::Exception);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { triggered(); });
}

void MemoryPressureSource::triggered()
{
    // A removed cgroup leaves the file in error for good: stop listening, the checks go on.
    pollfd entry { m_triggerFd, POLLPRI, 0 };
    if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        Log::line(QStringLiteral("The pressure-stall trigger ended; memory is checked every %1 s.")
                      .arg(kCheckInterval));
        m_notifier.reset();
        ::close(m_triggerFd);
        m_triggerFd = -1;
    }
    // A wake-up is no warning by itself: the figures still have to pass the marks.
    check();
}

void MemoryPressureSource::scheduleCheck()
{
    m_timer = MainRunLoop::main().performAfterDelay(kCheckInterval, [this] {
        m_timer = 0;
        check();
        // Re-armed only after the check, so a single timed call is pending at a time.
        scheduleCheck();
    });
}

MemoryReading MemoryPressureSource::read() const
{
    MemoryReading reading;
    if (!m_files.memInfo.isEmpty())
        reading.availableFraction = availableFractionOfMemInfo(readSmallFile(m_files.memInfo));
    // The tightest figure wins: 0.6 for the machine and 0.2 for a group give 0.2. The 1.0 stands
    // in when no earlier figure was read.
    for (const QString &group : m_files.groups)
        if (auto fraction = availableFractionOfGroup(group))
            reading.availableFraction = std::min(reading.availableFraction.value_or(1.0), *fraction);
    if (!m_files.pressure.isEmpty())
        reading.stallAvg10 = stallAvg10OfPressure(readSmallFile(m_files.pressure));
    return reading;
}

void MemoryPressureSource::check()
{
    const MemoryReading reading = read();
    if (!m_decision.feed(reading)) return;
    QStringList figures;
    if (reading.availableFraction)
        figures << QStringLiteral("%1 % available").arg(*reading.availableFraction * 100.0, 0, 'f', 1);
    if (reading.stallAvg10)
        figures << QStringLiteral("%1 % stalled over 10 s").arg(*reading.stallAvg10, 0, 'f', 1);
    Log::line(QStringLiteral("Memory is short: %1.").arg(figures.join(QStringLiteral(", "))));
    // The episode has begun even if there is no application object yet, so the warning is not
    // repeated later for the same episode.
    if (auto app = UIApplication::sharedApplication()) app->receiveMemoryWarning();
}
