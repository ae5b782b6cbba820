/*
 * Writes qvinfo.xml files into a sandbox, has QvInfoManager read them, and checks the one
 * process-wide record and what its callers make of it. That record, the cached folders and the
 * kept blocked-network answer all outlive a test, so the fixture clears them on both sides of each
 * one. The later tests also refuse opens of the file through QvFaultyFileSystem, which separates a
 * file that is missing from one that is there but cannot be read. Other tests cover the writer of
 * the identity element and the parser of the file set definitions.
 */
#include "settings/qvinfosettings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "net/qvnet.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"

// The reader's answer by name in failure messages.
void PrintTo(QvSettingsRead read, std::ostream* out) {
    // The enumerator's value is the index, so the names must stay in the order in which
    // QvSettingsRead declares its values. A new enumerator needs a name here too, or the lookup
    // runs past the array.
    static const char* const kNames[] = {"kRead", "kMissing", "kKeptEarlier", "kUnreadable"};
    *out << kNames[static_cast<int>(read)];
}

namespace {

// The reader is given no path, so the tests must put the file exactly where it looks for it.
constexpr char kSettings[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml";
// Both GUIDs are a "v" and 27 more characters, 28 in all. A value one character short is dropped
// by the reader, as the F: entry in the selected volumes test shows.
constexpr char kGuidC[] = "v000a1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kGuidE[] = "v001a1b2c3d4e5f6a7b8c9d0e1f3";

class QvInfoSettingsTest : public ::testing::Test {
protected:
    // Clears what an earlier test in the same process may have left, also one that does not use
    // this fixture. The install info is freed only here, not in TearDown.
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        QvUiUtil::FreeCachedInstallInfo();
        QvInfoManager::ForgetSettingsForTesting();
        QvInfoManager::ForgetBlockedNetworkAnswerForTesting();
    }
    void TearDown() override {
        QvFile::ForgetCachedFolders();
        QvInfoManager::ForgetSettingsForTesting();
        QvInfoManager::ForgetBlockedNetworkAnswerForTesting();
    }

    // A settings file whose "do_backup" element carries the given attributes.
    void WriteSettings(const std::string& doBackupAttributes, const std::string& more = "") {
        ASSERT_TRUE(sandbox_.WriteFile(
            kSettings,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
            "<myidentity online_hostname=\"box\" qvlogin=\"ann@example.com\" />\n"
            "<do_backup " +
                doBackupAttributes + " >\n</do_backup>\n" + more + "</contents>\n"));
    }
    // Uses EXPECT because an ASSERT cannot stand in a function that returns a value. The reference
    // is to the shared record itself, so the next read changes what the caller sees through it.
    QvInfoSettingsRecord& Read() {
        EXPECT_EQ(QvSettingsRead::kRead, QvInfoManager::ReadControlPanelSettings());
        return QvInfoManager::GetSettings();
    }
    // The user's settings: a size limit of 100 MB, E: selected, the network
    // "Home Net" blocked.
    void WriteUsersSettings() {
        // Each value differs from the start values (100 against 4000, one volume and one network
        // against none), so a test can tell a record that was kept from one that was reset.
        WriteSettings("max_filesize_mb=\"100\"",
                      std::string("<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") + kGuidE +
                          "\" mountPointPath=\"E:\\\" />\n</hard_drives_to_backup>\n"
                          "<qvblocked_network blocked_network_mac_addr=\"00:1a\" "
                          "blocked_network_name=\"Home Net\" />\n");
    }

    // As a member of the fixture it is built before SetUp and destroyed after TearDown, so the
    // caches are cleared while the sandbox still stands.
    QvSandbox sandbox_;
};

// Start values and the defaults for a file that lacks an attribute are two different sets:
// netAutoThrottle is true with no file, but false once a file without "net_auto_throttle" has been
// read.
TEST_F(QvInfoSettingsTest, MissingFileGivesStartValuesAndAReadFileItsDefaults) {
    ASSERT_EQ(QvSettingsRead::kMissing, QvInfoManager::ReadControlPanelSettings());
    // This and "read" below name the same record, so the start values have to be checked before
    // the second read.
    QvInfoSettingsRecord& start = QvInfoManager::GetSettings();
    EXPECT_TRUE(start.netAutoThrottle);
    EXPECT_EQ(7, start.numDaysWarnIfNoBackup);
    EXPECT_EQ(4000, start.maxFileSizeMb);
    EXPECT_EQ(1, start.numBackupThreads);
    // The record's own initializers leave both strings empty. With no file the reader still fills
    // them in, the login with "unknown" and the host name with some text.
    EXPECT_STREQ("unknown", start.qvlogin.GetCStr());
    EXPECT_FALSE(start.onlineHostname.IsEmpty());

    WriteSettings("");
    QvInfoSettingsRecord& read = Read();
    EXPECT_FALSE(read.netAutoThrottle);
    EXPECT_TRUE(read.allowNetworkTests);
    EXPECT_TRUE(read.backupOnBattery);
    EXPECT_EQ(50, read.netThrottle);
    EXPECT_EQ(1, read.numBackupThreads);
    EXPECT_STREQ("ann@example.com", read.qvlogin.GetCStr());
    EXPECT_STREQ("box", read.onlineHostname.GetCStr());
}

// One attribute text per row, with the value the record must then hold. An absent thread count
// gives 1, but a count of 0, 201 or "none" gives 8. A count of 12 stands without auto throttle and
// is cut to 8 with it. For the size limit "none" means 1000000000, while text that is no number
// falls back to 4000. Schedule names match only in lower case, so "Once_Per_Day" gives 0 and
// "once_per_day" gives 2.
TEST_F(QvInfoSettingsTest, ValueRules) {
    struct Case {
        std::string attributes;
        // A pointer to member lets each row name the field it checks, so one loop serves all the
        // int32_t fields. The bool fields need a table of their own below.
        int32_t QvInfoSettingsRecord::*field;
        int32_t expected;
    } cases[] = {
        {"num_backup_threads=\"12\" net_auto_throttle=\"true\"",
         &QvInfoSettingsRecord::numBackupThreads, 8},
        {"num_backup_threads=\"12\" net_auto_throttle=\"false\"",
         &QvInfoSettingsRecord::numBackupThreads, 12},
        {"num_backup_threads=\"0\"", &QvInfoSettingsRecord::numBackupThreads, 8},
        {"num_backup_threads=\"201\"", &QvInfoSettingsRecord::numBackupThreads, 8},
        {"num_backup_threads=\"none\"", &QvInfoSettingsRecord::numBackupThreads, 8},
        {"max_filesize_mb=\"none\"", &QvInfoSettingsRecord::maxFileSizeMb, 1000000000},
        {"max_filesize_mb=\"abc\"", &QvInfoSettingsRecord::maxFileSizeMb, 4000},
        {"max_filesize_mb=\"-5\"", &QvInfoSettingsRecord::maxFileSizeMb, -5},
        {"net_throttle=\"250\"", &QvInfoSettingsRecord::netThrottle, 250},
        {"backup_schedule_type=\"Once_Per_Day\"", &QvInfoSettingsRecord::backupScheduleCode, 0},
        {"backup_schedule_type=\"once_per_day\"", &QvInfoSettingsRecord::backupScheduleCode, 2},
        {"backup_schedule_type=\"only_when_click_backup_now\"",
         &QvInfoSettingsRecord::backupScheduleCode, 3},
        {"numdays_warn_if_no_backup=\"8\"", &QvInfoSettingsRecord::numDaysWarnIfNoBackup, 7},
        {"numdays_warn_if_no_backup=\"0\"", &QvInfoSettingsRecord::numDaysWarnIfNoBackup, 0},
        {"", &QvInfoSettingsRecord::backupStartHour, 0},
        {"backup_schedule_detail=\"22\"", &QvInfoSettingsRecord::backupStartHour, 22},
        {"backup_schedule_detail=\"none\"", &QvInfoSettingsRecord::backupStartHour, 0},
        {"", &QvInfoSettingsRecord::backupEndHour, -1},
        {"backup_schedule_end_hour=\"6\"", &QvInfoSettingsRecord::backupEndHour, 6},
        {"backup_schedule_end_hour=\"none\"", &QvInfoSettingsRecord::backupEndHour, -1},
    };
    // The record is not forgotten between rows, so each read runs over what the row before left.
    // After the start hour 22, the row with "none" must come back to 0, and after the end hour 6
    // to -1, which a reader that merely skipped such a value would fail.
    for (const Case& c : cases) {
        WriteSettings(c.attributes);
        EXPECT_EQ(c.expected, Read().*c.field) << c.attributes;
    }
    // An empty value is not the same as an absent one: allowNetworkTests is true without the
    // attribute but false when it is empty. For backupOnBattery "FALSE" counts in capitals, while
    // "no" is not taken as false and leaves the flag true.
    struct FlagCase {
        std::string attributes;
        bool QvInfoSettingsRecord::*field;
        bool expected;
    } flags[] = {
        {"allow_network_tests=\"True\"", &QvInfoSettingsRecord::allowNetworkTests, true},
        {"allow_network_tests=\"t\"", &QvInfoSettingsRecord::allowNetworkTests, true},
        {"allow_network_tests=\"\"", &QvInfoSettingsRecord::allowNetworkTests, false},
        {"backup_on_battery=\"FALSE\"", &QvInfoSettingsRecord::backupOnBattery, false},
        {"backup_on_battery=\"no\"", &QvInfoSettingsRecord::backupOnBattery, true},
    };
    for (const FlagCase& c : flags) {
        WriteSettings(c.attributes);
        EXPECT_EQ(c.expected, Read().*c.field) << c.attributes;
    }
    // The record keeps the number as written, as the 250 row above shows. The limit to 0 through
    // 100 is applied in GetNetThrottle, so 250 comes out as 100 and -3 as 0. Code that takes the
    // field directly gets the unlimited number.
    WriteSettings("net_throttle=\"250\"");
    Read();
    EXPECT_EQ(100, QvInfoManager::GetNetThrottle());
    WriteSettings("net_throttle=\"-3\"");
    Read();
    EXPECT_EQ(0, QvInfoManager::GetNetThrottle());
}

// Of six entries three remain. "E:" gains its backslash, and "e:\" is then the same mount point,
// so the first entry's GUID is kept. F: goes because its GUID has 27 characters, and the fourth
// entry because its mount point is empty. "G:/" already ends in a slash and stays as written. C:
// comes last in the file but first in the list, which shows the sorting.
TEST_F(QvInfoSettingsTest, SelectedVolumesAreCheckedDeduplicatedAndSorted) {
    WriteSettings(
        "",
        std::string("<hard_drives_to_backup>\n") + "<qvvolume qvVolumeGuid=\"" + kGuidE +
            "\" mountPointPath=\"E:\" />\n"
            "<qvvolume qvVolumeGuid=\"v002a1b2c3d4e5f6a7b8c9d0e1f4\" mountPointPath=\"e:\\\" />\n"
            "<qvvolume qvVolumeGuid=\"v003a1b2c3d4e5f6a7b8c9d0e1f\" mountPointPath=\"F:\\\" />\n"
            "<qvvolume qvVolumeGuid=\"v004a1b2c3d4e5f6a7b8c9d0e1f5\" mountPointPath=\"\" />\n"
            "<qvvolume qvVolumeGuid=\"v005a1b2c3d4e5f6a7b8c9d0e1f6\" mountPointPath=\"G:/\" />\n"
            "<qvvolume qvVolumeGuid=\"" +
            kGuidC + "\" mountPointPath=\"C:\\\" />\n</hard_drives_to_backup>\n");
    QvVolumeInfoList& volumes = Read().selectedVolumes;
    ASSERT_EQ(3, volumes.GetCount());
    EXPECT_STREQ("C:\\", volumes.GetAt(0)->mountPointPath->GetCStr());
    EXPECT_STREQ("E:\\", volumes.GetAt(1)->mountPointPath->GetCStr());
    EXPECT_STREQ(kGuidE, volumes.GetAt(1)->volumeGuid);
    EXPECT_STREQ("G:/", volumes.GetAt(2)->mountPointPath->GetCStr());
    // The reader takes these entries from the file alone and does not look at the attached
    // volumes. Each one is therefore marked as not connected and carries the placeholder host
    // GUID, the value of kQvNineHostGuid, until GetVolumesSelectedForBackup joins the two.
    for (int i = 0; i < volumes.GetCount(); ++i) {
        EXPECT_TRUE(volumes.GetAt(i)->volumeIsSelectedForBackup);
        EXPECT_FALSE(volumes.GetAt(i)->volumeIsCurrentlyConnected);
        EXPECT_STREQ("gm", volumes.GetAt(i)->typeOfVolumeTwoCharCode);
        EXPECT_STREQ("999999999999999999999999", volumes.GetAt(i)->associatedHostGuid);
    }
}

TEST_F(QvInfoSettingsTest, SelectedVolumesJoinTheAttachedOnes) {
    // C: is attached and carries the identity; E: is not attached.
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume(
        "C:\\", kGuidC, "abcdefabcdefabcdefabcdef", nullptr));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\a.txt", "x"));
    WriteSettings("", std::string("<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") + kGuidC +
                          "\" mountPointPath=\"C:\\\" />\n<qvvolume qvVolumeGuid=\"" + kGuidE +
                          "\" mountPointPath=\"E:\\\" />\n</hard_drives_to_backup>\n");
    Read();
    QvVolumeInfoList joined;
    // C: takes its size and host GUID from the attached volume in place of the placeholder. E: is
    // not attached but must stay in the list, with only what the settings say of it.
    QvInfoManager::GetVolumesSelectedForBackup(&joined);
    ASSERT_EQ(2, joined.GetCount());
    EXPECT_TRUE(joined.GetAt(0)->volumeIsCurrentlyConnected);
    EXPECT_GT(joined.GetAt(0)->numBytesTotalOnVolume, 0);
    EXPECT_STREQ("abcdefabcdefabcdefabcdef", joined.GetAt(0)->associatedHostGuid);
    EXPECT_FALSE(joined.GetAt(1)->volumeIsCurrentlyConnected);
    EXPECT_STREQ("gm", joined.GetAt(1)->typeOfVolumeTwoCharCode);
}

