// The parent's side of the download workers: records, instruction files,
// starts, answers and clean-up, over a sandbox with fake worker programs.
#include "qvfetchparcel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "qvprocessid.h"
#include "qvrestorefetchformat.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// The two folder names differ in their ending: kDataFolder closes with a backslash, so a format
// string can put "qvfetchprefetch" straight behind it, while kPrefetch has none and a caller adds
// the backslash before a file name.
constexpr char kDataFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kPrefetch[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvfetchprefetch";

// The records, the worker count and the instruction number are process-wide, so each test sets
// them afresh and puts the records and count back afterwards. Otherwise a record left in use by
// one test would shift which record the next test's block gets.
class QvFetchParcelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder cache is static in QvFile and outlives a test, while each test has its own
        // sandbox_ with its own folders on disk.
        QvFile::ForgetCachedFolders();
        QvHttp_ResetAllDownloadParcels();
        // Tests that compare whole file names count on the first launch taking number 1, which
        // appears as "_00001_qvd".
        QvHttp_SetNextDownloadInstructionNumberForTesting(1);
        // With one worker or fewer the launcher does nothing, so 2 is the smallest count that
        // starts workers. It also limits the launches to records 0 and 1, which is why tests
        // install programs 0 and 1.
        global_qvhttp_numThreadsWeAreUsingToSend = 2;
        url_.Set("https://rs042.quorvane.dev/");
        hexEmail_.Set("616e6e");
        hguid_.Set("HGrestore0123456789abcde");
        rid_.Set("r0123");
        token_.Set("tok3n-SECRET");
    }
    void TearDown() override {
        // Workers are ended before the reset, because the reset empties workerProcessId without
        // touching running workers; after it there would be no id left to end them by.
        for (QvDownloadParcel& record : global_qvDownloadParcels)
            QvSystem::EndWatchedProgram(record.workerProcessId);
        QvHttp_ResetAllDownloadParcels();
        // -1 is the value a process starts with, before its first download settles the count.
        global_qvhttp_numThreadsWeAreUsingToSend = -1;
        QvFile::ForgetCachedFolders();
    }

    // A worker program that starts and ends at once (it knows no
    // "-threadpull").
    void InstallWorkerProgram(int number) {
        QvString path;
        QvHttp_ComposeDownloadWorkerProgramPath(number, &path);
        // A failed ASSERT inside a helper returns from the helper alone, so the calling test runs
        // on and fails again at its launch.
        ASSERT_TRUE(sandbox_.InstallProgram(path.GetCStr(), QV_FAKE_CHILD_PATH));
    }

    // On success block->worker points to the first free record within the worker count. A false
    // result covers both no free record and a failed start, so a test that needs to tell them
    // apart looks at the records or the log.
    bool Launch(QvDownloadBlock* block) {
        return QvHttp_LaunchPrefetchThreadForBlock(block, &url_, &hexEmail_, &hguid_, &rid_,
                                                   &token_);
    }

    std::string Host(const QvString& path) const { return sandbox_.HostPath(path.GetCStr()); }
    // Takes a host path, so a Windows-style name has to go through Host or HostPath first. A file
    // that cannot be examined gives 0, which matches none of the modes expected here, so a missing
    // file fails the check too.
    mode_t Mode(const std::string& hostPath) const {
        struct stat st {};
        return stat(hostPath.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }
    // sandbox_ has to stay declared before log_: members are built in this order and destroyed in
    // reverse, and log_ is built from the sandbox.
    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
    QvString url_, hexEmail_, hguid_, rid_, token_;
};

