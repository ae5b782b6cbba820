/*
 * Runs the volume identity code on files in a sandbox that maps Windows paths to host paths. The
 * fixture empties the process-wide caches before each test and adds a drive E, so that C serves as
 * the system volume and E as an ordinary one. A test writes an identity or a settings file, makes
 * its call and checks the text, the code or the files that come out. The repair tests start from
 * an identity that names another computer, and the last one puts faults into the file system while
 * the call runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "files/qvfile.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"
#include "volumes/qvvolumeinfo.h"
#include "volumes/qvvolumes.h"

namespace fs = std::filesystem;

namespace {

// Both have the required 28 characters and differ in the fourth and the last, so a search for one
// never finds the other.
constexpr char kGuid1[] = "v001a1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kGuid2[] = "v002a1b2c3d4e5f6a7b8c9d0e1f3";
// Host GUIDs of the required 24 characters, for this computer and for another one. They are in
// lower case because the getter lowers what it reads, and the tests compare text exactly.
constexpr char kMine[] = "0123456789abcdef01234567";
constexpr char kOther[] = "fedcba9876543210fedcba98";
constexpr char kDataDir[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kSystemIdentity[] =
    "C:\\ProgramData\\Quorvane\\qvdata\\qvvol_system_volume\\qvvol_id.xml";

class QvVolumeIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        QvUiUtil::FreeCachedInstallInfo();
        // The null call makes the getter forget the GUID of an earlier test. Without it an install
        // file written by this test would not be read.
        QvFile_Internal_Only_GetMyHostGuid(nullptr);
        qvhost::QvDrive e;
        e.letter = 'E';
        sandbox_.AddDrive(e);
    }
    // The folders found in this sandbox must not be remembered by a test that runs later in the
    // same process.
    void TearDown() override { QvFile::ForgetCachedFolders(); }
    // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes
    // on.
    void WriteInstallFile(const char* hguid) {
        ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                       std::string("<contents hguid=\"") + hguid + "\" />\n"));
    }
    std::string Write(const char* mount, const char* vguid, const char* hguid) {
        // The text is there so that an expected "" proves that the call cleared the code, and not
        // just that it left it alone.
        QvString code("stale");
        QvBestEffort(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume(mount, vguid, hguid, &code),
                     "the test reads the code it gives");
        return code.GetCStr();
    }
    // Runs the repair of the system identity whose text is given, which names
    // another computer's host GUID.
    void RepairSystemIdentity(const std::string& identityText) {
        // The function takes pointers, so it gets strings of its own here. What it may do to them
        // is not looked at: the tests judge the files on disk.
        QvString mine(kMine);
        QvString other(kOther);
        QvString path(kSystemIdentity);
        QvString contents(identityText.c_str());
        QvMyInternalAttemptRepairBad_assocHguid_in_qvvol_system_volume_folder(&mine, &other, &path,
                                                                              &contents);
    }

    QvSandbox sandbox_;
};

// The fourth row breaks two arguments, an empty vguid and a null hguid, and expects the code of
// the vguid, which fixes the order of the checks. The lengths 27 and 23 are one short of what is
// required. The last row is correct and expects an empty code.
TEST_F(QvVolumeIdentityTest, ArgumentsAreCheckedInOrder) {
    struct Case {
        const char* mount;
        const char* vguid;
        const char* hguid;
        const char* code;
    } cases[] = {
        {nullptr, kGuid1, kMine, "ERR_NullMountPointIn"},
        {"E:\\", nullptr, kMine, "ERR_NullVguid"},
        {"E:\\", "v001a1b2c3d4e5f6a7b8c9d0e1f", kMine, "ERR_Vguid_wrong_length=27"},
        {"E:\\", "", nullptr, "ERR_Vguid_wrong_length=0"},
        {"E:\\", kGuid1, nullptr, "ERR_NullAssociatedHguid"},
        {"E:\\", kGuid1, "0123456789abcdef0123456", "ERR_AssociatedHguid_wrong_length=23"},
        {"E:\\", kGuid1, kMine, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, Write(c.mount, c.vguid, c.hguid)) << c.code;
    }
}

TEST_F(QvVolumeIdentityTest, WritingTwiceLeavesOneWholeFileWithTheSecondGuid) {
    ASSERT_EQ("", Write("E:\\", kGuid1, kMine));
    // Leaves out the backslash on purpose: "E:" must lead to the same folder as "E:\", or the
    // first GUID would still be found below.
    ASSERT_EQ("", Write("E:", kGuid2, kMine));
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
        "<readme txt=\"WARNING: deleting this file will stop Quorvane from backing up this drive "
        "volume\" />\n"
        "<qvvolume vguid=\"v002a1b2c3d4e5f6a7b8c9d0e1f3\" "
        "associated_hguid=\"0123456789abcdef01234567\" />\n"
        "</contents>\n",
        sandbox_.ReadFile("E:\\.qvvol\\qvvol_id.xml"));
    std::set<std::string> names;
    for (auto& entry : fs::directory_iterator(sandbox_.HostPath("E:\\.qvvol"))) {
        names.insert(entry.path().filename().string());
    }
    // An exact set of names, so a leftover "qvvol_id.xml.tmp" fails the test just as a missing
    // entry does.
    EXPECT_EQ((std::set<std::string>{"README.txt", "qvscratch", "qvvol_id.xml"}), names);
    EXPECT_TRUE(fs::is_directory(sandbox_.HostPath("E:\\.qvvol\\qvscratch\\qvcurrentlargefile")));
    std::string readme = sandbox_.ReadFile("E:\\.qvvol\\README.txt");
    // Position 0 means that the README begins with this text. The rest of it is left open.
    EXPECT_EQ(0u,
              readme.find("WARNING: do not delete this directory or these files.  If you do,\r\n"
                          "Quorvane will stop backing up this drive volume and also remove \r\n"));
}

// The file exists, so the writer does not try to make a folder, and its directory check then
// fails.
TEST_F(QvVolumeIdentityTest, AFileInTheWayOfTheFolderFails) {
    ASSERT_TRUE(sandbox_.WriteFile("E:\\.qvvol", "not a folder"));
    EXPECT_EQ("could_not_create_hidden_qvvol_top_dir", Write("E:\\", kGuid1, kMine));
}

TEST_F(QvVolumeIdentityTest, TheSystemVolumeKeepsItsIdentityInTheDataFolder) {
    ASSERT_EQ("", Write("C:\\", kGuid1, kMine));
    std::string identity = sandbox_.ReadFile(kSystemIdentity);
    // The text searched for runs from the end of the readme into the next element, so it fixes the
    // mount point, the GUID and their order at once.
    EXPECT_NE(std::string::npos,
              identity.find("from backing up the System Volume (C:\\)\" />\n<qvvolume vguid=\"" +
                            std::string(kGuid1)));
    // Nothing may land in the root of the system drive, and the scratch folders are for drive
    // volumes only.
    EXPECT_FALSE(fs::exists(sandbox_.HostPath("C:\\.qvvol")));
    EXPECT_FALSE(fs::exists(
        sandbox_.HostPath("C:\\ProgramData\\Quorvane\\qvdata\\qvvol_system_volume\\qvscratch")));
}

TEST_F(QvVolumeIdentityTest, SimulatedContentsComeFromTheSettingsElementOfDriveC) {
    // The made-up contents carry this computer's GUID. Without an install file they would hold the
    // fallback, and the search for the host GUID below would fail.
    WriteInstallFile(kMine);
    struct Case {
        const char* mount;
        // The first three spellings all end up as "c:\". "C:/" keeps its own separator and does
        // not match, and "C:\data" is too long for a drive root.
        bool accepted;
    } cases[] = {{"C:", true}, {"C:\\", true}, {"c:\\", true}, {"C:/", false}, {"C:\\data", false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kDataDir) + "qvinfo.xml",
                                       std::string("<contents>\n<qvvolume qvVolumeGuid=\"") +
                                           kGuid1 + "\" mountPointPath=\"" + c.mount +
                                           "\" />\n</contents>\n"));
        QvString contents;
        EXPECT_EQ(c.accepted, QvFile::GetSimulatedRootVolumeContents_qvvol_id_xml(&contents))
            << c.mount;
        if (c.accepted) {
            // The full stop before the quote belongs to the made-up readme; the one written onto a
            // drive volume has none.
            EXPECT_NE(-1, contents.Find(0, "this drive volume.\" />"));
            EXPECT_NE(-1, contents.Find(0,
                                        "vguid=\"v001a1b2c3d4e5f6a7b8c9d0e1f2\" "
                                        "associated_hguid=\"0123456789abcdef01234567\""));
        }
    }
}

TEST_F(QvVolumeIdentityTest, RepairPutsThisComputerAndTheSettingsGuidIntoTheSystemIdentity) {
    ASSERT_EQ("", Write("C:\\", kGuid2, kOther));
    // These settings select only drive E. C appears just as the scratch drive, with the same GUID
    // as the identity, so there is no selected system volume to take a GUID from.
    std::string settings =
        std::string("<contents>\n<hard_drives_to_backup>\n    <qvvolume qvVolumeGuid=\"") + kGuid1 +
        "\"  mountPointPath=\"E:\\\" />\n</hard_drives_to_backup>\n"
        "<scratch_drive scratch_mountpoint=\"C:\\\" scratch_vol_guid=\"" +
        kGuid2 + "\" />\n</contents>\n";
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kDataDir) + "qvinfo.xml", settings));
    QvString mine(kMine);
    QvString other(kOther);
    QvString path(kSystemIdentity);
    QvString contents(sandbox_.ReadFile(kSystemIdentity).c_str());
    QvMyInternalAttemptRepairBad_assocHguid_in_qvvol_system_volume_folder(&mine, &other, &path,
                                                                          &contents);
    std::string repaired = sandbox_.ReadFile(kSystemIdentity);
    EXPECT_NE(std::string::npos, repaired.find(std::string("associated_hguid=\"") + kMine + "\""));
    // No settings element names the system drive: the identity's own GUID is kept ...
    EXPECT_NE(std::string::npos, repaired.find(std::string("vguid=\"") + kGuid2 + "\""));
    // ... and the settings file gets the system volume selected with it.
    std::string fixed = sandbox_.ReadFile(std::string(kDataDir) + "qvinfo.xml");
    EXPECT_NE(std::string::npos,
              fixed.find(std::string("    <qvvolume qvVolumeGuid=\"") + kGuid2 +
                         "\"  mountPointPath=\"C:\\\" />\n</hard_drives_to_backup>"));
    // The repair must not leave a temporary beside the identity.
    EXPECT_FALSE(fs::exists(sandbox_.HostPath(std::string(kSystemIdentity) + ".tmp")));
}

// Here the settings do select drive C, with the first GUID, while the identity and the scratch
// entry hold the second. The selected volume wins, and both of the others take its GUID.
TEST_F(QvVolumeIdentityTest, RepairTakesTheSystemGuidOfTheSettingsAndFixesWrongOnes) {
    ASSERT_EQ("", Write("C:\\", kGuid2, kOther));
    ASSERT_TRUE(sandbox_.WriteFile(
        std::string(kDataDir) + "qvinfo.xml",
        std::string("<contents>\n<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") + kGuid1 +
            "\" mountPointPath=\"C:\\\" />\n</hard_drives_to_backup>\n"
            "<scratch_drive scratch_mountpoint=\"C:\\\" scratch_vol_guid=\"" +
            kGuid2 + "\" />\n</contents>\n"));
    QvString mine(kMine);
    QvString other(kOther);
    QvString path(kSystemIdentity);
    QvString contents(sandbox_.ReadFile(kSystemIdentity).c_str());
    QvMyInternalAttemptRepairBad_assocHguid_in_qvvol_system_volume_folder(&mine, &other, &path,
                                                                          &contents);
    EXPECT_NE(std::string::npos,
              sandbox_.ReadFile(kSystemIdentity).find(std::string("vguid=\"") + kGuid1));
    std::string fixed = sandbox_.ReadFile(std::string(kDataDir) + "qvinfo.xml");
    // The second GUID stood only in the scratch entry, so its absence shows that the entry was
    // changed and not just joined by another.
    EXPECT_EQ(std::string::npos, fixed.find(kGuid2));
    EXPECT_NE(std::string::npos, fixed.find(std::string("scratch_vol_guid=\"") + kGuid1));
}

// The settings file names the system volume's GUID, and the identity takes
// it. A settings file that could not be read names nothing: neither the
// identity nor the settings are rewritten (the identity's own GUID would
// otherwise be written over the settings' one), and the next call repairs
// both as ever. A look that was refused once but a read that succeeds
// change nothing.
TEST_F(QvVolumeIdentityTest, RepairWaitsForASettingsFileItCouldNotRead) {
    const std::string settingsPath = std::string(kDataDir) + "qvinfo.xml";
    const std::string settings =
        std::string("<contents>\n<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") + kGuid1 +
        "\" mountPointPath=\"C:\\\" />\n</hard_drives_to_backup>\n"
        "<scratch_drive scratch_mountpoint=\"C:\\\" scratch_vol_guid=\"" +
        kGuid2 + "\" />\n</contents>\n";
    const struct {
        const char* what;
        std::function<void(QvFaultyFileSystem&)> fault;
        // True means that both files must be unchanged right after the faulty call and that a
        // second call is needed. False means that the first call repairs them in spite of the
        // fault.
        bool untouched;
    } cases[] = {
        {"settings refused", [](QvFaultyFileSystem& f) { f.FailOpens(1000, 5, "qvinfo.xml"); },
         true},
        {"settings read refused",
         [](QvFaultyFileSystem& f) { f.FailReadsOfAfterBytes("qvinfo.xml", 0); }, true},
        {"one look at the settings' facts refused",
         [](QvFaultyFileSystem& f) { f.FailFactsOf("qvinfo.xml", 1); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are set back for each case, because the case before has left them repaired.
        ASSERT_EQ("", Write("C:\\", kGuid2, kOther));
        ASSERT_TRUE(sandbox_.WriteFile(settingsPath, settings));
        const std::string identity = sandbox_.ReadFile(kSystemIdentity);
        {
            // The faults last only as long as this object. Its block ends before the files are
            // compared, so those reads and the second call meet none.
            QvFaultyFileSystem faulty;
            c.fault(faulty);
            RepairSystemIdentity(identity);
        }
        if (c.untouched) {
            EXPECT_EQ(identity, sandbox_.ReadFile(kSystemIdentity));
            EXPECT_EQ(settings, sandbox_.ReadFile(settingsPath));
            EXPECT_FALSE(fs::exists(sandbox_.HostPath(std::string(kSystemIdentity) + ".tmp")));
            // Now without faults. After this the cases that waited and the one that did not stand
            // at the same point, and the checks below serve for both.
            RepairSystemIdentity(sandbox_.ReadFile(kSystemIdentity));
        }
        const std::string repaired = sandbox_.ReadFile(kSystemIdentity);
        EXPECT_NE(std::string::npos, repaired.find(std::string("vguid=\"") + kGuid1 +
                                                   "\" associated_hguid=\"" + kMine + "\""));
        const std::string fixed = sandbox_.ReadFile(settingsPath);
        EXPECT_NE(std::string::npos, fixed.find(std::string("qvVolumeGuid=\"") + kGuid1));
        EXPECT_NE(std::string::npos, fixed.find(std::string("scratch_vol_guid=\"") + kGuid1));
        EXPECT_EQ(std::string::npos, fixed.find(kGuid2));
    }
}

}  // namespace
