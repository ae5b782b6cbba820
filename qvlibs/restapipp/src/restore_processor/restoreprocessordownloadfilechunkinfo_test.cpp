/*
 * Checks how a chunk record reads its candidate-list line, and how the download file list finds
 * files and chunks by the texts of such lines. Most lines are built by Line, many of them from
 * kFields, a complete line of eleven fields. The first tests run Parse on single records, one then
 * destroys a record to see that its copies stand alone, and the last loads a whole list. Loops
 * over cases put the case into the failure message, since the source line alone would not tell
 * which one failed.
 */
#include "restore_processor/restoreprocessordownloadfilechunkinfo.h"
#include "restore_processor/restoreprocessordownloadfilelist.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace restapipp {
namespace {

// A candidate-list line of the given fields, joined by TABs.
std::string Line(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        // A TAB goes before each field but the first, so n fields give n - 1 TABs and no TAB at
        // the end.
        line += (i > 0 ? "\t" : "") + fields[i];
    }
    return line;
}

// Each text stands at the index its kChunkField constant gives, with the size "1234" at 9 and the
// path at 10. A test that needs another value changes a copy.
const std::vector<std::string> kFields = {"0",  "0",          "s--",          "00000000000000a1",
                                          "s_n0", "fguid-0001", std::string(40, 'b'), "18c",
                                          "18d",  "1234",       "E:\\Docs\\a.txt"};

TEST(RestoreChunkRecordTest, ReadsEachFieldOfItsLineAsTheLineWasSplit) {
    // expected: fields 0 to 10, "<line>" standing for the whole line.
    struct Case {
        const char* name;
        std::string line;
        bool parsed;
        int32_t type;
        // What FieldCount must give: padded fields are counted, and so is a twelfth field although
        // its place is not kept.
        size_t count;
        std::vector<std::string> expected;
        double bytes;
    };
    // One field short, so padding is 1: the SHA-1 moves from 5 to 6 and the size 99 from 8 to 9,
    // where Parse reads it.
    const std::string summary10 = Line({"0", "0", "x!-", "00000000000000a2", "s_n0", std::string(40, 'c'),
                                        "18c", "18d", "99", "E:\\big.bin"});
    // Two fields short, so padding is 2 and the size 77 moves from 7 to 9.
    const std::string summary9 =
        Line({"0", "0", "!-", "00000000000000a3", "s_n0", "18c", "18d", "77", "E:\\big2.bin"});
    const std::string twelve = Line(kFields) + "\textra";
    // The closing TAB ends field 9, the size 5, and nothing follows it: the count stays 10 and
    // field 10 reads as the whole line.
    const std::string endsInTab = Line({"0", "0", "c--", "id", "c_n1", "g", "s", "t", "u", "5"}) + "\t";
    // Refused before the type and the counters are set, so both keep their defaults, while fields
    // 0 to 2 can still be read.
    const std::string three = Line({"0", "0", "s--"});
    const Case cases[] = {
        {"whole line", Line(kFields), true, kChunkSmallFile, 11, kFields, 1234},
        {"summary of ten fields gets an empty field 5", summary10, true, kChunkSummaryOfLargeFile, 11,
         {"0", "0", "x!-", "00000000000000a2", "s_n0", "", std::string(40, 'c'), "18c", "18d", "99",
          "E:\\big.bin"},
         99},
        {"summary of nine fields gets empty fields 5 and 6", summary9, true, kChunkSummaryOfLargeFile, 11,
         {"0", "0", "!-", "00000000000000a3", "s_n0", "", "", "18c", "18d", "77", "E:\\big2.bin"},
         77},
        {"twelve fields: the first eleven are used", twelve, true, kChunkSmallFile, 12, kFields, 1234},
        {"a TAB at the end makes no empty last field", endsInTab, true, kChunkChunkFile, 10,
         {"0", "0", "c--", "id", "c_n1", "g", "s", "t", "u", "5", "<line>"}, 5},
        {"three fields: refused, the missing ones are the whole line", three, false, kChunkUndefined, 3,
         {"0", "0", "s--", "<line>", "<line>", "<line>", "<line>", "<line>", "<line>", "<line>", "<line>"},
         0},
    };
    for (const Case& c : cases) {
        RestoreProcessorDownloadFileChunkInfo chunk(c.line, -1);
        EXPECT_EQ(chunk.Parse(), c.parsed) << c.name;
        EXPECT_EQ(chunk.type, c.type) << c.name;
        EXPECT_EQ(chunk.FieldCount(), c.count) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const std::string expected = c.expected[i] == "<line>" ? c.line : c.expected[i];
            EXPECT_EQ(chunk.Field(i), expected) << c.name << ", field " << i;
        }
        EXPECT_EQ(chunk.bytes.GetValue(kCounterSelected), c.bytes) << c.name;
        // Nothing is downloaded yet, so the remaining amount must equal the selected one.
        EXPECT_EQ(chunk.bytes.GetValue(kCounterRemaining), c.bytes) << c.name;
    }
}

