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

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <unordered_map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/r5/response/responseapidownloadr5filesfromvault.h"
#include "api/r5/response/responseapiuserr5buildfiletree.h"
#include "config/configlog.h"
#include "config/configrestore.h"
#include "lib/workerthread.h"
#include "restore_processor/restoreprocessordownloadfilelist.h"
#include "restore_processor/restoreprocessorerror.h"
#include "restore_processor/restoreprocessorprogressinfo.h"
#include "restore_processor/restoreprocessorretry.h"
#include "restore_processor/restoreprocessorsummaryinfo.h"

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

// A restore's private key text. The client gives it from its own thread
// while the restore's download threads read it: every read and write holds
// the text's lock. A copy copies the text under the source's lock.
class RestoreKeyText {
public:
    RestoreKeyText() = default;
    RestoreKeyText(const RestoreKeyText& other) : text_(other.Get()) {}
    RestoreKeyText& operator=(const RestoreKeyText& other) {
        if (this != &other) {
            Set(other.Get());
        }
        return *this;
    }
    ~RestoreKeyText() { Forget(); }

    std::string Get() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return text_;
    }
    bool IsEmpty() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return text_.empty();
    }
    // The old text is overwritten before it goes.
    void Set(const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex_);
        std::fill(text_.begin(), text_.end(), '\0');
        text_ = text;
    }
    void Forget() { Set(std::string()); }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// The token a restore's requests go with and whether the restore holds a
// session of this run ("authenticated"). The download workers, the REST
// worker thread and the client's own thread read and change both at once,
// so every operation holds the record's lock and sees or makes the two
// together. A copy copies them under the source's lock. The token is
// overwritten before it goes.
class RestoreSessionToken {
public:
    RestoreSessionToken() = default;
    RestoreSessionToken(const RestoreSessionToken& other);
    RestoreSessionToken& operator=(const RestoreSessionToken& other);
    ~RestoreSessionToken();

    std::string Get() const;
    bool IsAuthenticated() const;
    // The token and the flag, read together.
    void Read(std::string* token, bool* authenticated) const;
    void Set(const std::string& token, bool authenticated);
    // No token, not authenticated; the refused token is forgotten too.
    void Forget();
    // A request that went with token was refused (401): when the restore
    // still holds that token it drops it, is no longer authenticated and
    // remembers the token as refused; true then. False, with nothing
    // changed, when the restore holds another token by now (a request that
    // went with an older one) or has none.
    bool Refuse(const std::string& token);
    // The token of a sign-in of the restore's account: taken, and the
    // restore authenticated, when it is not authenticated and the token is
    // neither empty nor the one its server refused last; true then.
    bool Adopt(const std::string& token);

private:
    mutable std::mutex mutex_;
    std::string token_;
    std::string refused_;
    bool authenticated_ = false;
};

// The account session under which a restore runs; filled when the restore
// is made and kept in its "restore_info.json" (the token and the key text
// never).
struct RestoreProcessorSessionInfo {
    RestoreSessionToken token;  // "authToken" and "authenticated"
    std::string accountId;
    std::string email;
    std::string apiUrl;
    std::string treeBrowsingUrl;
    std::string cluster_num;
    std::string hguid;
    bool has_private_encryption = false;
    RestoreKeyText privateEncryptionKey;  // memory only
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

    // "" for an idle action; otherwise the time from its start to its
    // completion (to now while it is not completed): seconds with three
    // decimals ("75.250"), or with asClock hours, minutes and seconds.
    std::string GetDurationText(bool asClock) const;

    // The record's JSON form: one member, "<two-digit number>:<name>", whose
    // object holds "name", "state", "timeStarted" and "timeStarted_msec",
    // and for a completed action "timeCompleted", "timeCompleted_msec" and
    // "duration_sec" (all strings), and "error" when there is one. Always
    // true; an exception leaves the object empty (logged).
    bool SerializeToJson(json::value& object) const;
    // Reads that form: every member's object as below. False when it is not
    // an object, or when a member's times are no numbers (logged; members
    // read before keep their effect).
    bool DeserializeFromJson(const json::value& object);
    // Reads "name" (the action), "state", "timeStarted_msec" and
    // "timeCompleted_msec" (milliseconds since 1970; an empty text changes
    // nothing); other members are not read. False when it is not an object
    // or a time is no number of milliseconds a tick count can hold.
    bool DeserializeFromJsoneActionElement(const json::value& element);

