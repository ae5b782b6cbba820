/*
 * Writes the file download settings as a JSON object and reads them back, limiting two of the
 * numbers on the way in. DeserializeFromJson walks the members present, so an absent key keeps its
 * current value and an unknown one is skipped. The limits are applied only there; SerializeToJson
 * writes the fields as they stand.
 */
#include "config/configdownloadfiles.h"

#include "utils/logutils.h"

namespace restapipp {

namespace {

constexpr double kLeastRetryInterval = 30.0;
constexpr double kMostRetryCount = 50.0;
constexpr double kRetryCountAboveMost = 30.0;

}  // namespace

json::value ConfigDownloadFiles::SerializeToJson() const {
    json::value::object_t section;
    section["temp_folder"] = json::value(temp_folder);
    section["retry_interval"] = json::value(retry_interval);
    section["retryCount"] = json::value(retryCount);
    section["keepTempDownloadFolders"] = json::value(keepTempDownloadFolders);
    return json::value(std::move(section));
}

bool ConfigDownloadFiles::DeserializeFromJson(const json::value& value) {
    try {
        if (!value.is_object()) {
            return false;
        }
        for (const auto& [key, member] : value.as_object()) {
            if (key == "temp_folder") {
                temp_folder = member.get_string_or(kDefaultTempFolder);
            } else if (key == "retry_interval") {
                retry_interval = member.as_number();
                // 10 becomes 30, and so does a member that is no number, since it reads as 0.0.
                if (retry_interval < kLeastRetryInterval) {
                    retry_interval = kLeastRetryInterval;
                }
            } else if (key == "retryCount") {
                retryCount = member.as_number();
                // 50 stays 50, but 51 drops to 30, not to 50.
                if (retryCount > kMostRetryCount) {
                    retryCount = kRetryCountAboveMost;
                }
            } else if (key == "keepTempDownloadFolders") {
                keepTempDownloadFolders = member.as_boolean();
            }
        }
        return true;
    } catch (const std::exception& error) {
        LogCaughtException(error);
        return false;
    }
}

}  // namespace restapipp
