// Splitting and rejoining large files, the prepared copy of a folder and
// the test folder: the real engine's options on a sandbox's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bucket/qvr7commands.h"
#include "bucket/qvr7preptest.h"
#include "bucket/qvr7split.h"
#include "files/qvfastfilereader.h"
#include "log/qvlogcapture_test_support.h"
#include "qvfaultyfilesystem.h"
#include "qvprocess.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "runtime/qvuplinkrun_test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs the split, join, folder copy and prep test against a sandbox's files and checks their
// output, exit codes and the bytes left on disk. The gigabyte round trip goes through the
// installed engine as a separate process; the small cases call the command handlers or the R7_
// functions in this process, where faults can be set. Paths are written in Windows form and pass
// through HostPath whenever std::filesystem or a shell command has to reach the same file. SetUp
// must have installed the engine before Engine can start it.
constexpr char kEngine[] = "C:\\Program Files\\Quorvane\\qvuplink.exe";

// Each test gets its own fixture object, and so a new sandbox with the engine in it; files one
// test makes are not there for the next.
class QvR7SplitTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(sandbox_.HostPath("C:\\ProgramData\\Quorvane\\qvdata"));
        fs::create_directories(sandbox_.HostPath("C:\\Temp"));
        ASSERT_TRUE(sandbox_.InstallProgram(kEngine, QV_UPLINK_PATH));
    }

    // The program path is quoted here because it contains a space; the arguments are appended as
    // they are, so a caller has to quote any path with a space itself.
    qvhost::CapturedRun Engine(const std::string& arguments) {
        qvhost::CapturedRun run =
            qvhost::RunAndCapture(std::string("\"") + kEngine + "\" " + arguments, true, 600000);
        // An ASSERT cannot stand here, since it returns without a value and this method returns a
        // run. A failed start is recorded and the caller carries on with the run it got.
        EXPECT_TRUE(run.started);
        return run;
    }

    // A sparse file of that size with a few marked bytes, so that a chunk
    // out of place or a byte lost at a boundary shows.
    void MakeLargeFile(const std::string& path, int64_t size) {
        // The file has to exist first: resize_file needs it, and an fstream opened for both in and
        // out does not create one.
        ASSERT_TRUE(sandbox_.WriteFile(path, ""));
        const std::string host = sandbox_.HostPath(path);
        // Growing the file leaves a hole that reads as zeros, so gigabytes need not be written.
        fs::resize_file(host, static_cast<uintmax_t>(size));
        std::fstream file(host, std::ios::in | std::ios::out | std::ios::binary);
        // The marks sit at the start, on both sides of the first chunk boundary, eight bytes into
        // the third chunk and on the last byte. The letter follows from the offset: offset
        // 999999999 leaves 19 after division by 23 and gets 'T', while 1000000000 leaves 20 and
        // gets 'U', so swapped or shifted bytes differ.
        for (int64_t at :
             {int64_t{0}, kR7ChunkBytes - 1, kR7ChunkBytes, 2 * kR7ChunkBytes + 7, size - 1}) {
            // Writing past the end would make the file longer than asked. With a size of
            // 1100000000, the mark at 2000000007 is left out.
            if (at >= size)
                continue;
            file.seekp(at);
            file << static_cast<char>('A' + at % 23);
        }
    }

    // cmp compares the files without this process loading them, and exits with 0 only for equal
    // content; a file that cannot be read therefore counts as different. The single quotes keep
    // spaces in a host path together.
    bool SameBytes(const std::string& a, const std::string& b) {
        const std::string command =
            "cmp -s '" + sandbox_.HostPath(a) + "' '" + sandbox_.HostPath(b) + "'";
        return std::system(command.c_str()) == 0;
    }

    // Must stay declared before log_, which is built from it; members are constructed in this
    // order and destroyed in reverse.
    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
};