// The scratch GUID starts with "x" instead of "v" and the mount point is empty, so both fall back,
// to kQvZeroVolumeGuid and to C:\. Of the networks only "home" remains: the first has a
// one-character address and the third has no name.
TEST_F(QvInfoSettingsTest, ScratchVolumeAndBlockedNetworks) {
    WriteSettings(
        "",
        "<scratch_drive scratch_mountpoint=\"\" scratch_vol_guid=\"x001a1b2c3d4e5f6a7b8c9d0e1f2\" "
        "/>\n"
        "<qvblocked_network blocked_network_mac_addr=\"a\" blocked_network_name=\"cafe\" />\n"
        "<qvblocked_network blocked_network_mac_addr=\"aa:bb\" blocked_network_name=\"home\" />\n"
        "<qvblocked_network blocked_network_mac_addr=\"cc:dd\" blocked_network_name=\"\" />\n");
    Read();
    QvVolumeInfo scratch;
    QvInfoManager::GetScratchVolumeInfo(&scratch);
    EXPECT_STREQ("v000000000000000000000000000", scratch.volumeGuid);
    EXPECT_STREQ("C:\\", scratch.mountPointPath->GetCStr());
    QvStringVector names;
    QvStringVector addresses;
    QvInfoManager::GetBlockedNetworkLists(&names, &addresses);
    // A dropped network must leave both lists at once, since name and address belong together only
    // by their index.
    ASSERT_EQ(1, names.GetCount());
    EXPECT_STREQ("home", names.GetAt(0)->GetCStr());
    EXPECT_STREQ("aa:bb", addresses.GetAt(0)->GetCStr());
}

