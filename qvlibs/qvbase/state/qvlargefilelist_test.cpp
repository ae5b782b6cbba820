// The large-file disk-copy list: writing lines and reading the standing list.
#include "state/qvlargefilelist.h"

#include <gtest/gtest.h>

#include <string>

#include "qvfaultyfilesystem.h"
#include "state/qvstate_test_support.h"
#include "text/qvhashtable.h"

namespace {

// Checks the list writer by the exact bytes it leaves in the list and by its log lines, and the
// reader by its results, its table and the reasons it logs for dropped lines. The fixture's
// ReadList calls the reader on the standing list and gathers what it returns in one value. The
// first tests run writer and reader separately, the reader on hand-written lists. The last two put
// a faulty file system in place after the list is written, so that only the read meets the fault.
constexpr char kList[] = "qvreports\\qvlargefile_requirescopy.dat";

class QvLargeFileListTest : public QvStateTest {
protected:
    struct Read {
        bool ok;
        std::string largest;
        // Starts at a value other than 0, like the "stale" name in ReadList, so that a reader
        // which forgot to reset its results would show.
        uint64_t size = 99;
    };
    Read ReadList(QvHashTable* table) {
        Read r;
        QvString largest("stale");
        // The fourth argument is left out, which makes the reader use the standing list, the same
        // one that kList names.
        r.ok = ReadListOfLargeFileNamesThatRequiresDiskChunkCopy_intoHashTable(table, &largest,
                                                                             &r.size);
        r.largest = largest.GetCStr();
        return r;
    }
};

TEST_F(QvLargeFileListTest, FilesOfTenBytesOrMoreAreListed) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\big\\video.mp4", std::string(1234, 'v')));
    // Nine bytes, one below the smallest size that is listed.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\big\\small.txt", "123456789"));
    // The time in milliseconds is 18df4dadafb in hexadecimal. Padded to 16 digits it is the fourth
    // column expected below.
    QvBestEffort(QvFile::SetFileCreationAndModTime("C:\\big\\video.mp4", 0, 1709210000123),
                 "test set-up; the checks after it tell");
    AddLargeFileNameToRequiresDiskChunkCopyList("C:\\big\\video.mp4", nullptr);
    AddLargeFileNameToRequiresDiskChunkCopyList("C:\\big\\small.txt", nullptr);
    AddLargeFileNameToRequiresDiskChunkCopyList("C:\\big\\missing.bin", nullptr);
    AddLargeFileNameToRequiresDiskChunkCopyList("x", nullptr);
    AddLargeFileNameToRequiresDiskChunkCopyList(nullptr, nullptr);
    // Comparing the whole list also proves that the four refused calls, for the small file, the
    // missing file, the one-letter name and null, added no line.
    EXPECT_EQ("2\t20240229\t1234\t0000018df4dadafb\tC:\\big\\video.mp4\n", ReadData(kList));
    EXPECT_NE(std::string::npos,
              log_.Text().find(") - file exists but numBytesInFile=9, largeFname=C:\\big\\small.txt\n"));
    EXPECT_NE(std::string::npos,
              log_.Text().find(") - file does not exist, numBytesInFile=0, "
                               "largeFname=C:\\big\\missing.bin\n"));
    EXPECT_NE(std::string::npos,
              log_.Text().find("ERROR: AddLargeFileNameToRequiresDiskChunkCopyList (processId="));
    // Another list when one is named.
    AddLargeFileNameToRequiresDiskChunkCopyList("C:\\big\\video.mp4",
                                                "C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\"
                                                "qvlargefile_requirescopy_live.dat.future");
    // Equal contents mean that the named list got its one line and that the standing list didn't
    // get a second one.
    EXPECT_EQ(ReadData(kList), ReadData("qvreports\\qvlargefile_requirescopy_live.dat.future"));
}

TEST_F(QvLargeFileListTest, AnEscapedNameIsListedTwiceWithTheRealFilesFacts) {
    // The file exists only under the path with the real backslash, so the writer has to fall back
    // to the unescaped name to find its size and time.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\big\\folder\\disk.img", std::string(20, 'd')));
    QvBestEffort(QvFile::SetFileCreationAndModTime("C:\\big\\folder\\disk.img", 0, 0x10),
                 "test set-up; the checks after it tell");
    AddLargeFileNameToRequiresDiskChunkCopyList("C:\\big_-backslash-_folder\\disk.img", nullptr);
    // Both lines carry the size 20 and the time 0x10 of the real file, although the first name
    // belongs to no file on disk.
    EXPECT_EQ("2\t20240229\t20\t0000000000000010\tC:\\big_-backslash-_folder\\disk.img\n"
              "2\t20240229\t20\t0000000000000010\tC:\\big\\folder\\disk.img\n",
              ReadData(kList));
    // Here neither form of the name exists, so the call is refused with the unescaped path in the
    // message.
    AddLargeFileNameToRequiresDiskChunkCopyList("C:\\none_-backslash-_disk.img", nullptr);
    EXPECT_NE(std::string::npos,
              log_.Text().find(") - found _-backslash-_ escaping in filename, file does not exist, "
                               "numBytesInUnescapedFile=0, Unescaped_largeFname=C:\\none\\disk.img\n"));
}

