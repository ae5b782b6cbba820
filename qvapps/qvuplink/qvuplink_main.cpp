// The upload engine: one job per run, chosen by the first option.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "entry/qvuplinkentry.h"
#include "qvheapreuse.h"
#include "qvprocessarguments.h"
#include "runtime/qvconsole.h"

namespace {

// A pass cycles through blocks of up to a file read whole (16 MiB), a
// large file's chunk (10 MiB) or a batch (15 MiB), each with its
// compressed and encrypted forms; an upload worker holds one of them.
constexpr size_t kLargestCycledBlock = 32 * 1048576;
// An upload worker keeps what it freed (it fills its blocks once, in a
// process of its own, and ends); the engine gives back what lies free above
// one such block, so that its peak follows what it holds, not what it once
// held.
constexpr size_t kWorkerKeptFreeHeap = 64 * 1048576;
constexpr size_t kEngineKeptFreeHeap = 32 * 1048576;
// The heap an upload worker's blocks come from, on huge pages where the host
// has them.
constexpr size_t kHugePageHeap = 64 * 1048576;

bool IsUploadWorker(int argc, char** argv) {
    return argc > 1 && argv != nullptr && argv[1] != nullptr &&
           std::strcmp(argv[1], "-threadpush") == 0;
}

// Runs before the program's static objects are built (the upload slots and
// the per-volume table make thousands of small blocks), so that they too
// come from the heap set up here. The C library hands a constructor the
// program's arguments; an upload worker's first one is visible there.
__attribute__((constructor(101))) void PrepareHeap(int argc, char** argv, char**) {
    if (!IsUploadWorker(argc, argv)) {
        // The engine's read-ahead and encoding threads hand their blocks to
        // the main thread, which frees them: one heap for all, so a block
        // freed is there for the next thread's block.
        QvUseOneHeapForAllThreads();
        QvKeepLargeHeapBlocks(kLargestCycledBlock, kEngineKeptFreeHeap);
        // Blocks beyond the heap's largest (a medium file of 100 MB read
        // whole) are mapped apart; the C library puts those on huge pages
        // too when told so at a process's start: this one is too far on,
        // the upload workers it starts are not.
        QvAskChildrenForHugePageHeaps();
        return;
    }
    QvKeepLargeHeapBlocks(kLargestCycledBlock, kWorkerKeptFreeHeap);
    QvBackHeapWithHugePages(kHugePageHeap);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    if (!qvhost::ReadProgramArguments(argc, argv, &arguments)) {
        std::fputs("ERROR: could not read this program's command line\n", stderr);
        return 1;
    }
    QvStandardConsole console;
    return QvUplinkMain(arguments, console);
}
