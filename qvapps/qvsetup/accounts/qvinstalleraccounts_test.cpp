/*
 * Runs the installer's data-centre calls against a scripted engine inside a sandbox, so the real
 * path from arguments to result code is exercised without a network. A test writes the engine's
 * next output with Answer, makes a call, then checks the returned code and, where it matters, the
 * arguments the engine received and the captured log. The second-touch address, the known e-mail
 * and the install-files folder are process-wide, so the fixture sets or clears what it depends on
 * around each test.
 */
#include "accounts/qvinstalleraccounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/qvfile.h"
#include "identity/qvinstalleridentity.h"
#include "log/qvlogcapture_test_support.h"
#include "qvinstalltimeauth.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "texts/qvinstallertexts.h"

namespace {

// The trailing separator is needed: file names are appended to this directly.
constexpr char kFilesFolder[] = "C:\\Windows\\Temp\\qvifilesdir\\";
// The digits 000 are the cluster number that a successful answer replaces, giving ca004 for
// cluster_num "004".
constexpr char kFirstTouch[] = "https://ca000.quorvane.com/";

// The form in which e-mail, password and ids travel on the engine's command line: "pw" becomes
// 7077.
std::string Hex(const std::string& text) {
    QvString hex;
    QvUtil::HexEncode(text.data(), static_cast<int>(text.size()), &hex);
    return hex.GetCStr();
}

class QvInstallerAccountsTest : public ::testing::Test {
protected:
    QvInstallerAccountsTest() {
        // State cached by an earlier test in this process would otherwise leak in. The folder is
        // set only after the resets, and the engine script is then installed under the name looked
        // up there.
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile::ForgetCachedFolders();
        Installer_ForgetTextsForTesting();
        Installer_SetInstallFilesFolder(kFilesFolder);
        sandbox_.InstallProgram(std::string(kFilesFolder) + "qvuplink.exe",
                                std::string(QV_SETUP_TESTDATA_DIR) + "/engine_from_file.sh");
    }
    // The body runs before sandbox_ is destroyed. The second-touch address is cleared because some
    // tests set it and a later one must not inherit it.
    ~QvInstallerAccountsTest() override {
        Installer_ForgetTextsForTesting();
        Installer_SecondTouchCaUrl().Clear();
    }
    // The ASSERT needs a void function, and its failure leaves only this helper, not the calling
    // test. The answer stays in place for further runs until it is overwritten.
    void Answer(const std::string& answer) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kFilesFolder) + "answer.txt", answer));
    }
    // One argument per line, the option first. The file describes the latest run only, so read it
    // before making another call.
    std::string Arguments() const {
        return sandbox_.ReadFile(std::string(kFilesFolder) + "args.txt");
    }
    // signIn true becomes the argument "sign_in"; the null region adds no argument at all.
    int CheckAuth(QvString* secondTouch) {
        return Installer_CallQvuplink_AtInstallTimeCheckAuth(kFirstTouch, true, "ann@example.com",
                                                             "pw", secondTouch, nullptr);
    }

    QvSandbox sandbox_;
};

