// The qvff encoder command: what "-encodeqvff" and "-makebatch" write, the
// done lines that go with the encoded files, and the inputs that end in the
// usage exit.
#include "tools/qvencodeqvff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvsandbox.h"
#include "runtime/qvuplinkrun_test_support.h"
#include "text/qvstring.h"
#include "upload/qvff_test_support.h"
#include "upload/vaultbatchformat.h"

namespace {

constexpr char kKey[] = "C:\\work\\pub.pem";
constexpr char kInput[] = "C:\\work\\letter.txt";
constexpr char kResult[] = "C:\\work\\out.qvff";
constexpr char kList[] = "C:\\work\\list.txt";
constexpr char kBatch[] = "C:\\work\\out.batch";
// This host GUID and vault target id are valid, at 24 and 19 characters, but differ from the fixed
// identities of "-encodeqvff". A batch that carried the fixed ones instead of its arguments would
// therefore fail the checks.
constexpr char kGuid[] = "0123456789abcdef01234567";
constexpr char kCvt[] = "c001_v0000681_t0005";
constexpr char kUsageHead[] = "Usage:";

// Takes the length from GetLength, so zero bytes inside an encoded file survive the copy into the
// std::string. Nothing here reports a failed read; the caller's checks on the content have to show
// it.
std::string ReadWhole(const char* path) {
    QvString text;
    QvFile::ReadFileIntoQvString(path, &text);
    return std::string(text.GetCStr(), static_cast<size_t>(text.GetLength()));
}

// ASSERT_TRUE returns only from this helper, so a failed write marks the test as failed but the
// test's body still runs on.
void Write(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(QvFile::WriteFileToDisk(path.c_str(), bytes.data(),
                                        static_cast<int32_t>(bytes.size())));
}

// Splits at line feeds and drops them. Every line must end in one: for "a\nb\n" the start ends at
// 4, the size of the text, while for "a\nb" it stays at 2 of 3 and the expectation fails. A
// carriage return would stay in its line and show up in the comparisons.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text after the last line feed";
    return lines;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own sandbox, the work
// folder and the public key file. The folder has to exist before the key is written into it.
class QvEncodeQvffTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\work"));
        Write(kKey, qvfftest::TestKeys().publicPem.GetCStr());
    }

    // Decodes with the private half of the pair whose public half SetUp wrote to kKey, so a qvff
    // encoded with another key cannot pass.
    static qvfftest::DecodedQvff Decode(const std::string& qvff) {
        return qvfftest::DecodeQvff(reinterpret_cast<const unsigned char*>(qvff.data()),
                                    qvff.size(), qvfftest::TestKeys().privatePem);
    }

    QvSandbox sandbox_;
};

