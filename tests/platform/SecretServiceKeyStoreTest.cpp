// The key store in a real Secret Service (gnome-keyring-daemon on a private
// session bus): items kept there and not in the data folder, the move of
// item files into it, and what happens when it cannot be used.
#include "Platform/Security/KeyStore.h"
#include "Platform/Security/RsaKey.h"
#include "support/PrivateSecretService.h"

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

namespace
{

// Runs KeyStore against a real keyring on a private bus and checks both what the store answers and
// where the bytes lie, in item files or in the keyring. A restart is played by building another
// KeyStore over the same folder, and an outage by changing the environment or the service
// beforehand. The references returned when items are added are carried along and compared later,
// so they must outlive restarts and the move. The small record file beside the items names the
// folder's store in the keyring and tells whether the move is done.
const QString kClass = QStringLiteral("key");
const QString kType = QStringLiteral("RSA");
const QByteArray kPeerTag = "peer.ws@example.org.public";

struct DeviceKeys {
    QByteArray privateKey;
    QByteArray publicKey;
};

// Both halves come from one pair, which expectItems relies on when it derives the public key from
// the stored private one.
DeviceKeys makeDeviceKeys()
{
    auto pair = RsaKey::generate(1024);
    return { pair->privatePkcs1(), pair->publicPkcs1() };
}

// Without a session bus: the state of a machine or a test run with no desktop.
class NoSessionBus
{
public:
    // The initialisers save both variables before the body changes them. Clearing the address is
    // not enough, because D-Bus clients may also look for a bus socket in the runtime folder, so
    // that points to an empty one. The environment belongs to the whole process, so a store meant
    // to have no bus must be built while this object lives.
    NoSessionBus()
        : m_address(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
        , m_runtime(qgetenv("XDG_RUNTIME_DIR"))
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", m_emptyRuntime.path().toUtf8());
    }
    // The body runs before the members are destroyed, so the variable no longer names the empty
    // folder when that is deleted.
    ~NoSessionBus()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
        qputenv("XDG_RUNTIME_DIR", m_runtime);
    }

private:
    QTemporaryDir m_emptyRuntime;
    QByteArray m_address;
    QByteArray m_runtime;
};

class SecretServiceKeyStoreTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so service and folder start fresh and the
    // tests can expect exact item counts. A failed assertion here skips the test body.
    void SetUp() override
    {
        m_keys = makeDeviceKeys();
        ASSERT_TRUE(m_service.isRunning()) << "gnome-keyring-daemon on a private bus";
    }

    QString storeDir() const { return m_data.path() + "/keystore"; }
    // A folder that does not exist also gives an empty list.
    QStringList itemFiles() const { return QDir(storeDir()).entryList({ "*.item" }, QDir::Files); }

    // The device pair and one workstation key, as the application stores them.
    std::map<QByteArray, QByteArray> addItems(KeyStore &store)
    {
        // The public key is stored under two tags, so the peer's item holds a real key that can be
        // parsed. A refused add fails the test and leaves its tag out of the map.
        std::map<QByteArray, QByteArray> references;
        for (const auto &item : std::map<QByteArray, QByteArray> { { "Tavro.private", m_keys.privateKey },
                 { "Tavro.public", m_keys.publicKey }, { kPeerTag, m_keys.publicKey } }) {
            auto reference = store.add({ kClass, kType, item.first, item.second });
            EXPECT_TRUE(reference) << item.first.constData();
            if (reference) references[item.first] = *reference;
        }
        return references;
    }

    // Every item found with its bytes and its reference, and the private key usable.
    void expectItems(const KeyStore &store, const std::map<QByteArray, QByteArray> &references)
    {
        EXPECT_EQ(store.find(kClass, kType, "Tavro.private")->data, m_keys.privateKey);
        EXPECT_EQ(store.find(kClass, kType, "Tavro.public")->data, m_keys.publicKey);
        EXPECT_EQ(store.find(kClass, kType, kPeerTag)->data, m_keys.publicKey);
        for (const auto &entry : references)
            EXPECT_EQ(store.persistentReference(kClass, kType, entry.first), entry.second)
                << entry.first.constData();
        // The flag is true for private key bytes and false for public ones. A map without this tag
        // makes at() throw.
        auto key = store.rsaKey(references.at("Tavro.private"), true);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->publicPkcs1(), m_keys.publicKey);
    }

    void expectInKeyring(const QByteArray &tag, const QByteArray &bytes)
    {
        const QStringList attributes { "application", "tavro", "tag", QString::fromUtf8(tag) };
        // Counting comes in addition to the lookup because a duplicate with the same bytes would
        // not show in the lookup alone.
        EXPECT_EQ(m_service.countItems(attributes), 1) << tag.constData();
        EXPECT_EQ(m_service.lookup(attributes), bytes) << tag.constData();
    }

    // Items written to files without a session bus, moved into the keyring,
    // and the item files put back as a move killed before removing them leaves them.
    std::map<QByteArray, QByteArray> moveAndPutTheFilesBack()
    {
        // The order matters: the files are written without a bus, copied aside, moved into the
        // keyring by a short-lived store, and then copied back. The returned references are those
        // given out by the file store, so a later check also covers that the move keeps them.
        std::map<QByteArray, QByteArray> references;
        {
            NoSessionBus noBus;
            KeyStore files(storeDir());
            references = addItems(files);
        }
        // The copy has to be taken before the next store is built, since the move removes the item
        // files.
        QTemporaryDir copy;
        for (const QString &name : itemFiles())
            QFile::copy(storeDir() + "/" + name, copy.path() + "/" + name);
        EXPECT_EQ(KeyStore(storeDir()).home(), KeyStore::Home::SecretService);
        for (const QString &name : QDir(copy.path()).entryList(QDir::Files))
            QFile::copy(copy.path() + "/" + name, storeDir() + "/" + name);
        return references;
    }

    // The data folder's record of its store in the Secret Service.
    QByteArray recordedStore() const
    {
        // A missing file or a record without the entry gives an empty array, which the caller
        // rules out by checking the size.
        QFile file(storeDir() + "/secret-service");
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QCborValue::fromCbor(file.readAll()).toMap().value(QStringLiteral("store")).toByteArray();
    }
    // Replaces the whole record. Passing the recorded store with moved set to false turns a
    // finished move back into an unfinished one that still points to the same keyring items.
    void writeRecord(const QByteArray &store, bool moved)
    {
        QCborMap map;
        map.insert(QStringLiteral("store"), store);
        map.insert(QStringLiteral("moved"), moved);
        QFile file(storeDir() + "/secret-service");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QCborValue(map).toCbor());
    }

    PrivateSecretService m_service;
    QTemporaryDir m_data;
    DeviceKeys m_keys;
};

TEST_F(SecretServiceKeyStoreTest, ItemsAreKeptInTheKeyringAndNotInTheDataFolder)
{
    std::map<QByteArray, QByteArray> references;
    {
        // The inner scope ends this store before the keyring is examined, and the later one has to
        // find the items by itself.
        KeyStore store(storeDir());
        EXPECT_EQ(store.home(), KeyStore::Home::SecretService);
        references = addItems(store);
    }
    EXPECT_TRUE(itemFiles().isEmpty());
    expectInKeyring("Tavro.private", m_keys.privateKey);
    expectInKeyring(kPeerTag, m_keys.publicKey);

    KeyStore restarted(storeDir());
    EXPECT_EQ(restarted.home(), KeyStore::Home::SecretService);
    expectItems(restarted, references);
    // The tag alone decides, so different bytes are refused too; changing an item goes through
    // replace.
    EXPECT_FALSE(restarted.add({ kClass, kType, "Tavro.private", "again" })) << "one item per tag";
}