// The clock counts milliseconds. The second call comes 10 seconds after the first and uses the
// kept answer, the third comes after 31 seconds and reads the file again.
TEST_F(QvInfoSettingsTest, BlockedNetworkAnswerIsKeptForThirtySeconds) {
    WriteSettings(
        "",
        "<qvblocked_network blocked_network_mac_addr=\"aa:bb\" blocked_network_name=\"home\" />\n");
    EXPECT_FALSE(QvInfoManager::WeAreOnBlockedNetwork());  // no wireless adapter here
    WriteSettings("");
    // This is set only in memory, so it lasts exactly until the next read puts the file's login
    // over it. That makes a re-read visible without counting file opens.
    QvInfoManager::GetSettings().qvlogin.Set("marker");
    sandbox_.Clock().Advance(10000);
    QvInfoManager::WeAreOnBlockedNetwork();
    EXPECT_STREQ("marker", QvInfoManager::GetSettings().qvlogin.GetCStr());  // not re-read
    sandbox_.Clock().Advance(21000);
    QvInfoManager::WeAreOnBlockedNetwork();
    EXPECT_STREQ("ann@example.com", QvInfoManager::GetSettings().qvlogin.GetCStr());
}

// The old element spans two lines and is replaced as a whole by one line, while the text around it
// has to stay the same to the byte.
TEST_F(QvInfoSettingsTest, IdentityWriterEscapesAndReplacesOnlyTheElement) {
    ASSERT_TRUE(
        sandbox_.WriteFile(kSettings,
                           "<contents>\n<myidentity online_hostname=\"old\"\n   qvlogin=\"x\" />\n"
                           "<other a=\"1\" />\n</contents>\n"));
    Read();
    // The writer takes the host name from the record but the login from its argument, so the name
    // has to be set here before the call.
    QvInfoManager::GetSettings().onlineHostname.Set("Ann's \"box\" & <co>");
    QvString login("bob&sue@example.com");
    ASSERT_TRUE(SaveUsernamePasswordIntoQvInfoXml(&login));
    EXPECT_EQ(
        "<contents>\n<myidentity online_hostname=\"Ann&apos;s &quot;box&quot; &amp; &lt;co&gt;\" "
        "qvlogin=\"bob&amp;sue@example.com\" />\n<other a=\"1\" />\n</contents>\n",
        sandbox_.ReadFile(kSettings));
    // A successful save also puts the login into the record, in its plain form and not the escaped
    // one. The read that follows shows that the reader undoes the escaping of the host name.
    EXPECT_STREQ("bob&sue@example.com", QvInfoManager::GetQvLogin().GetCStr());
    Read();
    EXPECT_STREQ("Ann's \"box\" & <co>", QvInfoManager::GetSettings().onlineHostname.GetCStr());

    // Without a "myidentity" element there is nothing to replace. The call then answers false and
    // leaves the file alone; it does not add the element.
    ASSERT_TRUE(sandbox_.WriteFile(kSettings, "<contents>\n</contents>\n"));
    EXPECT_FALSE(SaveUsernamePasswordIntoQvInfoXml(&login));
    EXPECT_EQ("<contents>\n</contents>\n", sandbox_.ReadFile(kSettings));
}

