// The transmission of a todo file against the local data centre, with the
// upload workers as real processes: copies of the engine under the workers'
// names in the sandbox's install folder. Large files go in chunks through the
// same workers; their engine is killed at several points and started again.
#include "send/qvtodotransmission.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "donefiles/qvchunksha1cache.h"
#include "files/qvlock.h"
#include "largefile/qvlargefileformat.h"
#include "largefile/qvlargefilesender.h"
#include "pass/qvpassstatus.h"
#include "pass/qvtodofile.h"
#include "pass/qvworkercount.h"
#include "qvfs.h"
#include "qvfspath.h"
#include "qvpacedclock.h"
#include "runtime/qvuplinkglobals.h"
#include "send/qvsmallfilebatch.h"
#include "send/qvtransmission_itest_support.h"
#include "send/qvuploadresults.h"
#include "targets/qvuploadtargets.h"
#include "text/qvhashtable.h"
#include "workers/qvpodparcel.h"
#include "workers/qvworkerfilesformat.h"
#include "workers/qvworkerharvest.h"

namespace {

constexpr char kSourceFolder[] = "C:\\Users\\ann\\docs\\";
constexpr char kLockPath[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvfileid.lock";

// A clock whose every sleep moves the sandbox's clock on by ten minutes: the
// waits for workers that never answer reach a slot's time limit in a few
// dozen polls.
class FastForwardClock : public qvhost::QvClock {
public:
    explicit FastForwardClock(qvhost::QvTestClock& inner) : inner_(inner) {}
    int64_t NowGmtMilliseconds() override { return inner_.NowGmtMilliseconds(); }
    int64_t LocalOffsetMilliseconds(int64_t gmt) override {
        return inner_.LocalOffsetMilliseconds(gmt);
    }
    int64_t MonotonicMilliseconds() override { return inner_.MonotonicMilliseconds(); }
    void SleepMilliseconds(int64_t) override { inner_.SleepMilliseconds(600000); }

private:
    qvhost::QvTestClock& inner_;
};

void FreeIndexValue(void* value) {
    free(value);
}

// A file's content: a repeating pattern of its own, so every file differs.
std::string Content(int seed, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + seed * 7 + i / 997) & 0xff);
    }
    return bytes;
}

class QvTodoTransmissionTest : public QvTransmissionDataCentreTest {
protected:
    void SetUp() override {
        QvTransmissionDataCentreTest::SetUp();
        std::filesystem::create_directories(
            std::filesystem::path(sandbox_.HostPath(kLockPath)).parent_path());
        lock_ = GrabLock();
        ASSERT_NE(lock_, nullptr);
    }
    void TearDown() override {
        QvLock::ReleaseFileBasedLock(lock_);
        QvTransmissionDataCentreTest::TearDown();
    }

    static QvLockHandle* GrabLock() {
        return QvLock::GrabFileBasedLock(kLockPath, 14400, 0);
    }

    // Writes a source file and its todo line.
    void AddFile(const std::string& name, const std::string& content, int fileId) {
        const std::string path = kSourceFolder + name;
        ASSERT_TRUE(sandbox_.WriteFile(path, content));
        sources_[path] = content;
        char id[17];
        std::snprintf(id, sizeof id, "%016x", fileId);
        const std::string size = std::to_string(content.size());
        QvString line;
        AppendTodoLine(&line, id, "0000018de8c5a000", size.c_str(),
                       static_cast<int32_t>(size.size()), path.c_str(),
                       static_cast<int32_t>(path.size()));
        todo_ += line.GetCStr();
    }

