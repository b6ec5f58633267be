/*
 * Keeps delayed calls in a map and runs them by due time, fed either by one single-shot timer on
 * the real clock or by advance() on the manual one. Whatever changes the set of calls or the clock
 * mode must rearm the timer, which is always set for the earliest call.
 */
#include "MainRunLoop.h"

#include "Platform/Foundation/MainThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Starts on first use, so real times count from then.
QElapsedTimer &realClock()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock;
}
} // namespace

MainRunLoop &MainRunLoop::main()
{
    static MainRunLoop *loop = new MainRunLoop; // lives for the process, like the main thread
    return *loop;
}

MainRunLoop::MainRunLoop()
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        runDue(now());
        rearm();
    });
}

double MainRunLoop::now() const
{
    if (m_manual) return m_manualNow;
    return double(realClock().nsecsElapsed()) / 1e9;
}

void MainRunLoop::setManualClock(bool manual)
{
    if (manual == m_manual) return;
    // Read before the mode changes, so manual time carries on from the real clock and pending due
    // times keep their meaning.
    double current = now();
    m_manual = manual;
    if (manual) m_manualNow = current;
    rearm();
}

bool MainRunLoop::isMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == qApp->thread();
}

void MainRunLoop::drainPosted()
{
    // Posted calls may post more; a few bounded passes keep a runaway loop from hanging a test.
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void MainRunLoop::advance(double seconds)
{
    drainPosted();
    if (!m_manual) {
        runDue(now());
        return;
    }
    // From 10, advancing 0.5 runs calls due at 10.2 and 10.5, each seeing its own due time as
    // now().
    double target = m_manualNow + std::max(0.0, seconds);
    runDue(target);
    m_manualNow = target;
    drainPosted();
}

void MainRunLoop::runDue(double until)
{
    // Searches afresh each round, because a call may add or cancel others. Equal due times run in
    // the order they were scheduled.
    for (;;) {
        auto next = m_calls.end();
        for (auto it = m_calls.begin(); it != m_calls.end(); ++it)
            if (it->second.due <= until
                && (next == m_calls.end() || it->second.due < next->second.due
                    || (it->second.due == next->second.due && it->second.order < next->second.order)))
                next = it;
        if (next == m_calls.end()) return;
        if (m_manual) m_manualNow = std::max(m_manualNow, next->second.due);
        auto call = std::move(next->second.call);
        // Removed before it runs, so the call no longer counts as pending and can change the map
        // freely.
        m_calls.erase(next);
        call();
        if (m_manual) drainPosted();
    }
}

MainRunLoop::CallId MainRunLoop::performAfterDelay(double seconds, std::function<void()> call)
{
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    CallId id = m_nextId++;
    m_calls[id] = Call { now() + seconds, id, std::move(call) };
    rearm();
    return id;
}

void MainRunLoop::cancel(CallId id)
{
    m_calls.erase(id);
    rearm();
}

void MainRunLoop::rearm()
{
    if (m_manual || m_calls.empty()) {
        m_timer.stop();
        return;
    }
    double earliest = m_calls.begin()->second.due;
    for (const auto &entry : m_calls)
        earliest = std::min(earliest, entry.second.due);
    double wait = std::max(0.0, earliest - now());
    // Rounds to the nearest millisecond and caps the wait at a day to fit an int. Firing early is
    // harmless: nothing is due yet and the timer is set again.
    m_timer.start(int(std::min(wait * 1000.0 + 0.5, 24.0 * 3600 * 1000)));
}

void MainRunLoop::post(std::function<void()> call)
{
    MainThread::post(std::move(call));
}