TEST_F(QvFetchParcelTest, InstructionHoldsOneEscapedAttributeALineInTheFileOrder) {
    QvDownloadParcel record;
    record.downloadParcelArrayIndex = 7;
    // The "&" has to come out as "&amp;", or the instruction would not be well-formed XML.
    record.url.Set("https://rs042.quorvane.dev/?a=1&b=2");
    record.hexEmail.Set("616e6e");
    record.hguid.Set("HGrestore0123456789abcde");
    // An id from the server that tries to add an attribute of its own.
    record.rid.Set("r1\" data_received_in_file=\"C:\\evil");
    record.start_byte_indexStr.Set("41943040");
    record.numBytesStr.Set("41943040");
    record.instructionFile.Set("C:\\d\\qvd_007_instru_1_00001_qvd.xml");
    record.dataReceivedFile.Set("C:\\d\\qvd_007_trdata_1_00001_qvd.dat");
    record.outputResultFile.Set("C:\\d\\qvd_007_output_1_00001_qvd.xml");
    record.askToStopFile.Set("C:\\d\\qvd_007_askstp_1_00001_qvd.dat");
    record.gmtStartedMillis = kSandboxStartGmtMillis;
    // Six workers would give 6 x 320,000 = 1,920,000 ms, which is above the limit, so the text
    // ends with a timeout of 1800000.
    record.numWorkers = 6;
    QvString text;
    QvHttp_ComposeDownloadThreadInstruction(&record, &text);
    // The whole text is compared, so a changed order, space or line end fails as well. The quotes
    // inside the rid must appear as "&quot;": the value then stays one attribute, and the real
    // data_received_in_file further down is the only one.
    EXPECT_EQ(std::string(text.GetCStr()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
              "<contents>\n"
              "<qvfetch_thread_instruction \n"
              " which_thread=\"007\"\n"
              " instruction_num=\"000\"\n"
              " api=\"restorezipdownloadex\"\n"
              " gmt_started=\"20240229123456\"\n"
              " localtime_started=\"20240229123456\"\n"
              " url=\"https://rs042.quorvane.dev/?a=1&amp;b=2\"\n"
              " hex_emailaddr=\"616e6e\"\n"
              " hguid=\"HGrestore0123456789abcde\"\n"
              " rid=\"r1&quot; data_received_in_file=&quot;C:\\evil\"\n"
              " start_byte_index=\"41943040\"\n"
              " num_bytes=\"41943040\"\n"
              " my_xml_in_file=\"C:\\d\\qvd_007_instru_1_00001_qvd.xml\"\n"
              " data_received_in_file=\"C:\\d\\qvd_007_trdata_1_00001_qvd.dat\"\n"
              " output_result_in_file=\"C:\\d\\qvd_007_output_1_00001_qvd.xml\"\n"
              " ask_to_stop_fname=\"C:\\d\\qvd_007_askstp_1_00001_qvd.dat\"\n"
              " timeout_millisec=\"1800000\" />\n"
              "</contents>\n");
}

TEST_F(QvFetchParcelTest, RequestTimeOutGrowsWithTheWorkersUpToHalfAnHour) {
    // The cases sit on both sides of each bend: -1 and 1 get the base time, 2 is the first count
    // that raises it, 5 gives 1,600,000 just under the limit, and 6 is the first to be cut to
    // 1,800,000.
    const struct {
        int32_t workers;
        int64_t timeout;
    } cases[] = {{-1, 320000}, {1, 320000},  {2, 640000},
                 {5, 1600000}, {6, 1800000}, {100, 1800000}};
    for (const auto& c : cases)
        EXPECT_EQ(QvHttp_DownloadWorkerTimeoutMillis(c.workers), c.timeout) << c.workers;
}

TEST_F(QvFetchParcelTest, LaunchWritesAPrivateInstructionAndHidesTheSecretsFromTheLog) {
    global_qvhttp_numThreadsWeAreUsingToSend = 40;
    // Only the inUse flag is needed to make the search pass a record by. Record 37 lies within the
    // count of 40, and 37 modulo 20 is 17, hence the program number installed below.
    for (int i = 0; i < 37; ++i)
        global_qvDownloadParcels[i].inUse = true;  // record 37 is the first free one
    InstallWorkerProgram(17);
    QvDownloadBlock block{10485760, 10485760, nullptr};
    ASSERT_TRUE(Launch(&block));
    QvDownloadParcel* record = &global_qvDownloadParcels[37];
    ASSERT_EQ(block.worker, record);
    EXPECT_GT(record->workerProcessId, 0);
    EXPECT_EQ(record->numBytes, 10485760);
    EXPECT_STREQ(record->start_byte_indexStr.GetCStr(), "10485760");

    // The expected names are put together from the three-digit record index, the sandbox's start
    // time, the file kind, this process's id and the five-digit instruction number. The four files
    // of a record differ just in kind and extension.
    const std::string base = std::string(kPrefetch) + "\\qvd_037_20240229123456_";
    const std::string tail = std::to_string(QvGetCurrentProcessId()) + "_00001_qvd.";
    EXPECT_EQ(std::string(record->instructionFile.GetCStr()), base + "instru_" + tail + "xml");
    EXPECT_EQ(std::string(record->outputResultFile.GetCStr()), base + "output_" + tail + "xml");
    EXPECT_EQ(std::string(record->dataReceivedFile.GetCStr()), base + "trdata_" + tail + "dat");
    EXPECT_EQ(std::string(record->askToStopFile.GetCStr()), base + "askstp_" + tail + "dat");
    EXPECT_EQ(Mode(Host(record->instructionFile)), 0600u);
    EXPECT_EQ(Mode(sandbox_.HostPath(kPrefetch)), 0700u);
    // The file is read back from disk, so this also shows that the finished instruction ended up
    // under its final name and not under the ".tmp" one.
    EXPECT_NE(sandbox_.ReadFile(record->instructionFile.GetCStr()).find(" which_thread=\"037\"\n"),
              std::string::npos);

    const std::string log = log_.Text();
    // The logged command line keeps the instruction file's path readable but shows a fixed mask in
    // place of each of the two arguments behind it.
    EXPECT_NE(log.find("qvfetch_thread17.exe\" -threadpull \"" +
                       std::string(record->instructionFile.GetCStr()) + "\" xXxXxXx xXxXxXx"),
              std::string::npos)
        << log;
    QvString scrambled;
    QvScrambleFetchWorkerArgument("tok3n-SECRET", &scrambled);
    EXPECT_EQ(log.find("tok3n-SECRET"), std::string::npos);
    // The scrambled form must stay out of the log as well as the plain one. Searching for its
    // first 20 characters also catches a copy that was cut short.
    EXPECT_EQ(log.find(scrambled.Substring(0, 20).GetCStr()), std::string::npos);
}

TEST_F(QvFetchParcelTest, InstructionNumbersStartAgainAfter99999) {
    InstallWorkerProgram(0);
    InstallWorkerProgram(1);
    // The first launch takes 99999 and the second wraps round to 1, never reaching a six-digit
    // number. Both workers need a record at the same time, which the count of 2 allows.
    QvHttp_SetNextDownloadInstructionNumberForTesting(99999);
    QvDownloadBlock blocks[2] = {{0, 10, nullptr}, {10, 10, nullptr}};
    ASSERT_TRUE(Launch(&blocks[0]));
    ASSERT_TRUE(Launch(&blocks[1]));
    EXPECT_NE(blocks[0].worker->instructionFile.Find(0, "_99999_qvd.xml"), -1);
    EXPECT_NE(blocks[1].worker->instructionFile.Find(0, "_00001_qvd.xml"), -1);
}

TEST_F(QvFetchParcelTest, AWorkerThatCannotStartFailsItsLaunchAndFreesTheRecord) {
    // A program file that cannot be run: its launch must not count.
    QvString program;
    QvHttp_ComposeDownloadWorkerProgramPath(0, &program);
    ASSERT_TRUE(sandbox_.WriteFile(program.GetCStr(), "not a program"));
    // Without an execute permission the file exists but cannot be started, so the launch gets as
    // far as the start itself before it fails.
    ASSERT_EQ(chmod(Host(program).c_str(), 0644), 0);
    QvDownloadBlock block{0, 10, nullptr};
    EXPECT_FALSE(Launch(&block));
    EXPECT_EQ(block.worker, nullptr);
    EXPECT_FALSE(global_qvDownloadParcels[0].inUse);
    EXPECT_TRUE(global_qvDownloadParcels[0].instructionFile.IsEmpty());
    // The instruction is written before the worker is started, so an empty folder shows that the
    // failed launch took its own file away again.
    EXPECT_EQ(sandbox_.CountEntries(kPrefetch), 0);
    EXPECT_NE(log_.Text().find("ERROR: qvfetch_thread -threadpull failed"), std::string::npos);
}

TEST_F(QvFetchParcelTest, LauncherKeepsFreeRecordsBusyWithTheNextBlocksInOrder) {
    InstallWorkerProgram(0);
    InstallWorkerProgram(1);
    // Entries without an initializer are zero, so blocks[3] has size 0 and serves as the end mark.
    QvDownloadBlock blocks[13] = {// an end mark behind the third
                                  {0, 10, nullptr},
                                  {10, 10, nullptr},
                                  {20, 5, nullptr}};
    int32_t next = 0;
    QvHttp_LaunchAsManyPrefetchThreadsAsPossible_Via_authToken(&next, blocks, &url_, &hexEmail_,
                                                               &hguid_, &rid_, &token_);
    // Both records are taken after two blocks, so the launcher stops with next at 2 and leaves the
    // third block for a later call.
    EXPECT_EQ(next, 2);
    EXPECT_EQ(blocks[0].worker, &global_qvDownloadParcels[0]);
    EXPECT_EQ(blocks[1].worker, &global_qvDownloadParcels[1]);
    EXPECT_EQ(blocks[2].worker, nullptr);

    // Giving up the worker clears record 0, which makes it the one free record for block 2.
    QvHttp_AbandonPrefetchThread(&global_qvDownloadParcels[0]);
    QvHttp_LaunchAsManyPrefetchThreadsAsPossible_Via_authToken(&next, blocks, &url_, &hexEmail_,
                                                               &hguid_, &rid_, &token_);
    EXPECT_EQ(next, 3);
    EXPECT_EQ(blocks[2].worker, &global_qvDownloadParcels[0]);
    // The start is 20 and not block 0's 0, so the reused record carries the new block's values.
    EXPECT_STREQ(global_qvDownloadParcels[0].start_byte_indexStr.GetCStr(), "20");

    QvHttp_AbandonPrefetchThread(&global_qvDownloadParcels[1]);
    QvHttp_LaunchAsManyPrefetchThreadsAsPossible_Via_authToken(&next, blocks, &url_, &hexEmail_,
                                                               &hguid_, &rid_, &token_);
    // Record 1 is free again, yet next stays at 3 because the entry there has size 0; the record
    // must not be taken for it.
    EXPECT_EQ(next, 3);  // the end mark
    EXPECT_FALSE(global_qvDownloadParcels[1].inUse);
}

TEST_F(QvFetchParcelTest, AWorkerThatEndsWithoutAnAnswerOrOverstaysItsTimeIsNoticed) {
    InstallWorkerProgram(0);
    QvDownloadBlock block{0, 10, nullptr};
    ASSERT_TRUE(Launch(&block));
    QvDownloadParcel* record = block.worker;
    // The same sandbox time is passed to each check, so the worker cannot become overdue while the
    // loop waits. The loop's own limit runs on the real steady clock.
    const int64_t now = sandbox_.Clock().NowGmtMilliseconds();
    // The fake worker ends at once and leaves no answer (a busy machine may
    // take a while to run it).
    QvPrefetchThreadState state = QvHttp_CheckPrefetchThread(record, now);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (state == QvPrefetchThreadState::kRunning && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = QvHttp_CheckPrefetchThread(record, now);
    }
    // If the 60 seconds run out first, the state is still kRunning and the test fails here instead
    // of hanging.
    EXPECT_EQ(state, QvPrefetchThreadState::kEndedWithoutAnswer);

    // An answer in place counts, whatever the process did.
    ASSERT_TRUE(sandbox_.WriteFile(record->outputResultFile.GetCStr(), "TRUE:___interpretNum_1"));
    // The same record changes from ended to answered once the file exists, so the results file is
    // looked at ahead of the process.
    EXPECT_EQ(QvHttp_CheckPrefetchThread(record, now), QvPrefetchThreadState::kAnswered);

    // A worker still running past its time and the grace.
    QvDownloadParcel running;
    // This record has no worker process and its results file does not exist, so time alone
    // decides. Two workers give 640,000 ms, plus 60,000 ms of grace: exactly 700,000 ms after the
    // start still counts as running, and one millisecond more is overdue.
    running.gmtStartedMillis = now;
    running.numWorkers = 2;
    running.outputResultFile.Set("C:\\none.xml");
    EXPECT_EQ(QvHttp_CheckPrefetchThread(&running, now + 640000 + kQvDownloadWorkerGraceMillis),
              QvPrefetchThreadState::kRunning);
    EXPECT_EQ(QvHttp_CheckPrefetchThread(&running, now + 640001 + kQvDownloadWorkerGraceMillis),
              QvPrefetchThreadState::kOverdue);
}

// A record whose worker files are written by hand.
class QvFetchAnswerTest : public QvFetchParcelTest {
protected:
    // The base SetUp has to run first, since it resets the shared state. record_ is separate from
    // the global table, so no launch can pick it and TearDown's loop does not see it.
    void SetUp() override {
        QvFetchParcelTest::SetUp();
        record_.instructionFile.Format("%sqvfetchprefetch\\qvd_000_x_instru_1_qvd.xml",
                                       kDataFolder);
        record_.outputResultFile.Format("%sqvfetchprefetch\\qvd_000_x_output_1_qvd.xml",
                                        kDataFolder);
        record_.dataReceivedFile.Format("%sqvfetchprefetch\\qvd_000_x_trdata_1_qvd.dat",
                                        kDataFolder);
        record_.askToStopFile.Format("%sqvfetchprefetch\\qvd_000_x_askstp_1_qvd.dat", kDataFolder);
        record_.gmtStartedMillis = sandbox_.Clock().NowGmtMilliseconds();
        // Only the instruction file is there at the start; each test adds the results and data
        // files its case needs.
        ASSERT_TRUE(sandbox_.WriteFile(record_.instructionFile.GetCStr(), "<contents/>"));
    }
    QvDownloadParcel record_;
};

TEST_F(QvFetchAnswerTest, TakesOnlyASuccessWithItsDataAndRemovesTheFiles) {
    const std::string data = std::string("qvftpdat") + std::string(16, '0') + "bytes";
    // White space around the answer is accepted. A success without its data file is refused, and
    // so is "TRUE:" with another number or with nothing behind it; "T" is shorter than the prefix
    // itself.
    const struct {
        const char* answer;
        bool withData;
        bool taken;
    } cases[] = {
        {"TRUE:___interpretNum_1", true, true},
        {"  TRUE:___interpretNum_1\r\n", true, true},
        {"TRUE:___interpretNum_1", false, false},
        {"FALSE:f_passwd_err___interpretNum_1", true, false},
        {"FALSE:f_passwd_err___interpretNum_6", true, false},
        {"TRUE:___interpretNum_2", true, false},
        {"TRUE:", true, false},
        {"T", true, false},
    };
    for (const auto& c : cases) {
        // Each round ends with the files deleted, whether the answer was taken or not, so they are
        // written anew. That deletion is also what makes the round without data start without a
        // data file.
        ASSERT_TRUE(sandbox_.WriteFile(record_.instructionFile.GetCStr(), "<contents/>"));
        ASSERT_TRUE(sandbox_.WriteFile(record_.outputResultFile.GetCStr(), c.answer));
        if (c.withData) {
            ASSERT_TRUE(sandbox_.WriteFile(record_.dataReceivedFile.GetCStr(), data));
        }
        // The old content shows that the reader empties the reply first, even when it then takes
        // nothing.
        QvString reply("stale");
        EXPECT_EQ(QvHttp_QvBlockPrefetchCompleted_ReadInResults(&record_, &reply), c.taken)
            << c.answer;
        // The reply has to match the data file from its first byte, so the leading "qvftpdat" part
        // is passed on and not stripped by the reader.
        EXPECT_EQ(std::string(reply.GetCStr(), reply.GetLength()), c.taken ? data : "") << c.answer;
        EXPECT_FALSE(QvFile::FileExists(&record_.instructionFile)) << c.answer;
        EXPECT_FALSE(QvFile::FileExists(&record_.outputResultFile)) << c.answer;
        EXPECT_FALSE(QvFile::FileExists(&record_.dataReceivedFile)) << c.answer;
    }
}

TEST_F(QvFetchAnswerTest, WithoutAnAnswerNothingIsTakenAndNothingDeleted) {
    QvString reply;
    EXPECT_FALSE(QvHttp_QvBlockPrefetchCompleted_ReadInResults(&record_, &reply));
    // A missing results file is the one failure that leaves the files in place; compare the cases
    // above, where each refused answer removes them.
    EXPECT_TRUE(QvFile::FileExists(&record_.instructionFile));
    EXPECT_NE(log_.Text().find(") - output_file does not exist so bailing: "), std::string::npos);
}

TEST_F(QvFetchAnswerTest, RemovalTakesTheWorkersUnfinishedFilesToo) {
    for (const QvString* file : {&record_.outputResultFile, &record_.dataReceivedFile}) {
        // The name is copied so that adding ".tmp" does not change the record's own file name.
        QvString temporary(file);
        temporary.Append(".tmp");
        ASSERT_TRUE(sandbox_.WriteFile(temporary.GetCStr(), "half"));
    }
    // The data file now exists under both names. As removal first moves a file to its ".tmp" name,
    // it has to cope with that name being occupied already.
    ASSERT_TRUE(sandbox_.WriteFile(record_.dataReceivedFile.GetCStr(), "data"));
    // The ask-to-stop file was never written, so a file that is absent from the start counts as
    // removed.
    EXPECT_TRUE(QvHttp_QvRemoveAllThreadRelatedFilesFromQvdata(&record_));
    EXPECT_EQ(sandbox_.CountEntries(kPrefetch), 0);
}

TEST_F(QvFetchAnswerTest, ClearOutEmptiesThePrefetchFolderAndMakesItPrivate) {
    ASSERT_TRUE(sandbox_.WriteFile(record_.dataReceivedFile.GetCStr(), "left by a worker"));
    // The folder is opened up on purpose: the owner-only mode must be restored on a folder that
    // already exists, not just set when it is created.
    ASSERT_EQ(chmod(sandbox_.HostPath(kPrefetch).c_str(), 0755), 0);
    QvHttp_ClearOutQvData_qvfetchprefetch_Folder();
    EXPECT_EQ(sandbox_.CountEntries(kPrefetch), 0);
    EXPECT_EQ(Mode(sandbox_.HostPath(kPrefetch)), 0700u);
    // Nothing in this test installs a worker program, so the program folder is there because the
    // clean-up call made sure of it.
    EXPECT_TRUE(std::filesystem::is_directory(
        sandbox_.HostPath("C:\\ProgramData\\Quorvane\\qvdata\\qvfetchthread")));
    EXPECT_NE(log_.Text().find(") - found these files, attempted cleanup: "), std::string::npos);
}

}  // namespace
