#include "restore_processor/restoreprocessordownloadfilelist.h"

#include <set>
#include <sstream>

#include "restore_processor/restoreprocessor.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"

namespace restapipp {

RestoreProcessorDownloadFileList::RestoreProcessorDownloadFileList(RestoreProcessor* processor)
    : restoreProcessor_(processor) {}

RestoreProcessorDownloadFileList::~RestoreProcessorDownloadFileList() = default;

void RestoreProcessorDownloadFileList::LoadCandidateList(const std::string& text) {
    const int64_t logIndex = restoreProcessor_ != nullptr ? restoreProcessor_->logWriterIndex.load() : 0;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    chunks_.clear();
    std::set<std::string> fguids;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        auto chunk = std::make_unique<RestoreProcessorDownloadFileChunkInfo>(line, logIndex);
        if (!chunk->Parse()) {
            continue;
        }
        if (restoreProcessor_ != nullptr) {
            std::unique_lock<std::recursive_mutex> configLock = restoreProcessor_->restoreConfig.Lock();
            const ConfigDownloadFiles& settings =
                restoreProcessor_->restoreConfig.GetDownloadFilesSettings();
            chunk->retry.retryInterval = settings.retry_interval;
            chunk->retry.maxRetryCount = settings.retryCount;
        }
        chunk->deduplicated = !fguids.insert(chunk->Field(kChunkFieldFguid)).second &&
                              chunk->type != kChunkSummaryOfLargeFile;
        chunks_.push_back(std::move(chunk));
    }
}

size_t RestoreProcessorDownloadFileList::GetFilesForDownload(
    std::vector<RestoreProcessorDownloadFileChunkInfo>& output, uint64_t maxChunks,
    uint64_t maxBytes) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    size_t handedOut = 0;
    double bytes = 0.0;
    for (const auto& chunk : chunks_) {
        if (maxChunks != 0 && handedOut >= maxChunks) {
            break;
        }
        if (chunk->state != 0 || chunk->deduplicated || chunk->type == kChunkSummaryOfLargeFile ||
            chunk->type == kChunkUndefined) {
            continue;
        }
        if (chunk->retry.type != 0 && chunk->retry.timestampSet && !chunk->IsRetryNeeded()) {
            continue;
        }
        const double size = chunk->bytes.GetValue(kCounterSelected);
        if (handedOut > 0 && maxBytes != 0 && bytes + size > static_cast<double>(maxBytes)) {
            break;
        }
        bytes += size;
        chunk->state = 1;
        output.push_back(*chunk);
        ++handedOut;
    }
    return handedOut;
}

void RestoreProcessorDownloadFileList::MarkFileChunksAsIdleOnDownloadFailure(
    const std::vector<RestoreProcessorDownloadFileChunkInfo>& failed) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    size_t marked = 0;
    for (const RestoreProcessorDownloadFileChunkInfo& copy : failed) {
        for (const auto& chunk : chunks_) {
            if (chunk->state == 1 &&
                chunk->Field(kChunkFieldFguid) == copy.Field(kChunkFieldFguid)) {
                chunk->state = 0;
                ++marked;
            }
        }
    }
    const int64_t logIndex = restoreProcessor_ != nullptr ? restoreProcessor_->logWriterIndex.load() : 0;
    WriteLogRecord(logIndex, kSeverityInfo,
                   MakeMessage("marked", marked, "file chunks as idle after a failed download"));
}

std::vector<RestoreProcessorDownloadFileChunkInfo> RestoreProcessorDownloadFileList::Chunks() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    std::vector<RestoreProcessorDownloadFileChunkInfo> copies;
    for (const auto& chunk : chunks_) {
        copies.push_back(*chunk);
    }
    return copies;
}

}  // namespace restapipp
