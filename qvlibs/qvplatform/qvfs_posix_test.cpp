// The host file system: Windows share modes among the suite's handles, links
// as reparse points, the read-only attribute, the safe create and moves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qvfs.h"
#include "qvhandovermove.h"
#include "qvsandbox.h"
#include "qvsyscallrefusal.h"
#include "qvwinerror.h"

namespace fs = std::filesystem;

namespace {

class QvPosixFileSystemTest : public ::testing::Test {
protected:
    QvFileSystem* Fs() { return QvFileSystem::Default(); }
    std::string Host(const std::string& path) { return sandbox_.HostPath(path); }
    int OpenOrFail(const std::string& path, QvOpenMode mode) {
        int handle = -1;
        if (!Fs()->Open(path, mode, QvHostRights::kDefault, &handle)) {
            return -static_cast<int>(QvFileSystem::LastError());
        }
        return handle;
    }

    QvSandbox sandbox_;
};

TEST_F(QvPosixFileSystemTest, ReadersAndWritersOfOneFileExcludeEachOther) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\f.txt", "data"));
    struct Case {
        QvOpenMode first;
        QvOpenMode second;
        bool secondOpens;
    };
    const Case cases[] = {
        {QvOpenMode::kRead, QvOpenMode::kRead, true},
        {QvOpenMode::kWriteAppend, QvOpenMode::kWriteAppend, true},
        {QvOpenMode::kRead, QvOpenMode::kWriteAppend, false},
        {QvOpenMode::kRead, QvOpenMode::kWriteTruncate, false},
        {QvOpenMode::kWriteAppend, QvOpenMode::kRead, false},
        {QvOpenMode::kCreateAlways, QvOpenMode::kRead, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(sandbox_.WriteFile("C:\\f.txt", "data"));
        int first = OpenOrFail("C:\\f.txt", c.first);
        ASSERT_GE(first, 0);
        int second = OpenOrFail("C:\\f.txt", c.second);
        EXPECT_EQ(second >= 0, c.secondOpens)
            << static_cast<int>(c.first) << "/" << static_cast<int>(c.second);
        if (second >= 0) {
            Fs()->Close(second);
        } else {
            EXPECT_EQ(second, -32);
        }
        Fs()->Close(first);
        // A refused truncating open has not emptied the file.
        if (c.first == QvOpenMode::kRead) {
            EXPECT_EQ(sandbox_.ReadFile("C:\\f.txt"), "data");
        }
    }
    // Once the writer is closed the file reads again.
    int reader = OpenOrFail("C:\\f.txt", QvOpenMode::kRead);
    EXPECT_GE(reader, 0);
    Fs()->Close(reader);
}

TEST_F(QvPosixFileSystemTest, TheShareModesHoldAcrossProcesses) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\shared.txt", "data"));
    int writer = OpenOrFail("C:\\shared.txt", QvOpenMode::kWriteAppend);
    ASSERT_GE(writer, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int handle = -1;
        bool opened = QvFileSystem::Default()->Open("C:\\shared.txt", QvOpenMode::kRead,
                                                    QvHostRights::kDefault, &handle);
        _exit(!opened && QvFileSystem::LastError() == 32 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Fs()->Close(writer);
}

TEST_F(QvPosixFileSystemTest, FactsOfLinksMountPointsAndHardLinks) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\d\\file.txt", "12345"));
    fs::create_directory_symlink(Host("C:\\d"), Host("C:\\dirlink"));
    fs::create_symlink(Host("C:\\d\\file.txt"), Host("C:\\filelink"));
    fs::create_symlink(Host("C:\\nowhere"), Host("C:\\dangling"));
    fs::create_hard_link(Host("C:\\d\\file.txt"), Host("C:\\hard.txt"));
    struct Case {
        const char* path;
        bool directory;
        bool reparse;
        int64_t size;
        int32_t links;
    };
    const Case cases[] = {
        {"C:\\d", true, false, 0, -1},        {"C:\\d\\file.txt", false, false, 5, 2},
        {"C:\\dirlink", true, true, 0, -1},   {"C:\\filelink", false, true, 0, -1},
        {"C:\\dangling", false, true, 0, -1}, {"C:\\", true, false, 0, -1},
    };
    for (const Case& c : cases) {
        QvHostFileFacts facts;
        ASSERT_TRUE(Fs()->GetFacts(c.path, &facts)) << c.path;
        EXPECT_EQ(facts.isDirectory, c.directory) << c.path;
        EXPECT_EQ(facts.isReparsePoint, c.reparse) << c.path;
        EXPECT_EQ(facts.sizeInBytes, c.size) << c.path;
        if (c.links > 0) {
            EXPECT_EQ(facts.numberOfLinks, c.links) << c.path;
        }
        EXPECT_LE(facts.creationMillis, facts.modifiedMillis + 1000) << c.path;
    }
    QvHostFileFacts facts;
    EXPECT_FALSE(Fs()->GetFacts("C:\\missing", &facts));
    EXPECT_EQ(QvFileSystem::LastError(), 2u);
    EXPECT_FALSE(Fs()->GetFacts("C:\\missing\\below", &facts));
    EXPECT_EQ(QvFileSystem::LastError(), 3u);
}

TEST_F(QvPosixFileSystemTest, ReadOnlyIsTheOwnerWriteBit) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\ro.txt", "x"));
    ASSERT_TRUE(Fs()->SetReadOnly("C:\\ro.txt", true));
    QvHostFileFacts facts;
    ASSERT_TRUE(Fs()->GetFacts("C:\\ro.txt", &facts));
    EXPECT_TRUE(facts.isReadOnly);
    EXPECT_EQ(fs::status(Host("C:\\ro.txt")).permissions() & fs::perms::owner_write,
              fs::perms::none);
    EXPECT_EQ(OpenOrFail("C:\\ro.txt", QvOpenMode::kWriteAppend), -5);
    EXPECT_FALSE(Fs()->DeleteFile("C:\\ro.txt"));
    EXPECT_EQ(QvFileSystem::LastError(), 5u);
    ASSERT_TRUE(Fs()->SetReadOnly("C:\\ro.txt", false));
    EXPECT_TRUE(Fs()->DeleteFile("C:\\ro.txt"));
}

