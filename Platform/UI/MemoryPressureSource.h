// Raises the application's memory warning when the machine, or the cgroup the
// process runs in, runs short of memory: the kernel's pressure-stall trigger
// wakes it where one can be set, and a check every few seconds reads the
// available memory (and the stall average) either way. One warning per
// episode: it re-arms only once memory has recovered. Main thread.
#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

// What one look at the kernel's figures found; a figure that could not be read is absent.
struct MemoryReading {
    // Available over total, the tightest of the machine and the cgroup limits (0..1).
    std::optional<double> availableFraction;
    // The pressure-stall "some" average over 10 s, in percent.
    std::optional<double> stallAvg10;
};

// The decision alone, fed with readings, so that it can be checked without a kernel.
class MemoryPressureDecision
{
public:
    // Short: less than 5 % available, or stalled more than 10 % of the time.
    static constexpr double kShortFraction = 0.05;
    static constexpr double kShortStall = 10.0;
    // Recovered: both figures well clear of the short marks again, so a
    // figure that hovers at a mark does not warn again and again.
    static constexpr double kRecoveredFraction = 0.10;
    static constexpr double kRecoveredStall = 5.0;

    // True when this reading begins an episode of short memory: warn now.
    bool feed(const MemoryReading &reading);
    bool inEpisode() const { return m_inEpisode; }
    static bool isShort(const MemoryReading &reading);

private:
    bool m_inEpisode = false;
};

class MemoryPressureSource
{
public:
    static constexpr double kCheckInterval = 2.0;

    // Where the figures are read. Empty paths are not read.
    struct Files {
        QString memInfo; // /proc/meminfo
        QString pressure; // a PSI file: the cgroup's memory.pressure or /proc/pressure/memory
        std::vector<QString> groups; // cgroup folders with a memory limit (v2 or v1 files)
    };
    // The files of this process on this machine: its cgroup v2 memory.pressure
    // when a trigger can be set there, else /proc/pressure/memory; the cgroup
    // folders (its own and its ancestors', v2 and v1) that carry a memory limit.
    static Files systemFiles();

    explicit MemoryPressureSource(Files files);
    ~MemoryPressureSource();
    MemoryPressureSource(const MemoryPressureSource &) = delete;
    MemoryPressureSource &operator=(const MemoryPressureSource &) = delete;

    // Logs what it uses (one line), sets the trigger and starts the checks.
    void start();
    bool hasTrigger() const { return m_triggerFd >= 0; }
    // Reads the figures now and raises the warning when an episode begins.
    void check();
    MemoryReading read() const;
    const MemoryPressureDecision &decision() const { return m_decision; }

    // Parsers of the kernel's texts (absent when the text lacks the figure).
    static std::optional<double> availableFractionOfMemInfo(const QByteArray &text);
    static std::optional<double> stallAvg10OfPressure(const QByteArray &text);
    // A cgroup folder: its limit (memory.max and memory.high, or v1's
    // memory.limit_in_bytes) against what it uses less its reclaimable file pages.
    static std::optional<double> availableFractionOfGroup(const QString &folder);

private:
    void openTrigger();
    void scheduleCheck();
    void triggered();

    Files m_files;
    MemoryPressureDecision m_decision;
    int m_triggerFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    quint64 m_timer = 0;
    bool m_started = false;
};
