// Cross-process locks between real processes: copies of this test program
// started as children, each told its role through the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "qvsandbox.h"

namespace {

constexpr char kLock[] = "C:\\locks\\contended.lck";
constexpr char kInside[] = "C:\\locks\\inside.flag";
constexpr int kChildren = 4;
constexpr int kGrabsPerChild = 200;

std::string Self() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Starts n copies of this program running one test, and waits for all.
void RunChildren(int n, const std::string& filter, const std::string& resultDir) {
    std::string command;
    for (int i = 0; i < n; ++i) {
        command += "QV_LOCK_CHILD_RESULT='" + resultDir + "/child" + std::to_string(i) + "' '" +
                   Self() + "' --gtest_filter=" + filter + " >/dev/null 2>&1 & ";
    }
    command += "wait";
    ASSERT_EQ(0, std::system(("sh -c \"" + command + "\"").c_str()));
}

std::string ReadResult(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

const char* ChildResultPath() {
    return std::getenv("QV_LOCK_CHILD_RESULT");
}

TEST(QvLockChild, GrabAndCheckExclusion) {
    if (ChildResultPath() == nullptr) {
        GTEST_SKIP() << "runs only as a child of the contention test";
    }
    int grabs = 0;
    int overlaps = 0;
    while (grabs < kGrabsPerChild) {
        QvLockHandle* handle = QvLock::GrabFileBasedLock(kLock, 3600, 0);
        if (handle == nullptr) {
            continue;
        }
        ++grabs;
        // Only the holder may create the flag; a second holder finds it there.
        if (!QvLock::TryCreateLockFileExclusively(kInside)) {
            ++overlaps;
        }
        QvBestEffort(QvFile::ForceDeleteFile(kInside), "test clean-up");
        QvLock::ReleaseFileBasedLock(handle);
    }
    std::ofstream(ChildResultPath()) << grabs << " " << overlaps << "\n";
}

TEST(QvLockChild, TryStaleLockOnce) {
    if (ChildResultPath() == nullptr) {
        GTEST_SKIP() << "runs only as a child of the stale-lock test";
    }
    QvLockHandle* handle = QvLock::GrabFileBasedLock(kLock, 60, 0);
    // The winner exits holding the lock: its file stays, fresh, for the others.
    std::ofstream(ChildResultPath()) << (handle != nullptr ? "took" : "refused") << "\n";
}

// Takes the lock and ends holding it, as a crashed holder does.
TEST(QvLockChild, TakeLockAndEnd) {
    if (ChildResultPath() == nullptr) {
        GTEST_SKIP() << "runs only as a child of the ended-holder test";
    }
    QvLockHandle* handle = QvLock::GrabFileBasedLock(kLock, 14400, 0);
    std::ofstream(ChildResultPath()) << (handle != nullptr ? "took" : "refused") << "\n";
}

class QvLockProcessesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (ChildResultPath() != nullptr) {
            GTEST_SKIP();
        }
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\locks"));
        results_ = sandbox_.Root() + "/results";
        std::filesystem::create_directories(results_);
    }
    QvSandbox sandbox_;
    std::string results_;
};

TEST_F(QvLockProcessesTest, FourProcessesNeverHoldOneLockAtOnce) {
    RunChildren(kChildren, "QvLockChild.GrabAndCheckExclusion", results_);
    for (int i = 0; i < kChildren; ++i) {
        EXPECT_EQ(std::to_string(kGrabsPerChild) + " 0",
                  ReadResult(results_ + "/child" + std::to_string(i)))
            << "child " << i;
    }
    EXPECT_FALSE(QvFile::FileExists(kLock));
}

TEST_F(QvLockProcessesTest, AStaleLockIsBrokenByExactlyOneProcess) {
    ASSERT_TRUE(QvFile::WriteFileToDisk(kLock, "", 0));
    ASSERT_TRUE(QvFile::SetFileCreationAndModTime(kLock, 0, 1000000));
    RunChildren(kChildren, "QvLockChild.TryStaleLockOnce", results_);
    int took = 0;
    for (int i = 0; i < kChildren; ++i) {
        std::string result = ReadResult(results_ + "/child" + std::to_string(i));
        EXPECT_TRUE(result == "took" || result == "refused") << result;
        took += result == "took";
    }
    EXPECT_EQ(1, took);
}

// A lock left by a process that ended holding it: a grabber that asks takes
// it over at once, long before it would go stale; one that does not ask
// finds it taken; a fresh lock of a live holder is refused either way.
TEST_F(QvLockProcessesTest, ALockWhoseHolderEndedIsTakenOverAtOnceWhenAsked) {
    RunChildren(1, "QvLockChild.TakeLockAndEnd", results_);
    ASSERT_EQ("took", ReadResult(results_ + "/child0"));
    ASSERT_TRUE(QvFile::FileExists(kLock));
    EXPECT_EQ(nullptr, QvLock::GrabFileBasedLock(kLock, 14400, 0));
    QvLockHandle* handle = QvLock::GrabFileBasedLock(kLock, 14400, 0, true);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(nullptr, QvLock::GrabFileBasedLock(kLock, 14400, 0, true));
    QvLock::ReleaseFileBasedLock(handle);
}

}  // namespace
