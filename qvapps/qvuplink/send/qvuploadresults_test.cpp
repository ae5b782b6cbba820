// Processing a finished upload: what reaches the done file and the pass's
// content index, and the rewrite of a line's vault target id.
#include "send/qvuploadresults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "donefiles/qvchunksha1cache.h"
#include "donelines/qvdonefiles_test_support.h"
#include "files/qvfile.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "pass/qvuploadsuccess.h"
#include "qvfaultyfilesystem.h"
#include "qvplatformprocess.h"
#include "runtime/qvuplinkglobals.h"
#include "targets/qvuploadtargets.h"
#include "text/qvhashtable.h"
#include "workers/qvpodparcel.h"
#include "workers/qvworkerharvest.h"

namespace {

using qvdonetest::Line;

constexpr char kFallbackCvt[] = "c042_v0009999_t0003";

void FreeValue(void* value) {
    free(value);
}

TEST(QvChangeCvtTest, RewritesOnlyAWellFormedTargetOfAVersionFiveLine) {
    const std::string line = Line().Compose();
    struct {
        const char* name;
        std::string line;
        const char* cvt;
        bool changed;
    } const cases[] = {
        {"good", line, kFallbackCvt, true},
        {"short cvt", line, "c042_v0009999_t000", false},
        {"no v", line, "c042_x0009999_t0003", false},
        {"no t", line, "c042_v0009999_x0003", false},
        {"short line", line.substr(0, 150), kFallbackCvt, false},
        {"old target damaged", line.substr(0, 92) + "x" + line.substr(93), kFallbackCvt, false},
    };
    for (const auto& c : cases) {
        QvString text(c.line.c_str());
        QvString cvt(c.cvt);
        EXPECT_EQ(ModifyQvDoneLineInPlace_ChangeCvt(&text, &cvt), c.changed) << c.name;
        if (c.changed) {
            EXPECT_EQ(std::string(text.GetCStr()),
                      c.line.substr(0, 87) + c.cvt + c.line.substr(106))
                << c.name;
        } else {
            EXPECT_EQ(std::string(text.GetCStr()), c.line) << c.name;
        }
    }
}

class QvUploadResultsTest : public qvdonetest::DoneFilesTest {
protected:
    void SetUp() override {
        DoneFilesTest::SetUp();
        InitPodParcel(&slot_, 4);
        slot_.isBusy = true;
        slot_.succeeded = true;
        slot_.resultMessage.Set("<vault_reply result=\"true\" reason=\"stored\"/>");
        slot_.qvDoneLine.Set((line_.Compose() + "\n").c_str());
        slot_.qvDoneFileName.Set(DonePath(kName).c_str());
        slot_.fileName.Set(line_.name.c_str());
        slot_.fallbackCvt.Set(kFallbackCvt);
        slot_.origFileNumBytes = 1234;
        slot_.gmtStartedMillis = sandbox_.Clock().NowGmtMilliseconds() - 2000;
        slot_.doneHashes = &content_;
        slot_.passFilesSentCounter = &filesSent_;
        // Targets fresh: no refresh after a fallback.
        global_millisOfLastCacheMiss = sandbox_.Clock().NowGmtMilliseconds();
        global_runFilesSent = 0;
        statSuccess = 0;
    }
    void TearDown() override {
        ResetPodParcel(&slot_);
        DoneFilesTest::TearDown();
    }

    std::string StoredCopy() {
        void* value = nullptr;
        if (!content_.Lookup(line_.sha1.c_str(), &value) || value == nullptr) {
            return "";
        }
        return static_cast<char*>(value);
    }

