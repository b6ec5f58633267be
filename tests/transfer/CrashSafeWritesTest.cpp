// Crash-safe writes: a child process saves cache images, the saved stores,
// settings and a key store item in a loop and is killed (SIGKILL) at random
// moments; after each kill and restart every file holds the old or the new
// content whole, opens with the PIN, nothing saved before is lost, and no
// temporary file of the killed writer is left.
#include "Classes/core/Connection.h"
#include "Classes/core/Patient.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImage.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Platform/Security/KeyStore.h"
#include "PngFixture.h"
#include "TransferTestEnvironment.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThread>
#include <cstdio>

namespace
{

const char *const kWriterFolder = "TAVRO_CRASH_WRITER_FOLDER";
const QString kSeries = QStringLiteral("1.2.840.5.1");
const QString kJid = QStringLiteral("ws1@tavro.test");
constexpr int kImages = 4;

// An image file of a few hundred KiB whose samples depend on the generation,
// so a file cut short or mixed from two writes never matches.
QByteArray pngFor(int index, int generation)
{
    std::vector<quint16> samples(256 * 256);
    quint32 x = quint32(index * 7919 + generation * 104729 + 1);
    for (auto &s : samples) {
        x = x * 1664525u + 1013904223u;
        s = quint16(x >> 16);
    }
    return PngFixture::grey16(256, 256, samples);
}

std::shared_ptr<Connection> workstation()
{
    auto c = std::make_shared<Connection>();
    c->setJabberID(kJid);
    return c;
}

std::shared_ptr<Patient> patient(const QString &id, const QString &name)
{
    auto p = std::make_shared<Patient>();
    p->setPatientId(id);
    p->setName(name);
    return p;
}

KeyStore::Item keyItem(int generation)
{
    // Large enough that a kill can land inside its write.
    QByteArray data = QByteArray::number(generation) + ':';
    data += QByteArray(16 * 1024, char('a' + generation % 26));
    return { QStringLiteral("crashTest"), QStringLiteral("blob"), QByteArrayLiteral("live"), data };
}

// The generation of a whole key store item; -1 for a damaged one.
int generationOfKeyItem(const QByteArray &data)
{
    bool ok = false;
    const int generation = data.left(data.indexOf(':')).toInt(&ok);
    return ok && data == keyItem(generation).data ? generation : -1;
}

// What a file of the data folder may be once a restart has cleaned up: the
// settings, a key store item or a cached image; anything else (a temporary,
// a lock) was left behind.
bool isKnownFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    return path == AppPaths::settingsFile() || (name.endsWith(".item") && path.contains("/keystore/"))
        || name.endsWith("-f.cache") || name.endsWith("-t.cache");
}

// One generation of everything the app writes: the images of a series (the
// generation kept in the window centre), one saved patient renamed, a key
// store item replaced, and two settings that must always agree.
void writeGeneration(int generation)
{
    for (int i = 0; i < kImages; ++i) {
        OrbiskImage image;
        image.setSeriesId(kSeries);
        image.setImageIndex(i);
        image.setOriginalImageData(pngFor(i, generation));
        image.setWindowWidth(400);
        image.setWindowCenter(generation);
        OrbiskImageManager::sharedInstance().saveOrbiskImageToDiskCache(image, kJid, false);
    }
    OrbiskDownloadManager::sharedInstance().addSavedPatient(
        patient(QStringLiteral("LIVE"), QStringLiteral("G%1").arg(generation)), workstation());
    KeyStore::shared().replace(keyItem(generation));
    SettingsStore &settings = SettingsStore::standard();
    settings.setInteger(QStringLiteral("crashTest.generation"), generation);
    settings.setString(QStringLiteral("crashTest.check"), QStringLiteral("g%1").arg(generation));
    settings.synchronize();
}

class CrashSafeWrites : public TransferTest
{
protected:
    void SetUp() override
    {
        TransferTest::SetUp();
        OrbiskImageManager::sharedInstance().setFreeSpaceQuery({});
    }

    void useFolder(const QString &folder)
    {
        AppPaths::setDataDirectory(folder);
        SettingsStore::resetStandard();
        KeyStore::resetShared();
        OrbiskDownloadManager::sharedInstance().loadSavedStores();
    }

    // A start of the app: the stores open, and sign-in trims the cache.
    void restartIn(const QString &folder)
    {
        useFolder(folder);
        (void)KeyStore::shared().find(QStringLiteral("crashTest"), QStringLiteral("blob"), "live");
        auto &cache = OrbiskImageManager::sharedInstance();
        cache.trimCacheToNumberOfBytes(cache.getMaxCacheSize());
    }

    // What a new run of the app finds; the generation it holds, or -1 when
    // some file is damaged.
    int checkWhatARestartReads(const QString &folder, int lastGeneration)
    {
        restartIn(folder);
        QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            EXPECT_TRUE(isKnownFile(path)) << "left behind: " << qPrintable(path);
        }
        auto &manager = OrbiskDownloadManager::sharedInstance();
        auto base = manager.getSavedPatient(patient(QStringLiteral("BASE"), QString()), workstation());
        EXPECT_TRUE(base && base->name() == QString("saved before")) << "a patient saved earlier was lost";
        auto live = manager.getSavedPatient(patient(QStringLiteral("LIVE"), QString()), workstation());
        EXPECT_TRUE(live && live->name() && live->name()->startsWith('G'))
            << "the saved studies did not open";

