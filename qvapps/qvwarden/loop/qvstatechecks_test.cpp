#include "loop/qvstatechecks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qvclock.h"
#include "qvwarden_test_support.h"
#include "state/qvpassfailure.h"
#include "text/qvutil.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kThreeAm = 1709175600000;  // 2024-02-29 03:00 GMT (local: GMT)
constexpr int64_t kHourMillis = 3600000;

class QvStateChecksTest : public ::testing::Test {
protected:
    void SetUp() override {
        warden_.WriteFreshLastRun();
        SetUpWatchedStatePathsAndReadOnce();
    }
    void Check() { RunStateChecks(false, 0); }
    std::string Completesync() { return warden_.Command("qvuplink.exe", "-completesync"); }

    QvwardenSandbox warden_;
};

// A clock for the jiggle tests: the flag disappears at the given 100 ms
// sleep (the pause after each test that still finds it).
class FlagRemovingClock : public qvhost::QvClock {
public:
    FlagRemovingClock(qvhost::QvTestClock& inner, std::string flag, int removeAtSleep)
        : inner_(inner), flag_(std::move(flag)), removeAt_(removeAtSleep) {}
    int64_t NowGmtMilliseconds() override { return inner_.NowGmtMilliseconds(); }
    int64_t LocalOffsetMilliseconds(int64_t gmt) override {
        return inner_.LocalOffsetMilliseconds(gmt);
    }
    int64_t MonotonicMilliseconds() override { return inner_.MonotonicMilliseconds(); }
    void SleepMilliseconds(int64_t milliseconds) override {
        inner_.SleepMilliseconds(milliseconds);
        if (milliseconds == 100 && ++jiggleSleeps_ == removeAt_) {
            fs::remove(flag_);
        }
    }

private:
    qvhost::QvTestClock& inner_;
    std::string flag_;
    int removeAt_;
    int jiggleSleeps_ = 0;
};

// "Backup Now": the flag is deleted and a backup pass started, once.
TEST_F(QvStateChecksTest, BackupNowFlagStartsOnePassAndIsDeleted) {
    ASSERT_TRUE(warden_.WriteData("backup_now_flag.txt", "123"));
    Check();
    EXPECT_EQ(warden_.TakeStarts(), std::vector<std::string>{Completesync()});
    EXPECT_FALSE(warden_.DataExists("backup_now_flag.txt"));
    EXPECT_NE(warden_.Log().find(" found backupNowFlag so spawning qvuplink"), std::string::npos);
    Check();
    EXPECT_TRUE(warden_.TakeStarts().empty());
    // The jiggle test's scratch files are gone.
    for (const auto& entry : fs::directory_iterator(warden_.HostData(""))) {
        EXPECT_EQ(entry.path().filename().string().find("backup_now_flag.txt"), std::string::npos);
    }
}

// A flag seen again within 22 seconds of the pass it started goes through
// only when it survives the jiggle tests; one that vanishes starts nothing.
// After 22 seconds it goes straight through.
TEST_F(QvStateChecksTest, BackupNowTwiceWithin22SecondsMustSurviveTheJiggles) {
    const std::string flag = warden_.HostData("backup_now_flag.txt");
    warden_.WriteData("backup_now_flag.txt", "1");
    Check();
    warden_.TakeStarts();

    warden_.Clock().Advance(5000);
    warden_.WriteData("backup_now_flag.txt", "1");
    Check();
    EXPECT_EQ(warden_.TakeStarts(), std::vector<std::string>{Completesync()});
    std::string log = warden_.Log();
    EXPECT_NE(log.find(" found backupNowFlag twice in under 22 sec, numMillis="),
              std::string::npos);
    EXPECT_NE(log.find(" after jiggle backupNowFlag so spawning qvuplink"), std::string::npos);

    warden_.Clock().Advance(5000);
    warden_.WriteData("backup_now_flag.txt", "1");
    FlagRemovingClock removing(warden_.Clock(), flag, 3);
    qvhost::SetClock(&removing);
    Check();
    qvhost::SetClock(&warden_.Clock());
    EXPECT_TRUE(warden_.TakeStarts().empty());
    EXPECT_NE(warden_.Log().find(" jiggling file system flag disappeared"), std::string::npos);

    warden_.Clock().Advance(22000);
    warden_.WriteData("backup_now_flag.txt", "1");
    Check();
    EXPECT_EQ(warden_.TakeStarts(), std::vector<std::string>{Completesync()});
}

