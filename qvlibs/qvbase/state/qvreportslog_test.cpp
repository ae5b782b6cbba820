// The report logs: event lines, the columns of the log of transmitted files,
// the day files' rotation and the state files written at most every 20 s.
#include "state/qvreportslog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qvfaultyfilesystem.h"
#include "state/qvstate_test_support.h"
#include "text/qvtime.h"
#include "volumes/qvvolumes.h"

namespace {

constexpr char kEventFolder[] = "qvlogs\\qvreports_eventlog\\";
constexpr char kSentFolder[] = "qvlogs\\qvreports_lastfilestransmitted\\";
constexpr char kLastFile[] =
    "qvlogs\\qvreports_lastfilestransmitted\\qvstat_lastfile_transmitted.xml";
constexpr char kMine[] = "0123456789abcdef01234567";
constexpr char kGuidC[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kGuidE[] = "v00ba1b2c3d4e5f6a7b8c9d0e1f3";
constexpr char kNow[] = "2024-02-29 12:34:56 - ";  // the sandbox's start, local time = GMT

class QvReportsLogTest : public QvStateTest {
protected:
    // Order matters here: the install file with this host's guid comes before the call that asks
    // for that guid, and drive E: is added before a volume guid is written to its root. The tests
    // then find C: and E: as two volumes with known guids, while a path on Q: belongs to neither.
    QvReportsLogTest() {
        WriteInstall("qvinstall.xml", std::string("<contents hguid=\"") + kMine + "\" />\n");
        QvFile_Internal_Only_GetMyHostGuid(nullptr);
        qvhost::QvDrive e;
        e.letter = 'E';
        sandbox_.AddDrive(e);
        QvBestEffort(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("C:\\", kGuidC, kMine, nullptr),
                     "test set-up; the checks after it tell");
        QvBestEffort(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuidE, kMine, nullptr),
                     "test set-up; the checks after it tell");
        // The volume lookup keeps its answers for five minutes, whatever the
        // host root: make it look at this sandbox's volumes now, once.
        sandbox_.Clock().SetGmtMilliseconds(kSandboxStartGmtMillis - 86400000);
        QvUiUtil::FindVolumeContainingPath(nullptr);
        // The call before ran with the clock 86400000 ms, a day, back. At the start time again its
        // answers are a day old, well past the five minutes, so they are looked up afresh.
        sandbox_.Clock().SetGmtMilliseconds(kSandboxStartGmtMillis);
        QvUiUtil::FindVolumeContainingPath(nullptr);
        sandbox_.Clock().SetGmtMilliseconds(kSandboxStartGmtMillis);  // its reads waited
    }
    // Logs one file outside a batch: the last two arguments are the count 0 and no list. The
    // defaults stand for a whole file, not deduplicated, under a manual throttle of 85.
    void Send(QvReportsLog& log, const char* path, int64_t bytes, int64_t millis,
              const char* chunk = nullptr, bool dedup = false, int throttle = 85,
              bool autoThrottle = false, bool autoTest = false) {
        QvString file(path);
        log.LogFileTransmit(&file, dedup, chunk, throttle, autoThrottle, autoTest, bytes, millis,
                            FileListTimes(), 0, nullptr);
    }
    // The names ending ".tmp" in a folder of the data folder.
    std::vector<std::string> TemporariesIn(const char* folder) {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(
                 sandbox_.HostPath(std::string(kStateDataDir) + folder), error)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
                names.push_back(name);
        }
        // A folder that cannot be opened gives an empty list, the same as a folder without
        // temporaries; this check tells the two apart.
        EXPECT_FALSE(error) << folder << ": " << error.message();
        return names;
    }
    static std::string DayFile(const char* folder, int day) {
        char name[8];
        snprintf(name, sizeof name, "%02d.log", day);
        return std::string(folder) + name;
    }

    // The file-list times the backup pass would give: volume E:'s only.
    QvReportsLog::FileListTimeOfVolume FileListTimes() {
        // The value is 2024-02-29 12:21:28 GMT, 808 s before the sandbox's start. Volume C: gets
        // 0, the case of a volume without a file-list time.
        return [](const char* volumeGuid) -> int64_t {
            return std::string(volumeGuid) == kGuidE ? 0x18df4d00000 : 0;
        };
    }
};

