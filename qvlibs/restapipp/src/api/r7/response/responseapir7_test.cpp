// The sign-in, computer-list and candidate-list reply models on the replies
// servers send, odd ones included.

#include "api/r7/response/responseapir7.h"

#include <gtest/gtest.h>

#include <set>

#include "api/r5/response/responseapilistr5computers.h"
#include "api/r5/response/responseapiuserr5buildfiletree.h"
#include "restapipp_test_support.h"

namespace restapipp {
namespace {

// GoogleTest constructs this fixture anew for each test, so a log written by one test's replies is
// read through that test's own sandbox.
class ReplyModelTest : public ::testing::Test {
protected:
    // Being a member, it exists before the test body parses its first reply; the masking test
    // reads the log back through it.
    RestapiSandbox sandbox_;
};

// What makes a reply count is the presence of a known key, not its value: {"isAuthenticated":
// false} is accepted, while "asOf" alone is refused although the model has a field for it.
TEST_F(ReplyModelTest, ReadsTheChallengeOfACreateSessionReply) {
    // An unknown type such as "email" gives kChallengeNone without refusing the reply. Keys are
    // visited in key order, so "authorizeUrls" comes before "challengeType"; the rows with null or
    // a text there show that a wrong kind leaves the client address empty and does not stop the
    // type from being read.
    const struct {
        const char* reply;
        bool accepted;
        ChallengeType challenge;
        const char* client;
    } cases[] = {
        {R"({"challenge": {"challengeType": "TOTP"}})", true, kChallengeTotp, ""},
        {R"({"challenge": {"challengeType": "Password"}})", true, kChallengePassword, ""},
        {R"({"challenge": {"challengeType": "sms"}})", true, kChallengeSms, ""},
        {R"({"challenge": {"challengeType": "email"}})", true, kChallengeNone, ""},
        {R"({"challenge": {"challengeType": "oauth", "authorizeUrls": {"client": "https://sso/a?b=1"}}})",
         true, kChallengeOauth, "https://sso/a?b=1"},
        {R"({"challenge": {"authorizeUrls": null, "challengeType": "oauth"}})", true, kChallengeOauth, ""},
        {R"({"challenge": {"authorizeUrls": "https://x", "challengeType": "oauth"}})", true,
         kChallengeOauth, ""},
        {R"({"asOf": "2024-02-29"})", false, kChallengeNone, ""},
        {R"({"isAuthenticated": false})", true, kChallengeNone, ""},
        {"not json", false, kChallengeNone, ""},
    };
    for (const auto& c : cases) {
        // A new model for each row, so that a challenge read from one reply cannot satisfy the
        // checks of the next.
        ResponseApiR7CreateSession reply;
        EXPECT_EQ(reply.InitFromJson(std::string(c.reply), nullptr), c.accepted) << c.reply;
        EXPECT_EQ(reply.challenge.challengeType, c.challenge) << c.reply;
        EXPECT_EQ(reply.challenge.authorizeUrlsClient, c.client) << c.reply;
    }
}

TEST_F(ReplyModelTest, PresentCredentialsInfoThatIsNoObjectLeavesTheProfilesEmpty) {
    ResponseApiR7PresentCredentials reply;
    // "info" sorts before "isAuthenticated", so the flag being true also shows that the array did
    // not end the walk over the members.
    EXPECT_TRUE(reply.InitFromJson(std::string(R"({"info": [1, 2], "isAuthenticated": true})"), nullptr));
    EXPECT_TRUE(reply.isAuthenticated);
    EXPECT_EQ(reply.accountProfile.accountId, "");
    EXPECT_EQ(reply.legacyTreeRestore.restoreUrl, "");

    // The counterpart with a proper object: the records under "info" are filled, and those the
    // reply leaves out do not make it fail.
    ResponseApiR7PresentCredentials full;
    EXPECT_TRUE(full.InitFromJson(
        std::string(R"({"authToken": "t", "info": {"accountProfile": {"accountId": "a1", "clusterNum": "100"},
                        "legacyTreeRestore": {"restoreUrl": "https://r/api/restore"}}})"),
        nullptr));
    EXPECT_EQ(full.accountProfile.accountId, "a1");
    // The cluster number is a text field, so the reply has to carry "100" in quotes; a bare 100
    // would read as empty.
    EXPECT_EQ(full.accountProfile.clusterNum, "100");
    EXPECT_EQ(full.legacyTreeRestore.restoreUrl, "https://r/api/restore");
}

