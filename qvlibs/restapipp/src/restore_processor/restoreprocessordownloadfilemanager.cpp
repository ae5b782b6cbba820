// The restore's working folders, the staging of downloaded chunks, its
// progress files, and the download step and batches of action 5.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>

#include "api/base/api/apiresultcodes.h"
#include "lib/apicontext.h"
#include "lib/backendapi.h"
#include "restore_processor/restoreprocessor.h"
#include "restore_processor/restoreprocessormaps.h"
#include "utils/fileutils.h"
#include "utils/jsonutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"
#include "utils/timeutils.h"
#include "utils/ziputils.h"

namespace restapipp {

namespace {

constexpr char16_t kDownloadsFolder[] = u"downloads";
constexpr char16_t kTempFolder[] = u"tmp";
constexpr char16_t kStagingFolder[] = u"staging";
constexpr char16_t kProgressFile[] = u"progress.mjson";
// Each progress record begins with a form feed, so that a record cut off
// by a crash ends there and the next one stays readable, and ends with line
// feed, form feed, line feed.
constexpr char kRecordStart[] = "\f";
constexpr char kRecordEnd[] = "\n\f\n";
// The totals are counted again at most this often (ticks of 100 ns) after
// replies that settled every chunk they asked for.
constexpr int64_t kRecountTicks = 2500000;


std::string Utf8(const std::u16string& text) {
    return StringUtils::WideToUtf8(text);
}

}  // namespace

RestoreProcessorDownloadFileManager::RestoreProcessorDownloadFileManager(RestoreProcessor* processor)
    : downloadFileList(processor), processor_(processor) {}

RestoreProcessorDownloadFileManager::~RestoreProcessorDownloadFileManager() = default;

// ---- Folders -----------------------------------------------------------------------------------

void RestoreProcessorDownloadFileManager::UpdateDownloadTempFolder(const std::string& tempFolder) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!downloadTmpFolder_.empty()) {
        return;
    }
    const std::string id = processor_->GetRestoreId();
    if (!tempFolder.empty() && tempFolder != kDefaultTempFolder) {
        if (!IsSafeRestoreId(id)) {
            return;
        }
        downloadRootFolder_ = StringUtils::Utf8ToWide(FileUtils::CombinePath(tempFolder, id));
    } else {
        const std::u16string folder = processor_->RestoreFolder();
        if (folder.empty()) {
            return;
        }
        downloadRootFolder_ = FileUtils::CombinePath(folder, kDownloadsFolder);
    }
    const int64_t index = processor_->logWriterIndex.load();
    downloadTmpFolder_ = FileUtils::CombinePath(downloadRootFolder_, kTempFolder);
    FileUtils::CreateDirIfMissing(downloadTmpFolder_, index, nullptr);
    stagingFolder_ = FileUtils::CombinePath(downloadRootFolder_, kStagingFolder);
    FileUtils::CreateDirIfMissing(stagingFolder_, index, nullptr);
    WriteLogRecord(index, kSeverityInfo, "download_Location: " + Utf8(downloadRootFolder_));
    WriteLogRecord(index, kSeverityInfo, "download_tmp_folder: " + Utf8(downloadTmpFolder_));
    WriteLogRecord(index, kSeverityInfo, "download_staging_folder: " + Utf8(stagingFolder_));
}

void RestoreProcessorDownloadFileManager::GetDownloadFolder(std::u16string* folder, RestoreDownloadFolder kind) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (downloadTmpFolder_.empty()) {
        std::string setting;
        {
            auto configLock = processor_->restoreConfig.Lock();
            setting = processor_->restoreConfig.GetDownloadFilesSettings().temp_folder;
        }
        UpdateDownloadTempFolder(setting);
    }
    switch (kind) {
        case RestoreDownloadFolder::kTmp:
            *folder = downloadTmpFolder_;
            break;
        case RestoreDownloadFolder::kStaging:
            *folder = stagingFolder_;
            break;
        case RestoreDownloadFolder::kRoot:
            *folder = downloadRootFolder_;
            break;
    }
}

// ---- Replies -----------------------------------------------------------------------------------

uint64_t RestoreProcessorDownloadFileManager::MoveDownloadedFilesToRestoreStagingArea(
    const ResponseApiDownloadR5FilesFromVault& reply, std::vector<RestoreProcessorDownloadFileChunkInfo*>* direct) {
    std::u16string staging;
    GetDownloadFolder(&staging, RestoreDownloadFolder::kStaging);
    const int64_t index = processor_->logWriterIndex.load();
    uint64_t placed = 0;
    for (const auto& returned : reply.returnedChunks) {
        if (processor_->deleteRequested.load()) {
            break;
        }
        RestoreProcessorDownloadFileChunkInfo* chunk =
            downloadFileList.FindChunk(returned->fileKey, returned->fguid);
        if (chunk == nullptr) {
            continue;
        }
        if (returned->result) {
            uint64_t chunkCount = 0;
            const int64_t count = downloadFileList.DedupTrackingUpdAllFilesWithDownloadedFguid(
                returned->fguid, reply.extractFolder, staging, &chunkCount, direct, &reply.objectsLeftInArchive);
            placed += static_cast<uint64_t>(count > 0 ? count : 0);
        } else if (chunk->retry.type == 0 ||
                   (chunk->retry.maxRetryCount != 0 && chunk->retry.maxRetryCount <= chunk->retry.retryCount)) {
            WriteLogRecord(index, kSeverityWarning,
                           "file " + returned->fguid + ", retry is not allowed " + chunk->retry.GetInfoText());
            WriteLogRecord(index, kSeverityWarning,
                           "file " + returned->fguid + " code: " + returned->code + " reason: " + returned->reason);
        }
    }
    return placed;
}

