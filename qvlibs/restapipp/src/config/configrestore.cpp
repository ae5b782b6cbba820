/*
 * Holds the settings of the restore section, converts them to and from JSON, and translates
 * restore actions, states and destination types to and from the names used in that JSON. Reading
 * goes member by member through the same setters that other callers use, so limits on numbers are
 * applied in one place. Those setters lock a mutex the reader already holds, which works only
 * because the mutex is recursive. A member missing from the JSON leaves its setting as it was,
 * while one of the wrong type can still replace it with a fallback. Copying locks both objects, so
 * a copy never mixes old and new values.
 */
#include "config/configrestore.h"

#include <algorithm>
#include <thread>

#include "utils/logutils.h"
#include "utils/stringutils.h"

namespace restapipp {

namespace {

// Indexed by the RestoreAction value, so the order must follow the enum. Entry 0 doubles as the
// name for values out of range, and SerializeToJson writes the whole table out as the list of
// available states.
constexpr const char* kActionNames[] = {
    "undefined",     "createCandidateList", "getCandidateListStatus",
    "downloadHunks", "createArchive",       "downloadFiles"};
// Indexed by the RestoreState value from 0 to 3; a new state needs its name at the same position
// and a wider range check in the two state functions below.
constexpr const char* kStateNames[] = {"idle", "active", "completedSuccess", "completedFailed"};

}  // namespace

// The range check comes before the lookup because an int32_t-based enum can hold any number, for
// example 9 from a cast, and that would index past the table.
std::string RestoreActionName(RestoreAction action) {
    return action >= kRestoreActionCreateCandidateList && action <= kRestoreActionDownloadFiles
               ? kActionNames[action]
               : kActionNames[0];
}

RestoreAction RestoreActionFromName(const char* text) {
    if (text == nullptr || *text == '\0') {
        return kRestoreActionUndefined;
    }
    const std::string lower = StringUtils::ToLower(text);
    // The search runs upwards and stops at the first hit, so a text with several names gives the
    // lowest action: "downloadFiles,createArchive" gives 4, not 5. Text around a name does no
    // harm, as in "createArchiveNow".
    for (int action = kRestoreActionUndefined; action <= kRestoreActionDownloadFiles; ++action) {
        if (lower.find(StringUtils::ToLower(kActionNames[action])) != std::string::npos) {
            return static_cast<RestoreAction>(action);
        }
    }
    return kRestoreActionUndefined;
}

std::string RestoreStateName(RestoreState state) {
    return state >= kRestoreStateIdle && state <= kRestoreStateCompletedFailed ? kStateNames[state]
                                                                               : "";
}

RestoreState RestoreStateFromName(const char* text) {
    if (text == nullptr || *text == '\0') {
        return kRestoreStateIdle;
    }
    const std::string lower = StringUtils::ToLower(text);
    for (int state = kRestoreStateIdle; state <= kRestoreStateCompletedFailed; ++state) {
        // The whole text has to match here, unlike the action search: "Active" gives 1, but
        // "active " with a trailing space falls through to idle. A caller can't tell an unknown
        // name from a real "idle".
        if (lower == StringUtils::ToLower(kStateNames[state])) {
            return static_cast<RestoreState>(state);
        }
    }
    return kRestoreStateIdle;
}

// Takes a plain integer, so a number that is no RestoreDestinationType can be passed and gets the
// empty text.
std::string RestoreDestinationTypeName(int32_t type) {
    switch (type) {
        case kDestinationUndefined:
            return "undefined";
        case kDestinationFolder:
            return "folder";
        case kDestinationOriginalLocationAndSkip:
            return "original_location_and_skip";
        case kDestinationOriginalLocationAndOverwrite:
            return "original_location_and_overwrite";
        default:
            return "";
    }
}

// The owner is only stored and passed on to copies; nothing in this class dereferences or deletes
// it, so null is accepted.
ConfigRestore::ConfigRestore(ConfigManager* owner) : owner_(owner) {}

// A mutex can't be copied, so the new object gets its own and the assignment below copies the
// values. The null owner is a placeholder that the assignment replaces with the owner of the other
// section.
ConfigRestore::ConfigRestore(const ConfigRestore& other) : owner_(nullptr) {
    *this = other;
}

ConfigRestore& ConfigRestore::operator=(const ConfigRestore& other) {
    // Without this exit, self-assignment would lock the same mutex twice and copy each field onto
    // itself.
    if (this == &other) {
        return *this;
    }
    // Both locks without deadlock: hold one, try the other; on failure let go,
    // yield and start with the other one.
    std::recursive_mutex* first = &mutex_;
    std::recursive_mutex* second = &other.mutex_;
    for (;;) {
        first->lock();
        // Only the first mutex is ever waited for. If two threads copy a to b and b to a, each may
        // hold one mutex, but a failed try_lock makes a thread give its own up instead of waiting
        // for the other.
        if (second->try_lock()) {
            break;
        }
        first->unlock();
        std::this_thread::yield();
        // After the swap the next round waits for the mutex that was just busy, rather than
        // spinning on it. Both pointers still name the same pair, so the two unlocks at the end
        // are right in either order.
        std::swap(first, second);
    }
    candidateList_ = other.candidateList_;
    downloadFiles_ = other.downloadFiles_;
    pausePoint_ = other.pausePoint_;
    restoreFolder_ = other.restoreFolder_;
    maxThreadCount_ = other.maxThreadCount_;
    maxMBytesPerDlRequest_ = other.maxMBytesPerDlRequest_;
    destinationType_ = other.destinationType_;
    destinationFolder_ = other.destinationFolder_;
    owner_ = other.owner_;
    downloadBatchSizeLimit_ = other.downloadBatchSizeLimit_;
    second->unlock();
    first->unlock();
    return *this;
}

void ConfigRestore::SetMaxThreadCount(int count) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    maxThreadCount_ = std::clamp(count, 1, 30);
}

