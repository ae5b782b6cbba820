// The status and report files of a pass, byte for byte as the control panel
// reads them.
#include "pass/qvpassstatus.h"

#include <gtest/gtest.h>

#include <string>

#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "pass/qvvolbackupstats.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"

namespace {

constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class QvPassStatusTest : public ::testing::Test {
protected:
    // gtest builds a new fixture, and with it a new sandbox, for each test, but the run totals are
    // globals of the process. Without the reset, counts left by one test would carry over into the
    // next one's event text.
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\ProgramData\\Quorvane\\qvdata"));
        global_runFilesSent = 0;
        global_runBytesSent = 0;
    }
    std::string Read(const std::string& relative) { return sandbox_.ReadFile(kData + relative); }
    // The tests call this after the write and still expect the very stamp in the file. That works
    // because the sandbox clock moves when it is told to, not with real time; a test that advances
    // the clock between write and check must take the value first.
    std::string Now() { return std::to_string(sandbox_.Clock().NowGmtMilliseconds()); }

    QvSandbox sandbox_;
    // Built from sandbox_, so it has to be declared after it: members are initialised in
    // declaration order and destroyed in reverse.
    QvLogCapture log_{sandbox_};
};

TEST_F(QvPassStatusTest, OverviewEscapesTheFileButNotTheState) {
    // The same text goes through both file arguments with &, < and > in it, while the backslashes
    // of the path must come out unchanged.
    UpdateOverviewStatusXml("transmitting", "a&b<c>.txt", "C:\\x\\a&b<c>.txt");
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<status>\n"
        "<qvuplink cur_state=\"transmitting\" current_file=\"a&amp;b&lt;c&gt;.txt\" "
        "current_file_fullpath=\"C:\\x\\a&amp;b&lt;c&gt;.txt\" millisFileWasWritten=\"" +
            Now() + "\" />\n</status>\n",
        Read("overviewstatus.xml"));
    // The time stamp is left out of this second comparison; what counts is that a null state turns
    // into an empty value while a null file turns into the word "none".
    UpdateOverviewStatusXml(nullptr, nullptr, nullptr);
    EXPECT_NE(std::string::npos,
              Read("overviewstatus.xml")
                  .find("cur_state=\"\" current_file=\"none\" current_file_fullpath=\"none\""));
}

TEST_F(QvPassStatusTest, OverviewGivesUpAfterTenMovesLoggingTheLastTwo) {
    QvFaultyFileSystem faulty;
    // Moves one to ten fail, which is the whole retry budget, so the function has to return
    // without an eleventh attempt.
    faulty.FailMoves(1, 10);
    UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
    EXPECT_EQ(10, faulty.MoveCalls());
    // Ten failures yield two log lines, so a reader that holds the file open for a moment doesn't
    // fill the log.
    EXPECT_EQ(2, Occurrences(log_.Text(),
                             "ERROR: UpdateOverviewStatusXml, failed AtomicSwapF src: " +
                                 std::string(kData) + "overviewstatus.xml.tmp, dst=" + kData +
                                 "overviewstatus.xml\n"));
    // After giving up, the final name was never created and the finished temporary file stays
    // behind.
    EXPECT_FALSE(QvFile::FileExists((std::string(kData) + "overviewstatus.xml").c_str()));
    EXPECT_TRUE(QvFile::FileExists((std::string(kData) + "overviewstatus.xml.tmp").c_str()));
    // Ten waits of 50 ms make 500 ms, so the wait also follows the last failed move. The engine's
    // main thread is held for that long when the target stays locked.
    EXPECT_EQ(10 * 50, sandbox_.Clock().SleptMilliseconds());
}

