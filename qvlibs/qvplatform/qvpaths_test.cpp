/*
 * Checks the path translation against a sandbox with its own drives and known folders, so the
 * expected host paths are built from the sandbox root. Most tests run tables of cases through both
 * directions, covering aliases that map back to one canonical spelling, refusals with their last
 * error, relative and rooted paths, and single names. One test runs in a child process, because it
 * needs a real process exit to reach the cache after its thread's objects are gone.
 */
#include "qvpaths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qvdrives.h"
#include "qvhost.h"
#include "qvknownfolders.h"
#include "qvsandbox.h"
#include "qvwinerror.h"

namespace {

// U+F03A and friends: forbidden characters as the suite sees them.
const std::string kColon = "\xEF\x80\xBA";      // ':'
const std::string kStar = "\xEF\x80\xAA";       // '*'
const std::string kQuestion = "\xEF\x80\xBF";   // '?'
// The code 0x5C is above 0x3F, so its bit 6 moves into the second byte: 81 instead of the 80 seen
// for ':' or '*'.
const std::string kBackslash = "\xEF\x81\x9C";  // '\'
const std::string kPipe = "\xEF\x81\xBC";       // '|'
const std::string kQuote = "\xEF\x80\xA2";      // '"'
const std::string kLess = "\xEF\x80\xBC";       // '<'
const std::string kGreater = "\xEF\x80\xBE";    // '>'

// Gives each test a fresh sandbox with a network drive N, a drive E nested in C, and a ProgramData
// folder outside all drives, so that each lookup rule has something to choose between.
class QvPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvhost::QvDrive network;
        network.letter = 'N';
        network.type = qvhost::QvDriveType::Remote;
        network.remoteName = "\\\\server\\share";
        sandbox.AddDrive(network);
        // A drive whose folder lies inside C:'s folder, as a mount would.
        qvhost::QvDrive nested;
        nested.letter = 'E';
        // "C:\mnt\e\f.txt" and "E:\f.txt" therefore reach the same host file, and the way back
        // must pick E, whose host folder is the longer match.
        nested.hostFolder = sandbox.DriveFolder('C') + "/mnt/e";
        sandbox.AddDrive(nested);
        // ProgramData kept outside the drives, so the known folder must win.
        sandbox.SetKnownFolderHost("ProgramData", sandbox.Root() + "/programdata");
    }

    QvSandbox sandbox;
};

