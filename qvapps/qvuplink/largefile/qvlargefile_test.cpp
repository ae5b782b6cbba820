// The large-file transmission against stand-in upload slots: chunks,
// resumption, pre-dedup, stubs that no longer match, and the completion into
// the done file.
#include "largefile/qvlargefile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "donefiles/qvchunksha1cache.h"
#include "donelines/qvdonefiles_test_support.h"
#include "largefile/qvlargefileformat.h"
#include "pass/qvcompresssavings.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "qvfaultyfilesystem.h"
#include "qvfs.h"
#include "send/qvtransmissiondriver.h"
#include "state/qvlargefilelist.h"
#include "text/qvhashtable.h"
#include "text/qvutil.h"

namespace {

namespace fs = std::filesystem;

// The name holds an ampersand and the text of an entity, which the state
// file must give back as they stand.
constexpr char kLargeFile[] = "C:\\Users\\ann\\R&amp;D disk & image.vhd";
constexpr char kLargeFileId[] = "0000000000000100";
constexpr char kChunkFolder[] =
    "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvdatacenter\\qvcurrentlargefile\\";
constexpr char kBackup[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\";
constexpr char kDoneName[] = "qv_done_20240229_0.dat";
constexpr int64_t kChunk = qvlarge::kChunkBytes;

struct Interrupted {};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The disk refuses every delete in the chunk folder and every move of the
// state file: a state file that nothing can clear.
void RefuseToClearTheChunkFolder(QvFaultyFileSystem* faults) {
    faults->FailDeletesOf("qvcurrentlargefile");
    faults->FailMovesWhere([](const std::string& from, const std::string&) {
        return EndsWith(from, qvlarge::kStateFileName);
    });
}

// Upload slots that store a chunk at once: its done line goes to the chunk
// done file and its chunk file is deleted, as result processing does.
class FakeChunkUploads : public QvChunkUploads {
public:
    int stopAfterSends = -1;  // a stop is asked once this many chunks went out
    int failingSends = 0;     // the first this many uploads fail
    std::vector<std::string> sentSequences;
    std::vector<std::string> sentSha1s;  // of the bytes handed over
    std::vector<int64_t> chunkFileSizes;  // as the chunk files were on disk

    int32_t WorkerCount() override { return 1; }
    bool StopRequested() override {
        return stopAfterSends >= 0 && static_cast<int>(sentSequences.size()) >= stopAfterSends;
    }
    void EndInterruptedPass(QvPassLock*) override { throw Interrupted(); }
    void SendChunk(QvChunkToSend* chunk, QvLargeFileCall*) override {
        sentSequences.push_back(chunk->chunkSequence.GetCStr());
        QvString sha1;
        QvUtil::Sha1HexOfBuffer(chunk->bytes, chunk->length, &sha1);
        sentSha1s.push_back(sha1.GetCStr());
        chunkFileSizes.push_back(QvFile::GetFileSizeInBytes(&chunk->chunkFile));
        if (failingSends > 0) {
            --failingSends;
            return;
        }
        QvString cvt(qvdonetest::kCvt), line;
        ComposeChunkDoneLine(chunk, &cvt, &line);
        ASSERT_FALSE(line.IsEmpty());
        ASSERT_TRUE(QvFile::AppendQvStringToFile(chunk->chunkDoneFile.GetCStr(), &line));
        QvBestEffort(QvFile::DeleteFile(&chunk->chunkFile), "test clean-up");
    }
    void WaitForAllAndProcessResults(QvLargeFileCall* call) override {
        if (afterAllResults) {
            afterAllResults(call);
        }
    }
    // Runs once every chunk of a pass is stored, before the file completes.
    std::function<void(QvLargeFileCall*)> afterAllResults;
};

void FreeValue(void* value) { free(value); }

class QvLargeFileTest : public qvdonetest::DoneFilesTest {
protected:
    void SetUp() override {
        DoneFilesTest::SetUp();
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kBackup) + "qvfileids.dat",
                                       std::string(kLargeFileId) + "\t" + kLargeFile + "\n"));
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kBackup) + "qvlastassignedfileid.dat", "100"));
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists(qvdonetest::kReportsFolder));
        global_runFilesSent = global_runBytesSent = 0;
        DiscardChunkSha1RetainCache();
        ForgetPassFailureForTesting();
    }
    void TearDown() override {
        ForgetPassFailureForTesting();
        DiscardChunkSha1RetainCache();
        DoneFilesTest::TearDown();
    }

    // Writes the large file: chunk n filled with the letter 'a' + n, and a
    // last chunk of tail bytes.
    void WriteLargeFile(int fullChunks, int64_t tail, char first = 'a') {
        std::string bytes;
        for (int n = 0; n < fullChunks; ++n) {
            bytes.append(static_cast<size_t>(kChunk), static_cast<char>(first + n));
        }
        bytes.append(static_cast<size_t>(tail), 'z');
        ASSERT_TRUE(sandbox_.WriteFile(kLargeFile, bytes));
        content_ = bytes;
    }
    std::string Sha1OfChunk(int64_t n) {
        const std::string piece = content_.substr(static_cast<size_t>(n * kChunk),
                                                  static_cast<size_t>(kChunk));
        QvString sha1;
        QvUtil::Sha1HexOfBuffer(piece.data(), static_cast<int32_t>(piece.size()), &sha1);
        return sha1.GetCStr();
    }

    // One attempt, in a fresh call whose done file is doneName.
    bool Transmit(FakeChunkUploads* uploads, const std::string& doneName = kDoneName) {
        QvLargeFileCall call;
        call.hguid.Set(qvdonetest::kHostGuid);
        call.aesKey = key_;
        call.aesIv = key_;
        call.keyBlock = key_;
        call.doneFile.Set(DonePath(doneName).c_str());
        call.doneSha1Hash = &contents_;
        call.chunkIds = &chunkIds_;
        call.lock.lastRefreshMillis = &lastRefresh_;
        call.compressionSavings = &savings_;
        const QvString path(kLargeFile);
        return HandleTransmittingLargeFile(&path, kLargeFileId, &call, uploads);
    }
    bool TransmitUntilInterrupted(FakeChunkUploads* uploads) {
        try {
            Transmit(uploads);
        } catch (const Interrupted&) {
            return true;
        }
        return false;
    }
    bool InChunkFolder(const char* name) {
        return Exists(std::string(kChunkFolder) + name);
    }
    // The names in the local chunk folder, sorted.
    std::vector<std::string> ChunkFolderFiles() {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(sandbox_.HostPath(kChunkFolder), error)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The done file's lines as (chunk type, chunk sequence, SHA-1).
    std::vector<std::string> DoneSummary(const std::string& doneName = kDoneName) {
        std::vector<std::string> summary;
        for (const std::string& line : Lines(ReadDoneFile(doneName))) {
            summary.push_back(line.substr(129, 1) + " " + line.substr(132, 5) + " " +
                              line.substr(138, 40));
        }
        return summary;
    }
    std::string ChunkLine(int64_t n) { return "5 0000" + std::to_string(n) + " " + Sha1OfChunk(n); }
    std::string WholeLine(int chunks) {
        return "1 0000" + std::to_string(chunks) + " " + qvdone::kDashes40;
    }

    std::string content_;
    unsigned char key_[256] = {};
    QvHashTable contents_{1000, FreeValue};
    QvHashTable chunkIds_{1000, FreeValue};
    int64_t lastRefresh_ = 0;
    int64_t savings_ = 0;  // what the chunks' compression saved
};