bool RestoreProcessorDownloadFileManager::UpdateUnavailableFileChunks(
    const ResponseApiDownloadR5FilesFromVault& reply) {
    const int64_t index = processor_->logWriterIndex.load();
    bool changed = false;
    for (const auto& returned : reply.returnedChunks) {
        if (returned->result) {
            continue;
        }
        RestoreProcessorDownloadFileChunkInfo* chunk =
            downloadFileList.FindChunk(returned->fileKey, returned->fguid);
        // A chunk no request holds (already here, or asked for again
        // elsewhere) is not this reply's to fail.
        if (chunk == nullptr || !chunk->requested) {
            continue;
        }
        if (returned->code == "unavailable") {
            WriteLogRecord(index, kSeverityError, "file " + returned->fguid + " is unavailable on the server");
            downloadFileList.MarkFguidUnavailable(returned->fguid);
        } else if (returned->code == "retry") {
            downloadFileList.RetryOrFailChunk(chunk);
            if (chunk->state == kRestoreStateCompletedFailed) {
                downloadFileList.MarkFguidUnavailable(returned->fguid);
            }
        } else {
            // A code this program does not know changes nothing here: the
            // chunk stays its request's, which returns it as unresolved
            // (ReturnUnresolvedChunks), one retry counted.
            WriteLogRecord(index, kSeverityWarning,
                           "file " + returned->fguid + " was not delivered, code: " + returned->code +
                               ", reason: " + returned->reason);
            continue;
        }
        changed = true;
    }
    return changed;
}

// ---- Status files ------------------------------------------------------------------------------

std::u16string RestoreProcessorDownloadFileManager::ProgressFilePath() {
    const std::u16string folder = processor_->RestoreFolder();
    return folder.empty() ? std::u16string() : FileUtils::CombinePath(folder, kProgressFile);
}

// Lock order: the file list's lock is never taken while the manager's is
// held (a batch that places files holds the list's lock and appends to the
// skipped-files summary under the manager's).
void RestoreProcessorDownloadFileManager::InternalSaveRestoreStatusChanges(
    const std::set<std::string>& fguids, std::unique_lock<std::recursive_mutex>* listLock) {
    const int64_t index = processor_->logWriterIndex.load();
    WriteLogRecord(index, kSeverityDebug, "entered");
    std::unique_lock<std::recursive_mutex> ownListLock;
    if (listLock == nullptr) {
        ownListLock = std::unique_lock<std::recursive_mutex>(downloadFileList.Lock());
        listLock = &ownListLock;
    }
    {
        // The record goes to the file piece by piece as it is made, under the
        // list's lock (the states it holds are those of one moment) and the
        // manager's (records are appended whole, in the order their states
        // were taken). A record cut short by a failed write or a crash is
        // left out when the file is read back; its files' earlier records
        // stand.
        const std::u16string path = ProgressFilePath();
        std::lock_guard<std::recursive_mutex> lock(lock_);
        bool started = false;
        const bool written =
            !path.empty() &&
            downloadFileList.WriteFilesOfFguidsJson(fguids, [&](std::string& piece) {
                if (!started) {
                    piece.insert(0, kRecordStart);
                    started = true;
                }
                return FileUtils::WriteFile(path, piece, true, index);
            });
        if (!written || !FileUtils::WriteFile(path, std::string(kRecordEnd), true, index)) {
            WriteLogRecord(index, kSeverityError, "Failed to write to progress file: " + Utf8(path));
        }
        if (listLock->owns_lock()) {
            listLock->unlock();
        }
    }
    SaveSkippedFilesDetailedInfo();
    WriteLogRecord(index, kSeverityDebug, "exited");
}

bool RestoreProcessorDownloadFileManager::SaveSkippedFilesDetailedInfo() {
    const std::u16string path = downloadFileList.GetListFilePath(kListFileSkippedDetailed);
    const int64_t index = processor_->logWriterIndex.load();
    const uint64_t skipped = downloadFileList.skips.load();
    {
        // Every file that was not skipped is an empty object, so the text
        // changes only when a file is skipped, and a skip is never undone:
        // the same count means the same text, not made and written again
        // (for a large restore it is megabytes after every batch).
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (skipped == skippedDetailedCount_ && !path.empty() && FileUtils::IsRegularFile(path)) {
            return true;
        }
    }
    json::value object(json::value::object_t{});
    downloadFileList.SaveFilesDetailedInfoToJson(object);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    std::string text;
    if (path.empty() || !JsonUtils::JsonToString(object, text, index, false) || text.empty() ||
        !FileUtils::ReplaceFile(path, text, index)) {
        WriteLogRecord(index, kSeverityError, "failed to save file " + Utf8(path));
        return false;
    }
    skippedDetailedCount_ = skipped;
    return true;
}