TEST_F(QvPathsTest, TranslatesWindowsPathsToHostAndBack) {
    // Three such names with the drive, separators and ".txt" make 369 characters, beyond the
    // classic 260-character limit of Windows paths.
    const std::string longName(120, 'x');
    const std::string longWindows = "C:\\" + longName + "\\" + longName + "\\" + longName + ".txt";
    struct Case {
        std::string windows;
        std::string host;  // below the sandbox root
        std::string back;  // the Windows path the host path maps back to
    } cases[] = {
        {"C:\\a\\b.txt", "/drives/C/a/b.txt", "C:\\a\\b.txt"},
        {"c:/a/b.txt", "/drives/C/a/b.txt", "C:\\a\\b.txt"},
        {"C:\\a/b\\\\c//", "/drives/C/a/b/c", "C:\\a\\b\\c"},
        {"C:\\", "/drives/C", "C:\\"},
        {"C:", "/drives/C", "C:\\"},
        {"C:x\\y", "/drives/C/x/y", "C:\\x\\y"},
        {"D:\\photos\\Ann.JPG", "/drives/D/photos/Ann.JPG", "D:\\photos\\Ann.JPG"},
        {"\\\\?\\C:\\a\\b", "/drives/C/a/b", "C:\\a\\b"},
        {"\\\\?\\UNC\\server\\share\\x\\y", "/drives/N/x/y", "N:\\x\\y"},
        {"\\\\server\\share\\x", "/drives/N/x", "N:\\x"},
        {"\\\\SERVER\\Share\\x", "/drives/N/x", "N:\\x"},
        {"C:\\a\\.\\b\\..\\c", "/drives/C/a/c", "C:\\a\\c"},
        {"C:\\..\\..\\..\\etc\\passwd", "/drives/C/etc/passwd", "C:\\etc\\passwd"},
        {"\\\\?\\C:\\..\\x", "/drives/C/x", "C:\\x"},
        {"C:\\mnt\\e\\f.txt", "/drives/C/mnt/e/f.txt", "E:\\f.txt"},
        {"E:\\f.txt", "/drives/C/mnt/e/f.txt", "E:\\f.txt"},
        {"C:\\ProgramData\\Quorvane\\qvdata", "/programdata/Quorvane/qvdata",
         "C:\\ProgramData\\Quorvane\\qvdata"},
        {"c:\\PROGRAMDATA\\q", "/programdata/q", "C:\\ProgramData\\q"},
        {"C:\\ProgramData", "/programdata", "C:\\ProgramData"},
        {"C:\\ProgramDataX\\q", "/drives/C/ProgramDataX/q", "C:\\ProgramDataX\\q"},
        {"C:\\ProgramData\\..\\q", "/drives/C/q", "C:\\q"},
        {"C:\\dir\\a" + kColon + "b", "/drives/C/dir/a:b", "C:\\dir\\a" + kColon + "b"},
        {"C:\\" + kStar + kQuestion + kBackslash + kPipe + kQuote + kLess + kGreater,
         "/drives/C/*?\\|\"<>",
         "C:\\" + kStar + kQuestion + kBackslash + kPipe + kQuote + kLess + kGreater},
        {"C:\\caf\xC3\xA9\\\xE6\x97\xA5.txt", "/drives/C/caf\xC3\xA9/\xE6\x97\xA5.txt",
         "C:\\caf\xC3\xA9\\\xE6\x97\xA5.txt"},
        {"C:\\Program Files\\Quorvane\\qvuplink.exe",
         "/drives/C/Program Files/Quorvane/qvuplink.exe",
         "C:\\Program Files\\Quorvane\\qvuplink.exe"},
        {"\\\\?\\" + longWindows,
         "/drives/C/" + longName + "/" + longName + "/" + longName + ".txt", longWindows},
    };
    ASSERT_GT(longWindows.size(), 260u);
    for (const Case& c : cases) {
        // The way back starts from the host path just produced, and is compared with back rather
        // than with the input, since several spellings share one host path: "c:/a/b.txt" returns
        // as "C:\a\b.txt".
        std::string host;
        ASSERT_TRUE(qvhost::WindowsPathToHost(c.windows, &host)) << c.windows;
        EXPECT_EQ(host, sandbox.Root() + c.host) << c.windows;
        std::string back;
        ASSERT_TRUE(qvhost::HostPathToWindows(host, &back)) << host;
        EXPECT_EQ(back, c.back) << host;
    }
}

