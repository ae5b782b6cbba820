#include "qvheapreuse.h"

#include <dlfcn.h>
#include <malloc.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Whether the mapping that holds address is one the kernel was asked to
// back with huge pages ("hg" among its VmFlags in /proc/self/smaps).
bool LiesInHugePageAdvisedMapping(const void* address) {
    const auto where = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long start = 0;
        unsigned long end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {
            inside = start <= where && where < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.find(" hg") != std::string::npos;
        }
    }
    return false;
}

// The test files of a sanitizer build are compiled without the sanitizer,
// but the program still runs on the sanitizer's allocator: asked at run time.
bool SanitizerBuild() {
    return dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
}

// A block of megabytes made after the reserve (larger than any this test
// program freed before, so it comes from the heap's top) lies on memory
// advised for huge pages.
TEST(QvHeapReuseTest, LargeBlockMadeAfterTheReserveLiesOnHugePageAdvisedMemory) {
    if (SanitizerBuild()) {
        GTEST_SKIP() << "the sanitizer's allocator keeps no program break heap";
    }
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
        GTEST_SKIP() << "the kernel has no transparent huge pages";
    }
    QvKeepLargeHeapBlocks(32 * 1048576, 64 * 1048576);
    QvBackHeapWithHugePages(64 * 1048576);
    void* large = malloc(24 * 1048576);
    ASSERT_NE(large, nullptr);
    EXPECT_TRUE(LiesInHugePageAdvisedMapping(large));
    free(large);
}

// The number of heaps (arenas) the C library keeps in this process.
int CountHeaps() {
    char* text = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&text, &length);
    if (stream == nullptr) {
        return -1;
    }
    malloc_info(0, stream);
    fclose(stream);
    int heaps = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) {
        ++heaps;
    }
    free(text);
    return heaps;
}

// Allocates from a second thread, then ends the process with the number of
// heaps as its exit code. A fresh process (the death test's own) has only
// the main thread's heap until another thread allocates.
void ExitWithHeapsAfterAnotherThreadAllocates(bool oneHeap) {
    if (oneHeap) {
        QvUseOneHeapForAllThreads();
    }
    std::thread other([] { free(malloc(4096)); });
    other.join();
    std::_Exit(CountHeaps());
}

// A thread that allocates takes the main thread's heap instead of one of its
// own (where it would keep what it frees for itself).
TEST(QvHeapReuseTest, EveryThreadAllocatesFromTheOneHeap) {
    if (SanitizerBuild()) {
        GTEST_SKIP() << "the sanitizer's allocator keeps no heaps of the C library";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWithHeapsAfterAnotherThreadAllocates(false), ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(ExitWithHeapsAfterAnotherThreadAllocates(true), ::testing::ExitedWithCode(1), "");
}

}  // namespace
