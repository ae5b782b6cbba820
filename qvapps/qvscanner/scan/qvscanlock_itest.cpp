// The three-hour lock and the stop-run file, with real copies of the program
// where two copies meet, and the lock's refresh rules on the test clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "log/qvlogcapture_test_support.h"
#include "qvfaultyfilesystem.h"
#include "qvscanner_test_support.h"
#include "scan/qvscanlock.h"
#include "scan/qvscannerfiles.h"
#include "text/qvtime.h"

namespace fs = std::filesystem;

namespace {

constexpr char kLockFile[] = "qvscanners\\qvscanner_hour_lock.lck";
constexpr char kStopFile[] = "qvscanners\\qvscanner_stop_run.txt";

// Base for the tests with whole scans and for the refresh tests below. A second copy is played
// either by a lock handle this test holds, or by a process started with RunProcess.
class QvScanLockTest : public ::testing::Test {
protected:
    std::string DataPath(const char* relative) { return std::string(kScanData) + relative; }

    // Takes the lock as another running copy would hold it.
    QvLockHandle* HoldLockAsAnotherCopy() {
        // The stale limit is the pass's own three hours, and the wait of 0 makes a taken lock fail
        // at once. The caller checks for null and releases the handle.
        return QvLock::GrabFileBasedLock(DataPath(kLockFile).c_str(), 10800, 0);
    }

    // The scan looks only at whether the file exists; its content does not matter.
    void RequestStop() { scanner_.Sandbox().WriteFile(DataPath(kStopFile), "1"); }

