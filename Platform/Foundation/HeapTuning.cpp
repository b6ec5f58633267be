#include "Platform/Foundation/HeapTuning.h"

#include <malloc.h>

namespace HeapTuning
{

void keepLargeBuffersInTheHeap()
{
    // glibc's largest mapping threshold; a 2048² 16-bit image stanza's
    // buffers stay below it. Freed memory above 128 MB at the heap's top
    // still goes back to the system.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

} // namespace HeapTuning