// Checks the done line field by field at fixed offsets, then decodes the qvff and compares the
// done line inside it with the one in the result's companion file.
TEST_F(QvEncodeQvffTest, EncodeQvffWritesTheQvffAndItsOneDoneLine) {
    const std::string content = "Dear Ann,\nthe backup works.\n";
    Write(kInput, content);
    // The modification time is set to a known value because the done line must repeat it; the
    // creation time is not compared below.
    ASSERT_TRUE(QvFile::SetFileCreationAndModTime(kInput, 0, 0x18c0a0b0c0dLL));

    QvHandlerAnswer answer = QvRunHandler(QvEncodeQvffCommand, {"-encodeqvff", kKey, kInput, kResult});
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.out, "TRUE:no_reason\n");

    // The suffix follows the whole result name, extension included: "out.qvff" gives
    // "out.qvff.qvdone".
    const std::vector<std::string> doneLines = Lines(ReadWhole("C:\\work\\out.qvff.qvdone"));
    ASSERT_EQ(doneLines.size(), 1u);
    const std::string& line = doneLines[0];
    // Stops the test before the substr calls, which throw when they start beyond the end. A good
    // line has 236 characters here: 213 before the tail, then "-", a tab, "28", a tab and the 18
    // characters of the path.
    ASSERT_GT(line.size(), 232u);
    // The fields up to the size have fixed widths, so offsets can be used instead of splitting at
    // tabs. This head fills offsets 0 to 7, and the host GUID at 26 runs to 49. A field that
    // changes its width moves all offsets after it.
    EXPECT_EQ(line.substr(0, 8), "5\t+\t---\t");
    EXPECT_EQ(line.substr(26, 24), qvencode::kTestHostGuid);
    EXPECT_EQ(line.substr(52, 16), "7777777777770000") << "stored copy's file id";
    EXPECT_EQ(line.substr(87, 19), qvencode::kTestCvt);
    EXPECT_EQ(line.substr(111, 16), "7777777777770000") << "file name's file id";
    EXPECT_EQ(line.substr(128, 9), "k-_n-----");
    EXPECT_EQ(line.substr(138, 40), std::string(40, '-'));
    // The time 0x18c0a0b0c0d set above has 11 hex digits and is padded with zeros to 16, in lower
    // case.
    EXPECT_EQ(line.substr(196, 16), "0000018c0a0b0c0d");
    // The size and the name are the tail of the line: the size is plain decimal without padding,
    // 28 for this content, and the path runs to the end.
    EXPECT_EQ(line.substr(213), "-\t" + std::to_string(content.size()) + "\t" + kInput);

    const qvfftest::DecodedQvff decoded = Decode(ReadWhole(kResult));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.data, content);
    std::string embedded = decoded.doneLine;
    // Lines has already dropped the line feed from the done line in the file, so one at the end of
    // the embedded copy must go too before the two are compared.
    if (!embedded.empty() && embedded.back() == '\n') {
        embedded.pop_back();
    }
    EXPECT_EQ(embedded, line);
}

