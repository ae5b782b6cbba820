// The sort phase: the sending order of a finished todo file.
#include "todo/qvtodosort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "pass/qvtodofile.h"
#include "pass/qvtodofile_test_support.h"
#include "pass/qvvolbackupstats.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "text/qvhashtable.h"

namespace {

// Ends in a backslash, so Remaining() and the large-file state path append their relative names to
// it directly.
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kTodo[] =
    "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvdatacenter\\qv_todo_20240229_0.dat";

struct TodoFile {
    int64_t size;
    std::string path;
};

std::string TodoLine(int index, const TodoFile& file) {
    char head[64];
    snprintf(head, sizeof(head), "1\t+\t%016x\t0000018de0ab3c00\t", index + 1);
    return head + std::to_string(file.size) + "\t" + file.path + "\n";
}

class QvTodoSortTest : public ::testing::Test {
protected:
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists(
            "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvdatacenter"));
        todo_.Set(kTodo);
        ComposeTodoTemporaryPath(&todo_, &temporary_);
    }

    // Writes the todo file in this order, counts it as scheduled and notes
    // the drive roots of its paths as the production would.
    void WriteTodo(const std::vector<TodoFile>& files) {
        std::string text;
        for (size_t i = 0; i < files.size(); ++i) {
            text += TodoLine(static_cast<int>(i), files[i]);
            const std::string& path = files[i].path;
            // Only paths that begin with a letter, a colon and a backslash give a root.
            // "\\server\share\four.txt" has a backslash as its second character and adds none. The
            // root is lower-cased, so "d:\big.txt" and "D:\bigger.txt" share the one entry "d:\".
            if (path.size() > 2 && path[1] == ':' && path[2] == '\\') {
                std::string root = {static_cast<char>(tolower(path[0])), ':', '\\'};
                roots_.Insert(root.c_str(), nullptr);
            }
        }
        ASSERT_TRUE(sandbox_.WriteFile(kTodo, text));
        // The sort compares this global with the lines it finds, so it has to match the text just
        // written. A test that wants a mismatch overwrites it after this call.
        numFilesSched = static_cast<int64_t>(files.size());
    }

    // Leaves the totals, the start time and the memory figures at their zero defaults, since they
    // serve only the log.
    void Sort() {
        QvTodoSortInput input;
        input.todoPath = &todo_;
        input.temporaryPath = &temporary_;
        input.driveRoots = &roots_;
        SortPhaseAfterTodoListOfFiles(&input);
    }

    // The paths of the todo file, in file order.
    std::vector<std::string> Order() { return QvTodoPaths(sandbox_.ReadFile(kTodo)); }

    std::string Remaining() {
        return sandbox_.ReadFile(std::string(kData) + "qvreports\\qvlist_filesremaining.txt");
    }

    QvSandbox sandbox_;
    // Declared after sandbox_ because it is built from it, and members are initialised in the
    // order of their declaration.
    QvLogCapture log_{sandbox_};
    QvString todo_;
    QvString temporary_;
    QvHashTable roots_{100, nullptr};
};

// Three files tie at 5 bytes, so their paths decide. The byte 0xc3 is -61 when signed and sorts
// before 'a' (97); as an unsigned 195 it would come after 'b'. The size -1 simply counts as
// smaller than 5.
TEST_F(QvTodoSortTest, SmallestFirstThenPathAsSignedBytes) {
    WriteTodo({{300, "C:\\c.txt"},
               {5, "C:\\b.txt"},
               {5, "C:\\\xc3\xa9.dat"},
               {5, "C:\\a.doc"},
               {-1, "C:\\negative.bin"}});
    Sort();
    std::vector<std::string> expected = {"C:\\negative.bin", "C:\\\xc3\xa9.dat", "C:\\a.doc",
                                         "C:\\b.txt", "C:\\c.txt"};
    EXPECT_EQ(expected, Order());
}

