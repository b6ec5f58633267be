/*
 * Keeps RSA keys in the shared key store under tags made from a key name or a JID, and builds the
 * envelope's primitives on them. Signing and RSA decryption look the device's private key up by
 * name on each call, so a pair must have been generated first; RSA encryption and verification
 * take a key the caller already holds. Failures come back as null, an empty optional or false.
 */
#include "Classes/core/CryptoUtilities.h"

#include "Platform/Security/Aes128Cbc.h"
#include "Platform/Security/Digest.h"
#include "Platform/Security/KeyStore.h"

const QString CryptoUtilities::kItemClass = QStringLiteral("key");
const QString CryptoUtilities::kKeyType = QStringLiteral("RSA");

namespace
{

constexpr int kDeviceKeyBits = 1024;
// Encryption and decryption collect each block in a 256-byte area: keys up
// to 2048 bits.
constexpr int kMaxBlockSize = 256;

// Both halves of a pair share one item class and key type, so only the suffix keeps them apart:
// "k" is stored as "k.public" and "k.private".
QByteArray publicTag(const QString &keyName)
{
    return (keyName + QStringLiteral(".public")).toUtf8();
}
QByteArray privateTag(const QString &keyName)
{
    return (keyName + QStringLiteral(".private")).toUtf8();
}
QByteArray peerTag(const QString &bareJid)
{
    return QStringLiteral("peer.%1.public").arg(bareJid).toUtf8();
}

// Goes from tag to persistent reference to key. The caller must pass the isPrivate value that fits
// the half named by the tag.
KeyRef keyForTag(const QByteArray &tag, bool isPrivate)
{
    KeyStore &store = KeyStore::shared();
    auto reference = store.persistentReference(CryptoUtilities::kItemClass, CryptoUtilities::kKeyType, tag);
    if (!reference) return nullptr;
    return store.rsaKey(*reference, isPrivate);
}

} // namespace

bool CryptoUtilities::generateRSAKeyPair(const QString &keyName)
{
    // Generated before anything is removed, so a failure here leaves the existing pair in place.
    auto pair = RsaKey::generate(kDeviceKeyBits);
    if (!pair) return false;
    KeyStore &store = KeyStore::shared();
    // A half left from an old pair would no longer match the new one.
    store.remove(kItemClass, kKeyType, publicTag(keyName));
    store.remove(kItemClass, kKeyType, privateTag(keyName));
    // The old pair has been removed by now, so a failed add leaves the name without a pair and the
    // caller has to generate again.
    if (!store.add({ kItemClass, kKeyType, privateTag(keyName), pair->privatePkcs1() })) return false;
    if (!store.add({ kItemClass, kKeyType, publicTag(keyName), pair->publicPkcs1() })) {
        // Takes the private half out again, so that a failed second add does not leave half a pair
        // behind.
        store.remove(kItemClass, kKeyType, privateTag(keyName));
        return false;
    }
    return true;
}

bool CryptoUtilities::isRSAKeyPairAvailable(const QString &keyName)
{
    return getRSAPublicKeyRef(keyName) && getRSAPrivateKeyRef(keyName);
}

KeyRef CryptoUtilities::getRSAPublicKeyRef(const QString &keyName)
{
    return keyForTag(publicTag(keyName), false);
}
KeyRef CryptoUtilities::getRSAPrivateKeyRef(const QString &keyName)
{
    return keyForTag(privateTag(keyName), true);
}

std::optional<QByteArray> CryptoUtilities::getPublicKey(const QString &keyName)
{
    auto item = KeyStore::shared().find(kItemClass, kKeyType, publicTag(keyName));
    if (!item || item->data.isEmpty()) return std::nullopt;
    return item->data;
}

std::optional<QString> CryptoUtilities::getB64EncodedPublicKey(const QString &keyName)
{
    auto bits = getPublicKey(keyName);
    if (!bits) return std::nullopt;
    return QString::fromLatin1(bits->toBase64());
}

std::optional<QByteArray> CryptoUtilities::addPeerPublicKey(const QString &bareJid, const QByteArray &keyBits)
{
    // Removal and addition in one step: the client thread may be looking the key up meanwhile.
    return KeyStore::shared().replace({ kItemClass, kKeyType, peerTag(bareJid), keyBits });
}

void CryptoUtilities::removePeerPublicKey(const QString &bareJid)
{
    KeyStore::shared().remove(kItemClass, kKeyType, peerTag(bareJid));
}

