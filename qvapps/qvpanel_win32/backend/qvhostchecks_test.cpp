// Host facts over fixture files, with a stand-in engine for the host syncs
// that confirm the transfer and clock checks.
#include "qvhostchecks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "qvpanel_test_support.h"
#include "system/qvsystem.h"

namespace {

namespace fs = std::filesystem;

// Both paths are relative to the data folder. WriteData takes them as they are, while the direct
// file calls below put kStateDataDir in front.
constexpr char kHostInfo[] = "qvreports\\qvdc_synchostinfo.xml";
constexpr char kOffset[] = "qvreports\\qvstat_timeoffsetmillis.txt";
// 24 characters. The host id that the drive test writes both into qvinstall.xml and onto drive E,
// so that the drive counts as this host's own.
constexpr char kHguid[] = "0123456789abcdef01234567";
constexpr char kGuidE[] = "v001e1e1e1e1e1e1e1e1e1e1e1e1";

// Every test starts with a fresh fake engine whose call record HostSyncs reads. The sandbox and
// the log capture come from the base fixture.
class QvHostChecksTest : public QvPanelTest {
protected:
    QvHostChecksTest() {
        InstallFakeEngine("TRUE:<synchostinfo />\n");
        // The transfer test expects a date as "1/17/2024", so the locale is fixed here instead of
        // being taken from the machine.
        EXPECT_TRUE(QvSystem::SetUiLocale("en_US"));
    }
    // Counts the host sync calls in the fake engine's call record. The count is a running total
    // for the test, so the cases take it before and after a call and compare the difference.
    int HostSyncs() {
        const std::string calls = FakeEngineCalls();
        int count = 0;
        // Each search starts one character after the last hit; starting at the hit itself would
        // find it again forever.
        for (size_t at = calls.find("-synchostinfo false false"); at != std::string::npos;
             at = calls.find("-synchostinfo false false", at + 1)) {
            ++count;
        }
        return count;
    }
};

// A mark may stand anywhere in the text, as the "uxe..." prefixes show. With two marks the table
// order decides, not the position: "_rb002d_rb365d" gives one year although the two-day mark comes
// first in the text.
TEST(QvRollbackPlanTest, FirstMarkInTableOrderDecides) {
    struct Case {
        const char* setting;
        int plan;
    };
    const Case cases[] = {
        {"uxe20240101000000_rb002d", kPlanTwoDays},
        {"uxe20240101000000_rb002z", kPlanTwoDaysForever},
        {"uxe20240101000000_rb030d", kPlanThirtyDays},
        {"uxe20240101000000_rb365d", kPlanOneYear},
        {"uxe20240101000000_rb365z", kPlanOneYearForever},
        {"_rb002d_rb365d", kPlanOneYear},  // "_rb365d" is looked for first
        {"uxe20240101000000_RB365D", kPlanThirtyDays},
        {"none", kPlanThirtyDays},
        {"something else", kPlanThirtyDays},
    };
    for (const Case& c : cases) {
        // The setting is added to a failure, since all cases share this one line.
        EXPECT_EQ(c.plan, RollbackPlanOfSetting(c.setting)) << c.setting;
    }
}

// Goes through the sources in rising priority: no history gives thirty days, a history file gives
// its own plan, and a group id in the host info wins over the history, which still names "_rb365z"
// at that point.
TEST_F(QvHostChecksTest, PlanCodeOfTheHistoryOrTheGroupAccount) {
    EXPECT_EQ(kPlanThirtyDays, GetVersionHistoryPlanCode());  // no history
    ASSERT_TRUE(
        WriteData("qvreports\\rollback_settings_hist_finalized.txt", "uxe20240101000000_rb365z"));
    EXPECT_EQ(kPlanOneYearForever, GetVersionHistoryPlanCode());
    ASSERT_TRUE(WriteData(kHostInfo, "<contents group_id=\"g42\" />"));
    // Drops what the earlier calls may have kept for the process, so the next answer rests on the
    // host info just written.
    QvUiUtil::ForgetProcessWideStateForTesting();
    EXPECT_EQ(kPlanGroupAccount, GetVersionHistoryPlanCode());
}

// 49 hours are 49 * 3600 * 1000 = 176400000 ms. One millisecond less is still accepted without a
// sync, the exact value is too far in either direction, and only then is one host sync made.
// Blanks and a line end around the number are allowed; a text that is no number or a missing file
// counts as no offset.
TEST_F(QvHostChecksTest, ClockOffsetOf49HoursIsConfirmedByAHostSync) {
    struct Case {
        const char* text;  // nullptr: no file
        bool tooFar;
        int syncs;
    };
    const Case cases[] = {
        {" 176399999\r\n", false, 0}, {"-176399999", false, 0}, {"176400000", true, 1},
        {"-176400000", true, 1},      {"a lot", false, 0},      {nullptr, false, 0},
    };
    for (const Case& c : cases) {
        const int before = HostSyncs();
        // Removes the file of the case before, so that the nullptr case really runs without one.
        fs::remove(sandbox_.HostPath(kStateDataDir + std::string(kOffset)));
        if (c.text != nullptr) {
            ASSERT_TRUE(WriteData(kOffset, c.text));
        }
        EXPECT_EQ(c.tooFar, QvUiUtil::ClockIsTooFarFromDatacenter()) << (c.text ? c.text : "-");
        EXPECT_EQ(c.syncs, HostSyncs() - before) << (c.text ? c.text : "-");
    }
    // An offset file that cannot be read counts as 0.
    fs::create_directory(sandbox_.HostPath(kStateDataDir + std::string(kOffset)));
    // The last case left no file, so a folder could take its name. Reading a folder as a file
    // fails, and that must not raise the warning.
    EXPECT_FALSE(QvUiUtil::ClockIsTooFarFromDatacenter());
}

// The cases follow the check step by step: a file of under 20 characters is ignored silently, a
// missing or unknown ibs_err is logged, "none" is quiet, and only "incorrect_ibs_code" costs a
// host sync. After that the hint must be eight date digits, an underscore and a name:
// "20240117_OFFICE-PC" gives "1/17/2024" and "OFFICE-PC".
TEST_F(QvHostChecksTest, TransferredAwayNeedsTheConfirmedCodeAndAWellFormedHint) {
    struct Case {
        const char* info;
        bool transferred;
        const char* name;
        const char* date;
        int syncs;
        const char* logLine;
    };
    const Case cases[] = {
        {"<contents x=\"12\" />", false, "", "", 0, nullptr},  // 19 characters: not read
        {"<contents x=\"123\" />", false, "", "", 0,
         "ERROR: could not find ibs_err in qvdc_synchostinfo.xml"},
        {"<contents ibs_err=\"none\" />", false, "", "", 0, nullptr},
        {"<contents ibs_err=\"other_code\" />", false, "", "", 0,
         "ERROR: ibs_err not understood in qvdc_synchostinfo.xml: other_code"},
        {"<contents ibs_err=\"incorrect_ibs_code\" ibs_hint=\"20240117_OFFICE-PC\" />", true,
         "OFFICE-PC", "1/17/2024", 1, nullptr},
        {"<contents ibs_err=\"incorrect_ibs_code\" ibs_hint=\"20240117OFFICE-PC\" />", false, "",
         "", 1,
         "ERROR: could_B badly_3 formed ibs_hint in qvdc_synchostinfo.xml: 20240117OFFICE-PC"},
        {"<contents ibs_err=\"incorrect_ibs_code\" />", false, "", "", 1,
         "ERROR: could_B not find ibs_hint in qvdc_synchostinfo.xml"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteData(kHostInfo, c.info));
        const int before = HostSyncs();
        // Filled beforehand, so a call that answers false without emptying its outputs is caught.
        QvString name("stale"), date("stale");
        EXPECT_EQ(c.transferred, QvUiUtil::GetBackupStateTransferredAwayInfo(&name, &date))
            << c.info;
        EXPECT_STREQ(c.name, name.GetCStr()) << c.info;
        EXPECT_STREQ(c.date, date.GetCStr()) << c.info;
        EXPECT_EQ(c.syncs, HostSyncs() - before) << c.info;
        if (c.logLine != nullptr) {
            // The log covers the whole test, so a count of 1 also says that no earlier case wrote
            // the same line.
            EXPECT_EQ(1, log_.CountLines(c.logLine)) << c.info;
        }
    }
    // Counted again after all cases: neither the later ones nor the short file added a second such
    // line.
    EXPECT_EQ(1, log_.CountLines("ERROR: could not find ibs_err in qvdc_synchostinfo.xml"));
}

// Drive E carries a volume id that qvinfo.xml records under some mount point. The same letter in
// either case is a match; recorded as "D:\" the drive is reported as now being "E:\".
TEST_F(QvHostChecksTest, DriveAttachedUnderAnotherLetterIsNoticed) {
    qvhost::QvDrive drive;
    drive.letter = 'E';
    sandbox_.AddDrive(drive);
    ASSERT_TRUE(
        WriteInstall("qvinstall.xml", std::string("<contents hguid=\"") + kHguid + "\" />"));
    // The host id in qvinstall.xml was written after the fixture was built, so anything kept from
    // before has to go.
    QvUiUtil::ForgetProcessWideStateForTesting();
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuidE, kHguid, nullptr));
    struct Case {
        const char* recorded;
        bool misnamed;
        const char* current;
    };
    const Case cases[] = {{"E:\\", false, ""}, {"e:\\", false, ""}, {"D:\\", true, "E:\\"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(
            WriteData("qvinfo.xml", std::string("<contents>\n<hard_drives_to_backup>\n<qvvolume "
                                                "qvVolumeGuid=\"") +
                                        kGuidE + "\" mountPointPath=\"" + c.recorded +
                                        "\" />\n</hard_drives_to_backup>\n</contents>\n"));
        QvString current("stale"), recorded("stale");
        EXPECT_EQ(c.misnamed,
                  QvUiUtil::AreAnyCurrentlyAttachedHardDrivesMisNamedForBack(&current, &recorded))
            << c.recorded;
        EXPECT_STREQ(c.current, current.GetCStr()) << c.recorded;
        // The recorded name is handed out only for a renamed drive; otherwise the "stale" text
        // must have been emptied.
        EXPECT_STREQ(c.misnamed ? c.recorded : "", recorded.GetCStr()) << c.recorded;
    }
    QvString only;
    // qvinfo.xml still holds the "D:\" case, which would answer true, so the false here comes from
    // the missing output alone.
    EXPECT_FALSE(QvUiUtil::AreAnyCurrentlyAttachedHardDrivesMisNamedForBack(&only, nullptr));
}

