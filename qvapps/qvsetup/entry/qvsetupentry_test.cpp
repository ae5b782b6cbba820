/*
 * Runs RunQvsetup inside the test process with made-up command lines and checks the exit code, the
 * captured console texts and the files left in a sandbox. The fixture points the console's sinks
 * at its own strings and supplies install and uninstall jobs that only record what they were
 * given, so no test installs anything. Run empties the sinks before it starts the entry, so what a
 * test finds in out_, err_ or box_ comes from its latest Run alone. The version and unzip tests
 * look at real files through sandbox_, which maps Windows paths to host paths.
 */
#include "entry/qvsetupentry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvsandbox.h"
#include "qvversion.h"
#include "state/qvuiutil.h"
#include "upload/qvzip.h"

namespace {

class QvSetupEntryTest : public ::testing::Test {
protected:
    // sandbox_ is already built when this body runs, as members come first. State and folders
    // remembered by an earlier test in the same process are dropped here, so that paths are worked
    // out for this sandbox.
    QvSetupEntryTest() {
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile::ForgetCachedFolders();
        console_.out = &out_;
        console_.err = &err_;
        console_.box = &box_;
        // The request is copied, so a test can look at it after Run has returned. jobsSucceed_ is
        // read when the job runs, which lets a test change the outcome halfway.
        jobs_.install = [this](const InstallRequest& request) {
            installs_.push_back(request);
            return jobsSucceed_;
        };
        jobs_.uninstall = [this](bool silent) {
            uninstalls_.push_back(silent);
            return jobsSucceed_;
        };
    }
    // Runs before sandbox_ is destroyed, so no folder cached from this sandbox is left for the
    // next test.
    ~QvSetupEntryTest() override { QvFile::ForgetCachedFolders(); }
    // Puts the program's name in front, where RunQvsetup expects it, so a test lists only the real
    // arguments.
    int Run(std::vector<std::string> args) {
        out_.clear();
        err_.clear();
        box_.clear();
        args.insert(args.begin(), "qvsetup.exe");
        return RunQvsetup(args, jobs_, console_);
    }

    QvSandbox sandbox_;
    std::string out_, err_, box_;
    QvSetupConsole console_;
    QvSetupJobs jobs_;
    std::vector<InstallRequest> installs_;
    std::vector<bool> uninstalls_;
    bool jobsSucceed_ = true;
};

TEST_F(QvSetupEntryTest, OneJobByTheFirstArgumentAndTheUsageForAnythingElse) {
    // An empty args means the program name alone. The rows show that the first argument is matched
    // whole and by case: "-version" works, while "-Version" and "-help-me" get the usage and exit
    // code 1.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        bool usage;
    } cases[] = {
        {{}, 1, true},
        {{"-h"}, 1, true},
        {{"-help-me"}, 1, true},
        {{"-Version"}, 1, true},
        {{"-version"}, 0, false},
        {{"-version_to_file"}, 1, true},
        {{"-unzip"}, 1, true},
        {{"-unzip", "C:\\Users\\none.zip"}, 1, true},
        {{"-doinstall"}, 1, true},
        {{"-doinstall", "C:\\Users\\missing"}, 1, true},
        {{"-doinstall", "C:\\Users", "-installdir"}, 1, true},
        {{"-douninstall"}, 0, false},
    };
    for (const Case& c : cases) {
        // The first row has no args[0] to read, hence the placeholder.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(Run(c.args), c.exitCode);
        // Both sides are booleans, so a row also fails when the usage appears although it should
        // not.
        EXPECT_EQ(box_ == Installer_UsageText(), c.usage) << box_;
    }
    // Run once more because the later rows of the loop have emptied box_.
    EXPECT_EQ(Run({"-version"}), 0);
    EXPECT_EQ(box_, std::string("VERSION: ") + kQvClientVersion);
    EXPECT_EQ(Run({"-doinstall", "C:\\Users\\missing"}), 1);
    EXPECT_EQ(err_,
              "\nERROR: dirName with files to install does not exist: C:\\Users\\missing\n\n");
}