TEST_F(QvLargeFileTest, SendsEveryChunkAndCompletesIntoTheDoneFileInOneAppend) {
    chunkIds_.SetName("empty");
    WriteLargeFile(2, 5);
    FakeChunkUploads uploads;
    EXPECT_TRUE(Transmit(&uploads));

    EXPECT_EQ((std::vector<std::string>{"00000", "00001", "00002"}), uploads.sentSequences);
    EXPECT_EQ((std::vector<std::string>{Sha1OfChunk(0), Sha1OfChunk(1), Sha1OfChunk(2)}),
              uploads.sentSha1s);
    for (int64_t stubSize : uploads.chunkFileSizes) {  // no-copy stubs, not copies
        EXPECT_LT(stubSize, 1000);
    }
    EXPECT_EQ((std::vector<std::string>{ChunkLine(0), ChunkLine(1), ChunkLine(2), WholeLine(3)}),
              DoneSummary());
    for (const char* gone : {"currentlargefile.xml", "qv_todo_for_chunks.dat",
                             "qv_done_for_chunks.dat", "onechunk_seq00000.dat"}) {
        EXPECT_FALSE(InChunkFolder(gone)) << gone;
    }
    EXPECT_EQ(1, global_runFilesSent);
    EXPECT_EQ(2 * kChunk + 5, global_runBytesSent);
    // Three new chunk ids, recorded before they were used.
    EXPECT_EQ("103", sandbox_.ReadFile(std::string(kBackup) + "qvlastassignedfileid.dat"));
    EXPECT_NE(std::string::npos, sandbox_.ReadFile(std::string(kBackup) + "qvfileids.dat")
                                     .find(std::string("x0000000000000103_5_00002\t") + kLargeFile));
}

// The savings of the file's chunks reach the report with the file, not only
// at the end of the todo file, which a stop or a crash may never reach.
TEST_F(QvLargeFileTest, ACompletedFileWritesTheSavingsOfItsChunksToTheReport) {
    WriteLargeFile(1, 5);
    savings_ = 4242;
    FakeChunkUploads uploads;
    ASSERT_TRUE(Transmit(&uploads));
    int64_t reported = 0;
    EXPECT_EQ(ReadCompressionSavedBytesReport(&reported), QvReadOutcome::kRead);
    EXPECT_EQ(reported, 4242);
}

TEST_F(QvLargeFileTest, AStopLeavesTheStateAndTheNextRunSendsOnlyChunksLeft) {
    WriteLargeFile(2, 5);
    FakeChunkUploads first;
    first.stopAfterSends = 1;
    ASSERT_TRUE(TransmitUntilInterrupted(&first));
    EXPECT_EQ(std::vector<std::string>{"00000"}, first.sentSequences);
    EXPECT_TRUE(InChunkFolder("currentlargefile.xml"));
    EXPECT_EQ("", ReadDoneFile(kDoneName));  // no line of a half-sent file

    FakeChunkUploads second;  // four days later: the same done file's period
    EXPECT_TRUE(Transmit(&second, "qv_done_20240304_0.dat"));
    EXPECT_EQ((std::vector<std::string>{"00001", "00002"}), second.sentSequences);
    EXPECT_EQ((std::vector<std::string>{ChunkLine(0), ChunkLine(1), ChunkLine(2), WholeLine(3)}),
              DoneSummary());
    EXPECT_TRUE(Logged("qvdone close enough"));
}

// A state file the disk would not give is no missing state: the attempt
// ends with the state and its chunks kept, and the next attempt resumes it.
TEST_F(QvLargeFileTest, AStateThatCannotBeReadIsKeptForTheNextAttempt) {
    WriteLargeFile(2, 5);
    FakeChunkUploads first;
    first.stopAfterSends = 1;
    ASSERT_TRUE(TransmitUntilInterrupted(&first));
    FakeChunkUploads second;
    {
        QvFaultyFileSystem faults;
        faults.FailReadsOfAfterBytes("currentlargefile.xml", 0);
        EXPECT_FALSE(Transmit(&second, "qv_done_20240304_0.dat"));
    }
    EXPECT_TRUE(second.sentSequences.empty());
    EXPECT_TRUE(Logged("could not read currentlargefile.xml, keeping the state for the next "
                       "attempt"));
    FakeChunkUploads third;
    EXPECT_TRUE(Transmit(&third, "qv_done_20240304_0.dat"));
    EXPECT_EQ((std::vector<std::string>{"00001", "00002"}), third.sentSequences);
}

