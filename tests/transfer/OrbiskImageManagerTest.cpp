// The disk image cache: its layout, saving and reading, counts and gaps,
// trimming, and the cache and viewer settings.
#include "Classes/transfer/OrbiskImageManager.h"

#include "Classes/core/Connection.h"
#include "Classes/core/Cryptography.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Platform/Foundation/SafeName.h"
#include "PngFixture.h"
#include "TransferTestEnvironment.h"

#include <QCborValue>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// One instance serves the whole process, so whatever a test sets on it, such as the free space
// query, lasts until it is set again.
OrbiskImageManager &cache()
{
    return OrbiskImageManager::sharedInstance();
}

// The JID is what matters here: it names the workstation's folder in the cache.
std::shared_ptr<Connection> workstation(const QString &jid)
{
    auto c = std::make_shared<Connection>();
    c->setJabberID(jid);
    return c;
}

std::shared_ptr<Series> series(const QString &uid, int imageCount)
{
    auto s = std::make_shared<Series>();
    s->setUid(uid);
    s->setImageCount(imageCount);
    return s;
}

// An existing file is cut and rewritten. The assertion needs a void function and, when it fails,
// leaves only this helper, not the calling test.
void touch(const QString &path, qint64 size = 0)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(QByteArray(int(size), 'x'));
}

// Sets both the access and the modification time, in whole seconds. A link gets the date itself,
// not its target.
void setModificationDate(const QString &path, qint64 secondsSinceEpoch)
{
    struct timespec times[2] = { { secondsSinceEpoch, 0 }, { secondsSinceEpoch, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// With slope 1 and intercept -1024 a stored sample of 1064 rescales to 40, the window centre. The
// file bytes are taken as they are, so tests may pass bytes that are no picture.
OrbiskImage imageRecord(const QString &seriesId, int index, const QByteArray &file)
{
    OrbiskImage image;
    image.setSeriesId(seriesId);
    image.setImageIndex(index);
    image.setOriginalImageData(file);
    image.setWindowWidth(400);
    image.setWindowCenter(40);
    image.setRescaleSlope(1);
    image.setRescaleIntercept(-1024);
    return image;
}

class ImageCache : public TransferTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first, then the shared managers are brought into line with it. The
        // empty query drops a fixed figure that an earlier test may have left behind.
        TransferTest::SetUp();
        cache().setFreeSpaceQuery({});
        OrbiskDownloadManager::sharedInstance().loadSavedStores();
    }
    void TearDown() override
    {
        cache().setFreeSpaceQuery({});
        TransferTest::TearDown();
    }

    // The last argument makes the folder, so merely asking for the path creates it. The path ends
    // in a slash and callers append a file name directly. The names must be valid ones, since the
    // optional is dereferenced unchecked. Note that the cache takes the uid before the JID.
    QString seriesFolder(const QString &jid, const QString &uid)
    {
        return *cache().getOrbiskImageCachePath(uid, jid, true);
    }
    // Empty files named as the cache names them.
    void makeFiles(
        const QString &jid, const QString &uid, const std::vector<int> &indices, const char *suffix)
    {
        // The folder is made even when indices is empty.
        const QString folder = seriesFolder(jid, uid);
        for (int i : indices)
            touch(folder + QString::number(i) + QLatin1String(suffix));
    }
};

TEST_F(ImageCache, PathsFollowTheStoredLayout)
{
    const QString documents = AppPaths::documentsDirectory();
    EXPECT_EQ(cache().getRootOrbiskImageCachePath(), documents + "/series_image_cache/");
    // Compared as text: the series folder already ends in a slash and the file name is joined with
    // another, hence the double one. The suffix tells full images (-f) from thumbnails (-t).
    EXPECT_EQ(cache().getOrbiskImageCacheFilename(12, "1.2.3", "J", false, false),
        documents + "/series_image_cache/J/1.2.3//12-f.cache");
    EXPECT_EQ(cache().getOrbiskImageCacheFilename(12, "1.2.3", "J", true, false),
        documents + "/series_image_cache/J/1.2.3//12-t.cache");
    EXPECT_FALSE(QDir(documents).exists()); // nothing made without the flag

    cache().getOrbiskImageCacheFilename(0, "1.2.3", "ws@example.org", false, true);
    // With the flag set the folders are made but not the file.
    const QString folder = documents + "/series_image_cache/ws@example.org/1.2.3";
    ASSERT_TRUE(QDir(folder).exists());
    for (const QString &path :
        { documents + "/series_image_cache", documents + "/series_image_cache/ws@example.org", folder }) {
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask strips the file type and leaves the permission bits. Each level has to be
        // closed to group and others, not just the innermost folder.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << path.toStdString();
    }
}

// Paths are built by joining, not by formatting: a "%1" anywhere is kept as
// text and never takes the place of another part.
TEST_F(ImageCache, PercentSignsInFoldersJidsAndUidsAreText)
{
    AppPaths::setDataDirectory(tempPath() + "/d%2ta%1");
    const QString documents = AppPaths::documentsDirectory();
    EXPECT_EQ(cache().getOrbiskImageCacheFilename(12, "1.2.%1", "ws%2@x", false, false),
        documents + "/series_image_cache/ws%2@x/1.2.%1//12-f.cache");
    const QByteArray png = PngFixture::grey16(1, 1, { 9 });
    testing::internal::CaptureStderr();
    cache().saveOrbiskImageToDiskCache(imageRecord("1.2.%1", 3, png), "ws%2@x", false);
    const std::string log = testing::internal::GetCapturedStderr();
    // The log line carries the same names, so it must keep their percent signs too.
    EXPECT_NE(log.find("Saved 1.2.%1-3 to disk cache"), std::string::npos) << log;
    EXPECT_TRUE(QFileInfo::exists(documents + "/series_image_cache/ws%2@x/1.2.%1/3-f.cache"));
    auto back = cache().getOrbiskImageFromDiskCache(3, "1.2.%1", "ws%2@x", false);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->originalImageData(), png);
}

