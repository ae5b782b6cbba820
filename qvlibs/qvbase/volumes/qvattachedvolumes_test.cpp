/*
 * Runs the attached-volume code, and the copying of the system volume's identity that it relies
 * on, against a sandbox of drives and files. A test lays out drives, identity files and settings,
 * calls the method, and compares the filled record, the files left behind or the log. Failures
 * come from a QvFaultyFileSystem that lives for one block or one loop round, so a call made after
 * it meets a working disk again. The volume cache outlives a single test, which is why the fixture
 * empties it before each one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "qvdrives.h"
#include "qvfaultyfilesystem.h"
#include "qvhost.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"
#include "text/qvutil.h"
#include "volumes/qvvolumeinfo.h"
#include "volumes/qvvolumes.h"

namespace {

// 28 characters, the length accepted for a volume id; the identity test below drops the last one
// to get a refused id.
constexpr char kGuidE[] = "v001a1b2c3d4e5f6a7b8c9d0e1f2";
// 24 characters, the length accepted for a host id. Tests that write it into qvinstall.xml make it
// this computer's id.
constexpr char kMine[] = "0123456789abcdef01234567";

// Gives each test a fresh sandbox with a fixed drive E: added. C: as the system volume and a
// removable D: come with the sandbox itself.
class QvAttachedVolumesTest : public ::testing::Test {
protected:
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        // The cache is a static of the process, so an answer about E: from an earlier test could
        // otherwise be served here.
        QvFile::VolumeIsAttached_Cached(nullptr);
        QvFile_Internal_Only_GetMyHostGuid(nullptr);
        AddFixedDrive('E', "NTFS");
    }
    void TearDown() override { QvFile::ForgetCachedFolders(); }
    // Sets the letter and the file system and leaves the rest of the drive at its defaults, which
    // the tests rely on being a fixed, writable drive.
    void AddFixedDrive(char letter, const char* fileSystem) {
        qvhost::QvDrive drive;
        drive.letter = letter;
        drive.fileSystem = fileSystem;
        sandbox_.AddDrive(drive);
    }

    QvSandbox sandbox_;
};

// The four entries written first are all ones the listing passes over: three by name, with upper
// and mixed case to show that case does not count, and one by its leading dot. The drive is
// therefore "em" although its root is not bare.
TEST_F(QvAttachedVolumesTest, KindFollowsTheEntriesOfTheRoot) {
    ASSERT_TRUE(sandbox_.WriteFile("E:\\System Volume Information\\x", ""));
    ASSERT_TRUE(sandbox_.WriteFile("E:\\$RECYCLE.BIN\\y", ""));
    ASSERT_TRUE(sandbox_.WriteFile("E:\\.hidden", ""));
    ASSERT_TRUE(sandbox_.WriteFile("E:\\autorun.inf", ""));
    QvVolumeInfo info;
    ASSERT_TRUE(QvFile::GetInfoAboutAttachedVolume("E:\\", &info));
    EXPECT_STREQ("em", info.typeOfVolumeTwoCharCode);
    EXPECT_TRUE(info.volumeIsCurrentlyConnected);
    EXPECT_TRUE(info.isWritable);
    EXPECT_FALSE(info.isSystemVolume);
    EXPECT_TRUE(info.isCasePreserving);
    EXPECT_EQ(info.numBytesTotalOnVolume - info.numBytesFreeOnVolume, info.numBytesUsedOnVolume);
    // The sandbox clock has not been moved, so the time seen is exactly its start.
    EXPECT_EQ(kSandboxStartGmtMillis, info.lastTimeVolumeWasSeenAttachedGmtMillis);

    // One folder of the user is enough to turn the answer to "gm".
    ASSERT_TRUE(sandbox_.WriteFile("E:\\Photos\\a.jpg", ""));
    ASSERT_TRUE(QvFile::GetInfoAboutAttachedVolume("E:\\", &info));
    EXPECT_STREQ("gm", info.typeOfVolumeTwoCharCode);
}

// A root that could not be listed is not an empty drive: programs that pass
// over empty drives would leave a drive selected for backup out unsaid.
TEST_F(QvAttachedVolumesTest, ARootThatCannotBeListedIsNotTakenForAnEmptyDrive) {
    ASSERT_TRUE(sandbox_.WriteFile("E:\\Photos\\a.jpg", ""));
    // Different error codes must lead to the same answer. The faults object is made anew in each
    // round, so only that round's error is in force.
    for (const uint32_t error : {5u, 1117u}) {
        QvFaultyFileSystem faults;
        faults.FailListings("E:", error);
        QvVolumeInfo info;
        ASSERT_TRUE(QvFile::GetInfoAboutAttachedVolume("E:\\", &info)) << error;
        EXPECT_STREQ("gm", info.typeOfVolumeTwoCharCode) << error;
    }
}

// "E:\photos\" is long enough to lose its separator for the queries and must get it back; "C:\" is
// too short to lose it.
TEST_F(QvAttachedVolumesTest, MountPathsAreQueriedWithoutTheirSeparatorAndGivenBackWithIt) {
    ASSERT_TRUE(sandbox_.WriteFile("E:\\photos\\a.jpg", ""));
    QvVolumeInfo info;
    ASSERT_TRUE(QvFile::GetInfoAboutAttachedVolume("E:\\photos\\", &info));
    EXPECT_STREQ("E:\\photos\\", info.mountPointPath->GetCStr());
    ASSERT_TRUE(QvFile::GetInfoAboutAttachedVolume("C:\\", &info));
    EXPECT_STREQ("C:\\", info.mountPointPath->GetCStr());
    EXPECT_TRUE(info.isSystemVolume);
    // Q: does not exist, yet the record still names the path that was asked about, so a caller can
    // report it.
    EXPECT_FALSE(QvFile::GetInfoAboutAttachedVolume("Q:\\", &info));
    EXPECT_STREQ("Q:\\", info.mountPointPath->GetCStr());
    // An empty path is refused before any query; the free-space method turns that refusal, like
    // the missing drive, into -1.
    EXPECT_FALSE(QvFile::GetInfoAboutAttachedVolume("", &info));
    EXPECT_EQ(-1, QvFile::GetFreeDiskSpaceInMegaBytes(""));
    EXPECT_EQ(-1, QvFile::GetFreeDiskSpaceInMegaBytes("Q:\\"));
    EXPECT_GT(QvFile::GetFreeDiskSpaceInMegaBytes("C:\\"), 0);
}

// F: is added the same way as E:, so the name of its file system is what makes the call fail.
TEST_F(QvAttachedVolumesTest, FuseFileSystemsAreSkipped) {
    AddFixedDrive('F', "FUSE.SSHFS");
    QvVolumeInfo info;
    EXPECT_FALSE(QvFile::GetInfoAboutAttachedVolume("F:\\", &info));
}

// The cases stop the identity check at different points: nine characters are under the minimum of
// ten; a 27-character volume id is refused and its good host id is never read; a four-character
// host id is dropped while the volume id stays; the last file passes whole.
TEST_F(QvAttachedVolumesTest, IdentityFileProblemsLeaveTheGuidsEmpty) {
    struct Case {
        std::string contents;
        const char* vguid;
        const char* hguid;
    } cases[] = {
        {"123456789", "", ""},
        {"<qvvolume vguid=\"v001a1b2c3d4e5f6a7b8c9d0e1f\" "
         "associated_hguid=\"0123456789abcdef01234567\" />",
         "", ""},
        {"<qvvolume vguid=\"v001a1b2c3d4e5f6a7b8c9d0e1f2\" associated_hguid=\"0123\" />", kGuidE,
         ""},
        {"<qvvolume vguid=\"v001a1b2c3d4e5f6a7b8c9d0e1f2\" "
         "associated_hguid=\"0123456789abcdef01234567\" />",
         kGuidE, kMine},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(sandbox_.WriteFile("E:\\.qvvol\\qvvol_id.xml", c.contents));
        QvVolumeInfo info;
        // A file that could be read but holds nonsense is no failure: the volume is reported, just
        // without the ids that did not pass.
        ASSERT_TRUE(QvFile::GetInfoAboutAttachedVolume("E:\\", &info));
        EXPECT_STREQ(c.vguid, info.volumeGuid) << c.contents;
        EXPECT_STREQ(c.hguid, info.associatedHostGuid) << c.contents;
    }
}

// Checks the list and its JSON form together: letter order in the first, and numbering from 0001
// by mount path in the second.
TEST_F(QvAttachedVolumesTest, EnumerationListsFixedDrivesByLetter) {
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuidE, kMine, nullptr));
    QvVolumeInfoList list;
    ASSERT_TRUE(QvFile::QueryAllAttachedVolumesForVolumeInfo(&list));
    ASSERT_EQ(2, list.GetCount());  // D: is removable
    EXPECT_STREQ("C:\\", list.GetAt(0)->mountPointPath->GetCStr());
    EXPECT_STREQ("E:\\", list.GetAt(1)->mountPointPath->GetCStr());
    // The id written to E: must come back in E:'s own record, which shows that each record is
    // filled from its own drive.
    EXPECT_STREQ(kGuidE, list.GetAt(1)->volumeGuid);
    EXPECT_FALSE(QvFile::QueryAllAttachedVolumesForVolumeInfo(nullptr));

    QvString json;
    QvFile::GetAttachedVolumesAsJson(&json);
    auto parsed = nlohmann::json::parse(json.GetCStr());
    ASSERT_EQ(2u, parsed.size());
    EXPECT_EQ("C:\\", parsed["Volume 0001"]["mountPointPath"]);
    EXPECT_EQ("E:\\", parsed["Volume 0002"]["mountPointPath"]);
}

// Drives that could not be had (the drive table refused) are no answer:
// an empty list would take every volume for unplugged.
TEST_F(QvAttachedVolumesTest, DrivesThatCouldNotBeHadAreNotAnEmptyComputer) {
    // The temporary stream is closed at the end of this statement, so the broken text is on disk
    // before the table is loaded again.
    std::ofstream(sandbox_.Root() + "/" + qvhost::kDriveTableFileName) << "{broken";
    qvhost::ReloadDriveTable();
    QvVolumeInfoList list;
    EXPECT_FALSE(QvFile::QueryAllAttachedVolumesForVolumeInfo(&list));
    // The list is empty as well, so the false return is what tells a caller not to trust it.
    EXPECT_EQ(0, list.GetCount());
}

// Time runs from the first call. After 4 minutes (240000 ms) the kept answer is still true
// although E: is gone; after 6 minutes (360000 ms, past the limit of 300000) the drive is queried
// again and the answer turns false.
TEST_F(QvAttachedVolumesTest, AttachedAnswerIsKeptForFiveMinutes) {
    EXPECT_TRUE(QvFile::VolumeIsAttached_Cached("E:"));
    sandbox_.RemoveDrive('E');
    sandbox_.Clock().Advance(4 * 60000);
    // Asked first as "E:" and now as "E:\": both must reach the same entry, or this call would
    // query the removed drive and fail.
    EXPECT_TRUE(QvFile::VolumeIsAttached_Cached("E:\\"));
    sandbox_.Clock().Advance(2 * 60000);
    EXPECT_FALSE(QvFile::VolumeIsAttached_Cached("E:\\"));
    EXPECT_FALSE(QvFile::VolumeIsAttached_Cached("Q:\\"));
    // Null asks about no volume: it empties the cache and answers false.
    EXPECT_FALSE(QvFile::VolumeIsAttached_Cached(nullptr));
}

// C: carries a host id that differs from the one in qvinstall.xml. The record must show this
// computer's id and keep the volume id, so a repair does not give the volume a new identity.
TEST_F(QvAttachedVolumesTest, SystemIdentityOfAnotherComputerIsRepairedToThisOne) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                   std::string("<contents hguid=\"") + kMine + "\" />\n"));
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume(
        "C:\\", kGuidE, "fedcba9876543210fedcba98", nullptr));
    QvVolumeInfo info;
    ASSERT_TRUE(QvFile::GetInfoAboutAttachedVolume("C:\\", &info));
    EXPECT_STREQ(kMine, info.associatedHostGuid);
    EXPECT_STREQ(kGuidE, info.volumeGuid);
    // The file is read back too, since the record is given the right id whether or not the repair
    // reached the disk.
    EXPECT_NE(
        std::string::npos,
        sandbox_.ReadFile("C:\\ProgramData\\Quorvane\\qvdata\\qvvol_system_volume\\qvvol_id.xml")
            .find(std::string("associated_hguid=\"") + kMine));
}

// The system volume's identity file is there but cannot be read (another
// program holds it); the identity made from the settings is used, and the
// reason is logged.
TEST_F(QvAttachedVolumesTest, UnreadableSystemIdentityIsLoggedWhenTheSettingsStandIn) {
    // The capture stands before the call under test, so that the line counted at the end falls
    // within it.
    QvLogCapture capture(sandbox_);
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                   std::string("<contents hguid=\"") + kMine + "\" />\n"));
    // The settings' element for C: is the source the identity is made from once its file fails to
    // open.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml",
                                   std::string("<contents>\n<qvvolume qvVolumeGuid=\"") + kGuidE +
                                       "\" mountPointPath=\"C:\\\" />\n</contents>\n"));
    // The contents are no valid identity, so the right volume id below can only have come from the
    // settings.
    ASSERT_TRUE(sandbox_.WriteFile(
        "C:\\ProgramData\\Quorvane\\qvdata\\qvvol_system_volume\\qvvol_id.xml", "locked away"));
    QvFaultyFileSystem faulty;
    faulty.FailOpens(1, 32, "qvvol_id.xml");
    QvVolumeInfo info;
    ASSERT_TRUE(QvFile::GetInfoAboutAttachedVolume("C:\\", &info));
    EXPECT_STREQ(kGuidE, info.volumeGuid);
    // The note must be logged exactly once, even though the call as a whole succeeds.
    EXPECT_EQ(capture.CountLines("qvvol_id_file_exists_but_not_readable"), 1) << capture.Text();
}

// A volume reported without an identity is given a new one: an identity
// file that is there but could not be read is never taken for none, and the
// system volume's copy that could not be looked at is never written over.
TEST_F(QvAttachedVolumesTest, AnIdentityThatCouldNotBeReadIsNeverTakenForNone) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                   std::string("<contents hguid=\"") + kMine + "\" />\n"));
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuidE, kMine, nullptr));
    {
        QvFaultyFileSystem faulty;
        faulty.FailOpens(1000, 5, "qvvol_id.xml");
        QvVolumeInfo info;
        // E: is not the system volume, so no settings can stand in and the call has to fail.
        EXPECT_FALSE(QvFile::GetInfoAboutAttachedVolume("E:\\", &info));
    }
    QvVolumeInfo info;
    // With the fault gone the same file is read again, which shows that the failed call left it as
    // it was.
    ASSERT_TRUE(QvFile::GetInfoAboutAttachedVolume("E:\\", &info));
    EXPECT_STREQ(kGuidE, info.volumeGuid);

    constexpr char kSystemCopy[] =
        "C:\\ProgramData\\Quorvane\\qvdata\\qvvol_system_volume\\qvvol_id.xml";
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("C:\\", kGuidE, kMine, nullptr));
    const std::string before = sandbox_.ReadFile(kSystemCopy);
    // The source now differs from the copy, so an overwrite would show up in the comparison at the
    // end.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\.qvvol\\qvvol_id.xml", "another computer's"));
    {
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf("qvvol_system_volume", 1, 5);
        QvFile::CloneQvVolFolderOfSystemVolumeIntoDataDir_IfNeeded();
    }
    EXPECT_EQ(before, sandbox_.ReadFile(kSystemCopy));
}

// The system volume's identity is copied into the data folder whole or not
// at all: a copy cut short by a full disk leaves nothing at its name, and the
// next look copies it whole (a torn copy would count as there for good).
TEST_F(QvAttachedVolumesTest, TheSystemVolumesIdentityCopyCutShortIsCopiedWholeNextTime) {
    constexpr char kSystemCopy[] =
        "C:\\ProgramData\\Quorvane\\qvdata\\qvvol_system_volume\\qvvol_id.xml";
    const std::string identity = std::string("<contents>\n<qvvolume qvVolumeGuid=\"") + kGuidE +
                                 "\" hguid=\"" + kMine + "\" />\n</contents>\n";
    ASSERT_TRUE(sandbox_.WriteFile("C:\\.qvvol\\qvvol_id.xml", identity));
    // The clone has work to do only when the copy is missing. Removing a file that does not exist
    // is no error here.
    std::filesystem::remove(sandbox_.HostPath(kSystemCopy));
    {
        QvFaultyFileSystem faulty;
        // 20 bytes is less than the identity's length, so the write breaks off partway.
        faulty.FillDiskAfter(20);
        QvFile::CloneQvVolFolderOfSystemVolumeIntoDataDir_IfNeeded();
    }
    // Runs without the fault. Had the first call left a torn file under the final name, this one
    // would take it as present and the comparison below would fail.
    QvFile::CloneQvVolFolderOfSystemVolumeIntoDataDir_IfNeeded();
    EXPECT_EQ(identity, sandbox_.ReadFile(kSystemCopy));
}

// The path cases cover "." and "..", forward slashes with a trailing one kept, ".." that would
// climb above the root, and an empty path. The hash cases cover a file, a folder and a missing
// file.
TEST_F(QvAttachedVolumesTest, FullyResolvedPathsAndLocationHashes) {
    struct Case {
        const char* path;
        const char* resolved;
    } cases[] = {
        {"C:\\a\\.\\b\\..\\c.txt", "C:\\a\\c.txt"},
        {"C:/x/y/", "C:\\x\\y\\"},
        {"C:\\..\\..\\z", "C:\\z"},
        {"", ""},
    };
    for (const Case& c : cases) {
        QvString path(c.path);
        // Starts out filled, so the empty case shows that the output is cleared and not just left
        // alone.
        QvString out("stale");
        QvFile::GetFullyResolvedPath(&path, &out);
        EXPECT_STREQ(c.resolved, out.GetCStr()) << c.path;
    }
    // The expected hash is the well-known SHA-1 of "abc", so it does not depend on this program's
    // own hashing.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\h\\abc.txt", "abc"));
    struct HashCase {
        const char* path;
        const char* answer;
    } hashes[] = {
        {"C:\\h\\abc.txt", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"C:\\h", "<location is a directory>"},
        {"C:\\h\\none.txt", "<empty location>"},
    };
    for (const HashCase& c : hashes) {
        QvString path(c.path);
        QvString out;
        QvFile::GetLocationSha1ForJson(&path, &out);
        EXPECT_STREQ(c.answer, out.GetCStr()) << c.path;
    }
}

// A file is hashed piece by piece, and one that cannot be read to its end
// is said to be unreadable, never given the hash of no bytes.
TEST_F(QvAttachedVolumesTest, LocationHashStreamsTheFileAndSaysWhenItCannotBeRead) {
    // Three full pieces of 1048576 bytes and a last one of 5, so the hash has to carry over piece
    // borders and take a short end.
    std::string big(3 * 1048576 + 5, '\0');
    // i * 7 alone repeats every 256 bytes, which would make the full pieces identical. The slowly
    // growing i / 1000 makes them differ, so a piece hashed twice or out of order changes the
    // result.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 1000);
    ASSERT_TRUE(sandbox_.WriteFile("C:\\h\\big.bin", big));
    QvString expected;
    // The expected value comes from hashing the whole buffer in one call, a separate path from the
    // stream under test.
    QvUtil::Sha1HexOfLargeBuffer(big.data(), &expected, static_cast<int64_t>(big.size()));
    const QvString path("C:\\h\\big.bin");
    // The midway case fails 3 bytes into the second piece: the first has been hashed by then, and
    // that partial hash must not be what is answered.
    const struct {
        const char* name;
        std::function<void(QvFaultyFileSystem&)> fault;
        std::string answer;
    } cases[] = {
        {"readable", [](QvFaultyFileSystem&) {}, expected.GetCStr()},
        {"refused open", [](QvFaultyFileSystem& f) { f.FailOpens(1, 5, "big.bin"); },
         "<location could not be read>"},
        {"read fails midway",
         [](QvFaultyFileSystem& f) { f.FailReadsOfAfterBytes("big.bin", 1048576 + 3); },
         "<location could not be read>"},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so that a fault planted for one does not reach the next.
        QvFaultyFileSystem faulty;
        c.fault(faulty);
        QvString out("stale");
        QvFile::GetLocationSha1ForJson(&path, &out);
        EXPECT_STREQ(c.answer.c_str(), out.GetCStr()) << c.name;
    }
}

// Follows both sources of the system volume's identity in turn. First neither the data folder nor
// C: has an identity file, so one is made with the volume id from qvinfo.xml and the host id from
// qvinstall.xml; then C: has its own file, which is copied.
TEST_F(QvAttachedVolumesTest, SystemIdentityIsClonedFromTheOldLayoutOrMadeFromTheSettings) {
    const std::string identity =
        "C:\\ProgramData\\Quorvane\\qvdata\\qvvol_system_volume\\qvvol_id.xml";
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                   std::string("<contents hguid=\"") + kMine + "\" />\n"));
    // Made up from the settings file's element of drive C:.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml",
                                   std::string("<contents>\n<qvvolume qvVolumeGuid=\"") + kGuidE +
                                       "\" mountPointPath=\"C:\\\" />\n</contents>\n"));
    QvVolumeInfo info;
    ASSERT_TRUE(QvFile::GetInfoAboutAttachedVolume("C:\\", &info));
    EXPECT_STREQ(kGuidE, info.volumeGuid);
    EXPECT_STREQ(kMine, info.associatedHostGuid);
    // The made-up identity must also have been written to the data folder, not just used for this
    // record.
    EXPECT_NE(std::string::npos, sandbox_.ReadFile(identity).find("this drive volume.\" />"));

    // Copied from the volume's own ".qvvol" of an older installation.
    std::filesystem::remove(sandbox_.HostPath(identity));
    const std::string old = std::string(
                                "<contents>\n<qvvolume vguid=\"v009a1b2c3d4e5f6a7b8c9d0e1f2\" "
                                "associated_hguid=\"") +
                            kMine + "\" />\n</contents>\n";
    // The id begins "v009" where the settings have "v001". The settings file is still there, so
    // the record shows that the volume's own file goes before it.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\.qvvol\\qvvol_id.xml", old));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\.qvvol\\README.txt", "read me"));
    ASSERT_TRUE(QvFile::GetInfoAboutAttachedVolume("C:\\", &info));
    EXPECT_STREQ("v009a1b2c3d4e5f6a7b8c9d0e1f2", info.volumeGuid);
    EXPECT_EQ(old, sandbox_.ReadFile(identity));
    // The clone takes the folder's other files along, not just the identity.
    EXPECT_EQ("read me", sandbox_.ReadFile(
                             "C:\\ProgramData\\Quorvane\\qvdata\\qvvol_system_volume\\README.txt"));
}

// Where the system volume's own ".qvvol" could not be looked at, its
// identity is neither copied nor made up from the settings (a made-up one
// would stand for good): nothing is written, and the next call copies the
// volume's own identity.
TEST_F(QvAttachedVolumesTest, SystemIdentitySourceThatCouldNotBeLookedAtIsNotMadeUp) {
    const std::string identity =
        "C:\\ProgramData\\Quorvane\\qvdata\\qvvol_system_volume\\qvvol_id.xml";
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                   std::string("<contents hguid=\"") + kMine + "\" />\n"));
    // The settings could supply an identity, so the missing file checked below shows that they
    // were not used.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml",
                                   std::string("<contents>\n<qvvolume qvVolumeGuid=\"") + kGuidE +
                                       "\" mountPointPath=\"C:\\\" />\n</contents>\n"));
    const std::string own = std::string(
                                "<contents>\n<qvvolume vguid=\"v009a1b2c3d4e5f6a7b8c9d0e1f2\" "
                                "associated_hguid=\"") +
                            kMine + "\" />\n</contents>\n";
    ASSERT_TRUE(sandbox_.WriteFile("C:\\.qvvol\\qvvol_id.xml", own));
    {
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf(".qvvol", 1000);
        QvFile::CloneQvVolFolderOfSystemVolumeIntoDataDir_IfNeeded();
    }
    // Checked after the fault has ended, so what is seen is the real state of the disk.
    EXPECT_FALSE(std::filesystem::exists(sandbox_.HostPath(identity)));
    QvFile::CloneQvVolFolderOfSystemVolumeIntoDataDir_IfNeeded();
    EXPECT_EQ(own, sandbox_.ReadFile(identity));
}

// Adds ids step by step: no drive has one, then E: alone, then F: and G: share one that differs
// from E:'s.
TEST_F(QvAttachedVolumesTest, DrivesCarryingOneVolumeGuidAreReportedAsAPair) {
    AddFixedDrive('F', "NTFS");
    AddFixedDrive('G', "NTFS");
    QvString first;
    QvString second;
    // Drives without a GUID are no duplicates.
    EXPECT_FALSE(QvUiUtil::DoAnyCurrentlyAttachedHardDrivesHaveDuplicateVolGuids(&first, &second));
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuidE, kMine, nullptr));
    EXPECT_FALSE(QvUiUtil::DoAnyCurrentlyAttachedHardDrivesHaveDuplicateVolGuids(&first, &second));
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume(
        "F:\\", "v002a1b2c3d4e5f6a7b8c9d0e1f2", kMine, nullptr));
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume(
        "G:\\", "v002a1b2c3d4e5f6a7b8c9d0e1f2", kMine, nullptr));
    EXPECT_TRUE(QvUiUtil::DoAnyCurrentlyAttachedHardDrivesHaveDuplicateVolGuids(&first, &second));
    // E: comes first in the list but has no partner, so the pair starts at F:, and the two outputs
    // follow the letters.
    EXPECT_STREQ("F:\\", first.GetCStr());
    EXPECT_STREQ("G:\\", second.GetCStr());
    // Both outputs are required: even with a duplicate present, a null one makes the answer false.
    EXPECT_FALSE(QvUiUtil::DoAnyCurrentlyAttachedHardDrivesHaveDuplicateVolGuids(&first, nullptr));
}

}  // namespace
