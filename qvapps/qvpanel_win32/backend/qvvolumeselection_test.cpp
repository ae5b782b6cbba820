// The volume selection and blocked-network writers: what the user's choice
// of volumes becomes in the settings file (cleaned, compared, written in
// mount-path order), and the blocked networks' block, each with every other
// byte of the file kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvdrives.h"
#include "qvfaultyfilesystem.h"
#include "qvpanel_test_support.h"
#include "qvsettingswriters.h"
#include "settings/qvinfosettings.h"
#include "text/qvstringvector.h"
#include "volumes/qvvolumeinfo.h"

namespace {

// Runs both setters against a settings file in the sandbox and checks the file, the settings
// record and the log after each call. The fixture starts every test from the same state: an
// install file with this computer's identity and a settings file that selects C: alone, already
// read into the record. Tests pass volumes through Select and read the resulting identities back
// with Current. Failures are made by letting moves onto the settings file fail, which must leave
// both file and record at their earlier contents.
constexpr char kSettings[] = "qvinfo.xml";
constexpr char kHguid[] = "0123456789abcdef01234567";
constexpr char kOtherHguid[] = "fedcba9876543210fedcba98";
// The three identities sort in the same order as their letters, which makes the order that Current
// returns easy to foresee.
constexpr char kGuidC[] = "v00cc1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kGuidD[] = "v00dd1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kGuidE[] = "v00ee1b2c3d4e5f6a7b8c9d0e1f2";

// Line ends are mixed here and in the tail, so a writer that normalised them would fail the
// comparison of the whole file.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<contents>\n"
    "<mountpoints mountpoints_to_watch=\"C:\\\" />\n";
// Ends at the closing tag without a line break, exactly the span that the writer replaces; the
// break opens the tail.
const std::string kDrivesC =
    "<hard_drives_to_backup>\n    <qvvolume qvVolumeGuid=\"v00cc1b2c3d4e5f6a7b8c9d0e1f2\" "
    "mountPointPath=\"C:\\\" />\n</hard_drives_to_backup>";
// The two-byte UTF-8 letter shows that text outside the replaced blocks goes through unchanged.
const std::string kTail =
    "\n<!-- B\xC3\xBCro -->\n<do_backup dst_type=\"qvdatacenter\" >\r\n"
    "<qvdirfilter dir=\"c:\\users\\\" whichfiles=\"all\" />\n</do_backup>\n</contents>\n";

// One row of a Select call; the fields are copied one to one into a volume record.
struct Volume {
    const char* mount;
    const char* guid;
    const char* host;
    bool selected;
    bool connected;
};

class QvVolumeSelectionTest : public QvPanelTest {
protected:
    QvVolumeSelectionTest() {
        EXPECT_TRUE(WriteInstall("qvinstall.xml",
                                 std::string("<contents hguid=\"") + kHguid + "\" />\n"));
        EXPECT_TRUE(WriteData(kSettings, kHead + kDrivesC + kTail));
        // The identity may be cached from an earlier test; it is dropped after the install file is
        // written and before the settings are read.
        QvInfoManager::FreeCachedHguid();
        // Loads C: into the settings record, the selection that the tests compare against. The
        // result is not needed.
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    }
    bool Select(const std::vector<Volume>& volumes) {
        QvVolumeInfoList list;
        for (const Volume& v : volumes) {
            QvVolumeInfo* record = list.AddNew();
            record->Clear();
            record->mountPointPath->Set(v.mount);
            record->SetVolumeGuid(v.guid);
            record->SetAssociatedHostGuid(v.host);
            record->volumeIsSelectedForBackup = v.selected;
            record->volumeIsCurrentlyConnected = v.connected;
        }
        return SetVolumesSelectedForBackup(&list);
    }
    // Identities in the order of the record's list, which after a successful selection is identity
    // order and not that of the file.
    std::vector<std::string> Current() {
        std::vector<std::string> guids;
        const QvVolumeInfoList& current = QvInfoManager::GetSettings().selectedVolumes;
        for (int32_t i = 0; i < current.GetCount(); ++i) {
            guids.push_back(current.GetAt(i)->volumeGuid);
        }
        return guids;
    }
};

TEST_F(QvVolumeSelectionTest, ANewSelectionIsWrittenInMountPathOrder) {
    // D: is passed before C: to show the sorting. Of the other three only H: is dropped silently,
    // as it was never selected; F: and G: each leave a message.
    EXPECT_TRUE(Select({{"D:\\", kGuidD, kHguid, true, true},
                        {"C:\\", kGuidC, kHguid, true, true},
                        {"F:\\", kGuidE, kOtherHguid, true, true},  // another computer's
                        {"G:\\", "", kHguid, true, true},           // no identity
                        {"H:\\", kGuidE, kHguid, false, true}}));   // not selected
    // The whole file is compared, so a stray change outside the mount list and the block would
    // show as well.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<contents>\n"
              "<mountpoints mountpoints_to_watch=\"C:\\,D:\\\" />\n"
              "<hard_drives_to_backup>\n"
              "    <qvvolume qvVolumeGuid=\"v00cc1b2c3d4e5f6a7b8c9d0e1f2\" mountPointPath=\"C:\\\" />\n"
              "    <qvvolume qvVolumeGuid=\"v00dd1b2c3d4e5f6a7b8c9d0e1f2\" mountPointPath=\"D:\\\" />\n"
              "</hard_drives_to_backup>" +
                  kTail,
              ReadData(kSettings));
    EXPECT_EQ((std::vector<std::string>{kGuidC, kGuidD}), Current());
    EXPECT_NE(std::string::npos, log_.Text().find("Passed in a volume sel for backup bad "
                                                  "hostGuidAssociation: " +
                                                  std::string(kGuidE)));
    EXPECT_NE(std::string::npos,
              log_.Text().find("Passed in a volume selected for backup with no qvVolGuid: G:\\"));
}