TEST_F(QvR7SplitTest, ALargeFileSplitsAndJoinsToTheSameBytesAndAMissingChunkFailsTheJoin) {
    // The space and the two accented letters in UTF-8 also test that such a path survives the
    // command line and reappears unchanged in the output.
    const std::string source = "C:\\Users\\ann\\big \xc3\xa9t\xc3\xa9.iso";
    const std::string folder = source + kR7ChunkFolderSuffix;
    // Two full chunks and a rest of 500000001 bytes, so the split has to make three files, the
    // last of odd length.
    MakeLargeFile(source, 2500000001LL);

    qvhost::CapturedRun run = Engine("-r7_split_file \"" + source + "\"");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("SUCCESS! (2.500 GBytes in "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" MBytes per second) Folder here: " + folder + "\nDone.\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(fs::file_size(sandbox_.HostPath(folder + "\\onechunk_seq00002.dat")), 500000001u);
    const std::string list = sandbox_.ReadFile(folder + "\\qv_todo_for_chunks.dat");
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 3);
    EXPECT_NE(
        sandbox_.ReadFile(folder + "\\currentlargefile.xml").find("numbytesinfile=\"2500000001\""),
        std::string::npos);

    // A second split into the same folder is refused.
    run = Engine("-r7_split_file \"" + source + "\"");
    // The first split's chunks are still in the folder, which is what makes it not empty.
    EXPECT_NE(run.output.find("ERROR: Origfile is a good candidate, but dstFolder exists and is "
                              "not empty: "),
              std::string::npos);

    const std::string joined = "C:\\Temp\\joined.iso";
    run = Engine("-r7_unsplit_file \"" + folder + "\" " + joined);
    EXPECT_NE(run.output.find(" MBytes per second) Final File here: " + joined), std::string::npos)
        << run.output;
    EXPECT_TRUE(SameBytes(source, joined));

    // Without its middle chunk the folder no longer joins.
    ASSERT_TRUE(fs::remove(sandbox_.HostPath(folder + "\\onechunk_seq00001.dat")));
    // The list still names three chunks while two are there. That is found before the destination
    // is created, so broken.iso must not exist afterwards.
    run = Engine("-r7_unsplit_file \"" + folder + "\" C:\\Temp\\broken.iso");
    EXPECT_EQ(run.output, "FAILURE! Check log files.  Could not unsplit: C:\\Temp\\broken.iso\n");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_FALSE(fs::exists(sandbox_.HostPath("C:\\Temp\\broken.iso")));
}

TEST_F(QvR7SplitTest, ASourceThatEndsEarlyFailsTheSplitEvenAtItsLastChunk) {
    const std::string source = "C:\\Users\\ann\\shrinking.iso";
    MakeLargeFile(source, kR7ChunkBytes + 100000000);
    // The faults are set once the source is complete, and the split is called directly because
    // they belong to this process.
    QvFaultyFileSystem faulty;
    faulty.DiscardWrites();  // the first chunk's gigabyte need not reach the disk
    // The trial read and the first chunk come; the last chunk's reads fail.
    faulty.FailReadsAfterBytes(QvFastFileReader::kTenMb + kR7ChunkBytes + 50000000);
    EXPECT_FALSE(R7_SplitLargeFileIntoFolder(QvString(source.c_str()),
                                             QvString("C:\\Temp\\chunks")));
    // (The log's writes are discarded too, so the result alone tells.)
}

TEST_F(QvR7SplitTest, AJoinChecksTheChunksAgainstTheirListAndTheFileSize) {
    // A small chunk folder made by hand, as the split would have made it.
    const std::string folder = "C:\\Temp\\x.bin_-_--chunks";
    // Rebuilds the folder from nothing, so no chunk of an earlier case remains. Each letter
    // becomes one chunk of three bytes: "abc" gives aaa, bbb and ccc. The index is a single digit
    // after four zeros, so at most ten chunks fit the name pattern.
    auto write = [&](const std::string& chunks, const std::string& list, int64_t total) {
        fs::remove_all(sandbox_.HostPath(folder));
        for (size_t i = 0; i < chunks.size(); ++i)
            ASSERT_TRUE(
                sandbox_.WriteFile(folder + "\\onechunk_seq0000" + std::to_string(i) + ".dat",
                                   std::string(3, chunks[i])));
        ASSERT_TRUE(sandbox_.WriteFile(folder + "\\qv_todo_for_chunks.dat", list));
        ASSERT_TRUE(sandbox_.WriteFile(folder + "\\currentlargefile.xml",
                                       "<largefileinfo primaryqvfileid=\"not_for_r7\" "
                                       "numbytesinfile=\"" +
                                           std::to_string(total) + "\" />\n"));
    };
    // One list line in the split's format with a fixed time; the size is a parameter so that it
    // can disagree with the real three bytes.
    auto line = [&](int i, int size) {
        return "1\t+\t\t0000000000001000\t" + std::to_string(size) + "\t" + folder +
               "\\onechunk_seq0000" + std::to_string(i) + ".dat\n";
    };
    // Every refused case spoils something in the list or the total. In the one with another size,
    // the lines add up to 3 + 4 + 3 = 10 and the total is 10 too, so only the chunk's real length
    // can give it away.
    struct Case {
        const char* what;
        std::string chunks;
        std::string list;
        int64_t total;
        bool joins;
    } cases[] = {
        {"whole", "abc", line(0, 3) + line(1, 3) + line(2, 3), 9, true},
        {"a chunk the list lacks", "abc", line(0, 3) + line(1, 3), 9, false},
        {"a chunk of another size", "abc", line(0, 3) + line(1, 4) + line(2, 3), 10, false},
        {"a total short of the file", "abc", line(0, 3) + line(1, 3) + line(2, 3), 10, false},
        {"no list", "abc", "", 9, false},
    };
    for (const Case& c : cases) {
        write(c.chunks, c.list, c.total);
        // A joined file left by an earlier case would be refused as an existing destination and
        // hide the reason under test. Removing a file that is not there is no error.
        fs::remove(sandbox_.HostPath("C:\\Temp\\x.bin"));
        int64_t bytes = 0;
        EXPECT_EQ(R7_UnSplitLargeFileFromFolder(QvString(folder.c_str()),
                                                QvString("C:\\Temp\\x.bin"), &bytes),
                  c.joins)
            << c.what;
        EXPECT_EQ(sandbox_.ReadFile("C:\\Temp\\x.bin"), c.joins ? "aaabbbccc" : "") << c.what;
    }
    // The default destination drops the folder's ending.
    write("abc", line(0, 3) + line(1, 3) + line(2, 3), 9);
    fs::remove(sandbox_.HostPath("C:\\Temp\\x.bin"));
    // Without a destination argument, the command takes the folder's path and cuts off
    // kR7ChunkFolderSuffix.
    QvHandlerAnswer answer =
        QvRunHandler(QvR7UnsplitFileCommand, {"-r7_unsplit_file", folder.c_str()});
    EXPECT_NE(answer.out.find("Final File here: C:\\Temp\\x.bin\n"), std::string::npos)
        << answer.out;
}

