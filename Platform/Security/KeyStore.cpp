/*
 * Stores each item as a CBOR file named after a random 16-byte reference, and answers lookups from
 * maps in memory. The folder is read once, on first use; after that, writes and removals change
 * disk and maps together. Public methods take m_mutex once and then call the Locked helpers, which
 * expect it to be held and must not lock it again. Class, type and tag together identify an item,
 * while the reference names one stored version of it.
 */
#include "Platform/Security/KeyStore.h"

#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/DurableFile.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Security/Digest.h"

#include <QCborMap>
#include <QDir>
#include <QFile>

namespace
{

std::mutex g_sharedMutex;
std::unique_ptr<KeyStore> g_shared;

constexpr qint64 kMaxItemFileSize = 64 * 1024;

const QString kClass = QStringLiteral("class");
const QString kType = QStringLiteral("type");
const QString kTag = QStringLiteral("tag");
const QString kData = QStringLiteral("data");
// Counts the replacements of an item, so that after a kill between writing
// a replacement and removing the item it replaces, the newer one is kept.
const QString kGeneration = QStringLiteral("generation");

struct StoredItem {
    KeyStore::Item item;
    qint64 generation = 0;
};

// Gives no result unless all four fields are present with the right type. The size is checked
// before reading, so an oversized file is never loaded.
std::optional<StoredItem> readItem(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxItemFileSize) return std::nullopt;
    auto value = KeyedUnarchiver::decodeCbor(file.readAll());
    if (!value || !value->isMap()) return std::nullopt;
    QCborMap map = value->toMap();
    if (!map.value(kClass).isString() || !map.value(kType).isString() || !map.value(kTag).isByteArray()
        || !map.value(kData).isByteArray())
        return std::nullopt;
    // A file without a generation counts as generation 0, the same as a newly added item.
    return StoredItem { { map.value(kClass).toString(), map.value(kType).toString(),
                            map.value(kTag).toByteArray(), map.value(kData).toByteArray() },
        map.value(kGeneration).toInteger(0) };
}

} // namespace

KeyStore &KeyStore::shared()
{
    std::lock_guard<std::mutex> locker(g_sharedMutex);
    if (!g_shared) g_shared = std::make_unique<KeyStore>(AppPaths::keyStoreDirectory());
    return *g_shared;
}

// References returned earlier by shared() dangle after this; the next shared() builds a new store
// that reads its folder afresh.
void KeyStore::resetShared()
{
    std::lock_guard<std::mutex> locker(g_sharedMutex);
    g_shared.reset();
}

KeyStore::KeyStore(const QString &directory)
    : m_directory(directory)
{
}

QString KeyStore::pathFor(const QByteArray &reference) const
{
    return m_directory + QLatin1Char('/') + QString::fromLatin1(reference.toHex()) + QStringLiteral(".item");
}

void KeyStore::loadLocked() const
{
    if (m_loaded) return;
    // Set before the loop because findLocked, called below, calls loadLocked again; setting it
    // afterwards would recurse without end.
    m_loaded = true;
    // Every write of this store waits for this first load, so what a killed
    // run left half-written can go.
    DurableFile::removeStaleTemporaries(m_directory);
    QDir dir(m_directory);
    const QStringList names = dir.entryList({ QStringLiteral("*.item") }, QDir::Files);
    for (const QString &name : names) {
        // Dropping the 5 characters of ".item" leaves the hex digits. A valid name has 32 of them,
        // giving 16 bytes; other files are left alone.
        QByteArray reference = QByteArray::fromHex(name.left(name.size() - 5).toLatin1());
        if (reference.size() != 16) continue;
        auto stored = readItem(dir.filePath(name));
        if (!stored) {
            Log::line(QStringLiteral("Key store: skipped an unreadable item file."));
            continue;
        }
        auto same = findLocked(stored->item.itemClass, stored->item.keyType, stored->item.tag);
        // Two files for one item mean a replacement was cut short. With generations 3 and 4, the
        // file with 4 survives whichever is read first: 3 is deleted here if it comes second, or
        // by the next branch if it came first. On a tie the one already loaded stays.
        if (same && m_generations[*same] >= stored->generation) {
            QFile::remove(dir.filePath(name)); // replaced by the one kept
            continue;
        }
        if (same) {
            QFile::remove(pathFor(*same));
            m_items.erase(*same);
            m_generations.erase(*same);
        }
        m_items.emplace(reference, stored->item);
        m_generations[reference] = stored->generation;
    }
}