bool RestoreProcessorDownloadFileManager::AddSkippedFileToSkippedFilesSummary(const std::string& text) {
    const std::u16string path = downloadFileList.GetListFilePath(kListFileSkipped);
    const int64_t index = processor_->logWriterIndex.load();
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (path.empty() || !FileUtils::WriteFile(path, text + "\n", true, index)) {
        WriteLogRecord(index, kSeverityError, "failed to write to file " + Utf8(path));
        return false;
    }
    return true;
}

// Runs on the driver's thread before the workers start.
bool RestoreProcessorDownloadFileManager::LoadCandidateListAndRestoreStatusIfNeeded() {
    if (statusLoaded_) {
        return true;
    }
    // The download action already running: an earlier run of the program
    // placed files of this restore.
    const RestoreProcessorAction* action = processor_->Action(kRestoreActionDownloadFiles);
    const bool resumed = action != nullptr && action->state.load() == kRestoreStateActive;
    if (!downloadFileList.LoadCandidateListFile()) {
        return false;
    }
    statusLoaded_ = true;
    if (downloadFileList.Files().empty()) {
        return true;
    }
    if (!InternalLoadV1RestoreStatus()) {
        WriteLogRecord(processor_->logWriterIndex.load(), kSeverityError,
                       "all_files.json exists, but couldn't read it: " +
                           Utf8(downloadFileList.GetListFilePath(kListFileAllFiles)));
    }
    InternalLoadV2Status();
    downloadFileList.RecalculateProgressCounters();
    if (resumed) {
        RemoveTemporariesOfAnInterruptedRun();
    }
    // Files whose chunks were all staged before the restart are put in place
    // now; those whose staged data is gone are downloaded again.
    PlaceFinishedFiles();
    return true;
}

// A run killed while it wrote files left their temporaries beside their
// destinations; none of those files is recorded as moved. Each file not
// moved has its own temporary name, so what is there under it is this
// restore's and goes, before any worker writes again.
void RestoreProcessorDownloadFileManager::RemoveTemporariesOfAnInterruptedRun() {
    std::lock_guard<std::recursive_mutex> listLock(downloadFileList.Lock());
    size_t removed = 0;
    for (RestoreProcessorDownloadFileInfo* file : downloadFileList.Files()) {
        if (processor_->deleteRequested.load()) {
            break;
        }
        if (!file->moved && !file->placing && file->RemoveLeftTemporary()) {
            ++removed;
        }
    }
    if (removed != 0) {
        WriteLogRecord(processor_->logWriterIndex.load(), kSeverityInfo,
                       MakeMessage("removed", removed, "temporary files that an interrupted run left"));
    }
}

// The files are moved without a sync each; the file systems they were moved
// to are synced once at the end, before any progress record names them as
// moved.
void RestoreProcessorDownloadFileManager::PlaceFinishedFiles(
    const std::vector<RestoreProcessorDownloadFileInfo*>* files) {
    std::lock_guard<std::recursive_mutex> listLock(downloadFileList.Lock());
    std::vector<std::u16string> destinations;
    std::vector<RestoreProcessorDownloadFileInfo*> placed;
    for (RestoreProcessorDownloadFileInfo* file : files != nullptr ? *files : downloadFileList.Files()) {
        if (processor_->deleteRequested.load()) {
            break;
        }
        if (!file->moved && !file->placing && file->PrepareFileForMoveToFinalDestination() &&
            file->MoveFileToFinalDestination(&destinations)) {
            placed.push_back(file);
        }
    }
    // Only a file whose bytes reached the disk is called moved.
    std::vector<std::u16string> unsynced;
    if (!destinations.empty() && !FileUtils::SyncFileSystemsOf(destinations, &unsynced)) {
        WriteLogRecord(processor_->logWriterIndex.load(), kSeverityError,
                       MakeMessage("failed to push", unsynced.size(), "of", destinations.size(),
                                   "restored files to the disk"));
    }
    const std::set<std::u16string> notOnDisk(unsynced.begin(), unsynced.end());
    for (size_t i = 0; i < placed.size(); ++i) {
        placed[i]->ConfirmMove(notOnDisk.count(destinations[i]) == 0);
    }
    downloadFileList.RecalculateProgressCounters();
}

// "all_files.json", the whole status as an earlier version of the program
// kept it: the files' states, the staging folder and the counters. It is
// only read, never written or removed. The manager's lock is taken only
// by the general and counters readers: the file list's lock is never taken
// under it.
bool RestoreProcessorDownloadFileManager::InternalLoadV1RestoreStatus() {
    const std::u16string path = downloadFileList.GetListFilePath(kListFileAllFiles);
    const int64_t index = processor_->logWriterIndex.load();
    if (path.empty() || !FileUtils::Exists(path)) {
        return true;
    }
    std::string text;
    if (!FileUtils::IsRegularFile(path) || !FileUtils::ReadFile(path, text, index)) {
        return false;
    }
    if (RestoreProcessorMaps::registryStopping.load()) {
        return true;
    }
    json::value root;
    std::string parseError;
    if (!JsonUtils::TryParseWhole(text.c_str(), root, &parseError)) {
        WriteLogRecord(index, kSeverityError, "all_files.json cannot be parsed: " + parseError);
        return false;
    }
    if (!root.is_object()) {
        return false;
    }
    for (const auto& [key, value] : root.as_object()) {
        if (key.find("files") != std::string::npos) {
            downloadFileList.LoadFilesStateFromJson(value);
        } else if (key.find("general") != std::string::npos) {
            LoadGeneralFromJson(value);
        } else if (key.find("counters") != std::string::npos) {
            LoadCountersFromJson(value);
        }
    }
    downloadFileList.RecalculateProgressCounters();
    return true;
}

