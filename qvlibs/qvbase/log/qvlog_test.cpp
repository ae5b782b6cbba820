// The log writer: line format, day files, pruning of the coming days.
#include "log/qvlog.h"
#include "log/qvprivatelog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/qvfile.h"
#include "qvfs.h"
#include "qvprocessid.h"
#include "qvsandbox.h"
#include "text/qvstring.h"

namespace fs = std::filesystem;

namespace {

// GMT milliseconds of a day of March 2024 at the given time.
int64_t March2024(int day, int hour, int minute, int second) {
    // Midnight GMT at the start of 1 March 2024, in milliseconds; the other terms are offsets from
    // it.
    const int64_t march1 = 1709251200000;  // 2024-03-01 00:00:00 GMT
    // Days count from 1, so the 1st adds nothing. March2024(7, 8, 9, 10) adds 6 days and 29350
    // seconds and gives 1709798950000, which the log writes as 20240307080910. The LL factors keep
    // the sum in 64 bits: from day 26 on, the day term alone (25 * 86400000) would overflow a
    // 32-bit int.
    return march1 + (day - 1) * 86400000LL + hour * 3600000LL + minute * 60000LL + second * 1000LL;
}

// Gives each test its own sandbox, with the clock at 7 March 2024 08:09:10 GMT, which is why most
// tests look for qvuplink07.log. The log folder is set through a free function and outlives a
// test, so a test that needs one sets it itself and TearDown unsets it.
class QvLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        sandbox_.Clock().SetGmtMilliseconds(March2024(7, 8, 9, 10));
    }
    // Runs while sandbox_ still exists. NothingIsWrittenWithoutAFolderOrInsideAMissingDataFolder
    // logs before it sets any folder, so it depends on the folder being unset here.
    void TearDown() override {
        SetLogDirectory(nullptr);
        QvFile::ForgetCachedFolders();
    }
    // Joined without a separator, so the data folder must come with its closing backslash. The
    // last part, qvuplink, is also what the day files' names begin with.
    std::string Folder() {
        QvString data;
        QvFile::GetQvDataDir(&data);
        return std::string(data.GetCStr()) + "qvlogs\\qvuplink";
    }
    std::string Read(const std::string& path) { return sandbox_.ReadFile(path); }
    bool Exists(const std::string& path) { return fs::exists(sandbox_.HostPath(path)); }
    // Returns void because ASSERT_TRUE needs that. A failed assert leaves only this helper: the
    // test is marked failed but goes on.
    void Touch(const std::string& path) { ASSERT_TRUE(sandbox_.WriteFile(path, "old\n")); }

    QvSandbox sandbox_;
};

TEST_F(QvLogTest, LineHasTimeProcessIdAndMessageInTheFileOfTheDay) {
    fs::create_directories(sandbox_.HostPath(Folder()));
    // A folder given with or without its closing backslash must lead to the same file, so the
    // second round appends to the first and four lines are expected.
    for (const char* given : {"", "\\"}) {
        SetLogDirectory((Folder() + given).c_str());
        QvLog("INFO: hello");
        // A message that already ends in a newline must not get a second one, or an empty line
        // would show up in the comparison below.
        QvString withNewline("INFO: already ends\n");
        QvLog(&withNewline);
    }
    char pid[16];
    snprintf(pid, sizeof pid, "%010u", QvGetCurrentProcessId());
    std::string line1 = std::string("20240307080910 ") + pid + " - INFO: hello\n";
    std::string line2 = std::string("20240307080910 ") + pid + " - INFO: already ends\n";
    EXPECT_EQ(Read(Folder() + "\\qvuplink07.log"), line1 + line2 + line1 + line2);

    QvString name;
    // The day comes from the argument, not from the clock: the 7th is today, yet 5 gives 05.
    // Neither file has to exist.
    GetLogFileNameForToday(5, &name);
    EXPECT_EQ(std::string(name.GetCStr()), Folder() + "\\qvuplink05.log");
    GetLogFileNameForToday(31, &name);
    EXPECT_EQ(std::string(name.GetCStr()), Folder() + "\\qvuplink31.log");
}