TEST_F(QvReportsLogTest, EventLinesEndWithOneLineEnd) {
    QvReportsLog log("qvreports_eventlog");
    // Without a line end, with CR LF or with a lone LF, each event must come out with exactly one
    // CR LF, so that no blank lines arise.
    for (const char* text : {"plain", "ends with CR LF\r\n", "ends with LF\n"}) {
        QvString event(text);
        log.LogEvent(&event);
    }
    EXPECT_EQ(std::string(kNow) + "plain\r\n" + kNow + "ends with CR LF\r\n" + kNow +
                  "ends with LF\r\n",
              ReadData(DayFile(kEventFolder, 29)));
    QvReportsLog noFolder(nullptr);
    QvString event("nowhere");
    noFolder.LogEvent(&event);
    QvString path;
    log.ComposeDayLogPath(7, &path);
    EXPECT_EQ(std::string(kStateDataDir) + kEventFolder + "07.log", path.GetCStr());
}

TEST_F(QvReportsLogTest, DayFilesOfTheComingDaysAreRemoved) {
    // The table holds one rule: the files numbered today + 2 to today + 6 go, as far as 31. After
    // day 25 that range runs past the month, so 1 to 5 go as well, whatever the month's length. On
    // the 26th that makes 28 to 31 and 1 to 5; on the 25th the range ends at 31 and day 1 stays.
    // The number today + 1 is left alone: on 30 April 31.log is kept.
    struct Case {
        const char* date;  // local = GMT
        int today;
        std::vector<int> removed;
    } cases[] = {
        {"20240310120000", 10, {12, 13, 14, 15, 16}},
        {"20240228120000", 28, {30, 31, 1, 2, 3, 4, 5}},   // a month of 29 days
        {"20240430120000", 30, {1, 2, 3, 4, 5}},            // of 30
        {"20240531120000", 31, {1, 2, 3, 4, 5}},            // of 31: day 1 is last month's
        {"20240326120000", 26, {28, 29, 30, 31, 1, 2, 3, 4, 5}},
        {"20240325120000", 25, {27, 28, 29, 30, 31}},
    };
    for (const Case& c : cases) {
        // Day 0 is no date, yet its file is planted too: it shows that the removal after day 25
        // starts from 00.
        for (int day = 0; day <= 31; ++day) {
            ASSERT_TRUE(WriteData(DayFile(kEventFolder, day), "old\r\n"));
        }
        sandbox_.Clock().SetGmtMilliseconds(TimestampToGmtMillis(c.date));
        QvReportsLog log("qvreports_eventlog");
        QvString event("x");
        log.LogEvent(&event);
        for (int day = 0; day <= 31; ++day) {
            bool removed = std::find(c.removed.begin(), c.removed.end(), day) != c.removed.end() ||
                           (day == 0 && c.today > 25);
            EXPECT_EQ(!removed, DataExists(DayFile(kEventFolder, day))) << c.date << " day " << day;
        }
        EXPECT_NE(std::string::npos, ReadData(DayFile(kEventFolder, c.today)).find(" - x\r\n"));
    }
}

TEST_F(QvReportsLogTest, TransmittedFileLinesKeepTheirColumns) {
    QvReportsLog log("qvreports_lastfilestransmitted");
    // The speed is bytes * 8 / milliseconds, rounded: 9999 * 8 / 1000 = 79.99 shows as 80. 9999
    // bytes are still small, the 10000 of the next call are medium. A throttle of 85 shows as 9,
    // 95 as 10 and 100 as 11.
    Send(log, "C:\\a.txt", 9999, 1000);
    // A transfer of 0 ms must show a speed of 0 rather than divide by zero.
    Send(log, "C:\\a.txt", 10000, 0, nullptr, false, 95, true);
    Send(log, "C:\\a.txt", 123456789, 80000, nullptr, false, 100, true, true);
    Send(log, "C:\\big.iso", 100000, 5, "3 of 7", true, 50);
    // 5 * 8 / 1000 = 0.04 kBits/sec shows as 1, not 0, so a slow transfer stays apart from one
    // that took no time.
    Send(log, "C:\\x", 5, 1000, nullptr, false, 0, true);
    const std::string expected =
        std::string(kNow) +
        " small  - throttle manual   9  -    80 kBits/sec -     9999 bytes - C:\\a.txt\r\n" + kNow +
        " medium - throttle auto     10 -     0 kBits/sec -    10000 bytes - C:\\a.txt\r\n" + kNow +
        " large  - throttle autotest 11 - 12346 kBits/sec - 123456789 bytes - C:\\a.txt\r\n" +
        kNow +
        " large  - throttle x           -           dedup -   100000 bytes - Chunk 3 of 7 of "
        "C:\\big.iso\r\n" +
        kNow + " small  - throttle auto     1  -     1 kBits/sec - 5 bytes - C:\\x\r\n";
    EXPECT_EQ(expected, ReadData(DayFile(kSentFolder, 29)));
}

