// The option dispatch of the file list creator and the answers of the jobs it
// handles itself, run in this process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qvscanner_test_support.h"

namespace fs = std::filesystem;

namespace {

// Google Test builds a new fixture for each test, so every test starts with its own installed
// sandbox: drive E: attached with its identity, and a qvinfo.xml that selects E: for backup. Files
// a test writes or removes do not reach the next one.
class QvScannerEntryTest : public ::testing::Test {
protected:
    // The answer on standard output and the exit code of one run.
    struct Answer {
        int code;
        std::string out;
        std::string err;
    };
    // Runs the program in this process and hands back both streams with the exit code. The sandbox
    // forgets its caches before each run, so a test may change files between two calls and the
    // second call reads them afresh.
    Answer Run(const std::vector<std::string>& arguments) {
        Answer answer;
        answer.code = scanner_.Run(arguments, &answer.out, &answer.err);
        return answer;
    }

    QvScannerSandbox scanner_;
};

// Several refusals still end with 0, for example "-fileinfo" without a path, so the exit code
// alone does not tell success from failure and the text has to be compared too. "-grep" with one
// word is answered as an unknown option, not as one lacking an argument.
TEST_F(QvScannerEntryTest, OptionsAnswerAsTheCommandLineAsks) {
    struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* out;
    } cases[] = {
        {{"-version"}, 0, "VERSION: 9.0.0.749\n"},
        {{"-is64bit"}, 0, "I am a 64 bit process.\n"},
        {{"-grep", "word"}, 0, "Unknown arg: -grep\n"},
        {{"-fileinfo"}, 0, "Must have additional arg for: -fileinfo\n"},
        {{"-log_install_event", "t"}, 0, "Must have additional arg for: -log_install_event\n"},
        {{"-assignvolumeguid"}, 0, "FALSE: Must have additional arg for: -assignvolumeguid\n"},
        {{"-usetimemachineexcludes"},
         1,
         "The \"-usetimemachineexcludes\" option is only for MacOS.\n"},
        {{"-listtimemachineuuids"},
         1,
         "No backup volumes found. This command is not implemented for Windows.\n"},
        {{"-istranslatedprocess"}, 0, "not translated\n"},
        {{"-archstring"}, 0, "UNKNOWN\n"},
        {{"-fixpermissions"}, 1, "Failed to fix permissions on the install dir.\n"},
        {{"-checkcodesignature"}, 1, "FAIL:Please specify a path to a file.\n"},
        {{"-retentioninfo"}, 0, "none\n"},
        {{"-nosuchoption"}, 0, "Unknown arg: -nosuchoption\n"},
    };
    for (const Case& c : cases) {
        // All rows share one sandbox, so a row must not depend on a clean state. The first
        // argument labels a failure, which means that every row needs at least one.
        Answer answer = Run(c.arguments);
        EXPECT_EQ(c.code, answer.code) << c.arguments[0];
        EXPECT_EQ(c.out, answer.out) << c.arguments[0];
    }
}

TEST_F(QvScannerEntryTest, HelpPrintsTheUsageOnStandardErrorAndEndsWithOne) {
    Answer answer = Run({"-help"});
    EXPECT_EQ(1, answer.code);
    EXPECT_EQ("", answer.out);
    // A find result of 0 means that the text starts with this, not merely that it contains it. The
    // ending is looked for separately, so the option list between the two can grow without
    // breaking the test.
    EXPECT_EQ(0u, answer.err.find("Usage: qvscanner [-h] [-<other options described below>]\n\n"
                                  " -h generates this message\n"));
    EXPECT_NE(std::string::npos,
              answer.err.find(" -explainfile <fileThatShouldBeBackedUp> <generatedReportFileName> "
                              "explains all\n -retentioninfo\n\n"));
}

// The second run is the control: with the same file gone, "-archstring" does log the error, which
// shows that the silence after "-version" comes from its early answer. The order matters because
// the log collects the output of both runs.
TEST_F(QvScannerEntryTest, VersionAnswersBeforeTheSettingsAreRead) {
    fs::remove(scanner_.HostData("qvinfo.xml"));
    EXPECT_EQ("VERSION: 9.0.0.749\n", Run({"-version"}).out);
    EXPECT_EQ(std::string::npos, scanner_.Log().find("qvinfo.xml"));
    Run({"-archstring"});
    EXPECT_NE(std::string::npos,
              scanner_.Log().find("ERROR: qvscanner could not find a qvinfo.xml file"));
}

// The flags are silent first, then automatic update; with neither set the event counts as "gui_".
// The rows mix "T" and "t" to show that both spellings mean true.
TEST_F(QvScannerEntryTest, InstallEventsAreRecordedByTheirKind) {
    struct Case {
        const char* silent;
        const char* autoUpdate;
        const char* prefix;
    } cases[] = {{"T", "f", "sil_"}, {"f", "t", "aut_"}, {"f", "f", "gui_"}};
    std::string expected;
    for (const Case& c : cases) {
        EXPECT_EQ("Successfully Logged Install Event.\n",
                  Run({"-log_install_event", c.silent, c.autoUpdate}).out);
        // The expected history grows by one line per run, so the final comparison of the whole
        // file also proves that events are appended in order and that earlier ones survive. All
        // three carry the same time, so the sandbox clock must not move between the runs.
        expected += std::string(c.prefix) + "20240229123456\n";
    }
    EXPECT_EQ(expected, scanner_.ReadData("qvreports\\install_history.txt"));
}

