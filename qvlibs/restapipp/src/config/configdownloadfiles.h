// ConfigDownloadFiles: the settings of a restore's file download step, the
// "download_files" object of the restore section.
#pragma once

#include <string>

#include "text/qvjson.h"

namespace restapipp {

// The temporary folder value with which a restore chooses its own.
inline constexpr char kDefaultTempFolder[] = "<default>";

class ConfigDownloadFiles {
public:
    // {"keepTempDownloadFolders", "retryCount", "retry_interval", "temp_folder"}.
    json::value SerializeToJson() const;
    // False for a value that is not an object. "temp_folder" takes the text
    // ("<default>" when it is no text); "retry_interval" the number (0.0
    // when no number), at least 30.0; "retryCount" the number (0.0 when no
    // number), 30.0 when it is above 50.0; "keepTempDownloadFolders" the
    // flag (false when no boolean). An exception is logged and gives false.
    bool DeserializeFromJson(const json::value& value);

    std::string temp_folder = kDefaultTempFolder;
    double retry_interval = 30.0;
    double retryCount = 5.0;
    bool keepTempDownloadFolders = false;
};

}  // namespace restapipp
