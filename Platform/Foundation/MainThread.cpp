#include "Platform/Foundation/MainThread.h"

#include "Platform/Foundation/PostedCall.h"
#include "Platform/Foundation/ThreadAnnotations.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace
{

// A call carried by a low-priority event. Qt's queue lock is invisible to
// ThreadSanitizer: what the posting thread did is handed over on the event.
class BehindCallEvent : public QEvent
{
public:
    static QEvent::Type eventType()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    explicit BehindCallEvent(std::function<void()> fn)
        : QEvent(eventType())
        , m_fn(std::move(fn))
    {
        TAVRO_HAPPENS_BEFORE(this);
    }
    ~BehindCallEvent() override { TAVRO_HAPPENS_AFTER(this); }
    void run()
    {
        TAVRO_HAPPENS_AFTER(this);
        if (m_fn) m_fn();
    }

private:
    std::function<void()> m_fn;
};

class BehindCallReceiver : public QObject
{
public:
    bool event(QEvent *event) override
    {
        // Before the event's type is read: it was made on the posting thread.
        TAVRO_HAPPENS_AFTER(event);
        TAVRO_HAPPENS_AFTER(this); // made on whichever thread posted first
        if (event->type() != BehindCallEvent::eventType()) return QObject::event(event);
        static_cast<BehindCallEvent *>(event)->run();
        return true;
    }
};

} // namespace

namespace MainThread
{

void postBehindWaitingEvents(std::function<void()> fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) return;
    // One receiver for the process, on the main thread; made by whichever thread posts first.
    static QObject *const receiver = [app] {
        auto *object = new BehindCallReceiver;
        object->moveToThread(app->thread());
        TAVRO_HAPPENS_BEFORE(object);
        return object;
    }();
    QCoreApplication::postEvent(receiver, new BehindCallEvent(std::move(fn)), Qt::LowEventPriority);
}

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
