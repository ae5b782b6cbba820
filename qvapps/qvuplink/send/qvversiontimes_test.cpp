// The times given to versions. The name of a stored batch holds its
// date-time, so no two batches of this host may get the same one, in one
// run or across runs. A restore orders a file's versions by their event
// times, so a version recorded after another must never get an earlier
// time, even when batch date-times run ahead of the clock.
#include "send/qvversiontimes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"

namespace {

constexpr char kDataFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup";

enum class Step {
    kBatch,    // a batch's date-time
    kEvent,    // the event time of a line that is no batch's (dedup, alone, large, deleted)
    kRound,    // the next todo file
    kNextRun,  // the engine ends and starts again
};

struct Action {
    Step step;
    int clockSeconds;      // the clock, after the sandbox's start (12:34:56)
    const char* expected;  // the date-time given, "" for a step that gives none
};

struct VersionTimesCase {
    const char* name;
    std::vector<Action> actions;
};

// A new engine on a new host (the sandbox's clock at 2024-02-29 12:34:56).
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
    QvSandbox sandbox_;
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

// A kept date-time that cannot be read may be later than the clock (batch
// date-times run ahead in a first backup): it is never written over from
// the clock, and once it can be read again the next date-time follows it.
TEST_F(QvBatchDateTimeTest, AKeptDateTimeThatCannotBeReadIsNeverWrittenOver) {
    const std::string kept = std::string(kDataFolder) + "\\qvlastbatchdatetime.dat";
    ASSERT_TRUE(sandbox_.WriteFile(kept, "20240229130000"));
    {
        QvFaultyFileSystem faults;
        faults.FailOpens(1000, 5, "qvlastbatchdatetime.dat");
        Choose();
    }
    EXPECT_EQ(sandbox_.ReadFile(kept), "20240229130000");
    EXPECT_EQ(Choose(), "20240229130001");
}

// The kept date-time that cannot be written leaves no temporary behind: a
// write cut short, a flush or a move the disk refuses.
TEST_F(QvBatchDateTimeTest, AKeptDateTimeThatCannotBeWrittenLeavesNoTemporary) {
    const std::vector<std::pair<const char*, std::function<void(QvFaultyFileSystem&)>>> faults = {
        {"write cut", [](QvFaultyFileSystem& f) { f.CutWritesTo("qvlastbatchdatetime", 3); }},
        {"flush refused", [](QvFaultyFileSystem& f) { f.FailSyncsOf("qvlastbatchdatetime"); }},
        {"move refused", [](QvFaultyFileSystem& f) { f.FailMoves(1, 1000); }},
    };
    for (const auto& [name, fail] : faults) {
        {
            QvFaultyFileSystem faulty;
            fail(faulty);
            Choose();
        }
        for (const auto& entry :
             std::filesystem::directory_iterator(sandbox_.HostPath(kDataFolder))) {
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
                << name << ": " << entry.path();
        }
    }
}

class QvVersionTimesTest : public QvBatchDateTimeTest,
                           public ::testing::WithParamInterface<VersionTimesCase> {};

TEST_P(QvVersionTimesTest, NoVersionIsGivenATimeBeforeOneGivenEarlier) {
    for (const Action& action : GetParam().actions) {
        const int64_t now = kSandboxStartGmtMillis + action.clockSeconds * 1000LL + 300;
        char dateTime[15] = {};
        switch (action.step) {
        case Step::kBatch:
            ChooseBatchDateTime(now, dateTime);
            break;
        case Step::kEvent:
            ChooseVersionEventDateTime(now, dateTime);
            break;
        case Step::kRound:
            BeginVersionRound();
            break;
        case Step::kNextRun:
            ForgetBatchDateTimesForTesting();
            break;
        }
        EXPECT_STREQ(dateTime, action.expected)
            << "step " << (&action - GetParam().actions.data());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, QvVersionTimesTest,
    ::testing::Values(
        // Batches of a first backup 40 seconds ahead of the clock: a dedup
        // line after them is not stamped before the last of them.
        VersionTimesCase{"EventAfterBatchesAheadOfTheClock",
                         {{Step::kBatch, 0, "20240229123456"},
                          {Step::kBatch, 0, "20240229123457"},
                          {Step::kBatch, 40, "20240229123536"},
                          {Step::kEvent, 1, "20240229123536"},
                          {Step::kEvent, 2, "20240229123536"},
                          {Step::kBatch, 2, "20240229123537"},
                          {Step::kEvent, 45, "20240229123541"}}},
        // A later todo file: a file may come again, so every time it gives
        // follows all given before, and lines of one todo file may share one.
        VersionTimesCase{"NextRoundStartsAfterEverythingGiven",
                         {{Step::kBatch, 40, "20240229123536"},
                          {Step::kEvent, 0, "20240229123536"},
                          {Step::kRound, 0, ""},
                          {Step::kEvent, 1, "20240229123537"},
                          {Step::kEvent, 2, "20240229123537"},
                          {Step::kRound, 2, ""},
                          {Step::kBatch, 2, "20240229123538"},
                          {Step::kRound, 2, ""},
                          {Step::kEvent, 3, "20240229123539"}}},
        // The next run of the engine reads the latest time given, a dedup
        // line's or a file's sent alone included.
        VersionTimesCase{"NextRunStartsAfterTheLatestTimeKept",
                         {{Step::kBatch, 40, "20240229123536"},
                          {Step::kNextRun, 0, ""},
                          {Step::kEvent, 0, "20240229123537"},
                          {Step::kEvent, 50, "20240229123546"},
                          {Step::kNextRun, 0, ""},
                          {Step::kBatch, 50, "20240229123547"},
                          {Step::kNextRun, 0, ""},
                          {Step::kBatch, 0, "20240229123548"}}},
        // With the clock ahead of every time given, each time is the clock's:
        // a batch may share its second with a line of the same todo file,
        // never with one of an earlier one.
        VersionTimesCase{"TheClockWhenItIsAhead",
                         {{Step::kBatch, 0, "20240229123456"},
                          {Step::kEvent, 10, "20240229123506"},
                          {Step::kBatch, 10, "20240229123506"},
                          {Step::kEvent, 20, "20240229123516"},
                          {Step::kRound, 20, ""},
                          {Step::kBatch, 20, "20240229123517"},
                          {Step::kEvent, 30, "20240229123526"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