TEST(SafeName, RefusesNamesThatLeaveTheirFolder)
{
    // Besides the names that step out of a folder, control characters are refused.
    for (const char *name : { "", ".", "..", "../x", "a/b", "/", "x\n", "tab\there" })
        EXPECT_FALSE(SafeName::isSafePathComponent(QString::fromLatin1(name))) << name;
    // A NUL cannot stand in the list above, where it would end the string, so it is built from a
    // QChar. U+0085 is a control character beyond ASCII.
    EXPECT_FALSE(SafeName::isSafePathComponent(QString(QChar(0)) + "x"));
    EXPECT_FALSE(SafeName::isSafePathComponent(QString(QChar(0x85))));
    // Only the exact names "." and ".." mean something to the file system; dots within a longer
    // name are ordinary characters.
    for (const char *name : { "1.2.840.113619.2.55.3.604688119", "ws@im.example.org", "...", "a..b", "-1" })
        EXPECT_TRUE(SafeName::isSafePathComponent(QString::fromLatin1(name))) << name;
}

TEST_F(ImageCache, SavedImagesReadBackReadyToDraw)
{
    const QByteArray png = PngFixture::grey16(3, 2, { 0, 500, 1000, 1024, 1100, 4000 });
    testing::internal::CaptureStderr();
    cache().saveOrbiskImageToDiskCache(imageRecord("1.2.3", 7, png), "J", false);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Saved 1.2.3-7 to disk cache"), std::string::npos);

    // Full image and thumbnail are separate files, so saving one does not make the other count as
    // cached.
    EXPECT_TRUE(cache().orbiskImageIsCached(7, "1.2.3", "J", false));
    EXPECT_FALSE(cache().orbiskImageIsCached(7, "1.2.3", "J", true));
    const QString path = *cache().getOrbiskImageCacheFilename(7, "1.2.3", "J", false, false);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The disk holds the encrypted archive of the encoded file, never pixels in the clear.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // These 16 bytes follow the PNG signature and hold the header chunk's length, type, width and
    // height. They would turn up in the file if the image were stored as it came.
    EXPECT_FALSE(file.readAll().contains(png.mid(8, 16)));

    auto image = cache().getOrbiskImageFromDiskCache(7, "1.2.3", "J", false);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->imageIndex(), 7);
    EXPECT_EQ(image->originalImageData(), png);
    // Reading also decodes the pixels, so the image can be drawn without a further step.
    EXPECT_NE(image->imageDataPtr(), nullptr);
    // A fresh record with the same window and rescale values must give the same picture. If one of
    // those values were lost in the archive, the grey levels would differ.
    auto expected = imageRecord("1.2.3", 7, png);
    EXPECT_EQ(*image->getWindowLevelImage(), *expected.getWindowLevelImage());
}

