/*
 * Wraps one parsed OpenSSL RSA key and uses it for PKCS #1 v1.5 encryption, decryption, signing
 * and verifying. Keys are generated or parsed from DER by the static functions, which record
 * whether the private half is there; decrypting, signing and private export refuse without it.
 * Failures come back as null, empty, false or no result, and generating, parsing and the block
 * operations leave OpenSSL's error queue empty behind them.
 */
#include "Platform/Security/RsaKey.h"

#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace
{

// With a null buffer the encoder allocates the output itself, so it must be released with
// OPENSSL_free after the copy. A length of zero or below means failure and gives an empty array.
QByteArray derOf(int (*encode)(const EVP_PKEY *, unsigned char **), const EVP_PKEY *key)
{
    unsigned char *buffer = nullptr;
    int length = encode(key, &buffer);
    if (length <= 0) return {};
    QByteArray der(reinterpret_cast<const char *>(buffer), length);
    OPENSSL_free(buffer);
    return der;
}

int encodePublic(const EVP_PKEY *key, unsigned char **out)
{
    return i2d_PublicKey(key, out);
}
int encodePrivate(const EVP_PKEY *key, unsigned char **out)
{
    return i2d_PrivateKey(key, out);
}

// A fresh context per operation keeps the padding and digest settings out of the shared key, so
// threads using one key do not disturb each other. Null on failure; the callers test for it.
EvpPkeyCtxPtr contextFor(EVP_PKEY *key)
{
    return EvpPkeyCtxPtr(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
}

} // namespace

RsaKey::RsaKey(EvpPkeyPtr key, bool isPrivate)
    : m_key(std::move(key))
    , m_private(isPrivate)
{
}

std::shared_ptr<RsaKey> RsaKey::generate(int bits)
{
    const OpenSslErrorQueueCleared cleared;
    // The bit count is read from a variable argument list as a size_t, so passing a plain int here
    // would be undefined behaviour.
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(bits));
    if (!key) return nullptr;
    return std::make_shared<RsaKey>(EvpPkeyPtr(key), true);
}

std::shared_ptr<RsaKey> RsaKey::fromPublicPkcs1(const QByteArray &der)
{
    const OpenSslErrorQueueCleared cleared;
    if (der.isEmpty()) return nullptr;
    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    // The call moves p past the bytes it read, which is what the comparison with the end of the
    // input relies on.
    EVP_PKEY *key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, der.size());
    if (!key) return nullptr;
    // Trailing bytes mean this is not one RSAPublicKey structure.
    if (p != reinterpret_cast<const unsigned char *>(der.constData()) + der.size()) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return std::make_shared<RsaKey>(EvpPkeyPtr(key), false);
}

std::shared_ptr<RsaKey> RsaKey::fromPrivatePkcs1(const QByteArray &der)
{
    const OpenSslErrorQueueCleared cleared;
    if (der.isEmpty()) return nullptr;
    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    EVP_PKEY *key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, der.size());
    if (!key) return nullptr;
    return std::make_shared<RsaKey>(EvpPkeyPtr(key), true);
}

int RsaKey::blockSize() const
{
    return EVP_PKEY_get_size(m_key.get());
}

QByteArray RsaKey::publicPkcs1() const
{
    return derOf(encodePublic, m_key.get());
}

QByteArray RsaKey::privatePkcs1() const
{
    if (!m_private) return {};
    return derOf(encodePrivate, m_key.get());
}

std::shared_ptr<RsaKey> RsaKey::publicHalf() const
{
    // Going through the public DER leaves the private numbers behind. A failed encoding gives an
    // empty array, which the parser turns into null.
    return fromPublicPkcs1(publicPkcs1());
}

std::optional<QByteArray> RsaKey::encryptBlock(const char *data, int length) const
{
    const OpenSslErrorQueueCleared cleared;
    // The padding takes at least 11 bytes, so a 2048-bit key with its 256-byte block accepts up to
    // 245. A negative length must stop here, before the cast to size_t makes it huge.
    if (length < 0 || length > blockSize() - 11) return std::nullopt;
    EvpPkeyCtxPtr ctx = contextFor(m_key.get());
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return std::nullopt;
    size_t outLength = size_t(blockSize());
    QByteArray out(int(outLength), Qt::Uninitialized);
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &outLength,
            reinterpret_cast<const unsigned char *>(data), size_t(length))
        != 1)
        return std::nullopt;
    out.truncate(int(outLength));
    return out;
}

std::optional<QByteArray> RsaKey::decryptBlock(const char *data, int length) const
{
    const OpenSslErrorQueueCleared cleared;
    if (!m_private || length != blockSize()) return std::nullopt;
    EvpPkeyCtxPtr ctx = contextFor(m_key.get());
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return std::nullopt;
    // Goes in as the room in the buffer and comes out as the plaintext size: a 256-byte block that
    // held 5 bytes is cut to 5 below.
    size_t outLength = size_t(blockSize());
    QByteArray out(int(outLength), Qt::Uninitialized);
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &outLength,
            reinterpret_cast<const unsigned char *>(data), size_t(length))
        != 1)
        return std::nullopt;
    out.truncate(int(outLength));
    return out;
}

std::optional<QByteArray> RsaKey::signSha1Digest(const QByteArray &digest) const
{
    const OpenSslErrorQueueCleared cleared;
    if (!m_private || digest.size() != 20) return std::nullopt;
    EvpPkeyCtxPtr ctx = contextFor(m_key.get());
    // Naming SHA-1 hashes nothing here: it makes OpenSSL wrap the given digest in the DigestInfo
    // structure that names the algorithm, and verifySha1Digest must set the same.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) != 1)
        return std::nullopt;
    size_t outLength = size_t(blockSize());
    QByteArray out(int(outLength), Qt::Uninitialized);
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &outLength,
            reinterpret_cast<const unsigned char *>(digest.constData()), size_t(digest.size()))
        != 1)
        return std::nullopt;
    out.truncate(int(outLength));
    return out;
}

bool RsaKey::verifySha1Digest(const QByteArray &digest, const QByteArray &signature) const
{
    const OpenSslErrorQueueCleared cleared;
    if (digest.size() != 20 || signature.size() != blockSize()) return false;
    EvpPkeyCtxPtr ctx = contextFor(m_key.get());
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) != 1)
        return false;
    // A mismatch gives 0 and other errors may give a negative value, so the result is compared
    // with 1; taken as a bool, a negative value would pass as a good signature.
    return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
               size_t(signature.size()), reinterpret_cast<const unsigned char *>(digest.constData()),
               size_t(digest.size()))
        == 1;
}