// The sandbox sets the process id a line carries.
TEST_F(QvLogTest, LineCarriesTheProcessIdTheSandboxSets) {
    fs::create_directories(sandbox_.HostPath(Folder()));
    SetLogDirectory(Folder().c_str());
    sandbox_.SetProcessId(4242);
    QvLog("INFO: from a known process");
    EXPECT_EQ(Read(Folder() + "\\qvuplink07.log"),
              "20240307080910 0000004242 - INFO: from a known process\n");
    SetLogDirectory(nullptr);
}

TEST_F(QvLogTest, SetLogDirectoryMakesTheFolderInsideAnExistingDataFolder) {
    QvString data;
    QvFile::GetQvDataDir(&data);
    // Only the data folder is made here; the two levels below it, qvlogs and qvuplink, are left
    // for SetLogDirectory to make.
    fs::create_directories(sandbox_.HostPath(data.GetCStr()));
    SetLogDirectory((Folder() + "\\").c_str());
    EXPECT_TRUE(fs::is_directory(sandbox_.HostPath(Folder())));
}

// A drive root has no last folder name to put in front, so just the two-digit day is left as the
// file's name.
TEST_F(QvLogTest, DriveRootFolderNamesFilesByTheDayOnly) {
    SetLogDirectory("D:\\");
    QvLog("x");
    EXPECT_TRUE(Exists("D:\\07.log"));
    QvString name;
    GetLogFileNameForToday(5, &name);
    EXPECT_STREQ(name.GetCStr(), "D:\\05.log");
}

TEST_F(QvLogTest, NothingIsWrittenWithoutAFolderOrInsideAMissingDataFolder) {
    QvLog("dropped");
    // A marker text: with no folder set, the call must leave its output as it was rather than
    // empty it.
    QvString name("untouched");
    GetLogFileNameForToday(7, &name);
    EXPECT_STREQ(name.GetCStr(), "untouched");

    QvString data;
    QvFile::GetQvDataDir(&data);
    // The rest of the test means something only while the data folder is missing. This is also why
    // other tests make the folders before they log.
    ASSERT_FALSE(Exists(data.GetCStr()));
    SetLogDirectory(Folder().c_str());
    QvLog("dropped too");
    EXPECT_FALSE(Exists(Folder()));
    EXPECT_FALSE(Exists(data.GetCStr()));
}

// File names carry only the day of the month, so a file for a coming day is left from an earlier
// month and would be appended to. The cases expect the days from today + 2 to today + 6 to go: 9
// to 13 on the 7th, 27 to 31 on the 25th. On the 26th that range passes 31, and days 0 to 5 go as
// well. Today and tomorrow stay.
TEST_F(QvLogTest, TheComingDaysArePrunedAtTheEndOfTheMonthToo) {
    struct Case {
        int today;
        std::vector<int> deleted;
        std::vector<int> kept;
    };
    const Case cases[] = {
        {26, {28, 29, 30, 31, 0, 1, 2, 3, 4, 5}, {26, 27, 6, 25}},
        {25, {27, 28, 29, 30, 31}, {25, 26, 0, 1, 5}},
        {7, {9, 10, 11, 12, 13}, {7, 8, 14, 1}},
    };
    for (const Case& c : cases) {
        // Clears what the previous case kept, so that each case sees only the files it makes
        // itself.
        fs::remove_all(sandbox_.HostPath(Folder()));
        fs::create_directories(sandbox_.HostPath(Folder()));
        SetLogDirectory(Folder().c_str());
        QvString name;
        for (int day : c.deleted) {
            GetLogFileNameForToday(day, &name);
            Touch(name.GetCStr());
            std::string zip = std::string(name.GetCStr());
            // Swaps the four characters of ".log" for ".zip", as in qvuplink28.zip: the zipped log
            // of a pruned day has to go too.
            Touch(zip.substr(0, zip.size() - 4) + ".zip");
        }
        for (int day : c.kept) {
            GetLogFileNameForToday(day, &name);
            Touch(name.GetCStr());
        }
        // Each case starts more than 10 minutes after the last pruning.
        sandbox_.Clock().SetGmtMilliseconds(March2024(c.today, 12, 0, 0));
        // Writing a line is what sets off the pruning. The cases go back in time (26, 25, 7), so
        // the later two also depend on a clock set back not holding it off.
        QvLog("prune");
        for (int day : c.deleted) {
            GetLogFileNameForToday(day, &name);
            EXPECT_FALSE(Exists(name.GetCStr())) << c.today << " " << day;
            std::string zip = std::string(name.GetCStr());
            EXPECT_FALSE(Exists(zip.substr(0, zip.size() - 4) + ".zip")) << c.today << " " << day;
        }
        for (int day : c.kept) {
            GetLogFileNameForToday(day, &name);
            EXPECT_TRUE(Exists(name.GetCStr())) << c.today << " " << day;
        }
    }
}

