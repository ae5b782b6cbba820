// RestoreProcessorDownloadFileList: the chunks one restore has to download,
// one record per line of its candidate list, and the one place where
// download work is handed out (GetFilesForDownload) and taken back
// (MarkFileChunksAsIdleOnDownloadFailure). Thread-safe: a recursive mutex
// guards the records.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "restore_processor/restoreprocessordownloadfilechunkinfo.h"

namespace restapipp {

class RestoreProcessor;

class RestoreProcessorDownloadFileList {
public:
    explicit RestoreProcessorDownloadFileList(RestoreProcessor* restoreProcessor);
    virtual ~RestoreProcessorDownloadFileList();

    // Replaces the records by one per line of the candidate-list text (empty
    // lines and lines that do not parse are left out). A later line with the
    // fguid of an earlier one is marked deduplicated.
    void LoadCandidateList(const std::string& text);

    // Appends copies of the next chunks due for download to the output: idle
    // chunks (not summaries, not deduplicated) whose retry time has come, at
    // most maxChunks of them (0: no count limit) and, after the first, no
    // more bytes than maxBytes (0: no byte limit). The chunks handed out
    // become active. Returns the number handed out.
    size_t GetFilesForDownload(std::vector<RestoreProcessorDownloadFileChunkInfo>& output,
                               uint64_t maxChunks, uint64_t maxBytes);

    // The chunks of a failed request (found by their fguid) become idle
    // again; logs how many.
    void MarkFileChunksAsIdleOnDownloadFailure(
        const std::vector<RestoreProcessorDownloadFileChunkInfo>& chunks);

    // Copies of every record, in candidate-list order.
    std::vector<RestoreProcessorDownloadFileChunkInfo> Chunks();

    std::recursive_mutex& Lock() { return lock_; }

private:
    RestoreProcessor* restoreProcessor_;
    std::recursive_mutex lock_;
    std::vector<std::unique_ptr<RestoreProcessorDownloadFileChunkInfo>> chunks_;
};

}  // namespace restapipp
