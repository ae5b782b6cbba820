// The archive download through worker copies of the restore downloader, the
// real program, against the local data centre: a large archive with four
// workers, faults a worker meets, a worker killed mid-block or hanging past
// its time, the pause while a worker fetches, and a download killed half-way
// and started again.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "files/qvfile.h"
#include "qvclock.h"
#include "qvfetchparcel.h"
#include "qvhttp.h"
#include "qvhttp_restore_test_support.h"
#include "qvhttp_restorezip.h"
#include "qvtestpaths.h"
#include "qvwaituntil.h"
#include "text/qvstring.h"

extern char** environ;

namespace {

constexpr char kProgram[] = "C:\\Program Files\\Quorvane\\qvfetcher.exe";
constexpr char kPrefetch[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvfetchprefetch";
constexpr char kFetcherLogs[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvlogs\\qvfetcher";

// The real clock, moved forward on demand: the parent's time, while its
// workers run on the real one.
class QvSkippingClock : public qvhost::QvSystemClock {
public:
    int64_t NowGmtMilliseconds() override {
        return QvSystemClock::NowGmtMilliseconds() + skipped_.load();
    }
    void Skip(int64_t milliseconds) { skipped_ += milliseconds; }

private:
    std::atomic<int64_t> skipped_{0};
};

class QvFetcherWorkersTest : public QvHttpRestoreTest {
protected:
    void SetUp() override {
        QvForgetRestoreZipWorkerCountForTesting();
        // Workers are real processes on the real clock; so is this wait.
        qvhost::SetClock(&realClock_);
        ASSERT_TRUE(sandbox_.InstallProgram(kProgram, QV_FETCHER_PATH));
    }
    void TearDown() override {
        // A worker still fetching (a test that failed, a paused download)
        // goes before its sandbox does.
        EndWorkers();
        qvhost::SetClock(&sandbox_.Clock());
        QvForgetRestoreZipWorkerCountForTesting();
        QvHttpRestoreTest::TearDown();
    }

    void StartWithArchive(int64_t fillerBytes) { StartWithFillerArchive(fillerBytes); }

    int Download(int threads, const char* token = nullptr) {
        QvString finalPath;
        return DownloadArchive("r.zip", kDestination, threads, kProgram, token, nullptr, nullptr,
                               &finalPath);
    }

    std::string FetcherLog() const { return sandbox_.ReadFilesIn(kFetcherLogs); }

    // The process ids of the worker copies running from this sandbox.
    std::vector<pid_t> RunningWorkers() const {
        std::vector<pid_t> workers;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            // A process that ends while it is read fails the read (ESRCH),
            // which the stream reports by throwing: such a one is gone anyway.
            std::string line;
            try {
                std::ifstream in(entry.path() / "cmdline");
                line.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            } catch (const std::exception&) {
                continue;
            }
            if (line.find(sandbox_.Root()) != std::string::npos &&
                line.find("qvfetch_thread") != std::string::npos) {
                workers.push_back(static_cast<pid_t>(std::stol(name)));
            }
        }
        return workers;
    }

    // Ends the workers of this sandbox and waits (a minute at most) until
    // none is left.
    void EndWorkers() {
        const bool ended = QvWaitUntil(
            [this] {
                const std::vector<pid_t> left = RunningWorkers();
                for (pid_t worker : left)
                    kill(worker, SIGKILL);
                return left.empty();
            },
            60);
        if (!ended)
            ADD_FAILURE() << RunningWorkers().size() << " workers could not be ended";
    }

    // Waits until the log holds the text, a minute at most.
    bool WaitForLogLine(const std::string& text) const {
        return QvWaitUntil([&] { return Log().find(text) != std::string::npos; }, 60);
    }

    QvSkippingClock realClock_;
};

TEST_F(QvFetcherWorkersTest, AHundredMebibyteArchiveArrivesWholeThroughFourWorkers) {
    StartWithArchive(100 * kMiB);
    ASSERT_EQ(Download(4), kQvRestoreZipComplete) << Log();
    const std::string arrived = sandbox_.ReadFile(kFinal);
    QvString expected;
    QvString got;
    QvUtil::Sha1HexOfLargeBuffer(archive_.data(), &expected, static_cast<int64_t>(archive_.size()));
    QvUtil::Sha1HexOfLargeBuffer(arrived.data(), &got, static_cast<int64_t>(arrived.size()));
    EXPECT_STREQ(got.GetCStr(), expected.GetCStr());

    const std::string log = Log();
    EXPECT_NE(log.find(" - weAreUsingThreads numThreads=4"), std::string::npos);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(QvFile::FileExists(
            ("C:\\ProgramData\\Quorvane\\qvdata\\qvfetchthread\\qvfetch_thread0" +
             std::to_string(i) + ".exe")
                .c_str()));
    }
    // Every worker file was taken back and removed, and no secret was logged.
    EXPECT_EQ(sandbox_.CountEntries(kPrefetch), 0);
    EXPECT_EQ(log.find(token_), std::string::npos);
    EXPECT_EQ(FetcherLog().find(token_), std::string::npos);
    EXPECT_NE(FetcherLog().find("qvfetch_thread03_processid="), std::string::npos);
}

TEST_F(QvFetcherWorkersTest, WhatAWorkerMeetsIsAnsweredAsItsParentExpects) {
    StartWithArchive(kMiB);
    const struct {
        const char* fault;
        const char* token;
        int result;
        const char* logged;
    } cases[] = {
        // The worker asks again itself.
        {"api/restorezipdownloadex:badsum,times=1", nullptr, kQvRestoreZipComplete, ""},
        // A worker's failure ends the call, whatever its reason.
        {"api/restorezipdownloadex:short,times=1", nullptr, kQvRestoreZipRequestFailed,
         "did not contain TRUE: so bailing fname="},
        {"", "not-a-token", kQvRestoreZipRequestFailed, "f_passwd_err___interpretNum_6"},
    };
    for (const auto& c : cases) {
        DeleteFile(kFinal);
        if (c.fault[0] != '\0')
            SetFault(c.fault);
        EXPECT_EQ(Download(2, c.token), c.result) << c.fault << c.token;
        EXPECT_NE(Log().find(c.logged), std::string::npos) << c.fault;
        if (c.result == kQvRestoreZipComplete) {
            EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_);
        }
        ClearFaults();
    }
    // The first call of the process settled the worker count for every later
    // one, whatever the later ones ask.
    DeleteFile(kFinal);
    ASSERT_EQ(Download(1), kQvRestoreZipComplete);
    EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_);
    const std::string log = Log();
    EXPECT_NE(log.rfind("About to async run qvfetch_thread -threadpull"),
              log.find("About to async run qvfetch_thread -threadpull"));
}