TEST_F(ImageCache, UnreadableFilesAreMisses)
{
    cache().saveOrbiskImageToDiskCache(
        imageRecord("S", 0, PngFixture::grey16(2, 2, { 1, 2, 3, 4 })), "J", false);
    const QString path = *cache().getOrbiskImageCacheFilename(0, "S", "J", false, false);
    // Proves that the file can be read with the right PIN, so that the miss below is due to the
    // PIN alone.
    ASSERT_TRUE(cache().getOrbiskImageFromDiskCache(0, "S", "J", false));

    setPin("9999");
    EXPECT_FALSE(cache().getOrbiskImageFromDiskCache(0, "S", "J", false)) << "wrong PIN";
    setPin("1234");
    // Indistinguishable from a damaged file, so it went too; nothing is lost
    // that the wrong PIN could have opened.
    EXPECT_FALSE(QFile::exists(path));
    // The read with the wrong PIN removed the file, so it is written again for the damage below.
    cache().saveOrbiskImageToDiskCache(
        imageRecord("S", 0, PngFixture::grey16(2, 2, { 1, 2, 3, 4 })), "J", false);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    // Half the file, the file without its last 16 bytes (one AES block), an empty file, and 64
    // bytes of junk. The junk is a whole number of blocks, so its length alone does not give it
    // away.
    for (const QByteArray &content :
        { whole.left(whole.size() / 2), whole.left(whole.size() - 16), QByteArray(), QByteArray(64, 'z') }) {
        // The read in the previous round deleted the file, so opening it here creates it anew.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        EXPECT_FALSE(cache().getOrbiskImageFromDiskCache(0, "S", "J", false)) << content.size() << " bytes";
        // Gone, so the series no longer passes as cached and the image is fetched again.
        EXPECT_FALSE(QFile::exists(path)) << content.size() << " bytes";
    }
    // A readable archive of something else is a miss too.
    Series other;
    // Encrypted with the current PIN and well formed, but the record is a Series. Decryption
    // succeeds, and the miss has to come from the check of what the archive holds.
    auto cipher
        = AES256::encryptWithPassphrase(QCborValue(KeyedArchiver::encodeRecord(other)).toCbor(), "1234");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(*cipher);
    file.close();
    EXPECT_FALSE(cache().getOrbiskImageFromDiskCache(0, "S", "J", false));
    EXPECT_FALSE(cache().getOrbiskImageFromDiskCache(1, "S", "J", false)) << "missing";
}

// Hidden and system entries are included so that leftover temporary files and dangling links are
// listed as well. Folders are listed too, so a folder made for a refused name would show up.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

TEST_F(ImageCache, NamesFromTheNetworkThatLeaveTheCacheWriteNothing)
{
    const QByteArray png = PngFixture::grey16(1, 1, { 1 });
    // The listing is taken before the saves and compared after them, which catches stray folders
    // as well as files.
    const QStringList before = filesBelow(tempPath());
    for (const char *uid : { "../x", "..", ".", "", "a/b", "../../../../tmp/evil" })
        cache().saveOrbiskImageToDiskCache(imageRecord(QString::fromLatin1(uid), 0, png), "J", false);
    for (const char *jid : { "../x", "..", "a/b" })
        cache().saveOrbiskImageToDiskCache(imageRecord("1.2.3", 0, png), QString::fromLatin1(jid), false);
    // A missing series id is a different state from the empty one in the list above, and must be
    // refused as well.
    OrbiskImage noSeries = imageRecord("x", 0, png);
    noSeries.setSeriesId(std::nullopt);
    cache().saveOrbiskImageToDiskCache(noSeries, "J", false);
    EXPECT_EQ(filesBelow(tempPath()), before);

    // The flag that makes folders changes nothing for a refused name: there is no path at all. The
    // readers treat such a name as a plain miss or a count of zero.
    EXPECT_FALSE(cache().getOrbiskImageCacheFilename(0, "../x", "J", false, true));
    EXPECT_FALSE(cache().orbiskImageIsCached(0, "..", "J", false));
    EXPECT_FALSE(cache().getOrbiskImageFromDiskCache(0, "1.2.3", "../J", false));
    EXPECT_EQ(cache().getNumberOfCachedImagesForSeriesID("..", workstation("J"), false), 0);
}

TEST_F(ImageCache, ANegativeIndexHasNoFile)
{
    // The text "-1" passes as a path component, as the SafeName test shows, so the index needs a
    // check of its own.
    EXPECT_FALSE(cache().getOrbiskImageCacheFilename(-1, "1.2.3", "J", false, true));
    EXPECT_FALSE(cache().orbiskImageIsCached(-1, "1.2.3", "J", true));
    const QStringList before = filesBelow(tempPath());
    cache().saveOrbiskImageToDiskCache(imageRecord("1.2.3", -1, PngFixture::grey16(1, 1, { 1 })), "J", false);
    EXPECT_EQ(filesBelow(tempPath()), before);
}

