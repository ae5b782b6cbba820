// Retrying, large and slow reads; the writer into a folder locked down for
// administrators.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "text/qvstring.h"

namespace fs = std::filesystem;

namespace {

// Sends the log into the sandbox, so a test can check what a reader logged as well as what it
// returned. TearDown takes the log directory back while sandbox_ still exists, because gtest runs
// it before the fixture's destructor.
class QvLargeReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(sandbox_.HostPath("C:\\logs"));
        SetLogDirectory("C:\\logs");
    }
    void TearDown() override { SetLogDirectory(nullptr); }
    std::string Log() { return sandbox_.ReadFile("C:\\logs\\logs29.log"); }
    // Moves on by one character after a match, so overlapping matches count too: "aa" is found
    // twice in "aaa". An empty part would match at each position.
    static int Count(const std::string& text, const std::string& part) {
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }
    void SetAdmin(bool admin) {
        std::ofstream(sandbox_.Root() + "/sysfacts.txt") << "admin=" << (admin ? 1 : 0) << "\n";
    }

    QvSandbox sandbox_;
};

TEST_F(QvLargeReadTest, ReadWithRetriesTriesTenTimesAHundredMillisecondsApart) {
    QvString contents;
    EXPECT_FALSE(QvFile::ReadFileIntoQvStringWithRetries("C:\\missing.xml", &contents));
    std::string log = Log();
    EXPECT_EQ(Count(log, "INFO: attempt number "), 10) << log;
    EXPECT_NE(log.find("INFO: attempt number 9 failed to read: C:\\missing.xml\n"),
              std::string::npos);
    EXPECT_NE(log.find("INFO: failed to read after 10 attempts: C:\\missing.xml\n"),
              std::string::npos);
    // Ten pauses of 100 ms make 1,000 ms, so the last failed attempt is followed by a pause as
    // well.
    EXPECT_EQ(sandbox_.Clock().SleptMilliseconds(), 1000);
}

TEST_F(QvLargeReadTest, ReadWithRetriesSucceedsOnceTheFileCanBeRead) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\state.xml", "<contents />"));
    QvFaultyFileSystem faulty;
    faulty.FailOpens(3, 32, "state.xml");  // another program holds it open for writing
    QvString contents;
    EXPECT_TRUE(QvFile::ReadFileIntoQvStringWithRetries("C:\\state.xml", &contents));
    EXPECT_STREQ(contents.GetCStr(), "<contents />");
    // Three opens fail and the fourth succeeds, so a count of three shows that the attempt that
    // works logs no such line.
    EXPECT_EQ(Count(Log(), "INFO: attempt number "), 3);
    EXPECT_EQ(sandbox_.Clock().SleepCount(), 3);
}

TEST_F(QvLargeReadTest, ReadIntoStdString) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\s.txt", std::string("a\0b", 3)));
    EXPECT_EQ(QvFile::ReadFileIntoStdString("C:\\s.txt"), std::string("a\0b", 3));
    EXPECT_EQ(QvFile::ReadFileIntoStdString("C:\\missing.txt"), "");
    // Must be checked before the fault below adds its line: a missing file gives an empty string
    // silently, while a file that cannot be opened gives the same empty string plus a log entry.
    EXPECT_EQ(Log(), "");
    QvFaultyFileSystem faulty;
    faulty.FailOpens(1, 5, "s.txt");
    EXPECT_EQ(QvFile::ReadFileIntoStdString("C:\\s.txt"), "");
    EXPECT_NE(Log().find("Couldn't read file's contents as string: \"C:\\s.txt\""),
              std::string::npos);
}

TEST_F(QvLargeReadTest, LargeReads) {
    std::string contents(3000, 'z');
    ASSERT_TRUE(sandbox_.WriteFile("C:\\big.bin", contents));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\empty.bin", ""));
    for (bool slowly : {false, true}) {
        int64_t count = -1;
        char* buffer = slowly ? QvFile::ReadLargeFileIntoBuf_Slowly("C:\\big.bin", &count, "test")
                              : QvFile::ReadLargeFileIntoBuf("C:\\big.bin", &count);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(count, 3000);
        EXPECT_EQ(std::string(buffer, 3000), contents);
        // The buffer is one byte longer than the count says, so text can be used as a C string.
        EXPECT_EQ(buffer[3000], '\0');
        free(buffer);
        buffer = slowly ? QvFile::ReadLargeFileIntoBuf_Slowly("C:\\empty.bin", &count, nullptr)
                        : QvFile::ReadLargeFileIntoBuf("C:\\empty.bin", &count);
        // An empty file still yields a buffer to free, which tells it apart from the missing file
        // below, where the result is null.
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(count, 0);
        free(buffer);
        EXPECT_EQ(slowly ? QvFile::ReadLargeFileIntoBuf_Slowly("C:\\none.bin", &count, nullptr)
                         : QvFile::ReadLargeFileIntoBuf("C:\\none.bin", &count),
                  nullptr);
    }
    std::string log = Log();
    EXPECT_NE(
        log.find("ERROR: QvFile::ReadLargeFileIntoBuf file does not exist fileName=C:\\none.bin"),
        std::string::npos);
    EXPECT_NE(log.find("ERROR: QvFile::ReadLargeFileIntoBuf_Slowly file does not exist "
                       "fileName=C:\\none.bin"),
              std::string::npos);
    EXPECT_EQ(QvFile::ReadLargeFileIntoBuf("C:\\big.bin", nullptr), nullptr);
    EXPECT_NE(Log().find("ERROR: QvFile::ReadLargeFileIntoBuf bad NULL arg NumBytesReturned"),
              std::string::npos);
}