TEST_F(QvReportsLogTest, ABatchListsItsFilesAndEachVolumeGetsItsLatestFile) {
    QvReportsLog log("qvreports_lastfilestransmitted");
    QvString first("C:\\b1.txt");
    QvString second("E:\\b2 & <3>.txt");
    QvString third("Q:\\elsewhere.txt");
    QvString* files[] = {&first, &second, &third};
    log.LogFileTransmit(&first, false, nullptr, 85, false, false, 3000, 1000, FileListTimes(), 3,
                        files);
    // 65 blanks are as wide as the columns from the size class to the word "bytes", so the listed
    // paths line up behind the same dash.
    const std::string indent(65, ' ');
    EXPECT_EQ(std::string(kNow) +
                  " small  - throttle manual   9  -    24 kBits/sec -     3000 bytes - Multiple "
                  "small files batched in one request, the 3 files are listed below:\r\n" +
                  kNow + indent + " - C:\\b1.txt\r\n" + kNow + indent + " - E:\\b2 & <3>.txt\r\n" +
                  kNow + indent + " - Q:\\elsewhere.txt\r\n",
              ReadData(DayFile(kSentFolder, 29)));
    EXPECT_EQ(1, log_.CountLines("ERROR: QvReportsLog::LogFileTransmit - multi_file "
                                 "no_volume_info_found_for_file_path: Q:\\elsewhere.txt"));

    // The time of sending is decimal, the file list's time 16 hex digits, each with its date
    // beside it. The & and < of the file name must be escaped, or the XML would not be
    // well-formed.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
              "<lastfile_transmitted gmt_millis=\"1709210096000\" gmt_date=\"20240229123456\" "
              "gmt_millis_that_per_vol_filelist_was_generated=\"0000018df4d00000\" "
              "gmt_date_that_per_vol_filelist_was_generated=\"20240229122128\" "
              "kBitsPerSec_of_lastActualTransmission=\"24\" "
              "filename=\"E:\\b2 &amp; &lt;3&gt;.txt\" />\n</contents>\n",
              ReadData(std::string(kSentFolder) + "qvstat_pervol_" + kGuidE + "_latest_file.xml"));
    // Volume C: has no file-list time: 0, logged.
    std::string perVolumeC =
        ReadData(std::string(kSentFolder) + "qvstat_pervol_" + kGuidC + "_latest_file.xml");
    EXPECT_NE(std::string::npos,
              perVolumeC.find("gmt_millis_that_per_vol_filelist_was_generated=\"0000000000000000\" "
                              "gmt_date_that_per_vol_filelist_was_generated=\"19700101000000\""));
    EXPECT_NE(std::string::npos, perVolumeC.find("filename=\"C:\\b1.txt\""));
    EXPECT_EQ(1, log_.CountLines(std::string("ERROR: QvReportsLog::LogFileTransmit - no filelist "
                                             "perVol gentime for vguid: ") +
                                 kGuidC));
    // Of a batch, the file passed as the first argument is the one named here, not the last in the
    // list.
    EXPECT_NE(std::string::npos, ReadData(kLastFile).find("filename=\"C:\\b1.txt\""));
}

