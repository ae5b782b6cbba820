// Enriching a bucket's simple FastFlat list through file-info requests to
// the local data centre: the verbose and the last-modified lists, and the
// answers that do not count.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "bucket/qvfastflat.h"
#include "bucket/qvr7_localdc_test_support.h"
#include "bucket/qvr7enrich.h"
#include "qvfaultyfilesystem.h"

namespace {

constexpr char kSimple[] = "C:\\Temp\\simple.txt";
constexpr char kOut[] = "C:\\Temp\\out.txt";
// The request path that each fault rule of these tests begins with.
constexpr char kInfo[] = "r7api/v1/r7_get_file_info";

// A final line feed adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every test starts from a bucket with three uploads and one hide, listed as four simple lines
// below a header. Three lines are stored versions, and two of those have no suffix, so the verbose
// list needs three requests and the last-modified list two.
class QvR7EnrichTest : public QvR7BucketTest {
protected:
    void SetUp() override {
        StartWithBucket();
        // created 0x1111, modified 0x2222
        Upload(bucketId_, "docs/plain.txt", "no suffix", 0x1111, 0x2222);
        // The suffix in the name holds the same time as the modified argument, 0xabc.
        Upload(bucketId_, "docs/timed.txt_#m000000000abc#.txt", "with suffix", 0x3333, 0xabc);
        Upload(bucketId_, "docs/gone.txt", "deleted locally", 0x10, 0x20);
        const QvString apiUrl = ApiUrl();
        QvString reply;
        // Hiding adds a line of its own and keeps the uploaded version, so this name appears twice
        // in the list: once with '-' and once with '+'.
        ASSERT_TRUE(QvHttp::R7_hide_file(&apiUrl, &bucketId_, &accountToken_, &gone_, &reply));
        QvString startName, startId;
        ASSERT_TRUE(QvHttp::R7_list_file_versions(&apiUrl, &bucketId_, &accountToken_, &startName,
                                                  &startId, &reply));
        // Written first, because the conversion below appends to the end of the file. The header
        // is not part of the four lines counted.
        ASSERT_TRUE(sandbox_.WriteFile(kSimple, "# FastFlast file started on: 20240101000000\n"));
        bool outside = false;
        int64_t lines = 0;
        ASSERT_TRUE(R7_AppendJsonFileListAs_FastFlatLine_ToEndOfFile(
            reply, QvString(kSimple), QvString(""), &outside, &lines, nullptr));
        ASSERT_EQ(lines, 4);
    }

    bool Verbose(int64_t* written, const QvR7Credentials* credentials = nullptr) {
        // The enrichment appends, so the output of an earlier run in the same test would otherwise
        // stay in front of the new one.
        QvBestEffort(QvFile::DeleteFile(&out_), "test clean-up");
        return R7_ProduceVerbose_FastFlat_FromSimple_FastFlat_ImpleOneThread(
            ApiUrl(), accountToken_, QvString(kSimple), out_, written, credentials);
    }
    bool LastModified(int64_t* written, const QvR7Credentials* credentials = nullptr) {
        QvBestEffort(QvFile::DeleteFile(&out_), "test clean-up");
        return R7_AddLastModifiedTimesToSimple_FastFlat_ImpleOneThread(
            ApiUrl(), accountToken_, QvString(kSimple), out_, written, credentials);
    }
    // The line of the output whose name ends the line.
    std::string LineOf(const std::string& name) {
        // Returns the first match. Comparing from the tab before the name keeps a longer path with
        // the same ending from matching, and the size check keeps the subtraction from wrapping
        // below zero.
        for (const std::string& line : Lines(sandbox_.ReadFile(kOut)))
            if (line.size() > name.size() &&
                line.compare(line.size() - name.size() - 1, std::string::npos, "\t" + name) == 0)
                return line;
        return "";
    }

