// The candidate-list archive.
#include "restore_processor/restoreprocessorziparchive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/backendapi.h"
#include "restore_processor/restoreprocessor.h"
#include "utils/fileutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"
#include "utils/ziputils.h"

namespace restapipp {

std::string RestoreProcessorZipArchive::GetArchiveFullName() {
    if (archiveFullName.empty()) {
        archiveFullName = FileUtils::CombinePath(archiveFolder, archiveName);
    }
    return archiveFullName;
}

int32_t RestoreProcessorZipArchive::CreateArchive(
    const std::vector<std::unique_ptr<RestoreProcessorDownloadHunk>>& hunks, std::string* failingPath) {
    if (hunks.empty()) {
        return -1;
    }
    const int64_t index = restoreProcessor->logWriterIndex.load();
    WriteLogRecord(index, kSeverityDebug, "entered");
    archiveFullName = FileUtils::CombinePath(archiveFolder, archiveName);
    const std::u16string archive = StringUtils::Utf8ToWide(archiveFullName);
    FileUtils::DelFile(archive, -1);
    // The hunks are joined by their numbers, which must run 0, 1, 2, ...
    // with each hunk of the size the hunk table gave.
    for (size_t i = 0; i < hunks.size(); ++i) {
        const RestoreProcessorDownloadHunk& hunk = *hunks[i];
        const std::u16string piece = hunk.LocalPath();
        if (hunk.number != static_cast<int32_t>(i) ||
            FileUtils::TryGetSize(piece) != static_cast<int64_t>(hunk.sizeBytes)) {
            if (failingPath != nullptr) {
                *failingPath = StringUtils::WideToUtf8(piece);
            }
            WriteLogRecord(index, kSeverityError,
                           "exited, hunk " + std::to_string(hunk.number) +
                               " is missing, repeated or of the wrong size");
            return EINVAL;
        }
        std::u16string failing;
        const int32_t result = FileUtils::AppendFileWithFile(piece, archive, &failing, 0);
        if (result != 0) {
            if (failingPath != nullptr) {
                *failingPath = StringUtils::WideToUtf8(failing);
            }
            WriteLogRecord(index, kSeverityError, "exited" + FileUtils::FormatErrnoText(result, ", error: "));
            return result;
        }
    }
    WriteLogRecord(index, kSeverityDebug, "exited" + FileUtils::FormatErrnoText(0, ", error: "));
    return 0;
}

int32_t RestoreProcessorZipArchive::DecompressArchive(std::string* detail) {
    const int64_t index = restoreProcessor->logWriterIndex.load();
    WriteLogRecord(index, kSeverityDebug, "entered");
    const std::string archive = GetArchiveFullName();
    if (detail != nullptr) {
        detail->clear();
    }
    const int32_t result = ZipUtils::Decompress(archive, extractFolder, detail, index);
    if (result == 0) {
        WriteLogRecord(index, kSeverityDebug,
                       "extracted files from archive " + archive + " to folder " + extractFolder);
        WriteLogRecord(index, kSeverityDebug, "exited" + ZipUtils::GetZipErrorText(0, ", return code: "));
    } else {
        WriteLogRecord(index, kSeverityError,
                       "failed to extract files from archive " + archive + " to folder " + extractFolder);
        WriteLogRecord(index, kSeverityError,
                       "exited" + ZipUtils::GetZipErrorText(result, ", return code: "));
    }
    return result;
}

}  // namespace restapipp
