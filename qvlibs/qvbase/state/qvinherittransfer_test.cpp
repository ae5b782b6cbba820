// The transfer driver against a stand-in engine: the progress function, which
// the driver calls throughout its waits, writes the progress file as the
// engine's jobs would, one record per call.
#include "state/qvinherittransfer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qvclock.h"
#include "qvfaultyfilesystem.h"
#include "state/qvinheritprogress.h"
#include "state/qvstate_test_support.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"

namespace {

struct Step {
    const char* stage;
    int32_t permille;
    int32_t result;
};

struct Engine {
    std::vector<Step> steps;  // written one per call, once the request is there
    int callsPerStep = 1;     // or one every so many calls (the first at once)
    int sinceWrite = 0;
    size_t next = 0;
    int calls = 0;
    int abortAtCall = -1;
    std::vector<std::string> stages;  // as reported
    std::vector<int32_t> progress;
    bool sawRequestFile = false;
    std::string request;  // the request file as the engine found it
    int requestMode = 0;
    int setClockBackAtCall = -1;  // the wall clock goes back an hour at this call
    // The service and the file list creator: an urgent scan asked for runs
    // at once, unless the creator's stop flag is there, and its end takes
    // the marker away.
    bool scanner = false;
    int scans = 0;
};

QvSandbox* g_sandbox = nullptr;
qvhost::QvTestClock* g_clock = nullptr;

bool StandInEngine(const char* stage, int32_t permille, int64_t, int64_t, int64_t, bool, int32_t,
                   int64_t, int64_t, const char*, void* context) {
    Engine* engine = static_cast<Engine*>(context);
    ++engine->calls;
    if (engine->stages.empty() || engine->stages.back() != stage ||
        engine->progress.back() != permille) {
        engine->stages.push_back(stage);
        engine->progress.push_back(permille);
    }
    if (engine->calls == engine->abortAtCall)
        return false;
    const char* urgentRequest = "C:\\ProgramData\\Quorvane\\qvdata\\startqvscanner_urgent_now_flag.txt";
    if (engine->scanner && QvFile::FileExists(urgentRequest)) {
        std::filesystem::remove(g_sandbox->HostPath(urgentRequest));
        if (!std::filesystem::exists(
                g_sandbox->HostPath("C:\\ProgramData\\Quorvane\\qvdata\\qvscanners\\qvscanner_stop_run.txt")))
            ++engine->scans;
        std::filesystem::remove(
            g_sandbox->HostPath("C:\\ProgramData\\Quorvane\\qvdata\\qvscanners\\urgent_is_still_running_flag.txt"));
    }
    if (engine->calls == engine->setClockBackAtCall)
        g_clock->SetGmtMilliseconds(g_clock->NowGmtMilliseconds() - 3600000);
    const char* request = "C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\fresh_extra_init.xml";
    if (!engine->sawRequestFile && QvFile::FileExists(request)) {
        engine->sawRequestFile = true;
        engine->request = g_sandbox->ReadFile(request);
        engine->requestMode =
            static_cast<int>(std::filesystem::status(g_sandbox->HostPath(request)).permissions() &
                             std::filesystem::perms::all);
    }
    if (engine->sawRequestFile && engine->next < engine->steps.size() &&
        (engine->next == 0 || ++engine->sinceWrite >= engine->callsPerStep)) {
        engine->sinceWrite = 0;
        const Step& step = engine->steps[engine->next++];
        QvIbsProgress record;
        record.currentIbs = "ibs_a1b2c3d4e5f6a7b8c9d0e1f2";
        record.ibsFileDateTime = "20240229123456";
        record.inheritStage = step.stage;
        record.progOutOfThousand = step.permille;
        record.ibsFinalResult = step.result;
        QvUiUtil::InheritBackupState_WriteOut_qv_ibs_progress_xml(record);
    }
    return true;
}

class InheritTransferTest : public QvStateTest {
protected:
    void SetUp() override {
        previous_ = qvhost::SetClock(&clock_);
        g_sandbox = &sandbox_;
        g_clock = &clock_;
    }
    void TearDown() override { qvhost::SetClock(previous_); }

    int32_t Transfer(Engine* engine, const char* key = "none") {
        const QvString email("616e6e406578616d706c652e636f6d");
        const QvString password("7077");
        const QvString phrase(key);
        const QvString hguid("76543210fedcba9876543210");
        return InheritBackupStateFromHguidWithProgressCallbacks(&email, &password, &phrase, nullptr,
                                                                &hguid, &StandInEngine, engine);
    }

