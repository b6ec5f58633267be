#include "Platform/Foundation/Log.h"

#include <QByteArray>
#include <QMutex>
#include <cstdio>

namespace Log
{

void line(const QString &text)
{
    // Lines come from two threads; one lock keeps them whole.
    static QMutex mutex;
    QByteArray bytes = text.toUtf8();
    bytes.replace('\n', ' ');
    QMutexLocker locker(&mutex);
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

} // namespace Log
