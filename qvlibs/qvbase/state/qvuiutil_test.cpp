// State paths, host identity, version probes, install history, the file-id
// file check and the install-folder upkeep.
#include "state/qvuiutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "system/qvsystem.h"

namespace fs = std::filesystem;

namespace {

// Both constants end in a backslash, so the tests append a file name or a subfolder to them
// directly.
constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

// Each test gets its own sandbox through this fixture, and cached state is dropped both before and
// after the test body. TearDown runs while sandbox_ still exists, because members are destroyed
// only after it returns.
class QvUiUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        // The state paths and what they read are built once per process: a
        // test before this one may have built them in its own sandbox.
        QvUiUtil::ForgetProcessWideStateForTesting();
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\ProgramData\\Quorvane\\qvdata"));
    }
    void TearDown() override {
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile::ForgetCachedFolders();
        // The version probes run in the install folder's "x64" folder and
        // can make the earlier current folder current again only when it is
        // a folder of the suite's drives: the process's own folder is put
        // back here, before the sandbox goes.
        std::error_code ignored;
        // processFolder_ is empty when the current folder could not be read at construction, and
        // then there is nothing to go back to. The error_code form keeps a failed change from
        // throwing out of TearDown.
        if (!processFolder_.empty()) fs::current_path(processFolder_, ignored);
    }
    // An executable at a Windows path that prints text when run.
    void WriteProgram(const std::string& windowsPath, const std::string& output) {
        // The text goes between single quotes in a shell script, so output must not hold a single
        // quote itself. Passing it through '%s' prints percent signs and backslashes as they are,
        // and a newline inside the quotes is printed too.
        ASSERT_TRUE(sandbox_.WriteFile(windowsPath, "#!/bin/sh\nprintf '%s' '" + output + "'\n"));
        // The script cannot be started without an execute bit. The add option keeps the
        // permissions the file already has.
        fs::permissions(sandbox_.HostPath(windowsPath), fs::perms::owner_all,
                        fs::perm_options::add);
    }
    std::string Version(const std::string& windowsPath, bool* ok) {
        QvString path(windowsPath.c_str());
        // Starts with a value no case expects, so a probe that returns without touching its output
        // shows up as a mismatch instead of passing as an empty version.
        QvString version("stale");
        *ok = QvUiUtil::RunNamedExecutableWithVersionParam_ReturnVersionStr(&path, &version);
        return version.GetCStr();
    }

    // Declared before sandbox_, so it is initialised first and holds the folder the process had
    // before the sandbox was built. Swapping the two members would change that order. The
    // error_code form gives an empty path on failure instead of throwing.
    const fs::path processFolder_ = [] {
        std::error_code ignored;
        return fs::current_path(ignored);
    }();
    QvSandbox sandbox_;
};

TEST_F(QvUiUtilTest, StatePathsAreBuiltOnceUnderTheDataFolder) {
    // The text starts with the three bytes of a UTF-8 byte order mark, which the global contents
    // are expected to keep. The last hex escape ends at '<' because that is no hex digit; a letter
    // from a to f there would be read as part of the escape.
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvpanel_interface.xml",
                                   "\xEF\xBB\xBF<texts/>"));
    QvUiUtil::InitGlobalStatePaths();
    EXPECT_TRUE(global_statePathsInitialized);
    EXPECT_STREQ("C:\\ProgramData\\Quorvane\\qvdata\\pauseinfo.xml", global_pauseinfoXml.GetCStr());
    EXPECT_STREQ(
        "C:\\ProgramData\\Quorvane\\qvdata\\qvlogs\\qvreports_lastfilestransmitted\\"
        "qvstat_lastfile_transmitted.xml",
        global_qvstat_lastfile_transmittedXml.GetCStr());
    EXPECT_STREQ("C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\qvdc_synchostinfo.xml",
                 global_qvdc_synchostinfoXml.GetCStr());
    EXPECT_STREQ("\xEF\xBB\xBF<texts/>", global_qvpanel_interfaceXmlContents.GetCStr());
    // The file changes between the two calls, so the old text after the second call shows that
    // initialising again does not read it anew.
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvpanel_interface.xml", "changed"));
    QvUiUtil::InitGlobalStatePaths();
    EXPECT_STREQ("\xEF\xBB\xBF<texts/>", global_qvpanel_interfaceXmlContents.GetCStr());
}