// In the first case size order would be a, b, c, but b.txt repeats the 10 bytes and the extension
// of a.txt and so moves behind c.txt. Two paths without an extension count as having the same one.
// 104857601 is 100 MiB plus one byte, just past the limit for moving a file back.
TEST_F(QvTodoSortTest, RepeatedSizeAndExtensionGoesLast) {
    struct Case {
        const char* name;
        std::vector<TodoFile> files;
        std::vector<std::string> order;
    } cases[] = {
        {"same extension",
         {{10, "C:\\a.txt"}, {20, "C:\\c.txt"}, {10, "C:\\b.txt"}},
         {"C:\\a.txt", "C:\\c.txt", "C:\\b.txt"}},
        {"no extension",
         {{10, "C:\\a"}, {20, "C:\\c"}, {10, "C:\\b"}},
         {"C:\\a", "C:\\c", "C:\\b"}},
        {"other extensions",
         {{10, "C:\\a.txt"}, {20, "C:\\c.txt"}, {10, "C:\\b.doc"}},
         {"C:\\a.txt", "C:\\b.doc", "C:\\c.txt"}},
        {"over 100 MiB never deferred",
         {{104857601, "C:\\a.iso"}, {104857601, "C:\\b.iso"}, {10, "C:\\z.iso"}},
         {"C:\\z.iso", "C:\\a.iso", "C:\\b.iso"}},
    };
    for (const Case& c : cases) {
        // The fixture is shared by the cases, so the roots are emptied and WriteTodo() notes those
        // of the current case afresh.
        roots_.RemoveAll();
        WriteTodo(c.files);
        Sort();
        EXPECT_EQ(c.order, Order()) << c.name;
    }
}

TEST_F(QvTodoSortTest, SmallestFileOfEachDriveComesFirst) {
    WriteTodo({{1, "C:\\one.txt"},
               {2, "C:\\two.txt"},
               {50, "d:\\big.txt"},
               {60, "D:\\bigger.txt"},
               {3, "C:\\three.txt"},
               {4, "\\\\server\\share\\four.txt"}});
    Sort();
    std::vector<std::string> expected = {"C:\\one.txt",
                                         "d:\\big.txt",
                                         "C:\\two.txt",
                                         "C:\\three.txt",
                                         "\\\\server\\share\\four.txt",
                                         "D:\\bigger.txt"};
    EXPECT_EQ(expected, Order());
    // The line numbers in these messages run from 100. In size order (1, 2, 3, 4, 50) big.txt is
    // the fifth line, hence 104, and that is where the second root gets its example.
    EXPECT_EQ(
        1, log_.CountLines("SortPhaseAfterTodoListOfFiles - we found 2 top level mount points in "
                           "qv_todo, and it took until line 104 in the qv_todo_ file to find an "
                           "example of each one"));
}

TEST_F(QvTodoSortTest, InterruptedLargeFileGoesFirst) {
    const std::string state =
        std::string(kData) + "qvbackup\\qvdatacenter\\qvcurrentlargefile\\currentlargefile.xml";
    ASSERT_TRUE(sandbox_.WriteFile(state, "<contents qvfname=\"D:\\films\\half.mkv\" />"));
    WriteTodo({{1, "C:\\a.txt"}, {900000000, "D:\\films\\half.mkv"}, {2, "C:\\b.txt"}});
    Sort();
    std::vector<std::string> expected = {"D:\\films\\half.mkv", "C:\\a.txt", "C:\\b.txt"};
    EXPECT_EQ(expected, Order());

    ASSERT_TRUE(sandbox_.WriteFile(state, "<contents qvfname=\"D:\\films\\gone.mkv\" />"));
    WriteTodo({{2, "C:\\b.txt"}, {1, "C:\\a.txt"}});
    Sort();
    // The log covers both rounds, so a count of 1 also shows that the first round found its large
    // file.
    EXPECT_EQ(1,
              log_.CountLines("SortPhaseAfterTodoListOfFiles - found_no_restartable_large_file"));
    expected = {"C:\\a.txt", "C:\\b.txt"};
    EXPECT_EQ(expected, Order());
}

