#include "Platform/Security/KeyStore.h"

#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Security/Digest.h"

#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace
{

QMutex g_sharedMutex;
std::unique_ptr<KeyStore> g_shared;

constexpr qint64 kMaxItemFileSize = 64 * 1024;
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

const QString kClass = QStringLiteral("class");
const QString kType = QStringLiteral("type");
const QString kTag = QStringLiteral("tag");
const QString kData = QStringLiteral("data");

std::optional<KeyStore::Item> readItem(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxItemFileSize) return std::nullopt;
    auto value = KeyedUnarchiver::decodeCbor(file.readAll());
    if (!value || !value->isMap()) return std::nullopt;
    QCborMap map = value->toMap();
    if (!map.value(kClass).isString() || !map.value(kType).isString() || !map.value(kTag).isByteArray()
        || !map.value(kData).isByteArray())
        return std::nullopt;
    return KeyStore::Item { map.value(kClass).toString(), map.value(kType).toString(),
        map.value(kTag).toByteArray(), map.value(kData).toByteArray() };
}

} // namespace

KeyStore &KeyStore::shared()
{
    QMutexLocker locker(&g_sharedMutex);
    if (!g_shared) g_shared = std::make_unique<KeyStore>(AppPaths::keyStoreDirectory());
    return *g_shared;
}

void KeyStore::resetShared()
{
    QMutexLocker locker(&g_sharedMutex);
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
    m_loaded = true;
    QDir dir(m_directory);
    const QStringList names = dir.entryList({ QStringLiteral("*.item") }, QDir::Files);
    for (const QString &name : names) {
        QByteArray reference = QByteArray::fromHex(name.left(name.size() - 5).toLatin1());
        if (reference.size() != 16) continue;
        if (auto item = readItem(dir.filePath(name)))
            m_items.emplace(reference, *item);
        else
            Log::line(QStringLiteral("Key store: skipped an unreadable item file."));
    }
}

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
    QMutexLocker locker(&m_mutex);
    if (findLocked(item.itemClass, item.keyType, item.tag)) return std::nullopt;
    return writeLocked(item);
}

std::optional<QByteArray> KeyStore::replace(const Item &item)
{
    QMutexLocker locker(&m_mutex);
    auto old = findLocked(item.itemClass, item.keyType, item.tag);
    auto reference = writeLocked(item);
    if (reference && old) removeLocked(*old);
    return reference;
}

std::optional<QByteArray> KeyStore::writeLocked(const Item &item)
{
    auto reference = SecureRandom::bytes(16);
    if (!reference || !AppPaths::makePrivateDirectory(m_directory)) return std::nullopt;
    QCborMap map;
    map.insert(kClass, item.itemClass);
    map.insert(kType, item.keyType);
    map.insert(kTag, item.tag);
    map.insert(kData, item.data);
    QSaveFile file(pathFor(*reference));
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnly)) {
        Log::line(QStringLiteral("Key store: could not write an item."));
        return std::nullopt;
    }
    file.write(QCborValue(map).toCbor());
    if (!file.commit()) {
        Log::line(QStringLiteral("Key store: could not write an item."));
        return std::nullopt;
    }
    QFile::setPermissions(pathFor(*reference), kOwnerOnly);
    m_items.emplace(*reference, item);
    return reference;
}

std::optional<KeyStore::Item> KeyStore::find(
    const QString &itemClass, const QString &keyType, const QByteArray &tag) const
{
    QMutexLocker locker(&m_mutex);
    auto reference = findLocked(itemClass, keyType, tag);
    if (!reference) return std::nullopt;
    return m_items.at(*reference);
}

bool KeyStore::remove(const QString &itemClass, const QString &keyType, const QByteArray &tag)
{
    QMutexLocker locker(&m_mutex);
    auto reference = findLocked(itemClass, keyType, tag);
    if (!reference) return false;
    removeLocked(*reference);
    return true;
}

void KeyStore::removeLocked(const QByteArray &reference)
{
    QFile::remove(pathFor(reference));
    m_items.erase(reference);
    m_keys.erase(reference);
}

std::optional<QByteArray> KeyStore::persistentReference(
    const QString &itemClass, const QString &keyType, const QByteArray &tag) const
{
    QMutexLocker locker(&m_mutex);
    return findLocked(itemClass, keyType, tag);
}

std::optional<KeyStore::Item> KeyStore::itemForPersistentReference(const QByteArray &reference) const
{
    QMutexLocker locker(&m_mutex);
    loadLocked();
    auto it = m_items.find(reference);
    if (it == m_items.end()) return std::nullopt;
    return it->second;
}

std::shared_ptr<RsaKey> KeyStore::rsaKey(const QByteArray &reference, bool isPrivate) const
{
    QMutexLocker locker(&m_mutex);
    loadLocked();
    auto item = m_items.find(reference);
    if (item == m_items.end()) return nullptr;
    auto cached = m_keys.find(reference);
    if (cached != m_keys.end()) return cached->second;
    auto key = isPrivate ? RsaKey::fromPrivatePkcs1(item->second.data)
                         : RsaKey::fromPublicPkcs1(item->second.data);
    if (key) m_keys.emplace(reference, key);
    return key;
}