    // Transmits the todo file written so far with workers slots (1: in the
    // engine's own process) and the content index given. Waits for workers
    // pass partly in real time; with paced false (workers that never answer)
    // every wait moves the clock on by ten minutes.
    void Transmit(int workers, QvHashTable* contentIndex, bool paced = true,
                  QvLargeFileSender* largeFiles = nullptr) {
        global_numThreadsWeAreUsingToSend = workers;
        QvString todoPath;
        ComposeTodoFilePath("20240229", 0, &todoPath);
        ASSERT_TRUE(sandbox_.WriteFile(todoPath.GetCStr(), todo_));
        todo_.clear();
        QvEngineTodoFileTransmitter transmitter(nullptr, largeFiles);
        transmitter.InitAndResetUploadSlots();
        QvHashTable lastModified(1000, FreeIndexValue);
        std::optional<QvPacedClockScope> pacing;
        FastForwardClock fastForward(sandbox_.Clock());
        if (paced) {
            pacing.emplace(sandbox_.Clock());
        } else {
            qvhost::SetClock(&fastForward);
        }
        transmitter.TransmitFilesInOneTodoFile(0, &todoPath, nullptr, nullptr, lock_,
                                               &lastModified, contentIndex);
        qvhost::SetClock(&sandbox_.Clock());
    }

    // Whether "qvthread" holds no file any more.
    bool WorkerFolderIsEmpty() {
        const std::string folder = sandbox_.HostPath(std::string(kHostSyncDataDir) + "qvthread");
        return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
    }

    QvLockHandle* lock_ = nullptr;
    std::string todo_;
    std::map<std::string, std::string> sources_;
};

struct WorkerCase {
    const char* name;
    int workers;
};

class QvTodoTransmissionByWorkersTest : public QvTodoTransmissionTest,
                                        public ::testing::WithParamInterface<WorkerCase> {};

