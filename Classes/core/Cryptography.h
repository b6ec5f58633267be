// Pass-phrase encryption, the one scheme for everything kept on the device
// (account values, saved stores, cached images), and the system's base64.
// AES-128-CBC, zero IV, PKCS #7 padding; the key is the pass phrase's UTF-8
// bytes zero-padded to 16. A pass phrase longer than 16 bytes gives no result.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Operations on byte data.
namespace AES256
{
std::optional<QByteArray> encryptWithPassphrase(const QByteArray &plain, const QString &passphrase);
std::optional<QByteArray> decryptWithPassphrase(const QByteArray &cipher, const QString &passphrase);
} // namespace AES256

// Operations on text; cipher text travels as base64.
namespace Cryptography
{
std::optional<QString> encryptWithPassphrase(const QString &text, const QString &passphrase);
std::optional<QString> decryptWithPassphrase(const QString &base64Text, const QString &passphrase);
// A null text when the result would not fit a QString (about 800 MB of data).
QString base64StringFromData(const QByteArray &data);
// Standard alphabet; white space and "=" are skipped wherever they stand.
std::optional<QByteArray> decodeFromBase64(const QString &text);
std::optional<QByteArray> decodeFromBase64(const QByteArray &asciiText);
} // namespace Cryptography
