// Status texts of the main window, thousands separators, the age of the host
// GUID and the private-key flag.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qvfaultyfilesystem.h"
#include "state/qvstate_test_support.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

namespace {

// These tests write small XML and flag files into a sandbox install folder and data folder, then
// call the static functions of QvUiUtil and compare the text or answer they give. The fixture lays
// down the interface texts and an install file whose host GUID is ten days old, and each test adds
// the status, settings or reply files it needs. QvUiUtil keeps some values for the whole process,
// so a test that rewrites an install or settings file must drop the kept values before it calls
// again. Read failures are provoked through a faulty file system object that lives only for one
// scope.
constexpr int64_t kDay = 86400000;

class QvStatusTextsTest : public QvStateTest {
protected:
    // Ten days is old enough for zero counts to show as amounts; a test that wants the pending
    // text must make the GUID younger itself.
    QvStatusTextsTest() {
        WriteInstall("qvpanel_interface.xml",
                     "<qvpanel_texts>\n"
                     "<qvpanel_text lang=\"en_US\" file=\"file\" files=\"files\" "
                     "MainDialog_Pending=\"Pending...\" MainDialog_Transferring=\"Transferring:\" "
                     "MainDialog_SelectedForBackup=\"Selected:\" "
                     "MainDialog_BackupSchedule=\"Schedule:\" MainDialog_RemainingFiles=\"Remaining:\" "
                     "ScheduleTab_Continuously=\"Continuously\" ScheduleTab_OncePerDay=\"Once a day\" "
                     "ScheduleTab_OnlyWhenClickBackupNow=\"When I click\" />\n"
                     "</qvpanel_texts>\n");
        SetHostGuidAge(10 * kDay);
    }
    void SetHostGuidAge(int64_t ageMillis) {
        // The host GUID is kept once read, so without this a new install file would go unnoticed
        // by a test that had already used the old one.
        QvUiUtil::FreeCachedInstallInfo();
        // The time is counted back from the start of the sandbox clock, so the age holds exactly
        // only until a test advances that clock.
        WriteInstall("qvinstall.xml", "<contents hguid=\"" +
                                          HguidMadeAt(kSandboxStartGmtMillis - ageMillis) +
                                          "\" />");
    }
    // The totals feed the "selected" amount and the remaining counts feed the "remaining" amount,
    // each from its own file.
    void WriteCounts(int64_t totalFiles, int64_t totalBytes, int64_t remainingFiles,
                     int64_t remainingBytes) {
        WriteData("qvreports\\qvstat_totalbackup.xml",
                  "<contents>\n<totalbackup totnumfilesforbackup=\"" + std::to_string(totalFiles) +
                      "\" totnumbytesforbackup=\"" + std::to_string(totalBytes) +
                      "\" />\n</contents>\n");
        WriteData("qvreports\\qvstat_remainingbackup.xml",
                  "<contents>\n<remainingbackup remainingnumfilesforbackup=\"" +
                      std::to_string(remainingFiles) + "\" remainingnumbytesforbackup=\"" +
                      std::to_string(remainingBytes) + "\" />\n</contents>\n");
    }
    struct Texts {
        QvString selectedLabel, selected, scheduleLabel, schedule, remainingLabel, remaining,
            transferLabel, currentFile;
    };
    // This overload refreshes the process-wide overview from the status files first, so whatever a
    // test has just written shows in the result.
    Texts Compose() {
        Texts t;
        QvUiUtil::ComposeMainDialogStatusTexts(&t.selectedLabel, &t.selected, &t.scheduleLabel,
                                               &t.schedule, &t.remainingLabel, &t.remaining,
                                               &t.transferLabel, &t.currentFile);
        return t;
    }
};

TEST_F(QvStatusTextsTest, ThousandsSeparatorsFollowTheInterfaceLocale) {
    // Separators go in before the last 3 characters, then 7, 11 and 15 from the end, distances
    // that include the separators already inserted. The 19-digit row therefore keeps its first
    // seven digits together after the fourth one.
    struct Case {
        const char* locale;
        const char* number;
        const char* text;
    } cases[] = {
        {"en_US", "123", "123"},
        {"en_US", "4096", "4,096"},
        {"en_US", "123456", "123,456"},
        {"en_US", "5060708", "5,060,708"},
        {"en_US", "1234567890", "1,234,567,890"},
        {"en_US", "1234567890123456789", "1234567,890,123,456,789"},  // four at most
        {"de_DE", "5060708", "5.060.708"},
        {"pt_BR", "4096", "4.096"},
        {"fr_FR", "4096", "4 096"},
        {"ja_JP", "4096", "4,096"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(QvSystem::SetUiLocale(c.locale));
        QvString number(c.number);
        QvUiUtil::InsertLocaleThousandsSeparators(&number);
        EXPECT_STREQ(c.text, number.GetCStr()) << c.locale << " " << c.number;
    }
    ASSERT_TRUE(QvSystem::SetUiLocale("en_US"));
    QvString text;
    // The text "-1234567" becomes "-1234,567" and then "-1,234,567"; at 10 characters it is too
    // short for the next step, which needs more than 11.
    QvUiUtil::AppendInt64WithLocaleSeparators(&text, -1234567);
    EXPECT_STREQ("-1,234,567", text.GetCStr());
}

TEST_F(QvStatusTextsTest, AmountsCountFilesAndShowKilobytesOrMegabytes) {
    // The unit changes just above 1,024 KB: 1,048,576 bytes is exactly that and stays in KB, while
    // 1,049,600 bytes is 1,025 KB and shows as 1 MB. A single byte already counts as 1 KB, a
    // negative count shows as 0 KB, and only a count of one takes the singular "file".
    struct Case {
        int64_t files;
        int64_t bytes;
        const char* amount;
    } cases[] = {
        {0, 0, "0 files / 0 KB"},
        {1, 1, "1 file / 1 KB"},
        {2, 1023, "2 files / 1 KB"},
        {1234, 1048576, "1,234 files / 1,024 KB"},
        {5, 1049600, "5 files / 1 MB"},
        {7, 5368709120, "7 files / 5,120 MB"},
        {3, -5, "3 files / 0 KB"},
    };
    for (const Case& c : cases) {
        // Both files get the same counts, so one expected text checks both amounts.
        WriteCounts(c.files, c.bytes, c.files, c.bytes);
        Texts t = Compose();
        EXPECT_STREQ(c.amount, t.selected.GetCStr()) << c.bytes;
        EXPECT_STREQ(c.amount, t.remaining.GetCStr()) << c.bytes;
    }
    EXPECT_STREQ("Selected:", Compose().selectedLabel.GetCStr());
    EXPECT_STREQ("Remaining:", Compose().remainingLabel.GetCStr());
    EXPECT_STREQ("Schedule:", Compose().scheduleLabel.GetCStr());
    EXPECT_STREQ("Transferring:", Compose().transferLabel.GetCStr());
}

TEST_F(QvStatusTextsTest, ANewComputerWithNothingCountedShowsPending) {
    // One millisecond short of a full day. The pending text needs both a young GUID and zero
    // counts, since the ten-day-old GUID of the fixture shows "0 files / 0 KB" for the same zeros.
    SetHostGuidAge(kDay - 1);
    WriteCounts(0, 0, 0, 0);
    Texts t = Compose();
    EXPECT_STREQ("Pending...", t.selected.GetCStr());
    EXPECT_STREQ("Pending...", t.remaining.GetCStr());
    WriteCounts(3, 4096, 1, 1024);  // counted: the amounts show at once
    t = Compose();
    EXPECT_STREQ("3 files / 4 KB", t.selected.GetCStr());
    EXPECT_STREQ("1 file / 1 KB", t.remaining.GetCStr());
}

TEST_F(QvStatusTextsTest, CurrentFileAndScheduleComeFromTheirFiles) {
    // The last row stands for a schedule type this build does not know, which falls back to the
    // continuous text.
    struct Case {
        const char* scheduleType;
        const char* text;
    } cases[] = {
        {"continuously", "Continuously"},
        {"once_per_day", "Once a day"},
        {"only_when_click_backup_now", "When I click"},
        {"something_new", "Continuously"},
    };
    // Written once for all rows, because the reset in the loop forgets values in memory and leaves
    // files alone. The escaped ampersand must come back as a plain one.
    WriteData("overviewstatus.xml",
              "<contents>\n<overview cur_state=\"transmitting\" current_file=\"C:\\a &amp; b.txt\" "
              "/>\n</contents>\n");
    for (const Case& c : cases) {
        WriteData("qvinfo.xml", std::string("<contents>\n<do_backup backup_schedule_type=\"") +
                                    c.scheduleType + "\" >\n</do_backup>\n</contents>\n");
        // Without the reset the later rows would be composed from the settings read for an earlier
        // one.
        QvUiUtil::ForgetProcessWideStateForTesting();  // the settings are read with the paths
        Texts t = Compose();
        EXPECT_STREQ(c.text, t.schedule.GetCStr()) << c.scheduleType;
        EXPECT_STREQ("C:\\a & b.txt", t.currentFile.GetCStr());
        // The reset also forgets the overview, and a status file that cannot be read leaves the
        // flag unchanged, so true here means this pass read the file.
        EXPECT_TRUE(global_backupIsTransmitting);
    }
}

TEST_F(QvStatusTextsTest, DaysSinceTheHostGuidWasMade) {
    // Three and a half days count as 3, since only whole days are reported.
    SetHostGuidAge(3 * kDay + kDay / 2);
    EXPECT_EQ(3, QvUiUtil::GetDaysSinceFirstBackupEnded());
    // This brings the age to exactly four days. The GUID's time may be kept, but the age must be
    // worked out anew on each call.
    sandbox_.Clock().Advance(kDay / 2);
    EXPECT_EQ(4, QvUiUtil::GetDaysSinceFirstBackupEnded());
}

TEST_F(QvStatusTextsTest, PrivateKeyFlagFileThenHostInformationReply) {
    const std::string flag = "qvreports\\qvflag_user_has_priv_encr_key.txt";
    const std::string reply = "qvreports\\qvdc_synchostinfo.xml";
    // The first two rows let the files contradict each other to show that the flag file wins. An
    // empty flag file still counts as present and means no, so the reply is consulted only when
    // there is no flag file at all.
    struct Case {
        const char* flag;   // null: no flag file
        const char* reply;  // null: no reply
        bool answer;
    } cases[] = {
        {"True", "<r hostkey=\"false\" />", true},
        {"false", "<r hostkey=\"true\" />", false},
        {"", "<r hostkey=\"true\" />", false},
        {nullptr, "<r hostkey=\"TRUE\" />", true},
        {nullptr, "<r hostkey=\"none\" />", false},
        {nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        // Each row starts without the files of the row before; a failed removal is ignored because
        // the file may not exist.
        std::remove(sandbox_.HostPath(kStateDataDir + flag).c_str());
        std::remove(sandbox_.HostPath(kStateDataDir + reply).c_str());
        if (c.flag != nullptr) {
            ASSERT_TRUE(WriteData(flag, c.flag));
        }
        if (c.reply != nullptr) {
            ASSERT_TRUE(WriteData(reply, c.reply));
        }
        EXPECT_EQ(c.answer, QvUiUtil::GetIfUserHasPrivateEncryptionKey())
            << (c.flag ? c.flag : "-") << " " << (c.reply ? c.reply : "-");
    }
    // A flag file that cannot be read errs towards yes and is removed.
    ASSERT_TRUE(WriteData(flag, "false"));
    {
        QvFaultyFileSystem faults;
        faults.FailOpens(1, 5, "qvflag_user_has_priv_encr_key");
        // The flag file says "false" and the last row left no reply behind, so yes can only come
        // from the failed read.
        EXPECT_TRUE(QvUiUtil::GetIfUserHasPrivateEncryptionKey());
    }
    EXPECT_FALSE(DataExists(flag));
    EXPECT_EQ(1, log_.CountLines("ERROR: QvUiUtil::GetIfUserHasPrivateEncryptionKey no read: " +
                                 std::string(kStateDataDir) + flag));
}

// A flag file whose facts the disk refuses is no missing flag file: the
// reply (which may lag behind the key the user entered) does not answer for it.
TEST_F(QvStatusTextsTest, APrivateKeyFlagWhoseFactsAreRefusedIsStillRead) {
    ASSERT_TRUE(WriteData("qvreports\\qvflag_user_has_priv_encr_key.txt", "true"));
    ASSERT_TRUE(WriteData("qvreports\\qvdc_synchostinfo.xml", "<r hostkey=\"false\" />"));
    {
        QvFaultyFileSystem faults;
        faults.FailFactsOf("qvflag_user_has_priv_encr_key", 1000);
        EXPECT_TRUE(QvUiUtil::GetIfUserHasPrivateEncryptionKey());
    }
    // Only a flag file whose contents cannot be read is deleted; this one was read and must stay.
    EXPECT_TRUE(DataExists("qvreports\\qvflag_user_has_priv_encr_key.txt"));
}

// Without a flag file the reply answers; a reply the disk would not give
// errs towards yes, as an unreadable flag file does (no silent repair of a
// backup whose key may be the user's own).
TEST_F(QvStatusTextsTest, AHostInformationReplyThatCannotBeReadErrsTowardsAKey) {
    ASSERT_TRUE(WriteData("qvreports\\qvdc_synchostinfo.xml", "<r hostkey=\"true\" />"));
    QvFaultyFileSystem faults;
    faults.FailOpens(1000, 5, "qvdc_synchostinfo.xml");
    EXPECT_TRUE(QvUiUtil::GetIfUserHasPrivateEncryptionKey());
    // The reply itself says "true", so the answer alone would not show that the read failed; the
    // log line does.
    EXPECT_EQ(1, log_.CountLines("ERROR: QvUiUtil::GetIfUserHasPrivateEncryptionKey no read: " +
                                 std::string(kStateDataDir) + "qvreports\\qvdc_synchostinfo.xml"));
}

TEST_F(QvStatusTextsTest, ServiceReadProblemStateIsAlwaysYesNone) {
    QvString state;
    EXPECT_TRUE(QvUiUtil::GetQvWardenReadProblemState(&state));
    EXPECT_STREQ("yes_none", state.GetCStr());
    // A null output is allowed and does not change the answer.
    EXPECT_TRUE(QvUiUtil::GetQvWardenReadProblemState(nullptr));
}

}  // namespace