TEST_F(QvReportsLogTest, StateFilesAreWrittenAtMostEveryTwentySeconds) {
    QvReportsLog log("qvreports_lastfilestransmitted");
    Send(log, "C:\\one.txt", 50000, 1000);  // 400 kBits/sec
    const std::string perVolumeC =
        std::string(kSentFolder) + "qvstat_pervol_" + kGuidC + "_latest_file.xml";
    EXPECT_NE(std::string::npos, ReadData(kLastFile).find("gmt_millis=\"1709210096000\""));
    EXPECT_NE(std::string::npos,
              ReadData(kLastFile).find("kBitsPerSec_of_lastActualTransmission=\"400\""));
    sandbox_.Clock().Advance(10000);
    // 50000 * 8 / 2000 = 200 kBits/sec. Just 10 s have passed, so neither state file changes, but
    // the log must remember the speed: the deduplicated file below is written with 200, not 400.
    Send(log, "C:\\two.txt", 50000, 2000);
    EXPECT_NE(std::string::npos, ReadData(kLastFile).find("filename=\"C:\\one.txt\""));
    EXPECT_NE(std::string::npos, ReadData(perVolumeC).find("filename=\"C:\\one.txt\""));
    sandbox_.Clock().Advance(11000);
    Send(log, "C:\\three.txt", 10, 5, nullptr, true);  // deduplicated: the speed stays
    EXPECT_NE(std::string::npos, ReadData(kLastFile).find("gmt_millis=\"1709210117000\""));
    EXPECT_NE(std::string::npos, ReadData(kLastFile).find("filename=\"C:\\three.txt\""));
    EXPECT_NE(std::string::npos,
              ReadData(kLastFile).find("kBitsPerSec_of_lastActualTransmission=\"200\""));
    EXPECT_NE(std::string::npos, ReadData(perVolumeC).find("filename=\"C:\\three.txt\""));
    // A new log of the same folder starts from the speed its state file holds.
    QvReportsLog next("qvreports_lastfilestransmitted");
    sandbox_.Clock().Advance(30000);
    // The new log has sent nothing itself, so a deduplicated first file leaves it just the 200 it
    // read from the state file.
    Send(next, "C:\\four.txt", 10, 5, nullptr, true);
    EXPECT_NE(std::string::npos,
              ReadData(kLastFile).find("kBitsPerSec_of_lastActualTransmission=\"200\""));
}

TEST_F(QvReportsLogTest, AFailedMoveIsRetriedAndAFailedWriteKeepsTheOldStateAndNoTemporary) {
    QvReportsLog log("qvreports_lastfilestransmitted");
    {
        QvFaultyFileSystem faults;
        faults.FailMoves(1, 19);
        Send(log, "C:\\one.txt", 50000, 1000);
        // Moves 1 to 19 fail and the 20th puts the last-file state in place; the one move more is
        // volume C:'s, which succeeds at once.
        EXPECT_EQ(20 + 1, faults.MoveCalls());  // the last-file state file, then volume C:
    }
    EXPECT_NE(std::string::npos, ReadData(kLastFile).find("filename=\"C:\\one.txt\""));
    // 21 s make a write due; without them the old file name below would prove nothing about the
    // failed moves.
    sandbox_.Clock().Advance(21000);
    {
        QvFaultyFileSystem faults;
        // More failures than the log has retries: it must give up, leave the old file whole and
        // delete its temporary.
        faults.FailMoves(1, 1000);
        Send(log, "C:\\two.txt", 50000, 1000);
    }
    EXPECT_NE(std::string::npos, ReadData(kLastFile).find("filename=\"C:\\one.txt\""));
    // The temporaries carry this process's id: none may stay behind.
    EXPECT_EQ(TemporariesIn(kSentFolder), std::vector<std::string>{});
    sandbox_.Clock().Advance(21000);
    {
        QvFaultyFileSystem faults;
        faults.FillDiskAfter(10);
        Send(log, "C:\\two.txt", 50000, 1000);
    }
    EXPECT_NE(std::string::npos, ReadData(kLastFile).find("filename=\"C:\\one.txt\""));
    EXPECT_EQ(TemporariesIn(kSentFolder), std::vector<std::string>{});
    // Not written, so the next upload tries again without waiting 20 s.
    sandbox_.Clock().Advance(1000);
    Send(log, "C:\\three.txt", 50000, 1000);
    EXPECT_NE(std::string::npos, ReadData(kLastFile).find("filename=\"C:\\three.txt\""));
}

}  // namespace
