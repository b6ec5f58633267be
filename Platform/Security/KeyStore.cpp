/*
 * Keeps small secret items, each found by class, type and tag or by a random 16-byte reference, in
 * files of the data folder or in the Secret Service. The first call that needs an item loads the
 * files, reads the folder's record and settles on one home; from then on lookups are answered from
 * memory, and changes go to the home and the maps. Methods ending in Locked expect m_mutex to be
 * held. A replacement is stored before its predecessor is removed, and generation numbers decide
 * between the two if a load finds both.
 */
#include "Platform/Security/KeyStore.h"

#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/DurableFile.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Security/Digest.h"
#include "Platform/Security/SecretServiceItems.h"

#include <QCborMap>
#include <QDir>
#include <QFile>

namespace
{

std::mutex g_sharedMutex;
std::unique_ptr<KeyStore> g_shared;

constexpr qint64 kMaxItemFileSize = 64 * 1024;

// These names are the stored format of an item file: renaming one makes readItem refuse the files
// already written.
const QString kClass = QStringLiteral("class");
const QString kType = QStringLiteral("type");
const QString kTag = QStringLiteral("tag");
const QString kData = QStringLiteral("data");
// Counts the replacements of an item, so that after a kill between writing
// a replacement and removing the item it replaces, the newer one is kept.
const QString kGeneration = QStringLiteral("generation");

using StoredItem = StoredKeyStoreItem;

// The reference in the result stays empty, because the file's content does not hold it;
// loadFilesLocked takes it from the file name.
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
    // An item without a generation counts as 0, so it loses to a replacement, which replace
    // numbers from 1 upwards.
    return StoredItem { { map.value(kClass).toString(), map.value(kType).toString(),
                            map.value(kTag).toByteArray(), map.value(kData).toByteArray() },
        {}, map.value(kGeneration).toInteger(0) };
}

// The record of a data folder whose items go to the Secret Service: its
// store there (random, so a moved folder still finds its items) and whether
// its items have left the files. Written before the first item is created
// there, and marked moved before the first item file is removed.
const QString kMarkerName = QStringLiteral("secret-service");
const QString kStore = QStringLiteral("store");
const QString kMoved = QStringLiteral("moved");

struct Marker {
    QByteArray store;
    bool moved = false;
};

std::optional<Marker> readMarker(const QString &path)
{
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxItemFileSize) {
        auto value = KeyedUnarchiver::decodeCbor(file.readAll());
        // toByteArray gives an empty array for an absent or differently typed value, so the length
        // check covers those cases too.
        if (value && value->isMap() && value->toMap().value(kStore).toByteArray().size() == 16
            && value->toMap().value(kMoved).isBool())
            return Marker { value->toMap().value(kStore).toByteArray(),
                value->toMap().value(kMoved).toBool() };
    }
    Log::line(
        QStringLiteral("Key store: the record of the Secret Service in the data folder is unreadable."));
    return std::nullopt;
}

bool writeMarker(const QString &directory, const Marker &marker)
{
    QCborMap map;
    map.insert(kStore, marker.store);
    map.insert(kMoved, marker.moved);
    return AppPaths::makePrivateDirectory(directory)
        && DurableFile::write(directory + QLatin1Char('/') + kMarkerName, QCborValue(map).toCbor());
}

} // namespace

KeyStore &KeyStore::shared()
{
    std::lock_guard<std::mutex> locker(g_sharedMutex);
    if (!g_shared) g_shared = std::make_unique<KeyStore>(AppPaths::keyStoreDirectory());
    return *g_shared;
}

// Destroys the store, so a reference got from shared() earlier must not be used afterwards.
void KeyStore::resetShared()
{
    std::lock_guard<std::mutex> locker(g_sharedMutex);
    g_shared.reset();
}

KeyStore::KeyStore(const QString &directory)
    : m_directory(directory)
{
}

KeyStore::~KeyStore() = default;

// Hex makes the random bytes a valid file name: 16 bytes become 32 digits, and loadFilesLocked
// gets them back by cutting the 5 characters of ".item".
QString KeyStore::pathFor(const QByteArray &reference) const
{
    return m_directory + QLatin1Char('/') + QString::fromLatin1(reference.toHex()) + QStringLiteral(".item");
}

void KeyStore::loadLocked() const
{
    if (m_loaded) return;
    // Set before the work, not after: loading calls findLocked, which calls loadLocked again and
    // would otherwise recurse without end.
    m_loaded = true;
    loadFilesLocked();
    chooseHomeLocked();
}

