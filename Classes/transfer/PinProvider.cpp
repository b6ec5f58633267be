/*
 * Keeps one replaceable PIN reader for the process behind a mutex; without a reader there is no
 * PIN.
 */
#include "Classes/transfer/PinProvider.h"

#include <mutex>

namespace
{
std::mutex g_mutex;
PinProvider::Reader g_reader;
} // namespace

namespace PinProvider
{

void setReader(Reader reader)
{
    std::unique_lock locker(g_mutex);
    g_reader = std::move(reader);
}

std::optional<QString> userPin()
{
    Reader reader;
    {
        std::unique_lock locker(g_mutex);
        // Copied so the call below runs unlocked: a reader that itself called setReader would
        // otherwise deadlock.
        reader = g_reader;
    }
    return reader ? reader() : std::nullopt;
}

} // namespace PinProvider
