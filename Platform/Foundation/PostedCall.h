// A call posted to the thread of a QObject through Qt's event queue. Qt's
// queue lock is a futex ThreadSanitizer cannot see, so the hand-over is
// annotated here: what the posting thread did before is seen by the call.
#pragma once

#include <functional>

class QObject;

namespace PostedCall
{
// Runs fn later on receiver's thread; returns at once. Nothing runs when
// receiver is null or is destroyed first.
void post(QObject *receiver, std::function<void()> fn);
} // namespace PostedCall
