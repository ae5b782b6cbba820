/*
 * Runs the volume alert level code against a sandboxed file system and clock, from the source
 * files to the written report and back through the cache. The fixture sets up one drive, E, whose
 * GUID is both on the drive and in the settings as selected for backup. Small helpers then write
 * the three sources of a volume's age, stated in days before the sandbox's start time. Tests run
 * the update and search the report as text, or read it through the five-minute cache. The last two
 * tests cover how file list names are built and collected, which the update relies on to find a
 * volume's list.
 */
#include <gtest/gtest.h>

#include <string>

#include "files/qvfile.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"
#include "text/qvstringvector.h"
#include "volumes/qvvolumeinfo.h"
#include "volumes/qvvolumes.h"

namespace {

constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kGuidE[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kMine[] = "0123456789abcdef01234567";
constexpr int64_t kDay = 86400000;
// Ages are counted back from the sandbox's starting time, so they come out as whole days as long
// as a test does not move the clock far.
constexpr int64_t kNow = kSandboxStartGmtMillis;

class QvVolDefconTest : public ::testing::Test {
protected:
    // The forget calls come first because those values are kept for the process and could stem
    // from another test's sandbox. Next come the install file with the host GUID, the drive with
    // its identity, and the settings that select it.
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        QvUiUtil::FreeCachedInstallInfo();
        QvFile_Internal_Only_GetMyHostGuid(nullptr);
        ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                       std::string("<contents hguid=\"") + kMine + "\" />\n"));
        qvhost::QvDrive e;
        e.letter = 'E';
        sandbox_.AddDrive(e);
        ASSERT_TRUE(sandbox_.WriteFile("E:\\Photos\\a.jpg", "x"));
        // The GUID written to the drive must be the one in qvinfo.xml below: the report takes it
        // from the settings, and the elevated volume query compares it with the drive.
        ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuidE, kMine, nullptr));
        ASSERT_TRUE(sandbox_.WriteFile(
            std::string(kData) + "qvinfo.xml",
            std::string("<contents>\n<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") + kGuidE +
                "\" mountPointPath=\"E:\\\" />\n</hard_drives_to_backup>\n"
                "</contents>\n"));
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists((std::string(kData) + "qvreports").c_str()));
    }
    void TearDown() override { QvFile::ForgetCachedFolders(); }

    // Here the time is written in decimal, while the file list carries it in hexadecimal. The path
    // 453a5c is "E:\" in hexadecimal.
    void SetSeenDaysAgo(int64_t days) {
        ASSERT_TRUE(sandbox_.WriteFile(
            std::string(kData) + "qvvolumes.xml",
            std::string("<contents>\n<qvvol_metadata lastAssignedQvVolShortId=\"00a\" />\n"
                        "<qvvolume qvVolumeGuid=\"") +
                kGuidE +
                "\" mountPointPathHex=\"453a5c\" "
                "lastTimeVolumeWasSeenAttachedGmtMillis=\"" +
                std::to_string(kNow - days * kDay) + "\" />\n</contents>\n"));
    }
    // Builds a first line as the update expects it: marker, hexadecimal time, then a comma and a
    // further field that has to be cut off before the number is read.
    void SetListedDaysAgo(int64_t days) {
        char hex[32];
        snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(kNow - days * kDay));
        ASSERT_TRUE(sandbox_.WriteFile(
            std::string(kData) + "qvscanners\\" + kGuidE + "_e____filelist.dat",
            std::string("GmtMillisThisListWasStarted: ") + hex + ", v=7\nC:\\a\n"));
    }
    // Takes the whole attribute, name included, so that a test can also supply a wrong name or a
    // malformed value.
    void SetPushed(const std::string& gmtMillisAttribute) {
        ASSERT_TRUE(sandbox_.WriteFile(
            std::string(kData) + "qvlogs\\qvreports_lastfilestransmitted\\qvstat_pervol_" + kGuidE +
                "_latest_file.xml",
            "<contents>\n<latest " + gmtMillisAttribute + " />\n</contents>\n"));
    }
    std::string Defcon() {
        return sandbox_.ReadFile(std::string(kData) + "qvreports\\qvdefcon.xml");
    }

    QvSandbox sandbox_;
};

