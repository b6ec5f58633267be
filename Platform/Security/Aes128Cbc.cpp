/*
 * Encryption and decryption share one OpenSSL routine that differs only in a direction flag, so
 * both check their arguments and report failure in the same way.
 */
#include "Platform/Security/Aes128Cbc.h"

#include "Platform/Security/OpenSslHandles.h"

#include <limits>

namespace
{

std::optional<QByteArray> run(const QByteArray &input, const char *key, const char *iv, bool encrypt)
{
    const OpenSslErrorQueueCleared cleared;
    if (!key || !iv) return std::nullopt;
    // Output is (n + 16) rounded down to a block: enough for the padding.
    const qint64 n = input.size();
    // An input that already fills its blocks still gets a whole block more: 20 bytes give 32, 16
    // give 32, 0 give 16. OpenSSL takes lengths as int, hence the bound that follows.
    const qint64 capacity = ((n + 16) / 16) * 16;
    if (capacity > std::numeric_limits<int>::max()) return std::nullopt;
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    const auto *k = reinterpret_cast<const unsigned char *>(key);
    const auto *v = reinterpret_cast<const unsigned char *>(iv);
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1)
        return std::nullopt;
    QByteArray out(int(capacity), Qt::Uninitialized);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int produced = 0;
    int last = 0;
    if (EVP_CipherUpdate(
            ctx.get(), o, &produced, reinterpret_cast<const unsigned char *>(input.constData()), int(n))
        != 1)
        return std::nullopt;
    // On decryption the padding is checked here, after the update has already written plain text;
    // a failure drops the whole buffer.
    if (EVP_CipherFinal_ex(ctx.get(), o + produced, &last) != 1) return std::nullopt;
    out.truncate(produced + last);
    return out;
}

} // namespace

namespace Aes128Cbc
{
std::optional<QByteArray> encrypt(const QByteArray &plain, const char *key, const char *iv)
{
    return run(plain, key, iv, true);
}
std::optional<QByteArray> decrypt(const QByteArray &cipher, const char *key, const char *iv)
{
    return run(cipher, key, iv, false);
}
} // namespace Aes128Cbc
