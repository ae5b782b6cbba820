/*
 * Drives the log writers end to end and compares the text they leave in the sandbox's files with
 * exact expected lines. The fixture's tests own their registry or build a LogWriter directly, so
 * levels, indices and banners can be tested apart from the process-wide log. A record goes through
 * one chain: GetLogWriter picks a writer by index and severity, BeginRecord writes the header,
 * Append adds text and EndRecord ends the line. The LogUtilsTest cases check the static helpers,
 * or set up a sandbox and then use the shared LogUtils instance. Exact timestamps can be expected
 * because the sandbox supplies the clock.
 */
#include "utils/logutils.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "config/configlog.h"
#include "lib/appinfo.h"
#include "qvprocessid.h"
#include "restapipp_test_support.h"
#include "utils/stringutils.h"

namespace restapipp {
namespace {

constexpr char kTestLog[] = "C:\\ProgramData\\test.log";

// Cuts a log into its lines. The sizes asserted by the tests count on no empty piece after the
// last line end: three records have to give three lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    StringUtils::Split(text, "\r\n", lines);
    return lines;
}

class LogWriterTest : public ::testing::Test {
protected:
    // A writer of its own in a registry of its own.
    int64_t AddWriter(int level) { return registry_.AddLogWriter(kTestLog, "", level, false); }
    // Passes the severity twice: GetLogWriter uses it to decide whether anything is written,
    // BeginRecord to label the line. The long source path is there so that tests can see it
    // reduced to "fileutils.cpp".
    void Record(int64_t index, int severity, const char* function, int line, const char* text) {
        registry_.GetLogWriter(index, severity)
            .BeginRecord(0, severity, "/src/qvlibs/restapipp/src/utils/fileutils.cpp", function,
                         line)
            .Append(text)
            .EndRecord();
    }
    // Everything written to the test log so far. A log that was never written has to read as "",
    // which several tests compare against.
    std::string Log() const { return sandbox_.Read(kTestLog); }

    // Declared before registry_, so it is constructed first and destroyed last; the registry's
    // writers never outlive the sandbox they write into.
    RestapiSandbox sandbox_;
    LogWriters registry_{kSeverityInfo, "qvrecover"};
};

TEST_F(LogWriterTest, WritesTheHeaderElementsOfEachSeverity) {
    const int64_t index = AddWriter(kSeverityTrace);
    Record(index, kSeverityWarning, "restapipp::ConfigManager::SaveConfig", 77, "exited");
    Record(index, kSeverityInfo, "restapipp::ConfigManager::SaveConfig", 78, "info text");
    Record(index, kSeverityError, "restapipp::FileUtils::DelFile", 0, "no line");
    const std::vector<std::string> lines = Lines(Log());
    ASSERT_EQ(lines.size(), 3u) << Log();
    const std::string pid = "pid:" + RestapiSandbox::ProcessIdText();
    // The records are written on the test's own thread, so its id is the one expected in each
    // line.
    const std::string tid = "tid:" + std::to_string(QvGetCurrentThreadId());
    EXPECT_EQ(lines[0], "2024-02-29 12:34:56 WARNING " + pid + " " + tid +
                            " func:ConfigManager::SaveConfig file:fileutils.cpp line:77 exited");
    EXPECT_EQ(lines[1], "2024-02-29 12:34:56 INFO " + pid + " " + tid +
                            " func:ConfigManager::SaveConfig info text");
    EXPECT_EQ(lines[2], "2024-02-29 12:34:56 ERROR " + pid + " " + tid +
                            " func:FileUtils::DelFile file:fileutils.cpp no line");
}

// Line feeds inside a record become CR LF too, so "first\nsecond" takes up two lines of the file,
// and only the first of them has a header.
TEST_F(LogWriterTest, EndsEveryLineWithCarriageReturnAndLineFeed) {
    const int64_t index = AddWriter(kSeverityTrace);
    Record(index, kSeverityError, "f", 1, "first\nsecond");
    registry_.GetLogWriter(index, kSeverityError).WriteRaw("raw\n", false);
    const std::string text = Log();
    EXPECT_NE(text.find("first\r\nsecond\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nraw\r\n"), std::string::npos);
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    // Every line feed must follow a carriage return. Reading text[at - 1] relies on the log not
    // starting with a line feed, which holds here because the first record begins with its header.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        EXPECT_EQ(text[at - 1], '\r');
    }
}

