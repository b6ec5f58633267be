// Happens-before annotations for ThreadSanitizer where threads hand over
// through Qt: Qt's thread pool, semaphores and mutexes are not built with
// ThreadSanitizer, so it cannot see that hand-over. Nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TAVRO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVRO_TSAN 1
#endif
#endif

#ifdef TAVRO_TSAN
#include <sanitizer/tsan_interface.h>
// Everything this thread did before is seen by a thread that later passes
// TAVRO_HAPPENS_AFTER on the same address.
#define TAVRO_HAPPENS_BEFORE(address)                                                                        \
    __tsan_release(const_cast<void *>(static_cast<const volatile void *>(address)))
#define TAVRO_HAPPENS_AFTER(address)                                                                         \
    __tsan_acquire(const_cast<void *>(static_cast<const volatile void *>(address)))
#else
#define TAVRO_HAPPENS_BEFORE(address) ((void)(address))
#define TAVRO_HAPPENS_AFTER(address) ((void)(address))
#endif
