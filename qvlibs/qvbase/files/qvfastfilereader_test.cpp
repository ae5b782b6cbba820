/*
 * Tests the line and byte reader on files that each test writes into its own sandbox, mostly at
 * the one path in kPath. ReadAll and ReadWithTheTail open that path themselves, so the sandbox and
 * the file must exist before they are called. Small cache sizes put cache edges inside lines,
 * while the 40,000,000-byte size holds a whole test file in one fill, and both must give the same
 * answers. Later tests refuse reads or shorten the file under an open reader, to check that a
 * partial read is told apart from a real end of file.
 */
#include "files/qvfastfilereader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "text/qvstringvector.h"

namespace {

constexpr char kPath[] = "C:\\lists\\a.dat";

// Reads every line with the given cache size.
std::vector<std::string> ReadAll(int32_t cacheSize) {
    // The checks here are EXPECT because GoogleTest's ASSERT macros return without a value and so
    // compile only in void functions. After a failed open the loop below finds no line and the
    // result is empty.
    QvFastFileReader reader;
    EXPECT_TRUE(reader.QvSetRamCacheSize(cacheSize, nullptr));
    QvString error;
    EXPECT_TRUE(reader.QvOpenFileReadOnly(kPath, &error)) << error.GetCStr();
    std::vector<std::string> lines;
    QvString line;
    while (reader.QvReadOneLine(&line, &error)) {
        // Passing the length keeps a line with a NUL byte in it whole; the pointer alone would cut
        // it there.
        lines.emplace_back(line.GetCStr(), static_cast<size_t>(line.GetLength()));
    }
    return lines;
}

TEST(QvFastFileReaderTest, LinesAcrossCacheEdgesAndTheUnfinishedLastLine) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> expected;
    };
    std::string longLine(3000, 'x');
    // 69 characters, which make 70 bytes with the line feed. With a 100-byte cache the second such
    // line covers bytes 70 to 139, so the first fill ends inside it.
    std::string seventy(69, 's');
    // In the last case the 99 letters fill bytes 0 to 98, the carriage return is byte 99 and the
    // line feed byte 100. A 100-byte fill therefore ends between the two, and the carriage return
    // must still be dropped.
    std::vector<Case> cases = {
        {"carriage returns are dropped", "a\r\nb\n", {"a", "b"}},
        {"an unfinished last line is never returned", "a\nb\nc", {"a", "b"}},
        {"a long line takes the slow path", longLine + "\nend\n", {longLine, "end"}},
        {"lines split across small cache fills",
         seventy + "\n" + seventy + "\n" + seventy + "\n",
         {seventy, seventy, seventy}},
        {"empty lines count", "\n\nz\n", {"", "", "z"}},
        {"a carriage return split from its line feed by a cache edge",
         std::string(99, 'q') + "\r\nr\n",
         {std::string(99, 'q'), "r"}},
    };
    for (const Case& c : cases) {
        // 100 bytes forces refills in the longer cases; the default size reads each case in one
        // fill.
        for (int32_t cacheSize : {100, 40000000}) {
            QvSandbox sandbox;
            ASSERT_TRUE(sandbox.WriteFile(kPath, c.content));
            EXPECT_EQ(c.expected, ReadAll(cacheSize)) << c.name << ", cache " << cacheSize;
        }
    }
}

TEST(QvFastFileReaderTest, FileLargerThanTheCacheReadsWhole) {
    QvSandbox sandbox;
    std::string content;
    std::vector<std::string> expected;
    for (int i = 0; i < 5000; ++i) {
        // Lines grow from 25 to 32 bytes with their line feeds as the numbers gain digits, so
        // cache edges fall at changing places within them. The file exceeds 125,000 bytes, which
        // takes more than 30 fills of 4,099.
        expected.push_back("C:\\Users\\ann\\file" + std::to_string(i) + ".txt\t" +
                           std::to_string(i * 7));
        content += expected.back() + "\n";
    }
    ASSERT_TRUE(sandbox.WriteFile(kPath, content));
    EXPECT_EQ(expected, ReadAll(4099));
    EXPECT_EQ(5000, QvFastFileReader::CountLinesInFile(kPath));
}