// Each bad input is named, then the usage text follows and nothing is
// written.
TEST_F(QvEncodeQvffTest, BadInputsEndInTheUsageExit) {
    Write(kInput, "x");
    // The folder in the third case exists, so looking it up succeeds and only the reading fails.
    // That is how it reaches another message than the missing file does.
    struct Case {
        const char* key;
        const char* input;
        const char* message;
    } cases[] = {
        {"C:\\work\\missing.pem", kInput, "ERROR: could not read public key file: C:\\work\\missing.pem"},
        {kKey, "C:\\work\\missing.txt",
         "ERROR: could not get info about file to encode: C:\\work\\missing.txt"},
        {kKey, "C:\\work", "ERROR: could not read file to encode: C:\\work"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        QvHandlerAnswer answer =
            QvRunHandler(QvEncodeQvffCommand, {"-encodeqvff", c.key, c.input, kResult});
        EXPECT_EQ(answer.exitCode, 1);
        EXPECT_EQ(answer.out, "");
        // A search backwards from position 0 can match only at the start, so this checks that the
        // message comes first in the error output. The usage text may follow it.
        EXPECT_EQ(answer.err.rfind(std::string("\n") + c.message + "\n\n", 0), 0u) << answer.err;
        EXPECT_NE(answer.err.find(kUsageHead), std::string::npos);
        EXPECT_FALSE(QvFile::FileExists(kResult));
    }
}

// Calls EncodeQvff directly because "-encodeqvff" has no argument for the host GUID. The lengths
// 23 and 25 lie on either side of the one accepted, and the message goes to standard output,
// unlike those for unreadable files.
TEST_F(QvEncodeQvffTest, AHostGuidOfAnotherLengthThan24IsRefused) {
    Write(kInput, "x");
    for (const std::string& guid : {std::string(23, '0'), std::string(25, '0')}) {
        QvCapturedConsole console;
        unsigned char* qvff = nullptr;
        int32_t length = 0;
        QvString doneLine;
        EXPECT_EQ(EncodeQvff(console, guid.c_str(), kKey, qvencode::kTestFileId, kCvt, kInput,
                             &qvff, &length, &doneLine),
                  QvEncodeQvffResult::kUsageExit);
        EXPECT_EQ(qvff, nullptr);
        EXPECT_EQ(console.out,
                  "\nERROR: hguid24char arg does not seem to be 24 chars long=" + guid + "\n\n");
    }
}

// Walks the batch as a reader would: header, table, then the qvffs one after another, each decoded
// and matched with the done line at the same position in the companion file.
TEST_F(QvEncodeQvffTest, MakeBatchJoinsTheListedFilesInListOrder) {
    const std::vector<std::string> contents = {"first", "second file", "third and last"};
    std::string list;
    for (size_t i = 0; i < contents.size(); ++i) {
        const std::string path = "C:\\work\\f" + std::to_string(i + 1) + ".txt";
        Write(path, contents[i]);
        // The carriage returns must not become part of the paths, or the listed files would not be
        // found. The missing line feed at the end must not lose the third file.
        list += path + (i + 1 < contents.size() ? "\r\n" : "");  // the last line unterminated
    }
    Write(kList, list);

    QvHandlerAnswer answer =
        QvRunHandler(QvMakeBatchCommand, {"-makebatch", kKey, kList, kGuid, kCvt, kBatch});
    EXPECT_EQ(answer.out, "TRUE:no_reason\n");
    EXPECT_EQ(answer.exitCode, 0);

    const std::string batch = ReadWhole(kBatch);
    ASSERT_GT(batch.size(), static_cast<size_t>(qvbatch::kTableOffset));
    EXPECT_EQ(batch.substr(qvbatch::kFguidOffset, 3), "4_h");
    EXPECT_EQ(batch.substr(qvbatch::kFguidOffset + 3, 24), kGuid);
    EXPECT_EQ(batch.substr(qvbatch::kFguidOffset + qvbatch::kCvtInOffsetInFguid, 19), kCvt);
    EXPECT_EQ(batch.substr(qvbatch::kCountOffset, qvbatch::kCountDigits), "0003");

    const std::vector<std::string> doneLines = Lines(ReadWhole("C:\\work\\out.batch.qvdone"));
    ASSERT_EQ(doneLines.size(), contents.size());
    // The first qvff starts behind the header, the three table entries and a field of SHA-1
    // length. From here on the position advances by the length each entry states.
    size_t at = qvbatch::kTableOffset + 3 * qvbatch::kEntryLength + qvbatch::kSha1Length;
    for (size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(i);
        // File ids count up from the test base plus 1, so the first file gets 7777777777770001.
        // Appending one decimal digit to 15 characters works for up to nine files.
        const std::string id = "777777777777000" + std::to_string(i + 1);
        const std::string entry = batch.substr(qvbatch::kTableOffset + i * qvbatch::kEntryLength,
                                               qvbatch::kEntryLength);
        EXPECT_EQ(entry.substr(0, 16), id);
        EXPECT_EQ(doneLines[i].substr(111, 16), id);
        EXPECT_EQ(doneLines[i].substr(26, 24), kGuid);
        EXPECT_EQ(doneLines[i].substr(87, 19), kCvt);
        // The entry states the length of its qvff as 8 hex digits. A wrong value would cut the
        // qvff at the wrong place and shift the start of the next one.
        const size_t length = std::stoul(entry.substr(qvbatch::kEntryLengthOffset, 8), nullptr, 16);
        const qvfftest::DecodedQvff decoded = Decode(batch.substr(at, length));
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.data, contents[i]);
        at += length;
    }
    // The stated lengths must use up the batch exactly, with no bytes left after the last qvff.
    EXPECT_EQ(at, batch.size());
}