TEST_F(QvVolumeSelectionTest, NoChangeOrNoVolumeWritesNothing) {
    const std::string before = kHead + kDrivesC + kTail;
    // The file holds the selection already: that is no failure.
    EXPECT_TRUE(
        Select({{"C:\\", kGuidC, kHguid, true, true}, {"D:\\", kGuidD, kHguid, false, true}}));
    EXPECT_EQ(1, log_.CountLines("no differences found, returning without doing anything"));
    // Nothing left to back up: the user's choice is not stored, and says so.
    EXPECT_FALSE(Select({{"D:\\", kGuidD, kOtherHguid, true, true}}));
    EXPECT_EQ(1, log_.CountLines("zero volumes selected, returning without doing anything"));
    EXPECT_EQ(before, ReadData(kSettings));
    // Both calls return before the side copy is made.
    EXPECT_FALSE(DataExists("qvinfo.xml.sidecopy"));
}

// A settings file that cannot be replaced keeps the selection it holds, in
// the file and in the settings record alike, and the caller learns of it.
TEST_F(QvVolumeSelectionTest, ASelectionThatCannotBeWrittenChangesNothingAndSaysSo) {
    const std::string before = kHead + kDrivesC + kTail;
    {
        QvFaultyFileSystem fs;
        // Only moves whose target ends in the 10 characters of the settings file's name fail; a
        // side copy, which has a longer ending, is not hit.
        fs.FailMovesWhere([](const std::string&, const std::string& to) {
            return to.size() >= 10 && to.compare(to.size() - 10, 10, "qvinfo.xml") == 0;
        });
        EXPECT_FALSE(
            Select({{"C:\\", kGuidC, kHguid, true, true}, {"D:\\", kGuidD, kHguid, true, true}}));
    }
    EXPECT_EQ(before, ReadData(kSettings));
    // Still C: alone, as the record is updated only after a successful write.
    EXPECT_EQ((std::vector<std::string>{kGuidC}), Current());
    EXPECT_NE(std::string::npos, log_.Text().find(" - ERROR: SetVolumesSelectedForBackup, could "
                                                  "not atomic swap in qvinfo.xml from file: "));
    // Once the file can be written, the same choice is stored.
    EXPECT_TRUE(
        Select({{"C:\\", kGuidC, kHguid, true, true}, {"D:\\", kGuidD, kHguid, true, true}}));
    EXPECT_EQ((std::vector<std::string>{kGuidC, kGuidD}), Current());
}

