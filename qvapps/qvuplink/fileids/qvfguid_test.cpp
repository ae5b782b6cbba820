// The upload file id at its fixed positions.
#include "fileids/qvfguid.h"

#include <gtest/gtest.h>

#include <string>

#include "log/qvlogcapture_test_support.h"
#include "qvsandbox.h"
#include "text/qvstring.h"

namespace {

// Has the 24 characters that the composers demand of a host GUID.
constexpr char kHguid[] = "0123456789abcdef01234567";
constexpr char kCvt[] = "c001_v0000001_t0001";

// Compares the whole id first, then single parts at their offsets, so a shifted part shows up.
TEST(QvFguidTest, OneFileIdStandsAtItsFixedPositions) {
    QvString fguid;
    Qvuplink_Compose83charFguid_for_qvff_chunk_type_zero(kHguid, "00000000000000a1",
                                                         "20240229123456", kCvt, &fguid);
    EXPECT_STREQ(
        "4_h0123456789abcdef01234567_f00000000000000a1_d20240229_m123456_c001_v0000001_t0001",
        fguid.GetCStr());
    ASSERT_EQ(qvfguid::kLength, fguid.GetLength());
    // The 19 characters from offset 45 are "_d", 8 of date, "_m", 6 of time and the closing "_".
    EXPECT_EQ("_d20240229_m123456_", std::string(fguid.GetCStr() + 45, 19));
    EXPECT_STREQ(kCvt, fguid.GetCStr() + qvfguid::kCvtOffset);

    // A file id beginning with "-" changes the prefix to "r_h".
    Qvuplink_Compose83charFguid_for_qvff_chunk_type_zero(kHguid, "----------------",
                                                         "20240229123456", kCvt, &fguid);
    EXPECT_TRUE(fguid.StartsWith("r_h"));
}

// The batch composer takes no file id from its caller, so the zeros cannot be replaced.
TEST(QvFguidTest, ABatchAlwaysCarriesSixteenZeros) {
    QvString fguid;
    Qvuplink_Compose83charFguid(kHguid, "20240229123456", kCvt, &fguid);
    EXPECT_STREQ(
        "4_h0123456789abcdef01234567_f0000000000000000_d20240229_m123456_c001_v0000001_t0001",
        fguid.GetCStr());
}

// The two GUIDs have 23 and 25 characters, one on each side of the right length. The "stale" text
// shows that an old result is cleared rather than left standing.
TEST(QvFguidTest, AHostGuidOfAnotherLengthGivesNothing) {
    QvSandbox sandbox;
    QvLogCapture log(sandbox);
    for (const char* hguid : {"0123456789abcdef0123456", "0123456789abcdef012345678"}) {
        QvString fguid("stale");
        Qvuplink_Compose83charFguid_for_qvff_chunk_type_zero(hguid, "00000000000000a1",
                                                             "20240229123456", kCvt, &fguid);
        EXPECT_TRUE(fguid.IsEmpty()) << hguid;
        Qvuplink_Compose83charFguid(hguid, "20240229123456", kCvt, &fguid);
        EXPECT_TRUE(fguid.IsEmpty()) << hguid;
    }
    // Two bad GUIDs give two lines for each composer, each under its own name.
    EXPECT_EQ(2, log.CountLines(
                     "ERROR: Qvuplink_Compose83charFguid_for_qvff_chunk_type_zero - bad hguid"));
    EXPECT_EQ(2, log.CountLines("ERROR: Qvuplink_Compose83charFguid - bad hguid"));
}

}  // namespace