// With keep set to false only a leading "restapipp::" is cut; the same text further inside a name,
// as in "Other::restapipp::X", stays.
TEST_F(LogWriterTest, KeepsOrCutsTheLibrarysNamespace) {
    struct Case {
        bool keep;
        const char* name;
        const char* logged;
    };
    const Case cases[] = {
        {false, "restapipp::ApiBase::NetworkApiCall", "func:ApiBase::NetworkApiCall "},
        {true, "restapipp::ApiBase::NetworkApiCall", "func:restapipp::ApiBase::NetworkApiCall "},
        {false, "Other::restapipp::X", "func:Other::restapipp::X "},
        {false, "plain", "func:plain "},
    };
    // All cases append to one file, so each expected text must be unique to its case. The "func:"
    // in front and the blank behind see to that: the shortened name is not found inside the record
    // that keeps the namespace.
    for (const Case& c : cases) {
        LogWriter writer(0, kTestLog, "", 0, false, false, c.keep);
        writer.BeginRecord(0, kSeverityError, nullptr, c.name, 0).Append("x").EndRecord();
        EXPECT_NE(Log().find(c.logged), std::string::npos) << c.name;
    }
}

// Three ways lead to the null writer: a negative index, an index past the last writer, and a
// severity below the writer's level. A severity equal to the level is still written.
TEST_F(LogWriterTest, HandsOutTheNullWriterWhenNothingIsToBeWritten) {
    const int64_t index = AddWriter(kSeverityWarning);
    EXPECT_TRUE(registry_.GetLogWriter(-1, kSeverityError).IsNull());
    EXPECT_TRUE(registry_.GetLogWriter(index + 1, kSeverityError).IsNull());
    EXPECT_TRUE(registry_.GetLogWriter(index, kSeverityInfo).IsNull());
    EXPECT_FALSE(registry_.GetLogWriter(index, kSeverityWarning).IsNull());
    // Callers chain calls on the returned reference without testing it, so the null writer must
    // accept a whole record, null names included, and report success from WriteRaw while the file
    // stays empty.
    LogWriter& none = registry_.GetLogWriter(index, kSeverityDebug);
    none.BeginRecord(0, kSeverityDebug, nullptr, nullptr, 0).Append("dropped").EndRecord();
    EXPECT_TRUE(none.WriteRaw("dropped", true));
    EXPECT_EQ(Log(), "");
}

// A writer takes the severities at or above its level. The loop runs from trace (1) to error (5),
// so level 0 yields five lines and level 5 yields one.
TEST_F(LogWriterTest, WritesEverySeverityAtLevelZeroAndOnlyErrorsAtFive) {
    const int64_t all = registry_.AddLogWriter("C:\\ProgramData\\all.log", "", 0, false);
    const int64_t errors = registry_.AddLogWriter("C:\\ProgramData\\errors.log", "", 5, false);
    for (int severity = kSeverityTrace; severity <= kSeverityError; ++severity) {
        Record(all, severity, "f", 1, "x");
        Record(errors, severity, "f", 1, "x");
    }
    EXPECT_EQ(Lines(sandbox_.Read("C:\\ProgramData\\all.log")).size(), 5u);
    const std::vector<std::string> errorLines = Lines(sandbox_.Read("C:\\ProgramData\\errors.log"));
    ASSERT_EQ(errorLines.size(), 1u);
    EXPECT_NE(errorLines[0].find(" ERROR "), std::string::npos);
}

