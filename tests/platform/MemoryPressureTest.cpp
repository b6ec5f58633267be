// The memory-pressure source: its decision fed with readings, the kernel texts
// it reads, and a warning raised through its own check.
#include "Platform/UI/MainRunLoop.h"
#include "Platform/UI/MemoryPressureSource.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/UI/UIApplicationDelegate.h"
#include "Platform/UI/UIResponder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Checks the detection of memory pressure at three levels: a decision fed with readings, parsers
// given kernel text, and a running source that reads files from a temporary folder while a manual
// clock drives its timer. A Step pairs one reading with the answers expected after it. The
// decision remembers whether an episode is open, so the order of the steps, and of the file writes
// between two ticks, is part of what is expected.
struct Step {
    const char *what;
    std::optional<double> available; // fraction
    // An unknown figure leaves the answer to the other one: 0.03 available with no stall figure
    // warns, and 0.50 with none ends an episode that a stall of 7.0 had kept open.
    std::optional<double> stall; // percent
    bool warns;
    bool inEpisode;
};

// One run of readings through one decision, in order: each step's answer
// depends on the steps before it.
TEST(MemoryPressureDecision, WarnsOncePerEpisodeAndAgainOnlyAfterRecovery)
{
    // Both marks are strict: 0.05 and 10.0 start nothing, 0.049 or 10.5 does. An episode ends
    // further away, since 0.08 and 6.0 keep it open while 0.12 and 4.9 close it, so a figure
    // hovering at a mark does not warn again and again.
    const Step steps[] = {
        { "plenty", 0.40, 0.0, false, false },
        { "at the mark is not below it", 0.05, 10.0, false, false },
        { "below 5 % available", 0.049, 0.0, true, true },
        { "staying low", 0.02, 0.0, false, true },
        { "still low and stalling too", 0.01, 30.0, false, true },
        { "above the mark but not recovered", 0.08, 0.0, false, true },
        { "recovered", 0.12, 1.0, false, false },
        { "crossing again", 0.03, std::nullopt, true, true },
        { "available again but still stalled", 0.50, 7.0, false, true },
        { "recovered, stall figure unknown", 0.50, std::nullopt, false, false },
        { "stalled more than 10 %", 0.50, 10.5, true, true },
        { "stall falling but above 5 %", 0.50, 6.0, false, true },
        { "stall recovered", 0.50, 4.9, false, false },
        { "nothing readable", std::nullopt, std::nullopt, false, false },
    };
    MemoryPressureDecision decision;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // Feeding comes first because it moves the state that inEpisode then reports.
        EXPECT_EQ(decision.feed({ step.available, step.stall }), step.warns);
        EXPECT_EQ(decision.inEpisode(), step.inEpisode);
    }
}

TEST(MemoryPressureSource, ReadsTheKernelsFiguresAndNothingFromMalformedText)
{
    const QByteArray meminfo = "MemTotal:       24676964 kB\nMemFree:        21759576 kB\n"
                               "MemAvailable:    1233848 kB\nBuffers:          160292 kB\n";
    // 1233848 / 24676964 is just under 0.05, hence the tolerance; taking MemFree instead would
    // give about 0.88.
    EXPECT_NEAR(*MemoryPressureSource::availableFractionOfMemInfo(meminfo), 0.05, 0.0001);
    EXPECT_FALSE(MemoryPressureSource::availableFractionOfMemInfo("MemTotal: 100 kB\nMemFree: 50 kB\n"))
        << "kernels without MemAvailable";
    // A total of zero gives no figure, as there is nothing to divide by.
    EXPECT_FALSE(MemoryPressureSource::availableFractionOfMemInfo("MemTotal: 0 kB\nMemAvailable: 0 kB\n"));

    const QByteArray pressure = "some avg10=12.34 avg60=3.00 avg300=0.50 total=123456\n"
                                "full avg10=99.00 avg60=1.00 avg300=0.20 total=4567\n";
    // The "some" line counts, not the "full" line with its 99.00, and a text with "full" alone
    // yields nothing.
    EXPECT_DOUBLE_EQ(*MemoryPressureSource::stallAvg10OfPressure(pressure), 12.34);
    EXPECT_FALSE(MemoryPressureSource::stallAvg10OfPressure("full avg10=99.00 avg60=1.00\n"));
    // A NaN would compare false with both marks, so it has to count as unreadable.
    EXPECT_FALSE(MemoryPressureSource::stallAvg10OfPressure("some avg10=nan avg60=0\n"));
    EXPECT_FALSE(MemoryPressureSource::stallAvg10OfPressure(QByteArray()));
}

