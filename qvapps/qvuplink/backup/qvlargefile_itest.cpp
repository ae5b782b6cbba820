// A large file sent in chunks to the local data centre, its engine killed at
// several points and started again, and the file restored byte for byte from
// what the data centre stored.
#include "backup/qvlargefile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "backup/qvchunksha1cache.h"
#include "backup/qvlargefile_vault_test_support.h"
#include "backup/qvlargefileformat.h"
#include "donefiles/qvdonefiles_itest_support.h"
#include "localdc_store.h"
#include "qvdcservices.h"
#include "text/qvhashtable.h"

namespace {

constexpr char kLargeFile[] = "C:\\Users\\ann\\Virtual Machines\\disk.vhd";
constexpr char kLargeFileId[] = "0000000000000100";
constexpr char kBackup[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\";
constexpr char kDoneName[] = "qv_done_20240229_0.dat";
constexpr int64_t kChunk = qvlarge::kChunkBytes;

void FreeValue(void* value) { free(value); }

class QvLargeFileDataCentreTest : public qvdonetest::DoneFilesDataCentreTest {
protected:
    void SetUp() override {
        DoneFilesDataCentreTest::SetUp();
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists(qvdonetest::kReportsFolder));
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kBackup) + "qvfileids.dat",
                                       std::string(kLargeFileId) + "\t" + kLargeFile + "\n"));
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kBackup) + "qvlastassignedfileid.dat", "100"));
        DiscardChunkSha1RetainCache();
    }
    void TearDown() override {
        DiscardChunkSha1RetainCache();
        DoneFilesDataCentreTest::TearDown();
    }

    // A run of the engine's large-file sending, as a process of its own.
    bool Run(QvLargeFileKill kill) {
        QvHashTable chunkIds(1000, FreeValue);
        chunkIds.SetName("empty");
        int64_t lastRefresh = 0;
        QvLargeFileCall call;
        call.hguid.Set(qvdonetest::kHostGuid);
        call.aesKey = keys_.aesKey;
        call.aesIv = keys_.aesIv;
        call.keyBlock = keys_.keyBlock;
        call.doneFile.Set(DonePath(kDoneName).c_str());
        call.chunkIds = &chunkIds;
        call.lock.lastRefreshMillis = &lastRefresh;
        QvVaultChunkUploads uploads(VaultUrl(kQvVaultUploadPath), kill);
        const QvString path(kLargeFile);
        const bool completed = HandleTransmittingLargeFile(&path, kLargeFileId, &call, &uploads);
        EXPECT_FALSE(uploads.Failed());
        return completed;
    }
    void RunAndGetKilled(QvLargeFileKill kill) {
        EXPECT_EXIT(
            {
                Run(kill);
                _exit(1);
            },
            ::testing::ExitedWithCode(QvVaultChunkUploads::kKilledExitCode), "");
    }

    // The large file put together again from the versions the data centre
    // stored under the fguids the done file's chunk lines name.
    std::string Restore() {
        std::vector<QvLocalDcListedVersion> stored;
        std::string error;
        EXPECT_TRUE(ListLocalDcStore(dataCentre_.Storage(), &stored, &error)) << error;
        std::map<std::string, std::string> dataByFguid;
        for (const QvLocalDcListedVersion& version : stored) {
            dataByFguid[version.fguid] = version.dataPath;
        }
        // The chunk lines of a version come before its whole-file line.
        std::map<std::string, std::string> chunks, complete;
        int64_t size = -1;
        for (const std::string& line : Lines(ReadDoneFile(kDoneName))) {
            if (line[129] == '1') {
                size = std::stoll(line.substr(215, line.find('\t', 215) - 215));
                complete.swap(chunks);
                chunks.clear();
                continue;
            }
            const std::string fguid = line.substr(23, 83);
            EXPECT_EQ(1u, dataByFguid.count(fguid)) << "no stored copy of " << line;
            std::ifstream in(dataByFguid[fguid], std::ios::binary);
            chunks[line.substr(132, 5)].assign(std::istreambuf_iterator<char>(in), {});
        }
        std::string restored;
        for (const auto& [sequence, bytes] : complete) {
            restored += bytes;
        }
        EXPECT_EQ(static_cast<int64_t>(restored.size()), size);
        return restored;
    }
};

TEST_F(QvLargeFileDataCentreTest, KilledAtSeveralPointsAndResumedTheFileRestoresByteForByte) {
    std::string content(static_cast<size_t>(2 * kChunk + 4321), '\0');
    std::mt19937_64 random(7);
    for (char& byte : content) {
        byte = static_cast<char>(random());
    }
    ASSERT_TRUE(sandbox_.WriteFile(kLargeFile, content));

    RunAndGetKilled(QvLargeFileKill::kBeforeTheFirstChunk);
    EXPECT_TRUE(Exists(std::string(kBackup) + "qvdatacenter\\qvcurrentlargefile\\" +
                       qvlarge::kStateFileName));
    RunAndGetKilled(QvLargeFileKill::kAfterAStoredUpload);
    RunAndGetKilled(QvLargeFileKill::kAfterTwoRecordedChunks);
    EXPECT_EQ("", ReadDoneFile(kDoneName));  // nothing of a half-sent file

    EXPECT_TRUE(Run(QvLargeFileKill::kNever));
    const std::vector<std::string> lines = Lines(ReadDoneFile(kDoneName));
    // Chunk 0 went to the vault twice (the first time its engine was killed
    // before its line was written); only the second copy is recorded.
    ASSERT_EQ(4u, lines.size());
    const std::string restored = Restore();
    EXPECT_TRUE(restored == content) << "restored " << restored.size() << " bytes";
}

}  // namespace
