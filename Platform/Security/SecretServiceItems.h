// The key store's items in the desktop's Secret Service (libsecret; the
// store behind GNOME Keyring and KWallet), created in its default
// collection. Each item carries the attributes of one schema: the
// application, the store (one per data folder), the item's class, type and
// tag, its reference and generation; the secret is the item's data.
// No call ever shows a prompt (an operation that needs one fails, as on a
// locked collection) and every call is bounded in time: a service that does
// not answer in time is not called again. The key store serialises the calls.
#pragma once

#include "Platform/Security/KeyStoreItem.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

class SecretServiceItems
{
public:
    // The session's bus, without starting one: DBUS_SESSION_BUS_ADDRESS, else
    // the socket $XDG_RUNTIME_DIR/bus. No result when the session has none.
    static std::optional<QString> sessionBusAddress();

    // Connects through the session's bus and checks that the default
    // collection exists and is unlocked. No result, with the reason in why,
    // when the session has no bus or the service cannot be used.
    static std::unique_ptr<SecretServiceItems> open(const QByteArray &storeId, QString *why);
    ~SecretServiceItems();

    // Every item of the store, with its secret; no result when any of them
    // cannot be read.
    std::optional<std::vector<StoredKeyStoreItem>> load(QString *why);
    // Creates the item, then reads it back and compares it whole: true only
    // when the service holds exactly this item. An item that reads back
    // different is removed again.
    bool create(const StoredKeyStoreItem &stored, QString *why);
    // Removes the store's item with that reference; true when none is left.
    bool remove(const QByteArray &reference, QString *why);

    struct Handles;

private:
    explicit SecretServiceItems(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> m;
};
