// The downloader's modes and its window program's start, in the process.
#include "startup/qvfetcherentry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvdeployment.h"
#include "qvsandbox.h"
#include "startup/qvdatacenterenvironments.h"
#include "state/qvinterfacetexts.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

// Log() reads from here. The folder lies under the data folder that SetUp makes, and the log
// writer needs that one before it writes a line.
constexpr char kLogFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvlogs\\qvfetcher";

// Gives each test its own sandbox, argument vector and captured output, since gtest builds a new
// fixture object per test. The downloader's globals outlive that object, so they are forgotten
// both before and after a test.
class QvFetcherEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests may share one process. A folder path remembered from an earlier test would
        // point into a sandbox that is gone, so the caches go before the first path is asked for.
        QvFile::ForgetCachedFolders();
        QvUiUtil::ForgetProcessWideStateForTesting();
        // The log writer writes only once the data folder exists.
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\ProgramData\\Quorvane\\qvdata"));
    }
    void TearDown() override {
        // A setting of the whole process as well: it is switched off here so that it does not
        // reach the next test.
        QvFile::UseRestoreDownloaderTempFileNames(false);
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile::ForgetCachedFolders();
    }

    // argv as the splitting gives it: the short name first.
    const QvStringVector& Args(const std::vector<std::string>& args) {
        // The one vector is filled anew for each call, so the reference returned holds only until
        // the next Args call; a test must not keep two of them.
        argv_.Clear();
        argv_.AddCopy("qvfetcher.exe");
        for (const std::string& arg : args)
            argv_.AddCopy(arg.c_str());
        return argv_;
    }

    // Runs the whole program in this process with its log in the sandbox.
    int Main(const std::vector<std::string>& args) {
        // argv[0] as the host gives it: the program's host path.
        std::vector<std::string> all = {
            sandbox_.HostPath("C:\\Program Files\\Quorvane\\qvfetcher.exe")};
        // The caller's arguments follow the program's path, so args[0] arrives at index 1, where
        // the option is looked for.
        all.insert(all.end(), args.begin(), args.end());
        return QvFetcherMain(all, output_);
    }

    std::string Log() const { return sandbox_.ReadFilesIn(kLogFolder); }

    // Declared first, so it is built before the other members and destroyed after them.
    QvSandbox sandbox_;
    QvStringVector argv_;
    std::string out_, err_;
    // Holds the addresses of out_ and err_. Text from several calls in one test gathers there
    // until the test clears it.
    QvFetcherOutput output_{&out_, &err_};
};

TEST_F(QvFetcherEntryTest, AWorkerWithTooFewArgumentsShowsItsUsageAndEndsWithOne) {
    // The pause is measured as a difference on the sandbox's clock, so sleeps from before the call
    // do not count towards the 3000 ms.
    const int64_t slept = sandbox_.Clock().SleptMilliseconds();
    // Four entries with the program name: the option, the instruction file and one string. The
    // usage text asks for one string more.
    EXPECT_EQ(
        QvFetcherThreadPullMode(Args({"-threadpull", "C:\\i.xml", "p"}), QvString(""), output_), 1);
    EXPECT_EQ(out_,
              "\nERROR: not enough command line args for: -threadpull\n\n"
              "\nEXAMPLE: -threadpull <instruction_xml_file> <instr_str> <more_instr_str>\n\n");
    EXPECT_EQ(sandbox_.Clock().SleptMilliseconds() - slept, 3000);

    // Cleared so that the search below cannot find text of the worker's call. The server gets its
    // port file but not the results file name that its usage asks for.
    out_.clear();
    EXPECT_EQ(QvFetcherSsoServerMode(Args({"-ssowebserver", "port.xml"}), output_), 1);
    EXPECT_NE(out_.find("EXAMPLE: -ssowebserver <fileNameListingPortNum> <sso_results_filename>"),
              std::string::npos);
}

