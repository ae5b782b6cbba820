// The done-file list, the size cap and line version 4.
#include "donelines/qvdonefilelist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "donelines/qvdonefiles_test_support.h"
#include "donelines/qvdonelinev4.h"
#include "qvfaultyfilesystem.h"
#include "text/qvstringvector.h"

namespace {

using qvdonetest::DoneFilesTest;
using qvdonetest::Line;

// Runs the done-file list, the size cap check, the line-version report and the governance line
// translation against files in a sandbox. A test lays out its files, makes the call and then looks
// at the result, the captured log and what is left on disk. The cap is the process-wide
// maxNumBytes, so a test that lowers it saves the value first and puts it back for the tests after
// it. Calls that end the engine run inside EXPECT_EXIT, in a child process, so their effects are
// checked through files and the log.
class DoneFileListTest : public DoneFilesTest {
protected:
    // Copies the paths into std::string, so they outlive the local vector. A refused listing fails
    // the test here but still returns, so the caller's own check runs too.
    std::vector<std::string> List() {
        QvStringVector list;
        EXPECT_TRUE(GetListOfQvDoneFilesOnSystem(&list));
        std::vector<std::string> names;
        for (int32_t i = 0; i < list.GetCount(); ++i) {
            names.push_back(list.GetAt(i)->GetCStr());
        }
        return names;
    }
    std::string Report(bool* version4) {
        QvString report;
        *version4 = DoIHaveLineVers4QvDoneLines(&report, lock_);
        return report.GetCStr();
    }
    // Report hands this to the lookup, so a test sets it before calling Report. With kHeld the
    // lookup deletes an empty done file it meets; with kNotHeld it leaves the file. Each test gets
    // a new fixture object, so a change does not carry over.
    QvDoneFilesLock lock_ = QvDoneFilesLock::kHeld;
};

TEST_F(DoneFileListTest, ListsOnlyDoneFilesInDateOrder) {
    for (const char* name : {"qv_done_20240301_0.dat", "qv_done_20071228_0.dat",
                             "qv_done_20240301_0.dat.tmp", "qv_todo_20240301_0.dat",
                             "qv_done_20240302_0.DAT", "qv_done_20240303_12.dat",
                             "xqv_done_20231111_0.dat", "qv_done_20090909_0.dat"}) {
        WriteDoneFile(name, {"#"});
    }
    // The name with the leading x is listed too, and comes last although its date, 20231111, is
    // before 20240301: the order is that of the names as text, which is date order as long as the
    // names begin alike.
    EXPECT_EQ(List(), (std::vector<std::string>{
                          DonePath("qv_done_20071228_0.dat"), DonePath("qv_done_20090909_0.dat"),
                          DonePath("qv_done_20240301_0.dat"), DonePath("xqv_done_20231111_0.dat"),
                      }));
}

TEST_F(DoneFileListTest, EmptyFolderGivesAnEmptyList) { EXPECT_TRUE(List().empty()); }

// A folder that is not there holds no done files; one that is there but
// cannot be listed is not taken for an empty one.
TEST_F(DoneFileListTest, AFolderThatCannotBeListedIsNoEmptyFolder) {
    WriteDoneFile("qv_done_20240301_0.dat", {"#"});
    {
        QvFaultyFileSystem fs;
        fs.FailListings("qvdatacenter");
        QvStringVector list;
        // An entry put in beforehand shows that a failed listing leaves the caller's list as it
        // was, neither emptied nor partly filled.
        list.AddCopy("kept");
        EXPECT_FALSE(GetListOfQvDoneFilesOnSystem(&list));
        ASSERT_EQ(list.GetCount(), 1);
        EXPECT_STREQ(list.GetAt(0)->GetCStr(), "kept");
    }
    // With the fault gone the same folder lists its one file, so the failure above came from the
    // listing and not from the folder's content.
    QvStringVector list;
    EXPECT_TRUE(GetListOfQvDoneFilesOnSystem(&list));
    EXPECT_EQ(list.GetCount(), 1);
    std::error_code error;
    // DonePath("") is the done-file folder itself. Once it is gone the listing succeeds with no
    // entries, unlike the refused listing above.
    std::filesystem::remove_all(sandbox_.HostPath(DonePath("")), error);
    ASSERT_FALSE(error) << error.message();
    QvStringVector none;
    EXPECT_TRUE(GetListOfQvDoneFilesOnSystem(&none));
    EXPECT_EQ(none.GetCount(), 0);
}

TEST_F(DoneFileListTest, CapIsTheBuildsCap) {
    EXPECT_EQ(maxNumBytes, sizeof(void*) == 8 ? 2047800000LL : 838860800LL);
}

// Up to the cap exactly (and for a done file not made yet) the check returns
// and touches nothing: no pause, the stop flag and the done file as they were.
TEST_F(DoneFileListTest, AppendWithinTheCapReturns) {
    const std::string stopFlag = std::string(qvdonetest::kDataFolder) + "qvuplink_stop_flag.txt";
    // Going past the cap deletes the stop flag, so finding it afterwards shows that path was not
    // taken.
    ASSERT_TRUE(sandbox_.WriteFile(stopFlag, "1"));
    int64_t saved = maxNumBytes;
    maxNumBytes = 1000;
    WriteDoneFile("qv_done_20240229_0.dat", {std::string(99, 'x')});  // 100 bytes
    QvString path(DonePath("qv_done_20240229_0.dat").c_str());
    // 100 bytes there and 900 to append make 1000, which equals the cap and still fits.
    CheckIfThis_qv_done_FileCanHandleTheAppend_PauseAndExitIfItCannot(&path, 900, "test");
    QvString missing(DonePath("qv_done_20240301_0.dat").c_str());
    // A missing file counts as 0 bytes, so the whole cap of 1000 may be appended; the check does
    // not create the file.
    CheckIfThis_qv_done_FileCanHandleTheAppend_PauseAndExitIfItCannot(&missing, 1000, "test");
    maxNumBytes = saved;
    EXPECT_FALSE(Logged("PAUSING_ATQUIT"));
    EXPECT_FALSE(Exists(std::string(qvdonetest::kDataFolder) + "pauseinfo.xml"));
    EXPECT_TRUE(Exists(stopFlag));
    EXPECT_EQ(ReadDoneFile("qv_done_20240229_0.dat"), std::string(99, 'x') + "\n");
    EXPECT_FALSE(Exists(DonePath("qv_done_20240301_0.dat")));
}

TEST_F(DoneFileListTest, AppendPastTheCapPausesAndEndsTheEngine) {
    ASSERT_TRUE(sandbox_.WriteFile(std::string(qvdonetest::kDataFolder) + "qvuplink_stop_flag.txt",
                                   "1"));
    WriteDoneFile("qv_done_20240229_0.dat", {std::string(99, 'x')});
    QvString path(DonePath("qv_done_20240229_0.dat").c_str());
    int64_t saved = maxNumBytes;
    // Must be lowered before EXPECT_EXIT, since the child process takes the value over from here.
    maxNumBytes = 1000;
    // 100 + 901 = 1001, one byte past the cap. The exit code is 0 because this end is a pause, not
    // a failed pass.
    EXPECT_EXIT(CheckIfThis_qv_done_FileCanHandleTheAppend_PauseAndExitIfItCannot(&path, 901,
                                                                                 "capTest"),
                ::testing::ExitedWithCode(0), "");
    maxNumBytes = saved;
    EXPECT_TRUE(Logged("ERROR CheckIfThis_qv_done_FileCanHandleTheAppend_PauseAndExitIfItCannot - "
                       "qvuplink capTest - PAUSING_ATQUIT because qv_done_too_big, "
                       "numBytesInExistingFile=100, and appendingNumBytes=901, and "
                       "maxNumBytes=1000, qvdone_fileName="));
    EXPECT_NE(sandbox_.ReadFile(std::string(qvdonetest::kDataFolder) + "pauseinfo.xml")
                  .find("pauseuntil_reason=\"internal_client_problem\""),
              std::string::npos);
    EXPECT_NE(sandbox_.ReadFile(std::string(qvdonetest::kDataFolder) + "overviewstatus.xml")
                  .find("cur_state=\"not_running\""),
              std::string::npos);
    EXPECT_FALSE(Exists(std::string(qvdonetest::kDataFolder) + "qvuplink_stop_flag.txt"));
    // Still 100 bytes: the check judges the append but writes nothing to the done file itself.
    EXPECT_EQ(ReadDoneFile("qv_done_20240229_0.dat").size(), 100u);
}

// A size the disk would not give is no size of 0: the append is not judged
// to fit (a file of 151 bytes under a cap of 200 would reach 251), and the
// pass ends as a failed one, the done file as it was and no pause written.
TEST_F(DoneFileListTest, ASizeThatCannotBeHadEndsThePassWithoutAppending) {
    WriteDoneFile("qv_done_20240229_0.dat", {std::string(150, 'x')});  // 151 bytes
    QvString path(DonePath("qv_done_20240229_0.dat").c_str());
    int64_t saved = maxNumBytes;
    maxNumBytes = 200;
    {
        QvFaultyFileSystem fs;
        // The count is set high so that the size stays refused even if it is asked for repeatedly.
        fs.FailFactsOf("qv_done_20240229_0.dat", 1000);
        // Code 1 tells this end from the pause at the cap, which exits with 0.
        EXPECT_EXIT(CheckIfThis_qv_done_FileCanHandleTheAppend_PauseAndExitIfItCannot(&path, 100,
                                                                                     "capTest"),
                    ::testing::ExitedWithCode(1), "");
    }
    maxNumBytes = saved;
    EXPECT_TRUE(Logged("ERROR CheckIfThis_qv_done_FileCanHandleTheAppend_PauseAndExitIfItCannot - "
                       "qvuplink capTest - could not read the size of the done file, so not "
                       "appending to it, qvdone_fileName="));
    EXPECT_FALSE(Exists(std::string(qvdonetest::kDataFolder) + "pauseinfo.xml"));
    EXPECT_EQ(ReadDoneFile("qv_done_20240229_0.dat").size(), 151u);
}

TEST_F(DoneFileListTest, FirstDataLineTellsTheLineVersion) {
    // Starts as true, so the false expected below must have been written by the call.
    bool version4 = true;
    EXPECT_EQ(Report(&version4), "no_firstNoQvDone");
    EXPECT_FALSE(version4);

    std::string v5 = Line().Compose();
    // Differs from the version 5 line in its first character alone, so that digit decides the
    // version.
    std::string v4 = "4" + v5.substr(1);
    WriteDoneFile("qv_done_20230101_0.dat", {"# only comments", "#\t+\tb-- bloat"});
    // The file before this one holds nothing but comments, so the search moves on to this one.
    // Here "garbage" is logged and skipped, and the version 5 line settles the answer before the
    // version 4 line is reached.
    WriteDoneFile("qv_done_20230105_0.dat", {"garbage", v5, v4});
    EXPECT_EQ(Report(&version4), "no_first20230105");
    EXPECT_FALSE(version4);
    EXPECT_TRUE(Logged("ERROR: DoIHaveLineVers4QvDoneLines - bad line versA_679, skipping and "
                       "continuing: garbage"));

    // An earlier date puts this file first in the list, so its version 4 line now decides and the
    // later files no longer count.
    WriteDoneFile("qv_done_20221231_0.dat", {v4});
    EXPECT_EQ(Report(&version4), "yes_first20221231");
    EXPECT_TRUE(version4);
}

TEST_F(DoneFileListTest, LineVersionReportTellsBadDates) {
    bool version4 = false;
    // The report carries an error mark in place of the date when the date in the file name does
    // not start with 2.
    WriteDoneFile("qv_done_19991231_0.dat", {Line().Compose()});
    EXPECT_EQ(Report(&version4), "no_firstErr1QvDone");
    EXPECT_TRUE(Logged("8 chars of date, but does not start with a 2, dateStr=19991231"));
}

TEST_F(DoneFileListTest, EmptyDoneFileIsDeletedWhileLookingForTheFirstLine) {
    ASSERT_TRUE(sandbox_.WriteFile(DonePath("qv_done_20230101_0.dat"), ""));
    WriteDoneFile("qv_done_20230102_0.dat", {Line().Compose()});
    bool version4 = true;
    // The empty file has no line to judge, so the date reported is that of the next file.
    EXPECT_EQ(Report(&version4), "no_first20230102");
    EXPECT_FALSE(Exists(DonePath("qv_done_20230101_0.dat")));
}

// A caller without the pass's lock (the client-version report) may meet the
// new period's done file between its creation and its first lines: the file
// stays for the pass that made it.
TEST_F(DoneFileListTest, WithoutThePassLockAnEmptyDoneFileStays) {
    ASSERT_TRUE(sandbox_.WriteFile(DonePath("qv_done_20230101_0.dat"), ""));
    WriteDoneFile("qv_done_20230102_0.dat", {Line().Compose()});
    lock_ = QvDoneFilesLock::kNotHeld;
    bool version4 = true;
    // The same answer as with the lock held; the difference is that the empty file survives.
    EXPECT_EQ(Report(&version4), "no_first20230102");
    EXPECT_FALSE(version4);
    EXPECT_TRUE(Exists(DonePath("qv_done_20230101_0.dat")));
}

TEST_F(DoneFileListTest, MigrationChangesNothing) {
    std::string v4 = "4" + Line().Compose().substr(1);
    WriteDoneFile("qv_done_20230101_0.dat", {v4});
    QvDoneMigrateLineVersion4toLineVersion5();
    // The version 4 line keeps its leading 4: despite its name the call rewrites nothing here and
    // leaves just its two log lines.
    EXPECT_EQ(ReadDoneFile("qv_done_20230101_0.dat"), v4 + "\n");
    EXPECT_TRUE(Logged("Entering QvDoneMigrateLineVersion4toLineVersion5, caller must think we "
                       "have qv_done_line_version_4 lines"));
    EXPECT_TRUE(Logged("Leaving QvDoneMigrateLineVersion4toLineVersion5"));
}

TEST_F(DoneFileListTest, ObsoleteGovernanceLinesAreTranslated) {
    // "off" becomes rb030d and "on" becomes rb365z, with the 14 digits of the time carried over
    // unchanged. The third line already has the new form and must come out as it went in, so
    // translating a line twice does no harm.
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"5\tg\tuxe\tC:\\g.g_unlimited_rollback_off_20090101000000_ur_off_g",
         "5\tg\tuxe\tC:\\g.g_rollback_change_uxe20090101000000_rb030d_g"},
        {"5\tg\tuxe\tC:\\g.g_unlimited_rollback_on_20090101000000_ur_on_g",
         "5\tg\tuxe\tC:\\g.g_rollback_change_uxe20090101000000_rb365z_g"},
        {"5\tg\tuxe\tC:\\g.g_rollback_change_uxe20090101000000_rb365z_g",
         "5\tg\tuxe\tC:\\g.g_rollback_change_uxe20090101000000_rb365z_g"},
    };
    for (const Case& c : cases) {
        QvString line(c.before);
        Transmogrify_QvDoneGovernanceLineInPlaceForCompatibility(&line);
        EXPECT_STREQ(line.GetCStr(), c.after);
    }
    // Looked for once after the loop, so it shows that a translation was logged, not which of the
    // lines it was for.
    EXPECT_TRUE(Logged("WARNING - Transmogrify_QvDoneGovernanceLineInPlaceForCompatibility -  "
                       "fully translated qv_done line="));
}

}  // namespace
