// ConfigRestore: the "restore" section of the configuration file, the
// settings that steer a restore: download threads, request size, the
// destination, the retry timing of the candidate-list and file download
// steps, and a pause point. Every restore takes its own copy when it is made
// and keeps it in its state file in the same form. The module also names the
// restore states, actions and destination types.
//
// The section in the file (plain keys, in key order):
//   "destination": {"folder" (type 0 only), "type"},
//   "download_candidate_list": {"retry_interval_sec"},
//   "download_files": {"keepTempDownloadFolders", "retryCount",
//                      "retry_interval", "temp_folder"},
//   "max_mbytes_per_dl_request", "max_thread_count",
//   "pause": {"available_restore_states" (not read),
//             "final_step_before_restore_pause"}
//
// Thread-safety: a recursive mutex guards every field; each getter and setter
// takes it, and so do the reading and writing of the section. Copying takes
// both sections' mutexes without risk of deadlock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "config/configdownloadcandidatelist.h"
#include "config/configdownloadfiles.h"
#include "text/qvjson.h"

namespace restapipp {

class ConfigManager;

enum RestoreState : int32_t {
    kRestoreStateIdle = 0,
    kRestoreStateActive = 1,
    kRestoreStateCompletedSuccess = 2,
    kRestoreStateCompletedFailed = 3,
};

// completedSuccess and completedFailed are final: a restore or an action in
// one of them never changes again.
inline bool IsFinalRestoreState(int32_t state) {
    return state == kRestoreStateCompletedSuccess || state == kRestoreStateCompletedFailed;
}

enum RestoreAction : int32_t {
    kRestoreActionUndefined = 0,
    kRestoreActionCreateCandidateList = 1,
    kRestoreActionGetCandidateListStatus = 2,
    kRestoreActionDownloadHunks = 3,
    kRestoreActionCreateArchive = 4,
    kRestoreActionDownloadFiles = 5,
};

enum RestoreDestinationType : int32_t {
    kDestinationUndefined = -1,
    kDestinationFolder = 0,
    kDestinationOriginalLocationAndSkip = 1,
    kDestinationOriginalLocationAndOverwrite = 2,
};

// "createCandidateList" ... "downloadFiles"; "undefined" outside 1 to 5.
std::string RestoreActionName(RestoreAction action);
// The first action name (in the order 0 to 5) that the text contains, both
// lower-cased; 0 for none and for a null or empty text.
RestoreAction RestoreActionFromName(const char* text);
// "idle", "active", "completedSuccess", "completedFailed"; "" otherwise.
std::string RestoreStateName(RestoreState state);
// The state whose name equals the text without regard to case; 0 otherwise.
RestoreState RestoreStateFromName(const char* text);
// "undefined", "folder", "original_location_and_skip",
// "original_location_and_overwrite"; "" outside -1 to 2.
std::string RestoreDestinationTypeName(int32_t type);

class ConfigRestore {
public:
    static constexpr int kDefaultMaxThreadCount = 8;
    static constexpr int kDefaultMaxMBytesPerDlRequest = 25;
    static constexpr int64_t kDefaultDownloadBatchSizeLimit = 1000;

    explicit ConfigRestore(ConfigManager* owner);
    ConfigRestore(const ConfigRestore& other);
    // Copies every field (the restore folder, the owner and the batch size
    // limit included) under both mutexes.
    ConfigRestore& operator=(const ConfigRestore& other);

    // Clamped to 1 to 30.
    void SetMaxThreadCount(int count);
    int GetMaxThreadCount() const;
    // Clamped to 1 to 200.
    void SetMaxMBytesPerDlRequest(int megabytes);
    int GetMaxMBytesPerDlRequest() const;
    RestoreDestinationType GetDestinationType() const;
    void SetDestinationType(RestoreDestinationType type);
    std::string GetDestinationFolder() const;
    void SetDestinationFolder(const std::string& folder);
    RestoreAction GetPausePoint() const;
    void SetPausePoint(RestoreAction action);
    // The folder of the restores (filled by the restore registry; not in
    // the file).
    std::string GetRestoreFolder() const;
    void SetRestoreFolder(const std::string& folder);
    // The largest number of chunks one vault request may carry (0: no
    // count limit); not in the file.
    int64_t GetDownloadBatchSizeLimit() const;
    void SetDownloadBatchSizeLimit(int64_t limit);

    // The settings of the two download steps, by reference: the caller holds
    // the lock (Lock) while it reads or changes them from several threads.
    ConfigDownloadFiles& GetDownloadFilesSettings();
    ConfigDownloadCandidateList& GetDownloadCandidateListSettings();

    // The section's lock, for a caller that reads or changes several fields
    // as one step.
    std::unique_lock<std::recursive_mutex> Lock() const;

    // Thread count, request size, destination type and folder as a new
    // section has them (retry settings, temp folder and pause point not
    // compared).
    bool HasDefaultValues() const;

    // Adds the section's members to the object (which must be an object);
    // true.
    bool SerializeToJson(json::value& section) const;
    // Reads the section; false, nothing changed, for a value that is not an
    // object. Exact keys; out-of-range numbers are clamped. An exception is
    // logged and gives false; what was read stays.
    bool DeserializeFromJson(const json::value& value);
    bool DeserializeElementPauseFromJson(const json::value& value);
    bool DeserializeElementDestinationFromJson(const json::value& value);

private:
    mutable std::recursive_mutex mutex_;
    ConfigDownloadCandidateList candidateList_;
    ConfigDownloadFiles downloadFiles_;
    RestoreAction pausePoint_ = kRestoreActionUndefined;
    std::string restoreFolder_;
    int maxThreadCount_ = kDefaultMaxThreadCount;
    int maxMBytesPerDlRequest_ = kDefaultMaxMBytesPerDlRequest;
    RestoreDestinationType destinationType_ = kDestinationFolder;
    std::string destinationFolder_;
    ConfigManager* owner_;
    int64_t downloadBatchSizeLimit_ = kDefaultDownloadBatchSizeLimit;
};

}  // namespace restapipp
