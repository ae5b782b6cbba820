// The restore download worker's command line carries the scrambled password
// and account token: the engine is one of the suite's programs, so the host
// layer hands them over privately, and the engine never logs them. A worker
// whose instruction file is missing answers its parent through the results
// file; copies of the engine serve the restore downloader's blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qvclock.h"
#include "qvhttp_restore_test_support.h"
#include "qvprocess.h"
#include "qvprocessprivate.h"
#include "qvrestorefetchformat.h"
#include "qvhttp_restorezip.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "text/qvstring.h"

namespace {

constexpr char kProgram[] = "C:\\Program Files\\Quorvane\\qvupl_thread03.exe";
constexpr char kLogFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvlogs\\qvuplink";
constexpr char kInstruction[] =
    "C:\\ProgramData\\Quorvane\\qvdata\\qvfetchprefetch\\qvd_000_instru_1_qvd.xml";
constexpr char kResults[] =
    "C:\\ProgramData\\Quorvane\\qvdata\\qvfetchprefetch\\qvd_000_output_1_qvd.xml";

TEST(QvThreadPullItest, SecretsTravelPrivatelyAndAMissingInstructionIsAnswered) {
    QvSandbox sandbox;
    std::filesystem::create_directories(
        sandbox.HostPath("C:\\ProgramData\\Quorvane\\qvdata\\qvfetchprefetch"));
    ASSERT_TRUE(sandbox.InstallProgram(kProgram, QV_UPLINK_PATH));
    EXPECT_TRUE(qvhost::IsSuiteProgram(QV_UPLINK_PATH));

    QvString password;
    QvString token;
    QvScrambleFetchWorkerArgument("s3cretPw", &password);
    QvScrambleFetchWorkerArgument("tok3nXYZ", &token);
    qvhost::CapturedRun run =
        qvhost::RunAndCapture(std::string("\"") + kProgram + "\" -threadpull " + kInstruction +
                                  " " + password.GetCStr() + " " + token.GetCStr(),
                              true, 60000);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, std::string("\nERROR: -threadpull instruction file does not exist: ") +
                              kInstruction + "\n\n");
    EXPECT_EQ(sandbox.ReadFile(kResults),
              std::string("FALSE:error_instruction_file_does_not_exist: ") + kInstruction);

    const std::string log = sandbox.ReadFilesIn(kLogFolder);
    EXPECT_NE(log.find("qvd_000_instru_1_qvd.xml"), std::string::npos) << log;
    EXPECT_EQ(log.find(password.GetCStr()), std::string::npos);
    EXPECT_EQ(log.find(token.GetCStr()), std::string::npos);
}

class QvThreadPullDownloadTest : public QvHttpRestoreTest {
protected:
    void SetUp() override {
        QvForgetRestoreZipWorkerCountForTesting();
        // The workers are real processes on the real clock.
        qvhost::SetClock(&realClock_);
    }
    void TearDown() override {
        qvhost::SetClock(&sandbox_.Clock());
        QvForgetRestoreZipWorkerCountForTesting();
        QvHttpRestoreTest::TearDown();
    }

    qvhost::QvSystemClock realClock_;
};

TEST_F(QvThreadPullDownloadTest, CopiesOfTheEngineFetchTheRestoreDownloadersBlocks) {
    constexpr char kEngine[] = "C:\\Program Files\\Quorvane\\qvuplink.exe";
    ASSERT_TRUE(sandbox_.InstallProgram(kEngine, QV_UPLINK_PATH));
    // Two blocks, one for each copy.
    StartWithFillerArchive(12 * kMiB);

    QvString finalPath;
    ASSERT_EQ(
        DownloadArchive("r.zip", kDestination, 2, kEngine, nullptr, nullptr, nullptr, &finalPath),
        kQvRestoreZipComplete)
        << Log();
    EXPECT_TRUE(sandbox_.ReadFile(finalPath.GetCStr()) == archive_);
    EXPECT_EQ(sandbox_.CountEntries("C:\\ProgramData\\Quorvane\\qvdata\\qvfetchprefetch"), 0);

    // Each copy served one block and named itself after its number; the
    // token stayed out of every log.
    const std::string engineLog = sandbox_.ReadFilesIn(kLogFolder);
    for (const char* copy : {"_thread00_processid=", "_thread01_processid="})
        EXPECT_NE(engineLog.find(copy), std::string::npos) << copy << engineLog;
    EXPECT_EQ(engineLog.find(token_), std::string::npos);
    EXPECT_EQ(Log().find(token_), std::string::npos);
}

}  // namespace