TEST_F(ImageCache, TooLittleFreeSpaceWritesNothingAndSaysSo)
{
    // Random bytes do not compress, so the amount to write stays at 590000 or more. That would fit
    // into 1000000 free bytes, yet the save is refused there and goes ahead at 1200000: the cache
    // wants room well beyond the size of the image.
    QByteArray payload(590000, Qt::Uninitialized);
    for (char &c : payload)
        c = char(QRandomGenerator::global()->generate());
    const OrbiskImage image = imageRecord("1.2.3", 3, payload);
    for (const auto &[free, written] :
        std::vector<std::pair<quint64, bool>> { { 1000000, false }, { 1200000, true } }) {
        // Clears what the previous round left, so that the check below sees only this round's
        // save.
        QDir(cache().getRootOrbiskImageCachePath()).removeRecursively();
        // A lambda could not capture a structured binding before C++20, hence the copy. It is
        // captured by value because the shared cache keeps the query after this round ends.
        const quint64 available = free;
        cache().setFreeSpaceQuery([available](const QString &) { return available; });
        testing::internal::CaptureStderr();
        cache().saveOrbiskImageToDiskCache(image, "J", false);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(cache().orbiskImageIsCached(3, "1.2.3", "J", false), written) << free;
        EXPECT_EQ(
            log.find("Unable to write 1.2.3-3 to disk cache. Disk full.") != std::string::npos, !written);
        EXPECT_TRUE(QDir(*cache().getOrbiskImageCachePath("1.2.3", "J", false)).exists()); // made in any case
    }
}

// A type of 0 asks for full images and 1 for thumbnails. The expected range is the first missing
// index and the length of the run, not its end.
struct RangeCase {
    const char *name;
    std::vector<int> fullFiles;
    std::vector<int> thumbnailFiles;
    int type;
    int imageCount;
    ImageIndexRange expected;
    // Further full-image file names, as found on disk.
    std::vector<const char *> otherFullNames = {};
};

void PrintTo(const RangeCase &c, std::ostream *os)
{
    *os << c.name;
}

// ImageCache is already a GoogleTest fixture, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class NextUncachedRange : public ImageCache, public ::testing::WithParamInterface<RangeCase>
{
};

TEST_P(NextUncachedRange, IsTheFirstGap)
{
    const RangeCase &c = GetParam();
    // makeFiles creates the folder even without indices, so it is skipped when both lists are
    // empty. This keeps the NoFolder case truly without a folder.
    if (!c.fullFiles.empty() || !c.thumbnailFiles.empty()) {
        makeFiles("J", "1.2.3", c.fullFiles, "-f.cache");
        makeFiles("J", "1.2.3", c.thumbnailFiles, "-t.cache");
    }
    for (const char *name : c.otherFullNames)
        touch(seriesFolder("J", "1.2.3") + QString::fromUtf8(name));
    EXPECT_EQ(
        cache().getNextUncachedImageRangeForSeriesID(series("1.2.3", c.imageCount), c.type, workstation("J")),
        c.expected);
}

// The run starts at the first missing index and ends before the next cached one, or at the image
// count: with 0, 1, 2, 5, 6 of 10 it is 3 and 4, so { 3, 2 }. Sorted by name, 10 and 12 would come
// before 2 and the gap at 11 would be missed. Files 0 to 3 of a series of 3 would give a length of
// 3 - 4 = -1, which is held at 0. "01-f.cache" reads as index 1, which is already there, so it
// must not push the start on.
INSTANTIATE_TEST_SUITE_P(Cases, NextUncachedRange,
    ::testing::Values(RangeCase { "GapInTheMiddle", { 0, 1, 2, 5, 6 }, {}, 0, 10, { 3, 2 } },
        RangeCase { "AllCached", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, {}, 0, 10, { 10, 0 } },
        RangeCase { "GapAtTheStart", { 1, 2 }, {}, 0, 5, { 0, 1 } },
        RangeCase { "NoFolder", {}, {}, 0, 7, { 0, 7 } },
        RangeCase { "RunAfterTheLast", { 0, 1, 2 }, {}, 0, 5, { 3, 2 } },
        RangeCase { "ThumbnailsAreNotFull", {}, { 0, 1, 2 }, 0, 5, { 0, 5 } },
        RangeCase { "FullAreNotThumbnails", { 0, 1, 2 }, { 0 }, 1, 5, { 1, 4 } },
        RangeCase {
            "SortedNumericallyNotByName", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12 }, {}, 0, 20, { 11, 1 } },
        RangeCase { "StaleFilesNeverGiveANegativeRun", { 0, 1, 2, 3 }, {}, 0, 3, { 4, 0 } },
        RangeCase { "TwoNamesOfOneIndexAreOneImage", { 0, 1, 2 }, {}, 0, 5, { 3, 2 }, { "01-f.cache" } },
        // Only ASCII digits name an image: an Arabic-Indic three is not image 0.
        RangeCase { "OtherDigitsAreNoIndex", { 1, 2 }, {}, 0, 5, { 0, 1 }, { "\xd9\xa3-f.cache" } },
        RangeCase {
            "OtherFilesAreNoImages", { 0 }, {}, 0, 5, { 1, 4 }, { "x-f.cache", "-f.cache", ".a.part" } }),
    [](const ::testing::TestParamInfo<RangeCase> &info) { return std::string(info.param.name); });

