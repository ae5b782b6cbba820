// The token a restore's requests go with and its "authenticated" flag:
// the download workers, the REST worker thread and the client's thread
// change them at once, so each change sees and makes the two together.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "restore_processor/restoreprocessor.h"

namespace restapipp {
namespace {

struct Seen {
    std::string token;
    bool authenticated = false;
};

Seen Look(const RestoreSessionToken& token) {
    Seen seen;
    token.Read(&seen.token, &seen.authenticated);
    return seen;
}

// The order in which a restore's threads meet its session, step by step:
// a refusal names the token its request went with, so a late 401 of a
// request sent with an older token never drops the session signed in
// since, and the refused token is never taken back.
TEST(RestoreSessionTokenTest, ARefusalDropsOnlyTheTokenItNamesAndThatTokenIsNeverTakenBack) {
    RestoreSessionToken token;
    token.Set("t1", true);
    const struct {
        const char* step;
        bool (RestoreSessionToken::*operation)(const std::string&);
        const char* argument;
        bool result;
        const char* token;
        bool authenticated;
    } steps[] = {
        {"two workers' requests went with t1; the first 401 drops it", &RestoreSessionToken::Refuse, "t1", true, "",
         false},
        {"the second 401 of t1 changes nothing", &RestoreSessionToken::Refuse, "t1", false, "", false},
        {"the forgotten token is not taken back", &RestoreSessionToken::Adopt, "t1", false, "", false},
        {"no token is no sign-in", &RestoreSessionToken::Adopt, "", false, "", false},
        {"the account signed in again", &RestoreSessionToken::Adopt, "t2", true, "t2", true},
        {"a late 401 of a request sent with t1", &RestoreSessionToken::Refuse, "t1", false, "t2", true},
        {"a sign-in while the restore has a session", &RestoreSessionToken::Adopt, "t3", false, "t2", true},
        {"the new session is refused as well", &RestoreSessionToken::Refuse, "t2", true, "", false},
        {"and is not taken back either", &RestoreSessionToken::Adopt, "t2", false, "", false},
        {"a third sign-in", &RestoreSessionToken::Adopt, "t3", true, "t3", true},
    };
    for (const auto& s : steps) {
        EXPECT_EQ((token.*s.operation)(s.argument), s.result) << s.step;
        const Seen seen = Look(token);
        EXPECT_EQ(seen.token, s.token) << s.step;
        EXPECT_EQ(seen.authenticated, s.authenticated) << s.step;
    }
    // A copy carries the refused token along.
    RestoreSessionToken copy(token);
    EXPECT_TRUE(copy.Refuse("t3"));
    EXPECT_FALSE(copy.Adopt("t3"));
    EXPECT_EQ(token.Get(), "t3");
    token.Forget();
    EXPECT_TRUE(token.Adopt("t3")) << "Forget forgets the refused token too";
}

// Whether the server had answered a token before it refused it: a session
// forgotten after it worked, or one refused from its first request on. An
// answer to a request sent with another token marks nothing.
TEST(RestoreSessionTokenTest, ARefusedTokenIsKnownToHaveBeenAcceptedOrNot) {
    RestoreSessionToken token;
    token.Set("t1", true);
    token.MarkAccepted("t1");
    ASSERT_TRUE(token.Refuse("t1"));
    EXPECT_TRUE(token.WasRefusedTokenAccepted()) << "t1 worked, then was forgotten";

    EXPECT_TRUE(token.CanAdopt("t2"));
    EXPECT_FALSE(token.CanAdopt("t1")) << "the refused token";
    EXPECT_FALSE(token.CanAdopt(""));
    ASSERT_TRUE(token.Adopt("t2"));
    EXPECT_FALSE(token.CanAdopt("t3")) << "the restore has a session";
    token.MarkAccepted("t1");  // a late answer to a request sent with t1
    ASSERT_TRUE(token.Refuse("t2"));
    EXPECT_FALSE(token.WasRefusedTokenAccepted()) << "t2 was refused from its first request on";

    ASSERT_TRUE(token.Adopt("t3"));
    token.MarkAccepted("t3");
    RestoreSessionToken copy(token);
    ASSERT_TRUE(copy.Refuse("t3"));
    EXPECT_TRUE(copy.WasRefusedTokenAccepted()) << "a copy carries the mark";
    token.Forget();
    EXPECT_FALSE(token.WasRefusedTokenAccepted());
}

// Workers refusing, the client adopting and readers looking, all at once:
// a reader never sees a token without the flag or the flag without a token,
// and exactly one of many refusals of one token wins.
TEST(RestoreSessionTokenTest, ThreadsAtOnceSeeTokenAndFlagTogether) {
    RestoreSessionToken token;
    token.Set("t0", true);
    constexpr int kRounds = 300;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const Seen seen = Look(token);
                if (seen.authenticated == seen.token.empty())
                    ++torn;
            }
        });
    }
    for (int round = 1; round <= kRounds; ++round) {
        const std::string refused = token.Get();
        std::atomic<int> wins{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w) {
            workers.emplace_back([&] {
                if (token.Refuse(refused))
                    ++wins;
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        ASSERT_EQ(wins.load(), 1) << "round " << round;
        ASSERT_TRUE(token.Adopt("t" + std::to_string(round) + std::string(40, 'x'))) << "round " << round;
    }
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace restapipp
