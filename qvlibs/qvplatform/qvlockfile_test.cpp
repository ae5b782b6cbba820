/*
 * Runs the lock file functions on real files below a QvSandbox, whose HostPath gives the host file
 * behind a Windows path. A file created with the OS lock plays one with a live owner; a file
 * created without it plays one left behind, for which only the last-write time decides whether it
 * may be broken.
 */
#include "qvlockfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "qvsandbox.h"

namespace {

// Works out the time apart from the code under test, cutting nanoseconds down to whole
// milliseconds: 12 s and 345678901 ns give 12345.
int64_t ModMillisOfHostFile(const std::string& host) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        return 0;
    }
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

TEST(QvLockFileTest, ExclusiveCreateAdmitsExactlyOneCreator) {
    QvSandbox sandbox;
    const char* path = "C:\\locks\\a.lck";
    std::filesystem::create_directories(sandbox.HostPath("C:\\locks"));
    qvhost::LockFileHandle first = qvhost::CreateLockFileExclusively(path, true);
    ASSERT_NE(qvhost::kInvalidLockFile, first);
    // Both further attempts fail because something is at the path, whether or not they ask for the
    // OS lock.
    EXPECT_EQ(qvhost::kInvalidLockFile, qvhost::CreateLockFileExclusively(path, true));
    EXPECT_EQ(qvhost::kInvalidLockFile, qvhost::CreateLockFileExclusively(path, false));
    EXPECT_EQ(0u, std::filesystem::file_size(sandbox.HostPath(path)));
    qvhost::CloseLockFile(first);
}

TEST(QvLockFileTest, BreakingRefusesAFileHeldByALiveOwner) {
    QvSandbox sandbox;
    const char* path = "C:\\held.lck";
    qvhost::LockFileHandle owner = qvhost::CreateLockFileExclusively(path, true);
    ASSERT_NE(qvhost::kInvalidLockFile, owner);
    int64_t mod = qvhost::LockFileModMillis(path);
    // An flock belongs to the open file, not to the process, so the second open inside the
    // breaking call is refused even though this same process is the owner.
    EXPECT_EQ(qvhost::BreakLockResult::kHeldByLiveOwner, qvhost::BreakStaleLockFile(path, mod));
    EXPECT_TRUE(std::filesystem::exists(sandbox.HostPath(path)));
    // Closing does not alter the last-write time, so the value read earlier still matches below.
    qvhost::CloseLockFile(owner);
    // Once the owner is gone the same file can be broken.
    EXPECT_EQ(qvhost::BreakLockResult::kBroken, qvhost::BreakStaleLockFile(path, mod));
    EXPECT_FALSE(std::filesystem::exists(sandbox.HostPath(path)));
}

TEST(QvLockFileTest, BreakingLeavesAFileThatIsNoLongerTheStaleOne) {
    QvSandbox sandbox;
    const char* path = "C:\\replaced.lck";
    // No OS lock is held on this file, so the breaking call gets past the lock and the time
    // comparison decides.
    ASSERT_NE(qvhost::kInvalidLockFile, qvhost::CreateLockFileExclusively(path, false));
    int64_t judged = qvhost::LockFileModMillis(path) - 5000;  // the time seen when judging it stale
    EXPECT_EQ(qvhost::BreakLockResult::kChanged, qvhost::BreakStaleLockFile(path, judged));
    EXPECT_TRUE(std::filesystem::exists(sandbox.HostPath(path)));
    EXPECT_EQ(qvhost::BreakLockResult::kChanged,
              qvhost::BreakStaleLockFile("C:\\missing.lck", judged));
    // No side file is left behind.
    int files = 0;
    // A side name is the full path with a suffix, such as "replaced.lck.broken.<pid>.<n>", so a
    // leftover would be counted too.
    for (auto& entry : std::filesystem::directory_iterator(sandbox.DriveFolder('C'))) {
        files += entry.path().filename().string().find(".lck") != std::string::npos;
    }
    EXPECT_EQ(1, files);
}

TEST(QvLockFileTest, ModTimeIsTheHostFilesTime) {
    QvSandbox sandbox;
    const char* path = "C:\\t.lck";
    EXPECT_EQ(0, qvhost::LockFileModMillis(path));
    ASSERT_NE(qvhost::kInvalidLockFile, qvhost::CreateLockFileExclusively(path, false));
    EXPECT_EQ(ModMillisOfHostFile(sandbox.HostPath(path)), qvhost::LockFileModMillis(path));
}

}  // namespace