TEST_F(QvUiUtilTest, BackupNowClearsStopAndPauseAndWritesOneByte) {
    // No stop or pause file exists yet, so this call also shows that having nothing to delete is
    // not a failure.
    EXPECT_TRUE(QvUiUtil::RequestBackupNow());
    EXPECT_EQ("1", sandbox_.ReadFile(std::string(kData) + "backup_now_flag.txt"));
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvuplink_stop_flag.txt", "stop"));
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "pauseinfo.xml", "<pause/>"));
    // The flag file from the first request is still there, so this also covers a repeated request.
    EXPECT_TRUE(QvUiUtil::RequestBackupNow());
    EXPECT_FALSE(QvFile::FileExists((std::string(kData) + "qvuplink_stop_flag.txt").c_str()));
    EXPECT_FALSE(QvFile::FileExists((std::string(kData) + "pauseinfo.xml").c_str()));
}

// A stop request or a pause that cannot be deleted keeps the pass from
// running: the request fails and asks for nothing.
TEST_F(QvUiUtilTest, BackupNowFailsWhenAStopOrPauseStays) {
    // One blocker at a time, so that each of the two files is shown to stop the request by itself.
    for (const char* blocker : {"qvuplink_stop_flag.txt", "pauseinfo.xml"}) {
        SCOPED_TRACE(blocker);
        const std::string flag = std::string(kData) + "backup_now_flag.txt";
        std::error_code error;
        // Clears a flag left by an earlier round, so the check further down can only see one
        // written by this round's request. The error_code form accepts that the file may be
        // absent.
        std::filesystem::remove(sandbox_.HostPath(flag), error);
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + blocker, "x"));
        {
            // The inner block limits the delete faults to the one request; the remove at the end
            // of the round needs deletes to work again.
            QvFaultyFileSystem faulty;
            faulty.FailDeletesOf(blocker);
            EXPECT_FALSE(QvUiUtil::RequestBackupNow());
        }
        EXPECT_FALSE(QvFile::FileExists(flag.c_str()));
        // remove returns true only if the file was there, so this proves the blocker survived the
        // failed request. It also leaves the next round with its own blocker alone.
        EXPECT_TRUE(std::filesystem::remove(sandbox_.HostPath(std::string(kData) + blocker), error));
    }
}

TEST_F(QvUiUtilTest, HostGuidIsLowerCasedOrTheNines) {
    // A null installFile means no file at all. The rows cover a missing file, an id in capitals
    // that must come out in lower case, and a file without the hguid attribute.
    struct Case {
        const char* installFile;
        const char* hguid;
    } cases[] = {
        {nullptr, "999999999999999999999999"},
        {"<contents hguid=\"ABCDEF0123456789ABCDEF01\" />", "abcdef0123456789abcdef01"},
        {"<contents other=\"1\" />", "999999999999999999999999"},
    };
    for (const Case& c : cases) {
        // The id found in the previous row is kept by the process, so without this call the next
        // row would get the old answer.
        QvUiUtil::FreeCachedInstallInfo();
        fs::remove(sandbox_.HostPath(std::string(kInstall) + "qvinstall.xml"));
        if (c.installFile != nullptr) {
            ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvinstall.xml", c.installFile));
        }
        QvString hguid;
        QvUiUtil::GetHguidWithFallback(&hguid);
        EXPECT_STREQ(c.hguid, hguid.GetCStr());
        // Kept for the process until freed.
        fs::remove(sandbox_.HostPath(std::string(kInstall) + "qvinstall.xml"));
        // With the file gone, only a kept value can still give the id. The middle row is the one
        // that proves it, since the other two expect the nines either way.
        QvUiUtil::GetHguidWithFallback(&hguid);
        EXPECT_STREQ(c.hguid, hguid.GetCStr());
    }
}

