// The host information exchange against the local data centre: what is
// posted, field by field, and which files each answer leaves.
#include "hostsync/qvsynchostinfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hostsync/qvhostsync_test_support.h"
#include "hostsync/qvhostsyncfiles.h"
#include "pass/qvworkercount.h"
#include "qvfaultyfilesystem.h"
#include "qvversion.h"

namespace {

constexpr char kRecordName[] = "qvreports\\qvstat_last_synchostinfo_serv.xml";
constexpr char kHostInfoName[] = "qvreports\\qvdc_synchostinfo.xml";

class QvSyncHostInfoTest : public QvHostSyncTest {
protected:
    // A host with a backup under way and a previous answer that gave no
    // geolocation consent.
    void WriteBackupState() {
        WriteSettings(
            "online_hostname=\"annspc\" qvlogin=\"ann@example.com\" net_throttle=\"35\" "
            "net_auto_throttle=\"false\" num_backup_threads=\"3\"");
        WriteData("qvreports\\qvstat_totalbackup.xml",
                  "<contents>\n<totals totnumfilesforbackup=\"1000\" "
                  "totnumbytesforbackup=\"5000000\" />\n</contents>\n");
        WriteData("qvreports\\qvstat_remainingbackup.xml",
                  "<contents>\n<remaining remainingnumfilesforbackup=\"250\" "
                  "remainingnumbytesforbackup=\"1000000\" />\n</contents>\n");
        WriteData("qvreports\\qvstat_lastbackupcompleted.xml",
                  "<contents>\n<lastbackupcompleted gmt_millis=\"1709200000000\" />\n</contents>\n");
        WriteData("qvlogs\\qvreports_lastfilestransmitted\\qvstat_lastfile_transmitted.xml",
                  "<contents>\n<lastfile_transmitted gmt_millis=\"1709201234000\" />\n</contents>\n");
        WriteData("qvreports\\qvperf_lastspeedtest.txt", "10KB_81__100KB_819__1MB_8388__10MB_1");
        WriteData(kHostInfoName, "<contents qvgeoloc=\"false\" />\n");
        global_numThreadsWeAreUsingToSend = 3;
    }

    std::string Exchange(const char* nameChanged = "false", bool speedTest = false,
                         bool* result = nullptr) {
        QvString reply;
        const bool posted = DoHttpPostSyncHostInfo(QvString(nameChanged), &reply, speedTest);
        if (result != nullptr) {
            *result = posted;
        } else {
            EXPECT_TRUE(posted);
        }
        return reply.GetCStr();
    }

    static std::string ExpectedForm() {
        std::string form = HostSyncFixture("synchostinfo_form.txt");
        form.replace(form.find("@VERSION@"), 9, kQvClientVersion);
        form.replace(form.find("@PUBKEY_BYTES@"), 14,
                     std::to_string(std::string(kQvDevelopmentDataCenterPublicKeyPem).size()));
        return form;
    }
};

TEST_F(QvSyncHostInfoTest, FirstExchangeSendsTheHostsFactsAndKeepsTheAnswer) {
    StartDataCentre();
    WriteBackupState();
    SetHostInfo("qvserver_time=1709210000000\nrollback_settings_history=  uxe20240101000000_rb030d ");
    const std::string reply = Exchange();
    const QvString answer(reply.c_str());
    EXPECT_TRUE(QvReplyResultIsTrue(&answer));
    EXPECT_EQ(ExpectedForm(), StoredFormLines("sync_host_info"));
    EXPECT_EQ(std::string(kQvDevelopmentDataCenterPublicKeyPem),
              StoredForHost("sync_host_info/userPub.pem"));
    EXPECT_EQ(reply, ReadData(kHostInfoName));
    EXPECT_EQ("96000", ReadData("qvreports\\qvstat_timeoffsetmillis.txt"));
    EXPECT_EQ("uxe20240101000000_rb030d", ReadData("qvreports\\rollback_settings_hist_recent.txt"));
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<contents>\n<info "
        "this_file_written_gmt=\"1709210096000\" date_time_written_gmt=\"20240229123456\" "
        "last_file_uploaded_gmt=\"20240229100714\" "
        "last_backup_completed_gmt_millis=\"1709200000000\" report_files=\"750\" "
        "report_bytes=\"4000000\" backup_stage=\"\" my_top_level_drive_name=\"none\" />\n"
        "</contents>\n",
        ReadData(kRecordName));
    EXPECT_NE(std::string::npos, log_.Text().find("wrote the qvdc_synchostinfo.xml file"));
    EXPECT_FALSE(DataExists("qvreports\\qvflag_pub_priv_key_does_not_match.txt"));
}

