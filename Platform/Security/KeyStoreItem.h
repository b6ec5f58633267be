// One item of the key store as kept by either of its homes (the item files
// of the data folder or the desktop's Secret Service).
#pragma once

#include <QByteArray>
#include <QString>

struct KeyStoreItem {
    QString itemClass;
    QString keyType;
    QByteArray tag;
    QByteArray data;
};

// An item with what makes it persistent: its reference (16 random bytes,
// valid across runs) and its generation, which counts the replacements of
// the item so that after a kill between writing a replacement and removing
// the item it replaces, the newer one is kept.
struct StoredKeyStoreItem {
    KeyStoreItem item;
    QByteArray reference;
    qint64 generation = 0;
};

inline bool operator==(const KeyStoreItem &a, const KeyStoreItem &b)
{
    return a.itemClass == b.itemClass && a.keyType == b.keyType && a.tag == b.tag && a.data == b.data;
}
inline bool operator==(const StoredKeyStoreItem &a, const StoredKeyStoreItem &b)
{
    return a.item == b.item && a.reference == b.reference && a.generation == b.generation;
}