// A state file the disk would not give when the file completes is no bad
// state: it is kept and nothing recorded, and the next attempt completes the
// file from it.
TEST_F(QvLargeFileTest, AStateThatCannotBeReadAtCompletionIsKeptNotDeleted) {
    WriteLargeFile(2, 5);
    {
        QvFaultyFileSystem faults;
        FakeChunkUploads uploads;
        uploads.afterAllResults = [&faults](QvLargeFileCall*) {
            faults.FailReadsOfAfterBytes("currentlargefile.xml", 0);
        };
        EXPECT_FALSE(Transmit(&uploads));
        EXPECT_EQ((std::vector<std::string>{"00000", "00001", "00002"}), uploads.sentSequences);
    }
    EXPECT_TRUE(InChunkFolder("currentlargefile.xml"));
    EXPECT_EQ("", ReadDoneFile(kDoneName));
    EXPECT_TRUE(Logged("could not read currentlargefile.xml, keeping the state for the next "
                       "attempt"));
    FakeChunkUploads again;
    EXPECT_TRUE(Transmit(&again));
    EXPECT_TRUE(again.sentSequences.empty());
    EXPECT_EQ((std::vector<std::string>{ChunkLine(0), ChunkLine(1), ChunkLine(2), WholeLine(3)}),
              DoneSummary());
}

// The engine dies (a crash, a kill, the power) half-way through writing the
// state file.
class DieWhileWritingTheState : public QvForwardingFileSystem {
public:
    DieWhileWritingTheState() : QvForwardingFileSystem(QvFileSystem::Default()) {
        previous_ = QvFileSystem::Install(this);
    }
    ~DieWhileWritingTheState() override { QvFileSystem::Install(previous_); }
    bool Open(const std::string& path, QvOpenMode mode, QvHostRights rights,
              int* handle) override {
        const bool opened = QvForwardingFileSystem::Open(path, mode, rights, handle);
        if (opened && mode != QvOpenMode::kRead && path.find("currentlargefile.xml") !=
                                                       std::string::npos) {
            cut_ = *handle;
        }
        return opened;
    }
    bool Write(int handle, const void* buffer, uint64_t count, uint64_t* done) override {
        if (handle != cut_) {
            return QvForwardingFileSystem::Write(handle, buffer, count, done);
        }
        QvForwardingFileSystem::Write(handle, buffer, count / 2, done);
        std::_Exit(9);
    }

private:
    QvFileSystem* previous_ = nullptr;
    int cut_ = -1;
};

// An engine that dies while it writes the state file leaves no half state
// file for the next run to resume from: the file goes in whole or not at all.
TEST_F(QvLargeFileTest, AStateFileCutShortIsNeverLeftBehind) {
    WriteLargeFile(2, 5);
    EXPECT_EXIT(
        {
            DieWhileWritingTheState dies;
            FakeChunkUploads uploads;
            Transmit(&uploads);
        },
        ::testing::ExitedWithCode(9), "");
    EXPECT_FALSE(InChunkFolder("currentlargefile.xml"));
    FakeChunkUploads again;
    EXPECT_TRUE(Transmit(&again));
    EXPECT_EQ((std::vector<std::string>{"00000", "00001", "00002"}), again.sentSequences);
}

TEST_F(QvLargeFileTest, AStateSixDaysOldIsPreparedAgainWithTheSameChunkIds) {
    WriteLargeFile(1, 5);
    FakeChunkUploads first;
    first.stopAfterSends = 1;
    ASSERT_TRUE(TransmitUntilInterrupted(&first));

    FakeChunkUploads second;
    EXPECT_TRUE(Transmit(&second, "qv_done_20240306_0.dat"));
    EXPECT_EQ((std::vector<std::string>{"00000", "00001"}), second.sentSequences);
    EXPECT_EQ("102", sandbox_.ReadFile(std::string(kBackup) + "qvlastassignedfileid.dat"));
    EXPECT_EQ((std::vector<std::string>{ChunkLine(0), ChunkLine(1), WholeLine(2)}),
              DoneSummary("qv_done_20240306_0.dat"));
}

TEST_F(QvLargeFileTest, UnchangedChunksAreLeftOutAndAnUnchangedFileGetsOnlyItsWholeLine) {
    WriteLargeFile(2, 5);
    FakeChunkUploads first;
    ASSERT_TRUE(Transmit(&first));

    // Only the middle chunk changes.
    content_[static_cast<size_t>(kChunk + 7)] = '!';
    ASSERT_TRUE(sandbox_.WriteFile(kLargeFile, content_));
    FakeChunkUploads second;
    EXPECT_TRUE(Transmit(&second));
    EXPECT_EQ(std::vector<std::string>{"00001"}, second.sentSequences);

    FakeChunkUploads third;
    EXPECT_TRUE(Transmit(&third));
    EXPECT_TRUE(third.sentSequences.empty());
    const std::vector<std::string> lines = DoneSummary();
    ASSERT_EQ(7u, lines.size());
    EXPECT_EQ(ChunkLine(1), lines[4]);
    EXPECT_EQ(WholeLine(3), lines[6]);
    EXPECT_EQ(2, global_runFilesSent);  // the last one sent no chunk
}

TEST_F(QvLargeFileTest, AChunkThatChangedAfterPreparationAbandonsTheStubsForFullCopies) {
    WriteLargeFile(1, 5);
    FakeChunkUploads first;
    first.stopAfterSends = 1;
    ASSERT_TRUE(TransmitUntilInterrupted(&first));

    content_[static_cast<size_t>(kChunk + 1)] = '!';  // the chunk still to send
    ASSERT_TRUE(sandbox_.WriteFile(kLargeFile, content_));
    FakeChunkUploads second;
    EXPECT_FALSE(Transmit(&second));
    EXPECT_TRUE(second.sentSequences.empty());
    EXPECT_FALSE(InChunkFolder("currentlargefile.xml"));
    EXPECT_TRUE(Logged("noCopy code path detected the SHA1 changed!"));

    FakeChunkUploads third;
    EXPECT_TRUE(Transmit(&third));
    EXPECT_EQ((std::vector<std::string>{"00000", "00001"}), third.sentSequences);
    EXPECT_TRUE(Logged("large file requires a full_disk_copy split into chunks"));
    EXPECT_EQ((std::vector<std::string>{ChunkLine(0), ChunkLine(1), WholeLine(2)}),
              DoneSummary());
}

