#include "Platform/Foundation/Log.h"

#include <QByteArray>
#include <cstdio>
#include <mutex>

namespace Log
{

void line(const QString &text)
{
    // Lines come from two threads; one lock keeps them whole.
    static std::mutex mutex;
    QByteArray bytes = text.toUtf8();
    bytes.replace('\n', ' ');
    std::unique_lock locker(mutex);
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

} // namespace Log
