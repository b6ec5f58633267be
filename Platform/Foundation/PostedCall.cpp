#include "Platform/Foundation/PostedCall.h"

#include "Platform/Foundation/ThreadAnnotations.h"

#include <QObject>

namespace
{
// Each copy releases on its own address once it holds the call, so the last
// one, inside the event Qt queues, carries what the posting thread did; the
// receiving thread acquires on that address before it reads the call, runs
// it, or destroys it.
class AnnotatedCall
{
public:
    explicit AnnotatedCall(std::function<void()> fn)
        : m_fn(std::move(fn))
    {
        TAVRO_HAPPENS_BEFORE(this);
    }
    AnnotatedCall(const AnnotatedCall &other)
        : m_fn(other.m_fn)
    {
        TAVRO_HAPPENS_BEFORE(this);
    }
    AnnotatedCall(AnnotatedCall &&other) noexcept
        : m_fn(std::move(other.m_fn))
    {
        TAVRO_HAPPENS_BEFORE(this);
    }
    AnnotatedCall &operator=(const AnnotatedCall &) = delete;
    AnnotatedCall &operator=(AnnotatedCall &&) = delete;
    ~AnnotatedCall() { TAVRO_HAPPENS_AFTER(this); }
    void operator()() const
    {
        TAVRO_HAPPENS_AFTER(this);
        if (m_fn) m_fn();
        // Qt drops the event's last reference on either thread.
        TAVRO_HAPPENS_BEFORE(this);
    }

private:
    std::function<void()> m_fn;
};
} // namespace

namespace PostedCall
{

void post(QObject *receiver, std::function<void()> fn)
{
    if (!receiver) return;
    QMetaObject::invokeMethod(receiver, AnnotatedCall(std::move(fn)), Qt::QueuedConnection);
}

} // namespace PostedCall