KeyRef CryptoUtilities::getKeyRefWithPersistentKeyRef(const QByteArray &persistentRef)
{
    return KeyStore::shared().rsaKey(persistentRef, false);
}

std::optional<QByteArray> CryptoUtilities::encryptDataWithRSA(const KeyRef &publicKey, const QByteArray &data)
{
    if (!publicKey || publicKey->blockSize() > kMaxBlockSize) return std::nullopt;
    // PKCS #1 v1.5 padding needs at least 11 bytes of each block. A 1024-bit key has 128-byte
    // blocks and carries 117 bytes in each, so the 32 bytes of IV and key fit in one.
    const int chunk = publicKey->blockSize() - 11;
    if (chunk <= 0) return std::nullopt;
    QByteArray out;
    // With that key, 200 bytes go out as pieces of 117 and 83 and give 256 bytes of cipher. Empty
    // data skips the loop and gives an empty result, not a failure.
    for (int offset = 0; offset < data.size(); offset += chunk) {
        auto block
            = publicKey->encryptBlock(data.constData() + offset, std::min(chunk, data.size() - offset));
        if (!block) return std::nullopt;
        out += *block;
    }
    return out;
}

std::optional<QByteArray> CryptoUtilities::decryptDataWithRSA(
    const QString &keyName, const QByteArray &cipher)
{
    KeyRef key = getRSAPrivateKeyRef(keyName);
    if (!key || key->blockSize() > kMaxBlockSize) return std::nullopt;
    const int block = key->blockSize();
    QByteArray out;
    // Steps by whole cipher blocks, undoing the pieces made by encryptDataWithRSA. One block that
    // fails discards what was decrypted before it.
    for (int offset = 0; offset < cipher.size(); offset += block) {
        auto plain = key->decryptBlock(cipher.constData() + offset, std::min(block, cipher.size() - offset));
        if (!plain) return std::nullopt;
        out += *plain;
    }
    return out;
}

std::optional<QByteArray> CryptoUtilities::encryptStringWithRSA(const KeyRef &publicKey, const QString &text)
{
    return encryptDataWithRSA(publicKey, text.toUtf8());
}

QByteArray CryptoUtilities::getSHA1HashBytes(const QByteArray &data)
{
    return Digest::sha1(data);
}

std::optional<QByteArray> CryptoUtilities::getSignatureForData(const QByteArray &data, const QString &keyName)
{
    KeyRef key = getRSAPrivateKeyRef(keyName);
    if (!key) return std::nullopt;
    return key->signSha1Digest(getSHA1HashBytes(data));
}

bool CryptoUtilities::verifySignature(
    const QByteArray &data, const KeyRef &publicKey, const QByteArray &signature)
{
    // A null key counts as a failed check, so callers can pass on the result of a key lookup
    // without testing it.
    if (!publicKey) return false;
    return publicKey->verifySha1Digest(getSHA1HashBytes(data), signature);
}

std::optional<QByteArray> CryptoUtilities::encryptDataWithAES(
    const QByteArray &data, const QByteArray &iv, const QByteArray &key)
{
    // AES-128 takes a 16-byte key and a 16-byte IV, and only raw pointers are passed on, so a
    // shorter array would be read past its end. Bytes after the sixteenth are ignored.
    if (iv.size() < 16 || key.size() < 16) return std::nullopt;
    return Aes128Cbc::encrypt(data, key.constData(), iv.constData());
}

std::optional<QByteArray> CryptoUtilities::decryptDataWithAES(
    const QByteArray &cipher, const QByteArray &iv, const QByteArray &key)
{
    if (iv.size() < 16 || key.size() < 16) return std::nullopt;
    return Aes128Cbc::decrypt(cipher, key.constData(), iv.constData());
}

std::optional<QByteArray> CryptoUtilities::generateGUID()
{
    // A version 4 UUID from the CSPRNG, in its byte order.
    auto bytes = SecureRandom::bytes(16);
    if (!bytes) return std::nullopt;
    (*bytes)[6] = char((quint8((*bytes)[6]) & 0x0F) | 0x40);
    (*bytes)[8] = char((quint8((*bytes)[8]) & 0x3F) | 0x80);
    // Byte 6 now lies between 0x40 and 0x4F and byte 8 between 0x80 and 0xBF: a random 0xAB in
    // byte 6, for instance, has become 0x4B.
    return bytes;
}

std::optional<QByteArray> CryptoUtilities::generateRandomAESKey(bool forIv)
{
    Q_UNUSED(forIv) // the same kind of value serves as key and as IV
    return generateGUID();
}