// Each plain request flag is deleted and starts its program.
TEST_F(QvStateChecksTest, RequestFlagsStartTheirPrograms) {
    struct Case {
        const char* flag;
        const char* executable;
        const char* option;
    } cases[] = {
        {"qvflags\\listvolumestofile_flag.txt", "qvscanner.exe", "-listvolumestofile"},
        {"updatestats_now_flag.txt", "qvuplink.exe", "-updatebackupstats"},
        {"startqvscanner_urgent_now_flag.txt", "qvscanner.exe", "-urgent_refresh_all"},
        {"startqvscanner_create_qvwarden_perm_report_now_flag.txt", "qvscanner.exe",
         "-create_qvwarden_perm_report"},
        {"startqvuplink_ibs_swap_and_commit_flag.txt", "qvuplink.exe",
         "-inherit_backup_state_swap_and_commit"},
        {"startqvuplink_fetch_ibs_and_prep_flag.txt", "qvuplink.exe",
         "-inherit_backup_state_fetch_ibs_and_prep_hex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        ASSERT_TRUE(warden_.WriteData(c.flag, "1"));
        Check();
        EXPECT_EQ(warden_.TakeStarts(),
                  std::vector<std::string>{warden_.Command(c.executable, c.option)});
        EXPECT_FALSE(warden_.DataExists(c.flag));
    }
}

// A flag is a plain file the user wrote: a link of that name (or a pipe)
// asks for nothing, and is not followed.
TEST_F(QvStateChecksTest, AFlagThatIsNoPlainFileAsksForNothing) {
    warden_.Sandbox().WriteFile("C:\\Users\\elsewhere.txt", "1");
    fs::create_symlink(warden_.Sandbox().HostPath("C:\\Users\\elsewhere.txt"),
                       warden_.HostData("backup_now_flag.txt"));
    fs::create_symlink(warden_.Sandbox().HostPath("C:\\Users\\elsewhere.txt"),
                       warden_.HostData("startqvscanner_urgent_now_flag.txt"));
    Check();
    EXPECT_TRUE(warden_.TakeStarts().empty());
    EXPECT_EQ(warden_.Sandbox().ReadFile("C:\\Users\\elsewhere.txt"), "1");
}

// The volume identity request is honoured within 22 seconds of its time,
// for the mount point of an attached volume only; its file goes in every
// case.
TEST_F(QvStateChecksTest, VolumeGuidRequestIsHonouredWhenFreshAndForAnAttachedVolume) {
    constexpr int64_t kUndated = INT64_MIN;
    struct Case {
        const char* name;
        int64_t age;  // of the request when the check runs
        const char* hex;
        bool honoured;
    } cases[] = {
        {"22000 ms old", 22000, "453a5c", true},
        {"22001 ms old", 22001, "453a5c", false},
        {"from the future", -22001, "453a5c", false},
        {"undated", kUndated, "453a5c", false},
        {"bad hex", 0, "4g", false},
        {"no attached volume", 0, "5a3a5c", false},
        {"a folder, not a mount point", 0, "453a5c55736572735c", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string request = std::string("<request mountPointPathHex=\"") + c.hex + "\"";
        if (c.age != kUndated) {
            request += " gmtMillisOfRequest=\"" +
                       std::to_string(warden_.Clock().NowGmtMilliseconds() - c.age) + "\"";
        }
        ASSERT_TRUE(warden_.WriteData("startqvscanner_assignvolumeguid.xml", request + " />\n"));
        Check();
        const std::vector<std::string> expected =
            c.honoured ? std::vector<std::string>{warden_.Command("qvscanner.exe",
                                                                  "-assignvolumeguid_hex 453a5c")}
                       : std::vector<std::string>{};
        EXPECT_EQ(warden_.TakeStarts(), expected);
        EXPECT_FALSE(warden_.DataExists("startqvscanner_assignvolumeguid.xml"));
    }
    const std::string log = warden_.Log();
    EXPECT_NE(log.find(" honoring req for qvscanner_assignvol numMillisOld=22000"),
              std::string::npos);
    EXPECT_NE(log.find(" refuse req for qvscanner_assignvol numMillisOld=22001"),
              std::string::npos);
}

// The continuous schedule starts a pass while files remain and the engine
// is idle, unless a pause holds; an expired pause is lifted in the same
// check, and a pause file without a time neither holds nor goes.
TEST_F(QvStateChecksTest, ContinuousScheduleStartsPassesUnlessPaused) {
    const int64_t now = warden_.Clock().NowGmtMilliseconds();
    struct Case {
        const char* name;
        std::string pause;  // "" none
        bool started;
        bool pauseStays;
    } cases[] = {
        {"no pause", "", true, false},
        {"pause ahead", "pauseuntil_gmt_millis=\"" + std::to_string(now + kHourMillis) + "\"",
         false, true},
        {"pause over",
         "pauseuntil_gmt_millis=\"" + std::to_string(now - 1) +
             "\" pauseuntil_reason=\"action_pause_backup\"",
         true, false},
        {"pause without a time", "pauseuntil_reason=\"x\"", true, true},
    };
    warden_.WriteRemaining(5);
    warden_.WriteEngineState("not_running");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.pause.empty()) {
            warden_.WriteData("pauseinfo.xml",
                              "<contents>\n<pauseinfo " + c.pause + " />\n</contents>\n");
        }
        Check();
        EXPECT_EQ(warden_.TakeStarts(), c.started ? std::vector<std::string>{Completesync()}
                                                  : std::vector<std::string>{});
        EXPECT_EQ(warden_.DataExists("pauseinfo.xml"), c.pauseStays);
        fs::remove(warden_.HostData("pauseinfo.xml"));
    }
    EXPECT_NE(warden_.Log().find("removing pauseinfo.xml to come out of pause,  formerly "
                                 "pauseuntil_reason was action_pause_backup"),
              std::string::npos);

    // A running engine is not started again.
    warden_.WriteEngineState("transmitting");
    Check();
    EXPECT_TRUE(warden_.TakeStarts().empty());
}

