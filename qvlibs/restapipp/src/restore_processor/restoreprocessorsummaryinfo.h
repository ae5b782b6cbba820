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

    // Writes "summary.json" (through a temporary file); false without a
    // restore id or when it cannot be written.
    bool Save();
    // Reads "summary.json" once; later calls answer the first result.
    bool Load();
    // Applies a summary's counters to the restore's files and bytes.
    bool InitFromJson(const std::string& text);
    // The summary block, appended to the file (the restore's log file when
    // path is empty; then preceded by an empty line).
    void WriteSummaryText(const std::u16string& path);

    RestoreProcessor* processor;
    std::mutex lock;
    int32_t loadState = -1;
};

}  // namespace restapipp
