// The restore information, the restore list and the ranged download against
// the local data centre started as a real process.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvhttp.h"
#include "qvhttp_restore_test_support.h"
#include "qvhttptransfer.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

// Runs QvHttp's restore calls against a local data centre and checks the results, the outputs and
// the log lines they leave. Each test first starts the centre with a restore account; then it
// either uses restores prepared there, replaces the centre's reply through Control, or makes a
// request fail through SetFault. QvHttpRestoreRequestsTest supplies the account's address and host
// to the calls, so a test names only what it varies. The settings kept here are shared by the
// observer and the time-out test, and TearDown removes the observer again.
QvHttpTransferSettings g_lastSettings;

// Each call overwrites the last settings, so a test must look at them right after the request it
// is interested in.
void KeepSettings(const QvHttpTransferSettings& settings) {
    g_lastSettings = settings;
}

// Keeps the order of the list, so comparing the result with a vector checks the order of the names
// as well as the names.
std::vector<std::string> Texts(const QvStringVector& list) {
    std::vector<std::string> texts;
    for (int32_t i = 0; i < list.GetCount(); ++i)
        texts.emplace_back(list.GetAt(i)->GetCStr());
    return texts;
}

class QvHttpRestoreRequestsTest : public QvHttpRestoreTest {
protected:
    // A restore-information answer of these elements, as the data centre
    // writes one.
    static std::string Document(const std::string& elements) {
        // Puts the elements in unchecked, which lets a case build a reply with two response
        // elements or with none.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<restoreinfo>\n" + elements +
               "</restoreinfo>\n";
    }

    // The observer is static and would otherwise stay set for the tests that follow, so it is
    // removed before the base class tears down.
    void TearDown() override {
        QvHttpTransfer::SetObserverForTesting(nullptr);
        QvHttpRestoreTest::TearDown();
    }

    // The reply is dropped; tests that use this helper look at the result, the newest name and the
    // two lists.
    int List(const std::string& token, QvString* newest, QvStringVector* ready,
             QvStringVector* preparing) {
        QvString reply;
        return QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken(
            CaUrl().c_str(), HexEmail().c_str(), token.c_str(), &reply, newest, ready, preparing);
    }

    // Uses the overload without a pause, so a body that is cut short counts as a failure. Index
    // and count are decimal text, as the request sends them.
    bool Download(const char* token, const char* hexPassword, const std::string& rid,
                  const std::string& first, const std::string& count, QvString* reply,
                  bool* timedOut, int timeoutMillis = 60000) {
        return QvHttp::DoHttpPostRestoreZipDownload(
            CaUrl().c_str(), HexEmail().c_str(), hexPassword, token, timeoutMillis, rid.c_str(),
            first.c_str(), count.c_str(), kHostGuid, timedOut, reply);
    }
};

TEST_F(QvHttpRestoreRequestsTest, RestoreInfoByPasswordOrAccountTokenListsTheAccountsRestores) {
    StartWithRestoreAccount();
    BackUp({{"C:\\Users\\ann\\a.txt", "alpha"}});
    // This one can be downloaded and the next is still being prepared, so the reply has to show
    // both kinds.
    const std::string rid = PrepareRestore({{"display_filename", "first.zip"}, {"date", 1000}});
    PrepareRestore({{"state", "preparing"}, {"date", 2000}});
    const std::string token = SignIn();

    QvString reply;
    // The null code and token are sent as "none", and no Authorization header is added, so only
    // the password signs in.
    ASSERT_TRUE(QvHttp::DoHttpPostRestoreInfo(CaUrl().c_str(), HexEmail().c_str(),
                                              HexPassword().c_str(), nullptr, nullptr, &reply));
    const std::string byPassword = Text(reply);
    EXPECT_NE(byPassword.find("<response result=\"true\""), std::string::npos) << byPassword;
    EXPECT_NE(byPassword.find("rid=\"" + rid + "\""), std::string::npos) << byPassword;
    EXPECT_NE(byPassword.find("state=\"preparing\""), std::string::npos) << byPassword;

    ASSERT_TRUE(QvHttp::DoHttpPostRestoreInfo(CaUrl().c_str(), HexEmail().c_str(), token.c_str(),
                                              &reply));
    // Signing in by token fills other fields and adds the header, yet the answer must be the same
    // text.
    EXPECT_EQ(Text(reply), byPassword);

    // Refused credentials are an answer too: 200 with the reason.
    for (bool byToken : {false, true}) {
        // The password branch passes "none" as literal text. As a token that is not empty, so this
        // request also carries an Authorization header, unlike the one with null above.
        const bool sent = byToken ? QvHttp::DoHttpPostRestoreInfo(CaUrl().c_str(),
                                                                  HexEmail().c_str(),
                                                                  "made-up-token", &reply)
                                  : QvHttp::DoHttpPostRestoreInfo(
                                        CaUrl().c_str(), HexEmail().c_str(),
                                        Hex("wrong").c_str(), "none", "none", &reply);
        // True means that the request was answered with success; the refusal is visible only in
        // the body.
        EXPECT_TRUE(sent);
        EXPECT_NE(Text(reply).find("reason=\"bad_username_or_password\""), std::string::npos)
            << Text(reply);
    }
}

