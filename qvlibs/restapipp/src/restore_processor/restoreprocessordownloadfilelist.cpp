/*
 * Keeps the records of a restore's files and chunks: it builds them from the candidate list, hands
 * chunks out to download requests, books what came back and sums the progress counters. A request
 * works on copies of the chunks; the results find their way back to the records by path and fguid,
 * so the list must be loaded before the other steps have anything to act on. Chunks with the same
 * fguid share one downloaded object: the first of them is requested and the others are served from
 * its data. One recursive lock covers the records and tables, which lets the methods call each
 * other while holding it.
 */
#include "restore_processor/restoreprocessordownloadfilelist.h"

#include <algorithm>
#include <string_view>

#include "restore_processor/restoreprocessor.h"
#include "utils/fileutils.h"
#include "utils/jsonutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"

namespace restapipp {

namespace {

// Indexed by the list kind in GetListFilePath, so the order here must follow the values of the
// kListFile constants.
constexpr const char16_t* kListFileNames[] = {u"candidate_list.txt", u"all_files.json",
                                              u"skipped_files_detailed_info.json",
                                              u"skipped_files.txt"};

std::string Utf8(const std::u16string& text) {
    return StringUtils::WideToUtf8(text);
}

// Books the whole selected size as unavailable and clears the other outcomes, so that a chunk is
// not summed under two of them: a chunk of 500 bytes ends with 500 bytes and 1 chunk unavailable,
// 0 downloaded, skipped or to be retried. The file's state is not touched; the caller follows up
// with UpdateState or Skip.
void MarkChunkUnavailable(RestoreProcessorDownloadFileChunkInfo* chunk) {
    const double size = chunk->bytes.GetValue(kCounterSelected);
    chunk->bytes.SetValue(kCounterDownloaded, 0.0);
    chunk->bytes.SetValue(kCounterSkipped, 0.0);
    chunk->bytes.SetValue(kCounterToBeRetried, 0.0);
    chunk->bytes.SetValue(kCounterUnavailable, size);
    chunk->fileChunks.SetValue(kCounterSelected, 1.0);
    chunk->fileChunks.SetValue(kCounterDownloaded, 0.0);
    chunk->fileChunks.SetValue(kCounterSkipped, 0.0);
    chunk->fileChunks.SetValue(kCounterToBeRetried, 0.0);
    chunk->fileChunks.SetValue(kCounterUnavailable, 1.0);
    chunk->state = kRestoreStateCompletedFailed;
    chunk->requested = false;
}

}  // namespace

RestoreProcessorDownloadFileList::RestoreProcessorDownloadFileList(RestoreProcessor* processor)
    : restoreProcessor_(processor) {}

RestoreProcessorDownloadFileList::~RestoreProcessorDownloadFileList() {
    Clear();
}

// Without a processor the records go to log index 0.
int64_t RestoreProcessorDownloadFileList::LogIndex() const {
    return restoreProcessor_ != nullptr ? restoreProcessor_->logWriterIndex.load() : 0;
}

// The tables and file records hold plain pointers into files_ and chunks_, so they are emptied
// together. Pointers obtained earlier from Files, FindFileInfo or FindChunk dangle after this. The
// cached list paths stay, since they depend on the restore folder and not on the content.
void RestoreProcessorDownloadFileList::Clear() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    fileTable_.clear();
    fguidTable_.clear();
    files_.clear();
    chunks_.clear();
    largestChunkBytes = 0;
    multiChunkFileChunks = 0;
    loaded_ = false;
}

// The path is put together on the first call that finds a restore folder and is kept from then on.
// While the folder is still empty nothing is cached, so a later call can succeed; callers must
// expect an empty result.
std::u16string RestoreProcessorDownloadFileList::GetListFilePath(int32_t kind) {
    if (kind < 0 || kind > kListFileSkipped || restoreProcessor_ == nullptr) {
        return {};
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    std::u16string& path = paths_[kind];
    if (path.empty() && !restoreProcessor_->restoreFolder.empty()) {
        path = FileUtils::CombinePath(restoreProcessor_->restoreFolder, kListFileNames[kind]);
    }
    return path;
}

bool RestoreProcessorDownloadFileList::IsLoaded() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return loaded_;
}

