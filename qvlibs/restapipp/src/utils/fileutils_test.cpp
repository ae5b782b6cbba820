/*
 * Checks the library's file helpers with Windows-style paths that a sandbox maps onto the host:
 * path text, error text, moving, copying, listing, reading, writing and removing, and the access
 * modes of what gets created. The path and error text tests need no fixture and compare results
 * with literal values. The others share a fixture that keeps its files under C:\work and gives
 * access to the log. Such a test seeds its files, calls the function under test, then reads back
 * the files, the error value or the log. Where a fault is wanted, a QvFaultyFileSystem is set up
 * after the seeding, so that it strikes the tested call and not the preparation.
 */
#include "utils/fileutils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <regex>

#include <sys/stat.h>

#include "qvfaultyfilesystem.h"
#include "qvfs.h"
#include "restapipp_test_support.h"
#include "utils/stringutils.h"

namespace restapipp {
namespace {

// Lets the tests keep their paths as narrow UTF-8 literals and still call the overloads that take
// UTF-16.
std::u16string W(const std::string& text) {
    return StringUtils::Utf8ToWide(text);
}

TEST(FilePathTextTest, CombinesWithOneSeparator) {
    struct Case {
        const char* folder;
        const char* name;
        const char* combined;
    };
    const Case cases[] = {
        {"C:\\a", "b.txt", "C:\\a\\b.txt"},
        {"C:\\a\\", "b.txt", "C:\\a\\b.txt"},
        {"C:\\a\\", "\\b.txt", "C:\\a\\b.txt"},
        {"", "b.txt", "b.txt"},
        {"C:\\a", "x/y.txt", "C:\\a\\x/y.txt"},
        {"C:\\a", "D:\\x", "D:\\x"},
        {"C:\\a", "\\\\b", "C:\\b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileUtils::CombinePath(std::string(c.folder), std::string(c.name)), c.combined)
            << c.folder << " + " << c.name;
        // The narrow and the wide overload must agree on every row, so a change to one has to be
        // made to the other.
        EXPECT_EQ(FileUtils::CombinePath(W(c.folder), W(c.name)), W(c.combined));
    }
}

TEST(FilePathTextTest, SplitsIntoParentAndName) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    };
    const Case cases[] = {
        {"C:\\a\\b.txt", "C:\\a", "b.txt"},
        {"C:\\a\\", "C:\\a", ""},
        {"C:/a/b.txt", "C:\\a", "b.txt"},
        {"C:\\b.txt", "C:\\", "b.txt"},
        {"C:\\", "C:\\", ""},
        {"b.txt", "", "b.txt"},
        {"C:\\a\\\\b", "C:\\a", "b"},
    };
    for (const Case& c : cases) {
        std::string folder;
        std::string name;
        FileUtils::SplitPath(std::string(c.path), &folder, &name);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

TEST(FilePathTextTest, NormalizesSeparators) {
    // With both flags set, C:/a loses its drive colon and gains a closing separator. With the last
    // flag off, the colon stays, and a closing separator that is already there is not doubled.
    std::u16string path = u"C:/a";
    EXPECT_TRUE(FileUtils::NormalizeSeparators(path, true, true));
    EXPECT_EQ(path, u"C\\a\\");
    std::u16string kept = u"C:\\a\\";
    EXPECT_TRUE(FileUtils::NormalizeSeparators(kept, true, false));
    EXPECT_EQ(kept, u"C:\\a\\");
    std::u16string empty;
    // An empty path is reported as false and stays empty; no lone separator is added, which would
    // turn it into a root.
    EXPECT_FALSE(FileUtils::NormalizeSeparators(empty, true, true));
    EXPECT_TRUE(empty.empty());
}

TEST(FilePathTextTest, MapsServerPathsToLocalFolders) {
    std::string folder;
    // The result is the parent folder, without doc.txt. With an empty base the path keeps its own
    // drive; with a base the drive letter becomes a plain folder below it, so C:/Users/ann lands
    // in D:\Restored\C\Users\ann and equal paths from two drives cannot collide.
    EXPECT_TRUE(FileUtils::RemotePathToLocalPath("C:/Users/ann/doc.txt", "", &folder));
    EXPECT_EQ(folder, "C:\\Users\\ann");
    EXPECT_TRUE(FileUtils::RemotePathToLocalPath("C:/Users/ann/doc.txt", "D:\\Restored", &folder));
    EXPECT_EQ(folder, "D:\\Restored\\C\\Users\\ann");
}

// The server names the folder: none may lead out of the base folder or off
// the drive it names.
TEST(FilePathTextTest, RefusesServerPathsThatLeaveTheirFolder) {
    // The rows cover parent steps, a path without a drive, a network share, a colon inside a part,
    // a single dot, an empty part and a drive without a separator after it. Each is refused
    // outright and not tidied up.
    const char* hostile[] = {"C:/Users/../../Windows/x.dll", "C:\\a\\..\\..\\x", "/etc/x",
                             "\\\\server\\share\\x", "C:/a:b/x",  "C:/a/./x",
                             "C://x",                 "D:x/y"};
    for (const char* path : hostile) {
        // The stale value shows that a refusal clears the output, so a caller that ignores the
        // result cannot go on with an earlier folder.
        std::string folder = "stale";
        EXPECT_FALSE(FileUtils::RemotePathToLocalPath(path, "D:\\Restored", &folder)) << path;
        EXPECT_EQ(folder, "") << path;
        // The refusal does not depend on the base: an empty one, which keeps the server's own
        // drive, is just as strict.
        EXPECT_FALSE(FileUtils::RemotePathToLocalPath(path, "", &folder)) << path;
    }
}

TEST(FileErrorTextTest, FormatsErrorsAsTheRecordsShowThem) {
    // The two formats differ: an errno text ends with its code, while a Win32 code is printed
    // twice before its message. The log checks further down rely on these exact forms.
    EXPECT_EQ(FileUtils::FormatErrnoText(ENOENT, ", error: "),
              ", error: No such file or directory, code: 2");
    EXPECT_EQ(FileUtils::FormatErrorCode(MakeWin32ErrorCode(5)),
              ", error: 5 5 (Access is denied.)");
    // Win32 code 112 means a full disk and 3 a path that was not found, so they map to the errno
    // values with the same meaning.
    EXPECT_EQ(FileUtils::ErrnoFromWin32Error(112), ENOSPC);
    EXPECT_EQ(FileUtils::ErrnoFromWin32Error(3), ENOENT);
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own sandbox_
// member. The helpers take names relative to kFolder and turn them into full paths, narrow with P
// and wide with WP.
class FileUtilsTest : public ::testing::Test {
protected:
    static constexpr char kFolder[] = "C:\\work";
    std::string P(const std::string& name) const { return std::string(kFolder) + "\\" + name; }
    std::u16string WP(const std::string& name) const { return W(P(name)); }
    // ASSERT_TRUE returns from this helper alone. If the write fails, the test is marked as failed
    // but its body still runs on.
    void Make(const std::string& name, const std::string& text) {
        ASSERT_TRUE(sandbox_.Write(P(name), text));
    }
    std::string Read(const std::string& name) const { return sandbox_.Read(P(name)); }
    bool Exists(const std::string& name) const { return FileUtils::Exists(P(name)); }
    std::string Log() const { return sandbox_.AppLog(); }

    RestapiSandbox sandbox_;
};

TEST_F(FileUtilsTest, ReplacesAFileByRenamingOverIt) {
    Make("new.txt", "new");
    Make("old.txt", "old");
    // The target exists beforehand, so this also shows that a rename replaces a file without the
    // caller deleting it first.
    EXPECT_TRUE(FileUtils::Rename(WP("new.txt"), WP("old.txt"), 0, nullptr));
    EXPECT_EQ(Read("old.txt"), "new");
    EXPECT_FALSE(Exists("new.txt"));
}

TEST_F(FileUtilsTest, KeepsBothFilesWhenTheMoveFails) {
    Make("new.txt", "new");
    Make("old.txt", "old");
    QvFaultyFileSystem fs;
    // Makes the first move fail with Win32 code 5, which must come back unchanged in error and
    // appear in the log with both paths.
    fs.FailMoves(1, 1, 5);
    int32_t error = 0;
    EXPECT_FALSE(FileUtils::Rename(WP("new.txt"), WP("old.txt"), 0, &error));
    EXPECT_EQ(error, 5);
    EXPECT_EQ(Read("old.txt"), "old");
    EXPECT_EQ(Read("new.txt"), "new");
    EXPECT_NE(Log().find("failed to move file C:\\work\\new.txt to C:\\work\\old.txt, error: 5 5 "
                         "(Access is denied.)"),
              std::string::npos)
        << Log();
}

TEST_F(FileUtilsTest, ReplacesAFolderOnlyOnceTheNewOneIsInPlace) {
    Make("fresh\\a.txt", "fresh");
    Make("target\\old.txt", "old");
    EXPECT_TRUE(FileUtils::Rename(WP("fresh"), WP("target"), 0, nullptr));
    EXPECT_EQ(Read("target\\a.txt"), "fresh");
    EXPECT_FALSE(Exists("target\\old.txt"));
    EXPECT_FALSE(Exists("fresh"));
    // The old folder is set aside during the swap. Just one folder, the target, may be left at the
    // end, so the one set aside must have been removed as well.
    std::vector<std::u16string> left;
    FileUtils::GetDirectoryEntries(W(kFolder), kEntryDirectory, left, 0);
    EXPECT_EQ(left.size(), 1u);
}

TEST_F(FileUtilsTest, PutsTheOldFolderBackWhenTheNewOneCannotMove) {
    Make("fresh\\a.txt", "fresh");
    Make("target\\old.txt", "old");
    QvFaultyFileSystem fs;
    fs.FailMoves(2, 1, 5);  // the old folder goes aside, the new one cannot follow
    EXPECT_FALSE(FileUtils::Rename(WP("fresh"), WP("target"), 0, nullptr));
    // The fault hits a single move, so the step that brings the old folder back can succeed. Both
    // trees must then be as they were before the call.
    EXPECT_EQ(Read("target\\old.txt"), "old");
    EXPECT_EQ(Read("fresh\\a.txt"), "fresh");
}

TEST_F(FileUtilsTest, NeverRemovesAFolderToMakeRoomForAFile) {
    Make("file.txt", "file");
    Make("folder\\keep.txt", "keep");
    // Replacing a folder is allowed for another folder, not for a file. Both Rename and Copy must
    // refuse here, or a name clash would cost the user a whole tree.
    EXPECT_FALSE(FileUtils::Rename(WP("file.txt"), WP("folder"), 0, nullptr));
    EXPECT_EQ(Read("folder\\keep.txt"), "keep");
    EXPECT_EQ(Read("file.txt"), "file");
    EXPECT_FALSE(FileUtils::Copy(WP("file.txt"), WP("folder"), 0));
    EXPECT_EQ(Read("folder\\keep.txt"), "keep");
}

TEST_F(FileUtilsTest, ReportsAMissingSource) {
    EXPECT_FALSE(FileUtils::Rename(WP("nothing.txt"), WP("x.txt"), 0, nullptr));
    EXPECT_NE(Log().find("Source: 'C:\\work\\nothing.txt' does not exist"), std::string::npos)
        << Log();
}

TEST_F(FileUtilsTest, MovesToAnotherVolume) {
    Make("move.txt", "payload");
    // A plain rename does not work across volumes, so the content has to be transferred and the
    // source removed. The test looks at that outcome and not at the way it is reached.
    const std::u16string destination = u"D:\\moved.txt";
    EXPECT_TRUE(FileUtils::Rename(WP("move.txt"), destination, 0, nullptr));
    EXPECT_EQ(sandbox_.Read("D:\\moved.txt"), "payload");
    EXPECT_FALSE(Exists("move.txt"));
}

TEST_F(FileUtilsTest, MovesAFileIntoAFolderItMakes) {
    Make("into.txt", "payload");
    std::u16string destination;
    // The folders a and b do not exist yet and are made on the way. The destination comes back as
    // the folder joined with the file's own name, so the caller need not work it out.
    EXPECT_TRUE(FileUtils::MoveFileIntoFolder(WP("into.txt"), P("a\\b"), &destination, 0));
    EXPECT_EQ(destination, WP("a\\b\\into.txt"));
    EXPECT_EQ(Read("a\\b\\into.txt"), "payload");
}

TEST_F(FileUtilsTest, CopiesAFileOverAnotherInOneStep) {
    Make("src.txt", "source");
    Make("dst.txt", "destination");
    EXPECT_TRUE(FileUtils::Copy(WP("src.txt"), WP("dst.txt"), 0));
    EXPECT_EQ(Read("dst.txt"), "source");
    EXPECT_EQ(Read("src.txt"), "source");

    // The copy above has changed the target, so it gets its old text back before the failing
    // attempt.
    Make("dst.txt", "destination");
    QvFaultyFileSystem fs;
    // The space runs out during the copy. The target must keep its old content, which rules out
    // writing straight into it.
    fs.FillDiskAfter(2);
    EXPECT_FALSE(FileUtils::Copy(WP("src.txt"), WP("dst.txt"), 0));
    EXPECT_EQ(Read("dst.txt"), "destination");
    std::vector<std::u16string> files;
    FileUtils::GetDirectoryEntries(W(kFolder), kEntryRegularFile, files, -1);
    EXPECT_EQ(files.size(), 2u);  // no copy left behind
}

// The restore moves and copies its files without a sync each (it syncs a
// batch at once): the unsynced forms keep every promise of the synced ones.
TEST_F(FileUtilsTest, UnsyncedMovesAndCopiesKeepTheSameGuarantees) {
    using Rename = bool (*)(const std::u16string&, const std::u16string&, int64_t, int32_t*);
    using Copy = bool (*)(const std::u16string&, const std::u16string&, int64_t);
    // Pointers to functions carry no default arguments, so the calls below pass every argument.
    // Each form works in a subfolder with its own name, which keeps the two rounds apart.
    const struct {
        const char* name;
        Rename rename;
        Copy copy;
    } forms[] = {{"synced", &FileUtils::Rename, &FileUtils::Copy},
                 {"unsynced", &FileUtils::RenameUnsynced, &FileUtils::CopyUnsynced}};
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        const std::string folder = std::string(form.name) + "\\";
        Make(folder + "new.txt", "new");
        Make(folder + "old.txt", "old");
        EXPECT_TRUE(form.rename(WP(folder + "new.txt"), WP(folder + "old.txt"), 0, nullptr));
        EXPECT_EQ(Read(folder + "old.txt"), "new");
        EXPECT_FALSE(Exists(folder + "new.txt"));

        Make(folder + "new.txt", "newer");
        {
            // The block limits the fault to this one call; the steps after it need moves that
            // work.
            QvFaultyFileSystem fs;
            fs.FailMoves(1, 1, 5);
            int32_t error = 0;
            EXPECT_FALSE(form.rename(WP(folder + "new.txt"), WP(folder + "old.txt"), 0, &error));
            EXPECT_EQ(error, 5);
        }
        EXPECT_EQ(Read(folder + "old.txt"), "new");
        EXPECT_EQ(Read(folder + "new.txt"), "newer");

        Make(folder + "keep\\a.txt", "keep");
        EXPECT_FALSE(form.rename(WP(folder + "new.txt"), WP(folder + "keep"), 0, nullptr));
        EXPECT_FALSE(form.copy(WP(folder + "new.txt"), WP(folder + "keep"), 0));
        EXPECT_EQ(Read(folder + "keep\\a.txt"), "keep");

        EXPECT_TRUE(form.copy(WP(folder + "new.txt"), WP(folder + "old.txt"), 0));
        EXPECT_EQ(Read(folder + "old.txt"), "newer");
        {
            QvFaultyFileSystem fs;
            fs.FillDiskAfter(2);
            EXPECT_FALSE(form.copy(WP(folder + "old.txt"), WP(folder + "copy.txt"), 0));
        }
        EXPECT_FALSE(Exists(folder + "copy.txt"));
        std::vector<std::u16string> files;
        FileUtils::GetDirectoryEntries(WP(form.name), kEntryRegularFile, files, -1);
        // The two files are new.txt and old.txt. The folder keep is not counted because the
        // listing asks for regular files.
        EXPECT_EQ(files.size(), 2u) << "a copy was left behind";
    }
    EXPECT_TRUE(FileUtils::SyncFileSystemsOf({WP("synced\\old.txt")}));
    std::vector<std::u16string> unsynced;
    // One missing path makes the whole call fail, yet the list names just the paths that were not
    // synced, so the caller can tell that old.txt was dealt with.
    EXPECT_FALSE(FileUtils::SyncFileSystemsOf({WP("synced\\old.txt"), WP("missing.txt")}, &unsynced))
        << "a path that names nothing was not synced";
    EXPECT_EQ(unsynced, std::vector<std::u16string>{WP("missing.txt")});
}

TEST_F(FileUtilsTest, RefusesToCopyAFolder) {
    Make("folder\\a.txt", "a");
    EXPECT_FALSE(FileUtils::Copy(WP("folder"), WP("copy"), 0));
    EXPECT_NE(Log().find("failed to copy file C:\\work\\folder to C:\\work\\copy"),
              std::string::npos);
}

TEST_F(FileUtilsTest, RemovesFilesAndFolders) {
    Make("a.txt", "a");
    Make("tree\\x\\y.txt", "y");
    EXPECT_TRUE(FileUtils::DelFile(WP("a.txt"), 0));
    // Deleting a file that is gone counts as a failure, while removing a folder that is gone
    // counts as success. Neither writes to the log.
    EXPECT_FALSE(FileUtils::DelFile(WP("a.txt"), 0));
    EXPECT_TRUE(FileUtils::RemDir(WP("tree"), 0));
    EXPECT_FALSE(Exists("tree"));
    EXPECT_TRUE(FileUtils::RemDir(WP("tree"), 0));
    EXPECT_EQ(Log(), "");
}

TEST_F(FileUtilsTest, ReportsAFolderThatCannotBeRemovedWhole) {
    Make("tree\\locked.txt", "x");
    // Windows refuses to delete a read-only file with code 5, access denied, and this makes the
    // removal of the tree around it fail too.
    ASSERT_TRUE(QvFileSystem::Current()->SetReadOnly(P("tree\\locked.txt"), true));
    EXPECT_FALSE(FileUtils::RemDir(WP("tree"), 0));
    EXPECT_TRUE(Exists("tree\\locked.txt"));
    EXPECT_NE(Log().find("failed to delete directory C:\\work\\tree, error: 5 5"),
              std::string::npos)
        << Log();
}

TEST_F(FileUtilsTest, CreatesFoldersWithTheirParents) {
    // The start value of -1 shows whether the output is written: success leaves it alone, while a
    // folder that already exists sets it to 0 and is reported as a failure. A caller therefore has
    // to look at the return value, since an error of 0 does not mean that the folder was made.
    int32_t error = -1;
    EXPECT_TRUE(FileUtils::CreateDir(WP("x\\y\\z"), 0, &error));
    EXPECT_TRUE(Exists("x\\y\\z"));
    EXPECT_EQ(error, -1);
    EXPECT_FALSE(FileUtils::CreateDir(WP("x\\y\\z"), 0, &error));
    EXPECT_EQ(error, 0);
    EXPECT_NE(Log().find("failed to create directory C:\\work\\x\\y\\z, error: 0 0"),
              std::string::npos)
        << Log();
    // The log already holds the record of the failed call, so it is compared with its earlier text
    // and not with an empty one.
    const std::string before = Log();
    FileUtils::CreateDirIfMissing(WP("x\\y\\z"), 0, nullptr);
    EXPECT_EQ(Log(), before);
}

TEST_F(FileUtilsTest, ListsTheEntriesOfOneKind) {
    Make("f1.txt", "1");
    Make("f2.txt", "2");
    Make("sub\\inner.txt", "i");
    std::vector<std::u16string> files;
    EXPECT_TRUE(FileUtils::GetDirectoryEntries(W(kFolder), kEntryRegularFile, files, 0));
    // The order of a directory listing is not fixed, hence the sort. The entries are full paths,
    // and inner.txt is missing because subfolders are not searched.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::u16string>{WP("f1.txt"), WP("f2.txt")}));
    std::vector<std::u16string> folders;
    EXPECT_TRUE(FileUtils::GetDirectoryEntries(W(kFolder), kEntryDirectory, folders, 0));
    EXPECT_EQ(folders, (std::vector<std::u16string>{WP("sub")}));
    // A kind without matching entries still gives true with an empty list. False is kept for a
    // folder that cannot be listed, as with the missing one below.
    for (int kind : {2, 3, 4, 5, 9}) {
        std::vector<std::u16string> none;
        EXPECT_TRUE(FileUtils::GetDirectoryEntries(W(kFolder), kind, none, 0));
        EXPECT_TRUE(none.empty()) << kind;
    }
    std::vector<std::u16string> missing;
    EXPECT_FALSE(FileUtils::GetDirectoryEntries(WP("missing"), kEntryRegularFile, missing, 0));
}

TEST_F(FileUtilsTest, ReadsWholeFilesAndLines) {
    Make("lines.txt", "one\r\ntwo\nthree");
    std::string text;
    EXPECT_TRUE(FileUtils::ReadFile(WP("lines.txt"), text, 0));
    EXPECT_EQ(text, "one\r\ntwo\nthree");
    // Lines are added behind what the vector already holds. Both CR LF and a lone LF end a line
    // and are stripped, and the last line counts even without an ending.
    std::vector<std::string> lines = {"kept"};
    EXPECT_TRUE(FileUtils::ReadFile(WP("lines.txt"), lines, 0));
    EXPECT_EQ(lines, (std::vector<std::string>{"kept", "one", "two", "three"}));
    // The cast selects the overload that takes a pointer. A null path fails without a log record,
    // while a missing file is logged with its errno text.
    EXPECT_FALSE(FileUtils::ReadFile(static_cast<const char16_t*>(nullptr), text, 0));
    EXPECT_EQ(Log(), "");
    EXPECT_FALSE(FileUtils::ReadFile(WP("missing.txt"), text, 0));
    EXPECT_NE(Log().find("failed to open file C:\\work\\missing.txt, error: No such file or "
                         "directory, code: 2"),
              std::string::npos)
        << Log();
}

TEST_F(FileUtilsTest, WritesAndAppends) {
    // The seed file makes sure that the work folder exists before the writes below.
    Make("seed", "");
    EXPECT_TRUE(FileUtils::WriteFile(WP("w.txt"), "abc", false, 0));
    EXPECT_TRUE(FileUtils::WriteFile(WP("w.txt"), "def", true, 0));
    EXPECT_EQ(Read("w.txt"), "abcdef");
    EXPECT_TRUE(FileUtils::WriteFile(WP("w.txt"), "x", false, 0));
    EXPECT_EQ(Read("w.txt"), "x");
    EXPECT_FALSE(FileUtils::WriteFile(nullptr, "x", 1, false, 0));
}

TEST_F(FileUtilsTest, ReportsAWriteThatDidNotReachTheDisk) {
    QvFaultyFileSystem fs;
    fs.FillDiskAfter(2);
    // A write cut short by a full disk must come back as false, or the caller would take a partial
    // file for a complete one.
    EXPECT_FALSE(FileUtils::WriteFile(WP("full.txt"), "abcdef", false, 0));
}

// Global because the callback is a plain function pointer and cannot capture a counter of the
// test. The test sets it to 0 before use.
int g_callbackCalls = 0;
// Reports success only when the context pointer registered with it has arrived.
void CountingCallback(const char16_t* /*path*/, void* context, bool* result) {
    ++g_callbackCalls;
    *result = context != nullptr;
}

TEST_F(FileUtilsTest, GivesOnlyNewFilesTheApplicationsRights) {
    Make("seed", "");
    int context = 0;
    g_callbackCalls = 0;
    permissionsCallback = CountingCallback;
    permissionsCallbackContext = &context;
    EXPECT_TRUE(FileUtils::WriteFile(WP("new.txt"), "a", false, 0));
    EXPECT_EQ(g_callbackCalls, 1);
    // The file exists by now, so the count stays at 1: overwriting must not reset rights that were
    // changed since the file was made.
    EXPECT_TRUE(FileUtils::WriteFile(WP("new.txt"), "b", false, 0));
    EXPECT_EQ(g_callbackCalls, 1);
    // With true the call makes the missing folder itself; with false a missing path is an error.
    EXPECT_TRUE(FileUtils::SetPermissions(WP("made"), true, 0));
    EXPECT_TRUE(Exists("made"));
    EXPECT_FALSE(FileUtils::SetPermissions(WP("absent"), false, 0));
}

// The library's files and folders hold a user's restored data and logs:
// they are their owner's alone even without the application's callback and
// under the common umask that lets others read.
TEST_F(FileUtilsTest, WhatTheLibraryCreatesIsItsOwnersAlone) {
    // The umask belongs to the whole process. It is put back before the checks, since a failing
    // ASSERT there leaves the test at once.
    const mode_t umaskBefore = umask(022);
    Make("source.txt", "data");
    EXPECT_TRUE(FileUtils::CreateDir(WP("a\\b"), 0, nullptr));
    EXPECT_TRUE(FileUtils::WriteFile(WP("a\\b\\written.txt"), "w", false, 0));
    EXPECT_TRUE(FileUtils::WriteFile(WP("a\\appended.txt"), "w", true, 0));
    EXPECT_TRUE(FileUtils::ReplaceFile(WP("a\\replaced.txt"), "r", 0));
    EXPECT_TRUE(FileUtils::Copy(WP("source.txt"), WP("a\\copied.txt"), 0));
    EXPECT_EQ(FileUtils::AppendFileWithFile(WP("source.txt"), WP("a\\joined.txt"), nullptr, 0), 0);
    EXPECT_TRUE(FileUtils::SetPermissions(WP("made"), true, 0));
    // Called for their side effects: asking for the restore folder and writing a record bring the
    // restore folder, the log folder and the log file into being.
    AppPaths::Instance().GetRestoreFolder();
    WriteLogRecord(0, kSeverityError, "a record");
    umask(umaskBefore);

    const std::vector<std::string> made = {
        P("a"), P("a\\b"), P("a\\b\\written.txt"), P("a\\appended.txt"), P("a\\replaced.txt"),
        P("a\\copied.txt"), P("a\\joined.txt"), P("made"), RestapiSandbox::kRestoreFolder,
        RestapiSandbox::kLogFolder, std::string(RestapiSandbox::kLogFolder) + "\\" +
                                        RestapiSandbox::kAppLogName};
    for (const std::string& path : made) {
        struct stat facts {};
        ASSERT_EQ(stat(sandbox_.Host().HostPath(path).c_str(), &facts), 0) << path;
        // The mask 077 covers all rights of group and others. A file made with the usual 0666
        // would end up as 0644 under this umask and leave 044 here, while 0600 leaves 0.
        EXPECT_EQ(facts.st_mode & 077, 0u) << path << " " << std::oct << facts.st_mode;
    }
}

TEST_F(FileUtilsTest, AppendsOneFileToAnother) {
    Make("part1", "first ");
    Make("part2", "second");
    EXPECT_EQ(FileUtils::AppendFileWithFile(WP("part2"), WP("part1"), nullptr, 0), 0);
    EXPECT_EQ(Read("part1"), "first second");
    // A target that does not exist is created. The return value is an errno, with 0 for success.
    EXPECT_EQ(FileUtils::AppendFileWithFile(WP("part2"), WP("fresh"), nullptr, 0), 0);
    EXPECT_EQ(Read("fresh"), "second");
    std::u16string failing;
    EXPECT_EQ(FileUtils::AppendFileWithFile(WP("missing"), WP("part1"), &failing, 0), ENOENT);
    // The failing path tells which side went wrong: the source when it cannot be opened, the
    // target when the disk is full, as the next test shows.
    EXPECT_EQ(failing, WP("missing"));
}

TEST_F(FileUtilsTest, ReportsAnAppendThatRanOutOfDisk) {
    Make("part1", "first ");
    Make("part2", "second");
    QvFaultyFileSystem fs;
    fs.FillDiskAfter(2);
    std::u16string failing;
    EXPECT_EQ(FileUtils::AppendFileWithFile(WP("part2"), WP("part1"), &failing, 0), ENOSPC);
    EXPECT_EQ(failing, WP("part1"));
}

TEST_F(FileUtilsTest, SetsTimesBeyond2038) {
    Make("t.txt", "t");
    // 2100-01-01 00:00:00.123 GMT: the milliseconds are dropped.
    EXPECT_TRUE(FileUtils::SetFileTimes(WP("t.txt"), 4102444800123, 4102444800123, 0));
    QvHostFileFacts facts;
    ASSERT_TRUE(QvFileSystem::Current()->GetFacts(P("t.txt"), &facts));
    EXPECT_EQ(facts.modifiedMillis, 4102444800000);
    EXPECT_TRUE(FileUtils::SetFileTimes(WP("t.txt"), 1700000000123, 1700000000123, 0));
    ASSERT_TRUE(QvFileSystem::Current()->GetFacts(P("t.txt"), &facts));
    EXPECT_EQ(facts.modifiedMillis, 1700000000000);
    EXPECT_FALSE(FileUtils::SetFileTimes(WP("missing.txt"), 0, 0, 0));
    EXPECT_NE(Log().find("WARNING"), std::string::npos);
    EXPECT_NE(Log().find("failed to change timstamp file C:\\work\\missing.txt"),
              std::string::npos);
}

TEST_F(FileUtilsTest, TellsSizes) {
    Make("five", "12345");
    EXPECT_EQ(FileUtils::TryGetSize(WP("five")), 5);
    EXPECT_EQ(FileUtils::GetSize(WP("five")), 5u);
    // A missing file gives -1 without a record. GetSize returns 0 for it, the same as for an empty
    // file, so there the log record is what tells them apart.
    EXPECT_EQ(FileUtils::TryGetSize(WP("none")), -1);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(FileUtils::GetSize(WP("none")), 0u);
    EXPECT_NE(Log().find("failed to open file C:\\work\\none, exception: "), std::string::npos);
}

// The tail (process id and a time) is made once per process, at the first
// name a test asked for: its time is that test's.
TEST_F(FileUtilsTest, NamesUniqueTemporaryFiles) {
    const std::string first = FileUtils::MakeUniqueTempFilePath("port_");
    const std::string head = "C:\\Windows\\Temp\\port_20240229_123456";
    // An ASSERT, because the tail is cut off behind this head and would mean nothing if the head
    // were different.
    ASSERT_EQ(first.substr(0, head.size()), head);
    const std::string tail = first.substr(head.size());
    EXPECT_TRUE(std::regex_match(
        tail, std::regex("_" + RestapiSandbox::ProcessIdText() + "_0x[0-9a-f]{16}\\.xml")))
        << tail;
    // Occupying the first name forces another one. The time part moves on by a second, from 123456
    // to 123457, while the tail stays the same.
    ASSERT_TRUE(sandbox_.Write(first, "taken"));
    const std::string second = FileUtils::MakeUniqueTempFilePath("port_");
    EXPECT_EQ(second, "C:\\Windows\\Temp\\port_20240229_123457" + tail);
    EXPECT_EQ(FileUtils::MakeUniqueTempFilePath(nullptr).substr(16, 15), "20240229_123457");
}

TEST_F(FileUtilsTest, FindsTheClientsFolders) {
    AppPaths& paths = AppPaths::Instance();
    // The data and install folders come with a closing separator, whereas the log folder has none,
    // so code that appends a name has to know which kind it holds.
    EXPECT_EQ(paths.GetDataFolder(), W(std::string(RestapiSandbox::kDataFolder) + "\\"));
    EXPECT_EQ(paths.GetRestoreFolder(), W(RestapiSandbox::kRestoreFolder));
    EXPECT_EQ(paths.GetLogFolder(), W(RestapiSandbox::kLogFolder));
    // The restore and log folders must exist once they have been asked for, so callers can write
    // into them without creating them first.
    EXPECT_TRUE(FileUtils::Exists(paths.GetRestoreFolder()));
    EXPECT_TRUE(FileUtils::Exists(paths.GetLogFolder()));
    EXPECT_EQ(paths.GetInstallFolder(), u"C:\\Program Files\\Quorvane\\");
}

}  // namespace
}  // namespace restapipp
