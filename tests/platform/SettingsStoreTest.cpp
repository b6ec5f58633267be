// The settings store: typed values that survive a restart in a private file.
#include "Platform/Foundation/SettingsStore.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

// Writes one value of each kind through a first store, saves, and reads them back through a second
// store on the same path. The first store's scope ends before the second opens, so what is read
// comes from the file.
TEST(SettingsStore, ValuesSurviveARestartInAnOwnerOnlyFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("sub/settings.ini");
    {
        SettingsStore store(file);
        store.setString("username", "c2VjcmV0PT0=");
        store.setBool("UserCreated", true);
        // The explicit length is needed because the data starts with a zero byte, where a plain C
        // string would end.
        store.setData("Connections", QByteArray("\x00\x01\xff", 3));
        store.setDouble("MAX_CACHE_SIZE", 1.5e9);
        store.setInteger("VIEWPORT_DEFAULT", 2);
        ASSERT_TRUE(store.synchronize());
    }
    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    SettingsStore store(file);
    EXPECT_EQ(store.stringForKey("username"), QString("c2VjcmV0PT0="));
    EXPECT_TRUE(store.boolForKey("UserCreated"));
    EXPECT_FALSE(store.boolForKey("missing"));
    EXPECT_EQ(store.dataForKey("Connections"), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(store.doubleForKey("MAX_CACHE_SIZE"), 1.5e9);
    EXPECT_EQ(store.integerForKey("VIEWPORT_DEFAULT"), 2);
    // Text that is not a number reads as a false value, not as an error.
    EXPECT_FALSE(store.integerForKey("username"));
    store.removeObjectForKey("username");
    EXPECT_FALSE(store.contains("username"));
}

} // namespace