// A linear search, since the maps are keyed by reference and not by class, type and tag.
std::optional<QByteArray> KeyStore::findLocked(
    const QString &itemClass, const QString &keyType, const QByteArray &tag) const
{
    loadLocked();
    for (const auto &entry : m_items)
        if (entry.second.itemClass == itemClass && entry.second.keyType == keyType && entry.second.tag == tag)
            return entry.first;
    return std::nullopt;
}

// Refuses an item whose class, type and tag are already stored; replace is the call that
// overwrites.
std::optional<QByteArray> KeyStore::add(const Item &item)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (findLocked(item.itemClass, item.keyType, item.tag)) return std::nullopt;
    return writeLocked(item, 0);
}

// The result is a new reference, and the old one stops resolving once its item is removed.
std::optional<QByteArray> KeyStore::replace(const Item &item)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    auto old = findLocked(item.itemClass, item.keyType, item.tag);
    auto reference = writeLocked(item, old ? m_generations[*old] + 1 : 0);
    // The old item goes only after the new file is written, so a failed write leaves it usable. If
    // the process dies between the two steps, the higher generation settles it at the next load.
    if (reference && old) removeLocked(*old);
    return reference;
}

std::optional<QByteArray> KeyStore::writeLocked(const Item &item, qint64 generation)
{
    auto reference = SecureRandom::bytes(16);
    if (!reference || !AppPaths::makePrivateDirectory(m_directory)) return std::nullopt;
    QCborMap map;
    map.insert(kClass, item.itemClass);
    map.insert(kType, item.keyType);
    map.insert(kTag, item.tag);
    map.insert(kData, item.data);
    map.insert(kGeneration, generation);
    if (!DurableFile::write(pathFor(*reference), QCborValue(map).toCbor())) {
        Log::line(QStringLiteral("Key store: could not write an item."));
        return std::nullopt;
    }
    // The maps change only after the file is written, so memory never lists an item that failed to
    // reach the disk.
    m_items.emplace(*reference, item);
    m_generations[*reference] = generation;
    return reference;
}

std::optional<KeyStore::Item> KeyStore::find(
    const QString &itemClass, const QString &keyType, const QByteArray &tag) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    auto reference = findLocked(itemClass, keyType, tag);
    if (!reference) return std::nullopt;
    return m_items.at(*reference);
}

bool KeyStore::remove(const QString &itemClass, const QString &keyType, const QByteArray &tag)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    auto reference = findLocked(itemClass, keyType, tag);
    if (!reference) return false;
    removeLocked(*reference);
    return true;
}

// Syncing the folder makes the deletion last through a power loss. The parsed key is dropped too,
// though callers that still hold its shared pointer keep a usable key.
void KeyStore::removeLocked(const QByteArray &reference)
{
    if (QFile::remove(pathFor(reference))) DurableFile::syncDirectory(m_directory);
    m_items.erase(reference);
    m_generations.erase(reference);
    m_keys.erase(reference);
}

std::optional<QByteArray> KeyStore::persistentReference(
    const QString &itemClass, const QString &keyType, const QByteArray &tag) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return findLocked(itemClass, keyType, tag);
}

std::optional<KeyStore::Item> KeyStore::itemForPersistentReference(const QByteArray &reference) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    loadLocked();
    auto it = m_items.find(reference);
    if (it == m_items.end()) return std::nullopt;
    return it->second;
}

std::shared_ptr<RsaKey> KeyStore::rsaKey(const QByteArray &reference, bool isPrivate) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    loadLocked();
    auto item = m_items.find(reference);
    if (item == m_items.end()) return nullptr;
    auto cached = m_keys.find(reference);
    if (cached != m_keys.end()) return cached->second;
    auto key = isPrivate ? RsaKey::fromPrivatePkcs1(item->second.data)
                         : RsaKey::fromPublicPkcs1(item->second.data);
    // Only a successful parse is cached; after a failure the next call parses the stored bytes
    // again.
    if (key) m_keys.emplace(reference, key);
    return key;
}