// Besides the codes, the table pins the matching rules: "TRUE" counts as true in the result
// attribute, but the reason "Account_Exists" is not "account_exists" and falls to 0. A missing
// result is 0 too, even beside a sign-in failure reason. An existing account still yields its
// second-touch address.
TEST_F(QvInstallerAccountsTest, TheSignInCheckMapsTheDataCentresAnswer) {
    struct Case {
        const char* answer;
        int code;
        const char* secondTouch;
    } cases[] = {
        {"TRUE:<x result=\"true\" cluster_num=\"004\"/>\n", 1, "https://ca004.quorvane.com/"},
        {"TRUE:<x result=\"TRUE\" cluster_num=\"none\"/>\n", 8, ""},
        {"FALSE:http_post_err\n", 2, ""},
        // "true" in another place than the start of the answer is no success.
        {"xx true <x result=\"true\" cluster_num=\"004\"/>\n", 2, ""},
        {"TRUE:<x result=\"false\" reason=\"SIGNIN_FAILED\"/>\n", 3, ""},
        {"TRUE:<x result=\"false\"/>\n", 3, ""},
        {"TRUE:<x result=\"false\" reason=\"account_exists\" cluster_num=\"002\"/>\n", 5,
         "https://ca002.quorvane.com/"},
        {"TRUE:<x result=\"false\" reason=\"Account_Exists\"/>\n", 0, ""},
        {"TRUE:<x result=\"false\" reason=\"x_primo_or_designated_ca_error\"/>\n", 6, ""},
        {"TRUE:<x reason=\"signin_failed\"/>\n", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Answer(c.answer);
        // Starting from "old" proves that a call without a usable cluster empties the string
        // instead of leaving a stale address.
        QvString secondTouch("old");
        EXPECT_EQ(CheckAuth(&secondTouch), c.code);
        EXPECT_STREQ(secondTouch.GetCStr(), c.secondTouch);
    }
    // Ten runs have happened by now, and the expected text is that of a single one.
    EXPECT_EQ(Arguments(), "-at_install_time_checkauth\n" + std::string(kFirstTouch) +
                               "\nsign_in\n" + Hex("ann@example.com") + "\n" + Hex("pw") + "\n");
}

// A warning the engine writes on standard error is no part of its answer.
TEST_F(QvInstallerAccountsTest, StandardErrorCannotPassForAnAnswer) {
    // Standard error carries a full success and standard output a failure; code 2 shows that only
    // the latter was read.
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kFilesFolder) + "stderr.txt",
                                   "TRUE:<x result=\"true\" cluster_num=\"004\"/>\n"));
    Answer("FALSE:http_post_err\n");
    QvString secondTouch;
    EXPECT_EQ(CheckAuth(&secondTouch), 2);
}

TEST_F(QvInstallerAccountsTest, WithoutAnEngineTheCheckSaysSo) {
    std::filesystem::remove(sandbox_.HostPath(std::string(kFilesFolder) + "qvuplink.exe"));
    QvString secondTouch;
    EXPECT_EQ(CheckAuth(&secondTouch), 7);
    // With the engine still absent, a null result pointer gives 0 and not 7, so the pointer is
    // checked first.
    EXPECT_EQ(CheckAuth(nullptr), 0);
}

// A server clock 26.5 hours behind still passes, while 27 hours off in either direction is
// refused. Both checks must agree on each case.
TEST_F(QvInstallerAccountsTest, TheUserAndHostChecksRefuseAClockADayAndMoreAway) {
    const int64_t now = GetCurrentGmtMillis();
    const int64_t hour = 3600000;
    struct Case {
        int64_t serverTime;
        int code;
    } cases[] = {
        {now, 1}, {now - 26 * hour - hour / 2, 1}, {now + 27 * hour, 3}, {now - 27 * hour, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverTime - now);
        Answer("TRUE:<x result=\"true\" emailaddr=\"ann@example.com\" qvserver_time=\"" +
               std::to_string(c.serverTime) + "\"/>");
        EXPECT_EQ(Installer_CallQvuplink_AtInstallTimeCheckUser(kFirstTouch, "none", nullptr),
                  c.code);
        EXPECT_EQ(
            Installer_CallQvuplink_AtInstallTimeCheckHguid(kFirstTouch, "0123", "PEM", "none"),
            c.code);
    }
    EXPECT_STREQ(Installer_KnownEmail().GetCStr(), "ann@example.com");

    // This answer and the next two carry no qvserver_time, yet each still gives its specific code.
    Answer("TRUE:<x result=\"false\" ibs_err=\"incorrect_ibs_code\"/>");
    EXPECT_EQ(Installer_CallQvuplink_AtInstallTimeCheckHguid(kFirstTouch, "0123", "PEM", "none"),
              6);
    // The frozen state outranks result="true": the code is 7, not 1.
    Answer("TRUE:<x result=\"true\" safety_frozen_state=\"frozen_by_admin\"/>");
    EXPECT_EQ(Installer_CallQvuplink_AtInstallTimeCheckHguid(kFirstTouch, "0123", "PEM", "none"),
              7);
    Answer("TRUE:<x result=\"false\" reason=\"invalid_version\"/>");
    EXPECT_EQ(Installer_CallQvuplink_AtInstallTimeCheckUser(kFirstTouch, "u1", nullptr), 8);
    // The address is passed as it is and the user id in hex, so "u1" arrives as 7531.
    EXPECT_EQ(Arguments(),
              "-at_install_time_checkuser\n" + std::string(kFirstTouch) + "\n" + Hex("u1") + "\n");
}

