// The engine's side of its upload workers: reading result files, harvesting
// finished slots, the slot time limit and asking workers to stop.
#include "workers/qvworkerharvest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "pass/qvworkercount.h"
#include "qvsandbox.h"
#include "workers/qvpodparcel.h"

namespace {

// Ends with a backslash because Running and the existence checks append file names to it directly.
// Slot files are named with this path, while direct filesystem calls go through sandbox_.HostPath.
constexpr char kThreadFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvthread\\";

// Slot indexes in the order they were processed, with repeats kept. It lies outside the fixture
// because a QvSlotResultProcessor is a plain function pointer and cannot carry a reference to the
// test object.
std::vector<int> g_processed;

// Runs after the result was read and before the slot is reset, so the slot's fields still describe
// the harvested upload here.
bool RecordProcessed(QvPodParcel* slot) {
    g_processed.push_back(slot->podParcelArrayIndex);
    return slot->succeeded;
}

// Plays the worker's part without starting a process: Running makes a slot busy, Finish writes the
// result file that makes it finished, and the harvest functions then act on real files in the
// sandbox. The slot table, the slot count and the processor are globals, so SetUp and TearDown
// must bring them back to a known state around each test.
class QvWorkerHarvestTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(sandbox_.HostPath(kThreadFolder));
        previous_ = QvSetSlotResultProcessorForTesting(RecordProcessed);
        // Without this, a harvest time left by an earlier test could keep the first
        // FindFirstEmptyPodParcel_DoNotBlock call from harvesting.
        ForgetHarvestStateForTesting();
        g_processed.clear();
        // Covers the whole table, not just the six slots in use, to match the loop in TearDown.
        for (int i = 0; i < QV_MAX_NUMBER_QXUPLINK_THREADS; ++i) {
            InitPodParcel(&global_podParcels[i], i);
        }
        global_numThreadsWeAreUsingToSend = 6;
    }
    void TearDown() override {
        for (int i = 0; i < QV_MAX_NUMBER_QXUPLINK_THREADS; ++i) {
            ResetPodParcel(&global_podParcels[i]);
        }
        QvSetSlotResultProcessorForTesting(previous_);
        global_numThreadsWeAreUsingToSend = -1;
        QvFile::ForgetCachedFolders();
    }

    // Makes slot i busy as if its worker had been started now, with its four
    // file names.
    QvPodParcel* Running(int i) {
        QvPodParcel* slot = &global_podParcels[i];
        slot->isBusy = true;
        // Taken from the sandbox clock, so Advance can bring a slot to its time limit without a
        // real wait.
        slot->gmtStartedMillis = sandbox_.Clock().NowGmtMilliseconds();
        // One digit follows "qvt_00", so slot 3 gets names such as qvt_003_instru_qvt.xml, which a
        // test below looks up literally. Indexes above 9 would break the three-digit pattern.
        const std::string stem = kThreadFolder + std::string("qvt_00") + std::to_string(i) + "_";
        slot->instructionXmlFile.Set((stem + "instru_qvt.xml").c_str());
        slot->outputResultFile.Set((stem + "output_qvt.xml").c_str());
        slot->dataToSendFile.Set((stem + "trdata_qvt.dat").c_str());
        slot->askToStopFile.Set((stem + "askstp_qvt.dat").c_str());
        // Only the instruction file is created; the result file stays absent until Finish, so the
        // slot counts as still running. EXPECT is needed here since ASSERT works only in functions
        // returning void.
        EXPECT_TRUE(sandbox_.WriteFile(slot->instructionXmlFile.GetCStr(), "<instruction/>"));
        return slot;
    }
    void Finish(int i, const std::string& result) {
        ASSERT_TRUE(sandbox_.WriteFile(global_podParcels[i].outputResultFile.GetCStr(), result));
    }

    // Must stay declared before log_, which is constructed from it and destroyed before it.
    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
    QvSlotResultProcessor previous_ = nullptr;
};