    QvString gone_{"docs/gone.txt"};
    const QvString out_{kOut};
};

TEST_F(QvR7EnrichTest, VerboseLinesCarryChecksumsAndSourceTimes) {
    int64_t written = 0;
    ASSERT_TRUE(Verbose(&written)) << Log();
    EXPECT_EQ(written, 4);
    // The expected length is 215 + 1 + 1 + 14 = 231, as "docs/plain.txt" has 14 characters.
    const std::string plain = LineOf("docs/plain.txt");
    // 215 fixed characters, the size 9, a tab and the name.
    ASSERT_EQ(plain.size(), 231u) << sandbox_.ReadFile(kOut);
    EXPECT_EQ(plain.substr(0, 8), "v\t+\t---\t");
    // Event time and file id fill positions 8 to 105. From there the offsets follow from the
    // widths: checksum at 138 (40), created at 179 (16), modified at 196 (16), and the size at
    // 215.
    EXPECT_EQ(plain.substr(106, 31), "\tu--\t----------------\tk0_n00000");
    EXPECT_EQ(plain.substr(138, 40).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(plain.substr(179, 33), "0000000000001111\t0000000000002222");
    EXPECT_EQ(plain.substr(212, 3), "\t-\t");
    const std::string timed = LineOf("docs/timed.txt");
    EXPECT_EQ(timed.substr(4, 3), "--1");
    // The verbose list takes this time from the file information, although the name carried it
    // too.
    EXPECT_EQ(timed.substr(196, 16), "0000000000000abc");
    // Two lines end in this name; the hide's line comes first in the list, so it is the one
    // returned.
    const std::string gone = LineOf("docs/gone.txt");
    EXPECT_EQ(gone.substr(2, 1), "-");
    // 40 + 1 + 16 + 1 + 16 = 74 characters cover the checksum and both times.
    EXPECT_EQ(gone.substr(138, 74),
              std::string(40, '-') + "\t" + std::string(16, '-') + "\t" + std::string(16, '-'));
    // The header is no verbose line.
    EXPECT_NE(Log().find("too short a line to be a fastflat on line=1"), std::string::npos);
}

TEST_F(QvR7EnrichTest, LastModifiedListFillsOnlyNamesWithoutSuffix) {
    const std::vector<std::string> before = Lines(sandbox_.ReadFile(kSimple));
    int64_t written = 0;
    ASSERT_TRUE(LastModified(&written)) << Log();
    EXPECT_EQ(written, 4);
    const std::string plain = LineOf("docs/plain.txt");
    // The time column follows the tab at position 106.
    EXPECT_EQ(plain.substr(107, 16), "0000000000002222");
    EXPECT_EQ(plain.substr(0, 8), "s\t+\t---\t");
    // The others are copied as they were.
    for (const std::string& line : before) {
        // Picks the two kinds of line that are copied: the one with a suffix and the hide. The
        // header in the source is passed over here, as it does not reach the output.
        if (line.find("timed.txt") != std::string::npos || line.rfind("s\t-\t", 0) == 0) {
            EXPECT_NE(sandbox_.ReadFile(kOut).find(line + "\n"), std::string::npos) << line;
        }
    }
    // Unlike the verbose run, this one drops the header without logging it.
    EXPECT_EQ(Log().find("too short a line"), std::string::npos);
}

// A fault hits the first request of a run. If the answer stays unusable, one of the four lines is
// left out, which gives 3 and false. With times=2, both the first request and its repeat with the
// new token are refused, so credentials do not help. The delayed answer is slow but complete, and
// counts.
TEST_F(QvR7EnrichTest, OnlyAnAnswerOf200CountsAndA401AuthorizesOnce) {
    struct Case {
        const char* fault;
        bool withCredentials;
        bool ok;
        int64_t written;
    } const cases[] = {
        // An error answer is no file information: the line is left out and
        // the job reports it.
        {":status=500,times=1", false, false, 3},
        {":status=400,times=1", false, false, 3},
        {":truncate,times=1", false, false, 3},
        // A refused token: authorized again once, and the line is kept.
        {":status=401,times=1", true, true, 4},
        {":status=401,times=1", false, false, 3},
        {":status=401,times=2", true, false, 3},
        {":delay=1500,times=1", false, true, 4},
    };
    for (const Case& c : cases) {
        QvR7Credentials credentials;
        credentials.accountId = accountId_;
        credentials.applicationKey = applicationKey_;
        for (bool verbose : {false, true}) {
            // Set anew for each run, since the first enrichment uses up the limited number of
            // faults.
            SetFault(std::string(kInfo) + c.fault);
            // Starts at a value no run can produce, so the check below shows that the call set it.
            int64_t written = -1;
            const bool ok =
                verbose ? Verbose(&written, c.withCredentials ? &credentials : nullptr)
                        : LastModified(&written, c.withCredentials ? &credentials : nullptr);
            EXPECT_EQ(ok, c.ok) << c.fault << " verbose=" << verbose;
            EXPECT_EQ(written, c.written) << c.fault << " verbose=" << verbose;
            ClearFaults();
        }
    }
}

// Every line of the source reaches the new list, a last line without its
// line feed too; a source the disk stops reading part-way gives no list: the
// versions its rest names would be missing from it.
TEST_F(QvR7EnrichTest, ASourceReadOnlyInPartGivesNoList) {
    std::string simple = sandbox_.ReadFile(kSimple);
    ASSERT_EQ(simple.back(), '\n');
    // Removes the last line feed; the count must stay 4 all the same.
    simple.pop_back();
    ASSERT_TRUE(sandbox_.WriteFile(kSimple, simple));
    int64_t written = 0;
    ASSERT_TRUE(LastModified(&written)) << Log();
    EXPECT_EQ(written, 4);

    std::string timed;
    for (const std::string& line : Lines(simple))
        if (line.find("timed.txt") != std::string::npos)
            timed = line;
    ASSERT_FALSE(timed.empty());
    std::string big;
    // The list grows to at least 1,572,864 bytes, past the read fault at 1,048,576. That is below
    // the 2,000,000 at which this enrichment first appends, so the fault comes before anything is
    // written.
    while (big.size() < (3u << 20) / 2)
        big += timed + "\n";  // copied as it is: no request
    ASSERT_TRUE(sandbox_.WriteFile(kSimple, big));
    QvFaultyFileSystem faulty;
    faulty.FailReadsOfAfterBytes("simple.txt", 1 << 20);
    EXPECT_FALSE(LastModified(&written));
    // The variable still held 4 from the run above, so 0 shows that the failed call reset it.
    EXPECT_EQ(written, 0);
    EXPECT_NE(Log().find("ERROR: R7_AddLastModifiedTimesToSimple_FastFlat_ImpleOneThread - could "
                         "not read the list to its end, ERROR: could not read on after byte"),
              std::string::npos);
}

TEST_F(QvR7EnrichTest, AnEmptyOrMissingSourceFails) {
    // A start value other than 0 shows that the count is cleared even when the source cannot be
    // opened.
    int64_t written = 7;
    EXPECT_FALSE(R7_ProduceVerbose_FastFlat_FromSimple_FastFlat_ImpleOneThread(
        ApiUrl(), accountToken_, QvString("C:\\Temp\\none.txt"), out_, &written));
    EXPECT_EQ(written, 0);
    EXPECT_NE(Log().find("ERROR: R7_ProduceVerbose_FastFlat_FromSimple_FastFlat_ImpleOneThread, "
                         "could not QvOpenFileReadOnly_FlatFile_C because it is zero bytes"),
              std::string::npos);
    // The open fails before the first append, so no destination comes into being.
    EXPECT_FALSE(QvFile::FileExists(kOut));
}

}  // namespace
