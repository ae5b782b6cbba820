// The candidate-list archive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace restapipp {

class RestoreProcessor;
class RestoreProcessorDownloadHunk;

// The candidate-list archive: the hunks joined in the order of their
// numbers, then extracted into the restore folder.
class RestoreProcessorZipArchive {
public:
    explicit RestoreProcessorZipArchive(RestoreProcessor* processor) : restoreProcessor(processor) {}

    std::string GetArchiveFullName();
    // Joins the hunk files into the archive (made anew): 0, -1 for no hunk,
    // EINVAL for hunks whose numbers are not 0, 1, 2, ... or whose sizes
    // differ from the hunk table, else the error number of the failed
    // append (*failingPath names the file).
    int32_t CreateArchive(const std::vector<std::unique_ptr<RestoreProcessorDownloadHunk>>& hunks,
                          std::string* failingPath);
    // Extracts the archive into the extract folder: 0 or a zip error code.
    int32_t DecompressArchive(std::string* detail);

    RestoreProcessor* restoreProcessor;
    std::string archiveFolder;
    std::string extractFolder;
    std::string archiveName = "candidate_list.zip";
    std::string archiveFullName;
};

}  // namespace restapipp
