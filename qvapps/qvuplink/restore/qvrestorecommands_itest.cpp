// The restore commands against the local data centre: the sign-in dialogue
// across runs of the engine (one of them a real process), the restore
// information and the ranged download of a restore piece.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "qvhttp_restore_test_support.h"
#include "qvhttptransfer.h"
#include "qvpacedclock.h"
#include "qvprocess.h"
#include "qvtestpaths.h"
#include "restore/qvrestorecommands.h"
#include "runtime/qvuplinkrun_test_support.h"

namespace {

// Runs the restore commands as a caller would and compares the answers with literal text: exit
// code, standard output, standard error and, for secrets, the log. Most steps call a handler in
// this process with a whole command line; one test starts the installed engine as a process
// instead. The fixture prepares the account and the restore, and a test then cuts the token (and
// the single sign-on URL) out of one step's standard error to pass it to the next. Fixed replies
// and faults are set on the data centre just before the command they are meant for. A change to a
// message in the handlers has to be made here too.
constexpr char kEnginePath[] = "C:\\Program Files\\Quorvane\\qvuplink.exe";

// At namespace scope because the observer is a free function with no object to keep a count in.
// The fixture does not reset it: a test that reads it sets it to zero first.
int g_requests = 0;

// Counts a transfer whatever its settings, so that a test can claim that a command sent nothing at
// all.
void CountRequests(const QvHttpTransferSettings&) {
    ++g_requests;
}

// Shared by the dialogue, information and download tests, and the base of the browser sign-in test
// below. Its helpers hold the parts of the printed text that several tests need.
class QvRestoreCommandsTest : public QvHttpRestoreTest {
protected:
    void TearDown() override {
        // The observer is set through a static function and would outlive the test, counting
        // transfers of later ones. Removing it here also covers a test that a failed ASSERT ended
        // early.
        QvHttpTransfer::SetObserverForTesting(nullptr);
        QvHttpRestoreTest::TearDown();
    }

    // The account with one prepared restore of a backed-up file; its id.
    std::string StartWithOneRestore() {
        // The order matters: the backup needs the account, and the restore is prepared from what
        // has been backed up by then. The restore names no e-mail address, unlike those the tests
        // prepare for a second account.
        StartWithRestoreAccount();
        BackUp({{"C:\\Users\\ann\\notes.txt", "the notes of ann"}});
        return PrepareRestore({{"display_filename", "ann-notes.zip"}});
    }

    // The restore list as the commands print it for the one restore.
    static std::string ListOfOneRestore() {
        // Ends at "FULL_XML: " because the data centre's reply follows there and differs from run
        // to run. Callers compare this text as a beginning, or append a reply they have fixed
        // themselves.
        return "Successfully got list of restores, most recent name: ann-notes.zip\n"
               "ListOfSimpleNamesAvailable=\n  ann-notes.zip\nFULL_XML: ";
    }

    // The text after "authToken=" up to the line end.
    static std::string TokenIn(const std::string& text) {
        // Gives an empty string when the label is missing. From "authToken=abc\n
        // ssoUrlToUse=..." it takes "abc".
        const size_t at = text.find("authToken=");
        if (at == std::string::npos)
            return "";
        // 10 is the length of "authToken=". Without a line end after the token, find gives npos,
        // the count stays huge, and substr takes the rest of the text.
        const size_t start = at + 10;
        return text.substr(start, text.find('\n', start) - start);
    }
};

}  // namespace