// The markers are file names in the drive's ".qvvol" folder. Here they lie on the second drive
// only, so a hit shows that the second argument is looked at too.
TEST_F(QvHostChecksTest, StopWarnAndCloneMarkersOfEitherDrive) {
    struct Case {
        const char* file;
        bool marked;
    };
    const Case cases[] = {
        {"Clone-of-disk", true},
        {"WARN_stop.txt", true},
        {"stopped.txt", false},
        {"warning", false},
        {"", false},
    };
    const QvString first("C:\\");
    const QvString second("D:");  // a backslash is added
    for (const Case& c : cases) {
        // Clears the marker of the case before. For the empty name nothing is written afterwards,
        // so the folder is missing altogether.
        fs::remove_all(sandbox_.HostPath("D:\\.qvvol"));
        if (*c.file != '\0') {
            ASSERT_TRUE(sandbox_.WriteFile(std::string("D:\\.qvvol\\") + c.file, "x"));
        }
        EXPECT_EQ(c.marked, QvUiUtil::MountPointsHaveStopOrCloneMarker(&first, &second)) << c.file;
    }
    EXPECT_FALSE(QvUiUtil::MountPointsHaveStopOrCloneMarker(nullptr, nullptr));
}

// The second write replaces the first: the file holds one locale and a line end, not a list.
TEST_F(QvHostChecksTest, InterfaceLanguageIsTrackedInItsUnderscoreForm) {
    ASSERT_TRUE(QvSystem::SetUiLocale("de_DE"));
    QvUiUtil::WriteUiLangTrackingFile();
    EXPECT_EQ("de_DE\n", ReadData("qvreports\\qvtrack_uilang.txt"));
    ASSERT_TRUE(QvSystem::SetUiLocale("fr_FR"));
    QvUiUtil::WriteUiLangTrackingFile();
    EXPECT_EQ("fr_FR\n", ReadData("qvreports\\qvtrack_uilang.txt"));
}

// The first call finds no data folder and turns the tracking off for the rest of the process, so
// the second call writes nothing although the folder is back.
TEST_F(QvHostChecksTest, NoDataFolderSwitchesTheTrackingOff) {
    fs::remove_all(sandbox_.HostPath("C:\\ProgramData\\Quorvane\\qvdata"));
    QvUiUtil::WriteUiLangTrackingFile();
    // Creates qvreports as well, so that a missing folder cannot be what keeps the second call
    // from writing.
    fs::create_directories(sandbox_.HostPath("C:\\ProgramData\\Quorvane\\qvdata\\qvreports"));
    QvUiUtil::WriteUiLangTrackingFile();
    EXPECT_FALSE(DataExists("qvreports\\qvtrack_uilang.txt"));
}

}  // namespace