int ConfigRestore::GetMaxThreadCount() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return maxThreadCount_;
}

void ConfigRestore::SetMaxMBytesPerDlRequest(int megabytes) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    maxMBytesPerDlRequest_ = std::clamp(megabytes, 1, 200);
}

int ConfigRestore::GetMaxMBytesPerDlRequest() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return maxMBytesPerDlRequest_;
}

RestoreDestinationType ConfigRestore::GetDestinationType() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return destinationType_;
}

void ConfigRestore::SetDestinationType(RestoreDestinationType type) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    destinationType_ = type;
}

std::string ConfigRestore::GetDestinationFolder() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return destinationFolder_;
}

void ConfigRestore::SetDestinationFolder(const std::string& folder) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    destinationFolder_ = folder;
}

RestoreAction ConfigRestore::GetPausePoint() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return pausePoint_;
}

void ConfigRestore::SetPausePoint(RestoreAction action) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    pausePoint_ = action;
}

std::string ConfigRestore::GetRestoreFolder() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return restoreFolder_;
}

void ConfigRestore::SetRestoreFolder(const std::string& folder) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    restoreFolder_ = folder;
}

int64_t ConfigRestore::GetDownloadBatchSizeLimit() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return downloadBatchSizeLimit_;
}

void ConfigRestore::SetDownloadBatchSizeLimit(int64_t limit) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    downloadBatchSizeLimit_ = limit;
}

ConfigDownloadFiles& ConfigRestore::GetDownloadFilesSettings() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return downloadFiles_;
}

ConfigDownloadCandidateList& ConfigRestore::GetDownloadCandidateListSettings() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return candidateList_;
}

// The lock lasts as long as the returned object, so the caller must keep it in a variable; a
// discarded result unlocks at the end of the statement. The holder can still call the getters and
// setters, since the mutex is recursive.
std::unique_lock<std::recursive_mutex> ConfigRestore::Lock() const {
    return std::unique_lock<std::recursive_mutex>(mutex_);
}

bool ConfigRestore::HasDefaultValues() const {
    // A fresh section supplies the values to compare with, so the member initialisers in the class
    // remain the single source of the defaults. It is local to this call and needs no lock of its
    // own.
    const ConfigRestore defaults(owner_);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return maxThreadCount_ == defaults.maxThreadCount_ &&
           maxMBytesPerDlRequest_ == defaults.maxMBytesPerDlRequest_ &&
           destinationType_ == defaults.destinationType_ &&
           destinationFolder_ == defaults.destinationFolder_;
}

