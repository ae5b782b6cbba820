// The clean-up of old inheritance folders.
#include <gtest/gtest.h>

#include <string>

#include "files/qvfile.h"
#include "qvfaultyfilesystem.h"
#include "qvhttp.h"
#include "qvsandbox.h"

namespace {

// Runs the clean-up on a sandboxed disk with a fixed clock and checks which entries survive. The
// tests write entries below this folder, call the clean-up once, and then look for them by name.
// Faults are injected through a file system object that lives only around the call.
constexpr char kFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvinherit\\";

class InheritCleanupTest : public ::testing::Test {
protected:
    // Folder paths cached under one test's sandbox must not reach the next, so they are dropped on
    // both sides of a test.
    void SetUp() override { QvFile::ForgetCachedFolders(); }
    void TearDown() override { QvFile::ForgetCachedFolders(); }
    bool Exists(const std::string& name) {
        return QvFile::FileExists((std::string(kFolder) + name).c_str());
    }
    QvSandbox sandbox_;  // its clock stands at 29 February 2024
};

TEST_F(InheritCleanupTest, EntriesFourDaysAwayEitherWayAreDeleted) {
    // Each name is spared by a different check: 3 days away, a date beginning 19, only 11
    // characters, the progress file's name, and an unknown prefix.
    const char* kept[] = {"unpack_20240226_stuff", "archive_19990101_old_one",
                          "downld_2024", "qv_ibs_progress.xml", "something_else_2024"};
    // These lie 4 days back, 4 days ahead across the leap day, and 59 days back; the last name has
    // exactly the 18 characters needed.
    const char* deleted[] = {"unpack_20240225_stuff", "downld_20240304_package",
                             "archive_20240101_x"};
    for (const char* name : kept) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kFolder) + name + "\\inside.txt", "x"));
    }
    for (const char* name : deleted) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kFolder) + name + "\\inside.txt", "x"));
    }
    // A plain file rather than a folder: the recursive deletion has to take it as well.
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kFolder) + "downld_20240101_file.bin", "x"));
    QvHttp::InheritBackup_CleanupOldInheritFolders();
    for (const char* name : kept) {
        EXPECT_TRUE(Exists(name)) << name;
    }
    for (const char* name : deleted) {
        EXPECT_FALSE(Exists(name)) << name;
    }
    EXPECT_FALSE(Exists("downld_20240101_file.bin"));
}

TEST_F(InheritCleanupTest, TheArchiveOfAnIncompleteRollbackIsKept) {
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kFolder) + "archive_20240101_x\\qvinfo.xml", "x"));
    ASSERT_TRUE(sandbox_.WriteFile(
        std::string(kFolder) + "archive_20240101_x\\rollback_incomplete.txt", "1"));
    QvHttp::InheritBackup_CleanupOldInheritFolders();
    EXPECT_TRUE(Exists("archive_20240101_x\\qvinfo.xml"));
}

// The marker that could not be looked at may be there: the archive holds
// this computer's own files until someone puts them back.
TEST_F(InheritCleanupTest, AnArchiveWhoseMarkerCouldNotBeLookedAtIsKept) {
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kFolder) + "archive_20240101_x\\qvinfo.xml", "x"));
    ASSERT_TRUE(sandbox_.WriteFile(
        std::string(kFolder) + "archive_20240101_x\\rollback_incomplete.txt", "1"));
    {
        // The block ends the fault before the checks below, which must see the disk as it is.
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf("rollback_incomplete.txt", 1, 5);
        QvHttp::InheritBackup_CleanupOldInheritFolders();
    }
    EXPECT_TRUE(Exists("archive_20240101_x\\qvinfo.xml"));
    EXPECT_TRUE(Exists("archive_20240101_x\\rollback_incomplete.txt"));
}

TEST_F(InheritCleanupTest, NoFolderIsNothingToDo) {
    QvHttp::InheritBackup_CleanupOldInheritFolders();
    // The clean-up must not create the folder it looks for.
    EXPECT_FALSE(QvFile::FileExists("C:\\ProgramData\\Quorvane\\qvdata\\qvinherit"));
}

}  // namespace
