#include "utils/ziputils.h"

#include <vector>

#include "qvfs.h"
#include "upload/qvzipfile.h"
#include "utils/fileutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"

namespace restapipp {

namespace {

constexpr size_t kCopyBufferBytes = 256 * 1024;
constexpr size_t kLongestEntryName = 4096;

// The entry's name as a path below the extraction folder ("a\b.txt"), or
// "" when it would lead elsewhere: an absolute name, a drive, an empty, "."
// or ".." component. A name ending in a separator is a folder (*isFolder).
std::string RelativeEntryPath(const std::string& name, bool* isFolder) {
    *isFolder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    if (name.empty() || name.front() == '/' || name.front() == '\\' ||
        name.find(':') != std::string::npos || name.find('\0') != std::string::npos) {
        return "";
    }
    std::string relative;
    size_t start = 0;
    const size_t end = *isFolder ? name.size() - 1 : name.size();
    while (start <= end) {
        size_t separator = name.find_first_of("/\\", start);
        if (separator == std::string::npos || separator > end) {
            separator = end;
        }
        const std::string part = name.substr(start, separator - start);
        if (part.empty() || part == "." || part == "..") {
            return "";
        }
        relative += (relative.empty() ? "" : "\\") + part;
        start = separator + 1;
    }
    return relative;
}

int32_t Fail(int32_t code, const std::string& operation, std::string* detail,
             int64_t logWriterIndex) {
    if (detail != nullptr) {
        *detail = operation;
    }
    WriteLogRecord(logWriterIndex, kSeverityError, operation);
    return code;
}

// Writes the current entry of the archive below the folder.
int32_t ExtractEntry(unzFile archive, const std::string& folder, const std::string& relative,
                     std::string* detail, int64_t logWriterIndex) {
    QvFileSystem* fs = QvFileSystem::Current();
    int handle = -1;
    if (!fs->CreateFileBeneath(folder, relative, kClientRights, &handle)) {
        return Fail(kZipCannotWriteEntry,
                    "failed to create file " + FileUtils::CombinePath(folder, relative) +
                        FileUtils::FormatErrorCode(MakeWin32ErrorCode(QvFileSystem::LastError())),
                    detail, logWriterIndex);
    }
    int32_t result = 0;
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
        result = Fail(kZipCannotReadEntry, "failed to open entry " + relative, detail,
                      logWriterIndex);
    } else {
        std::vector<char> buffer(kCopyBufferBytes);
        for (;;) {
            const int read = unzReadCurrentFile(archive, buffer.data(),
                                                static_cast<unsigned>(buffer.size()));
            if (read < 0) {
                result = Fail(kZipCannotReadEntry, "failed to read entry " + relative, detail,
                              logWriterIndex);
                break;
            }
            if (read == 0) {
                break;
            }
            uint64_t written = 0;
            if (!fs->Write(handle, buffer.data(), static_cast<uint64_t>(read), &written) ||
                written != static_cast<uint64_t>(read)) {
                result = Fail(kZipCannotWriteEntry,
                              "failed to write file " + FileUtils::CombinePath(folder, relative),
                              detail, logWriterIndex);
                break;
            }
        }
        if (unzCloseCurrentFile(archive) == UNZ_CRCERROR && result == 0) {
            result = Fail(kZipCannotReadEntry, "damaged entry " + relative, detail,
                          logWriterIndex);
        }
    }
    fs->Close(handle);
    return result;
}

}  // namespace

std::string ZipUtils::GetZipErrorText(int32_t code, const char* prefix) {
    const char* text = "";
    switch (code) {
        case 0:
            text = "no error";
            break;
        case -2:
            text = "invalid compression level";
            break;
        case -3:
            text = "invalid or incomplete deflate data";
            break;
        case -4:
            text = "out of memory";
            break;
        case -6:
            text = "zlib version mismatch";
            break;
        case -100:
            text = "file is not found";
            break;
        case kZipCannotOpen:
            text = "invalid parameter";
            break;
        case kZipCannotReadDirectory:
            text = "bad zip file";
            break;
        case kZipCannotReadEntry:
            text = "damaged entry";
            break;
        case kZipUnsafeEntryName:
            text = "entry name leads out of the folder";
            break;
        case kZipCannotWriteEntry:
            text = "entry cannot be written";
            break;
        default:
            break;
    }
    return std::string(prefix != nullptr ? prefix : "") + text;
}

int32_t ZipUtils::Decompress(const std::string& archivePath, const std::string& folder,
                             std::string* detail, int64_t logWriterIndex) {
    return Decompress(archivePath, folder, nullptr, nullptr, detail, logWriterIndex);
}