// The "general" object of "all_files.json": its "stagingFolder". A folder
// that is not this restore's own staging folder is not taken: the chunks
// placed there are read back and moved as the restore's files.
void RestoreProcessorDownloadFileManager::LoadGeneralFromJson(const json::value& object) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!object.is_object()) {
        return;
    }
    for (const auto& [key, value] : object.as_object()) {
        if (key != "stagingFolder") {
            continue;
        }
        const std::u16string folder = value.is_string() ? StringUtils::Utf8ToWide(value.as_string()) : std::u16string();
        if (!stagingFolder_.empty() && folder != stagingFolder_) {
            WriteLogRecord(processor_->logWriterIndex.load(), kSeverityWarning,
                           "all_files.json names another staging folder, kept " + Utf8(stagingFolder_) +
                               ": " + Utf8(folder));
            continue;
        }
        stagingFolder_ = folder;
    }
}

void RestoreProcessorDownloadFileManager::InternalLoadV2Status() {
    const std::u16string path = ProgressFilePath();
    const int64_t index = processor_->logWriterIndex.load();
    std::string text;
    if (path.empty() || !FileUtils::IsRegularFile(path) || !FileUtils::ReadFile(path, text, index)) {
        return;
    }
    size_t offset = 0;
    while (offset < text.size()) {
        size_t end = text.find('\f', offset);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string record = text.substr(offset, end - offset);
        const size_t recordOffset = offset;
        offset = end + 1;
        const size_t first = record.find_first_not_of('\n');
        if (first == std::string::npos) {
            continue;
        }
        record = record.substr(first, record.find_last_not_of('\n') - first + 1);
        // A record cut short by a kill is left out; the files it named are
        // downloaded again.
        json::value value;
        std::string parseError;
        if (!JsonUtils::TryParseWhole(record.c_str(), value, &parseError)) {
            WriteLogRecord(index, kSeverityError,
                           "Couldn't parse V2 restore file section, offset" + std::to_string(recordOffset) +
                               ", filepath" + Utf8(path) + ", error:" + parseError);
            continue;
        }
        downloadFileList.LoadFilesStateFromJson(value);
    }
}

void RestoreProcessorDownloadFileManager::SaveCountersToJson(json::value& object) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    json::value::object_t members;
    RestoreProcessorProgressInfo& progress = processor_->progressInfo;
    const std::pair<const char*, RestoreProcessorProgressInfoFileElementCounter*> groups[] = {
        {"files", &progress.files}, {"bytes", &progress.bytes}, {"fileChunks", &progress.fileChunks}};
    int position = 1;
    for (const auto& [name, group] : groups) {
        json::value value(json::value::object_t{});
        group->SerializeToJson(value);
        members[JsonUtils::MakeOrderedKey(position++, name)] = value;
    }
    object = json::value(std::move(members));
}

void RestoreProcessorDownloadFileManager::LoadCountersFromJson(const json::value& object) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!object.is_object()) {
        return;
    }
    RestoreProcessorProgressInfo& progress = processor_->progressInfo;
    for (const auto& [key, value] : object.as_object()) {
        if (key.find("fileChunks") != std::string::npos) {
            progress.fileChunks.DeserializeFromJson(value);
        } else if (key.find("files") != std::string::npos) {
            progress.files.DeserializeFromJson(value);
        } else if (key.find("bytes") != std::string::npos) {
            progress.bytes.DeserializeFromJson(value);
        }
    }
}

// ---- The download step -------------------------------------------------------------------------