    std::atomic<int32_t> action;
    std::atomic<int32_t> state{0};
    int64_t timeStarted = 0;    // 100-ns ticks since 1970; 0 never
    int64_t timeCompleted = 0;
    RestoreProcessorError error;
    RestoreProcessorRetry retry;
    RestoreProcessor* processor;
    bool paused = false;
};

// The download workers of action 5: up to max_thread_count threads
// ("ThreadPool work thread"), each running one download batch per round.
class RestoreProcessorThreadPool : public WorkerThread {
public:
    // A worker's record, kept under its worker key (WorkerThread::WorkerKey
    // of its thread id).
    struct WorkerRecord {
        int64_t startTicks = 0;
        uint32_t threadId = 0;
        uint64_t key = 0;
        int64_t logWriterIndex = 0;
        double delaySeconds = 0.0;
        bool started = false;
        bool paused = false;
        bool busy = false;
    };

    explicit RestoreProcessorThreadPool(RestoreProcessor* processor);
    ~RestoreProcessorThreadPool() override;

    // Sizes the pool from the restore's files, chunks and bytes and starts
    // threads until that many run (running ones go on).
    void Start(double fileCount, double chunkCount, double byteCount);
    // The thread count Start chose (0 before it ran).
    int64_t DesiredThreadCount() const { return desired_.load(); }
    // One round of a worker; false ends the thread.
    bool ProcessIdle(uint32_t threadId) override;
    // Registers the worker on its first call and notes when it started;
    // true: a worker goes on from batch to batch without a wait (its
    // record's delaySeconds is kept, as the number of workers, but no
    // longer waited for). A missing thread id is the calling thread's; a
    // missing key, that of the id.
    bool IsWorkerReady(const uint32_t* threadId, const uint64_t* key);
    bool IsWorkerReady(uint32_t threadId) { return IsWorkerReady(&threadId, nullptr); }
    // A copy of the worker's record; false when it has none.
    bool FindWorker(uint32_t threadId, WorkerRecord* record);
    // Marks the worker busy (false when it has no record or is paused).
    bool TryMarkBusy(uint32_t threadId);
    // Clears busy; a worker that ends a batch while the restore pauses is
    // marked paused.
    void SetWorkerBusy(uint32_t threadId, bool busy);
    // Whether a download worker is busy.
    bool IsAnyWorkerBusy();
    // Whether every worker acknowledged the pause (no worker, or workers
    // told to stop and none in a batch: true).
    bool AreAllWorkersPaused();
    // Reads and clears the changed flag; *allDone the all-done flag.
    bool TakeChanged(bool* allDone);

private:
    RestoreProcessor* processor_;
    std::recursive_mutex poolLock_;
    std::unordered_map<uint64_t, WorkerRecord> workers_;  // by worker key
    RestoreProcessorAction* downloadAction_ = nullptr;
    bool allDone_ = false;
    bool changed_ = false;
    std::atomic<int64_t> desired_{0};
};

class RestoreProcessorDownloadHunkManager;

// One hunk of the candidate-list archive, downloaded into the hunks folder
// under its number.
class RestoreProcessorDownloadHunk {
public:
    RestoreProcessorDownloadHunk(int32_t number, std::string url, uint64_t sizeBytes,
                                 RestoreProcessor* processor);
    // Waits for a transfer under way to end.
    ~RestoreProcessorDownloadHunk();

    // Starts the transfer: false without restart when the hunk is not idle;
    // true, starting nothing, while a transfer is under way.
    bool StartDownload(bool restart);
    // The end of a transfer: a complete hunk is completedSuccess; a
    // retryable failure (a short hunk counts as one) stays active for a
    // retry while no hunk failed for good; anything else is completedFailed.
    void Notify(int32_t kind, int32_t code, const char* description, const char* param);
    std::u16string LocalPath() const;