TEST_F(SecretServiceKeyStoreTest, ReplacementAndRemovalLeaveOneItemOrNone)
{
    QByteArray first, second;
    {
        KeyStore store(storeDir());
        // With no item under the tag yet, replace works as an add.
        first = *store.replace({ kClass, kType, kPeerTag, "first key" });
        second = *store.replace({ kClass, kType, kPeerTag, m_keys.publicKey });
        EXPECT_NE(first, second);
        // A replacement gets its own reference, and the old one leads nowhere instead of to the
        // new key.
        EXPECT_FALSE(store.itemForPersistentReference(first));
        EXPECT_TRUE(store.rsaKey(second, false));
    }
    expectInKeyring(kPeerTag, m_keys.publicKey);
    {
        // A new store repeats the check, so the replacement must hold beyond the memory of the
        // store that made it.
        KeyStore store(storeDir());
        EXPECT_FALSE(store.itemForPersistentReference(first));
        EXPECT_EQ(store.itemForPersistentReference(second)->data, m_keys.publicKey);
        EXPECT_TRUE(store.remove(kClass, kType, kPeerTag));
    }
    // Without a tag the count covers the application's items as a whole, so a leftover of the
    // first key would show here.
    EXPECT_EQ(m_service.countItems({ "application", "tavro" }), 0);
    EXPECT_FALSE(KeyStore(storeDir()).find(kClass, kType, kPeerTag));
}

TEST_F(SecretServiceKeyStoreTest, ItemFilesAreMovedIntoTheKeyringWithTheSameBytes)
{
    std::map<QByteArray, QByteArray> references;
    {
        NoSessionBus noBus;
        KeyStore files(storeDir());
        EXPECT_EQ(files.home(), KeyStore::Home::Files);
        references = addItems(files);
    }
    ASSERT_EQ(itemFiles().size(), 3);

    {
        KeyStore moved(storeDir());
        EXPECT_EQ(moved.home(), KeyStore::Home::SecretService);
        expectItems(moved, references);
    }
    EXPECT_TRUE(itemFiles().isEmpty()) << "never left in both";
    expectInKeyring("Tavro.private", m_keys.privateKey);
    expectInKeyring("Tavro.public", m_keys.publicKey);
    expectItems(KeyStore(storeDir()), references);
    // Opening the folder again must not import anything twice.
    EXPECT_EQ(m_service.countItems({ "application", "tavro" }), 3);
}

TEST_F(SecretServiceKeyStoreTest, AMoveCutShortIsFinishedFromTheFiles)
{
    // The state of a move killed after the items were written to the keyring
    // and before they were marked moved, then a run without the keyring that
    // replaced the workstation key in the files.
    moveAndPutTheFilesBack();
    // The store's name is read first because the rewritten record must keep it.
    const QByteArray store = recordedStore();
    ASSERT_EQ(store.size(), 16);
    writeRecord(store, false);
    QByteArray replaced;
    {
        NoSessionBus noBus;
        KeyStore files(storeDir());
        EXPECT_EQ(files.home(), KeyStore::Home::Files) << "the files hold until the move is done";
        // From here the two places disagree: the keyring still has the old workstation key, and
        // the files have the newer one under a new reference.
        replaced = *files.replace({ kClass, kType, kPeerTag, "newer key" });
    }

    KeyStore finished(storeDir());
    EXPECT_EQ(finished.home(), KeyStore::Home::SecretService);
    EXPECT_TRUE(itemFiles().isEmpty());
    // The files win while the move is unfinished, in both bytes and reference. The total of three
    // below shows that the keyring's older copy was replaced and not joined by a fourth item.
    EXPECT_EQ(finished.find(kClass, kType, kPeerTag)->data, QByteArray("newer key"));
    EXPECT_EQ(finished.persistentReference(kClass, kType, kPeerTag), replaced);
    expectInKeyring(kPeerTag, "newer key");
    expectInKeyring("Tavro.private", m_keys.privateKey);
    EXPECT_EQ(m_service.countItems({ "application", "tavro" }), 3);
}

TEST_F(SecretServiceKeyStoreTest, FilesLeftAfterTheMoveWasMarkedAreRemoved)
{
    // Killed between the record and the removal of the files.
    const auto references = moveAndPutTheFilesBack();

    // Unlike in the move cut short, the record still says moved, so the leftover files are cleared
    // and the count stays at three.
    KeyStore restarted(storeDir());
    EXPECT_EQ(restarted.home(), KeyStore::Home::SecretService);
    expectItems(restarted, references);
    EXPECT_TRUE(itemFiles().isEmpty());
    EXPECT_EQ(m_service.countItems({ "application", "tavro" }), 3);
}