void RestoreProcessorDownloadFileManager::PerformDownloadFilesStep(bool* changed) {
    if (changed != nullptr) {
        *changed = false;
    }
    RestoreProcessorAction* action = processor_->Action(kRestoreActionDownloadFiles);
    if (IsFinalRestoreState(processor_->restoreState.load()) ||
        processor_->currentAction.load() != kRestoreActionDownloadFiles || action == nullptr) {
        return;
    }
    // A worker asked for the end (the vault refused the restore, or kept
    // failing): it ends here, on the restore's own thread, its workers
    // stopped first. A restore whose every file arrived meanwhile ends as
    // such below.
    RestoreProcessorError ended;
    if (TakeRequestedEnd(&ended)) {
        uint64_t total = 0;
        uint64_t succeeded = 0;
        uint64_t failed = 0;
        uint64_t pending = 0;
        const bool whole = downloadFileList.IsLoaded() &&
                           downloadFileList.CountFilesToDownload(&total, &succeeded, &failed, &pending) == 0 &&
                           succeeded == total && failed == 0 && pending == 0;
        if (!whole) {
            processor_->UpdateAction(kRestoreActionDownloadFiles, kRestoreStateCompletedFailed, &ended);
            if (changed != nullptr) {
                *changed = true;
            }
            return;
        }
    }
    bool loadedNow = false;
    const int32_t recordState = action->state.load();
    if (recordState == kRestoreStateIdle || recordState == kRestoreStateActive) {
        if (!downloadFileList.IsLoaded()) {
            if (!LoadCandidateListAndRestoreStatusIfNeeded()) {
                // Only a candidate list that was read may end the restore
                // successfully: one that cannot be read fails it.
                RestoreProcessorError error;
                error.Set(kErrorFileSystem, ENOENT, std::strerror(ENOENT),
                          Utf8(downloadFileList.GetListFilePath(kListFileCandidateList)).c_str());
                processor_->UpdateAction(kRestoreActionDownloadFiles, kRestoreStateCompletedFailed, &error);
                if (changed != nullptr) {
                    *changed = true;
                }
                return;
            }
            loadedNow = true;
            if (downloadFileList.Files().empty()) {
                RestoreProcessorError none;
                processor_->UpdateAction(kRestoreActionDownloadFiles, kRestoreStateCompletedSuccess, &none);
                if (changed != nullptr) {
                    *changed = true;
                }
                return;
            }
        }
        if (action->state.load() == kRestoreStateIdle) {
            processor_->UpdateAction(kRestoreActionDownloadFiles, kRestoreStateActive, nullptr);
            if (changed != nullptr) {
                *changed = true;
            }
        }
    }
    if (processor_->GetPauseStatus() != kPauseNone) {
        action->paused = true;
        return;
    }
    action->paused = false;
    if (processor_->threadPool.DesiredThreadCount() == 0 || loadedNow) {
        processor_->threadPool.Start(downloadFileList.filesTotals.GetValue(kCounterSelected),
                                     downloadFileList.fileChunksTotals.GetValue(kCounterSelected),
                                     downloadFileList.bytesTotals.GetValue(kCounterSelected));
    }
    const RestoreProcessorSessionInfo& session = processor_->sessionInfo;
    if ((session.has_private_encryption && session.privateEncryptionKey.IsEmpty()) ||
        !session.token.IsAuthenticated()) {
        return;
    }
    bool allDone = false;
    const bool poolChanged = processor_->threadPool.TakeChanged(&allDone);
    if (changed != nullptr) {
        *changed = poolChanged;
    }
    if (allDone) {
        // A restore that could not bring back every file it was asked for
        // has not succeeded: it ends failed, saying how many (the skipped
        // files' list names them).
        downloadFileList.RecalculateProgressCounters();
        RestoreProcessorError outcome;
        // A file given up is counted once, skipped or unavailable or both.
        uint64_t total = 0;
        uint64_t succeeded = 0;
        uint64_t failed = 0;
        uint64_t pending = 0;
        downloadFileList.CountFilesToDownload(&total, &succeeded, &failed, &pending);
        const int64_t givenUp = static_cast<int64_t>(failed);
        if (givenUp > 0) {
            const std::string description =
                std::to_string(givenUp) + " of " + std::to_string(total) + " files could not be restored";
            outcome.Set(kErrorFileSystem, ENOENT, description.c_str(), nullptr);
        }
        processor_->UpdateAction(kRestoreActionDownloadFiles,
                                 givenUp > 0 ? kRestoreStateCompletedFailed : kRestoreStateCompletedSuccess, &outcome);
        if (changed != nullptr) {
            *changed = true;
        }
    }
}

