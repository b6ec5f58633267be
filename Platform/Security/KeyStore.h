// The key store in place of a platform keychain: items found by item class,
// key type and application tag, each with a persistent reference that
// survives a restart and stops working once the item is removed.
// The items are kept in the desktop's Secret Service when the session has a
// usable one (SecretServiceItems); otherwise in the data folder, one file per
// item in a 0700 folder, files 0600, written atomically; file names are
// random references, never tags (tags hold JIDs from the network). Items
// found in files while the Secret Service is usable are moved into it; once
// moved, a data folder's keys are never written to files again, so a run
// without the Secret Service then keeps no keys. Safe to call from several
// threads.
#pragma once

#include "Platform/Security/KeyStoreItem.h"
#include "Platform/Security/RsaKey.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class SecretServiceItems;

class KeyStore
{
public:
    using Item = KeyStoreItem;
    // Where the items of this run are kept: decided at the first call, logged
    // once. None: they are in a Secret Service that cannot be used now.
    enum class Home { Files, SecretService, None };

    // The store of the current data folder (AppPaths).
    static KeyStore &shared();
    static void resetShared(); // tests: the next shared() reads the current data folder

    explicit KeyStore(const QString &directory);
    ~KeyStore();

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

    Home home() const;

private:
    void loadLocked() const;
    void loadFilesLocked() const;
    void chooseHomeLocked() const;
    bool moveFilesLocked(SecretServiceItems &service, const std::vector<StoredKeyStoreItem> &held,
        const QByteArray &storeId, QString *why) const;
    void adoptLocked(SecretServiceItems &service, const std::vector<StoredKeyStoreItem> &held) const;
    void removeItemFileLocked(const QByteArray &reference) const;
    std::optional<QByteArray> writeLocked(const Item &item, qint64 generation);
    // False when the item could not be removed from where it is kept.
    bool removeLocked(const QByteArray &reference, bool keepWhenNotRemoved);
    std::optional<QByteArray> findLocked(
        const QString &itemClass, const QString &keyType, const QByteArray &tag) const;
    QString pathFor(const QByteArray &reference) const;

    QString m_directory;
    mutable std::mutex m_mutex; // std::mutex: ThreadSanitizer sees it, not Qt's futex
    mutable bool m_loaded = false;
    mutable Home m_home = Home::Files;
    mutable std::unique_ptr<SecretServiceItems> m_secrets;
    mutable std::map<QByteArray, Item> m_items;
    mutable std::map<QByteArray, qint64> m_generations;
    mutable std::map<QByteArray, std::shared_ptr<RsaKey>> m_keys;
};