// Field falls back to the line itself when a field is missing, and here that line is empty.
TEST(RestoreChunkRecordTest, AnEmptyLineIsRefusedAndEveryFieldIsEmpty) {
    RestoreProcessorDownloadFileChunkInfo chunk(std::string(), -1);
    EXPECT_FALSE(chunk.Parse());
    EXPECT_EQ(chunk.FieldCount(), 0u);
    EXPECT_EQ(chunk.Field(kChunkFieldPath), "");
    EXPECT_EQ(chunk.bytes.GetValue(kCounterSelected), 0.0);
}

TEST(RestoreChunkRecordTest, TheTypeAndTheSizeAreReadAsTheListWritesThem) {
    struct Case {
        const char* flag;
        const char* size;
        int32_t type;
        double bytes;
    };
    // The sizes cover a leading number, an exponent, and two texts stod throws on, which must
    // leave 0. The markers cover other case, a trailing space and "!-" in the middle.
    const Case cases[] = {
        {"s--", "1234", kChunkSmallFile, 1234},  {"c--", "1.5e3", kChunkChunkFile, 1500},
        {"C--", "12abc", kChunkUndefined, 12},   {"c-- ", "7", kChunkUndefined, 7},
        {"a!-b", "abc", kChunkSummaryOfLargeFile, 0}, {"--1", "", kChunkResourceFork, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> fields = kFields;
        // The copy keeps eleven fields, so the summary case needs no padding and its size stays at
        // index 9.
        fields[kChunkFieldFlag] = c.flag;
        fields[kChunkFieldBytes] = c.size;
        RestoreProcessorDownloadFileChunkInfo chunk(Line(fields), -1);
        chunk.Parse();
        EXPECT_EQ(chunk.type, c.type) << c.flag;
        EXPECT_EQ(chunk.bytes.GetValue(kCounterSelected), c.bytes) << c.size;
        EXPECT_EQ(chunk.fileChunks.GetValue(kCounterSelected), 1.0) << c.flag;
    }
}

// A download request keeps copies of the chunks it asks for; each copy must
// read its own line, whatever becomes of the record it was copied from.
TEST(RestoreChunkRecordTest, ACopyReadsItsFieldsAfterTheOriginalIsGone) {
    auto original = std::make_unique<RestoreProcessorDownloadFileChunkInfo>(Line(kFields), -1);
    ASSERT_TRUE(original->Parse());
    // A record keeps offsets and not views, so each copy reads its fields from its own line.
    std::vector<RestoreProcessorDownloadFileChunkInfo> copies(3, *original);
    RestoreProcessorDownloadFileChunkInfo assigned;
    assigned = *original;
    original.reset();
    // Growing the vector may move the records already in it, so the fields have to survive that as
    // well.
    copies.emplace_back(assigned);
    copies.push_back(assigned);
    for (const RestoreProcessorDownloadFileChunkInfo& copy : copies) {
        EXPECT_EQ(copy.FieldCount(), 11u);
        for (size_t i = 0; i < kFields.size(); ++i) {
            EXPECT_EQ(copy.Field(i), kFields[i]) << "field " << i;
        }
        EXPECT_EQ(copy.RetryDescription(), ", fguid: fguid-0001, chunkTypeAndSequence: s_n0");
    }
}

// The list's tables are keyed by texts inside the records' own lines: each
// key must name its file or object after the whole list was read, and a
// line's end (LF or CR LF) is no part of its last field.
TEST(RestoreChunkRecordTest, TheListFindsFilesAndObjectsByTheTextsOfItsLines) {
    // Fills in what the lines have in common: the "c--" marker, one SHA-1 and the two times.
    const auto line = [](const char* id, const char* sequence, const char* fguid, const char* size,
                         const char* path) {
        return Line({"0", "0", "c--", id, sequence, fguid, std::string(40, 'a'), "18c", "18d", size, path});
    };
    // Mixes the line ends on purpose: CR LF, an empty line, LF alone, and a last line with no end.
    const std::string text = line("00000000000000a1", "c_n0", "shared-0001", "10", "E:\\one.txt") + "\r\n" +
                             "\n" + line("00000000000000a2", "c_n0", "own-0002", "20", "E:\\two.txt") + "\r\n" +
                             line("00000000000000a2", "c_n1", "shared-0001", "10", "E:\\two.txt") + "\n" +
                             line("00000000000000a3", "c_n0", "own-0003", "30", "E:\\three.txt");
    RestoreProcessorDownloadFileList list(nullptr);
    list.LoadCandidateList(text);
    // Four lines but three files, since both lines of "00000000000000a2" belong to "E:\\two.txt".
    ASSERT_EQ(list.Files().size(), 3u);
    for (const char* path : {"E:\\one.txt", "E:\\two.txt", "E:\\three.txt"}) {
        const RestoreProcessorDownloadFileInfo* file = list.FindFileInfo(path);
        ASSERT_NE(file, nullptr) << path;
        EXPECT_EQ(file->filePath, path);
    }
    EXPECT_EQ(list.FindFileInfo("E:\\two.txt")->fileChunks.size(), 2u);
    EXPECT_EQ(list.FindFileInfo("E:\\two.txt")->fileId, "00000000000000a2");
    // Only "E:\\two.txt" has more than one chunk, so its two are the whole count.
    EXPECT_EQ(list.multiChunkFileChunks, 2u);
    EXPECT_EQ(list.largestChunkBytes, 30u);

    // The object two files share: asked for once, through the first line.
    const std::vector<RestoreProcessorDownloadFileInfo*> sharing = list.FilesOfFguid("shared-0001");
    ASSERT_EQ(sharing.size(), 2u);
    EXPECT_EQ(sharing[0]->filePath, "E:\\one.txt");
    EXPECT_EQ(sharing[1]->filePath, "E:\\two.txt");
    RestoreProcessorDownloadFileChunkInfo* first = list.FindChunk("E:\\one.txt", "shared-0001");
    RestoreProcessorDownloadFileChunkInfo* second = list.FindChunk("E:\\two.txt", "shared-0001");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The first line naming an object is the one that fetches it; the later line of the other file
    // is marked as a duplicate.
    EXPECT_FALSE(first->deduplicated);
    EXPECT_TRUE(second->deduplicated);
    EXPECT_EQ(list.FilesOfFguid("own-0003").size(), 1u);
    // "own-000" is the beginning of a key that exists, so a lookup that compared only a prefix
    // would find a file here.
    EXPECT_TRUE(list.FilesOfFguid("own-000").empty());
    EXPECT_EQ(list.FindChunk("E:\\three.txt", "own-0003")->Field(kChunkFieldPath), "E:\\three.txt");
}

}  // namespace
}  // namespace restapipp
