// The locked file: taking the lock, the checks every operation makes, the
// stored line ends, and a rewrite that never leaves half a file.
#include "state/qvlockedfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "files/qvlock.h"
#include "qvfaultyfilesystem.h"
#include "state/qvstate_test_support.h"
#include "text/qvex.h"

namespace fs = std::filesystem;

namespace {

constexpr char kFile[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\history.json";
constexpr char kLock[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\history.json.lck";

class QvLockedFileTest : public QvStateTest {
protected:
    // The message of the QvEx the call throws, "" when it throws none.
    template <typename Call>
    static std::string Thrown(Call call) {
        // Only a QvEx becomes a message. Another type of exception passes through and fails the
        // test.
        try {
            call();
        } catch (const QvEx& error) {
            return error.what();
        }
        return "";
    }
    std::string Read() { return sandbox_.ReadFile(kFile); }
    void Age(const char* windowsPath, int seconds) {
        fs::path host = sandbox_.HostPath(windowsPath);
        // Moving the write time back stands in for a lock file that was left that long ago,
        // without a real wait.
        fs::last_write_time(host, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
    }
};

TEST_F(QvLockedFileTest, WaitsAtMostOneSecondForALockHeldElsewhere) {
    struct Case {
        double wait;
        int64_t sleptAtLeast;
        // The waits are in seconds and the sleeps in milliseconds. A wait of -3 must act like 0,
        // and 5 must be cut to one second, so it sleeps 1000 and not 5000. The upper bounds leave
        // 10 ms for a last step that runs over.
        int64_t sleptAtMost;
    } cases[] = {{0, 0, 0}, {-3, 0, 0}, {0.1, 100, 110}, {5, 1000, 1010}};
    // The holder lives to the end of the test, so every waiter below must fail.
    QvLockedFile holder(kFile, 0);
    ASSERT_TRUE(holder.IsLocked());
    for (const Case& c : cases) {
        // The sandbox clock keeps a running total over the cases, so each waiter is measured by
        // the difference.
        int64_t before = sandbox_.Clock().SleptMilliseconds();
        QvLockedFile waiter(kFile, c.wait);
        int64_t slept = sandbox_.Clock().SleptMilliseconds() - before;
        EXPECT_FALSE(waiter.IsLocked()) << c.wait;
        EXPECT_GE(slept, c.sleptAtLeast) << c.wait;
        EXPECT_LE(slept, c.sleptAtMost) << c.wait;
    }
    // Each of the four failed waiters logs one line. The holder, which got its lock, adds none.
    EXPECT_EQ(4, log_.CountLines(std::string("Unable to lock file: \"") + kFile + "\""));
}

TEST_F(QvLockedFileTest, ALockLeftByADeadHolderIsBrokenAfterAMinute) {
    // A bare lock file with no object behind it plays the dead holder.
    ASSERT_TRUE(sandbox_.WriteFile(kLock, ""));
    Age(kLock, 30);
    // At 30 seconds the lock still counts as held. At 61 it is just past the minute and may be
    // broken, even with a wait of 0.
    EXPECT_FALSE(QvLockedFile(kFile, 0).IsLocked());
    Age(kLock, 61);
    QvLockedFile file(kFile, 0);
    EXPECT_TRUE(file.IsLocked());
}

TEST_F(QvLockedFileTest, AnUnlockedFileAnswersOnlyItsPathAndWhetherSomethingIsThere) {
    ASSERT_TRUE(sandbox_.WriteFile(kFile, "[]"));
    QvLockedFile holder(kFile, 0);
    QvLockedFile unlocked(kFile, 0);
    ASSERT_FALSE(unlocked.IsLocked());
    EXPECT_STREQ(kFile, unlocked.Path());
    EXPECT_TRUE(unlocked.Exists());
    // The message must name the method that was called as well as the path, so that a log shows
    // which use of the unlocked file was wrong.
    std::string message = Thrown([&] { unlocked.FileContentsAsCppString(); });
    EXPECT_NE(std::string::npos, message.find("QvLockedFile::FileContentsAsCppString"));
    EXPECT_NE(std::string::npos,
              message.find(std::string(" tried to work with an unlocked file: \"") + kFile + "\""))
        << message;
    // Permission to create the file does not get round the lock check. The read at the end shows
    // that the refused call left the contents alone.
    EXPECT_NE("", Thrown([&] { unlocked.Rewrite("x", true); }));
    EXPECT_NE("", Thrown([&] { unlocked.IsRegularFile(); }));
    EXPECT_EQ("[]", Read());
}

TEST_F(QvLockedFileTest, WritesCheckWhatIsOnDisk) {
    const std::string path = kFile;
    struct Case {
        const char* onDisk;  // "dir", "file" or null
        bool createIfMissing;
        const char* error;   // null: no error
    } cases[] = {
        {nullptr, true, nullptr},
        {nullptr, false, "tried to work with a filesystem location with nothing present: \""},
        {"file", false, nullptr},
        {"dir", true,
         "tried to work with a filesystem location with something other than a regular file "
         "present: \""},
        {"dir", false, "tried to work with an item that wasn't a regular file: \""},
    };
    for (bool append : {false, true}) {
        for (const Case& c : cases) {
            // This clears what the case before left, be it a file or a directory. Removing a path
            // that is not there is no error.
            fs::remove_all(sandbox_.HostPath(path));
            if (c.onDisk != nullptr && std::string(c.onDisk) == "dir") {
                fs::create_directories(sandbox_.HostPath(path));
            } else if (c.onDisk != nullptr) {
                ASSERT_TRUE(sandbox_.WriteFile(path, "old\r\n"));
            }
            // The object is made after the disk is set up and dies with the loop body. Its lock
            // must be gone by then, since the next case asks for it with a wait of 0.
            QvLockedFile file(kFile, 0);
            std::string message = Thrown([&] {
                if (append) {
                    file.Append("new\n", c.createIfMissing);
                } else {
                    file.Rewrite("new\n", c.createIfMissing);
                }
            });
            std::string label = std::string(append ? "append " : "rewrite ") +
                                (c.onDisk ? c.onDisk : "nothing") + (c.createIfMissing ? " +" : "");
            if (c.error == nullptr) {
                EXPECT_EQ("", message) << label;
                // Only an append to an existing file keeps the old line, giving "old\r\nnew\r\n".
                // A rewrite, or an append that creates the file, leaves just "new\r\n".
                EXPECT_EQ(append && c.onDisk ? "old\r\nnew\r\n" : "new\r\n", Read()) << label;
            } else {
                EXPECT_NE(std::string::npos, message.find(c.error + path + "\"")) << label << message;
            }
        }
    }
}

TEST_F(QvLockedFileTest, LineFeedsAreStoredAsCarriageReturnAndLineFeedButCreatedFilesAsGiven) {
    QvLockedFile file(kFile, 0);
    // The explicit length carries the zero byte into the string, where a plain literal would end
    // at it.
    file.Rewrite(std::string("a\nb\r\n\0c", 7), true);
    // Each line feed gains a carriage return, even one that already has one before it: "\r\n"
    // becomes "\r\r\n". Two line feeds turn the 7 bytes into 9.
    EXPECT_EQ(std::string("a\r\nb\r\r\n\0c", 9), Read());
    EXPECT_EQ(9u, file.Size());
    file.DeleteFileW(false);
    EXPECT_FALSE(file.Exists());
    // Creating stores the bytes untouched, so 5 go in and 5 come back. The delete above is needed
    // first, because creating refuses a path that is taken.
    EXPECT_TRUE(file.CreateFileW(std::string("a\nb\0c", 5)));
    EXPECT_EQ(std::string("a\nb\0c", 5), Read());
    EXPECT_EQ(std::string("a\nb\0c", 5), file.FileContentsAsCppString());
    std::string message = Thrown([&] { file.CreateFileW("again"); });
    EXPECT_NE(std::string::npos,
              message.find(std::string("tried to work with a path that already has a filesystem "
                                       "item: \"") +
                           kFile + "\""));
}

TEST_F(QvLockedFileTest, DeletingAMissingFile) {
    QvLockedFile file(kFile, 0);
    // The argument says whether a missing file is acceptable: true passes quietly, false throws.
    EXPECT_EQ("", Thrown([&] { file.DeleteFileW(true); }));
    EXPECT_NE(std::string::npos, Thrown([&] { file.DeleteFileW(false); })
                                     .find("tried to work with a filesystem location with nothing "
                                           "present"));
}

TEST_F(QvLockedFileTest, AFailedRewriteLeavesTheOldContentsWhole) {
    ASSERT_TRUE(sandbox_.WriteFile(kFile, "[\r\n    {\"a\": 1}\r\n]\r\n"));
    QvLockedFile file(kFile, 0);
    {
        QvFaultyFileSystem faults;
        // The new text is longer than five bytes, so the disk fills up partway through the write.
        faults.FillDiskAfter(5);
        std::string message = Thrown([&] { file.Rewrite("[\n    {\"a\": 2}\n]\n", false); });
        EXPECT_NE(std::string::npos, message.find("failed to write to a file")) << message;
    }
    EXPECT_EQ("[\r\n    {\"a\": 1}\r\n]\r\n", Read());
    {
        QvFaultyFileSystem faults;
        // Here the writing succeeds and the step that puts the new file in place fails. The old
        // contents must survive this too, and the temporary file must not stay behind.
        faults.FailMoves(1, 1);
        std::string message = Thrown([&] { file.Rewrite("[\n]\n", false); });
        EXPECT_NE(std::string::npos, message.find("couldn't replace the file")) << message;
    }
    EXPECT_EQ("[\r\n    {\"a\": 1}\r\n]\r\n", Read());
    EXPECT_FALSE(QvFile::FileExists((std::string(kFile) + ".tmp").c_str()));
}

TEST_F(QvLockedFileTest, TheLockIsLetGoWithTheObject) {
    {
        // The inner block ends the object's life, so the lock file is checked once while it is
        // held and once after.
        QvLockedFile file(kFile, 0);
        EXPECT_TRUE(QvFile::FileExists(kLock));
    }
    EXPECT_FALSE(QvFile::FileExists(kLock));
    EXPECT_TRUE(QvLockedFile(kFile, 0).IsLocked());
}

}  // namespace
