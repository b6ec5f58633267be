// Hand-over to the main (GUI) thread: a posted call, never a wait.
#pragma once

#include <functional>

namespace MainThread
{
// Runs fn on the main thread's event loop later; returns at once.
void post(std::function<void()> fn);
bool isCurrent();
} // namespace MainThread