TEST_F(ImageCache, CountsFullImagesWhateverTheFlag)
{
    auto ws = workstation("J");
    EXPECT_EQ(cache().getNumberOfCachedImagesForSeriesID("1.2.3", ws, false), 0);
    makeFiles("J", "1.2.3", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, "-f.cache");
    makeFiles("J", "1.2.3", { 0 }, "-t.cache");
    touch(seriesFolder("J", "1.2.3") + QString::fromUtf8("\xd9\xa3-f.cache")); // not an image of the cache
    EXPECT_EQ(cache().getNumberOfCachedImagesForSeriesID("1.2.3", ws, false), 10);
    // The one thumbnail would make this 1 if the flag chose the kind of file. It does not: ten
    // full images are counted either way.
    EXPECT_EQ(cache().getNumberOfCachedImagesForSeriesID("1.2.3", ws, true), 10);

    EXPECT_TRUE(cache().seriesIsFullyDownloaded(series("1.2.3", 10), nullptr, nullptr, ws));
    // Complete means that the numbers are equal, not that there are enough files: with ten images
    // counted, a series of nine does not pass.
    EXPECT_FALSE(cache().seriesIsFullyDownloaded(series("1.2.3", 9), nullptr, nullptr, ws))
        << "11 cached of 9";
    auto study = std::make_shared<Study>();
    EXPECT_TRUE(cache().studyIsFullyDownloaded(study, nullptr, ws)) << "empty study";
    // The second series has no folder yet, and a single incomplete series is enough to make the
    // study incomplete.
    study->setSeries({ series("1.2.3", 10), series("4.5.6", 1) });
    EXPECT_FALSE(cache().studyIsFullyDownloaded(study, nullptr, ws));
    makeFiles("J", "4.5.6", { 0 }, "-f.cache");
    EXPECT_TRUE(cache().studyIsFullyDownloaded(study, nullptr, ws));
}

// The count is asked once per arriving image and not listed afresh each time,
// yet every change shows at once: a save, a removal by anyone, a damaged file
// dropped on reading, the whole cache cleared.
TEST_F(ImageCache, TheCountFollowsEveryChangeAtOnce)
{
    auto ws = workstation("J");
    auto count = [&] { return cache().getNumberOfCachedImagesForSeriesID("1.2.3", ws, false); };
    auto nextGap = [&] { return cache().getNextUncachedImageRangeForSeriesID(series("1.2.3", 8), 0, ws); };
    const QByteArray png = PngFixture::grey16(1, 1, { 9 });
    // Keeps the log lines of the saves out of the test output. The capture has to be ended at the
    // bottom, since GoogleTest allows only one at a time.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 6; ++i) {
        cache().saveOrbiskImageToDiskCache(imageRecord("1.2.3", i, png), "J", false);
        EXPECT_EQ(count(), i + 1);
    }
    // Images 0 to 5 of 8 are there, so the gap is 6 and 7.
    EXPECT_EQ(nextGap(), (ImageIndexRange { 6, 2 }));
    const auto path
        = [&](int index) { return *cache().getOrbiskImageCacheFilename(index, "1.2.3", "J", false, false); };
    ASSERT_TRUE(QFile::remove(path(2)));
    EXPECT_EQ(count(), 5) << "a file removed behind the cache's back";
    // The gap at 2 is one long because 3 is still cached. The range has to notice the removal just
    // as the count does.
    EXPECT_EQ(nextGap(), (ImageIndexRange { 2, 1 }));
    touch(path(2), 40); // cut by a power loss: counted until it is read
    EXPECT_EQ(count(), 6);
    EXPECT_FALSE(cache().getOrbiskImageFromDiskCache(2, "1.2.3", "J", false));
    EXPECT_EQ(count(), 5) << "the damaged file went on reading";
    cache().saveOrbiskImageToDiskCache(imageRecord("1.2.3", 2, png), "J", false);
    cache().saveOrbiskImageToDiskCache(imageRecord("1.2.3", 2, png), "J", false);
    EXPECT_EQ(count(), 6) << "saving an image again is still one image";
    cache().clearEntireCache();
    EXPECT_EQ(count(), 0);
    cache().saveOrbiskImageToDiskCache(imageRecord("1.2.3", 0, png), "J", false);
    // Clearing removed the folder itself. A count remembered for the old folder must not carry
    // over to the new one of the same name.
    EXPECT_EQ(count(), 1) << "the folder made again";
    testing::internal::GetCapturedStderr();
}

