/*
 * Checks the Base64 conversion, the session's locking and the client's identification. The Base64
 * and identification tests compare fixed inputs with exact results, while the session test runs a
 * writing thread against a reading one and counts mixed copies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "lib/appinfo.h"
#include "lib/backendsession.h"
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
    // 256 bytes are 85 groups of three and one byte over, so this covers each byte value as well
    // as a padded end.
    std::string allBytes;
    for (int i = 0; i < 256; ++i) {
        allBytes += static_cast<char>(i);
    }
    EXPECT_EQ(Base64::Decode(Base64::Encode(allBytes)), allBytes);
    // Bytes above 0x7F show whether a sign was extended: the bits split into 63, 63 and 56, which
    // are "/", "/" and "4".
    EXPECT_EQ(Base64::Encode("\xff\xfe"), "//4=");
}

TEST(Base64Test, StopsDecodingAtTheFirstCharacterOutsideTheAlphabet) {
    // "Zm" carries 12 bits, which give one byte; the blank ends the reading and the four bits left
    // are dropped.
    EXPECT_EQ(Base64::Decode("Zm 9v"), "f");
    EXPECT_EQ(Base64::Decode("Zm9v\nYmFy"), "foo");
    EXPECT_EQ(Base64::Decode("Zg"), "f");
    // A single character holds six bits, too few for a byte.
    EXPECT_EQ(Base64::Decode("Z"), "");
}

// The sign-in stores what it brought while the calls of other threads (the
// asynchronous worker, the restores' own) copy it: every copy is one sign-in's
// state whole.
TEST(BackendSessionTest, TheSignInStateIsCopiedWholeWhileTheSignInWritesIt) {
    BackendSession session;
    // The two values differ in every character position after the scheme or in length, so a copy
    // made during a write would match neither.
    const std::string urls[2] = {"https://a.example.com/" + std::string(200, 'a'), "https://b.example.com/"};
    const std::string tokens[2] = {std::string(300, 'A'), "B"};
    std::atomic<bool> done{false};
    std::thread signIn([&] {
        for (int i = 0; i < 2000; ++i) {
            session.UpdateState([&](BackendSessionState& state) {
                state.apiUrl = urls[i % 2];
                state.authToken = tokens[i % 2];
                state.createSessionResponse.url = urls[i % 2];
                state.credentialsResponse.accountProfile.accountId = tokens[i % 2];
            });
        }
        done = true;
    });
    int torn = 0;
    while (!done) {
        const BackendSessionState copy = session.CopyState();
        // Whatever is not the first URL is compared with the second, so a damaged URL counts as
        // torn too. An empty URL means that nothing was written yet.
        const int which = copy.apiUrl == urls[0] ? 0 : 1;
        if (!copy.apiUrl.empty() &&
            (copy.apiUrl != urls[which] || copy.authToken != tokens[which] ||
             copy.createSessionResponse.url != urls[which] ||
             copy.credentialsResponse.accountProfile.accountId != tokens[which])) {
            ++torn;
        }
        // These two calls lock separately and may straddle a write, so each value is only required
        // to be one of the two, not to match the other.
        const std::string url = session.CreateSessionUrl();
        const std::string token = session.AuthToken();
        if ((!url.empty() && url != urls[0] && url != urls[1]) ||
            (!token.empty() && token != tokens[0] && token != tokens[1])) {
            ++torn;
        }
    }
    signIn.join();
    EXPECT_EQ(torn, 0);
    session.Clear();
    EXPECT_TRUE(session.AuthToken().empty());
    EXPECT_TRUE(session.CopyState().createSessionResponse.url.empty());
}

TEST(AppInfoTest, NamesTheClientAndItsProcess) {
    const AppInfo& app = AppInfo::GetInstance();
    EXPECT_EQ(app.GetUserAgent(), "quorvane_agent/9.0.0.749");
    EXPECT_EQ(app.platformKind, kPlatformWindows);
    EXPECT_EQ(app.platformName, "win");
    EXPECT_FALSE(app.processName.empty());
    EXPECT_EQ(ProcessNameFromImagePath("C:\\Program Files\\Quorvane\\qvrecover.exe"), "qvrecover");
    // The extension is removed whatever its case, while the name keeps its own.
    EXPECT_EQ(ProcessNameFromImagePath("C:\\x\\QVRECOVER.EXE"), "QVRECOVER");
    EXPECT_EQ(ProcessNameFromImagePath("C:\\x\\restapipp_tests"), "restapipp_tests");
    EXPECT_EQ(ProcessNameFromImagePath("a.exe"), "a");
}

}  // namespace
}  // namespace restapipp
