// The explain-file report, with the real upload engine unpacking an old log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "diag/qvexplainfile.h"
#include "qvscanner_test_support.h"
#include "qvtestpaths.h"
#include "text/qvstring.h"
#include "upload/qvzip.h"

namespace fs = std::filesystem;

namespace {

// Drives QvExplainFile against a sandboxed file system and checks both the one-word diagnosis and
// the text of the report. SetUp puts one file on the sandbox's E: drive and a matching per-volume
// list; a test then rewrites the list or adds id, done and log records before asking for an
// explanation. Explain returns the diagnosis, while Report reads back the whole report file. Since
// the report is appended to, text from earlier Explain calls in the same test is still there to be
// searched.
constexpr char kReport[] = "C:\\Users\\report.txt";
constexpr char kWanted[] = "E:\\Docs\\report.doc";

// GoogleTest builds a new fixture object for each test, so the list written by SetUp is the
// starting point of each one, whatever another test did to its own.
class QvExplainFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The content is six bytes long, which agrees with the size column of the list line below.
        scanner_.Sandbox().WriteFile(kWanted, "report");
        // Tab-separated fields: a type letter, a time in hexadecimal milliseconds, the size in
        // bytes and the path. 0000018df4dc5d38 is 1709210099000 ms, that is 2024-02-29 12:34:59
        // GMT, the same moment the list header spells out as 20240229123459.
        WriteListLines("f\t0000018df4dc5d38\t6\tE:\\Docs\\report.doc\n");
    }

    void WriteListLines(const std::string& lines) {
        scanner_.Sandbox().WriteFile(
            std::string(kScanData) + QvScannerSandbox::ListName(kScanGuidE, 'E'),
            "# GmtMillisThisListWasStarted: 0000018df4dc5d38, GmtDateTime: 20240229123459\n#\n"
            "# Dir: E:\\Docs\\\n# Files: 1\n" +
                lines);
    }
    void WriteData(const std::string& relative, const std::string& text) {
        scanner_.Sandbox().WriteFile(std::string(kScanData) + relative, text);
    }

    // Runs the report for the name; the diagnosis, and whether it said true.
    std::string Explain(const char* name, bool* result = nullptr) {
        // Settings are loaded before each explanation because the verdict depends on them, for
        // example on the size limit that one case below exceeds.
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        QvString searched(name);
        QvString report(kReport);
        QvString diagnosis;
        bool produced = QvExplainFile(&searched, &report, &diagnosis);
        if (result != nullptr) {
            *result = produced;
        }
        return diagnosis.GetCStr();
    }
    std::string Report() { return scanner_.Sandbox().ReadFile(kReport); }

    QvScannerSandbox scanner_;
};

TEST_F(QvExplainFileTest, FollowsTheOneFileMeantForBackupThroughEveryRecord) {
    WriteData("qvbackup\\qvfileids.dat", "0123456789abcdef\tE:\\Docs\\report.doc\n");
    // The first record starts with '#', so the report must flag it as commented out; the second is
    // a live record for the same file id. Both carry the id from qvfileids.dat, which is how the
    // report ties them to the file.
    WriteData("qvbackup\\qvdatacenter\\qv_done_20240101_0.dat",
              "#E:\\Docs\\report.doc\t0123456789abcdef\told\nE:\\Docs\\report."
              "doc\t0123456789abcdef\t5\n");
    // This name ends in _10 instead of _0 and must not count: the report is expected to speak of
    // one qv_done_ file although two were written.
    WriteData("qvbackup\\qvdatacenter\\qv_done_20240101_10.dat", "E:\\Docs\\report.doc\tx\n");
    // An old log zipped up, and a current log of the same name that the
    // report must leave as it is.
    const std::string logs = std::string(kScanData) + "qvlogs\\qvuplink\\";
    // Shares its name with the zip's entry, so unpacking into the live folder would overwrite it.
    // It does not mention the searched file, so a hit can come only from the zipped log.
    WriteData("qvlogs\\qvuplink\\qvuplink05.log", "the current log\n");
    QvString zip((logs + "qvuplink05.zip").c_str());
    QvString entry("qvuplink05.log");
    QvString old("sent E:\\Docs\\report.doc last month\n");
    // ASSERT stops the test here, since without the zip the later log checks would fail for a
    // reason unrelated to the report.
    ASSERT_TRUE(QvZip::ZipToFileFromQvString(&zip, &entry, &old, 0));
    ASSERT_TRUE(scanner_.Sandbox().InstallProgram("C:\\Program Files\\Quorvane\\qvuplink.exe",
                                                  QV_UPLINK_PATH));

    bool result = false;
    EXPECT_EQ("healthy_and_found_in_qv_done", Explain(kWanted, &result));
    EXPECT_TRUE(result);
    std::string report = Report();
    for (const char* text :
         {"BEST_CASE - Found 1 matching file in the per vol filelists intended for backup:\n"
          "  E:\\Docs\\report.doc\n",
          "  GOOD_QVFILEID - Found 1 matching reference to our file in qvfileids.dat:\n"
          "  - line 1 - 0123456789abcdef\tE:\\Docs\\report.doc\n",
          "One qv_done_ file found on system:\n",
          "  - line 1 - WARNING_COMMENTED_OUT - #E:\\Docs\\report.doc\t0123456789abcdef\told\n",
          "Found these references in qv_done_ files to to qvfileid: 0123456789abcdef\n",
          "Looking through 2 qvuplink log files for mentions of this file\n",
          "  - line 1 - sent E:\\Docs\\report.doc last month\n",
          "\n\nPRIMARY_DIAGNOSIS: healthy_and_found_in_qv_done\n"}) {
        // Each piece is looked for on its own, so the order of the sections is not checked. The
        // full report is printed on a miss.
        EXPECT_NE(std::string::npos, report.find(text)) << text << "\n---\n" << report;
    }
    // The old log was unpacked outside the live log folder and taken away.
    EXPECT_EQ(std::string::npos, report.find("qvlogs\\qvuplink\\qvuplink05.log:\n  - line"));
    EXPECT_EQ("the current log\n", scanner_.ReadData("qvlogs\\qvuplink\\qvuplink05.log"));
    // Scans the temp folder for leftovers: no entry may carry the name of the scratch folder used
    // for unpacking.
    for (const auto& item :
         fs::directory_iterator(scanner_.Sandbox().HostPath("C:\\Windows\\Temp"))) {
        EXPECT_EQ(std::string::npos, item.path().string().find("qvexplainlogs")) << item.path();
    }
}