// A file system in which one file is very large and reads as zeros, so the
// slow reader's pauses can be counted without a real file of that size.
class HugeFileSystem : public QvForwardingFileSystem {
public:
    explicit HugeFileSystem(int64_t size)
        : QvForwardingFileSystem(QvFileSystem::Default()), size_(size) {
        // Install hands back the file system it replaces and the destructor puts that one back, so
        // nested instances have to end in the reverse order of their creation.
        previous_ = QvFileSystem::Install(this);
    }
    ~HugeFileSystem() override { QvFileSystem::Install(previous_); }
    // Changes the size of whatever path exists and leaves a missing path missing, which is why the
    // test first writes a small real file.
    bool GetFacts(const std::string& path, QvHostFileFacts* facts) override {
        if (!target_->GetFacts(path, facts)) {
            return false;
        }
        facts->sizeInBytes = size_;
        return true;
    }
    // Ignores the handle and counts through one position_ for the whole object, so an instance
    // serves a single pass over one file. Once position_ reaches size_, left is 0 and the read
    // succeeds with 0 bytes.
    bool Read(int, void* buffer, uint64_t count, uint64_t* done) override {
        uint64_t left = static_cast<uint64_t>(size_) - position_;
        *done = count < left ? count : left;
        memset(buffer, 0, *done);
        position_ += *done;
        return true;
    }

private:
    int64_t size_;
    uint64_t position_ = 0;
    QvFileSystem* previous_;
};

TEST_F(QvLargeReadTest, SlowReadPausesFourSecondsBetweenPieces) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\huge.bin", "placeholder"));
    // Three equal pieces are 102,400,000 bytes each, with a pause between pieces but none after
    // the last: two pauses of 4,000 ms, 8,000 ms together.
    const int64_t threePieces = 307200000;
    char* buffer = nullptr;
    int64_t count = 0;
    {
        // Lives just for the read, so the checks and Log below run with the former file system
        // installed again.
        HugeFileSystem huge(threePieces);
        buffer = QvFile::ReadLargeFileIntoBuf_Slowly("C:\\huge.bin", &count, "Caller");
    }
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(count, threePieces);
    free(buffer);
    EXPECT_EQ(sandbox_.Clock().SleepCount(), 2);
    EXPECT_EQ(sandbox_.Clock().SleptMilliseconds(), 8000);
    std::string log = Log();
    EXPECT_NE(log.find("QvFile::ReadLargeFileIntoBuf_Slowly - called by Caller, pausing for 4 "
                       "seconds to lighten disk I/O.  PauseIteration=2\n"),
              std::string::npos)
        << log;
}

TEST_F(QvLargeReadTest, WriterLocksTheFolderDownOnlyForAdministrators) {
    fs::create_directories(sandbox_.HostPath("C:\\locked"));
    fs::permissions(sandbox_.HostPath("C:\\locked"), fs::perms::all);
    SetAdmin(false);
    EXPECT_TRUE(WriteFileToDisk_DefaultSecurity_LockFolderForAdmin("C:\\locked\\a.txt", "abc", 3));
    EXPECT_EQ(sandbox_.ReadFile("C:\\locked\\a.txt"), "abc");
    // Without administrator rights the write succeeds and the folder stays open to everyone, so
    // true from the writer does not prove that the folder was locked.
    EXPECT_EQ(fs::status(sandbox_.HostPath("C:\\locked")).permissions(), fs::perms::all);
    EXPECT_TRUE(LockDownPermissionsForFolder("C:\\locked"));

    SetAdmin(true);
    EXPECT_FALSE(LockDownPermissionsForFolder(""));
    EXPECT_FALSE(WriteFileToDisk_DefaultSecurity_LockFolderForAdmin("C:\\nofolder\\a.txt", "x", 1));
    EXPECT_NE(Log().find("- WriteFileToDisk_DefaultSecurity_LockFolderForAdmin() could not lock "
                         "parent folder for C:\\nofolder\\a.txt"),
              std::string::npos);
    fs::create_directories(sandbox_.HostPath("C:\\locked\\sub"));
    // The parent folder exists this time; the write has to fail because the target is itself a
    // folder.
    EXPECT_FALSE(WriteFileToDisk_DefaultSecurity_LockFolderForAdmin("C:\\locked\\sub", "x", 1));
}

}  // namespace
