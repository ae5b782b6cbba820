/*
 * Keeps the running totals of a restore and turns them into text and JSON. Finished amounts sit in
 * atomic counters, while transfers still running sit in a table filled by progress records: a
 * start record creates the entry, running records overwrite its figures and a finished record
 * drops it. The byte readings and the speed text combine both sources, adding the table's estimate
 * to the stored value at read time and never writing it back. The counters are guarded value by
 * value and the table by its mutex, so a combined reading is not one consistent snapshot.
 */
#include "restore_processor/restoreprocessorprogressinfo.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "utils/stringutils.h"

namespace restapipp {

namespace {

// The position in this array is the counter index, and the names serve both writing and lookup.
// Reordering them would attach stored numbers to other values.
constexpr const char* kCounterNames[kCounterValueCount] = {
    "selected", "downloaded", "skipped", "remaining", "toBeRetried", "unavailable", "retryCount"};

// The counter records' names by index (index 0 is "inOrigFile" there).
constexpr const char* kRecordNames[kCounterValueCount] = {
    "inOrigFile", "downloaded", "skipped", "remaining", "toBeRetried", "unavailable", "retryCount"};

constexpr double kKilobyte = 1024.0;
constexpr double kMegabyte = 1048576.0;
constexpr double kGigabyte = 1073741824.0;

// Fixed notation makes the precision count digits after the point, so 1.5 with 2 decimals gives
// "1.50". A negative count is treated as 0.
std::string Fixed(double value, int decimals) {
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(decimals < 0 ? 0 : decimals);
    text << value;
    return text.str();
}

}  // namespace

// Only the counter names are searched, so "inOrigFile" from the counter records gives -1 here,
// while "downloaded" gives 1.
int32_t CounterIndexFromName(const std::string& name) {
    for (int32_t i = 0; i < kCounterValueCount; ++i) {
        if (name == kCounterNames[i]) {
            return i;
        }
    }
    return -1;
}

// ---- Counters ----------------------------------------------------------------

RestoreProcessorProgressInfoFileElementCounter::RestoreProcessorProgressInfoFileElementCounter(
    const RestoreProcessorProgressInfoFileElementCounter& other) {
    *this = other;
}

// Atomics cannot be copied as an array, so each value is loaded and stored on its own. A writer
// active during the copy can leave old and new values mixed in the result.
RestoreProcessorProgressInfoFileElementCounter&
RestoreProcessorProgressInfoFileElementCounter::operator=(
    const RestoreProcessorProgressInfoFileElementCounter& other) {
    type = other.type;
    for (int32_t i = 0; i < kCounterValueCount; ++i) {
        values_[i].store(other.values_[i].load(std::memory_order_relaxed),
                         std::memory_order_relaxed);
    }
    return *this;
}

// The range check keeps a bad index from reading outside the array. The relaxed load makes one
// value whole but sets no order between values, so two calls can see different stages of an
// update.
double RestoreProcessorProgressInfoFileElementCounter::GetValue(int32_t index) const {
    if (index < 0 || index >= kCounterValueCount) {
        return 0.0;
    }
    return values_[index].load(std::memory_order_relaxed);
}

void RestoreProcessorProgressInfoFileElementCounter::SetValue(int32_t index, double value) {
    switch (index) {
        case kCounterSelected:
        case kCounterSkipped:
        case kCounterToBeRetried:
        case kCounterUnavailable:
        case kCounterRetryCount:
            values_[index].store(value, std::memory_order_relaxed);
            break;
        // With 10 selected, downloaded 4 gives remaining 6, and downloaded 12 gives 0 rather than
        // -2. Setting selected alone does not recompute remaining, so selected has to be set
        // before downloaded. The two stores are separate, and a reader between them sees the new
        // downloaded with the old remaining.
        case kCounterDownloaded: {
            values_[index].store(value, std::memory_order_relaxed);
            const double remaining = GetValue(kCounterSelected) - GetValue(kCounterDownloaded);
            values_[kCounterRemaining].store(remaining > 0.0 ? remaining : 0.0,
                                             std::memory_order_relaxed);
            break;
        }
        default:
            break;
    }
}

void RestoreProcessorProgressInfoFileElementCounter::SerializeToJson(json::value& object) const {
    if (!object.is_object()) {
        object = json::value(json::value::object_t());
    }
    for (int32_t index : {0, 1, 3, 2, 4, 5, 6}) {
        // emplace leaves a member that already exists untouched, unlike the assignment in
        // CounterValues::SaveToJson, which replaces it.
        object.as_object().emplace(kCounterNames[index], json::value(GetValue(index)));
    }
}

void RestoreProcessorProgressInfoFileElementCounter::DeserializeFromJson(const json::value& object) {
    if (!object.is_object()) {
        return;
    }
    // "remaining" follows from "selected" and "downloaded": "selected" is
    // applied first, whatever the members' order.
    const auto& members = object.as_object();
    // For selected 10 and downloaded 4, this order gives remaining 6. Applying downloaded to a
    // fresh counter first would give 0, and the later selected would not correct it.
    if (const auto selected = members.find(kCounterNames[kCounterSelected]); selected != members.end()) {
        SetValue(kCounterSelected, selected->second.as_number());
    }
    for (const auto& [key, member] : members) {
        const int32_t index = CounterIndexFromName(key);
        // A "remaining" member gets through this test, but SetValue ignores that index, so the
        // stored number has no effect.
        if (index >= 0 && index != kCounterSelected) {
            SetValue(index, member.as_number());
        }
    }
}

void RestoreProcessorProgressInfoCurrentlyDownloadedCounter::MarkDownloading(
    const std::string& name) {
    // The search and the append share one lock, so two threads marking the same name cannot both
    // add it. FindDownloading relies on this when it removes a single match.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const std::string& listed : names_) {
        if (listed == name) {
            return;
        }
    }
    names_.push_back(name);
}

