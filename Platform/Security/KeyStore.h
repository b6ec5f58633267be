// A file-backed key store in place of a platform keychain: items found by
// item class, key type and application tag, each with a persistent reference
// that survives a restart and stops working once the item is removed.
// One file per item in a 0700 folder, files 0600, written atomically; file
// names are random references, never tags (tags hold JIDs from the network).
// Safe to call from several threads.
#pragma once

#include "Platform/Security/RsaKey.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class KeyStore
{
public:
    struct Item {
        QString itemClass;
        QString keyType;
        QByteArray tag;
        QByteArray data;
    };

    // The store of the current data folder (AppPaths).
    static KeyStore &shared();
    static void resetShared(); // tests: the next shared() reads the current data folder

    explicit KeyStore(const QString &directory);

    // No result when an item with that class, type and tag already exists
    // or the item cannot be written.
    std::optional<QByteArray> add(const Item &item);
    // Puts the item in place of any item with its class, type and tag, in one
    // step: another thread finds either the old item or the new one, never
    // none. The old item stays when the new one cannot be written.
    std::optional<QByteArray> replace(const Item &item);
    std::optional<Item> find(const QString &itemClass, const QString &keyType, const QByteArray &tag) const;
    bool remove(const QString &itemClass, const QString &keyType, const QByteArray &tag);

    std::optional<QByteArray> persistentReference(
        const QString &itemClass, const QString &keyType, const QByteArray &tag) const;
    std::optional<Item> itemForPersistentReference(const QByteArray &reference) const;

    // The item's data parsed as an RSA key (public PKCS #1, or private
    // PKCS #1 when isPrivate), parsed once and cached.
    std::shared_ptr<RsaKey> rsaKey(const QByteArray &reference, bool isPrivate) const;

private:
    void loadLocked() const;
    std::optional<QByteArray> writeLocked(const Item &item, qint64 generation);
    void removeLocked(const QByteArray &reference);
    std::optional<QByteArray> findLocked(
        const QString &itemClass, const QString &keyType, const QByteArray &tag) const;
    QString pathFor(const QByteArray &reference) const;

    QString m_directory;
    mutable std::mutex m_mutex; // std::mutex: ThreadSanitizer sees it, not Qt's futex
    mutable bool m_loaded = false;
    mutable std::map<QByteArray, Item> m_items;
    mutable std::map<QByteArray, qint64> m_generations;
    mutable std::map<QByteArray, std::shared_ptr<RsaKey>> m_keys;
};