// A chunk file that is really a full copy, even one that begins like a stub,
// is sent as its own bytes; the state file says what the chunk files are.
TEST_F(QvLargeFileTest, FullCopiesAreSentAsTheirBytesWhateverTheyBeginWith) {
    std::string stubLike = "qvlargefilechunknocopy_20240229000000_xmlfollows\n<chunkinfo/>";
    stubLike.resize(static_cast<size_t>(kChunk) + 3, 'q');
    ASSERT_TRUE(sandbox_.WriteFile(kLargeFile, stubLike));
    content_ = stubLike;
    AddLargeFileNameToRequiresDiskChunkCopyList(kLargeFile, nullptr);
    FakeChunkUploads uploads;
    EXPECT_TRUE(Transmit(&uploads));
    EXPECT_EQ((std::vector<std::string>{Sha1OfChunk(0), Sha1OfChunk(1)}), uploads.sentSha1s);
    EXPECT_EQ((std::vector<int64_t>{kChunk, 3}), uploads.chunkFileSizes);
}

TEST_F(QvLargeFileTest, AChunkStoredAlreadyIsRecordedAsADedupChunk) {
    WriteLargeFile(1, 5);
    char* source = static_cast<char*>(calloc(52, 1));
    strcpy(source, "00000000000000f0_20240101010101_c042_v0009999_t0001");
    contents_.Insert(Sha1OfChunk(1).c_str(), source);
    FakeChunkUploads uploads;
    EXPECT_TRUE(Transmit(&uploads));
    EXPECT_EQ(std::vector<std::string>{"00000"}, uploads.sentSequences);
    const std::vector<std::string> lines = Lines(ReadDoneFile(kDoneName));
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("=\td--", lines[1].substr(2, 5));
    EXPECT_EQ("00000000000000f0", lines[1].substr(52, 16));
    EXPECT_EQ("c042_v0009999_t0001", lines[1].substr(87, 19));
}

// A deduplicated chunk whose line cannot be written is not taken for sent:
// its chunk file stays and the attempt ends with the state kept.
TEST_F(QvLargeFileTest, ADedupChunkWhoseLineCannotBeWrittenStaysToBeSent) {
    WriteLargeFile(1, 5);
    char* source = static_cast<char*>(calloc(52, 1));
    strcpy(source, "00000000000000f0_20240101010101_c042_v0009999_t0001");
    contents_.Insert(Sha1OfChunk(0).c_str(), source);
    {
        QvFaultyFileSystem faults;
        // The pass's first look at the chunk done file is let through.
        faults.FailOpensAfter(1, 1, 5, "qv_done_for_chunks.dat");
        FakeChunkUploads uploads;
        EXPECT_FALSE(Transmit(&uploads));
        EXPECT_TRUE(uploads.sentSequences.empty());
    }
    EXPECT_TRUE(InChunkFolder("onechunk_seq00000.dat"));
    EXPECT_TRUE(InChunkFolder("currentlargefile.xml"));
    EXPECT_EQ("", ReadDoneFile(kDoneName));
    ASSERT_NE(PassFailureReason(), nullptr);  // the pass that could not record it says so
    ForgetPassFailureForTesting();

    FakeChunkUploads uploads;
    EXPECT_TRUE(Transmit(&uploads));
    EXPECT_EQ(std::vector<std::string>{"00001"}, uploads.sentSequences);
    const std::vector<std::string> lines = Lines(ReadDoneFile(kDoneName));
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("=\td--", lines[0].substr(2, 5));
}

// Another program of the suite reads the chunk done file when the final
// line is appended: the append waits for it a while; while the reader holds
// on, the file is not completed, the pass is marked failed, and the state
// stays, so that the next attempt completes the file from its chunk lines
// without sending a chunk again.
TEST_F(QvLargeFileTest, AFinalLineShutOutByAReaderFailsThePassAndTheNextAttemptCompletes) {
    WriteLargeFile(1, 5);
    int reader = -1;
    FakeChunkUploads uploads;
    uploads.afterAllResults = [&reader](QvLargeFileCall*) {
        const std::string chunkDone = std::string(kChunkFolder) + qvlarge::kChunkDoneName;
        ASSERT_TRUE(QvFileSystem::Current()->Open(QvFile::ToBoundaryForm(chunkDone.c_str()),
                                                  QvOpenMode::kRead, QvHostRights::kDefault,
                                                  &reader));
    };
    const int64_t before = sandbox_.Clock().NowGmtMilliseconds();
    EXPECT_FALSE(Transmit(&uploads));
    ASSERT_GE(reader, 0);
    QvFileSystem::Current()->Close(reader);
    EXPECT_GE(sandbox_.Clock().NowGmtMilliseconds() - before, 5000);  // it waited for the reader
    ASSERT_NE(PassFailureReason(), nullptr);
    EXPECT_NE(std::string(PassFailureReason()).find("qv_done_for_chunks.dat"), std::string::npos);
    EXPECT_NE(Log().find("could not append final line to qv_done_for_chunk.dat"),
              std::string::npos);
    EXPECT_EQ("", ReadDoneFile(kDoneName));
    EXPECT_TRUE(InChunkFolder("currentlargefile.xml"));
    EXPECT_EQ(0, global_runFilesSent);

    FakeChunkUploads next;
    EXPECT_TRUE(Transmit(&next));
    EXPECT_TRUE(next.sentSequences.empty());
    EXPECT_EQ((std::vector<std::string>{ChunkLine(0), ChunkLine(1), WholeLine(2)}), DoneSummary());
}

TEST_F(QvLargeFileTest, AChunkThatKeepsFailingEndsTheAttemptAfterTwentyPassesWithPauses) {
    WriteLargeFile(1, 5);
    FakeChunkUploads uploads;
    uploads.failingSends = 1000;
    const int64_t before = sandbox_.Clock().NowGmtMilliseconds();
    EXPECT_FALSE(Transmit(&uploads));
    EXPECT_EQ(40u, uploads.sentSequences.size());
    // Passes 11 to 20 wait 10, 20, 30, 40, 50 and then 60 seconds.
    EXPECT_EQ((10 + 20 + 30 + 40 + 50 + 5 * 60) * 1000,
              sandbox_.Clock().NowGmtMilliseconds() - before);
    EXPECT_FALSE(InChunkFolder("currentlargefile.xml"));
    EXPECT_EQ("", ReadDoneFile(kDoneName));
}

