// Test and benchmark support: the large-file sending's upload slots played by
// the engine's own road for one upload worker, against a vault of the local
// data centre: each chunk encrypted in the engine and posted, its done line
// written once the vault has stored it, then its chunk file deleted. A kill
// point ends the process (exit code 9) as if the engine were killed there.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "backup/qvfguid.h"
#include "backup/qvlargefile.h"
#include "files/qvfile.h"
#include "qvhttp.h"
#include "text/qvstring.h"
#include "upload/qvopenssl.h"

// Where a run of the engine is killed.
enum class QvLargeFileKill {
    kNever,
    kBeforeTheFirstChunk,     // right after the preparation
    kAfterAStoredUpload,      // the vault holds the chunk, its line is not written
    kAfterTwoRecordedChunks,  // two chunk lines are in the chunk done file
};

class QvVaultChunkUploads : public QvChunkUploads {
public:
    static constexpr char kVaultCvt[] = "c100_v0001234_t0007";
    static constexpr int kKilledExitCode = 9;

    QvVaultChunkUploads(std::string vaultUrl, QvLargeFileKill kill)
        : url_(std::move(vaultUrl)), kill_(kill) {}

    // Whether an encryption or an upload failed.
    bool Failed() const { return failed_; }

    int32_t WorkerCount() override { return 1; }
    bool StopRequested() override {
        if (kill_ == QvLargeFileKill::kBeforeTheFirstChunk) {
            _exit(kKilledExitCode);
        }
        return false;
    }
    void EndInterruptedPass(QvPassLock*) override { _exit(0); }
    void SendChunk(QvChunkToSend* chunk, QvLargeFileCall* call) override {
        QvString fguid, line;
        const QvString cvt(kVaultCvt);
        Qvuplink_Compose83charFguid_for_qvff_chunk_type_zero(
            call->hguid.GetCStr(), chunk->chunkFileId.GetCStr(), chunk->eventTime.GetCStr(),
            kVaultCvt, &fguid);
        ComposeChunkDoneLine(chunk, &cvt, &line);
        unsigned char* qvff = nullptr;
        int32_t qvffLength = 0;
        QvString qvffSha1;
        if (!QvOpenSSL::EncodeFileInRamToQvffFormat(
                chunk->bytes, chunk->length, nullptr, 0, nullptr, call->hguid.GetCStr(), &line,
                &chunk->largeFile, nullptr, call->aesKey, call->aesIv, call->keyBlock, &qvff,
                &qvffLength, nullptr, &qvffSha1)) {
            failed_ = true;
            return;
        }
        free(chunk->bytes);
        chunk->bytes = nullptr;
        QvString response, reason;
        const bool stored = QvHttp::HttpPostQvffFileToVault(
            url_.c_str(), "token", nullptr, fguid.GetCStr(), qvff, qvffLength, &response, 600000,
            &reason, 100, nullptr, true, &qvffSha1);
        free(qvff);
        if (!stored) {
            failed_ = true;
            return;
        }
        if (kill_ == QvLargeFileKill::kAfterAStoredUpload) {
            _exit(kKilledExitCode);
        }
        if (!QvFile::AppendQvStringToFile(chunk->chunkDoneFile.GetCStr(), &line)) {
            failed_ = true;
            return;
        }
        QvFile::DeleteFile(&chunk->chunkFile);
        if (kill_ == QvLargeFileKill::kAfterTwoRecordedChunks && ++recorded_ == 2) {
            _exit(kKilledExitCode);
        }
    }
    void WaitForAllAndProcessResults(QvLargeFileCall*) override {}

private:
    std::string url_;
    QvLargeFileKill kill_;
    int recorded_ = 0;
    bool failed_ = false;
};
