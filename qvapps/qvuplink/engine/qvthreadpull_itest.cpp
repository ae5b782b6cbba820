// The restore download worker's command line carries the scrambled password
// and account token: the engine is one of the suite's programs, so the host
// layer hands them over privately, and the engine never logs them. A worker
// whose instruction file is missing answers its parent through the results
// file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "qvprocess.h"
#include "qvprocessprivate.h"
#include "qvrestorefetchformat.h"
#include "qvsandbox.h"
#include "text/qvstring.h"

namespace {

constexpr char kProgram[] = "C:\\Program Files\\Quorvane\\qvupl_thread03.exe";
constexpr char kLogFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvlogs\\qvuplink";
constexpr char kInstruction[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvfetchprefetch\\qvd_000_instru_1_qvd.xml";
constexpr char kResults[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvfetchprefetch\\qvd_000_output_1_qvd.xml";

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
    qvhost::CapturedRun run = qvhost::RunAndCapture(
        std::string("\"") + kProgram + "\" -threadpull " + kInstruction + " " +
            password.GetCStr() + " " + token.GetCStr(),
        true, 60000);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output,
              std::string("\nERROR: -threadpull instruction file does not exist: ") +
                  kInstruction + "\n\n");
    EXPECT_EQ(sandbox.ReadFile(kResults),
              std::string("FALSE:error_instruction_file_does_not_exist: ") + kInstruction);

    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.HostPath(kLogFolder))) {
        std::ifstream file(entry.path());
        log.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(log.find("qvd_000_instru_1_qvd.xml"), std::string::npos) << log;
    EXPECT_EQ(log.find(password.GetCStr()), std::string::npos);
    EXPECT_EQ(log.find(token.GetCStr()), std::string::npos);
}

}  // namespace