bool RestoreProcessorProgressInfoCurrentlyDownloadedCounter::FindDownloading(
    const std::string& name, bool remove) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto it = names_.begin(); it != names_.end(); ++it) {
        if (*it == name) {
            if (!remove) {
                return true;
            }
            // Erasing invalidates the iterator, so the loop must end here.
            names_.erase(it);
            return false;
        }
    }
    return false;
}

// Returns a copy made under the lock, so the caller can walk it while other threads change the
// list.
std::vector<std::string> RestoreProcessorProgressInfoCurrentlyDownloadedCounter::Names() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return names_;
}

// ---- Counter records -----------------------------------------------------------

void CounterValues::SaveToJson(json::value& object) const {
    if (!object.is_object()) {
        object = json::value(json::value::object_t());
    }
    for (int32_t index : {0, 1, 3, 2, 4, 5, 6}) {
        object.as_object()[kRecordNames[index]] = json::value(values[index]);
    }
}

// Values go straight into the array, so "remaining" is taken as stored and not derived from the
// other values. Each member's order is therefore irrelevant.
void CounterValues::LoadFromJson(const json::value::object_t& members) {
    for (const auto& [key, member] : members) {
        for (int32_t index = 0; index < kCounterValueCount; ++index) {
            if (key == kRecordNames[index]) {
                values[index] = member.as_number();
            }
        }
    }
}

// ---- Progress information ------------------------------------------------------

RestoreProcessorProgressInfo::RestoreProcessorProgressInfo(RestoreProcessor* owner)
    : owner(owner) {
    files.type = kValueFiles;
    fileChunks.type = kValueFiles;
    bytes.type = kValueBytes;
    currentlyDownloaded.type = kValueCurrentlyDownloaded;
    transfers_.reserve(8);
    transfers_.max_load_factor(1.0f);
}

RestoreProcessorProgressInfo::~RestoreProcessorProgressInfo() = default;

double RestoreProcessorProgressInfo::GetValue(int32_t kind, int32_t index) {
    RestoreProcessorProgressInfoCounter* counter = &files;
    switch (kind) {
        case kValueFileChunks:
            counter = &fileChunks;
            break;
        case kValueBytes:
            counter = &bytes;
            break;
        case kValueCurrentlyDownloaded:
            counter = &currentlyDownloaded;
            break;
        default:
            break;
    }
    double value = counter->GetValue(index);
    // Only bytes have an in-flight part. With 1000 bytes stored as downloaded and 500 in flight,
    // the result is 1500, and the counter itself still holds 1000.
    if (kind == kValueBytes) {
        if (index == kCounterDownloaded) {
            value += GetCurrentlyDownloadedBytes();
        } else if (index == kCounterRemaining) {
            const double inFlight = GetCurrentlyDownloadedBytes();
            if (value > inFlight) {
                value -= inFlight;
            }
        }
    }
    return value;
}

std::string RestoreProcessorProgressInfo::GetProgressText(int32_t index, const char* separator) {
    std::string filesText;
    std::string bytesText;
    FormatCounter(kValueFiles, GetValue(kValueFiles, index), &filesText);
    FormatCounter(kValueBytes, GetValue(kValueBytes, index), &bytesText);
    return filesText + (separator != nullptr ? separator : "") + bytesText;
}

std::string RestoreProcessorProgressInfo::GetSpeedText(double elapsedSeconds, int decimals,
                                                       std::string* numberText,
                                                       std::string* unitText) {
    const double downloaded = bytes.GetValue(kCounterDownloaded) + GetCurrentlyDownloadedBytes();
    // The lower bound avoids dividing by zero when no time has passed.
    const double elapsed = elapsedSeconds > 0.0 ? elapsedSeconds : 0.1;
    double rate = downloaded / elapsed;
    const char* unit = "Bps";
    // The largest unit is tested first. For example, 3145728 bytes in 2 seconds is 1572864 per
    // second, which becomes 1.5 with "MBps".
    if (rate >= kGigabyte) {
        rate /= kGigabyte;
        unit = "GBps";
    } else if (rate >= kMegabyte) {
        rate /= kMegabyte;
        unit = "MBps";
    } else if (rate >= kKilobyte) {
        rate /= kKilobyte;
        unit = "KBps";
    }
    const std::string number = Fixed(rate, decimals);
    if (numberText != nullptr) {
        *numberText = number;
    }
    if (unitText != nullptr) {
        *unitText = unit;
    }
    return number;
}