// A folder whose chunk files cannot be listed may still hold some: the
// attempt ends, the state stays, and nothing reaches the done file.
TEST_F(QvLargeFileTest, AChunkFolderThatCannotBeListedEndsTheAttemptAndKeepsTheState) {
    WriteLargeFile(1, 5);
    FakeChunkUploads uploads;
    uploads.failingSends = 1;
    QvFaultyFileSystem faults;
    // The folder was emptied and filled by the preparation; only the look
    // after the pass fails.
    uploads.afterAllResults = [&faults](QvLargeFileCall*) {
        faults.FailListings("qvcurrentlargefile");
    };
    EXPECT_FALSE(Transmit(&uploads));
    EXPECT_TRUE(InChunkFolder("currentlargefile.xml"));
    EXPECT_TRUE(InChunkFolder("onechunk_seq00000.dat"));
    EXPECT_EQ("", ReadDoneFile(kDoneName));
}

// A chunk folder that cannot be listed when a file is prepared may hold an
// earlier file's chunks, chunk todo list and chunk lines: nothing is
// prepared over them, and nothing is sent.
TEST_F(QvLargeFileTest, AChunkFolderThatCannotBeEmptiedIsNotPreparedOver) {
    WriteLargeFile(1, 5);
    FakeChunkUploads uploads;
    {
        QvFaultyFileSystem faults;
        faults.FailListings("qvcurrentlargefile");
        EXPECT_FALSE(Transmit(&uploads));
    }
    EXPECT_TRUE(uploads.sentSequences.empty());
    EXPECT_FALSE(InChunkFolder("currentlargefile.xml"));
    EXPECT_FALSE(InChunkFolder("onechunk_seq00000.dat"));
    EXPECT_EQ("", ReadDoneFile(kDoneName));
    EXPECT_TRUE(Logged("GetListOfFilesInDir returned an error for"));
}

// The chunk lines of an earlier preparation stay in the chunk folder when
// the disk refuses their delete while the folder is emptied for the changed
// file. The folder is then not prepared: no chunk of the changed file is
// taken for stored from an old line (its file deleted unsent), and the file
// is never recorded as backed up with its new content unsent. Once the disk
// lets the lines go, every chunk of the new content is sent.
TEST_F(QvLargeFileTest, AChunkFolderWhoseOldChunkLinesCannotBeDeletedIsNotPrepared) {
    struct Case {
        const char* name;
        bool lasting;  // every delete of the chunk lines refused, or the first alone
    } const cases[] = {
        {"one refused delete after an interrupted attempt", false},
        {"a lasting refusal after a completed transmission", true},
    };
    const std::string laterDone = "qv_done_20240306_0.dat";
    char content = 'a';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sandbox_.HostPath(kChunkFolder));
        ASSERT_TRUE(sandbox_.WriteFile(DonePath(laterDone), ""));
        int refusals = 0;
        // Another program holds the file (error 32).
        auto refuseChunkLineDeletes = [&](QvFaultyFileSystem* faults) {
            faults->FailDeletesWhere(
                [&](const std::string& path) {
                    return EndsWith(path, qvlarge::kChunkDoneName) &&
                           (c.lasting || refusals++ == 0);
                },
                32);
        };
        WriteLargeFile(2, 5 + content, content);
        content += 3;
        std::vector<std::string> before;
        if (c.lasting) {
            FakeChunkUploads first;
            {
                QvFaultyFileSystem faults;
                refuseChunkLineDeletes(&faults);
                ASSERT_TRUE(Transmit(&first, laterDone));
            }
            ASSERT_TRUE(InChunkFolder(qvlarge::kChunkDoneName));
            before = DoneSummary(laterDone);
        } else {
            FakeChunkUploads first;
            first.stopAfterSends = 1;
            ASSERT_TRUE(TransmitUntilInterrupted(&first));
        }

        WriteLargeFile(2, 5 + content, content);  // changed: other bytes in every chunk
        content += 3;
        FakeChunkUploads refused;
        {
            QvFaultyFileSystem faults;
            refuseChunkLineDeletes(&faults);
            EXPECT_FALSE(Transmit(&refused, laterDone));
        }
        EXPECT_TRUE(refused.sentSequences.empty());
        EXPECT_EQ(before, DoneSummary(laterDone));  // nothing recorded for the changed file
        EXPECT_FALSE(InChunkFolder("currentlargefile.xml"));
        EXPECT_TRUE(Logged("could not be emptied"));

        FakeChunkUploads next;
        EXPECT_TRUE(Transmit(&next, laterDone));
        EXPECT_EQ((std::vector<std::string>{"00000", "00001", "00002"}), next.sentSequences);
        EXPECT_EQ((std::vector<std::string>{Sha1OfChunk(0), Sha1OfChunk(1), Sha1OfChunk(2)}),
                  next.sentSha1s);
        std::vector<std::string> after = before;
        for (const std::string& line : {ChunkLine(0), ChunkLine(1), ChunkLine(2), WholeLine(3)}) {
            after.push_back(line);
        }
        EXPECT_EQ(after, DoneSummary(laterDone));
    }
}

// A chunk line of an earlier preparation that reached the chunk done file
// after this preparation emptied it (a late result of an older run) names
// other content: its chunk is still sent, and the old line is not recorded
// with the file.
TEST_F(QvLargeFileTest, AChunkLineOfAnotherPreparationNeverCountsAsStored) {
    const std::string laterDone = "qv_done_20240306_0.dat";
    WriteLargeFile(2, 5, 'a');
    FakeChunkUploads first;
    first.stopAfterSends = 1;
    ASSERT_TRUE(TransmitUntilInterrupted(&first));
    const std::string oldLines =
        sandbox_.ReadFile(std::string(kChunkFolder) + qvlarge::kChunkDoneName);
    ASSERT_FALSE(oldLines.empty());

    WriteLargeFile(2, 7, 'k');
    const std::string host = sandbox_.HostPath(kLargeFile);
    fs::last_write_time(host, fs::last_write_time(host) + std::chrono::hours(1));
    FakeChunkUploads prepared;
    prepared.stopAfterSends = 0;  // stopped once prepared, before any chunk went
    ASSERT_TRUE([&] {
        try {
            Transmit(&prepared, laterDone);
        } catch (const Interrupted&) {
            return true;
        }
        return false;
    }());
    ASSERT_TRUE(prepared.sentSequences.empty());
    const std::string chunkDone = sandbox_.HostPath(std::string(kChunkFolder) +
                                                    qvlarge::kChunkDoneName);
    std::ofstream(chunkDone, std::ios::binary | std::ios::app) << oldLines;

    FakeChunkUploads resumed;
    EXPECT_TRUE(Transmit(&resumed, laterDone));
    EXPECT_EQ((std::vector<std::string>{"00000", "00001", "00002"}), resumed.sentSequences);
    EXPECT_EQ((std::vector<std::string>{ChunkLine(0), ChunkLine(1), ChunkLine(2), WholeLine(3)}),
              DoneSummary(laterDone));
}