    int32_t number;
    std::string url;
    uint64_t sizeBytes;
    ResponseApiDownloadFile transfer;
    RestoreProcessor* restoreProcessor;
    std::atomic<int32_t> state{0};
    RestoreProcessorError error;
    std::atomic<bool> started{false};
    std::mutex errorMutex;
};

// The candidate-list archive: the hunks joined in the order of their
// numbers, then extracted into the restore folder.
class RestoreProcessorZipArchive {
public:
    explicit RestoreProcessorZipArchive(RestoreProcessor* processor) : restoreProcessor(processor) {}

    std::string GetArchiveFullName();
    // Joins the hunk files into the archive (made anew): 0, -1 for no hunk,
    // EINVAL for hunks whose numbers are not 0, 1, 2, ... or whose sizes
    // differ from the hunk table, else the error number of the failed
    // append (*failingPath names the file).
    int32_t CreateArchive(const std::vector<std::unique_ptr<RestoreProcessorDownloadHunk>>& hunks,
                          std::string* failingPath);
    // Extracts the archive into the extract folder: 0 or a zip error code.
    int32_t DecompressArchive(std::string* detail);

    RestoreProcessor* restoreProcessor;
    std::string archiveFolder;
    std::string extractFolder;
    std::string archiveName = "candidate_list.zip";
    std::string archiveFullName;
};

// The hunks of the candidate list (action 3) and the candidate-list archive
// (action 4).
class RestoreProcessorDownloadHunkManager {
public:
    explicit RestoreProcessorDownloadHunkManager(RestoreProcessor* processor)
        : zipArchive(processor), processor_(processor) {}
    virtual ~RestoreProcessorDownloadHunkManager() = default;

    // Begins downloadHunks: one download per hunk of the hunk table, all
    // started; without a hunk table the action fails.
    int32_t UpdateStatus(bool* changed);
    // Throws the downloads away and makes new ones from the hunk table.
    void CreateHunkDownloads(bool startNow);
    // Restarts the downloads that wait for a retry (failedOnly) or all.
    bool RetryHunkDownloads(bool failedOnly);
    // Joins the hunks into the archive and extracts the candidate list; sets
    // *changed when the action ends.
    int32_t PerformCreateArchive(bool* changed, int32_t* next);
    // The restore's state once it ended; else 2 without downloads, 1 while
    // one is active, 3 when one failed, else 2.
    int32_t GetOverallHunkState();
    // 0 no hunks; 3 (and *error) for the first failed one; 1 while any is
    // active; else 2.
    int32_t GetHunksDownloadState(RestoreProcessorError* error);
    // Waits for the transfers under way and drops the downloads; their ends
    // report nothing more. The restore calls it before it is destroyed.
    void Shutdown();
    bool IsShuttingDown() const { return closing_.load(); }

    std::u16string hunksFolder;
    RestoreProcessorZipArchive zipArchive;

private:
    RestoreProcessor* processor_;
    std::recursive_mutex hunksLock_;
    std::vector<std::unique_ptr<RestoreProcessorDownloadHunk>> hunkDownloads_;
    std::atomic<bool> archiveInProgress_{false};
    std::atomic<bool> closing_{false};
};

// The working folders, the staging of downloaded chunks, the progress files
// and the download step of action 5.
class RestoreProcessorDownloadFileManager {
public:
    explicit RestoreProcessorDownloadFileManager(RestoreProcessor* processor);
    virtual ~RestoreProcessorDownloadFileManager();

    // The download root (kind 0), its "tmp" (kind 1) or "staging" (kind 2)
    // folder, chosen once per run and created when missing. The root is the
    // restore folder's "downloads" unless the download settings name a
    // temporary folder other than "<default>" (then that folder's
    // "<restore id>").
    void GetDownloadFolder(std::u16string* folder, int32_t kind);
    void UpdateDownloadTempFolder(const std::string& tempFolder);

    // One step of the download action (the driver's tick); sets *changed.
    void PerformDownloadFilesStep(bool* changed);
    // One download batch of a worker; true when it did work that counts.
    bool PerformDownloadFilesBatch(uint32_t threadId, RestoreProcessorAction* action, bool* changed,
                                   bool* allDone);