TEST_F(QvSyncHostInfoTest, UnchangedHostRecommendsTheServerSkipsItsWrite) {
    StartDataCentre();
    WriteBackupState();
    Exchange();
    const std::string record = ReadData(kRecordName);
    sandbox_.Clock().Advance(60000);
    Exchange();
    EXPECT_EQ("true", StoredField("sync_host_info", "recommend_server_skip_write"));
    EXPECT_EQ(record, ReadData(kRecordName)) << "a skipped write keeps the record";
    // A changed online name is always worth writing.
    Exchange("TRUE");
    EXPECT_EQ("false", StoredField("sync_host_info", "recommend_server_skip_write"));
    EXPECT_EQ("TRUE", StoredField("sync_host_info", "nqhost_dirty"));
}

TEST_F(QvSyncHostInfoTest, AnswerWithoutResultTrueChangesNoFile) {
    StartDataCentre();
    WriteBackupState();
    SetHostInfo("result=false");
    bool posted = false;
    const std::string reply = Exchange("false", false, &posted);
    EXPECT_TRUE(posted);
    EXPECT_NE(std::string::npos, reply.find("result=\"false\""));
    EXPECT_EQ("<contents qvgeoloc=\"false\" />\n", ReadData(kHostInfoName));
    EXPECT_FALSE(DataExists("qvreports\\qvstat_timeoffsetmillis.txt"));
    // Nothing the server refused may be recorded as sent: the next exchange
    // must not recommend skipping it.
    EXPECT_FALSE(DataExists(kRecordName));
    SetHostInfo("result=true");
    Exchange();
    EXPECT_EQ("false", StoredField("sync_host_info", "recommend_server_skip_write"));
}

TEST_F(QvSyncHostInfoTest, SpeedTestWritesNothingButHonoursPreferXml) {
    StartDataCentre();
    WriteBackupState();
    WriteData("prefer.xml",
              "<prefer qv_cvt=\"c100_v0000009_t0009\" qv_upload_url=\"https://pod-100-0009-09." +
                  std::string(kQvDevelopmentDomain) + "/\" />");
    const std::string reply = Exchange("false", true);
    EXPECT_EQ("true", StoredField("sync_host_info", "is_speed_test"));
    EXPECT_EQ("true", StoredField("sync_host_info", "recommend_server_skip_write"));
    EXPECT_NE(std::string::npos, reply.find("qv_cvt=\"c100_v0000009_t0009\""));
    EXPECT_EQ("<contents qvgeoloc=\"false\" />\n", ReadData(kHostInfoName));
    EXPECT_FALSE(DataExists(kRecordName));
    EXPECT_FALSE(DataExists("qvreports\\qvstat_timeoffsetmillis.txt"));
}

TEST_F(QvSyncHostInfoTest, PublicKeyMismatchIsFlaggedForTheControlPanel) {
    StartDataCentre();
    WriteBackupState();
    SetHostInfo("pubkey=invalid_pubkey_length_mismatch");
    const std::string reply = Exchange();
    EXPECT_EQ(reply, ReadData("qvreports\\qvflag_pub_priv_key_does_not_match.txt"));
}

TEST_F(QvSyncHostInfoTest, AChangedLoginGoesIntoTheSettings) {
    StartDataCentre();
    WriteBackupState();
    WriteData("qvinfo.xml",
              "<contents>\n<myidentity online_hostname=\"annspc\" qvlogin=\"old@example.com\" "
              "/>\n</contents>\n");
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    Exchange();
    EXPECT_NE(std::string::npos,
              log_.Text().find("EMAIL_ADDR_CHANGED - prev=old@example.com, new=ann@example.com"));
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    EXPECT_STREQ("ann@example.com", QvInfoManager::GetQvLogin().GetCStr());
}