// Uses real processes because the dialogue has to survive from one run to the next with nothing
// but what the caller was told, and because the log on disk can then be read as a log upload would
// find it.
TEST_F(QvRestoreCommandsTest, SignInDialogueAcrossRunsOfTheEngineEndsInTheList) {
    StartWithOneRestore();
    ASSERT_TRUE(sandbox_.InstallProgram(kEnginePath, QV_UPLINK_PATH));
    // The path is quoted because "Program Files" has a space in it, which would otherwise split
    // the program's name.
    const std::string engine = std::string("\"") + kEnginePath + "\" -restorelist " +
                               Text(ApiUrl()) + " " + kEmail;

    // First run: the address alone. The engine asks for the password and
    // hands the caller the API URL and the token, on standard error.
    qvhost::CapturedRun asks = qvhost::RunAndCapture(engine, true, 60000);
    // The run was captured with true as its second argument, which brings standard error into the
    // output; the runs with false leave it out.
    ASSERT_TRUE(asks.started);
    EXPECT_EQ(asks.exitCode, 0);
    // Searching backwards from position 0 can match at the very start and nowhere else, so a
    // result of 0 means "begins with". The same form is used throughout these tests.
    EXPECT_EQ(asks.output.rfind("-restorelist is asking for Password\n     apiUrl=" +
                                    Text(ApiUrl()) + "\n     authToken=",
                                0),
              0u)
        << asks.output;
    const std::string token = TokenIn(asks.output);
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(qvhost::RunAndCapture(engine, false, 60000).output, "") << "nothing on standard output";

    // Next run: with the password, the list on standard output.
    qvhost::CapturedRun lists =
        qvhost::RunAndCapture(engine + " \"" + kPassword + "\"", false, 60000);
    // The run above was given no token: with a password on the command line the handler signs in
    // anew from address and password.
    EXPECT_EQ(lists.exitCode, 0);
    EXPECT_EQ(lists.output.rfind(ListOfOneRestore(), 0), 0u) << lists.output;
    // This attribute comes from the raw reply after "FULL_XML: ", so it shows that the reply was
    // printed along with the names.
    EXPECT_NE(lists.output.find("display_filename=\"ann-notes.zip\""), std::string::npos);

    // The log the engine keeps (and a log upload sends away) shows neither
    // the password nor a token.
    std::string log;
    const std::string logFolder = sandbox_.HostPath("C:\\ProgramData\\Quorvane\\qvdata\\qvlogs");
    // Gathers the text of the files at any depth, so the test depends on neither the names nor the
    // layout of the logs.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logFolder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream file(entry.path());
        log.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // Proves that the log was found and read. Without this line and the next, the searches for
    // secrets below would also pass on an empty text.
    EXPECT_NE(log.find("-restorelist is asking for Password"), std::string::npos) << log;
    EXPECT_NE(log.find("authToken=xXxXxXx(length="), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    // The handler hex-encodes the password before sending it, so it could reach the log in that
    // form as well as in the plain one.
    EXPECT_EQ(log.find(HexPassword()), std::string::npos);
}

// Goes through the answers of the first step, with and without a password. The dialogue belongs on
// standard error, so standard output has to stay empty even for a refusal.
TEST_F(QvRestoreCommandsTest, EachSignInAnswerTellsTheCallerItsNextStep) {
    StartWithOneRestore();
    AddAccount({{"email", "sms@example.com"}, {"password", "pw"}, {"secondFactor", "sms"},
                {"secondFactorCode", "123456"}});
    AddAccount({{"email", "totp@example.com"}, {"password", "pw"}, {"secondFactor", "totp"},
                {"secondFactorCode", "654321"}});
    // An account with a single sign-on code and no password: the address alone leads to the
    // sign-on URL, while offering a password ends in the unknown response 10.
    AddAccount({{"email", "sso@example.com"}, {"ssoCode", "4/0Ab"}});
    const std::string api = Text(ApiUrl());
    const struct {
        // Holds bare pointers, some of them into the string api, which therefore has to live
        // unchanged until the loop is done. The number of entries picks the handler's branch, not
        // their text: option, URL and address make two arguments, and an empty password still
        // makes three.
        std::vector<const char*> line;
        const char* err;  // what standard error begins with
        bool tokenShown;
    } cases[] = {
        {{"-restorelist", api.c_str(), "sso@example.com"},
         "-restorelist is asking for OATH (SSO) - Single Sign On\n     apiUrl=",
         true},
        {{"-restorelist", api.c_str(), kEmail, "wrong"}, "-restorelist says BAD_PASSWORD\n", false},
        // An empty password is still a password.
        {{"-restorelist", api.c_str(), kEmail, ""}, "-restorelist says BAD_PASSWORD\n", false},
        {{"-restorelist", api.c_str(), "sms@example.com", "pw"},
         "-restorelist is asking for two-factor SMS now\n     apiUrl=",
         true},
        {{"-restorelist", api.c_str(), "totp@example.com", "pw"},
         "-restorelist is asking for two-factor TOTP (Google Auth) now\n     apiUrl=",
         true},
        {{"-restorelist", api.c_str(), "sso@example.com", "pw"},
         "-restorelist with username and password returned an unknown responseInt=10\n",
         false},
        {{"-restorelist", "https://api100.nowhere.invalid/", kEmail},
         "-restorelist with only username returned an unknown responseInt=9\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const QvHandlerAnswer answer = QvRunHandler(QvRestoreListCommand, c.line);
        EXPECT_EQ(answer.exitCode, 0);
        EXPECT_EQ(answer.out, "");
        EXPECT_EQ(answer.err.rfind(c.err, 0), 0u) << answer.err;
        const std::string token = TokenIn(answer.err);
        // A token is shown when the caller has a next step to take with it, and left out after a
        // refusal, where the dialogue starts again.
        EXPECT_EQ(!token.empty(), c.tokenShown);
        // An empty string is found at position 0 of any text, so without this condition the search
        // would fail the cases that show no token.
        if (!token.empty()) {
            EXPECT_EQ(Log().find(token), std::string::npos) << "the log masks the token";
        }
    }
    // Run once more because the table compares beginnings, and the sign-on URL stands after the
    // token, whose value is not known beforehand.
    const QvHandlerAnswer sso =
        QvRunHandler(QvRestoreListCommand, {"-restorelist", api.c_str(), "sso@example.com"});
    EXPECT_NE(sso.err.find("\n     ssoUrlToUse=https://sso."), std::string::npos) << sso.err;
}

// Takes both kinds of second factor through a wrong code in the plain form and the right code in
// the hex form.
TEST_F(QvRestoreCommandsTest, SecondFactorByTextMessageOrAuthenticatorLeadsToTheList) {
    StartWithOneRestore();
    // Each account signs in with its own second factor and has a restore of
    // its own.
    const struct {
        const char* email;
        const char* kind;
        const char* code;
        // The handler looks at the first letter, in either case: "True" begins with "t" and means
        // a text message, "yes" does not and means the authenticator app.
        const char* smsFlag;
    } accounts[] = {
        {"sms@example.com", "sms", "123456", "True"},
        {"totp@example.com", "totp", "654321", "yes"},
    };
    for (const auto& a : accounts) {
        SCOPED_TRACE(a.email);
        AddAccount({{"email", a.email},
                    {"password", "pw"},
                    {"secondFactor", a.kind},
                    {"secondFactorCode", a.code}});
        // Prepared under this account's own address, since the list printed at the end is that of
        // the account that signed in.
        PrepareRestore({{"email", a.email}, {"display_filename", "ann-notes.zip"}});
        const std::string api = Text(ApiUrl());
        const QvHandlerAnswer first =
            QvRunHandler(QvRestoreListCommand, {"-restorelist", api.c_str(), a.email, "pw"});
        const std::string token = TokenIn(first.err);
        ASSERT_FALSE(token.empty()) << first.err;

        // A wrong code is refused; the caller starts again.
        QvHandlerAnswer answer =
            QvRunHandler(QvRestoreListSecondFactorCommand,
                         {"-restorelist_2nd_factor", api.c_str(), a.email, "000000", a.smsFlag,
                          token.c_str()});
        EXPECT_EQ(answer.out, "");
        // The refusal speaks of username and password although a code was wrong, because both
        // steps share one function for it.
        EXPECT_EQ(answer.err,
                  "-restorelist with username and password returned an unknown responseInt=10\n");

        // The hex form wants the address and the code encoded; the URL, the flag and the token are
        // passed as they are.
        const std::string hexEmail = Hex(a.email);
        const std::string hexCode = Hex(a.code);
        // Presents the same session token as the refused attempt, so this also shows that one
        // wrong code does not use the session up.
        answer = QvRunHandler(QvRestoreListSecondFactorCommand,
                              {"-restorelist_2nd_factor_hex", api.c_str(), hexEmail.c_str(),
                               hexCode.c_str(), a.smsFlag, token.c_str()});
        EXPECT_EQ(answer.exitCode, 0);
        EXPECT_EQ(answer.err.rfind("-restorelist_2nd_factor says SUCCESS to this username and "
                                   "2ndfactor\n     authToken=",
                                   0),
                  0u)
            << answer.err;
        EXPECT_EQ(answer.out.rfind(ListOfOneRestore(), 0), 0u) << answer.out;
        // Looks for the new token that the success message handed out, not the session token of
        // the first step. Were it missing, the empty string would be found at 0 and the check
        // would fail.
        EXPECT_EQ(Log().find(TokenIn(answer.err)), std::string::npos);
    }
}

// The reply is printed in full for the caller but logged with its token values masked, so the two
// copies have to differ.
TEST_F(QvRestoreCommandsTest, ListInTheLogHidesTheTokensOfTheReply) {
    StartWithRestoreAccount();
    // The two token values differ from each other, so a mask that missed one of the attributes
    // would be noticed by its own search below.
    const std::string reply =
        "<restoreinfo><response result=\"true\" reason=\"none\" qv_auth_token=\"tok-in-reply\" "
        "qv_v5_auth_token=\"v5-in-reply\" /><restore rid=\"r1\" hguid=\"" +
        std::string(kHostGuid) +
        "\" serverhost=\"ca100\" state=\"available\" display_filename=\"ann-notes.zip\" "
        "date=\"1700000000000\" zipsize=\"10\" mobile=\"false\" is_save_to_r7=\"false\" />"
        "</restoreinfo>";
    // Fixes the answer to the list request; the sign-in before it is still answered in the usual
    // way.
    Control("POST", "localdc/restoreinfo", reply);
    const std::string api = Text(ApiUrl());
    const QvHandlerAnswer answer =
        QvRunHandler(QvRestoreListCommand, {"-restorelist", api.c_str(), kEmail, kPassword});
    // Compared as a whole rather than by its beginning: the reply has to reach standard output
    // unchanged, followed by one line end.
    EXPECT_EQ(answer.out, ListOfOneRestore() + reply + "\n");
    EXPECT_NE(Log().find("Successfully got list of restores"), std::string::npos);
    // "tok-in-reply" has 12 characters: the mask replaces the value and keeps its length.
    EXPECT_NE(Log().find("qv_auth_token=\"xXxXxXx(length=12)\""), std::string::npos) << Log();
    EXPECT_EQ(Log().find("tok-in-reply"), std::string::npos);
    EXPECT_EQ(Log().find("v5-in-reply"), std::string::npos);
}

TEST_F(QvRestoreCommandsTest, ListFailuresAreReasonNumbers) {
    StartWithRestoreAccount();  // no restore prepared
    const std::string api = Text(ApiUrl());
    QvHandlerAnswer answer =
        QvRunHandler(QvRestoreListCommand, {"-restorelist", api.c_str(), kEmail, kPassword});
    EXPECT_EQ(answer.exitCode, 0);
    // The sign-in succeeded and the list did not. Results above 1 are printed as a number, and the
    // exit code stays 0 because the command has answered.
    EXPECT_EQ(answer.out, "FAILED:reason_7\n");

    // The hex form signs in with the same address and password; the list
    // then finds no data centre that answers.
    const std::string hexEmail = HexEmail();
    const std::string hexPassword = HexPassword();
    // The fault is meant for one request to the restore information path, so the sign-in before it
    // goes through.
    SetFault(std::string(kQvDcRestoreInfoPath) + ":status=500,times=1");
    answer = QvRunHandler(QvRestoreListCommand,
                          {"-restorelist_hex", api.c_str(), hexEmail.c_str(), hexPassword.c_str()});
    // Shows that the sign-in itself worked, which places the failure below in the fetching of the
    // list.
    EXPECT_EQ(answer.err.rfind("-restorelist says SUCCESS", 0), 0u) << answer.err;
    EXPECT_EQ(answer.out, "FAILED:reason_4\n");
}

// The program is deliberately not installed here. The handler looks for it before it contacts the
// data centre, so a made-up sign-on URL and token are enough.
TEST_F(QvRestoreCommandsTest, SingleSignOnNeedsTheEngineInTheInstallFolder) {
    StartWithRestoreAccount();
    const std::string api = Text(ApiUrl());
    const std::string hexEmail = Hex("sso@example.com");
    for (const char* option : {"-restorelist_sso_verify", "-restorelist_sso_verify_hex"}) {
        const bool hex = std::string(option).find("_hex") != std::string::npos;
        const QvHandlerAnswer answer = QvRunHandler(
            QvRestoreListSsoVerifyCommand,
            {option, api.c_str(), hex ? hexEmail.c_str() : "sso@example.com",
             "https://sso.example/authorize?x=1", "session-token"});
        EXPECT_EQ(answer.exitCode, 0);
        EXPECT_EQ(answer.out, "");
        // The same text is expected from both forms: the handler decodes the hex address for its
        // messages, so the user reads it plainly.
        EXPECT_EQ(answer.err,
                  "ERROR: -restorelist_sso_verify with username=sso@example.com could not find "
                  "the path to my own executable on disk here fileName=C:\\Program "
                  "Files\\Quorvane\\qvuplink.exe\n");
    }
}

TEST_F(QvRestoreCommandsTest, RestoreInformationSetsTheTokenApart) {
    StartWithOneRestore();
    const std::string ca = CaUrl();
    // A short fixed reply lets the whole output be compared, including the empty lines that the
    // handler puts in.
    Control("POST", "localdc/restoreinfo",
            "<restoreinfo><response result=\"true\" qv_auth_token=\"tok-123\" /></restoreinfo>");
    QvHandlerAnswer answer = QvRunHandler(
        QvRestoreInfoCommand, {"-restoreinfo", kEmail, kPassword, "none", "none", ca.c_str()});
    EXPECT_EQ(answer.exitCode, 0);
    // Two line ends go in before " qv_auth_token=" and two after its opening quote, which leaves
    // tok-123 at the start of a line. The rest of the reply is unchanged.
    EXPECT_EQ(answer.out,
              "TRUE:<restoreinfo><response result=\"true\"\n\n qv_auth_token=\"\n\ntok-123\" "
              "/></restoreinfo>\n");

    // A reply without the attribute is printed as it came.
    Control("POST", "localdc/restoreinfo", "");
    const std::string hexEmail = HexEmail();
    const std::string hexPassword = HexPassword();
    answer = QvRunHandler(QvRestoreInfoCommand, {"-restoreinfo_hex", hexEmail.c_str(),
                                                 hexPassword.c_str(), "none", "none", ca.c_str()});
    // The empty text given to Control lifted the fixed reply: the data centre answers for itself
    // again, with the id of the prepared restore.
    EXPECT_EQ(answer.out.rfind("TRUE:<?xml", 0), 0u) << answer.out;
    EXPECT_NE(answer.out.find("rid=\""), std::string::npos) << answer.out;

    SetFault(std::string(kQvDcRestoreInfoPath) + ":status=500,times=1");
    answer = QvRunHandler(QvRestoreInfoCommand,
                          {"-restoreinfo", kEmail, kPassword, "none", "none", ca.c_str()});
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.out, "FALSE:http_post_err\n");
}

// Runs good and bad ranges against one local file, which may change in the good case alone.
TEST_F(QvRestoreCommandsTest, RangedDownloadWritesOnlyACheckedPiece) {
    const std::string rid = StartWithOneRestore();
    // The archive as the data centre stores it, the source of the bytes a good piece must hold.
    const std::string archive = StoredFile("restores/" + rid + "/archive.zip");
    // The ten-byte range has to lie inside the archive; in a shorter one the good case would turn
    // into a wrong length.
    ASSERT_GT(archive.size(), 40u);
    const std::string ca = CaUrl();
    // Used as the first byte, the size points just past the last one, so no bytes are left to
    // send.
    const std::string size = std::to_string(archive.size());
    // Used as a count from byte 0, this asks for ten bytes more than there are, and the reply
    // comes back ten short.
    const std::string beyond = std::to_string(archive.size() + 10);
    const char* piece = "C:\\Temp\\piece.bin";
    const struct {
        const char* name;
        const char* password;
        const char* first;
        const char* count;
        const char* hostGuid;
        const char* file;
        const char* fault;  // null: none
        const char* out;    // null: the expected/got line below
        int exitCode;
    } cases[] = {
        {"the first ten bytes", kPassword, "0", "10", kHostGuid, piece, nullptr,
         "TRUE:no_reason\n", 0},
        {"wrong password", "wrong", "0", "10", kHostGuid, piece, nullptr,
         "FALSE:well_formed_err_f_passwd\n", 0},
        {"range from the end on", kPassword, size.c_str(), "10", kHostGuid, piece, nullptr,
         "FALSE:incorrect_zero_bytes_returned\n", 0},
        {"range past the end", kPassword, "0", beyond.c_str(), kHostGuid, piece, nullptr, nullptr,
         0},
        {"wrong SHA-1", kPassword, "0", "10", kHostGuid, piece, "badsum",
         "FALSE:sha1_did_not_match\n", 1},
        {"no answer", kPassword, "0", "10", kHostGuid, piece, "status=500",
         "FALSE:http_post_err\n", 0},
        {"unwritable file", kPassword, "0", "10", kHostGuid, "C:\\no\\such\\folder\\piece.bin",
         nullptr, "FALSE:got_contents_but_could_not_write_local_file\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so that a file left alone can be told from one that was
        // written, and the good piece of one case does not carry over to the next.
        ASSERT_TRUE(sandbox_.WriteFile(piece, "old"));
        if (c.fault != nullptr)
            SetFault(std::string(kQvDcRestoreZipDownloadPath) + ":" + c.fault + ",times=1");
        const QvHandlerAnswer answer =
            QvRunHandler(QvRestoreZipDownloadCommand,
                         {"-restorezipdownload", kEmail, c.password, "NULL", c.file, rid.c_str(),
                          c.first, c.count, c.hostGuid, ca.c_str()});
        EXPECT_EQ(answer.exitCode, c.exitCode);
        // 80 is what a reply carries besides the piece. For an archive of 200 bytes the range asks
        // for 210, so the line reads expected 290, got 280.
        const std::string expected =
            c.out != nullptr ? c.out
                             : "FALSE:incorrect_numbytes_returned_expected_" +
                                   std::to_string(archive.size() + 10 + 80) + "_got_" +
                                   std::to_string(archive.size() + 80) + "\n";
        EXPECT_EQ(answer.out, expected);
        // A good piece replaces the whole file, so nothing of "old" may remain. In the unwritable
        // case the command was given another path, and this file keeps its text.
        EXPECT_EQ(sandbox_.ReadFile(piece), answer.out == "TRUE:no_reason\n"
                                                ? archive.substr(0, 10)
                                                : std::string("old"));
    }
}

TEST_F(QvRestoreCommandsTest, RangedDownloadRefusesAHostGuidOfAnotherLength) {
    const std::string rid = StartWithOneRestore();
    // The count starts after the account, backup and restore are set up, so that nothing sent for
    // those is included.
    g_requests = 0;
    QvHttpTransfer::SetObserverForTesting(&CountRequests);
    const std::string ca = CaUrl();
    // 23 characters, one fewer than the handler demands.
    const std::string shortGuid = std::string(kHostGuid).substr(0, 23);
    const std::string hexEmail = HexEmail();
    const std::string hexPassword = HexPassword();
    const QvHandlerAnswer answer = QvRunHandler(
        QvRestoreZipDownloadCommand,
        {"-restorezipdownload_hex", hexEmail.c_str(), hexPassword.c_str(), "NULL",
         "C:\\Temp\\piece.bin", rid.c_str(), "0", "10", shortGuid.c_str(), ca.c_str()});
    EXPECT_EQ(answer.exitCode, 1);
    EXPECT_EQ(answer.out, "");
    EXPECT_EQ(answer.err, "\nERROR: <my_hguid> is not 24 chars: " + shortGuid + "\n\n");
    // The length is checked before the request is built, so a bad host GUID costs no traffic and
    // no sign-in.
    EXPECT_EQ(g_requests, 0) << "nothing was sent";
}

namespace {

// Holds the answer server's ports while it runs (a ctest lock).
class QvRestoreSingleSignOnTest : public QvRestoreCommandsTest {};

}  // namespace

// The whole single sign-on path: the first step gives the URL and session token, the second goes
// through a browser and the engine's answer server and ends in the list.
TEST_F(QvRestoreSingleSignOnTest, BrowserSignInLeadsToTheList) {
    StartWithRestoreAccount();
    AddAccount({{"email", "sso@example.com"}, {"ssoCode", "4/0Ab"}});
    BackUp({{"C:\\Users\\ann\\notes.txt", "the notes of ann"}});
    PrepareRestore({{"email", "sso@example.com"}, {"display_filename", "ann-notes.zip"}});
    // The handler starts this program as its answer server and gives up with an error if it is not
    // in the install folder.
    ASSERT_TRUE(sandbox_.InstallProgram(kEnginePath, QV_UPLINK_PATH));
    // Has to be in place before the sign-in below, which goes through a browser with nobody there
    // to use one. The unnamed stream closes at the end of the statement, so the path is on disk by
    // then.
    std::ofstream(sandbox_.Root() + "/opener.txt") << QV_TEST_BROWSER_PATH << "\n";

    const std::string api = Text(ApiUrl());
    const QvHandlerAnswer asks =
        QvRunHandler(QvRestoreListCommand, {"-restorelist", api.c_str(), "sso@example.com"});
    const size_t ssoAt = asks.err.find("ssoUrlToUse=");
    ASSERT_NE(ssoAt, std::string::npos) << asks.err;
    // 12 is the length of "ssoUrlToUse=". With the label at 100 and the line end at 150, the URL
    // starts at 112 and has 38 characters.
    const std::string ssoUrl = asks.err.substr(ssoAt + 12, asks.err.find('\n', ssoAt) - ssoAt - 12);
    const std::string session = TokenIn(asks.err);

    const std::string hexEmail = Hex("sso@example.com");
    // Declared outside the block so that the answer outlives the paced clock, which is needed for
    // the command alone.
    QvHandlerAnswer answer;
    {
        // The answer server is the engine program started anew: under the
        // sanitizers on a busy machine it takes seconds to write its port, so
        // half of each simulated wait passes for real (the 10-second wait for
        // the port is 5 real seconds).
        QvPacedClockScope paced(sandbox_.Clock(), 2);
        answer = QvRunHandler(QvRestoreListSsoVerifyCommand,
                              {"-restorelist_sso_verify_hex", api.c_str(), hexEmail.c_str(),
                               ssoUrl.c_str(), session.c_str()});
    }
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.err.rfind("-restorelist_sso_verify says SUCCESS to this "
                               "username=sso@example.com\n     authToken=",
                               0),
              0u)
        << answer.err;
    const std::string token = TokenIn(answer.err);
    EXPECT_FALSE(token.empty());
    // The token handed out at the end of the sign-on has to be masked in the log like those of the
    // password steps.
    EXPECT_EQ(Log().find(token), std::string::npos);
    EXPECT_EQ(answer.out.rfind(ListOfOneRestore(), 0), 0u) << answer.out;
}
