// The engine's host sync commands, run as dispatch runs them, against the
// local data centre: their one-line answers.
#include "hostsync/qvhostsynccommands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hostsync/qvhostsync_test_support.h"
#include "runtime/qvuplinkrun_test_support.h"
#include "text/qvutil.h"

namespace {

class QvHostSyncCommandsTest : public QvHostSyncTest {
protected:
    // Starts the local data centre before each test and gives the host a name, a login and an
    // earlier host-information file, so the commands meet a computer that is already set up.
    void SetUp() override {
        StartDataCentre();
        WriteSettings("online_hostname=\"annspc\" qvlogin=\"ann@example.com\"");
        WriteData("qvreports\\qvdc_synchostinfo.xml", "<contents qvgeoloc=\"false\" />\n");
    }
};

TEST_F(QvHostSyncCommandsTest, SyncHostInfoAnswersTrueOrFalse) {
    QvHandlerAnswer answer = QvRunHandler(QvSyncHostInfoCommand, {"-synchostinfo", "false"});
    EXPECT_EQ(0, answer.exitCode);
    // A find result of 0 means that the output starts with this text; the same form is used
    // throughout these tests.
    EXPECT_EQ(0u, answer.out.find("TRUE:<?xml"));
    // substr(5) skips "TRUE:". The command adds one line feed after the reply, so the stored file
    // plus a line feed must equal the rest.
    EXPECT_EQ(ReadData("qvreports\\qvdc_synchostinfo.xml") + "\n", answer.out.substr(5));
    // The command's first argument arrives as this form field, here "false" and in the second run
    // "true".
    EXPECT_EQ("false", StoredField("sync_host_info", "nqhost_dirty"));
    // The exchange itself still succeeds, but the result is not "true", which leads to the
    // unexpected-contents branch instead of the post error.
    SetHostInfo("result=maybe");
    answer = QvRunHandler(QvSyncHostInfoCommand, {"-synchostinfo", "true", "true"});
    EXPECT_EQ(0u, answer.out.find("FALSE:http_succeeded_but_unexpected_contents=<?xml"));
    EXPECT_EQ("true", StoredField("sync_host_info", "nqhost_dirty"));
    SetFault("api/sync_host_info:status=500");
    answer = QvRunHandler(QvSyncHostInfoCommand, {"-synchostinfo", "false"});
    EXPECT_EQ("FALSE:http_post_err\n", answer.out);
}

// The account's token in the reply reaches the caller and the host
// information file, which only its owner may read, but never the day log:
// there the rest of the reply stays and the token is masked.
TEST_F(QvHostSyncCommandsTest, TheReplysTokenIsKeptPrivateAndMaskedInTheLog) {
    const std::string token = "20240229101010_the_account_token_0123456789";
    SetHostInfo("qv_auth_token=" + token);
    QvHandlerAnswer answer = QvRunHandler(QvSyncHostInfoCommand, {"-synchostinfo", "false"});
    EXPECT_NE(answer.out.find(token), std::string::npos);
    const std::string file = ReadData("qvreports\\qvdc_synchostinfo.xml");
    EXPECT_NE(file.find(token), std::string::npos);
    const auto rights = std::filesystem::status(
                            sandbox_.HostPath(std::string(kHostSyncDataDir) +
                                              "qvreports\\qvdc_synchostinfo.xml"))
                            .permissions();
    // No permission bit for group or others may be set, because the file holds the token in clear
    // text.
    EXPECT_EQ(rights & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    // Three checks belong together: the token is absent, the reply was logged all the same, and
    // the mask stands where the token was. The first alone would also pass if nothing had been
    // logged.
    EXPECT_EQ(log_.Text().find(token), std::string::npos);
    EXPECT_NE(log_.Text().find("- TRUE:<?xml"), std::string::npos);
    EXPECT_NE(log_.Text().find("qv_auth_token=\"xXxXxXx\""), std::string::npos);
}

TEST_F(QvHostSyncCommandsTest, PrivateKeyFromHexNamedFilesIsRegisteredAndKept) {
    // The old key's file holds blanks alone, which trim to an empty key: the case of a first key
    // with no earlier one.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\old.txt", "  \n"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\new.txt", "6b6579\n"));
    QvString oldName, newName;
    // Both paths are 16 characters long, which is the count HexEncode is given; a changed path
    // needs a changed count.
    QvUtil::HexEncode("C:\\Users\\old.txt", 16, &oldName);
    QvUtil::HexEncode("C:\\Users\\new.txt", 16, &newName);
    QvHandlerAnswer answer = QvRunHandler(
        QvSetPrivateKeyCommand, {"-setprivkeyfromfiles_hex", oldName.GetCStr(), newName.GetCStr()});
    // The reply ends with its own line feed and the command adds another, hence two on the console
    // and one in the stored file.
    EXPECT_EQ("TRUE:<hostkey_reply result=\"true\" reason=\"stored\"/>\n\n", answer.out);
    EXPECT_EQ("<hostkey_reply result=\"true\" reason=\"stored\"/>\n",
              ReadData("qvreports\\qvdc_setprivkey.xml"));
    EXPECT_EQ("", StoredField("hostkey", "hexoldprivkey"));
    EXPECT_EQ("6b6579", StoredField("hostkey", "hexnewprivkey"));
    // The keys never reach the log.
    EXPECT_EQ(std::string::npos, log_.Text().find("6b6579"));
    // The first file is missing, so the command ends before it posts, even though the second file
    // is readable.
    answer = QvRunHandler(QvSetPrivateKeyCommand,
                          {"-setprivkeyfromfiles", "C:\\Users\\missing.txt", "C:\\Users\\new.txt"});
    EXPECT_EQ("FALSE:could_not_read_file1\n", answer.out);
    // Here the arguments are the keys themselves, so no file is read and "11" reaches the form as
    // given.
    answer = QvRunHandler(QvSetPrivateKeyCommand, {"-setprivkey", "00", "11"});
    EXPECT_EQ(0u, answer.out.find("TRUE:"));
    EXPECT_EQ("11", StoredField("hostkey", "hexnewprivkey"));
}

TEST_F(QvHostSyncCommandsTest, DataCentreClientVersionIsOneLine) {
    // The blanks inside the attribute check the trimming.
    Control("POST", "localdc/clientversion",
            "<contents><revision num=\"3\" /><clientversion update_hguids_firstchar=\"\" />"
            "<release win32_version=\" 9.2.0.1 \" /></contents>");
    EXPECT_EQ("TRUE:9.2.0.1\n",
              QvRunHandler(QvGetDataCenterClientVersionCommand, {"-getdatacenterclientversion"}).out);
    // The version now stands in an update element and not in a release element, so the fetch
    // succeeds but the release version is not found.
    Control("POST", "localdc/clientversion",
            "<contents><revision num=\"3\" /><clientversion update_hguids_firstchar=\"\" />"
            "<update win32_version=\"9.2.0.1\" /></contents>");
    EXPECT_EQ("FALSE:could_not_find_attr\n",
              QvRunHandler(QvGetDataCenterClientVersionCommand, {"-getdatacenterclientversion"}).out);
    // A document without any of the expected elements already fails in the fetch, so it gives
    // another error than a missing release version.
    Control("POST", "localdc/clientversion", "<contents />");
    EXPECT_EQ("FALSE:err_other1\n",
              QvRunHandler(QvGetDataCenterClientVersionCommand, {"-getdatacenterclientversion"}).out);
    // An HTTP error status is reported like a missing network.
    SetFault("api/clientversion.xml:status=500");
    EXPECT_EQ("FALSE:err_no_network_to_datacenter\n",
              QvRunHandler(QvGetDataCenterClientVersionCommand, {"-getdatacenterclientversion"}).out);
}

TEST_F(QvHostSyncCommandsTest, TestifyAndFossilPrintTheirLines) {
    // The testimony needs both statistics files, each longer than 9 characters; without them
    // nothing would be posted and the TRUE: part below could not appear.
    WriteData("qvreports\\qvstat_totalbackup.xml", "<contents totnumfilesforbackup=\"1\" />");
    WriteData("qvreports\\qvstat_remainingbackup.xml", "<contents remainingnumfilesforbackup=\"0\" />");
    QvHandlerAnswer answer = QvRunHandler(QvTestifyCommand, {"-testify"});
    EXPECT_EQ(0u, answer.out.find("In main1 after DoFullHostTestimonyCommunicationToServer processId="));
    // There is no blank after "on": the command joins the summary directly to its own text.
    EXPECT_NE(std::string::npos,
              answer.out.find(", continuing1 onDoFullHostTestimonyCommicationToServer processId="));
    EXPECT_NE(std::string::npos, answer.out.find(" - TRUE:<host_testimony_reply result=\"true\""));
    // The first hunt must run before the cache is written, since the cache would answer it.
    EXPECT_EQ("FALSE:none\n", QvRunHandler(QvFossilCommand, {"-fossil"}).out);
    WriteData("qvreports\\qvfossil_cache.txt", "guid=a1b2c3d4e5f6a7b8c9\n");
    EXPECT_EQ("TRUE:a1b2c3d4e5f6a7b8c9\n", QvRunHandler(QvFossilCommand, {"-fossil"}).out);
    EXPECT_NE(std::string::npos, log_.Text().find("Results of fossil_hunt: TRUE:a1b2c3d4e5f6a7b8c9"));
}

TEST_F(QvHostSyncCommandsTest, ExtrasPushAnswers) {
    QvHandlerAnswer answer = QvRunHandler(QvPushBackupStateExtrasCommand, {"-push_backup_state_extras"});
    EXPECT_EQ(0u, answer.out.find("TRUE:<extras_reply result=\"true\""));
    // The first push shows that the exchange works, so the error after this can be put down to the
    // fault.
    SetFault("api/upload_backup_state_extras:status=500");
    answer = QvRunHandler(QvPushBackupStateExtrasCommand, {"-push_backup_state_extras"});
    EXPECT_EQ("FALSE:http_post_err\n", answer.out);
}

}  // namespace