// Each of the 23 capabilities of an application key is a bit of its own,
// named without regard to case.
TEST_F(ReplyModelTest, EveryKeyCapabilityHasABitOfItsOwn) {
    const char* names[] = {"listKeys", "writeKeys", "deleteKeys", "listBuckets", "writeBuckets",
                           "deleteBuckets", "readBuckets", "listFiles", "readFiles", "shareFiles",
                           "writeFiles", "deleteFiles", "readBucketEncryption",
                           "writeBucketEncryption", "readBucketReplications",
                           "writeBucketReplications", "bypassGovernance", "readBucketRetentions",
                           "writeBucketRetentions", "readFileRetentions", "writeFileRetentions",
                           "readFileLegalHolds", "writeFileLegalHolds"};
    // A set drops duplicates, so its size reaches 23 only if no two names share a bit.
    std::set<uint64_t> bits;
    for (const char* name : names) {
        const uint64_t bit = KeyCapabilityFromName(name);
        // Clearing the lowest set bit leaves 0 for a single bit: 8 & 7 is 0, but 12 & 11 is 8.
        // Zero passes this check too, which is why the next one is needed.
        EXPECT_EQ(bit & (bit - 1), 0u) << name;
        EXPECT_NE(bit, 0u) << name;
        bits.insert(bit);
    }
    EXPECT_EQ(bits.size(), 23u);
    // Pins the actual value, not just its being distinct: "listBuckets" is bit 3, and the mask
    // expected below depends on it.
    EXPECT_EQ(KeyCapabilityFromName("LISTBUCKETS"), 8u);
    EXPECT_EQ(KeyCapabilityFromName("undefined"), 0u);
    EXPECT_EQ(KeyCapabilityFromName(""), 0u);

    ResponseApiR7AuthorizeAccount reply;
    EXPECT_TRUE(reply.InitFromJson(
        std::string(R"({"allowed": {"bucketId": "b1", "capabilities": ["listBuckets", "readFiles", "teleport", 7]}})"),
        nullptr));
    // 264 is 8 for "listBuckets" plus 256 for "readFiles"; the unknown name and the number add no
    // bit.
    EXPECT_EQ(reply.allowed.mask, 264u);
    // The list keeps one entry per array element: the unknown name stays as text, and the number 7
    // becomes an empty text.
    EXPECT_EQ(reply.allowed.capabilities,
              (std::vector<std::string>{"listBuckets", "readFiles", "teleport", ""}));
    EXPECT_EQ(reply.allowed.bucketId, "b1");
}

// The reply is logged when it lacks its address; the token it carries
// never reaches the log.
TEST_F(ReplyModelTest, AnAuthorizeReplyWithoutItsAddressIsLoggedWithItsTokenMasked) {
    ResponseApiR7AuthorizeAccount reply;
    EXPECT_TRUE(reply.InitFromJson(
        std::string(R"({"accountId": "a1", "authorizationToken": "4_secretTokenValue"})"), nullptr));
    // Masking concerns the log only; the model must keep the whole token for the caller.
    EXPECT_EQ(reply.authorizationToken, "4_secretTokenValue");
    const std::string log = sandbox_.AppLog();
    // Finding the account id proves that the reply was logged at all; without this, the check for
    // the missing token would also pass on an empty log.
    EXPECT_NE(log.find("a1"), std::string::npos) << log;
    EXPECT_EQ(log.find("secretTokenValue"), std::string::npos) << log;
}