TEST_F(QvR7SplitTest, SmallFilesAreNotSplitAndACopyWithAnEmptyFileFails) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\small.txt", "small"));
    QvHandlerAnswer answer =
        QvRunHandler(QvR7SplitFileCommand, {"-r7_split_file", "C:\\Users\\ann\\small.txt"});
    EXPECT_EQ(answer.out,
              "ERROR: file has 5 bytes which is smaller or equal 1,000,000,000 therefore cannot be "
              "split: C:\\Users\\ann\\small.txt\n");
    EXPECT_EQ(answer.exitCode, 2);

    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\tree\\a.txt", "alpha"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\tree\\\xc3\xbc\\b.txt", "beta"));
    // This file alone makes the copy fail; the checks below show that its neighbours are copied
    // all the same.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\tree\\empty.txt", ""));
    answer = QvRunHandler(QvR7CopyFolderAndPrepCommand, {"-r7_copy_folder_and_prep_for_upload",
                                                         "C:\\Users\\ann\\tree", "C:\\Temp\\copy"});
    // The hint stays empty here: an empty file fails the copy without a message.
    EXPECT_EQ(answer.out, "FAILURE!  Check folder here: C:\\Temp\\copy, and error hint is: \n");
    EXPECT_EQ(answer.exitCode, 2);
    EXPECT_EQ(sandbox_.ReadFile("C:\\Temp\\copy\\\xc3\xbc\\b.txt"), "beta");
    EXPECT_EQ(sandbox_.ReadFile("C:\\Temp\\copy\\.r7_top_level_test_file.txt"), "123456");

    fs::remove(sandbox_.HostPath("C:\\Users\\ann\\tree\\empty.txt"));
    // The source would now copy without failure, but the failed run left its folder behind, and an
    // existing destination is refused.
    answer = QvRunHandler(QvR7CopyFolderAndPrepCommand, {"-r7_copy_folder_and_prep_for_upload",
                                                         "C:\\Users\\ann\\tree", "C:\\Temp\\copy"});
    EXPECT_EQ(answer.out,
              "ERROR: destination already exists, choose a new destination name: C:\\Temp\\copy\n");
    EXPECT_EQ(answer.exitCode, 2);
    answer = QvRunHandler(
        QvR7CopyFolderAndPrepCommand,
        {"-r7_copy_folder_and_prep_for_upload", "C:\\Users\\ann\\tree", "C:\\Temp\\copy2"});
    // The two files are a.txt and b.txt; the top-level test file is not in the count.
    EXPECT_NE(answer.out.find(" final folder has 2 files, (0 split) is here: C:\\Temp\\copy2\n"),
              std::string::npos)
        << answer.out;
}

