#pragma once

#include <cstdint>

namespace mq::heap {

// Bytes of heap the own process has allocated and not freed, from the allocator's own
// statistics (a fresh reading on every call): glibc's small blocks in the arenas plus blocks
// mapped on their own, or under a sanitizer its allocator's figure. 0 where the allocator gives
// no statistics.
uint64_t BytesInUse();

}  // namespace mq::heap