// The account creation's log shows neither the password nor the group's
// secrets nor the key file's name, and the key file is gone after the run.
TEST_F(QvInstallerAccountsTest, CreatingAnAccountLogsNoSecretAndLeavesNoKeyFile) {
    QvLogCapture capture(sandbox_);
    // Account creation takes no address parameter, so the second-touch address has to be in place
    // beforehand.
    Installer_SecondTouchCaUrl().Set("https://ca004.quorvane.com/");
    Answer("TRUE:{\"result\": \"true\"}\n");
    QvString answer;
    EXPECT_TRUE(Installer_CallQvuplink_AtInstallTimeCreateAccountAndAddHost(
        "0123", nullptr, "ann@example.com", "S3cretPass", "PRIVATE KEY", "GroupId77", "GroupTok99",
        true, &answer));
    EXPECT_EQ(answer.GetCStr(), std::string("TRUE:{\"result\": \"true\"}\n"));
    const std::string log = capture.Text();
    // Both forms are searched for, because the command line carries the hex form and a message
    // could carry the plain one.
    for (const std::string secret : {"S3cretPass", "GroupId77", "GroupTok99"}) {
        EXPECT_EQ(log.find(Hex(secret)), std::string::npos) << secret << "\n" << log;
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
    }
    // The engine was given them all.
    const std::string arguments = Arguments();
    EXPECT_NE(arguments.find(Hex("S3cretPass")), std::string::npos);
    EXPECT_NE(arguments.find(Hex("GroupTok99")), std::string::npos);
    // Its sixth argument (after the option) names the key file, which is gone.
    std::string hexKeyFile = arguments;
    // Drops six lines, the option and five arguments, so that the text begins with the sixth
    // argument; the resize then cuts off whatever follows it.
    for (int line = 0; line < 6; ++line) {
        hexKeyFile.erase(0, hexKeyFile.find('\n') + 1);
    }
    hexKeyFile.resize(hexKeyFile.find('\n'));
    QvString keyFile;
    // Must stop the test on failure: an undecoded, empty name would make the next check pass
    // without proving anything.
    ASSERT_TRUE(QvUtil::HexDecodeToQvString(hexKeyFile.c_str(), &keyFile));
    EXPECT_FALSE(QvFile::FileExists(keyFile.GetCStr())) << keyFile.GetCStr();

    Answer("TRUE:<x result=\"false\"/>\n");
    // Without group mode the group id and token may be null, and so may the answer.
    EXPECT_FALSE(Installer_CallQvuplink_AtInstallTimeCreateAccountAndAddHost(
        "0123", nullptr, "ann@example.com", "S3cretPass", "PRIVATE KEY", nullptr, nullptr, false,
        nullptr));
    EXPECT_FALSE(Installer_CallQvuplink_AtInstallTimeCreateAccountAndAddHost(
        "0123", nullptr, "none", "S3cretPass", "PRIVATE KEY", nullptr, nullptr, false, nullptr));
}

