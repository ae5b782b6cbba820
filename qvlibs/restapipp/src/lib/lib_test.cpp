#include <gtest/gtest.h>

#include "lib/appinfo.h"
#include "lib/base64.h"

namespace restapipp {
namespace {

TEST(Base64Test, EncodesWithPaddingToFourCharacters) {
    struct Case {
        const char* bytes;
        const char* text;
    };
    const Case cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                          {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"user:pass", "dXNlcjpwYXNz"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Base64::Encode(c.bytes), c.text);
        EXPECT_EQ(Base64::Decode(c.text), c.bytes);
    }
    std::string allBytes;
    for (int i = 0; i < 256; ++i) {
        allBytes += static_cast<char>(i);
    }
    EXPECT_EQ(Base64::Decode(Base64::Encode(allBytes)), allBytes);
    EXPECT_EQ(Base64::Encode("\xff\xfe"), "//4=");
}

TEST(Base64Test, StopsDecodingAtTheFirstCharacterOutsideTheAlphabet) {
    EXPECT_EQ(Base64::Decode("Zm 9v"), "f");
    EXPECT_EQ(Base64::Decode("Zm9v\nYmFy"), "foo");
    EXPECT_EQ(Base64::Decode("Zg"), "f");
    EXPECT_EQ(Base64::Decode("Z"), "");
}

TEST(AppInfoTest, NamesTheClientAndItsProcess) {
    const AppInfo& app = AppInfo::GetInstance();
    EXPECT_EQ(app.GetUserAgent(), "quorvane_agent/9.0.0.749");
    EXPECT_EQ(app.platformKind, kPlatformWindows);
    EXPECT_EQ(app.platformName, "win");
    EXPECT_FALSE(app.processName.empty());
    EXPECT_EQ(ProcessNameFromImagePath("C:\\Program Files\\Quorvane\\qvrecover.exe"), "qvrecover");
    EXPECT_EQ(ProcessNameFromImagePath("C:\\x\\QVRECOVER.EXE"), "QVRECOVER");
    EXPECT_EQ(ProcessNameFromImagePath("C:\\x\\restapipp_tests"), "restapipp_tests");
    EXPECT_EQ(ProcessNameFromImagePath("a.exe"), "a");
}

}  // namespace
}  // namespace restapipp