int32_t ZipUtils::ReadEntries(const std::string& archivePath, uint64_t mostBytes,
                              const std::function<bool(const std::string&)>& wanted,
                              const std::function<void(const std::string&, const std::string&)>& take,
                              int64_t logWriterIndex) {
    unzFile archive = QV_unzOpen(archivePath.c_str());
    if (archive == nullptr) {
        return Fail(kZipCannotOpen, "failed to open archive " + archivePath, nullptr, logWriterIndex);
    }
    int32_t result = 0;
    std::string content;
    for (int step = unzGoToFirstFile(archive); step == UNZ_OK; step = unzGoToNextFile(archive)) {
        unz_file_info64 info{};
        std::vector<char> name(kLongestEntryName + 1, '\0');
        if (unzGetCurrentFileInfo64(archive, &info, name.data(), kLongestEntryName, nullptr, 0, nullptr, 0) !=
                UNZ_OK ||
            info.size_filename > kLongestEntryName) {
            result = Fail(kZipCannotReadDirectory, "failed to read the directory of " + archivePath, nullptr,
                          logWriterIndex);
            break;
        }
        bool isFolder = false;
        const std::string relative =
            RelativeEntryPath(std::string(name.data(), static_cast<size_t>(info.size_filename)), &isFolder);
        if (relative.empty() || isFolder || !wanted(relative) || info.uncompressed_size > mostBytes ||
            unzOpenCurrentFile(archive) != UNZ_OK) {
            continue;
        }
        // The stated size only reserves room: what is read is what counts.
        content.clear();
        content.reserve(static_cast<size_t>(info.uncompressed_size));
        char block[1 << 16];
        int read = 0;
        while ((read = unzReadCurrentFile(archive, block, sizeof block)) > 0 &&
               content.size() + static_cast<size_t>(read) <= mostBytes) {
            content.append(block, static_cast<size_t>(read));
        }
        const bool whole = read == 0;
        if (unzCloseCurrentFile(archive) == UNZ_OK && whole) {
            take(relative, content);
        } else {
            Fail(kZipCannotReadEntry, "damaged entry " + relative + " of " + archivePath, nullptr, logWriterIndex);
        }
    }
    unzClose(archive);
    return result;
}

int32_t ZipUtils::Decompress(const std::string& archivePath, const std::string& folder,
                             const std::function<bool(const std::string&)>& leave,
                             std::set<std::string>* left, std::string* detail, int64_t logWriterIndex) {
    if (detail != nullptr) {
        detail->clear();
    }
    int32_t error = 0;
    const std::u16string wideFolder = StringUtils::Utf8ToWide(folder);
    if (!FileUtils::Exists(wideFolder)) {
        FileUtils::CreateDir(wideFolder, logWriterIndex, &error);
    }
    unzFile archive = QV_unzOpen(archivePath.c_str());
    if (archive == nullptr) {
        return Fail(kZipCannotOpen, "failed to open archive " + archivePath, detail,
                    logWriterIndex);
    }
    int32_t result = 0;
    int step = unzGoToFirstFile(archive);
    if (step != UNZ_OK && step != UNZ_END_OF_LIST_OF_FILE) {
        result = Fail(kZipCannotReadDirectory, "failed to read the directory of " + archivePath,
                      detail, logWriterIndex);
    }
    while (result == 0 && step == UNZ_OK) {
        unz_file_info64 info{};
        std::vector<char> name(kLongestEntryName + 1, '\0');
        if (unzGetCurrentFileInfo64(archive, &info, name.data(), kLongestEntryName, nullptr, 0,
                                    nullptr, 0) != UNZ_OK ||
            info.size_filename > kLongestEntryName) {
            result = Fail(kZipCannotReadDirectory,
                          "failed to read the directory of " + archivePath, detail,
                          logWriterIndex);
            break;
        }
        const std::string entryName(name.data(), static_cast<size_t>(info.size_filename));
        bool isFolder = false;
        const std::string relative = RelativeEntryPath(entryName, &isFolder);
        if (relative.empty()) {
            result = Fail(kZipUnsafeEntryName,
                          "refusing entry " + entryName + " of " + archivePath +
                              ": it leads outside " + folder,
                          detail, logWriterIndex);
            break;
        }
        if (isFolder) {
            if (!QvFileSystem::Current()->MakeDirectoriesBeneath(folder, relative,
                                                                 kClientRights)) {
                result = Fail(kZipCannotWriteEntry,
                              "failed to create directory " + FileUtils::CombinePath(folder, relative),
                              detail, logWriterIndex);
            }
        } else if (leave && left != nullptr && leave(relative)) {
            left->insert(relative);
        } else {
            result = ExtractEntry(archive, folder, relative, detail, logWriterIndex);
        }
        if (result == 0) {
            step = unzGoToNextFile(archive);
            if (step != UNZ_OK && step != UNZ_END_OF_LIST_OF_FILE) {
                result = Fail(kZipCannotReadDirectory,
                              "failed to read the directory of " + archivePath, detail,
                              logWriterIndex);
            }
        }
    }
    unzClose(archive);
    return result;
}

}  // namespace restapipp