TEST(QvFastFileReaderTest, OpenFailuresSayWhy) {
    QvSandbox sandbox;
    ASSERT_TRUE(sandbox.WriteFile("C:\\empty.dat", ""));
    QvFastFileReader reader;
    QvString error;
    EXPECT_FALSE(reader.QvOpenFileReadOnly("C:\\missing.dat", &error));
    EXPECT_STREQ("ERROR: no file exists with name: C:\\missing.dat", error.GetCStr());
    EXPECT_FALSE(reader.QvOpenFileReadOnly("C:\\empty.dat", &error));
    EXPECT_STREQ("ERROR: file exists, but is not readable or is zero length: C:\\empty.dat",
                 error.GetCStr());

    // A file whose size could not be read is not said to be empty.
    ASSERT_TRUE(sandbox.WriteFile(kPath, "x\n"));
    {
        // The inner block ends this object's life before the open further down, which has to
        // succeed on the same file.
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf("a.dat", 1);
        EXPECT_FALSE(reader.QvOpenFileReadOnly(kPath, &error));
        EXPECT_STREQ("ERROR: file exists, but its size could not be read: C:\\lists\\a.dat",
                     error.GetCStr());
        EXPECT_EQ(0, reader.GetFileSize());
    }
    // The same reader is used after three failed opens, so a failed open must leave it closed and
    // ready for another try.
    ASSERT_TRUE(reader.QvOpenFileReadOnly(kPath, &error));
    EXPECT_FALSE(reader.QvOpenFileReadOnly(kPath, &error));
    EXPECT_TRUE(error.StartsWith("ERROR: a file is already open with name: "));
    EXPECT_FALSE(reader.QvSetRamCacheSize(10, &error));
    EXPECT_TRUE(
        error.StartsWith("ERROR: you cannot call QvSetRamCacheSize when you have a file open."));
    // The two refused calls must not disturb the file that is open: its first line is still the
    // next one read.
    QvString line;
    EXPECT_TRUE(reader.QvReadOneLine(&line, &error));
    EXPECT_STREQ("x", line.GetCStr());

    QvFastFileReader closed;
    EXPECT_FALSE(closed.QvReadOneLine(&line, &error));
    EXPECT_STREQ("ERROR: no file is currently open, try QvOpenFileReadOnly first", error.GetCStr());
    char buffer[8];
    // A usage error gives -1, not 0, so that a caller can tell it from the end of the file.
    EXPECT_EQ(-1, closed.QvReadNumBytes(buffer, 4, &error));
    EXPECT_FALSE(closed.QvSeekToOffset(0, &error));
}

// The cache is allocated at its size plus 10 bytes: a size of 0 opens (and
// every read then finds the end at once); a size no cache can have fails
// with the allocation's text.
TEST(QvFastFileReaderTest, CacheSizeOfZeroOpensAndAnImpossibleSizeSaysWhy) {
    QvSandbox sandbox;
    ASSERT_TRUE(sandbox.WriteFile(kPath, "x\n"));
    QvFastFileReader reader;
    QvString error;
    ASSERT_TRUE(reader.QvSetRamCacheSize(0, &error));
    ASSERT_TRUE(reader.QvOpenFileReadOnly(kPath, &error)) << error.GetCStr();
    QvString line;
    EXPECT_FALSE(reader.QvReadOneLine(&line, &error));
    char buffer[4];
    EXPECT_EQ(0, reader.QvReadNumBytes(buffer, 2, &error));
    // The size can only be changed while no file is open, so the close has to come first.
    reader.QvCloseFile();

    // The setter does not check the range: it accepts the negative size, and only the open, which
    // allocates the cache, fails.
    ASSERT_TRUE(reader.QvSetRamCacheSize(-5000, &error));
    EXPECT_FALSE(reader.QvOpenFileReadOnly(kPath, &error));
    EXPECT_STREQ("ERROR: malloc of -5000 bytes  buffer failed", error.GetCStr());
}

