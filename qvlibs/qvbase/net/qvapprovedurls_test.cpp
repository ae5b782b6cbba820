/*
 * Pins the approved bases and the prefix check against literal addresses. The domains are spelled
 * out here, so changing one in the deployment's settings means changing these tests too.
 */
#include "net/qvapprovedurls.h"

#include <gtest/gtest.h>

TEST(QvApprovedUrlsTest, NineteenBasesInTheirOrder) {
    const std::vector<std::string>& bases = QvApprovedUrlBases();
    ASSERT_EQ(bases.size(), 19u);
    EXPECT_EQ(bases[0], "https://ca000.quorvane.com/");
    EXPECT_EQ(bases[8], "https://ca008.quorvane.com/");
    // Index 9 follows the nine production hosts 0 to 8; staging 1 has 9 and 10, staging 2 has 11
    // and 12, development 13 and 14, and the file stores 15 to 18.
    EXPECT_EQ(bases[9], "https://ca900.quorvane.net/");
    EXPECT_EQ(bases[12], "https://ca911.quorvane.org/");
    EXPECT_EQ(bases[14], "https://ca101.quorvane.dev/");
    EXPECT_EQ(bases[15], "https://f000.quorvanefiles.com/file/v7-ududoduv-urodod-ivired/");
    EXPECT_EQ(bases[18], "https://f100.quorvanefiles.dev/file/v7-ududoduv-urodod-ivired/");
}

// Each refused address differs from a base in one respect, such as letter case, host number,
// scheme or folder, so a failure points to the rule that broke.
TEST(QvApprovedUrlsTest, AnAddressIsApprovedOnlyBelowABaseByteForByte) {
    struct Case {
        const char* url;
        bool approved;
    } const cases[] = {
        {"https://ca003.quorvane.com/api/download/QvSetup.exe", true},
        {"https://f910.quorvanefiles.org/file/v7-ududoduv-urodod-ivired/QvSetup.zip", true},
        {"https://CA003.quorvane.com/api/download/QvSetup.exe", false},  // case counts
        {"https://ca009.quorvane.com/api/", false},                      // not a listed host
        {"https://ca003.quorvane.com.evil.example/", false},             // base needs its slash
        {"http://ca003.quorvane.com/", false},
        {"https://f000.quorvanefiles.com/file/other-bucket/QvSetup.zip", false},
        {"", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QvIsApprovedUrl(c.url), c.approved) << (c.url != nullptr ? c.url : "null");
    }
}
