// Directory listings, empty folders, removing folders and deleting trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "log/qvlog.h"
#include "qvsandbox.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a new fixture and with it its own sandbox, so files made by one test are not seen
// by the next. The log goes into the sandbox as well, which lets a test read back what the code
// logged.
class QvDirListTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(sandbox_.HostPath("C:\\logs"));
        SetLogDirectory("C:\\logs");
    }
    // Runs before sandbox_ is destroyed, so the log directory is unset while the folder it names
    // still exists.
    void TearDown() override { SetLogDirectory(nullptr); }
    // A failed ASSERT_TRUE returns from this helper only; the test is marked as failed but
    // continues after the call.
    void Put(const std::string& path, const std::string& content = "x") {
        ASSERT_TRUE(sandbox_.WriteFile(path, content)) << path;
    }
    // Collects into a set because the order of a listing is not part of what the tests check. A
    // failed listing is recorded and the test goes on with the names it got.
    std::set<std::string> Names(const char* folder) {
        QvStringVector names;
        EXPECT_TRUE(QvFile::GetListOfFilesInDir(folder, &names)) << folder;
        std::set<std::string> result;
        for (int32_t i = 0; i < names.GetCount(); ++i) {
            result.insert(names.GetAt(i)->GetCStr());
        }
        return result;
    }
    std::string Log() { return sandbox_.ReadFile("C:\\logs\\logs29.log"); }
    // Looks at the link itself, not its target, so a link left behind counts as existing even if
    // its target is gone.
    bool Exists(const std::string& path) {
        return fs::exists(fs::symlink_status(sandbox_.HostPath(path)));
    }

    QvSandbox sandbox_;
};

TEST_F(QvDirListTest, ListsOneLevelWithFullPathsAndFacts) {
    Put("C:\\data\\a.txt", "12345");
    Put("C:\\data\\sub\\deep.txt");
    // With and without the trailing backslash the names must be the same, each with a single
    // separator, and deep.txt must not show up because it lies one level further down.
    EXPECT_EQ(Names("C:\\data\\"), (std::set<std::string>{"C:\\data\\a.txt", "C:\\data\\sub"}));
    EXPECT_EQ(Names("C:\\data"), (std::set<std::string>{"C:\\data\\a.txt", "C:\\data\\sub"}));
    // SetUp also creates C:\logs, so the root is checked for one name and not for an exact set.
    std::set<std::string> root = Names("C:\\");
    EXPECT_TRUE(root.count("C:\\data") == 1) << *root.begin();

    QvFileInfoList list;
    QvString folder("C:\\data");
    ASSERT_TRUE(QvFile::GetListOfFileInfosInDir(&folder, &list));
    ASSERT_EQ(list.count, 2);
    for (int32_t i = 0; i < list.count; ++i) {
        const QvFileInfo* info = list.GetAt(i);
        bool isSub = std::string(info->name->GetCStr()) == "C:\\data\\sub";
        EXPECT_EQ(info->isDirectory, isSub);
        // The content "12345" gives 5 bytes, while a folder is always recorded with size 0.
        EXPECT_EQ(info->fileSizeInBytes, isSub ? 0 : 5);
        EXPECT_GT(info->tModifiedTimeMillis, 0);
    }

    // A reused list holds only the second folder's entries; a folder's
    // record that held a file before has size 0.
    QvString sub("C:\\data\\sub");
    ASSERT_TRUE(QvFile::GetListOfFileInfosInDir(&sub, &list));
    ASSERT_EQ(list.count, 1);
    EXPECT_STREQ(list.GetAt(0)->name->GetCStr(), "C:\\data\\sub\\deep.txt");
}

TEST_F(QvDirListTest, AMissingFolderFailsWithTheErrorLine) {
    QvFileInfoList list;
    QvString missing("C:\\missing");
    EXPECT_FALSE(QvFile::GetListOfFileInfosInDir(&missing, &list));
    std::string log = Log();
    EXPECT_NE(log.find("ERROR: GetListOfFileInfosInDir (processId="), std::string::npos) << log;
    // The compared text starts behind the process id, which differs from run to run.
    EXPECT_NE(log.find(") FindFirstFile_C failed, dirPat=C:\\missing\\*, GetLastError=3, "
                       "and_a_lastError_of_3_means ERROR_PATH_NOT_FOUND, check if dirPat starts "
                       "with a letter-colon in this log line.\n"),
              std::string::npos)
        << log;
    QvStringVector names;
    EXPECT_FALSE(QvFile::GetListOfFilesInDir("C:\\missing", &names));
    EXPECT_EQ(names.GetCount(), 0);
    EXPECT_FALSE(QvFile::GetListOfFileInfosInDir(nullptr, &list));
}

