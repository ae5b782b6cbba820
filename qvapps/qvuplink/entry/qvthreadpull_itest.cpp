// The restore download worker's command line carries the scrambled password
// and account token: the engine is one of the suite's programs, so the host
// layer hands them over privately, and the engine never logs them. Until the
// restore downloader comes, the option answers as one the engine does not
// serve.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "qvprocess.h"
#include "qvprocessprivate.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"

namespace {

constexpr char kProgram[] = "C:\\Program Files\\Quorvane\\qvupl_thread03.exe";
constexpr char kLogFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvlogs\\qvuplink";

TEST(QvThreadPullItest, SecretsTravelPrivatelyAndStayOutOfTheLog) {
    QvSandbox sandbox;
    std::filesystem::create_directories(sandbox.HostPath("C:\\ProgramData\\Quorvane\\qvdata"));
    ASSERT_TRUE(sandbox.InstallProgram(kProgram, QV_UPLINK_PATH));
    EXPECT_TRUE(qvhost::IsSuiteProgram(QV_UPLINK_PATH));

    qvhost::CapturedRun run = qvhost::RunAndCapture(
        std::string("\"") + kProgram +
            "\" -threadpull C:\\qvdata\\qvthread\\qvfetch_instru_000.xml Zs3cretPw Ytok3nXYZ",
        true, 60000);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(
        run.output.rfind("\nERROR: First command line param not valid, it was: -threadpull\n", 0),
        0u);

    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.HostPath(kLogFolder))) {
        std::ifstream file(entry.path());
        log.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(log.find("qvfetch_instru_000.xml"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cretPw"), std::string::npos);
    EXPECT_EQ(log.find("tok3nXYZ"), std::string::npos);
}

}  // namespace