TEST_F(QvFetcherWorkersTest, AWorkerKilledMidBlockIsReplacedAndTheArchiveArrivesWhole) {
    StartWithArchive(25 * kMiB);
    // Slow first answers, so a worker is caught in the middle of its block.
    SetFault("api/restorezipdownloadex:delay=1500,times=2");
    std::atomic<int> result{0};
    std::thread download([&] { result = Download(2); });
    std::vector<pid_t> workers;
    QvWaitUntil(
        [&] {
            workers = RunningWorkers();
            return !workers.empty();
        },
        30);
    if (workers.empty()) {
        download.join();
        FAIL() << "no worker seen";
    }
    kill(workers.front(), SIGKILL);
    download.join();
    ASSERT_EQ(result.load(), kQvRestoreZipComplete) << Log();
    EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_);
    EXPECT_NE(Log().find("ended without an answer, fetching the block again"), std::string::npos)
        << Log();
    EXPECT_EQ(sandbox_.CountEntries(kPrefetch), 0);
}

TEST_F(QvFetcherWorkersTest, AWorkerThatHangsIsEndedPastItsTimeAndItsBlockFetchedAgain) {
    StartWithArchive(kMiB);
    SetFault("api/restorezipdownloadex:delay=1500,times=1");
    std::atomic<int> result{0};
    std::atomic<bool> finished{false};
    std::thread download([&] {
        result = Download(2);
        finished = true;
    });
    std::vector<pid_t> workers;
    QvWaitUntil(
        [&] {
            workers = RunningWorkers();
            return !workers.empty();
        },
        30);
    if (workers.empty()) {
        download.join();
        FAIL() << "no worker seen";
    }
    const pid_t hung = workers.front();
    kill(hung, SIGSTOP);
    // Its time and the margin pass: the parent gives up on it and fetches
    // its block again through another worker.
    realClock_.Skip(QvHttp_DownloadWorkerTimeoutMillis(2) + kQvDownloadWorkerGraceMillis + 1);
    const bool gaveUp =
        WaitForLogLine("gave no answer within its time, fetching the block again") || finished;
    if (!gaveUp)
        kill(hung, SIGKILL);  // a parent without the bound would wait for ever
    download.join();
    ASSERT_TRUE(gaveUp) << "the parent still waits for the hung worker";
    ASSERT_EQ(result.load(), kQvRestoreZipComplete) << Log();
    EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_);
    EXPECT_NE(Log().find("gave no answer within its time, fetching the block again"),
              std::string::npos)
        << Log();
    // The hung worker was ended, not left behind.
    workers = RunningWorkers();
    EXPECT_EQ(std::find(workers.begin(), workers.end(), hung), workers.end());
    EXPECT_EQ(sandbox_.CountEntries(kPrefetch), 0);
}

