/*
 * Writes a restore's counters, times and speed to "summary.json" in the restore's folder, reads
 * the counters back from it, and produces a readable text summary. All figures come from the
 * processor: its progress information, its actions' times and states, its thread pool and its
 * configuration. Saving and loading hold the same lock, and loading remembers its outcome in
 * loadState, so the file is tried once. Loading brings back counters only; times, speed and state
 * in the file are written for other readers.
 */
#include "restore_processor/restoreprocessorsummaryinfo.h"

#include "restore_processor/restoreprocessor.h"
#include "utils/fileutils.h"
#include "utils/jsonutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"
#include "utils/timeutils.h"

namespace restapipp {

namespace {

constexpr char16_t kSummaryJson[] = u"summary.json";
// The position of a name is its counter index, because Save indexes this table directly.
// Reordering it would store values under the wrong names.
constexpr const char* kCounterNames[kCounterValueCount] = {"selected",    "downloaded",  "skipped",   "remaining",
                                                           "toBeRetried", "unavailable", "retryCount"};

// Cuts the fraction off, so 1234.9 is stored as 1234. Bytes in flight are scaled shares and need
// not be whole.
json::value Number(double value) {
    return json::value(static_cast<double>(static_cast<int64_t>(value)));
}

}  // namespace

// Answers false without writing when the restore has no id or no folder; otherwise the answer is
// that of the file write.
bool RestoreProcessorSummaryInfo::Save() {
    const int64_t index = processor->logWriterIndex.load();
    WriteLogRecord(index, kSeverityDebug, "entered");
    const std::string id = processor->GetRestoreId();
    if (id.empty()) {
        WriteLogRecord(index, kSeverityDebug, "exited, restoreId is empty");
        return false;
    }
    std::lock_guard<std::mutex> guard(lock);
    RestoreProcessorProgressInfo& progress = processor->progressInfo;
    // Read once before the loop, so that the amount added to downloaded is the same amount taken
    // from remaining even while transfers go on.
    const double inFlight = progress.GetCurrentlyDownloadedBytes();
    json::value::object_t counters;
    for (int32_t i = 0; i < kCounterValueCount; ++i) {
        double bytes = progress.bytes.GetValue(i);
        // With 3000 downloaded, 7000 remaining and 250 in flight, 3250 and 6750 are stored. When
        // remaining is not above the bytes in flight it is stored unchanged, which keeps it from
        // reaching zero or below. The file counts have nothing in flight.
        if (i == kCounterDownloaded) {
            bytes += inFlight;
        } else if (i == kCounterRemaining && bytes > inFlight) {
            bytes -= inFlight;
        }
        json::value::object_t pair;
        pair["bytes"] = Number(bytes);
        pair["files"] = Number(progress.files.GetValue(i));
        counters[kCounterNames[i]] = json::value(std::move(pair));
    }
    RestoreProcessorAction* first = processor->Action(kRestoreActionCreateCandidateList);
    RestoreProcessorAction* current = processor->Action(processor->currentAction.load());
    RestoreProcessorAction* download = processor->Action(kRestoreActionDownloadFiles);
    // The restore's span runs from the start of the candidate list action to the completion time
    // of the current action; an action that does not exist gives 0.
    const int64_t started = first != nullptr ? first->timeStarted.load() : 0;
    const int64_t completed = current != nullptr ? current->timeCompleted.load() : 0;
    json::value::object_t times;
    const int32_t downloadState = download->state.load();
    // The download duration is written only once that action has ended, well or badly, so a reader
    // must expect the member to be absent.
    if (downloadState == kRestoreStateCompletedSuccess || downloadState == kRestoreStateCompletedFailed) {
        times["duration_download"] =
            json::value(TimeUtils::FormatElapsed(download->timeStarted, download->timeCompleted, false));
    }
    times["duration_total"] = json::value(TimeUtils::FormatElapsed(started, completed, false));
    times["timeCompleted"] = json::value(TimeUtils::FormatTicksWithMillis(completed));
    times["timeStarted"] = json::value(TimeUtils::FormatTicksWithMillis(started));
    // A download still active is measured up to now, an ended one up to its completion time.
    const int64_t runEnd = downloadState == kRestoreStateActive ? TimeUtils::NowTicks() : download->timeCompleted.load();
    // Ticks are 100 ns, so 10000000 make a second. The division is done on integers before the
    // cast: 25000000 ticks count as 2 seconds. An idle download passes 0, which GetSpeedText
    // accepts and treats as a tenth of a second.
    const double seconds = downloadState == kRestoreStateIdle
                               ? 0.0
                               : static_cast<double>((runEnd - download->timeStarted) / 10000000);
    std::string value;
    std::string units;
    progress.GetSpeedText(seconds, 2, &value, &units);
    json::value::object_t performance;
    performance["speed_units"] = json::value(units);
    performance["speed_value"] = json::value(value);
    performance["worker_threads"] = json::value(static_cast<double>(processor->threadPool.DesiredThreadCount()));
    json::value::object_t general;
    general["restoreId"] = json::value(id);
    general["restoreState"] =
        json::value(RestoreStateName(static_cast<RestoreState>(processor->restoreState.load())));
    json::value::object_t root;
    root["counters"] = json::value(std::move(counters));
    root["general"] = json::value(std::move(general));
    root["performance"] = json::value(std::move(performance));
    root["times"] = json::value(std::move(times));
    // The folder may not be set yet, so the processor is asked to update its location and the
    // folder is read again below.
    if (processor->RestoreFolder().empty()) {
        processor->ProcessorLocationUpdate();
    }
    const std::u16string folder = processor->RestoreFolder();
    if (folder.empty()) {
        WriteLogRecord(index, kSeverityError, "failed to save summary.json, the restore has no folder");
        return false;
    }
    const bool saved = JsonUtils::SaveJsonToFile(json::value(std::move(root)),
                                                 FileUtils::CombinePath(folder, kSummaryJson), index);
    WriteLogRecord(index, kSeverityDebug, "exited");
    return saved;
}

// loadState is -1 before the first try, 0 after a load that worked and 1 after one that failed.
// Later calls repeat the first answer without touching the file, so a summary saved after a failed
// load is not picked up.
bool RestoreProcessorSummaryInfo::Load() {
    std::lock_guard<std::mutex> guard(lock);
    if (loadState != -1) {
        return loadState == 0;
    }
    std::string text;
    const std::u16string folder = processor->RestoreFolder();
    const std::u16string path = FileUtils::CombinePath(folder, kSummaryJson);
    // The order of the conditions matters: the file is read only when there is a folder and the
    // path is a regular file, and parsed only when the read worked. A missing summary therefore
    // ends as state 1 without a read attempt.
    loadState = folder.empty() || !FileUtils::IsRegularFile(path) ||
                        !FileUtils::ReadFile(path, text, processor->logWriterIndex.load()) || !InitFromJson(text)
                    ? 1
                    : 0;
    return loadState == 0;
}

// Sets the processor's file and byte counters from the summary text. False when the root is no
// object, when no counters object is found, or when an exception is raised on the way, which is
// logged and goes no further.
bool RestoreProcessorSummaryInfo::InitFromJson(const std::string& text) {
    try {
        json::value root;
        JsonUtils::ParseWhole(text.c_str(), root);
        if (!root.is_object()) {
            return false;
        }
        // The section is found by its word, so a key with its order prefix
        // ("02:counters") is read as well as a plain one.
        const json::value* section = nullptr;
        for (const auto& [key, member] : root.as_object()) {
            // The first matching key wins. A key that also contains "general" is passed over.
            if (key.find("general") == std::string::npos && key.find("counters") != std::string::npos) {
                section = &member;
                break;
            }
        }
        if (section == nullptr || !section->is_object()) {
            return false;
        }
        // "remaining" follows from "selected" and "downloaded": "selected"
        // is applied first, whatever the members' order.
        const auto& counters = section->as_object();
        // Sets one counter from its "files" and "bytes" members; other members, and a pair that is
        // not an object, change nothing.
        auto apply = [&](int32_t i, const json::value& pair) {
            if (!pair.is_object()) {
                return;
            }
            for (const auto& [kind, value] : pair.as_object()) {
                if (kind == "files") {
                    processor->progressInfo.files.SetValue(i, value.as_number());
                } else if (kind == "bytes") {
                    processor->progressInfo.bytes.SetValue(i, value.as_number());
                }
            }
        };
        if (const auto selected = counters.find(kCounterNames[kCounterSelected]); selected != counters.end()) {
            apply(kCounterSelected, selected->second);
        }
        for (const auto& [name, pair] : counters) {
            const int32_t i = CounterIndexFromName(name);
            // Unknown names have a negative index and are skipped. "selected" was applied above,
            // and a stored "remaining" is left out because the value derived from the other two
            // takes its place.
            if (i >= 0 && i != kCounterSelected && i != kCounterRemaining) {
                apply(i, pair);
            }
        }
    } catch (const std::exception& error) {
        LogCaughtException(error, processor->logWriterIndex.load());
        return false;
    }
    return true;
}

// Writes to the given path, or to the restore's own log when the path is empty. Unlike Save it
// does not take the lock.
void RestoreProcessorSummaryInfo::WriteSummaryText(const std::u16string& path) {
    static const std::string kRule(100, '#');
    static const std::string kPrefix = "#  ";
    RestoreProcessorProgressInfo& progress = processor->progressInfo;
    RestoreProcessorAction* first = processor->Action(kRestoreActionCreateCandidateList);
    RestoreProcessorAction* current = processor->Action(processor->currentAction.load());
    RestoreProcessorAction* download = processor->Action(kRestoreActionDownloadFiles);
    const int64_t started = first != nullptr ? first->timeStarted.load() : 0;
    const int64_t completed = current != nullptr ? current->timeCompleted.load() : 0;
    // Gives one framed line: the label "state:" with the value "idle" becomes "#   state: idle".
    auto line = [&](const std::string& label, const std::string& value) {
        return kPrefix + " " + label + " " + value + "\n";
    };
    // Text meant for the log begins with an empty line, which sets the block apart from what
    // stands before it.
    std::string text = path.empty() ? "\n" : "";
    text += kRule + "\n" + kPrefix + "\n" + kPrefix + " \t RESTORE SUMMARY\n" + kPrefix + "\n";
    text += line("started:", TimeUtils::FormatTicksWithMillis(started));
    text += line("completed:", TimeUtils::FormatTicksWithMillis(completed));
    // GetProgressText gives files and bytes together and already counts bytes in flight as
    // downloaded, so nothing is added here as Save has to do.
    text += line("selected:", progress.GetProgressText(kCounterSelected, " / "));
    text += line("downloaded:", progress.GetProgressText(kCounterDownloaded, " / "));
    text += line("remaining:", progress.GetProgressText(kCounterRemaining, " / "));
    text += line("skipped:", progress.GetProgressText(kCounterSkipped, " / "));
    text += line("unavailable:", progress.GetProgressText(kCounterUnavailable, " / "));
    // Retries are counted for file chunks too, which GetProgressText leaves out, so their number
    // is put in front.
    text += line("retry count:",
                 std::to_string(static_cast<int64_t>(progress.fileChunks.GetValue(kCounterRetryCount))) +
                     " file chunks / " + progress.GetProgressText(kCounterRetryCount, " / "));
    const int32_t state = processor->restoreState.load();
    // Any state other than the three named reads as "idle".
    text += line("state:", state == kRestoreStateActive             ? "started"
                           : state == kRestoreStateCompletedSuccess ? "successfully completed"
                           : state == kRestoreStateCompletedFailed  ? "failed"
                                                                    : "idle");
    text += line("total duration:", TimeUtils::FormatElapsed(started, completed, true));
    const int32_t downloadState = download->state.load();
    // Speed, thread count and request size appear only for a download that has ended, since they
    // describe a whole run.
    if (downloadState == kRestoreStateCompletedSuccess || downloadState == kRestoreStateCompletedFailed) {
        text += line("download files duration:",
                     TimeUtils::FormatElapsed(download->timeStarted, download->timeCompleted, true));
        std::string value;
        std::string units;
        // Whole seconds again: a download of 15000000 ticks is rated over 1 second, and one
        // shorter than a second passes 0.
        progress.GetSpeedText(static_cast<double>((download->timeCompleted - download->timeStarted) / 10000000), 2,
                              &value, &units);
        text += line("average speed:", value + " " + units);
        text += line("worker threads count:", std::to_string(processor->threadPool.DesiredThreadCount()));
        int megabytes = 0;
        {
            // The inner block releases the configuration lock as soon as the number is read, so it
            // is not held while the file is written.
            auto configLock = processor->restoreConfig.Lock();
            megabytes = processor->restoreConfig.GetMaxMBytesPerDlRequest();
        }
        text += line("max total size per download request:", std::to_string(megabytes) + " MB");
    }
    text += kPrefix + "\n" + kRule + "\n\n";
    const std::u16string target = path.empty() ? processor->restoreLogPath : path;
    // With neither a path nor a log path the finished text is dropped silently.
    if (!target.empty()) {
        FileUtils::WriteFile(target, text, true, 0);
    }
}

}  // namespace restapipp
