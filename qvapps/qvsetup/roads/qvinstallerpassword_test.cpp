/*
 * Checks the password's length and characters over repeated calls, then replaces the random source
 * to show that the result depends on it and that its failure is passed on.
 */
#include "roads/qvinstallerpassword.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "qvrandom.h"
#include "text/qvstring.h"

namespace {

bool FailingSource(void*, size_t) {
    return false;
}

// Fills the buffer with one value that rises by one with each call. Bytes of 0 encode to "AAAA"
// groups and bytes of 1 to "AQEB" groups, so the passwords differ.
bool CountingSource(void* buffer, size_t count) {
    static unsigned char next = 0;
    memset(buffer, next++, count);
    return true;
}

TEST(QvInstallerPasswordTest, APasswordIsTwelveLettersOrDigitsFromTheRandomSource) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        QvString password;
        ASSERT_TRUE(Installer_GenerateRandomPassword(&password));
        const std::string text = password.GetCStr();
        ASSERT_EQ(text.size(), 12u);
        for (char c : text) {
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << text;
        }
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 50u);

    // The password is made from the system's random source alone.
    QvSetRandomSourceForTesting(CountingSource);
    QvString first;
    QvString second;
    ASSERT_TRUE(Installer_GenerateRandomPassword(&first));
    ASSERT_TRUE(Installer_GenerateRandomPassword(&second));
    EXPECT_STRNE(first.GetCStr(), second.GetCStr());
    QvSetRandomSourceForTesting(FailingSource);
    // first still holds a password here, so the check for "" proves that a failure empties it.
    EXPECT_FALSE(Installer_GenerateRandomPassword(&first));
    EXPECT_STREQ(first.GetCStr(), "");
    // Takes the failing source away again so that it does not outlive this test.
    QvSetRandomSourceForTesting(nullptr);
}

}  // namespace