TEST_F(QvPosixFileSystemTest, AFileMadeUnderAProgramNameCanBeRun) {
    const struct {
        const char* path;
        QvHostRights rights;
        mode_t mode;
    } cases[] = {
        {"C:\\copy\\qvfetch_thread00.exe", QvHostRights::kSuite, 0755},
        {"C:\\copy\\QVFETCH_THREAD01.EXE", QvHostRights::kOwnerOnly, 0700},
        {"C:\\copy\\notes.txt", QvHostRights::kSuite, 0644},
        {"C:\\copy\\exe", QvHostRights::kSuite, 0644},
    };
    ASSERT_TRUE(fs::create_directories(Host("C:\\copy")));
    for (const auto& c : cases) {
        int handle = -1;
        ASSERT_TRUE(Fs()->Open(c.path, QvOpenMode::kCreateNewSafely, c.rights, &handle)) << c.path;
        Fs()->Close(handle);
        struct stat st {};
        ASSERT_EQ(stat(Host(c.path).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode) << c.path;
    }
}

// A flag file is taken (deleted) by the program waiting for it as soon as it
// appears, often before its maker has finished opening it: the maker's
// create must still succeed.
TEST_F(QvPosixFileSystemTest, SafeCreateOfAFileTakenAtOnceByAnotherProgramSucceeds) {
    ASSERT_TRUE(fs::create_directories(Host("C:\\flags")));
    const std::string flag = Host("C:\\flags\\start_flag.txt");
    std::atomic<bool> done{false};
    std::thread taker([&] {
        while (!done.load()) {
            unlink(flag.c_str());
        }
    });
    int failures = 0;
    int lastError = 0;
    for (int i = 0; i < 3000; ++i) {
        int handle = -1;
        if (Fs()->Open("C:\\flags\\start_flag.txt", QvOpenMode::kCreateNewSafely,
                       QvHostRights::kDefault, &handle)) {
            uint64_t written = 0;
            EXPECT_TRUE(Fs()->Write(handle, "12", 2, &written));
            Fs()->Close(handle);
        } else if (QvFileSystem::LastError() != ERROR_FILE_EXISTS) {
            ++failures;
            lastError = static_cast<int>(QvFileSystem::LastError());
        }
    }
    done = true;
    taker.join();
    EXPECT_EQ(failures, 0) << "last error " << lastError;
}

TEST_F(QvPosixFileSystemTest, SafeCreateRefusesExistingFilesAndLinksOnTheWay) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\exists.txt", "x"));
    EXPECT_EQ(OpenOrFail("C:\\exists.txt", QvOpenMode::kCreateNewSafely), -80);
    fs::create_directories(Host("C:\\real"));
    fs::create_directory_symlink(Host("C:\\real"), Host("C:\\via"));
    EXPECT_EQ(OpenOrFail("C:\\via\\new.txt", QvOpenMode::kCreateNewSafely), -5);
    EXPECT_FALSE(fs::exists(Host("C:\\real\\new.txt")));
    int handle = OpenOrFail("C:\\real\\new.txt", QvOpenMode::kCreateNewSafely);
    EXPECT_GE(handle, 0);
    Fs()->Close(handle);
    // "." and ".." in the path asked are not links.
    handle = OpenOrFail("C:\\real\\.\\..\\real\\other.txt", QvOpenMode::kCreateNewSafely);
    EXPECT_GE(handle, 0);
    Fs()->Close(handle);
}