    QvScannerSandbox scanner_;
};

// The started copy finds the stop file, fails to grab the lock held here, and must leave both
// files as they are. The missing list shows that it ended before scanning.
TEST_F(QvScanLockTest, StopRequestMeantForTheRunningCopyIsLeftToIt) {
    QvLockHandle* other = HoldLockAsAnotherCopy();
    ASSERT_NE(nullptr, other);
    RequestStop();
    EXPECT_EQ(0, QvScannerSandbox::RunProcess(""));
    EXPECT_TRUE(scanner_.DataExists(kStopFile));
    EXPECT_TRUE(scanner_.DataExists(kLockFile));
    EXPECT_FALSE(scanner_.DataExists(QvScannerSandbox::ListName(kScanGuidE, 'E')));
    EXPECT_NE(std::string::npos, scanner_.Log().find("leaving both and exiting quietly"));
    // The running copy still holds its own lock file.
    EXPECT_TRUE(QvLock::RefreshFileBasedLock(other));
    QvLock::ReleaseFileBasedLock(other);
}

// Here the started copy can take the lock itself, so it deletes the stop file and then releases
// the lock; both files must be gone.
TEST_F(QvScanLockTest, StopRequestWithNoCopyRunningEndsTheScanBeforeItBegins) {
    RequestStop();
    EXPECT_EQ(0, QvScannerSandbox::RunProcess(""));
    EXPECT_FALSE(scanner_.DataExists(kStopFile));
    EXPECT_FALSE(scanner_.DataExists(kLockFile));
    EXPECT_FALSE(scanner_.DataExists(QvScannerSandbox::ListName(kScanGuidE, 'E')));
    EXPECT_NE(std::string::npos,
              scanner_.Log().find("STOP RUNNING file is in place, deleting file and exiting!"));
}

// A stop request whose file cannot be deleted stops this scan and will stop
// every later one: the log says so, each time, with the file to remove.
TEST_F(QvScanLockTest, AStopRequestThatCannotBeDeletedIsSaidToStopEveryScan) {
    RequestStop();
    {
        // Deletes of the stop file fail only while this object lives. The block ends before the
        // checks, so they run on the ordinary file system.
        QvFaultyFileSystem refused;
        refused.FailDeletesOf("qvscanner_stop_run.txt");
        // The file outlives the first run, so the second starts from the same request and must
        // stop and complain again.
        for (int run = 0; run < 2; ++run) EXPECT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    }
    EXPECT_TRUE(scanner_.DataExists(kStopFile));
    EXPECT_FALSE(scanner_.DataExists(QvScannerSandbox::ListName(kScanGuidE, 'E')));
    const std::string log = scanner_.Log();
    const std::string said = "could not delete the STOP RUNNING file " + DataPath(kStopFile) +
                             ": every scan stops on it until it is gone";
    // The second search starts behind the first hit, so one message cannot count for both runs.
    const size_t first = log.find(said);
    ASSERT_NE(std::string::npos, first) << log;
    EXPECT_NE(std::string::npos, log.find(said, first + said.size())) << "the second scan says it too";
}

TEST_F(QvScanLockTest, RunningScanEndsOnStopRequestAndKeepsTheLastCompleteList) {
    const std::string list = QvScannerSandbox::ListName(kScanGuidE, 'E');
    scanner_.Sandbox().WriteFile(DataPath(list.c_str()), "the last complete list\n");
    // Starts at a value that is not success, so the check below cannot pass unless the thread has
    // stored a result.
    int code = -1;
    std::thread scan([&code] { code = QvScannerSandbox::RunProcess("-urgent_refresh_all"); });
    // The copy wakes the drives for three seconds after it took the lock.
    for (int i = 0; i < 2000 && !scanner_.DataExists(kLockFile); ++i) {
        // At most 2000 waits of 5 milliseconds, about ten seconds, so a copy that never takes the
        // lock cannot hang the test.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Has to come after the lock file appears. An earlier request would be met by the check before
    // the lock, and the stop of a running scan would go untested.
    RequestStop();
    // The thread writes code, so it may be read only after the join.
    scan.join();
    EXPECT_EQ(0, code);
    EXPECT_FALSE(scanner_.DataExists(kStopFile));
    EXPECT_FALSE(scanner_.DataExists(kLockFile));
    // A stopped scan must not replace the list with a partial one; the text written at the start
    // has to come through unchanged.
    EXPECT_EQ("the last complete list\n", scanner_.ReadData(list));
    EXPECT_NE(std::string::npos,
              scanner_.Log().find("STOP RUNNING file is in place, deleting file and exiting!"));
}

TEST_F(QvScanLockTest, SecondCopyExitsQuietlyWhileTheFirstHoldsTheLock) {
    QvLockHandle* other = HoldLockAsAnotherCopy();
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(0, scanner_.Run({}));
    EXPECT_NE(std::string::npos,
              scanner_.Log().find("could not grab three hour lock, so some OTHER qvscanner is "
                                  "already running, exiting quietly"));
    // Succeeds only if the second copy neither took over nor removed the lock file.
    EXPECT_TRUE(QvLock::RefreshFileBasedLock(other));
    QvLock::ReleaseFileBasedLock(other);
}

// A copy killed while it scanned (or a power cut) leaves its lock file
// behind, held by no process: the next copy takes it over at once instead of
// leaving every scan undone for three hours, and honours a stop request that
// was meant for the ended copy.
TEST_F(QvScanLockTest, LockOfACopyThatNoLongerRunsIsTakenOver) {
    // The cases share one sandbox and their order matters. The stop request comes first because it
    // expects no list, while the scan after it leaves one behind.
    struct Case {
        const char* name;
        bool stopRequested;
        const char* logLine;
    } cases[] = {
        {"stop request", true, "STOP RUNNING file is in place, deleting file and exiting!"},
        {"scan", false, "got three hour lock, starting scan...."},
    };
    const std::string list = QvScannerSandbox::ListName(kScanGuidE, 'E');
    // Counts each place where the line occurs, so a message logged twice by one run is noticed; a
    // plain find would miss it.
    const auto count = [](const std::string& text, const std::string& line) {
        size_t found = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++found;
        }
        return found;
    };
    size_t takeOvers = 0;
    for (const Case& c : cases) {
        // An ordinary file that no process holds open as a lock stands in for what a killed copy
        // leaves.
        ASSERT_TRUE(scanner_.Sandbox().WriteFile(DataPath(kLockFile), "left by a killed copy"));
        if (c.stopRequested) {
            RequestStop();
        }
        EXPECT_EQ(0, QvScannerSandbox::RunProcess("")) << c.name;
        // The log keeps growing over both cases, so the expected total rises with each: 1 after
        // the stop request, 2 after the scan.
        EXPECT_EQ(++takeOvers,
                  count(scanner_.Log(), "the holder of the lock no longer runs, taking it over"))
            << c.name;
        EXPECT_EQ(1u, count(scanner_.Log(), c.logLine)) << c.name;
        EXPECT_EQ(!c.stopRequested, scanner_.DataExists(list)) << c.name;
        EXPECT_FALSE(scanner_.DataExists(kStopFile)) << c.name;
        EXPECT_FALSE(scanner_.DataExists(kLockFile)) << c.name;
    }
}

// Both ends come after the lock was taken, so a lock file still present would mean that the way
// out skipped the release. The second case runs in the same sandbox, on top of the settings the
// first one wrote.
TEST_F(QvScanLockTest, EveryEarlyEndAfterTakingTheLockReleasesIt) {
    struct Case {
        const char* name;
        std::function<void(QvScannerSandbox&)> arrange;
        const char* logLine;
    } cases[] = {
        {"no selected volume attached",
         [](QvScannerSandbox& s) {
             s.WriteSettings({{'G', kScanGuidF}}, "");
         },
         "no drives selected for backup, exiting..."},
        {"settings file gone", [](QvScannerSandbox& s) { fs::remove(s.HostData("qvinfo.xml")); },
         "ERROR: qvinfo.xml did not exist, exiting! -> "},
    };
    for (const Case& c : cases) {
        c.arrange(scanner_);
        EXPECT_EQ(0, scanner_.Run({})) << c.name;
        EXPECT_NE(std::string::npos, scanner_.Log().find(c.logLine)) << c.name;
        EXPECT_FALSE(scanner_.DataExists(kLockFile)) << c.name;
    }
}

// The refresh rules, on the test clock.
class QvLockRefreshTest : public QvScanLockTest {
protected:
    // Takes a real lock and sets the last refresh to now, so each test starts with no time elapsed
    // and moves the clock itself.
    void SetUp() override {
        GetScannersFilePath(kThreeHourLockFileName, &state_.threeHourLockFilePath);
        state_.global_threeHour =
            QvLock::GrabFileBasedLock(state_.threeHourLockFilePath.GetCStr(), 10800, 0);
        ASSERT_NE(nullptr, state_.global_threeHour);
        state_.lastThreeHourLockRefreshGmtMillis = GetCurrentGmtMillis();
        capture_ = std::make_unique<QvLogCapture>(scanner_.Sandbox());
    }
    // Also runs after the test that ends with the lock lost, when the handle in the state is
    // already null.
    void TearDown() override { ReleaseGlobalThreeHourLock(state_); }