TEST_F(QvLogTest, PruningRunsAtMostEveryTenMinutesAndAfterTheClockJumpsBack) {
    fs::create_directories(sandbox_.HostPath(Folder()));
    SetLogDirectory(Folder().c_str());
    QvString ninth;
    // On the 7th, day 9 is the first of the pruned days, so whether this file survives a line
    // shows whether that line pruned.
    GetLogFileNameForToday(9, &ninth);
    // Puts the file back before each line, as an earlier call may have deleted it. Returns true
    // when the line did not prune.
    auto lineThenNinthExists = [&](int64_t when) {
        Touch(ninth.GetCStr());
        sandbox_.Clock().SetGmtMilliseconds(when);
        QvLog("line");
        return Exists(ninth.GetCStr());
    };
    // The time of the last pruning carries over from call to call, so the order of these checks
    // matters. The first prunes; 9 minutes later is too soon; 11 minutes after the first prunes
    // again; one second after that is too soon.
    const int64_t start = March2024(7, 12, 0, 0) + 3600000;  // after every earlier test
    EXPECT_FALSE(lineThenNinthExists(start));
    EXPECT_TRUE(lineThenNinthExists(start + 9 * 60000));
    EXPECT_FALSE(lineThenNinthExists(start + 11 * 60000));
    EXPECT_TRUE(lineThenNinthExists(start + 11 * 60000 + 1000));
    EXPECT_FALSE(lineThenNinthExists(start - 60000));  // set back by 12 minutes
}

// The level picks the word after the function's name: -3 ERROR, -2 WARNING, -1 NOTE, and 0 none. A
// tab comes before the message.
TEST_F(QvLogTest, LevelledLines) {
    fs::create_directories(sandbox_.HostPath(Folder()));
    SetLogDirectory(Folder().c_str());
    const char* signature = "bool __cdecl QvLock::GrabFileBasedLock(class QvString *,int)";
    QvLogWithLevel(-3, "qvlock.cpp", 12, signature, "%s", "x");
    QvLogWithLevel(0, "qvlock.cpp", 12, signature, "%s", "x");
    QvLogWithLevel(-2, "a.cpp", 1, "main", "w%d", 2);
    QvLogWithLevel(-1, "a.cpp", 1, "main", "n");
    std::stringstream lines(Read(Folder() + "\\qvuplink07.log"));
    std::vector<std::string> messages;
    for (std::string line; std::getline(lines, line);) {
        // Cuts off the time and process id, which differ in nature from the text under test: the
        // first " - " ends them, and 3 is its length.
        messages.push_back(line.substr(line.find(" - ") + 3));
    }
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "qvlock.cpp:12 [QvLock::GrabFileBasedLock()] ERROR:\tx");
    EXPECT_EQ(messages[1], "qvlock.cpp:12 [QvLock::GrabFileBasedLock()]:\tx");
    EXPECT_EQ(messages[2], "a.cpp:1 [main()] WARNING:\tw2");
    EXPECT_EQ(messages[3], "a.cpp:1 [main()] NOTE:\tn");
}

TEST(QvLogSignature, ReducedToTheBareName) {
    struct Case {
        const char* signature;
        const char* name;
    };
    // The results fit a cut at the last opening parenthesis and then at the last space before it:
    // "int __cdecl main(int,char *[])" leaves main, while a function pointer parameter leaves its
    // own (*). An empty signature still gets its parentheses.
    for (const Case& c : {Case{"void __cdecl DownloadAndRunAutoUpdateIfAppropriate(void)",
                               "DownloadAndRunAutoUpdateIfAppropriate()"},
                          Case{"int __cdecl main(int,char *[])", "main()"}, Case{"main", "main()"},
                          Case{"static void QvFile::X(void (*)(int))", "(*)()"}, Case{"", "()"}}) {
        EXPECT_STREQ(ReduceFunctionSignatureToName(c.signature).GetCStr(), c.name) << c.signature;
    }
}