// Files and folders made below a folder are reached level by level from it,
// never through a link, and only by plain names.
TEST_F(QvPosixFileSystemTest, FilesBeneathAFolderStayBeneathIt) {
    ASSERT_TRUE(Fs()->MakeDirectory("C:\\dest", QvHostRights::kSuite));
    int handle = -1;
    ASSERT_TRUE(Fs()->CreateFileBeneath("C:\\dest", "a\\b\\c.txt", QvHostRights::kSuite, &handle));
    uint64_t written = 0;
    ASSERT_TRUE(Fs()->Write(handle, "abc", 3, &written));
    Fs()->Close(handle);
    EXPECT_EQ(sandbox_.ReadFile("C:\\dest\\a\\b\\c.txt"), "abc");
    EXPECT_EQ(fs::status(Host("C:\\dest\\a\\b")).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    // Opened again: emptied.
    ASSERT_TRUE(Fs()->CreateFileBeneath("C:\\dest", "a\\b\\c.txt", QvHostRights::kSuite, &handle));
    Fs()->Close(handle);
    EXPECT_EQ(sandbox_.ReadFile("C:\\dest\\a\\b\\c.txt"), "");
    EXPECT_TRUE(Fs()->MakeDirectoriesBeneath("C:\\dest", "x\\y", QvHostRights::kSuite));
    EXPECT_TRUE(fs::is_directory(Host("C:\\dest\\x\\y")));

    ASSERT_TRUE(sandbox_.WriteFile("C:\\outside\\c.txt", "outside"));
    fs::create_directory_symlink(Host("C:\\outside"), Host("C:\\dest\\link"));
    fs::create_symlink(Host("C:\\outside\\c.txt"), Host("C:\\dest\\file-link.txt"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\dest\\ro.txt", "ro"));
    ASSERT_TRUE(Fs()->SetReadOnly("C:\\dest\\ro.txt", true));
    struct Case {
        const char* relative;
        uint32_t error;
    } cases[] = {
        {"link\\c.txt", 5},     {"link\\new\\d.txt", 5}, {"file-link.txt", 5},
        {"ro.txt", 5},          {"a\\..\\..\\c.txt", 123}, {"a\\\\c.txt", 123},
        {".\\c.txt", 123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_FALSE(Fs()->CreateFileBeneath("C:\\dest", c.relative, QvHostRights::kSuite, &handle));
        EXPECT_EQ(QvFileSystem::LastError(), c.error);
    }
    EXPECT_FALSE(Fs()->MakeDirectoriesBeneath("C:\\dest", "link\\deeper", QvHostRights::kSuite));
    EXPECT_FALSE(fs::exists(Host("C:\\outside\\deeper")));
    EXPECT_FALSE(fs::exists(Host("C:\\outside\\new")));
    EXPECT_EQ(sandbox_.ReadFile("C:\\outside\\c.txt"), "outside");
    EXPECT_EQ(sandbox_.ReadFile("C:\\dest\\ro.txt"), "ro");
}

// A file written new beneath a folder is made under a name of its own and
// moved over the final name: an existing file (another user's, writable by
// everyone) is replaced, never written into; a link, a folder or a
// read-only file at the final name stays; a fill that fails leaves nothing
// behind; and a folder of the path swapped for a link while the file is
// written gets nothing through the link.
TEST_F(QvPosixFileSystemTest, AFileWrittenNewBeneathAFolderReplacesAndNeverWritesInto) {
    ASSERT_TRUE(Fs()->MakeDirectory("C:\\dest", QvHostRights::kSuite));
    auto write = [&](const std::string& relative, const std::string& data) {
        return Fs()->WriteNewFileBeneath(
            "C:\\dest", relative, QvHostRights::kDefault,
            [&](int handle) {
                uint64_t done = 0;
                return Fs()->Write(handle, data.data(), data.size(), &done) && done == data.size();
            },
            "");
    };
    ASSERT_TRUE(write("a\\b\\new.txt", "new"));
    EXPECT_EQ(sandbox_.ReadFile("C:\\dest\\a\\b\\new.txt"), "new");

    ASSERT_TRUE(sandbox_.WriteFile("C:\\dest\\theirs.txt", "theirs"));
    const std::string theirs = Host("C:\\dest\\theirs.txt");
    ASSERT_EQ(chmod(theirs.c_str(), 0666), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    }
    struct stat before {};
    ASSERT_EQ(stat(theirs.c_str(), &before), 0);
    const int oldFile = open(theirs.c_str(), O_RDONLY);  // the old file, kept open
    ASSERT_GE(oldFile, 0);
    ASSERT_TRUE(write("theirs.txt", "restored"));
    struct stat after {};
    ASSERT_EQ(stat(theirs.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the old file was written into";
    EXPECT_EQ(after.st_uid, geteuid());
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(after.st_mode & 07777, 0666 & ~mask) << "the new file has the default rights";
    char old[16] = {};
    EXPECT_EQ(pread(oldFile, old, sizeof old, 0), 6);
    EXPECT_EQ(std::string(old), "theirs") << "the old file's bytes were changed";
    close(oldFile);
    EXPECT_EQ(sandbox_.ReadFile("C:\\dest\\theirs.txt"), "restored");

    ASSERT_TRUE(sandbox_.WriteFile("C:\\outside\\c.txt", "outside"));
    fs::create_directory_symlink(Host("C:\\outside"), Host("C:\\dest\\link"));
    fs::create_symlink(Host("C:\\outside\\c.txt"), Host("C:\\dest\\file-link.txt"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\dest\\folder.txt\\keep.txt", "keep"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\dest\\ro.txt", "ro"));
    ASSERT_TRUE(Fs()->SetReadOnly("C:\\dest\\ro.txt", true));
    for (const char* relative : {"link\\c.txt", "file-link.txt", "folder.txt", "ro.txt"}) {
        SCOPED_TRACE(relative);
        EXPECT_FALSE(write(relative, "x"));
        EXPECT_EQ(QvFileSystem::LastError(), 5u);
    }
    EXPECT_EQ(sandbox_.ReadFile("C:\\outside\\c.txt"), "outside");
    EXPECT_TRUE(fs::is_symlink(Host("C:\\dest\\file-link.txt")));
    EXPECT_EQ(sandbox_.ReadFile("C:\\dest\\folder.txt\\keep.txt"), "keep");
    EXPECT_EQ(sandbox_.ReadFile("C:\\dest\\ro.txt"), "ro");

    EXPECT_FALSE(Fs()->WriteNewFileBeneath(
        "C:\\dest", "a\\b\\new.txt", QvHostRights::kDefault,
        [](int) {
            QvFileSystem::SetLastError(112);
            return false;
        },
        ""));
    EXPECT_EQ(QvFileSystem::LastError(), 112u) << "the fill's own error";
    EXPECT_EQ(sandbox_.ReadFile("C:\\dest\\a\\b\\new.txt"), "new");

    // The folder is swapped for a link to the outside while the file is
    // written: the file is moved into place through the folder it was
    // made in, and nothing reaches the outside.
    ASSERT_TRUE(Fs()->WriteNewFileBeneath(
        "C:\\dest", "media\\large.bin", QvHostRights::kDefault,
        [&](int handle) {
            uint64_t done = 0;
            fs::rename(Host("C:\\dest\\media"), Host("C:\\dest\\media.old"));
            fs::create_directory_symlink(Host("C:\\outside"), Host("C:\\dest\\media"));
            return Fs()->Write(handle, "large", 5, &done);
        },
        ""));
    EXPECT_FALSE(fs::exists(Host("C:\\outside\\large.bin")));
    EXPECT_EQ(sandbox_.ReadFile("C:\\dest\\media.old\\large.bin"), "large");
    for (const auto& entry : fs::recursive_directory_iterator(Host("C:\\dest"))) {
        EXPECT_EQ(entry.path().filename().string().rfind(".qvnew-", 0), std::string::npos)
            << "a temporary file was left: " << entry.path();
    }
}

// A writer that may be killed while it fills names its temporary: what a
// killed run left under that name is cleared away when the file is written
// again, or removed by its name alone; a link there goes, never what it
// points to, and a folder there stays.
TEST_F(QvPosixFileSystemTest, AWritersOwnTemporaryNameCanBeFoundAgainAndCleared) {
    ASSERT_TRUE(Fs()->MakeDirectory("C:\\dest", QvHostRights::kSuite));
    auto write = [&](const std::string& relative, const std::string& temporary, const std::string& data,
                     std::string* seen) {
        return Fs()->WriteNewFileBeneath(
            "C:\\dest", relative, QvHostRights::kDefault,
            [&](int handle) {
                if (seen != nullptr)
                    *seen = sandbox_.ReadFile("C:\\dest\\sub\\" + temporary);
                uint64_t done = 0;
                return Fs()->Write(handle, data.data(), data.size(), &done) && done == data.size();
            },
            temporary);
    };
    // A killed run's temporary, half written.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\dest\\sub\\.qvnew-0123456789abcdef", "half"));
    std::string seen = "?";
    ASSERT_TRUE(write("sub\\f.txt", ".qvnew-0123456789abcdef", "whole", &seen));
    EXPECT_EQ(seen, "") << "the temporary was filled afresh, not after the leftover";
    EXPECT_EQ(sandbox_.ReadFile("C:\\dest\\sub\\f.txt"), "whole");
    EXPECT_FALSE(fs::exists(Host("C:\\dest\\sub\\.qvnew-0123456789abcdef")));

    // A link under the name: the link goes, its target stays.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\outside\\keep.txt", "keep"));
    fs::create_symlink(Host("C:\\outside\\keep.txt"), Host("C:\\dest\\sub\\.qvnew-link"));
    ASSERT_TRUE(write("sub\\g.txt", ".qvnew-link", "g", nullptr));
    EXPECT_EQ(sandbox_.ReadFile("C:\\outside\\keep.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(Host("C:\\dest\\sub\\.qvnew-link")));

    // A folder under the name is refused, and stays.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\dest\\sub\\.qvnew-folder\\inside.txt", "inside"));
    EXPECT_FALSE(write("sub\\h.txt", ".qvnew-folder", "h", nullptr));
    EXPECT_EQ(QvFileSystem::LastError(), 5u);
    EXPECT_EQ(sandbox_.ReadFile("C:\\dest\\sub\\.qvnew-folder\\inside.txt"), "inside");
    EXPECT_FALSE(fs::exists(Host("C:\\dest\\sub\\h.txt")));

    // Only a plain name beginning with "." is a temporary's name.
    for (const char* bad : {"plain", ".", "..", ".a\\b", ".a/b", ".a b", ".\xc3\xa9"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(write("sub\\i.txt", bad, "i", nullptr));
        EXPECT_EQ(QvFileSystem::LastError(), 123u);
    }
    EXPECT_FALSE(fs::exists(Host("C:\\dest\\sub\\i.txt")));

    // Removal by name: a file, a link itself; a folder is refused; a
    // missing name gives 2 and a missing folder 3; no link in the path is
    // followed.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\dest\\sub\\.qvnew-left", "left"));
    EXPECT_TRUE(Fs()->RemoveFileBeneath("C:\\dest", "sub\\.qvnew-left"));
    EXPECT_FALSE(fs::exists(Host("C:\\dest\\sub\\.qvnew-left")));
    fs::create_symlink(Host("C:\\outside\\keep.txt"), Host("C:\\dest\\sub\\.qvnew-link2"));
    EXPECT_TRUE(Fs()->RemoveFileBeneath("C:\\dest", "sub\\.qvnew-link2"));
    EXPECT_EQ(sandbox_.ReadFile("C:\\outside\\keep.txt"), "keep");
    EXPECT_FALSE(Fs()->RemoveFileBeneath("C:\\dest", "sub\\.qvnew-folder"));
    EXPECT_EQ(QvFileSystem::LastError(), 5u);
    EXPECT_FALSE(Fs()->RemoveFileBeneath("C:\\dest", "sub\\.qvnew-none"));
    EXPECT_EQ(QvFileSystem::LastError(), 2u);
    EXPECT_FALSE(Fs()->RemoveFileBeneath("C:\\dest", "nowhere\\.qvnew-none"));
    EXPECT_EQ(QvFileSystem::LastError(), 3u);
    fs::create_directory_symlink(Host("C:\\outside"), Host("C:\\dest\\out"));
    EXPECT_FALSE(Fs()->RemoveFileBeneath("C:\\dest", "out\\keep.txt"));
    EXPECT_EQ(sandbox_.ReadFile("C:\\outside\\keep.txt"), "keep");
}

// A sync names every path it could not use: one that names nothing, a link
// or a pipe.
TEST_F(QvPosixFileSystemTest, ASyncNamesThePathsItCouldNotUse) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\s\\file.txt", "f"));
    fs::create_symlink(Host("C:\\s\\file.txt"), Host("C:\\s\\link.txt"));
    ASSERT_EQ(mkfifo(Host("C:\\s\\pipe").c_str(), 0600), 0);
    std::vector<std::string> unsynced;
    EXPECT_TRUE(Fs()->SyncFileSystemsOf({"C:\\s\\file.txt", "C:\\s"}, &unsynced));
    EXPECT_TRUE(unsynced.empty());
    EXPECT_FALSE(Fs()->SyncFileSystemsOf(
        {"C:\\s\\file.txt", "C:\\s\\missing.txt", "C:\\s\\link.txt", "C:\\s\\pipe"}, &unsynced));
    EXPECT_EQ(unsynced, (std::vector<std::string>{"C:\\s\\missing.txt", "C:\\s\\link.txt", "C:\\s\\pipe"}));
}

// A file another user may put in a folder is read only when it is a plain
// file of one name reached through no link; a pipe in its place is refused
// at once, not waited on.
TEST_F(QvPosixFileSystemTest, ReadsBeneathAFolderOnlyPlainFilesReachedThroughNoLink) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\data\\reports\\state.xml", "state"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\secret\\key.txt", "secret"));
    int handle = -1;
    ASSERT_TRUE(Fs()->OpenFileBeneathForReading("C:\\data", "reports\\state.xml", &handle));
    char bytes[16] = {};
    uint64_t got = 0;
    ASSERT_TRUE(Fs()->Read(handle, bytes, sizeof bytes, &got));
    Fs()->Close(handle);
    EXPECT_EQ(std::string(bytes, got), "state");

    fs::create_symlink(Host("C:\\secret\\key.txt"), Host("C:\\data\\flag.xml"));
    fs::create_directory_symlink(Host("C:\\secret"), Host("C:\\data\\linked"));
    fs::create_hard_link(Host("C:\\secret\\key.txt"), Host("C:\\data\\hard.xml"));
    ASSERT_EQ(mkfifo(Host("C:\\data\\pipe.xml").c_str(), 0600), 0);
    fs::create_directories(Host("C:\\data\\folder.xml"));
    struct Case {
        const char* relative;
        uint32_t error;
    } cases[] = {
        {"flag.xml", 5},       {"linked\\key.txt", 5},
        {"hard.xml", 5},       {"pipe.xml", 5},
        {"folder.xml", 5},     {"missing.xml", 2},
        {"nowhere\\x.xml", 3}, {"..\\secret\\key.txt", 123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_FALSE(Fs()->OpenFileBeneathForReading("C:\\data", c.relative, &handle));
        EXPECT_EQ(QvFileSystem::LastError(), c.error);
    }
}

TEST_F(QvPosixFileSystemTest, WritesReadsAndMoves) {
    int handle = -1;
    ASSERT_TRUE(Fs()->Open("C:\\m.tmp", QvOpenMode::kCreateAlways, QvHostRights::kSuite, &handle));
    uint64_t done = 0;
    ASSERT_TRUE(Fs()->Write(handle, "hello world", 11, &done));
    EXPECT_EQ(done, 11u);
    EXPECT_TRUE(Fs()->Sync(handle));
    Fs()->Close(handle);
    ASSERT_TRUE(sandbox_.WriteFile("C:\\m.xml", "old"));
    EXPECT_TRUE(Fs()->Move("C:\\m.tmp", "C:\\m.xml"));
    EXPECT_EQ(sandbox_.ReadFile("C:\\m.xml"), "hello world");

    ASSERT_TRUE(Fs()->Open("C:\\m.xml", QvOpenMode::kRead, QvHostRights::kDefault, &handle));
    ASSERT_TRUE(Fs()->Seek(handle, 6));
    char buffer[16] = {};
    ASSERT_TRUE(Fs()->Read(handle, buffer, sizeof buffer, &done));
    EXPECT_EQ(std::string(buffer, done), "world");
    Fs()->Close(handle);

    fs::create_directories(Host("C:\\adir"));
    EXPECT_FALSE(Fs()->Move("C:\\m.xml", "C:\\adir"));
    EXPECT_FALSE(Fs()->Move("C:\\none", "C:\\m.xml"));
    EXPECT_EQ(QvFileSystem::LastError(), 2u);
}

// The move of a hand-over file leaves the sync out and keeps every rule of
// the synced move: it replaces a file in one step and refuses what Move
// refuses.
TEST_F(QvPosixFileSystemTest, AHandOverMoveKeepsTheRulesOfAMove) {
    const struct {
        const char* name;
        std::function<bool(const std::string&, const std::string&)> move;
    } moves[] = {{"Move", [this](const std::string& from,
                                 const std::string& to) { return Fs()->Move(from, to); }},
                 {"QvMoveHandOverFile", QvMoveHandOverFile}};
    fs::create_directories(Host("C:\\adir"));
    for (const auto& m : moves) {
        SCOPED_TRACE(m.name);
        ASSERT_TRUE(sandbox_.WriteFile("C:\\h.tmp", "new"));
        ASSERT_TRUE(sandbox_.WriteFile("C:\\h.xml", "old"));
        EXPECT_TRUE(m.move("C:\\h.tmp", "C:\\h.xml"));
        EXPECT_EQ(sandbox_.ReadFile("C:\\h.xml"), "new");
        EXPECT_FALSE(fs::exists(Host("C:\\h.tmp")));

        EXPECT_FALSE(m.move("C:\\h.xml", "C:\\adir"));
        EXPECT_FALSE(m.move("C:\\none", "C:\\h.xml"));
        EXPECT_EQ(QvFileSystem::LastError(), 2u);

        ASSERT_TRUE(sandbox_.WriteFile("C:\\h.tmp", "newer"));
        ASSERT_TRUE(Fs()->SetReadOnly("C:\\h.xml", true));
        EXPECT_FALSE(m.move("C:\\h.tmp", "C:\\h.xml"));
        EXPECT_EQ(QvFileSystem::LastError(), 5u);
        ASSERT_TRUE(Fs()->SetReadOnly("C:\\h.xml", false));
        fs::remove(Host("C:\\h.tmp"));
    }
}

TEST_F(QvPosixFileSystemTest, AMoveAcrossFileSystemsCopiesSyncsAndRemovesTheSource) {
    char pattern[] = "/dev/shm/qvfs_test.XXXXXX";
    struct stat shm;
    struct stat sandbox;
    if (stat("/dev/shm", &shm) != 0 || stat(sandbox_.Root().c_str(), &sandbox) != 0 ||
        shm.st_dev == sandbox.st_dev || mkdtemp(pattern) == nullptr) {
        GTEST_SKIP() << "no second file system to move across";
    }
    qvhost::QvDrive e;
    e.letter = 'E';
    e.hostFolder = pattern;
    sandbox_.AddDrive(e);
    ASSERT_TRUE(sandbox_.WriteFile("C:\\across.bin", std::string(3 << 20, 'a')));
    ASSERT_TRUE(sandbox_.WriteFile("E:\\across.bin", "old"));
    EXPECT_TRUE(Fs()->Move("C:\\across.bin", "E:\\across.bin"));
    EXPECT_EQ(sandbox_.ReadFile("E:\\across.bin"), std::string(3 << 20, 'a'));
    EXPECT_FALSE(fs::exists(Host("C:\\across.bin")));
    // Nothing is left beside the destination.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(pattern)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    fs::remove_all(pattern);
}

TEST_F(QvPosixFileSystemTest, FoldersAndListings) {
    EXPECT_TRUE(Fs()->MakeDirectory("C:\\new", QvHostRights::kSuite));
    EXPECT_FALSE(Fs()->MakeDirectory("C:\\new", QvHostRights::kSuite));
    EXPECT_EQ(QvFileSystem::LastError(), 183u);
    EXPECT_FALSE(Fs()->MakeDirectory("C:\\no\\such", QvHostRights::kSuite));
    EXPECT_EQ(QvFileSystem::LastError(), 3u);
    ASSERT_TRUE(sandbox_.WriteFile("C:\\new\\a.txt", "abc"));
    fs::create_symlink(Host("C:\\new\\a.txt"), Host("C:\\new\\link"));
    std::vector<QvHostDirEntry> entries;
    ASSERT_TRUE(Fs()->ListDirectory("C:\\new", &entries));
    ASSERT_EQ(entries.size(), 2u);
    for (const QvHostDirEntry& entry : entries) {
        EXPECT_EQ(entry.facts.isReparsePoint, entry.name == "link") << entry.name;
        EXPECT_EQ(entry.facts.sizeInBytes, entry.name == "a.txt" ? 3 : 0) << entry.name;
    }
    EXPECT_FALSE(Fs()->RemoveDirectory("C:\\new"));
    EXPECT_EQ(QvFileSystem::LastError(), 145u);
    EXPECT_FALSE(Fs()->ListDirectory("C:\\new\\a.txt", &entries));
    EXPECT_EQ(QvFileSystem::LastError(), 3u);
    EXPECT_FALSE(Fs()->ListDirectory("C:\\missing", &entries));
    EXPECT_EQ(QvFileSystem::LastError(), 3u);
}

// A disk that refuses the facts of a folder's entries: the listing fails
// instead of leaving them out as if they had gone.
TEST_F(QvPosixFileSystemTest, AFolderWhoseEntriesCannotBeLookedAtIsNotListedEmpty) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\docs\\a.txt", "a"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\docs\\b.txt", "b"));
    fs::create_directories(Host("C:\\docs\\sub"));
    for (int error : {EIO, EACCES, ENOMEM}) {
        SCOPED_TRACE(error);
        EXPECT_EQ(QvRunWithSyscallRefused(SYS_statx, error,
                                          [] {
                                              std::vector<QvHostDirEntry> entries;
                                              const bool listed = QvFileSystem::Default()->ListDirectory(
                                                  "C:\\docs", &entries);
                                              const uint32_t why = QvFileSystem::LastError();
                                              return !listed && why != 2 && why != 3 ? 0 : 1;
                                          }),
                  0);
    }
    // Without the refusal every entry is there.
    std::vector<QvHostDirEntry> entries;
    ASSERT_TRUE(Fs()->ListDirectory("C:\\docs", &entries));
    EXPECT_EQ(entries.size(), 3u);
}

// A move is on the disk when it says so: a refused flush of the file fails
// it before the old file is replaced; a refused flush of the folder after
// the step fails it too. A flush the file system does not offer at all
// (some network and FUSE file systems answer EINVAL or EOPNOTSUPP for a
// folder) refuses nothing: the move is as durable as that file system makes
// any, and it stands.
TEST_F(QvPosixFileSystemTest, AMoveWhoseFlushIsRefusedIsNoMove) {
    struct Case {
        const char* name;
        long syscall;
        int error;
        bool moved;
        bool oldFileStays;
    } cases[] = {
        {"the file's flush refused", SYS_fdatasync, EIO, false, true},
        {"the folder's flush refused", SYS_fsync, EIO, false, false},
        {"the folder's flush refused for room", SYS_fsync, ENOSPC, false, false},
        {"no folder flush on this file system", SYS_fsync, EINVAL, true, false},
        {"folder flush not supported", SYS_fsync, EOPNOTSUPP, true, false},
        {"no file flush on this file system", SYS_fdatasync, EINVAL, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sandbox_.WriteFile("C:\\state.xml.tmp", "new"));
        ASSERT_TRUE(sandbox_.WriteFile("C:\\state.xml", "old"));
        EXPECT_EQ(QvRunWithSyscallRefused(c.syscall, c.error,
                                          [] {
                                              const bool moved = QvFileSystem::Default()->Move(
                                                  "C:\\state.xml.tmp", "C:\\state.xml");
                                              return moved ? 1 : 0;
                                          }),
                  c.moved ? 1 : 0);
        EXPECT_EQ(sandbox_.ReadFile("C:\\state.xml"), c.oldFileStays ? "old" : "new");
        EXPECT_EQ(fs::exists(Host("C:\\state.xml.tmp")), c.oldFileStays);
        fs::remove(Host("C:\\state.xml.tmp"));
    }
    ASSERT_TRUE(sandbox_.WriteFile("C:\\state.xml.tmp", "newest"));
    EXPECT_TRUE(Fs()->Move("C:\\state.xml.tmp", "C:\\state.xml"));
    EXPECT_EQ(sandbox_.ReadFile("C:\\state.xml"), "newest");
}

// A new file whose facts the disk refuses once it is made fails its safe
// create, and goes with it: no file of the writer's is left behind that
// nobody would remove (the disk refusing its facts, no delete could look
// at it either).
TEST_F(QvPosixFileSystemTest, ASafeCreateThatCannotLookAtItsNewFileRemovesIt) {
    for (const QvHostRights rights : {QvHostRights::kDefault, QvHostRights::kOwnerOnly}) {
        SCOPED_TRACE(static_cast<int>(rights));
        EXPECT_EQ(QvRunWithSyscallRefused(SYS_newfstatat, EIO,
                                          [rights] {
                                              int handle = -1;
                                              const bool opened = QvFileSystem::Default()->Open(
                                                  "C:\\state.xml.1.tmp",
                                                  QvOpenMode::kCreateNewSafely, rights, &handle);
                                              return opened ? 1 : 0;
                                          }),
                  0);
        EXPECT_FALSE(fs::exists(Host("C:\\state.xml.1.tmp")));
    }
}

}  // namespace