TEST_F(QvHttpRestoreRequestsTest, ListFollowsTheReplyElementByElement) {
    StartWithRestoreAccount();
    const std::string token = SignIn();
    // A restore element with the attributes given.
    auto restore = [](const std::string& attributes) {
        // Supplies the four attributes that a newest restore must have, so a case adds just state,
        // name and date. Cases that test one of the four write out the whole element instead.
        return "<restore rid=\"r1\" hguid=\"" + std::string(kHostGuid) +
               "\" serverhost=\"dc7\" zipsize=\"99\" " + attributes + "/>\n";
    };
    const std::string ok = "<response result=\"true\" reason=\"none\"/>\n";
    QvString preparedDate;
    // Formatted by the same function as the listed entry, so the test does not depend on how dates
    // are written. It stands for 1709210096000 milliseconds, and the two agree as long as the
    // local offset is zero.
    QvUiUtil::FormatLocalizedDateTime("20240229123456", &preparedDate);

    // Each row pairs a reply with the result and the three outputs it must give. Several rows
    // expect a failure together with names in a list, because the lists are filled before the
    // newest restore is checked.
    const struct {
        const char* name;
        std::string reply;
        // Written as numbers, which also pins the values of the constants: 1 is success, 6
        // refused, 7 no restore and 10 malformed.
        int result;
        // Stays empty in every row that does not succeed, even where a ready restore was found.
        std::string newest;
        std::vector<std::string> ready;
        std::vector<std::string> preparing;
    } cases[] = {
        {"the later date is the newest, both listed in reply order",
         "<response result=\"TRUE\"/>" +
             restore("state=\"available\" display_filename=\"old.zip\" date=\"1000\"") +
             restore("state=\"downloaded\" display_filename=\"new.zip\" date=\"2000\""),
         1, "new.zip", {"old.zip", "new.zip"}, {}},
        {"a tie keeps the earlier one",
         ok + restore("state=\"available\" display_filename=\"a.zip\" date=\"2000\"") +
             restore("state=\"available\" display_filename=\"b.zip\" date=\"2000\""),
         1, "a.zip", {"a.zip", "b.zip"}, {}},
        {"mobile and cloud-storage restores are left out",
         ok + restore("state=\"available\" display_filename=\"m.zip\" date=\"3000\" mobile=\"TRUE\"") +
             restore("state=\"available\" display_filename=\"r7.zip\" date=\"3000\" "
                     "is_save_to_r7=\"true\"") +
             restore("state=\"available\" display_filename=\"pc.zip\" date=\"1000\""),
         1, "pc.zip", {"pc.zip"}, {}},
        {"restores being prepared are listed apart",
         ok + restore("state=\"preparing\" date=\"1709210096000\"") +
             restore("state=\"preparing\" display_filename=\"soon.zip\"") +
             restore("state=\"preparing\" display_filename=\"\"") +
             restore("state=\"available\" display_filename=\"x.zip\" date=\"1000\""),
         1, "x.zip", {"x.zip"},
         {preparedDate.GetCStr(), "soon.zip", "Restore with unknown start date."}},
        {"unsafe characters of a name become _",
         ok + restore("state=\"available\" display_filename=\"ann&apos;s.zip\" date=\"1000\""), 1,
         "ann_s.zip", {"ann_s.zip"}, {}},
        {"failure with fail_to_read_restorexml",
         "<response result=\"false\" reason=\"FAIL_TO_READ_RESTOREXML\"/>", 7, "", {}, {}},
        {"failure with another reason", "<response result=\"false\" reason=\"bad_user\"/>", 6,
         "", {}, {}},
        {"failure without a reason", "<response result=\"false\"/>", 6, "", {}, {}},
        {"two response elements", ok + ok, 10, "", {}, {}},
        {"no response element", restore("state=\"available\" date=\"1000\""), 10, "", {}, {}},
        {"a response without result", "<response reason=\"none\"/>", 10, "", {}, {}},
        {"no restore element", ok, 7, "", {}, {}},
        {"only restores being prepared",
         ok + restore("state=\"preparing\" display_filename=\"soon.zip\""), 7, "", {}, {"soon.zip"}},
        {"a newest date of 10 or less",
         ok + restore("state=\"available\" display_filename=\"a.zip\" date=\"10\""), 7, "",
         {"a.zip"}, {}},
        {"a restore without state", ok + restore("display_filename=\"a.zip\" date=\"1000\""), 10,
         "", {}, {}},
        {"a restore without name or date", ok + restore("state=\"available\""), 10, "", {}, {}},
        {"a newest restore without zipsize",
         ok + "<restore rid=\"r1\" hguid=\"h\" serverhost=\"dc7\" state=\"available\" "
              "display_filename=\"a.zip\" date=\"1000\"/>",
         10, "", {"a.zip"}, {}},
        {"a newest restore on a one-letter server",
         ok + "<restore rid=\"r1\" hguid=\"h\" serverhost=\"d\" zipsize=\"9\" state=\"available\" "
              "display_filename=\"a.zip\" date=\"1000\"/>",
         10, "", {"a.zip"}, {}},
        {"a newest restore named by its date only",
         ok + restore("state=\"available\" date=\"1000\""), 10, "", {"1000"}, {}},
    };
    for (const auto& c : cases) {
        // Must come before the List call, which then receives this row's reply instead of the
        // account's real restores.
        Control("POST", "localdc/restoreinfo", Document(c.reply));
        // The old texts here and in the ready list would show up in the comparison if the call did
        // not clear its outputs.
        QvString newest("stale");
        QvStringVector ready;
        QvStringVector preparing;
        ready.AddCopy("stale");
        // Expectations rather than assertions, so one failing row does not hide the rows after it;
        // the name tells which one it was.
        EXPECT_EQ(List(token, &newest, &ready, &preparing), c.result) << c.name;
        EXPECT_EQ(Text(newest), c.newest) << c.name;
        EXPECT_EQ(Texts(ready), c.ready) << c.name;
        EXPECT_EQ(Texts(preparing), c.preparing) << c.name;
    }
}

