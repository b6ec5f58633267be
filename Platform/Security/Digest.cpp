/*
 * Thin wrappers over OpenSSL that report failure through the result: sha1 returns an empty array,
 * and bytes returns nothing.
 */
#include "Platform/Security/Digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace Digest
{
QByteArray sha1(const QByteArray &data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), md, &length, EVP_sha1(), nullptr) != 1) return {};
    return QByteArray(reinterpret_cast<const char *>(md), int(length));
}
} // namespace Digest

namespace SecureRandom
{
std::optional<QByteArray> bytes(int n)
{
    if (n < 0) return std::nullopt;
    QByteArray out(n, Qt::Uninitialized);
    // A zero count skips the generator and gives an empty array, which differs from no result.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), n) != 1) return std::nullopt;
    return out;
}
} // namespace SecureRandom
