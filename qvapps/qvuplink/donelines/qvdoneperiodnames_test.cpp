// Done-file period names.
#include "donelines/qvdoneperiodnames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/qvfile.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"
#include "text/qvutil.h"

namespace {

constexpr char kFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvdatacenter\\";
constexpr char kHguid[] = "0123456789abcdef01234567";

// The folder and install-info caches outlive a test, so both are cleared on the way in and out;
// otherwise a test could see what the previous sandbox left there. The host GUID in the install
// file supplies the installation time.
class DonePeriodNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        QvUiUtil::FreeCachedInstallInfo();
        ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                       std::string("<contents hguid=\"") + kHguid + "\" />"));
    }
    void TearDown() override {
        QvUiUtil::FreeCachedInstallInfo();
        QvFile::ForgetCachedFolders();
    }
    // The clock this many days after the time the host GUID carries.
    void DaysAfterInstallation(int days) {
        // LL makes the product 64-bit, since an int would overflow from 25 days on (25 * 86400000
        // = 2160000000). The extra hour keeps the clock clear of the exact day boundary.
        sandbox_.Clock().SetGmtMilliseconds(GetGmtMillisEmbeddedInHguid(kHguid) +
                                            days * 86400000LL + 3600000);
    }
    // A done file of the given size (sparse: no test writes 300 MiB).
    void Put(const std::string& date, int64_t size = 10) {
        // resize_file needs a file that exists, so an empty one is written first; a second Put for
        // the same date replaces the first.
        ASSERT_TRUE(sandbox_.WriteFile(kFolder + Name(date), ""));
        std::filesystem::resize_file(sandbox_.HostPath(kFolder + Name(date)), size);
    }
    static std::string Name(const std::string& date) { return "qv_done_" + date + "_0.dat"; }
    // The rounded name's date, "" when unchanged.
    std::string Round(const std::string& date) {
        QvString name((kFolder + Name(date)).c_str());
        if (!RoundDownQvDoneFileNameToReasonableOddDayInPlace(&name)) {
            return "";
        }
        std::string text = name.GetCStr();
        return text.substr(text.size() - 14, 8);
    }

    QvSandbox sandbox_;
};

TEST_F(DonePeriodNameTest, FourDayPeriodsAfterTheFirstFifteenDays) {
    DaysAfterInstallation(20);
    for (const char* first : {"20240101", "20240105", "20240109", "20240129"}) {
        EXPECT_EQ(Round(first), "") << first;
    }
    EXPECT_EQ(Round("20240131"), "20240129");
    // With no file in the period, day 31 went to 29; now that day 30 has one, the later file wins.
    Put("20240130");
    EXPECT_EQ(Round("20240131"), "20240130");
    EXPECT_EQ(Round("20240116"), "20240113");
    Put("20240202");
    EXPECT_EQ(Round("20240202"), "");  // its own file exists
}

TEST_F(DonePeriodNameTest, FullPeriodFileIsNotExtended) {
    DaysAfterInstallation(20);
    // One byte below the limit is still used; at the limit itself the rounding is refused and day
    // 8 keeps its own name.
    Put("20240105", 314572799);
    EXPECT_EQ(Round("20240108"), "20240105");
    Put("20240105", 314572800);
    EXPECT_EQ(Round("20240108"), "");
}

TEST_F(DonePeriodNameTest, TwoDayPeriodsInTheFirstFifteenDays) {
    DaysAfterInstallation(3);
    // Day 16 tells the rules apart: the two-day rule gives 15, the four-day rule would give 13.
    EXPECT_EQ(Round("20240116"), "20240115");
    EXPECT_EQ(Round("20240115"), "");
    EXPECT_EQ(Round("20240110"), "20240109");
    Put("20240102");
    EXPECT_EQ(Round("20240102"), "");
}

TEST_F(DonePeriodNameTest, BadNamesAreRefused) {
    // The date lacks a digit, which makes 21 characters, one too few; the next name has the full
    // 22 and fails on day 0.
    QvString shortName("qv_done_2024010_0.dat");
    EXPECT_FALSE(RoundDownQvDoneFileNameToReasonableOddDayInPlace(&shortName));
    QvString dayZero("qv_done_20240100_0.dat");
    EXPECT_FALSE(RoundDownQvDoneFileNameToReasonableOddDayInPlace(&dayZero));
    EXPECT_STREQ(dayZero.GetCStr(), "qv_done_20240100_0.dat");
    EXPECT_FALSE(RoundDownQvDoneFileNameToReasonableOddDayInPlace(nullptr));
}

}  // namespace
