/*
 * Unpacks zip archives through minizip's unzip calls, either into a folder or entry by entry into
 * a caller's callback. Both walks turn the stored name into a checked relative path and read the
 * bytes through CurrentEntryReader, which holds an entry to its declared size and a limit. An
 * archive handle has one current entry, which walk and reader share, so a reader is of use only
 * until the walk moves on. Extraction stops at the first failure and returns its code, while the
 * callback walk passes over single entries it cannot use.
 */
#include "utils/ziputils.h"

#include <algorithm>
#include <vector>

#include "qvfs.h"
#include "upload/qvzipfile.h"
#include "utils/fileutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"

namespace restapipp {

namespace {

// Bytes moved per round of reading and writing, so memory use does not grow with the size of an
// entry.
constexpr size_t kCopyBufferBytes = 256 * 1024;
// In bytes. The directory reports a name's full length even when the buffer took only part of it,
// so a length of 4097 means a cut name and is treated as an unreadable directory.
constexpr size_t kLongestEntryName = 4096;

// The entry's name as a path below the extraction folder ("a\b.txt"), or
// "" when it would lead elsewhere: an absolute name, a drive, an empty, "."
// or ".." component. A name ending in a separator is a folder (*isFolder).
std::string RelativeEntryPath(const std::string& name, bool* isFolder) {
    *isFolder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    // A colon is refused anywhere, not just after a drive letter, so "a.txt:s" fails as well as
    // "C:x". The name is built with its stored length, so a zero byte inside it is still visible
    // here, where a C string would end at it.
    if (name.empty() || name.front() == '/' || name.front() == '\\' ||
        name.find(':') != std::string::npos || name.find('\0') != std::string::npos) {
        return "";
    }
    std::string relative;
    size_t start = 0;
    // Leaves out the closing separator of a folder, which would otherwise count as an empty last
    // component. For "a/b/" end is 3: the parts are "a" and "b", start becomes 4 and the loop ends
    // with "a\b".
    const size_t end = *isFolder ? name.size() - 1 : name.size();
    // The equal case matters: for "a//" end is 2, and the round with start at 2 finds the empty
    // part and refuses the name.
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

// Reports a failure in both places and hands the code back, so callers can assign or return it in
// one statement. The log gets the text even when detail is null.
int32_t Fail(int32_t code, const std::string& operation, std::string* detail,
             int64_t logWriterIndex) {
    if (detail != nullptr) {
        *detail = operation;
    }
    WriteLogRecord(logWriterIndex, kSeverityError, operation);
    return code;
}

// The current entry of an open archive, read at most up to the size it
// declares and the limit.
class CurrentEntryReader : public ZipEntryReader {
public:
    // Does not open the entry; until Open succeeds, Read returns false. The archive stays the
    // caller's and must outlive the reader.
    CurrentEntryReader(unzFile archive, uint64_t declared, uint64_t limit)
        : archive_(archive), declared_(declared), limit_(std::min(declared, limit)) {}
    ~CurrentEntryReader() override { Close(); }

    // Opens the entry; false when it cannot be opened.
    bool Open() {
        // Also the way back for Rewind: the entry is closed and inflated again from its first
        // byte, so the count and the end mark must start afresh.
        Close();
        read_ = 0;
        ended_ = false;
        open_ = unzOpenCurrentFile(archive_) == UNZ_OK;
        return open_;
    }
    uint64_t DeclaredSize() const override { return declared_; }
    // True with *got at 0 means the end was reached and verified; false means the entry is
    // damaged, too long or not open. Both answers repeat on later calls until the entry is opened
    // again.
    bool Read(char* buffer, size_t capacity, size_t* got) override {
        *got = 0;
        if (ended_) {
            return true;
        }
        if (!open_) {
            return false;
        }
        // One byte more than may come is asked for, so an entry that goes on
        // is seen at once, without inflating what lies beyond.
        const uint64_t room = limit_ - read_ + 1;
        // For 10 declared bytes the first call asks for 11: a sound entry gives 10, the next call
        // asks for 1 and gets 0, while an entry that goes on gives 11 and is refused. The cap of
        // 1u << 30 keeps the count within unsigned and the int result.
        const unsigned ask = static_cast<unsigned>(std::min<uint64_t>({capacity, room, 1u << 30}));
        const int n = ask == 0 ? 0 : unzReadCurrentFile(archive_, buffer, ask);
        if (n < 0 || read_ + static_cast<uint64_t>(n) > limit_) {
            Close();
            return false;
        }
        if (n == 0) {
            // The end: the whole declared size came and its CRC matches.
            const bool whole = read_ == declared_;
            // Cleared before closing, so the destructor does not close the entry a second time,
            // whatever the close returns.
            open_ = false;
            // minizip reports a CRC mismatch from this close, so it has to run before success is
            // claimed. It stands left of && because a short entry must be closed too.
            ended_ = unzCloseCurrentFile(archive_) == UNZ_OK && whole;
            return ended_;
        }
        read_ += static_cast<uint64_t>(n);
        *got = static_cast<size_t>(n);
        return true;
    }
    bool Rewind() override { return Open(); }
    void Close() {
        if (open_) {
            // The entry is being given up here, so the CRC result is of no interest.
            unzCloseCurrentFile(archive_);
            open_ = false;
        }
    }

private:
    unzFile archive_;
    uint64_t declared_;
    uint64_t limit_;
    // Bytes handed out since the last Open; Read keeps it at or below limit_.
    uint64_t read_ = 0;
    bool open_ = false;
    // Set only by an end that matched both size and CRC, so a failed entry never turns into a
    // finished one.
    bool ended_ = false;
};

// Writes the current entry of the archive below the folder, at most the
// size it declares (which may not pass mostBytes).
int32_t ExtractEntry(unzFile archive, const std::string& folder, const std::string& relative, uint64_t declared,
                     uint64_t mostBytes, std::string* detail, int64_t logWriterIndex) {
    // Checked before the file is created, so an oversized entry leaves nothing behind. A size
    // equal to mostBytes is accepted.
    if (declared > mostBytes) {
        return Fail(kZipCannotReadEntry,
                    "refusing entry " + relative + ": it declares " + std::to_string(declared) +
                        " bytes, more than " + std::to_string(mostBytes),
                    detail, logWriterIndex);
    }
    QvFileSystem* fs = QvFileSystem::Current();
    int handle = -1;
    if (!fs->CreateFileBeneath(folder, relative, kClientRights, &handle)) {
        return Fail(kZipCannotWriteEntry,
                    "failed to create file " + FileUtils::CombinePath(folder, relative) +
                        FileUtils::FormatErrorCode(MakeWin32ErrorCode(QvFileSystem::LastError())),
                    detail, logWriterIndex);
    }
    int32_t result = 0;
    CurrentEntryReader reader(archive, declared, mostBytes);
    if (!reader.Open()) {
        result = Fail(kZipCannotReadEntry, "failed to open entry " + relative, detail,
                      logWriterIndex);
    } else {
        std::vector<char> buffer(kCopyBufferBytes);
        for (;;) {
            size_t read = 0;
            if (!reader.Read(buffer.data(), buffer.size(), &read)) {
                result = Fail(kZipCannotReadEntry,
                              "damaged entry " + relative + " (it does not inflate to the " +
                                  std::to_string(declared) + " bytes it declares)",
                              detail, logWriterIndex);
                break;
            }
            // Reached only after size and CRC were verified. An entry of 0 bytes comes here in the
            // first round and leaves an empty file with result 0.
            if (read == 0) {
                break;
            }
            uint64_t written = 0;
            // A write that reports success but took fewer bytes than were read counts as a
            // failure, since the rest is not retried.
            if (!fs->Write(handle, buffer.data(), static_cast<uint64_t>(read), &written) ||
                written != static_cast<uint64_t>(read)) {
                result = Fail(kZipCannotWriteEntry,
                              "failed to write file " + FileUtils::CombinePath(folder, relative),
                              detail, logWriterIndex);
                break;
            }
        }
    }
    // Runs for failures too. The file itself is not removed, so after an error the folder may hold
    // an empty or partial file.
    fs->Close(handle);
    return result;
}

}  // namespace

// Takes zlib's codes (-2 to -6), minizip's -100 and the kZip codes in one switch, so a new kZip
// code must differ from these numbers. An unknown code gives the prefix alone, and a null prefix
// counts as empty.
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
    // Null for both leave and left means that no file is held back.
    return Decompress(archivePath, folder, nullptr, nullptr, detail, logWriterIndex);
}

// A failure of a single entry is logged but not returned; the result tells of the archive and its
// directory. The reader passed to take is already open at the first byte and dies with the loop
// round, so take must not keep it.
int32_t ZipUtils::ReadEntries(const std::string& archivePath, uint64_t mostBytes,
                              const std::function<bool(const std::string&)>& wanted,
                              const std::function<void(const std::string&, ZipEntryReader&)>& take,
                              int64_t logWriterIndex) {
    unzFile archive = QV_unzOpen(archivePath.c_str());
    if (archive == nullptr) {
        return Fail(kZipCannotOpen, "failed to open archive " + archivePath, nullptr, logWriterIndex);
    }
    int32_t result = 0;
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
        // wanted is asked only about files with an acceptable name, and sees it with backslashes.
        // Folders and names that lead elsewhere are skipped without a log record.
        if (relative.empty() || isFolder || !wanted(relative)) {
            continue;
        }
        CurrentEntryReader reader(archive, info.uncompressed_size, std::min(mostBytes, kZipMostEntryBytes));
        // The size is tested first, so an entry declared too large is never opened.
        if (info.uncompressed_size > mostBytes || !reader.Open()) {
            Fail(kZipCannotReadEntry, "passed over entry " + relative + " of " + archivePath, nullptr,
                 logWriterIndex);
            continue;
        }
        take(relative, reader);
    }
    unzClose(archive);
    return result;
}

