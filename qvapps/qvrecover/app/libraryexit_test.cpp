// The restore client's end through exit() while the REST library still runs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/apicontext.h"
#include "restapipp_test_support.h"

namespace {

// The client lets the library's worker thread set it up, and a program that
// ends through exit() leaves the library to stop at the process's exit. The
// TLS library must be torn down after that stop: torn down first, under the
// worker that still uses it, it also keeps the worker's error state unfreed,
// which the leak checker of sanitizer builds ends the process for. A process
// of its own, which nothing had set the TLS library up in; in this test
// program (unlike the REST library's own) no other library does so at load.
TEST(RestoreLibraryExitTest, TheTlsLibraryOutlivesTheWorkerThatSetItUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Made before the library, so removed after it at exit.
            static restapipp::RestapiSandbox sandbox;
            restapipp::ApiContext::GetInstance(true);
            restapipp::ApiContext::WaitUntilInitialized();
            std::exit(restapipp::ApiContext::IsInitialized() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
