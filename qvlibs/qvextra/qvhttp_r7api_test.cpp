// The cloud storage API and account requests apart from the network: their
// JSON bodies, what their log lines may show, the upload's name rules and
// SHA-1 confirmation, the paging keys, and the install-time host facts.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "log/qvlogcapture_test_support.h"
#include "qvhttp.h"
#include "qvhttp_installtime.h"
#include "qvhttpjson.h"
#include "qvhttp_r7api.h"
#include "qvsandbox.h"
#include "text/qvstring.h"

namespace {

// Checks the request helpers without a network, mostly by tables of cases that run through one
// loop, with a label printed on failure. Text and Bytes carry strings between std::string and
// QvString by length, so zero bytes are not lost on the way. Where a helper writes to an output
// string, some tests fill it first to show that old content is cleared. The upload tests use dry
// runs or names that are refused early, so their address is not contacted.
std::string Text(const QvString& s) {
    return std::string(s.GetCStr(), static_cast<size_t>(s.GetLength()));
}

// Sets the text by its length, so a zero byte inside, as in "a\0b" with length 3, does not end it.
QvString Bytes(const std::string& text) {
    QvString s;
    s.Set(text.data(), static_cast<int32_t>(text.size()));
    return s;
}

// ---- JSON bodies and log lines -------------------------------------------

TEST(QvHttpJsonTest, ValuesFromOutsideStayOneValue) {
    // A quote, a backslash and a control character in a value that a joined
    // string would have turned into extra members.
    const std::string hostile = "ann\", \"groupId\": \"evil\\\x01";
    QvHttpJson fields;
    fields["emailAddress"] = hostile;
    fields["groupId"] = "g1";
    QvString body;
    ASSERT_TRUE(QvHttpWriteJsonBody(fields, &body));
    EXPECT_EQ(Text(body),
              "{\n  \"emailAddress\": \"ann\\\", \\\"groupId\\\": \\\"evil\\\\\\u0001\",\n"
              "  \"groupId\": \"g1\"\n}\n");
    const nlohmann::json parsed = nlohmann::json::parse(Text(body));
    EXPECT_EQ(parsed.size(), 2u);
    // Reading the body back has to give the very same bytes, which shows that the escaping loses
    // nothing.
    EXPECT_EQ(parsed["emailAddress"], hostile);
    EXPECT_EQ(parsed["groupId"], "g1");
}

TEST(QvHttpJsonTest, TextThatIsNotUtf8IsNotWritten) {
    QvHttpJson fields;
    // The bytes ff and fe occur in no UTF-8 text. The second escape ends before "ss" because s is
    // not a hex digit.
    fields["password"] = std::string("pa\xff\xfess");
    // Filled beforehand, so the check below shows that a failure empties the body and no old
    // request can be sent by mistake.
    QvString body("left over");
    EXPECT_FALSE(QvHttpWriteJsonBody(fields, &body));
    EXPECT_TRUE(body.IsEmpty());
}

TEST(QvHttpJsonTest, LoggedRepliesShowNoSecret) {
    // The secrets sit at different depths: at the top, in an object and in an object within a
    // list. One is a number, one key starts with a capital letter and one value is null, so
    // masking has to cover more than plain text members.
    const QvString reply(
        "{\n  \"apiUrl\": \"https://api100.quorvanecloud.dev\",\n  \"authToken\": \"tok-123\",\n"
        "  \"accountProfile\": {\"applicationKey\": \"k9\", \"email\": \"ann@example.com\"},\n"
        "  \"list\": [{\"code\": \"654321\", \"Password\": 77}],\n"
        "  \"authorizationToken\": null\n}");
    const std::string logged = QvHttpJsonForLog(&reply);
    for (const char* secret : {"tok-123", "k9", "654321", "77"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in " << logged;
    // The mask tells only the length, 7 for "tok-123". The reply is written anew without blanks,
    // so there is none after the colon.
    EXPECT_NE(logged.find("\"authToken\":\"xXxXxXx(length=7)\""), std::string::npos) << logged;
    // The mail address and the API address stay readable: only values under secret keys are
    // masked.
    EXPECT_NE(logged.find("ann@example.com"), std::string::npos) << logged;
    EXPECT_NE(logged.find("https://api100.quorvanecloud.dev"), std::string::npos) << logged;
    EXPECT_EQ(logged.find('\n'), std::string::npos) << "one log line";

    const QvString notJson("authToken=tok-123");
    // Text that cannot be parsed has no keys to go by, so all of it is masked: "authToken=tok-123"
    // has 17 characters.
    EXPECT_EQ(QvHttpJsonForLog(&notJson), "xXxXxXx(length=17)");
}

// ---- Uploads -------------------------------------------------------------

TEST(QvHttpR7UploadTest, NamesTheServiceCannotStoreAreRefusedBeforeAnythingIsSent) {
    // Declared before the log capture, which is built on it, so it is also destroyed after it.
    QvSandbox sandbox;
    QvLogCapture log(sandbox);
    struct Case {
        // A std::string and not a char pointer, because one of the names contains a zero byte.
        std::string name;
        std::string message;
    } cases[] = {
        {"/a", "dstFileName started with a forward slash (/): /a"},
        {"a/", "dstFileName ended with a forward slash (/): a/"},
        {std::string("a\0b", 3), "embedded NULL char in dstFileName"},
        {"a\tb", "embedded char below ascii 32 in dstFileName"},
        {"a\\b", "dstFileName contains a backslash: a\\b"},
        {"a\x7f", "dstFileName contains ascii 127 (DEL): a\x7f"},
        // The first broken rule wins, character by character.
        {"x\\y\tz", "dstFileName contains a backslash: x\\y\tz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const QvString name = Bytes(c.name);
        QvString response;
        const unsigned char data[] = "data";
        // Not even a dry run accepts the name; the URL leads nowhere, so a
        // request would fail differently.
        for (bool dryRun : {true, false}) {
            // Dry run and real run have to give the same refusal, so the name is checked before
            // the two part ways.
            EXPECT_FALSE(QvHttp::R7_upload_file(dryRun, "https://nowhere.invalid/", "t", data, 4, 0,
                                                0, &name, "r7/x-auto", &response));
            const std::string message = "QvHttp::R7_upload_file failed because " + c.message;
            EXPECT_EQ(Text(response), "ERROR\n{\n   \"errInfo\": \"" + message + "\"\n}");
            // The reason has to reach the log as well as the caller's response.
            EXPECT_NE(log.Text().find(message), std::string::npos);
        }
    }
    // Looked up once after all 14 attempts; this mark belongs to transfers that were started but
    // not answered.
    EXPECT_EQ(log.Text().find("PARTIAL_FILE"), std::string::npos) << "nothing was sent";
}

TEST(QvHttpR7UploadTest, DryRunOfAnAcceptableNameAnswersAMadeUpFileId) {
    const QvString name("photos/2026/a b.jpg");
    QvString response;
    // A dry run accepts null data with length 0; the name is still checked.
    EXPECT_TRUE(QvHttp::R7_upload_file(true, "https://nowhere.invalid/", "t", nullptr, 0, 0, 0,
                                       &name, "r7/x-auto", &response));
    // The answer starts with a DRYRUN line, so it is not JSON as a whole: a caller has to skip
    // that line before parsing. The made-up id has 83 characters, like those of stored files.
    EXPECT_EQ(Text(response),
              "DRYRUN\n{\n   \"fileId\": "
              "\"4_z000000000000000000000000_f0000000000000001_d20151024_m161114_c001_v0001001_"
              "t0001\"\n}");
}

TEST(QvHttpR7UploadTest, FileNameHeaderIsFormEncodedWithItsSlashesKept) {
    struct Case {
        const char* name;
        const char* header;
    } cases[] = {
        {"a b/c", "a+b/c"}, {"x~(1).txt", "x%7e%281%29.txt"},
        {"d/e/f", "d/e/f"}, {"caf\xc3\xa9", "caf%c3%a9"},
        {"50%/", "50%25/"},
    };
    for (const Case& c : cases) {
        // Escapes have lower-case hex digits, and an accented letter gives one for each of its
        // UTF-8 bytes. A percent sign turns into %25 first, so a name that itself contains "%2f"
        // becomes "%252f" and is not mistaken for an encoded slash.
        const QvString name(c.name);
        QvString value;
        QvHttpR7FileNameHeaderValue(&name, &value);
        EXPECT_EQ(Text(value), c.header) << c.name;
    }
}

TEST(QvHttpR7UploadTest, OnlyAMatchingSha1EchoConfirmsTheUpload) {
    const QvString sha1("0a4d55a8d778e5022fab701977c5d840bbc486d0");
    // Blanks after the JSON lift every padded reply over the limit of 40 characters. Without them
    // the reply of the case "none" has 22, would count as too short and would get no error text.
    const std::string padding(40, ' ');
    struct Case {
        const char* what;
        long status;
        std::string reply;
        bool confirmed;
        std::string replyAfter;  // "" : unchanged
    } cases[] = {
        {"same", 200,
         "{\n  \"contentSha1\": \"0a4d55a8d778e5022fab701977c5d840bbc486d0\"\n}" + padding, true,
         ""},
        {"letter case aside", 200,
         "{\n  \"contentSha1\": \"0A4D55A8D778E5022FAB701977C5D840BBC486D0\"\n}" + padding, true,
         ""},
        {"another", 200,
         "{\n  \"contentSha1\": \"1a4d55a8d778e5022fab701977c5d840bbc486d0\"\n}" + padding, false,
         ""},
        {"a prefix of it", 200, "{\n  \"contentSha1\": \"0a4d55a8d778e5022fab\"\n}" + padding,
         false, ""},
        {"none", 200, "{\n  \"fileId\": \"4_z1\"\n}" + padding, false,
         "ERROR\n{\n    \"errInfo\": \"contentSha1_mismatch\"\n} {\n  \"fileId\": \"4_z1\"\n}" +
             padding},
        {"too short", 200, "{\"contentSha1\": \"0a\"}", false, ""},
        {"not 200", 400,
         "{\n  \"contentSha1\": \"0a4d55a8d778e5022fab701977c5d840bbc486d0\"\n}" + padding, false,
         ""},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, as the call may put an error text in front of it.
        QvString reply = Bytes(c.reply);
        // The lengths must agree too: the first 20 digits of the right SHA-1 match as far as they
        // go, yet confirm nothing.
        EXPECT_EQ(QvHttpR7UploadConfirmed(c.status, &sha1, &reply), c.confirmed) << c.what;
        // Checked for every case, since only a long enough 200 reply without the key may be
        // changed; a wrong SHA-1, a short reply and a status of 400 leave it alone.
        EXPECT_EQ(Text(reply), c.replyAfter.empty() ? c.reply : c.replyAfter) << c.what;
    }
}

// ---- Listings and sign-in answers ------------------------------------------

TEST(QvHttpR7ListingTest, PagingKeyIsTheLastOneOfThePageWhateverItsLength) {
    // Longer than 1,000 characters, so a search limited to that much of the page's end would miss
    // where the key begins.
    const std::string longName(1500, 'n');
    struct Case {
        const char* what;
        std::string page;
        std::string next;
    } cases[] = {
        {"at the end", "{\n  \"files\": [],\n  \"nextFileName\": \"b/c\"\n}\n", "b/c"},
        {"null", "{\n  \"files\": [],\n  \"nextFileName\": null\n}\n", ""},
        {"absent", "{\n  \"files\": []\n}\n", ""},
        {"longer than the last 1,000 characters",
         "{\n  \"files\": [],\n  \"nextFileName\": \"" + longName + "\"\n}\n", longName},
        {"a file's own name is no paging key",
         "{\n  \"files\": [{\"fileName\": \"x\"}],\n  \"nextFileName\": \"y\"\n}\n", "y"},
        {"escaped", "{\n  \"nextFileName\": \"a\\\"b\"\n}\n", "a\"b"},
    };
    for (const Case& c : cases) {
        const QvString page = Bytes(c.page);
        // Old content that has to vanish: for a null or absent key the result must be empty, or a
        // listing loop would go on with a stale name.
        QvString next("left over");
        QvHttpR7NextPageValue(&page, "nextFileName", &next);
        // The value comes back unescaped, a\"b as a"b, ready to be sent as the next start name.
        EXPECT_EQ(Text(next), c.next) << c.what;
    }
}

TEST(QvHttpR7SignInTest, ChallengeTypesMapToCredentialTypesInAnyLetterCase) {
    struct Case {
        const char* challenge;
        int type;
    } cases[] = {
        {"password", QvAuthType_Password},      {"SMS", QvAuthType_SecondFactor_Sms},
        {"TOTP", QvAuthType_SecondFactor_Totp}, {" oauth\n", QvAuthType_SSO},
        {"none", QvAuthType_Unknown},           {"", QvAuthType_Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QvHttpR7CredentialTypeOf(QvString(c.challenge)), c.type) << c.challenge;
}

// ---- Install-time host facts ----------------------------------------------

TEST(QvHttpInstallTimeTest, HostNicknameIsTheShortNameAndTheLocalDate) {
    // Only the first eight digits of the time are used: 20260305 becomes 2026_03_05 and 141516 is
    // dropped.
    EXPECT_EQ(Text(QvHttpHostNickname("desk", "20260305141516")), "desk_2026_03_05");
    // A name that already ends in an underscore does not get a second one.
    EXPECT_EQ(Text(QvHttpHostNickname("desk_", "20261231235959")), "desk_2026_12_31");
}

TEST(QvHttpInstallTimeTest, ClusterNumberComesFromTheCentralAuthoritysAddress) {
    struct Case {
        const char* url;
        const char* cluster;
    } cases[] = {
        {"https://ca002.quorvane.com/api/at_install_time_addhost", "002"},
        {"http://ca001.quorvane.net/api/at_install_time_addhost", "001"},
        {"https://api002.quorvanecloud.com/api/x", "000"},
        {"HTTPS://ca003.quorvane.com/", "000"},
        {"", "000"},
    };
    for (const Case& c : cases) {
        const QvString url(c.url);
        // Three digits are taken from a host that starts with "ca", after http or https. Another
        // host, an empty address or a scheme in capitals gives "000", so the comparison minds
        // letter case.
        EXPECT_EQ(Text(QvHttpClusterNumOfUrl(&url)), c.cluster) << c.url;
    }
}

TEST(QvHttpUrlTest, PathFollowsExactlyOneSlash) {
    // With no slash, a slash or a backslash at its end, the address has to give the same result,
    // so callers need not tidy it first.
    for (const char* address :
         {"https://api100.quorvanecloud.dev", "https://api100.quorvanecloud.dev/",
          "https://api100.quorvanecloud.dev\\"}) {
        EXPECT_EQ(Text(QvHttpUrlWithPath(address, "r7api/v1/r7_list_buckets")),
                  "https://api100.quorvanecloud.dev/r7api/v1/r7_list_buckets")
            << address;
    }
}

}  // namespace