void KeyStore::loadFilesLocked() const
{
    // Every write of this store waits for this first load, so what a killed
    // run left half-written can go.
    DurableFile::removeStaleTemporaries(m_directory);
    QDir dir(m_directory);
    const QStringList names = dir.entryList({ QStringLiteral("*.item") }, QDir::Files);
    for (const QString &name : names) {
        QByteArray reference = QByteArray::fromHex(name.left(name.size() - 5).toLatin1());
        // fromHex skips characters that are not hex digits, so the length is what rules out a
        // foreign *.item file.
        if (reference.size() != 16) continue;
        auto stored = readItem(dir.filePath(name));
        if (!stored) {
            Log::line(QStringLiteral("Key store: skipped an unreadable item file."));
            continue;
        }
        auto same = findLocked(stored->item.itemClass, stored->item.keyType, stored->item.tag);
        // Files come in an order unrelated to their age. With generation 2 kept and 1 just read,
        // the file just read goes; with 1 kept and 2 read, the kept one goes. On a tie the one met
        // first stays.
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

// Service usable and record marked moved: adopt what it holds. Usable but not marked: move the
// files over, or stay with files if that fails. Unusable but marked: no home, nothing is read or
// stored. Neither: files.
void KeyStore::chooseHomeLocked() const
{
    const auto marker = readMarker(m_directory + QLatin1Char('/') + kMarkerName);
    const bool keysAreInService = marker && marker->moved;
    // A recorded store name is reused, so a move cut short finds its own copies again. Without
    // random bytes the length check below fails and why keeps its first text.
    const QByteArray storeId = marker ? marker->store : SecureRandom::bytes(16).value_or(QByteArray());
    QString why = QStringLiteral("no random store name");
    std::unique_ptr<SecretServiceItems> service;
    if (storeId.size() == 16) service = SecretServiceItems::open(storeId, &why);
    // An empty list means the service answered and holds nothing for this store; only no result
    // counts as unusable.
    std::optional<std::vector<StoredItem>> held;
    if (service) held = service->load(&why);

    if (held && keysAreInService) {
        adoptLocked(*service, *held);
    } else if (held && !moveFilesLocked(*service, *held, storeId, &why)) {
        Log::line(QStringLiteral("Key store: could not move the keys into the Secret Service (%1); "
                                 "keys stay in files in the data folder.")
                      .arg(why));
        return;
    }
    if (held) {
        m_home = Home::SecretService;
        m_secrets = std::move(service);
        Log::line(QStringLiteral("Key store: keys are kept in the Secret Service's default collection."));
    } else if (keysAreInService) {
        m_home = Home::None;
        // Item files still in the folder are forgotten in memory but not deleted; adoptLocked
        // deals with them at a later load that reaches the service.
        m_items.clear();
        m_generations.clear();
        Log::line(QStringLiteral("Key store: the keys of this data folder are in the Secret Service, which "
                                 "cannot be used now (%1); no key is read or stored.")
                      .arg(why));
    } else {
        Log::line(QStringLiteral("Key store: no usable Secret Service (%1); keys are kept in files in the "
                                 "data folder.")
                      .arg(why));
    }
}

// A false return leaves every item file in place, so the move can be tried again at the next load.
bool KeyStore::moveFilesLocked(SecretServiceItems &service, const std::vector<StoredItem> &held,
    const QByteArray &storeId, QString *why) const
{
    // Until the record says moved, the files are what holds: what the service
    // has of this store is a copy from a move cut short, kept only where it is
    // exactly a file's item.
    if (!writeMarker(m_directory, { storeId, false })) {
        *why = QStringLiteral("the data folder cannot be written");
        return false;
    }
    // Used as a set: the references whose copy in the service equals the file's item in content
    // and generation, and so need not be created again.
    std::map<QByteArray, bool> copied;
    for (const StoredItem &stored : held) {
        auto file = m_items.find(stored.reference);
        if (file != m_items.end() && file->second == stored.item
            && m_generations[stored.reference] == stored.generation)
            copied[stored.reference] = true;
        else if (!service.remove(stored.reference, why))
            return false;
    }
    for (const auto &entry : m_items) {
        if (copied.count(entry.first)) continue;
        if (!service.create({ entry.second, entry.first, m_generations[entry.first] }, why)) return false;
    }
    // From this write on the service is what holds. A kill before it leaves all files valid; one
    // after it leaves files that adoptLocked clears at the next load.
    if (!writeMarker(m_directory, { storeId, true })) {
        *why = QStringLiteral("the data folder cannot be written");
        return false;
    }
    for (const auto &entry : m_items)
        removeItemFileLocked(entry.first);
    if (!m_items.empty())
        Log::line(QStringLiteral("Key store: moved %1 items from the data folder into the Secret Service.")
                      .arg(m_items.size()));
    return true;
}

// The service's items are taken in first and the files compared with them afterwards, so a file
// can fill a gap but never replaces what the service holds.
void KeyStore::adoptLocked(SecretServiceItems &service, const std::vector<StoredItem> &held) const
{
    const std::map<QByteArray, Item> files = std::move(m_items);
    const std::map<QByteArray, qint64> fileGenerations = std::move(m_generations);
    // A moved-from map has unspecified content, and findLocked must see only the service's items
    // from here on.
    m_items.clear();
    m_generations.clear();
    for (const StoredItem &stored : held) {
        // Two items of one tag: a replacement cut short; the newer one holds.
        auto same = findLocked(stored.item.itemClass, stored.item.keyType, stored.item.tag);
        QString why;
        // A failed removal is not fatal here: the older item is met again at the next load and
        // loses again.
        if (same && m_generations[*same] >= stored.generation) {
            service.remove(stored.reference, &why);
            continue;
        }
        if (same) {
            service.remove(*same, &why);
            m_items.erase(*same);
            m_generations.erase(*same);
        }
        m_items.emplace(stored.reference, stored.item);
        m_generations[stored.reference] = stored.generation;
    }
    // Files left by a move cut short between its record and its last removal.
    for (const auto &file : files) {
        auto kept = m_items.find(file.first);
        const qint64 generation = fileGenerations.at(file.first);
        QString why;
        if (kept != m_items.end() && kept->second == file.second && m_generations[file.first] == generation) {
            removeItemFileLocked(file.first);
        } else if (!findLocked(file.second.itemClass, file.second.keyType, file.second.tag)
            && service.create({ file.second, file.first, generation }, &why)) {
            m_items.emplace(file.first, file.second);
            m_generations[file.first] = generation;
            removeItemFileLocked(file.first);
        } else {
            // why is still empty when create was not tried, which tells the two reasons apart.
            Log::line(
                QStringLiteral("Key store: an item file of the data folder was not moved into the Secret "
                               "Service and is left in place unused (%1).")
                    .arg(why.isEmpty() ? QStringLiteral("the service holds another item of its tag") : why));
        }
    }
}

// The folder is synced after a deletion so that the file does not come back after a power loss.
void KeyStore::removeItemFileLocked(const QByteArray &reference) const
{
    if (QFile::remove(pathFor(reference))) DurableFile::syncDirectory(m_directory);
}

// Loads on first use, so callers that start here need no loadLocked of their own. The first match
// is the only one: loading drops doubles, and add and replace keep one item in memory for a class,
// type and tag.
std::optional<QByteArray> KeyStore::findLocked(
    const QString &itemClass, const QString &keyType, const QByteArray &tag) const
{
    loadLocked();
    for (const auto &entry : m_items)
        if (entry.second.itemClass == itemClass && entry.second.keyType == keyType && entry.second.tag == tag)
            return entry.first;
    return std::nullopt;
}

std::optional<QByteArray> KeyStore::add(const Item &item)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (findLocked(item.itemClass, item.keyType, item.tag)) return std::nullopt;
    return writeLocked(item, 0);
}

// The new item gets a new reference, so one kept from before no longer finds anything. If the
// write fails, the old item stays in use.
std::optional<QByteArray> KeyStore::replace(const Item &item)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    auto old = findLocked(item.itemClass, item.keyType, item.tag);
    // Written before the old item is removed, so a kill in between leaves two items, not none: of
    // generations 4 and 5 the next load keeps 5.
    auto reference = writeLocked(item, old ? m_generations[*old] + 1 : 0);
    // An old item that stays behind loses to the newer generation at the next load.
    if (reference && old) removeLocked(*old, false);
    return reference;
}

