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
// compressed and encrypted forms; an upload worker holds one of them, or a
// medium file of up to 100 MB with its encoded form. Blocks of megabytes
// are mapped apart and given back as they are freed: freed blocks of the
// heap stay with the process where they lie (between blocks in use), so the
// peak would follow what a process once held rather than what it holds.
// The engine's threads take and free such blocks all through a pass; an
// upload worker's follow each other (the file, then its encoded form).
constexpr size_t kLargestHeapBlock = 4 * 1048576;
constexpr size_t kKeptFreeHeap = 16 * 1048576;
// The heap an upload worker's smaller blocks come from, on huge pages where
// the host has them.
constexpr size_t kWorkerHugePageHeap = 32 * 1048576;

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
        QvKeepLargeHeapBlocks(kLargestHeapBlock, kKeptFreeHeap);
        // The blocks an upload worker maps apart: the C library puts them on
        // huge pages when told so at a process's start.
        QvAskChildrenForHugePageHeaps();
        return;
    }
    QvKeepLargeHeapBlocks(kLargestHeapBlock, kKeptFreeHeap);
    QvBackHeapWithHugePages(kWorkerHugePageHeap);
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