// An index is a lasting handle held by callers. Removing writer 1 leaves a gap that answers with
// the null writer, while writers 0 and 2 keep their numbers.
TEST_F(LogWriterTest, KeepsTheIndicesOfOtherWritersWhenOneIsRemoved) {
    const int64_t first = registry_.AddLogWriter("C:\\ProgramData\\0.log", "", 0, false);
    const int64_t second = registry_.AddLogWriter("C:\\ProgramData\\1.log", "", 0, false);
    const int64_t third = registry_.AddLogWriter("C:\\ProgramData\\2.log", "", 0, false);
    const int64_t fourth = registry_.AddLogWriter("C:\\ProgramData\\3.log", "", 0, false);
    EXPECT_EQ(fourth, 3);
    EXPECT_TRUE(registry_.RemoveLogWriter(second));
    EXPECT_FALSE(registry_.RemoveLogWriter(9));
    EXPECT_TRUE(registry_.GetLogWriter(second, kSeverityError).IsNull());
    EXPECT_EQ(registry_.GetLogWriter(third, kSeverityError).GetPath(), "C:\\ProgramData\\2.log");
    EXPECT_EQ(registry_.GetLogWriter(first, kSeverityError).GetPath(), "C:\\ProgramData\\0.log");
    // A writer without a file name is refused with -1 and uses up no index: the next one gets 4,
    // which also shows that the freed index 1 is not handed out again.
    EXPECT_EQ(registry_.AddLogWriter("", "C:\\ProgramData", 0, false), -1);
    EXPECT_EQ(registry_.AddLogWriter("C:\\ProgramData\\4.log", "", 0, false), 4);
}

// Empty text succeeds without writing even a line end. Otherwise a line end is added only where
// the text lacks one, so "a\n" and "b" both end in a single CR LF.
TEST_F(LogWriterTest, WritesRawTextWithOneLineEnd) {
    LogWriter writer(0, kTestLog, "", 0, false, false, false);
    EXPECT_TRUE(writer.WriteRaw("", false));
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(writer.WriteRaw("a\n", false));
    EXPECT_TRUE(writer.WriteRaw("b", false));
    EXPECT_EQ(Log(), "a\r\nb\r\n");
    // The folder of this path does not exist and is not created on demand, so the write must
    // report the loss by returning false.
    LogWriter unopenable(1, "C:\\missing\\x.log", "", 0, false, false, false);
    EXPECT_FALSE(unopenable.WriteRaw("lost", false));
}

