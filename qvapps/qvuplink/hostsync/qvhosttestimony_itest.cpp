// The host testimony against the local data centre: the document, the
// posted form, the local copies and the full cycle's summary line.
#include "hostsync/qvhosttestimony.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "hostsync/qvhostsync_test_support.h"
#include "qvversion.h"
#include "text/qvutil.h"

namespace {

constexpr char kVolumeC[] = "v001aaaaaaaaaaaaaaaaaaaaaaaa";
constexpr char kVolumeE[] = "v002bbbbbbbbbbbbbbbbbbbbbbbb";

// Adds to the base fixture a known backup state on disk and the document expected from it. The
// figures written here and the stored fixture document belong together: changing a number in one
// breaks the comparison unless the other follows.
class QvHostTestimonyTest : public QvHostSyncTest {
protected:
    // C: selected and backed up in part; E: known from the volume list only.
    void WriteBackupState() {
        WriteData("qvinfo.xml",
                  std::string("<contents>\n<myidentity online_hostname=\"annspc\" "
                              "qvlogin=\"ann@example.com\" />\n<qvvolume qvVolumeGuid=\"") +
                      kVolumeC + "\" mountPointPath=\"C:\\\" />\n</contents>\n");
        // Must come after qvinfo.xml is written, because the testimony can fall back on settings
        // from an earlier read. Reading now puts this test's file in force. The result is dropped,
        // since a failed read would show in the tests' own checks.
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        // The paths are the hex of their characters: 43 3a 5c is "C:\" and 45 3a 5c is "E:\". Only
        // E carries byte counts here, and they add up: 100 free and 200 used make 300.
        WriteData("qvvolumes.xml",
                  std::string("<contents lastAssignedQvVolShortId=\"002\">\n<qvvolume "
                              "qvVolumeGuid=\"") +
                      kVolumeC + "\" mountPointPathHex=\"433a5c\" typeOfVolumeTwoCharCode=\"gm\" />\n"
                      "<qvvolume qvVolumeGuid=\"" + kVolumeE +
                      "\" mountPointPathHex=\"453a5c\" typeOfVolumeTwoCharCode=\"em\" "
                      "numBytesFreeOnVolume=\"100\" numBytesUsedOnVolume=\"200\" "
                      "numBytesTotalOnVolume=\"300\" />\n</contents>\n");
        // The overall totals are larger than C's share (1000 files against 900), so a document
        // that mixed up the two levels would not match.
        WriteData("qvreports\\qvstat_totalbackup.xml",
                  std::string("<contents>\n<totals totnumfilesforbackup=\"1000\" "
                              "totnumbytesforbackup=\"5000000\" />\n<qvvolume qvVolumeGuid=\"") +
                      kVolumeC + "\" pervol_sel_for_backup_numfiles=\"900\" "
                      "pervol_sel_for_backup_numbytes=\"4500000\" />\n</contents>\n");
        // Same pattern for what is left: 250 files overall, 200 of them on C. Both statistics
        // files are needed before anything is composed.
        WriteData("qvreports\\qvstat_remainingbackup.xml",
                  std::string("<contents>\n<remaining remainingnumfilesforbackup=\"250\" "
                              "remainingnumbytesforbackup=\"1000000\" />\n<qvvolume "
                              "qvVolumeGuid=\"") +
                      kVolumeC + "\" pervol_remaining_files_numfiles=\"200\" "
                      "pervol_remaining_files_numbytes=\"800000\" />\n</contents>\n");
        // The volume's last upload is given as date digits, the overall one below as milliseconds.
        // Both are the same moment: 1709201234000 is 2024-02-29 10:07:14 GMT.
        WriteData(std::string("qvlogs\\qvreports_lastfilestransmitted\\qvstat_pervol_") + kVolumeC +
                      "_latest_file.xml",
                  "<contents>\n<lastfile_transmitted gmt_date=\"20240229100714\" />\n</contents>\n");
        WriteData("qvlogs\\qvreports_lastfilestransmitted\\qvstat_lastfile_transmitted.xml",
                  "<contents>\n<lastfile_transmitted gmt_millis=\"1709201234000\" />\n</contents>\n");
        // The rows are out of date order, and the last holds its figure as element text instead of
        // in a zbytes attribute, so the expected document also pins down how such rows are
        // handled.
        WriteData("qvreports\\zbytes_history.xml",
                  "<contents>\n<one_zbyte_stat date=\"20240101\" zbytes=\"5\" />\n"
                  "<one_zbyte_stat date=\"20240201\" zbytes=\"7\" />\n"
                  "<one_zbyte_stat date=\"20231201\">7</one_zbyte_stat>\n</contents>\n");
    }

