// The backup-state extras against the local data centre, which decodes the
// encrypted archive and keeps it.
#include "hostsync/qvbackupstateextras.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hostsync/qvhostsync_test_support.h"
#include "qvfaultyfilesystem.h"
#include "upload/qvzip.h"

namespace {

constexpr char kStamp[] = "qvreports\\qvstat_lastpush_qv_extras.dat";
constexpr char kPushNow[] = "qvreports\\qvflag_push_qvextras.txt";
constexpr char kNote[] = "qvreports\\qvgeo_in_backupstate_extras.dat";
// Milliseconds, the unit of the stamp file and of Now(), so both can be added and subtracted
// directly.
constexpr int64_t kHour = 3600000;

class QvBackupStateExtrasTest : public QvHostSyncTest {
protected:
    // Writes the least a push needs plus a few optional members. There are no exclusion rules,
    // statistics or heartbeat, so tests that want those add them. The host information refuses the
    // geolocation consent, so a push after this set-up yields an "f_" note whose wireless part is
    // the first 15 characters of qvgeo.dat, "20240229101010_", and "withheld".
    void WriteSetUp() {
        WriteSettings("online_hostname=\"annspc\"");
        WriteData("qvvolumes.xml", "<contents lastAssignedQvVolShortId=\"001\" />\n");
        WriteData("qvbackup\\qvlastassignedfileid.dat", "1f3");
        WriteData("qvreports\\qvdc_synchostinfo.xml", "<contents qvgeoloc=\"false\" />\n");
        WriteData("qvreports\\qvgeo.dat", "20240229101010_00aabbccddee_00aabbccddef_0011");
    }
    // Looks at what the data centre holds now, not at the last call. An archive from an earlier
    // push keeps this true, so a test that checks several pushes in a row must delete the stored
    // copy in between.
    bool Pushed() { return !StoredForHost("extras/qvbackup_state_extras.zip").empty(); }
    // Reads the sandbox's clock. The tests compare a stamp with Now() for equality, which works
    // only while that clock stands still between the push and the check.
    int64_t Now() { return sandbox_.Clock().NowGmtMilliseconds(); }
};

TEST_F(QvBackupStateExtrasTest, PushSendsTheSetUpFilesEncrypted) {
    StartDataCentre();
    WriteSetUp();
    // The direct call does not go through the daily gate, so the flag is not needed to start this
    // push; it is here so that its deletion can be checked at the end.
    WriteData(kPushNow, "1");
    QvString reply;
    ASSERT_TRUE(DoHttpPostBackupStateExtrasToDatacenter(&reply));
    EXPECT_NE(std::string::npos, std::string(reply.GetCStr()).find("result=\"true\""));
    const std::string archive = StoredForHost("extras/qvbackup_state_extras.zip");
    // The data centre decrypted exactly the archive this computer kept.
    EXPECT_EQ(ReadData("qvbackup_state_extras.zip"), archive);
    // A zip keeps its entry names as plain text, so a search of the decrypted bytes finds them.
    // Entries carry the bare file name without "qvbackup" or "qvreports".
    for (const char* name : {"qvinfo.xml", "qvvolumes.xml", "qvlastassignedfileid.dat",
                             "qvdc_synchostinfo.xml", "qvgeo_in_backupstate_extras.dat"}) {
        EXPECT_NE(std::string::npos, archive.find(name)) << name;
    }
    // WriteSetUp wrote no heartbeat: a member that really does not exist is left out and the push
    // still succeeds, unlike one whose lookup or read fails.
    EXPECT_EQ(std::string::npos, archive.find("qvwarden_heartbeat.txt"));
    EXPECT_EQ(kQvBackupStateExtrasCheckValue, StoredField("extras", "qvchk"));
    // Without consent only the time of the scan leaves the computer.
    EXPECT_EQ("f_backupstate_extras_sent_20240229123456_wifi_seen_20240229101010_withheld",
              ReadData(kNote));
    EXPECT_FALSE(DataExists(kPushNow));
}

TEST_F(QvBackupStateExtrasTest, WirelessNoteFollowsTheConsent) {
    WriteSetUp();
    // Upper-case "TRUE" is consent, while a missing attribute or another word is not. With
    // consent, two characters of data count as "none"; without it, data shorter than 15 characters
    // is kept whole before "withheld", hence "shortwithheld".
    const struct {
        const char* consent;  // the host information's qvgeoloc, or null
        const char* data;     // qvgeo.dat, or null
        const char* wifi;
    } cases[] = {
        {"TRUE", "2024 0229\t1010_00aa", "2024x0229x1010_00aa"},
        {"true", "ab", "none"},
        {"true", nullptr, "none"},
        {nullptr, "20240229101010_00aabbccddee", "20240229101010_withheld"},
        {"no", "short", "shortwithheld"},
    };
    for (const auto& c : cases) {
        WriteData("qvreports\\qvdc_synchostinfo.xml",
                  c.consent == nullptr ? "<contents />"
                                       : std::string("<contents qvgeoloc=\"") + c.consent + "\" />");
        // Removes the previous row's data, so that the row with null data runs without the file
        // instead of reading "ab" again.
        std::remove(sandbox_.HostPath(std::string(kHostSyncDataDir) + "qvreports\\qvgeo.dat").c_str());
        if (c.data != nullptr) {
            WriteData("qvreports\\qvgeo.dat", c.data);
        }
        QvString note;
        ComposeWirelessNote(&note);
        // The first letter is enough to tell consent in this table; a new row with another word
        // starting with "t" would need a stricter test here.
        const bool consented = c.consent != nullptr && (c.consent[0] == 't' || c.consent[0] == 'T');
        EXPECT_EQ(std::string(consented ? "t" : "f") +
                      "_backupstate_extras_sent_20240229123456_wifi_seen_" + c.wifi,
                  note.GetCStr())
            << (c.consent ? c.consent : "no consent");
    }
    // The control panel's own listing takes precedence.
    WriteData("qvreports\\qvgeo_win32.dat", "from the location service");
    // The last row left "no" as the consent, which would cut the text to its first 15 characters.
    // qvgeo.dat still holds "short", so both listings exist and the note shows which one was
    // taken.
    WriteData("qvreports\\qvdc_synchostinfo.xml", "<contents qvgeoloc=\"true\" />");
    QvString note;
    ComposeWirelessNote(&note);
    EXPECT_NE(std::string::npos, std::string(note.GetCStr()).find("_wifi_seen_fromxthexlocationxservice"));
}

TEST_F(QvBackupStateExtrasTest, BodyIsFramedByTheTwoLengthsAndTheSeparator) {
    // The zero byte inside the archive shows that the body is built by length and not as a C
    // string, which would end after "zip".
    const unsigned char archive[] = {'z', 'i', 'p', 0, 1};
    unsigned char* body = ComposeBackupStateExtrasBody(archive, 5);
    ASSERT_NE(nullptr, body);
    // The header takes 12 + 12 + 8 = 32 bytes, so the five archive bytes end at 37. The explicit
    // length 5 keeps the zero byte in the expected text.
    EXPECT_EQ(std::string("qvx000000005qvy000000000bsbsbsbs") + std::string("zip\0\1", 5),
              std::string(reinterpret_cast<char*>(body), 37));
    // The buffer belongs to the caller and is released with free, not delete[].
    std::free(body);
}

TEST_F(QvBackupStateExtrasTest, WithoutSettingsNothingIsSent) {
    StartDataCentre();
    WriteSetUp();
    std::remove(sandbox_.HostPath(std::string(kHostSyncDataDir) + "qvinfo.xml").c_str());
    // Starts with old text so that the check for an empty reply proves the call cleared it.
    QvString reply("old");
    EXPECT_FALSE(DoHttpPostBackupStateExtrasToDatacenter(&reply));
    EXPECT_STREQ("", reply.GetCStr());
    EXPECT_FALSE(Pushed());
}

// The archive is the state another computer inherits: a file whose facts
// could not be had is never left out of it as if it were not there; nothing
// is sent, and the next push sends it whole.
TEST_F(QvBackupStateExtrasTest, AFileThatCouldNotBeLookedAtIsNeverLeftOutOfTheArchive) {
    StartDataCentre();
    WriteSetUp();
    QvString reply;
    {
        // The fault lives in this block only; the second push runs after it is gone, on the same
        // files.
        QvFaultyFileSystem faults;
        faults.FailFactsOf("qvlastassignedfileid.dat", 1);
        EXPECT_FALSE(DoHttpPostBackupStateExtrasToDatacenter(&reply));
    }
    EXPECT_FALSE(Pushed());
    ASSERT_TRUE(DoHttpPostBackupStateExtrasToDatacenter(&reply));
    EXPECT_NE(std::string::npos,
              StoredForHost("extras/qvbackup_state_extras.zip").find("qvlastassignedfileid.dat"));
}

// The archive is the set-up another computer inherits: a member that is
// there but cannot be read fails the push (an empty entry would hand that
// computer no exclusion rules, no volumes or a last id of nothing), nothing
// is stamped as pushed and the push-now flag stays. The push that goes
// through holds every member exactly as it is on disk.
TEST_F(QvBackupStateExtrasTest, AMemberThatCannotBeReadFailsThePushAndNothingIsStamped) {
    StartDataCentre();
    WriteSetUp();
    // Adds two optional members that WriteSetUp leaves out, so that the exclusion rules and a
    // statistics file take part in both the failing pushes and the final comparison.
    WriteData("qvexcluderules_editable.xml",
              "<qvexcluderules>\n<rule dir=\"C:\\Users\\Ann\\Videos\\\" />\n</qvexcluderules>\n");
    WriteData("qvreports\\qvstat_totalbackup.xml", "<contents numfiles=\"1234\" />\n");
    // A stamp 25 hours old opens the gate, so each round really tries to push, and its known text
    // shows afterwards whether anything was stamped.
    const std::string stamp = std::to_string(Now() - 25 * kHour);
    for (const char* member : {"qvexcluderules_editable.xml", "qvvolumes.xml",
                               "qvlastassignedfileid.dat", "qvstat_totalbackup.xml"}) {
        SCOPED_TRACE(member);
        WriteData(kStamp, stamp);
        WriteData(kPushNow, "1");
        {
            QvFaultyFileSystem faults;
            // Reads fail from the first byte on while the file itself still exists, which differs
            // from the failing lookup in the test before.
            faults.FailReadsOfAfterBytes(member, 0);
            PushBackupStateExtrasToDatacenter_IfNotBeenDoneIn24Hours();
        }
        EXPECT_FALSE(Pushed());
        EXPECT_EQ(stamp, ReadData(kStamp));
        EXPECT_TRUE(DataExists(kPushNow));
    }

    // Runs with the faults gone and with the stamp and flag that the last failed round left, so
    // this is the ordinary retry.
    PushBackupStateExtrasToDatacenter_IfNotBeenDoneIn24Hours();
    ASSERT_TRUE(Pushed());
    EXPECT_EQ(std::to_string(Now()), ReadData(kStamp));
    EXPECT_FALSE(DataExists(kPushNow));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\check\\extras.zip",
                                   StoredForHost("extras/qvbackup_state_extras.zip")));
    // The unzip works on files, so the stored bytes are first written into the sandbox and
    // unpacked there.
    const QvString archive("C:\\check\\extras.zip");
    const QvString unpacked("C:\\check\\unpacked");
    ASSERT_TRUE(QvZip::QvSimpleUnZipToDir(&archive, &unpacked));
    // Four files of WriteSetUp, the note the push composes, and the two added above. The raw
    // qvgeo.dat is not among them; the entry count below would show it if it were packed.
    const char* members[] = {"qvinfo.xml",
                             "qvexcluderules_editable.xml",
                             "qvvolumes.xml",
                             "qvbackup\\qvlastassignedfileid.dat",
                             "qvreports\\qvdc_synchostinfo.xml",
                             "qvreports\\qvgeo_in_backupstate_extras.dat",
                             "qvreports\\qvstat_totalbackup.xml"};
    for (const char* member : members) {
        const std::string relative = member;
        // For a name without a folder rfind gives npos, and npos + 1 wraps to 0, so "qvinfo.xml"
        // stays whole.
        const std::string name = relative.substr(relative.rfind('\\') + 1);
        const std::string onDisk = ReadData(relative);
        // Two empty texts would compare equal and prove nothing, so the file on disk must have
        // content first.
        ASSERT_FALSE(onDisk.empty()) << member;
        EXPECT_EQ(onDisk, sandbox_.ReadFile("C:\\check\\unpacked\\" + name)) << member;
    }
    size_t entries = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(sandbox_.HostPath("C:\\check\\unpacked"))) {
        entries += entry.is_regular_file() ? 1 : 0;
    }
    // The loop above finds missing or altered members; the count finds extra ones.
    EXPECT_EQ(std::size(members), entries);
}

