#include "qvlargebuffer.h"

#include <sys/mman.h>

#include <cstdlib>

namespace qvhost {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

void* AllocateLargeBuffer(size_t bytes) {
    if (bytes < kHugePage) {
        return malloc(bytes == 0 ? 1 : bytes);
    }
    size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (rounded < bytes) {
        return nullptr;
    }
    void* block = aligned_alloc(kHugePage, rounded);
    if (block != nullptr) {
        // Advice only: without huge pages the block works the same.
        madvise(block, rounded, MADV_HUGEPAGE);
    }
    return block;
}

}  // namespace qvhost