// Listed and sent ages stay at one day, so the last seen age is the largest in every case and
// decides the level alone.
TEST_F(QvVolDefconTest, LevelFollowsTheStalestOfTheThreeAges) {
    struct Case {
        // The values sit on the edges of the levels: 29, 22, 15 and 8 are the smallest ages for
        // levels 1 to 4, and 7 is the largest that still gives 5.
        int64_t seenDaysAgo;
        int level;
    } cases[] = {{29, 1}, {22, 2}, {15, 3}, {8, 4}, {7, 5}};
    SetListedDaysAgo(1);
    SetPushed("gmt_millis=\"" + std::to_string(kNow - kDay) + "\"");
    for (const Case& c : cases) {
        SetSeenDaysAgo(c.seenDaysAgo);
        QvUiUtil::QvVolDefcon_UpdateQvVolumesDefconXmlFile();
        std::string text = Defcon();
        EXPECT_NE(std::string::npos,
                  text.find("most_critial_volume_defcon=\"" + std::to_string(c.level) + "\" />\n"))
            << c.seenDaysAgo;
        // The text searched for runs through to the closing contents tag, so it also shows that
        // this volume's element is the last one in the report.
        EXPECT_NE(std::string::npos,
                  text.find(std::string("<qvvolume qvVolumeGuid=\"") + kGuidE +
                            "\" mountPointPathHex=\"453a5c\" "
                            "vol_defcon_level=\"" +
                            std::to_string(c.level) + "\" vol_last_seen_in_days=\"" +
                            std::to_string(c.seenDaysAgo) +
                            "\" vol_last_filelisted_in_days=\"1\" "
                            "vol_last_file_pushed_in_days=\"1\" />\n</contents>\n"))
            << text;
    }
}

// Each case removes or spoils a source and expects the report to be written all the same. An
// attribute of another name and the value "12x" both give a sent age of -1, the second because x
// is no hexadecimal digit.
TEST_F(QvVolDefconTest, MissingSourcesCountAsNever) {
    SetSeenDaysAgo(1);
    struct Case {
        const char* pushed;  // null: no statistics file
        bool fileList;
        const char* expected;
    } cases[] = {
        // Nothing sent from the volume yet: no statistics file, and the levels
        // of every volume are still written.
        {nullptr, true, "vol_last_filelisted_in_days=\"2\" vol_last_file_pushed_in_days=\"-1\""},
        {"other=\"1\"", true, "vol_last_file_pushed_in_days=\"-1\""},
        {"gmt_millis=\"\"", true, "vol_defcon_level=\"1\""},
        {"gmt_millis=\"12x\"", false,
         "vol_last_filelisted_in_days=\"-1\" vol_last_file_pushed_in_days=\"-1\""},
    };
    for (const Case& c : cases) {
        // One millisecond more per case does not change any age, since these are counted in full
        // days.
        sandbox_.Clock().Advance(1);
        // Statistics and file lists of the case before must go, or a case that leaves one out
        // would find the old one.
        QvBestEffort(QvFile::DeleteDirectoryRecursively((std::string(kData) + "qvlogs").c_str()),
                     "test clean-up");
        QvBestEffort(
            QvFile::DeleteDirectoryRecursively((std::string(kData) + "qvscanners").c_str()),
            "test clean-up");
        if (c.pushed != nullptr) {
            SetPushed(c.pushed);
        }
        if (c.fileList) {
            SetListedDaysAgo(2);
        }
        // The first case's report already contains the sent age of -1 that the second looks for,
        // so a leftover report could satisfy the search without a new one being written.
        QvBestEffort(QvFile::DeleteDirectoryRecursively(
                         (std::string(kData) + "qvreports\\qvdefcon.xml").c_str()),
                     "test clean-up");
        QvUiUtil::QvVolDefcon_UpdateQvVolumesDefconXmlFile();
        EXPECT_NE(std::string::npos, Defcon().find(c.expected)) << c.expected << "\n" << Defcon();
    }
}

// "junk" lacks the header marker, so the update returns before it writes and the placeholder text
// "old" is still there afterwards.
TEST_F(QvVolDefconTest, AnUnreadableFirstLineLeavesTheOldFile) {
    SetSeenDaysAgo(1);
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvreports\\qvdefcon.xml", "old"));
    ASSERT_TRUE(sandbox_.WriteFile(
        std::string(kData) + "qvscanners\\" + kGuidE + "_e____filelist.dat", "junk\n"));
    QvUiUtil::QvVolDefcon_UpdateQvVolumesDefconXmlFile();
    EXPECT_EQ("old", Defcon());
}

// A file list whose facts could not be had is not "never listed": the
// levels already written stay.
TEST_F(QvVolDefconTest, AFileListThatCouldNotBeLookedAtLeavesTheOldFile) {
    SetSeenDaysAgo(1);
    SetListedDaysAgo(1);
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvreports\\qvdefcon.xml", "old"));
    {
        // The inner scope ends the fault before the report is read back, so the final check sees
        // the real content of the disk.
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf("_e____filelist.dat", 1, 5);
        EXPECT_FALSE(QvUiUtil::QvVolDefcon_UpdateQvVolumesDefconXmlFile());
    }
    EXPECT_EQ("old", Defcon());
}

