// The candidate list's hunks: each downloaded on its own, then joined into
// the candidate-list archive and extracted.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/r5/response/responseapidownloadr5filesfromvault.h"
#include "restore_processor/restoreprocessorerror.h"
#include "restore_processor/restoreprocessorziparchive.h"

namespace restapipp {

class RestoreProcessor;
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
    // The end of a transfer: a complete hunk is completedSuccess; a hunk
    // file the disk refused (not created or not written) is tried again at
    // the first step of the restore after LocalRetryDelayMillis on the
    // suite's clock, kMostLocalTries times in all, then fails with a file
    // system error; another retryable failure (a short hunk counts as
    // one) stays active for the downloadHunks retry while no hunk failed for
    // good; anything else is completedFailed.
    void Notify(int32_t kind, int32_t code, const char* description, const char* param);
    std::u16string LocalPath() const;
    // Once no hunk is active any more: tells the restore how its hunks ended.
    void ReportIfAllEnded();

    int32_t number;
    std::string url;
    uint64_t sizeBytes;
    ResponseApiDownloadFile transfer;
    RestoreProcessor* restoreProcessor;
    std::atomic<int32_t> state{0};
    RestoreProcessorError error;
    std::atomic<bool> started{false};
    std::mutex errorMutex;
    // Tries whose hunk file the disk refused, whether another follows, and
    // from when (the suite's monotonic clock).
    std::atomic<int32_t> localFailures{0};
    std::atomic<bool> localRetryDue{false};
    std::atomic<int64_t> localRetryAtMillis{0};

    // A refusal that passes (a folder briefly held by another program, a
    // scanner) is ridden out; one that lasts ends the restore after about
    // half a minute: the waits after the 1st to 5th refused try are 1, 2, 4,
    // 8 and 16 seconds.
    static constexpr int32_t kMostLocalTries = 6;
    static int64_t LocalRetryDelayMillis(int32_t refusedTries);
};

// The hunks of the candidate list (the downloadHunks action) and the
// candidate-list archive (the createArchive action).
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
    // Restarts the downloads whose hunk file the disk refused; how many.
    int32_t RetryRefusedHunkFiles();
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

}  // namespace restapipp
