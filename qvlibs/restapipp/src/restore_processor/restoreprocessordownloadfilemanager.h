// The download action's working folders, its placing of the files the
// vault sends and the progress record that lets a restore resume.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/r5/response/responseapidownloadr5filesfromvault.h"
#include "restore_processor/restoreprocessordownloadfilelist.h"
#include "restore_processor/restoreprocessorerror.h"

namespace restapipp {

class RestoreProcessor;
class RestoreProcessorAction;

// The folders of the download action (GetDownloadFolder).
enum class RestoreDownloadFolder : int32_t {
    kRoot = 0,     // the download root, removed with all in it when the restore ends
    kTmp = 1,      // "tmp": where the vault's reply archives are written
    kStaging = 2,  // "staging": chunks of files of several chunks until all arrived
};

// The working folders, the staging of downloaded chunks, the progress files
// and the download step of the downloadFiles action. "progress.mjson" is
// opened for each append and closed after it: nothing of the restore's
// folder stays open when the registry moves a finished restore.
class RestoreProcessorDownloadFileManager {
public:
    explicit RestoreProcessorDownloadFileManager(RestoreProcessor* processor);
    virtual ~RestoreProcessorDownloadFileManager();

    // The download root, its "tmp" or its "staging" folder, chosen once per
    // run and created when missing. The root is the restore folder's
    // "downloads" unless the download settings name a temporary folder
    // other than "<default>" (then that folder's "<restore id>").
    void GetDownloadFolder(std::u16string* folder, RestoreDownloadFolder kind);
    void UpdateDownloadTempFolder(const std::string& tempFolder);

    // One step of the download action (the driver's tick); sets *changed.
    void PerformDownloadFilesStep(bool* changed);
    // One download batch of a worker; true when it did work that counts.
    // A worker that meets a failure the restore cannot go on from asks for
    // its end (RequestEnd) and never ends it itself.
    bool PerformDownloadFilesBatch(uint32_t threadId, bool* changed, bool* allDone);

    // Applies a reply the vault answered. Under the file list's lock, in one
    // go: the states of the chunks it did not deliver
    // (UpdateUnavailableFileChunks), the staging of the chunks of files of
    // several chunks and the placing of those files it completed, and the
    // return of the chunks it left unresolved. Then, without the lock, every
    // file of one chunk it completed is written beneath its destination
    // straight from the reply (each marked placing, so that no other worker
    // touches it), and all of them go to the commit: synced to the disk, and
    // only then applied and appended to "progress.mjson". A file whose sync
    // failed is downloaded and placed again. With dropReplyFiles, the reply's
    // archive and folder are removed once its files are written.
    void ApplyDownloadReply(const ResponseApiDownloadR5FilesFromVault& reply, bool dropReplyFiles);

    // Places the delivered chunks of a reply into the staging area; the
    // number placed. With direct, the chunks that are their file's only one
    // are not staged but added to *direct, to be placed from the reply.
    uint64_t MoveDownloadedFilesToRestoreStagingArea(
        const ResponseApiDownloadR5FilesFromVault& reply,
        std::vector<RestoreProcessorDownloadFileChunkInfo*>* direct = nullptr);
    // Chunks a reply did not deliver: "unavailable" ones fail, "retry" ones
    // wait for a retry until their retries are used up (the first failure
    // arms one retry even when the configured count is 0); a code this
    // program does not know changes nothing (the request returns such a
    // chunk as unresolved). Only chunks a request holds are changed.
    // Whether a chunk changed.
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
    // session the request went with. A request that went with an older
    // token than the restore holds now changes nothing; a token the same
    // account signed in with since is taken; otherwise the restore waits,
    // without a token and sending nothing, until the account signs in again
    // (kSessionWaitingForSignIn). "restore_info.json" is saved.
    void OnSessionRefused(const std::string& token);
    // Loads the candidate list and the saved status once per run. False
    // when the candidate list could not be read. A restore whose download
    // action an earlier run had started first removes the temporaries that
    // run may have left beside its files' destinations
    // (RemoveTemporariesOfAnInterruptedRun).
    bool LoadCandidateListAndRestoreStatusIfNeeded();
    // Removes the temporary of every file not moved, where one is left
    // beside its destination (RestoreProcessorDownloadFileInfo::TemporaryName).
    void RemoveTemporariesOfAnInterruptedRun();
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

    RestoreProcessorDownloadFileList downloadFileList;

private:
    std::u16string ProgressFilePath();

    // Asks for the end of the restore (RequestEnd) with the error of a
    // vault request once such requests have failed kMostFailedVaultRequests
    // times in a row over at least kFailedVaultRequestsSeconds, whatever
    // failed (the vault's answer, the connection, or this program's own
    // part of the request, such as a reply file it could not open); true
    // when it did.
    bool GiveUpOnLastingVaultFailure(const RestoreProcessorError& error, int32_t code);
    // A worker's way to end the restore: it records the error (the first
    // one asked for stays) and takes no further batch; the download step,
    // on the thread that drives the restore, then ends it failed through
    // RestoreProcessor::UpdateAction, which stops and joins the workers
    // before the summary is written and the restore's folder moves.
    void RequestEnd(const RestoreProcessorError& error);
    bool IsEndRequested();
    // The error an end was asked for with; false when none was.
    bool TakeRequestedEnd(RestoreProcessorError* error);

    // What a reply's placing left to do once the disk holds its files.
    struct PendingCommit {
        std::vector<RestoreProcessorDirectPlacement> placements;
        std::set<std::string> fguids;
        std::set<std::u16string> folders;  // written to
        size_t written = 0;
        bool unsettled = false;  // the reply failed chunks or left some unresolved
    };
    // Syncs the folders written to and then applies the placings and
    // appends the progress record. One worker at a time commits, for every
    // commit the others handed in meanwhile: they go on downloading instead
    // of waiting for the disk.
    void Commit(PendingCommit commit);


    RestoreProcessor* processor_;
    std::recursive_mutex lock_;
    std::mutex vaultFailuresMutex_;
    std::mutex endMutex_;
    bool endRequested_ = false;        // under endMutex_
    RestoreProcessorError endError_;   // under endMutex_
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
};

}  // namespace restapipp
