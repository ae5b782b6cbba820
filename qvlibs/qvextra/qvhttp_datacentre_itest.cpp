// The data-centre posts against the local data centre started as a real
// process: what arrives there field by field, what comes back, and how each
// post fails.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvhttp_test_support.h"
#include "qvhttptransfer.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvutil.h"

namespace {

// Has exactly the 24 characters the extras post demands. It also names the folder under ca/ where
// the data centre keeps what this host sent.
constexpr char kHostGuid[] = "hg0123456789abcdef012345";
// Has to be the path the engine's stop check looks at, since the test raises the flag by writing
// this file into the sandbox.
constexpr char kStopFlag[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvuplink_stop_flag.txt";
// Payload of the host information and private key posts, and also the text expected back, byte for
// byte, from the stored userPub.pem.
constexpr char kPublicKey[] = "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----\n";

// Guards the two values below. They are written on whichever thread runs a post, which in the stop
// flag test is not the test's own thread.
std::mutex g_startedMutex;
std::condition_variable g_startedWake;
// Transfers started since SetUp. Refused posts leave it unchanged, which is how a test proves that
// nothing was sent.
int g_started = 0;
// Belongs to the most recently started transfer, so it has to be read before another post runs.
bool g_lastHadStopCheck = false;

// Observer that QvHttpTransfer calls with the settings of a starting transfer. Changing the count
// under the lock before notifying means a waiting test cannot miss the start.
void CountStarts(const QvHttpTransferSettings& settings) {
    std::lock_guard<std::mutex> lock(g_startedMutex);
    ++g_started;
    g_lastHadStopCheck = settings.stopCheck;
    g_startedWake.notify_all();
}

// One post with valid arguments: its path, its failure tag and the call.
struct Post {
    // Path below the central authority's address; the tests also use it as the trace label in
    // failure output.
    const char* path;
    const char* tag;
    // False for the methods without a reason parameter. Their calls ignore the string, so the
    // tests must not expect anything in it.
    bool reportsReason;
    // The calls capture the fixture and read its members, so they are valid only while the fixture
    // lives and its stored bodies are unchanged.
    std::function<bool(QvString* response, QvString* reason)> send;
};

// Gives each test a fresh local data centre, an install file and a counter of started transfers.
// The helpers supply valid arguments, so a test has to spell out only what it varies, and
// StoredForm reads back what arrived.
class QvHttpDataCentreTest : public QvHttpLocalDcTest {
protected:
    void SetUp() override {
        // The cluster number "100" written here is the one the posts send when they look it up
        // themselves instead of taking it as an argument.
        WriteInstallFile(kHostGuid, "100");
        {
            std::lock_guard<std::mutex> lock(g_startedMutex);
            g_started = 0;
        }
        // Set after the counter is zeroed, so the count begins at 0 for this test.
        QvHttpTransfer::SetObserverForTesting(&CountStarts);
        StartDataCentre();
    }
    void TearDown() override {
        // The observer is static and would outlast the fixture, so it is taken off before the base
        // class tears down the rest.
        QvHttpTransfer::SetObserverForTesting(nullptr);
        QvHttpLocalDcTest::TearDown();
    }

    static std::string Url(const char* path) { return CentralAuthorityUrl(path); }
    // A view of the string's own storage, not a copy. When a char array such as kPublicKey is
    // passed, a temporary string is made that lives until the end of the full statement, which
    // covers the post call the pointer is used in.
    static const unsigned char* Bytes(const std::string& text) {
        return reinterpret_cast<const unsigned char*>(text.data());
    }
    // Counts the bytes without the terminating null, also for a char array passed in.
    static int32_t Length(const std::string& text) { return static_cast<int32_t>(text.size()); }

    // Everything but the two varied arguments is constant, so the resulting form can be compared
    // as one text. The null drive name exercises the "none" case.
    bool SyncHostInfo(QvString* response, int targetsWanted = 4, const char* hostName = "box") {
        return QvHttp::HttpPostToUrlSyncHostInfo(
            Url(kQvDcSyncHostInfoPath).c_str(), kHostGuid, "4321", false, true, "ibs0", hostName,
            "false", nullptr, targetsWanted, "0", "2048", "17", "1709210096000", "20240229123456",
            "win32", "100", "880", "", "none", Bytes(kPublicKey), Length(kPublicKey), response);
    }

    // Every post, each with valid arguments.
    std::vector<Post> AllPosts() {
        // The bodies are members because the calls run after this function has returned; locals
        // captured by reference would be gone by then.
        extras_ = ExtrasBody("extras archive", kHostGuid);
        combined_ = CombinedFile(std::string(3000, 'd'), "PKindex", kHostGuid);
        fileCheck_ =
            QvString("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<filecheck>\n</filecheck>\n");
        // AddCopy appends, so without emptying the lists a second call within one test would send
        // each pair twice.
        names_.Clear();
        values_.Clear();
        names_.AddCopy("firstParam");
        names_.AddCopy("secondParam");
        values_.AddCopy("abc");
        values_.AddCopy("xyz");
        return {
            {kQvDcBackupStateExtrasPath,
             "QvHttp::HttpPostQvExtrasToCentralAuthority PARTIAL_FILE_2L", true,
             [this](QvString* response, QvString* reason) {
                 return QvHttp::HttpPostQvExtrasToCentralAuthority(
                     Url(kQvDcBackupStateExtrasPath).c_str(), "100", "123456789", "token",
                     kHostGuid, Bytes(extras_), Length(extras_), response, reason);
             }},
            {kQvDcCombinedDoneFilePath,
             "QvHttp::HttpPostCombinedQvDoneFileToCentralAuthority PARTIAL_FILE_2n", true,
             [this](QvString* response, QvString* reason) {
                 return QvHttp::HttpPostCombinedQvDoneFileToCentralAuthority(
                     Url(kQvDcCombinedDoneFilePath).c_str(), "qv_comb_20260305_1.qvcf", kHostGuid,
                     "token", "ibs0", Bytes(combined_), Length(combined_), response, reason);
             }},
            {kQvDcFileCheckPath, "QvHttp::HttpPostFileCheckToDataCenter PARTIAL_FILE_9q", true,
             [this](QvString* response, QvString* reason) {
                 return QvHttp::HttpPostFileCheckToDataCenter(Url(kQvDcFileCheckPath).c_str(),
                                                              "4321", "token", "ibs0", kHostGuid,
                                                              &fileCheck_, response, reason);
             }},
            {kQvDcClientVersionPath, "QvHttp::HttpPostToUrlToGetClientVersionXml PARTIAL_FILE_3r",
             false,
             [this](QvString* response, QvString*) {
                 // Built afresh on each call because the next step encodes it in place; a shared
                 // copy would be encoded a second time when sent again.
                 std::string report = "<info plat=\"win32\" />";
                 QvUtil::SubstituteBytesMethodB(reinterpret_cast<unsigned char*>(report.data()),
                                                Length(report));
                 return QvHttp::HttpPostToUrlToGetClientVersionXml(
                     Url(kQvDcClientVersionPath).c_str(), kHostGuid, "4321", "ibs0", Bytes(report),
                     Length(report), response);
             }},
            {kQvDcHostTestimonyPath, "QvHttp::HttpPostToUrlHostTestimony PARTIAL_FILE_7s", false,
             [this](QvString* response, QvString*) {
                 // The length 1234 is what the accepting test later looks for in the
                 // qvpost_data_numbytes field.
                 const std::string testimony(1234, 't');
                 return QvHttp::HttpPostToUrlHostTestimony(
                     Url(kQvDcHostTestimonyPath).c_str(), kHostGuid, "4321", "token", "ibs0", "100",
                     Bytes(testimony), Length(testimony), response);
             }},
            {kQvDcSyncHostInfoPath, "QvHttp::HttpPostToUrlSyncHostInfo PARTIAL_FILE_5", false,
             [this](QvString* response, QvString*) { return SyncHostInfo(response); }},
            {kQvDcHostKeyPath, "QvHttp::HttpPostToUrlSetPrivateEncKey PARTIAL_FILE_6", false,
             [this](QvString* response, QvString*) {
                 // The empty old key stands for an account that has none yet, and the test checks
                 // that the field is sent all the same.
                 return QvHttp::HttpPostToUrlSetPrivateEncKey(
                     Url(kQvDcHostKeyPath).c_str(), kHostGuid, "4321", "", "6b6579",
                     Bytes(kPublicKey), Length(kPublicKey), response);
             }},
            {"api/test_post", "QvHttp::DoHttpPostTest PARTIAL_FILE", false,
             [this](QvString* response, QvString*) {
                 // Passes addresses of the fixture's lists, which hold two names and two values
                 // and so satisfy the equal-count rule.
                 return QvHttp::DoHttpPostTest(Url("api/test_post").c_str(), &names_, &values_,
                                               response);
             }},
        };
    }

    // Reads the data centre's JSON record of a post: one entry per form part in the order of
    // arrival, with a file part described by its name and size instead of its content.
    std::string StoredForm(const char* folder) {
        return StoredFile(std::string("ca/") + kHostGuid + "/" + folder + "/form.json");
    }

    std::string extras_;
    std::string combined_;
    QvString fileCheck_;
    QvStringVector names_;
    QvStringVector values_;
};

TEST_F(QvHttpDataCentreTest, EveryPostIsAcceptedWithItsFieldsInOrder) {
    for (const Post& post : AllPosts()) {
        SCOPED_TRACE(post.path);
        QvString response;
        QvString reason;
        EXPECT_TRUE(post.send(&response, &reason)) << response.GetCStr();
        EXPECT_FALSE(response.IsEmpty());
        // A true return shows that the transfer and the status were good, but the answer could
        // still carry a refusal in its XML, so the text is searched as well.
        EXPECT_EQ(std::string(response.GetCStr()).find("result=\"false\""), std::string::npos)
            << response.GetCStr();
        if (post.reportsReason) {
            EXPECT_STREQ(reason.GetCStr(), "no_error");
        }
    }
    // All the failure tags contain this text, so its absence shows that none of the posts logged a
    // failed transfer.
    EXPECT_EQ(Log().find("PARTIAL_FILE"), std::string::npos) << Log();
    EXPECT_EQ(StoredFile(std::string("ca/") + kHostGuid + "/extras/qvbackup_state_extras.zip"),
              "extras archive");
    // The file was sent as one combined upload; finding the 3000 bytes under the done file's own
    // name shows that the data centre could take it apart.
    EXPECT_EQ(StoredFile(std::string("ca/") + kHostGuid + "/qvdone/qv_done_20260305_0.dat"),
              std::string(3000, 'd'));
    EXPECT_EQ(StoredFile(std::string("ca/") + kHostGuid + "/filecheck/request.xml"),
              fileCheck_.GetCStr());
    // Readable text here proves that the byte substitution applied before sending was undone on
    // arrival.
    EXPECT_EQ(StoredFile(std::string("ca/") + kHostGuid + "/clientversion/report.xml"),
              "<info plat=\"win32\" />");
    EXPECT_EQ(StoredFile(std::string("ca/") + kHostGuid + "/host_testimony/testimony.xml"),
              std::string(1234, 't'));
    EXPECT_NE(StoredForm("host_testimony")
                  .find("{\"name\": \"qvpost_data_numbytes\", \"value\": \"1234\"}"),
              std::string::npos);
    EXPECT_NE(StoredForm("qvcomb").find("{\"name\": \"cluster_num\", \"value\": \"100\"}"),
              std::string::npos)
        << "the cluster number comes from the install file";
    // Both fields are searched for as one piece of text, so their order is checked along with the
    // empty old key.
    EXPECT_NE(StoredForm("hostkey").find("{\"name\": \"hexoldprivkey\", \"value\": \"\"}, "
                                         "{\"name\": \"hexnewprivkey\", \"value\": \"6b6579\"}"),
              std::string::npos);
}

TEST_F(QvHttpDataCentreTest, HostInformationFieldsAreSentAsTheDataCentreReadsThem) {
    QvString response;
    ASSERT_TRUE(SyncHostInfo(&response));
    // Comparing the whole text makes a missing, extra or reordered field fail, not just a wrong
    // value. The host name "box" has to arrive as 626f78, and the null drive name as "none".
    EXPECT_EQ(StoredForm("sync_host_info"),
              "[{\"name\": \"hguid\", \"value\": \"hg0123456789abcdef012345\"}, "
              "{\"name\": \"version\", \"value\": \"9.0.0.749\"}, "
              "{\"name\": \"qvchk\", \"value\": \"4321\"}, "
              "{\"name\": \"cluster_num\", \"value\": \"100\"}, "
              "{\"name\": \"is_speed_test\", \"value\": \"false\"}, "
              "{\"name\": \"recommend_server_skip_write\", \"value\": \"true\"}, "
              "{\"name\": \"ibs_code\", \"value\": \"ibs0\"}, "
              "{\"name\": \"nqhost_hex\", \"value\": \"626f78\"}, "
              "{\"name\": \"nqhost_dirty\", \"value\": \"false\"}, "
              "{\"name\": \"top_level_drive_name_hex\", \"value\": \"none\"}, "
              "{\"name\": \"num_qvcvt_requested\", \"value\": \"4\"}, "
              "{\"name\": \"totfiles\", \"value\": \"17\"}, "
              "{\"name\": \"curbytes\", \"value\": \"0\"}, "
              "{\"name\": \"totbytes\", \"value\": \"2048\"}, "
              "{\"name\": \"lastbackup\", \"value\": \"1709210096000\"}, "
              "{\"name\": \"last_file_uploaded_gmt\", \"value\": \"20240229123456\"}, "
              "{\"name\": \"plat\", \"value\": \"win32\"}, "
              "{\"name\": \"speedthrottle\", \"value\": \"100\"}, "
              "{\"name\": \"kbitspersec\", \"value\": \"880\"}, "
              "{\"name\": \"backup_stage\", \"value\": \"\"}, "
              "{\"name\": \"previous_qvstorageid\", \"value\": \"none\"}, "
              "{\"name\": \"qvauthenticatemethod\", \"value\": \"actualkey\"}, "
              "{\"name\": \"qvpostp\", \"file_name\": \"qvdatap.zip\", \"content_type\": "
              "\"binary\", \"bytes\": " +
                  std::to_string(std::string(kPublicKey).size()) + "}]\n");
    EXPECT_EQ(StoredFile(std::string("ca/") + kHostGuid + "/sync_host_info/userPub.pem"),
              kPublicKey);

    // Covers the limits of the number and the forms of "no name": 0 is raised to 1, 200 is cut to
    // 20, and 19 passes unchanged just under the limit. An empty or null name is sent as "none",
    // but "None" with a capital is encoded.
    struct Case {
        int wanted;
        const char* hostName;
        const char* sentWanted;
        const char* sentHostName;
    } cases[] = {
        {0, "none", "1", "none"},
        {19, "", "19", "none"},
        {200, nullptr, "20", "none"},
        {1, "None", "1", "4e6f6e65"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        // Has to stop the test on failure, since the form read next would otherwise still be that
        // of the previous case.
        ASSERT_TRUE(SyncHostInfo(&response, c.wanted, c.hostName)) << response.GetCStr();
        const std::string form = StoredForm("sync_host_info");
        EXPECT_NE(form.find(std::string("{\"name\": \"num_qvcvt_requested\", \"value\": \"") +
                            c.sentWanted + "\"}"),
                  std::string::npos);
        EXPECT_NE(form.find(std::string("{\"name\": \"nqhost_hex\", \"value\": \"") +
                            c.sentHostName + "\"}"),
                  std::string::npos);
    }
}

TEST_F(QvHttpDataCentreTest, HostInformationAnswerCarriesWhatTheDataCentreWasTold) {
    // Tells the data centre which values to report for this host. The hostkey attribute is not
    // among them, because it follows from the keys posted.
    Control("POST", "localdc/hostinfo",
            "qv_auth_token=qvt20260305141516_abc\nsafety_frozen=frozen_test\ngroup_id=g7\n"
            "qvgeoloc=true\nqvlogin=bob@example.com\nrollback_settings_history=_rb030d\n");
    QvString response;
    ASSERT_TRUE(SyncHostInfo(&response));
    const std::string answer = response.GetCStr();
    // The leading space in each attribute makes the search match a whole attribute name and not
    // the tail of a longer one.
    for (const char* attribute : {" result=\"true\"", " qv_auth_token=\"qvt20260305141516_abc\"",
                                  " safety_frozen=\"frozen_test\"", " group_id=\"g7\"",
                                  " qvgeoloc=\"true\"", " qvlogin=\"bob@example.com\"",
                                  " hostkey=\"false\"", " rollback_settings_history=\"_rb030d\""}) {
        EXPECT_NE(answer.find(attribute), std::string::npos) << attribute << "\n" << answer;
    }
    EXPECT_EQ(Log().find("qvt20260305141516_abc"), std::string::npos) << "a token was logged";

    // A new private key makes the next answer say the account has one.
    ASSERT_TRUE(QvHttp::HttpPostToUrlSetPrivateEncKey(Url(kQvDcHostKeyPath).c_str(), kHostGuid,
                                                      "4321", "", "6b6579", Bytes(kPublicKey),
                                                      Length(kPublicKey), &response));
    // Only a new exchange can show the change, because the earlier answer was formed before the
    // key was posted.
    ASSERT_TRUE(SyncHostInfo(&response));
    EXPECT_NE(std::string(response.GetCStr()).find(" hostkey=\"true\""), std::string::npos);
}

TEST_F(QvHttpDataCentreTest, CutRepliesFailEveryPostWithItsOwnTag) {
    // The star applies the fault to all paths, so a single setting covers the whole list.
    SetFault("*:truncatechunked");
    for (const Post& post : AllPosts()) {
        SCOPED_TRACE(post.path);
        QvString response;
        QvString reason;
        EXPECT_FALSE(post.send(&response, &reason));
        // The part of the body that did arrive must not reach the caller, who could take it for a
        // complete answer.
        EXPECT_TRUE(response.IsEmpty()) << response.GetCStr();
        if (post.reportsReason) {
            EXPECT_STREQ(reason.GetCStr(), "partial_file_curl_err");
        }
        // The log keeps growing through the loop, but the tags differ, so a match belongs to the
        // current post.
        EXPECT_NE(Log().find(std::string(post.tag) + " processid="), std::string::npos) << Log();
    }
    // A chunked reply has no Content-Length, and curl reports the unknown length as -1. The letter
    // E comes from the extras post, and the C in the next check from the combined file.
    EXPECT_NE(Log().find(", content_E_LengthFloat=-1.000000, httpGetReceivedDataLen="),
              std::string::npos);
    EXPECT_NE(Log().find(", content_C_LengthFloat=-1.000000, httpGetReceivedDataLen="),
              std::string::npos);
}

TEST_F(QvHttpDataCentreTest, ErrorStatusFailsEveryPostButHandsOverTheBody) {
    SetFault("*:status=503");
    for (const Post& post : AllPosts()) {
        SCOPED_TRACE(post.path);
        QvString response;
        QvString reason;
        EXPECT_FALSE(post.send(&response, &reason));
        // Unlike a cut reply, a complete reply with an error status is handed over, so the caller
        // can read the data centre's own reason from it.
        EXPECT_NE(std::string(response.GetCStr()).find("reason=\"fault_status_503\""),
                  std::string::npos)
            << response.GetCStr();
        if (post.reportsReason) {
            EXPECT_STREQ(reason.GetCStr(), "http_code_final: 503");
        }
    }
}

TEST_F(QvHttpDataCentreTest, CombinedDoneFileOfTheNinesPlaceholderAndOneThatShrank) {
    const char* nines = "999999999999999999999999";
    QvString sanity;
    const QvString hostGuid(nines);
    // Computed here independently of the post, to be compared at the end with the qvsanity field
    // the data centre received.
    QvUtil::MakeQvSanityCode(&hostGuid, &sanity);
    EXPECT_EQ(sanity.GetLength(), 4);

    // The two files differ only in the index part, "PKindex" against "PK", which makes the second
    // one five bytes shorter.
    const std::string larger = CombinedFile(std::string(3000, 'd'), "PKindex", kHostGuid);
    const std::string smaller = CombinedFile(std::string(3000, 'd'), "PK", kHostGuid);
    QvString response;
    QvString reason;
    ASSERT_TRUE(QvHttp::HttpPostCombinedQvDoneFileToCentralAuthority(
        Url(kQvDcCombinedDoneFilePath).c_str(), "qv_comb_20260305_1.qvcf", kHostGuid, "token",
        "ibs0", Bytes(larger), Length(larger), &response, &reason))
        << response.GetCStr();
    // Depends on the larger file having been accepted first under the same name and host. The data
    // centre compares against that one and answers 409.
    EXPECT_FALSE(QvHttp::HttpPostCombinedQvDoneFileToCentralAuthority(
        Url(kQvDcCombinedDoneFilePath).c_str(), "qv_comb_20260305_1.qvcf", kHostGuid, "token",
        "ibs0", Bytes(smaller), Length(smaller), &response, &reason));
    EXPECT_STREQ(reason.GetCStr(), "http_code_final: 409");
    EXPECT_NE(std::string(response.GetCStr()).find("reason=\"qvcf_shrunk_on_client\""),
              std::string::npos);

    // The data centre checks the sanity code of whatever host GUID is sent,
    // the placeholder of a computer without one included.
    const std::string ofNines = CombinedFile(std::string(100, 'n'), "PK", nines);
    // Accepted although it is far smaller than the file above, because it belongs to another host
    // GUID with nothing stored to compare it with.
    EXPECT_TRUE(QvHttp::HttpPostCombinedQvDoneFileToCentralAuthority(
        Url(kQvDcCombinedDoneFilePath).c_str(), "qv_comb_20260305_1.qvcf", nines, "token", "ibs0",
        Bytes(ofNines), Length(ofNines), &response, &reason))
        << response.GetCStr();
    EXPECT_NE(
        StoredFile(std::string("ca/") + nines + "/qvcomb/form.json")
            .find(std::string("{\"name\": \"qvsanity\", \"value\": \"") + sanity.GetCStr() + "\"}"),
        std::string::npos);
}

TEST_F(QvHttpDataCentreTest, ExtrasPostRefusesABadHostGuidAndStopsOnTheStopFlag) {
    const std::string body = ExtrasBody("archive", kHostGuid);
    QvString response;
    QvString reason;
    // This GUID has 23 characters, one too few.
    EXPECT_FALSE(QvHttp::HttpPostQvExtrasToCentralAuthority(
        Url(kQvDcBackupStateExtrasPath).c_str(), "100", "1", "token", "hg0123456789abcdef01234",
        Bytes(body), Length(body), &response, &reason));
    EXPECT_STREQ(reason.GetCStr(), "hguidInNullOrWrongLen");
    EXPECT_FALSE(QvHttp::HttpPostQvExtrasToCentralAuthority(
        Url(kQvDcBackupStateExtrasPath).c_str(), nullptr, "1", "token", kHostGuid, Bytes(body),
        Length(body), &response, &reason));
    EXPECT_STREQ(reason.GetCStr(), "threeDigitsClusterNumInNull");
    // A null response is reported with the same reason as missing contents, and the reason string
    // is filled even though there is nowhere to put an answer.
    EXPECT_FALSE(QvHttp::HttpPostQvExtrasToCentralAuthority(
        Url(kQvDcBackupStateExtrasPath).c_str(), "100", "1", "token", kHostGuid, Bytes(body),
        Length(body), nullptr, &reason));
    EXPECT_STREQ(reason.GetCStr(), "contentsNull");
    EXPECT_FALSE(QvHttp::HttpPostFileCheckToDataCenter(Url(kQvDcFileCheckPath).c_str(), "1",
                                                       "token", "ibs0", kHostGuid, nullptr,
                                                       &response, &reason));
    EXPECT_STREQ(reason.GetCStr(), "contentsNull");
    // Read without the lock, which is fine here because no other thread has been started yet.
    EXPECT_EQ(g_started, 0) << "a refused post sends nothing";

    // A damaged archive is refused with the reason the caller acts on.
    std::string damaged = body;
    // Flipping one bit keeps the length the same, so it is the data centre's checksum that has to
    // notice the damage.
    damaged[damaged.size() - 1] ^= 1;
    EXPECT_FALSE(QvHttp::HttpPostQvExtrasToCentralAuthority(
        Url(kQvDcBackupStateExtrasPath).c_str(), "100", "1", "token", kHostGuid, Bytes(damaged),
        Length(damaged), &response, &reason));
    EXPECT_STREQ(reason.GetCStr(), "http_code_final: 400");
    EXPECT_NE(std::string(response.GetCStr()).find("reason=\"crc_failed\""), std::string::npos)
        << response.GetCStr();

    // The stop flag ends the post in flight; it has no effect on the host
    // information exchange.
    // The data centre holds the post, unanswered, until it has ended.
    SetFault(std::string(kQvDcBackupStateExtrasPath) + ":hold=120000,times=1");
    // Written before the post starts, so the first look at the flag during the transfer already
    // finds it.
    ASSERT_TRUE(sandbox_.WriteFile(kStopFlag, "1"));
    bool posted = true;
    // The damaged archive above has already raised the count, so the wait has to compare with this
    // value and not with 0.
    const int before = g_started;
    // The post blocks until it ends, so it runs on a thread of its own. It writes posted, response
    // and reason by reference, and these may not be read before the join.
    std::thread poster([&] {
        posted = QvHttp::HttpPostQvExtrasToCentralAuthority(
            Url(kQvDcBackupStateExtrasPath).c_str(), "100", "1", "token", kHostGuid, Bytes(body),
            Length(body), &response, &reason);
    });
    {
        std::unique_lock<std::mutex> lock(g_startedMutex);
        // The clock may move only after the post has noted its starting time. Moved earlier, the
        // advance would be part of that starting time and no check would fall due. The condition
        // also covers a start that happened before the wait began.
        g_startedWake.wait(lock, [&] { return g_started > before; });
    }
    // Moves the sandbox clock past the check interval without real waiting, which makes the
    // transfer look at the flag.
    sandbox_.Clock().Advance(2001);
    poster.join();
    // Lets the data centre drop the request it was still holding, so that it can serve the
    // exchange below.
    Release();
    EXPECT_FALSE(posted);
    EXPECT_STREQ(reason.GetCStr(), "partial_file_curl_err");
    // The reason text is the same as for a cut reply, so the curl code in the log is what shows
    // that the stop check ended the post and not a lost connection.
    EXPECT_NE(Log().find("failed with errNum=" + std::to_string(CURLE_ABORTED_BY_CALLBACK)),
              std::string::npos);

    // The flag file has not been removed, so success here shows that this post does not look at
    // it.
    EXPECT_TRUE(SyncHostInfo(&response)) << response.GetCStr();
    EXPECT_FALSE(g_lastHadStopCheck);
}

}  // namespace