// ---- Trimming ---------------------------------------------------------------

constexpr qint64 kMonday = 1700438400; // 2023-11-20
// In seconds, as setModificationDate takes them.
constexpr qint64 kDay = 86400;

class CacheTrim : public ImageCache
{
protected:
    // A series folder of `bytes` bytes, last used on the given day.
    QString makeSeries(const QString &jid, const QString &uid, qint64 bytes, qint64 date)
    {
        const QString folder = seriesFolder(jid, uid);
        touch(folder + "0-f.cache", bytes);
        // The date is set last, because creating the file moves the folder's own modification time
        // to now.
        setModificationDate(folder, date);
        // The trailing slash is dropped so that the path equals the entries
        // getOldestFilesInDirectory returns.
        return QDir::cleanPath(folder);
    }
    // Registers the series with the download manager, which makes the trim spare it. The
    // connection carries the JID, since a series is cached per workstation.
    void saveToDevice(const QString &jid, const QString &uid)
    {
        auto patient = std::make_shared<Patient>();
        patient->setPatientId(QStringLiteral("P"));
        patient->setConnection(workstation(jid));
        auto study = std::make_shared<Study>();
        study->setUid(QStringLiteral("ST"));
        OrbiskDownloadManager::sharedInstance().saveSeriesToDevice(
            series(uid, 1), study, patient, patient->connection());
    }
    bool exists(const QString &path) { return QFileInfo::exists(path); }
};

TEST_F(CacheTrim, LimitZeroSparesSavedSeriesAndFilesInTheRoot)
{
    const QString a = makeSeries("J", "A", 100, kMonday);
    const QString b = makeSeries("J", "B", 100, kMonday + kDay);
    const QString c = makeSeries("K", "C", 100, kMonday + 2 * kDay);
    touch(cache().getRootOrbiskImageCachePath() + "stray.bin", 50);
    saveToDevice("J", "B");

    // Zero cannot be reached here, as the saved series and the stray file stay. The trim has to
    // end all the same.
    cache().trimCacheToNumberOfBytes(0);
    EXPECT_FALSE(exists(a));
    EXPECT_TRUE(exists(b));
    EXPECT_FALSE(exists(c));
    EXPECT_TRUE(exists(cache().getRootOrbiskImageCachePath() + "stray.bin"));
    // What is left is 100 bytes of the saved series B and 50 of the stray file.
    EXPECT_EQ(cache().getSizeOfDirectory(cache().getRootOrbiskImageCachePath()), 150u);
}

TEST_F(CacheTrim, OldestSeriesGoFirstAndTheTrimStopsAtTheLimit)
{
    const QString monday = makeSeries("J", "MON", 1000, kMonday);
    const QString tuesday = makeSeries("J", "TUE", 1000, kMonday + kDay);
    const QString wednesday = makeSeries("J", "WED", 1000, kMonday + 2 * kDay);
    setModificationDate(cache().getRootOrbiskImageCachePath() + "J", kMonday);
    cache().trimCacheToNumberOfBytes(2500);
    // The three series hold 3000 bytes. Without Monday's there are 2000, which is within 2500, so
    // the trim stops and Tuesday's stays.
    EXPECT_FALSE(exists(monday));
    EXPECT_TRUE(exists(tuesday));
    EXPECT_TRUE(exists(wednesday));
}

