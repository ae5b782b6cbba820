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

namespace {

// The archive while its hunks are joined, beside it.
constexpr char16_t kJoiningSuffix[] = u".joining";

}  // namespace

// Built on first use and then kept: a later change of archiveFolder or archiveName shows only
// after CreateArchive has set the name anew. DecompressArchive takes the name from here, so it
// also works on an archive that this object did not create.
std::string RestoreProcessorZipArchive::GetArchiveFullName() {
    if (archiveFullName.empty()) {
        archiveFullName = FileUtils::CombinePath(archiveFolder, archiveName);
    }
    return archiveFullName;
}

// Checks and appends one hunk after another and stops at the first failure. A failed join leaves
// its partial file behind, which the next call deletes; the archive's own name is touched only by
// the final rename.
int32_t RestoreProcessorZipArchive::CreateArchive(
    const std::vector<std::unique_ptr<RestoreProcessorDownloadHunk>>& hunks,
    std::string* failingPath) {
    // Comes before everything else, so an empty list leaves the stored name and any existing
    // archive as they are.
    if (hunks.empty()) {
        return -1;
    }
    const int64_t index = restoreProcessor->logWriterIndex.load();
    WriteLogRecord(index, kSeverityDebug, "entered");
    archiveFullName = FileUtils::CombinePath(archiveFolder, archiveName);
    const std::u16string archive = StringUtils::Utf8ToWide(archiveFullName);
    // The hunks are joined under a name of the join's own and the archive is
    // moved into place whole: a restart trusts an archive it finds.
    const std::u16string joining = archive + kJoiningSuffix;
    // The hunks are appended to this file, so what an interrupted join left in it would end up in
    // front of hunk 0.
    FileUtils::DelFile(joining, -1);
    // The hunks are joined by their numbers, which must run 0, 1, 2, ...
    // with each hunk of the size the hunk table gave.
    for (size_t i = 0; i < hunks.size(); ++i) {
        const RestoreProcessorDownloadHunk& hunk = *hunks[i];
        const std::u16string piece = hunk.LocalPath();
        // Comparing the number with the position finds gaps and repeats alike: 0, 2 fails at
        // position 1, and 0, 1, 1 fails at position 2. The hunks must therefore arrive already
        // sorted; nothing is reordered here.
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
        const int32_t result = FileUtils::AppendFileWithFile(piece, joining, &failing, 0);
        if (result != 0) {
            if (failingPath != nullptr) {
                *failingPath = StringUtils::WideToUtf8(failing);
            }
            WriteLogRecord(index, kSeverityError,
                           "exited" + FileUtils::FormatErrnoText(result, ", error: "));
            return result;
        }
    }
    int32_t error = 0;
    if (!FileUtils::Rename(joining, archive, index, &error)) {
        // Rename reports a Win32 error, while the other failures here are errno values, so it is
        // converted. EIO stands in when no error number was given, because 0 would tell the caller
        // that the archive was made.
        const int32_t number =
            error != 0 ? FileUtils::ErrnoFromWin32Error(static_cast<uint32_t>(error)) : EIO;
        if (failingPath != nullptr) {
            *failingPath = archiveFullName;
        }
        WriteLogRecord(index, kSeverityError,
                       "exited" + FileUtils::FormatErrnoText(number, ", error: "));
        return number;
    }
    WriteLogRecord(index, kSeverityDebug, "exited" + FileUtils::FormatErrnoText(0, ", error: "));
    return 0;
}