TEST_F(QvExplainFileTest, NameThatMatchesNothingIsExplainedAfterAnEarlierReport) {
    scanner_.Sandbox().WriteFile(kReport, "an earlier report\n");
    EXPECT_EQ("no_matching_file_found_in_completefilelist", Explain("C:\\Users\\a\\x.txt"));
    std::string report = Report();
    // Position 0 proves two things at once: the earlier text survived, and the separator and the
    // new heading follow it directly.
    EXPECT_EQ(0u,
              report.find("an earlier report\n\n\n\n============================================"
                          "=================\n\nQuorvane Explanation for file: "
                          "C:\\Users\\a\\x.txt\n"));
    EXPECT_NE(std::string::npos, report.find("Try reading: https://secure"));
    // An absolute path gets its on-disk facts even when no list mentions it. The check also pins
    // the order, with the diagnosis coming straight after those facts.
    EXPECT_NE(std::string::npos,
              report.find("\nIs absolute path, so on-disk local FileInfo for: C:\\Users\\a\\x.txt\n"
                          "File does not exist.\n\n\nPRIMARY_DIAGNOSIS: "
                          "no_matching_file_found_in_completefilelist\n"));
}

TEST_F(QvExplainFileTest, DiagnosisFollowsWhatTheListsHold) {
    scanner_.Sandbox().WriteFile("E:\\Docs\\other.doc", "other");
    std::string common;
    // 1002 matching lines are just enough to pass the point where the report gives up, as the line
    // numbers checked below show.
    for (int i = 0; i < 1002; ++i) {
        common += "# common\n";
    }
    struct Case {
        std::string lines;
        const char* name;
        const char* diagnosis;
        bool result;
    } cases[] = {
        {"f\t0000018df4dc5d38\t6\tE:\\Docs\\report.doc\nf\t0000018df4dc5d38\t5\tE:\\Docs\\other."
         "doc\n",
         ".doc", "ambiguous_query_2_different_files_match_in_completefilelist", true},
        // Larger than the size limit of the settings.
        {"f\t0000018df4dc5d38\t9999999999999\tE:\\Docs\\report.doc\n", "report",
         "file_purposely_not_scheduled_for_backup", true},
        {common, "common", "ambiguous_query_THOUSANDS_OF_different_files_match_in_completefilelist",
         false},
    };
    for (const Case& c : cases) {
        WriteListLines(c.lines);
        // Starts as the opposite of the expected value, so the comparison can pass only if Explain
        // really stored an answer.
        bool result = !c.result;
        EXPECT_EQ(c.diagnosis, Explain(c.name, &result)) << c.name;
        EXPECT_EQ(c.result, result) << c.name;
    }
    // This text comes from the second case; it can still be found after the third because the
    // three reports share one file.
    EXPECT_NE(
        std::string::npos,
        Report().find("but Quorvane will not try to back this file up.  This is on purpose."));
    EXPECT_NE(std::string::npos, Report().find("  - line 1002 - comment_line - # common\n"));
    EXPECT_NE(std::string::npos,
              Report().find("  - line 1005 - comment_line - # common\n"
                            "ERROR: filename is too common in the perVolumeFileLists\n"));
}

// Calls QvExplainFile directly because Explain writes to the fixed kReport path. The missing
// folder makes the first append fail, which also shows that the report does not create folders.
TEST_F(QvExplainFileTest, ReportThatCannotBeWrittenIsNoReport) {
    QvString searched(kWanted);
    QvString report("C:\\No\\Such\\Folder\\report.txt");
    QvString diagnosis;
    EXPECT_FALSE(QvExplainFile(&searched, &report, &diagnosis));
    EXPECT_STREQ("could_not_append_to_output_file", diagnosis.GetCStr());
}

}  // namespace