int32_t ZipUtils::Decompress(const std::string& archivePath, const std::string& folder,
                             const std::function<bool(const std::string&)>& leave,
                             std::set<std::string>* left, std::string* detail, int64_t logWriterIndex,
                             uint64_t mostEntryBytes) {
    // Leaves detail empty on success, whatever the caller had in it.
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
    // An archive without entries may answer with the end of the list at once, which is no error:
    // nothing is extracted and the result is 0.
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
        // One such name, for example "../x", ends the whole extraction; entries before it are
        // already on disk and stay there.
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
            // The path is recorded in the form leave saw, with backslashes, and nothing is written
            // for it. Folders never get here, and without a set to record into the file is
            // extracted instead.
            left->insert(relative);
        } else {
            // The caller can lower the limit for an entry but not raise it above
            // kZipMostEntryBytes. It holds for each entry on its own, not for their sum.
            result = ExtractEntry(archive, folder, relative, info.uncompressed_size,
                                  std::min(mostEntryBytes, kZipMostEntryBytes), detail, logWriterIndex);
        }
        // Moves on only after success, so the code and detail of the first failure are what the
        // caller gets.
        if (result == 0) {
            step = unzGoToNextFile(archive);
            if (step != UNZ_OK && step != UNZ_END_OF_LIST_OF_FILE) {
                result = Fail(kZipCannotReadDirectory,
                              "failed to read the directory of " + archivePath, detail,
                              logWriterIndex);
            }
        }
    }
    // Errors inside the loop break or end it instead of returning, so the archive is closed on
    // each path that opened it.
    unzClose(archive);
    return result;
}

}  // namespace restapipp
