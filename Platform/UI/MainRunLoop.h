// The main thread's run loop as the screens see it: the clock, delayed calls
// and calls posted from any thread. Tests switch to a manual clock and move
// time themselves, so timers and animations run exactly when they say.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <map>

class MainRunLoop : public QObject
{
public:
    using CallId = quint64;

    static MainRunLoop &main();

    // Seconds on a monotonic clock; in manual mode it moves only with advance().
    double now() const;
    void setManualClock(bool manual);
    bool isManualClock() const { return m_manual; }
    // Manual clock: moves time forward, running every delayed call that falls due, in order.
    void advance(double seconds);
    // Runs the calls already posted to the main thread (tests).
    static void drainPosted();

    // Runs call on the main thread after delay seconds (0: on the next pass). Main thread only.
    CallId performAfterDelay(double seconds, std::function<void()> call);
    void cancel(CallId id);
    bool isPending(CallId id) const { return m_calls.count(id) != 0; }
    int pendingCount() const { return int(m_calls.size()); }

    // Posts call to the main thread without waiting; safe from any thread.
    static void post(std::function<void()> call);
    static bool isMainThread();

private:
    MainRunLoop();
    void rearm();
    void runDue(double until);

    struct Call {
        double due;
        quint64 order;
        std::function<void()> call;
    };
    std::map<CallId, Call> m_calls;
    CallId m_nextId = 1;
    bool m_manual = false;
    double m_manualNow = 0;
    QTimer m_timer;
};