bool RestoreProcessorProgressInfo::FormatCounter(int32_t kind, double value, std::string* text) {
    std::string result;
    bool known = true;
    if (kind == kValueFiles || kind == kValueFileChunks) {
        // Negative values become 0 before the unsigned conversion, and a fraction is cut off:
        // 1234.9 shows as 1,234.
        const uint64_t whole = value > 0.0 ? static_cast<uint64_t>(value) : 0;
        const char* unit = kind == kValueFiles ? (value == 1.0 ? "file" : "files")
                                               : (value == 1.0 ? "file chunk" : "file chunks");
        result = StringUtils::AddThousandsSeparators(std::to_string(whole)) + " " + unit;
    } else if (kind == kValueBytes) {
        std::string number;
        std::string unit;
        // The test includes 1024 itself, so exactly one kilobyte reads "1 KB", while 1048576 reads
        // "1.00 MB".
        FormatBytes(value, value <= kKilobyte ? 0 : 2, &number, &unit);
        result = number + " " + unit;
    } else {
        known = false;
    }
    if (text != nullptr) {
        *text = result;
    }
    return known;
}

// The unscaled value picks the unit, with each limit belonging to the larger one: 1023 stays in
// bytes and 1024 becomes KB. Either output pointer may be null.
void RestoreProcessorProgressInfo::FormatBytes(double value, int decimals, std::string* numberText,
                                               std::string* unitText) {
    const char* unit = value == 1.0 ? "byte" : "bytes";
    double scaled = value;
    if (value >= kGigabyte) {
        scaled = value / kGigabyte;
        unit = "GB";
    } else if (value >= kMegabyte) {
        scaled = value / kMegabyte;
        unit = "MB";
    } else if (value >= kKilobyte) {
        scaled = value / kKilobyte;
        unit = "KB";
    }
    if (numberText != nullptr) {
        *numberText = Fixed(scaled, decimals);
    }
    if (unitText != nullptr) {
        *unitText = unit;
    }
}

double RestoreProcessorProgressInfo::GetCurrentlyDownloadedBytes() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    double sum = 0.0;
    for (const auto& [key, entry] : transfers_) {
        const double expected = static_cast<double>(entry->expectedTotal);
        const double total = static_cast<double>(entry->downloadTotal);
        const double done = static_cast<double>(entry->downloaded);
        // The share done is applied to the expected size: expected 1000 with 250 of 500 done adds
        // 500. The total check also prevents a division by zero. A transfer whose done reaches its
        // total adds nothing, even before its finished record arrives.
        if (expected > 0.0 && total > 0.0 && done > 0.0 && done < total) {
            sum += expected * done / total;
        }
    }
    return sum;
}

void RestoreProcessorProgressInfo::OnTransferProgress(const ApiBaseProgressRecord& record) {
    // The cast is unchecked, so the context must be a pointer to this class, and the object must
    // outlive the transfers that report to it.
    auto* self = static_cast<RestoreProcessorProgressInfo*>(record.callbackContext);
    if (self != nullptr) {
        self->UpdateTransfer(record);
    }
}

void RestoreProcessorProgressInfo::UpdateTransfer(const ApiBaseProgressRecord& record) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The value serves only as an identity for the table and is not dereferenced here.
    const uint64_t key = reinterpret_cast<uint64_t>(record.progressInfo);
    switch (record.kind) {
        case kProgressStart:
            // A repeated start keeps the existing entry and its figures.
            if (transfers_.find(key) == transfers_.end()) {
                transfers_.emplace(key, std::make_unique<ApiBaseProgressInfo>());
            }
            break;
        case kProgressFinished:
            FindTransfer(key, true);
            break;
        case kProgressRunning: {
            // The lock taken above is still held, so no other thread can remove the entry while
            // its fields are written. FindTransfer locks the same mutex again, which needs it to
            // be recursive. A running record without an entry, such as one arriving after the
            // finish, is dropped.
            ApiBaseProgressInfo* entry = FindTransfer(key, false);
            if (entry != nullptr) {
                entry->downloadTotal = record.downloadTotal;
                entry->downloaded = record.downloaded;
                entry->uploadTotal = record.uploadTotal;
                entry->uploaded = record.uploaded;
                entry->expectedTotal = record.expectedTotal;
            }
            break;
        }
        default:
            break;
    }
}

ApiBaseProgressInfo* RestoreProcessorProgressInfo::FindTransfer(uint64_t key, bool remove) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto found = transfers_.find(key);
    if (found == transfers_.end()) {
        return nullptr;
    }
    if (remove) {
        transfers_.erase(found);
        return nullptr;
    }
    // The table keeps ownership. The pointer is valid only until the entry is removed, so a caller
    // must prevent that while using it, as UpdateTransfer does by holding the mutex.
    return found->second.get();
}

// Counts entries from their start record to their finished one, including those with no progress
// yet.
size_t RestoreProcessorProgressInfo::TransferCount() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return transfers_.size();
}

}  // namespace restapipp
