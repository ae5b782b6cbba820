// The transmission of a todo file against the local data centre, with the
// upload workers as real processes: copies of the engine under the workers'
// names in the sandbox's install folder. Large files go in chunks through the
// same workers; their engine is killed at several points and started again.
#include "send/qvtodotransmission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "donefiles/qvchunksha1cache.h"
#include "files/qvlock.h"
#include "largefile/qvlargefileformat.h"
#include "localdc_restorearchive.h"
#include "largefile/qvlargefilesender.h"
#include "pass/qvpassstatus.h"
#include "pass/qvtodofile.h"
#include "pass/qvvolbackupstats.h"
#include "pass/qvworkercount.h"
#include "qvfaultyfilesystem.h"
#include "qvfs.h"
#include "qvfspath.h"
#include "qvprocess.h"
#include "qvpacedclock.h"
#include "qvtestpaths.h"
#include "qvwaituntil.h"
#include "system/qvsystem.h"
#include "runtime/qvuplinkglobals.h"
#include "send/qvsmallfilebatch.h"
#include "send/qvtransmission_itest_support.h"
#include "send/qvuploadresults.h"
#include "send/qvworkahead.h"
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
class FastForwardClock : public QvTestClockFollower {
public:
    using QvTestClockFollower::QvTestClockFollower;
    void SleepMilliseconds(int64_t) override { inner_.SleepMilliseconds(600000); }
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

    // As the pass grabs its lock: one a killed engine left is taken over.
    static QvLockHandle* GrabLock() {
        return QvLock::GrabFileBasedLock(kLockPath, 14400, 0, true);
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
    // every wait moves the clock on by ten minutes; a clock given is the
    // pass's clock instead.
    void Transmit(int workers, QvHashTable* contentIndex, bool paced = true,
                  QvLargeFileSender* largeFiles = nullptr, qvhost::QvClock* clock = nullptr) {
        global_numThreadsWeAreUsingToSend = workers;
        QvString todoPath;
        ComposeTodoFilePath("20240229", 0, &todoPath);
        ASSERT_TRUE(sandbox_.WriteFile(todoPath.GetCStr(), todo_));
        todo_.clear();
        QvEngineTodoFileTransmitter transmitter(nullptr, largeFiles);
        transmitter.InitAndResetUploadSlots();
        QvHashTable lastModified(1000, FreeIndexValue);
        for (const auto& [fileId, time] : recorded_) {
            lastModified.Insert(fileId.c_str(), strdup(time.c_str()));
        }
        std::optional<QvPacedClockScope> pacing;
        FastForwardClock fastForward(sandbox_.Clock());
        if (clock != nullptr) {
            qvhost::SetClock(clock);
        } else if (paced) {
            pacing.emplace(sandbox_.Clock());
        } else {
            qvhost::SetClock(&fastForward);
        }
        lastResult_ = transmitter.TransmitFilesInOneTodoFile(0, &todoPath, nullptr, nullptr, lock_,
                                                             &lastModified, contentIndex);
        qvhost::SetClock(&sandbox_.Clock());
    }

    // The host path of the (one) done file.
    std::string DoneFileHostPath() {
        const std::string folder =
            sandbox_.HostPath(std::string(kHostSyncDataDir) + "qvbackup\\qvdatacenter");
        std::string doneFile;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().filename().string().rfind("qv_done_", 0) == 0) {
                doneFile = entry.path().string();
            }
        }
        return doneFile;
    }

    // Whether "qvthread" holds no file any more.
    bool WorkerFolderIsEmpty() {
        const std::string folder = sandbox_.HostPath(std::string(kHostSyncDataDir) + "qvthread");
        return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
    }

    QvLockHandle* lock_ = nullptr;
    int32_t lastResult_ = -1;  // what the last Transmit's call returned
    std::string todo_;
    std::map<std::string, std::string> sources_;
    // The modification time the done files record for a file id, as the
    // pass's last-modified index holds it.
    std::map<std::string, std::string> recorded_;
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

// A file saved anew (written and moved over the old one) just as the engine
// finishes reading it: the bytes read are the old version's, the file on
// disk the new one. Nothing is recorded for it, so the next pass, which sees
// the new time, sends the new version; the file next to it is sent as usual.
// The file is read either ahead of its turn, side by side with others, or at
// its turn (the read ahead of it failed); both reads are checked alike.
struct SavedWhileReadCase {
    const char* name;
    bool readAheadFails;
};

class QvSavedWhileReadTest : public QvTodoTransmissionTest,
                             public ::testing::WithParamInterface<SavedWhileReadCase> {};

TEST_P(QvSavedWhileReadTest, AFileSavedWhileItIsReadIsLeftForTheNextPass) {
    InstallWorkers(2);
    AddFile("saved.txt", "the words before", 1);
    AddFile("calm.txt", "nothing happens here", 2);
    const std::string host = sandbox_.HostPath(std::string(kSourceFolder) + "saved.txt");
    QvFaultyFileSystem faults;
    if (GetParam().readAheadFails) {
        faults.FailOpens(1, 5, "saved.txt");
    }
    faults.OnCloseOfRead("saved.txt", [&host]() {
        std::ofstream(host + ".new", std::ios::binary) << "the words after, saved";
        std::filesystem::last_write_time(
            host + ".new", std::filesystem::last_write_time(host) + std::chrono::minutes(1));
        std::filesystem::rename(host + ".new", host);
    });
    QvHashTable content(1000, FreeIndexValue);
    Transmit(2, &content);
    std::vector<std::string> lines = DoneLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("calm.txt"), std::string::npos);
    EXPECT_NE(Log().find("file changed while it was read, skipping_CHG for now"),
              std::string::npos);

    // The next pass reads the file as it is now and records that version.
    AddFile("saved.txt", "the words after, saved", 1);
    Transmit(2, &content);
    lines = DoneLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("saved.txt"), std::string::npos);
    EXPECT_EQ(StoredOriginals(true)[std::string(kSourceFolder) + "saved.txt"],
              "the words after, saved");
}