// A reply is taken in under the list's lock in one go: its chunks' states,
// the staging of chunks of files of several chunks, and the return of what
// it left unresolved, so that no other worker sees its files half staged or
// sends them back for a retry in between. The files of one chunk it
// completed are then written without the lock, each marked placing so that
// no one else touches it, side by side with the other workers, and handed to
// the commit (below), which syncs them, applies the outcomes and appends the
// progress record. A restore killed before that record is written downloads
// the reply's files again.
void RestoreProcessorDownloadFileManager::ApplyDownloadReply(const ResponseApiDownloadR5FilesFromVault& reply,
                                                             bool dropReplyFiles) {
    std::vector<RestoreProcessorDirectPlacement> placements;
    std::set<std::string> fguids;
    bool unsettled = false;  // the reply failed chunks or left some unresolved
    {
        std::lock_guard<std::recursive_mutex> listLock(downloadFileList.Lock());
        const bool unavailable = UpdateUnavailableFileChunks(reply);
        std::vector<RestoreProcessorDownloadFileChunkInfo*> direct;
        const uint64_t placed = MoveDownloadedFilesToRestoreStagingArea(reply, &direct);
        const size_t unresolved = downloadFileList.ReturnUnresolvedChunks(reply.requestedChunks);
        if (!unavailable && placed == 0 && unresolved == 0) {
            return;
        }
        unsettled = unavailable || unresolved != 0;
        for (const auto& returned : reply.returnedChunks) {
            fguids.insert(returned->fguid);
        }
        for (const RestoreProcessorDownloadFileChunkInfo& chunk : reply.requestedChunks) {
            fguids.insert(chunk.FieldText(kChunkFieldFguid));
        }
        // Files of several chunks the reply completed are joined from the
        // staging area as before.
        std::vector<RestoreProcessorDownloadFileInfo*> staged;
        for (const std::string& fguid : fguids) {
            for (RestoreProcessorDownloadFileInfo* file : downloadFileList.FilesOfFguid(fguid)) {
                if (!file->moved && !file->placing && file->fileChunks.size() > 1) {
                    staged.push_back(file);
                }
            }
        }
        std::sort(staged.begin(), staged.end());
        staged.erase(std::unique(staged.begin(), staged.end()), staged.end());
        if (!staged.empty()) {
            PlaceFinishedFiles(&staged);
        }
        placements.reserve(direct.size());
        for (RestoreProcessorDownloadFileChunkInfo* chunk : direct) {
            RestoreProcessorDirectPlacement plan;
            const std::string object = chunk->FieldText(kChunkFieldFguid) + ".dat";
            if (chunk->file->PlanDirectPlacement(
                    FileUtils::CombinePath(reply.extractFolder, StringUtils::Utf8ToWide(object)), &plan)) {
                plan.entryName = object;
                plan.inArchive = reply.objectsLeftInArchive.count(object) != 0;
                placements.push_back(std::move(plan));
            }
        }
    }
    // Each object is streamed once (in passes of a few files) to every file
    // of one chunk that has it, from the reply's folder or, in its order,
    // from the reply's archive.
    std::map<std::u16string, std::vector<RestoreProcessorDirectPlacement*>> fromFolder;
    std::unordered_map<std::string, std::vector<RestoreProcessorDirectPlacement*>> fromArchive;
    uint64_t largest = 0;
    for (RestoreProcessorDirectPlacement& plan : placements) {
        if (plan.inArchive) {
            fromArchive[plan.entryName].push_back(&plan);
            largest = std::max(largest, plan.size);
        } else {
            fromFolder[plan.source].push_back(&plan);
        }
    }
    for (const auto& [source, plans] : fromFolder) {
        if (processor_->deleteRequested.load()) {
            break;
        }
        PlaceObjectFromFile(source, plans);
    }
    if (!fromArchive.empty() && !processor_->deleteRequested.load()) {
        ZipUtils::ReadEntries(
            Utf8(reply.replyArchivePath), largest,
            [&](const std::string& name) { return fromArchive.count(name) != 0; },
            [&](const std::string& name, ZipEntryReader& entry) {
                if (!processor_->deleteRequested.load()) {
                    PlaceObject(
                        fromArchive[name],
                        [&](char* buffer, size_t capacity, size_t* got) { return entry.Read(buffer, capacity, got); },
                        [&] { return entry.Rewind(); });
                }
            },
            processor_->logWriterIndex.load());
        for (auto& [name, plans] : fromArchive) {
            for (RestoreProcessorDirectPlacement* plan : plans) {
                if (plan->outcome == RestoreProcessorDirectPlacement::kNotDone && !processor_->deleteRequested.load()) {
                    plan->outcome = RestoreProcessorDirectPlacement::kRetry;
                    plan->reason = "misses its chunk " + plan->chunkName;
                }
            }
        }
    }
    // The file systems are synced through the folders written to: files of
    // one folder are on one file system.
    std::set<std::u16string> folders;
    size_t written = 0;
    for (const RestoreProcessorDirectPlacement& plan : placements) {
        if (plan.outcome == RestoreProcessorDirectPlacement::kPlaced) {
            std::u16string folder;
            std::u16string name;
            FileUtils::SplitPath(plan.destination, &folder, &name);
            folders.insert(folder);
            ++written;
        }
    }
    // The reply's archive and the objects taken out of it are done with
    // (what files of several chunks need was staged above): removed before
    // the sync, so that it does not write them to the disk first.
    if (dropReplyFiles) {
        FileUtils::DelFile(reply.replyArchivePath, -1);
        FileUtils::RemDir(reply.extractFolder, -1);
    }
    PendingCommit commit;
    commit.placements = std::move(placements);
    commit.fguids = std::move(fguids);
    commit.folders = std::move(folders);
    commit.written = written;
    commit.unsettled = unsettled;
    Commit(std::move(commit));
}

// What the workers wrote is synced to the disk, and only then named in the
// progress record: a file the record calls moved is there after a crash of
// the computer. One worker at a time commits, for everything the others
// handed in meanwhile: they go on downloading instead of waiting for the
// disk. A file waiting for its commit is still placing, so the restore
// does not end before it is committed.
void RestoreProcessorDownloadFileManager::Commit(PendingCommit commit) {
    {
        std::lock_guard<std::mutex> guard(commitMutex_);
        commits_.push_back(std::move(commit));
        if (committing_) {
            return;
        }
        committing_ = true;
    }
    for (;;) {
        std::vector<PendingCommit> batch;
        {
            std::lock_guard<std::mutex> guard(commitMutex_);
            if (commits_.empty()) {
                committing_ = false;
                return;
            }
            batch.swap(commits_);
        }
        std::set<std::u16string> folders;
        std::set<std::string> fguids;
        size_t written = 0;
        bool unsettled = false;
        for (PendingCommit& pending : batch) {
            folders.insert(pending.folders.begin(), pending.folders.end());
            fguids.insert(pending.fguids.begin(), pending.fguids.end());
            written += pending.written;
            unsettled = unsettled || pending.unsettled;
        }
        // A file whose folder could not be synced is not called moved: it is
        // downloaded and placed again (or, its retries used up, skipped).
        std::vector<std::u16string> unsynced;
        if (!folders.empty() &&
            !FileUtils::SyncFileSystemsOf(std::vector<std::u16string>(folders.begin(), folders.end()), &unsynced)) {
            WriteLogRecord(processor_->logWriterIndex.load(), kSeverityError,
                           MakeMessage("failed to push", written, "restored files to the disk, in",
                                       unsynced.size(), "folders"));
        }
        const std::set<std::u16string> notOnDisk(unsynced.begin(), unsynced.end());
        std::unique_lock<std::recursive_mutex> listLock(downloadFileList.Lock());
        const uint64_t skipsBefore = downloadFileList.skips.load();
        for (PendingCommit& pending : batch) {
            for (RestoreProcessorDirectPlacement& plan : pending.placements) {
                if (plan.outcome == RestoreProcessorDirectPlacement::kPlaced && !notOnDisk.empty()) {
                    std::u16string folder;
                    std::u16string name;
                    FileUtils::SplitPath(plan.destination, &folder, &name);
                    if (notOnDisk.count(folder) != 0) {
                        plan.outcome = RestoreProcessorDirectPlacement::kRetry;
                        plan.reason = "could not be pushed to the disk";
                        unsettled = true;
                    }
                }
                plan.file->ApplyDirectPlacement(plan);
            }
        }
        // The totals walk every file: after each commit that gave up on a
        // file, otherwise at most a few times a second (the end of the
        // download step counts them again before it reads them).
        const int64_t now = TimeUtils::MonotonicTicks();
        if (downloadFileList.skips.load() != skipsBefore || unsettled ||
            now - countersRecountedTicks_ >= kRecountTicks) {
            downloadFileList.RecalculateProgressCounters();
            countersRecountedTicks_ = now;
        }
        InternalSaveRestoreStatusChanges(fguids, &listLock);
    }
}

