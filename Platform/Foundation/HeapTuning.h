// How the heap treats the few-megabyte buffers of image stanzas: each image
// is parsed, opened and freed in buffers of several MB, and mapping and
// unmapping every one of them costs page faults; kept in the heap they are
// reused. Called once at the start of the process.
#pragma once

namespace HeapTuning
{
void keepLargeBuffersInTheHeap();
}
