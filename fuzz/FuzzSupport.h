// Shared by the fuzz harnesses: the input as Qt types, and a data folder of
// the process's own for the harnesses that need a key store.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace Fuzz
{
inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}
// A temporary data folder for the whole run (settings, key store).
void useTemporaryDataFolder();
// Inputs larger than this are skipped: they only slow the search down.
constexpr size_t kMaxInput = 1 << 20;
} // namespace Fuzz
