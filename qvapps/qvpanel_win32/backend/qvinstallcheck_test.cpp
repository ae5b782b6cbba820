// The installation check over a sandbox install folder whose programs are
// links to a program of this build (it carries this build's version), one
// copy with another version written into it, and a script without any.
#include "qvinstallcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "qvpanel_test_support.h"
#include "qvtestpaths.h"
#include "qvversion.h"
#include "system/qvsystem.h"

namespace {

namespace fs = std::filesystem;

// Starts each test with a complete installation; a test then spoils single files through Delete,
// PlaceOtherVersion or PlaceScript and repairs them with Place.
class QvInstallCheckTest : public QvPanelTest {
public:
    QvInstallCheckTest() {
        for (const std::string& name : InstallationFileNames()) {
            Place(name, QV_FAKE_CHILD_PATH);
        }
    }
    // Turns a table name into the path of the real file behind the sandbox's install folder.
    std::string Host(const std::string& name) {
        return sandbox_.HostPath(std::string(kStateInstallDir) + name);
    }
    // The file of the installation as a link to a host file (a program), or
    // as a small file of its own.
    void Place(const std::string& name, const std::string& target) {
        const std::string host = Host(name);
        // Needed for the names under "x64\", whose folder does not exist at first.
        fs::create_directories(fs::path(host).parent_path());
        // create_symlink fails on a name that is taken, and Place is also used to put a spoiled
        // file back.
        fs::remove(host);
        if (QvString(name.c_str()).EndsWithNoCase(".exe")) {
            fs::create_symlink(target, host);
        } else {
            std::ofstream(host) << "file";
        }
    }
    // A copy of this build's program that says it is of another version.
    void PlaceOtherVersion(const std::string& name) {
        // Binary mode keeps the program's bytes as they are; a text mode could change line ends on
        // some platforms.
        std::ifstream in(QV_FAKE_CHILD_PATH, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The version is looked up together with its key and quotes, so that the same digits
        // elsewhere in the program are not taken for it.
        const std::string ours = std::string("\"version\":\"") + kQvClientVersion + "\"";
        const size_t at = bytes.find(ours);
        ASSERT_NE(std::string::npos, at);
        // size() - 2 is the character before the closing quote. Flipping its lowest bit turns a
        // '4' into a '5', and the length stays the same, so nothing else in the program moves.
        bytes[at + ours.size() - 2] ^= 1;  // the last digit
        // The file is a link to the shared test program. Opening it for writing without removing
        // it first would follow the link and overwrite that program for every other test.
        fs::remove(Host(name));
        std::ofstream(Host(name), std::ios::binary) << bytes;
    }
    void Delete(const std::string& name) { fs::remove(Host(name)); }
    // Leaves a file under the program's name that exists but gives no version, which reaches the
    // unreadable branch.
    void PlaceScript(const std::string& name) { Place(name, QV_FAKE_UPLINK_PATH); }
    // The path starts as "stale", so a check that leaves it untouched shows up in the comparison.
    bool Check(int* code, std::string* path) {
        QvString failing("stale");
        const bool whole = QvUiUtil::SanityCheckInstallationAndFolders(code, &failing);
        *path = failing.GetCStr();
        return whole;
    }
};

TEST_F(QvInstallCheckTest, TableHoldsEveryProgramButTheSweeper) {
    const std::vector<std::string>& names = InstallationFileNames();
    EXPECT_EQ(91u, names.size());
    EXPECT_EQ("qvwarden.exe", names.front());
    EXPECT_EQ("license.txt", names.back());
    EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), "qvsweep.exe"));
    // 9 programs in the install folder, 20 worker copies, the 64-bit uplink, its 20 copies and the
    // 64-bit scanner make 51.
    EXPECT_EQ(51, std::count_if(names.begin(), names.end(), [](const std::string& name) {
                  return QvString(name.c_str()).EndsWithNoCase(".exe");
              }));
}

TEST_F(QvInstallCheckTest, WholeInstallationOfThisVersionPasses) {
    int code = -1;
    std::string path;
    EXPECT_TRUE(Check(&code, &path));
    EXPECT_EQ(kInstallCheckWhole, code);
    EXPECT_EQ("", path);
    QvString version;
    const QvString program((std::string(kStateInstallDir) + "qvuplink.exe").c_str());
    // Reads one version directly, to show that the linked program really has one and that the pass
    // above did not come from skipped executables.
    ASSERT_TRUE(QvSystem::GetFileVersion(&program, &version));
    EXPECT_STREQ(kQvClientVersion, version.GetCStr());
}

// Spoils one file at a time, each by a different member function, and expects its code, its full
// path and its log line.
TEST_F(QvInstallCheckTest, EachKindOfFaultNamesTheFirstFailingFile) {
    struct Case {
        const char* name;
        void (QvInstallCheckTest::*spoil)(const std::string&);
        int code;
        const char* logLine;
    };
    const Case cases[] = {
        {"license.txt", &QvInstallCheckTest::Delete, kInstallCheckFileMissingOrOtherVersion,
         "file should exist but does not.  oneFileName="},
        {"qvupl_thread07.exe", &QvInstallCheckTest::PlaceOtherVersion,
         kInstallCheckFileMissingOrOtherVersion,
         "Different fileVersion is  should exist but does not.  oneFileName="},
        {"x64\\qvscanner64.exe", &QvInstallCheckTest::PlaceScript, kInstallCheckVersionUnreadable,
         "Not found the fileVersion : "},
    };
    for (const Case& c : cases) {
        (this->*c.spoil)(c.name);
        int code = -1;
        std::string path;
        EXPECT_FALSE(Check(&code, &path)) << c.name;
        EXPECT_EQ(c.code, code) << c.name;
        EXPECT_EQ(std::string(kStateInstallDir) + c.name, path);
        EXPECT_NE(std::string::npos, log_.Text().find(c.logLine + path)) << c.name;
        // Repairs the file; otherwise the next case could fail on this one instead of its own.
        Place(c.name, QV_FAKE_CHILD_PATH);
    }
}

// A missing path output still gets a code, while a missing code output can only be answered with
// false.
TEST_F(QvInstallCheckTest, MissingOutputs) {
    int code = -1;
    EXPECT_FALSE(QvUiUtil::SanityCheckInstallationAndFolders(&code, nullptr));
    EXPECT_EQ(kInstallCheckNoPathOutput, code);
    QvString path;
    EXPECT_FALSE(QvUiUtil::SanityCheckInstallationAndFolders(nullptr, &path));
}

}  // namespace