// A list already loaded is kept and the file is not read again, so the states gathered since then
// are not lost.
bool RestoreProcessorDownloadFileList::LoadCandidateListFile() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (loaded_) {
        return true;
    }
    const std::u16string path = GetListFilePath(kListFileCandidateList);
    std::string text;
    if (path.empty() || !FileUtils::IsRegularFile(path) || !FileUtils::ReadFile(path, text, LogIndex())) {
        WriteLogRecord(LogIndex(), kSeverityError, "failed to open file " + Utf8(path));
        return false;
    }
    // A delete may have been requested while the file was read; the list then stays unloaded and
    // no records are built for it.
    if (restoreProcessor_ != nullptr && restoreProcessor_->deleteRequested.load()) {
        return false;
    }
    LoadCandidateList(text);
    return true;
}

// Replaces whatever was loaded before. One pass over the lines builds the chunk and file records
// and both lookup tables; later passes count the chunks of multi-chunk files, take out files with
// unsafe names and settle which chunk of a shared object is the one to request.
void RestoreProcessorDownloadFileList::LoadCandidateList(const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    Clear();
    // Used when there is no processor to read settings from: 30 seconds between retries, 5
    // retries.
    double retryInterval = 30.0;
    double retryCount = 5.0;
    if (restoreProcessor_ != nullptr) {
        // The settings stay locked only to the end of this block, not during the parsing.
        auto configLock = restoreProcessor_->restoreConfig.Lock();
        const ConfigDownloadFiles& settings = restoreProcessor_->restoreConfig.GetDownloadFilesSettings();
        retryInterval = settings.retry_interval;
        retryCount = settings.retryCount;
    }
    // Line by line, each line copied once, into its own record.
    const std::string_view all(text);
    // For the last line without a line break find returns npos and min turns it into the size.
    // Example: "a\r\nb" has 4 characters; the first line ends at 2 and loses its carriage return,
    // the second runs from 3 to 4, and start becomes 5, which ends the loop.
    for (size_t start = 0; start < all.size();) {
        const size_t end = std::min(all.find('\n', start), all.size());
        std::string_view line = all.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        auto chunk = std::make_unique<RestoreProcessorDownloadFileChunkInfo>(std::string(line), LogIndex());
        // A line that does not parse names no file and nothing to fetch.
        if (!chunk->Parse() || chunk->type == kChunkUndefined) {
            continue;
        }
        chunk->retry.retryInterval = retryInterval;
        chunk->retry.maxRetryCount = retryCount;
        const std::string_view key = chunk->Field(kChunkFieldPath);
        const auto found = fileTable_.find(key);
        RestoreProcessorDownloadFileInfo* file = found != fileTable_.end() ? found->second : nullptr;
        if (file == nullptr) {
            // The records are held by pointer, so their addresses stay valid for the tables and
            // chunks while files_ grows.
            files_.push_back(std::make_unique<RestoreProcessorDownloadFileInfo>(restoreProcessor_));
            file = files_.back().get();
            file->filePath = key;
            fileTable_.emplace(file->filePath, file);
        }
        // Set again by each line until the first data chunk is in, so the id of a summary line
        // that comes first gives way to that of the first data chunk; later lines do not change
        // it.
        if (file->fileChunks.empty()) {
            file->fileId = chunk->Field(kChunkFieldFileId);
        }
        chunk->file = file;
        // The summary line is only linked to its file. It enters neither fileChunks nor the fguid
        // table, so it is not requested for download and does not count in the selected sizes.
        if (chunk->type == kChunkSummaryOfLargeFile) {
            file->summaryOfLargeFileChunk = chunk.get();
        } else {
            // One bad line is enough to leave out the whole file, which happens after the loop,
            // when all its chunks are known.
            if (!chunk->HasSafeNames()) {
                file->unsafeNames = true;
            }
            file->bytes.SetValue(kCounterSelected, file->bytes.GetValue(kCounterSelected) +
                                                        chunk->bytes.GetValue(kCounterSelected));
            file->chunkCounts.SetValue(kCounterSelected,
                                       file->chunkCounts.GetValue(kCounterSelected) + 1.0);
            file->fileChunks.push_back(chunk.get());
            std::vector<RestoreProcessorDownloadFileChunkInfo*>& sharing =
                fguidTable_[chunk->Field(kChunkFieldFguid)];
            sharing.push_back(chunk.get());
            // The first chunk with an fguid is the one to be requested; with three chunks sharing
            // an object, the second and third are marked here.
            chunk->deduplicated = sharing.size() > 1;
            const double size = chunk->bytes.GetValue(kCounterSelected);
            if (size > static_cast<double>(largestChunkBytes)) {
                largestChunkBytes = static_cast<uint64_t>(size);
            }
        }
        chunks_.push_back(std::move(chunk));
    }
    // Only files of two or more chunks count: files of 1, 3 and 4 chunks give 7.
    for (const auto& file : files_) {
        if (file->fileChunks.size() >= 2) {
            multiChunkFileChunks += file->fileChunks.size();
        }
    }
    loaded_ = true;
    // A file whose lines could lead out of the restore's folders is left out.
    for (const auto& file : files_) {
        if (!file->unsafeNames) {
            continue;
        }
        for (RestoreProcessorDownloadFileChunkInfo* chunk : file->fileChunks) {
            MarkChunkUnavailable(chunk);
            // Taken out of the sharing list as well: a failed chunk is not requested, so if it
            // stayed in first place the other files that need the same object would wait for a
            // download that does not come.
            auto& sharing = fguidTable_[chunk->Field(kChunkFieldFguid)];
            sharing.erase(std::remove(sharing.begin(), sharing.end(), chunk), sharing.end());
        }
        file->Skip("its candidate list lines name unsafe file names");
    }
    // Settles the first place again after the removals. If an unsafe file held the first chunk of
    // an object and a good file the second, the good one is now at index 0 and is requested
    // itself.
    for (auto& [fguid, sharing] : fguidTable_) {
        for (size_t i = 0; i < sharing.size(); ++i) {
            sharing[i]->deduplicated = i > 0;
        }
    }
}