// The file holds 153 definitions: "Empty", set0 through set150, and one without a name. The count
// stops at 150, so the definitions beyond that are left out and the call still succeeds.
TEST_F(QvInfoSettingsTest, FileSetDefinitions) {
    std::string sets;
    for (int i = 0; i < 151; ++i) {
        sets +=
            "<filesetdef filesetname=\"set" + std::to_string(i) + "\" extensions=\"DOC,Txt\" />\n";
    }
    sets += "<filesetdef extensions=\"x\" />\n";
    WriteSettings("", "<filesetdef filesetname=\"Empty\" extensions=\"\" />\n" + sets);
    QvStringVector slots[kQvMaxFileSets];
    int count = 0;
    QvString path(kSettings);
    ASSERT_TRUE(GetAllFileSetDefsFromQvInfoFile(&path, slots, &count));
    EXPECT_EQ(150, count);
    // A slot holds the set's name first and then its extensions in lower case. A set without
    // extensions is kept with its name alone, and "DOC,Txt" makes three entries together with the
    // name.
    ASSERT_EQ(1, slots[0].GetCount());
    EXPECT_STREQ("Empty", slots[0].GetAt(0)->GetCStr());
    ASSERT_EQ(3, slots[1].GetCount());
    EXPECT_STREQ("set0", slots[1].GetAt(0)->GetCStr());
    EXPECT_STREQ("doc", slots[1].GetAt(1)->GetCStr());
    EXPECT_STREQ("txt", slots[1].GetAt(2)->GetCStr());
}

}  // namespace

