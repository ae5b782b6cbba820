// The console transfer's progress printer: what a person sees per report.
#include "inherit/qvtransfercommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/qvconsole.h"

namespace {

// The parts of a report that the printer reads. Bytes and rate count only while downloading, so
// the other cases leave them at 0.
struct Report {
    const char* stage;
    int32_t permille;
    int64_t bytes = 0;
    int64_t kbits = 0;
};

// Sends all reports through one printer and one console, so each is judged against what the
// earlier ones left behind. It also expects true every time, which means a null stage can't be
// tested through it. The literal arguments fill parameters that the printer ignores.
std::string Printed(const std::vector<Report>& reports) {
    QvCapturedConsole console;
    QvTransferProgressPrinter printer;
    printer.console = &console;
    for (const Report& r : reports) {
        EXPECT_TRUE(myTransferBackupStateProgressCallback(r.stage, r.permille, 1, r.bytes, 0, true,
                                                          1, 0, r.kbits, "none", &printer));
    }
    return console.out;
}

// The opening report of a case prints the start line and sets the remembered progress; the reports
// after it show what counts as new. In the last case the failure report goes back to 0 on purpose:
// with 1000 again, its progress would be unchanged and its own line would not appear.
TEST(TransferProgressPrinterTest, OneLinePerNewStageAndProgress) {
    // The download numbers sit at the edges of the rounding. 500 bytes are less than one kilobyte
    // and are raised to 1, 1048575 bytes are one short of a megabyte and round down to 1023
    // KBytes, and 3 * 1048576 + 5 bytes drop the remainder to give 3 MBytes.
    const struct {
        const char* what;
        std::vector<Report> reports;
        std::string printed;
    } cases[] = {
        {"the first call only announces the start",
         {{"tbs_begin_tbs", 0}},
         "STARTING Transfer Backup State...\n"},
        {"the same stage and progress again print nothing",
         {{"tbs_begin_tbs", 5}, {"tbs_begin_tbs", 5}, {"tbs_begin_tbs", 5}},
         "STARTING Transfer Backup State...\n"},
        {"a new progress value with one decimal",
         {{"tbs_begin_tbs", 0}, {"tbs_begin_tbs", 5}, {"tbs_unpacking", 123}},
         "STARTING Transfer Backup State...\n - 0.5 % complete\n Stage: tbs_unpacking\n"
         " - 12.3 % complete\n"},
        {"downloading in kilobytes and kilobits",
         {{"tbs_begin_tbs", 0}, {"tbs_downloading", 150, 500, 800}},
         "STARTING Transfer Backup State...\n Stage: tbs_downloading\n"
         " - 15.0 % complete: downloaded 1 KBytes, rate: 800 Kbits/sec\n"},
        {"downloading in megabytes and megabits",
         {{"tbs_begin_tbs", 0}, {"tbs_downloading", 499, 3 * 1048576 + 5, 4096}},
         "STARTING Transfer Backup State...\n Stage: tbs_downloading\n"
         " - 49.9 % complete: downloaded 3 MBytes, rate: 4 Mbits/sec\n"},
        {"exactly 1024 kbit/s is still kilobits",
         {{"tbs_begin_tbs", 0}, {"tbs_downloading", 101, 1048575, 1024}},
         "STARTING Transfer Backup State...\n Stage: tbs_downloading\n"
         " - 10.1 % complete: downloaded 1023 KBytes, rate: 1024 Kbits/sec\n"},
        {"success and failure have their own lines",
         {{"tbs_begin_tbs", 0}, {"tbs_done_success", 1000}, {"tbs_done_failure", 0}},
         "STARTING Transfer Backup State...\n Stage: tbs_done_success\n"
         " - 100.0 percent complete - success!\n Stage: tbs_done_failure\n"
         " - progress halted due to a failure\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Printed(c.reports), c.printed) << c.what;
}

// Calls the function directly because Printed expects true. The printer is fresh, so the exact
// match also shows that the null check comes before the start line.
TEST(TransferProgressPrinterTest, ANullStageEndsTheTransfer) {
    QvCapturedConsole console;
    QvTransferProgressPrinter printer;
    printer.console = &console;
    EXPECT_FALSE(myTransferBackupStateProgressCallback(nullptr, 0, 0, 0, 0, false, 0, 0, 0, "none",
                                                       &printer));
    EXPECT_EQ(console.out, "ERROR myTransferBackupStateProgressCallback - bad arg NULL stage\n");
}

// Runs each result through both functions, since 3, 7, 8 and 10 have different words in the two.
// 12 lies just past the last table entry and 1000 far beyond it, so both must fall back to the
// unknown word. Result 1 is left out because it means success.
TEST(TransferCommandsTest, EachFailedResultHasItsAnswer) {
    const struct {
        int32_t result;
        const char* info;
        const char* transfer;
    } cases[] = {
        {-1, "FAILED:invalid_reason\n", "FAILED:invalid_reason\n"},
        {0, "FAILED:invalid_reason\n", "FAILED:invalid_reason\n"},
        {2, "FAILED:bad_argument_to_function\n", "FAILED:2_bad_argument_to_function\n"},
        {3, "FAILED:error_should_not_occur_3\n", "FAILED:3_not_enough_free_disk_space\n"},
        {4, "FAILED:failed_to_contact_quorvane_datacenter\n",
         "FAILED:4_failed_to_contact_quorvane_datacenter\n"},
        {5, "FAILED:contacted_quorvane_datacenter_but_disconnected\n",
         "FAILED:5_contacted_quorvane_datacenter_but_disconnected\n"},
        {6, "FAILED:wrong_username_or_password\n", "FAILED:6_wrong_username_or_password\n"},
        {7, "FAILED:error_should_not_occur_7\n", "FAILED:7_wrong_private_encryption_key\n"},
        {8, "FAILED:error_should_not_occur_8\n", "FAILED:8_invalid_hguid_to_inherit_from\n"},
        {9, "FAILED:connection_timed_out\n", "FAILED:9_connection_timed_out\n"},
        {10, "FAILED:error_should_not_occur_10\n", "FAILED:10_user_cancelled\n"},
        {11, "FAILED:generic_error_please_see_logs\n", "FAILED:11_generic_error_please_see_logs\n"},
        {12, "FAILED:unknown_fallthrough\n", "FAILED:12_unknown_fallthrough\n"},
        {1000, "FAILED:unknown_fallthrough\n", "FAILED:1000_unknown_fallthrough\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QvTransferInfoFailedLine(c.result), c.info) << c.result;
        EXPECT_EQ(QvTransferFailedLine(c.result), c.transfer) << c.result;
    }
}

}  // namespace