TEST(QvFastFileReaderTest, SeekingBackReturnsTheSameLineInsideOrOutsideTheCache) {
    QvSandbox sandbox;
    std::string content;
    for (int i = 0; i < 40; ++i) {
        content += "line number " + std::to_string(i) + "\n";
    }
    ASSERT_TRUE(sandbox.WriteFile(kPath, content));
    for (int32_t cacheSize : {50, 40000000}) {
        QvFastFileReader reader;
        reader.QvSetRamCacheSize(cacheSize, nullptr);
        ASSERT_TRUE(reader.QvOpenFileReadOnly(kPath, nullptr));
        QvString line;
        ASSERT_TRUE(reader.QvReadOneLine(&line, nullptr));
        // This is offset 14, the length of "line number 0" and its line feed.
        int64_t afterFirst = reader.GetFileOffset();
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(reader.QvReadOneLine(&line, nullptr));
        }
        ASSERT_TRUE(reader.QvSeekToOffset(afterFirst, nullptr));
        ASSERT_TRUE(reader.QvReadOneLine(&line, nullptr));
        EXPECT_STREQ("line number 1", line.GetCStr()) << cacheSize;
        EXPECT_EQ(afterFirst + 14, reader.GetFileOffset());
    }
}

TEST(QvFastFileReaderTest, ByteRangesAcrossCacheEdgesAndAtTheEnd) {
    QvSandbox sandbox;
    std::string content;
    for (int i = 0; i < 1000; ++i) {
        content += static_cast<char>('a' + i % 26);
    }
    ASSERT_TRUE(sandbox.WriteFile(kPath, content));
    QvFastFileReader reader;
    reader.QvSetRamCacheSize(64, nullptr);
    ASSERT_TRUE(reader.QvOpenFileReadOnly(kPath, nullptr));
    char buffer[200];
    std::string got;
    int32_t n;
    // The second read covers bytes 37 to 73 and so crosses the cache edge at 64. 27 full reads
    // give 999 bytes, the 28th gives the last one and the next gives 0. An answer of -1 would also
    // end the loop, and the comparison below would then fail.
    while ((n = reader.QvReadNumBytes(buffer, 37, nullptr)) > 0) {
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(content, got);

    // Seeks to the cache end - 3 stay in the cache, to the end - 2 go through the
    // file; both give the same bytes after them.
    for (int64_t target : {61, 62, 996}) {
        ASSERT_TRUE(reader.QvSeekToOffset(0, nullptr));
        // Reading from offset 0 first fills the cache with bytes 0 to 63, so 61 and 62 lie 3 and 2
        // bytes before its end, and 996 far beyond it.
        ASSERT_EQ(4, reader.QvReadNumBytes(buffer, 4, nullptr));
        ASSERT_TRUE(reader.QvSeekToOffset(target, nullptr));
        int32_t count = reader.QvReadNumBytes(buffer, 10, nullptr);
        // From 996 only 4 bytes are left; the other targets give the full 10.
        EXPECT_EQ(std::min<int64_t>(10, 1000 - target), count) << target;
        EXPECT_EQ(content.substr(static_cast<size_t>(target), static_cast<size_t>(count)),
                  std::string(buffer, static_cast<size_t>(count)))
            << target;
    }
}

TEST(QvFastFileReaderTest, StaticHelpers) {
    QvSandbox sandbox;
    EXPECT_EQ(-1, QvFastFileReader::CountLinesInFile("C:\\missing.dat"));
    ASSERT_TRUE(sandbox.WriteFile(kPath, "x\ny"));
    // The "y" has no line feed after it and is not counted.
    EXPECT_EQ(1, QvFastFileReader::CountLinesInFile(kPath));

    struct Case {
        // The second case looks at "a", an empty line and "b", and so never reaches "c". In the
        // third the first three lines are all empty, so reading goes on to "q" and stops there.
        const char* content;
        std::vector<std::string> expected;
    } cases[] = {
        {"a\nb\nc\nd\n", {"a", "b", "c"}},
        {"a\n\nb\nc\n", {"a", "b"}},
        {"\n\n\nq\nr\n", {"q"}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(sandbox.WriteFile(kPath, c.content));
        QvStringVector lines;
        QvString error;
        ASSERT_TRUE(QvFastFileReader::QvReadFileIntoStringVector(kPath, &lines, &error));
        std::vector<std::string> got;
        for (int i = 0; i < lines.GetCount(); ++i) {
            got.emplace_back(lines.GetAt(i)->GetCStr());
        }
        EXPECT_EQ(c.expected, got) << c.content;
    }
    QvStringVector lines;
    QvString error;
    EXPECT_FALSE(QvFastFileReader::QvReadFileIntoStringVector("C:\\missing.dat", &lines, &error));
    EXPECT_STREQ("ERROR:could_not_open_file", error.GetCStr());
}

}  // namespace

namespace {

TEST(QvFastFileReaderTest, AnOpenReaderKeepsWritersOut) {
    QvSandbox sandbox;
    ASSERT_TRUE(sandbox.WriteFile(kPath, "kept\n"));
    QvFastFileReader reader;
    ASSERT_TRUE(reader.QvOpenFileReadOnly(kPath, nullptr));
    // The plain open, not only the exclusive one, keeps writers out. The same write succeeds after
    // the close, so the open reader was what stopped it.
    EXPECT_FALSE(QvFile::WriteFileToDisk(kPath, "changed\n", 8));
    reader.QvCloseFile();
    EXPECT_TRUE(QvFile::WriteFileToDisk(kPath, "changed\n", 8));
}

}  // namespace

namespace {

// How one read of a whole file ended, as a caller that rewrites it sees it.
struct ReadToTheEnd {
    std::vector<std::string> lines;
    bool stoppedEarly = false;
    std::string tail;  // the unfinished last line, when one was given
    // Kept apart from the tail, whose empty text alone would not show whether the reader gave one.
    bool tookTail = false;
    std::string error;
};

ReadToTheEnd ReadWithTheTail(int32_t cacheSize) {
    ReadToTheEnd result;
    QvFastFileReader reader;
    EXPECT_TRUE(reader.QvSetRamCacheSize(cacheSize, nullptr));
    QvString error;
    EXPECT_TRUE(reader.QvOpenFileReadOnly(kPath, &error)) << error.GetCStr();
    QvString line;
    while (reader.QvReadOneLine(&line, &error)) {
        result.lines.emplace_back(line.GetCStr(), static_cast<size_t>(line.GetLength()));
    }
    result.error = error.GetCStr();
    result.stoppedEarly = reader.QvStoppedEarly();
    // The unfinished line can be taken only after a read has answered false. A refused take
    // empties the string, so the last complete line cannot pass for a tail.
    result.tookTail = reader.QvTakeUnfinishedLastLine(&line);
    result.tail = line.GetCStr();
    // The unfinished line is given once.
    EXPECT_FALSE(reader.QvTakeUnfinishedLastLine(&line));
    return result;
}

// A read the disk refuses looks like the end of the file to QvReadOneLine;
// QvStoppedEarly tells them apart, and the text after the last line feed is
// kept only at a real end.
TEST(QvFastFileReaderTest, TellsTheEndOfTheFileFromAReadThatFailed) {
    // Each line is 61 bytes with its line feed. With reads refused after 200 bytes, three lines
    // end by byte 183, but the fourth would need byte 244, so three are returned.
    std::string line(60, 'l');
    std::string lines;
    for (int i = 0; i < 10; ++i) {
        lines += line + "\n";
    }
    struct Case {
        const char* name;
        std::string content;
        int64_t failAfterBytes;  // -1: the disk reads every byte
        size_t linesRead;
        bool stoppedEarly;
        const char* tail;  // null: no unfinished line is given
    } cases[] = {
        {"a file ending in a line feed", lines, -1, 10, false, nullptr},
        {"an unfinished last line", lines + "tail\r", -1, 10, false, "tail"},
        {"a read refused part-way", lines + "tail", 200, 3, true, nullptr},
        {"a read refused at the first byte", lines, 0, 0, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvSandbox sandbox;
        ASSERT_TRUE(sandbox.WriteFile(kPath, c.content));
        QvFaultyFileSystem faulty;
        if (c.failAfterBytes >= 0) {
            faulty.FailReadsOfAfterBytes("a.dat", static_cast<uint64_t>(c.failAfterBytes), 23);
        }
        // Opening must succeed even when the first byte is refused, since the fault hits reads and
        // not the open.
        ReadToTheEnd read = ReadWithTheTail(100);
        EXPECT_EQ(c.linesRead, read.lines.size());
        EXPECT_EQ(c.stoppedEarly, read.stoppedEarly);
        EXPECT_EQ(c.tail != nullptr, read.tookTail);
        EXPECT_EQ(c.tail != nullptr ? c.tail : "", read.tail);
        if (c.stoppedEarly) {
            EXPECT_NE(std::string::npos, read.error.find("could not read on after byte"));
            EXPECT_NE(std::string::npos, read.error.find("lastErr=23"));
        } else {
            EXPECT_EQ("", read.error);
        }
    }
}

// A file cut short under its reader is no whole file either.
TEST(QvFastFileReaderTest, AFileThatShrankUnderItsReaderStoppedEarly) {
    QvSandbox sandbox;
    std::string content;
    for (int i = 0; i < 10; ++i) {
        content += std::string(60, 'a' + i) + "\n";
    }
    ASSERT_TRUE(sandbox.WriteFile(kPath, content));
    QvFastFileReader reader;
    ASSERT_TRUE(reader.QvSetRamCacheSize(100, nullptr));
    ASSERT_TRUE(reader.QvOpenFileReadOnly(kPath, nullptr));
    QvString line;
    ASSERT_TRUE(reader.QvReadOneLine(&line, nullptr));
    // Resizing through the host path goes round the sharing rule that would refuse a write by the
    // suite. Byte 150 lies past the first 100-byte fill, so it is a later fill that meets the
    // shortened file.
    std::filesystem::resize_file(sandbox.HostPath(kPath), 150);
    QvString error;
    while (reader.QvReadOneLine(&line, &error)) {
    }
    EXPECT_TRUE(reader.QvStoppedEarly());
    EXPECT_NE(std::string::npos, std::string(error.GetCStr()).find("before its size at the open"));
    // The 28 bytes left after the second line, 122 to 149, are part of a cut line and must not be
    // given as an unfinished last one.
    EXPECT_FALSE(reader.QvTakeUnfinishedLastLine(&line));
}

// The helpers that count or collect lines fail rather than answer from part
// of a file.
TEST(QvFastFileReaderTest, HelpersFailWhenTheFileCannotBeReadToItsEnd) {
    QvSandbox sandbox;
    ASSERT_TRUE(sandbox.WriteFile(kPath, std::string(3000, 'x') + "\ny\n"));
    QvFaultyFileSystem faulty;
    faulty.FailReadsOfAfterBytes("a.dat", 0);
    EXPECT_EQ(-1, QvFastFileReader::CountLinesInFile(kPath));
    QvStringVector lines;
    QvString error;
    EXPECT_FALSE(QvFastFileReader::QvReadFileIntoStringVector(kPath, &lines, &error));
    // This text differs from the one for a file that cannot be opened, so a caller can tell the
    // two failures apart.
    EXPECT_STREQ("ERROR:could_not_read_file", error.GetCStr());
    EXPECT_EQ(0, lines.GetCount());
}

}  // namespace