TEST_F(QvSetupEntryTest, TheInstallAndUninstallJobsGetWhatTheCommandLineAsks) {
    EXPECT_EQ(Run({"-doinstall", "C:\\Users", "-nogui", "-msi", "-signinaccount", "a@b.c", "pw"}),
              0);
    // An assertion, not an expectation: with no recorded request, installs_[0] below would read
    // past the end.
    ASSERT_EQ(installs_.size(), 1u);
    EXPECT_FALSE(installs_[0].allowGui);
    EXPECT_TRUE(installs_[0].msi);
    EXPECT_EQ(installs_[0].signInPassword, "pw");
    // "-NOGUI" in capitals still counts as silent, unlike the first argument, which is matched by
    // case.
    EXPECT_EQ(Run({"-douninstall", "-NOGUI"}), 0);
    EXPECT_EQ(Run({"-douninstall"}), 0);
    EXPECT_EQ(uninstalls_, (std::vector<bool>{true, false}));

    // A job that fails says so in its exit code and its last line: 2, apart
    // from a refused command line.
    jobsSucceed_ = false;
    struct Failed {
        std::vector<std::string> args;
        const char* line;
    } const failed[] = {
        {{"-doinstall", "C:\\Users", "-nogui", "-createaccount", "a@b.c", "pw"},
         "ERROR: qvsetup -doinstall failed, see the qvsetup log\n"},
        {{"-doinstall", "C:\\Users"}, "ERROR: qvsetup -doinstall failed, see the qvsetup log\n"},
        {{"-douninstall", "-nogui"}, "ERROR: qvsetup -douninstall failed, see the qvsetup log\n"},
        {{"-douninstall"}, "ERROR: qvsetup -douninstall failed, see the qvsetup log\n"},
    };
    for (const Failed& f : failed) {
        // Names the second argument if there is one: for a single argument 1 % 1 is 0, so the
        // index stays in range and the first is shown twice.
        SCOPED_TRACE(f.args[0] + " " + f.args[1 % f.args.size()]);
        EXPECT_EQ(Run(f.args), 2);
        EXPECT_EQ(err_, f.line);
    }
    // Jobs succeed again, so the exit code 1 below can only come from the empty install job.
    jobsSucceed_ = true;

    // Without the job in the build the command is refused.
    jobs_.install = nullptr;
    EXPECT_EQ(Run({"-doinstall", "C:\\Users", "-nogui"}), 1);
}