// A pass that failed (a done line that could not be written) leaves the
// computer not backed up although its remaining count says nought: ten
// minutes after the failure one file counts as remaining and the continuous
// schedule starts one more pass; each failure gets its one retry, so a fault
// that stays never starts pass after pass.
TEST_F(QvStateChecksTest, AFailedPassIsNotBackedUpAndStartsOneMorePass) {
    warden_.WriteRemaining(0);
    warden_.WriteEngineState("not_running");
    Check();
    EXPECT_TRUE(warden_.TakeStarts().empty());

    const std::string line = "the last backup pass failed (qvuplink at ";
    for (int failure = 1; failure <= 2; ++failure) {
        SCOPED_TRACE(failure);
        ASSERT_TRUE(QvRecordPassFailure("qvuplink", "a done line could not be appended"));
        warden_.Clock().Advance(10001);
        Check();
        EXPECT_TRUE(warden_.TakeStarts().empty()) << "not at once";
        warden_.Clock().Advance(10 * 60000);
        Check();
        EXPECT_EQ(warden_.TakeStarts(), std::vector<std::string>{Completesync()});
        warden_.Clock().Advance(10001);
        Check();
        EXPECT_TRUE(warden_.TakeStarts().empty()) << "one retry per failure";
    }
    const size_t logged = warden_.Log().find(line);
    ASSERT_NE(logged, std::string::npos) << warden_.Log();
    EXPECT_NE(warden_.Log().find(": a done line could not be appended), so not backed up", logged),
              std::string::npos);
    EXPECT_NE(warden_.Log().find(line, logged + 1), std::string::npos);
}

// Once per day, from 22:00 to 06:00: the pass starts in the start hour when
// files remain; outside it a running pass is paused for two hours once the
// end hour has come, and left alone before it.
TEST_F(QvStateChecksTest, OncePerDayStartsInItsHourAndPausesAfterTheEndHour) {
    warden_.WriteSettings("once_per_day", "",
                          " backup_schedule_detail=\"22\" backup_schedule_end_hour=\"6\"");
    warden_.WriteRemaining(5);
    warden_.WriteEngineState("transmitting");

    warden_.Clock().SetGmtMilliseconds(kThreeAm);
    Check();
    EXPECT_TRUE(warden_.TakeStarts().empty());
    EXPECT_FALSE(warden_.DataExists("pauseinfo.xml"));
    EXPECT_NE(warden_.Log().find("end_hour_C specified (22:6) and localTimeHour=3 localTimeHour < "
                                 "backupEndHour so_we_choose_to_do_nothing_H"),
              std::string::npos);

    warden_.Clock().SetGmtMilliseconds(kThreeAm + 4 * kHourMillis);
    Check();
    const std::string pause = warden_.ReadData("pauseinfo.xml");
    EXPECT_NE(
        pause.find("pauseuntil_gmt_millis=\"" +
                   std::to_string(warden_.Clock().NowGmtMilliseconds() + 2 * kHourMillis) + "\""),
        std::string::npos)
        << pause;
    EXPECT_NE(pause.find("pauseuntil_reason=\"action_pause_backup\""), std::string::npos);
    Check();
    std::string log = warden_.Log();
    EXPECT_NE(log.find("so_we_choose_pause_J qvuplink, actually_performed_pause_b"),
              std::string::npos);
    EXPECT_NE(log.find("so_we_choose_pause_J qvuplink, avoided_because within 10 seconds"),
              std::string::npos);

    warden_.WriteEngineState("not_running");
    warden_.Clock().SetGmtMilliseconds(kThreeAm + 19 * kHourMillis);
    Check();
    EXPECT_EQ(warden_.TakeStarts(), std::vector<std::string>{Completesync()});

    warden_.WriteSettings("once_per_day", "",
                          " backup_schedule_detail=\"22\" backup_schedule_end_hour=\"22\"");
    warden_.WriteEngineState("transmitting");
    warden_.Clock().SetGmtMilliseconds(kThreeAm);
    Check();
    EXPECT_NE(warden_.Log().find("bad end_hour_A specified (22:22) and so doing nothing"),
              std::string::npos);
}

}  // namespace