    // The document with the volumes' byte counts (the host's own) as "#".
    static std::string WithoutHostCounts(std::string document) {
        // $1 keeps the whole attribute name, so numBytesFreeOnVolume="100" becomes
        // numBytesFreeOnVolume="#". At least one digit is required: an empty or negative count
        // stays as it is and fails the comparison.
        return std::regex_replace(
            document, std::regex("(numBytes(Free|Used|Total)OnVolume)=\"[0-9]+\""), "$1=\"#\"");
    }

    static std::string ExpectedDocument() {
        std::string document = HostSyncFixture("host_testimony.xml");
        // 9 is the length of "@VERSION@". Only the first occurrence is replaced, and without the
        // placeholder find returns npos and replace throws std::out_of_range.
        document.replace(document.find("@VERSION@"), 9, kQvClientVersion);
        return document;
    }
};

TEST_F(QvHostTestimonyTest, DocumentReportsTotalsStatisticsAndEveryVolume) {
    WriteBackupState();
    QvString document;
    ASSERT_TRUE(ComposeHostTestimonyDocument(&document));
    EXPECT_EQ(ExpectedDocument(), WithoutHostCounts(document.GetCStr()));
}

TEST_F(QvHostTestimonyTest, PrivateKeyHidesTheMountPoints) {
    WriteBackupState();
    // Written after the common state, this flag is the only difference from the previous test, so
    // the changed names come from it alone.
    WriteData("qvreports\\qvflag_user_has_priv_encr_key.txt", "true");
    QvString document;
    ASSERT_TRUE(ComposeHostTestimonyDocument(&document));
    const std::string text = document.GetCStr();
    QvString drive1, drive2;
    // 7 counts the characters without the terminating zero. The searches below leave out the
    // closing quote, so they match the start of the attribute's value.
    QvUtil::HexEncode("Drive_1", 7, &drive1);
    QvUtil::HexEncode("Drive_2", 7, &drive2);
    EXPECT_NE(std::string::npos, text.find(std::string("mountPointNameHex=\"") + drive1.GetCStr()));
    EXPECT_NE(std::string::npos, text.find(std::string("mountPointNameHex=\"") + drive2.GetCStr()));
    EXPECT_EQ(std::string::npos, text.find("mountPointNameHex=\"433a5c\""));
}

TEST_F(QvHostTestimonyTest, PostedFormIsTheFlatDocumentWithItsSha1) {
    // The line breaks go, but the space before <b/> stays, because trimming touches only the ends.
    // What remains is "<a> <b/></a>", 12 characters, the length hashed below.
    QvString document("<a>\r\n <b/>\n</a>\n\n");
    QvString posted;
    FlattenHostTestimony(document, &posted);
    QvString sha1;
    QvUtil::Sha1HexOfBuffer("<a> <b/></a>", 12, &sha1);
    EXPECT_EQ(std::string("<a> <b/></a>_zxqj_end_sha1_") + sha1.GetCStr() + "_zxqk_end_testify_",
              posted.GetCStr());
}

TEST_F(QvHostTestimonyTest, CycleRefreshesAnOldTokenThenPostsTheTestimony) {
    StartDataCentre();
    WriteBackupState();
    // Counting from 0, characters 3 to 16 of the token are 20240101000000, the start of 1 January
    // 2024, which must be more than a day old on the engine's clock for the exchange to run.
    WriteData("qvreports\\qvdc_synchostinfo.xml",
              "<contents qvgeoloc=\"false\" qv_auth_token=\"qvt20240101000000_0123\" />\n");
    QvString summary;
    EXPECT_TRUE(DoFullHostTestimonyCommunicationToServer(&summary));
    const std::string text = summary.GetCStr();
    // Position 0 means the summary starts with this text. The spelling is part of the output and
    // must match letter for letter.
    EXPECT_EQ(0u, text.find("DoFullHostTestimonyCommicationToServer processId="));
    EXPECT_NE(std::string::npos, text.find(" - TRUE:<host_testimony_reply result=\"true\""));
    // The old token was refreshed by an exchange first.
    EXPECT_NE(std::string::npos, log_.Text().find("TRUE:call_to_DoHttpPostSyncHostInfo succeeded8"));
    EXPECT_FALSE(StoredFormLines("sync_host_info").empty());
    // What arrived is the flat document with its trailer; the local copies
    // hold both.
    QvString posted;
    // The saved document still has its line feeds. Flattening is repeatable, so doing it again
    // must give exactly the text the data centre stored, SHA-1 included.
    FlattenHostTestimony(QvString(ReadData("qvreports\\qvhost_testimony_x.xml").c_str()), &posted);
    EXPECT_EQ(posted.GetCStr(), StoredForHost("host_testimony/testimony.xml"));
    EXPECT_EQ(kQvHostTestimonyCheckValue, StoredField("host_testimony", "qvchk"));
    const std::string info = ReadData("qvreports\\qvhost_testimony_i.txt");
    EXPECT_EQ(0u, info.find("URL_TO_POST_TO: https://ca100.quorvane.dev/api/host_testimony\n\n"
                            "FLAT_XML: "));
    EXPECT_NE(std::string::npos, info.find("\nHTTP_POST_RESULTS: SUCCESS - XML_RESULT: \n"
                                           "<host_testimony_reply result=\"true\""));
}

TEST_F(QvHostTestimonyTest, FreshTokenNeedsNoExchange) {
    StartDataCentre();
    WriteBackupState();
    // The token's time is 2024-02-28 12:34:56. It counts as fresh only while the engine's clock is
    // no more than a day past that, so this value and the test clock have to move together.
    WriteData("qvreports\\qvdc_synchostinfo.xml",
              "<contents qv_auth_token=\"qvt20240228123456_0123\" />\n");
    QvString summary;
    EXPECT_TRUE(DoFullHostTestimonyCommunicationToServer(&summary));
    // An empty record means that no host information exchange reached the data centre. The token
    // posted must then be the one from the file, unchanged.
    EXPECT_EQ("", StoredFormLines("sync_host_info"));
    EXPECT_EQ("qvt20240228123456_0123", StoredField("host_testimony", "qv_auth_token"));
}

TEST_F(QvHostTestimonyTest, MissingStatisticsSendNothing) {
    StartDataCentre();
    WriteBackupState();
    // Removed after the common state is written, which leaves the totals file in place, so the
    // failure comes from the second statistics file alone.
    std::remove(sandbox_.HostPath(std::string(kHostSyncDataDir) +
                                  "qvreports\\qvstat_remainingbackup.xml")
                    .c_str());
    // The old content shows that a failed call empties the reply instead of leaving it untouched.
    QvString reply("old");
    EXPECT_FALSE(DoHttpPostHostTestimony(&reply));
    EXPECT_STREQ("", reply.GetCStr());
    EXPECT_EQ("", StoredFormLines("host_testimony"));
    EXPECT_NE(std::string::npos, log_.Text().find("returning because file_B did not exist: "));
    QvString summary;
    EXPECT_FALSE(DoFullHostTestimonyCommunicationToServer(&summary));
    // The full cycle turns that empty reply into a reason of its own, which keeps "nothing to
    // report" apart from a refused post.
    EXPECT_NE(std::string::npos, std::string(summary.GetCStr())
                                     .find(" - FALSE:http_post_err_no_xml_to_report"));
}

TEST_F(QvHostTestimonyTest, RefusedPostIsReportedWithTheAnswer) {
    StartDataCentre();
    WriteBackupState();
    // With a fresh token the cycle goes straight to the testimony, so the failure seen below is
    // that of the post.
    WriteData("qvreports\\qvdc_synchostinfo.xml",
              "<contents qv_auth_token=\"qvt20240228123456_0123\" />\n");
    // Set once for both calls below: the direct post and the one made by the full cycle each have
    // to meet the 503.
    SetFault("api/host_testimony:status=503");
    QvString reply;
    EXPECT_FALSE(DoHttpPostHostTestimony(&reply));
    EXPECT_STREQ("ERROR:POST_XML_TO_DATACENTER_FAILED_CHECK_qvuplink_LOGS", reply.GetCStr());
    // The local copy is kept after a failed post too, with the failure recorded as its outcome.
    EXPECT_NE(std::string::npos,
              ReadData("qvreports\\qvhost_testimony_i.txt").find("\nHTTP_POST_RESULTS: FAILED - "));
    QvString summary;
    EXPECT_FALSE(DoFullHostTestimonyCommunicationToServer(&summary));
    // The cycle passes the post's error text on behind its own prefix. Only the beginning of that
    // text is compared here; the whole of it is checked above.
    EXPECT_NE(std::string::npos,
              std::string(summary.GetCStr())
                  .find(" - FALSE:with_xml_report: ERROR:POST_XML_TO_DATACENTER_FAILED"));
}

}  // namespace
