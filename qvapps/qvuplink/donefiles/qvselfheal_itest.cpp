// The self-heal against the local data centre, started as a real process:
// its file check adds the instructions a test gives it, the repair downloads
// the done file the data centre holds and asks it to lift the freeze.
#include <gtest/gtest.h>

#include <string>

#include "donefiles/qvdonefiles_itest_support.h"
#include "donefiles/qvdonerepair.h"
#include "donefiles/qvselfheal.h"
#include "files/qvfile.h"
#include "qvfaultyfilesystem.h"
#include "qvprocessid.h"
#include "text/qvtime.h"

namespace {

constexpr char kFirst[] = "qv_done_20240226_0.dat";
constexpr char kSecond[] = "qv_done_20240228_0.dat";
constexpr char kReports[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\";

class SelfHealItest : public qvdonetest::DoneFilesDataCentreTest {
protected:
    void Instruct(const std::string& elements) { Control("POST", "localdc/filecheck", elements); }
    bool Heal() {
        QvString hguid(qvdonetest::kHostGuid);
        return SelfHealQvDoneFiles(&hguid, &keys_, nullptr);
    }
    std::string Report(const std::string& name) {
        return sandbox_.ReadFile(std::string(kReports) + name);
    }
    bool Exists(const std::string& windowsPath) { return QvFile::FileExists(windowsPath.c_str()); }
    // The aside names of a done file and of its push stats file.
    static std::string AsideDone(const std::string& name) {
        return std::string(qvdonetest::kDoneFolder) + "aside_" + name + "_safety_fix_" +
               std::to_string(QvGetCurrentProcessId()) + ".aside";
    }
};

TEST_F(SelfHealItest, ACleanCheckDoesNothingAndAnUncleanOneWithoutKnownInstructionsLogsEachKind) {
    EXPECT_FALSE(Heal());
    EXPECT_TRUE(Logged("SelfHealQvDoneFiles - healthy checkup"));
    EXPECT_FALSE(Logged("failed checkup"));

    Instruct("<rebuild_everything filename=\"qv_done_20240226\" />\n");
    EXPECT_FALSE(Heal());
    for (const char* kind :
         {"but no qvcomb_shrunk lines found in XML", "but no delete_qvdone lines found in XML",
          "but no age_qvstorageid_out_in_all_qvdone E lines found in XML",
          "but no age_qvcvt_out_in_all_qvdone EY lines found in XML",
          "but no remove_from_all_qvdone lines found in XML",
          "but no verify_failed lines found in XML"}) {
        EXPECT_TRUE(Logged(std::string("SelfHealQvDoneFiles - failed checkup, ") + kind)) << kind;
    }
    EXPECT_FALSE(Exists(std::string(kReports) + "qvlist_qvdone_safety_fix.txt"));
}

TEST_F(SelfHealItest, AShrunkCopyIsDownloadedBloatedUnfrozenAndPushedAgain) {
    bool shrunk = false;
    WriteLines(kFirst, 30);
    ASSERT_TRUE(Push(kFirst, &shrunk));
    const std::string serverCopy = ReadDoneFile(kFirst);
    WriteLines(kFirst, 5);  // the local record lost lines
    const std::string damaged = ReadDoneFile(kFirst);
    Instruct(
        "<qvcomb_shrunk filename=\"qv_done_20240226_1.qvff\" client_numbytes_qvcomb=\"99999\" "
        "ca_numbytes_qvcomb=\"100\" />\n");

    EXPECT_FALSE(Heal());  // a repair is no local change of its own

    const std::string repaired = ReadDoneFile(kFirst);
    ASSERT_EQ(repaired.compare(0, serverCopy.size(), serverCopy), 0);
    size_t bloatLines = 0;
    for (size_t at = serverCopy.size(); at < repaired.size(); ++at)
        bloatLines += repaired[at] == '\n';
    EXPECT_EQ(bloatLines, 3u);
    EXPECT_EQ(sandbox_.ReadFile(AsideDone(kFirst)), damaged);
    EXPECT_TRUE(Exists(StatsPath(kFirst) + "_safety_fix_" +
                       std::to_string(QvGetCurrentProcessId()) + ".aside"));
    // The freeze is lifted with the code the download used, which this
    // computer now keeps; the repaired file went back to the data centre.
    const std::string code = Report("ibs_code.txt");
    EXPECT_EQ(code.size(), 28u);
    EXPECT_EQ(code.compare(0, 4, "ibs_"), 0);
    EXPECT_EQ(StoredHostFile("unfreeze", "ibs_code.txt"), code);
    EXPECT_EQ(StoredHostFile("qvdone", kFirst), repaired);
    QvString today;
    GetGmtDateTimeStr(&today);
    EXPECT_EQ(Report("qvlist_qvdone_safety_fix.txt"),
              "yes_" + std::string(today.GetCStr(), 8) + "_1shrank_0gone\n");
    EXPECT_TRUE(Logged("This fix attempt WORKED!"));
}

TEST_F(SelfHealItest, AFailedDownloadPutsTheOldDoneFileBackAndAsksNoUnfreeze) {
    WriteLines(kSecond, 12);  // never pushed: the data centre has no copy
    const std::string before = ReadDoneFile(kSecond);
    Instruct(
        "<qvcomb_shrunk filename=\"qv_done_20240228_1.qvff\" client_numbytes_qvcomb=\"0\" "
        "ca_numbytes_qvcomb=\"0\" />\n");
    QvString hguid(qvdonetest::kHostGuid);
    QvString name(kSecond);

    EXPECT_FALSE(AttemptToDownloadFromServerOneQvDoneFile_AndUseItToRepairLocalBackupState(
        &hguid, &keys_, nullptr, &name));

    EXPECT_EQ(ReadDoneFile(kSecond), before);
    EXPECT_FALSE(Exists(AsideDone(kSecond)));
    EXPECT_FALSE(Exists(std::string(kReports) + "ibs_code.txt"));
    EXPECT_EQ(StoredHostFile("unfreeze", "form.json"), "");
    EXPECT_EQ(StoredHostFile("qvdone", kSecond), "");
    EXPECT_TRUE(
        Logged("downloadOne_qvdone_ErrStrHint=err_network_download_qvdone_failed_bbb_d_"
               "f_nofile"));
}

// A done file the disk cannot show may hold records the data centre's copy
// lacks: it is never overwritten by the download without its aside copy.
TEST_F(SelfHealItest, ADoneFileThatCannotBeLookedAtIsNotReplacedByTheServersCopy) {
    bool shrunk = false;
    WriteLines(kFirst, 8);
    ASSERT_TRUE(Push(kFirst, &shrunk));
    WriteLines(kFirst, 5);
    const std::string local = ReadDoneFile(kFirst);
    QvString hguid(qvdonetest::kHostGuid);
    QvString name(kFirst);
    {
        QvFaultyFileSystem faults;
        faults.FailFactsOf(kFirst, 1);
        EXPECT_FALSE(AttemptToDownloadFromServerOneQvDoneFile_AndUseItToRepairLocalBackupState(
            &hguid, &keys_, nullptr, &name));
    }
    EXPECT_EQ(ReadDoneFile(kFirst), local);
    EXPECT_FALSE(Exists(AsideDone(kFirst)));
    EXPECT_TRUE(Logged("could not look at"));
}

TEST_F(SelfHealItest, HostileNamesInTheReplyChangeNothing) {
    bool shrunk = false;
    WriteLines(kFirst, 8);
    ASSERT_TRUE(Push(kFirst, &shrunk));
    const std::string before = ReadDoneFile(kFirst);
    const std::string victim = std::string(kReports) + "victim_0.dat";
    const std::string retransmitVictim = std::string(kReports) + "victim_0.dat_1.qvff";
    ASSERT_TRUE(sandbox_.WriteFile(victim, "keep me\n"));
    Instruct(
        "<qvcomb_shrunk filename=\"qv_done_..\\..\\xx_1.qvff\" client_numbytes_qvcomb=\"9\" "
        "ca_numbytes_qvcomb=\"1\" />\n"
        "<delete_qvdone filename=\"..\\..\\qvreports\\victim\" />\n"
        "<delete_qvdone filename=\"qv_done_20240226\\..\\..\\..\\qvreports\\victim\" />\n"
        "<verify_failed filename=\"..\\..\\qvreports\\victim_1.qvff\" reason=\"x\" />\n");

    EXPECT_FALSE(Heal());

    EXPECT_EQ(sandbox_.ReadFile(victim), "keep me\n");
    EXPECT_EQ(ReadDoneFile(kFirst), before);
    EXPECT_FALSE(Exists(retransmitVictim));
    EXPECT_FALSE(Exists(std::string(kReports) + "qvlist_qvdone_delete.txt"));
    EXPECT_FALSE(Exists(std::string(kReports) + "qvlist_qvdone_retransmit.txt"));
    EXPECT_FALSE(Exists(std::string(kReports) + "ibs_code.txt"));
    EXPECT_TRUE(Logged("bad qvcomb_shrunk line. The file name isn't in qvff or qvcf format"));
    EXPECT_TRUE(Logged("bad delete_qvdone line 2, not a done file's name"));
    EXPECT_TRUE(Logged("bad verify_fail line 3, not a done file's push name"));
}

// The age-out's values name its once-only record in "qvreports": values of
// the right length that climb out of the folder are refused.
TEST_F(SelfHealItest, AgeOutValuesNotOfTheirFormAreRefused) {
    bool shrunk = false;
    WriteLines(kFirst, 8);
    ASSERT_TRUE(Push(kFirst, &shrunk));
    const std::string before = ReadDoneFile(kFirst);
    Instruct(
        "<age_qvcvt_out_in_all_qvdone qv_cvt=\"\\..\\..\\..\\evilfiles\" "
        "instruction_datetime=\"20240301000000\" />\n"
        "<age_qvstorageid_out_in_all_qvdone qvstorageid=\"..\\..\\x\" "
        "instruction_datetime=\"20240301000000\" />\n"
        "<age_qvstorageid_out_in_all_qvdone qvstorageid=\"1230007\" "
        "instruction_datetime=\"..\\..\\..\\x.txt\" />\n");

    EXPECT_FALSE(Heal());

    EXPECT_FALSE(Exists("C:\\ProgramData\\Quorvane\\evilfiles_20240301000000.txt"));
    EXPECT_FALSE(Exists(std::string(kReports) + "x_20240301000000.txt"));
    EXPECT_FALSE(Exists("C:\\ProgramData\\Quorvane\\qvdata\\x.txt.txt"));
    EXPECT_FALSE(Exists(std::string(kReports) + "qv_aged_last.txt"));
    EXPECT_EQ(ReadDoneFile(kFirst), before);
    EXPECT_TRUE(Logged("bad age_qvcvt_out_in_all_qvdone B line"));
    EXPECT_TRUE(Logged("bad age_qvstorageid_out_in_all_qvdone B line"));
    EXPECT_TRUE(Logged("bad age_qvstorageid_out_in_all_qvdone D line"));
}

TEST_F(SelfHealItest, ADeleteInstructionCommentsOutTheDoneFileAndPushesIt) {
    bool shrunk = false;
    WriteLines(kFirst, 8);
    ASSERT_TRUE(Push(kFirst, &shrunk));
    Instruct(
        "<delete_qvdone filename=\"qv_done_20240226\" />\n"
        "<delete_qvdone filename=\"qv_done_20240101\" />\n");

    EXPECT_TRUE(Heal());

    // Every line commented out, and one (commented) bloat line after them.
    const std::string local = ReadDoneFile(kFirst);
    int live = 0;
    int commented = 0;
    for (size_t at = 0; at < local.size(); at = local.find('\n', at) + 1)
        (local[at] == '#' ? commented : live) += 1;
    EXPECT_EQ(commented, 9);
    EXPECT_EQ(live, 0);
    EXPECT_EQ(StoredHostFile("qvdone", kFirst), local);
    const std::string listed = Report("qvlist_qvdone_delete.txt");
    EXPECT_NE(listed.find(" qv_done_20240226\n"), std::string::npos);
    EXPECT_NE(listed.find(" qv_done_20240101\n"), std::string::npos);
    EXPECT_TRUE(Logged("datacenter's instr gone_B del: "));
}

// A delete instruction whose rewrite the disk refuses (the temporary file
// cannot be written) changed nothing: the done file stays as it was, and the
// self-heal counts no change, so it neither ends the pass nor pushes.
TEST_F(SelfHealItest, ADeleteInstructionWhoseRewriteIsRefusedCountsNoChange) {
    bool shrunk = false;
    WriteLines(kFirst, 8);
    ASSERT_TRUE(Push(kFirst, &shrunk));
    const std::string before = ReadDoneFile(kFirst);
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists(
        (std::string(qvdonetest::kDoneFolder) + kFirst + ".tmp").c_str()));
    Instruct("<delete_qvdone filename=\"qv_done_20240226\" />\n");

    EXPECT_FALSE(Heal());

    EXPECT_EQ(ReadDoneFile(kFirst), before);
    EXPECT_TRUE(Logged("could not write tmp qv_done_ file so bailing: "));
    EXPECT_FALSE(Logged("because we modified a qv_done_"));
}

}  // namespace