    qvhost::QvTestClock clock_{1709210096000};
    qvhost::QvClock* previous_ = nullptr;
};

TEST_F(InheritTransferTest, EachOutcomeOfTheEngineGivesItsResult) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int32_t expected;
    } cases[] = {
        {"no disk space", {{kIbsStageBegin, 0, 0}, {kIbsStageDoneFailure, 1000, 3}}, 3},
        {"bad password", {{kIbsStageDownloading, 120, 0}, {kIbsStageDoneFailure, 1000, 6}}, 6},
        {"bad key", {{kIbsStageDoneFailure, 1000, 7}}, 7},
        {"piece request failed", {{kIbsStageDoneFailure, 1000, 5}}, 11},
        {"drive scan at the wrong time", {{kIbsStageDriveScan, 651, 0}}, 11},
        {"success at the wrong time", {{kIbsStageDoneSuccess, 1000, 1}}, 11},
        {"unknown stage", {{"tbs_whatever", 10, 0}}, 11},
        {"swapped in, file lists present",
         {{kIbsStageDownloading, 300, 0},
          {kIbsStageUnpacking, 525, 0},
          {kIbsStageKickoffSwap, 600, 0},
          {kIbsStageAfterSwap, 600, 0}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine engine;
        engine.steps = c.steps;
        EXPECT_EQ(Transfer(&engine), c.expected);
        EXPECT_FALSE(DataExists("qvreports\\fresh_extra_init.xml"));
        EXPECT_TRUE(DataExists("startqvuplink_fetch_ibs_and_prep_flag.txt"));
    }
    // The last case ended with the recount requested and the final record.
    EXPECT_TRUE(DataExists("updatestats_now_flag.txt"));
    EXPECT_NE(ReadData("qvinherit\\qv_ibs_progress.xml").find("inherit_stage=\"tbs_done_success\""),
              std::string::npos);
}

// After the swap-in the file lists are made anew: the file list creator's
// stop flag is taken away and an urgent scan asked for and waited on. A
// stop flag that could not be taken away would stop that scan (and every
// later one), and an ask or its marker that could not be written would
// leave nothing to wait on: the log says no rescan ran, nothing waits for a
// scan that was never asked for, and the transfer, committed already, ends
// as done (never as failed, which would ask the user to transfer again).
TEST_F(InheritTransferTest, TheRescanAfterTheSwapSaysWhenNoScanCouldRun) {
    struct Case {
        const char* what;
        std::function<void(QvFaultyFileSystem&)> fault;
        int32_t expected;
        const char* said;
    } cases[] = {
        {"the scan runs", [](QvFaultyFileSystem&) {}, 1, "FULL SUCCESS"},
        {"the stop flag cannot be deleted",
         [](QvFaultyFileSystem& f) { f.FailDeletesOf("qvscanner_stop_run.txt"); }, 1,
         "could not delete the file list creator's stop flag"},
        {"the urgent scan cannot be asked for",
         [](QvFaultyFileSystem& f) { f.FailOpens(1000, 5, "startqvscanner_urgent_now_flag.txt"); }, 1,
         "could not ask for the urgent scan"},
        {"its marker cannot be written",
         [](QvFaultyFileSystem& f) { f.FailOpens(1000, 5, "urgent_is_still_running_flag.txt"); }, 1,
         "could not ask for the urgent scan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(DataExists("qvinfo.xml"));  // settings not read: a full rescan
        ASSERT_TRUE(WriteData("qvscanners\\qvscanner_stop_run.txt", "1"));  // a leftover
        const size_t logged = log_.Text().size();
        Engine engine;
        engine.scanner = true;
        engine.steps = {{kIbsStageKickoffSwap, 600, 0}, {kIbsStageAfterSwap, 600, 0}};
        int32_t result = 0;
        {
            QvFaultyFileSystem faults;
            c.fault(faults);
            result = Transfer(&engine);
        }
        const std::string log = log_.Text().substr(logged);
        EXPECT_EQ(result, c.expected);
        EXPECT_NE(log.find("FULL_RESCAN_FILES"), std::string::npos);
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        // The swap is committed whether or not a rescan could run: the
        // transfer is done, never reported as failed.
        EXPECT_NE(ReadData("qvinherit\\qv_ibs_progress.xml").find("inherit_stage=\"tbs_done_success\""),
                  std::string::npos);
        if (c.said == std::string("FULL SUCCESS")) {
            EXPECT_EQ(engine.scans, 1);
        } else {
            EXPECT_EQ(engine.scans, 0);
            EXPECT_EQ(log.find("FULL SUCCESS"), std::string::npos);
            EXPECT_EQ(log.find("120 minutes is too many"), std::string::npos) << "it waited for nothing";
            EXPECT_FALSE(DataExists("startqvscanner_urgent_now_flag.txt"));
            EXPECT_FALSE(DataExists("updatestats_now_flag.txt"));
        }
        std::filesystem::remove(sandbox_.HostPath(kStateDataDir + std::string("updatestats_now_flag.txt")));
    }
}

// The fetch job could not write "tbs_after_files_swap" after the swap-in
// job's "tbs_finished_files_swap" (committed, every file swapped in): the
// transfer is done, not failed after the two hours a stalled job is given.
TEST_F(InheritTransferTest, AFinishedSwapWhoseLastWordWasNeverWrittenIsDone) {
    // Inherited settings that select no volume: the transfer ends without
    // the rescan, whose own wait for the scanner is not what this measures.
    ASSERT_TRUE(WriteData("qvinfo.xml", "<contents>\n<do_backup >\n</do_backup>\n</contents>\n"));
    Engine engine;
    engine.steps = {{kIbsStageKickoffSwap, 600, 0}, {kIbsStageFinishedSwap, 649, 0}};
    engine.abortAtCall = 5 * 60 * 1200;  // five hours: never waits for ever
    EXPECT_EQ(Transfer(&engine), 1);
    EXPECT_LT(engine.calls, 20 * 1200);  // not the two hours of a stalled job
    EXPECT_TRUE(DataExists("updatestats_now_flag.txt"));
    EXPECT_EQ(log_.Text().find("unknown_err_H"), std::string::npos);
}

// An earlier run's progress file is removed before the engine is asked; a
// look at it that the disk refused does not count as its absence, or its
// old answer would end this run.
TEST_F(InheritTransferTest, AnEarlierProgressFileWhoseFactsAreRefusedIsNotTakenForTheAnswer) {
    QvIbsProgress earlier;
    earlier.currentIbs = "ibs_a1b2c3d4e5f6a7b8c9d0e1f2";
    earlier.ibsFileDateTime = "20240228123456";
    earlier.inheritStage = kIbsStageDoneFailure;
    earlier.progOutOfThousand = 1000;
    earlier.ibsFinalResult = 6;
    QvUiUtil::InheritBackupState_WriteOut_qv_ibs_progress_xml(earlier);
    Engine engine;
    engine.steps = {{kIbsStageDoneFailure, 1000, 7}};
    QvFaultyFileSystem faults;
    faults.FailFactsOf("qv_ibs_progress.xml", 1);
    EXPECT_EQ(Transfer(&engine), 7);
}

// The data centre took the inheritance but a volume identity could not be
// tied yet (the engine ties it at its next start, from the record the
// swap-in job left): the transfer is done, the file lists and totals are
// brought up to date, and the record the engine ties from stays.
TEST_F(InheritTransferTest, ACommittedTransferWithAVolumeLeftUntiedIsDoneAndKeepsItsRecord) {
    Engine engine;
    engine.steps = {{kIbsStageDownloading, 300, 0},
                    {kIbsStageKickoffSwap, 600, 0},
                    {kIbsStageDoneFailure, 1000, 13}};
    EXPECT_EQ(Transfer(&engine), 1);
    EXPECT_TRUE(DataExists("updatestats_now_flag.txt"));
    const std::string record = ReadData("qvinherit\\qv_ibs_progress.xml");
    EXPECT_NE(record.find("inherit_stage=\"tbs_done_failure\""), std::string::npos) << record;
    EXPECT_NE(record.find("ibs_final_result=\"13\""), std::string::npos) << record;
    EXPECT_EQ(log_.Text().find("unknown_err_E"), std::string::npos);
}

// A new transfer begins by removing the progress file: while it holds a
// committed inheritance whose volume identities are not all tied, or cannot
// be read, the new transfer does not start, and the record stays.
TEST_F(InheritTransferTest, ANewTransferNeverDropsTheVolumeTiesOfACommittedOne) {
    struct Case {
        const char* what;
        int32_t earlierResult;
        int refusedReads;
        int32_t expected;
    } cases[] = {
        {"committed, a volume not tied", 13, 0, 11},
        {"committed, its record unreadable", 13, 1000, 11},
        {"an earlier failure", 6, 0, 7},
        {"an earlier failure, read at the second look", 6, 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(
            sandbox_.HostPath(std::string(kStateDataDir) + "startqvuplink_fetch_ibs_and_prep_flag.txt"));
        QvIbsProgress earlier;
        earlier.currentIbs = "ibs_a1b2c3d4e5f6a7b8c9d0e1f2";
        earlier.ibsFileDateTime = "20240228123456";
        earlier.inheritStage = kIbsStageDoneFailure;
        earlier.progOutOfThousand = 1000;
        earlier.ibsFinalResult = c.earlierResult;
        ASSERT_TRUE(QvUiUtil::InheritBackupState_WriteOut_qv_ibs_progress_xml(earlier));
        Engine engine;
        engine.steps = {{kIbsStageDoneFailure, 1000, 7}};
        int32_t result = 0;
        {
            QvFaultyFileSystem faults;
            faults.FailOpens(c.refusedReads, 5, "qv_ibs_progress.xml");
            result = Transfer(&engine);
        }
        EXPECT_EQ(result, c.expected);
        if (c.expected == 11) {
            const std::string record = ReadData("qvinherit\\qv_ibs_progress.xml");
            EXPECT_NE(record.find("ibs_final_result=\"13\""), std::string::npos) << record;
            EXPECT_FALSE(engine.sawRequestFile);
            EXPECT_FALSE(DataExists("startqvuplink_fetch_ibs_and_prep_flag.txt"));
        }
    }
}

TEST_F(InheritTransferTest, ARequestFileHoldsNoCredentialInTheClearAndIsOwnerOnly) {
    Engine engine;
    engine.steps = {{kIbsStageDoneFailure, 1000, 6}};
    EXPECT_EQ(Transfer(&engine), 6);
    EXPECT_TRUE(engine.sawRequestFile);
    EXPECT_EQ(engine.request.find("616e6e406578616d706c652e636f6d"), std::string::npos);
    EXPECT_NE(engine.request.find("hguid_to_inherit_from=\"76543210fedcba9876543210\""),
              std::string::npos);
    EXPECT_EQ(engine.requestMode, 0600);
    EXPECT_EQ(log_.Text().find("7077"), std::string::npos);
    EXPECT_EQ(log_.Text().find("616e6e406578616d706c652e636f6d"), std::string::npos);
}

// The driver's waits (a second between looks at the progress file, the
// pause of a transmitting backup, the rescan) are measured on a clock the
// setting of the wall clock does not move: set back an hour, the wall clock
// does not hold the transfer for that hour.
TEST_F(InheritTransferTest, AWallClockSetBackDoesNotStretchTheWaits) {
    Engine engine;
    engine.steps = {{kIbsStageDownloading, 120, 0}, {kIbsStageDoneFailure, 1000, 6}};
    engine.callsPerStep = 10;
    engine.setClockBackAtCall = 5;
    engine.abortAtCall = 100000;  // an hour of calls every 50 ms ends it as aborted
    EXPECT_EQ(Transfer(&engine), 6);
    EXPECT_LT(engine.calls, 1000);
}

TEST_F(InheritTransferTest, TooShortAKeyEndsBeforeAnyFileIsTouched) {
    Engine engine;
    EXPECT_EQ(Transfer(&engine, "x"), 2);
    EXPECT_EQ(Transfer(&engine, ""), 2);
    EXPECT_FALSE(DataExists("startqvuplink_fetch_ibs_and_prep_flag.txt"));
}

TEST_F(InheritTransferTest, TheCallbackAbortsTheTransfer) {
    Engine engine;
    engine.steps = {{kIbsStageDownloading, 200, 0}};
    engine.abortAtCall = 5;
    EXPECT_EQ(Transfer(&engine), 10);
    EXPECT_FALSE(DataExists("qvreports\\fresh_extra_init.xml"));
}

// The driver calls back every 50 ms while it waits, so 1,200 calls are a
// minute. An engine that was killed leaves a progress file that no longer
// changes; one that is slow but alive rewrites it.
TEST_F(InheritTransferTest, AProgressFileThatStopsChangingEndsTheTransfer) {
    constexpr int kCallsPerMinute = 1200;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int callsPerStep;
        int32_t expected;
    } cases[] = {
        {"the engine stops writing while downloading", {{kIbsStageDownloading, 120, 0}}, 1, 11},
        {"the engine stops writing at the swap", {{kIbsStageKickoffSwap, 600, 0}}, 1, 11},
        {"the engine writes every 10 minutes for 3 hours",
         std::vector<Step>(18, Step{kIbsStageDownloading, 200, 0}), 10 * kCallsPerMinute, 3},
    };
    int givenUp = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.expected == 3)
            c.steps.push_back({kIbsStageDoneFailure, 1000, 3});
        Engine engine;
        engine.steps = c.steps;
        engine.callsPerStep = c.callsPerStep;
        engine.abortAtCall = 5 * 60 * kCallsPerMinute;  // five hours: never waits for ever
        EXPECT_EQ(Transfer(&engine), c.expected);
        givenUp += c.expected == 11 ? 1 : 0;
        const std::string logged = log_.Text();
        int lines = 0;
        const std::string givingUp = "but has not been rewritten for 120 minutes";
        for (size_t at = logged.find(givingUp); at != std::string::npos;
             at = logged.find(givingUp, at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, givenUp);
    }
}

TEST_F(InheritTransferTest, RescanProgressAtItsSampleTimes) {
    struct Sample {
        int64_t millis;
        int32_t progress;
    } samples[] = {{1, 650},      {299, 650},    {300, 651},    {60000, 850},   {60001, 850},
                   {120000, 950}, {180000, 950}, {180001, 980}, {10000000, 980}};
    for (const Sample& s : samples)
        EXPECT_EQ(InheritRescanProgress(s.millis), s.progress) << s.millis;
}

}  // namespace