// The password-safety question reads the sign-in's number from a success
// and from a refusal alike; the password reaches the engine, never the log.
TEST_F(QvInstallerAccountsTest, ThePasswordSafetyQueryAnswersTheSignInsNumber) {
    // A number counts only behind "TRUE:" or "FALSE:": the warning line holds 11 and still gives
    // kFailed. A responseInt of 0 is also kFailed, while no output at all is kEngineSilent.
    QvLogCapture capture(sandbox_);
    struct Case {
        const char* answer;
        int expected;
    } cases[] = {
        {"TRUE:{\n   \"responseInt\": 1,\n   \"authToken\": \"t\"\n}\n", 1},
        {"FALSE:{\n   \"responseInt\": 11\n}\n", 11},
        {"FALSE:{\n   \"responseInt\": 7\n}\n", 7},
        {"WARNING: responseInt 11\n", AtInstallTimeAuthQuery::kFailed},
        {"TRUE:{\n   \"responseInt\": 0\n}\n", AtInstallTimeAuthQuery::kFailed},
        {"", AtInstallTimeAuthQuery::kEngineSilent},
    };
    AtInstallTimeAuthQuery query;
    // The e-mail is handed over already in hex, whereas Run takes the plain password and encodes
    // it itself.
    query.hexEmail.Set(Hex("ann@example.com").c_str());
    for (const Case& c : cases) {
        Answer(c.answer);
        EXPECT_EQ(query.Run("S3cretPass", kFilesFolder), c.expected) << c.answer;
    }
    // The arguments are those of the last, silent run; the log checked below spans all six.
    EXPECT_NE(Arguments().find(Hex("S3cretPass")), std::string::npos);
    EXPECT_NE(Arguments().find("-at_install_time_authquery"), std::string::npos);
    EXPECT_EQ(capture.Text().find(Hex("S3cretPass")), std::string::npos) << capture.Text();
}

// The sign-on code is whatever text the browser's redirect brought; it
// reaches the engine as one argument, so the token and the port after it
// keep their places.
TEST_F(QvInstallerAccountsTest, TheSignOnCodeReachesTheEngineAsOneArgument) {
    // Spaces and quotes are what would split an unencoded argument and shift those after it.
    const std::string code = "4/0 \"A b\" c";
    const std::string resultFile = "C:\\Windows\\Temp\\qvf_result.xml";
    QvString escaped;
    // The code's quotes would otherwise end the XML attribute early. The call has to undo the
    // escaping, since the engine is expected to get the hex of the original text.
    ASSERT_TRUE(QvFile::XmlEscape(code.c_str(), &escaped));
    ASSERT_TRUE(sandbox_.WriteFile(
        resultFile, std::string("<contents>\n<info code=\"") + escaped.GetCStr() + "\" />\n</contents>\n"));
    // This answer is bare JSON without the "TRUE:" prefix of the other calls; isAuthenticated
    // decides the result.
    Answer("{\"apiUrl\": \"https://api004.quorvanecloud.com\", \"authToken\": \"new\", "
           "\"isAuthenticated\": true}");
    EXPECT_EQ(Installer_CallQvuplink_Final_SSO_present_code_from_file(
                  Hex("ann@example.com").c_str(), "https://api004.quorvanecloud.com", "session_t",
                  resultFile.c_str(), "63631"),
              1);
    EXPECT_EQ(Arguments(), "-at_install_time_r7_present_sso_credentials_hex\n"
                           "https://api004.quorvanecloud.com\n" +
                               Hex("ann@example.com") + "\n" + Hex(code) + "\nsession_t\n63631\n");
}

TEST_F(QvInstallerAccountsTest, AddingTheHostNeedsAnAddressAndATrueResult) {
    Installer_SecondTouchCaUrl().Set("https://ca004.quorvane.com/");
    Answer("TRUE:<x result=\"true\"/>\n");
    EXPECT_TRUE(Installer_CallQvuplink_AtInstallTimeAddHost("ann@example.com", "0123", "KEY"));
    // The prepared answer is still a success here, so the refusal comes from the address, which
    // lacks an "@".
    EXPECT_FALSE(Installer_CallQvuplink_AtInstallTimeAddHost("annexample.com", "0123", "KEY"));
    Answer("TRUE:<x result=\"false\"/>\n");
    EXPECT_FALSE(Installer_CallQvuplink_AtInstallTimeAddHost("ann@example.com", "0123", "KEY"));
}

}  // namespace
