// RestoreProcessor: one restore of the restore client, what the REST
// requests and the restore registry (restore_processor/restoreprocessormaps.h)
// need of it: its key, its restore id (also the name of its folder), its
// state and actions, its stored session, its configuration copy, its
// progress, its download list, and the operations that create, load, save,
// step and place it.
//
// Actions run in this order: 1 createCandidateList, 2 getCandidateListStatus,
// 3 downloadHunks, 4 createArchive, 5 downloadFiles. States (of the restore
// and of each action): 0 idle, 1 active, 2 completedSuccess, 3
// completedFailed; 2 and 3 are final.
//
// On disk, below the restore folder (AppPaths::GetRestoreFolder), one state
// folder per state ("idle", "active", "completedSuccess",
// "completedFailed") and in it one folder per restore named by its restore
// id, holding "restore_info.json". A restore id that the server hands out
// becomes a folder name only when IsSafeRestoreId accepts it.
//
// Thread-safety: state, current action, pause and delete flags are atomic;
// the processor's mutex guards its files; the registry's map mutex guards
// its membership. The steps of the actions run on the thread that drives
// the registry.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/r5/response/responseapiuserr5buildfiletree.h"
#include "config/configlog.h"
#include "config/configrestore.h"
#include "lib/workerthread.h"
#include "restore_processor/restoreprocessordownloadfilelist.h"
#include "restore_processor/restoreprocessorerror.h"
#include "restore_processor/restoreprocessorprogressinfo.h"
#include "restore_processor/restoreprocessorretry.h"

namespace restapipp {

class RestoreProcessor;
class RestoreProcessorMaps;

// Pause status (GetPauseStatus).
inline constexpr int32_t kPauseNone = 0;
inline constexpr int32_t kPausePaused = 1;
inline constexpr int32_t kPausePausing = 2;

// Whether a restore id may name a folder: 1 to 128 characters of ASCII
// letters, digits, "_", "-" and ".", not beginning with ".".
bool IsSafeRestoreId(const std::string& restoreId);

// The account session under which a restore runs; filled when the restore
// is made and kept in its "restore_info.json" (the key text never).
struct RestoreProcessorSessionInfo {
    bool authenticated = false;
    std::string authToken;
    std::string accountId;
    std::string email;
    std::string apiUrl;
    std::string treeBrowsingUrl;
    std::string cluster_num;
    std::string hguid;
    bool has_private_encryption = false;
    std::string privateEncryptionKey;  // memory only
    int32_t type = 1;                  // 0 plain members, 1 one Base64 text

    // {"type", "values"}: the nine values as members, or Base64-coded JSON
    // text under "info" (type 1).
    void SerializeToJson(json::value& out) const;
    // False for a value that is not an object.
    bool DeserializeFromJson(const json::value& in, int64_t logWriterIndex);
};

// One action of a restore.
class RestoreProcessorAction {
public:
    RestoreProcessorAction(int32_t action, RestoreProcessor* processor);
    virtual ~RestoreProcessorAction() = default;

    // No change for the state it has. Active stamps the start time, a final
    // state the completion time; a given error is copied.
    void SetState(int32_t newState, const RestoreProcessorError* error);

    std::atomic<int32_t> action;
    std::atomic<int32_t> state{0};
    int64_t timeStarted = 0;    // 100-ns ticks since 1970; 0 never
    int64_t timeCompleted = 0;
    RestoreProcessorError error;
    RestoreProcessorRetry retry;
    RestoreProcessor* processor;
    bool paused = false;
};

// The download workers of action 5.
class RestoreProcessorThreadPool : public WorkerThread {
public:
    explicit RestoreProcessorThreadPool(RestoreProcessor* processor);
    ~RestoreProcessorThreadPool() override;

    // Whether a download worker is busy (under the pool's mutex).
    bool IsAnyWorkerBusy();
    // How many workers run a batch now.
    std::atomic<int32_t> busyWorkers{0};

private:
    RestoreProcessor* processor_;
};

// The hunks of the candidate list (action 3) and the candidate-list archive
// (action 4).
class RestoreProcessorDownloadHunkManager {
public:
    explicit RestoreProcessorDownloadHunkManager(RestoreProcessor* processor)
        : processor_(processor) {}
    virtual ~RestoreProcessorDownloadHunkManager() = default;

    // Checks the hunk downloads; sets *changed when all are in.
    void UpdateStatus(bool* changed);
    // Joins the hunks into the archive and extracts the candidate list; sets
    // *changed and *next when the action ends.
    void PerformCreateArchive(bool* changed, int32_t* next);
    // 0 none, 1 active, 2 all in, 3 failed.
    int32_t GetOverallHunkState();

