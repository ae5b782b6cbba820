// The top-directory file and the mount check of its volumes.
#include "scan/qvtopdirs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "qvfaultyfilesystem.h"
#include "qvscanner_test_support.h"
#include "scan/qvscanstate.h"
#include "volumes/qvvolumeinfo.h"

namespace {

// Runs the list builder, the file writer and reader and the mount check against sandboxed drives
// and a clock the tests can move, and judges them by the list in memory, the files left on disk
// and the log text. Tests of the file form and of the mount check fill the list by hand, while
// tests that look up selected volumes load the settings into QvInfoManager first, because the code
// under test asks it for them.
constexpr char kFile[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvscanners\\topdirs.xml.future";

class QvTopDirsTest : public ::testing::Test {
protected:
    // The array has to exist before a test stores seconds in it; a fresh TopDirs holds a null
    // pointer there.
    void SetUp() override { ASSERT_TRUE(list_.AllocateSeconds()); }

    // AddEntry appends no GUID, so the GUID is appended here at once; otherwise the two vectors
    // would drift apart and later entries would get the wrong volume.
    void Add(char kind, const char* directory, const char* guid) {
        list_.AddEntry(kind, QvString(directory));
        list_.volumeGuids.AddCopy(guid);
    }

    QvScannerSandbox scanner_;
    // Built from the sandbox, so it must stay declared after scanner_: members are constructed in
    // declaration order.
    QvLogCapture log_{scanner_.Sandbox()};
    TopDirs list_;
};

TEST_F(QvTopDirsTest, WrittenFileLeavesOutSkippedEntriesAndResumesAtTheSameDirectory) {
    for (int i = 0; i < 10; ++i) {
        std::string directory = "E:\\dir" + std::to_string(i) + "\\";
        // Entries 1 and 4 get an empty GUID, which marks them as skipped; both lie before the
        // resume index, so they have to shift it.
        Add('2', directory.c_str(), i == 1 || i == 4 ? "" : kScanGuidE);
        list_.secondsToScanEachDir[i] = i * 10;
    }
    Add('1', "E:\\A&B \"quoted\" <x>\\", kScanGuidE);
    // Index 6 is E:\dir6\. With entries 1 and 4 left out, the written elements are dir0, dir2,
    // dir3, dir5, dir6 and so on, so the same directory is element 4 in the file.
    list_.nextDirToIndex = 6;
    list_.gmtMillis = 0x18df4dc5d38;
    list_.millisToProduce = 12;
    list_.numTimesMountPointsVerified = 3;
    ASSERT_TRUE(WriteTopDirsXmlFile(kFile, list_));
    std::string text = scanner_.Sandbox().ReadFile(kFile);
    // The numtopdirs value counts the skipped entries too, 11 here, although nine dir elements
    // follow.
    EXPECT_EQ(0u, text.find("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<stats "
                            "numtopdirs=\"11\" num_times_mount_points_verified=\"3\" "
                            "millis_to_produce=\"12\" next_to_index=\"4\" "
                            "gmt_millis=\"0000018df4dc5d38\" gmt_datetime=\"20240229123459\" />\n"
                            "<dir num=\"0\" vguid=\""))
        << text;
    // The eleventh entry becomes num 8, since the numbers run over written elements without gaps.
    // Markup characters in the folder name are escaped, while the backslash before the closing
    // quote stays as it is.
    EXPECT_NE(std::string::npos,
              text.find("<dir num=\"8\" vguid=\"" + std::string(kScanGuidE) +
                        "\" secs_to_scan=\"0\" path=\"1E:\\A&amp;B &quot;quoted&quot; "
                        "&lt;x&gt;\\\" />\n</contents>\n"));

    TopDirs read;
    ASSERT_TRUE(read.AllocateSeconds());
    ASSERT_TRUE(ReadTopDirsXmlFile(kFile, &read));
    // The reader counts the dir elements it finds, so it reports 9 and not the 11 of the
    // attribute.
    EXPECT_EQ(9, read.numTopDirs);
    EXPECT_EQ(3, read.numTimesMountPointsVerified);
    EXPECT_EQ(0x18df4dc5d38, read.gmtMillis);
    ASSERT_EQ(9, read.GetCount());
    // The index has changed from 6 to 4, but it must still lead to the same directory, and the 60
    // seconds must have moved along with it.
    EXPECT_STREQ("E:\\dir6\\", read.DirectoryAt(read.nextDirToIndex));
    EXPECT_EQ(60, read.secondsToScanEachDir[read.nextDirToIndex]);
    EXPECT_STREQ("E:\\A&B \"quoted\" <x>\\", read.DirectoryAt(8));
}

// The list is in place only once a move put it there: when every move
// fails, the writer says so and the list before stays.
TEST_F(QvTopDirsTest, AWriteWhoseMovesAllFailIsAFailure) {
    Add('2', "E:\\one\\", kScanGuidE);
    ASSERT_TRUE(WriteTopDirsXmlFile(kFile, list_));
    const std::string before = scanner_.Sandbox().ReadFile(kFile);
    Add('2', "E:\\two\\", kScanGuidE);
    // Five failures use up the writer's attempts, while after four the fifth still succeeds. The
    // failing case has to run first: once the second list is in place, the file can no longer
    // equal the text saved before.
    const struct {
        int failedMoves;
        bool written;
    } cases[] = {{5, false}, {4, true}};
    for (const auto& c : cases) {
        {
            // The inner scope ends the faults before the file is read back and compared.
            QvFaultyFileSystem faulty;
            faulty.FailMoves(1, c.failedMoves);
            EXPECT_EQ(WriteTopDirsXmlFile(kFile, list_), c.written) << c.failedMoves;
        }
        const std::string now = scanner_.Sandbox().ReadFile(kFile);
        EXPECT_EQ(now == before, !c.written) << c.failedMoves;
        EXPECT_EQ(now.find("E:\\two\\") != std::string::npos, c.written) << c.failedMoves;
        EXPECT_FALSE(QvFile::FileExists((std::string(kFile) + ".tmp").c_str())) << c.failedMoves;
    }
    EXPECT_NE(log_.Text().find("ERROR: WriteTopDirsXmlFile gave up moving "), std::string::npos);
}

TEST_F(QvTopDirsTest, VolumesAreCutIntoRootFirstAndSecondLevelFoldersInPathOrder) {
    std::string f = scanner_.AddVolume('F', kScanGuidF);
    // Plain/b is created before Plain/a so that the expected order comes from sorting and not from
    // creation.
    for (const char* folder : {"Plain/b", "Plain/a", "Windows/System32", "windows.old/x",
                               "Program Files/Tool", "Empty"}) {
        std::filesystem::create_directories(scanner_.Sandbox().DriveFolder('E') + "/" + folder);
    }
    // A link to a folder must give no entry, or the files of Plain would be listed twice.
    std::filesystem::create_directory_symlink(scanner_.Sandbox().DriveFolder('E') + "/Plain",
                                              scanner_.Sandbox().DriveFolder('E') + "/Link");
    std::filesystem::create_directories(f + "/Data");
    // The filter is written in lower case while the folder is "Program Files", so the exclusion
    // has to match regardless of case.
    scanner_.WriteSettings({{'E', kScanGuidE}, {'F', kScanGuidF}},
                           "<qvdirfilter dir=\"e:\\program files\\\" whichfiles=\"none\" />\n");
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    QvVolumeInfo elevated;
    // F: sorts after E:, so its entries can come first only because it is passed as the elevated
    // volume.
    elevated.mountPointPath->Set("F:\\");
    ASSERT_TRUE(ScanDiskAndCreateTopDirsListInRam(&list_, true, &elevated));
    std::string entries;
    for (int32_t i = 0; i < list_.GetCount(); ++i) {
        entries += std::string(list_.entries.GetAt(i)->GetCStr()) + " " +
                   list_.volumeGuids.GetAt(i)->GetCStr() + "\n";
    }
    const std::string e = std::string(" ") + kScanGuidE + "\n";
    const std::string fGuid = std::string(" ") + kScanGuidF + "\n";
    // Windows and windows.old are missing because they are barred by name, Program Files because
    // of the filter, and Link because it is a link. Within a volume the order is by path without
    // the kind character, which puts Plain's subfolders right behind Plain.
    EXPECT_EQ("0F:\\" + fGuid + "1F:\\.qvvol\\" + fGuid + "2F:\\.qvvol\\qvscratch\\" + fGuid +
                  "1F:\\Data\\" + fGuid + "0E:\\" + e + "1E:\\.qvvol\\" + e +
                  "2E:\\.qvvol\\qvscratch\\" + e + "1E:\\Empty\\" + e + "1E:\\Plain\\" + e +
                  "2E:\\Plain\\a\\" + e + "2E:\\Plain\\b\\" + e,
              entries);
    EXPECT_EQ(list_.GetCount(), list_.numTopDirs);
}

TEST_F(QvTopDirsTest, NoSelectedVolumeAttachedGivesNoList) {
    // The settings select G:, a drive the sandbox does not have, so the builder drops the one
    // candidate and reports failure.
    scanner_.WriteSettings({{'G', kScanGuidF}}, "");
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    EXPECT_FALSE(ScanDiskAndCreateTopDirsListInRam(&list_, false, nullptr));
    EXPECT_NE(std::string::npos, log_.Text().find("is not currently attached OR SOMEBODY REMOVED"));
}

TEST_F(QvTopDirsTest, NextIndexAtTheEndIsWrittenAsZero) {
    Add('0', "E:\\", kScanGuidE);
    // One entry and index 1 mean that the pass is through; the next one has to start over at 0.
    list_.nextDirToIndex = 1;
    ASSERT_TRUE(WriteTopDirsXmlFile(kFile, list_));
    EXPECT_NE(std::string::npos, scanner_.Sandbox().ReadFile(kFile).find(" next_to_index=\"0\" "));
}

TEST_F(QvTopDirsTest, EntryWithoutGuidTakesTheGuidOfTheSelectedVolumeThatHoldsIt) {
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    // The first dir lacks a GUID but lies on E:, the second lies on a drive that no selected
    // volume holds and also lacks its seconds. Each gap is to be logged and filled in, not to fail
    // the read.
    scanner_.Sandbox().WriteFile(
        kFile,
        "<contents>\n<stats millis_to_produce=\"1\" gmt_millis=\"0\" next_to_index=\"-3\" "
        "num_times_mount_points_verified=\"0\" />\n<dir num=\"0\" secs_to_scan=\"4\" "
        "path=\"2E:\\Docs\\\" />\n<dir num=\"1\" path=\"2Q:\\Elsewhere\\\" />\n</contents>\n");
    ASSERT_TRUE(ReadTopDirsXmlFile(kFile, &list_));
    EXPECT_STREQ(kScanGuidE, list_.volumeGuids.GetAt(0)->GetCStr());
    EXPECT_TRUE(list_.volumeGuids.GetAt(1)->IsEmpty());
    EXPECT_EQ(0, list_.nextDirToIndex);
    EXPECT_NE(std::string::npos, log_.Text().find("stat_nextDirToIndex was read out neg, fixed "
                                                  "to zero: -3"));
    EXPECT_NE(std::string::npos,
              log_.Text().find("ERROR: ReadTopDirsXmlFile - no secs_to_scan in: "));
}

TEST_F(QvTopDirsTest, DetachedVolumeLosesItsEntriesAndItsWorkingList) {
    scanner_.AddVolume('F', kScanGuidF);
    Add('0', "E:\\", kScanGuidE);
    Add('0', "F:\\", kScanGuidF);
    Add('2', "F:\\Docs\\", kScanGuidF);
    const std::string working =
        std::string(kScanData) + QvScannerSandbox::ListName(kScanGuidF, 'F') + ".future";
    // Stands for the half-written list of F:, which has to go together with the entries.
    scanner_.Sandbox().WriteFile(working, "partial\n");
    QvScanState state;
    EXPECT_TRUE(VerifyMountPointsAndCorrectTopDirs(state, &list_, nullptr));
    scanner_.Sandbox().RemoveDrive('F');
    EXPECT_FALSE(VerifyMountPointsAndCorrectTopDirs(state, &list_, nullptr));
    EXPECT_STREQ("E:\\", list_.DirectoryAt(0));
    // Both entries of F: are emptied but keep their places, so the indexes of the others do not
    // move.
    EXPECT_TRUE(list_.entries.GetAt(1)->IsEmpty() && list_.volumeGuids.GetAt(2)->IsEmpty());
    EXPECT_FALSE(QvFile::FileExists(working.c_str()));
    EXPECT_EQ(2, list_.numTimesMountPointsVerified);
}

TEST_F(QvTopDirsTest, ChecksBeyondTwentyWithinFiveMinutesAnswerAtOnce) {
    Add('0', "E:\\", kScanGuidE);
    Add('0', "G:\\", kScanGuidF);  // never attached
    QvScanState state;
    // This call raises the counter to 21, above the limit, but the state has no earlier check on
    // record (time 0), so the five-minute condition does not hold and the check runs.
    list_.numTimesMountPointsVerified = 20;
    EXPECT_FALSE(VerifyMountPointsAndCorrectTopDirs(state, &list_, nullptr));  // the 21st runs
    // The check before emptied the first G: entry, so a new one is needed to show whether a check
    // really ran.
    Add('0', "G:\\", kScanGuidF);
    EXPECT_TRUE(VerifyMountPointsAndCorrectTopDirs(state, &list_, nullptr));
    // The call answered at once took back its own increment: 21, 22, then 21 again.
    EXPECT_EQ(21, list_.numTimesMountPointsVerified);
    // 300000 ms is no longer below the limit, so the next call looks at the drives again and finds
    // G: missing.
    scanner_.Sandbox().Clock().Advance(300000);
    EXPECT_FALSE(VerifyMountPointsAndCorrectTopDirs(state, &list_, nullptr));
    // A trigger outside the list is not looked into.
    EXPECT_TRUE(VerifyMountPointsAndCorrectTopDirs(state, &list_, "Q:\\Nowhere"));
}

}  // namespace