// Each case breaks one expectation and must leave the text byte for byte as it was. The "short
// line" has 9 characters without its line feed, which is the numBytes=9 of the message. Two lines
// against three scheduled are reported as 102, since the count starts at 100.
TEST_F(QvTodoSortTest, ATodoFileNotAsExpectedKeepsItsOrder) {
    const std::vector<TodoFile> files = {{2, "C:\\b.txt"}, {1, "C:\\a.txt"}};
    struct Case {
        const char* name;
        std::string text;  // empty: the two files above
        int64_t scheduled;
        bool leftoverTwin;
        const char* message;
    } cases[] = {
        {"one line", TodoLine(0, files[0]), 1, false, "so skipping SortPhase as not interesting"},
        {"39 bytes", std::string(39, '1'), 2, false, "so skipping SortPhase as not interesting"},
        {"fewer lines than scheduled", "", 3, false,
         "found WRONG NUMBER of lines in qv_todo, "
         "expected=3, instead found 102"},
        {"more lines than scheduled",
         TodoLine(0, files[0]) + TodoLine(1, files[1]) + TodoLine(2, {0, "C:\\c.txt"}), 2, false,
         "found too many lines in qv_todo, expected=2"},
        {"short line", "1\t+\tshort\n" + TodoLine(1, files[1]), 2, false,
         "lenOfCurLine too short in qv_todo, numBytes=9"},
        {"other version", "2" + TodoLine(0, files[0]).substr(1) + TodoLine(1, files[1]), 2, false,
         "line does not start with '1' in qv_todo"},
        {"leftover twin", "", 2, true, "unexpected qv_todo tmp file already exists"},
    };
    for (const Case& c : cases) {
        WriteTodo(files);
        std::string text = c.text.empty() ? sandbox_.ReadFile(kTodo) : c.text;
        // Comes after WriteTodo(), which sets the roots and a count of 2; the case then puts its
        // own text and count in their place.
        ASSERT_TRUE(sandbox_.WriteFile(kTodo, text));
        numFilesSched = c.scheduled;
        if (c.leftoverTwin) {
            ASSERT_TRUE(sandbox_.WriteFile(temporary_.GetCStr(), "old"));
        }
        Sort();
        EXPECT_EQ(text, sandbox_.ReadFile(kTodo)) << c.name;
        EXPECT_NE(std::string::npos, log_.Text().find(c.message)) << c.name;
        // A twin left behind by one case would otherwise be met by the sort of the next.
        QvBestEffort(QvFile::DeleteFile(&temporary_), "test clean-up");
    }
}

// A leftover twin of a killed run that the disk would not show is no
// missing twin: the sorted lines would go after its stale ones and both
// over the todo file.
TEST_F(QvTodoSortTest, ALeftoverTwinThatCannotBeLookedAtStopsTheSort) {
    WriteTodo({{2, "C:\\b.txt"}, {1, "C:\\a.txt"}});
    const std::string before = sandbox_.ReadFile(kTodo);
    ASSERT_TRUE(sandbox_.WriteFile(temporary_.GetCStr(), "old"));
    {
        // The faulty file system lives only in this block, so it is gone before the checks below
        // read both files back.
        QvFaultyFileSystem fs;
        fs.FailFactsOf(".tmp", 1);
        Sort();
    }
    EXPECT_EQ(before, sandbox_.ReadFile(kTodo));
    EXPECT_EQ("old", sandbox_.ReadFile(temporary_.GetCStr()));
    EXPECT_NE(std::string::npos,
              log_.Text().find("could not look at the qv_todo tmp file, so bailing from sort"));
}

TEST_F(QvTodoSortTest, ReportNamesTheFirstFilesOfTheNewOrder) {
    std::vector<TodoFile> files;
    for (int i = 0; i < 1000; ++i) {
        // Sizes fall from 1000 to 1, so the sort has to reverse the list. Each file has its own
        // extension, which keeps the order by size alone.
        files.push_back({1000 - i, "C:\\f" + std::to_string(i) + ".e" + std::to_string(i)});
    }
    WriteTodo(files);
    Sort();
    std::string expected;
    for (int i = 999; i >= 0; --i) {
        expected += "C:\\f" + std::to_string(i) + ".e" + std::to_string(i) + "\r\n";
    }
    EXPECT_EQ(expected + "...MORE_FILES...\r\n", Remaining());

    // Deferred files are named only while fewer than 1,100 slots precede them.
    files.clear();
    for (int i = 0; i < 999; ++i) {
        // Numbers from 1000 to 1998 all have four digits, so the byte order of the paths is also
        // their numeric order.
        files.push_back({7, "C:\\same" + std::to_string(1000 + i) + ".txt"});
    }
    WriteTodo(files);
    Sort();
    std::string remaining = Remaining();
    // All files share size and extension, so every one after same1000.txt is deferred. With slots
    // counted from 100, 100 + 999 = 1,099 precede same1001.txt, which is still named; same1002.txt
    // has 1,100 before it and is not.
    EXPECT_EQ(0u, remaining.find("C:\\same1000.txt\r\nC:\\same1001.txt\r\n"));
    EXPECT_EQ(std::string::npos, remaining.find("C:\\same1002.txt"));
    EXPECT_EQ(std::string::npos, remaining.find("MORE_FILES"));
}

}  // namespace