TEST_F(QvWorkerHarvestTest, ResultFilesAreReadIntoTheSlot) {
    // The message starts after the first colon, so "error_x: y" keeps its own colon. In
    // "FALSE_YESFALLBACK_STATUS_4_2:busy" the last digit gives k = 2, while usedFallback stays
    // false because the upload failed. A k that is no digit ("x") reads as 0. Failures with a
    // STATUS part repeat the text in message2, the short "FALSE:" form does not, and unrecognised
    // text goes to message2 alone.
    struct {
        const char* text;
        bool succeeded;
        bool usedFallback;
        int k;
        const char* message;
        const char* message2;
    } const cases[] = {
        {"TRUE_NOFALLBACK_STATUS_1_0:<r result=\"true\"/>", true, false, 0, "<r result=\"true\"/>",
         ""},
        {"TRUE_YESFALLBACK_STATUS_2_1:<r result=\"true\"/>", true, true, 1, "<r result=\"true\"/>",
         ""},
        {"FALSE_NOFALLBACK_STATUS_0_0:error_x: y", false, false, 0, "error_x: y", "error_x: y"},
        {"FALSE_YESFALLBACK_STATUS_4_2:busy", false, false, 2, "busy", "busy"},
        {"FALSE_NOFALLBACK_STATUS_3_x:reply", false, false, 0, "reply", "reply"},
        {"TRUE:old", true, false, 0, "old", ""},
        {"FALSE:older", false, false, 0, "older", ""},
        {"garbage", false, false, 0, "", "garbage"},
    };
    for (const auto& c : cases) {
        QvPodParcel* slot = Running(0);
        Finish(0, c.text);
        // True even for "garbage": the return value says that a result was read, not that the
        // upload succeeded.
        ASSERT_TRUE(ReadResultsFrom_QvThread_outputXml(slot)) << c.text;
        EXPECT_EQ(slot->succeeded, c.succeeded) << c.text;
        EXPECT_EQ(slot->usedFallback, c.usedFallback) << c.text;
        EXPECT_EQ(slot->typeOfFirstFailureIfFirstAttemptFailed, c.k) << c.text;
        EXPECT_STREQ(slot->resultMessage.GetCStr(), c.message) << c.text;
        EXPECT_STREQ(slot->resultMessage2.GetCStr(), c.message2) << c.text;
        // Clears the result fields, so a value left by one case cannot satisfy the next.
        ResetPodParcel(slot);
    }
    EXPECT_NE(log_.Text().find("ERROR: ReadResultsFrom_QvThread_outputXml unsupported "
                               "outcomeTypeOfFirstFailureIfFirstAttemptFailed: garbage"),
              std::string::npos);
}

TEST_F(QvWorkerHarvestTest, TooShortOrMissingResultIsNotRead) {
    QvPodParcel* slot = Running(0);
    EXPECT_FALSE(ReadResultsFrom_QvThread_outputXml(slot));
    // Two bytes, one below the minimum of three.
    Finish(0, "TR");
    EXPECT_FALSE(ReadResultsFrom_QvThread_outputXml(slot));
    EXPECT_NE(log_.Text().find("results file_exists but too small"), std::string::npos);
}

// When every slot is busy, one cycle harvests each finished slot in order and
// hands back the last; each harvested slot's files are gone.
TEST_F(QvWorkerHarvestTest, WaitForOneHarvestsEveryFinishedSlotAndReturnsTheLast) {
    for (int i = 0; i < 6; ++i) {
        Running(i);
    }
    // An opportunistic harvest just ran: the wait's own cycle harvests.
    int32_t index = -2;
    EXPECT_EQ(FindFirstEmptyPodParcel_DoNotBlock(&index, "test"), nullptr);
    Finish(3, "TRUE_NOFALLBACK_STATUS_1_0:ok");
    Finish(5, "FALSE_NOFALLBACK_STATUS_3_0:no");
    // The lock matters only when a stop request ends the engine, so null will do here.
    QvPodParcel* slot = QvThread_WaitForOneThreadToFinish_ReturnPtrToOpenQvThreadElem(&index, nullptr);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(slot, &global_podParcels[5]);
    EXPECT_EQ(g_processed, std::vector<int>({3, 5}));
    for (int i : {3, 5}) {
        EXPECT_FALSE(global_podParcels[i].isBusy);
    }
    // Slot 4 lies between the two finished slots and must keep both its busy state and its files.
    EXPECT_TRUE(global_podParcels[4].isBusy);
    EXPECT_FALSE(std::filesystem::exists(sandbox_.HostPath(kThreadFolder + std::string("qvt_003_instru_qvt.xml"))));
    EXPECT_TRUE(std::filesystem::exists(sandbox_.HostPath(kThreadFolder + std::string("qvt_004_instru_qvt.xml"))));
}