// Two records of one mount path: the connected one stays, whatever the
// order; two of one identity: the same rule.
TEST_F(QvVolumeSelectionTest, DuplicatesKeepTheConnectedVolume) {
    // The paths differ only in case and so count as one. The first volume is offline and the
    // second connected, which is row (B): the earlier record goes.
    Select({{"D:\\", kGuidD, kHguid, true, false}, {"d:\\", kGuidE, kHguid, true, true}});
    EXPECT_EQ((std::vector<std::string>{kGuidE}), Current());
    EXPECT_EQ(1, log_.CountLines(
                     "ERROR: QvInfoManager::SetVolumesSelectedForBackup (B) FromQvInfoXmlFile - "
                     "removing dup PATH qvVolGuid=v00dd1b2c3d4e5f6a7b8c9d0e1f2, mountPoint=D:\\, "
                     "it was a duplicate PATH to qvVolumeGuid=v00ee1b2c3d4e5f6a7b8c9d0e1f2"));
    // Neither is a system mount, so no new identity is assigned. The paths differ, and the shared
    // identity is caught by the second pass; the connected E: comes first, which is row (AA).
    Select({{"E:\\", kGuidE, kHguid, true, true}, {"F:\\", kGuidE, kHguid, true, false}});
    EXPECT_NE(std::string::npos, ReadData(kSettings).find("mountpoints_to_watch=\"E:\\\""));
    EXPECT_EQ(1, log_.CountLines(
                     "ERROR: QvInfoManager::SetVolumesSelectedForBackup (AA) FromQvInfoXmlFile - "
                     "removing dup QVVOLUMEGUID qvVolGuid=v00ee1b2c3d4e5f6a7b8c9d0e1f2, "
                     "mountPoint=F:\\, it was a duplicate QVVOLUMEGUID to mountPath=E:\\"));
}

// A volume carrying a copy of the system volume's identity gets one of its
// own before it is written.
TEST_F(QvVolumeSelectionTest, ACopyOfTheSystemIdentityIsGivenANewOne) {
    // The drive has to exist in the sandbox, as the identity is written onto the volume and read
    // back from it.
    qvhost::QvDrive drive;
    drive.letter = 'E';
    sandbox_.AddDrive(drive);
    // Puts C:'s identity on E: as well, as a cloned disk would have it.
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuidC, kHguid, nullptr));
    Select({{"C:\\", kGuidC, kHguid, true, true}, {"E:\\", kGuidC, kHguid, true, true}});
    const std::vector<std::string> current = Current();
    ASSERT_EQ(2u, current.size());
    // Two volumes remain but only one has the system's identity: the copy was neither dropped as a
    // duplicate nor left as it was.
    EXPECT_EQ(1, std::count(current.begin(), current.end(), std::string(kGuidC)));
    const std::string settings = ReadData(kSettings);
    EXPECT_NE(std::string::npos, settings.find("mountpoints_to_watch=\"C:\\,E:\\\""));
    // The surviving identity must be the one on C:, not the one on E:.
    EXPECT_EQ(std::string::npos, settings.find(std::string(kGuidC) + "\" mountPointPath=\"E:"));
    EXPECT_NE(std::string::npos,
              log_.Text().find("About to register a drive at the mountpoint: E:\\"));
}