// Small files go in one batch; the file that would take the batch past its
// limit goes alone through a slot. Either way the vault holds the original
// bytes and the done file one line per file.
TEST_P(QvTodoTransmissionByWorkersTest, StoredOriginalsEqualTheSourceFiles) {
    InstallWorkers(GetParam().workers);
    AddFile("a.txt", "alpha", 1);
    AddFile("empty.txt", "", 2);
    AddFile("b & c.bin", Content(3, 70000), 3);
    AddFile("big1.bin", Content(4, 9 * 1048576), 4);
    AddFile("big2.bin", Content(5, 9 * 1048576), 5);
    QvHashTable content(1000, FreeIndexValue);
    Transmit(GetParam().workers, &content);

    EXPECT_EQ(sources_, StoredOriginals(true));
    const std::vector<std::string> lines = DoneLines();
    ASSERT_EQ(lines.size(), sources_.size());
    for (const std::string& line : lines) {
        EXPECT_EQ(line[0], '5') << line;
        EXPECT_EQ(line.substr(23, 3), "4_h") << line;
        EXPECT_EQ(line.substr(26, 24), kHostSyncHguid) << line;
        // Content SHA-1 at 138 is in the content index, pointing at the copy.
        void* copy = nullptr;
        EXPECT_TRUE(content.Lookup(line.substr(138, 40).c_str(), &copy)) << line;
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::string(static_cast<char*>(copy)), line.substr(52, 16) + "_" +
                                                             line.substr(70, 8) +
                                                             line.substr(80, 6) + "_" +
                                                             line.substr(87, 19));
    }
    EXPECT_EQ(global_runFilesSent, 5);
    EXPECT_TRUE(WorkerFolderIsEmpty());
    EXPECT_EQ(Log().find("ERROR: PodParcelCompletedDelivery_ProcessResults"), std::string::npos);
    EXPECT_EQ(Log().find("files failed."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Workers, QvTodoTransmissionByWorkersTest,
                         ::testing::Values(WorkerCase{"InTheEngine", 1},
                                           WorkerCase{"ThreeWorkers", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Keeps the texts written over each status file the pass keeps for the
// control panel.
class StatusWriteRecorder : public QvForwardingFileSystem {
public:
    StatusWriteRecorder() : QvForwardingFileSystem(QvFileSystem::Default()) {}
    bool Move(const std::string& from, const std::string& to) override {
        for (const std::string name : {"overviewstatus.xml", "qvstat_remainingbackup.xml"}) {
            if (to.size() >= name.size() && to.compare(to.size() - name.size(), name.size(), name) == 0) {
                std::string host;
                qvfspath::ToHostPath(from, &host);
                std::ifstream in(host, std::ios::binary);
                std::stringstream text;
                text << in.rdbuf();
                written[name].push_back(text.str());
            }
        }
        return QvForwardingFileSystem::Move(from, to);
    }
    // How many of the texts written over name contain part.
    int Count(const std::string& name, const std::string& part) {
        int count = 0;
        for (const std::string& text : written[name]) {
            count += text.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    std::map<std::string, std::vector<std::string>> written;
};

// Many small files, read ahead and compressed and encrypted side by side:
// each stored copy is its own file's, and while the clock stands still the
// status files are not rewritten for every file.
TEST_F(QvTodoTransmissionTest, ManySmallFilesAreStoredWholeWithoutAStatusWriteEach) {
    constexpr int kFiles = 60;
    for (int i = 1; i <= kFiles; ++i) {
        AddFile("note " + std::to_string(i) + ".txt", Content(i, 1000 + 97 * i), i);
    }
    QvHashTable content(1000, FreeIndexValue);
    StatusWriteRecorder recorder;
    QvFileSystem::Install(&recorder);
    Transmit(1, &content, false);  // the clock moves only when the engine sleeps
    QvFileSystem::Install(nullptr);

    EXPECT_EQ(sources_, StoredOriginals(true));
    EXPECT_EQ(DoneLines().size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(recorder.Count("overviewstatus.xml", "current_file=\"note "), 1);
    EXPECT_EQ(recorder.Count("overviewstatus.xml", "current_file=\"note 1.txt\""), 1);
    EXPECT_LE(recorder.written["qvstat_remainingbackup.xml"].size(), 4u);
}

// A file whose content is already stored becomes a dedup line pointing at
// the stored copy, and is not sent again.
TEST_F(QvTodoTransmissionTest, RepeatedContentIsRecordedAsADedupLine) {
    InstallWorkers(2);
    AddFile("first.txt", "the same words", 1);
    QvHashTable content(1000, FreeIndexValue);
    Transmit(2, &content);
    ASSERT_EQ(StoredVersions().size(), 1u);

    AddFile("second.txt", "the same words", 2);
    Transmit(2, &content);
    EXPECT_EQ(StoredVersions().size(), 1u);
    const std::vector<std::string> lines = DoneLines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string& stored = lines[0];
    const std::string& dedup = lines[1];
    EXPECT_EQ(dedup.substr(4, 3), "d--");
    // The fguid and the content are the stored copy's; the own file id the
    // second file's.
    EXPECT_EQ(dedup.substr(23, 83), stored.substr(23, 83));
    EXPECT_EQ(dedup.substr(111, 16), "0000000000000002");
    EXPECT_EQ(dedup.substr(138, 40), stored.substr(138, 40));
    EXPECT_NE(dedup.find(std::string("\t") + kSourceFolder + "second.txt"), std::string::npos);
}

// A worker that dies without a result keeps its slot only until the slot's
// time limit: then the upload counts as failed, nothing is recorded, and the
// next pass sends the file.
TEST_F(QvTodoTransmissionTest, WorkerThatDiesIsAFailedUploadAndTheFileIsSentAgain) {
    InstallWorkers(2, QV_FAKE_CHILD_PATH);
    AddFile("lost.txt", Content(9, 5000), 1);
    QvHashTable content(1000, FreeIndexValue);
    // The fake worker ends at once without a result; the wait passes the
    // slot's time limit.
    Transmit(2, &content, false);
    EXPECT_TRUE(StoredVersions().empty());
    EXPECT_TRUE(DoneLines().empty());
    EXPECT_NE(Log().find("passed its time limit"), std::string::npos);
    EXPECT_TRUE(WorkerFolderIsEmpty());

    InstallWorkers(2);
    AddFile("lost.txt", Content(9, 5000), 1);
    Transmit(2, &content);
    EXPECT_EQ(sources_, StoredOriginals(true));
    EXPECT_EQ(DoneLines().size(), 1u);
}

// The first vault refusing the batch: the worker sends it to the slot's
// fallback target, and the done lines name the target that holds the data.
TEST_F(QvTodoTransmissionTest, RefusedBatchGoesToTheFallbackTargetAndItsLinesNameIt) {
    InstallWorkers(2);
    AddFile("one.txt", "one", 1);
    AddFile("two.txt", "two", 2);
    SetFault("api/upload_batch_of_files:status=500,times=1");
    QvHashTable content(1000, FreeIndexValue);
    Transmit(2, &content);

    EXPECT_EQ(sources_, StoredOriginals(true));
    // Slot 0's fallback is the second vault; once it took the data, it is
    // the slot's primary target.
    const std::vector<std::string> lines = DoneLines();
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.substr(87, 19), "c100_v0000002_t0001") << line;
    }
    EXPECT_STREQ(global_qv_cvt[0].GetCStr(), "c100_v0000002_t0001");
}

// ---- Large files -------------------------------------------------------------

constexpr int64_t kChunk = qvlarge::kChunkBytes;
constexpr char kLargeName[] = "disk & image.vhd";
constexpr int kLargeFileId = 0x100;
constexpr int kKilled = 9;

// Where a run of the engine is killed.
enum class Kill {
    kBeforeTheFirstChunk,     // the chunk folder prepared, no worker started
    kAfterAStoredUpload,      // the vault holds a chunk whose line is not written
    kAfterOneRecordedChunk,   // one chunk line is in the chunk done file
    kAfterTwoRecordedChunks,  // both chunk lines are, the file is not complete
};

// Ends the process as the first worker instruction file is written.
class KillAtFirstWorkerLaunch : public QvForwardingFileSystem {
public:
    KillAtFirstWorkerLaunch() : QvForwardingFileSystem(QvFileSystem::Default()) {
        QvFileSystem::Install(this);
    }
    bool Open(const std::string& path, QvOpenMode mode, QvHostRights rights,
              int* handle) override {
        if (path.find(qvworker::kInstructionTag) != std::string::npos) {
            std::_Exit(kKilled);
        }
        return QvForwardingFileSystem::Open(path, mode, rights, handle);
    }
};

bool KillAtTheFirstStoredUpload(QvPodParcel* slot) {
    if (slot->succeeded) {
        std::_Exit(kKilled);
    }
    return PodParcelCompletedDelivery_ProcessResults(slot);
}

int g_recordedChunksToKill = 0;

bool KillAfterRecordedChunks(QvPodParcel* slot) {
    const bool recorded = PodParcelCompletedDelivery_ProcessResults(slot);
    if (recorded && --g_recordedChunksToKill == 0) {
        std::_Exit(kKilled);
    }
    return recorded;
}

class QvLargeFileTransmissionTest : public QvTodoTransmissionTest {
protected:
    void SetUp() override {
        QvTodoTransmissionTest::SetUp();
        SetLargeFileThresholdForTesting(kChunk);
        DiscardChunkSha1RetainCache();
        WriteData("qvbackup\\qvfileids.dat", "0000000000000001\tC:\\xxyzz_first_line.txt\n");
        WriteData("qvbackup\\qvlastassignedfileid.dat", "256");
        InstallWorkers(2);
        // A full chunk and a short one, the smallest large file there is.
        content_ = Content(11, static_cast<size_t>(kChunk + 4321));
        AddFile(kLargeName, content_, kLargeFileId);
        largeTodo_ = todo_;
        todo_.clear();
    }
    void TearDown() override {
        SetLargeFileThresholdForTesting(0);
        DiscardChunkSha1RetainCache();
        QvTodoTransmissionTest::TearDown();
    }

    // One run of the engine over the large file's todo line. Each run's
    // worker files get names of their own, as after a restart: a worker a
    // killed run left behind never answers for a later run's slot.
    void Run(int workers = 2) {
        sandbox_.Clock().Advance(3600000);
        SetQvThreadLaunchNumberForTesting(1 + 1000 * ++runs_);
        todo_ = largeTodo_;
        QvHashTable content(1000, FreeIndexValue);
        Transmit(workers, &content, true, &largeFiles_);
    }
    void RunAndGetKilled(Kill kill) {
        QvLock::ReleaseFileBasedLock(lock_);
        EXPECT_EXIT(
            {
                std::optional<KillAtFirstWorkerLaunch> killer;
                if (kill == Kill::kBeforeTheFirstChunk) {
                    killer.emplace();
                }
                g_recordedChunksToKill = kill == Kill::kAfterOneRecordedChunk ? 1 : 2;
                QvSetSlotResultProcessorForTesting(kill == Kill::kAfterAStoredUpload
                                                       ? KillAtTheFirstStoredUpload
                                                       : KillAfterRecordedChunks);
                // The lock belongs to a process: the killed engine holds its own.
                lock_ = GrabLock();
                Run();
                std::_Exit(1);
            },
            ::testing::ExitedWithCode(kKilled), "");
        // The killed engine's lock is broken once stale; no test waits for that.
        std::filesystem::remove(sandbox_.HostPath(kLockPath));
        lock_ = GrabLock();
        ASSERT_NE(lock_, nullptr);
        sandbox_.Clock().Advance(3600000);
        ++runs_;
    }

    bool StateExists() {
        return DataExists(std::string("qvbackup\\qvdatacenter\\qvcurrentlargefile\\") +
                          qvlarge::kStateFileName);
    }

    QvEngineLargeFileSender largeFiles_;
    std::string content_;
    std::string largeTodo_;
    int runs_ = 0;
};

TEST_F(QvLargeFileTransmissionTest, KilledAtSeveralPointsAndResumedTheFileRestoresByteForByte) {
    RunAndGetKilled(Kill::kBeforeTheFirstChunk);
    EXPECT_TRUE(StateExists());
    RunAndGetKilled(Kill::kAfterAStoredUpload);
    RunAndGetKilled(Kill::kAfterTwoRecordedChunks);
    EXPECT_TRUE(DoneLines().empty());  // nothing of a half-sent file

    Run();  // every chunk is recorded: completes at once
    EXPECT_FALSE(StateExists());
    // Two chunk lines and the whole-file line, whatever the vault holds from
    // the killed runs.
    EXPECT_EQ(DoneLines().size(), 3u);
    const std::string restored = RestoreLargeFile();
    EXPECT_TRUE(restored == content_) << "restored " << restored.size() << " bytes";
    EXPECT_EQ(global_runFilesSent, 1);
}

// With one upload slot each chunk is encrypted and posted in the engine's
// own process.
TEST_F(QvLargeFileTransmissionTest, WithOneSlotTheEngineSendsTheChunksItself) {
    Run(1);
    EXPECT_EQ(DoneLines().size(), 3u);
    const std::string restored = RestoreLargeFile();
    EXPECT_TRUE(restored == content_) << "restored " << restored.size() << " bytes";
    EXPECT_EQ(Log().find("-threadpush"), std::string::npos);
}

// The file changes in both chunks, the recorded one and the one still to
// send, while its upload is interrupted: the resumed upload finds the change
// and starts over from full copies, so the done file never records a version
// made of chunks of both contents.
TEST_F(QvLargeFileTransmissionTest, FileChangedDuringItsUploadIsNeverRecordedWithMixedChunks) {
    RunAndGetKilled(Kill::kAfterOneRecordedChunk);
    std::string changed = content_;
    for (int64_t chunk = 0; chunk < 2; ++chunk) {
        changed[static_cast<size_t>(chunk * kChunk + 10)] ^= 0x55;
    }
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kSourceFolder) + kLargeName, changed));

    Run();  // finds the change and gives up the state
    EXPECT_TRUE(DoneLines().empty());
    EXPECT_FALSE(StateExists());
    Run();
    EXPECT_EQ(DoneLines().size(), 3u);
    const std::string restored = RestoreLargeFile();
    EXPECT_TRUE(restored == changed) << "restored " << restored.size() << " bytes";
}

}  // namespace
