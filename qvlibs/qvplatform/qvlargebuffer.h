// Host side of large in-memory buffers (read caches of tens of megabytes).
#pragma once

#include <cstddef>

namespace qvhost {

// A block of at least bytes bytes from the C heap, freed with free(); null
// when memory runs out. Blocks of 2 MiB or more are aligned and backed by
// huge pages where the host offers them, so that streaming through them costs
// few address-translation misses.
void* AllocateLargeBuffer(size_t bytes);

}  // namespace qvhost