// Null for a path that is not in the list. The record is used after the lock is released, so it is
// valid only until the list is cleared or loaded again.
RestoreProcessorDownloadFileInfo* RestoreProcessorDownloadFileList::FindFileInfo(std::string_view path) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const auto found = fileTable_.find(path);
    return found != fileTable_.end() ? found->second : nullptr;
}

// Leads from a request's copy back to the shared record. When a file uses the same object more
// than once, its first chunk is found, which is also the one of them that can be requested.
RestoreProcessorDownloadFileChunkInfo* RestoreProcessorDownloadFileList::FindChunk(std::string_view fileKey,
                                                                                std::string_view fguid) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    RestoreProcessorDownloadFileInfo* file = FindFileInfo(fileKey);
    return file != nullptr ? file->FindChunkByFguid(fguid) : nullptr;
}

std::vector<RestoreProcessorDownloadFileInfo*> RestoreProcessorDownloadFileList::Files() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    std::vector<RestoreProcessorDownloadFileInfo*> records;
    for (const auto& file : files_) {
        records.push_back(file.get());
    }
    return records;
}

// Appends copies of the chunks to fetch next and marks their records active and requested. A
// requested chunk is not handed out again until the flag is cleared, so the caller has to report
// the result of the request, also when it failed. A limit of 0 means no limit. Returns the number
// of chunks added.
size_t RestoreProcessorDownloadFileList::GetFilesForDownload(
    std::vector<RestoreProcessorDownloadFileChunkInfo>& output, uint64_t maxChunks,
    uint64_t maxBytes) {
    WriteLogRecord(LogIndex(), kSeverityDebug, "entered");
    std::lock_guard<std::recursive_mutex> lock(lock_);
    size_t handedOut = 0;
    double sum = 0.0;
    const double limit = static_cast<double>(maxBytes);
    bool full = false;
    for (const auto& file : files_) {
        for (RestoreProcessorDownloadFileChunkInfo* chunk : file->fileChunks) {
            if ((maxChunks != 0 && handedOut >= maxChunks) || (maxBytes != 0 && sum >= limit)) {
                full = true;
                break;
            }
            if (chunk->state == kRestoreStateCompletedSuccess ||
                chunk->state == kRestoreStateCompletedFailed || chunk->requested) {
                continue;
            }
            if (chunk->deduplicated) {
                // Its data arrives with the first chunk of the same fguid and is spread by
                // DedupTrackingUpdAllFilesWithDownloadedFguid. The flag keeps the message to one
                // per chunk, as this loop passes it again for each request.
                if (!chunk->dedupSkipLogged) {
                    chunk->dedupSkipLogged = true;
                    WriteLogRecord(LogIndex(), kSeverityDebug,
                                   "skip deduped fileChunk for download, fileId: " +
                                       chunk->FieldText(kChunkFieldFileId) + " seq " +
                                       chunk->FieldText(kChunkFieldChunkTypeAndSequence));
                }
                continue;
            }
            // Active but in no request, such as a chunk RetryOrFailChunk sent back: it has to wait
            // until its retry is due.
            if (chunk->state == kRestoreStateActive && !chunk->IsRetryNeeded()) {
                continue;
            }
            const double size = chunk->bytes.GetValue(kCounterSelected);
            // A chunk that would go over the limit is passed by, and a smaller one further on may
            // still fit. With a limit of 100 and 60 taken, a chunk of 50 is left for a later
            // request and one of 40 completes this one. While the sum is 0 the size is not
            // checked, so a chunk larger than the limit still goes out by itself instead of being
            // held back for good.
            if (maxBytes != 0 && sum != 0.0 && limit < sum + size) {
                continue;
            }
            WriteLogRecord(LogIndex(), kSeverityDebug,
                           "added to download request fileChunk fileId: " +
                               chunk->FieldText(kChunkFieldFileId) +
                               " seq: " + chunk->FieldText(kChunkFieldChunkTypeAndSequence));
            sum += size;
            // Marked before the copy is made, so that the copy carries the same state as the
            // record.
            chunk->state = kRestoreStateActive;
            chunk->requested = true;
            file->UpdateState(false);
            output.push_back(*chunk);
            ++handedOut;
        }
        if (full) {
            break;
        }
    }
    WriteLogRecord(LogIndex(), kSeverityDebug, "exited, " + std::to_string(handedOut) + " files");
    return handedOut;
}