TEST_F(QvVolumeSelectionTest, BlockedNetworksAreInsertedEscapedAndCleaned) {
    QvStringVector names;
    QvStringVector macs;
    // The quotes must become underscores, while the accented letter is kept.
    names.AddCopy("Caf\xC3\xA9 \"Gast\"");
    macs.AddCopy("00:11:22:33:44:55");
    // The ampersand is not replaced by the cleaning but escaped when the element is composed.
    names.AddCopy("Tom & Jerry");
    macs.AddCopy("66:77:88:99:aa:bb");
    EXPECT_TRUE(SetBlockedNetworkList(&names, &macs));
    const std::string withBlock = ReadData(kSettings);
    // The starting file has no such block, so it appears directly before <do_backup, followed by a
    // blank line.
    EXPECT_EQ(kHead + kDrivesC +
                  "\n<!-- B\xC3\xBCro -->\n<network_block_list>\n"
                  "    <qvblocked_network blocked_network_mac_addr=\"00:11:22:33:44:55\" "
                  "blocked_network_name=\"Caf\xC3\xA9 _Gast_\" />\n"
                  "    <qvblocked_network blocked_network_mac_addr=\"66:77:88:99:aa:bb\" "
                  "blocked_network_name=\"Tom &amp; Jerry\" />\n"
                  "</network_block_list>\n\n<do_backup dst_type=\"qvdatacenter\" >\r\n"
                  "<qvdirfilter dir=\"c:\\users\\\" whichfiles=\"all\" />\n</do_backup>\n"
                  "</contents>\n",
              withBlock);
    EXPECT_EQ(2, QvInfoManager::GetSettings().blockedNetworkNames.GetCount());

    // Unblocking everything leaves an empty block in place and does not remove the element.
    const QvStringVector none;
    EXPECT_TRUE(SetBlockedNetworkList(&none, &none));
    EXPECT_NE(std::string::npos,
              ReadData(kSettings).find("<network_block_list>\n</network_block_list>\n\n<do_backup"));
    // Two names against no addresses.
    EXPECT_FALSE(SetBlockedNetworkList(&names, &none));
    EXPECT_EQ(1, log_.CountLines("ERROR: QvInfoManager::SetBlockedNetworkList - "
                                 "blockedNetworkNamesIn and blockedNetworkMacAddrsIn were "
                                 "different lengths, failing."));
}

// A blocked network that cannot reach the settings file is not blocked:
// neither the file nor the settings record holds it, and the caller learns
// of it (the service would never see it, and backups would go on over it).
TEST_F(QvVolumeSelectionTest, ABlockedNetworkThatCannotBeWrittenIsNotKeptAndSaysSo) {
    QvStringVector names;
    QvStringVector macs;
    names.AddCopy("Home");
    macs.AddCopy("00:11:22:33:44:55");
    // A first list is stored normally, so that there is something to fall back to when the second
    // write fails.
    ASSERT_TRUE(SetBlockedNetworkList(&names, &macs));
    const std::string before = ReadData(kSettings);
    // Added to the same vectors, so the call that fails carries both networks and not just the new
    // one.
    names.AddCopy("MeteredPhone");
    macs.AddCopy("---");
    {
        QvFaultyFileSystem fs;
        fs.FailMovesWhere([](const std::string&, const std::string& to) {
            return to.size() >= 10 && to.compare(to.size() - 10, 10, "qvinfo.xml") == 0;
        });
        EXPECT_FALSE(SetBlockedNetworkList(&names, &macs));
    }
    EXPECT_EQ(before, ReadData(kSettings));
    QvStringVector keptNames;
    QvStringVector keptMacs;
    QvInfoManager::GetBlockedNetworkLists(&keptNames, &keptMacs);
    // Only the first network is left: the record was not cleared before the write was known to
    // have worked.
    ASSERT_EQ(1, keptNames.GetCount());
    EXPECT_STREQ("Home", keptNames.GetAt(0)->GetCStr());
    EXPECT_STREQ("00:11:22:33:44:55", keptMacs.GetAt(0)->GetCStr());
    // The message appears once for the whole call, not once for each attempted move.
    EXPECT_EQ(
        1, log_.CountLines(
               "ERROR: QvInfoManager::SetBlockedNetworkList AtomicSwap failed 8 times, bailing"));
}

}  // namespace
