// The candidate list's hunk downloads and their manager.
#include "restore_processor/restoreprocessordownloadhunks.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/backendapi.h"
#include "qvclock.h"
#include "qvfs.h"
#include "qvwinerror.h"
#include "restore_processor/restoreprocessor.h"
#include "utils/fileutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"
#include "utils/ziputils.h"

namespace restapipp {

// ---- One hunk ----------------------------------------------------------------------------------

namespace {

// The context is the hunk that StartDownload registered. It stays valid here because the hunk's
// destructor waits until Notify, or the retry armed from it, has cleared started.
void OnHunkTransferEnded(const CallCompletedArgs& args) {
    auto* hunk = static_cast<RestoreProcessorDownloadHunk*>(args.context);
    if (hunk != nullptr) {
        hunk->Notify(args.errorKind, args.errorCode, args.errorDescription, args.errorParam);
    }
}

}  // namespace

RestoreProcessorDownloadHunk::RestoreProcessorDownloadHunk(int32_t hunkNumber, std::string hunkUrl,
                                                           uint64_t hunkBytes,
                                                           RestoreProcessor* processor)
    : number(hunkNumber),
      url(std::move(hunkUrl)),
      sizeBytes(hunkBytes),
      restoreProcessor(processor) {}

// Only started counts, not state: a hunk that waits between two tries is still active but has no
// transfer, so it is destroyed at once. The wait has no upper limit, so destroy hunks outside the
// manager's lock, as Shutdown and CreateHunkDownloads do.
RestoreProcessorDownloadHunk::~RestoreProcessorDownloadHunk() {
    // The transfer calls back into this record: wait until it has ended.
    while (started.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Doubles the wait for each refusal after the first. For refusedTries = 4 the loop runs three
// times: 1000, 2000, 4000, 8000 ms. The value stops at 16000 from the 5th refusal on, so a large
// count cannot overflow it, and a count of 0 or less gives the first wait.
int64_t RestoreProcessorDownloadHunk::LocalRetryDelayMillis(int32_t refusedTries) {
    constexpr int64_t kFirstWaitMillis = 1000;
    constexpr int64_t kLongestWaitMillis = 16000;
    int64_t wait = kFirstWaitMillis;
    for (int32_t tries = 1; tries < refusedTries && wait < kLongestWaitMillis; ++tries) {
        wait *= 2;
    }
    // With the present constants the doubling lands exactly on 16000. The cap matters once the
    // longest wait is no longer the first wait times a power of two.
    return std::min(wait, kLongestWaitMillis);
}

// The name depends only on the number, so each try of a hunk, and a new record made for the same
// number, writes to the same file: hunk 7 goes to "7" in the hunks folder.
std::u16string RestoreProcessorDownloadHunk::LocalPath() const {
    return FileUtils::CombinePath(restoreProcessor->hunkManager.hunksFolder,
                                  StringUtils::Utf8ToWide(std::to_string(number)));
}

bool RestoreProcessorDownloadHunk::StartDownload(bool restart) {
    const int64_t index = restoreProcessor->logWriterIndex.load();
    WriteLogRecord(index, kSeverityDebug, "entered");
    // A hunk that waits for a retry keeps the active state, which is why the retry paths must pass
    // restart = true to get past this test.
    if (!restart && state.load() != kRestoreStateIdle) {
        WriteLogRecord(index, kSeverityWarning, "exited, returned failure");
        return false;
    }
    // The exchange claims the transfer: of two callers at the same time, one starts it and the
    // other returns true. From here on the destructor waits, so each way a transfer can end must
    // clear started.
    if (started.exchange(true)) {
        WriteLogRecord(index, kSeverityWarning, "exited, returned success");
        return true;
    }
    state.exchange(kRestoreStateActive);
    // The transfer object is reused for each try. Without clearing it first, the callback of the
    // try before would still be registered next to the new one.
    transfer.ClearCallbacks();
    transfer.RegisterCallback(&OnHunkTransferEnded, this);
    transfer.logWriterIndex = index;
    RequestOptions options = RequestOptions::Defaults();
    const int32_t code =
        BackendApi::RequestHttpDownloadFile(&options, url.c_str(), LocalPath(), &transfer);
    if (code != 0) {
        // Refused before it ran (no callback will come).
        RestoreProcessorError refused;
        refused.Set(kErrorNetwork, code, "the hunk download could not start", url.c_str());
        {
            // The error is stored before the state turns to failed, so that whoever sees the
            // failed state also finds its error. Notify keeps the same order.
            std::lock_guard<std::mutex> lock(errorMutex);
            error = refused;
        }
        state.exchange(kRestoreStateCompletedFailed);
        started = false;
        ReportIfAllEnded();
        return false;
    }
    WriteLogRecord(index, kSeverityDebug, "exited, returned success");
    return true;
}

void RestoreProcessorDownloadHunk::ReportIfAllEnded() {
    // A hunk the manager no longer holds (its downloads were dropped at
    // shutdown or made anew) finds no downloads, which is no outcome: the
    // restore's state is left to the downloads that replaced it.
    RestoreProcessorError first;
    const int32_t overall = restoreProcessor->GetHunksDownloadState(&first);
    if (IsFinalRestoreState(overall)) {
        restoreProcessor->DownloadHunksCompleted(overall, first);
    }
}

// Runs once for each transfer that ended, and has four ways out: shutdown, a wait after a disk
// refusal, an armed retry, or a final state. Once started is cleared the destructor may finish on
// another thread, so after that point only local variables may be used.
void RestoreProcessorDownloadHunk::Notify(int32_t kind, int32_t code, const char* description,
                                          const char* param) {
    // During shutdown the outcome is dropped. Clearing started is all that the waiting destructor
    // needs.
    if (restoreProcessor->hunkManager.IsShuttingDown()) {
        started = false;
        return;
    }
    const int64_t index = restoreProcessor->logWriterIndex.load();
    WriteLogRecord(index, kSeverityDebug, "entered");
    localRetryDue = false;
    RestoreProcessorError outcome;
    outcome.Set(kind, code, description, param);
    const std::string path = StringUtils::WideToUtf8(LocalPath());
    // A download that arrived is measured: a hunk shorter or longer than the
    // hunk table says (none at all: its empty body was not kept) is no hunk,
    // and the transfer is tried again. A hunk file the disk would not show
    // is no short download.
    bool diskRefused = false;
    // A failed write reaches this point as a network error. It is turned into a file system error
    // here so that it takes the disk route below instead of the data centre's retry.
    if (outcome.kind == kErrorNetwork && outcome.code == CURLE_WRITE_ERROR) {
        outcome.Set(kErrorFileSystem, CURLE_WRITE_ERROR, "the hunk file could not be written",
                    path.c_str());
        diskRefused = true;
    } else if (outcome.kind == kErrorNone) {
        QvHostFileFacts facts;
        if (QvFileSystem::Current()->GetFacts(path, &facts) && !facts.isDirectory) {
            // For example, with 5000 bytes in the hunk table and 4096 on disk, the outcome becomes
            // a network error with "4096" as its parameter.
            if (static_cast<uint64_t>(facts.sizeInBytes) != sizeBytes) {
                outcome.Set(kErrorNetwork, 18, "the hunk arrived with a wrong size",
                            std::to_string(facts.sizeInBytes).c_str());
            }
        } else {
            // The last error is read only when GetFacts failed. A directory in the hunk's place
            // was looked at without an error, so it gets 0 and is handled as a disk refusal.
            const uint32_t lookError = facts.isDirectory ? 0 : QvFileSystem::LastError();
            if (lookError == ERROR_FILE_NOT_FOUND || lookError == ERROR_PATH_NOT_FOUND) {
                outcome.Set(kErrorNetwork, 18, "the hunk arrived with a wrong size", "-1");
            } else {
                outcome.Set(kErrorFileSystem, static_cast<int32_t>(lookError),
                            "the hunk file could not be looked at", path.c_str());
                diskRefused = true;
            }
        }
    }
    // The disk refused the hunk file (the transfer could not create or write
    // it, or it cannot be looked at): no fault of the data centre, and no
    // reason to wait for its retry interval. The hunk is tried again after a
    // wait that grows with each refusal; when the disk keeps refusing, the
    // restore ends with the file system error.
    if (diskRefused) {
        // Counts this refusal too, so the first one gives 1. A try that ends in another way does
        // not set the count back: refusals add up over the life of the record.
        const int32_t failures = localFailures.fetch_add(1) + 1;
        {
            std::lock_guard<std::mutex> lock(errorMutex);
            error = outcome;
        }
        // With six tries in all, refusals 1 to 5 lead to another try and the 6th is final. Another
        // try is also pointless once the hunks as a whole are no longer active, for example
        // because another hunk failed for good.
        if (failures < kMostLocalTries &&
            restoreProcessor->GetHunksDownloadState(nullptr) == kRestoreStateActive) {
            const int64_t wait = LocalRetryDelayMillis(failures);
            // RetryRefusedHunkFiles reads these fields from its own thread, so their order
            // matters: the time is set before the flag that makes it count, and started is cleared
            // last, because until then the hunk is not picked up.
            localRetryAtMillis = qvhost::GetClock()->MonotonicMilliseconds() + wait;
            localRetryDue = true;
            started = false;
            WriteLogRecord(index, kSeverityWarning,
                           "exited" + outcome.ToString() + ", try " + std::to_string(failures + 1) +
                               " of " + std::to_string(kMostLocalTries) + " follows in " +
                               std::to_string(wait / 1000) + " s");
            return;
        }
        // The state must be final before the report, which looks at the states of the hunks.
        // started stays set until the report is done, so that this record cannot be destroyed
        // while it is still in use.
        state.exchange(kRestoreStateCompletedFailed);
        ReportIfAllEnded();
        started = false;
        WriteLogRecord(index, kSeverityError, "exited" + outcome.ToString());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(errorMutex);
        error = outcome;
    }
    int32_t newState = kRestoreStateCompletedSuccess;
    if (outcome.kind != kErrorNone) {
        // This hunk still counts as active itself, so the test fails only if another hunk failed
        // or the manager no longer holds these downloads. In both cases no retry is armed.
        if (restoreProcessor->GetHunksDownloadState(nullptr) == kRestoreStateActive &&
            outcome.IsRetryable() && restoreProcessor->ArmHunkRetry(this)) {
            // The armed retry has already ended this transfer, so a restart may be running by now.
            // The hunk's state and started must not be touched here.
            WriteLogRecord(index, kSeverityWarning, "exited" + outcome.ToString());
            return;
        }
        newState = kRestoreStateCompletedFailed;
    }
    state.exchange(newState);
    ReportIfAllEnded();
    started = false;
    WriteLogRecord(index, kSeverityDebug, "exited" + outcome.ToString());
}

// ---- Hunk manager ------------------------------------------------------------------------------

void RestoreProcessorDownloadHunkManager::Shutdown() {
    // Set before the wait, so that transfers ending during it take the short way out of Notify and
    // report nothing to a restore that is about to go.
    closing_ = true;
    std::vector<std::unique_ptr<RestoreProcessorDownloadHunk>> old;
    {
        std::lock_guard<std::recursive_mutex> lock(hunksLock_);
        // The records are taken out under the lock but destroyed after it is released. Otherwise
        // each state query would be blocked until the last transfer had ended.
        old.swap(hunkDownloads_);
    }
    old.clear();  // waits for their transfers
}

int32_t RestoreProcessorDownloadHunkManager::GetHunksDownloadState(RestoreProcessorError* error) {
    std::lock_guard<std::recursive_mutex> lock(hunksLock_);
    if (error != nullptr) {
        *error = RestoreProcessorError();
    }
    if (hunkDownloads_.empty()) {
        return kRestoreStateIdle;
    }
    bool active = false;
    for (const auto& hunk : hunkDownloads_) {
        const int32_t state = hunk->state.load();
        // A failure outweighs hunks that are still active: with the states active, failed, active
        // the answer is already failed. The error comes from the lowest failed number, because the
        // downloads are kept in ascending order.
        if (state == kRestoreStateCompletedFailed) {
            if (error != nullptr) {
                std::lock_guard<std::mutex> errorLock(hunk->errorMutex);
                *error = hunk->error;
            }
            return kRestoreStateCompletedFailed;
        }
        active = active || state == kRestoreStateActive;
    }
    return active ? kRestoreStateActive : kRestoreStateCompletedSuccess;
}

// Unlike GetHunksDownloadState, an active hunk outweighs a failed one here: for one failed and one
// active hunk this returns active and the other returns failed. A failure therefore shows only
// when no hunk is active any more, unless the restore itself has ended.
int32_t RestoreProcessorDownloadHunkManager::GetOverallHunkState() {
    const int32_t restore = processor_->restoreState.load();
    if (IsFinalRestoreState(restore)) {
        return restore;
    }
    std::lock_guard<std::recursive_mutex> lock(hunksLock_);
    if (hunkDownloads_.empty()) {
        return kRestoreStateCompletedSuccess;
    }
    bool failed = false;
    for (const auto& hunk : hunkDownloads_) {
        const int32_t state = hunk->state.load();
        if (state == kRestoreStateActive) {
            return kRestoreStateActive;
        }
        failed = failed || state == kRestoreStateCompletedFailed;
    }
    return failed ? kRestoreStateCompletedFailed : kRestoreStateCompletedSuccess;
}

void RestoreProcessorDownloadHunkManager::CreateHunkDownloads(bool startNow) {
    std::vector<std::unique_ptr<RestoreProcessorDownloadHunk>> old;
    {
        std::lock_guard<std::recursive_mutex> lock(hunksLock_);
        // The old downloads are swapped out and the new ones put in under one lock, so other
        // threads see either the old set or the complete new one. Without a hunk table the set
        // stays empty.
        old.swap(hunkDownloads_);
        const auto& table = processor_->candidateListResponse.hunkInfo.data;
        if (table) {
            std::vector<int32_t> numbers;
            for (const auto& [number, hunk] : table->hunks) {
                numbers.push_back(number);
            }
            // Sorting makes the order of the downloads independent of how the table iterates.
            // CreateArchive is later handed the hunks in this order.
            std::sort(numbers.begin(), numbers.end());
            for (int32_t number : numbers) {
                const HunkInfo& hunk = *table->hunks.at(number);
                hunkDownloads_.push_back(std::make_unique<RestoreProcessorDownloadHunk>(
                    number, hunk.url, hunk.sizeBytes, processor_));
            }
        }
    }
    // This has to come before the new transfers start: old and new records with the same number
    // write to the same file. It also has to come after the lock is released, since it may take as
    // long as a transfer.
    old.clear();  // waits for their transfers
    if (startNow) {
        std::vector<RestoreProcessorDownloadHunk*> hunks;
        {
            std::lock_guard<std::recursive_mutex> lock(hunksLock_);
            for (const auto& hunk : hunkDownloads_) {
                hunks.push_back(hunk.get());
            }
        }
        // Started without the lock, since a start that is refused reports to the restore from
        // within StartDownload. The plain pointers require that the downloads are not replaced
        // during this loop.
        for (RestoreProcessorDownloadHunk* hunk : hunks) {
            hunk->StartDownload(false);
        }
    }
}

int32_t RestoreProcessorDownloadHunkManager::UpdateStatus(bool* changed) {
    const int32_t restore = processor_->restoreState.load();
    if (IsFinalRestoreState(restore) ||
        processor_->currentAction.load() != kRestoreActionDownloadHunks) {
        return restore;
    }
    RestoreProcessorAction* last = processor_->GetLastCompletedAction();
    if (last != nullptr && last->action.load() == kRestoreActionGetCandidateListStatus) {
        const auto& table = processor_->candidateListResponse.hunkInfo.data;
        // An empty table is treated like a missing one: without hunks no transfer would ever end,
        // and so nothing would report the end of the action.
        if (table && !table->hunks.empty()) {
            CreateHunkDownloads(true);
        } else {
            processor_->UpdateAction(kRestoreActionDownloadHunks, kRestoreStateCompletedFailed,
                                     nullptr);
            if (changed != nullptr) {
                *changed = false;
            }
        }
    }
    return processor_->restoreState.load();
}

bool RestoreProcessorDownloadHunkManager::RetryHunkDownloads(bool failedOnly) {
    if (!processor_->candidateListResponse.hunkInfo.data) {
        return false;
    }
    // Makes new downloads for the whole table, so hunks that had already arrived are fetched again
    // as well.
    if (!failedOnly) {
        CreateHunkDownloads(true);
        return true;
    }
    std::vector<RestoreProcessorDownloadHunk*> due;
    {
        // A hunk arms the retry and ends its transfer in one step under the
        // retry lock (RestoreProcessor::ArmHunkRetry): every hunk that armed
        // it before this point is restarted now, and the retry is disarmed
        // with them; one that arms it later waits for the next retry.
        std::lock_guard<std::mutex> retryLock(processor_->retryMutex);
        // Locks are taken in the order retryMutex, hunksLock_, errorMutex. Code that needs more
        // than one of them must keep to this order to avoid a deadlock.
        std::lock_guard<std::recursive_mutex> lock(hunksLock_);
        for (const auto& hunk : hunkDownloads_) {
            std::lock_guard<std::mutex> errorLock(hunk->errorMutex);
            // Active but not started means the hunk is between two tries. The stored error then
            // tells whether it may be tried again.
            if (hunk->state.load() == kRestoreStateActive && !hunk->started.load() &&
                hunk->error.kind != kErrorNone && hunk->error.IsRetryable()) {
                due.push_back(hunk.get());
            }
        }
        if (RestoreProcessorAction* hunks = processor_->Action(kRestoreActionDownloadHunks)) {
            hunks->retry.type = 0;
        }
    }
    // Both locks are released by now. A transfer that fails quickly may want to arm the retry
    // again, and retryMutex is not recursive.
    for (RestoreProcessorDownloadHunk* hunk : due) {
        hunk->StartDownload(true);
    }
    return true;
}

int32_t RestoreProcessorDownloadHunkManager::RetryRefusedHunkFiles() {
    std::vector<RestoreProcessorDownloadHunk*> due;
    const int64_t now = qvhost::GetClock()->MonotonicMilliseconds();
    {
        std::lock_guard<std::recursive_mutex> lock(hunksLock_);
        for (const auto& hunk : hunkDownloads_) {
            // The exchange comes last, so a hunk whose time has not come keeps its flag, and of
            // two passes at once only one restarts it. A hunk refused at 50000 ms with a wait of
            // 2000 is skipped until the clock reads 52000.
            if (hunk->state.load() == kRestoreStateActive && !hunk->started.load() &&
                hunk->localRetryDue.load() && now >= hunk->localRetryAtMillis.load() &&
                hunk->localRetryDue.exchange(false)) {
                due.push_back(hunk.get());
            }
        }
    }
    for (RestoreProcessorDownloadHunk* hunk : due) {
        hunk->StartDownload(true);
    }
    return static_cast<int32_t>(due.size());
}

int32_t RestoreProcessorDownloadHunkManager::PerformCreateArchive(bool* changed, int32_t* next) {
    if (next != nullptr) {
        *next = 0;
    }
    const int32_t restore = processor_->restoreState.load();
    if (IsFinalRestoreState(restore) ||
        processor_->currentAction.load() != kRestoreActionCreateArchive) {
        return restore;
    }
    RestoreProcessorAction* last = processor_->GetLastCompletedAction();
    if (last == nullptr) {
        return restore;
    }
    // Each failure goes through here: it ends the action with a file system error, sets *changed
    // and clears archiveInProgress_, without which later calls would return early.
    auto fail = [&](int32_t code, const std::string& text, const std::string& detail) {
        RestoreProcessorError error;
        error.Set(kErrorFileSystem, code, text.c_str(), detail.c_str());
        processor_->UpdateAction(kRestoreActionCreateArchive, kRestoreStateCompletedFailed, &error);
        if (changed != nullptr) {
            *changed = true;
        }
        archiveInProgress_ = false;
        return processor_->restoreState.load();
    };
    if (processor_->deleteRequested.load()) {
        return fail(0, std::strerror(0), "");
    }
    if (archiveInProgress_.load()) {
        return restore;
    }
    // The archive is already done, so the call only tells the caller what comes next.
    if (last->action.load() == kRestoreActionCreateArchive) {
        if (next != nullptr) {
            *next = processor_->GetNextActionHint();
        }
        return restore;
    }
    if (last->action.load() != kRestoreActionDownloadHunks) {
        return restore;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(hunksLock_);
        // The downloads are complete but no records are held. Records are made without starting
        // them, because joining needs the hunks' data and not new transfers. The nested locking
        // works because hunksLock_ is recursive, and there are no old transfers to wait for.
        if (hunkDownloads_.empty()) {
            CreateHunkDownloads(false);
        }
        if (hunkDownloads_.empty()) {
            return restore;
        }
    }
    archiveInProgress_ = true;
    zipArchive.archiveFolder = StringUtils::WideToUtf8(hunksFolder);
    zipArchive.extractFolder = StringUtils::WideToUtf8(processor_->RestoreFolder());
    const std::string archive = zipArchive.GetArchiveFullName();
    // An archive that exists is taken as complete and not joined again. That is why both failure
    // paths below delete it: a partial or damaged file left behind would be used by the next
    // attempt.
    if (!FileUtils::IsRegularFile(StringUtils::Utf8ToWide(archive))) {
        std::string failing;
        int32_t result = 0;
        {
            // Held for the whole join, so that the downloads cannot be replaced while
            // CreateArchive walks through them. State queries wait for that long.
            std::lock_guard<std::recursive_mutex> lock(hunksLock_);
            result = zipArchive.CreateArchive(hunkDownloads_, &failing);
        }
        if (result != 0) {
            FileUtils::DelFile(StringUtils::Utf8ToWide(archive), -1);
            // Joining returns an errno value, while extracting below returns a zip code. Each
            // needs its own function for the error text.
            return fail(result, std::strerror(result), failing);
        }
    }
    // The list appears only whole (see DecompressArchive); when it cannot be
    // seen, extracting again puts the same list in place.
    const std::u16string list = FileUtils::CombinePath(
        processor_->RestoreFolder(),
        StringUtils::Utf8ToWide(RestoreProcessorZipArchive::kCandidateListName));
    if (!FileUtils::Exists(list)) {
        std::string detail;
        const int32_t result = zipArchive.DecompressArchive(&detail);
        if (result != 0) {
            // A damaged archive is made again from the hunks next time.
            FileUtils::DelFile(StringUtils::Utf8ToWide(archive), -1);
            FileUtils::DelFile(list, -1);
            return fail(result, ZipUtils::GetZipErrorText(result, nullptr), detail);
        }
    }
    RestoreProcessorError none;
    processor_->UpdateAction(kRestoreActionCreateArchive, kRestoreStateCompletedSuccess, &none);
    if (changed != nullptr) {
        *changed = true;
    }
    // Cleared only after the end of the action is recorded, so that a call arriving before that
    // returns early instead of building the archive a second time.
    archiveInProgress_ = false;
    return processor_->restoreState.load();
}

}  // namespace restapipp
