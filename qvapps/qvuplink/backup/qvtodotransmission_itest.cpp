// The transmission of a todo file against the local data centre, with the
// upload workers as real processes: copies of the engine under the workers'
// names in the sandbox's install folder.
#include "backup/qvtodotransmission.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "backup/qvpassstatus.h"
#include "backup/qvpodparcel.h"
#include "backup/qvsmallfilebatch.h"
#include "backup/qvtodofile.h"
#include "backup/qvworkercount.h"
#include "backup/qvworkerharvest.h"
#include "engine/qvuplinkglobals.h"
#include "files/qvlock.h"
#include "hostsync/qvhostsync_test_support.h"
#include "qvpacedclock.h"
#include "targets/qvuploadtargets.h"
#include "text/qvhashtable.h"

namespace {

constexpr char kSourceFolder[] = "C:\\Users\\ann\\docs\\";
constexpr char kDoneFolder[] = "qvbackup\\qvdatacenter";

// Ends the test where the engine would pause backups and end.
struct Paused {
    int reason;
};

class PausingServices : public QvUploadTargetServices {
public:
    int NetworkState() override { return kQvNetworkOurCaAnswered; }
    [[noreturn]] void PauseAndExit(int reason, QvLockHandle*) override { throw Paused{reason}; }
};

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

class QvTodoTransmissionTest : public QvHostSyncTest {
protected:
    void SetUp() override {
        StartDataCentre();
        WriteSettings("online_hostname=\"annspc\" qvlogin=\"ann@example.com\"");
        WriteData("qvreports\\qvdc_synchostinfo.xml", "<contents qvgeoloc=\"false\" />\n");
        SetHostInfo("qvserver_time=" + std::to_string(sandbox_.Clock().NowGmtMilliseconds()));
        // This computer's first backup is complete.
        WriteData("qvreports\\qvstat_endfirstbackupmillis.txt", "1709000000000\n");
        WriteData("qvreports\\qvstat_lastbackupcompleted.xml", "<contents />\n");
        QvSetUploadTargetServicesForTesting(&services_);
        QvClearUploadSlotTargets();
        global_millisOfLastCacheMiss = 0;
        global_chokeLevel = 0;
        global_runFilesSent = 0;
        global_runBytesSent = 0;
        ForgetBatchDateTimesForTesting();
        ForgetHarvestStateForTesting();
        const std::string lock =
            sandbox_.HostPath(std::string(kHostSyncDataDir) + "qvbackup\\qvfileid.lock");
        std::filesystem::create_directories(std::filesystem::path(lock).parent_path());
        lock_ = QvLock::GrabFileBasedLock(
            (std::string(kHostSyncDataDir) + "qvbackup\\qvfileid.lock").c_str(), 14400, 0);
        ASSERT_NE(lock_, nullptr);
    }
    void TearDown() override {
        QvLock::ReleaseFileBasedLock(lock_);
        QvSetUploadTargetServicesForTesting(nullptr);
        global_numThreadsWeAreUsingToSend = -1;
        QvHostSyncTest::TearDown();
    }

    // The engine under the worker names of the first count slots.
    void InstallWorkers(int count, const std::string& program = QV_UPLINK_PATH) {
        for (int i = 0; i < count && i < 20; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "x64\\qvupl64_thread%02d.exe", i);
            ASSERT_TRUE(sandbox_.InstallProgram(kHostSyncInstallDir + std::string(name), program));
        }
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
    void Transmit(int workers, QvHashTable* contentIndex, bool paced = true) {
        global_numThreadsWeAreUsingToSend = workers;
        QvString todoPath;
        ComposeTodoFilePath("20240229", 0, &todoPath);
        ASSERT_TRUE(sandbox_.WriteFile(todoPath.GetCStr(), todo_));
        todo_.clear();
        QvEngineTodoFileTransmitter transmitter(nullptr, nullptr);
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

    // What the vault stored, by file name: the original bytes of each
    // stored version.
    std::map<std::string, std::string> StoredOriginals() const {
        std::map<std::string, std::string> stored;
        for (const std::string& line : StoredVersions()) {
            // host, fguid, piece, size, data path, done line
            std::vector<std::string> fields;
            std::istringstream in(line);
            for (std::string field; std::getline(in, field, '\t');) {
                fields.push_back(field);
            }
            if (fields.size() < 6) {
                continue;
            }
            std::ifstream data(fields[4], std::ios::binary);
            std::stringstream bytes;
            bytes << data.rdbuf();
            stored[fields.back()] = bytes.str();
        }
        return stored;
    }

    // The lines of every done file.
    std::vector<std::string> DoneLines() {
        std::vector<std::string> lines;
        const std::string folder = sandbox_.HostPath(std::string(kHostSyncDataDir) + kDoneFolder);
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("qv_done_", 0) != 0 || name.size() != 22) {
                continue;
            }
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // Whether "qvthread" holds no file any more.
    bool WorkerFolderIsEmpty() {
        const std::string folder = sandbox_.HostPath(std::string(kHostSyncDataDir) + "qvthread");
        return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
    }

    PausingServices services_;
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

    EXPECT_EQ(sources_, StoredOriginals());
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
    EXPECT_EQ(sources_, StoredOriginals());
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

    EXPECT_EQ(sources_, StoredOriginals());
    // Slot 0's fallback is the second vault; once it took the data, it is
    // the slot's primary target.
    const std::vector<std::string> lines = DoneLines();
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.substr(87, 19), "c100_v0000002_t0001") << line;
    }
    EXPECT_STREQ(global_qv_cvt[0].GetCStr(), "c100_v0000002_t0001");
}

}  // namespace