    // Moves the clock on from where it stands, so the minutes of successive calls add up until a
    // refresh resets the count.
    QvScanVerdict RefreshAfterMinutes(int minutes) {
        scanner_.Sandbox().Clock().Advance(static_cast<int64_t>(minutes) * 60000);
        return RefreshGlobalThreeHourLock_ExitIfFail(state_, "E:\\Docs",
                                                     QvLockRefreshVoice::kRefreshFunction);
    }
    std::string WarningText() { return "more than 50 minutes since last refresh, elapsedMillis="; }

    QvScanState state_;
    std::unique_ptr<QvLogCapture> capture_;
};

// Four minutes are 240,000 milliseconds, within the 300,000 allowed, so nothing is written. Two
// more make six minutes, and the lock is refreshed without a warning. The next 51 count from that
// refresh: 3,060,000 is over 3,000,000, so the warning shows that number.
TEST_F(QvLockRefreshTest, RefreshesAtMostEveryFiveMinutesAndWarnsAfterFifty) {
    QvLockHandle* handle = state_.global_threeHour;
    int64_t taken = handle->lastRefreshTimeMillis;
    EXPECT_EQ(QvScanVerdict::kGoOn, RefreshAfterMinutes(4));
    EXPECT_EQ(taken, handle->lastRefreshTimeMillis);  // not rewritten
    EXPECT_EQ(QvScanVerdict::kGoOn, RefreshAfterMinutes(2));
    EXPECT_EQ(GetCurrentGmtMillis(), handle->lastRefreshTimeMillis);
    // The same handle shows that the lock was refreshed in place, not released and grabbed anew.
    EXPECT_EQ(handle, state_.global_threeHour);
    EXPECT_EQ(std::string::npos, capture_->Text().find(WarningText()));
    EXPECT_EQ(QvScanVerdict::kGoOn, RefreshAfterMinutes(51));
    EXPECT_NE(std::string::npos,
              capture_->Text().find(WarningText() + "3060000, startDirIn=E:\\Docs"));
}

// Plays both outcomes of a failed refresh: first the lock file is merely gone and can be taken
// again, then another holder has it.
TEST_F(QvLockRefreshTest, LockDeletedBySomeoneElseIsTakenBackOrTheScanEnds) {
    QvBestEffort(QvFile::ForceDeleteFile(state_.threeHourLockFilePath.GetCStr()), "test clean-up");
    EXPECT_EQ(QvScanVerdict::kGoOn, RefreshAfterMinutes(6));
    EXPECT_NE(std::string::npos,
              capture_->Text().find("lost hour lock but grabbed it back again, so continuing on... "
                                    "startDirIn=E:\\Docs"));
    EXPECT_TRUE(QvFile::FileExists(state_.threeHourLockFilePath.GetCStr()));

    // Taken over by another copy meanwhile: this copy must end.
    QvBestEffort(QvFile::ForceDeleteFile(state_.threeHourLockFilePath.GetCStr()), "test clean-up");
    QvLockHandle* other = HoldLockAsAnotherCopy();
    ASSERT_NE(nullptr, other);
    // A lock file is told by its time: make sure the other one's differs.
    QvBestEffort(QvFile::SetFileCreationAndModTime(state_.threeHourLockFilePath.GetCStr(), 0,
                                                   other->lockFileModTimeMillis - 1000),
                 "test set-up; the checks after it tell");
    // The other holder is alive and its lock is only about six minutes old, far below the one-hour
    // limit for taking it back, so the grab fails and the scan must end.
    EXPECT_EQ(QvScanVerdict::kLockLost, RefreshAfterMinutes(6));
    EXPECT_NE(std::string::npos,
              capture_->Text().find("lost hour lock and could not grab it again, exiting!!"));
    QvLock::ReleaseFileBasedLock(other);
}

}  // namespace
