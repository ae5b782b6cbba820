// Batch date-times: the name of a stored batch holds its date-time, so no
// two batches of this host may get the same one, in one run or across runs.
#include "send/qvsmallfilebatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvsandbox.h"

namespace {

constexpr char kDataFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup";

class QvBatchDateTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(sandbox_.HostPath(kDataFolder));
        ForgetBatchDateTimesForTesting();
    }
    void TearDown() override {
        ForgetBatchDateTimesForTesting();
        QvFile::ForgetCachedFolders();
    }
    std::string Choose() {
        char dateTime[15] = {};
        ChooseBatchDateTime(sandbox_.Clock().NowGmtMilliseconds(), dateTime);
        return dateTime;
    }
    QvSandbox sandbox_;  // 2024-02-29 12:34:56
};

TEST_F(QvBatchDateTimeTest, NeverReusedInOneRunAcrossRunsOrAfterTheClockWentBack) {
    std::vector<std::string> issued;
    issued.push_back(Choose());
    issued.push_back(Choose());  // same second
    ForgetBatchDateTimesForTesting();  // the next run of the engine
    issued.push_back(Choose());
    sandbox_.Clock().SetGmtMilliseconds(kSandboxStartGmtMillis - 3600000);
    issued.push_back(Choose());
    sandbox_.Clock().SetGmtMilliseconds(kSandboxStartGmtMillis + 60000);
    issued.push_back(Choose());
    EXPECT_EQ(issued, std::vector<std::string>({"20240229123456", "20240229123457",
                                                "20240229123458", "20240229123459",
                                                "20240229123556"}));
}

TEST_F(QvBatchDateTimeTest, UnreadableRecordStartsFromNow) {
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kDataFolder) + "\\qvlastbatchdatetime.dat", "garbage"));
    EXPECT_EQ(Choose(), "20240229123456");
}

}  // namespace
