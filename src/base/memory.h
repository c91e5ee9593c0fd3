// Process-wide settings of the C library's allocator for a long-running process with many
// short-lived worker threads.
//
// glibc gives every thread that allocates under contention an arena of its own (up to eight
// per processor) and keeps freed memory inside each arena; reads that run on changing worker
// threads then leave large, mostly free heaps behind in many arenas at once, and the resident
// size only ever grows. Two arenas keep contention low for the engine's handful of busy
// threads while freed memory is found again by the next read. Large documents (regional
// pages, snapshot JSON) are mapped on their own so that freeing one returns its pages at
// once instead of raising the allocator's threshold and staying in the heap.
//
// Thread-safety: TuneAllocator may be called from any thread, any number of times (it acts
// once).
#pragma once

namespace mq {

void TuneAllocator();

}  // namespace mq