TEST_F(CacheTrim, TheOlderWorkstationFolderIsEmptiedFirst)
{
    const QString k1 = makeSeries("K", "K1", 1000, kMonday + 5 * kDay);
    const QString k2 = makeSeries("K", "K2", 1000, kMonday + 6 * kDay);
    const QString j1 = makeSeries("J", "J1", 1000, kMonday);
    const QString root = cache().getRootOrbiskImageCachePath();
    // The workstation folders are dated last, because making a series folder inside one changes
    // its date.
    setModificationDate(root + "K", kMonday + kDay);
    setModificationDate(root + "J", kMonday + 2 * kDay);
    // Removing the two series of K (older folder) is enough; J's older series stays.
    cache().trimCacheToNumberOfBytes(1000);
    // 3000 bytes fall to 2000 and then to 1000 as K1 and K2 go. Reaching the limit exactly is
    // enough. J1 is older than both, but the date of the workstation folder is weighed first.
    EXPECT_FALSE(exists(k1));
    EXPECT_FALSE(exists(k2));
    EXPECT_TRUE(exists(j1));
}

TEST_F(CacheTrim, TrimAndClearNeverFollowLinksOutOfTheCache)
{
    const QString outside = tempPath() + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside));
    touch(outside + "/precious", 100000);
    makeSeries("J", "A", 100, kMonday);
    // One link takes the place of a series folder, the other that of a workstation folder, so both
    // levels the trim walks through are covered.
    const QString root = cache().getRootOrbiskImageCachePath();
    ASSERT_EQ(
        ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root + "J/linked").constData()),
        0);
    ASSERT_EQ(
        ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root + "L").constData()), 0);

    // A link counts its own size; its target's files do not count.
    EXPECT_LT(cache().getSizeOfDirectory(root), 100000u);
    cache().trimCacheToNumberOfBytes(0);
    EXPECT_TRUE(exists(outside + "/precious"));
    // Asks about the link itself, so it shows that the link was removed while its target stayed.
    EXPECT_FALSE(QFileInfo(root + "J/linked").isSymLink());
    cache().clearEntireCache();
    EXPECT_FALSE(QDir(root).exists());
    EXPECT_TRUE(exists(outside + "/precious"));
}

TEST_F(CacheTrim, ALinkInPlaceOfTheRootIsNeverFollowed)
{
    const QString outside = tempPath() + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside + "/J/A"));
    touch(outside + "/J/A/precious", 1000);
    QString root = cache().getRootOrbiskImageCachePath();
    // The link needs a name without the trailing slash; with it, the path would mean the folder
    // behind the link.
    root.chop(1);
    // Nothing has been cached yet, so the folder that is to hold the link does not exist, and
    // symlink makes no parents.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(root).absolutePath()));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root).constData()), 0);

    cache().saveOrbiskImageToDiskCache(imageRecord("B", 0, PngFixture::grey16(1, 1, { 1 })), "K", false);
    EXPECT_FALSE(exists(outside + "/K")) << "save made folders through the link";
    cache().trimCacheToNumberOfBytes(0);
    EXPECT_TRUE(exists(outside + "/J/A/precious")) << "trim";
    cache().clearEntireCache();
    EXPECT_TRUE(exists(outside + "/J/A/precious")) << "clear";
    // Clearing takes away the link itself and leaves the folder it points to.
    EXPECT_FALSE(QFileInfo(root).isSymLink());
}

TEST_F(CacheTrim, SeriesDatesMoveOnUseAndClearingRemovesEverything)
{
    const QString a = makeSeries("J", "A", 10, kMonday);
    const QString b = makeSeries("J", "B", 10, kMonday + kDay);
    // Both folders were dated in 2023 and A before B. Using A sets its date to now, so the order
    // turns round.
    cache().updateCacheDateForSeries("A", "J"); // A is now the most recent
    // A series that is not cached gets no folder from this call.
    cache().updateCacheDateForSeries("none", "J");
    EXPECT_FALSE(exists(cache().getRootOrbiskImageCachePath() + "J/none"));
    const QStringList order = cache().getOldestFilesInDirectory(cache().getRootOrbiskImageCachePath() + "J");
    EXPECT_EQ(order, QStringList({ b, a }));

    // Being saved to the device protects a series from the trim, not from clearing the whole
    // cache.
    saveToDevice("J", "A");
    cache().clearEntireCache();
    EXPECT_FALSE(QDir(cache().getRootOrbiskImageCachePath()).exists());
    EXPECT_EQ(cache().getSizeOfDirectory(cache().getRootOrbiskImageCachePath()), 0u);
    EXPECT_TRUE(cache().getOldestFilesInDirectory(cache().getRootOrbiskImageCachePath()).isEmpty());
    // An absent root is an empty cache: the trim makes nothing and removes
    // nothing else of the Documents folder.
    const QString other = AppPaths::documentsDirectory() + "/other-data";
    touch(other, 10);
    cache().trimCacheToNumberOfBytes(0);
    EXPECT_FALSE(exists(cache().getRootOrbiskImageCachePath()));
    EXPECT_TRUE(exists(other));
}