// A disk that refuses the delete of a stored chunk's file: the chunk is
// recorded once and never sent again, and the attempt completes at once
// rather than passing over the list twenty times.
TEST_F(QvLargeFileTest, StoredChunksWhoseFilesCannotBeDeletedAreSentAndRecordedOnce) {
    WriteLargeFile(2, 5);
    FakeChunkUploads uploads;
    const int64_t before = sandbox_.Clock().NowGmtMilliseconds();
    {
        QvFaultyFileSystem faults;
        faults.FailDeletesOf("onechunk_seq");
        EXPECT_TRUE(Transmit(&uploads));
    }
    EXPECT_EQ((std::vector<std::string>{"00000", "00001", "00002"}), uploads.sentSequences);
    EXPECT_EQ((std::vector<std::string>{ChunkLine(0), ChunkLine(1), ChunkLine(2), WholeLine(3)}),
              DoneSummary());
    EXPECT_EQ(before, sandbox_.Clock().NowGmtMilliseconds());  // no pass paused
    EXPECT_FALSE(InChunkFolder("currentlargefile.xml"));
}

// An attempt stopped after a chunk was stored and its file's delete was
// refused: the resumed attempt sends only the chunks not yet recorded.
TEST_F(QvLargeFileTest, AResumedFileNeverSendsAgainAChunkRecordedWhoseFileStayed) {
    WriteLargeFile(2, 5);
    FakeChunkUploads first;
    first.stopAfterSends = 1;
    {
        QvFaultyFileSystem faults;
        faults.FailDeletesOf("onechunk_seq");
        ASSERT_TRUE(TransmitUntilInterrupted(&first));
    }
    ASSERT_TRUE(InChunkFolder("onechunk_seq00000.dat"));
    FakeChunkUploads second;
    EXPECT_TRUE(Transmit(&second));
    EXPECT_EQ((std::vector<std::string>{"00001", "00002"}), second.sentSequences);
    EXPECT_EQ((std::vector<std::string>{ChunkLine(0), ChunkLine(1), ChunkLine(2), WholeLine(3)}),
              DoneSummary());
    EXPECT_FALSE(InChunkFolder("onechunk_seq00000.dat"));
}

// A resumed file whose chunk todo list cannot be looked at may still have
// chunks to send: the attempt ends with the state, the list and the chunk
// lines kept, and the next attempt sends what is left.
TEST_F(QvLargeFileTest, AChunkTodoListWhoseSizeCannotBeReadKeepsTheStateForTheNextAttempt) {
    WriteLargeFile(2, 5);
    FakeChunkUploads first;
    first.stopAfterSends = 1;
    ASSERT_TRUE(TransmitUntilInterrupted(&first));

    FakeChunkUploads refused;
    {
        QvFaultyFileSystem faults;
        faults.FailFactsOf(qvlarge::kChunkTodoName, 1);
        EXPECT_FALSE(Transmit(&refused));
    }
    EXPECT_TRUE(refused.sentSequences.empty());
    EXPECT_EQ("", ReadDoneFile(kDoneName));  // no chunk recorded as stored unsent
    EXPECT_TRUE(InChunkFolder("currentlargefile.xml"));
    EXPECT_TRUE(InChunkFolder("qv_todo_for_chunks.dat"));
    EXPECT_TRUE(InChunkFolder("qv_done_for_chunks.dat"));
    EXPECT_TRUE(Logged("could not read the size of the chunk todo list"));

    FakeChunkUploads next;
    EXPECT_TRUE(Transmit(&next));
    EXPECT_EQ((std::vector<std::string>{"00001", "00002"}), next.sentSequences);
    EXPECT_EQ((std::vector<std::string>{ChunkLine(0), ChunkLine(1), ChunkLine(2), WholeLine(3)}),
              DoneSummary());
}

// A full-copy chunk file whose facts the disk refuses once is neither sent
// (as the bytes of nothing) nor taken for sent: the pass says so and a later
// pass sends it, so the file completes with every chunk.
TEST_F(QvLargeFileTest, AChunkFileThatCannotBeLookedAtIsNeitherSentNorTakenForSent) {
    WriteLargeFile(2, 5);
    AddLargeFileNameToRequiresDiskChunkCopyList(kLargeFile, nullptr);
    FakeChunkUploads first;
    first.stopAfterSends = 1;
    ASSERT_TRUE(TransmitUntilInterrupted(&first));

    FakeChunkUploads second;
    {
        QvFaultyFileSystem faults;
        faults.FailFactsOf("onechunk_seq00001", 1);
        EXPECT_TRUE(Transmit(&second));
    }
    EXPECT_EQ((std::vector<std::string>{"00002", "00001"}), second.sentSequences);
    EXPECT_EQ((std::vector<std::string>{Sha1OfChunk(2), Sha1OfChunk(1)}), second.sentSha1s);
    EXPECT_TRUE(Logged("could not look at chunk file, leaving it for a later pass"));
    EXPECT_EQ((std::vector<std::string>{ChunkLine(0), ChunkLine(2), ChunkLine(1), WholeLine(3)}),
              DoneSummary());
}

