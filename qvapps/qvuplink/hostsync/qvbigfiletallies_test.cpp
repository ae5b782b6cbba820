/*
 * Writes small big-file lists into a test data folder and compares the two texts that
 * GetBigFileExtensions returns for a size band. The cases cover grouping by flag and extension,
 * the spelling of extensions, rounding, sizes beyond 64 bits, the cutting of long lists and a
 * missing list. Most go through Tally, which writes the list before each call, so a case does not
 * see the lines of the one before.
 */
#include "hostsync/qvbigfiletallies.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "state/qvstate_test_support.h"

namespace {

// The default band is bounded in binary units while the reported totals are decimal gigabytes, so
// a file of exactly kGiB counts as 1.07 and shows as 1.
constexpr int64_t kGiB = 1073741824;
constexpr int64_t kTiB = 1099511627776;

class QvBigFileTalliesTest : public QvStateTest {
protected:
    // The two texts for the band, from a big-file list of these lines.
    std::pair<std::string, std::string> Tally(const std::string& list, int64_t low = kGiB,
                                              int64_t high = kTiB) {
        EXPECT_TRUE(WriteData("qvscanners\\bigfilelist.dat", list));
        QvString extensions, sizes;
        GetBigFileExtensions(&extensions, &sizes, low, high);
        return {extensions.GetCStr(), sizes.GetCStr()};
    }
};

TEST_F(QvBigFileTalliesTest, GroupsByFlagAndExtension) {
    // The two "f" files of 3,000,000,000 bytes are not neighbours in the list, yet add up to 6
    // under one key; the "t" file keeps its own.
    EXPECT_EQ(std::make_pair(std::string("f_mkv____t_iso"), std::string("f_mkv_6____t_iso_2")),
              Tally("f 3000000000 C:\\v\\a.mkv\n"
                    "t 2000000000 C:\\v\\c.iso\n"
                    "f 3000000000 C:\\v\\b.mkv\n"));
}

TEST_F(QvBigFileTalliesTest, ExtensionRules) {
    // 1073741824 is the band's lowest size and still counts; 1073741823 in the last row is one
    // byte too small.
    const struct {
        const char* line;
        const char* extensions;
    } cases[] = {
        {"f 1073741824 C:\\v\\Movie.MP4\n", "f_mp4"},
        {"f 1073741824 C:\\backup.old\\file\n", "f_noext"},
        {"f 1073741824 C:\\v\\file.\n", "f_noext"},
        {"f 1073741824 C:\\v\\archive.001\n", "f_nnn"},
        {"f 1073741824 C:\\v\\a.my_ext\n", "f_my-ext"},
        {"f 1073741824 C:\\v\\a.t g\r\n", "f_tg"},
        {"t 1073741824 C:\\v\\only.iso\n", "f____t_iso"},
        // Lines without a flag, or outside the band, do not count.
        {"x 1073741824 C:\\v\\a.bin\nf 1073741823 C:\\v\\b.bin\n", "_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.extensions, Tally(c.line).first) << c.line;
    }
}

TEST_F(QvBigFileTalliesTest, GigabytesAreRoundedAndAtLeastOne) {
    // The band starts at 0 here, as 400,000,000 bytes would fall below the default one. It rounds
    // to 0 and is raised to 1.
    EXPECT_EQ("f_a_1", Tally("f 400000000 C:\\x.a\n", 0, kTiB).second);
    EXPECT_EQ("f_a_2", Tally("f 1600000000 C:\\x.a\n", 0, kTiB).second);
    // One byte below the half rounds down to 1, while exactly 14.5 rounds up to 15.
    EXPECT_EQ("f_a_1____t_b_15",
              Tally("f 1499999999 C:\\x.a\nt 14500000000 C:\\y.b\n", 0, kTiB).second);
}

// The list is another program's file: a damaged line may hold any digit
// run, and a key's files may add up past what 64 bits hold.
TEST_F(QvBigFileTalliesTest, HugeSizesAndTotalsStayInRange) {
    constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
    // With the band's end at the largest value, the capped size of the 5000-digit line equals that
    // end and is left out, while 9223372036854775806 lies one below it and counts. Two files of 9
    // * 10^18 bytes would wrap, so their total stops at the largest value and then shows the
    // gigabyte cap.
    const struct {
        const char* what;
        std::string list;
        int64_t high;
        const char* sizes;
    } cases[] = {
        // 2^64 + 1 must not wrap round to a 1-byte file inside the band.
        {"digit run past 64 bits", "f 18446744073709551617 C:\\x.a\n", kTiB, "_"},
        {"digit run of thousands of digits", "f " + std::string(5000, '9') + " C:\\x.a\n", kMost,
         "_"},
        {"largest size", "f 9223372036854775806 C:\\x.a\n", kMost, "f_a_10000001"},
        {"total past 64 bits",
         "f 9000000000000000000 C:\\x.a\nf 9000000000000000000 C:\\y.a\n", kMost,
         "f_a_10000001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.sizes, Tally(c.list, 0, c.high).second) << c.what;
    }
}

TEST_F(QvBigFileTalliesTest, LongListsAreCut) {
    std::string list;
    // 26 extensions of three letters make 2 + 26 * 3 + 25 = 105 characters, and 157 with "_2"
    // after each, so both lists exceed their limits of 70 and 120.
    for (char c = 'a'; c <= 'z'; ++c) {
        list += std::string("f 2000000000 C:\\x.") + c + c + c + "\n";
    }
    const auto [extensions, sizes] = Tally(list);
    EXPECT_EQ(std::string("f_aaa_bbb_ccc_ddd_eee_fff_ggg_hhh_iii_jjj_kkk_lll_mmm_nnn_ooo_").substr(0, 60) +
                  "___xxxx",
              extensions);
    EXPECT_EQ(117u, sizes.size());
    EXPECT_EQ("___xxxx", sizes.substr(110));
}

TEST_F(QvBigFileTalliesTest, NoListGivesUnderscores) {
    // Old text in both outputs shows that they are replaced even when there is no list to read.
    QvString extensions("old"), sizes("old");
    GetBigFileExtensions(&extensions, &sizes, kGiB, kTiB);
    EXPECT_STREQ("_", extensions.GetCStr());
    EXPECT_STREQ("_", sizes.GetCStr());
}

}  // namespace