// ---- Settings and figures -------------------------------------------------------

TEST_F(ImageCache, SettingsReadTheirDefaultsAndStoredValues)
{
    SettingsStore &store = SettingsStore::standard();
    cache().setFreeSpaceQuery([](const QString &) { return quint64(1000); });
    // Without a stored limit it is 80 % of the free space: 800 of 1000.
    EXPECT_EQ(cache().getMaxCacheSize(), 800u);
    cache().setFreeSpaceQuery([](const QString &) { return quint64(2000); });
    EXPECT_EQ(cache().getMaxCacheSize(), 1600u) << "the default moves with the free space";
    // The top bit and the low bits are both set. A signed number would turn negative and a double
    // would lose the 5, so the value must be stored as a full unsigned 64-bit one.
    cache().setMaxCacheSize(quint64(1) << 63 | 5, false);
    EXPECT_EQ(cache().getMaxCacheSize(), quint64(1) << 63 | 5);

    EXPECT_TRUE(cache().getOverlayDefault());
    // The stored setting is a number: 1 is on and 2 is off. With nothing stored the overlay is on.
    store.setInteger("OVERLAY_DEFAULT", 2);
    EXPECT_FALSE(cache().getOverlayDefault());
    cache().setOverlayDefault(true);
    EXPECT_EQ(store.integerForKey("OVERLAY_DEFAULT"), 1);
    EXPECT_TRUE(cache().getOverlayDefault());
    cache().setOverlayDefault(false);
    EXPECT_FALSE(cache().getOverlayDefault());

    EXPECT_EQ(cache().getViewportDefault(), 3);
    // The viewport default depends on the kind of device as long as nothing is stored; on a phone
    // it is 0. A stored value then takes precedence.
    Device::setIdiom(Device::Idiom::Phone);
    EXPECT_EQ(cache().getViewportDefault(), 0);
    cache().setViewportDefault(1);
    EXPECT_EQ(cache().getViewportDefault(), 1);

    // Written out at once: another store on the same file sees both.
    SettingsStore other(AppPaths::settingsFile());
    EXPECT_EQ(other.integerForKey("VIEWPORT_DEFAULT"), 1);
    EXPECT_TRUE(other.contains("MAX_CACHE_SIZE"));
}

TEST_F(ImageCache, ChangingTheLimitTrimsWhenAsked)
{
    makeFiles("J", "A", { 0 }, "-f.cache");
    touch(seriesFolder("J", "A") + "1-f.cache", 500);
    // The folder holds 500 bytes, above the new limit of 100. The second argument decides whether
    // the cache is trimmed at once or the limit is only stored.
    cache().setMaxCacheSize(100, false);
    EXPECT_TRUE(QDir(seriesFolder("J", "A")).exists());
    cache().setMaxCacheSize(100, true);
    // The path is put together by hand, because seriesFolder would make the folder again.
    EXPECT_FALSE(QFileInfo::exists(cache().getRootOrbiskImageCachePath() + "J/A"));
}

TEST(ImageCacheFigures, FriendlySizes)
{
    // One MB is 1048576 bytes, and GB begins at exactly 1073741824. One byte less is still shown
    // in MB and rounds to 1024.00. The last case is 5 GB plus half a GB.
    const std::vector<std::pair<quint64, const char *>> cases = { { 0, "0.00 MB" }, { 1048576, "1.00 MB" },
        { 1073741823, "1024.00 MB" }, { 1073741824, "1.00 GB" }, { 5368709120 + 536870912, "5.50 GB" } };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(OrbiskImageManager::getFriendlySizeString(bytes), QString::fromLatin1(text)) << bytes;
}

TEST_F(ImageCache, FreeSpaceIsThatOfTheDocumentsFileSystem)
{
    EXPECT_GT(cache().getFreeSpace(), 0u); // the Documents folder does not exist yet
    // Other tests write to the same disk meanwhile: the 80 % rule is checked on a fixed figure.
    cache().setFreeSpaceQuery([](const QString &) { return quint64(1000000); });
    EXPECT_EQ(cache().getMaxAllowableCacheSize(), quint64(800000));
    cache().setFreeSpaceQuery({});
    // The real figure depends on the machine, so only the end of the unit is checked.
    EXPECT_TRUE(cache().getFreeSpaceString().endsWith("B"));
    touch(seriesFolder("J", "A") + "0-f.cache", 1048576);
    EXPECT_EQ(cache().getCacheSizeString(), "1.00 MB");
}

} // namespace