TEST_F(QvBackupStateExtrasTest, RefusedPushLeavesTheFlagForTheNextTry) {
    StartDataCentre();
    WriteSetUp();
    WriteData(kPushNow, "1");
    // Only one request is refused, so the gate call further down reaches a working data centre.
    SetFault("api/upload_backup_state_extras:status=500,times=1");
    QvString reply;
    EXPECT_FALSE(DoHttpPostBackupStateExtrasToDatacenter(&reply));
    EXPECT_STREQ("", reply.GetCStr());
    EXPECT_TRUE(DataExists(kPushNow));
    // No stamp was written in this test and the flag is still there, so the gate lets the retry
    // through at once.
    PushBackupStateExtrasToDatacenter_IfNotBeenDoneIn24Hours();
    EXPECT_TRUE(Pushed());
    EXPECT_FALSE(DataExists(kPushNow));
    EXPECT_EQ(std::to_string(Now()), ReadData(kStamp));
}

TEST_F(QvBackupStateExtrasTest, DailyGateCountsADayEitherWay) {
    StartDataCentre();
    WriteSetUp();
    // A stamp exactly 24 hours old still holds the push back; 25 hours does not. A stamp 23 hours
    // ahead of the clock counts as recent too, the flag overrides a recent stamp, and text that is
    // no number counts as no recent push.
    const struct {
        std::string stamp;
        bool flag;
        bool pushes;
    } cases[] = {
        {std::to_string(Now() - 23 * kHour), false, false},
        {std::to_string(Now() + 23 * kHour), false, false},
        {std::to_string(Now() - 24 * kHour), false, false},
        {std::to_string(Now() - 23 * kHour), true, true},
        {std::to_string(Now() - 25 * kHour), false, true},
        {"  not a number ", false, true},
    };
    for (const auto& c : cases) {
        WriteData(kStamp, c.stamp);
        // No row has to remove the flag, because the one row that sets it pushes and the push
        // deletes it.
        if (c.flag) {
            WriteData(kPushNow, "1");
        }
        Control("DELETE", "localdc/faults", "");
        // Deletes the archive an earlier row may have stored; otherwise Pushed() would report that
        // one for a row that must not push.
        std::remove((dataCentre_.Storage() + "/ca/" + kHostSyncHguid +
                     "/extras/qvbackup_state_extras.zip")
                        .c_str());
        PushBackupStateExtrasToDatacenter_IfNotBeenDoneIn24Hours();
        EXPECT_EQ(c.pushes, Pushed()) << c.stamp << (c.flag ? " with flag" : "");
        // A gate that stays shut must leave the stamp's text as it was, not refresh it.
        EXPECT_EQ(c.pushes ? std::to_string(Now()) : c.stamp, ReadData(kStamp)) << c.stamp;
    }
}

}  // namespace