TEST_F(QvHttpRestoreRequestsTest, PreparingDateIsShownInLocalTime) {
    StartWithRestoreAccount();
    const std::string token = SignIn();
    // 3600000 milliseconds are one hour, so 12:34:56 GMT has to be listed as 13:34:56.
    sandbox_.Clock().SetLocalOffsetMilliseconds(3600000);
    Control("POST", "localdc/restoreinfo",
            Document("<response result=\"true\"/><restore state=\"preparing\" "
                     "date=\"1709210096000\"/>"));
    QvString newest;
    QvStringVector ready;
    QvStringVector preparing;
    // A restore that is only being prepared gives no newest one, but its entry must still be in
    // the preparing list.
    EXPECT_EQ(List(token, &newest, &ready, &preparing), kQvRestoreListNoRestore);
    QvString anHourLater;
    QvUiUtil::FormatLocalizedDateTime("20240229133456", &anHourLater);
    EXPECT_EQ(Texts(preparing), std::vector<std::string>{anHourLater.GetCStr()});
}

TEST_F(QvHttpRestoreRequestsTest, ListWithoutAnswerOrOutputs) {
    StartWithRestoreAccount();
    QvString reply;
    QvString newest;
    QvStringVector ready;
    // The null reply is refused before anything is sent. The null at the end is allowed, since the
    // list of restores being prepared is optional.
    EXPECT_EQ(QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken(
                  CaUrl().c_str(), HexEmail().c_str(), "t", nullptr, &newest, &ready, nullptr),
              kQvRestoreListMalformed);
    // With status 500 the post returns false, which the list reports as unreachable rather than as
    // malformed.
    SetFault("api/restoreinfo:status=500");
    EXPECT_EQ(QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken(
                  CaUrl().c_str(), HexEmail().c_str(), "t", &reply, &newest, &ready, nullptr),
              kQvRestoreListUnreachable);
}