    // Applies a reply the vault answered: its chunks' states, the placing
    // of the files it completed, the progress record (see the definition);
    // with dropReplyFiles, the reply's archive and folder are removed once
    // its files are written.
    void ApplyDownloadReply(const ResponseApiDownloadR5FilesFromVault& reply, bool dropReplyFiles);

    // Places the delivered chunks of a reply into the staging area; the
    // number placed. With direct, the chunks that are their file's only one
    // are not staged but added to *direct, to be placed from the reply.
    uint64_t MoveDownloadedFilesToRestoreStagingArea(
        const ResponseApiDownloadR5FilesFromVault& reply,
        std::vector<RestoreProcessorDownloadFileChunkInfo*>* direct = nullptr);
    // Chunks a reply did not deliver: "unavailable" ones fail, all others
    // wait for a retry (until their retries are used up). Only chunks a
    // request holds are changed. Whether a chunk changed.
    bool UpdateUnavailableFileChunks(const ResponseApiDownloadR5FilesFromVault& reply);

    // Appends the states of the reply's files to "progress.mjson" and
    // rewrites "skipped_files_detailed_info.json".
    // With listLock (held by the caller), the list's lock is let go once the
    // states are taken.
    void InternalSaveRestoreStatusChanges(const std::set<std::string>& fguids,
                                          std::unique_lock<std::recursive_mutex>* listLock = nullptr);
    bool SaveSkippedFilesDetailedInfo();
    bool AddSkippedFileToSkippedFilesSummary(const std::string& text);

    // Checks and moves every file whose chunks have all arrived (under the
    // file list's lock); with files, only those.
    void PlaceFinishedFiles(const std::vector<RestoreProcessorDownloadFileInfo*>* files = nullptr);
    // A request of the restore answered 401: the server no longer knows the
    // session the request went with (see the definition).
    void OnSessionRefused(const std::string& token);
    // Loads the candidate list and the saved status once per run. False
    // when the candidate list could not be read.
    bool LoadCandidateListAndRestoreStatusIfNeeded();
    // Applies "all_files.json", the status an earlier version of the
    // program kept, when the restore folder holds it: the files' states
    // (members whose key contains "files"), the staging folder ("general")
    // and the counters ("counters"). True when the file is missing or was
    // applied; false when it cannot be read or parsed (members applied
    // before the fault stay applied).
    bool InternalLoadV1RestoreStatus();
    // The "general" object of "all_files.json": its "stagingFolder" (an
    // empty path when not a string) while the folders are not chosen yet,
    // or when it names the chosen staging folder.
    void LoadGeneralFromJson(const json::value& object);
    // Applies every record of "progress.mjson"; an unreadable record is
    // logged and left out.
    void InternalLoadV2Status();
    // The restore's counters under "01:files", "02:bytes", "03:fileChunks".
    void SaveCountersToJson(json::value& object);
    void LoadCountersFromJson(const json::value& object);
    // Closes "progress.mjson" when it is open.
    void CloseProgressFile();

    RestoreProcessorDownloadFileList downloadFileList;

private:
    std::u16string ProgressFilePath();

    // Ends the restore failed with the error of a vault request once such
    // requests have failed kMostFailedVaultRequests times in a row over at
    // least kFailedVaultRequestsSeconds; true when it did.
    bool GiveUpOnLastingVaultFailure(RestoreProcessorAction* action, const RestoreProcessorError& error,
                                     int32_t code);

    // What a reply's placing left to do once the disk holds its files.
    struct PendingCommit {
        std::vector<RestoreProcessorDirectPlacement> placements;
        std::set<std::string> fguids;
        std::set<std::u16string> folders;  // written to
        size_t written = 0;
        bool unsettled = false;  // the reply failed chunks or left some unresolved
    };
    // Syncs and applies it, with what other workers handed in (see the
    // definition).
    void Commit(PendingCommit commit);