TEST_F(QvScannerEntryTest, VolumeListFileStaysInsideTheFlagsFolder) {
    const std::string folder = std::string(kScanData) + "qvflags/";
    struct Case {
        std::string name;
        int code;
    } cases[] = {
        {"C:\\qvflags/short.txt", 1},
        {folder + "..\\..\\qvinfo.xml_a_name_long_enough_to_pass", 1},
        {"C:\\elsewhere\\a_name_that_is_long_enough_to_pass.txt", 1},
        {folder + "a_name_that_is_long_enough.txt", 0},
    };
    for (const Case& c : cases) {
        Answer answer = Run({"-listvolumestofile", c.name});
        EXPECT_EQ(c.code, answer.code) << c.name;
    }
    // Only the last row is accepted, so this file comes from that run. Its line for E: holds the
    // volume's identity, "gm", the host's identity and the mount point, separated by commas.
    std::string written = scanner_.Sandbox().ReadFile(folder + "a_name_that_is_long_enough.txt");
    EXPECT_NE(std::string::npos,
              written.find(std::string(kScanGuidE) + ",gm," + kScanHguid + ",E:\\\n"));
    // The settings must still have their root element after the refused attempt to climb towards
    // them.
    EXPECT_NE(std::string::npos, scanner_.ReadData("qvinfo.xml").find("<contents>"));
}

TEST_F(QvScannerEntryTest, AssignVolumeGuidFindsTheVolumeFromItsHexadecimalName) {
    // Each pair of digits is one character: 45 is "E" and 3a is ":". The name has no trailing
    // backslash and still finds the volume mounted at E:\, whose identity the sandbox set up
    // beforehand.
    Answer answer = Run({"-assignvolumeguid_hex", "453a"});  // "E:"
    EXPECT_EQ(std::string("TRUE: Already had existing vGuid: ") + kScanGuidE + "\n", answer.out);
    answer = Run({"-assignvolumeguid", "Q:\\"});
    EXPECT_EQ("FALSE: could not find volume in currently attached volList: Q:\\\n", answer.out);
}

TEST_F(QvScannerEntryTest, GrepAndDirectoryListing) {
    // The three lines differ in the case of the word, so "-grep" finds only the second and
    // "-igrep" finds all three. Line numbers start at 1, whereas the items of "-dirlist" start at
    // 0.
    scanner_.Sandbox().WriteFile("E:\\Notes\\a.txt", "first Line\nsecond line\nthird LINE\n");
    EXPECT_EQ(
        "Grep returned the following for file: E:\\Notes\\a.txt\nLine 2: second line\nDone.\n",
        Run({"-grep", "line", "E:\\Notes\\a.txt"}).out);
    EXPECT_EQ(
        "Grep returned the following for file: E:\\Notes\\a.txt\nLine 1: first Line\n"
        "Line 2: second line\nLine 3: third LINE\nDone.\n",
        Run({"-igrep", "line", "E:\\Notes\\a.txt"}).out);
    // The folder is given with a trailing backslash, but the heading shows it without one.
    EXPECT_EQ("DirList of 1 items for: E:\\Notes\n Item   0 - file: E:\\Notes\\a.txt\nEnd.\n",
              Run({"-dirlist", "E:\\Notes\\"}).out);
    EXPECT_EQ("Directory does not exist: E:\\None\n", Run({"-dirlist", "E:\\None"}).out);
}

TEST_F(QvScannerEntryTest, FileInfoTellsTheFactsAndTheReadRights) {
    scanner_.Sandbox().WriteFile("E:\\Notes\\a.txt", "12345");
    std::string out = Run({"-fileinfo", "E:\\Notes\\a.txt"}).out;
    // Only the opening facts are compared as one block; the later ones are looked up singly, so
    // other lines may stand between them. The five characters written account for both the size
    // and the bytes read.
    EXPECT_EQ(0u, out.find("FileInfo for: E:\\Notes\\a.txt\n  fileSizeInBytes: 5\n"
                           "  rsrcForkInBytes: 0\n  isDirectory: false\n"
                           "  isSymLinkOrReparsePoint: false\n  linked file count: 1\n"));
    EXPECT_NE(std::string::npos, out.find("  isAppropriateToModifyFile: true\n"));
    EXPECT_NE(std::string::npos, out.find("  qvwarden_login_name: qvunknown\n"));
    EXPECT_NE(std::string::npos, out.find("  successfully_read_in_file: 5 bytes\n"));
    EXPECT_NE(std::string::npos,
              out.find("  my_current_login_has_rights_to_read_file: true, detail=none\n"));
    EXPECT_EQ("FileInfo for: E:\\Notes\\b.txt\nFile does not exist.\n",
              Run({"-fileinfo", "E:\\Notes\\b.txt"}).out);
}

TEST_F(QvScannerEntryTest, OpenFileExclusiveHoldsTheFileForItsWholeTime) {
    scanner_.Sandbox().WriteFile("E:\\Notes\\a.txt", "12345");
    int64_t before = scanner_.Sandbox().Clock().NowGmtMilliseconds();
    std::string out = Run({"-open_file_exclusive", "E:\\Notes\\a.txt"}).out;
    // Time is measured on the sandbox clock. Reports run from second 0 to second 4995 in steps of
    // 5, which makes 1000 waits of 5 seconds, or 5000000 milliseconds. The match is exact, so any
    // further wait in the run would fail here.
    EXPECT_EQ(5000000, scanner_.Sandbox().Clock().NowGmtMilliseconds() - before);
    EXPECT_EQ(0u, out.find("Opening this file exclusively: E:\\Notes\\a.txt\n"
                           "Holding file exclusively seconds=0 ...\n"
                           "Holding file exclusively seconds=5 ...\n"));
    EXPECT_NE(std::string::npos, out.find("Holding file exclusively seconds=4995 ...\n"
                                          "Released file: E:\\Notes\\a.txt\n"));
}

}  // namespace
