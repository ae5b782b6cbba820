// Readers of the backup pass's status files and their small helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <string>

#include "qvexecutionstate.h"
#include "qvfaultyfilesystem.h"
#include "state/qvoverviewread.h"
#include "state/qvstate_test_support.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

namespace {

// Drives the status readers over a sandboxed data directory: a test writes exact file text, calls
// a reader and compares the outputs, the time slept and the lines logged. Time comes from the
// sandbox's clock, which tests move forward by hand and whose slept total is compared before and
// after a call. QvFaultyFileSystem refuses a given number of opens of a named file, which
// separates "cannot be read" from "not there". One test runs a real second thread against the
// stored overview, and the last one covers date texts instead of status files.
class QvStatusReadersTest : public QvStateTest {
protected:
    struct Overview {
        bool transmitting = true;
        QvString currentFile;
        // The defaults are the opposite of an idle answer, so an output the reader forgets to set
        // fails the comparison.
        int64_t remainingFiles = -1, remainingBytes = -1, totalFiles = -1, totalBytes = -1;
    };
    Overview Read() {
        Overview o;
        QvUiUtil::ReadOverviewStatus(&o.transmitting, &o.currentFile, &o.remainingFiles,
                                     &o.remainingBytes, &o.totalFiles, &o.totalBytes);
        return o;
    }
    void Remove(const std::string& relative) {
        // The result is ignored because the file may not exist yet, as in the first round of a
        // case loop.
        std::remove(sandbox_.HostPath(kStateDataDir + relative).c_str());
    }
};

// State and "none" are compared exactly: "Transmitting" does not count as transmitting, and "NONE"
// comes through as a file name. Of these cases, the one without cur_state alone sleeps, 200 + 400
// = 600 ms; a missing file ends the reader's looks at once.
TEST_F(QvStatusReadersTest, OverviewStateAndCurrentFile) {
    struct Case {
        const char* element;  // null: no overview file
        bool transmitting;
        const char* currentFile;
        int64_t sleptMillis;
    } cases[] = {
        {"cur_state=\"transmitting\" current_file=\"C:\\x.txt\"", true, "C:\\x.txt", 0},
        {"cur_state=\"Transmitting\" current_file=\"C:\\x.txt\"", false, "C:\\x.txt", 0},
        {"cur_state=\"not_running\" current_file=\"none\"", false, "", 0},
        {"cur_state=\"not_running\" current_file=\"NONE\"", false, "NONE", 0},
        {"current_file=\"C:\\y.txt\"", false, "C:\\y.txt", 600},  // two more reads
        {nullptr, false, "", 0},
    };
    for (const Case& c : cases) {
        // Without this the case that has no file would find the text of the case before it.
        Remove("overviewstatus.xml");
        if (c.element != nullptr) {
            ASSERT_TRUE(WriteData("overviewstatus.xml",
                                  std::string("<contents>\n<overview ") + c.element +
                                      " />\n</contents>\n"));
        }
        int64_t before = sandbox_.Clock().SleptMilliseconds();
        Overview o = Read();
        EXPECT_EQ(c.transmitting, o.transmitting) << c.element;
        EXPECT_STREQ(c.currentFile, o.currentFile.GetCStr());
        EXPECT_EQ(c.sleptMillis, sandbox_.Clock().SleptMilliseconds() - before);
        // No count files exist in this test, so the reader must replace the -1 defaults with 0.
        EXPECT_EQ(0, o.totalFiles);
        EXPECT_EQ(0, o.remainingBytes);
    }
}

// An overview file the disk would not give is no "not_running": the reader
// says it could not read it, after looking twice more; a refusal that passes
// within those looks gives the file's own answer.
TEST_F(QvStatusReadersTest, AnOverviewThatCannotBeReadIsNotTakenForAnEndedPass) {
    // The file itself is good and says transmitting, so a different answer can come only from the
    // refused opens.
    ASSERT_TRUE(WriteData("overviewstatus.xml",
                          "<contents>\n<overview cur_state=\"transmitting\" "
                          "current_file=\"C:\\x.txt\" />\n</contents>\n"));
    // A thousand refusals outlast the reader's three looks, hence 600 ms and no answer. A single
    // one is used up by the first look, and the second, 200 ms later, gets the text.
    struct Case {
        const char* name;
        int refusedOpens;
        bool read;
        bool transmitting;
        const char* currentFile;
        int64_t sleptMillis;
    } cases[] = {
        {"refused throughout", 1000, false, false, "", 600},
        {"refused once", 1, true, true, "C:\\x.txt", 200},
    };
    for (const Case& c : cases) {
        Overview o;
        bool read = false;
        const int64_t before = sandbox_.Clock().SleptMilliseconds();
        {
            QvFaultyFileSystem fs;
            fs.FailOpens(c.refusedOpens, 5, "overviewstatus.xml");
            // Called directly because QvUiUtil::ReadOverviewStatus drops the result this test is
            // about.
            read = QvReadOverviewStatus(&o.transmitting, &o.currentFile, &o.remainingFiles,
                                        &o.remainingBytes, &o.totalFiles, &o.totalBytes);
        }
        EXPECT_EQ(c.read, read) << c.name;
        EXPECT_EQ(c.transmitting, o.transmitting) << c.name;
        EXPECT_STREQ(c.currentFile, o.currentFile.GetCStr()) << c.name;
        EXPECT_EQ(c.sleptMillis, sandbox_.Clock().SleptMilliseconds() - before) << c.name;
    }
}

TEST_F(QvStatusReadersTest, CountsOfTheRemainingAndTotalFiles) {
    ASSERT_TRUE(WriteData("qvreports\\qvstat_remainingbackup.xml",
                          "<contents>\n<r remainingnumfilesforbackup=\"12\" "
                          "remainingnumbytesforbackup=\"3456789012345\" />\n</contents>\n"));
    ASSERT_TRUE(WriteData("qvreports\\qvstat_totalbackup.xml",
                          "<contents>\n<t totnumfilesforbackup=\"99\" totnumbytesforbackup=\"x\" "
                          "/>\n</contents>\n"));
    Overview o = Read();
    EXPECT_EQ(12, o.remainingFiles);
    // The value does not fit in 32 bits, so it also shows that the count stays 64 bits wide from
    // the file to the output.
    EXPECT_EQ(3456789012345, o.remainingBytes);
    EXPECT_EQ(99, o.totalFiles);
    EXPECT_EQ(0, o.totalBytes);  // no number

    // The file is there but lacks the bytes attribute, which is the case that is worth waiting
    // for.
    ASSERT_TRUE(WriteData("qvreports\\qvstat_remainingbackup.xml",
                          "<contents>\n<r remainingnumfilesforbackup=\"12\" />\n</contents>\n"));
    int64_t before = sandbox_.Clock().SleptMilliseconds();
    o = Read();
    EXPECT_EQ(12, o.remainingFiles);
    EXPECT_EQ(0, o.remainingBytes);
    // All of it comes from the one absent attribute: the file count is found at the first read, no
    // overview file exists, and the totals are read without pauses.
    EXPECT_EQ(600, sandbox_.Clock().SleptMilliseconds() - before);
    // Exactly one line: the first Read found the attribute, and a total that is no number is not
    // logged.
    EXPECT_EQ(1, log_.CountLines("ERROR: could not read remainingnumbytesforbackup"));
}

TEST_F(QvStatusReadersTest, BackupIsTransmittingRefreshesTheProcessWideOverview) {
    ASSERT_TRUE(WriteData("overviewstatus.xml",
                          "<contents>\n<o cur_state=\"transmitting\" current_file=\"C:\\a\" "
                          "/>\n</contents>\n"));
    // No contents element here; the attributes are still found by their names.
    ASSERT_TRUE(WriteData("qvreports\\qvstat_totalbackup.xml",
                          "<t totnumfilesforbackup=\"7\" totnumbytesforbackup=\"8\" />"));
    // One call has to give the answer, set the process-wide flag and store the overview that
    // CopyLastOverview hands out; the checks below take these in turn.
    EXPECT_TRUE(QvUiUtil::BackupIsTransmitting());
    EXPECT_TRUE(global_backupIsTransmitting);
    QvOverviewStatus overview;
    QvUiUtil::CopyLastOverview(&overview);
    EXPECT_TRUE(overview.transmitting);
    EXPECT_STREQ("C:\\a", overview.currentFile.GetCStr());
    EXPECT_EQ(7, overview.totalFiles);
    EXPECT_EQ(8, overview.totalBytes);
    // This overview has a state and no file name; a changed state must turn both the answer and
    // the flag.
    ASSERT_TRUE(WriteData("overviewstatus.xml", "<o cur_state=\"not_running\" />"));
    EXPECT_FALSE(QvUiUtil::BackupIsTransmitting());
    EXPECT_FALSE(global_backupIsTransmitting);
}

// An overview the disk would not give is no idle engine: the last overview
// and the flag stay, and the answer is "may be transmitting", so that no
// caller starts work an engine that transmits must not see (the transfer of
// an inherited backup pauses it first).
TEST_F(QvStatusReadersTest, AnOverviewThatCannotBeReadKeepsTheLastOneAndMayBeTransmitting) {
    ASSERT_TRUE(WriteData("overviewstatus.xml",
                          "<contents>\n<o cur_state=\"transmitting\" current_file=\"C:\\a\" "
                          "/>\n</contents>\n"));
    // Asserted because the rest proves nothing unless a transmitting overview is stored first.
    ASSERT_TRUE(QvUiUtil::BackupIsTransmitting());
    {
        QvFaultyFileSystem fs;
        // More refusals than the reader has looks, so the refresh ends without the overview's
        // bytes.
        fs.FailOpens(1000, 5, "overviewstatus.xml");
        EXPECT_TRUE(QvUiUtil::BackupIsTransmitting());
    }
    EXPECT_TRUE(global_backupIsTransmitting);
    QvOverviewStatus overview;
    QvUiUtil::CopyLastOverview(&overview);
    // Copied after the failed refresh, without a new one, so this is what that refresh left in
    // place.
    EXPECT_TRUE(overview.transmitting);
    EXPECT_STREQ("C:\\a", overview.currentFile.GetCStr());
}

// The control panel refreshes the overview on its status worker while its
// window thread reads it (and refreshes it too): a reader gets one refresh's
// overview whole, never a file name of one and counts of another.
TEST_F(QvStatusReadersTest, TheOverviewIsReadWholeWhileAnotherThreadRefreshesIt) {
    // The two names differ greatly in length, so a copy made halfway through a refresh would be
    // likely to match neither.
    const std::string first = "C:\\Users\\ann\\" + std::string(300, 'a');
    const std::string second = "C:\\b";
    // Each new overview lands whole, as the engine's does.
    const QvString path((kStateDataDir + std::string("overviewstatus.xml")).c_str());
    auto writeOverview = [&path](const std::string& file) {
        const QvString text(("<contents>\n<o cur_state=\"transmitting\" current_file=\"" + file +
                             "\" />\n</contents>\n").c_str());
        return QvFile::ReplaceFileThroughTemporary(&path, &text, 1, 10, 10) ==
               QvFile::ReplaceResult::kReplaced;
    };
    ASSERT_TRUE(writeOverview(second));
    QvUiUtil::BackupIsTransmitting();  // the paths, built before a second thread comes
    // Atomic because the refresher sets it while this thread polls it without a lock.
    std::atomic<bool> done{false};
    std::thread refresher([&] {
        // The refresh count sets the length of the test; the writing loop below runs until these
        // are done.
        for (int i = 0; i < 300; ++i) {
            QvUiUtil::BackupIsTransmitting();
        }
        done = true;
    });
    // Problems are counted and judged after the join: leaving the test early would destroy a
    // std::thread that is still joinable, which ends the process.
    int torn = 0;
    int notWritten = 0;
    while (!done) {
        for (const std::string& file : {first, second}) {
            notWritten += writeOverview(file) ? 0 : 1;
            QvOverviewStatus overview;
            QvUiUtil::CopyLastOverview(&overview);
            const std::string seen = overview.currentFile.GetCStr();
            // An empty name is what the reader gives when it gets no file name from the overview,
            // so it is not taken for a mixed one.
            if (!seen.empty() && seen != first && seen != second) {
                ++torn;
            }
            QvString text;
            // With false the call copies the stored overview without a refresh of its own. The
            // null outputs are skipped, which leaves the file name as the one text to judge.
            QvUiUtil::ComposeMainDialogStatusTexts(false, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, &text);
            if (!text.IsEmpty() && text.GetCStr() != first && text.GetCStr() != second) {
                ++torn;
            }
        }
    }
    refresher.join();
    EXPECT_EQ(0, torn);
    EXPECT_EQ(0, notWritten);
}

// The first call checks the disk and starts the gap. At 1,000 and 5,499 ms the kept answer still
// holds although both files now exist; at 5,500 ms the next check sees them.
TEST_F(QvStatusReadersTest, FirstBackupEndsWhenBothFilesExistAndLooksAtMostEveryFiveSeconds) {
    const std::string ended = "qvreports\\qvstat_endfirstbackupmillis.txt";
    const std::string completed = "qvreports\\qvstat_lastbackupcompleted.xml";
    ASSERT_TRUE(WriteData(completed, "<c />"));
    EXPECT_TRUE(QvUiUtil::IsInInitialBackupState());  // only one of the two
    // Written just after a check, so the calls that follow show whether the reader really waits.
    ASSERT_TRUE(WriteData(ended, "1709210096000"));
    sandbox_.Clock().Advance(1000);
    EXPECT_TRUE(QvUiUtil::IsInInitialBackupState());  // not looked at again yet
    sandbox_.Clock().Advance(4499);
    EXPECT_TRUE(QvUiUtil::IsInInitialBackupState());
    sandbox_.Clock().Advance(1);
    EXPECT_FALSE(QvUiUtil::IsInInitialBackupState());
    // One file is gone and the gap is long over, yet the end of the first backup must not be taken
    // back.
    Remove(ended);
    sandbox_.Clock().Advance(60000);
    EXPECT_FALSE(QvUiUtil::IsInInitialBackupState());  // over for the process
}

// Walks through the three outcomes in turn: no file, a file with the time, and a file without it.
// The two failures both return 0 and are told apart by their log lines, which carry the full path.
TEST_F(QvStatusReadersTest, TimeOfTheLastFilePushed) {
    const std::string lastFile =
        "qvlogs\\qvreports_lastfilestransmitted\\qvstat_lastfile_transmitted.xml";
    const std::string fullPath = kStateDataDir + lastFile;
    EXPECT_EQ(0, GmtMillisLastFileOrChunkWasPushedToDatacenter());
    EXPECT_EQ(1, log_.CountLines("ERROR: GmtMillisLastFileOrChunkWasPushedToDatacenter this file "
                                 "qvstat_lastfile_transmitted.xml does not exist: " +
                                 fullPath));
    ASSERT_TRUE(WriteData(lastFile, "<l gmt_millis=\"1709210000000\" />"));
    EXPECT_EQ(1709210000000, GmtMillisLastFileOrChunkWasPushedToDatacenter());
    // Well-formed but without gmt_millis, so the reader pauses once for 50 ms, looks again and
    // gives up.
    ASSERT_TRUE(WriteData(lastFile, "<l gmt_date=\"20240229\" />"));
    int64_t before = sandbox_.Clock().SleptMilliseconds();
    EXPECT_EQ(0, GmtMillisLastFileOrChunkWasPushedToDatacenter());
    EXPECT_EQ(50, sandbox_.Clock().SleptMilliseconds() - before);
    EXPECT_EQ(1, log_.CountLines("ERROR: GmtMillisLastFileOrChunkWasPushedToDatacenter problem "
                                 "reading qvstat_lastfile_transmitted.xml from: " +
                                 fullPath));
}

TEST_F(QvStatusReadersTest, SpeedTestSummaryIsTheOneMegabyteResultOrACode) {
    const std::string file = "qvreports\\qvperf_lastspeedtest.txt";
    QvString summary;
    // No file has been written yet, which is the case for 201.
    QvUiUtil::GetLastSpeedTestSummary(&summary);
    EXPECT_STREQ("201", summary.GetCStr());
    // "10KB_4.1__1MB__10MB_7.4" has the label, but the next character is already an underscore, so
    // the value is empty: 205. In the case for 204 the text ends right after the label. White
    // space alone is trimmed to nothing and holds no label: 203.
    struct Case {
        const char* text;
        const char* summary;
    } cases[] = {
        {"10KB_4.1__100KB_5.2__1MB_6.3", "6.3"},
        {" 10KB_4.1__1MB_6.3__10MB_7.4\r\n", "6.3"},
        {"10KB_4.1__100KB_5.2__1MB_", "204"},
        {"10KB_4.1__1MB__10MB_7.4", "205"},
        {"10KB_4.1__100KB_5.2", "203"},
        {"  \n", "203"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteData(file, c.text));
        QvUiUtil::GetLastSpeedTestSummary(&summary);
        EXPECT_STREQ(c.summary, summary.GetCStr()) << c.text;
    }
    // The last case's file is still in place, so the existence check passes and the single refused
    // open hits the read: 202, not 201.
    QvFaultyFileSystem faults;
    faults.FailOpens(1, 5, "qvperf_lastspeedtest");
    QvUiUtil::GetLastSpeedTestSummary(&summary);
    EXPECT_STREQ("202", summary.GetCStr());
}

TEST_F(QvStatusReadersTest, SleepIsPreventedUntilAllowedAgain) {
    QvUiUtil::PreventSystemSleep();
    EXPECT_EQ(qvhost::kEsContinuous | qvhost::kEsSystemRequired,
              qvhost::GetThreadExecutionState());
    QvUiUtil::AllowSystemSleep();
    // Allowing sleep leaves the continuous flag set and drops the system request; the state does
    // not go back to zero.
    EXPECT_EQ(qvhost::kEsContinuous, qvhost::GetThreadExecutionState());
}

// Date and time are judged apart: a 13th month empties the date and keeps the time, a 25th hour
// empties the time and keeps the date, and the spaces around them stay. Seconds are not shown, so
// 133005 reads 1:30 PM. Text without numbers gives the first day of 1601, where Windows file times
// begin.
TEST_F(QvStatusReadersTest, LocalizedDateAndTime) {
    struct Case {
        const char* locale;
        const char* dateTime;
        const char* text;
    } cases[] = {
        {"en_US", "20240229133005", " 2/29/2024 1:30 PM"},
        {"de_DE", "20240229133005", " 29.02.2024 13:30"},
        {"en_US", "20240229", " 2/29/2024 12:00 AM"},      // no time part
        {"en_US", "letters!", " 1/1/1601 12:00 AM"},        // nothing is a number
        {"en_US", "20231345000000", "  12:00 AM"},           // no 13th month
        {"fr_FR", "20230228250000", " 28/02/2023 "},         // no 25th hour
    };
    for (const Case& c : cases) {
        // Set for each case because the same digits must come out in that locale's order and
        // clock.
        ASSERT_TRUE(QvSystem::SetUiLocale(c.locale));
        QvString text;
        QvUiUtil::FormatLocalizedDateTime(c.dateTime, &text);
        EXPECT_STREQ(c.text, text.GetCStr()) << c.locale << " " << c.dateTime;
    }
}

}  // namespace