// The second vault target id has the right length but an "x" where the "v" belongs, and the third
// is one character too long, so both the format and the length are tested. The first case shows
// that the same list and key are accepted with good arguments.
TEST_F(QvEncodeQvffTest, MakeBatchChecksItsArgumentsFirst) {
    Write(kInput, "x");
    Write(kList, std::string(kInput) + "\n");
    struct Case {
        const char* guid;
        const char* cvt;
        const char* message;  // empty: accepted
    } cases[] = {
        {kGuid, "c001_v0000001_t0001", ""},
        {kGuid, "c001_x0000001_t0001",
         "ERROR: CVT arg does not seem to be 19 chars long OR invalid format =c001_x0000001_t0001"},
        {kGuid, "c001_v0000001_t00011",
         "ERROR: CVT arg does not seem to be 19 chars long OR invalid format =c001_v0000001_t00011"},
        {"0123456789abcdef0123456", kCvt,
         "ERROR: hguid24char arg does not seem to be 24 chars long=0123456789abcdef0123456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cvt);
        QvHandlerAnswer answer =
            QvRunHandler(QvMakeBatchCommand, {"-makebatch", kKey, kList, c.guid, c.cvt, kBatch});
        // The accepted case leaves its batch on disk, so the refused cases after it judge by
        // answer and exit code, not by the absence of the file.
        if (*c.message == '\0') {
            EXPECT_EQ(answer.out, "TRUE:no_reason\n");
            EXPECT_EQ(answer.exitCode, 0);
        } else {
            EXPECT_EQ(answer.out, std::string("\n") + c.message + "\n\n");
            EXPECT_EQ(answer.exitCode, 1);
            EXPECT_NE(answer.err.find(kUsageHead), std::string::npos);
        }
    }
}

TEST_F(QvEncodeQvffTest, MakeBatchStopsAtTheThousandthFile) {
    // Too small and of a type never compressed: each encoding is quick.
    const std::string tiny = "C:\\work\\tiny.bin";
    Write(tiny, "x");
    std::string list;
    // One more than the limit of 999. Naming the same file each time is enough, as the lines of
    // the list are counted and not the distinct files.
    for (int i = 0; i < 1000; ++i) {
        list += tiny + "\n";
    }
    Write(kList, list);
    QvHandlerAnswer answer =
        QvRunHandler(QvMakeBatchCommand, {"-makebatch", kKey, kList, kGuid, kCvt, kBatch});
    EXPECT_EQ(answer.out,
              "\nERROR: exceed max file count 999, filename=" + tiny + "\n\n");
    EXPECT_EQ(answer.exitCode, 1);
    // The refusal must come before the batch is written, so the first 999 files leave no partial
    // batch behind.
    EXPECT_FALSE(QvFile::FileExists(kBatch));
}

// The encoded file is of no use without its done line: when that cannot be
// written, the answer is FALSE, never TRUE.
TEST_F(QvEncodeQvffTest, EncodeQvffReportsADoneLineItCouldNotWrite) {
    Write(kInput, "x");
    // A folder under the done line file's name makes writing that file fail while the qvff itself
    // can still be written.
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\work\\out.qvff.qvdone"));
    QvHandlerAnswer answer =
        QvRunHandler(QvEncodeQvffCommand, {"-encodeqvff", kKey, kInput, kResult});
    EXPECT_EQ(answer.out, "FALSE:could_not_write_file\n");
    // A failed write is reported in the answer alone; exit code 1 is kept for the usage exit.
    EXPECT_EQ(answer.exitCode, 0);
}

// A done line that cannot be kept beside the batch is a failure: the answer
// never says TRUE after it.
TEST_F(QvEncodeQvffTest, MakeBatchReportsADoneLineItCouldNotAppend) {
    Write(kInput, "x");
    Write(kList, std::string(kInput) + "\n");
    // The folder blocks only the done lines, so the answer must end in "qvdone" and not in "Batch
    // file".
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\work\\out.batch.qvdone"));
    QvHandlerAnswer answer =
        QvRunHandler(QvMakeBatchCommand, {"-makebatch", kKey, kList, kGuid, kCvt, kBatch});
    EXPECT_EQ(answer.out, "FALSE:could_not_write_file qvdone\n");
    EXPECT_EQ(answer.exitCode, 0);
}

}  // namespace