// For a request that failed as a whole. The retry record is left alone: the failure says nothing
// about the individual chunks, so they use up no retry, and being idle they can go out with the
// next request without waiting.
void RestoreProcessorDownloadFileList::MarkFileChunksAsIdleOnDownloadFailure(
    const std::vector<RestoreProcessorDownloadFileChunkInfo>& failed) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (const RestoreProcessorDownloadFileChunkInfo& copy : failed) {
        if (RestoreProcessorDownloadFileChunkInfo* chunk =
                FindChunk(copy.Field(kChunkFieldPath), copy.Field(kChunkFieldFguid))) {
            // A chunk that reached a final state in the meantime keeps it and only loses its
            // requested mark.
            if (chunk->requested && chunk->state == kRestoreStateActive) {
                chunk->state = kRestoreStateIdle;
            }
            chunk->requested = false;
        }
    }
    RecalculateProgressCounters();
    WriteLogRecord(LogIndex(), kSeverityInfo,
                   MakeMessage("marked", failed.size(), "file chunks as idle after a failed download"));
}

// Sends one chunk back for another download or, once its retries are used up, gives it up. Only
// this chunk and its file are changed, not others sharing the object, and the totals are not
// summed again; both are left to the caller.
void RestoreProcessorDownloadFileList::RetryOrFailChunk(RestoreProcessorDownloadFileChunkInfo* chunk) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    chunk->requested = false;
    if (chunk->retry.AreChunkRetriesUsedUp()) {
        chunk->retry.type = 0;
        MarkChunkUnavailable(chunk);
        WriteLogRecord(LogIndex(), kSeverityError,
                       "file " + chunk->FieldText(kChunkFieldFguid) + " is unavailable on the server");
    } else {
        const double size = chunk->bytes.GetValue(kCounterSelected);
        chunk->retry.type = 1;
        chunk->retry.SetLastRetryTimestamp(chunk->RetryDescription().c_str());
        chunk->bytes.SetValue(kCounterDownloaded, 0.0);
        chunk->bytes.SetValue(kCounterSkipped, 0.0);
        chunk->bytes.SetValue(kCounterUnavailable, 0.0);
        chunk->bytes.SetValue(kCounterToBeRetried, size);
        // Adds up bytes, not attempts: a chunk of 500 bytes sent back twice stands at 1000.
        chunk->bytes.SetValue(kCounterRetryCount, chunk->bytes.GetValue(kCounterRetryCount) + size);
        chunk->fileChunks.SetValue(kCounterSelected, 1.0);
        chunk->fileChunks.SetValue(kCounterDownloaded, 0.0);
        chunk->fileChunks.SetValue(kCounterSkipped, 0.0);
        chunk->fileChunks.SetValue(kCounterUnavailable, 0.0);
        chunk->fileChunks.SetValue(kCounterToBeRetried, 1.0);
        // Active, retry type 1 and not requested together mean "waiting for its retry";
        // GetFilesForDownload and CountFilesToDownload recognise such chunks by this.
        chunk->state = kRestoreStateActive;
        WriteLogRecord(LogIndex(), kSeverityDebug,
                       "file " + chunk->FieldText(kChunkFieldFguid) + " (" +
                           chunk->FieldText(kChunkFieldChunkTypeAndSequence) +
                           ") currently is not available, will retry in " +
                           std::to_string(static_cast<int64_t>(chunk->retry.retryInterval)) + " sec");
    }
    if (chunk->file != nullptr) {
        chunk->file->UpdateState(true);
    }
}

