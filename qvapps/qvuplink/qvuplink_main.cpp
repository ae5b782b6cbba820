// The upload engine: one job per run, chosen by the first option.
#include <cstdio>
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
constexpr size_t kKeptFreeHeap = 64 * 1048576;
// The heap those blocks come from, on huge pages where the host has them:
// an upload worker fills its blocks once, in a process of its own.
constexpr size_t kHugePageHeap = 64 * 1048576;

// Runs before the program's static objects are built (the upload slots and
// the per-volume table make thousands of small blocks), so that they too
// come from the huge-page heap.
__attribute__((constructor(101))) void PrepareHeap() {
    QvKeepLargeHeapBlocks(kLargestCycledBlock, kKeptFreeHeap);
    QvBackHeapWithHugePages(kHugePageHeap);
    // Blocks beyond the heap's largest (a medium file of 100 MB read whole)
    // are mapped apart; the C library puts those on huge pages too when told
    // so at a process's start: this one is too far on, the upload workers it
    // starts are not.
    QvAskChildrenForHugePageHeaps();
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