// Clearing, unpacking and publishing each run only if the step before succeeded, and result
// carries the first failure through to the log and the caller.
int32_t RestoreProcessorZipArchive::DecompressArchive(std::string* detail) {
    const int64_t index = restoreProcessor->logWriterIndex.load();
    WriteLogRecord(index, kSeverityDebug, "entered");
    const std::string archive = GetArchiveFullName();
    if (detail != nullptr) {
        detail->clear();
    }
    // The archive is unpacked into a folder of the unpacking's own and its
    // files are moved into the extract folder one by one, the list last: a
    // list found there after a restart is whole.
    const std::string unpacking =
        FileUtils::CombinePath(extractFolder, std::string(kUnpackingFolder));
    const std::u16string wideUnpacking = StringUtils::Utf8ToWide(unpacking);
    int32_t result = 0;
    // PublishUnpacked moves whatever it finds in this folder, so files left by an interrupted
    // unpacking would be published along with the new ones. If the folder cannot be cleared,
    // nothing is unpacked.
    if (!FileUtils::RemDir(wideUnpacking, index)) {
        result = kZipCannotWriteEntry;
        if (detail != nullptr) {
            *detail = "failed to clear " + unpacking;
        }
    }
    if (result == 0) {
        result = ZipUtils::Decompress(archive, unpacking, detail, index);
    }
    if (result == 0) {
        result = PublishUnpacked(wideUnpacking, detail);
    }
    // Done after success and failure alike. Its result is not looked at: the files are already in
    // place by then, and leftovers are cleared at the start of the next call.
    FileUtils::RemDir(wideUnpacking, index);
    if (result == 0) {
        WriteLogRecord(index, kSeverityDebug,
                       "extracted files from archive " + archive + " to folder " + extractFolder);
        WriteLogRecord(index, kSeverityDebug,
                       "exited" + ZipUtils::GetZipErrorText(0, ", return code: "));
    } else {
        WriteLogRecord(
            index, kSeverityError,
            "failed to extract files from archive " + archive + " to folder " + extractFolder);
        WriteLogRecord(index, kSeverityError,
                       "exited" + ZipUtils::GetZipErrorText(result, ", return code: "));
    }
    return result;
}

// Moves only the top-level entries; a subfolder goes over with its contents in one rename. The
// first entry that cannot be moved ends the work, and those moved before it stay in the extract
// folder.
int32_t RestoreProcessorZipArchive::PublishUnpacked(const std::u16string& unpacking,
                                                    std::string* detail) {
    const int64_t index = restoreProcessor->logWriterIndex.load();
    std::vector<std::u16string> entries;
    // Files and folders are gathered in one vector, so that the ordering below covers both.
    if (!FileUtils::GetDirectoryEntries(unpacking, kEntryRegularFile, entries, index) ||
        !FileUtils::GetDirectoryEntries(unpacking, kEntryDirectory, entries, index)) {
        if (detail != nullptr) {
            *detail = "failed to list " + StringUtils::WideToUtf8(unpacking);
        }
        return kZipCannotWriteEntry;
    }
    const std::u16string list = StringUtils::Utf8ToWide(std::string(kCandidateListName));
    // Puts the entries with other names first and keeps their order: a.txt, candidate_list.txt,
    // b.txt becomes a.txt, b.txt, candidate_list.txt. The name has to match exactly, including
    // case.
    std::stable_partition(entries.begin(), entries.end(), [&](const std::u16string& entry) {
        std::u16string folder;
        std::u16string name;
        FileUtils::SplitPath(entry, &folder, &name);
        return name != list;
    });
    const std::u16string target = StringUtils::Utf8ToWide(extractFolder);
    for (const std::u16string& entry : entries) {
        std::u16string folder;
        std::u16string name;
        FileUtils::SplitPath(entry, &folder, &name);
        int32_t error = 0;
        // The unpacking folder lies below the target, so an entry normally changes place by a
        // rename within one volume and does not appear half written. Since the list comes last, a
        // failure on an earlier entry means this run has not yet moved the list.
        if (!FileUtils::Rename(entry, FileUtils::CombinePath(target, name), index, &error)) {
            if (detail != nullptr) {
                *detail =
                    "failed to move " + StringUtils::WideToUtf8(entry) + " into " + extractFolder;
            }
            return kZipCannotWriteEntry;
        }
    }
    return 0;
}

}  // namespace restapipp