TEST_F(QvHttpRestoreRequestsTest, DownloadGivesTheRangeWithItsSha1) {
    StartWithRestoreAccount();
    BackUp({{"C:\\Users\\ann\\a.txt", std::string(3000, 'a')}});
    const std::string rid = PrepareRestore({{"display_filename", "r.zip"}});
    // The range asked for below ends at byte 999, so the archive has to be longer than that for a
    // full piece.
    ASSERT_GT(lastZipSize_, 1000);
    const std::string archive = StoredFile("restores/" + rid + "/archive.zip");
    const std::string token = SignIn();

    QvString reply;
    // Starts as true to show that the call resets the flag.
    bool timedOut = true;
    // The password is empty, so the token alone has to sign this request in.
    ASSERT_TRUE(Download(token.c_str(), "", rid, "100", "900", &reply, &timedOut));
    EXPECT_FALSE(timedOut);
    // 900 bytes from index 100 are bytes 100 to 999, compared with the archive as the data centre
    // stored it.
    EXPECT_EQ(PieceBytes(reply, 900), archive.substr(100, 900));

    // The token "NULL" goes without an Authorization header: the password
    // alone signs the request in.
    ASSERT_TRUE(Download("NULL", HexPassword().c_str(), rid, "0", "10", &reply, &timedOut));
    EXPECT_EQ(PieceBytes(reply, 10), archive.substr(0, 10));
    // A wrong password is answered with status 200, so the call succeeds and the refusal has to be
    // read from the body.
    ASSERT_TRUE(Download("NULL", Hex("wrong").c_str(), rid, "0", "10", &reply, &timedOut));
    EXPECT_EQ(Text(reply), "qvftperrf_passwd________");
}

TEST_F(QvHttpRestoreRequestsTest, DownloadTimeOutsAndFailures) {
    StartWithRestoreAccount();
    QvHttpTransfer::SetObserverForTesting(&KeepSettings);
    QvString reply;
    bool timedOut = false;
    // Only a time-out above 240 s gets the 240-second connect time-out.
    Download("NULL", "", "r", "0", "1", &reply, &timedOut, 240000);
    EXPECT_EQ(g_lastSettings.timeout.seconds, 240);
    EXPECT_EQ(g_lastSettings.timeout.connectSeconds, 0);
    Download("NULL", "", "r", "0", "1", &reply, &timedOut, 240001);
    EXPECT_EQ(g_lastSettings.timeout.connectSeconds, 240);

    // Held, unanswered, until the client has given up on it.
    SetFault("api/restorezipdownloadex:hold=120000,times=1");
    EXPECT_FALSE(Download("NULL", "", "r", "0", "1", &reply, &timedOut, 1000));
    // Shows that the request did reach the data centre and was held there, so the time-out was not
    // caused by something earlier.
    EXPECT_EQ(Release(), 1) << "the request was not held";
    EXPECT_TRUE(timedOut);
    // Has to be checked before the truncated download below, which does write a line with this
    // text.
    EXPECT_EQ(Log().find("PARTIAL_FILE_C1.11"), std::string::npos) << "a time-out is no failure line";

    // The body breaks off early. That must end as a logged failure and not as a time-out.
    SetFault("api/restorezipdownloadex:truncate,times=1");
    EXPECT_FALSE(Download("NULL", "", "r", "0", "1", &reply, &timedOut));
    EXPECT_FALSE(timedOut);
    EXPECT_NE(Log().find("QvHttp::DoHttpPostRestoreZipDownload processid="), std::string::npos);
    EXPECT_NE(Log().find("PARTIAL_FILE_C1.11 of url=https://ca100."), std::string::npos) << Log();

    // Any answered status hands its body over, only 200 succeeds.
    SetFault("api/restorezipdownloadex:status=503,times=1");
    // Returns false for the status, yet the reply must hold the body that came with it.
    EXPECT_FALSE(Download("NULL", "", "r", "0", "1", &reply, &timedOut));
    EXPECT_NE(Text(reply).find("fault_status_503"), std::string::npos);
}

}  // namespace
