// How the process heap treats the large blocks a backup pass cycles through.
#pragma once

#include <cstddef>

// Blocks up to mostBlockBytes come from the heap and stay with the process
// once freed, up to keptBytes beyond what is in use, so that the next block
// of the same size reuses pages already mapped instead of mapping, zeroing
// and unmapping fresh ones (on a multi-threaded process every unmapping
// also stops the other processors to flush their address caches). Windows'
// heap keeps freed blocks on its own; here the C library is told to.
void QvKeepLargeHeapBlocks(size_t mostBlockBytes, size_t keptBytes);
