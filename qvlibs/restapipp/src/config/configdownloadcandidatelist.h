// ConfigDownloadCandidateList: the settings of a restore's candidate-list
// step, the "download_candidate_list" object of the restore section.
#pragma once

#include <atomic>

#include "text/qvjson.h"

namespace restapipp {

class ConfigDownloadCandidateList {
public:
    ConfigDownloadCandidateList() = default;
    ConfigDownloadCandidateList(const ConfigDownloadCandidateList& other)
        : retry_interval_sec(other.retry_interval_sec.load()) {}
    ConfigDownloadCandidateList& operator=(const ConfigDownloadCandidateList& other) {
        retry_interval_sec.store(other.retry_interval_sec.load());
        return *this;
    }

    // {"retry_interval_sec": seconds}.
    json::value SerializeToJson() const;
    // False for a value that is not an object. "retry_interval_sec" takes the
    // number (0.0 when it is no number), without bounds. An exception is
    // logged and gives false.
    bool DeserializeFromJson(const json::value& value);

    // Seconds between polls of the candidate list; atomic so that it can be
    // read without the section's lock.
    std::atomic<double> retry_interval_sec{300.0};
};

}  // namespace restapipp
