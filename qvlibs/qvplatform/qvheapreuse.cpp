#include "qvheapreuse.h"

#include <malloc.h>

#include <climits>

void QvKeepLargeHeapBlocks(size_t mostBlockBytes, size_t keptBytes) {
    const auto clamp = [](size_t bytes) {
        return static_cast<int>(bytes < static_cast<size_t>(INT_MAX) ? bytes : INT_MAX);
    };
    mallopt(M_MMAP_THRESHOLD, clamp(mostBlockBytes));
    mallopt(M_TRIM_THRESHOLD, clamp(keptBytes));
}
