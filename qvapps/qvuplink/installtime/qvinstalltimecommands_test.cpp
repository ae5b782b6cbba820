// The install-time account commands' answers that come before any request:
// no data centre runs, so a command that tried to send would answer
// "FALSE:http_post_err" instead.
#include "installtime/qvinstalltimecommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/qvlogcapture_test_support.h"
#include "qvsandbox.h"
#include "runtime/qvuplinkrun_test_support.h"

namespace {

class QvInstallTimeArgumentsTest : public ::testing::Test {
protected:
    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
};

// "C:\Temp\none.pem" in hex.
constexpr char kMissingHex[] = "433a5c54656d705c6e6f6e652e70656d";

TEST_F(QvInstallTimeArgumentsTest, UnreadableKeyFileIsAnsweredWithoutARequest) {
    const std::string quotedMissingHex = std::string("\"") + kMissingHex + "\"";
    const struct {
        QvOptionHandler handler;
        std::vector<const char*> line;
        const char* answer;
        const char* logLine;
    } cases[] = {
        {QvAtInstallTimeCheckHguidCommand,
         {"-at_install_time_checkhguid", "https://ca100.example/", "HG0123456789abcdefABCDEF",
          "ibs_1", "C:\\Temp\\none.pem"},
         "FALSE:could_not_read_user_pub_key_file\n",
         "ERROR: could not read file: C:\\Temp\\none.pem"},
        {QvAtInstallTimeAddHostCommand,
         {"-at_install_time_addhost", "https://ca100.example/", "HG0123456789abcdefABCDEF",
          "616e6e", "C:\\Temp\\none.pem"},
         "FALSE:could_not_read_user_priv_key_file\n",
         "ERROR: could not read file: C:\\Temp\\none.pem"},
        {QvAtInstallTimeAddHostCommand,
         {"-at_install_time_addhost_hex", "https://ca100.example/", "HG0123456789abcdefABCDEF",
          "616e6e", quotedMissingHex.c_str()},
         "FALSE:could_not_read_user_priv_key_file\n",
         "ERROR: -at_install_time_addhost_hex could not read file: C:\\Temp\\none.pem"},
        // An odd-length hex name decodes to nothing.
        {QvAtInstallTimeAddHostCommand,
         {"-at_install_time_addhost_hex", "https://ca100.example/", "HG0123456789abcdefABCDEF",
          "616e6e", "433a5"},
         "FALSE:could_not_read_user_priv_key_file\n",
         "ERROR: -at_install_time_addhost_hex could not read file: \n"},
        {QvAtInstallTimeCreateAccountCommand,
         {"-at_install_time_create_account_and_addhost", "https://ca100.example/",
          "HG0123456789abcdefABCDEF", "616e6e", "7077", "none", "C:\\Temp\\none.pem"},
         "FALSE:could_not_read_user_priv_key_file\n",
         "ERROR: could not read file: C:\\Temp\\none.pem"},
        {QvAtInstallTimeCreateAccountCommand,
         {"-at_install_time_create_account_and_addhost_hex", "https://ca100.example/",
          "HG0123456789abcdefABCDEF", "616e6e", "7077", "none", quotedMissingHex.c_str()},
         "FALSE:could_not_read_user_priv_key_file\n",
         "ERROR: -at_install_time_create_account_and_addhost_hex could not read pem file: "
         "C:\\Temp\\none.pem, xxxOrigHexVers=\"433a5c54656d705c6e6f6e652e70656d\""},
        {QvAtInstallTimeCreateAccountCommand,
         {"-at_install_time_create_account_in_group_and_add_backup_client",
          "https://ca100.example/", "HG0123456789abcdefABCDEF", "616e6e", "7077", "none",
          kMissingHex, "en_US", "6772", "746f6b"},
         "FALSE:could_not_read_user_priv_key_file\n",
         "ERROR: -at_install_time_create_account_in_group_and_add_backup_client could not read "
         "pem file: C:\\Temp\\none.pem, xxxOrigHexVers=433a5c54656d705c6e6f6e652e70656d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line[0]);
        QvHandlerAnswer answer = QvRunHandler(c.handler, c.line);
        EXPECT_EQ(answer.exitCode, 0);
        EXPECT_EQ(answer.out, c.answer);
        EXPECT_EQ(answer.err, "");
        EXPECT_NE(log_.Text().find(c.logLine), std::string::npos) << log_.Text();
    }
}

TEST_F(QvInstallTimeArgumentsTest, CheckAuthRefusesAnInstructionItDoesNotKnow) {
    for (const char* instruction : {"signin", "Sign_In", " sign_in", ""}) {
        SCOPED_TRACE(instruction);
        QvHandlerAnswer answer =
            QvRunHandler(QvAtInstallTimeCheckAuthCommand,
                         {"-at_install_time_checkauth", "https://ca100.example/", instruction,
                          "616e6e", "7077"});
        EXPECT_EQ(answer.exitCode, 1);
        EXPECT_EQ(answer.out, "");
        EXPECT_EQ(answer.err.rfind("\nERROR: third arg MUST be \"create_account\" or \"sign_in\": "
                                   "-at_install_time_checkauth\n\nUsage: qvuplink",
                                   0),
                  0u)
            << answer.err;
    }
}

}  // namespace
