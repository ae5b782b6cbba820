// The daily compression of old log files.
#include "passcommand/qvlogcompression.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "log/qvlogcapture_test_support.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "text/qvstring.h"
#include "upload/qvzip.h"

namespace {

namespace fs = std::filesystem;

constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kPanelLogs[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvlogs\\qvpanel\\";
constexpr char kMarker[] =
    "C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\qvstat_lastcheck_compress_logs.dat";
constexpr int64_t kHour = 3600000;

class QvLogCompressionTest : public ::testing::Test {
protected:
    // today is 29 February 2024 (GMT)
    void SetUp() override {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvreports\\keep.txt", "1"));
    }
    bool Exists(const std::string& path) { return fs::exists(sandbox_.HostPath(path)); }
    std::string Log(const char* name) { return std::string(kPanelLogs) + name; }
    void WriteLog(const char* name) { ASSERT_TRUE(sandbox_.WriteFile(Log(name), "a line\n")); }
    void WriteMarker(int64_t millis) {
        ASSERT_TRUE(sandbox_.WriteFile(kMarker, std::to_string(millis)));
    }
    // The entry of the zip that replaced a log, or "" when there is none.
    std::string Unzipped(const char* zipName) {
        QvString zip(Log(zipName).c_str());
        QvString text;
        return QvZip::UnzipSingleFileToQvString(&zip, &text) ? text.GetCStr() : "";
    }

    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
};

TEST_F(QvLogCompressionTest, OldDayLogsAreZippedAndTheThreeDaysAroundTodayKept) {
    for (const char* name : {"qvpanel27.log", "qvpanel28.log", "qvpanel29.log", "qvpanel01.log",
                             "qvpanel15.LOG", "notes.txt", "qvpanel02.log"}) {
        WriteLog(name);
    }
    CompressOldLogFilesToSaveCustomerDiskSpace();

    EXPECT_EQ("a line\n", Unzipped("qvpanel27.zip"));
    EXPECT_EQ("a line\n", Unzipped("qvpanel02.zip"));
    EXPECT_FALSE(Exists(Log("qvpanel27.log")));
    for (const char* kept : {"qvpanel28.log", "qvpanel29.log", "qvpanel01.log", "notes.txt"}) {
        EXPECT_TRUE(Exists(Log(kept))) << kept;
    }
    // Upper-case ".LOG" passes the walk but not the compressor.
    EXPECT_TRUE(Exists(Log("qvpanel15.LOG")));
    EXPECT_EQ(1, log_.CountLines(std::string("CompressOldLogFilesInOneFolder, "
                                             "ZipCompressOneLogFile failed to compressed "
                                             "fileName=") +
                                 Log("qvpanel15.LOG")));
    EXPECT_EQ(std::to_string(sandbox_.Clock().NowGmtMilliseconds()), sandbox_.ReadFile(kMarker));
}

TEST_F(QvLogCompressionTest, TheMarkerGatesARunToOncePerDayEitherWay) {
    const int64_t now = sandbox_.Clock().NowGmtMilliseconds();
    struct Case {
        int64_t markerOffset;
        bool runs;
    } cases[] = {{-23 * kHour, false}, {-25 * kHour, true}, {23 * kHour, false},
                 {30 * kHour, true}};
    for (const Case& c : cases) {
        WriteLog("qvpanel10.log");
        WriteMarker(now + c.markerOffset);
        CompressOldLogFilesToSaveCustomerDiskSpace();
        EXPECT_EQ(c.runs, !Exists(Log("qvpanel10.log"))) << c.markerOffset / kHour;
        fs::remove(sandbox_.HostPath(Log("qvpanel10.zip")));
    }
    EXPECT_EQ(2, log_.CountLines("CompressOldLogFilesToSaveCustomerDiskSpace - ran within within "
                                 "the last 24 hours, so skip this time."));
}

TEST_F(QvLogCompressionTest, ALogWhoseZipCannotBeMovedStaysALog) {
    WriteLog("qvpanel10.log");
    QvFaultyFileSystem faults;
    faults.FailMoves(1, 12);
    QvString log(Log("qvpanel10.log").c_str());
    EXPECT_FALSE(ZipCompressOneLogFile(&log));
    EXPECT_EQ(12, faults.MoveCalls());
    EXPECT_TRUE(Exists(Log("qvpanel10.log")));
    EXPECT_FALSE(Exists(Log("qvpanel10.zip.tmp")));
    EXPECT_FALSE(Exists(Log("qvpanel10.zip")));

    // The twelfth attempt is the last one that may succeed.
    faults.FailMoves(13, 11);
    EXPECT_TRUE(ZipCompressOneLogFile(&log));
    EXPECT_FALSE(Exists(Log("qvpanel10.log")));
}

TEST_F(QvLogCompressionTest, RefusesLogsItMustNotCompress) {
    ASSERT_TRUE(sandbox_.WriteFile(Log("qvpanel11.log"), ""));
    struct Case {
        std::string path;
        const char* logLine;
    } cases[] = {
        {Log("qvpanel11.log"), "ERROR: ZipCompressOneLogFile, too few bytes to compress in"},
        {Log("qvpanel12.log"), "ERROR: ZipCompressOneLogFile, orig file does not exist"},
        {Log("qvpanel13.txt"), "ERROR: ZipCompressOneLogFile, orig file does not end in \".log\""},
    };
    for (const Case& c : cases) {
        QvString path(c.path.c_str());
        EXPECT_FALSE(ZipCompressOneLogFile(&path)) << c.path;
        EXPECT_NE(std::string::npos, log_.Text().find(c.logLine)) << c.logLine;
    }
    EXPECT_TRUE(Exists(Log("qvpanel11.log")));
    EXPECT_FALSE(Exists(Log("qvpanel11.zip")));
}

}  // namespace
