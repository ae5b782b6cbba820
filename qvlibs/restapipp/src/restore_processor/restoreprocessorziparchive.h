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
    explicit RestoreProcessorZipArchive(RestoreProcessor* processor)
        : restoreProcessor(processor) {}

    std::string GetArchiveFullName();
    // Joins the hunk files into the archive (made anew): 0, -1 for no hunk,
    // EINVAL for hunks whose numbers are not 0, 1, 2, ... or whose sizes
    // differ from the hunk table, else the error number of the failed
    // append (*failingPath names the file).
    int32_t CreateArchive(const std::vector<std::unique_ptr<RestoreProcessorDownloadHunk>>& hunks,
                          std::string* failingPath);
    // Extracts the archive into the extract folder: 0 or a zip error code.
    // Each file appears there whole, the candidate list last, so a list
    // found in the extract folder means the archive was extracted.
    int32_t DecompressArchive(std::string* detail);

    // The list the archive holds, and the folder below the extract folder
    // that the archive is unpacked into before its files are moved out.
    static constexpr char kCandidateListName[] = "candidate_list.txt";
    static constexpr char kUnpackingFolder[] = "candidate_list.unpacking";

    RestoreProcessor* restoreProcessor;
    std::string archiveFolder;
    std::string extractFolder;
    std::string archiveName = "candidate_list.zip";
    std::string archiveFullName;

private:
    // Moves the unpacked files into the extract folder, the list last.
    int32_t PublishUnpacked(const std::u16string& unpacking, std::string* detail);
};

}  // namespace restapipp
