// An RSA key (public, or a private key with its public half) held as a
// parsed OpenSSL key, so messages never re-parse it. Immutable; safe to use
// from several threads at once.
#pragma once

#include "Platform/Security/OpenSslHandles.h"

#include <QByteArray>
#include <memory>
#include <optional>

class RsaKey
{
public:
    static std::shared_ptr<RsaKey> generate(int bits);
    // DER of the PKCS #1 RSAPublicKey structure (modulus, exponent).
    static std::shared_ptr<RsaKey> fromPublicPkcs1(const QByteArray &der);
    // DER of the PKCS #1 RSAPrivateKey structure.
    static std::shared_ptr<RsaKey> fromPrivatePkcs1(const QByteArray &der);

    bool isPrivate() const { return m_private; }
    int blockSize() const; // modulus length in bytes
    QByteArray publicPkcs1() const;
    QByteArray privatePkcs1() const; // empty for a public key
    std::shared_ptr<RsaKey> publicHalf() const;

    // One RSAES-PKCS1-v1_5 block; input at most blockSize() - 11 bytes.
    std::optional<QByteArray> encryptBlock(const char *data, int length) const;
    // One block of exactly blockSize() bytes; private keys only.
    std::optional<QByteArray> decryptBlock(const char *data, int length) const;
    // RSASSA-PKCS1-v1_5 over a 20-byte SHA-1 digest; private keys only.
    std::optional<QByteArray> signSha1Digest(const QByteArray &digest) const;
    bool verifySha1Digest(const QByteArray &digest, const QByteArray &signature) const;

    explicit RsaKey(EvpPkeyPtr key, bool isPrivate);

private:
    EvpPkeyPtr m_key;
    bool m_private;
};