// Called with the copies a request was made of, after its reply was worked through: whatever is
// still requested and active got no result and goes through RetryOrFailChunk. Returns how many
// chunks that were.
size_t RestoreProcessorDownloadFileList::ReturnUnresolvedChunks(
    const std::vector<RestoreProcessorDownloadFileChunkInfo>& requested) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    size_t changed = 0;
    for (const RestoreProcessorDownloadFileChunkInfo& copy : requested) {
        RestoreProcessorDownloadFileChunkInfo* chunk =
            FindChunk(copy.Field(kChunkFieldPath), copy.Field(kChunkFieldFguid));
        // A chunk the reply resolved is downloaded, failed, or waits for the
        // retry the reply asked for; one that was downloaded and has since
        // been sent back for a retry (its file did not check out) is no
        // longer this request's.
        if (chunk == nullptr || !chunk->requested) {
            continue;
        }
        // The reply settled this one; it only has to be released from the request.
        if (chunk->state != kRestoreStateActive) {
            chunk->requested = false;
            continue;
        }
        RetryOrFailChunk(chunk);
        ++changed;
    }
    if (changed != 0) {
        RecalculateProgressCounters();
    }
    return changed;
}

// After the normal return of the chunks, those that have failed for good take along the other
// chunks of the same object. These are not requested on their own, so their files could not be
// completed either and are skipped with a reason. The result counts only the chunks
// ReturnUnresolvedChunks changed.
size_t RestoreProcessorDownloadFileList::ReturnChunksOfDamagedReply(
    const std::vector<RestoreProcessorDownloadFileChunkInfo>& requested) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const size_t changed = ReturnUnresolvedChunks(requested);
    for (const RestoreProcessorDownloadFileChunkInfo& copy : requested) {
        RestoreProcessorDownloadFileChunkInfo* chunk =
            FindChunk(copy.Field(kChunkFieldPath), copy.Field(kChunkFieldFguid));
        if (chunk == nullptr || chunk->state != kRestoreStateCompletedFailed) {
            continue;
        }
        const std::string fguid = chunk->FieldText(kChunkFieldFguid);
        MarkFguidUnavailable(fguid);
        const auto found = fguidTable_.find(fguid);
        if (found == fguidTable_.end()) {
            continue;
        }
        for (RestoreProcessorDownloadFileChunkInfo* sharing : found->second) {
            RestoreProcessorDownloadFileInfo* file = sharing->file;
            // A file already in place, being written by a worker or counted as skipped is left
            // alone; without the last test a file that uses the object twice could be skipped and
            // listed twice.
            if (file != nullptr && !file->moved && !file->placing &&
                file->files.GetValue(kCounterSkipped) == 0.0) {
                file->Skip("the data centre sent only damaged replies for its chunk " +
                           sharing->FieldText(kChunkFieldChunkTypeAndSequence));
            }
        }
    }
    return changed;
}

// Returns the number of files that still need something done, and sets the four totals for the
// progress. Example: of three files one is moved, one is fully downloaded but not moved and one
// failed: total 3, succeeded 1, failed 1, and the result is 1.
uint64_t RestoreProcessorDownloadFileList::CountFilesToDownload(uint64_t* total, uint64_t* succeeded,
                                                                uint64_t* failed,
                                                                uint64_t* retriesPending) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    *total = files_.size();
    *succeeded = 0;
    *failed = 0;
    *retriesPending = 0;
    uint64_t withWork = 0;
    for (const auto& file : files_) {
        // A file is done once it is in place (or skipped), not when its last
        // chunk arrived: it is still to be checked and moved.
        if (file->state == kRestoreStateCompletedSuccess && !file->moved) {
            ++withWork;
            continue;
        }
        if (file->state == kRestoreStateCompletedSuccess) {
            ++*succeeded;
        } else if (file->state == kRestoreStateCompletedFailed) {
            ++*failed;
        }
        // Counted besides the state, so one file can appear here and in another number as well.
        if (file->files.GetValue(kCounterToBeRetried) != 0.0) {
            ++*retriesPending;
        }
        if (file->state == kRestoreStateCompletedSuccess || file->state == kRestoreStateCompletedFailed) {
            continue;
        }
        if (file->state == kRestoreStateIdle) {
            ++withWork;
            continue;
        }
        // A file in progress has work only if some chunk is idle or waits for a retry. When its
        // open chunks are all part of a running request, there is nothing to start for it now.
        for (RestoreProcessorDownloadFileChunkInfo* chunk : file->fileChunks) {
            if (chunk->state == kRestoreStateIdle ||
                (chunk->state == kRestoreStateActive && chunk->retry.type == 1 && !chunk->requested)) {
                ++withWork;
                break;
            }
        }
    }
    return withWork;
}