TEST_F(QvPassStatusTest, RemainingTotalsClampNegativeSumsButKeepPerVolumeCounts) {
    VolBackupStats volumes[2];
    snprintf(volumes[0].volumeGuid, sizeof(volumes[0].volumeGuid), "%s",
             "v0001abcdefabcdefabcdefabcde");
    volumes[0].scheduledFiles = 5;
    volumes[0].scheduledBytes = 100;
    snprintf(volumes[1].volumeGuid, sizeof(volumes[1].volumeGuid), "%s",
             "v0002abcdefabcdefabcdefabcde");
    // The file counts add up to 5 - 7 = -2, which the total shows as 0, while this volume's own
    // element keeps -7. The byte sum, 100 + 20 = 120, isn't touched by the clamp on files.
    volumes[1].scheduledFiles = -7;
    volumes[1].scheduledBytes = 20;
    WriteRemainingBackupXml(2, volumes);
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
        "<remaining remainingnumfilesforbackup=\"0\" remainingnumbytesforbackup=\"120\" />\n"
        "<qvvolume qvVolumeGuid=\"v0001abcdefabcdefabcdefabcde\" "
        "pervol_remaining_files_numfiles=\"5\" pervol_remaining_files_numbytes=\"100\" />\n"
        "<qvvolume qvVolumeGuid=\"v0002abcdefabcdefabcdefabcde\" "
        "pervol_remaining_files_numfiles=\"-7\" pervol_remaining_files_numbytes=\"20\" />\n"
        "</contents>\n",
        Read("qvreports\\qvstat_remainingbackup.xml"));
    // With a count of 0 the array may be null. The earlier report is replaced by zero totals and
    // no volume elements, so no stale volumes remain.
    WriteRemainingBackupXml(0, nullptr);
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
        "<remaining remainingnumfilesforbackup=\"0\" remainingnumbytesforbackup=\"0\" />\n"
        "</contents>\n",
        Read("qvreports\\qvstat_remainingbackup.xml"));
}

TEST_F(QvPassStatusTest, LastBackupCompletedCarriesGmtAndLocalTime) {
    // One hour ahead of GMT: the sandbox's 12:34:56 becomes 13:34:56 in localdatetime, while
    // gmt_millis stays unshifted. An offset of zero couldn't tell the two apart.
    sandbox_.Clock().SetLocalOffsetMilliseconds(3600000);
    WriteLastBackupCompletedXml();
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
        "<lastbackupcompleted gmt_millis=\"" +
            Now() +
            "\" localdatetime=\"20240229133456\" />\n"
            "</contents>\n",
        Read("qvreports\\qvstat_lastbackupcompleted.xml"));
}

TEST_F(QvPassStatusTest, PauseWritesTwentyMinutesWithTheReasonWord) {
    // Code 3 has no enumerator in QvPauseReason. It falls back to the word "offline" and is the
    // one row expected to log a complaint.
    struct Case {
        int code;
        const char* word;
        bool unknown;
    } cases[] = {
        {0, "offline", false},
        {1, "ca_down_but_network_alive", false},
        {2, "ca_will_not_give_storage_id", false},
        {3, "offline", true},
        {4, "internal_client_problem", false},
        {5, "on_blocked_network", false},
    };
    for (const Case& c : cases) {
        SimulatePauseButtonInGui(c.code);
        // 1,200,000 ms are 20 minutes, so a pause begun at 12:34:56 ends at 12:54:56. The local
        // offset is zero here, hence the local string agrees with GMT.
        EXPECT_EQ(
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
            "<pauseinfo pauseuntil_gmt_millis=\"" +
                std::to_string(sandbox_.Clock().NowGmtMilliseconds() + 1200000) +
                "\" pauseuntil_localtime_datestr=\"20240229125456\" pauseuntil_reason=\"" + c.word +
                "\" />\n</contents>\n",
            Read("pauseinfo.xml"))
            << c.code;
        // The log keeps growing over the loop, so the searched text includes the code. Without it,
        // the line logged for 3 would also match for 4 and 5.
        EXPECT_EQ(c.unknown,
                  log_.Text().find("unknown reasonBackupIsPaused = " + std::to_string(c.code) +
                                   ", using oldest reason of offline") != std::string::npos)
            << c.code;
    }
}

TEST_F(QvPassStatusTest, PauseWritesNothingWhenBackingUpOnceADayOrOnClick) {
    for (const char* schedule : {"once_per_day", "only_when_click_backup_now"}) {
        // The schedule reaches the function through this file alone; the test makes no call of its
        // own to load the settings.
        ASSERT_TRUE(sandbox_.WriteFile(
            std::string(kData) + "qvinfo.xml",
            std::string("<qvinfo backup_schedule_type=\"") + schedule + "\" />"));
        SimulatePauseButtonInGui(4);
        EXPECT_FALSE(QvFile::FileExists((std::string(kData) + "pauseinfo.xml").c_str()));
    }
    // Two calls, two matches: the phrase is logged even though no pause is written, so it is no
    // proof that backups were paused.
    EXPECT_EQ(2, Occurrences(log_.Text(), "entering pause mode"));
}

