// The number of worker processes a flags word asks for.
#include "bucket/qvr7flags.h"

#include <gtest/gtest.h>

#include "log/qvlogcapture_test_support.h"
#include "qvsandbox.h"

namespace {

TEST(QvR7Flags, NumberOfWorkersAndTheLineForAMalformedWord) {
    QvSandbox sandbox;
    QvLogCapture log(sandbox);
    struct Case {
        const char* word;
        int workers;
        const char* logged;  // "" for none
    } const cases[] = {
        {"-rvt73x", 73, ""},
        {"-t4rv", 4, ""},
        {"-rv", 1, ""},
        {"", 1, ""},
        {"-t0", 0, ""},
        {"-t1000", 1000, ""},
        {"-rt", 1, "bad_num_threads_A_in_str=-rt"},
        {"-tx", 1, "bad_num_threads_B_in_str=-tx"},
        {"-t1001", 1, "numThreadsOutOfBounds, returning 1 thread, numThreadSeen=1001"},
        // A run of digits that would wrap a 64-bit number stays out of range.
        {"-t18446744073709551620", 1, "numThreadsOutOfBounds"},
        // The line shows the whole number, sign and all.
        {"-rt4294967296v", 1,
         "numThreadsOutOfBounds, returning 1 thread, numThreadSeen=4294967296"},
        {"-t-25", 1, "numThreadsOutOfBounds, returning 1 thread, numThreadSeen=-25"},
    };
    for (const Case& c : cases) {
        const std::string before = log.Text();
        EXPECT_EQ(R7_GetNumThreadsFromFlagOptions(QvString(c.word)), c.workers) << c.word;
        const std::string added = log.Text().substr(before.size());
        if (c.logged[0] == '\0')
            EXPECT_EQ(added, "") << c.word;
        else
            EXPECT_NE(added.find(std::string("ERROR: R7_GetNumThreadsFromFlagOptions ") + c.logged),
                      std::string::npos)
                << c.word << ": " << added;
    }
}

}  // namespace