// A worker that never writes a result holds its slot until the time limit;
// then the slot is a failed upload, its worker is asked to stop and its files
// are removed. The wait for all workers thus ends.
TEST_F(QvWorkerHarvestTest, SlotPastItsTimeLimitIsAFailedUpload) {
    // With a count of one the wait would refuse the busy slot; two is the smallest count that lets
    // it run, and it still includes slot 1.
    global_numThreadsWeAreUsingToSend = 2;
    QvPodParcel* slot = Running(1);
    // The limit is 2 * 3600000 + 600000 = 7800000 ms. A slot exactly that old is still within it;
    // one millisecond more is past it.
    sandbox_.Clock().Advance(kQvSlotTimeLimitMillis);
    EXPECT_FALSE(SlotPassedItsTimeLimit(slot, sandbox_.Clock().NowGmtMilliseconds()));
    EXPECT_TRUE(SlotPassedItsTimeLimit(slot, sandbox_.Clock().NowGmtMilliseconds() + 1));

    // Static because a lambda with captures does not convert to the processor's function pointer
    // type. Starting at true means that false below can only come from the processor having run.
    static bool succeeded = true;
    static std::string message2;
    QvSetSlotResultProcessorForTesting([](QvPodParcel* s) {
        succeeded = s->succeeded;
        message2 = s->resultMessage2.GetCStr();
        return false;
    });
    // The slot is exactly at its limit here, so the wait has to let the clock move on before it
    // can give the slot up; the bound leaves it 600 ms for that.
    const int64_t start = sandbox_.Clock().NowGmtMilliseconds();
    EXPECT_TRUE(QvThread_WaitForAllToFinishAndProcessAllResults(nullptr));
    EXPECT_LE(sandbox_.Clock().NowGmtMilliseconds() - start, 600);
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(message2, kQvSlotTimeLimitPassed);
    EXPECT_FALSE(slot->isBusy);
    EXPECT_TRUE(std::filesystem::is_empty(sandbox_.HostPath(kThreadFolder)));
    EXPECT_NE(log_.Text().find("passed its time limit"), std::string::npos);
}

TEST_F(QvWorkerHarvestTest, OpportunisticHarvestAtMostEveryThirtySeconds) {
    Running(0);
    Finish(0, "TRUE_NOFALLBACK_STATUS_1_0:ok");
    Running(1);
    int32_t index = -2;
    // The first call harvests; 10 seconds later the next one does not.
    EXPECT_EQ(FindFirstEmptyPodParcel_DoNotBlock(&index, "test"), &global_podParcels[2]);
    EXPECT_EQ(g_processed, std::vector<int>({0}));
    Running(0);
    Finish(0, "TRUE_NOFALLBACK_STATUS_1_0:ok");
    // 10 seconds after the first harvest the finished slot 0 is left alone; the further 20 seconds
    // make exactly 30, which is already enough for the next harvest.
    sandbox_.Clock().Advance(10000);
    FindFirstEmptyPodParcel_DoNotBlock(&index, "test");
    EXPECT_EQ(g_processed, std::vector<int>({0}));
    sandbox_.Clock().Advance(20000);
    FindFirstEmptyPodParcel_DoNotBlock(&index, "test");
    EXPECT_EQ(g_processed, std::vector<int>({0, 0}));
}

TEST_F(QvWorkerHarvestTest, AskToStopWritesOneByteForEveryBusySlot) {
    // The busy slots have idle ones before and between them, so a walk that ended at the first
    // idle slot would fail here.
    Running(1);
    Running(4);
    QvThread_AskAnyRunningSubThreadsToStop();
    EXPECT_EQ(sandbox_.ReadFile(global_podParcels[1].askToStopFile.GetCStr()), "1");
    EXPECT_EQ(sandbox_.ReadFile(global_podParcels[4].askToStopFile.GetCStr()), "1");
    EXPECT_FALSE(QvFile::FileExists(&global_podParcels[2].askToStopFile));
}

TEST_F(QvWorkerHarvestTest, WithOneWorkerTheWaitsRefuseABusySlot) {
    global_numThreadsWeAreUsingToSend = 1;
    Running(0);
    int32_t index = -2;
    // The null caller name is deliberate: the log check below expects its substitute text.
    EXPECT_EQ(FindFirstEmptyPodParcel_DoNotBlock(&index, nullptr), nullptr);
    EXPECT_EQ(QvThread_WaitForOneThreadToFinish_ReturnPtrToOpenQvThreadElem(&index, nullptr),
              nullptr);
    // Refuses at once with false, though the slot is busy and has no result; waiting would hold
    // the test until the slot's time limit.
    EXPECT_FALSE(QvThread_WaitForAllToFinishAndProcessAllResults(nullptr));
    const std::string log = log_.Text();
    EXPECT_NE(log.find("called by NULL_for_logging_arg, this should NEVER OCCUR"), std::string::npos);
    EXPECT_NE(log.find("only using one_thread and yet thread_index_is_used=0"), std::string::npos);
}

}  // namespace