TEST_F(QvPassStatusTest, EventTextCountsFilesAndSizes) {
    struct Case {
        int64_t files;
        int64_t bytes;
        const char* text;
    } cases[] = {
        {1, 1048575, "END_BACKUP: Backed up 1 FILE / 1023 KB"},
        {2, 1048576, "END_BACKUP: Backed up 2 FILES / 1 MB"},
        {0, 0, "END_BACKUP: Backed up 0 FILES / 0 KB"},
        {3, 1073741823, "END_BACKUP: Backed up 3 FILES / 1023 MB"},
    };
    for (const Case& c : cases) {
        global_runFilesSent = c.files;
        global_runBytesSent = c.bytes;
        QvString text;
        ComposeBackedUpEventText(&text, "END_BACKUP");
        EXPECT_STREQ(c.text, text.GetCStr());
    }
}

TEST_F(QvPassStatusTest, SkippedFileLinesCarryTheReasonAndACleanName) {
    // Reasons of 19 and 20 characters are followed by two tabs, the one of 25 by a single tab, so
    // with tab stops every eight columns the names line up. A code without the known prefix
    // becomes the catch-all word. In the last name the outer spaces and the line end go and the
    // inner tab becomes a space, since a raw tab or line end would break the columns.
    struct Case {
        const char* code;
        const char* name;
        const char* expected;
    } cases[] = {
        {"QV_FILE_TEMPORARY_FILE_BUSY", "C:\\a.txt", "TEMPORARY_FILE_BUSY\t\tC:\\a.txt"},
        {"QV_FILE_TEMPORARY_DRIVE_UNPLUGGED", "C:\\b.txt", "TEMPORARY_DRIVE_UNPLUGGED\tC:\\b.txt"},
        {"abc", "  a\tb\r\n", "TEMP_ERR_ERR_OTHER_B\t\ta b"},
    };
    // SetUp creates only the data folder, so the report folder is made here before the first
    // append.
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\ProgramData\\Quorvane\\qvdata\\qvreports"));
    std::string expected;
    for (const Case& c : cases) {
        QvString code(c.code);
        QvString name(c.name);
        AppendSkippedFilesReportLine(&code, &name);
        expected += std::string("2024-02-29 12:34:56\t") + c.expected + "\r\n";
    }
    // Compared once, after the loop, so the check also covers that lines are added in call order
    // and earlier ones survive.
    EXPECT_EQ(expected, Read("qvreports\\qvlist_skipped_files.txt"));
}

}  // namespace

namespace {

// What the pass writes is what the control panel's reader shows.
TEST_F(QvPassStatusTest, TheControlPanelReadsWhatThePassWrites) {
    // The second volume's selected counters are left unset, so the totals read back must be the
    // first volume's 9 and 9000, while the remaining counts are sums: 5 + 2 = 7 and 5000 + 700 =
    // 5700.
    VolBackupStats volumes[2];
    volumes[0].scheduledFiles = 5;
    volumes[0].scheduledBytes = 5000;
    volumes[0].selectedFiles = 9;
    volumes[0].selectedBytes = 9000;
    volumes[1].scheduledFiles = 2;
    volumes[1].scheduledBytes = 700;
    WriteRemainingBackupXml(2, volumes);
    WriteTotalBackupXml(2, volumes);
    struct Case {
        const char* state;
        const char* file;
        bool transmitting;
        // The first name holds an ampersand, which must survive escaping by the writer and
        // unescaping by the reader. The second is written as "none" and must be shown as empty
        // text.
        const char* shown;
    } cases[] = {
        {kOverviewTransmitting, "Part 3 of a&b.vhd", true, "Part 3 of a&b.vhd"},
        {kOverviewNotRunning, nullptr, false, ""},
    };
    for (const Case& c : cases) {
        UpdateOverviewStatusXml(c.state, c.file, c.file);
        // Starts as the opposite of the expected answer, so a reader that leaves the flag alone
        // fails the check.
        bool transmitting = !c.transmitting;
        QvString file;
        int64_t remainingFiles = 0, remainingBytes = 0, totalFiles = 0, totalBytes = 0;
        QvUiUtil::ReadOverviewStatus(&transmitting, &file, &remainingFiles, &remainingBytes,
                                     &totalFiles, &totalBytes);
        EXPECT_EQ(c.transmitting, transmitting) << c.state;
        EXPECT_STREQ(c.shown, file.GetCStr());
        EXPECT_EQ(7, remainingFiles);
        EXPECT_EQ(5700, remainingBytes);
        EXPECT_EQ(9, totalFiles);
        EXPECT_EQ(9000, totalBytes);
    }
}

}  // namespace