// An install file that is there but could not be read gives the stand-in
// for that call alone: the next call reads the computer's own id.
TEST_F(QvUiUtilTest, AnUnreadableInstallFileGivesTheNinesOnlyForThatCall) {
    QvUiUtil::FreeCachedInstallInfo();
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvinstall.xml",
                                   "<contents hguid=\"abcdef0123456789abcdef01\" />"));
    QvString hguid;
    {
        QvFaultyFileSystem faulty;
        faulty.FailOpens(100, 5, "qvinstall.xml");
        QvUiUtil::GetHguidWithFallback(&hguid);
        EXPECT_STREQ("999999999999999999999999", hguid.GetCStr());
    }
    // Nothing is freed between the two calls, so this would still give the nines if the failed
    // read had been kept like a good answer.
    QvUiUtil::GetHguidWithFallback(&hguid);
    EXPECT_STREQ("abcdef0123456789abcdef01", hguid.GetCStr());
}

TEST_F(QvUiUtilTest, VersionProbes) {
    // The prefix "VERSION: " is cut off only in capitals: "version: 8.0" comes back whole and
    // still counts as a success. A trailing newline is dropped. The two failing rows return false
    // and put a short code in the output, "erd" for the error text and "ern" for no output.
    struct Case {
        const char* output;
        bool ok;
        const char* version;
    } cases[] = {
        {"VERSION: 8.0.1.123", true, "8.0.1.123"},
        {"8.0.1.123\n", true, "8.0.1.123"},
        {"version: 8.0", true, "version: 8.0"},
        {"error: cannot start", false, "erd"},
        {"", false, "ern"},
    };
    for (const Case& c : cases) {
        WriteProgram(std::string(kInstall) + "qvuplink.exe", c.output);
        bool ok = false;
        EXPECT_EQ(c.version, Version(std::string(kInstall) + "qvuplink.exe", &ok)) << c.output;
        EXPECT_EQ(c.ok, ok) << c.output;
    }
    bool ok = true;
    // A missing program empties the output and gives no code, unlike the failing rows above.
    EXPECT_EQ("", Version(std::string(kInstall) + "missing.exe", &ok));
    EXPECT_FALSE(ok);
    QvString version;
    // The x64 folder has no qvuplink64.exe yet. This probe reports that as "noe", where the named
    // probe above leaves an empty string.
    EXPECT_FALSE(QvUiUtil::AttemptToRunQvuplink64_GetVersionStr(&version));
    EXPECT_STREQ("noe", version.GetCStr());
    WriteProgram(std::string(kInstall) + "x64\\qvuplink64.exe", "VERSION: 9.0.0.749\n");
    EXPECT_TRUE(QvUiUtil::AttemptToRunQvuplink64_GetVersionStr(&version));
    EXPECT_STREQ("9.0.0.749", version.GetCStr());
}