TEST_F(QvDirListTest, LongFolderPathsAreListed) {
    // The folder path has 3 + 200 + 1 + 100 = 304 bytes, above the threshold of 250, so the
    // listing uses the prefixed form. The expected name shows that the prefix does not reach the
    // caller.
    std::string folder = "C:\\" + std::string(200, 'l') + "\\" + std::string(100, 'm');
    Put(folder + "\\inside.txt");
    EXPECT_EQ(Names(folder.c_str()), (std::set<std::string>{folder + "\\inside.txt"}));
}

TEST_F(QvDirListTest, EmptyFolders) {
    fs::create_directories(sandbox_.HostPath("C:\\empty"));
    Put("C:\\full\\x.txt");
    QvString empty("C:\\empty");
    QvString full("C:\\full");
    QvString file("C:\\full\\x.txt");
    QvString missing("C:\\missing");
    EXPECT_TRUE(QvFile::IsEmptyDirectory(&empty));
    EXPECT_FALSE(QvFile::IsEmptyDirectory(&full));
    // A file and a missing path both give false, as neither passes the directory test.
    EXPECT_FALSE(QvFile::IsEmptyDirectory(&file));
    EXPECT_FALSE(QvFile::IsEmptyDirectory(&missing));

    // A folder with content must be refused. The next call ends in "/", the one character that
    // RemoveDirectory strips for a second try.
    EXPECT_FALSE(QvFile::RemoveDirectory("C:\\full"));
    EXPECT_TRUE(QvFile::RemoveDirectory("C:\\empty/"));
    EXPECT_FALSE(Exists("C:\\empty"));
    EXPECT_FALSE(QvFile::RemoveDirectory(nullptr));
}

TEST_F(QvDirListTest, DeletingATreeRemovesReadOnlyFilesAndNeverFollowsLinks) {
    Put("C:\\tree\\a.txt");
    Put("C:\\tree\\sub\\b.txt");
    Put("C:\\tree\\sub\\ro.txt");
    // Taking away the owner's write permission makes the file read-only, so the deletion has to
    // cope with that too.
    fs::permissions(sandbox_.HostPath("C:\\tree\\sub\\ro.txt"), fs::perms::owner_write,
                    fs::perm_options::remove);
    Put("C:\\outside\\keep.txt");
    // One link leads to a folder and one to a file, both outside the tree. That keep.txt survives
    // shows that neither was followed.
    fs::create_directory_symlink(sandbox_.HostPath("C:\\outside"),
                                 sandbox_.HostPath("C:\\tree\\link"));
    fs::create_symlink(sandbox_.HostPath("C:\\outside\\keep.txt"),
                       sandbox_.HostPath("C:\\tree\\filelink"));

    EXPECT_TRUE(QvFile::DeleteDirectoryRecursively("C:\\tree"));
    EXPECT_FALSE(Exists("C:\\tree"));
    EXPECT_TRUE(Exists("C:\\outside\\keep.txt"));

    // A link given as the tree itself goes, its target stays.
    fs::create_directory_symlink(sandbox_.HostPath("C:\\outside"),
                                 sandbox_.HostPath("C:\\toplink"));
    EXPECT_TRUE(QvFile::DeleteDirectoryRecursively("C:\\toplink"));
    EXPECT_FALSE(Exists("C:\\toplink"));
    EXPECT_TRUE(Exists("C:\\outside\\keep.txt"));

    // A path that does not exist counts as deleted, and a plain file given in place of a folder is
    // deleted like any other file.
    EXPECT_TRUE(QvFile::DeleteDirectoryRecursively("C:\\never-there"));
    EXPECT_TRUE(QvFile::DeleteDirectoryRecursively("C:\\outside\\keep.txt"));
    EXPECT_FALSE(Exists("C:\\outside\\keep.txt"));
    EXPECT_FALSE(QvFile::DeleteDirectoryRecursively(nullptr));
}

}  // namespace