// Two computers of two accounts of one data centre: each is answered with its
// own account's login, so neither's settings change their login.
TEST_F(QvSyncHostInfoTest, ComputersOfTwoAccountsKeepTheirOwnLogins) {
    StartDataCentre();
    const std::string other = "fedcba9876543210fedcba98";
    const struct {
        std::string hguid;
        std::string login;
    } computers[] = {{kHostSyncHguid, "demo@example.com"}, {other, "erin@example.com"}};
    for (const auto& computer : computers) {
        Control("POST", "localdc/accounts",
                "{\"email\": \"" + computer.login + "\", \"password\": \"pw\", \"hosts\": "
                "[{\"hguid\": \"" + computer.hguid + "\"}]}");
    }
    for (const auto& computer : computers) {
        SCOPED_TRACE(computer.login);
        WriteInstall("qvinstall.xml", "<contents hguid=\"" + computer.hguid +
                                          "\" cluster_num=\"100\" qvcaurl=\"https://ca100." +
                                          kQvDevelopmentDomain + "/\" />\n");
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvInfoManager::FreeCachedHguid();
        WriteBackupState();
        WriteSettings("online_hostname=\"pc\" qvlogin=\"" + computer.login + "\"");
        const size_t logged = log_.Text().size();

        const std::string reply = Exchange();

        EXPECT_NE(reply.find(" qvlogin=\"" + computer.login + "\""), std::string::npos) << reply;
        EXPECT_NE(ReadData("qvinfo.xml").find("qvlogin=\"" + computer.login + "\""),
                  std::string::npos);
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        EXPECT_EQ(computer.login, QvInfoManager::GetQvLogin().GetCStr());
        EXPECT_EQ(log_.Text().find("EMAIL_ADDR_CHANGED", logged), std::string::npos);
    }
}

TEST_F(QvSyncHostInfoTest, ChangedConsentPushesTheExtrasAndFetchesTheClientVersion) {
    StartDataCentre();
    WriteBackupState();
    SetHostInfo("qvgeoloc=true");
    Exchange();
    EXPECT_NE(std::string::npos,
              log_.Text().find("qvgeoloc changed from old: false, to new: true"));
    EXPECT_FALSE(StoredForHost("extras/qvbackup_state_extras.zip").empty());
    EXPECT_NE(std::string::npos, ReadData("qvupdates\\clientversion.xml").find("win32_version"));
}

// Every file a valid answer gives is written through a temporary file of the
// engine's own; one that cannot be put in place (another program holding it
// through every try) is logged, the others are written all the same, and the
// caller hears that the answer was not stored whole.
TEST_F(QvSyncHostInfoTest, AnAnswerWhoseFilesCannotAllBeWrittenIsNotReportedAsStored) {
    StartDataCentre();
    SetHostInfo("qvserver_time=1709210000000\nrollback_settings_history=uxe20240101000000_rb030d");
    const char* files[] = {kHostInfoName, kRecordName, "qvreports\\rollback_settings_hist_recent.txt",
                           "qvreports\\qvstat_timeoffsetmillis.txt"};
    for (const char* held : files) {
        SCOPED_TRACE(held);
        WriteBackupState();
        for (const char* file : files) {
            if (file != kHostInfoName) {
                std::remove(sandbox_.HostPath(std::string(kHostSyncDataDir) + file).c_str());
            }
        }
        const std::string heldName = std::string(held).substr(std::string(held).find('\\') + 1);
        QvString reply;
        bool stored = true;
        bool posted = false;
        {
            QvFaultyFileSystem faulty;
            faulty.FailMovesWhere(
                [&heldName](const std::string&, const std::string& to) {
                    return to.size() >= heldName.size() &&
                           to.compare(to.size() - heldName.size(), heldName.size(), heldName) == 0;
                },
                32);
            posted = DoHttpPostSyncHostInfo(QvString("false"), &reply, false, &stored);
        }
        EXPECT_TRUE(posted);
        EXPECT_TRUE(QvReplyResultIsTrue(&reply));
        EXPECT_FALSE(stored);
        for (const char* file : files) {
            if (file == held) {
                EXPECT_EQ(file == kHostInfoName ? "<contents qvgeoloc=\"false\" />\n" : "", ReadData(file));
            } else {
                EXPECT_FALSE(ReadData(file).empty()) << file;
            }
            EXPECT_EQ(sandbox_.TemporaryFilesBeside(std::string(kHostSyncDataDir) + file),
                      std::vector<std::string>())
                << file;
        }
        EXPECT_NE(std::string::npos,
                  log_.Text().find(" - could not write " + std::string(kHostSyncDataDir) + held +
                                   ", last error 32 (another program holds the file)"))
            << log_.Text();
    }
    // Nothing held: stored whole.
    WriteBackupState();
    QvString reply;
    bool stored = false;
    EXPECT_TRUE(DoHttpPostSyncHostInfo(QvString("false"), &reply, false, &stored));
    EXPECT_TRUE(stored);
}

TEST_F(QvSyncHostInfoTest, WithoutThePublicKeyNothingIsPosted) {
    StartDataCentre();
    WriteBackupState();
    std::remove(sandbox_.HostPath(std::string(kHostSyncInstallDir) + "userPub.pem").c_str());
    bool posted = true;
    Exchange("false", false, &posted);
    EXPECT_FALSE(posted);
    EXPECT_EQ("", StoredFormLines("sync_host_info"));
    EXPECT_NE(std::string::npos, log_.Text().find("could not read pubKeyFile: "));
}

}  // namespace
