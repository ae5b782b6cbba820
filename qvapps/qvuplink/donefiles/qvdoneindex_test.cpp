// The done-file index.
#include "donefiles/qvdoneindex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "donelines/qvdonefiles_test_support.h"
#include "text/qvutil.h"
#include "upload/qvzip.h"

namespace {

using qvdonetest::DoneFilesTest;
using qvdonetest::Line;

// Checks the done-file index through its public entry point: done text goes in, the zipped result
// is unzipped again, and the text is compared character by character. The cases cover the header
// hashes, the lines of both versions, the extension rules, the length limits, repeatable zip bytes
// and refused arguments. The shared helpers Index and Body do the round trip, so a fault in
// zipping would show in nearly every test. This value has 40 characters, as the header field
// needs, and is easy to recognise in the output.
constexpr char kQvffSha1[] = "aaaaaaaaaabbbbbbbbbbccccccccccdddddddddd";

class DoneIndexTest : public DoneFilesTest {
protected:
    // The index text of a done file, checked to unzip from the zipped form.
    std::string Index(const std::string& done, std::string* bodySha1 = nullptr) {
        QvString qvffSha1(kQvffSha1);
        QvString entry("qv_index_20240229.dat");
        unsigned char* zipped = nullptr;
        int32_t length = 0;
        QvString sha1;
        // Zips with a fixed time, so the result does not depend on when the test runs.
        EXPECT_TRUE(CreateInRamQvIndexFileFromInRamQvDoneFile(
            reinterpret_cast<const unsigned char*>(done.data()), static_cast<int32_t>(done.size()),
            &qvffSha1, &entry, &zipped, &length, &sha1, 1709210096000));
        QvString text;
        EXPECT_TRUE(QvZip::UnzipSingleFileFromInRamCopyToQvString(zipped, length, &text));
        // The zipped block is malloc'ed and belongs to the caller, so it is released with free.
        free(zipped);
        if (bodySha1 != nullptr) {
            *bodySha1 = sha1.GetCStr();
        }
        return text.GetCStr();
    }
    // The body of the index: everything after its header line.
    std::string Body(const std::string& done) { return Index(done).substr(111); }
};

TEST_F(DoneIndexTest, HeaderCarriesBothHashes) {
    std::string sha1;
    // No done bytes at all: the body is the marker text of 22 characters, and the hash is taken
    // over exactly these.
    std::string text = Index("", &sha1);
    EXPECT_EQ(text.substr(111), "# intentionally_empty\n");
    QvString expected;
    QvUtil::Sha1HexOfBuffer("# intentionally_empty\n", 22, &expected);
    EXPECT_EQ(sha1, expected.GetCStr());
    // Compares the whole header, so a hash written at a wrong offset or a lost LF would show.
    EXPECT_EQ(text.substr(0, 111), std::string("# qvindex_sha1_") + expected.GetCStr() +
                                       "__qv_done_sha1_" + kQvffSha1 + "\n");
}

TEST_F(DoneIndexTest, CommentsAndBloatAloneGiveAnEmptyBody) {
    // Over 300 characters long, so it passes the length limits and is rejected by its first
    // character alone. The short comment line already fails on length.
    std::string bloat = "#\t+\tb--" + std::string(300, 'x');
    EXPECT_EQ(Body("# a comment\n" + bloat + "\n"), "# intentionally_empty\n");
}

TEST_F(DoneIndexTest, Version5LineKeepsIdentityHashAndSizeAndTheExtension) {
    Line line;
    line.name = "C:\\Users\\ann\\Report.PDF";
    std::string done = line.Compose();
    // The 179 characters are copied unchanged, the "-" stands for no chunk, and "PDF" comes out in
    // lower case.
    EXPECT_EQ(Body(done + "\n"), done.substr(0, 179) + "-\t1234\tpdf\n");

    // With a chunk id the byte count sits further right, so this checks the second pair of
    // offsets. The expected field is "cf" followed by the first id passed in.
    Line chunk = qvdonetest::ChunkLine("00000000000000c3", "00000000000000b2", 1);
    chunk.size = 77;
    chunk.name = "C:\\big.vhd";
    std::string chunkText = chunk.Compose();
    EXPECT_EQ(Body(chunkText + "\n"), chunkText.substr(0, 179) + "cf00000000000000c3\t77\tvhd\n");
}

TEST_F(DoneIndexTest, ExtensionRules) {
    // Each row ends the backward walk in its own way: a dot with text after it, a separator met
    // first, a dot at the very end, or the TAB before an empty name.
    struct Case {
        const char* name;
        const char* extension;
    } cases[] = {
        {"C:\\a\\b.TXT", "txt"},
        {"C:\\dir.d\\noext", "."},
        {"C:\\a\\ends.", "."},
        {"C:\\a\\x.tar.GZ", "gz"},
        {"C:/a/b.Md", "md"},
        {"", "."},
    };
    for (const Case& c : cases) {
        Line line;
        line.name = c.name;
        std::string body = Body(line.Compose() + "\n");
        // The extension is the last field, so the last TAB of the body marks its start.
        EXPECT_EQ(body.substr(body.rfind('\t') + 1), std::string(c.extension) + "\n") << c.name;
    }
}

TEST_F(DoneIndexTest, OnlyCompleteLinesOfTheRightLengthQualify) {
    std::string full = Line().Compose();
    std::string cut215 = full.substr(0, 215);  // ends with the TAB after "-"
    std::string line216 = cut215 + "\t";       // an empty size, an empty name
    // One character under the minimum of 216 gives nothing; the next case has exactly 216 and is
    // accepted with an empty byte count.
    EXPECT_EQ(Body(cut215 + "\n"), "# intentionally_empty\n");
    EXPECT_EQ(Body(line216 + "\n"), full.substr(0, 179) + "-\t\t.\n");
    // A last line without its LF is not indexed.
    EXPECT_EQ(Body(full), "# intentionally_empty\n");
    // A line whose size is not followed by a TAB gives no index line, and
    // the next line is indexed on its own.
    std::string noTab = full.substr(0, qvdone::kByteCountOffsetPlain + 4);
    EXPECT_EQ(Body(noTab + "\n" + full + "\n"), full.substr(0, 179) + "-\t1234\ttxt\n");
    // 142 characters is one below the general minimum of 143.
    EXPECT_EQ(Body("bad line\n" + std::string(142, '5') + "\n"), "# intentionally_empty\n");
}

TEST_F(DoneIndexTest, Version4Lines) {
    // Fills positions 0 to 140, so the text appended next starts at 141, where the dedup reference
    // or "." is expected.
    std::string v4(141, '-');
    v4[0] = '4';
    std::string plain = v4 + ".\t-\t555\tC:\\old.DOC";
    // The reference has 31 characters: 16 digits, "_" and 14 digits. The name has no dot, so the
    // extension is ".".
    std::string dedup = v4 + "00000000000000e5_20080101010101\t-\t66\tC:\\x";
    EXPECT_EQ(Body(plain + "\n" + dedup + "\n"),
              v4.substr(0, 97) + ".\t555\tdoc\n" + v4.substr(0, 97) +
                  "00000000000000e5_20080101010101\t66\t.\n");
}

TEST_F(DoneIndexTest, SameInputGivesTheSameZippedBytes) {
    std::string done = Line().Compose() + "\n";
    QvString qvffSha1(kQvffSha1);
    QvString entry("qv_index_20240229.dat");
    auto zip = [&](int64_t time) {
        unsigned char* zipped = nullptr;
        int32_t length = 0;
        QvString sha1;
        EXPECT_TRUE(CreateInRamQvIndexFileFromInRamQvDoneFile(
            reinterpret_cast<const unsigned char*>(done.data()), static_cast<int32_t>(done.size()),
            &qvffSha1, &entry, &zipped, &length, &sha1, time));
        std::string bytes(reinterpret_cast<char*>(zipped), length);
        free(zipped);
        return bytes;
    };
    std::string first = zip(1709210096000);
    // The clock moves between the two builds, so a zip that took its date from the clock would
    // differ.
    sandbox_.Clock().Advance(5000);
    EXPECT_EQ(zip(1709210096000), first);
}

TEST_F(DoneIndexTest, MissingOutsAreRefused) {
    QvString sha1;
    int32_t length = 0;
    // The null entry name does no harm here, because the missing out pointer is refused before
    // anything is built.
    EXPECT_FALSE(CreateInRamQvIndexFileFromInRamQvDoneFile(nullptr, 0, nullptr, nullptr, nullptr,
                                                           &length, &sha1, 0));
    EXPECT_TRUE(Logged("ERROR: CreateInRamQvIndexFileFromInRamQvDoneFile bad arg"));
}

}  // namespace