// Answers "pause" at the first call about a block; counts the calls.
struct PauseAtFirstBlock {
    int blockCalls = 0;
    int pausedWithValidPiece = -1;
};
bool PauseAtTheFirstBlockCall(int64_t elapsed, int64_t, int64_t, int valid, int, int64_t, int64_t,
                              const char* name, void* data) {
    auto* pause = static_cast<PauseAtFirstBlock*>(data);
    if (std::string(name) == "PauseOpportunity" || elapsed < 3)
        return true;
    if (pause->blockCalls++ == 0)
        pause->pausedWithValidPiece = valid;
    return false;
}

TEST_F(QvFetcherWorkersTest, ThePauseReachesTheDownloadWhileItWaitsForAWorker) {
    StartWithArchive(kMiB);
    SetFault("api/restorezipdownloadex:delay=1500,times=1");
    PauseAtFirstBlock pause;
    QvString finalPath;
    EXPECT_EQ(DownloadArchive("r.zip", kDestination, 2, kProgram, nullptr,
                              &PauseAtTheFirstBlockCall, &pause, &finalPath),
              kQvRestoreZipPaused)
        << Log();
    // Asked while the worker still fetched: no block was in yet.
    EXPECT_EQ(pause.pausedWithValidPiece, 0);
    EXPECT_NE(Log().find("caller_paused_download on indexCurrentBlockToAppendToResult=0"),
              std::string::npos);
    EXPECT_FALSE(QvFile::FileExists(kFinal));
    // The worker still fetching is ended with the sandbox (TearDown).
}

TEST_F(QvFetcherWorkersTest, ADownloadKilledHalfWayResumesAndArrivesWhole) {
    StartWithArchive(25 * kMiB);
    const std::string listFile = "C:\\Users\\ann\\restores.xml";
    ASSERT_TRUE(sandbox_.WriteFile(listFile, list_));
    std::vector<std::string> args = {QV_FETCH_DRIVER_PATH, CaUrl(), HexEmail(), token_,  "r.zip",
                                     Hex(kDestination),    "2",     kProgram,   listFile};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Each answer late enough that the download is still under way when it
    // holds its first blocks.
    SetFault("api/restorezipdownloadex:delay=700");
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // Slowed answers through workers that start as a busy machine lets
    // them: the first 10 MiB may take a while.
    const std::string temporary = sandbox_.HostPath(kTemporary);
    std::error_code ec;
    QvWaitUntil(
        [&] {
            return static_cast<int64_t>(std::filesystem::file_size(temporary, ec)) >= 10 * kMiB &&
                   !ec;
        },
        120);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Its workers end with it.
    QvWaitUntil([this] { return RunningWorkers().empty(); }, 60);
    EXPECT_EQ(RunningWorkers(), std::vector<pid_t>{}) << "workers outlived the download";
    const int64_t kept = static_cast<int64_t>(std::filesystem::file_size(temporary, ec));
    ASSERT_FALSE(ec);
    ASSERT_GE(kept, 10 * kMiB);
    ASSERT_LT(kept, lastZipSize_);
    EXPECT_FALSE(QvFile::FileExists(kFinal));

    ClearFaults();
    std::string output;
    int exitCode = -1;
    ASSERT_TRUE(QvLocalDcProcess::Run(args, &output, &exitCode));
    EXPECT_EQ(output, std::string("RESULT=1 PATH=") + kFinal + "\n") << FetcherLog();
    EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_);
    EXPECT_NE(FetcherLog().find(
                  " - resuming prev download of " + std::to_string(kept / kMiB) +
                  " MBytes, of totalEventualDownloadSize of 25 MBytes, tmpFileName=" + kTemporary),
              std::string::npos)
        << FetcherLog();
}

}  // namespace
