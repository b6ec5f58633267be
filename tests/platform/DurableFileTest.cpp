// Crash-safe file replacement, and the clean-up of what killed writers left.
#include "Platform/Foundation/DurableFile.h"

#include "Platform/Foundation/SettingsStore.h"
#include "Platform/Security/KeyStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("half");
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

TEST(DurableFile, ReplacesWholeInAnOwnerOnlyFileAndLeavesNoTemporary)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("12-f.cache");
    ASSERT_TRUE(DurableFile::write(path, "old"));
    ASSERT_TRUE(DurableFile::write(path, QByteArray(300000, 'n')));
    EXPECT_EQ(contentOf(path), QByteArray(300000, 'n'));
    EXPECT_EQ(entries(dir.path()), QStringList { "12-f.cache" });
    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_FALSE(DurableFile::write(dir.filePath("missing/1-f.cache"), "x")) << "a folder that is not there";
}

TEST(DurableFile, OnlyTemporariesOfEarlierRunsAreRemoved)
{
    QTemporaryDir dir;
    // No run's token starts with 0, so these belong to a writer that is gone.
    touch(dir.filePath(".00000000-abc123.part"));
    touch(dir.filePath(".0fffffff-zzzzzz.part"));
    for (const char *kept : { "3-f.cache", ".part", "x.part", ".00000000-abc12.part", "notes" })
        touch(dir.filePath(kept));
    EXPECT_EQ(DurableFile::removeStaleTemporaries(dir.path()), 2);
    EXPECT_EQ(entries(dir.path()),
        (QStringList { ".00000000-abc12.part", ".part", "3-f.cache", "notes", "x.part" }));
    EXPECT_EQ(DurableFile::removeStaleTemporaries(dir.filePath("missing")), 0);
}

TEST(SettingsStore, OpeningRemovesWhatAKilledWriteLeft)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("settings.ini");
    {
        SettingsStore store(file);
        store.setString("kept", "yes");
        ASSERT_TRUE(store.synchronize());
    }
    // The temporary of a write cut short, a name of another shape, and the
    // empty lock of a writer killed as it took the lock.
    touch(file + ".Ab3dE9");
    touch(file + ".part");
    QFile(file + ".lock").open(QIODevice::WriteOnly);
    SettingsStore store(file);
    EXPECT_EQ(store.stringForKey("kept"), QString("yes"));
    EXPECT_EQ(entries(dir.path()), (QStringList { "settings.ini", "settings.ini.part" }));
    // With the dead writer's lock gone, the next write does not wait for it.
    store.setString("kept", "still");
    EXPECT_TRUE(store.synchronize());
}

// A kill between writing a replacement and removing the item it replaces
// leaves both files: the next start keeps the newer whichever file it reads
// first, and removes the other.
TEST(KeyStore, AReplacementCutShortKeepsTheNewerItem)
{
    QTemporaryDir dir;
    const KeyStore::Item item { "class", "type", "peer@x.org", "old key" };
    ASSERT_TRUE(KeyStore(dir.path()).add(item));
    ASSERT_EQ(entries(dir.path()).size(), 1);
    const QString oldFile = dir.filePath(entries(dir.path()).front());
    const QByteArray oldBytes = contentOf(oldFile);
    for (const char *key : { "newer key", "newest key" }) {
        KeyStore store(dir.path());
        ASSERT_TRUE(store.replace({ "class", "type", "peer@x.org", key }));
        // The replaced file comes back, as if the kill came before its removal.
        ASSERT_TRUE(DurableFile::write(oldFile, oldBytes));
        ASSERT_EQ(entries(dir.path()).size(), 2);

        KeyStore restarted(dir.path());
        auto found = restarted.find("class", "type", "peer@x.org");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->data, QByteArray(key));
        EXPECT_EQ(entries(dir.path()).size(), 1) << "the older file stays behind";
    }
}

} // namespace
