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

// Makes every thread of the process allocate from the one heap the main
// thread uses. By default the C library gives threads that meet at the heap's
// lock heaps of their own (up to eight per processor), and each keeps the
// blocks freed in it for its own later use: a process whose threads take
// turns with large blocks (read ahead on one, freed on another) then holds
// several times what it uses. Call it before the process starts a thread.
void QvUseOneHeapForAllThreads();

// Gives the pages of every free block of the heap back to the system (they
// are mapped again, zero-filled, when a block there is next used). The heap
// gives back only what lies free at its top on its own; blocks freed between
// blocks in use stay with the process. For a program that takes and frees
// many blocks of a file's size in turn: call it now and then, after a round
// of them was freed. Costs a walk of the heap's free blocks.
void QvGiveFreeHeapBack();

// Grows the heap by reserveBytes at once (and by as much at each later
// growth) and asks the kernel to back that first reserve with huge pages:
// a short-lived process that fills fresh blocks of megabytes (an upload
// worker) then takes one page fault per 2 MiB instead of one per 4 KiB, and
// on a virtual machine each fault costs tens of microseconds. Address space
// only: pages are still given when first touched. Without huge pages the
// heap works as before. Call it first thing in main, after
// QvKeepLargeHeapBlocks.
void QvBackHeapWithHugePages(size_t reserveBytes);

// Sets the environment this process's children start with so that their C
// library puts every large block on huge pages (GLIBC_TUNABLES
// glibc.malloc.hugetlb=1), unless the tunables are set already.
void QvAskChildrenForHugePageHeaps();
