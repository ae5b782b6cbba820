#include "qvheapreuse.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

// The huge pages the heap asks for (x86-64 and arm64 with 4 KiB pages).
constexpr uintptr_t kHugePageBytes = 2 * 1048576;
// What the library puts before each block it hands out.
constexpr uintptr_t kBlockHeaderBytes = 2 * sizeof(size_t);

int ClampToInt(size_t bytes) {
    return static_cast<int>(bytes < static_cast<size_t>(INT_MAX) ? bytes : INT_MAX);
}

uintptr_t HeapEnd() {
    return reinterpret_cast<uintptr_t>(sbrk(0));
}

}  // namespace

void QvKeepLargeHeapBlocks(size_t mostBlockBytes, size_t keptBytes) {
    mallopt(M_MMAP_THRESHOLD, ClampToInt(mostBlockBytes));
    mallopt(M_TRIM_THRESHOLD, ClampToInt(keptBytes));
}

void QvUseOneHeapForAllThreads() {
    mallopt(M_ARENA_MAX, 1);
}

void QvGiveFreeHeapBack() {
    malloc_trim(0);
}

void QvBackHeapWithHugePages(size_t reserveBytes) {
    const uintptr_t before = HeapEnd();
    if (before == static_cast<uintptr_t>(-1)) {
        return;
    }
    mallopt(M_TOP_PAD, ClampToInt(reserveBytes));
    // A block one page larger than the heap's free top comes from the top
    // and makes the library grow the heap now, by the reserve too; freed, it
    // joins the top again, which then begins where it began. The reserve
    // stays (the library trims only beyond its trim threshold, and never
    // below the reserve). volatile: the pair may not be dropped as unused.
    void* volatile probe = malloc(mallinfo2().keepcost + static_cast<size_t>(getpagesize()));
    const auto topBlock = reinterpret_cast<uintptr_t>(probe);
    free(probe);
    const uintptr_t start = (before + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const uintptr_t end = HeapEnd();
    if (topBlock == 0 || topBlock > start || end < start + kHugePageBytes) {
        return;
    }
    // The top up to the first huge-page boundary is set aside for good (only
    // its header is ever touched), so the blocks handed out next lie on huge
    // pages from the first.
    if (start - topBlock > kBlockHeaderBytes) {
        [[maybe_unused]] void* volatile setAside = malloc(start - topBlock - kBlockHeaderBytes);
    }
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void QvAskChildrenForHugePageHeaps() {
    setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 0);
}