    RestoreProcessor* processor_;
    std::recursive_mutex lock_;
    std::mutex vaultFailuresMutex_;
    std::mutex sessionMutex_;  // the 401 handling of concurrent batches
    int failedVaultRequests_ = 0;    // in a row
    int64_t firstFailedVaultTicks_ = 0;
    std::u16string downloadRootFolder_;
    std::u16string downloadTmpFolder_;
    std::u16string stagingFolder_;
    bool statusLoaded_ = false;
    int32_t loadFailures_ = 0;
    // How many skips there had been when "skipped_files_detailed_info.json"
    // was last written: it is made again only after another skip.
    uint64_t skippedDetailedCount_ = UINT64_MAX;
    std::mutex commitMutex_;
    std::vector<PendingCommit> commits_;  // handed in, not yet committed
    bool committing_ = false;             // a worker commits
    int64_t countersRecountedTicks_ = 0;  // under the list's lock
    std::unique_ptr<std::ofstream> progressFile_;
};

// Where a restore stands with a session the server no longer knows (a
// vault download answered 401): the restore waits, sending nothing, until
// its account signs in again (the user in the restore client; the
// command-line driver once by itself) and then goes on with the new
// session. A program that cannot sign the account in gives the restore up
// (GiveUpOnSession), which ends it failed with code 401.
inline constexpr int32_t kSessionKnown = 0;
inline constexpr int32_t kSessionWaitingForSignIn = 1;
inline constexpr int32_t kSessionGivenUp = 3;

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
    // A candidate-list poll that failed for a reason that may pass (no
    // connection, a server error, a session or a restore the server forgot
    // in a restart) is asked again, until polls have failed 10 times in a
    // row over at least 60 seconds; true while it is to be asked again.
    bool RideOutFailedPoll(int32_t code, const std::string& token);
    int failedPolls_ = 0;             // in a row; the driver's thread only
    int64_t firstFailedPollTicks_ = 0;
    // The hunk downloads' combined state (Notify of a hunk asks).
    int32_t GetHunksDownloadState(RestoreProcessorError* error);
    // The hunk downloads ended in the state: a failure ends the restore.
    bool DownloadHunksCompleted(int32_t hunksState, const RestoreProcessorError& error);
    // Whether the restore waits for its account to sign in again (its
    // server forgot its session). Any thread.
    bool IsWaitingForSignIn() const;
    // Asks the REST worker thread to end the restore failed (code 401,
    // "sign in again") on its next tick, because the account could not be
    // signed in again: signInResult is the result of the sign-in that
    // failed, or kResultSignedIn when the new session was refused as well.
    // Any thread; nothing for a restore that does not wait for a sign-in.
    void GiveUpOnSession(int32_t signInResult);
    // Ends the restore failed because its session is refused and the
    // account could not be signed in again: the user must sign in.
    void EndForRefusedSession(int32_t code);

    RestoreProcessorAction* Action(int32_t action);
    std::string GetRestoreId();
    void SetRestoreId(const std::string& id);
    // The restore's start as local time, "Feb, 29 2024 - 12:34 PM": the
    // start of its createCandidateList action, or the time of the first
    // call when that never started. Made once and kept (a loaded restore
    // keeps the one it stored as "displayName"). Any thread.
    std::string GetCreatedTimeText();

    std::mutex lock;
    // Guards the action records' retry records (the hunk transfers arm the
    // downloadHunks retry from their own thread).
    std::mutex retryMutex;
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
    RestoreProcessorSummaryInfo summaryInfo;
    std::atomic<int64_t> logWriterIndex{0};
    int32_t logLevel = 3;
    std::u16string restoreLogPath;
    std::atomic<bool> pause{false};
    std::atomic<bool> deleteRequested{false};
    // kSessionKnown, kSessionWaitingForSignIn or kSessionGivenUp.
    std::atomic<int32_t> sessionRenewal{kSessionKnown};
    // The result GiveUpOnSession was given.
    std::atomic<int32_t> sessionGivenUpResult{0};
    std::string createdTimeText;  // GetCreatedTimeText's cache; written only under idMutex_ once loaded
    RestoreProcessorMaps* maps;

private:
    mutable std::mutex idMutex_;  // the restore id and the created-time text
    std::string restoreId_;
};

}  // namespace restapipp