TEST_F(QvUiUtilTest, WorkerCopiesAreBroughtToTheReferenceVersion) {
    if (!QvSystem::Is64BitBuild()) {
        GTEST_SKIP();
    }
    const std::string x64 = std::string(kInstall) + "x64\\";
    WriteProgram(std::string(kInstall) + "qvuplink64.exe", "VERSION: 9.0.0.749");
    WriteProgram(x64 + "qvuplink64.exe", "VERSION: 9.0.0.749");
    // Twenty copies numbered 00 to 19: number 3 reports an older version, number 7 is left out,
    // and the rest already match. The longest name takes 20 characters and its terminator, which
    // fits the 32 bytes.
    for (int i = 0; i < 20; ++i) {
        char name[32];
        snprintf(name, sizeof name, "qvupl64_thread%02d.exe", i);
        if (i != 7) {
            WriteProgram(x64 + name, i == 3 ? "VERSION: 8.0.0.1" : "VERSION: 9.0.0.749");
        }
    }
    // The result tells whether everything already matched, not whether the repair worked: this
    // call returns false although it fixes both copies, and the second call at the end returns
    // true.
    EXPECT_FALSE(QvUiUtil::MakeSure_qvuplink64_ThreadExecutablesAreSameVersion());
    std::string reference = sandbox_.ReadFile(std::string(kInstall) + "qvuplink64.exe");
    EXPECT_EQ(reference, sandbox_.ReadFile(x64 + "qvupl64_thread03.exe"));
    EXPECT_EQ(reference, sandbox_.ReadFile(x64 + "qvupl64_thread07.exe"));
    // The outdated copy is kept under the added ".aside" ending. Number 7 had no earlier copy, so
    // no such file may appear for it.
    EXPECT_NE(std::string::npos,
              sandbox_.ReadFile(x64 + "qvupl64_thread03.exe.aside").find("8.0.0.1"));
    EXPECT_FALSE(fs::exists(sandbox_.HostPath(x64 + "qvupl64_thread07.exe.aside")));
    EXPECT_TRUE(QvUiUtil::MakeSure_qvuplink64_ThreadExecutablesAreSameVersion());
}