// A path translated while the process ends, after the main thread's own
// objects were destroyed (a library closing its log files in its static
// teardown), is translated as before: the translation's cache of known
// folders is made anew then, never used destroyed.
TEST_F(QvPathsTest, TranslatesPathsWhileTheProcessEndsAfterItsThreadsObjectsAreGone) {
    // This style starts the test program anew for the child instead of only forking, so the
    // child's thread and static objects begin fresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string expected = sandbox.Root() + "/programdata/Quorvane/x.log";
    EXPECT_EXIT(
        {
            std::string first;
            qvhost::WindowsPathToHost("C:\\ProgramData\\Quorvane\\x.log", &first);  // the cache is made
            struct AtExit {
                // The object is a static, and the main thread's thread-local objects are destroyed
                // before statics, so its destructor runs after the cache has been reclaimed.
                std::string expected;
                ~AtExit() {
                    // The table changes meanwhile, so the cache must be made again.
                    qvhost::ReloadKnownFolderTable();
                    std::string host;
                    const bool translated = qvhost::WindowsPathToHost("C:\\ProgramData\\Quorvane\\x.log", &host);
                    std::fprintf(stderr, "translated at exit: %s\n", host.c_str());
                    // Ends the process at once with the verdict as exit code, skipping the rest of
                    // the teardown: 0 when the late translation succeeded with the expected path,
                    // 4 otherwise.
                    std::_Exit(translated && host == expected ? 0 : 4);
                }
            };
            static AtExit atExit{expected};
            std::exit(first == expected ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "translated at exit");
}

TEST_F(QvPathsTest, RefusesPathsOutsideEveryDrive) {
    struct Case {
        std::string windows;
        uint32_t error;
    } cases[] = {
        {"", ERROR_PATH_NOT_FOUND},
        {"Q:\\x", ERROR_PATH_NOT_FOUND},
        {"\\\\other\\share\\x", ERROR_BAD_NETPATH},
        {"\\\\server", ERROR_BAD_NETPATH},
        {"\\\\?\\UNC\\other\\share", ERROR_BAD_NETPATH},
    };
    for (const Case& c : cases) {
        // A recognisable start value shows that a refused path leaves the output alone.
        std::string host = "untouched";
        // Cleared for each case, so an error left by the previous one cannot pass for this one's.
        qvhost::SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(qvhost::WindowsPathToHost(c.windows, &host)) << c.windows;
        EXPECT_EQ(host, "untouched");
        EXPECT_EQ(qvhost::GetLastError(), c.error) << c.windows;
    }
    // "/" is an ancestor of the sandbox folders, not inside one: each folder has more names than
    // the path, so none matches. The empty path is refused before any table is read.
    for (const char* hostPath : {"/etc/passwd", "/", ""}) {
        std::string windows = "untouched";
        EXPECT_FALSE(qvhost::HostPathToWindows(hostPath, &windows)) << hostPath;
        EXPECT_EQ(windows, "untouched");
    }
}

// No table lookup is involved, so the results carry no sandbox root; only separators and forbidden
// characters change.
TEST_F(QvPathsTest, RelativePathsStayRelative) {
    std::string host, windows;
    ASSERT_TRUE(qvhost::WindowsPathToHost("logs\\day" + kColon + "1.txt", &host));
    EXPECT_EQ(host, "logs/day:1.txt");
    ASSERT_TRUE(qvhost::HostPathToWindows("logs/day:1.txt", &windows));
    EXPECT_EQ(windows, "logs\\day" + kColon + "1.txt");
}

TEST_F(QvPathsTest, RootedPathWithoutDriveUsesDriveOfCurrentFolder) {
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(sandbox.DriveFolder('D').c_str()), 0);
    std::string host;
    // The result is kept and checked only after the old folder is restored, since a failing ASSERT
    // returns at once and would leave later tests in drive D's folder.
    bool translated = qvhost::WindowsPathToHost("\\x\\y", &host);
    ASSERT_EQ(chdir(saved), 0);
    ASSERT_TRUE(translated);
    EXPECT_EQ(host, sandbox.DriveFolder('D') + "/x/y");
}

// Each case is checked in both directions, so the table holds only names whose conversion can be
// undone. A control character follows the same rule as punctuation: the line feed 0x0A becomes
// U+F00A, EF 80 8A.
TEST(QvPathNamesTest, ForbiddenCharactersRoundTripThroughPrivateUse) {
    struct Case {
        std::string host;
        std::string windows;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"a:b", "a" + kColon + "b"},
        {"\\", kBackslash},
        {"*?|\"<>", kStar + kQuestion + kPipe + kQuote + kLess + kGreater},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"two\nlines\t\x01", "two\xEF\x80\x8Alines\xEF\x80\x89\xEF\x80\x81"},
        // Other private-use characters and a lone lead byte pass unchanged.
        {"\xEF\x80\xA0x", "\xEF\x80\xA0x"},
        {"\xEF\x80", "\xEF\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qvhost::HostNameToWindowsName(c.host), c.windows) << c.host;
        EXPECT_EQ(qvhost::WindowsNameToHostName(c.windows), c.host) << c.host;
    }
}

// Only the prefix is touched: "//?/C:/x" keeps its forward slashes as "C:/x". The three characters
// "\\?" lack the closing separator and come back unchanged.
TEST(QvPathNamesTest, StripsLongPathPrefixes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\\\\?\\C:\\x", "C:\\x"},
        {"\\\\?\\UNC\\srv\\sh\\x", "\\\\srv\\sh\\x"},
        {"\\\\?\\unc\\srv\\sh", "\\\\srv\\sh"},
        {"//?/C:/x", "C:/x"},
        {"\\\\srv\\sh", "\\\\srv\\sh"},
        {"C:\\x", "C:\\x"},
        {"\\\\?", "\\\\?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qvhost::StripLongPathPrefix(c.in), c.out) << c.in;
    }
}

}  // namespace