// An exit banner without a start banner before it would be misleading, so the first call writes
// nothing. The second start call is ignored as well.
TEST_F(LogWriterTest, WritesOneStartBannerAndAnExitBannerOnlyAfterIt) {
    LogWriter writer(0, kTestLog, "", 0, false, false, false);
    writer.LogProcessStartOrExit(false);
    EXPECT_EQ(Log(), "");
    writer.LogProcessStartOrExit(true);
    writer.LogProcessStartOrExit(true);
    writer.LogProcessStartOrExit(false);
    const std::string rule(100, '#');
    const std::string started = rule + "\r\n# 2024-02-29 12:34:56 process " +
                                AppInfo::GetInstance().processName + " [pid:" +
                                RestapiSandbox::ProcessIdText() + "] started\r\n";
    const std::string text = Log();
    EXPECT_EQ(text.find(started), 0u) << text;
    // Searching from position 1 skips the banner found at 0, so any hit here would be a second
    // start banner.
    EXPECT_EQ(text.find(started, 1), std::string::npos);
    EXPECT_NE(text.find("# version: 9.0.0.749\r\n# log_level: info\r\n" + rule + "\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("[pid:" + RestapiSandbox::ProcessIdText() + "] exited\r\n" + rule + "\r\n"),
              std::string::npos);
}

// The start banner carries the start time of the run, not the time at which a file is opened. The
// clock moves on 300000 ms (five minutes) between the two writers, yet both files must hold
// identical text.
TEST_F(LogWriterTest, GivesEveryFileOfARunTheSameBanners) {
    LogWriter early(0, kTestLog, "", 0, false, false, false);
    early.LogProcessStartOrExit(true);
    sandbox_.Host().Clock().Advance(5 * 60 * 1000);
    LogWriter later(1, "C:\\ProgramData\\later.log", "", 0, false, false, false);
    later.LogProcessStartOrExit(true);
    EXPECT_EQ(Log(), sandbox_.Read("C:\\ProgramData\\later.log"));
}

// A record is put together by several calls, so other threads get the chance to write between
// them. The same tag stands at both ends of the text: a mixed-up record shows as two different
// tags, a lost or split one as a line count other than 8 * 1000 = 8000.
TEST_F(LogWriterTest, KeepsRecordsOfManyThreadsOnLinesOfTheirOwn) {
    const int64_t index = AddWriter(kSeverityTrace);
    constexpr int kThreads = 8;
    constexpr int kRecords = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference, which is valid because the threads are joined before those locals
        // go away.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRecords; ++r) {
                const std::string tag = "<" + std::to_string(t) + ":" + std::to_string(r) + ">";
                registry_.GetLogWriter(index, kSeverityInfo)
                    .BeginRecord(0, kSeverityInfo, __FILE__, "restapipp::Test::Run", __LINE__)
                    .Append(tag)
                    .Append(" second piece ")
                    .Append(tag)
                    .EndRecord();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::vector<std::string> lines = Lines(Log());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRecords));
    for (const std::string& line : lines) {
        // The first '<' has to be the tag's own, which is why the record passes a fixed function
        // name free of angle brackets.
        const size_t open = line.find('<');
        ASSERT_NE(open, std::string::npos) << line;
        const std::string tag = line.substr(open, line.find('>') - open + 1);
        EXPECT_EQ(line.substr(open), tag + " second piece " + tag) << line;
        // The timestamp "2024-02-29 12:34:56" has 19 characters and one blank follows, so the
        // severity starts at offset 20.
        EXPECT_EQ(line.find("INFO"), 20u) << line;
    }
}

