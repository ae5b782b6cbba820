// The small utility commands in process: the memory test's window of bytes
// (kept inside the file), its refusals, and the upload URL count check.
#include "tools/qvutilitycommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "qvsandbox.h"
#include "runtime/qvuplinkrun_test_support.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

namespace {

constexpr char kFile[] = "C:\\Temp\\big.dat";

// The folder cache, the process-wide facts and the global state paths outlive a single test. SetUp
// drops the first two before it builds the paths, so that nothing remembered from an earlier test
// gets into them.
class QvUtilityCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        QvSystem::ForgetProcessWideFactsForTesting();
        QvUiUtil::InitGlobalStatePaths();
    }
    void TearDown() override { QvSystem::ForgetProcessWideFactsForTesting(); }

    QvSandbox sandbox_;
    // Built from sandbox_, so it has to stay declared after it: members are constructed in the
    // order of their declaration.
    QvLogCapture log_{sandbox_};
};

// "0123456789" repeated: the byte at position p is the digit p % 10.
std::string Digits(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += static_cast<char>('0' + i % 10);
    }
    return text;
}

TEST_F(QvUtilityCommandsTest, ReadFileIntoRamShowsTwentyBytesFromInsideTheFile) {
    struct Case {
        size_t size;
        const char* offset;
        std::string out;
    };
    // The last possible start is size - 20. With 22 bytes, offset 15 moves back to 2; with 100
    // bytes, 1000 moves back to 80 and 5 stays as it is. Text that is no number counts as offset
    // 0.
    const Case cases[] = {
        {22, "15", "Buf: " + Digits(22).substr(2, 20) + "\n"},
        {100, "1000", "Buf: " + Digits(100).substr(80, 20) + "\n"},
        {100, "5", "Buf: " + Digits(100).substr(5, 20) + "\n"},
        // A negative offset starts at the first byte, never before the file.
        {100, "-40", "Buf: " + Digits(20) + "\n"},
        {100, "seven", "Buf: " + Digits(20) + "\n"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(sandbox_.WriteFile(kFile, Digits(c.size)));
        QvHandlerAnswer answer =
            QvRunHandler(QvReadFileIntoRamCommand, {"-readfileintoram", kFile, c.offset});
        EXPECT_EQ(answer.exitCode, 0);
        EXPECT_EQ(answer.out, c.out) << c.size << " " << c.offset;
        EXPECT_EQ(answer.err, "");
    }
    EXPECT_NE(log_.Text().find("-readfileintoram - numMBytesStartMemSize="), std::string::npos);
}

TEST_F(QvUtilityCommandsTest, ReadFileIntoRamRefusesMissingAndShortFiles) {
    // 21 bytes is the largest size still refused, one below the smallest that the first case of
    // the test above accepts. The refusal shows only in the error text, as the exit code stays 0.
    ASSERT_TRUE(sandbox_.WriteFile(kFile, Digits(21)));
    QvHandlerAnswer shortFile =
        QvRunHandler(QvReadFileIntoRamCommand, {"-readfileintoram", kFile, "0"});
    EXPECT_EQ(shortFile.exitCode, 0);
    EXPECT_EQ(shortFile.out, "");
    EXPECT_EQ(shortFile.err,
              std::string("\nERROR: -readfileintoram - file exists but less than 20 bytes: ") +
                  kFile + "\n\n");
    QvHandlerAnswer missing =
        QvRunHandler(QvReadFileIntoRamCommand, {"-readfileintoram", "C:\\Temp\\none.dat", "0"});
    EXPECT_EQ(missing.exitCode, 0);
    EXPECT_EQ(missing.err,
              "\nERROR: -readfileintoram - Filename does not exist: C:\\Temp\\none.dat\n\n");
}

TEST_F(QvUtilityCommandsTest, UploadUrlCountOutsideItsRangeStopsBeforeAnyRequest) {
    // 0 and 31 are the nearest values outside the range on either side, and "many" stands for text
    // that is no number.
    for (const char* count : {"0", "31", "many"}) {
        QvHandlerAnswer answer =
            QvRunHandler(QvGetR5UploadUrlsCommand, {"-get_r5_upload_urls", count});
        EXPECT_EQ(answer.exitCode, 1) << count;
        EXPECT_EQ(answer.out, "") << count;
        // rfind with position 0 can match only at the start, so this checks the prefix and leaves
        // the text after it open.
        EXPECT_EQ(answer.err.rfind("\nERROR: numUrlsToGet is out of bounds (1-30): ", 0), 0u)
            << answer.err;
    }
}

}  // namespace