// Follows one report from the update through the cache to the query. The list is 30 days old and
// the other ages are 1 and 0, so the level is 1 and the file list age qualifies the volume.
TEST_F(QvVolDefconTest, CacheAndTheStalestElevatedAttachedVolume) {
    SetSeenDaysAgo(1);
    SetListedDaysAgo(30);
    SetPushed("gmt_millis=\"" + std::to_string(kNow) + "\"");
    QvUiUtil::QvVolDefcon_UpdateQvVolumesDefconXmlFile();
    int level = -1;
    QvVolumeInfoList cached;
    ASSERT_TRUE(QvUiUtil::QvVolDefcon_CacheForFiveMinutes_ReadQvDefconXmlFile(&level, &cached));
    EXPECT_EQ(1, level);
    ASSERT_EQ(1, cached.GetCount());
    EXPECT_STREQ("E:\\", cached.GetAt(0)->mountPointPath->GetCStr());
    EXPECT_EQ(30, cached.GetAt(0)->vol_last_filelisted_in_days);

    QvVolumeInfo elevated;
    ASSERT_TRUE(QvUiUtil::QvVolDefcon_filelist_DefconIsElevated_AND_DefconVolIsAttached(&elevated));
    EXPECT_STREQ(kGuidE, elevated.volumeGuid);
    EXPECT_TRUE(elevated.volumeIsSelectedForBackup);
    EXPECT_TRUE(elevated.volumeIsCurrentlyConnected);

    // Within five minutes the cache answers even when the file changed.
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvreports\\qvdefcon.xml", "x"));
    // Four minutes are 240000 ms, within the limit of 300000, so the cache still answers. Two more
    // make 360000, and the next call has to read the spoiled file.
    sandbox_.Clock().Advance(4 * 60000);
    EXPECT_TRUE(QvUiUtil::QvVolDefcon_CacheForFiveMinutes_ReadQvDefconXmlFile(&level, &cached));
    sandbox_.Clock().Advance(2 * 60000);
    EXPECT_FALSE(QvUiUtil::QvVolDefcon_CacheForFiveMinutes_ReadQvDefconXmlFile(&level, &cached));
    // The failed refresh did not renew the stamp, so this query tries the disk again through the
    // same cache and fails too.
    EXPECT_FALSE(
        QvUiUtil::QvVolDefcon_filelist_DefconIsElevated_AND_DefconVolIsAttached(&elevated));
}

// Only the drive letter, in lower case, enters the name; the folder in "d:\photos\" leaves no
// trace. A network path returns false yet still yields a name with c, which is why result and name
// are checked separately.
TEST_F(QvVolDefconTest, FileListNames) {
    struct Case {
        const char* mount;
        bool result;
        const char* ending;
    } cases[] = {
        {"C:\\", true, "_c____filelist.dat"},
        {"d:\\photos\\", true, "_d____filelist.dat"},
        {"\\\\server\\share", false, "_c____filelist.dat"},
    };
    for (const Case& c : cases) {
        QvString mount(c.mount);
        QvString name;
        EXPECT_EQ(c.result, QvUiUtil::GetPerVolumeFileListName("vg", &mount, &name)) << c.mount;
        EXPECT_EQ(std::string("C:\\ProgramData\\Quorvane\\qvdata\\qvscanners\\vg") + c.ending,
                  name.GetCStr());
    }
    // No GUID names no file list: an empty GUID counts as absent.
    QvString mount("C:\\");
    for (const char* guid : {static_cast<const char*>(nullptr), ""}) {
        // Filled beforehand so that the check below proves the call empties the name rather than
        // merely leaving it alone.
        QvString name("stale");
        EXPECT_FALSE(QvUiUtil::GetPerVolumeFileListName(guid, &mount, &name));
        EXPECT_TRUE(name.IsEmpty()) << name.GetCStr();
    }
}

TEST_F(QvVolDefconTest, SelectedFileListsAllOrNothing) {
    QvStringVector names;
    // The volume is selected, but its list file does not exist yet: the call must fail and return
    // no names.
    EXPECT_FALSE(QvUiUtil::GetVecOf_SelForBackup_PerVolumeGuidFileList(&names));
    EXPECT_EQ(0, names.GetCount());
    SetListedDaysAgo(1);
    ASSERT_TRUE(QvUiUtil::GetVecOf_SelForBackup_PerVolumeGuidFileList(&names));
    ASSERT_EQ(1, names.GetCount());
    EXPECT_EQ(std::string(kData) + "qvscanners\\" + kGuidE + "_e____filelist.dat",
              names.GetAt(0)->GetCStr());
}

}  // namespace
