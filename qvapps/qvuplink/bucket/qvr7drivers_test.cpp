// Dividing a FastFlat list into the shares of worker processes.
#include "bucket/qvr7drivers.h"

#include <gtest/gtest.h>

#include <string>

#include "log/qvlogcapture_test_support.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "text/qvstringvector.h"

namespace {

// Each case divides the same headed list of ten lines, with another share count or claimed line
// count, and reads every share back.
TEST(QvR7Divide, SharesTakeTheirLinesAndTheLastTakesTheRest) {
    QvSandbox sandbox;
    QvLogCapture log(sandbox);
    std::string list = "# FastFlast file started on: 20240101000000\n";
    for (int i = 1; i <= 10; ++i)
        list += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(sandbox.WriteFile("C:\\Temp\\list.txt", list));
    struct Case {
        int shares;
        int64_t lineCount;
        std::vector<std::string> expected;
    } const cases[] = {
        {3,
         10,
         {"# FastFlast file started on: 20240101000000\nline 1\nline 2\nline 3\n",
          "line 4\nline 5\nline 6\n", "line 7\nline 8\nline 9\nline 10\n"}},
        // A count larger than the list leaves the last shares without lines,
        // and so not made at all.
        {3, 30, {list, "", ""}},
        {1, 10, {list}},
    };
    int round = 0;
    for (const Case& c : cases) {
        QvStringVector names;
        for (int i = 0; i < c.shares; ++i)
            names.AddCopy(("C:\\Temp\\share" + std::to_string(round) + "_" + std::to_string(i))
                              .c_str());
        // A new number per case gives new names: shares are appended to, so one left from an
        // earlier case would mix into the next.
        ++round;
        EXPECT_TRUE(R7_Divide_FastFlat_IntoMultipleFiles(QvString("C:\\Temp\\list.txt"), c.shares,
                                                         names, c.lineCount, QvString("-r")));
        for (int i = 0; i < c.shares; ++i) {
            EXPECT_EQ(sandbox.ReadFile(names.GetAt(i)->GetCStr()), c.expected[i])
                << c.shares << "/" << c.lineCount << " share " << i;
            // An empty text could also come from an empty file; this check shows that a share
            // without lines was not created.
            EXPECT_EQ(QvFile::FileExists(names.GetAt(i)), !c.expected[i].empty());
        }
    }
    // The logged count includes the header: 1 + 10 = 11.
    EXPECT_NE(log.Text().find("successfully divided 11 lines of file into 3 separate files."),
              std::string::npos);
    QvStringVector none;
    none.AddCopy("C:\\Temp\\x");
    EXPECT_FALSE(R7_Divide_FastFlat_IntoMultipleFiles(QvString("C:\\Temp\\missing.txt"), 1, none,
                                                      1, QvString("-r")));
    EXPECT_NE(log.Text().find("R7_Divide_FastFlat_IntoMultipleFiles could not open "
                              "srcFileName=C:\\Temp\\missing.txt"),
              std::string::npos);
    // Checks that a larger share gets more time, not the exact values.
    EXPECT_GT(R7_WorkerTimeoutMillis(1000), R7_WorkerTimeoutMillis(10));
}

// Every line of the list reaches a share, a last line without its line
// feed too; a list the disk stops reading part-way is no divided list: its
// rest would never be uploaded.
TEST(QvR7Divide, AListReadOnlyInPartIsNoDividedList) {
    QvSandbox sandbox;
    QvLogCapture log(sandbox);
    ASSERT_TRUE(sandbox.WriteFile("C:\\Temp\\list.txt", "line 1\nline 2\nline 3"));
    QvStringVector names;
    names.AddCopy("C:\\Temp\\share_a");
    names.AddCopy("C:\\Temp\\share_b");
    ASSERT_TRUE(R7_Divide_FastFlat_IntoMultipleFiles(QvString("C:\\Temp\\list.txt"), 2, names, 2,
                                                     QvString("-r")));
    EXPECT_EQ(sandbox.ReadFile("C:\\Temp\\share_a"), "line 1\n");
    EXPECT_EQ(sandbox.ReadFile("C:\\Temp\\share_b"), "line 2\nline 3\n");

    std::string list;
    // Grows the list to at least 1,572,864 bytes, so that the read fault at 1,048,576 bytes falls
    // inside it. At about 113 bytes a line, the 5,000 lines of the first share take some 565 KB,
    // which puts the fault in the second share.
    for (int i = 0; list.size() < (3u << 20) / 2; ++i)
        list += "s\t+\t---\t" + std::to_string(i) + std::string(100, 'x') + "\n";
    ASSERT_TRUE(sandbox.WriteFile("C:\\Temp\\big.txt", list));
    QvStringVector shares;
    shares.AddCopy("C:\\Temp\\share_c");
    shares.AddCopy("C:\\Temp\\share_d");
    QvFaultyFileSystem faulty;
    faulty.FailReadsOfAfterBytes("big.txt", 1 << 20);
    EXPECT_FALSE(R7_Divide_FastFlat_IntoMultipleFiles(QvString("C:\\Temp\\big.txt"), 2, shares,
                                                      10000, QvString("-r")));
    EXPECT_NE(log.Text().find("ERROR: R7_Divide_FastFlat_IntoMultipleFiles could not read "
                              "srcFileName=C:\\Temp\\big.txt to its end, errStr=ERROR: could not "
                              "read on after byte"),
              std::string::npos);
    EXPECT_EQ(log.Text().find("successfully divided 1"), std::string::npos);
}

}  // namespace