// A chunk file that went before it was sent (deleted by another program,
// or a disk that could not show it) leaves no line in the chunk done file:
// the large file is not completed without that chunk, but prepared again.
TEST_F(QvLargeFileTest, AChunkFileGoneUnsentNeverCompletesTheFile) {
    WriteLargeFile(2, 5);
    FakeChunkUploads first;
    first.stopAfterSends = 1;
    ASSERT_TRUE(TransmitUntilInterrupted(&first));
    fs::remove(sandbox_.HostPath(std::string(kChunkFolder) + "onechunk_seq00001.dat"));

    FakeChunkUploads second;
    EXPECT_FALSE(Transmit(&second));
    EXPECT_EQ(std::vector<std::string>{"00002"}, second.sentSequences);
    EXPECT_EQ("", ReadDoneFile(kDoneName));
    EXPECT_TRUE(Logged("chunk 00001 has no line in qv_done_for_chunks.dat"));
    EXPECT_EQ(0, global_runFilesSent);

    FakeChunkUploads third;
    EXPECT_TRUE(Transmit(&third));
    EXPECT_EQ((std::vector<std::string>{"00000", "00001", "00002"}), third.sentSequences);
    EXPECT_EQ((std::vector<std::string>{ChunkLine(0), ChunkLine(1), ChunkLine(2), WholeLine(3)}),
              DoneSummary());
}

// A counter holding no hexadecimal number (the NUL bytes of a power cut) is
// never counted on: no chunk id is handed out from it, and it is repaired
// from the ids in use for the next attempt.
TEST_F(QvLargeFileTest, ACounterHoldingNoNumberGivesNoChunkIdsUntilRepaired) {
    chunkIds_.SetName("empty");
    WriteLargeFile(1, 5);
    const std::string counter = std::string(kBackup) + "qvlastassignedfileid.dat";
    ASSERT_TRUE(sandbox_.WriteFile(counter, std::string("\0\0\0", 3)));
    FakeChunkUploads refused;
    EXPECT_FALSE(Transmit(&refused));
    EXPECT_TRUE(refused.sentSequences.empty());
    EXPECT_EQ("100", sandbox_.ReadFile(counter));  // the highest id in use
    EXPECT_EQ(std::string::npos,
              sandbox_.ReadFile(std::string(kBackup) + "qvfileids.dat").find("x000000000000000"));

    FakeChunkUploads next;
    EXPECT_TRUE(Transmit(&next));
    EXPECT_EQ("102", sandbox_.ReadFile(counter));
    EXPECT_NE(std::string::npos, sandbox_.ReadFile(std::string(kBackup) + "qvfileids.dat")
                                     .find(std::string("x0000000000000102_5_00001\t") + kLargeFile));
}

// A counter below a chunk id in use (an old copy put back) never hands that
// id out again: new chunk ids count on from the highest one known.
TEST_F(QvLargeFileTest, ACounterBelowAChunkIdInUseCountsOnFromTheChunkId) {
    chunkIds_.SetName("empty");
    WriteLargeFile(1, 5);
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kBackup) + "qvfileids.dat",
                                   std::string(kLargeFileId) + "\t" + kLargeFile + "\n" +
                                       "x0000000000000101_5_00000\tC:\\Users\\ann\\other.vhd\n"));
    FakeChunkUploads uploads;
    EXPECT_TRUE(Transmit(&uploads));
    const std::string ids = sandbox_.ReadFile(std::string(kBackup) + "qvfileids.dat");
    EXPECT_NE(std::string::npos,
              ids.find(std::string("x0000000000000102_5_00000\t") + kLargeFile));
    EXPECT_NE(std::string::npos,
              ids.find(std::string("x0000000000000103_5_00001\t") + kLargeFile));
    EXPECT_EQ("103", sandbox_.ReadFile(std::string(kBackup) + "qvlastassignedfileid.dat"));
}

// A state that recorded a scratch folder no longer in use names chunk files
// out of reach: the file is prepared again rather than completed without them.
TEST_F(QvLargeFileTest, AStateOfAScratchFolderNoLongerInUseIsPreparedAgain) {
    WriteLargeFile(1, 5);
    FakeChunkUploads first;
    first.stopAfterSends = 1;
    ASSERT_TRUE(TransmitUntilInterrupted(&first));
    const std::string state = std::string(kChunkFolder) + "currentlargefile.xml";
    std::string text = sandbox_.ReadFile(state);
    const size_t at = text.find("external_scratch_folder=\"none\"");
    ASSERT_NE(std::string::npos, at);
    text.replace(at, 30, "external_scratch_folder=\"E:\\.qvvol\\qvscratch\\qvcurrentlargefile\\\"");
    ASSERT_TRUE(sandbox_.WriteFile(state, text));
    fs::remove(sandbox_.HostPath(std::string(kChunkFolder) + "onechunk_seq00001.dat"));

    FakeChunkUploads second;
    EXPECT_TRUE(Transmit(&second));
    EXPECT_EQ((std::vector<std::string>{"00000", "00001"}), second.sentSequences);
    EXPECT_TRUE(Logged("external_scratch_folder did not match"));
}

// The deletes of a completed transmission's files refused by the disk: the
// state file is moved aside and deleted, so nothing is ever resumed from
// it; what stays is logged by name, and the next pass clears it.
TEST_F(QvLargeFileTest, ACompletedTransmissionWhoseDeletesAreRefusedLeavesNoStateToResume) {
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> refused;
        std::vector<std::string> left;  // after the completion, as names begin
    } cases[] = {
        {"the state file's own deletes",
         [](const std::string& path) { return EndsWith(path, qvlarge::kStateFileName); },
         {}},
        {"every delete in the chunk folder",
         [](const std::string& path) {
             return path.find("qvcurrentlargefile") != std::string::npos;
         },
         {"currentlargefile.xml.aside.", "onechunk_seq00000.dat", "onechunk_seq00001.dat",
          "qv_done_for_chunks.dat", "qv_todo_for_chunks.dat"}},
    };
    char content = 'a';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sandbox_.HostPath(kChunkFolder));
        WriteLargeFile(1, 5 + content, content);
        ++content;
        FakeChunkUploads uploads;
        {
            QvFaultyFileSystem faults;
            faults.FailDeletesWhere(c.refused);
            EXPECT_TRUE(Transmit(&uploads));
        }
        EXPECT_EQ((std::vector<std::string>{"00000", "00001"}), uploads.sentSequences);
        EXPECT_FALSE(InChunkFolder("currentlargefile.xml"));
        const std::vector<std::string> left = ChunkFolderFiles();
        ASSERT_EQ(c.left.size(), left.size());
        for (size_t i = 0; i < left.size(); ++i) {
            EXPECT_EQ(0u, left[i].rfind(c.left[i], 0)) << left[i];
            if (left[i].rfind(qvlarge::kChunkFilePrefix, 0) != 0) {
                EXPECT_TRUE(Logged("it stays: " + std::string(kChunkFolder) + left[i])) << left[i];
            }
        }
        ClearLargeFileTransmissionLeftOver();
        EXPECT_TRUE(ChunkFolderFiles().empty());
    }
}