// Sums the counters of the files from scratch, so calling it more often than needed does no harm,
// and copies the totals to the processor's progress. The first index of the sums is 0 for files, 1
// for chunks and 2 for bytes, the same order as in the pointer arrays below.
void RestoreProcessorDownloadFileList::RecalculateProgressCounters() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    double sums[3][kCounterValueCount] = {};
    for (const auto& file : files_) {
        file->UpdateCounters();
        for (int32_t i = 0; i < kCounterValueCount; ++i) {
            sums[0][i] += file->files.GetValue(i);
            sums[1][i] += file->chunkCounts.GetValue(i);
            sums[2][i] += file->bytes.GetValue(i);
        }
    }
    RestoreProcessorProgressInfoFileElementCounter* totals[3] = {&filesTotals, &fileChunksTotals,
                                                                 &bytesTotals};
    for (int32_t group = 0; group < 3; ++group) {
        for (int32_t i = 0; i < kCounterValueCount; ++i) {
            // The summed remaining value is not written; the totals keep what their own counter
            // holds there, and the copy to the progress takes it from them.
            if (i != kCounterRemaining) {
                totals[group]->SetValue(i, sums[group][i]);
            }
        }
        totals[group]->SetValue(kCounterDownloaded, sums[group][kCounterDownloaded]);
    }
    if (restoreProcessor_ != nullptr) {
        RestoreProcessorProgressInfo& progress = restoreProcessor_->progressInfo;
        RestoreProcessorProgressInfoFileElementCounter* targets[3] = {&progress.files, &progress.fileChunks,
                                                                      &progress.bytes};
        for (int32_t group = 0; group < 3; ++group) {
            for (int32_t i = 0; i < kCounterValueCount; ++i) {
                targets[group]->SetValue(i, totals[group]->GetValue(i));
            }
        }
    }
}

// Lays a saved progress over the loaded candidate list, which therefore has to come first: without
// files it returns false. Paths the list does not know are ignored. An exception from reading a
// file passes to the caller, with the files before it already updated.
bool RestoreProcessorDownloadFileList::LoadFilesStateFromJson(const json::value& object) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (files_.empty()) {
        return false;
    }
    if (object.is_object()) {
        for (const auto& [path, value] : object.as_object()) {
            // A file left out for its unsafe names must not get another state back from the saved
            // record.
            if (RestoreProcessorDownloadFileInfo* file = FindFileInfo(path); file && !file->unsafeNames) {
                file->DeserializeFromJson(value);
            }
        }
    }
    return true;
}

// One member for each file that has data chunks, under its path. The result of SerializeToJson is
// not looked at: a file that was not skipped gives an empty object.
bool RestoreProcessorDownloadFileList::SaveFilesDetailedInfoToJson(json::value& object) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (files_.empty()) {
        return false;
    }
    json::value::object_t members;
    for (const auto& file : files_) {
        // A file known only by its summary line has no first chunk to take the path from.
        if (file->fileChunks.empty()) {
            continue;
        }
        json::value value(json::value::object_t{});
        file->SerializeToJson(value, true);
        members.emplace(file->fileChunks.front()->Field(kChunkFieldPath), value);
    }
    object = json::value(std::move(members));
    return true;
}