    std::u16string hunksFolder;

private:
    RestoreProcessor* processor_;
};

// The working folders and the download step of action 5.
class RestoreProcessorDownloadFileManager {
public:
    explicit RestoreProcessorDownloadFileManager(RestoreProcessor* processor);
    virtual ~RestoreProcessorDownloadFileManager() = default;

    // The download root (kind 0) or its "tmp" folder (kind 1), where each
    // vault reply archive is written; created when missing. The root is the
    // restore folder's "downloads" unless the download settings name a
    // temporary folder other than "<default>".
    void GetDownloadFolder(std::u16string* folder, int32_t kind);
    // One step of the download action; sets *changed when the action ends.
    void PerformDownloadFilesStep(bool* changed);
    // Closes "progress.mjson" when it is open.
    void CloseProgressFile();

    RestoreProcessorDownloadFileList downloadFileList;

private:
    RestoreProcessor* processor_;
};

class RestoreProcessor {
public:
    // A new restore with the key: idle, no restore id, copies of the
    // configuration's restore and log sections, five idle action records.
    RestoreProcessor(uint64_t processorId, RestoreProcessorMaps* maps);
    // Stops the download workers; the restore's files stay on disk.
    virtual ~RestoreProcessor();
    RestoreProcessor(const RestoreProcessor&) = delete;
    RestoreProcessor& operator=(const RestoreProcessor&) = delete;

    // One step of the current action: returns the restore state; sets
    // *changed and *next when the action ended and which one follows. A
    // finished or paused restore does nothing.
    int32_t UpdateActionProgress(bool* changed, int32_t* next);

    // Sets an action's state (and error): false without change for (0, 0)
    // or an action beyond the configured pause point. A failed action, or
    // downloadFiles completed, ends an active restore in that state; the
    // first active action makes an idle restore active. Saves
    // "restore_info.json" and raises the restore-action event.
    bool UpdateAction(int32_t action, int32_t state, const RestoreProcessorError* error);

    // The assign reply: its restore id (when it is safe to name a folder;
    // else the restore keeps none and false is returned), its hunk table and
    // the selection's times; the restore's folder is made.
    bool SetAssignRestoreIdCreateCandidateListResponse(
        const ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList& response);

    // The action to start next (0 for none).
    int32_t GetNextActionHint();
    // The last action record in a final state (null when none).
    RestoreProcessorAction* GetLastCompletedAction();
    // 0 not paused (or not active), 1 paused, 2 pausing (downloadFiles with
    // a worker still busy).
    int32_t GetPauseStatus();

    // The state folder of the state ("active" for values outside 0 to 3),
    // created when missing.
    void ProcessorLocationGetFromState(std::u16string* path, int32_t state);
    // The restore's folder (state folder of its state, its restore id) and
    // log writer; nothing without a safe restore id.
    void ProcessorLocationUpdate();
    // Gives the restore its own log file, "qvrecover.log" in the log
    // folder's "<restore id>" folder, when it has none.
    void SetLogWriter();

    // "restore_info.json": the general section, the configuration copy, the
    // session and the action records. False without a restore id or when
    // the file cannot be written / read.
    bool SaveRestoreInfo();
    bool LoadRestoreInfo();
    bool InitFromJson(const std::string& text);
    // "hunk_info.json", the candidate-list reply that described the hunks.
    bool SaveHunksInfo();
    bool LoadHunksInfo();

    // The candidate-list poll of action 2.
    int32_t PerformGetCandidateListStatus(bool* changed, int32_t* next);

    RestoreProcessorAction* Action(int32_t action);
    std::string GetRestoreId();
    void SetRestoreId(const std::string& id);

    std::mutex lock;
    std::atomic<uint64_t> processorId;
    std::string beginBackupTime;
    std::string lastBackupTime;
    std::u16string restoreInfoPath;
    std::u16string hunkInfoPath;
    std::u16string restoreFolder;
    std::atomic<int32_t> currentAction{0};
    std::atomic<int32_t> restoreState{0};
    std::vector<std::unique_ptr<RestoreProcessorAction>> actions;
    ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList candidateListResponse;
    ConfigRestore restoreConfig;
    ConfigLog logConfig;
    RestoreProcessorDownloadFileManager downloadFileManager;
    RestoreProcessorDownloadHunkManager hunkManager;
    RestoreProcessorSessionInfo sessionInfo;
    RestoreProcessorProgressInfo progressInfo;
    RestoreProcessorThreadPool threadPool;
    std::atomic<int64_t> logWriterIndex{0};
    int32_t logLevel = 3;
    std::u16string restoreLogPath;
    std::atomic<bool> pause{false};
    std::atomic<bool> deleteRequested{false};
    std::string createdTimeText;
    RestoreProcessorMaps* maps;

private:
    mutable std::mutex idMutex_;
    std::string restoreId_;
};

}  // namespace restapipp
