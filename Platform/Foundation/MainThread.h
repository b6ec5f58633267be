// Hand-over to the main (GUI) thread: a posted call, never a wait.
#pragma once

#include <functional>

namespace MainThread
{
// Runs fn on the main thread's event loop later; returns at once.
void post(std::function<void()> fn);
// Like post, but fn also waits behind the paint requests already queued
// (Qt queues them at low priority, and a call at normal priority passes them):
// on the main thread's next event-loop turn, after everything already waiting.
void postBehindWaitingEvents(std::function<void()> fn);
bool isCurrent();
} // namespace MainThread