        SettingsStore &settings = SettingsStore::standard();
        EXPECT_EQ(settings.stringForKey(QStringLiteral("crashTest.base")), QString("kept"));
        const qint64 generation = settings.integerForKey(QStringLiteral("crashTest.generation")).value_or(-1);
        EXPECT_EQ(settings.stringForKey(QStringLiteral("crashTest.check")), QString("g%1").arg(generation))
            << "the settings file mixes two writes";
        if (generation < 0 || generation > lastGeneration + 1000000) return -1;

        // Replaced before the settings were written: this generation or the next.
        auto key = KeyStore::shared().find(QStringLiteral("crashTest"), QStringLiteral("blob"), "live");
        const int keyGeneration = key ? generationOfKeyItem(key->data) : -1;
        EXPECT_TRUE(keyGeneration == generation || keyGeneration == generation + 1)
            << "key store item of generation " << keyGeneration << " beside settings of " << generation;
        auto kept = KeyStore::shared().find(QStringLiteral("crashTest"), QStringLiteral("blob"), "base");
        EXPECT_TRUE(kept && kept->data == "kept") << "a key store item saved earlier was lost";

        for (int i = 0; i < kImages; ++i) {
            auto image
                = OrbiskImageManager::sharedInstance().getOrbiskImageFromDiskCache(i, kSeries, kJid, false);
            if (!image) {
                ADD_FAILURE() << "image " << i << " does not open with the PIN";
                return -1;
            }
            const int written = int(image->windowCenter());
            EXPECT_EQ(image->originalImageData(), pngFor(i, written)) << "image " << i << " is not whole";
        }
        auto earlier
            = OrbiskImageManager::sharedInstance().getOrbiskImageFromDiskCache(99, kSeries, kJid, false);
        EXPECT_TRUE(earlier && earlier->originalImageData() == pngFor(99, 0))
            << "an image saved earlier was lost";
        return int(generation);
    }
};

// The writer: runs only as the child of the test below, until it is killed.
TEST_F(CrashSafeWrites, ChildWriterLoop)
{
    const QString folder = qEnvironmentVariable(kWriterFolder);
    if (folder.isEmpty()) GTEST_SKIP() << "runs only as the child of KilledWritersLeaveWholeFiles";
    useFolder(folder);
    int generation
        = int(SettingsStore::standard().integerForKey(QStringLiteral("crashTest.generation")).value_or(0));
    std::printf("writing\n");
    std::fflush(stdout);
    for (;;) {
        writeGeneration(++generation);
        std::printf("written\n");
        std::fflush(stdout);
    }
}

TEST_F(CrashSafeWrites, KilledWritersLeaveWholeFiles)
{
    const QString folder = tempPath() + QStringLiteral("/killed");
    useFolder(folder);
    // What was saved before the writes that get killed.
    OrbiskImage earlier;
    earlier.setSeriesId(kSeries);
    earlier.setImageIndex(99);
    earlier.setOriginalImageData(pngFor(99, 0));
    OrbiskImageManager::sharedInstance().saveOrbiskImageToDiskCache(earlier, kJid, false);
    OrbiskDownloadManager::sharedInstance().addSavedPatient(
        patient(QStringLiteral("BASE"), QStringLiteral("saved before")), workstation());
    SettingsStore::standard().setString(QStringLiteral("crashTest.base"), QStringLiteral("kept"));
    KeyStore::shared().add({ QStringLiteral("crashTest"), QStringLiteral("blob"), "base", "kept" });
    writeGeneration(0);

    QRandomGenerator random(17);
    int lastGeneration = 0;
    for (int round = 0; round < 25; ++round) {
        QProcess child;
        // Never left running, whatever fails below.
        const auto killChild = qScopeGuard([&child] {
            child.kill();
            child.waitForFinished(10000);
        });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kWriterFolder), folder);
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=CrashSafeWrites.ChildWriterLoop") });
        ASSERT_TRUE(child.waitForStarted(10000));
        // Once the child has written one generation whole, the kill lands
        // anywhere in its next two, whatever the speed of the build.
        QByteArray output;
        QElapsedTimer timer;
        while (!output.contains("writing\n") && child.waitForReadyRead(120000))
            output += child.readAllStandardOutput();
        timer.start();
        while (!output.contains("written\n") && child.waitForReadyRead(120000))
            output += child.readAllStandardOutput();
        ASSERT_TRUE(output.contains("written\n")) << "the writer did not write";
        QThread::msleep(random.bounded(1, int(2 * timer.elapsed()) + 2));
        child.kill(); // SIGKILL
        ASSERT_TRUE(child.waitForFinished(10000));
        const int generation = checkWhatARestartReads(folder, lastGeneration);
        ASSERT_GE(generation, lastGeneration) << "round " << round << ": a file went back or is damaged";
        EXPECT_GT(generation, lastGeneration) << "round " << round << ": a whole generation was lost";
        lastGeneration = generation;
    }
}

} // namespace