TEST_F(QvLogTest, LinesOfManyThreadsStayWhole) {
    fs::create_directories(sandbox_.HostPath(Folder()));
    SetLogDirectory(Folder().c_str());
    const int threads = 8;
    const int perThread = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // Only t is captured, by value, since the loop changes it. perThread needs no capture as
        // long as it is a constant.
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) {
                // The 100 letters make the line long, so that a piece of another thread's line in
                // it would break the pattern below.
                QvLogPrintf("INFO: thread %d line %d %s", t, i, std::string(100, 'p').c_str());
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    std::stringstream lines(Read(Folder() + "\\qvuplink07.log"));
    // One digit is enough for the thread number while there are fewer than ten threads.
    const std::regex whole("[0-9]{14} [0-9]{10} - INFO: thread [0-9] line [0-9]+ p{100}");
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        ++count;
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
    }
    // The pattern finds torn lines, the count finds lost ones: 8 * 300 = 2400 are expected.
    EXPECT_EQ(count, threads * perThread);
}

// The day file is shared by every process that logs there and read by
// others meanwhile (the log upload zips it): a line goes in while a reader
// holds it open, and never through a link put in its place.
TEST_F(QvLogTest, LinesGoInWhileTheDayFileIsReadButNeverThroughALink) {
    fs::create_directories(sandbox_.HostPath(Folder()));
    SetLogDirectory(Folder().c_str());
    const std::string day = Folder() + "\\qvuplink07.log";
    QvLog("INFO: first");
    QvFileHandle reader = kQvInvalidFileHandle;
    // The handle stays open across the next QvLog; that overlap is what the first half tests.
    ASSERT_TRUE(QvFileSystem::Current()->Open(day, QvOpenMode::kRead, QvHostRights::kDefault,
                                              &reader));
    QvLog("INFO: while read");
    QvFile::CloseFileHandle(reader);
    const std::string text = Read(day);
    EXPECT_NE(text.find("INFO: first"), std::string::npos);
    EXPECT_NE(text.find("INFO: while read"), std::string::npos);

    ASSERT_TRUE(sandbox_.WriteFile("C:\\elsewhere.txt", "kept\n"));
    // The day file has to go first, because create_symlink fails on a path that exists.
    fs::remove(sandbox_.HostPath(day));
    fs::create_symlink(sandbox_.HostPath("C:\\elsewhere.txt"), sandbox_.HostPath(day));
    QvLog("INFO: through the link");
    EXPECT_EQ(Read("C:\\elsewhere.txt"), "kept\n");
}

// A log that may name what others must not read is its owner's alone: the
// folder and its day files, also those an older run left readable by all.
TEST_F(QvLogTest, APrivateLogIsReadableByItsOwnerAlone) {
    const std::string older = Folder() + "\\qvuplink06.log";
    Touch(older);
    // Rights are set outright, so that the test starts from wide ones whatever the umask of the
    // process is.
    fs::permissions(sandbox_.HostPath(Folder()), fs::perms(0755));
    fs::permissions(sandbox_.HostPath(older), fs::perms(0644));
    // The folder and the file of the 6th must be narrowed, while today's file is first made by the
    // line below. The 6th is not among the days pruned on the 7th, so it is still there to be
    // checked.
    SetPrivateLogDirectory(Folder().c_str());
    QvLog("INFO: private");
    const std::string today = Folder() + "\\qvuplink07.log";
    EXPECT_NE(Read(today).find("INFO: private"), std::string::npos);
    const struct {
        std::string path;
        fs::perms rights;
    } cases[] = {{Folder(), fs::perms(0700)}, {older, fs::perms(0600)}, {today, fs::perms(0600)}};
    for (const auto& c : cases) {
        EXPECT_EQ(fs::status(sandbox_.HostPath(c.path)).permissions(), c.rights) << c.path;
    }
}

}  // namespace
