// The device's RSA key pair and the workstations' public keys in the key
// store, and the primitives the workstation envelope is made of: RSA
// PKCS #1 v1.5 encryption and SHA-1 signatures, AES-128-CBC, fresh
// 16-byte values. Class operations only; safe on any thread.
#pragma once

#include "Platform/Security/RsaKey.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

// A usable key, valid while the process runs.
using KeyRef = std::shared_ptr<RsaKey>;

class CryptoUtilities
{
public:
    static bool generateRSAKeyPair(const QString &keyName);
    static bool isRSAKeyPairAvailable(const QString &keyName);
    static KeyRef getRSAPublicKeyRef(const QString &keyName);
    static KeyRef getRSAPrivateKeyRef(const QString &keyName);
    static std::optional<QByteArray> getPublicKey(const QString &keyName);
    static std::optional<QString> getB64EncodedPublicKey(const QString &keyName);

    // Replaces any key of that JID; gives the new item's persistent reference.
    static std::optional<QByteArray> addPeerPublicKey(const QString &bareJid, const QByteArray &keyBits);
    static void removePeerPublicKey(const QString &bareJid);
    static KeyRef getKeyRefWithPersistentKeyRef(const QByteArray &persistentRef);

    static std::optional<QByteArray> encryptDataWithRSA(const KeyRef &publicKey, const QByteArray &data);
    static std::optional<QByteArray> decryptDataWithRSA(const QString &keyName, const QByteArray &cipher);
    static std::optional<QByteArray> encryptStringWithRSA(const KeyRef &publicKey, const QString &text);

    static QByteArray getSHA1HashBytes(const QByteArray &data);
    static std::optional<QByteArray> getSignatureForData(const QByteArray &data, const QString &keyName);
    static bool verifySignature(const QByteArray &data, const KeyRef &publicKey, const QByteArray &signature);

    static std::optional<QByteArray> encryptDataWithAES(
        const QByteArray &data, const QByteArray &iv, const QByteArray &key);
    static std::optional<QByteArray> decryptDataWithAES(
        const QByteArray &cipher, const QByteArray &iv, const QByteArray &key);

    static std::optional<QByteArray> generateGUID();
    static std::optional<QByteArray> generateRandomAESKey(bool forIv);

    // The key store's item class and key type of every item made here.
    static const QString kItemClass;
    static const QString kKeyType;
};
