// The interim push schedule: how long after the last push of the done file
// the next one is due, during the first backup and after it.
#include "send/qvinterimpush.h"

#include <gtest/gtest.h>

#include <string>

#include "donefiles/qvdonepush.h"
#include "state/qvstate_test_support.h"

namespace {

constexpr int64_t kDay = 86400000;

class QvInterimPushTest : public QvStateTest {
protected:
    void SetUp() override { GmtMillisLastQvDoneWasPushed = 0; }
    void TearDown() override { GmtMillisLastQvDoneWasPushed = 0; }
    void InstalledDaysAgo(int64_t days) {
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvUiUtil::FreeCachedInstallInfo();
        ASSERT_TRUE(WriteInstall("qvinstall.xml",
                                 "<contents hguid=\"" +
                                     HguidMadeAt(kSandboxStartGmtMillis - days * kDay - 1000) +
                                     "\" />"));
    }
    // Due when the last push lies ageMillis back?
    bool DueAfter(int64_t ageMillis, bool firstBackup, int32_t files) {
        GmtMillisLastQvDoneWasPushed = sandbox_.Clock().NowGmtMilliseconds() - ageMillis;
        return WeShouldTransmitQvDoneFile(firstBackup, files);
    }
};

TEST_F(QvInterimPushTest, DuringTheFirstBackupTheIntervalFollowsFilesAndDays) {
    struct {
        int64_t days;
        int32_t files;
        int64_t intervalSeconds;
        const char* tag;
    } const cases[] = {
        {0, 10, 10, "B, numFiles = 10"},     {0, 11, 60, "C, numFiles=11"},
        {1, 1001, 60, "C, numFiles=1001"},   {0, 1002, 600, "D, numFiles=1002"},
        {0, 3005, 1200, "E, numFiles=3005"}, {1, 5000, 2400, "F, numFiles=5000"},
        {2, 5, 7200, "K, numFiles=5"},
    };
    for (const auto& c : cases) {
        InstalledDaysAgo(c.days);
        // Whole seconds count: a second and 999 ms beyond is not yet due.
        EXPECT_FALSE(DueAfter(c.intervalSeconds * 1000 + 999, true, c.files)) << c.tag;
        EXPECT_TRUE(DueAfter((c.intervalSeconds + 1) * 1000, true, c.files)) << c.tag;
        EXPECT_NE(log_.Text().find(std::string("transmitQvDone ") + c.tag), std::string::npos)
            << c.tag;
    }
}

TEST_F(QvInterimPushTest, FirstQuestionOfAProcess) {
    InstalledDaysAgo(0);
    // During the first backup: due at once, whatever the count.
    EXPECT_TRUE(WeShouldTransmitQvDoneFile(true, 500000));

    // Afterwards: due 10 minutes after the first question, then every 4 hours.
    GmtMillisLastQvDoneWasPushed = 0;
    EXPECT_FALSE(WeShouldTransmitQvDoneFile(false, 0));
    sandbox_.Clock().Advance(600000);
    EXPECT_FALSE(WeShouldTransmitQvDoneFile(false, 0));
    sandbox_.Clock().Advance(1);
    EXPECT_TRUE(WeShouldTransmitQvDoneFile(false, 0));
    EXPECT_FALSE(DueAfter(14400000, false, 0));
    EXPECT_TRUE(DueAfter(14400001, false, 0));
    // A clock set back counts like time gone forward.
    EXPECT_TRUE(DueAfter(-14400001, false, 0));
}

}  // namespace