// What a read answers, and what the record then holds, after the reads
// before it: a settings file the disk refuses (every open fails, through
// all the reader's tries) never puts start values in place of settings read
// before; never read, it gives start values and says so.
// Every part of the record comes from the one read of the file: a later
// read refused would leave out the excluded folders while the rest was read,
// and Preferences would write the folders back without them.
TEST_F(QvInfoSettingsTest, ExcludedFoldersComeFromTheOneReadOfTheFile) {
    ASSERT_TRUE(sandbox_.WriteFile(
        kSettings,
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
        "<do_backup max_filesize_mb=\"100\" >\n"
        "<qvdirfilter dir=\"E:\\Private\\\" whichfiles=\"none\" />\n"
        "</do_backup>\n</contents>\n"));
    QvFaultyFileSystem faults;
    // Lets the first open of the file through and refuses the ones after it. A reader that opened
    // the file a second time for the filters would get the size limit of 100 but no excluded
    // folder.
    faults.FailOpensAfter(1, 1000, 5, "qvinfo.xml");
    ASSERT_EQ(QvSettingsRead::kRead, QvInfoManager::ReadControlPanelSettings());
    const QvInfoSettingsRecord& read = QvInfoManager::GetSettings();
    EXPECT_EQ(100, read.maxFileSizeMb);
    ASSERT_EQ(1, read.excludedFolders.GetCount());
    EXPECT_STREQ("e:\\private\\", read.excludedFolders.GetAt(0)->GetCStr());

    // The filters read on their own: a file that could not be read gives
    // no filters and says so, never an empty set of them.
    faults.FailOpens(1000, 5, "qvinfo.xml");
    std::vector<QvHashTable*> records(kQvMaxDirFilters, nullptr);
    // Starts at -1 so that the 0 checked below can only have come from the call.
    int count = -1;
    EXPECT_FALSE(QvInfoManager::ParseQvInfoForFilesToWatch(records.data(), &count, nullptr));
    EXPECT_EQ(0, count);
}