// m_home must be settled before this runs; add and replace see to that through findLocked. The
// maps change only once the home has taken the item, so memory lists nothing that was not stored.
std::optional<QByteArray> KeyStore::writeLocked(const Item &item, qint64 generation)
{
    auto reference = SecureRandom::bytes(16);
    if (!reference) return std::nullopt;
    if (m_home == Home::None) {
        Log::line(QStringLiteral("Key store: an item is not stored: the Secret Service that holds this data "
                                 "folder's keys cannot be used."));
        return std::nullopt;
    }
    if (m_home == Home::SecretService) {
        QString why;
        if (!m_secrets->create({ item, *reference, generation }, &why)) {
            Log::line(
                QStringLiteral("Key store: could not store an item in the Secret Service (%1).").arg(why));
            return std::nullopt;
        }
        m_items.emplace(*reference, item);
        m_generations[*reference] = generation;
        return reference;
    }
    if (!AppPaths::makePrivateDirectory(m_directory)) return std::nullopt;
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
    return removeLocked(*reference, true);
}

// keepWhenNotRemoved matters when the service refuses: remove passes true, so the item stays in
// memory and the caller gets false; replace passes false, as the new item has already taken the
// old one's place.
bool KeyStore::removeLocked(const QByteArray &reference, bool keepWhenNotRemoved)
{
    if (m_home == Home::SecretService) {
        QString why;
        if (!m_secrets->remove(reference, &why)) {
            Log::line(
                QStringLiteral("Key store: could not remove an item from the Secret Service (%1).").arg(why));
            // A key pair's half that stays must not be taken for a new one's.
            if (keepWhenNotRemoved) return false;
        }
    } else {
        removeItemFileLocked(reference);
    }
    m_items.erase(reference);
    m_generations.erase(reference);
    m_keys.erase(reference);
    return true;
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
    // This path does not go through findLocked, so it has to ask for the load itself.
    loadLocked();
    auto it = m_items.find(reference);
    if (it == m_items.end()) return std::nullopt;
    return it->second;
}

KeyStore::Home KeyStore::home() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    loadLocked();
    return m_home;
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
    // A failed parse is not cached, so the next call parses the data again.
    if (key) m_keys.emplace(reference, key);
    return key;
}