// A state file that neither a delete nor a move can clear outlives its
// completed transmission. When the file comes again, changed, it is never
// completed from that state (which would record it with the old facts and
// send none of its new content): the next pass clears the state, or, when
// that could not run, the attempt prepares the file anew. Either way every
// chunk of the new content is sent.
TEST_F(QvLargeFileTest, AStateOfACompletedTransmissionIsNeverResumedForTheChangedFile) {
    char content = 'a';
    for (const bool nextPassClears : {true, false}) {
        SCOPED_TRACE(nextPassClears ? "the next pass clears it" : "the file's attempt");
        fs::remove_all(sandbox_.HostPath(kChunkFolder));
        ASSERT_TRUE(sandbox_.WriteFile(DonePath(kDoneName), ""));
        WriteLargeFile(1, 5 + content, content);
        content += 3;
        const std::vector<std::string> first = {ChunkLine(0), ChunkLine(1), WholeLine(2)};
        FakeChunkUploads uploads;
        {
            QvFaultyFileSystem faults;
            RefuseToClearTheChunkFolder(&faults);
            EXPECT_TRUE(Transmit(&uploads));
        }
        ASSERT_EQ(first, DoneSummary());
        ASSERT_TRUE(InChunkFolder("currentlargefile.xml"));
        EXPECT_TRUE(Logged("could not delete or move aside the state file, it stays"));

        WriteLargeFile(2, 7 + content, content);  // changed: another size and other bytes
        content += 3;
        if (nextPassClears) {
            ClearLargeFileTransmissionLeftOver();
            EXPECT_TRUE(ChunkFolderFiles().empty());
        }
        FakeChunkUploads again;
        EXPECT_TRUE(Transmit(&again));
        EXPECT_EQ((std::vector<std::string>{"00000", "00001", "00002"}), again.sentSequences);
        EXPECT_EQ((std::vector<std::string>{Sha1OfChunk(0), Sha1OfChunk(1), Sha1OfChunk(2)}),
                  again.sentSha1s);
        std::vector<std::string> both = first;
        for (const std::string& line : {ChunkLine(0), ChunkLine(1), ChunkLine(2), WholeLine(3)}) {
            both.push_back(line);
        }
        EXPECT_EQ(both, DoneSummary());
        EXPECT_EQ(!nextPassClears, Logged("transmission completed already, procid="));
        EXPECT_TRUE(ChunkFolderFiles().empty());
    }
}

// The clearing at the start of a pass touches nothing that may still be
// needed: a half-sent file's state and chunks, or what a state file, a
// chunk done file or a master done file that could not be looked at leaves
// untold.
TEST_F(QvLargeFileTest, ThePassClearsNothingThatMayStillBeResumedOrCouldNotBeLookedAt) {
    struct Case {
        const char* name;
        bool completed;  // the transmission completed, its state left
        std::function<void(QvFaultyFileSystem*)> fault;
        const char* logged;
    } cases[] = {
        {"a half-sent file", false, [](QvFaultyFileSystem*) {}, nullptr},
        {"a state file whose facts cannot be had", true,
         [](QvFaultyFileSystem* faults) { faults->FailFactsOf(qvlarge::kStateFileName, 1); },
         "could not look at the state file"},
        {"a master done file that cannot be read", true,
         [](QvFaultyFileSystem* faults) { faults->FailOpens(1, 5, kDoneName); },
         "could not read the master done file"},
        {"a chunk done file that cannot be read", true,
         [](QvFaultyFileSystem* faults) { faults->FailOpens(1, 5, qvlarge::kChunkDoneName); },
         "could not read the chunk done file"},
    };
    char content = 'a';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sandbox_.HostPath(kChunkFolder));
        WriteLargeFile(1, 5 + content, content);
        content += 2;
        FakeChunkUploads uploads;
        if (c.completed) {
            QvFaultyFileSystem faults;
            RefuseToClearTheChunkFolder(&faults);
            ASSERT_TRUE(Transmit(&uploads));
        } else {
            uploads.stopAfterSends = 1;
            ASSERT_TRUE(TransmitUntilInterrupted(&uploads));
        }
        const std::vector<std::string> before = ChunkFolderFiles();
        ASSERT_TRUE(InChunkFolder("currentlargefile.xml"));
        {
            QvFaultyFileSystem faults;
            c.fault(&faults);
            ClearLargeFileTransmissionLeftOver();
        }
        EXPECT_EQ(before, ChunkFolderFiles());
        if (c.logged != nullptr) {
            EXPECT_TRUE(Logged(c.logged));
        }
    }
    // Files without a state file, in a folder that cannot be listed.
    fs::remove(sandbox_.HostPath(std::string(kChunkFolder) + qvlarge::kStateFileName));
    ASSERT_FALSE(ChunkFolderFiles().empty());
    {
        QvFaultyFileSystem faults;
        faults.FailListings("qvcurrentlargefile");
        ClearLargeFileTransmissionLeftOver();
    }
    EXPECT_FALSE(ChunkFolderFiles().empty());
    EXPECT_TRUE(Logged("could not list the chunk folder"));
}

TEST_F(QvLargeFileTest, ChunkDoneLinesMustAllNameTheLargeFile) {
    const QvString large(kLargeFile);
    qvdonetest::Line own;
    own.name = kLargeFile;
    qvdonetest::Line other;
    other.name = "C:\\Users\\ann\\other.vhd";
    const std::string good = own.Compose() + "\n";
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"empty", "", true},
        {"own lines", good + good, true},
        {"unfinished last line is not looked at", good + "junk", true},
        {"119 characters", good + std::string(119, '5') + "\n", false},
        {"comment", good + "#" + good.substr(1), false},
        {"another file", good + other.Compose() + "\n", false},
    };
    for (const Case& c : cases) {
        const QvString text(c.text.c_str());
        EXPECT_EQ(c.accepted, VerifyAllLinesReferToSameFile(&text, &large)) << c.name;
    }
}

}  // namespace