// The writer masks by itself, without help from the caller. Both records carry "tok-123", once as
// a JSON member and once in a header, so one search covers both rules. The JSON value must keep
// its quotes.
TEST_F(LogWriterTest, MasksSecretsInEveryRecord) {
    const int64_t index = AddWriter(kSeverityTrace);
    Record(index, kSeverityError, "f", 1,
           "failed to parse json, json:{\"authToken\": \"tok-123\", \"password\": \"hunter2\"}");
    Record(index, kSeverityError, "f", 2, "header Authorization: Bearer tok-123");
    const std::string text = Log();
    EXPECT_EQ(text.find("tok-123"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_NE(text.find("\"authToken\": \"xXxXxXx\""), std::string::npos) << text;
}

// Element sets are stored per severity and can be changed on a writer that is already registered.
// With the severity as its only element, the header shrinks to "ERROR ".
TEST_F(LogWriterTest, TakesItsElementSetsFromALogSection) {
    const int64_t index = AddWriter(kSeverityTrace);
    ConfigLog section(nullptr);
    section.elementSets[kSeverityError] = kLogElementSeverity;
    registry_.GetLogWriter(index, kSeverityError).ApplyElementsFromConfig(&section);
    Record(index, kSeverityError, "f", 9, "bare");
    EXPECT_EQ(Log(), "ERROR bare\r\n");
}

// Valid severities run from 1 to 5; the numbers 0 and 6 on either side have an empty name. Parsing
// ignores case and returns 0 for an unknown word.
TEST(LogUtilsTest, NamesAndParsesSeverities) {
    EXPECT_EQ(LogUtils::GetSeverityName(4), "WARNING");
    EXPECT_EQ(LogUtils::GetSeverityName(0), "");
    EXPECT_EQ(LogUtils::GetSeverityName(6), "");
    EXPECT_EQ(LogUtils::GetSeverityNameLower(1), "trace");
    EXPECT_EQ(LogUtils::ParseSeverity("Warning"), 4);
    EXPECT_EQ(LogUtils::ParseSeverity("fatal"), 0);
    EXPECT_EQ(LogUtils::ParseSeverity("ERROR"), 5);
}

// Only the names in angle brackets are replaced at this step; the time codes such as %Y and %H
// stay in the result.
TEST(LogUtilsTest, ExpandsFileTemplates) {
    RestapiSandbox sandbox;
    LogUtils& logs = LogUtils::GetInstance();
    EXPECT_EQ(logs.ExpandFileTemplate(LogUtils::GetDefaultFileTemplate(true)),
              "qvrecover_%Y%m%d_%H.log");
    EXPECT_EQ(logs.ExpandFileTemplate(LogUtils::GetDefaultFileTemplate(false)),
              "qvrecover_%Y%m%d_%H.trace.log");
    EXPECT_EQ(logs.ExpandFileTemplate("<processname>-<appname>"),
              AppInfo::GetInstance().processName + "-qvrecover");
}

TEST(LogUtilsTest, WritesTheApplicationLogInTheLogFolder) {
    RestapiSandbox sandbox;
    WriteLogRecord(0, kSeverityError, "hello");
    const std::string text = sandbox.AppLog();
    EXPECT_NE(text.find(" ERROR pid:" + RestapiSandbox::ProcessIdText() + " "), std::string::npos)
        << text;
    // googletest puts the body of a test into a method named TestBody, which is therefore the
    // function logged. The line number is left open so that edits to this file do not break the
    // test.
    EXPECT_NE(text.find("TestBody file:logutils_test.cpp line:"), std::string::npos) << text;
    EXPECT_NE(text.find(" hello\r\n"), std::string::npos) << text;
}

// The hour is the finest time unit in the default file name, so two runs within one hour share a
// file. CloseAll followed by ResetForTesting stands for the end of the first process; the next
// record then starts a new run, and its text must come after the first run's exit banner.
TEST(LogUtilsTest, AppendsASecondRunInTheSameHourAfterTheFirstRunsExitBanner) {
    RestapiSandbox sandbox;
    LogUtils& logs = LogUtils::GetInstance();
    logs.GetLogWriter(0, kSeverityError).LogProcessStartOrExit(true);
    WriteLogRecord(0, kSeverityError, "first run");
    logs.CloseAll();
    LogUtils::ResetForTesting();
    WriteLogRecord(0, kSeverityError, "second run");
    const std::string text = sandbox.AppLog();
    EXPECT_LT(text.find("first run"), text.find("exited"));
    EXPECT_LT(text.find("exited"), text.find("second run"));
}

// The signatures cover what has to be stripped: specifiers and return type, the argument list, a
// return type with a comma and a blank inside its template brackets, and a lambda's tail. A
// constructor has no return type to strip, and the namespace is kept.
TEST(LogUtilsTest, QualifiesFunctionNamesFromTheirSignatures) {
    EXPECT_EQ(QualifiedFunctionName("static bool restapipp::FileUtils::DelFile(const string&)"),
              "restapipp::FileUtils::DelFile");
    EXPECT_EQ(QualifiedFunctionName("restapipp::ConfigManager::ConfigManager(const u16string&)"),
              "restapipp::ConfigManager::ConfigManager");
    EXPECT_EQ(QualifiedFunctionName("std::map<int, int> restapipp::X::Y(int)::<lambda()>"),
              "restapipp::X::Y");
    EXPECT_EQ(QualifiedFunctionName("void f()"), "f");
}

}  // namespace
}  // namespace restapipp
