/*
 * Writes the candidate-list poll interval to a JSON object and reads it back; an absent key leaves
 * the interval as it was, and other keys are skipped.
 */
#include "config/configdownloadcandidatelist.h"

#include "utils/logutils.h"

namespace restapipp {

json::value ConfigDownloadCandidateList::SerializeToJson() const {
    json::value::object_t section;
    section["retry_interval_sec"] = json::value(retry_interval_sec.load());
    return json::value(std::move(section));
}

bool ConfigDownloadCandidateList::DeserializeFromJson(const json::value& value) {
    try {
        if (!value.is_object()) {
            return false;
        }
        for (const auto& [key, member] : value.as_object()) {
            if (key == "retry_interval_sec") {
                // One atomic store, so a concurrent reader sees either the old or the new number.
                retry_interval_sec.store(member.as_number());
            }
        }
        return true;
    } catch (const std::exception& error) {
        LogCaughtException(error);
        return false;
    }
}

}  // namespace restapipp