// Writes the full records of the files touched by the given objects as one JSON object, in pieces,
// so that the text for many files is not held in memory at once. The list stays locked while write
// runs. After false, pieces may already have been written, and together they are not a complete
// object.
bool RestoreProcessorDownloadFileList::WriteFilesOfFguidsJson(
    const std::set<std::string>& fguids, const std::function<bool(std::string&)>& write) {
    constexpr size_t kPieceBytes = 1048576;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // By path, the order of an object's members.
    std::map<std::string_view, RestoreProcessorDownloadFileInfo*> touched;
    for (const std::string& fguid : fguids) {
        const auto found = fguidTable_.find(fguid);
        if (found == fguidTable_.end()) {
            continue;
        }
        for (RestoreProcessorDownloadFileChunkInfo* chunk : found->second) {
            // The map keeps one entry per file, however many of its chunks are among the fguids.
            // Its keys are views of the records' own paths, which stay put under the lock.
            touched.emplace(chunk->file->filePath, chunk->file);
        }
    }
    std::string text;
    bool first = true;
    for (const auto& [path, file] : touched) {
        json::value value(json::value::object_t{});
        file->SerializeToJson(value, false);
        if (!JsonUtils::AppendObjectMember(file->filePath, value, first, text, LogIndex())) {
            return false;
        }
        first = false;
        // Tested after a member is complete, so a piece can exceed 1048576 bytes by up to the
        // length of its last member.
        if (text.size() >= kPieceBytes) {
            if (!write(text)) {
                return false;
            }
            text.clear();
        }
    }
    // When first is still true no member was written, and the closing has to allow for that.
    JsonUtils::EndObject(first, text);
    return write(text);
}

// Fails the chunks of an object that cannot be had. Those already downloaded keep their state, as
// their data has arrived. An unknown fguid changes nothing.
void RestoreProcessorDownloadFileList::MarkFguidUnavailable(const std::string& fguid) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const auto found = fguidTable_.find(fguid);
    if (found == fguidTable_.end()) {
        return;
    }
    for (RestoreProcessorDownloadFileChunkInfo* chunk : found->second) {
        if (chunk->state == kRestoreStateCompletedSuccess) {
            continue;
        }
        MarkChunkUnavailable(chunk);
        chunk->file->UpdateState(true);
    }
}