TEST_F(QvUiUtilTest, DeletingFromTheInstallFolderStaysInsideIt) {
    const std::string updates = std::string(kInstall) + "qvupdates\\";
    ASSERT_TRUE(sandbox_.WriteFile(updates + "a.exe", "a"));
    ASSERT_TRUE(sandbox_.WriteFile(updates + "sub\\b.txt", "b"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\keep\\precious.txt", "keep"));
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvreports\\state.xml", "state"));
    // This link lies inside the folder that is emptied later. The delete must remove the link
    // itself and not follow it into C:\keep.
    fs::create_directory_symlink(sandbox_.HostPath("C:\\keep"),
                                 sandbox_.HostPath(updates + "link"));
    // A path through this link begins with the install folder as text, yet leads outside it, so a
    // check of the text alone would let it pass.
    fs::create_directory_symlink(sandbox_.HostPath("C:\\keep"),
                                 sandbox_.HostPath(std::string(kInstall) + "out"));
    // Every row must be refused. In the dot-dot row, the three steps up from qvupdates reach
    // Quorvane, then Program Files, then the drive root, so the path ends at C:\keep\precious.txt
    // although it begins with the install folder.
    struct Case {
        std::string path;
        bool result;
    } refused[] = {
        {"", false},
        {"C:\\keep\\", false},
        {std::string(kInstall) + "qvupdates\\..\\..\\..\\keep\\precious.txt", false},
        {std::string(kInstall) + "out\\precious.txt", false},
        {std::string(kInstall) + "qvupdates\\missing\\", false},
        // The text must begin with one of the two folders, each ending in "\":
        // neither folder itself without it, nor another spelling of it.
        {"C:\\ProgramData\\Quorvane\\qvdata", false},
        {"c:\\programdata\\quorvane\\QVDATA", false},
        {"C:\\Program Files\\Quorvane", false},
        {"C:/ProgramData/Quorvane/qvdata/", false},
        {"C:/Program Files/Quorvane/qvupdates/", false},
        {"C:\\ProgramData\\Quorvane\\qvdata/qvreports", false},
    };
    for (const Case& c : refused) {
        QvString path(c.path.c_str());
        EXPECT_EQ(c.result, QvUiUtil::DeleteItemFromInstallDir(&path)) << c.path;
    }
    // A false result is not enough: these three files show that no refused call deleted something
    // before it gave up.
    EXPECT_EQ("keep", sandbox_.ReadFile("C:\\keep\\precious.txt"));
    EXPECT_EQ("state", sandbox_.ReadFile(std::string(kData) + "qvreports\\state.xml"));
    EXPECT_EQ("a", sandbox_.ReadFile(updates + "a.exe"));

    // Letter case in the folder prefix does not matter, and a forward slash after the prefix is
    // accepted. The refused rows show that forward slashes within the prefix are not.
    QvString path("c:\\PROGRAM FILES\\Quorvane\\qvupdates/");
    EXPECT_TRUE(QvUiUtil::DeleteItemFromInstallDir(&path));
    // The named folder itself stays while its files, its subfolder and the link go.
    EXPECT_TRUE(fs::is_directory(sandbox_.HostPath(updates)));
    EXPECT_TRUE(fs::is_empty(sandbox_.HostPath(updates)));
    EXPECT_EQ("keep", sandbox_.ReadFile("C:\\keep\\precious.txt"));
    // A folder that is already empty counts as success, whereas a missing one was refused above.
    EXPECT_TRUE(QvUiUtil::DeleteItemFromInstallDir(&path));
}

TEST_F(QvUiUtilTest, InstallHistorySummary) {
    const std::string history = std::string(kData) + "qvreports\\install_history.txt";
    // With two "sil_" lines the first one is reported, and with none the summary is "none". The
    // short line "sil_2024" is reported when it follows a full "aut_" line, but not when it is the
    // whole file. Capital letters come out as underscores, so "SIL_" becomes "____" while the
    // digits stay.
    struct Case {
        const char* text;
        const char* summary;
    } cases[] = {
        {"sil_20240301100000\naut_20240301120000\nsil_20240301120500\n", "sil_20240301100000"},
        {"aut_20240301120000\naut_20240302120000\n", "none"},
        {"aut_20240301120000\nsil_2024\n", "sil_2024"},
        {"sil_2024\n", "none"},
        {"SIL_20240301100000\n", "____20240301100000"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(sandbox_.WriteFile(history, c.text));
        QvString summary;
        QvUiUtil::GetInstallHistorySummary(&summary);
        EXPECT_STREQ(c.summary, summary.GetCStr()) << c.text;
    }
    fs::remove(sandbox_.HostPath(history));
    // The history file was just removed, so the append must create it. The expected line holds a
    // fixed time, so the check depends on the code reading a fixed clock and not the real one.
    ASSERT_TRUE(QvUiUtil::AppendInstallHistoryLine());
    EXPECT_EQ("aut_20240229123456\n", sandbox_.ReadFile(history));
}

TEST_F(QvUiUtilTest, CopySmallFileRefusesLargeFiles) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\src\\small.bin", "small"));
    QvString source("C:\\src\\small.bin");
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\dst"));
    QvString destination("C:\\dst\\small.bin");
    EXPECT_TRUE(QvFile::CopySmallFile(&source, &destination));
    EXPECT_EQ("small", sandbox_.ReadFile("C:\\dst\\small.bin"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\src\\big.bin", ""));
    // Growing an empty file sets its size to 1024000001 bytes without the test having to write
    // that much data.
    fs::resize_file(sandbox_.HostPath("C:\\src\\big.bin"), 1024000001);
    QvString big("C:\\src\\big.bin");
    // The destination still holds the earlier copy, so the next check shows that a refused copy
    // neither truncates nor replaces it.
    EXPECT_FALSE(QvFile::CopySmallFile(&big, &destination));
    EXPECT_EQ("small", sandbox_.ReadFile("C:\\dst\\small.bin"));
}

// The engine's count of the ids in use, as the check is handed it.
int64_t g_highestInUse = 0;
bool g_highestReadable = true;
// A plain function over globals, because the check receives it by address and it cannot carry a
// test's own state. On failure it reports 0, the same number as for no ids in use, so only the
// return value tells the two apart.
bool HighestFileIdInUse(int64_t* highest) {
    *highest = g_highestReadable ? g_highestInUse : 0;
    return g_highestReadable;
}

class QvFileIdsCheckTest : public QvUiUtilTest {
protected:
    // The globals outlive each test, so they are put back to no ids in use and a readable count
    // before every test of this fixture.
    void SetUp() override {
        QvUiUtilTest::SetUp();
        g_highestInUse = 0;
        g_highestReadable = true;
    }
    // The check can end the process, so cases that expect this call it inside EXPECT_EXIT. The
    // lock is null where a test does not look at its release.
    void Check(QvLockHandle* lock = nullptr) {
        QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit(lock, &HighestFileIdInUse);
    }
    const std::string ids_ = std::string(kData) + "qvbackup\\qvfileids.dat";
    const std::string counter_ = std::string(kData) + "qvbackup\\qvlastassignedfileid.dat";
};

TEST_F(QvFileIdsCheckTest, AMissingFileGetsAMadeUpFirstLineWithTheNextId) {
    // The counter is hexadecimal text holding the last id given out: "1f" is 31, so the next id is
    // 32, written back as "20" and padded to 16 digits in the file-id file. Without a counter the
    // first id is 1.
    struct Case {
        const char* counter;  // null: no counter file
        const char* next;
        const char* id;
    } cases[] = {{"1f", "20", "0000000000000020"}, {nullptr, "1", "0000000000000001"}};
    for (const Case& c : cases) {
        fs::remove(sandbox_.HostPath(ids_));
        fs::remove(sandbox_.HostPath(counter_));
        if (c.counter != nullptr) {
            ASSERT_TRUE(sandbox_.WriteFile(counter_, c.counter));
        }
        Check();
        EXPECT_EQ(c.next, sandbox_.ReadFile(counter_));
        std::string line = sandbox_.ReadFile(ids_);
        std::string prefix = std::string(c.id) + "\tC:\\xxyzz_generated_first_line_xxyzz\\";
        // The 25 characters after the prefix are 20 hex digits and the five of ".txt" with its
        // newline. This is an ASSERT because the substr calls below rely on that length.
        ASSERT_EQ(prefix.size() + 25, line.size()) << line;
        EXPECT_EQ(0u, line.find(prefix));
        EXPECT_EQ(".txt\n", line.substr(line.size() - 5));
        EXPECT_EQ(std::string::npos,
                  line.substr(prefix.size(), 20).find_first_not_of("0123456789abcdef"));
    }
}

TEST_F(QvFileIdsCheckTest, ALargeEnoughFileIsLeftAlone) {
    ASSERT_TRUE(sandbox_.WriteFile(ids_, "0123456789abcdef\tx\n"));  // 19 bytes
    ASSERT_TRUE(sandbox_.WriteFile(counter_, "5"));
    Check();
    // An unchanged counter shows that no id was taken, so the check did not go on to write a line.
    EXPECT_EQ("5", sandbox_.ReadFile(counter_));
}

TEST_F(QvFileIdsCheckTest, AnEmptyCounterEndsTheProcessAfterReleasingTheLock) {
    // The counter file exists but is empty. That ends the process, unlike a missing counter, which
    // starts the ids at 1.
    ASSERT_TRUE(sandbox_.WriteFile(counter_, ""));
    const std::string lock = std::string(kData) + "qvbackup\\lock_qvfileid_4_hour_lock.lck";
    // EXPECT_EXIT runs the block in a child process, so the test itself goes on after the exit.
    // What the child does to files is still visible here, which is how the lock's release can be
    // checked afterwards.
    EXPECT_EXIT(
        {
            QvLockHandle* handle = QvLock::GrabFileBasedLock(lock.c_str(), 14400, 0);
            Check(handle);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_FALSE(QvFile::FileExists(lock.c_str()));
}

// The counter is never written below an id in use: a missing counter, one
// that holds no number, or a smaller number would hand ids out again.
TEST_F(QvFileIdsCheckTest, TheFreshIdIsAboveEveryIdInUse) {
    // The next id is one above the larger of the counter and the highest id in use: "1f" against
    // 0x500 gives 501, and "600" against 0x500 gives 601. Text that is no number, such as "zz",
    // counts for nothing here and does not end the process as an empty counter does.
    struct Case {
        const char* counter;  // null: no counter file
        int64_t highestInUse;
        const char* next;
    } cases[] = {
        {nullptr, 0x500, "501"}, {"zz", 0x500, "501"}, {"1f", 0x500, "501"},
        {"600", 0x500, "601"},   {nullptr, 0, "1"},
    };
    for (const Case& c : cases) {
        fs::remove(sandbox_.HostPath(ids_));
        fs::remove(sandbox_.HostPath(counter_));
        if (c.counter != nullptr) {
            ASSERT_TRUE(sandbox_.WriteFile(counter_, c.counter));
        }
        g_highestInUse = c.highestInUse;
        Check();
        EXPECT_EQ(c.next, sandbox_.ReadFile(counter_)) << (c.counter ? c.counter : "none");
        // Pads to the 16 digits used in the file, so "501" gets 13 zeros in front. The tab at the
        // end makes sure the whole id is compared.
        const std::string id = std::string(16 - strlen(c.next), '0') + c.next + "\t";
        EXPECT_EQ(0u, sandbox_.ReadFile(ids_).find(id)) << sandbox_.ReadFile(ids_);
    }
}

// What could not be looked at or counted is no missing file: the process
// ends (code 1, the lock released) and neither file is written.
TEST_F(QvFileIdsCheckTest, AFileOrCountThatCouldNotBeHadEndsTheProcessWritingNothing) {
    const std::string lock = std::string(kData) + "qvbackup\\lock_qvfileid_4_hour_lock.lck";
    // At 26 bytes this is longer than the 19-byte file that is left alone in an earlier test, so
    // only the refused access can be what ends the process.
    const std::string bigIds = "0000000000000600\tC:\\a.txt\n";
    struct Case {
        const char* name;
        bool idsThere;
        const char* refused;  // part of the path whose facts and opens are refused
        bool highestReadable;
    } cases[] = {
        {"counter refused", false, "qvlastassignedfileid", true},
        {"file-id file refused", true, "qvfileids.dat", true},
        {"ids in use not counted", false, nullptr, false},
    };
    for (const Case& c : cases) {
        fs::remove(sandbox_.HostPath(ids_));
        if (c.idsThere) {
            ASSERT_TRUE(sandbox_.WriteFile(ids_, bigIds));
        }
        ASSERT_TRUE(sandbox_.WriteFile(counter_, "600"));
        // Set before EXPECT_EXIT so that the child process sees it.
        g_highestReadable = c.highestReadable;
        // The fault object lives only in the child, so the reads after the block see the real
        // files.
        EXPECT_EXIT(
            {
                QvLockHandle* handle = QvLock::GrabFileBasedLock(lock.c_str(), 14400, 0);
                QvFaultyFileSystem faults;
                if (c.refused != nullptr) {
                    faults.FailFactsOf(c.refused, 1000, 5);
                    faults.FailOpens(1000, 5, c.refused);
                }
                Check(handle);
            },
            ::testing::ExitedWithCode(1), "")
            << c.name;
        EXPECT_FALSE(QvFile::FileExists(lock.c_str())) << c.name;
        EXPECT_EQ("600", sandbox_.ReadFile(counter_)) << c.name;
        // In the rows without a file-id file the expected text is empty, so a generated first line
        // would fail the check.
        EXPECT_EQ(c.idsThere ? bigIds : "", sandbox_.ReadFile(ids_)) << c.name;
    }
}

}  // namespace
