// Self-destruction with a real service program: a fake "qvwarden.exe" in the
// sandbox's install folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qvtestpaths.h"
#include "state/qvstate_test_support.h"
#include "state/qvuiutil.h"

namespace {

// Runs the self-destruction steps on files in a sandbox and checks what was stopped, renamed and
// left alone. One test covers reading the flag; the others call the procedure directly and never
// write the flag, as the procedure does not look at it. One run has a service program that answers
// the stop command and one has none, to show that the renames do not depend on it.
constexpr char kFlag[] = "qvupdates\\qvflag_selfdestructflag.txt";

class QvSelfDestructTest : public QvStateTest {
protected:
    std::string Install(const std::string& relative) {
        return sandbox_.ReadFile(kStateInstallDir + relative);
    }
    bool InstallExists(const std::string& relative) {
        return QvFile::FileExists((kStateInstallDir + relative).c_str());
    }
};

TEST_F(QvSelfDestructTest, TheFlagIsSetOnlyByItsExactMark) {
    // This must come before the loop, while no flag file exists yet.
    EXPECT_FALSE(QvUiUtil::SelfDestructFlagIsSet());
    struct Case {
        const char* content;
        bool set;
    } cases[] = {
        {"nuke_and_pave", true},
        {"nuke_and_pave\r\n", true},
        {"nuke_and_pave, anything may follow", true},
        {"nuke_and_pav", false},
        {"NUKE_AND_PAVE", false},
        {" nuke_and_pave", false},
        {"", false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteData(kFlag, c.content));
        // The mark is compared byte for byte from the start of the file, and what follows is
        // ignored. "nuke_and_pav" has 12 bytes against the 13 needed, and a leading blank shifts
        // the match.
        EXPECT_EQ(c.set, QvUiUtil::SelfDestructFlagIsSet()) << c.content;
    }
}

TEST_F(QvSelfDestructTest, StopsTheServiceAndMovesTheProgramsAsideLeavingTheRest) {
    // This has to be a program that can run, because its printed reply is expected in the log. The
    // other files are never started, so plain text will do.
    ASSERT_TRUE(sandbox_.InstallProgram(std::string(kStateInstallDir) + "qvwarden.exe",
                                        QV_FAKE_WARDEN_PATH));
    // The last two names are not in the list of programs to move, so they must keep both name and
    // contents.
    for (const char* name : {"qvscanner.exe", "qvuplink.exe", "qvpanel.exe", "qvshim.dll",
                             "qvinstall.xml", "x64\\qvuplink64.exe"}) {
        ASSERT_TRUE(WriteInstall(name, std::string("contents of ") + name));
    }
    // A target left by an earlier run must not block the rename; the contents check further down
    // shows that it was replaced.
    ASSERT_TRUE(WriteInstall("qvuplink.exe.selfdestruction", "from an earlier self-destruction"));
    ASSERT_TRUE(WriteData("qvbackup\\qvfileids.dat", "ids"));
    int64_t slept = sandbox_.Clock().SleptMilliseconds();

    QvUiUtil::PerformSelfDestruction();

    // Two settling pauses of 20000 ms make 40000. The test allows more because each retried rename
    // adds 200 ms.
    EXPECT_GE(sandbox_.Clock().SleptMilliseconds() - slept, 40000);
    std::string log = log_.Text();
    EXPECT_NE(std::string::npos,
              log.find(" - Entering QvUiUtil::PerformSelfDestruction, ProgramFiles "
                       "dir=C:\\Program Files\\Quorvane\n"));
    EXPECT_NE(std::string::npos,
              log.find(" - Stopped qvwarden service, QvUiUtil::PerformSelfDestruction: "
                       "\"C:\\Program Files\\Quorvane\\qvwarden.exe\" -stop_service\n"
                       "RESULT->qvwarden: service stopped\n"))
        << log;
    EXPECT_EQ("1", ReadData("qvscanners\\qvscanner_stop_run.txt"));
    EXPECT_EQ("1", ReadData("qvuplink_stop_flag.txt"));
    EXPECT_EQ("1", ReadData("flag_quit_qvpanel.txt"));

    for (const char* name : {"qvwarden.exe", "qvscanner.exe", "qvuplink.exe", "qvpanel.exe",
                             "qvshim.dll"}) {
        EXPECT_FALSE(InstallExists(name)) << name;
        EXPECT_TRUE(InstallExists(std::string(name) + ".selfdestruction")) << name;
    }
    EXPECT_EQ("contents of qvuplink.exe", Install("qvuplink.exe.selfdestruction"));
    // These are in the list but were never installed, so no renamed file may appear for them.
    for (const char* name : {"qvscanner64.exe", "qvuplink64.exe", "qvfetcher.exe"}) {
        EXPECT_FALSE(InstallExists(std::string(name) + ".selfdestruction")) << name;
    }
    EXPECT_EQ("contents of qvinstall.xml", Install("qvinstall.xml"));
    EXPECT_EQ("contents of x64\\qvuplink64.exe", Install("x64\\qvuplink64.exe"));
    EXPECT_EQ("ids", ReadData("qvbackup\\qvfileids.dat"));
}

TEST_F(QvSelfDestructTest, WithoutAServiceProgramTheRenamesStillHappen) {
    ASSERT_TRUE(WriteInstall("qvuplink.exe", "engine"));
    QvUiUtil::PerformSelfDestruction();
    // With no program to run, the stop command yields no output. That is logged, and the procedure
    // goes on to the renames.
    EXPECT_EQ(1, log_.CountLines("ERROR: QvUiUtil::PerformSelfDestruction stopQvwarden failed for: "
                                 "\"C:\\Program Files\\Quorvane\\qvwarden.exe\" -stop_service"));
    EXPECT_EQ("engine", Install("qvuplink.exe.selfdestruction"));
    EXPECT_FALSE(InstallExists("qvuplink.exe"));
}

}  // namespace