// The encryption flag is read from a JSON number, so 1 is true, 0 is false and the boolean true
// counts as false. A size given as text reads as 0.
TEST_F(ReplyModelTest, ReadsTheComputersOfTheAccount) {
    ResponseApiListR5Computers list;
    EXPECT_TRUE(list.InitFromJson(
        std::string(R"([{"hguid": "h1", "has_private_encryption": 1, "size_in_bytes": 99},
                        {"hguid": "h2", "has_private_encryption": 0, "size_in_bytes": "99"},
                        {"hguid": "h3", "has_private_encryption": true},
                        "not an object"])"),
        nullptr));
    // The string element still yields a record, with empty fields, hence four. ASSERT ends the
    // test here on a mismatch, before the indexing below could run past the end.
    ASSERT_EQ(list.computers.size(), 4u);
    EXPECT_TRUE(list.computers[0]->hasPrivateEncryption);
    EXPECT_EQ(list.computers[0]->sizeInBytes, 99.0);
    EXPECT_FALSE(list.computers[1]->hasPrivateEncryption);
    EXPECT_EQ(list.computers[1]->sizeInBytes, 0.0);
    EXPECT_FALSE(list.computers[2]->hasPrivateEncryption);
    EXPECT_EQ(list.computers[3]->hguid, "");

    // An empty object is accepted like an empty array; only text that is not JSON, such as the
    // cut-off "[{" below, gives false.
    for (const char* empty : {"[]", "{}"}) {
        ResponseApiListR5Computers none;
        EXPECT_TRUE(none.InitFromJson(std::string(empty), nullptr)) << empty;
        EXPECT_TRUE(none.computers.empty()) << empty;
    }
    ResponseApiListR5Computers broken;
    EXPECT_FALSE(broken.InitFromJson(std::string("[{"), nullptr));
}

// Hunk ids are numbers written as text: "3" and "03" name one hunk, and the
// first one met is kept.
TEST_F(ReplyModelTest, HunkIdsThreeAndZeroThreeAreOneHunk) {
    ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList status;
    EXPECT_TRUE(status.InitFromJson(
        std::string(R"({"hunkInfo": {"hunks": {"a": {"id": "03", "sizeBytes": 10, "url": "https://h/first"},
                                                "b": {"id": "3", "sizeBytes": 20, "url": "https://h/second"},
                                                "c": {"id": "4", "sizeBytes": 5, "url": "https://h/four"}},
                                      "size": 15},
                        "reason": "uploadedHunk", "restoreId": "r1", "status": true})"),
        nullptr));
    // Both assertions must stop the test on failure, because the lines after them dereference data
    // and look up hunks.
    ASSERT_TRUE(status.hunkInfo.data);
    ASSERT_EQ(status.hunkInfo.data->hunks.size(), 2u);
    // The map is keyed by the parsed number, so "03" and "3" both land on 3. Member "a" is visited
    // before "b", so its url and its size of 10 stay.
    EXPECT_EQ(status.hunkInfo.data->hunks.at(3)->url, "https://h/first");
    EXPECT_EQ(status.hunkInfo.data->hunks.at(3)->sizeBytes, 10u);
    EXPECT_EQ(status.hunkInfo.data->hunks.at(4)->url, "https://h/four");
    // 15 agrees with the kept hunks, 10 + 5; the dropped duplicate's 20 is not part of it.
    EXPECT_EQ(status.hunkInfo.size, 15u);
    EXPECT_EQ(status.reasonCode, kReasonUploadedHunk);
}

// A candidate-list reply counts only when it is JSON whose object names
// something the model reads; a text cut short or of another kind never
// counts, whatever it held before the fault.
TEST_F(ReplyModelTest, ACandidateListReplyCountsOnlyWhenItIsWholeAndNamesWhatTheModelReads) {
    // The number 7 as "restoreId" is accepted with an empty id, since naming the key is enough.
    // The row without its closing brace and the one with trailing text must leave the id empty,
    // although "r1" stands before the fault.
    const struct {
        const char* reply;
        bool accepted;
        const char* restoreId;
    } cases[] = {
        {R"({"restoreId": "r1", "status": true})", true, "r1"},
        {R"({"restoreId": 7})", true, ""},
        {R"({"status": false})", true, ""},
        {R"({"restoreId": "r1", "status": true)", false, ""},
        {R"({"restoreId": "r1"} trailing)", false, ""},
        {"not json", false, ""},
        {"{}", false, ""},
        {R"({"other": "r1"})", false, ""},
        {R"(["restoreId", "r1"])", false, ""},
    };
    for (const auto& c : cases) {
        ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList status;
        EXPECT_EQ(status.InitFromJson(std::string(c.reply), nullptr), c.accepted) << c.reply;
        // Checked for refused replies as well, so a parser that filled fields before finding the
        // fault would fail here.
        EXPECT_EQ(status.restoreId, c.restoreId) << c.reply;
    }
}

}  // namespace
}  // namespace restapipp
