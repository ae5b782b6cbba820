// RestoreProcessor: one restore of the restore client, what the REST
// requests and the restore registry (restore_processor/restoreprocessormaps.h)
// need of it: its key, its restore id (also the name of its folder), its
// state and actions, its stored session, its configuration copy, its
// progress, its download list, and the operations that create, load, save,
// step and place it.
//
// Actions (RestoreAction, config/configrestore.h) run in this order:
// createCandidateList, getCandidateListStatus, downloadHunks, createArchive,
// downloadFiles. States of the restore and of each action (RestoreState):
// idle, active, completedSuccess, completedFailed; the last two are final.
// Each action's record is restoreprocessoraction.h; the candidate list's
// hunks and archive, restoreprocessordownloadhunks.h; the download workers,
// restoreprocessorthreadpool.h; the download folders, the placing of files
// and the progress record, restoreprocessordownloadfilemanager.h; the
// session, restoreprocessorsession.h.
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

#include "api/r5/response/responseapidownloadr5filesfromvault.h"
#include "api/r5/response/responseapiuserr5buildfiletree.h"
#include "config/configlog.h"
#include "config/configrestore.h"
#include "restore_processor/restoreprocessoraction.h"
#include "restore_processor/restoreprocessordownloadfilelist.h"
#include "restore_processor/restoreprocessordownloadfilemanager.h"
#include "restore_processor/restoreprocessordownloadhunks.h"
#include "restore_processor/restoreprocessorerror.h"
#include "restore_processor/restoreprocessorprogressinfo.h"
#include "restore_processor/restoreprocessorretry.h"
#include "restore_processor/restoreprocessorsession.h"
#include "restore_processor/restoreprocessorsummaryinfo.h"
#include "restore_processor/restoreprocessorthreadpool.h"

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
    // Whether the restore's folder is there and "restore_info.json" is not
    // (the file system says nothing is there: not a file it could not
    // read): a restore stopped before it first saved its state.
    bool FolderHoldsNoRestoreInfo();
    // One program works on a restore at a time: it holds the lock file
    // "restore.lock" in the restore's folder (an advisory lock the host lets
    // go when the program ends). True when this processor holds it, taken
    // now or before; a lock file whose holder ended is taken over. False
    // when another running program holds it, or without a folder; then
    // *notMade (when given) says whether the lock file could not be made or
    // locked at all (a full disk, a folder that refuses): no other program
    // is known to hold it then.
    bool TakeFolderLock(bool* notMade = nullptr);
    // Whether this processor holds its folder's lock.
    bool HoldsFolderLock();
    // Makes and locks a folder's lock file (qvhost::CreateLockFileExclusively
    // unless a test puts in one that fails).
    using FolderLockMaker = int (*)(const char* path, bool holdOsLock, bool* pathTaken);
    static FolderLockMaker folderLockMaker;
    // Lets the lock go and removes its file from the restore's folder,
    // wherever the folder is now; nothing when it is not held.
    void ReleaseFolderLock();
    bool InitFromJson(const std::string& text);
    // "hunk_info.json", the candidate-list reply that described the hunks.
    bool SaveHunksInfo();
    bool LoadHunksInfo();

    // The candidate-list poll of the getCandidateListStatus action.
    int32_t PerformGetCandidateListStatus(bool* changed, int32_t* next);
    // A candidate-list poll that failed for a reason that may pass (no
    // connection, a server error, a session or a restore the server forgot
    // in a restart) is asked again, until polls have failed 10 times in a
    // row over at least 60 seconds; true while it is to be asked again.
    bool RideOutFailedPoll(int32_t code, const std::string& token);
    int failedPolls_ = 0;             // in a row; the driver's thread only
    int64_t firstFailedPollTicks_ = 0;
    // A hunk download failed in a way worth another try: arms the
    // downloadHunks retry and says whether it may be tried again, that is
    // while the retries counted stay below the record's maximum (10); when
    // it may, the hunk's transfer is marked ended (started cleared) in the
    // same step, so that the next retry restarts it. False, logged with the
    // retry record, once the retries are used up: the hunk then fails, and
    // with it the restore. Any thread.
    bool ArmHunkRetry(RestoreProcessorDownloadHunk* hunk);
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
    // The restore's own folder ("" until the restore has an id): a copy.
    // The restore's thread moves it when the restore ends while the client's
    // window thread opens its logs. Any thread.
    std::u16string RestoreFolder() const;
    void SetRestoreFolder(const std::u16string& folder);

    std::mutex lock;
    // Guards the action records' retry records (the hunk transfers arm the
    // downloadHunks retry from their own thread).
    std::mutex retryMutex;
    std::atomic<uint64_t> processorId;
    std::string beginBackupTime;
    std::string lastBackupTime;
    std::u16string restoreInfoPath;
    std::u16string hunkInfoPath;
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
    // The pause was set only because the program ends: it is never written
    // to the state file, so the restore goes on at the next start (a pause
    // the user chose is written and stays). Cleared when the user pauses or
    // resumes.
    std::atomic<bool> pausedForExit{false};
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
    mutable std::mutex folderMutex_;
    std::u16string restoreFolder_;
    std::mutex folderLockMutex_;
    int folderLock_ = -1;  // the held lock file, or -1
};

}  // namespace restapipp