TEST_F(QvSetupEntryTest, TheVersionGoesIntoAFileAndAZipUnpacksBesideItself) {
    EXPECT_EQ(Run({"-version_to_file", "C:\\Users\\v.txt"}), 0);
    // The file's text ends in a newline, which the text of the box does not have.
    EXPECT_EQ(sandbox_.ReadFile("C:\\Users\\v.txt"),
              std::string("VERSION: ") + kQvClientVersion + "\n");
    // A version that could not be written is a failed job.
    EXPECT_EQ(Run({"-version_to_file", "C:\\Users\\no such folder\\v.txt"}), 2);
    EXPECT_EQ(err_, "ERROR: could not write the version to: C:\\Users\\no such folder\\v.txt\n");

    // An existing destination is never unpacked over.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\a.zip", "not really a zip"));
    // The destination of a.zip is C:\Users\a. Writing a file into that folder makes it exist
    // beforehand, so the command is refused with 1 before it starts unpacking.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\a\\keep.txt", "kept"));
    EXPECT_EQ(Run({"-unzip", "C:\\Users\\a.zip"}), 1);
    EXPECT_NE(
        err_.find("ERROR: unzip destination file already exists, NOT UNZIPPING: C:\\Users\\a"),
        std::string::npos);
    // What cannot be unpacked fails the job: exit code 2 and the last line.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\b.ZIP", "not really a zip"));
    // The ending in capitals is not cut off: b.ZIP unpacks into b.ZIP_UNZIPPED, while a.zip would
    // go into a.
    EXPECT_EQ(Run({"-unzip", "C:\\Users\\b.ZIP"}), 2);
    EXPECT_NE(out_.find("Destination is the dir: C:\\Users\\b.ZIP_UNZIPPED"), std::string::npos)
        << out_;
    EXPECT_EQ(err_,
              "ERROR: unzip failed, entries were refused or could not be written (see above and "
              "the log): C:\\Users\\b.ZIP\n");

    // A real archive unpacks; one with an entry that leaves the folder
    // unpacks the rest and fails.
    QvString zip("C:\\Users\\c.zip");
    // Counted from C:\Users\c\top, the second name climbs two folders and would land at
    // C:\Users\evil.txt, the place checked below. The shared folder "top" is left out of the
    // result, so the first name becomes c\kept.txt.
    for (const char* name : {"top/kept.txt", "top/../../evil.txt"}) {
        QvString entry(name);
        ASSERT_TRUE(QvZip::QvAddBufferToZip(&zip, reinterpret_cast<const unsigned char*>("data"), 4,
                                            &entry, 0, false));
    }
    EXPECT_EQ(Run({"-unzip", "C:\\Users\\c.zip"}), 2);
    EXPECT_EQ(sandbox_.ReadFile("C:\\Users\\c\\kept.txt"), "data");
    EXPECT_FALSE(std::filesystem::exists(sandbox_.HostPath("C:\\Users\\evil.txt")));
    // An archive made by "zip -r" of a folder (the folder's own entry
    // "top/" first) unpacks whole and succeeds.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\pack\\top\\kept.txt", "data"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\pack\\top\\sub\\more.txt", "more"));
    const std::string pack = sandbox_.HostPath("C:\\Users\\pack");
    // Needs the zip program on the host. The change of folder makes the stored names start with
    // "top/" instead of the full host path, and ../d.zip then lies in C:\Users.
    ASSERT_EQ(0, std::system(("cd '" + pack + "' && zip -qr ../d.zip top").c_str()));
    EXPECT_EQ(Run({"-unzip", "C:\\Users\\d.zip"}), 0);
    EXPECT_EQ(err_, "");
    EXPECT_EQ(sandbox_.ReadFile("C:\\Users\\d\\kept.txt"), "data");
    EXPECT_EQ(sandbox_.ReadFile("C:\\Users\\d\\sub\\more.txt"), "more");
}

// A folder ending in a backslash before its closing quote swallows the rest
// of the line: the refusal that quotes it shows no password, on the console
// or in the log.
TEST_F(QvSetupEntryTest, AMisQuotedLineNeverShowsThePassword) {
    EXPECT_EQ(Run({"-doinstall",
                   "C:\\Users\\files\" -nogui -signinaccount ann@example.com "
                   "S3cretPass"}),
              1);
    // The password's ten characters are shown as seven x's, so the mask does not tell its length.
    EXPECT_EQ(err_,
              "\nERROR: dirName with files to install does not exist: C:\\Users\\files\" -nogui "
              "-signinaccount ann@example.com xxxxxxx\n\n");
    QvString dataDir;
    QvFile::GetQvDataDir(&dataDir);
    std::string log;
    // Joins all files below the log folder, so the check does not depend on a log file's name.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             sandbox_.HostPath(std::string(dataDir.GetCStr()) + "qvlogs"))) {
        if (entry.is_regular_file()) {
            std::ifstream file(entry.path(), std::ios::binary);
            log.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
    }
    // Shows that the refused line did reach the log; with an empty log the password check below
    // would pass without proving anything.
    EXPECT_NE(log.find("ann@example.com"), std::string::npos) << log;
    EXPECT_EQ(log.find("S3cretPass"), std::string::npos) << log;
}

TEST_F(QvSetupEntryTest, TheSignOnServerWithoutItsFilesWaitsAndFails) {
    EXPECT_EQ(Run({"-ssowebserver", "C:\\Users\\port.txt"}), 1);
    // This refusal goes to standard output, not to standard error, and opens no box with the
    // usage.
    EXPECT_EQ(out_, "\nERROR: not enough command line args for: -ssowebserver\n\n");
    EXPECT_TRUE(box_.empty());
}

}  // namespace