bool ConfigRestore::SerializeToJson(json::value& section) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Anything but an object is replaced by an empty one, so as_object below has something to
    // fill. Members already in an object stay, except those written here under the same keys.
    if (!section.is_object()) {
        section = json::value(json::value::object_t());
    }
    // Builds "undefined,createCandidateList,...,downloadFiles", with a comma before each name but
    // the first. It only informs someone who edits the file.
    std::string available;
    for (const char* name : kActionNames) {
        if (!available.empty()) {
            available += ',';
        }
        available += name;
    }
    json::value::object_t pause;
    pause["final_step_before_restore_pause"] = json::value(RestoreActionName(pausePoint_));
    pause["available_restore_states"] = json::value(available);
    json::value::object_t destination;
    destination["type"] = json::value(RestoreDestinationTypeName(destinationType_));
    // The folder is written only for the type that uses it, so a folder set together with an
    // original-location type is not stored.
    if (destinationType_ == kDestinationFolder) {
        destination["folder"] = json::value(destinationFolder_);
    }
    auto& members = section.as_object();
    members["pause"] = json::value(std::move(pause));
    members["download_candidate_list"] = candidateList_.SerializeToJson();
    members["download_files"] = downloadFiles_.SerializeToJson();
    members["max_mbytes_per_dl_request"] = json::value(static_cast<double>(maxMBytesPerDlRequest_));
    members["max_thread_count"] = json::value(static_cast<double>(maxThreadCount_));
    members["destination"] = json::value(std::move(destination));
    return true;
}

bool ConfigRestore::DeserializeFromJson(const json::value& value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    try {
        if (!value.is_object()) {
            return false;
        }
        for (const auto& [key, member] : value.as_object()) {
            if (key == "pause") {
                // The results of the nested readers are not checked: a "pause" or "destination"
                // that is no object is skipped, and the read as a whole still gives true.
                DeserializeElementPauseFromJson(member);
            } else if (key == "download_candidate_list") {
                candidateList_.DeserializeFromJson(member);
            } else if (key == "download_files") {
                downloadFiles_.DeserializeFromJson(member);
            } else if (key == "max_thread_count") {
                const double number = member.is_number() ? member.as_number() : 8.0;
                // Converting a double that doesn't fit an int is undefined behaviour, so the
                // number is first cut to plus or minus 1e9. The cast then drops the fraction and
                // the setter applies the real range: 12.9 gives 12, and -1e300 gives -1e9 and then
                // 1.
                SetMaxThreadCount(static_cast<int>(std::clamp(number, -1e9, 1e9)));
            } else if (key == "max_mbytes_per_dl_request") {
                const double number = member.is_number() ? member.as_number() : 25.0;
                SetMaxMBytesPerDlRequest(static_cast<int>(std::clamp(number, -1e9, 1e9)));
            } else if (key == "destination") {
                DeserializeElementDestinationFromJson(member);
            }
        }
        return true;
    } catch (const std::exception& error) {
        LogCaughtException(error);
        return false;
    }
}

bool ConfigRestore::DeserializeElementPauseFromJson(const json::value& value) {
    try {
        if (!value.is_object()) {
            return false;
        }
        for (const auto& [key, member] : value.as_object()) {
            if (key == "final_step_before_restore_pause") {
                SetPausePoint(RestoreActionFromName(member.get_string_or("").c_str()));
            }
        }
        return true;
    } catch (const std::exception& error) {
        LogCaughtException(error);
        return false;
    }
}

bool ConfigRestore::DeserializeElementDestinationFromJson(const json::value& value) {
    try {
        if (!value.is_object()) {
            return false;
        }
        for (const auto& [key, member] : value.as_object()) {
            const std::string text = member.get_string_or("");
            if (key == "folder") {
                SetDestinationFolder(text);
            } else if (key == "type") {
                // Folder is the result for "folder", "undefined" and any unknown name, so only the
                // other two need a test. The comparison is exact, case included, unlike that of
                // the action and state names.
                RestoreDestinationType type = kDestinationFolder;
                if (text == "original_location_and_skip") {
                    type = kDestinationOriginalLocationAndSkip;
                } else if (text == "original_location_and_overwrite") {
                    type = kDestinationOriginalLocationAndOverwrite;
                }
                SetDestinationType(type);
            }
        }
        return true;
    } catch (const std::exception& error) {
        LogCaughtException(error);
        return false;
    }
}

}  // namespace restapipp
