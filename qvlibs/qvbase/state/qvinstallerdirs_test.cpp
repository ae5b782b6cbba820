// The installer's folder table.
#include "state/qvinstallerdirs.h"

#include <gtest/gtest.h>

#include <string>

#include "state/qvstate_test_support.h"

namespace {

// Checks the folder table against a sandbox host: default paths by number, the error text for
// unknown numbers, and the reports helpers. The second test moves the data folder through the
// install file and expects the reports folder to move with it.
class QvInstallerDirsTest : public QvStateTest {};

TEST_F(QvInstallerDirsTest, FoldersByNumber) {
    // Covers system-named folders, children and a grandchild, then numbers without a row: 12 is a
    // gap between 11 and 13.
    struct Case {
        int id;
        const char* path;
    } cases[] = {
        {1, "C:\\Program Files\\Quorvane\\"},
        {13, "C:\\ProgramData\\"},
        {14, "C:\\ProgramData\\Quorvane\\"},
        {2, "C:\\ProgramData\\Quorvane\\qvdata\\"},
        {3, "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\"},
        {9, "C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\"},
        {11, "C:\\ProgramData\\Quorvane\\qvdata\\qvupdates\\"},
        {0, "ERROR: InstallerDirInfoLookup failed"},
        {12, "ERROR: InstallerDirInfoLookup failed"},
        {99, "ERROR: InstallerDirInfoLookup failed"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.path, InstallerDirInfoLookup(c.id)) << c.id;
    }
    // Compares the pointers, not the text: the second lookup must return the cached string itself.
    EXPECT_EQ(InstallerDirInfoLookup(9), InstallerDirInfoLookup(9));  // kept
    EXPECT_STREQ("C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\",
                 ReportsDirFilePath(nullptr).GetCStr());
}

TEST_F(QvInstallerDirsTest, TheReportsFolderFollowsTheDataFolderOfTheInstallFile) {
    ASSERT_TRUE(WriteInstall("qvinstall.xml", "<c datadir=\"D:\\backupdata\" />"));
    // Must come after the install file is written and before the first lookup, so that the path is
    // built from the new data folder.
    QvFile::ForgetCachedFolders();
    EXPECT_STREQ("D:\\backupdata\\qvreports\\", InstallerDirInfoLookup(9));
    EXPECT_STREQ("D:\\backupdata\\qvreports\\upgrade_history.json",
                 ReportsDirFilePath("upgrade_history.json").GetCStr());
    ASSERT_TRUE(sandbox_.WriteFile("D:\\backupdata\\qvreports\\rollback.txt", "uxe\r\n"));
    EXPECT_STREQ("uxe\r\n", ReadReportsDirFile("rollback.txt").GetCStr());
    EXPECT_STREQ("", ReadReportsDirFile("missing.txt").GetCStr());
}

}  // namespace