// A destination inside the source (or the source itself) would be listed
// by the walk that fills it and copied into itself level upon level: it is
// refused before anything is written, however it is spelled. A sibling
// whose name merely begins with the source's is no such place.
TEST_F(QvR7SplitTest, ACopyIntoItsOwnSourceIsRefusedAndWritesNothing) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\tree\\a.txt", "alpha"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\tree\\sub\\b.txt", "beta"));
    // Every path below the source, so that a folder or file added shows.
    auto tree = [&] {
        std::string paths;
        for (const auto& entry :
             fs::recursive_directory_iterator(sandbox_.HostPath("C:\\Users\\ann\\tree")))
            paths += entry.path().string() + "\n";
        return paths;
    };
    const std::string before = tree();
    // In order: a new folder below the source, other case with a trailing backslash, the source
    // itself, forward slashes, and dot segments. The last resolves to tree\copy although no folder
    // named other was made.
    for (const char* destination :
         {"C:\\Users\\ann\\tree\\copy", "c:\\users\\ANN\\Tree\\sub\\copy\\",
          "C:\\Users\\ann\\TREE\\", "C:/Users/ann/tree/copy",
          "C:\\Users\\ann\\other\\..\\tree\\.\\copy"}) {
        SCOPED_TRACE(destination);
        const QvHandlerAnswer answer = QvRunHandler(
            QvR7CopyFolderAndPrepCommand,
            {"-r7_copy_folder_and_prep_for_upload", "C:\\Users\\ann\\tree", destination});
        EXPECT_EQ(answer.exitCode, 2);
        EXPECT_NE(answer.out.find("dstDirName must not be inside of srcDirName"), std::string::npos)
            << answer.out;
        EXPECT_EQ(tree(), before);
    }
    // Comparing bare prefixes would refuse this one, since "tree2" starts with "tree"; the match
    // has to end at a separator.
    const QvHandlerAnswer answer = QvRunHandler(
        QvR7CopyFolderAndPrepCommand,
        {"-r7_copy_folder_and_prep_for_upload", "C:\\Users\\ann\\tree", "C:\\Users\\ann\\tree2"});
    EXPECT_EQ(answer.exitCode, 0) << answer.out;
    EXPECT_EQ(sandbox_.ReadFile("C:\\Users\\ann\\tree2\\sub\\b.txt"), "beta");
    EXPECT_EQ(tree(), before);
}

TEST_F(QvR7SplitTest, PrepTestRefusesBadSizesAndExistingFoldersAndNamesFilesByNumber) {
    // The values just outside the accepted range of 1 to 1000.
    for (const char* size : {"0", "1001"}) {
        QvHandlerAnswer answer =
            QvRunHandler(QvR7PrepTestCommand, {"-r7_preptest", size, "C:\\Temp\\prep"});
        EXPECT_EQ(answer.out, std::string("\nERROR: numGBytes must be between 1 and 1000, "
                                          "exiting! numGBytes=") +
                                  size + "\n\n");
    }
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Temp\\there\\keep.txt", "mine"));
    QvHandlerAnswer answer =
        QvRunHandler(QvR7PrepTestCommand, {"-r7_preptest", "1", "C:\\Temp\\there"});
    EXPECT_NE(answer.out.find("folder for preptest already exists"), std::string::npos);
    // The count of one is keep.txt, so the refusal added nothing to the folder.
    EXPECT_EQ(sandbox_.CountEntries("C:\\Temp\\there"), 1);

    EXPECT_EQ(R7_PrepTestFileSize(0), 1);
    EXPECT_EQ(R7_PrepTestFileSize(18), 1000000);
    // Index 29 has the size of index 0 again: the sizes repeat after 29 files, whose sum is
    // checked below.
    EXPECT_EQ(R7_PrepTestFileSize(29), 1);
    int64_t cycle = 0;
    for (int i = 0; i < 29; ++i)
        cycle += R7_PrepTestFileSize(i);
    EXPECT_EQ(cycle, 29000003);
    // The number is padded to twelve digits and its groups of three name the folders: 1234 goes
    // under 001, while 1234567 with the larger second argument goes under 001\234. A trailing
    // backslash on the folder is not doubled.
    EXPECT_EQ(std::string(R7_PrepTestFilePath(QvString("D:\\t\\"), 5, 1234).GetCStr()),
              "D:\\t\\001\\000000001234.txt");
    EXPECT_EQ(std::string(R7_PrepTestFilePath(QvString("D:\\t"), 1000, 1234567).GetCStr()),
              "D:\\t\\001\\234\\000001234567.txt");
}

}  // namespace
