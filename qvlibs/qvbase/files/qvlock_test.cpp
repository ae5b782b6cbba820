/*
 * Checks the lock from within one process, on a sandboxed drive whose clock counts sleeps instead
 * of waiting. Age, loss and replacement of a lock file are staged by setting its modification
 * time, and a crashed holder by a plain file that nobody holds an OS lock on. The file times come
 * from the real file system while the sandbox clock moves only when told to or when code sleeps,
 * so tests advance that clock to get past the refresh interval and alter file times to make a lock
 * old.
 */
#include "files/qvlock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "files/qvfile.h"
#include "qvsandbox.h"

namespace {

constexpr char kLock[] = "C:\\qvbackup\\lock_qvfileid_4_hour_lock.lck";

class QvLockTest : public ::testing::Test {
protected:
    // The folder has to be there first, because a grab does not create it and reports a missing
    // one as a fault.
    void SetUp() override { ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\qvbackup")); }
    QvSandbox sandbox_;
};

TEST_F(QvLockTest, GrabbingAFreeLockMakesAnEmptyFileWhoseTimeTheHandleKeeps) {
    QvLockHandle* handle = QvLock::GrabFileBasedLock(kLock, 14400, 0);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(0, QvFile::GetFileSizeInBytes(kLock));
    EXPECT_EQ(QvFile::GetModTimeMillis(kLock), handle->lockFileModTimeMillis);
    EXPECT_EQ(14400000, handle->staleLimitMillis);
    QvLock::ReleaseFileBasedLock(handle);
    EXPECT_FALSE(QvFile::FileExists(kLock));
}

TEST_F(QvLockTest, AHeldLockIsRefusedAfterTheDoublingWait) {
    QvLockHandle* holder = QvLock::GrabFileBasedLock(kLock, 14400, 0);
    ASSERT_NE(nullptr, holder);
    // For 60 seconds, nine doubling sleeps from 10 to 2,560 ms add up to 5,110 ms and eighteen of
    // 3,000 ms bring that to 59,110; one more would pass 60,000, so it is not slept.
    struct Case {
        int waitSeconds;
        int64_t slept;
        int64_t sleeps;
    } cases[] = {
        {0, 0, 0},
        {5, 4470, 12},    // 10, 20, 40, 80, 160, 320, then 640 ms six times
        {60, 59110, 27},  // ... 1,280, 2,560, then 3,000 ms eighteen times
    };
    for (const Case& c : cases) {
        // The clock's totals run on through the cases, so each case is measured as a difference.
        int64_t sleptBefore = sandbox_.Clock().SleptMilliseconds();
        int64_t countBefore = sandbox_.Clock().SleepCount();
        EXPECT_EQ(nullptr, QvLock::GrabFileBasedLock(kLock, 14400, c.waitSeconds));
        EXPECT_EQ(c.slept, sandbox_.Clock().SleptMilliseconds() - sleptBefore) << c.waitSeconds;
        EXPECT_EQ(c.sleeps, sandbox_.Clock().SleepCount() - countBefore) << c.waitSeconds;
    }
    QvLock::ReleaseFileBasedLock(holder);
}

// A refused grab says whether someone holds the lock or the file system
// refused the lock file: only the first lets a caller leave quietly.
TEST_F(QvLockTest, ARefusedGrabSaysWhetherAHolderOrTheDiskRefusedIt) {
    QvLockHandle* holder = QvLock::GrabFileBasedLock(kLock, 14400, 0);
    ASSERT_NE(nullptr, holder);
    ASSERT_TRUE(QvFile::WriteFileToDisk("C:\\notafolder", "x", 1));
    const struct Case {
        const char* name;
        const char* path;
        bool takeOver;
        bool failed;
    } cases[] = {
        {"held by a live holder", kLock, false, false},
        {"held by a live holder, taking over an ended one", kLock, true, false},
        {"its folder is a file", "C:\\notafolder\\x.lck", true, true},
        {"its folder is missing", "C:\\missing\\x.lck", false, true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a grab that left it untouched would be
        // caught.
        bool failed = !c.failed;
        EXPECT_EQ(nullptr, QvLock::GrabFileBasedLock(c.path, 14400, 0, c.takeOver, &failed))
            << c.name;
        EXPECT_EQ(c.failed, failed) << c.name;
    }
    QvLock::ReleaseFileBasedLock(holder);
}

TEST_F(QvLockTest, AStaleLockLeftBehindIsBrokenAndTakenOver) {
    ASSERT_TRUE(QvFile::WriteFileToDisk(kLock, "", 0));
    // One million milliseconds is less than 17 minutes into 1970, far older than the two-hour
    // limit used below.
    ASSERT_TRUE(QvFile::SetFileCreationAndModTime(kLock, 0, 1000000));
    QvLockHandle* handle = QvLock::GrabFileBasedLock(kLock, 7200, 0);
    ASSERT_NE(nullptr, handle);
    EXPECT_NE(1000000, QvFile::GetModTimeMillis(kLock));
    EXPECT_EQ(QvFile::GetModTimeMillis(kLock), handle->lockFileModTimeMillis);
    QvLock::ReleaseFileBasedLock(handle);
}

// A fresh lock file nobody holds (its holder crashed) is taken over at once
// by a grabber that asks for it; without asking, it blocks until stale.
TEST_F(QvLockTest, AFreshLockWithoutALiveHolderIsTakenOverAtOnceWhenAsked) {
    // Written without an OS lock and with a present time, so neither a live holder nor its age
    // explains the file.
    ASSERT_TRUE(QvFile::WriteFileToDisk(kLock, "", 0));
    EXPECT_EQ(nullptr, QvLock::GrabFileBasedLock(kLock, 14400, 0));
    QvLockHandle* handle = QvLock::GrabFileBasedLock(kLock, 14400, 0, true);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(QvFile::GetModTimeMillis(kLock), handle->lockFileModTimeMillis);
    EXPECT_EQ(nullptr, QvLock::GrabFileBasedLock(kLock, 14400, 0, true));  // now held
    QvLock::ReleaseFileBasedLock(handle);
}

TEST_F(QvLockTest, AnOldLockOfALiveHolderIsNeverBroken) {
    QvLockHandle* holder = QvLock::GrabFileBasedLock(kLock, 14400, 0);
    ASSERT_NE(nullptr, holder);
    ASSERT_TRUE(QvFile::SetFileCreationAndModTime(kLock, 0, 1000000));
    // The age is far beyond 60 seconds, so the refusal can come only from the holder's OS lock.
    EXPECT_EQ(nullptr, QvLock::GrabFileBasedLock(kLock, 60, 0));
    EXPECT_TRUE(QvFile::FileExists(kLock));
    // The file's time no longer matches the handle, so this frees the handle and its OS lock but
    // leaves the file in place.
    QvLock::ReleaseFileBasedLock(holder);
}

TEST_F(QvLockTest, RefreshReplacesTheFileButNotWithinFifteenSeconds) {
    QvLockHandle* handle = QvLock::GrabFileBasedLock(kLock, 14400, 0);
    ASSERT_NE(nullptr, handle);
    int64_t firstTime = handle->lockFileModTimeMillis;
    // File and handle are set back by the same 5 seconds: they still agree, so the refresh accepts
    // the file, and the time of a new file is easy to tell from the old one.
    ASSERT_TRUE(QvFile::SetFileCreationAndModTime(kLock, 0, firstTime - 5000));
    handle->lockFileModTimeMillis = firstTime - 5000;
    sandbox_.Clock().Advance(14000);
    EXPECT_TRUE(QvLock::RefreshFileBasedLock(handle));
    EXPECT_EQ(firstTime - 5000, QvFile::GetModTimeMillis(kLock));  // untouched

    // Together with the 14 seconds above this makes 16, past the 15-second limit.
    sandbox_.Clock().Advance(2000);
    EXPECT_TRUE(QvLock::RefreshFileBasedLock(handle));
    EXPECT_NE(firstTime - 5000, handle->lockFileModTimeMillis);
    EXPECT_EQ(QvFile::GetModTimeMillis(kLock), handle->lockFileModTimeMillis);
    EXPECT_EQ(0, QvFile::GetFileSizeInBytes(kLock));
    // The refresh leaves nothing beside the lock file.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(sandbox_.HostPath("C:\\qvbackup"))) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(1, entries);
    // The refreshed file is still held: nobody can break it.
    ASSERT_TRUE(QvFile::SetFileCreationAndModTime(kLock, 0, 1000000));
    EXPECT_EQ(nullptr, QvLock::GrabFileBasedLock(kLock, 60, 0));
    // Brought into line with the altered file, as the release would otherwise take it for someone
    // else's and not delete it.
    handle->lockFileModTimeMillis = 1000000;
    QvLock::ReleaseFileBasedLock(handle);
    EXPECT_FALSE(QvFile::FileExists(kLock));
}

TEST_F(QvLockTest, AHolderWhoseFileWasReplacedOrDeletedLosesItAndReleasesNothing) {
    QvLockHandle* handle = QvLock::GrabFileBasedLock(kLock, 14400, 0);
    ASSERT_NE(nullptr, handle);
    // Another process replaced the file.
    ASSERT_TRUE(QvFile::SetFileCreationAndModTime(kLock, 0, handle->lockFileModTimeMillis - 60000));
    // Past the 15 seconds in which a refresh answers true without looking at the file.
    sandbox_.Clock().Advance(20000);
    EXPECT_FALSE(QvLock::RefreshFileBasedLock(handle));
    QvLock::ReleaseFileBasedLock(handle);
    EXPECT_TRUE(QvFile::FileExists(kLock));

    ASSERT_TRUE(QvFile::ForceDeleteFile(kLock));
    handle = QvLock::GrabFileBasedLock(kLock, 14400, 0);
    ASSERT_NE(nullptr, handle);
    ASSERT_TRUE(QvFile::ForceDeleteFile(kLock));
    sandbox_.Clock().Advance(20000);
    EXPECT_FALSE(QvLock::RefreshFileBasedLock(handle));
    // A deleted file reads as time 0, which differs from the recorded time, so the release goes
    // the way of a lost lock and just disposes of the handle.
    QvLock::ReleaseFileBasedLock(handle);
    EXPECT_FALSE(QvFile::FileExists(kLock));
    QvLock::ReleaseFileBasedLock(nullptr);
}

TEST_F(QvLockTest, FileSystemTimeComesFromAProbeThatIsRemoved) {
    // The lock file itself does not exist here; the probe needs just its folder.
    int64_t fsNow = QvLock::GetFileSystemNowMillis(kLock);
    EXPECT_GT(fsNow, kSandboxStartGmtMillis);  // the file system's clock, not the test clock
    EXPECT_TRUE(std::filesystem::is_empty(sandbox_.HostPath("C:\\qvbackup")));
    // Without a folder to probe in, the computer's clock answers.
    EXPECT_EQ(kSandboxStartGmtMillis,
              QvLock::GetFileSystemNowMillis("C:\\no\\such\\folder\\x.lck"));
}

}  // namespace
