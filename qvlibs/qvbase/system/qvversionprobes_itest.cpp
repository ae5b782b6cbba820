// Whether the 64-bit upload engine runs here, asked of real programs
// installed in a sandbox.
#include <gtest/gtest.h>

#include <filesystem>

#include "files/qvfile.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"

namespace {

constexpr char kEngine64[] = "C:\\Program Files\\Quorvane\\x64\\qvuplink64.exe";

class QvVersionProbesTest : public ::testing::Test {
protected:
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        QvUiUtil::ForgetProcessWideStateForTesting();
    }
    void TearDown() override { QvFile::ForgetCachedFolders(); }
    QvSandbox sandbox_;
};

TEST_F(QvVersionProbesTest, SixtyFourBitEngineProbeSaysWhyItDoesNotRun) {
    QvString answer;
    EXPECT_FALSE(QvUiUtil::AttemptToRunQvuplink64_GetDescriptiveStr(&answer));
    EXPECT_STREQ("err_win64_qvupl_no_exist", answer.GetCStr());

    // A program that does not answer as a 64-bit engine: the runtime DLL of
    // a 64-bit Windows is missing here.
    ASSERT_TRUE(sandbox_.InstallProgram(kEngine64, QV_FAKE_WARDEN_PATH));
    EXPECT_FALSE(QvUiUtil::AttemptToRunQvuplink64_GetDescriptiveStr(&answer));
    EXPECT_STREQ("no_win64_bad64_msvcr100", answer.GetCStr());

    ASSERT_TRUE(sandbox_.InstallProgram(kEngine64, QV_UPLINK_PATH));
    EXPECT_TRUE(QvUiUtil::AttemptToRunQvuplink64_GetDescriptiveStr(&answer));
    EXPECT_STREQ("yes_win64", answer.GetCStr());
    EXPECT_FALSE(QvUiUtil::AttemptToRunQvuplink64_GetDescriptiveStr(nullptr));
}

// The probes run the engine in the install folder's "x64" and come back to
// the folder they were called in, also when no drive path names it (the test
// program's folder lies outside the sandbox's drives): a process left in the
// sandbox would start every later child in a folder that is then deleted.
TEST_F(QvVersionProbesTest, ProbesComeBackToTheFolderTheyWereCalledIn) {
    ASSERT_TRUE(sandbox_.InstallProgram(kEngine64, QV_UPLINK_PATH));
    const std::filesystem::path own = std::filesystem::current_path();
    QvString answer;
    EXPECT_TRUE(QvUiUtil::AttemptToRunQvuplink64_GetDescriptiveStr(&answer));
    EXPECT_EQ(std::filesystem::current_path(), own);
    QvString version;
    EXPECT_TRUE(QvUiUtil::AttemptToRunQvuplink64_GetVersionStr(&version));
    EXPECT_EQ(std::filesystem::current_path(), own);
}

}  // namespace
