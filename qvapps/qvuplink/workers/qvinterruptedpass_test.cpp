// The ends of a pass that leave from inside it (a stop, a pause) after a
// step of the pass had already failed to write what it had to.
#include "workers/qvinterruptedpass.h"

#include <gtest/gtest.h>

#include <string>

#include "donelines/qvdonefiles_test_support.h"
#include "pass/qvpassend.h"
#include "state/qvpassfailure.h"

namespace {

class QvInterruptedPassTest : public qvdonetest::DoneFilesTest {
protected:
    void SetUp() override {
        DoneFilesTest::SetUp();
        ForgetPassFailureForTesting();
    }
    void TearDown() override {
        ForgetPassFailureForTesting();
        DoneFilesTest::TearDown();
    }
};

// A stop (or a pause) that comes after a done line could not be written
// does not turn the failed pass into an orderly end: the failure is
// recorded for the service and the control panel, and the exit code says
// it. Without a failure the end stays the orderly one, exit code 0.
TEST_F(QvInterruptedPassTest, AFailureMarkedBeforeTheEndIsRecordedAndEndsWithCodeOne) {
    constexpr char kReason[] = "a large file's chunk done line could not be appended";
    const struct Case {
        const char* name;
        bool failed;
        bool stop;  // the stop's end, else the pause's
        int exitCode;
    } cases[] = {
        {"stop after a failure", true, true, 1},
        {"pause after a failure", true, false, 1},
        {"stop of a sound pass", false, true, 0},
        {"pause of a sound pass", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvForgetPassFailure("qvuplink");
        EXPECT_EXIT(
            {
                if (c.failed) {
                    MarkPassFailed(kReason);
                }
                if (c.stop) {
                    EndInterruptedPass("INTERRUPTED_BACKUP", nullptr);
                }
                EndEngineFromInsidePass(nullptr, 0);
            },
            ::testing::ExitedWithCode(c.exitCode), "");
        QvPassFailure failure;
        ASSERT_EQ(QvReadPassFailure(&failure), c.failed);
        if (c.failed) {
            EXPECT_STREQ(failure.program.GetCStr(), "qvuplink");
            EXPECT_STREQ(failure.reason.GetCStr(), kReason);
        }
    }
}

}  // namespace
