// The progress of one restore: counters of its files, bytes and file chunks
// (seven values each), the files being downloaded, and the byte progress of
// its running vault downloads; the texts the progress page and the summary
// show (counts with thousands separators, sizes in KB, MB or GB, the
// download speed); and the seven-value counter records of the restore's
// state files (CounterValues).
//
// The seven values, by index: 0 selected ("inOrigFile" in counter records),
// 1 downloaded, 2 skipped, 3 remaining, 4 toBeRetried, 5 unavailable,
// 6 retryCount.
//
// Thread-safety: counter values are atomic (single reads and writes); the
// list of files being downloaded and the transfer table have their own
// recursive mutexes. Progress records arrive on the download threads, texts
// are made on the user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/base/api/apicallstats.h"
#include "text/qvjson.h"

namespace restapipp {

class RestoreProcessor;

inline constexpr int32_t kCounterSelected = 0;
inline constexpr int32_t kCounterDownloaded = 1;
inline constexpr int32_t kCounterSkipped = 2;
inline constexpr int32_t kCounterRemaining = 3;
inline constexpr int32_t kCounterToBeRetried = 4;
inline constexpr int32_t kCounterUnavailable = 5;
inline constexpr int32_t kCounterRetryCount = 6;
inline constexpr int32_t kCounterValueCount = 7;

// Value kinds of the read and text operations.
inline constexpr int32_t kValueFiles = 0;
inline constexpr int32_t kValueFileChunks = 1;
inline constexpr int32_t kValueBytes = 2;
inline constexpr int32_t kValueCurrentlyDownloaded = 3;

// The index of a value name ("selected" ... "retryCount", exact); -1 else.
int32_t CounterIndexFromName(const std::string& name);

class RestoreProcessorProgressInfoCounter {
public:
    virtual ~RestoreProcessorProgressInfoCounter() = default;
    virtual double GetValue(int32_t index) const = 0;
    virtual std::string GetText() const { return ""; }
    virtual void SetValue(int32_t index, double value) = 0;
    // Adds "selected" ... "retryCount" as numbers (present members stay).
    virtual void SerializeToJson(json::value& object) const = 0;
    // Reads the values back by name ("remaining" follows "downloaded").
    virtual void DeserializeFromJson(const json::value& object) = 0;

    int32_t type = 0;
};

class RestoreProcessorProgressInfoFileElementCounter : public RestoreProcessorProgressInfoCounter {
public:
    RestoreProcessorProgressInfoFileElementCounter() = default;
    RestoreProcessorProgressInfoFileElementCounter(
        const RestoreProcessorProgressInfoFileElementCounter& other);
    RestoreProcessorProgressInfoFileElementCounter& operator=(
        const RestoreProcessorProgressInfoFileElementCounter& other);

    // 0 for an index outside 0 to 6.
    double GetValue(int32_t index) const override;
    // Indexes 0, 2, 4, 5, 6 store the value; 1 stores it and sets
    // remaining to max(0, selected - downloaded); 3 and others change
    // nothing.
    void SetValue(int32_t index, double value) override;
    void SerializeToJson(json::value& object) const override;
    void DeserializeFromJson(const json::value& object) override;

private:
    std::atomic<double> values_[kCounterValueCount] = {};
};

class RestoreProcessorProgressInfoCurrentlyDownloadedCounter
    : public RestoreProcessorProgressInfoCounter {
public:
    double GetValue(int32_t) const override { return 0.0; }
    void SetValue(int32_t, double) override {}
    void SerializeToJson(json::value&) const override {}
    void DeserializeFromJson(const json::value&) override {}

    // Adds the name unless it is listed.
    void MarkDownloading(const std::string& name);
    // remove false: whether the name is listed; remove true: removes the
    // first equal name and returns false.
    bool FindDownloading(const std::string& name, bool remove);
    std::vector<std::string> Names();

private:
    std::recursive_mutex mutex_;
    std::vector<std::string> names_;
};

// The seven values as a plain record, as the restore's state files keep
// them for the whole restore, each file and each chunk.
struct CounterValues {
    // Adds "inOrigFile", "downloaded", "remaining", "skipped",
    // "toBeRetried", "unavailable" and "retryCount" (indexes 0, 1, 3, 2, 4,
    // 5, 6) as numbers to the object.
    void SaveToJson(json::value& object) const;
    // For each member whose key is one of the seven names: its number, 0
    // when it is no number. Other members and missing names change nothing.
    void LoadFromJson(const json::value::object_t& members);

    double values[kCounterValueCount] = {};
};

class RestoreProcessorProgressInfo {
public:
    explicit RestoreProcessorProgressInfo(RestoreProcessor* owner);
    virtual ~RestoreProcessorProgressInfo();
    RestoreProcessorProgressInfo(const RestoreProcessorProgressInfo&) = delete;
    RestoreProcessorProgressInfo& operator=(const RestoreProcessorProgressInfo&) = delete;

    // The value of the kind's counter at the index (kinds 0 files, 1 file
    // chunks, 2 bytes, 3 currently downloaded; others read files). For bytes
    // the downloaded value adds the bytes in flight and the remaining value
    // subtracts them when it is larger.
    double GetValue(int32_t kind, int32_t index);
    // "1,234 files" and the byte text of the index, joined by the separator.
    std::string GetProgressText(int32_t index, const char* separator);
    // The bytes downloaded (with those in flight) per second of the elapsed
    // time (0 or less counts as 0.1 s) as "Bps", "KBps", "MBps" or "GBps";
    // the number text with the decimals is returned and given out.
    std::string GetSpeedText(double elapsedSeconds, int decimals, std::string* numberText,
                             std::string* unitText);
    // kinds 0 and 1: "1 file", "1,234 files", "1 file chunk"; kind 2 the
    // byte text ("1023 bytes", "1 KB", "1.50 KB"). False and "" for other
    // kinds.
    static bool FormatCounter(int32_t kind, double value, std::string* text);
    // The value scaled to bytes, KB, MB or GB with its unit ("byte" for
    // exactly 1), in fixed notation with the decimals.
    static void FormatBytes(double value, int decimals, std::string* numberText,
                            std::string* unitText);

    // The bytes of the running downloads: each adds expected x downloaded /
    // total while all three are above 0 and it is not complete.
    double GetCurrentlyDownloadedBytes();

    // The progress function a vault download installs, with the progress
    // information as its context; a record without context is ignored.
    static void OnTransferProgress(const ApiBaseProgressRecord& record);
    // Start (0) adds an entry for the record's key, finished (1) removes
    // it, progress (2) updates an existing one.
    void UpdateTransfer(const ApiBaseProgressRecord& record);
    // The entry of the key (null when none); with remove it is destroyed and
    // null returned.
    ApiBaseProgressInfo* FindTransfer(uint64_t key, bool remove);
    size_t TransferCount();

    RestoreProcessorProgressInfoFileElementCounter files;
    RestoreProcessorProgressInfoFileElementCounter bytes;
    RestoreProcessorProgressInfoFileElementCounter fileChunks;
    RestoreProcessorProgressInfoCurrentlyDownloadedCounter currentlyDownloaded;
    RestoreProcessor* const owner;

private:
    std::recursive_mutex mutex_;
    std::unordered_map<uint64_t, std::unique_ptr<ApiBaseProgressInfo>> transfers_;
};

}  // namespace restapipp