// Spreads one downloaded object over the chunks that need it. Chunks of single-chunk files are
// added to direct for the caller to place; the others get a copy in their file's staging folder.
// Returns how many chunks were served, while *chunkCount is the number of chunks sharing the
// object, so a smaller result can mean failures or chunks that no longer needed it.
int64_t RestoreProcessorDownloadFileList::DedupTrackingUpdAllFilesWithDownloadedFguid(
    const std::string& fguid, const std::u16string& downloadFolder, const std::u16string& stagingFolder,
    uint64_t* chunkCount, std::vector<RestoreProcessorDownloadFileChunkInfo*>* direct,
    const std::set<std::string>* leftInArchive) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    *chunkCount = 0;
    const auto found = fguidTable_.find(fguid);
    // The fguid becomes part of a file name below, so it must be a plain name even when the table
    // knows it.
    if (found == fguidTable_.end() || !IsSafePathComponent(fguid)) {
        WriteLogRecord(LogIndex(), kSeverityError, "invalid fguid received " + fguid);
        return 0;
    }
    // Every chunk of the object that still waits for it: downloaded ones of
    // moved files, or of files being placed, are done with it. A file of
    // one chunk is placed from the download folder itself when the caller
    // asks so: its data is not staged.
    std::vector<RestoreProcessorDownloadFileChunkInfo*> waiting;
    std::vector<RestoreProcessorDownloadFileChunkInfo*> straight;
    for (RestoreProcessorDownloadFileChunkInfo* chunk : found->second) {
        if (chunk->state == kRestoreStateCompletedFailed || chunk->file->moved || chunk->file->placing) {
            continue;
        }
        const bool alone = chunk->file->fileChunks.size() == 1 && chunk->file->summaryOfLargeFileChunk == nullptr;
        (direct != nullptr && alone ? straight : waiting).push_back(chunk);
    }
    *chunkCount = found->second.size();
    const std::u16string source =
        FileUtils::CombinePath(downloadFolder, StringUtils::Utf8ToWide(fguid + ".dat"));
    // Leaving an object in the archive only makes sense for direct placement, so without direct
    // the data must be in the download folder.
    const bool inArchive = direct != nullptr && leftInArchive != nullptr && leftInArchive->count(fguid + ".dat") != 0;
    if (!inArchive && !FileUtils::IsRegularFile(source)) {
        WriteLogRecord(LogIndex(), kSeverityError, "failed to open file " + Utf8(source));
        return 0;
    }
    // Staging needs a file to copy. The chunks are dropped from this round without being marked
    // downloaded, so they are not taken for complete; the direct ones go on.
    if (inArchive && !waiting.empty()) {
        WriteLogRecord(LogIndex(), kSeverityError, "object " + fguid + " was left in the archive but must be staged");
        waiting.clear();
    }
    WriteLogRecord(LogIndex(), kSeverityDebug, "successfully downloaded file " + Utf8(source));
    int64_t placed = 0;
    for (RestoreProcessorDownloadFileChunkInfo* chunk : straight) {
        // Marked before anything is written, because PlanDirectPlacement expects a downloaded
        // chunk; ApplyDirectPlacement sends it back if the writing fails.
        chunk->MarkDownloaded();
        chunk->file->UpdateState(true);
        direct->push_back(chunk);
        ++placed;
    }
    for (size_t i = 0; i < waiting.size(); ++i) {
        RestoreProcessorDownloadFileChunkInfo* chunk = waiting[i];
        const std::string fileId = chunk->FieldText(kChunkFieldFileId);
        const std::u16string folder = FileUtils::CombinePath(stagingFolder, StringUtils::Utf8ToWide(fileId));
        FileUtils::CreateDirIfMissing(folder, LogIndex(), nullptr);
        // Decided by whether the folder is there, not by who made it: another chunk of the same
        // file may have created it earlier.
        if (!FileUtils::Exists(folder)) {
            WriteLogRecord(LogIndex(), kSeverityError,
                           "failed to create folder " + fileId + " under folder " + Utf8(folder));
            continue;
        }
        chunk->file->stagingFolder = folder;
        // Named by type and sequence, which keeps the chunks of one file apart within its folder.
        const std::u16string target = FileUtils::CombinePath(
            folder, StringUtils::Utf8ToWide(chunk->FieldText(kChunkFieldChunkTypeAndSequence)));
        // The object stays in the download folder while files are placed
        // straight from it.
        const bool last = i + 1 == waiting.size() && straight.empty();
        const bool done = last ? FileUtils::RenameUnsynced(source, target, LogIndex(), nullptr)
                               : FileUtils::CopyUnsynced(source, target, LogIndex());
        const std::string verb = last ? "moved" : "copied";
        if (done) {
            WriteLogRecord(LogIndex(), kSeverityDebug,
                           "successfully " + verb + " file " + Utf8(source) + " to " + Utf8(target));
            // Downloaded only once its data is in place.
            chunk->MarkDownloaded();
            ++placed;
        } else {
            WriteLogRecord(LogIndex(), kSeverityError,
                           "failed to " + std::string(last ? "move" : "copy") + " file " + Utf8(source) +
                               " to " + Utf8(target));
        }
        // Also after a failure, so that the file's state and counters follow its chunks either
        // way.
        chunk->file->UpdateState(true);
    }
    return placed;
}

// Tells beforehand whether an object can stay in the archive. The test for a file of one chunk
// must agree with the one in DedupTrackingUpdAllFilesWithDownloadedFguid, or chunks that need
// staging find no file there. It is the stricter of the two, as it also looks at files that are
// failed or already moved. An unknown fguid counts as needing staging.
bool RestoreProcessorDownloadFileList::FguidNeedsStaging(const std::string& fguid) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const auto found = fguidTable_.find(fguid);
    return found == fguidTable_.end() ||
           std::any_of(found->second.begin(), found->second.end(), [](const RestoreProcessorDownloadFileChunkInfo* chunk) {
               return chunk->file->fileChunks.size() != 1 || chunk->file->summaryOfLargeFileChunk != nullptr;
           });
}

// One entry per chunk, so a file that uses the object twice appears twice; empty for an unknown
// fguid.
std::vector<RestoreProcessorDownloadFileInfo*> RestoreProcessorDownloadFileList::FilesOfFguid(
    const std::string& fguid) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    std::vector<RestoreProcessorDownloadFileInfo*> files;
    const auto found = fguidTable_.find(fguid);
    if (found != fguidTable_.end()) {
        for (RestoreProcessorDownloadFileChunkInfo* chunk : found->second) {
            files.push_back(chunk->file);
        }
    }
    return files;
}

// A snapshot in the order of the candidate list, summary lines included. Changes to the copies do
// not reach the records.
std::vector<RestoreProcessorDownloadFileChunkInfo> RestoreProcessorDownloadFileList::Chunks() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    std::vector<RestoreProcessorDownloadFileChunkInfo> copies;
    for (const auto& chunk : chunks_) {
        copies.push_back(*chunk);
    }
    return copies;
}

}  // namespace restapipp