namespace {

// A vault that keeps failing (the same request answered with an error, or
// not at all) ends the restore after this many requests in a row spread
// over at least this long, so that a short outage is ridden out.
constexpr int kMostFailedVaultRequests = 10;
constexpr int64_t kFailedVaultRequestsSeconds = 60;
constexpr int64_t kTicksPerSecond = 10000000;

}  // namespace

bool RestoreProcessorDownloadFileManager::GiveUpOnLastingVaultFailure(const RestoreProcessorError& error,
                                                                       int32_t code) {
    {
        std::lock_guard<std::mutex> guard(vaultFailuresMutex_);
        const int64_t now = TimeUtils::MonotonicTicks();
        if (failedVaultRequests_++ == 0) {
            firstFailedVaultTicks_ = now;
        }
        if (failedVaultRequests_ < kMostFailedVaultRequests ||
            now - firstFailedVaultTicks_ < kFailedVaultRequestsSeconds * kTicksPerSecond) {
            return false;
        }
    }
    // The error says that the failure lasted, and what it was.
    RestoreProcessorError outcome;
    if (error.kind == kErrorNone) {
        const std::string why = std::string("the vault download kept failing: ") +
                                (code > 100 ? GetResultCodeText(code) : GetCurlResultText(code));
        outcome.Set(code >= 200 && code < kResultUnused ? kErrorHttpResponse : kErrorNetwork, code, why.c_str(),
                    nullptr);
    } else {
        const std::string why = "the vault download kept failing: " + error.description;
        outcome.Set(error.kind, error.code, why.c_str(), error.param.c_str());
    }
    WriteLogRecord(processor_->logWriterIndex.load(), kSeverityError,
                   "vault downloads failed " + std::to_string(kMostFailedVaultRequests) +
                       " times in a row, giving up: " + outcome.ToString());
    RequestEnd(outcome);
    return true;
}

void RestoreProcessorDownloadFileManager::RequestEnd(const RestoreProcessorError& error) {
    std::lock_guard<std::mutex> guard(endMutex_);
    if (endRequested_) {
        return;
    }
    endRequested_ = true;
    endError_ = error;
}

bool RestoreProcessorDownloadFileManager::IsEndRequested() {
    std::lock_guard<std::mutex> guard(endMutex_);
    return endRequested_;
}

bool RestoreProcessorDownloadFileManager::TakeRequestedEnd(RestoreProcessorError* error) {
    std::lock_guard<std::mutex> guard(endMutex_);
    if (!endRequested_) {
        return false;
    }
    *error = endError_;
    return true;
}

// A vault request answered 401: the server does not know the session the
// request went with. A request that went with an older token than the
// restore holds now changes nothing; a token the account signed in with
// since is taken; otherwise the restore waits, without a token and sending
// nothing, until the account signs in again (see kSessionWaitingForSignIn).
void RestoreProcessorDownloadFileManager::OnSessionRefused(const std::string& token) {
    RestoreProcessorSessionInfo& session = processor_->sessionInfo;
    std::lock_guard<std::mutex> guard(sessionMutex_);
    if (!session.token.Refuse(token)) {
        return;
    }
    std::string signedInAccount;
    std::string signedInToken;
    if (ApiContext* context = ApiContext::FindInstance()) {
        context->session.CopySignedIn(&signedInAccount, &signedInToken);
    }
    if (session.accountId != signedInAccount || !session.token.Adopt(signedInToken)) {
        WriteLogRecord(processor_->logWriterIndex.load(), kSeverityWarning,
                       "the server no longer knows the session: the restore waits for the account to sign in again");
        processor_->sessionRenewal = kSessionWaitingForSignIn;
    }
    std::fill(signedInToken.begin(), signedInToken.end(), '\0');
    processor_->SaveRestoreInfo();
}