void write(const QString &path, const QByteArray &text)
{
    QFile file(path);
    // Truncating matters when a file is rewritten: "max" over "500000" must leave no old digits
    // behind.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A cgroup's room is its tightest limit less what it uses, not counting clean
// file pages (the disk cache's reads), which the kernel takes back first.
TEST(MemoryPressureSource, ACgroupsRoomIsItsLimitLessWhatItCannotGiveBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString v2 = dir.path() + QStringLiteral("/v2");
    const QString v1 = dir.path() + QStringLiteral("/v1");
    QDir().mkpath(v2);
    QDir().mkpath(v1);
    write(v2 + "/memory.max", "max\n");
    write(v2 + "/memory.high", "1000000\n");
    write(v2 + "/memory.current", "990000\n");
    write(v2 + "/memory.stat", "anon 800000\nfile 190000\ninactive_file 100000\n");
    // The limit is 1000000 and the use that stays is 990000 - 100000 = 890000, which leaves
    // 110000, or 0.11.
    EXPECT_NEAR(*MemoryPressureSource::availableFractionOfGroup(v2), 0.11, 1e-9);
    write(v2 + "/memory.max", "500000\n");
    // The lower limit now rules: 500000 - 890000 is negative and is held at zero.
    EXPECT_DOUBLE_EQ(*MemoryPressureSource::availableFractionOfGroup(v2), 0.0) << "over the hard limit";
    write(v2 + "/memory.max", "max\n");
    write(v2 + "/memory.high", "max\n");
    EXPECT_FALSE(MemoryPressureSource::availableFractionOfGroup(v2)) << "no limit";

    write(v1 + "/memory.limit_in_bytes", "2000000\n");
    write(v1 + "/memory.usage_in_bytes", "1950000\n");
    // The total_ line is the one that counts: (2000000 - (1950000 - 50000)) / 2000000 = 0.05,
    // where the plain line would give about 0.025.
    write(v1 + "/memory.stat", "inactive_file 1\ntotal_inactive_file 50000\n");
    EXPECT_NEAR(*MemoryPressureSource::availableFractionOfGroup(v1), 0.05, 1e-9);
    write(v1 + "/memory.limit_in_bytes", "9223372036854771712\n");
    EXPECT_FALSE(MemoryPressureSource::availableFractionOfGroup(v1)) << "v1's no limit";
}

class CountingDelegate : public UIResponder, public UIApplicationDelegate
{
public:
    int warnings = 0;
    void applicationDidReceiveMemoryWarning(UIApplication *) override { ++warnings; }
};

// The source's own timer reads the files and raises the application's warning
// once when memory runs short; the machine's figure and a cgroup's both count.
TEST(MemoryPressureSource, ItsCheckRaisesTheApplicationsWarningOncePerEpisode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString meminfo = dir.path() + QStringLiteral("/meminfo");
    const QString group = dir.path() + QStringLiteral("/group");
    QDir().mkpath(group);
    write(meminfo, "MemTotal: 1000 kB\nMemAvailable: 500 kB\n");
    write(group + "/memory.limit_in_bytes", "1000000\n");
    write(group + "/memory.usage_in_bytes", "100000\n");
    auto &loop = MainRunLoop::main();
    const bool wasManual = loop.isManualClock();
    loop.setManualClock(true);
    // The main loop is shared by the whole process, so the end is compared with this count and not
    // with zero.
    const int pendingBefore = loop.pendingCount();
    {
        auto app = std::make_shared<UIApplication>();
        auto delegate = std::make_shared<CountingDelegate>();
        app->setDelegate(delegate);
        MemoryPressureSource source({ meminfo, QString(), { group } });
        source.start();
        EXPECT_FALSE(source.hasTrigger());
        const auto tick = [&] { loop.advance(MemoryPressureSource::kCheckInterval); };
        tick();
        EXPECT_EQ(delegate->warnings, 0);
        write(meminfo, "MemTotal: 1000 kB\nMemAvailable: 40 kB\n");
        tick();
        EXPECT_EQ(delegate->warnings, 1) << "the machine ran short";
        tick();
        tick();
        EXPECT_EQ(delegate->warnings, 1) << "one warning per episode";
        write(meminfo, "MemTotal: 1000 kB\nMemAvailable: 500 kB\n");
        // This tick lets the source see the recovery; without it the episode would still be open
        // and the cgroup's shortage would raise no second warning.
        tick();
        // The group has 10000 of 1000000 left, or 0.01, while the machine stays at 0.5, so the
        // tightest figure decides.
        write(group + "/memory.usage_in_bytes", "990000\n");
        tick();
        EXPECT_EQ(delegate->warnings, 2) << "the cgroup ran short after recovery";
    }
    EXPECT_EQ(loop.pendingCount(), pendingBefore) << "the source's timer goes with it";
    loop.setManualClock(wasManual);
}

} // namespace
