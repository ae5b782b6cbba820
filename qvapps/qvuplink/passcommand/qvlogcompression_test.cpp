// The daily compression of old log files.
#include "passcommand/qvlogcompression.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The program runs on a sanitizer's allocator, which reserves far more
// address space than it uses: a limit on the address space means nothing
// there.
bool SanitizerBuild() {
    return dlsym(RTLD_DEFAULT, "__asan_init") != nullptr ||
           dlsym(RTLD_DEFAULT, "__tsan_init") != nullptr;
}

// The address space this process holds now, in bytes.
uint64_t AddressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Whether the host file holds exactly text, read in small pieces (the
// process has no room for a second copy).
bool HoldsExactly(const std::string& hostPath, const std::string& text) {
    std::ifstream in(hostPath, std::ios::binary);
    char piece[65536];
    size_t at = 0;
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        const size_t got = static_cast<size_t>(in.gcount());
        if (at + got > text.size() || text.compare(at, got, piece, got) != 0) {
            return false;
        }
        at += got;
    }
    return at == text.size();
}

constexpr int kKeptWhole = 10;  // false, the log as it was, no zip
constexpr int kSaidDone = 1;
constexpr int kLogGone = 2;
constexpr int kLogChanged = 4;
constexpr int kZipLeft = 8;

// In a process that may take only half a log more than it holds: the log is
// read, but its copy finds no memory. What the compression then did to it.
[[noreturn]] void CompressWithRoomForOneCopyAndExit(const QvSandbox& sandbox,
                                                   const std::string& path,
                                                   const std::string& text) {
    const uint64_t room = AddressSpaceInUse() + text.size() + text.size() / 2;
    const rlimit limit{room, room};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
        std::_Exit(99);
    }
    QvString log(path.c_str());
    const bool done = ZipCompressOneLogFile(&log);
    const std::string zip = path.substr(0, path.size() - 4) + ".zip";
    int verdict = 0;
    if (done) verdict |= kSaidDone;
    if (!fs::exists(sandbox.HostPath(path))) {
        verdict |= kLogGone;
    } else if (!HoldsExactly(sandbox.HostPath(path), text)) {
        verdict |= kLogChanged;
    }
    if (fs::exists(sandbox.HostPath(zip)) || fs::exists(sandbox.HostPath(zip + ".tmp"))) {
        verdict |= kZipLeft;
    }
    std::_Exit(verdict == 0 ? kKeptWhole : verdict);
}

// A log read whole whose copy in memory failed (a large log on a machine
// short of memory) stays a log: it is never replaced by a zip of nothing.
TEST_F(QvLogCompressionTest, ALogThatFindsNoMemoryForItsCopyStaysWhole) {
    if (SanitizerBuild()) {
        GTEST_SKIP() << "the sanitizer's allocator does not live within an address space limit";
    }
    std::string text;
    const std::string line = "20240227101010 0000004242 - INFO: a line of an old log\n";
    while (text.size() < 32 * 1048576) {
        text += line;
    }
    const std::string path = Log("qvpanel10.log");
    ASSERT_TRUE(sandbox_.WriteFile(path, text));
    // A fresh process for the limit: memory earlier tests freed stays in
    // this one's heap, where a copy would find room without growing it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CompressWithRoomForOneCopyAndExit(sandbox_, path, text),
                ::testing::ExitedWithCode(kKeptWhole), "");
    EXPECT_TRUE(HoldsExactly(sandbox_.HostPath(path), text));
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
