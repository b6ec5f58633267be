// AES-128 in CBC mode with PKCS #7 padding, one pass over the whole buffer.
#pragma once

#include <QByteArray>
#include <optional>

namespace Aes128Cbc
{
// key and iv must hold at least 16 bytes; only the first 16 are used.
// No result on any cipher error (a bad padding on decryption included).
std::optional<QByteArray> encrypt(const QByteArray &plain, const char *key, const char *iv);
std::optional<QByteArray> decrypt(const QByteArray &cipher, const char *key, const char *iv);
} // namespace Aes128Cbc