// Where the Secret Service cannot be used: a data folder whose keys never
// moved keeps using its files; one whose keys are in the keyring keeps none
// in files (a second key pair would split the device's identity) and loses
// none: they are all there once the keyring is back.
TEST_F(SecretServiceKeyStoreTest, WithoutAUsableKeyringFilesServeOrNothingIsStored)
{
    enum class Fault { NoSessionBus, NoService, LockedCollection };
    for (Fault fault : { Fault::NoSessionBus, Fault::NoService, Fault::LockedCollection }) {
        SCOPED_TRACE(int(fault));
        QTemporaryDir never, moved;
        {
            KeyStore store(moved.path());
            // The keyring keeps the items of earlier rounds under these same tags, yet adding is
            // expected to succeed: one item per tag holds within a data folder, not across the
            // keyring. This must happen before the fault is set up.
            addItems(store);
        }
        // An optional, so that the bus can be given back in the middle of the round.
        std::optional<NoSessionBus> noBus;
        if (fault == Fault::NoSessionBus) noBus.emplace();
        if (fault == Fault::NoService) m_service.stopKeyring();
        if (fault == Fault::LockedCollection) {
            ASSERT_TRUE(m_service.lockDefaultCollection());
        }

        KeyStore files(never.path());
        EXPECT_EQ(files.home(), KeyStore::Home::Files);
        ASSERT_TRUE(files.add({ kClass, kType, "Tavro.private", m_keys.privateKey }));
        EXPECT_EQ(QDir(never.path()).entryList({ "*.item" }, QDir::Files).size(), 1);

        KeyStore refused(moved.path());
        // None differs from Files: the folder's record says its keys are elsewhere, so lookups
        // find nothing and adds are refused.
        EXPECT_EQ(refused.home(), KeyStore::Home::None);
        EXPECT_FALSE(refused.find(kClass, kType, "Tavro.private"));
        EXPECT_FALSE(refused.add({ kClass, kType, "Tavro.private", "a second pair" }));
        EXPECT_TRUE(QDir(moved.path()).entryList({ "*.item" }, QDir::Files).isEmpty());

        // The bus comes back before the store below looks for it. Restarting the keyring then
        // serves the three faults alike, as it also undoes the lock.
        noBus.reset();
        m_service.stopKeyring();
        ASSERT_TRUE(m_service.startKeyring()) << "the same keyring, unlocked again";
        KeyStore back(moved.path());
        EXPECT_EQ(back.home(), KeyStore::Home::SecretService);
        EXPECT_EQ(back.find(kClass, kType, "Tavro.private")->data, m_keys.privateKey);
    }
}

TEST_F(SecretServiceKeyStoreTest, AKeyringThatDoesNotAnswerIsGivenUpNotWaitedFor)
{
    QTemporaryDir moved;
    {
        KeyStore store(moved.path());
        addItems(store);
    }
    // The keyring is paused after the items are stored, so the folder above counts as moved while
    // the fixture's own folder has no keys yet and falls back to files.
    m_service.pauseKeyring();
    KeyStore files(storeDir());
    EXPECT_EQ(files.home(), KeyStore::Home::Files);
    KeyStore refused(moved.path());
    EXPECT_EQ(refused.home(), KeyStore::Home::None);
    m_service.resumeKeyring();
    // Giving up was not recorded as a loss: the same folder finds its key once the keyring
    // answers.
    EXPECT_EQ(KeyStore(moved.path()).find(kClass, kType, "Tavro.private")->data, m_keys.privateKey);
}

TEST_F(SecretServiceKeyStoreTest, ALockMidRunRefusesWritesAndKeepsWhatIsHeld)
{
    KeyStore store(storeDir());
    auto references = addItems(store);
    // The lock falls while the store is open, so this covers a running store and not the choice
    // made at the start.
    ASSERT_TRUE(m_service.lockDefaultCollection());
    EXPECT_FALSE(store.replace({ kClass, kType, kPeerTag, "new key" }));
    EXPECT_FALSE(store.add({ kClass, kType, "peer.other@example.org.public", "new key" }));
    EXPECT_FALSE(store.remove(kClass, kType, "Tavro.private")) << "a half that stays is not dropped";
    // The refused calls must have changed nothing: the workstation key keeps its old bytes and
    // reference, and the private key is still usable although the collection is locked.
    expectItems(store, references);
}

} // namespace