TEST_F(QvLargeFileListTest, ReadingSkipsBadLinesAndFindsTheLargest) {
    QvHashTable table(16, nullptr);
    Read r = ReadList(&table);
    EXPECT_TRUE(r.ok);  // no list
    // The stale name and the size 99 are gone even though there was no list to read.
    EXPECT_EQ("", r.largest);
    EXPECT_EQ(0u, r.size);
    // Ten lines: four are valid and name three different files, with C:\a.bin listed twice. Each
    // of the other six fails a different test of the reader.
    ASSERT_TRUE(WriteData(kList,
                          "2\t20240229\t500\t0000000000000001\tC:\\a.bin\n"
                          "2\t20240229\t900\t0000000000000001\tC:\\tab\there.bin\n"
                          "2\t20240229\t900\t0000000000000001\tC:\\later equal.bin\n"
                          "2\t20240229\t9\t0000000000000001\tC:\\tiny.bin\n"
                          "1\t20240229\t500\t0000000000000001\tC:\\old.bin\n"
                          "2\t20240229\t5x0\t0000000000000001\tC:\\letters.bin\n"
                          "2\t20240229\t500\n"
                          "2\t1\t10\t1\tC:\\early.bin\n"
                          "2\t20240229\t500\t0000000000000001\tC\n"
                          "2\t20240229\t700\t0000000000000001\tC:\\a.bin\n"));
    r = ReadList(&table);
    EXPECT_TRUE(r.ok);
    // Two lines have the size 900, and the earlier one wins. Its name contains a tab, which shows
    // that the name isn't cut at the fifth column.
    EXPECT_EQ("C:\\tab\there.bin", r.largest);
    EXPECT_EQ(900u, r.size);
    EXPECT_EQ(3, table.GetCount());
    for (const char* name : {"C:\\a.bin", "C:\\tab\there.bin", "C:\\later equal.bin"}) {
        EXPECT_TRUE(table.ContainsKey(name)) << name;
    }
    // The letter in each text identifies the test that dropped the line, so a line dropped for the
    // wrong reason fails here too.
    for (const char* skip : {"SKIPPING_OVER_F oneLine=2\t20240229\t9\t",
                             "SKIPPING_OVER_C oneLine=1\t", "SKIPPING_OVER_E oneLine=",
                             "SKIPPING_OVER_A oneLine=2\t20240229\t500\n",
                             "SKIPPING_OVER_G oneLine=2\t1\t10\t1\tC:\\early.bin\n",
                             "SKIPPING_OVER_I oneLine="}) {
        EXPECT_NE(std::string::npos, log_.Text().find(skip)) << skip;
    }
    EXPECT_FALSE(ReadListOfLargeFileNamesThatRequiresDiskChunkCopy_intoHashTable(nullptr, nullptr,
                                                                                 nullptr));
}

// A list read only in part would let a large file its rest names be read
// live instead of copied: the read fails, and the callers copy every chunk.
TEST_F(QvLargeFileListTest, AListReadOnlyInPartIsNoList) {
    std::string list;
    // Makes a list of at least 1,572,864 bytes. The read fault below is set at 1,048,576, so it
    // strikes well inside the list, after many valid lines.
    for (int i = 0; list.size() < (3u << 20) / 2; ++i) {
        list += "2\t20240229\t500\t0000000000000001\tC:\\f" + std::to_string(i) + ".bin\n";
    }
    ASSERT_TRUE(WriteData(kList, list));
    QvHashTable table(100000, nullptr);
    QvFaultyFileSystem faulty;
    faulty.FailReadsOfAfterBytes("qvlargefile_requirescopy.dat", 1 << 20);
    EXPECT_FALSE(ReadList(&table).ok);
    // Makes sure that the false came from the break in reading and not from the earlier look or
    // the opening.
    EXPECT_NE(std::string::npos,
              log_.Text().find("report file could not be read to its end, ERROR: could not read "
                               "on after byte"));
}

// A list that is there but whose facts cannot be had is no empty list: the
// read fails, as for a list it could not open, and the callers copy every
// chunk rather than read a listed file live.
TEST_F(QvLargeFileListTest, AListThatCannotBeLookedAtIsNoEmptyList) {
    // The list holds a valid line, so returning true with an empty table would hide a listed file.
    ASSERT_TRUE(WriteData(kList, "2\t20240229\t500\t0000000000000001\tC:\\film.bin\n"));
    QvHashTable table(100, nullptr);
    QvFaultyFileSystem faulty;
    faulty.FailFactsOf("qvlargefile_requirescopy.dat", 10);
    EXPECT_FALSE(ReadList(&table).ok);
    // This message belongs to the look at the file's size, so the reader gave up before it tried
    // to open the list.
    EXPECT_NE(std::string::npos, log_.Text().find("report file could not be looked at"));
}

}  // namespace
