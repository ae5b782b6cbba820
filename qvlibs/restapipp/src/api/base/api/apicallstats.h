// Companions of the REST call base: the transfer counters of one call with
// the caller's progress function (ApiBaseProgressInfo), the record of one
// finished call (ApiBaseCallSummary) and the collection of those records
// (ApiBaseCallStats), filled while the "stats" trace element is selected.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace restapipp {

class ApiBaseProgressInfo;

// Kinds of a progress record.
inline constexpr int64_t kProgressStart = 0;
inline constexpr int64_t kProgressFinished = 1;
inline constexpr int64_t kProgressRunning = 2;

struct ApiBaseProgressRecord {
    int64_t kind = kProgressStart;
    int64_t downloadTotal = 0;
    int64_t downloaded = 0;
    int64_t uploadTotal = 0;
    int64_t uploaded = 0;
    int64_t expectedTotal = 0;
    ApiBaseProgressInfo* progressInfo = nullptr;
    void* callbackContext = nullptr;
};

using ApiBaseProgressCallback = void (*)(const ApiBaseProgressRecord& record);

// The transfer counters of one call, forwarded to the caller's progress
// function. Used by one thread at a time (the one driving the transfer).
class ApiBaseProgressInfo {
public:
    ApiBaseProgressInfo() = default;
    // Copies the counters and the expected total only: the progress function
    // stays with the call that installed it, so it hears "finished" once.
    ApiBaseProgressInfo(const ApiBaseProgressInfo& other);
    ApiBaseProgressInfo& operator=(const ApiBaseProgressInfo& other);
    // EndProgress.
    virtual ~ApiBaseProgressInfo();

    // Stores the four counters and calls the function, when set, with a
    // record of the kind.
    void Report(int64_t kind, int64_t newDownloadTotal, int64_t newDownloaded,
                int64_t newUploadTotal, int64_t newUploaded);
    // Calls the function, when set, once with a kind-1 record (counters 0),
    // then forgets it and its context; true. False without a function.
    bool EndProgress();

    int64_t downloadTotal = 0;
    int64_t downloaded = 0;
    int64_t uploadTotal = 0;
    int64_t uploaded = 0;
    int64_t expectedTotal = 0;
    ApiBaseProgressCallback progressCallback = nullptr;
    void* callbackContext = nullptr;
};

// The record of one call.
class ApiBaseCallSummary {
public:
    virtual ~ApiBaseCallSummary() = default;

    int32_t apiId = 0;
    uint32_t threadId = 0;  // the thread that completed the call
    int64_t startTicks = 0;
    int64_t endTicks = 0;  // 0 while running
    int32_t resultCode = 0;
    std::string apiPath;
    std::string baseUrl;
    int32_t executionMode = 0;
    std::string hguid;  // load_tree calls (API id 7) only
};

// What a call tells the statistics when it starts.
struct ApiBaseCallFacts {
    int32_t apiId = 0;
    int64_t startTicks = 0;
    std::string apiPath;
    std::string baseUrl;
    int32_t executionMode = 0;
    std::string hguid;
};

// The records of the calls since the last Clear; owned by the API context.
// Every operation takes the lock for its whole run; any thread.
class ApiBaseCallStats {
public:
    virtual ~ApiBaseCallStats();

    // With statistics enabled: a new record for the call (a key that names
    // the call object), kept as running, returned; null when disabled.
    ApiBaseCallSummary* CallStarted(const void* call, const ApiBaseCallFacts& facts);
    // With statistics enabled and the call running: stamps its record with
    // the end time, the completing thread and the code and files it by
    // thread, by API and (load_tree) by hguid. Nothing otherwise.
    void CallCompleted(const void* call, int32_t resultCode, int64_t endTicks);
    // Deletes every record and empties every container.
    void Clear();

    void SetEnabled(bool enabled);
    bool IsEnabled();

    // Copies of the filed records (for the statistics' readers and tests).
    std::vector<ApiBaseCallSummary> CompletedForThread(uint32_t threadId);
    std::vector<ApiBaseCallSummary> CompletedForApi(int32_t apiId);
    std::vector<ApiBaseCallSummary> TreeTraversals(const std::string& hguid);
    size_t RunningCount();
    size_t SummaryCount();

private:
    std::list<std::unique_ptr<ApiBaseCallSummary>> allSummaries_;
    std::unordered_map<const void*, ApiBaseCallSummary*> runningCalls_;
    std::unordered_map<uint32_t, std::multimap<int32_t, ApiBaseCallSummary*>> byThread_;
    std::unordered_map<int32_t, std::multimap<uint32_t, ApiBaseCallSummary*>> byApi_;
    std::unordered_map<std::string, std::vector<ApiBaseCallSummary*>> treeTraversals_;
    std::mutex lock_;
    bool enabled_ = false;
};

}  // namespace restapipp
