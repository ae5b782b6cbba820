// RestoreProcessorSummaryInfo: "summary.json" of an ended restore (its id
// and state, the files and bytes counters, times and speed), written when
// the restore ends and read back when an ended restore is loaded; and the
// summary text block written to the restore's log and "summary.txt".
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace restapipp {

class RestoreProcessor;

class RestoreProcessorSummaryInfo {
public:
    explicit RestoreProcessorSummaryInfo(RestoreProcessor* owner) : processor(owner) {}

    // Writes "summary.json" (through a temporary file) into the restore's
    // folder; false, nothing written, without a restore id, without a
    // folder (an id that cannot name one) or when it cannot be written.
    bool Save();
    // Reads "summary.json" once; later calls answer the first result.
    bool Load();
    // Applies a summary's counters to the restore's files and bytes: the
    // root member whose key holds "counters" (with or without its order
    // prefix); "selected" before the others, so "remaining" follows from
    // the stored "selected" and "downloaded". False when the text is no
    // JSON object or has no counters.
    bool InitFromJson(const std::string& text);
    // The summary block, appended to the file (the restore's log file when
    // path is empty; then preceded by an empty line).
    void WriteSummaryText(const std::u16string& path);

    RestoreProcessor* processor;
    std::mutex lock;
    int32_t loadState = -1;
};

}  // namespace restapipp