bool RestoreProcessorDownloadFileManager::PerformDownloadFilesBatch(uint32_t threadId, bool* changed,
                                                                    bool* allDone) {
    RestoreProcessorThreadPool& pool = processor_->threadPool;
    RestoreProcessorSessionInfo& session = processor_->sessionInfo;
    if (!pool.IsWorkerReady(threadId)) {
        return false;
    }
    if ((session.has_private_encryption && session.privateEncryptionKey.IsEmpty()) ||
        !session.token.IsAuthenticated() || pool.IsStopRequested() || processor_->deleteRequested.load() ||
        IsEndRequested()) {
        return false;
    }
    if (!pool.TryMarkBusy(threadId)) {
        return false;
    }
    if (processor_->deleteRequested.load()) {
        pool.SetWorkerBusy(threadId, false);
        return false;
    }
    const int64_t index = processor_->logWriterIndex.load();
    int64_t chunksPerRequest = 0;
    bool keepTemp = false;
    {
        auto lock = processor_->restoreConfig.Lock();
        chunksPerRequest = processor_->restoreConfig.GetDownloadBatchSizeLimit();
        keepTemp = processor_->restoreConfig.GetDownloadFilesSettings().keepTempDownloadFolders;
    }
    uint64_t total = 0;
    uint64_t succeeded = 0;
    uint64_t failed = 0;
    uint64_t pending = 0;
    bool counts = false;
    auto finished = [&]() {
        return downloadFileList.CountFilesToDownload(&total, &succeeded, &failed, &pending) == 0 &&
               succeeded + failed == total && pending == 0;
    };
    if (downloadFileList.CountFilesToDownload(&total, &succeeded, &failed, &pending) != 0) {
        ResponseApiDownloadR5FilesFromVault reply(index);
        // Objects that no file of several chunks shares are placed straight
        // from the archive, never written out on their own.
        reply.leaveInArchive = [this](const std::string& name) {
            constexpr char kObjectSuffix[] = ".dat";
            const size_t stem = name.size() - (sizeof kObjectSuffix - 1);
            return name.size() > sizeof kObjectSuffix - 1 && name.compare(stem, std::string::npos, kObjectSuffix) == 0 &&
                   !downloadFileList.FguidNeedsStaging(name.substr(0, stem));
        };
        const int32_t code = BackendApi::RequestR5DownloadFilesFromVault(
            processor_, static_cast<uint64_t>(chunksPerRequest), &processor_->progressInfo, &reply);
        if (code == 0 || code == kResultNoChunkDue) {
            std::lock_guard<std::mutex> guard(vaultFailuresMutex_);
            failedVaultRequests_ = 0;
        }
        if (code == 0 || reply.damaged) {
            session.token.MarkAccepted(reply.sentToken);
        }
        if (code == 0) {
            if (!processor_->deleteRequested.load()) {
                ApplyDownloadReply(reply, !keepTemp);
            }
            if (!keepTemp) {
                FileUtils::DelFile(reply.replyArchivePath, -1);
                FileUtils::RemDir(reply.extractFolder, -1);
            }
            counts = true;
        } else if (reply.damaged) {
            // Its chunks count a retry each; those whose retries are used up
            // give their files up, named in the skipped files.
            std::set<std::string> fguids;
            for (const RestoreProcessorDownloadFileChunkInfo& chunk : reply.requestedChunks) {
                fguids.insert(chunk.FieldText(kChunkFieldFguid));
            }
            std::unique_lock<std::recursive_mutex> listLock(downloadFileList.Lock());
            if (downloadFileList.ReturnChunksOfDamagedReply(reply.requestedChunks) != 0) {
                downloadFileList.RecalculateProgressCounters();
                InternalSaveRestoreStatusChanges(fguids, &listLock);
            }
            if (listLock.owns_lock()) {
                listLock.unlock();
            }
            if (!keepTemp) {
                FileUtils::DelFile(reply.replyArchivePath, -1);
                FileUtils::RemDir(reply.extractFolder, -1);
            }
            counts = true;
        } else if (code == kResultNoChunkDue) {
            // Files whose chunks all arrived in another worker's batch may
            // still wait for their move.
            PlaceFinishedFiles();
            counts = true;
        } else if (code == 401) {
            OnSessionRefused(reply.sentToken);
        } else if (code == 403) {
            // The vault refuses the restore: no worker sends again, and the
            // restore ends on its own thread.
            session.token.Forget();
            RestoreProcessorError refused = reply.error;
            if (refused.kind == kErrorNone) {
                refused.Set(kErrorHttpResponse, code, "the vault refused the restore", nullptr);
            }
            RequestEnd(refused);
            *changed = true;
        } else if (GiveUpOnLastingVaultFailure(reply.error, code)) {
            *changed = true;
        }
        if (finished()) {
            *allDone = true;
            *changed = true;
            counts = true;
        }
    } else {
        *allDone = succeeded + failed == total && pending == 0;
        *changed = true;
        counts = true;
    }
    pool.SetWorkerBusy(threadId, false);
    if (*allDone && pool.RequestStop()) {
        pool.PostMsg(kThreadMsgExit, nullptr);
    }
    if (counts) {
        WriteLogRecord(index, kSeverityTrace, "download batch done");
    }
    return counts;
}

}  // namespace restapipp
