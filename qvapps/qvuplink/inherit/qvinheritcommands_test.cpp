// The inheritance commands without a data centre.
#include "inherit/qvinheritcommands.h"

#include <gtest/gtest.h>

#include <string>

#include "donelines/qvdonefiles_test_support.h"
#include "inherit/qvinheritswaplist.h"
#include "runtime/qvconsole.h"
#include "runtime/qvuplinkrun.h"
#include "text/qvtime.h"

namespace {

using qvdonetest::DoneFilesTest;

class InheritCommandsUnitTest : public DoneFilesTest {};

// A swap list gives back the names it was given, also names holding an
// ampersand, markup characters or the text of an entity.
TEST(InheritSwapListTest, NamesComeBackAsTheyWereWritten) {
    const QvInheritSwapList list{
        {{"C:\\a\\R&amp;D.dat", "C:\\b\\R&amp;D.dat"}},
        {{"C:\\a\\x <1> \"q\".dat", "C:\\b\\Tom & Jerry&lt;.dat"}}};
    const QvString text(ComposeInheritSwapList(list).c_str());
    const QvInheritSwapList back = ParseInheritSwapList(&text);
    ASSERT_EQ(back.toArchive.size(), 1u);
    ASSERT_EQ(back.toInstall.size(), 1u);
    EXPECT_EQ(back.toArchive[0].source, list.toArchive[0].source);
    EXPECT_EQ(back.toArchive[0].destination, list.toArchive[0].destination);
    EXPECT_EQ(back.toInstall[0].source, list.toInstall[0].source);
    EXPECT_EQ(back.toInstall[0].destination, list.toInstall[0].destination);
}

constexpr char kFileIds[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvfileids.dat";

// After the swap the file ids are checked and repaired, also when this
// computer's own file ids were checked a moment ago (the 3-day marker is
// fresh), so no pass goes on with duplicate ids for up to three days.
TEST_F(InheritCommandsUnitTest, SwapAndCommitChecksTheFileIdsWhateverTheLastCheck) {
    ASSERT_TRUE(sandbox_.WriteFile(kFileIds,
                                   "00000000000000a1\tC:\\a.txt\n"
                                   "00000000000000a2\tC:\\b.txt\n"
                                   "00000000000000a1\tC:\\c.txt\n"));
    ASSERT_TRUE(sandbox_.WriteFile(std::string(qvdonetest::kReportsFolder) +
                                       "qvstat_lastcheck_qvfileid_dups.dat",
                                   std::to_string(kSandboxStartGmtMillis)));
    QvCapturedConsole console;
    QvUplinkRun run(console);
    const char* line[] = {"-inherit_backup_state_swap_and_commit"};
    run.SetCommandLine(line, 1);
    EXPECT_EQ(QvInheritSwapAndCommitCommand(run), 0);
    EXPECT_EQ(sandbox_.ReadFile(kFileIds),
              "00000000000000a1\tC:\\a.txt\n"
              "00000000000000a2\tC:\\b.txt\n");
    EXPECT_TRUE(Logged(
        "Totally_done_B_with QvHttp::InheritBackupStateFromHguid_SwapInCurrentIbsAndCommit"));

    // Nothing was prepared: the failure record carries the placeholder code,
    // the time of the failure and the job's fixed download fields.
    char now[kDateTimeCharsSize];
    GmtMillisToDateTimeChars(now, sandbox_.Clock().NowGmtMilliseconds());
    const std::string progress =
        sandbox_.ReadFile("C:\\ProgramData\\Quorvane\\qvdata\\qvinherit\\qv_ibs_progress.xml");
    EXPECT_NE(progress.find(std::string("<status current_ibs=\"ibs_000000000000000000000000\" "
                                        "ibs_file_datetime=\"") +
                            now +
                            "\" inherit_stage=\"tbs_done_failure\" prog_out_of_thousand=\"1000\" "
                            "ibs_final_result=\"11\" millis_since_start=\"0\" "
                            "num_bytes_downloaded=\"0\" tot_num_bytes_in_ibs_file=\"1\" "
                            "current_clump_number=\"0\" num_clumps_total=\"0\" "
                            "last_download_request_successful=\"true\" download_reqest_count=\"1\" "
                            "num_bytes_in_each_download_piece=\"1\" download_kbits_per_sec=\"1\""),
              std::string::npos)
        << progress;
}

}  // namespace