// Each case is a series of reads, and only the last answer and the record after it are judged. A
// refused read keeps what the last good read gave, but a missing file resets the record. After
// present, missing, refused there is thus nothing left to keep, and the answer is kUnreadable with
// the start value 4000, not kKeptEarlier with 100.
TEST_F(QvInfoSettingsTest, TheReaderSaysWhatTheRecordHolds) {
    // kRefused leaves a complete file on the disk and fails every try to open it, which must not
    // be taken for kMissing. kRefusedOnce fails a single open, so the reader's next try succeeds
    // within the same call.
    enum class File { kUsers, kOther, kMissing, kRefused, kRefusedOnce };
    struct Case {
        const char* name;
        std::vector<File> files;  // one read each, the last one judged
        QvSettingsRead answer;
        int32_t maxFileSizeMb;
        int selectedVolumes;
    } cases[] = {
        {"present", {File::kUsers}, QvSettingsRead::kRead, 100, 1},
        {"missing", {File::kMissing}, QvSettingsRead::kMissing, 4000, 0},
        {"refused on the first read", {File::kRefused}, QvSettingsRead::kUnreadable, 4000, 0},
        {"refused once, then read", {File::kRefusedOnce}, QvSettingsRead::kRead, 100, 1},
        {"refused on a re-read", {File::kUsers, File::kRefused}, QvSettingsRead::kKeptEarlier,
         100, 1},
        {"refused twice after a read", {File::kUsers, File::kRefused, File::kRefused},
         QvSettingsRead::kKeptEarlier, 100, 1},
        {"refused after a change was read", {File::kUsers, File::kOther, File::kRefused},
         QvSettingsRead::kKeptEarlier, 250, 0},
        {"refused after the file went missing", {File::kUsers, File::kMissing, File::kRefused},
         QvSettingsRead::kUnreadable, 4000, 0},
        {"missing after a read", {File::kUsers, File::kMissing}, QvSettingsRead::kMissing, 4000,
         0},
        {"read again after a refused re-read", {File::kUsers, File::kRefused, File::kOther},
         QvSettingsRead::kRead, 250, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Done once for each case and not for each read, since the reads of one case must build on
        // each other.
        QvInfoManager::ForgetSettingsForTesting();
        QvSettingsRead answer = QvSettingsRead::kRead;
        for (File file : c.files) {
            // Made anew for each read, so a refusal ends with its own round. The last case needs
            // this: its third read has to succeed after a refused second one.
            QvFaultyFileSystem faults;
            switch (file) {
                case File::kUsers:
                    WriteUsersSettings();
                    break;
                case File::kOther:
                    WriteSettings("max_filesize_mb=\"250\"");
                    break;
                case File::kMissing:
                    ASSERT_TRUE(QvFile::ForceDeleteFile(kSettings)) << c.name;
                    break;
                case File::kRefused:
                    WriteUsersSettings();
                    faults.FailOpens(1000, 5, "qvinfo.xml");
                    break;
                case File::kRefusedOnce:
                    WriteUsersSettings();
                    faults.FailOpens(1, 5, "qvinfo.xml");
                    break;
            }
            answer = QvInfoManager::ReadControlPanelSettings();
        }
        EXPECT_EQ(c.answer, answer);
        const QvInfoSettingsRecord& record = QvInfoManager::GetSettings();
        EXPECT_EQ(c.maxFileSizeMb, record.maxFileSizeMb);
        EXPECT_EQ(c.selectedVolumes, record.selectedVolumes.GetCount());
        // Only the user's settings hold a volume or a network, so the two counts go together. The
        // other file, with its limit of 250, has neither, and a 1 here would be left over from an
        // earlier read.
        EXPECT_EQ(c.selectedVolumes == 1 ? 1 : 0, record.blockedNetworkNames.GetCount());
    }
}

// The callers that decide on the settings: a re-read the disk refuses in the
// middle of a run keeps the user's choices in force (the volumes whose file
// lists are taken, the size limit, the blocked networks); settings never
// read decide nothing.
TEST_F(QvInfoSettingsTest, DecidingCallersKeepTheRecordOnARefusedReread) {
    // The file list of E:, the one volume the user's settings select. Its name carries the GUID
    // that the first caller's check looks for.
    const std::string list = std::string("C:\\ProgramData\\Quorvane\\qvdata\\qvscanners\\") +
                             kGuidE + "_e____filelist.dat";
    ASSERT_TRUE(sandbox_.WriteFile(list, "# GmtMillisThisListWasStarted: 0\n"));
    // Describes an adapter connected to "Home Net", the network the user's settings block. Its
    // address starts with 00-1A, against "00:1a" in the settings.
    std::ofstream(sandbox_.Root() + "/wireless.json") << R"({"interfaces": [
      {"guid": "{11111111-2222-3333-4444-555555555555}", "connected": true, "profile": "Home Net",
       "connected_bssid": "00-1A-2B-3C-4D-5E", "scan": "complete", "access_points": []}]})";
    // Anything loaded of the wireless library before this point would not know the adapter just
    // described.
    QvNet::ForgetWlanLibraryForTesting();
    WriteUsersSettings();
    struct Caller {
        const char* name;
        std::function<void(bool everRead)> decide;
    } callers[] = {
        {"the file lists of the selected volumes",
         [&](bool everRead) {
             QvStringVector lists;
             if (everRead) {
                 ASSERT_TRUE(QvUiUtil::GetVecOf_SelForBackup_PerVolumeGuidFileList(&lists));
                 ASSERT_EQ(1, lists.GetCount());
                 EXPECT_NE(std::string::npos,
                           std::string(lists.GetAt(0)->GetCStr()).find(kGuidE));
             } else {
                 // With settings never read the call has to fail, not just return an empty list,
                 // which would look like a user who selected no volumes.
                 EXPECT_FALSE(QvUiUtil::GetVecOf_SelForBackup_PerVolumeGuidFileList(&lists));
                 EXPECT_EQ(0, lists.GetCount());
             }
         }},
        {"the size limit",
         [&](bool everRead) {
             const QvSettingsRead read = QvInfoManager::ReadControlPanelSettings();
             if (everRead) {
                 EXPECT_EQ(QvSettingsRead::kKeptEarlier, read);
                 EXPECT_EQ(100, QvInfoManager::GetSettings().maxFileSizeMb);
             } else {
                 EXPECT_EQ(QvSettingsRead::kUnreadable, read);
             }
         }},
        {"the blocked networks",
         [&](bool) {
             // Known or not, the blocked network is not used.
             QvInfoManager::ForgetBlockedNetworkAnswerForTesting();
             // The answer is kept for 30 seconds and the clock does not move here, so without
             // forgetting it the second round would only repeat the first. With settings never
             // read the answer is still true: not knowing counts as blocked.
             EXPECT_TRUE(QvInfoManager::WeAreOnBlockedNetwork());
         }},
    };
    for (const Caller& caller : callers) {
        for (bool everRead : {true, false}) {
            SCOPED_TRACE(std::string(caller.name) + (everRead ? ", read before" : ", never read"));
            // The order matters: forget, then one good read if the round wants it, and only then
            // refuse the file. Forgetting makes the "never read" round start without the settings
            // of the round before.
            QvInfoManager::ForgetSettingsForTesting();
            if (everRead) {
                ASSERT_EQ(QvSettingsRead::kRead, QvInfoManager::ReadControlPanelSettings());
            }
            QvFaultyFileSystem faults;
            faults.FailOpens(1000, 5, "qvinfo.xml");
            caller.decide(everRead);
        }
    }
    // Later tests count on having no wireless adapter, as the thirty seconds test does, so the
    // library loaded here must not stay.
    QvNet::ForgetWlanLibraryForTesting();
}
