#include "Classes/transfer/PinProvider.h"

#include <QMutex>

namespace
{
QMutex g_mutex;
PinProvider::Reader g_reader;
} // namespace

namespace PinProvider
{

void setReader(Reader reader)
{
    QMutexLocker locker(&g_mutex);
    g_reader = std::move(reader);
}

std::optional<QString> userPin()
{
    Reader reader;
    {
        QMutexLocker locker(&g_mutex);
        reader = g_reader;
    }
    return reader ? reader() : std::nullopt;
}

} // namespace PinProvider