TEST_F(QvFetcherEntryTest, AWorkerWithoutItsInstructionAnswersThroughTheResultsFile) {
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\work"));
    // The exit code is 0 although the instruction is missing: the failure travels in the results
    // file, whose text starts with "FALSE:". The name x_instru_1.xml gives x_output_1.xml.
    EXPECT_EQ(QvFetcherThreadPullMode(Args({"-threadpull", "C:\\work\\x_instru_1.xml", "p", "t"}),
                                      QvString("qvfetch_thread00"), output_),
              0);
    EXPECT_EQ(sandbox_.ReadFile("C:\\work\\x_output_1.xml"),
              "FALSE:error_instruction_file_does_not_exist: C:\\work\\x_instru_1.xml");
    // No ".tmp" file may stay beside the answer once it stands under its final name.
    EXPECT_FALSE(QvFile::FileExists("C:\\work\\x_output_1.xml.tmp"));
    struct stat st {};
    ASSERT_EQ(stat(sandbox_.HostPath("C:\\work\\x_output_1.xml").c_str(), &st), 0);
    // The mask drops the file type bits. What is left, 0600, lets the owner read and write the
    // answer and gives nobody else access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(err_,
              "\nERROR: -threadpull instruction file does not exist: C:\\work\\x_instru_1.xml\n\n");
}

// The results file is the instruction's name with "_instru_" turned into
// "_output_": a name without it would have the worker answer over its own
// instruction, and one with it only in a folder's name would answer into
// another folder. Such a worker writes nothing and ends with 1.
TEST_F(QvFetcherEntryTest, AWorkerRefusesAnInstructionItsResultsWouldLandOverOrOutside) {
    struct Case {
        const char* instruction;
        bool present;
        const char* written;  // a file the worker must not make; "" for none
    };
    // The first two names lack "_instru_", once without and once with the file on disk. The third
    // has it in the folder's name alone, so a plain replacement would give a_output_b\z.xml.
    const Case cases[] = {
        {"C:\\work\\x_1.xml", false, "C:\\work\\x_1.xml"},
        {"C:\\work\\y_1.xml", true, ""},
        {"C:\\work\\a_instru_b\\z.xml", true, "C:\\work\\a_output_b\\z.xml"},
    };
    // Both folders exist, so a write into the wrong one would succeed. The missing file then
    // proves the refusal, not a missing folder.
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\work\\a_instru_b"));
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\work\\a_output_b"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instruction);
        err_.clear();
        out_.clear();
        if (c.present)
            ASSERT_TRUE(sandbox_.WriteFile(c.instruction, "<contents>instruction</contents>"));
        EXPECT_EQ(QvFetcherThreadPullMode(Args({"-threadpull", c.instruction, "p", "t"}),
                                          QvString("qvfetch_thread00"), output_),
                  1);
        // rfind from position 0 can match at the start alone, so this is a prefix test and leaves
        // the rest of the message free.
        EXPECT_EQ(err_.rfind(std::string("\nERROR: -threadpull refuses instruction file ") + c.instruction, 0), 0u)
            << err_;
        EXPECT_EQ(out_, "");
        if (c.present)
            EXPECT_EQ(sandbox_.ReadFile(c.instruction), "<contents>instruction</contents>");
        if (*c.written != '\0')
            EXPECT_FALSE(QvFile::FileExists(c.written));
    }
}

// "-ThreadPull" is not "-threadpull", so the arguments lead to the window program. No dialog
// runner is set in this test, so it logs that the dialog could not be made and still ends with 0.
// The absent results file shows that no worker ran.
TEST_F(QvFetcherEntryTest, OptionNamesAreCaseSensitiveAndTheWindowProgramEndsWithoutItsWindow) {
    EXPECT_EQ(Main({"-ThreadPull", "C:\\work\\x_instru_1.xml", "p", "t"}), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("qvfetcher starting up, processid="), std::string::npos);
    EXPECT_NE(log.find(" - version: 9.0.0.749"), std::string::npos);
    EXPECT_NE(log.find("ERROR: qvfetcher could not CreateDialog for main white window"),
              std::string::npos)
        << log;
    EXPECT_FALSE(QvFile::FileExists("C:\\work\\x_output_1.xml"));
    EXPECT_TRUE(out_.empty());
}

// The sandbox starts without the program file. The second run in the same process finds it, so the
// own path is settled anew by each run.
TEST_F(QvFetcherEntryTest, AProgramThatCannotFindItselfRunsWithoutWorkers) {
    EXPECT_EQ(Main({}), 0);
    EXPECT_TRUE(global_qvfetcherOwnExecutablePath.IsEmpty());
    EXPECT_NE(Log().find("ERROR: could not find my own self binary here so "
                         "DISABLE_THREADED_DOWNLOAD: C:\\Program Files\\Quorvane\\qvfetcher.exe"),
              std::string::npos);

    ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvfetcher.exe", "program"));
    EXPECT_EQ(Main({}), 0);
    EXPECT_STREQ(global_qvfetcherOwnExecutablePath.GetCStr(),
                 "C:\\Program Files\\Quorvane\\qvfetcher.exe");
}

