/*
 * Both functions go through the application object: post queues the call on it, and isCurrent
 * compares the calling thread with its thread.
 */
#include "Platform/Foundation/MainThread.h"

#include "Platform/Foundation/PostedCall.h"

#include <QCoreApplication>
#include <QThread>

namespace MainThread
{

void post(std::function<void()> fn)
{
    PostedCall::post(QCoreApplication::instance(), std::move(fn));
}

bool isCurrent()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace MainThread
