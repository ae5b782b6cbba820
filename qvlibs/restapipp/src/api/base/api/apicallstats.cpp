/*
 * Keeps the progress counters of a transfer and collects statistics about calls. CallStarted
 * creates a record and enters it as running under the call's address; CallCompleted finds it by
 * that address, stamps it and files it in the indexes. The records belong to allSummaries_, while
 * the other containers hold plain pointers into it, so they have to be emptied together. Readers
 * get copies made under the lock, which stay valid after Clear.
 */
#include "api/base/api/apicallstats.h"

#include "qvprocessid.h"
#include "utils/traceutils.h"

namespace restapipp {

ApiBaseProgressInfo::ApiBaseProgressInfo(const ApiBaseProgressInfo& other) {
    *this = other;
}

// The target keeps its own function and context. In the copy constructor these are still null, so
// a fresh copy reports nothing when destroyed.
ApiBaseProgressInfo& ApiBaseProgressInfo::operator=(const ApiBaseProgressInfo& other) {
    downloadTotal = other.downloadTotal;
    downloaded = other.downloaded;
    uploadTotal = other.uploadTotal;
    uploaded = other.uploaded;
    expectedTotal = other.expectedTotal;
    return *this;
}

ApiBaseProgressInfo::~ApiBaseProgressInfo() {
    EndProgress();
}

void ApiBaseProgressInfo::Report(int64_t kind, int64_t newDownloadTotal, int64_t newDownloaded,
                                 int64_t newUploadTotal, int64_t newUploaded) {
    // Stored before the call, so a function that looks at progressInfo sees the same numbers as in
    // the record.
    downloadTotal = newDownloadTotal;
    downloaded = newDownloaded;
    uploadTotal = newUploadTotal;
    uploaded = newUploaded;
    if (progressCallback != nullptr) {
        progressCallback(ApiBaseProgressRecord{kind, downloadTotal, downloaded, uploadTotal,
                                               uploaded, expectedTotal, this, callbackContext});
    }
}

bool ApiBaseProgressInfo::EndProgress() {
    if (progressCallback == nullptr) {
        return false;
    }
    // Function and context are saved and cleared before the call, so a nested EndProgress from
    // within the function returns false instead of reporting a second finish.
    const ApiBaseProgressCallback callback = progressCallback;
    void* const context = callbackContext;
    progressCallback = nullptr;
    callbackContext = nullptr;
    callback(ApiBaseProgressRecord{kProgressFinished, 0, 0, 0, 0, 0, this, context});
    return true;
}

namespace {

// Copies of the summaries filed under the key of an index by thread or API.
template <typename Index, typename Key>
std::vector<ApiBaseCallSummary> CopiesOf(const Index& index, const Key& key) {
    // The caller must hold the lock. Copies come in order of the inner key, and records with equal
    // keys in the order they were filed; an unknown key gives an empty vector.
    std::vector<ApiBaseCallSummary> copies;
    const auto found = index.find(key);
    if (found != index.end()) {
        for (const auto& [inner, summary] : found->second) {
            copies.push_back(*summary);
        }
    }
    return copies;
}

}  // namespace

ApiBaseCallStats::~ApiBaseCallStats() {
    Clear();
}

ApiBaseCallSummary* ApiBaseCallStats::CallStarted(const void* call, const ApiBaseCallFacts& facts) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!enabled_) {
        return nullptr;
    }
    auto summary = std::make_unique<ApiBaseCallSummary>();
    summary->apiId = facts.apiId;
    summary->startTicks = facts.startTicks;
    summary->apiPath = facts.apiPath;
    summary->baseUrl = facts.baseUrl;
    summary->executionMode = facts.executionMode;
    if (facts.apiId == kApiUserR5LoadTree) {
        summary->hguid = facts.hguid;
    }
    // The plain pointer is taken before the move empties summary. It stays valid until Clear,
    // since the list owns each record through a unique_ptr.
    ApiBaseCallSummary* record = summary.get();
    allSummaries_.push_back(std::move(summary));
    // A call started again under the same address replaces the running entry; the earlier record
    // stays in allSummaries_.
    runningCalls_[call] = record;
    return record;
}

void ApiBaseCallStats::CallCompleted(const void* call, int32_t resultCode, int64_t endTicks) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!enabled_) {
        return;
    }
    const auto found = runningCalls_.find(call);
    // Reached for a call that was started while disabled, has already completed, or was forgotten
    // by Clear.
    if (found == runningCalls_.end()) {
        return;
    }
    ApiBaseCallSummary* summary = found->second;
    // Erased so that a second completion is ignored and a new call object at the same address
    // starts afresh.
    runningCalls_.erase(found);
    summary->endTicks = endTicks;
    // This is the thread that runs the completion, which may differ from the one that started the
    // call.
    summary->threadId = QvGetCurrentThreadId();
    summary->resultCode = resultCode;
    // The inner maps are multimaps, so repeated calls of one API on one thread are all kept.
    byThread_[summary->threadId].emplace(summary->apiId, summary);
    byApi_[summary->apiId].emplace(summary->threadId, summary);
    if (summary->apiId == kApiUserR5LoadTree) {
        treeTraversals_[summary->hguid].push_back(summary);
    }
}

void ApiBaseCallStats::Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    runningCalls_.clear();
    byThread_.clear();
    byApi_.clear();
    treeTraversals_.clear();
    // The owner goes last, after the containers that point into it.
    allSummaries_.clear();
}

void ApiBaseCallStats::SetEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(lock_);
    // Switching off keeps the records collected so far; only Clear removes them.
    enabled_ = enabled;
}

bool ApiBaseCallStats::IsEnabled() {
    std::lock_guard<std::mutex> lock(lock_);
    return enabled_;
}

std::vector<ApiBaseCallSummary> ApiBaseCallStats::CompletedForThread(uint32_t threadId) {
    std::lock_guard<std::mutex> lock(lock_);
    return CopiesOf(byThread_, threadId);
}

std::vector<ApiBaseCallSummary> ApiBaseCallStats::CompletedForApi(int32_t apiId) {
    std::lock_guard<std::mutex> lock(lock_);
    return CopiesOf(byApi_, apiId);
}

std::vector<ApiBaseCallSummary> ApiBaseCallStats::TreeTraversals(const std::string& hguid) {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<ApiBaseCallSummary> copies;
    const auto found = treeTraversals_.find(hguid);
    if (found != treeTraversals_.end()) {
        for (const ApiBaseCallSummary* summary : found->second) {
            copies.push_back(*summary);
        }
    }
    return copies;
}

size_t ApiBaseCallStats::RunningCount() {
    std::lock_guard<std::mutex> lock(lock_);
    return runningCalls_.size();
}

size_t ApiBaseCallStats::SummaryCount() {
    // Counts running calls as well as completed ones.
    std::lock_guard<std::mutex> lock(lock_);
    return allSummaries_.size();
}

}  // namespace restapipp
