// What a request of the REST library carries: the options every BackendApi
// function takes (RequestOptions) and the request-parameter records that a
// call takes over or the asynchronous processor queues (RequestParams*).
//
// Execution modes (the same numbers in the options, the records and a call):
//   0 the transfer runs on the calling thread;
//   1 the request is queued to the asynchronous processor, which runs it on
//     one of its worker threads in mode 0 (the function returns 126 at once);
//   2 the transfer is handed to the multi-transfer driver and the caller
//     waits for it;
//   3 the transfer is handed to the multi-transfer driver, which owns the
//     call from then on (a mode-3 request that was queued runs in mode 2).
//
// A record given to a call belongs to the call unless notOwnedByCall is set
// (the asynchronous processor's queue entry then owns it); a record that
// came back answered (from a cache, or an equal request pending) is deleted
// by the function that made it.
#pragma once

#include <cstdint>
#include <string>

namespace restapipp {

inline constexpr int32_t kExecutionSynchronous = 0;
inline constexpr int32_t kExecutionAsynchronous = 1;
inline constexpr int32_t kExecutionMultiWaiting = 2;
inline constexpr int32_t kExecutionMultiDetached = 3;

// The replay of the local tree cache: a queued step without a REST call.
inline constexpr int32_t kApiLoadR5TreeFromLocalCache = 18;

// The options of one request; read while the function runs, never kept.
struct RequestOptions {
    // No request is sent: the function logs and returns 0.
    bool test = false;
    // -1 keeps the call's own time-out; only the create-session request
    // applies it (other negative values give 180, above 1800 gives 1800).
    int32_t timeoutSeconds = -1;
    int32_t executionMode = kExecutionSynchronous;
    // A file-tree reply is stored in the local tree cache, with or without
    // its reply text.
    bool cacheReply = true;
    bool cacheRawReply = false;
    // The call writes its timing line when it completes.
    bool logCallTime = false;

    // The options every caller starts from: the fields above, logCallTime
    // from the log section once the API context has started.
    static RequestOptions Defaults();
};

class RequestParamsBase {
public:
    RequestParamsBase() = default;
    RequestParamsBase(const RequestParamsBase&) = default;
    RequestParamsBase& operator=(const RequestParamsBase&) = default;
    virtual ~RequestParamsBase() = default;

    // API id -1, every other field 0.
    virtual void Reset();

    int32_t apiId = -1;
    int32_t executionMode = kExecutionSynchronous;
    int64_t logWriterIndex = 0;
    int64_t unusedValue = 0;
    bool notOwnedByCall = false;
    bool answered = false;
    bool logCallTime = false;
};

// Every action of "api2/user_r5_build_file_tree".
class RequestParamsR5BuildFileTree : public RequestParamsBase {
public:
    RequestParamsR5BuildFileTree() = default;
    // Takes the base fields, the hguid, both backup times, the id and the
    // four flags; the key text, the search text and the drive restriction
    // stay empty.
    RequestParamsR5BuildFileTree(const RequestParamsR5BuildFileTree& other);
    RequestParamsR5BuildFileTree& operator=(const RequestParamsR5BuildFileTree&) = delete;
    // Forgets the key text before the record goes.
    ~RequestParamsR5BuildFileTree() override;

    std::string hguid;
    // The computer's private encryption key text, sent hexadecimal as
    // "hexPek" by "load_tree" of the root; empty when none.
    std::string pek;
    std::string beginBackupTime;
    std::string lastBackupTime;
    // Hexadecimal id of the folder (or file); "0" is the root.
    std::string objectId;
    std::string searchKeyword;
    std::string topLevelDriveName;
    bool continueLoading = false;
    // "reload" of load_tree, "checked" of the update actions.
    bool reloadOrChecked = false;
    bool cacheReply = true;
    bool cacheRawReply = false;
};

// The replay of one cached folder (API id 18).
class RequestParamsLoadR5TreeFromLocalCache : public RequestParamsBase {
public:
    std::string hguid;
    uint64_t folderId = 0;
    std::string lastBackupTime;
};

// One batch of a restore's vault download (API id 6).
class RestoreProcessor;

class RequestParamsDownloadR5FilesFromVault : public RequestParamsBase {
public:
    uint64_t processorId = 0;
    // The restore itself, when the caller holds it (its download workers):
    // then the restore registry is not asked.
    RestoreProcessor* processor = nullptr;
    uint64_t maxChunksPerRequest = 0;
};

}  // namespace restapipp
