/*
 * Checks the installer's registry, shortcut and process helpers by their effects in a sandbox.
 * Registry writes are mostly read back through QvRegistryFile, which shows the stored value
 * without the helpers' own filtering, and shortcuts are read back as the text of their file. The
 * process test starts real children from two folders and ends them by name. Several tests depend
 * on their order of steps: a value or key is written first, and the later calls must leave it
 * alone or remove it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "helpers/qvinstallerregistry.h"
#include "helpers/qvinstallersystem.h"
#include "qvregistryfile.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

// QvRegistryFile takes the same value in parts: HKEY_LOCAL_MACHINE, Software\Quorvane and the name
// list.
constexpr char kListPath[] = "HKLM/Software/Quorvane/list";

class QvInstallerHelpersTest : public ::testing::Test {
protected:
    QvInstallerHelpersTest() {
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile::ForgetCachedFolders();
    }
    // Drops the start menu folder found in this sandbox, so the next test looks for its own.
    ~QvInstallerHelpersTest() override { QvInstallerFile::ForgetStartMenuDirForTesting(); }

    QvSandbox sandbox_;
};

TEST_F(QvInstallerHelpersTest, AStringValueIsWrittenWithItsKeyAndBadPathsAreRefused) {
    EXPECT_TRUE(QvRegistry::WriteStrToRegistry("HKLM/Software/Quorvane/installdir",
                                               "C:\\Program Files\\Quorvane"));
    QvString read;
    EXPECT_TRUE(QvSystem::RegistryReadString("HKLM/Software/Quorvane/installdir", &read));
    EXPECT_STREQ(read.GetCStr(), "C:\\Program Files\\Quorvane");
    // In turn: no path, an unknown root, and a value directly under the root with no key between
    // them.
    for (const char* bad : {"", "HKXX/Software/v", "HKLM/v"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(QvRegistry::WriteStrToRegistry(bad, "x"));
    }
    EXPECT_FALSE(QvRegistry::WriteStrToRegistry("HKLM/Software/v", nullptr));
}

TEST_F(QvInstallerHelpersTest, AMultiStringListComesBackWithoutItsEmptyStrings) {
    QvStringVector written;
    // The empty string stands in the middle because the reader refuses a list whose first string
    // is empty. Here it skips just that one, so three strings written come back as two.
    for (const char* text : {"qvpanel.exe", "", "qvuplink.exe"}) {
        written.AddCopy(text);
    }
    ASSERT_TRUE(QvRegistry::WriteMultiStrToRegistry(kListPath, &written));
    QvStringVector read;
    ASSERT_TRUE(QvRegistry::ReadMultiStrFromRegistry(kListPath, &read));
    // Stops the test before GetAt is asked for strings that are not there.
    ASSERT_EQ(read.GetCount(), 2);
    EXPECT_STREQ(read.GetAt(0)->GetCStr(), "qvpanel.exe");
    EXPECT_STREQ(read.GetAt(1)->GetCStr(), "qvuplink.exe");

    // An empty list writes nothing and is no failure.
    QvStringVector empty;
    EXPECT_TRUE(QvRegistry::WriteMultiStrToRegistry("HKLM/Software/Quorvane/none", &empty));
    // read still holds two strings from the call above. The failed read empties it, so a caller
    // never takes old strings for new ones.
    EXPECT_FALSE(QvRegistry::ReadMultiStrFromRegistry("HKLM/Software/Quorvane/none", &read));
    EXPECT_EQ(read.GetCount(), 0);
}

// The value belongs to other programs too: a list that does not fit into
// the buffer is not cut to fit, the value stays as it was and the write
// answers false.
TEST_F(QvInstallerHelpersTest, AMultiStringListThatDoesNotFitIsNotWrittenAtAll) {
    // This value has to outlive both refused writes below.
    QvStringVector earlier;
    earlier.AddCopy("earlier.exe");
    ASSERT_TRUE(QvRegistry::WriteMultiStrToRegistry(kListPath, &earlier));
    // In the first case a single entry is enough to break the limit: its letters fill the whole
    // buffer, and its own NUL already needs one unit more.
    struct Case {
        const char* name;
        std::vector<std::string> strings;
    } cases[] = {
        {"one entry longer than the buffer",
         {"first", std::string(QvRegistry::kMultiStringBufferUnits, 'x'), "last"}},
        // 5 x 4001 + 1 units: the writer once stopped after 18,000 and cut.
        {"many entries", std::vector<std::string>(5, std::string(4000, 'a'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvStringVector written;
        for (const std::string& text : c.strings) {
            written.AddCopy(text.c_str());
        }
        EXPECT_FALSE(QvRegistry::WriteMultiStrToRegistry(kListPath, &written));
        // Read without ReadMultiStrFromRegistry, which would hide empty strings and refuse long
        // lists.
        QvRegistryValue value;
        ASSERT_TRUE(
            QvRegistryFile::ReadValue("HKEY_LOCAL_MACHINE", "Software\\Quorvane", "list", &value));
        EXPECT_EQ(value.strings, (std::vector<std::string>{"earlier.exe"}));
    }
    // A list that just fits is written whole.
    QvStringVector fits;
    // Each string takes 4998 letters and a NUL, together 19,997 units. That is still within the
    // limit, while the 20,006 units of the case above are not.
    for (int i = 0; i < 4; ++i) {
        fits.AddCopy(std::string(4998, static_cast<char>('a' + i)).c_str());
    }
    ASSERT_TRUE(QvRegistry::WriteMultiStrToRegistry(kListPath, &fits));  // 4 x 4999 + 1
    QvRegistryValue value;
    ASSERT_TRUE(
        QvRegistryFile::ReadValue("HKEY_LOCAL_MACHINE", "Software\\Quorvane", "list", &value));
    EXPECT_EQ(value.strings.size(), 4u);
}

TEST_F(QvInstallerHelpersTest, DeletingAKeyThatIsNotThereSucceeds) {
    // Nothing has been written yet, so this deletes a key that does not exist, and the goal is
    // already met.
    EXPECT_TRUE(
        QvRegistry::DeleteKeyFromRegistry("HKLM/Software/Quorvane", QvRegistry::kDefaultView));
    ASSERT_TRUE(QvRegistry::WriteStrToRegistry("HKLM/Software/Quorvane/installdir", "C:\\Q"));
    ASSERT_TRUE(QvRegistry::WriteStrToRegistry("HKLM/Software/Quorvane/Sub/v", "x"));
    // Fails because the key still has the subkey Sub, not because of the view:
    // DeleteKeyFromRegistry ignores its flags. Once Sub is gone the same path can be deleted.
    EXPECT_FALSE(QvRegistry::DeleteKeyFromRegistry("HKLM/Software/Quorvane", QvRegistry::kView64));
    EXPECT_TRUE(
        QvRegistry::DeleteKeyFromRegistry("HKLM/Software/Quorvane/Sub", QvRegistry::kView32));
    EXPECT_TRUE(
        QvRegistry::DeleteKeyFromRegistry("HKLM/Software/Quorvane", QvRegistry::kDefaultView));
    // The value installdir was still in the key, so values do not stop a delete; only the subkey
    // did.
    EXPECT_FALSE(QvRegistryFile::KeyExists("HKEY_LOCAL_MACHINE", "Software\\Quorvane"));
}

TEST_F(QvInstallerHelpersTest, ACompatibilityLayerIsNamedByTheProgramPath) {
    // The whole program path is the name of the value, so its backslashes must arrive unchanged
    // and not be taken for key separators.
    EXPECT_TRUE(
        QvRegistry::SetAppCompatLayer("C:\\Program Files\\Quorvane\\qvpanel.exe", "~ DPIUNAWARE"));
    QvRegistryValue value;
    ASSERT_TRUE(QvRegistryFile::ReadValue(
        "HKEY_LOCAL_MACHINE",
        "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers",
        "C:\\Program Files\\Quorvane\\qvpanel.exe", &value));
    EXPECT_EQ(value.text, "~ DPIUNAWARE");
    EXPECT_FALSE(QvRegistry::SetAppCompatLayer("", "~ DPIUNAWARE"));
}

// A running copy of a harmless program under a suite name.
pid_t StartProgram(const std::string& hostPath) {
    // The child must not return into the test: it becomes the program, or ends with 127 through
    // _exit, which skips the exit handlers it shares with the parent. A failed fork gives -1,
    // which the callers' checks for a pid above 0 catch.
    const pid_t pid = fork();
    if (pid == 0) {
        // The tests install a copy of /bin/sleep, so a child left behind by a failed assertion
        // ends by itself after 30 seconds.
        execl(hostPath.c_str(), hostPath.c_str(), "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Only the suite's own programs are ended: a program of the same name that
// runs from elsewhere is left alone.
TEST_F(QvInstallerHelpersTest, OnlyProgramsOfTheInstallFolderAreEndedByName) {
    const std::string installed = sandbox_.HostPath("C:\\Program Files\\Quorvane\\qvuplink.exe");
    const std::string elsewhere = sandbox_.HostPath("C:\\Users\\qvuplink.exe");
    // Both copies have the same file name, so only the folder can tell them apart.
    ASSERT_TRUE(sandbox_.InstallProgram("C:\\Program Files\\Quorvane\\qvuplink.exe", "/bin/sleep"));
    ASSERT_TRUE(sandbox_.InstallProgram("C:\\Users\\qvuplink.exe", "/bin/sleep"));
    const pid_t ours = StartProgram(installed);
    const pid_t theirs = StartProgram(elsewhere);
    ASSERT_GT(ours, 0);
    ASSERT_GT(theirs, 0);
    // The child has replaced itself by the program once its file shows.
    const std::string folder = std::filesystem::path(installed).parent_path().string();
    // Waits at most 2000 rounds of one millisecond, about two seconds. If the program never shows,
    // the expectations below fail and the test does not hang.
    for (int i = 0;
         i < 2000 && QvInstallerSystem::FindSuiteProcesses(folder, "qvuplink.exe").empty(); ++i) {
        usleep(1000);
    }

    // The name matches without regard to case.
    EXPECT_TRUE(QvInstallerSystem::IsProcessRunning("QVUPLINK.EXE"));
    EXPECT_FALSE(QvInstallerSystem::IsProcessRunning("qvscanner.exe"));
    EXPECT_TRUE(QvInstallerSystem::QvKillProcessRetry("qvuplink.exe"));
    // The child is dead but not yet waited for, so it still has an entry in /proc. The link to its
    // program can no longer be read, though, and so it does not count as running.
    EXPECT_FALSE(QvInstallerSystem::IsProcessRunning("qvuplink.exe"));
    int status = 0;
    ASSERT_EQ(waitpid(ours, &status, 0), ours);
    // Tells a program ended by a signal from one whose sleep simply ran out.
    EXPECT_TRUE(WIFSIGNALED(status));
    // With WNOHANG, waitpid answers 0 as long as the child is still running.
    EXPECT_EQ(waitpid(theirs, &status, WNOHANG), 0) << "a program outside the suite was ended";
    kill(theirs, SIGKILL);
    waitpid(theirs, &status, 0);
    EXPECT_FALSE(QvInstallerSystem::QvKillProcessRetry(nullptr));
}

TEST_F(QvInstallerHelpersTest, TheStartMenuLiesBesideTheDataFoldersParent) {
    QvString folder;
    QvInstallerFile::GetAllUsersStartMenuDir(&folder);
    // The folder comes back with a closing backslash, so a file name can be added directly.
    EXPECT_STREQ(folder.GetCStr(), "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\");
}

TEST_F(QvInstallerHelpersTest, AShortcutRunsExactlyItsProgramAndAWebAddressIsALink) {
    const char* link = "C:\\Users\\Quorvane Control Panel.desktop";
    ASSERT_TRUE(QvInstallerSystem::CreateShellLink("C:\\Program Files\\Quorvane\\qvpanel.exe", link,
                                                   "Quorvane Control Panel...",
                                                   "C:\\Program Files\\Quorvane"));
    const std::string entry = sandbox_.ReadFile(link);
    const std::string program = sandbox_.HostPath("C:\\Program Files\\Quorvane\\qvpanel.exe");
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos) << entry;
    // The line breaks around each searched text tie it to one whole line, so extra words after the
    // value would fail the test. Name= lacks the three dots that Comment= keeps.
    EXPECT_NE(entry.find("\nName=Quorvane Control Panel\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nComment=Quorvane Control Panel...\n"), std::string::npos) << entry;
    // Exec= holds the host path in quotes and no arguments; the Windows path would mean nothing to
    // the desktop.
    EXPECT_NE(entry.find("\nExec=\"" + program + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;

    const char* help = "C:\\Users\\Help.desktop";
    // A web address stays as it is and gives an entry of Type=Link with a URL= line, where a
    // program gets Type=Application and Exec=.
    ASSERT_TRUE(
        QvInstallerSystem::CreateShellLink("https://www.quorvane.dev/help", help, "Help...", ""));
    const std::string helpEntry = sandbox_.ReadFile(help);
    EXPECT_NE(helpEntry.find("\nType=Link\nURL=https://www.quorvane.dev/help\n"), std::string::npos)
        << helpEntry;

    // A text that would add lines of its own to the entry is refused.
    EXPECT_FALSE(QvInstallerSystem::CreateShellLink("C:\\x.exe", "C:\\Users\\x.desktop",
                                                    "ok\nExec=/bin/evil", ""));
}

// Characters the Exec quoting reserves are escaped, so the entry starts the
// file it names and nothing else.
TEST_F(QvInstallerHelpersTest, AShortcutEscapesWhatTheExecLineReserves) {
    const char* link = "C:\\Users\\odd.desktop";
    // The folder's name mixes the reserved characters with spaces, which need no escape inside the
    // quotes.
    ASSERT_TRUE(QvInstallerSystem::CreateShellLink("C:\\Program Files\\Q $x `y` \"z\" 100%\\p.exe",
                                                   link, "", ""));
    const std::string entry = sandbox_.ReadFile(link);
    const std::string host = sandbox_.HostPath("C:\\Program Files\\Q $x `y` \"z\" 100%");
    // Each reserved character gets a backslash, which the entry format
    // itself writes doubled; "%" is doubled.
    std::string expected = "Exec=\"";
    // Builds the line by hand: "$x" becomes two backslashes and "$x", and "100%" becomes "100%%".
    // The literal "\\\\" stands for two characters in the file.
    for (char c : host + "/p.exe") {
        if (c == '$' || c == '`' || c == '"' || c == '\\') {
            expected += "\\\\";
        }
        expected += c;
        if (c == '%') {
            expected += '%';
        }
    }
    expected += "\"\n";
    EXPECT_NE(entry.find(expected), std::string::npos) << entry;
}

}  // namespace
