// Kept folder listings: after every kind of change, made by anyone, the
// answer is what a fresh listing gives, and an unchanged folder is not listed again.
#include "Platform/Foundation/FolderEntries.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace
{

// The kept listing from entryNames is compared with listFolder, which reads the folder afresh,
// while files and folders change on disk through plain Qt calls that the shared object is not told
// about. That object outlives each test, so listingCount is only compared with an earlier reading
// of itself, not with a fixed number. The tests cover correct answers after each kind of change,
// additions followed without a new listing, and more folders than the object keeps.
void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// Takes a copy to sort, because the order of names is not part of what is compared.
QStringList sorted(QStringList names)
{
    std::sort(names.begin(), names.end());
    return names;
}

struct Change {
    const char *what;
    // The folder ends in a slash and the root does not, so names are joined as f + "x" but r +
    // "/x".
    std::function<void(const QString &root, const QString &folder)> make;
};

TEST(FolderEntries, EveryAnswerIsWhatAFreshListingGivesAfterAnyChange)
{
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/1.2.3/");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The changes run in this order on one folder and build on each other: file 7 must exist
    // before it is deleted, and be gone before the temporary takes its name, since QFile::rename
    // does not overwrite.
    const std::vector<Change> changes = {
        { "a file is added", [](const QString &, const QString &f) { touch(f + "0-f.cache"); } },
        { "more files",
            [](const QString &, const QString &f) {
                for (int i = 1; i < 40; ++i)
                    touch(f + QString::number(i) + "-f.cache");
            } },
        { "one is deleted", [](const QString &, const QString &f) { QFile::remove(f + "7-f.cache"); } },
        { "a temporary is renamed onto a name",
            [](const QString &, const QString &f) {
                touch(f + ".run-x.part");
                QFile::rename(f + ".run-x.part", f + "7-f.cache");
            } },
        { "one is renamed within",
            [](const QString &, const QString &f) { QFile::rename(f + "3-f.cache", f + "3-t.cache"); } },
        { "one is moved out and one in",
            [](const QString &r, const QString &f) {
                QFile::rename(f + "4-f.cache", r + "/4-f.cache");
                touch(r + "/in-f.cache");
                QFile::rename(r + "/in-f.cache", f + "99-f.cache");
            } },
        { "added and deleted at once",
            [](const QString &, const QString &f) {
                // All three steps happen before the next question, so the answer must leave out 50
                // and still hold 51.
                touch(f + "50-f.cache");
                QFile::remove(f + "50-f.cache");
                touch(f + "51-f.cache");
            } },
        { "the folder is removed", [](const QString &, const QString &f) { QDir(f).removeRecursively(); } },
        { "and made again",
            [](const QString &, const QString &f) {
                // The path is the same but the directory is a new one, so whatever was known of
                // the removed one no longer applies.
                QDir().mkpath(f);
                touch(f + "0-f.cache");
            } },
        { "another folder is renamed onto its path",
            [](const QString &r, const QString &f) {
                // Files 5 and 6 are in place before the rename, so no addition ever happens under
                // the final path; only a new listing can find them.
                QDir().mkpath(r + "/other");
                touch(r + "/other/5-f.cache");
                touch(r + "/other/6-f.cache");
                QDir(f).removeRecursively();
                QDir().rename(r + "/other", f);
            } },
        { "its parent is renamed and a new folder takes the path",
            [](const QString &r, const QString &f) {
                // Here the folder itself is untouched and only its parent moves. mkpath then makes
                // the root path again, and the moved tree is deleted by hand because the temporary
                // directory removes only its own path.
                QDir().rename(r, r + "-moved");
                QDir().mkpath(f);
                touch(f + "8-f.cache");
                QDir(r + "-moved").removeRecursively();
            } },
        { "nothing", [](const QString &, const QString &) {} },
    };
    auto &entries = FolderEntries::shared();
    for (const Change &change : changes) {
        change.make(root.path(), folder);
        EXPECT_EQ(sorted(entries.entryNames(folder)), sorted(FolderEntries::listFolder(folder)))
            << change.what;
        // Read after the first answer, which may have needed a listing; the second question, with
        // nothing changed between, must not add one.
        const int listings = entries.listingCount();
        EXPECT_EQ(sorted(entries.entryNames(folder)), sorted(FolderEntries::listFolder(folder)))
            << change.what;
        EXPECT_EQ(entries.listingCount(), listings) << change.what << ": asked again, not listed again";
    }
}

TEST(FolderEntries, AFolderThatChangesIsNotListedAgainAndAMissingOneIsEmpty)
{
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/series");
    ASSERT_TRUE(QDir().mkpath(folder));
    auto &entries = FolderEntries::shared();
    // The first question makes the listing that the count below starts from.
    EXPECT_TRUE(entries.entryNames(folder).isEmpty());
    const int listings = entries.listingCount();
    for (int i = 0; i < 100; ++i) {
        touch(folder + QStringLiteral("/%1-f.cache").arg(i));
        // Asked straight after each file is made, so an addition noticed late fails at once: with
        // i = 0 the answer must already hold 1 name.
        ASSERT_EQ(entries.entryNames(folder).size(), i + 1);
    }
    EXPECT_EQ(entries.listingCount(), listings) << "the additions came from the change notices";
    EXPECT_TRUE(entries.entryNames(root.path() + QStringLiteral("/none")).isEmpty());
    touch(root.path() + QStringLiteral("/plain"));
    EXPECT_TRUE(entries.entryNames(root.path() + QStringLiteral("/plain")).isEmpty())
        << "a file is no folder";
}

TEST(FolderEntries, MoreFoldersThanItKeepsAreStillAnsweredRight)
{
    QTemporaryDir root;
    auto &entries = FolderEntries::shared();
    // Ten more than the limit, so not every folder can still be kept when the second round comes
    // back to it.
    const int folders = FolderEntries::kMaxFolders + 10;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < folders; ++i) {
            const QString folder = root.path() + QStringLiteral("/%1").arg(i);
            QDir().mkpath(folder);
            touch(folder + QStringLiteral("/%1-f.cache").arg(round));
            // The first round leaves one file in each folder and the second adds another, so the
            // second must answer 2 even for a folder dropped in between.
            ASSERT_EQ(entries.entryNames(folder).size(), round + 1) << i;
        }
}

} // namespace
