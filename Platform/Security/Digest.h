// Message digests and secure random bytes.
#pragma once

#include <QByteArray>
#include <optional>

namespace Digest
{
QByteArray sha1(const QByteArray &data); // 20 bytes
}

namespace SecureRandom
{
// n bytes from the operating system's CSPRNG; no result if it fails.
std::optional<QByteArray> bytes(int n);
} // namespace SecureRandom