INSTANTIATE_TEST_SUITE_P(Reads, QvSavedWhileReadTest,
                         ::testing::Values(SavedWhileReadCase{"ReadAhead", false},
                                           SavedWhileReadCase{"ReadAtItsTurn", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A done file whose last line an earlier append left without its LF (a crash
// in the middle of it): the next line is not glued onto the fragment, which
// would record the fragment's stored copy under the new file's name. The
// fragment is ended and commented out, the new line stands whole, and a
// restore built from the pushed done file gives each file its own bytes.
TEST_F(QvTodoTransmissionTest, ATornLastLineIsEndedBeforeTheNextLineIsAppended) {
    InstallWorkers(2);
    AddFile("before.txt", "the first file", 1);
    QvHashTable content(1000, FreeIndexValue);
    Transmit(2, &content);
    std::vector<std::string> lines = DoneLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string doneFile = DoneFileHostPath();
    const std::string fragment = lines[0].substr(0, lines[0].size() / 2);
    std::ofstream(doneFile, std::ios::binary | std::ios::app) << fragment;

    AddFile("after.txt", "the second file", 2);
    Transmit(2, &content);
    lines = DoneLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "#" + fragment.substr(1) + "_purge_torn_tail_");
    EXPECT_EQ(lines[2][0], '5');
    EXPECT_NE(lines[2].find(std::string("\t") + kSourceFolder + "after.txt"), std::string::npos);

    std::vector<QvLocalDcArchiveEntry> entries;
    std::string error;
    ASSERT_TRUE(ListLocalDcRestoreEntries(dataCentre_.Storage(), kHostSyncHguid, &entries, &error))
        << error;
    std::map<std::string, std::string> restored;
    for (const QvLocalDcArchiveEntry& entry : entries) {
        ASSERT_EQ(entry.dataPaths.size(), 1u);
        std::ifstream data(entry.dataPaths[0], std::ios::binary);
        std::stringstream bytes;
        bytes << data.rdbuf();
        restored[entry.name] = bytes.str();
    }
    EXPECT_EQ(restored, (std::map<std::string, std::string>{
                            {"C/Users/ann/docs/before.txt", "the first file"},
                            {"C/Users/ann/docs/after.txt", "the second file"}}));
}

// The done file's disk fills up in the middle of a done line's append: the
// todo file stays for the next pass, nothing else is recorded, the part of
// the line that reached the disk is taken off again, and the next pass
// records both files whole.
// A pass that could not read whom it sends for, or could not look at its
// todo list, has sent nothing: it failed, it did not complete.
TEST_F(QvTodoTransmissionTest, AnInstallFileOrTodoListThatCannotBeReadFailsThePass) {
    const struct {
        const char* what;
        std::function<void(QvFaultyFileSystem&)> refuse;
        const char* reason;
    } cases[] = {
        {"todo list not looked at", [](QvFaultyFileSystem& f) { f.FailFactsOf("qv_todo", 1000); },
         "the todo list could not be looked at"},
        {"install file refused", [](QvFaultyFileSystem& f) { f.FailOpens(1000, 5, "qvinstall.xml"); },
         "the install file could not be read"},
    };
    InstallWorkers(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ForgetPassFailureForTesting();
        AddFile("first.txt", "words", 1);
        QvHashTable content(1000, FreeIndexValue);
        {
            QvFaultyFileSystem faults;
            c.refuse(faults);
            Transmit(2, &content);
        }
        EXPECT_TRUE(DoneLines().empty());
        const char* failed = PassFailureReason();
        EXPECT_STREQ(failed != nullptr ? failed : "(the pass did not fail)", c.reason);
    }
}

// The compression-savings report is a running total kept across passes. A
// pass that could not read it leaves it as it is (it never writes its own
// savings alone over the total) and sends as ever; a pass that finds none
// starts it from its own savings; one that read it adds to it.
constexpr char kSavingsReport[] = "qvreports\\qvstat_compress_save.xml";
constexpr char kStoredSavings[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<contents>\n<info "
    "date_time_written_gmt=\"20240101000000\" num_bytes_saved=\"123456789\" />\n"
    "</contents>\n";

TEST_F(QvTodoTransmissionTest, ASavingsReportThatCouldNotBeReadIsLeftAsItIs) {
    const std::string report = kSavingsReport;
    const std::string stored = kStoredSavings;
    const auto savedIn = [](const std::string& text) -> int64_t {
        const std::string name = "num_bytes_saved=\"";
        const size_t at = text.find(name);
        return at == std::string::npos ? -1 : std::stoll(text.substr(at + name.size()));
    };
    InstallWorkers(1);
    QvHashTable content(1000, FreeIndexValue);
    WriteData(report, stored);
    AddFile("a.bin", std::string(60000, 'a'), 1);
    {
        QvFaultyFileSystem faults;
        faults.FailReadsOfAfterBytes("qvstat_compress_save.xml", 0);
        Transmit(1, &content);
    }
    EXPECT_EQ(DoneLines().size(), 1u);
    EXPECT_EQ(ReadData(report), stored);
    const std::string log = Log();
    const std::string kept = "the compression-savings report could not be read";
    const size_t first = log.find(kept);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(kept, first + 1), std::string::npos) << "logged once";

    std::filesystem::remove(sandbox_.HostPath(kHostSyncDataDir + report));
    AddFile("b.bin", std::string(60000, 'b'), 2);
    Transmit(1, &content);
    const int64_t started = savedIn(ReadData(report));
    EXPECT_GT(started, 0);
    EXPECT_LT(started, 123456789);

    WriteData(report, stored);
    AddFile("c.bin", std::string(60000, 'c'), 3);
    Transmit(1, &content);
    EXPECT_GT(savedIn(ReadData(report)), 123456789);
    EXPECT_EQ(DoneLines().size(), 3u);
}

TEST_F(QvTodoTransmissionTest, AFailedDoneLineAppendKeepsTheTodoFileAndRecordsNothingHalfWay) {
    InstallWorkers(2);
    AddFile("first.txt", "the same words", 1);
    QvHashTable content(1000, FreeIndexValue);
    Transmit(2, &content);
    ASSERT_EQ(DoneLines().size(), 1u);
    const std::string firstLine = DoneLines()[0];

    AddFile("second.txt", "the same words", 2);  // a dedup line, no upload
    AddFile("third.txt", "other words", 3);
    {
        QvFaultyFileSystem faults;
        faults.CutWritesTo("qv_done_", 60);
        Transmit(2, &content);
    }
    QvString todoPath;
    ComposeTodoFilePath("20240229", 0, &todoPath);
    EXPECT_TRUE(QvFile::FileExists(&todoPath));
    EXPECT_NE(Log().find("could not append to qv_done_ file so bailling out"), std::string::npos);
    EXPECT_EQ(DoneLines(), std::vector<std::string>{firstLine});

    AddFile("second.txt", "the same words", 2);
    AddFile("third.txt", "other words", 3);
    Transmit(2, &content);
    std::vector<std::string> lines = DoneLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], firstLine);
    EXPECT_NE(lines[1].find("second.txt"), std::string::npos);
    EXPECT_NE(lines[2].find("third.txt"), std::string::npos);
}

// A line is already sent only when the done files record its very time. An
// older copy put back in place of a newer version (a time below the recorded
// one) is a version of its own and goes; a line with the recorded time does
// not.
TEST_F(QvTodoTransmissionTest, AnOlderCopyPutBackIsSentAndTheRecordedVersionIsNot) {
    InstallWorkers(2);
    AddFile("older copy.txt", "the words of last year", 1);  // time 0000018de8c5a000
    AddFile("unchanged.txt", "the words of today", 2);
    recorded_["0000000000000001"] = "0000018de8c6a000";  // a newer version is recorded
    recorded_["0000000000000002"] = "0000018de8c5a000";  // this very version is
    QvHashTable content(1000, FreeIndexValue);
    Transmit(2, &content);
    const std::vector<std::string> lines = DoneLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("older copy.txt"), std::string::npos);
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

// A dedup line the composer refuses (here the stored copy's entry in the
// content index is cut short) is no record: the pass fails, no line is
// written for the file and it does not count as backed up.
TEST_F(QvTodoTransmissionTest, ADedupLineThatCannotBeComposedFailsThePassAndCountsNothing) {
    InstallWorkers(2);
    AddFile("first.txt", "the same words", 1);
    QvHashTable content(1000, FreeIndexValue);
    Transmit(2, &content);
    ASSERT_EQ(DoneLines().size(), 1u);
    const std::string sha1 = DoneLines()[0].substr(138, 40);
    content.Insert(sha1.c_str(), strdup("0000000000000001_20240229"));

    global_runFilesSent = 0;
    AddFile("second.txt", "the same words", 2);
    Transmit(2, &content);
    EXPECT_EQ(DoneLines().size(), 1u);
    EXPECT_EQ(global_runFilesSent, 0);
    ASSERT_NE(PassFailureReason(), nullptr);
    EXPECT_STREQ(PassFailureReason(), kDoneLineNotComposed);
    EXPECT_NE(Log().find("could not compose the dedup line of fname="), std::string::npos);
}

// Files of one todo file with the same new content (a download saved twice,
// a copy made before the pass): the first is sent, the others wait for its
// upload and are then recorded by the same call as dedup lines of the stored
// copy, whether that copy went in a batch or alone through a slot.
struct TwinCase {
    const char* name;
    int workers;
    size_t size;
};

class QvTwinsTest : public QvTodoTransmissionTest, public ::testing::WithParamInterface<TwinCase> {};

TEST_P(QvTwinsTest, FilesWhoseContentWasOnItsWayAreRecordedByTheCallThatSentIt) {
    const TwinCase& c = GetParam();
    InstallWorkers(c.workers);
    const std::string bytes = Content(21, c.size);
    AddFile("twinA.bin", bytes, 1);
    AddFile("other.txt", "other words", 2);
    AddFile("copies\\twinB.bin", bytes, 3);
    AddFile("twinC.bin", bytes, 4);
    QvHashTable content(1000, FreeIndexValue);
    Transmit(c.workers, &content);

    EXPECT_EQ(lastResult_, 0);  // nothing left waiting
    EXPECT_EQ(global_runFilesSent, 4);
    std::map<std::string, std::string> byName;
    for (const std::string& line : DoneLines()) {
        byName[line.substr(line.rfind('\t') + 1)] = line;
    }
    ASSERT_EQ(byName.size(), 4u) << Log();
    const std::string& sent = byName[std::string(kSourceFolder) + "twinA.bin"];
    for (const char* twin : {"copies\\twinB.bin", "twinC.bin"}) {
        const std::string& line = byName[std::string(kSourceFolder) + twin];
        ASSERT_FALSE(line.empty()) << twin;
        EXPECT_EQ(line.substr(4, 3), "d--") << twin;
        EXPECT_EQ(line.substr(23, 83), sent.substr(23, 83)) << twin;  // the stored copy
        EXPECT_EQ(line.substr(138, 40), sent.substr(138, 40)) << twin;
    }
}

INSTANTIATE_TEST_SUITE_P(Twins, QvTwinsTest,
                         ::testing::Values(TwinCase{"InABatchOneSlot", 1, 3000},
                                           TwinCase{"InABatchTwoSlots", 2, 3000},
                                           TwinCase{"AloneThroughASlot", 2,
                                                    static_cast<size_t>(kQvBatchMostBytes) + 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The upload of the content fails: the file that waited for it cannot be
// recorded by this call. It waits for the next pass and is counted among
// the remaining files again (so nobody is told it is backed up, and the
// continuous schedule comes back soon); the call says one file waits.
TEST_F(QvTodoTransmissionTest, AFileWhoseContentWasNotStoredStaysAmongTheRemainingFiles) {
    InstallWorkers(2);
    AddFile("twinA.bin", "the same new words", 1);
    AddFile("twinB.bin", "the same new words", 2);
    numFilesSched = 2;
    numBytesSched = 36;
    SetFault("api/upload_batch_of_files:badsum");
    QvHashTable content(1000, FreeIndexValue);
    Transmit(2, &content);
    EXPECT_TRUE(DoneLines().empty());
    EXPECT_EQ(lastResult_, 1);
    EXPECT_EQ(numFilesSched, 1);  // twinA is taken off the list, twinB is not
    EXPECT_EQ(numBytesSched, 18);
    EXPECT_EQ(global_runFilesSent, 0);
    EXPECT_NE(Log().find("the content of fname=" + std::string(kSourceFolder) +
                         "twinB.bin was not stored by this call"),
              std::string::npos);

    ClearFaults();
    AddFile("twinA.bin", "the same new words", 1);
    AddFile("twinB.bin", "the same new words", 2);
    Transmit(2, &content);
    EXPECT_EQ(lastResult_, 0);
    EXPECT_EQ(DoneLines().size(), 2u);
}

// A file that exists but that the disk would not let the pass open or look
// at is not recorded and not gone (never "no longer exists"): the call
// counts it among the remaining files when it ends (a pass that skipped a
// file never says nothing remains), and the next pass sends it.
struct RefusedFileCase {
    const char* name;
    int refusedOpens;  // opens of the file that fail with access denied
    int refusedFacts;  // looks at its facts that fail
    const char* logged;
};

class QvRefusedFileTest : public QvTodoTransmissionTest,
                          public ::testing::WithParamInterface<RefusedFileCase> {};

TEST_P(QvRefusedFileTest, AFileThePassCouldNotReadRemainsAndTheNextPassSendsIt) {
    InstallWorkers(2);
    AddFile("seen.bin", "words that can be read", 1);
    AddFile("refused.bin", "words the disk holds back", 2);
    numFilesSched = 2;
    numBytesSched = 47;
    QvHashTable content(1000, FreeIndexValue);
    {
        QvFaultyFileSystem faults;
        if (GetParam().refusedOpens > 0) {
            faults.FailOpens(GetParam().refusedOpens, 5, "refused.bin");
        }
        if (GetParam().refusedFacts > 0) {
            faults.FailFactsOf("refused.bin", GetParam().refusedFacts);
        }
        Transmit(2, &content);
    }
    std::vector<std::string> lines = DoneLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("seen.bin"), std::string::npos);
    EXPECT_NE(Log().find(GetParam().logged), std::string::npos);
    EXPECT_EQ(Log().find("skipping_AA file because it no longer exists"), std::string::npos);
    EXPECT_EQ(numFilesSched, 1);  // seen.bin is taken off the list, refused.bin is not
    EXPECT_EQ(numBytesSched, 25);
    EXPECT_EQ(global_runFilesSent, 1);

    AddFile("refused.bin", "words the disk holds back", 2);
    Transmit(2, &content);
    lines = DoneLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("refused.bin"), std::string::npos);
    EXPECT_EQ(numFilesSched, 0);
    EXPECT_EQ(StoredOriginals(true)[std::string(kSourceFolder) + "refused.bin"],
              "words the disk holds back");
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, QvRefusedFileTest,
    ::testing::Values(
        // Every open refused: the diagnosis finds it unreadable too.
        RefusedFileCase{"EveryOpen", 1000000, 0, "could not read file, diagnosed_as="},
        // The read ahead and the read at its turn refused, the diagnosis not.
        RefusedFileCase{"TwoOpens", 2, 0, "at first could not read file, but then half milli"},
        RefusedFileCase{"ItsFacts", 0, 1000000, "could not look at file, skipping_FCT for now"}),
    [](const auto& info) { return std::string(info.param.name); });

// Grows the done file by some bytes of another writer when the pass first
// shows a file in its status: between two lines of the pass.
class DoneFileGrower : public QvForwardingFileSystem {
public:
    explicit DoneFileGrower(std::string doneFile)
        : QvForwardingFileSystem(QvFileSystem::Default()), doneFile_(std::move(doneFile)) {}
    bool Move(const std::string& from, const std::string& to) override {
        const std::string status = "overviewstatus.xml";
        if (!grown_ && to.size() >= status.size() &&
            to.compare(to.size() - status.size(), status.size(), status) == 0 &&
            ShowsFirstFile(from)) {
            grown_ = true;
            std::ofstream(doneFile_, std::ios::binary | std::ios::app)
                << std::string(2000, '#') << "\n";
        }
        return QvForwardingFileSystem::Move(from, to);
    }

private:
    static bool ShowsFirstFile(const std::string& statusFile) {
        std::string host;
        qvfspath::ToHostPath(statusFile, &host);
        std::ifstream in(host, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find("current_file=\"new 1.txt\"") != std::string::npos;
    }

    std::string doneFile_;
    bool grown_ = false;
};

// The done file passes its size cap in the middle of a pass, by the engine's
// own dedup line or by another writer: the pass pauses backups and ends
// before it appends another done line, whatever lines it has handled in
// between. Lines whose files only join the batch need not ask the file
// system for the done file's size; the next line that would write one must.
struct DoneFileCapCase {
    const char* name;
    bool anotherWriter;
};

class QvDoneFileCapTest : public QvTodoTransmissionTest,
                          public ::testing::WithParamInterface<DoneFileCapCase> {};

TEST_P(QvDoneFileCapTest, ThePassStopsBeforeItsNextDoneLineOnceTheDoneFilePassedItsCap) {
    AddFile("stored.txt", "the same words", 1);
    QvHashTable content(1000, FreeIndexValue);
    Transmit(1, &content);
    ASSERT_EQ(DoneLines().size(), 1u);
    const std::string doneFile = DoneFileHostPath();
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(doneFile));
    const int64_t cap = global_MAX_NUM_BYTES_ALLOWED_IN_A_QV_DONE_FILE_64;
    // Room for the own dedup line of "copy 1.txt" only with another writer:
    // then that writer takes the file past the cap before the first line.
    global_MAX_NUM_BYTES_ALLOWED_IN_A_QV_DONE_FILE_64 = size + (GetParam().anotherWriter ? 1000 : 10);
    if (GetParam().anotherWriter) {
        AddFile("new 1.txt", "words of a new file", 2);
    } else {
        AddFile("copy 1.txt", "the same words", 3);
    }
    AddFile("new 2.txt", "words of another new file", 4);
    AddFile("copy 2.txt", "the same words", 5);

    QvLock::ReleaseFileBasedLock(lock_);
    EXPECT_EXIT(
        {
            DoneFileGrower grower(doneFile);
            if (GetParam().anotherWriter) {
                QvFileSystem::Install(&grower);
            }
            lock_ = GrabLock();
            Transmit(1, &content);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    global_MAX_NUM_BYTES_ALLOWED_IN_A_QV_DONE_FILE_64 = cap;
    lock_ = GrabLock();
    ASSERT_NE(lock_, nullptr);

    std::vector<std::string> recorded;
    for (const std::string& line : DoneLines()) {
        if (line[0] == '5') {
            recorded.push_back(line.substr(line.rfind('\t') + 1));
        }
    }
    std::vector<std::string> expected = {kSourceFolder + std::string("stored.txt")};
    if (!GetParam().anotherWriter) {
        expected.push_back(kSourceFolder + std::string("copy 1.txt"));
    }
    EXPECT_EQ(recorded, expected);
    EXPECT_NE(ReadData("pauseinfo.xml").find("pauseuntil_reason=\"internal_client_problem\""),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cap, QvDoneFileCapTest,
                         ::testing::Values(DoneFileCapCase{"OwnDedupLine", false},
                                           DoneFileCapCase{"AnotherWriter", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A worker that dies without a result is a failed upload as soon as the
// engine sees its process gone, not after the slot's time limit: nothing is
// recorded, and the next pass sends the file.
TEST_F(QvTodoTransmissionTest, WorkerThatDiesIsAFailedUploadAndTheFileIsSentAgain) {
    InstallWorkers(2, QV_FAKE_CHILD_PATH);
    AddFile("lost.txt", Content(9, 5000), 1);
    QvHashTable content(1000, FreeIndexValue);
    // The fake worker ends at once without a result; a wait for the slot's
    // time limit would show in the time slept.
    const int64_t before = sandbox_.Clock().SleptMilliseconds();
    Transmit(2, &content);
    EXPECT_LT(sandbox_.Clock().SleptMilliseconds() - before, kQvSlotTimeLimitMillis / 4);
    EXPECT_TRUE(StoredVersions().empty());
    EXPECT_TRUE(DoneLines().empty());
    EXPECT_NE(Log().find("ended without writing its result"), std::string::npos);
    EXPECT_EQ(Log().find("passed its time limit"), std::string::npos);
    EXPECT_TRUE(WorkerFolderIsEmpty());

    InstallWorkers(2);
    AddFile("lost.txt", Content(9, 5000), 1);
    Transmit(2, &content);
    EXPECT_EQ(sources_, StoredOriginals(true));
    EXPECT_EQ(DoneLines().size(), 1u);
}

// Kills the worker of the first busy slot, once, as the engine first waits
// for it, as soon as the data centre has the worker's batch (as the test
// finds it) and holds it back: the worker dies in the middle of its upload. The engine's
// wait goes on only once the worker's end has been noticed (by the thread
// that reaps it, in real time), so its next poll finds the worker gone
// however slowly a busy machine lets the killed process go.
class KillWorkerWhileWaitingClock : public QvTestClockFollower {
public:
    KillWorkerWhileWaitingClock(qvhost::QvTestClock& inner, std::function<bool()> batchArrived)
        : QvTestClockFollower(inner), batchArrived_(std::move(batchArrived)) {}
    void SleepMilliseconds(int64_t milliseconds) override {
        // Once the worker is gone every wait moves the clock on by ten
        // minutes: a pass that kept waiting for its result would reach the
        // slot's time limit within a few dozen polls.
        inner_.SleepMilliseconds(killed_ ? 600000 : milliseconds);
        for (int i = 0; !killed_ && i < QV_MAX_NUMBER_QXUPLINK_THREADS; ++i) {
            const int worker = global_podParcels[i].workerProcessId;
            if (global_podParcels[i].isBusy && worker > 0) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!(stored_ = batchArrived_()) && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                killed_ = qvhost::EndProcess(worker);
                ended_ = killed_ && QvWaitUntil([worker] {
                             return QvSystem::WatchedProgramHasEnded(worker);
                         }, 30);
            }
        }
    }
    bool Killed() const { return killed_; }
    // Whether the end of the killed worker was noticed before the engine
    // polled again.
    bool EndNoticed() const { return ended_; }
    // Whether the batch had reached the data centre (which holds it) when the
    // worker was killed.
    bool KilledMidUpload() const { return killed_ && stored_; }

private:
    std::function<bool()> batchArrived_;
    bool killed_ = false;
    bool ended_ = false;
    bool stored_ = false;
};

// A real worker killed in the middle of its upload to a slow data centre: the
// pass counts the upload as failed at its next poll, records nothing and ends
// long before the slot's time limit; the next pass sends the file.
TEST_F(QvTodoTransmissionTest, WorkerKilledMidUploadFailsAtOnceAndTheFileGoesNextPass) {
    InstallWorkers(2);
    AddFile("slow.txt", Content(10, 5000), 1);
    // The data centre holds the batch, not yet looked at, until the worker
    // has been killed.
    SetFault("api/upload_batch_of_files:hold=120000,times=1");
    QvHashTable content(1000, FreeIndexValue);
    global_numThreadsWeAreUsingToSend = 2;
    QvString todoPath;
    ComposeTodoFilePath("20240229", 0, &todoPath);
    ASSERT_TRUE(sandbox_.WriteFile(todoPath.GetCStr(), todo_));
    todo_.clear();
    QvEngineTodoFileTransmitter transmitter(nullptr, nullptr);
    transmitter.InitAndResetUploadSlots();
    QvHashTable lastModified(1000, FreeIndexValue);
    KillWorkerWhileWaitingClock killer(sandbox_.Clock(), [&] { return Held("api/upload_batch_of_files") >= 1; });
    const int64_t before = sandbox_.Clock().SleptMilliseconds();
    qvhost::SetClock(&killer);
    transmitter.TransmitFilesInOneTodoFile(0, &todoPath, nullptr, nullptr, lock_, &lastModified,
                                           &content);
    qvhost::SetClock(&sandbox_.Clock());
    EXPECT_EQ(Release("api/upload_batch_of_files"), 1) << "the batch was not held when its worker was killed";
    ASSERT_TRUE(killer.Killed());
    ASSERT_TRUE(killer.EndNoticed());
    EXPECT_TRUE(killer.KilledMidUpload()) << "the batch never reached the data centre";
    EXPECT_LT(sandbox_.Clock().SleptMilliseconds() - before, kQvSlotTimeLimitMillis / 4);
    EXPECT_TRUE(DoneLines().empty());
    EXPECT_NE(Log().find("ended without writing its result"), std::string::npos);
    EXPECT_TRUE(WorkerFolderIsEmpty());

    AddFile("slow.txt", Content(10, 5000), 1);
    Transmit(2, &content);
    EXPECT_EQ(sources_, StoredOriginals(true));
    EXPECT_EQ(DoneLines().size(), 1u);
}

// Asks the engine to stop, once, as it first waits for a busy slot whose
// worker is still posting.
class StopWhileWaitingClock : public QvTestClockFollower {
public:
    StopWhileWaitingClock(qvhost::QvTestClock& inner, std::string stopFlag)
        : QvTestClockFollower(inner), stopFlag_(std::move(stopFlag)) {}
    void SleepMilliseconds(int64_t milliseconds) override {
        inner_.SleepMilliseconds(milliseconds);
        for (int i = 0; i < QV_MAX_NUMBER_QXUPLINK_THREADS; ++i) {
            if (global_podParcels[i].isBusy && global_podParcels[i].dataShm != nullptr) {
                std::ofstream(stopFlag_) << "1";
            }
        }
    }

private:
    std::string stopFlag_;
};

// A stop requested while a worker posts a batch from its section ends the
// engine at once; the section the engine made for it goes with the engine,
// as the host frees a section with the last process that holds it.
TEST_F(QvTodoTransmissionTest, AStopWhileAWorkerPostsLeavesNoSectionBehind) {
    InstallWorkers(2);
    AddFile("slow.txt", Content(14, 5000), 1);
    // The data centre holds the batch, not yet looked at, until the engine
    // has ended: the worker is still posting whenever the engine looks.
    SetFault("api/upload_batch_of_files:hold=120000,times=1");
    global_numThreadsWeAreUsingToSend = 2;
    QvString todoPath;
    ComposeTodoFilePath("20240229", 0, &todoPath);
    ASSERT_TRUE(sandbox_.WriteFile(todoPath.GetCStr(), todo_));
    const std::string stopFlag =
        sandbox_.HostPath(std::string(kHostSyncDataDir) + "qvuplink_stop_flag.txt");
    EXPECT_EXIT(
        {
            QvEngineTodoFileTransmitter transmitter(nullptr, nullptr);
            transmitter.InitAndResetUploadSlots();
            QvHashTable lastModified(1000, FreeIndexValue);
            QvHashTable content(1000, FreeIndexValue);
            StopWhileWaitingClock stopper(sandbox_.Clock(), stopFlag);
            qvhost::SetClock(&stopper);
            transmitter.TransmitFilesInOneTodoFile(0, &todoPath, nullptr, nullptr, lock_,
                                                   &lastModified, &content);
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(0), "");
    Release("api/upload_batch_of_files");
    EXPECT_NE(Log().find("Gen SHM path: qvt_"), std::string::npos);
    EXPECT_TRUE(DoneLines().empty());
    EXPECT_EQ(QvSystem::ShmRemoveLeftovers(qvworker::kFilePrefix), 0);
}

// Replies that echo another SHA-1 than that of the bytes sent (a proxy that
// rewrites them): every such upload, on the first target and the fallback,
// is a failed upload with no done line; the next pass, echoed right, records
// the files.
TEST_F(QvTodoTransmissionTest, UploadsWhoseRepliesEchoAnotherSha1AreNotRecorded) {
    InstallWorkers(2);
    AddFile("a.txt", "alpha", 1);
    AddFile("b.bin", Content(12, 70000), 2);
    SetFault("api/upload_batch_of_files:badsum");
    QvHashTable content(1000, FreeIndexValue);
    Transmit(2, &content);
    EXPECT_TRUE(DoneLines().empty());
    EXPECT_FALSE(StoredVersions().empty());  // the vault said it stored them

    ClearFaults();
    AddFile("a.txt", "alpha", 1);
    AddFile("b.bin", Content(12, 70000), 2);
    Transmit(2, &content);
    EXPECT_EQ(DoneLines().size(), 2u);
    EXPECT_EQ(sources_, StoredOriginals(true));
}

// The first vault refusing the batch: the worker sends it to the slot's
// fallback target, and the done lines name the target that holds the data.
// The pass's clock, paced, that looks at every reading the main thread
// takes whether a batch is still being encoded ahead; the first time one is,
// it lets the batches held in their encoding go on.
class EncodingAheadWatch : public QvPacedClock {
public:
    explicit EncodingAheadWatch(qvhost::QvTestClock& inner)
        : QvPacedClock(inner), mainThread_(std::this_thread::get_id()) {}
    int64_t NowGmtMilliseconds() override {
        Look();
        return QvPacedClock::NowGmtMilliseconds();
    }
    void SleepMilliseconds(int64_t milliseconds) override {
        Look();
        QvPacedClock::SleepMilliseconds(milliseconds);
    }
    // Whether the main thread went on with its lines while a batch it had
    // flushed was still being encoded.
    bool SawABatchEncodedAhead() const { return sawAhead_; }

private:
    void Look() {
        if (std::this_thread::get_id() != mainThread_ || sawAhead_ || !QvWorkAheadIsPending()) {
            return;
        }
        sawAhead_ = true;
        QvHoldWorkAheadForTesting(false);
    }

    const std::thread::id mainThread_;
    bool sawAhead_ = false;
};

// Batches are compressed and encrypted while the next files are read: the
// first batch flushed is held in its encoding, and the main thread goes on
// with the next lines meanwhile (a pass that encoded each batch before going
// on would never get there). With two slots, two batches ahead hold both of
// them at times and the later flushes wait for a slot while the earlier
// batches go out. Every file is stored whole and recorded once.
TEST_F(QvTodoTransmissionTest, BatchesEncodedAheadThroughTwoSlotsAreAllStoredWhole) {
    InstallWorkers(2);
    for (int i = 1; i <= 8; ++i) {  // two files a batch
        AddFile("part " + std::to_string(i) + ".bin", Content(20 + i, 6 * 1048576), i);
    }
    AddFile("last.txt", "the batch of the todo file's end", 9);
    QvHashTable content(1000, FreeIndexValue);
    EncodingAheadWatch watch(sandbox_.Clock());
    QvHoldWorkAheadForTesting(true);
    Transmit(2, &content, true, nullptr, &watch);
    QvHoldWorkAheadForTesting(false);

    EXPECT_TRUE(watch.SawABatchEncodedAhead()) << "no batch was encoded while the next lines were handled";
    EXPECT_EQ(sources_, StoredOriginals(true));
    EXPECT_EQ(DoneLines().size(), sources_.size());
    EXPECT_EQ(Log().find("files failed."), std::string::npos);
    EXPECT_TRUE(WorkerFolderIsEmpty());
}

// A stop requested while a batch is still being encoded ahead (held there):
// the pass ends as every stop does, and the batch is neither sent nor
// recorded; its files go with the next pass.
TEST_F(QvTodoTransmissionTest, AStopWhileABatchIsEncodedAheadEndsThePassWithoutSendingIt) {
    InstallWorkers(2);
    AddFile("first.bin", Content(31, 6 * 1048576), 1);
    AddFile("second.bin", Content(32, 6 * 1048576), 2);  // the batch is flushed here
    AddFile("medium.bin", Content(33, 17 * 1048576), 3);   // read at its turn
    const std::string stopFlag = sandbox_.HostPath(std::string(kHostSyncDataDir) +
                                                   "qvuplink_stop_flag.txt");
    QvFaultyFileSystem faults;
    faults.OnCloseOfRead("medium.bin", [&stopFlag]() { std::ofstream(stopFlag) << "1"; });
    QvHashTable content(1000, FreeIndexValue);
    EXPECT_EXIT(
        {
            QvHoldWorkAheadForTesting(true);
            Transmit(2, &content);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(Log().find("asked to stop running 7"), std::string::npos);
    EXPECT_TRUE(DoneLines().empty());
    EXPECT_TRUE(StoredVersions().empty());
    EXPECT_FALSE(std::filesystem::exists(stopFlag));
    EXPECT_EQ(Log().find("Using QvVaultManyUploadFormat"), std::string::npos);
}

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
        // The killed engine's lock is left behind, fresh; its holder is gone,
        // so the next run takes it over at once.
        ASSERT_TRUE(std::filesystem::exists(sandbox_.HostPath(kLockPath)));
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

// A large file sent by a pass that could not read the compression-savings
// report leaves the report as it is, as the pass's small files do.
TEST_F(QvLargeFileTransmissionTest, ASavingsReportThatCouldNotBeReadIsLeftAsItIs) {
    WriteData(kSavingsReport, kStoredSavings);
    {
        QvFaultyFileSystem faults;
        faults.FailReadsOfAfterBytes("qvstat_compress_save.xml", 0);
        Run(1);
    }
    EXPECT_EQ(DoneLines().size(), 3u);
    EXPECT_EQ(ReadData(kSavingsReport), kStoredSavings);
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

// A half-sent file whose chunk list cannot be looked at when the next run
// resumes it: the attempt ends with the state kept, and the file, not
// recorded, stays among the remaining files (nobody is told it is backed
// up, and the continuous schedule comes back soon). The run after completes
// it.
TEST_F(QvLargeFileTransmissionTest,
       AnAttemptEndedBeforeTheFileIsCompleteLeavesItAmongTheRemainingFiles) {
    RunAndGetKilled(Kill::kAfterOneRecordedChunk);
    ASSERT_TRUE(StateExists());
    numFilesSched = 1;
    numBytesSched = static_cast<int64_t>(content_.size());
    {
        QvFaultyFileSystem faults;
        faults.FailFactsOf(qvlarge::kChunkTodoName, 1);
        Run();
    }
    EXPECT_TRUE(StateExists());
    EXPECT_TRUE(DoneLines().empty());
    EXPECT_EQ(numFilesSched, 1);
    EXPECT_EQ(numBytesSched, static_cast<int64_t>(content_.size()));

    Run();
    EXPECT_FALSE(StateExists());
    EXPECT_EQ(numFilesSched, 0);
    EXPECT_EQ(DoneLines().size(), 3u);
    const std::string restored = RestoreLargeFile();
    EXPECT_TRUE(restored == content_) << "restored " << restored.size() << " bytes";
}

// ---- Versions recorded after batches dated ahead of the clock ----------------

// In a first backup batches are encoded faster than one a second, and their
// date-times run ahead of the clock. A version of a file recorded after
// such a batch version of it, by a line stamped with the clock's time (a
// dedup line, a file sent alone, a large file), in the next todo file or
// the next run of the engine, must still be the one a restore returns: a
// restore orders a file's versions by their event times.
enum class LaterVersion { kDedup, kSentAlone, kLarge };

struct AheadOfTheClockCase {
    const char* name;
    LaterVersion later;
    bool nextRun;  // the engine ends and starts again before the later version
};

class QvVersionAfterBatchesAheadTest : public QvTodoTransmissionTest,
                                       public ::testing::WithParamInterface<AheadOfTheClockCase> {
protected:
    void SetUp() override {
        QvTodoTransmissionTest::SetUp();
        if (GetParam().later == LaterVersion::kLarge) {
            SetLargeFileThresholdForTesting(kChunk);
            DiscardChunkSha1RetainCache();
            WriteData("qvbackup\\qvfileids.dat", "0000000000000001\tC:\\xxyzz_first_line.txt\n");
            WriteData("qvbackup\\qvlastassignedfileid.dat", "256");
        }
        InstallWorkers(2);
    }
    void TearDown() override {
        SetLargeFileThresholdForTesting(0);
        DiscardChunkSha1RetainCache();
        QvTodoTransmissionTest::TearDown();
    }

    // The bytes a restore built by the data centre from the pushed done
    // files gives for a file of the source folder.
    std::string Restored(const std::string& name) {
        std::vector<QvLocalDcArchiveEntry> entries;
        std::string error;
        EXPECT_TRUE(ListLocalDcRestoreEntries(dataCentre_.Storage(), kHostSyncHguid, &entries,
                                              &error))
            << error;
        std::string bytes;
        for (const QvLocalDcArchiveEntry& entry : entries) {
            if (entry.name != "C/Users/ann/docs/" + name) {
                continue;
            }
            for (const std::string& dataPath : entry.dataPaths) {
                std::ifstream data(dataPath, std::ios::binary);
                std::stringstream part;
                part << data.rdbuf();
                bytes += part.str();
            }
        }
        return bytes;
    }

    QvEngineLargeFileSender largeFiles_;
};

TEST_P(QvVersionAfterBatchesAheadTest, TheVersionRecordedLastIsRestored) {
    constexpr int kFileId = 7;
    const std::string first = "the words first written";
    QvHashTable content(1000, FreeIndexValue);
    AddFile("note.txt", first, kFileId);
    Transmit(2, &content);

    // Batches of other files, encoded faster than one a second, took the
    // date-times of the next 40 seconds; the note's next version goes in
    // the batch after them.
    char ahead[15] = {};
    ChooseBatchDateTime(sandbox_.Clock().NowGmtMilliseconds() + 40000, ahead);
    AddFile("note.txt", "the words of the second version", kFileId);
    Transmit(2, &content);
    std::vector<std::string> lines = DoneLines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string batchTime = lines[1].substr(8, 14);
    ASSERT_GT(batchTime, std::string(ahead));
    ASSERT_EQ(lines[1][4], 'm') << lines[1];

    if (GetParam().nextRun) {
        ForgetBatchDateTimesForTesting();
    }
    std::string last;
    QvLargeFileSender* largeFiles = nullptr;
    switch (GetParam().later) {
    case LaterVersion::kDedup:
        last = first;  // the first version put back: its stored copy is named
        break;
    case LaterVersion::kSentAlone:
        last = Content(kFileId, static_cast<size_t>(kQvBatchMostBytes) + 1000);
        break;
    case LaterVersion::kLarge:
        last = Content(kFileId, static_cast<size_t>(kChunk) + 4321);
        largeFiles = &largeFiles_;
        break;
    }
    AddFile("note.txt", last, kFileId);
    Transmit(2, &content, true, largeFiles);

    lines = DoneLines();
    ASSERT_GT(lines.size(), 2u);
    for (size_t i = 2; i < lines.size(); ++i) {
        EXPECT_GT(lines[i].substr(8, 14), batchTime) << lines[i];
    }
    if (GetParam().later == LaterVersion::kDedup) {
        EXPECT_EQ(lines.back().substr(4, 3), "dp-") << lines.back();
    }
    const std::string restored = Restored("note.txt");
    EXPECT_TRUE(restored == last) << "restored " << restored.size() << " bytes: "
                                  << restored.substr(0, 40);
}

INSTANTIATE_TEST_SUITE_P(
    Later, QvVersionAfterBatchesAheadTest,
    ::testing::Values(AheadOfTheClockCase{"DedupLineNextTodoFile", LaterVersion::kDedup, false},
                      AheadOfTheClockCase{"DedupLineNextRun", LaterVersion::kDedup, true},
                      AheadOfTheClockCase{"SentAloneNextRun", LaterVersion::kSentAlone, true},
                      AheadOfTheClockCase{"LargeFileNextTodoFile", LaterVersion::kLarge, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