// Without a Desktop folder both folders fall back to C:\temp\, which the program makes. Once the
// profile has a desktop, the second call picks that.
TEST_F(QvFetcherEntryTest, DownloadsGoToTheDesktopOrElseToCTemp) {
    EXPECT_EQ(QvFetcherWindowProgram(), 0);
    EXPECT_STREQ(global_qvfetcherDownloadFolder.GetCStr(), "C:\\temp\\");
    EXPECT_STREQ(global_qvfetcherUnzipFolder.GetCStr(), "C:\\temp\\");
    EXPECT_TRUE(QvFile::IsDirectory("C:\\temp"));

    // The sandbox's one profile gets its desktop.
    QvString profileDesktop;
    // The profile's name is read from the disk, as the test does not choose it. With several
    // profiles the last one listed would be compared, so this relies on there being one.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_.HostPath("C:\\Users"))) {
        std::filesystem::create_directories(entry.path() / "Desktop");
        profileDesktop.Format("C:\\Users\\%s\\Desktop\\", entry.path().filename().c_str());
    }
    EXPECT_EQ(QvFetcherWindowProgram(), 0);
    EXPECT_STREQ(global_qvfetcherDownloadFolder.GetCStr(), profileDesktop.GetCStr());
}

// With no file in the install folder the built-in copy answers. An unknown key gives "ERR_" and
// the key itself, not an empty text.
TEST_F(QvFetcherEntryTest, InterfaceTextsComeFromTheInstallFolderOrTheBuiltInCopy) {
    ASSERT_TRUE(QvFetcherLoadInterfaceTexts());
    QvString text;
    GetUtf8InterfaceText("begin_download_button_text", &text);
    EXPECT_STREQ(text.GetCStr(), "Begin Download");
    GetUtf8InterfaceText("no_such_key_anywhere", &text);
    EXPECT_STREQ(text.GetCStr(), "ERR_no_such_key_anywhere");

    // A second load in the same process replaces the texts of the first, so "Go" takes the place
    // of "Begin Download".
    ASSERT_TRUE(sandbox_.WriteFile(
        "C:\\Program Files\\Quorvane\\qvfetcher_ui_strings.xml",
        "<qvinterface>\n<qvpanel_text lang=\"en_US\" begin_download_button_text=\"Go\" />\n"
        "</qvinterface>\n"));
    ASSERT_TRUE(QvFetcherLoadInterfaceTexts());
    GetUtf8InterfaceText("begin_download_button_text", &text);
    EXPECT_STREQ(text.GetCStr(), "Go");
}

// Kind 5 gives the help site, while 2 and 4 give the same data centre address. All three end with
// a slash, though the qvurl in the install file has none.
TEST_F(QvFetcherEntryTest, TheDownloadersDataCentreAddressKnowsTwoKinds) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                   "<contents qvurl=\"https://ul001.quorvane.com\" />\n"));
    QvString url;
    QvFetcherDataCenterUrlWithTrailingSlash(&url, 2);
    EXPECT_STREQ(url.GetCStr(), "https://ca000001.quorvane.com/");
    QvFetcherDataCenterUrlWithTrailingSlash(&url, 5);
    EXPECT_STREQ(url.GetCStr(), "https://help.quorvane.com/");
    QvFetcherDataCenterUrlWithTrailingSlash(&url, 4);
    EXPECT_STREQ(url.GetCStr(), "https://ca000001.quorvane.com/");
}

// The downloader knows four environments, and signs in to the production
// service until the user picks another.
TEST_F(QvFetcherEntryTest, TheEnvironmentsStartOnTheProductionService) {
    // The order counts, not just the names: index 3, "Dev", is checked again below for its
    // address.
    const char* const names[] = {"Production", "NET", "PET", "Dev"};
    ASSERT_EQ(kQvDataCenterEnvironmentCount, 4);
    for (int i = 0; i < kQvDataCenterEnvironmentCount; ++i) {
        EXPECT_STREQ(kQvDataCenterEnvironments[i].name, names[i]);
    }
    EXPECT_STREQ(global_currentDataCenterUrl.GetCStr(), kQvProductionCentralAuthorityUrl);
    EXPECT_STREQ(global_currentFirstTouchApiServerUrl.GetCStr(), kQvProductionCloudApiUrl);
    EXPECT_STREQ(kQvDataCenterEnvironments[3].dataCenterUrl, kQvTestCentralAuthorityUrl);
}

}  // namespace