    static constexpr char kName[] = "qv_done_20240227_0.dat";
    Line line_;
    QvPodParcel slot_;
    QvHashTable content_{100, FreeValue};
    int64_t filesSent_ = 0;
};

TEST_F(QvUploadResultsTest, StoredUploadGetsItsLineItsContentEntryAndItsCounts) {
    EXPECT_TRUE(PodParcelCompletedDelivery_ProcessResults(&slot_));
    EXPECT_EQ(ReadDoneFile(kName), line_.Compose() + "\n");
    EXPECT_EQ(StoredCopy(), line_.storedId + "_" + line_.storedTime + "_" + line_.cvt);
    EXPECT_EQ(statSuccess, 1);
    EXPECT_EQ(global_runFilesSent, 1);
    EXPECT_EQ(filesSent_, 1);
}

// A worker's stored upload is recorded once: the harvest that processes its
// result removes the result file with the slot's files and frees the slot,
// so the next harvest finds nothing to record again.
TEST_F(QvUploadResultsTest, StoredUploadIsRecordedOnce) {
    const int32_t savedCount = global_numThreadsWeAreUsingToSend;
    global_numThreadsWeAreUsingToSend = 2;
    QvPodParcel* slot = &global_podParcels[0];
    InitPodParcel(slot, 0);
    slot->isBusy = true;
    slot->outputResultFile.Set(
        (std::string(qvdonetest::kDataFolder) +
         "qvthread\\qvt_000_20240229120000_output_4242_00001_qvt.xml")
            .c_str());
    ASSERT_TRUE(sandbox_.WriteFile(slot->outputResultFile.GetCStr(),
                                   "TRUE_NOFALLBACK_STATUS_1_0:<vault_reply result=\"true\" "
                                   "reason=\"stored\"/>"));
    slot->qvDoneLine.Set(&slot_.qvDoneLine);
    slot->qvDoneFileName.Set(&slot_.qvDoneFileName);
    slot->fileName.Set(&slot_.fileName);
    slot->gmtStartedMillis = slot_.gmtStartedMillis;
    slot->doneHashes = &content_;
    slot->passFilesSentCounter = &filesSent_;
    for (int harvest = 1; harvest <= 2; ++harvest) {
        EXPECT_TRUE(QvThread_WaitForAllToFinishAndProcessAllResults(nullptr)) << harvest;
        EXPECT_EQ(ReadDoneFile(kName), line_.Compose() + "\n") << harvest;
        EXPECT_EQ(statSuccess, 1) << harvest;
        EXPECT_EQ(global_runFilesSent, 1) << harvest;
        EXPECT_EQ(filesSent_, 1) << harvest;
        EXPECT_FALSE(slot->isBusy) << harvest;
        EXPECT_FALSE(QvFile::FileExists(&slot->outputResultFile)) << harvest;
    }
    ResetPodParcel(slot);
    global_numThreadsWeAreUsingToSend = savedCount;
}

TEST_F(QvUploadResultsTest, DataAtTheFallbackTargetIsRecordedUnderIt) {
    slot_.usedFallback = true;
    EXPECT_TRUE(PodParcelCompletedDelivery_ProcessResults(&slot_));
    Line expected = line_;
    expected.cvt = kFallbackCvt;
    EXPECT_EQ(ReadDoneFile(kName), expected.Compose() + "\n");
    EXPECT_EQ(StoredCopy(), line_.storedId + "_" + line_.storedTime + "_" + kFallbackCvt);
}

// A target id that cannot be written into the line records nothing: no done
// line, no content entry for later files to point at; the file is sent again.
TEST_F(QvUploadResultsTest, FailedTargetRewriteRecordsNothing) {
    slot_.usedFallback = true;
    slot_.fallbackCvt.Set("bad");
    EXPECT_FALSE(PodParcelCompletedDelivery_ProcessResults(&slot_));
    EXPECT_EQ(ReadDoneFile(kName), "");
    EXPECT_EQ(StoredCopy(), "");
    EXPECT_EQ(global_runFilesSent, 0);
}

// A stored version whose done line the disk refuses ends its step: the
// append says why, the step says where it stopped (once, in its own words),
// the pass is marked failed, and nothing of the version enters the tables
// that later files deduplicate against.
TEST_F(QvUploadResultsTest, RefusedDoneLineFailsThePassAndRecordsNothingMore) {
    const struct Case {
        const char* name;
        bool chunk;
        const char* step;
    } cases[] = {
        {"whole file", false, "PodParcelCompletedDelivery_ProcessResults_3"},
        {"chunk", true, "LargeFileChunk_PodParcelCompletedDelivery_ProcessResults"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetPassFailureForTesting();
        slot_.isLargeFileChunk = c.chunk;
        {
            QvFaultyFileSystem faults;
            faults.FailOpens(100, 5, kName);
            EXPECT_FALSE(PodParcelCompletedDelivery_ProcessResults(&slot_));
        }
        EXPECT_EQ(ReadDoneFile(kName), "");
        EXPECT_EQ(StoredCopy(), "");
        EXPECT_EQ(global_runFilesSent, 0);  // a file counts once its line is written
        ASSERT_NE(PassFailureReason(), nullptr);
        EXPECT_STREQ(PassFailureReason(), kDoneLineNotAppended);
        const std::string log = Log();
        const std::string stopped =
            std::string("ERROR: ") + c.step +
            " (processId=" + std::to_string(QvPlatformCurrentProcessId()) +
            ") - could not append to qv_done_ file so bailing out: " + DonePath(kName) + "\n";
        const size_t at = log.find(stopped);
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find("could not append to qv_done_ file", at + stopped.size()),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("ERROR: AppendLinesToDoneFile - could not append"), std::string::npos)
            << log;
    }
    ForgetPassFailureForTesting();
}

// A stored version whose done line the composer refused (it left the line
// empty) is no backed-up file: the pass fails, nothing of the upload is
// appended, counted or entered in the content index, and its files are sent
// again by a later pass. For a batch one refused line holds back the whole
// batch.
TEST_F(QvUploadResultsTest, AStoredUploadWithoutItsDoneLineFailsThePassAndCountsNothing) {
    Line second = line_;
    second.nameId = "00000000000000a2";
    second.storedId = "00000000000000a2";
    second.sha1 = "89abcdef0123456789abcdef0123456789abcdef";
    second.name = "C:\\Users\\ann\\other.txt";
    const struct Case {
        const char* name;
        bool batch;
    } cases[] = {{"a single file", false}, {"the second file of a batch", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetPassFailureForTesting();
        global_runFilesSent = 0;
        statSuccess = 0;
        if (c.batch) {
            slot_.isBatch = true;
            slot_.numFilesInBatch = 2;
            slot_.batchDoneLines = {QvString((line_.Compose() + "\n").c_str()), QvString("")};
            slot_.batchFileNames = {QvString(line_.name.c_str()), QvString(second.name.c_str())};
        } else {
            slot_.qvDoneLine.Clear();
        }
        EXPECT_FALSE(PodParcelCompletedDelivery_ProcessResults(&slot_));
        EXPECT_EQ(ReadDoneFile(kName), "");
        EXPECT_EQ(StoredCopy(), "");
        EXPECT_EQ(global_runFilesSent, 0);
        EXPECT_EQ(statSuccess, 1);  // the vault did store it
        ASSERT_NE(PassFailureReason(), nullptr);
        EXPECT_STREQ(PassFailureReason(), kDoneLineNotComposed);
    }
    ForgetPassFailureForTesting();
}

// A stored chunk's line goes to the chunk done file and its chunk file is
// deleted; neither the content index nor the chunk SHA-1 cache takes it
// before the large file's lines reach the done file, so an abandoned attempt
// leaves nothing that later chunks could deduplicate against.
TEST_F(QvUploadResultsTest, StoredChunkEntersNoTableBeforeItsFileCompletes) {
    const Line chunk = qvdonetest::ChunkLine("00000000000000c1", "00000000000000a1", 1);
    const std::string chunkFile = "C:\\ProgramData\\Quorvane\\qvdata\\onechunk_seq00001.dat";
    ASSERT_TRUE(sandbox_.WriteFile(chunkFile, "chunk bytes"));
    slot_.isLargeFileChunk = true;
    slot_.chunkFileName.Set(chunkFile.c_str());
    slot_.chunkSeqNum.Set("00001");
    slot_.qvDoneLine.Set((chunk.Compose() + "\n").c_str());
    slot_.qvDoneFileName.Set(DonePath("qv_done_for_chunks.dat").c_str());
    DiscardChunkSha1RetainCache();
    global_hash_chunkQvFileIdToSha1_dateTime_RetainCache = CreateChunkSha1Cache();

    EXPECT_TRUE(PodParcelCompletedDelivery_ProcessResults(&slot_));
    EXPECT_EQ(ReadDoneFile("qv_done_for_chunks.dat"), chunk.Compose() + "\n");
    EXPECT_FALSE(QvFile::FileExists(chunkFile.c_str()));
    EXPECT_FALSE(content_.ContainsKey(chunk.sha1.c_str()));
    EXPECT_FALSE(global_hash_chunkQvFileIdToSha1_dateTime_RetainCache->ContainsKey(
        chunk.storedId.c_str()));
    EXPECT_EQ(global_runFilesSent, 0);
    EXPECT_TRUE(DiscardChunkSha1RetainCache());
}

}  // namespace
