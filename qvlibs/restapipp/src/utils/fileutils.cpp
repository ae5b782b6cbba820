/*
 * Carries out the client's work on files and folders: it looks up, lists, creates, moves, copies,
 * reads, writes and removes them, and takes path texts apart. Wide paths are first narrowed to
 * UTF-8, then handed to the current QvFileSystem, whose last error is turned into a log record and
 * a plain result for the caller. That last error is shared state, so it has to be read before a
 * further file-system call, a Close or a clean-up included. Copies and whole-file replacements go
 * through a temporary file beside the target and end with a move, so the target keeps its old
 * content until the new one is complete.
 */
#include "utils/fileutils.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "files/qvfile.h"
#include "lib/appinfo.h"
#include "qvclock.h"
#include "qvfs.h"
#include "qvfspath.h"
#include "qvhandovermove.h"
#include "qvprocess.h"
#include "qvsyncfilesystems.h"
#include "qvwinerror.h"
#include "text/qvstring.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"
#include "utils/timeutils.h"

namespace restapipp {

// When set, this callback takes over the work of SetPermissions, and its result becomes the result
// of that method. WriteFile and ReplaceFile look at it too: without a callback they leave the
// rights of the files they make as the open call set them.
PermissionsCallback permissionsCallback = nullptr;
void* permissionsCallbackContext = nullptr;

namespace {

// The largest buffer AppendFileWithFile copies through.
constexpr uint64_t kAppendBufferBytes = 20971520;
// The chunk in which Copy and ReadFile move data.
constexpr uint64_t kCopyChunkBytes = 1 << 20;

// Lets a Win32 error number travel in a std::error_code. The number is cast to int on the way in
// and back to uint32_t for the message, so codes above the int range find their text as well.
class Win32ErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "system"; }
    std::string message(int value) const override {
        return qvhost::Win32ErrorMessage(static_cast<uint32_t>(value));
    }
};

QvFileSystem* Fs() {
    return QvFileSystem::Current();
}

uint32_t LastError() {
    return QvFileSystem::LastError();
}

// The suite path of a wide path; false (error 123) for text that is not
// UTF-16.
bool Narrow(const std::u16string& path, std::string* out) {
    try {
        *out = StringUtils::WideToUtf8(path);
        return true;
    } catch (const std::range_error&) {
        // The error is left where the file-system calls leave theirs. Callers that write
        // "!Narrow(...) || !Fs()->Open(...)" can then log LastError() whichever half failed.
        QvFileSystem::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
}

// The path as UTF-8 for a log record, whatever the text.
std::string PathText(const std::u16string& path) {
    std::string text;
    if (!Narrow(path, &text)) {
        text = "(path that is not UTF-16)";
    }
    return text;
}

// Text that cannot be converted becomes an empty path, which FactsOf reports as not there.
std::u16string Widen(const std::string& path) {
    try {
        return StringUtils::Utf8ToWide(path);
    } catch (const std::range_error&) {
        return std::u16string();
    }
}

// False covers a failed lookup of whatever cause, not just a missing entry; an empty path is
// answered without asking the file system. Exists and the removing methods rest on this answer.
bool FactsOf(const std::string& path, QvHostFileFacts* facts) {
    return !path.empty() && Fs()->GetFacts(path, facts);
}

// A folder reached through a link or mount point does not count as a folder here. RemoveTree
// depends on that: it goes down into real folders and removes a link as a single entry.
bool IsFolderFacts(const QvHostFileFacts& facts) {
    return facts.isDirectory && !facts.isReparsePoint;
}

bool IsPlainFileFacts(const QvHostFileFacts& facts) {
    return !facts.isDirectory && !facts.isReparsePoint;
}

// Gives a word for log texts. A path that is gone, or is a link, is called a "directory" too, so
// the source's word has to be fetched before the move.
const char* KindWord(const std::string& path) {
    QvHostFileFacts facts;
    return FactsOf(path, &facts) && IsPlainFileFacts(facts) ? "file" : "directory";
}

std::string ErrorSuffix(uint32_t error) {
    return FileUtils::FormatErrorCode(MakeWin32ErrorCode(error));
}

std::string ErrnoSuffix(uint32_t win32Error) {
    return FileUtils::FormatErrnoText(FileUtils::ErrnoFromWin32Error(win32Error), ", error: ");
}

constexpr char kAsidePurpose[] = "qvold";
constexpr char kSiblingEnd[] = ".tmp";

// A name beside the path that no other caller in this process picks.
std::string SiblingName(const std::string& path, const char* purpose) {
    // The process id keeps processes apart and the counter keeps calls apart. For "C:\data", the
    // purpose "qvold", process 1234 and a counter at 0, the name is "C:\data.qvold1234_0.tmp".
    // IsAsideOfEndedProcess takes this form apart again, so the two have to change together.
    static std::atomic<uint64_t> counter{0};
    return path + "." + purpose + std::to_string(AppInfo::GetInstance().processId) + "_" +
           std::to_string(counter.fetch_add(1)) + kSiblingEnd;
}

// Removes what is at the path: a file or link by itself, a folder with
// everything in it (links inside are removed, never followed). True when
// nothing is left; *error receives the first failure.
bool RemoveTree(const std::string& path, uint32_t* error) {
    QvHostFileFacts facts;
    if (!Fs()->GetFacts(path, &facts)) {
        const uint32_t lookup = LastError();
        // Nothing at the path is the wanted end state. Another lookup error is a failure, because
        // something may still stand there.
        if (lookup == ERROR_FILE_NOT_FOUND || lookup == ERROR_PATH_NOT_FOUND) {
            return true;
        }
        *error = lookup;
        return false;
    }
    if (!IsFolderFacts(facts)) {
        if (Fs()->DeleteFile(path)) {
            return true;
        }
        // A link to a folder or a mount point: the entry itself.
        if (facts.isDirectory && Fs()->RemoveDirectory(path)) {
            return true;
        }
        *error = LastError();
        return false;
    }
    std::vector<QvHostDirEntry> entries;
    if (!Fs()->ListDirectory(path, &entries)) {
        *error = LastError();
        return false;
    }
    bool complete = true;
    for (const QvHostDirEntry& entry : entries) {
        // The recursive call stands to the left of &&, so it runs for the remaining entries even
        // after one has failed. A folder is thus emptied as far as possible.
        complete = RemoveTree(FileUtils::CombinePath(path, entry.name), error) && complete;
    }
    // Removing a folder that still has entries would fail as well, and its error would cover the
    // one that names the real cause.
    if (!complete) {
        return false;
    }
    if (!Fs()->RemoveDirectory(path)) {
        *error = LastError();
        return false;
    }
    return true;
}

// Succeeds just when the whole length was written. A short write that the file system reports as a
// success is turned into ERROR_DISK_FULL, so callers find a fitting reason in LastError().
bool WriteAll(int handle, const void* data, uint64_t length) {
    uint64_t written = 0;
    if (!Fs()->Write(handle, data, length, &written)) {
        return false;
    }
    if (written != length) {
        QvFileSystem::SetLastError(ERROR_DISK_FULL);
        return false;
    }
    return true;
}

// Copies the source file into a new file at target; on failure the target
// is removed and false returned with *error set.
bool CopyIntoNewFile(const std::string& source, const std::string& target, bool synced,
                     uint32_t* error) {
    // The two early returns leave the target alone, because this call has not created it: the
    // target is opened as a new file, and a file already there makes that open fail. From the
    // second open on, the target belongs to this call and is deleted on failure.
    int in = -1;
    if (!Fs()->Open(source, QvOpenMode::kRead, QvHostRights::kDefault, &in)) {
        *error = LastError();
        return false;
    }
    int out = -1;
    if (!Fs()->Open(target, QvOpenMode::kCreateNewSafely, kClientRights, &out)) {
        *error = LastError();
        Fs()->Close(in);
        return false;
    }
    std::vector<char> buffer(kCopyChunkBytes);
    bool ok = true;
    for (;;) {
        uint64_t got = 0;
        if (!Fs()->Read(in, buffer.data(), buffer.size(), &got)) {
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        if (!WriteAll(out, buffer.data(), got)) {
            ok = false;
            break;
        }
    }
    // The data is synced while the handle is still open, and a failed sync counts as a failed
    // copy. A caller that asks for no sync gives up that step alone.
    if (ok && synced && !Fs()->Sync(out)) {
        ok = false;
    }
    // Read before the two Close calls and the deletion, which may set a last error of their own.
    if (!ok) {
        *error = LastError();
    }
    Fs()->Close(in);
    Fs()->Close(out);
    if (!ok) {
        QvBestEffort(Fs()->DeleteFile(target), "clean-up; the copy fails already");
    }
    return ok;
}

// Reads the whole open file into the output.
bool ReadWhole(int handle, uint64_t sizeHint, std::string& output) {
    output.clear();
    // One byte more than the expected size lets a single read find the end: for a file of 10000
    // bytes the chunk is 10001, the read gives 10000, and the loop stops. The hint may be wrong or
    // 0; the chunk then starts at 4096 at least, and at 64 MiB at most.
    uint64_t chunk = std::clamp<uint64_t>(sizeHint + 1, 4096, kCopyChunkBytes * 64);
    for (;;) {
        const size_t before = output.size();
        output.resize(before + chunk);
        uint64_t got = 0;
        if (!Fs()->Read(handle, output.data() + before, chunk, &got)) {
            // Cuts off the part that was not filled. Chunks read before the failure stay in the
            // output, so a caller has to look at the result before using the text.
            output.resize(before);
            return false;
        }
        output.resize(before + got);
        // A read that gives less than the chunk is taken for the end of the file.
        if (got < chunk) {
            return true;
        }
        // Doubling keeps the number of reads small when the hint was too low: 4096, 8192, 16384
        // and so on, up to 64 MiB.
        chunk = std::min<uint64_t>(chunk * 2, kCopyChunkBytes * 64);
    }
}

// Opens the file for writing: a new file (then *created), or the existing
// one emptied or, with append, for appending.
bool OpenForWriting(const std::string& path, bool append, int* handle, bool* created) {
    // Creating is tried first, so one open call settles whether the file is new. Asking Exists
    // beforehand would leave a gap in which another process could make the file, and *created
    // would then be wrong.
    if (Fs()->Open(path,
                   append ? QvOpenMode::kCreateNewSafelyForAppend : QvOpenMode::kCreateNewSafely,
                   kClientRights, handle)) {
        *created = true;
        return true;
    }
    // Just the error for a file that already exists leads on to the second open. Another error,
    // such as a missing folder, goes back to the caller through LastError().
    if (LastError() != ERROR_FILE_EXISTS) {
        return false;
    }
    *created = false;
    return Fs()->Open(path, append ? QvOpenMode::kWriteAppend : QvOpenMode::kWriteTruncate,
                      kClientRights, handle);
}

// --- path texts, for both widths -------------------------------------------

template <typename Char>
bool IsSeparator(Char c) {
    return c == Char('\\') || c == Char('/');
}

// Looks at the first two characters alone, so "C:", "C:\a" and "C:a" have a drive. The letter has
// to be an ASCII one.
template <typename Char>
bool HasDrive(const std::basic_string<Char>& path) {
    return path.size() >= 2 && path[1] == Char(':') &&
           ((path[0] >= Char('A') && path[0] <= Char('Z')) ||
            (path[0] >= Char('a') && path[0] <= Char('z')));
}

// Joins a folder and a name with one backslash. With the folder "C:\data", the names "logs" and
// "\logs" both give "C:\data\logs", because one leading backslash is dropped. A name with a drive,
// such as "D:\x", replaces the folder. A name that still starts with a separator is taken from the
// root of the folder's drive: "/logs" gives "C:/logs". An empty folder gives the name itself, and
// an empty name gives the folder with a trailing backslash.
template <typename Char>
std::basic_string<Char> Combine(const std::basic_string<Char>& folder,
                                const std::basic_string<Char>& name) {
    std::basic_string<Char> tail = name;
    if (!tail.empty() && tail[0] == Char('\\')) {
        tail.erase(0, 1);
    }
    if (HasDrive(tail)) {
        return tail;
    }
    if (!tail.empty() && IsSeparator(tail[0])) {
        return HasDrive(folder) ? folder.substr(0, 2) + tail : tail;
    }
    std::basic_string<Char> out = folder;
    if (!out.empty() && out.back() != Char('\\')) {
        out += Char('\\');
    }
    return out + tail;
}

// Splits at the last separator, after turning slashes into backslashes in both results.
// "C:\a\b.txt" gives "C:\a" and "b.txt", "C:\b" gives "C:\" and "b", "b" gives an empty folder and
// "b", and "C:\a\" gives "C:\a" and an empty name. Either output may be null when the caller does
// not need it.
template <typename Char>
void Split(const std::basic_string<Char>& path, std::basic_string<Char>* folder,
           std::basic_string<Char>* name) {
    std::basic_string<Char> text = path;
    std::replace(text.begin(), text.end(), Char('/'), Char('\\'));
    // The root: a drive ("C:", "C:\") or a UNC start ("\\server\share\").
    size_t root = 0;
    if (HasDrive(text)) {
        root = text.size() > 2 && text[2] == Char('\\') ? 3 : 2;
    } else if (!text.empty() && text[0] == Char('\\')) {
        root = 1;
    }
    const size_t last = text.find_last_of(Char('\\'));
    // The name never starts inside the root. For "C:b" there is no separator at all, so it starts
    // at 2, right after the drive.
    const size_t nameStart = (last == std::basic_string<Char>::npos || last + 1 < root)
                                 ? root
                                 : std::max(last + 1, root);
    std::basic_string<Char> parent = text.substr(0, nameStart);
    // Trailing separators go, but the root keeps its own: "C:\" must not shrink to "C:", which
    // means the current folder of that drive. The parent of a root is therefore the root itself,
    // and CreateDir uses that to end its climb.
    while (parent.size() > root && parent.back() == Char('\\')) {
        parent.pop_back();
    }
    if (folder != nullptr) {
        *folder = parent;
    }
    if (name != nullptr) {
        *name = text.substr(nameStart);
    }
}

}  // namespace

const std::error_category& Win32Category() {
    // Error categories are compared by address, so there has to be one object for the whole
    // process.
    static const Win32ErrorCategory category;
    return category;
}

std::error_code MakeWin32ErrorCode(uint32_t error) {
    return std::error_code(static_cast<int>(error), Win32Category());
}

// --- existence --------------------------------------------------------------

bool FileUtils::Exists(const std::string& path) {
    // A path that cannot be looked up, for instance for want of access, counts as missing too.
    QvHostFileFacts facts;
    return FactsOf(path, &facts);
}

bool FileUtils::Exists(const std::u16string& path) {
    std::string narrow;
    return Narrow(path, &narrow) && Exists(narrow);
}

bool FileUtils::IsRegularFile(const std::u16string& path) {
    std::string narrow;
    QvHostFileFacts facts;
    return Narrow(path, &narrow) && FactsOf(narrow, &facts) && IsPlainFileFacts(facts);
}

// --- removing ---------------------------------------------------------------

bool FileUtils::DelFile(const std::string& path) {
    return DelFile(Widen(path), 0);
}

bool FileUtils::DelFile(const std::u16string& path, int64_t logWriterIndex) {
    // A path with nothing there gives false without a log record, whereas RemDir answers true for
    // it. A real folder is handed to RemoveDirectory without its contents being removed first; a
    // link goes to DeleteFile.
    std::string narrow;
    QvHostFileFacts facts;
    if (!Narrow(path, &narrow) || !FactsOf(narrow, &facts)) {
        return false;
    }
    const bool removed =
        IsFolderFacts(facts) ? Fs()->RemoveDirectory(narrow) : Fs()->DeleteFile(narrow);
    if (!removed) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       MakeMessage("failed to delete file", narrow) + ErrorSuffix(LastError()));
    }
    return removed;
}

bool FileUtils::RemDir(const std::string& path, bool recursive) {
    // The recursive form goes through RemoveTree. The other form removes just the entry itself,
    // and an entry that is already missing counts as removed in both.
    if (recursive) {
        return RemDir(Widen(path), 0);
    }
    QvHostFileFacts facts;
    if (!FactsOf(path, &facts)) {
        return true;
    }
    const bool removed =
        IsFolderFacts(facts) ? Fs()->RemoveDirectory(path) : Fs()->DeleteFile(path);
    if (!removed) {
        WriteLogRecord(0, kSeverityError,
                       MakeMessage("failed to delete directory", path) + ErrorSuffix(LastError()));
    }
    return removed;
}

bool FileUtils::RemDir(const std::u16string& path, int64_t logWriterIndex) {
    std::string narrow;
    QvHostFileFacts facts;
    if (!Narrow(path, &narrow) || !FactsOf(narrow, &facts)) {
        return true;
    }
    uint32_t error = 0;
    if (!RemoveTree(narrow, &error)) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       MakeMessage("failed to delete directory", narrow) + ErrorSuffix(error));
        return false;
    }
    return true;
}

// --- creating ---------------------------------------------------------------

bool FileUtils::CreateDir(const std::string& path, int64_t logWriterIndex, int32_t* errorNumber) {
    // True means that this very call made the last level. For a folder that already exists the
    // result is false, with error number 0 and a log record, so the callers in this class ask
    // Exists first.
    uint32_t error = 0;
    bool created = false;
    if (!Exists(path)) {
        // The missing levels, innermost first; made from the top down.
        std::vector<std::string> missing;
        std::string level = path;
        // Climbs until a level exists. With "C:\a\b\c" and nothing below "C:\", the list becomes
        // c, b, a, and the loop after it makes a, then b, then c.
        while (!level.empty() && !Exists(level)) {
            missing.push_back(level);
            std::string parent;
            Split(level, &parent, static_cast<std::string*>(nullptr));
            // A root is its own parent. Without this stop, a path on a missing drive would be
            // added to the list for ever.
            if (parent == level) {
                break;
            }
            level = parent;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (Fs()->MakeDirectory(*it, kClientRights)) {
                // Becomes true at the innermost level alone. A level that another process made in
                // the meantime is passed over, so the levels below it are still tried; if that was
                // the last one, the call does not claim to have made it.
                created = it + 1 == missing.rend();
            } else if (LastError() != ERROR_ALREADY_EXISTS) {
                error = LastError();
                break;
            }
        }
    }
    if (created) {
        return true;
    }
    if (errorNumber != nullptr) {
        *errorNumber = static_cast<int32_t>(error);
    }
    WriteLogRecord(logWriterIndex, kSeverityError,
                   MakeMessage("failed to create directory", path) + ErrorSuffix(error));
    return false;
}

bool FileUtils::CreateDir(const std::u16string& path, int64_t logWriterIndex,
                          int32_t* errorNumber) {
    std::string narrow;
    if (!Narrow(path, &narrow)) {
        if (errorNumber != nullptr) {
            *errorNumber = static_cast<int32_t>(ERROR_INVALID_NAME);
        }
        WriteLogRecord(logWriterIndex, kSeverityError,
                       MakeMessage("failed to create directory", PathText(path)) +
                           ErrorSuffix(ERROR_INVALID_NAME));
        return false;
    }
    return CreateDir(narrow, logWriterIndex, errorNumber);
}

void FileUtils::CreateDirIfMissing(const std::u16string& path, int64_t logWriterIndex,
                                   int32_t* errorNumber) {
    // CreateDir would report a folder that is already there as a failure and log it. The error
    // number is written just when the creation fails, so callers should set it to 0 beforehand.
    if (!Exists(path)) {
        CreateDir(path, logWriterIndex, errorNumber);
    }
}

// --- listing ----------------------------------------------------------------

bool FileUtils::GetDirectoryEntries(const std::u16string& folder, int32_t kind,
                                    std::vector<std::u16string>& entries, int64_t logWriterIndex) {
    // Full paths are added behind what the entries already hold; the list is not cleared. A
    // missing folder gives false in silence, a failed listing gives false with a log record, and
    // an unknown kind gives true with nothing added.
    std::string narrow;
    if (!Narrow(folder, &narrow) || !Exists(narrow)) {
        return false;
    }
    std::vector<QvHostDirEntry> listing;
    if (!Fs()->ListDirectory(narrow, &listing)) {
        const std::filesystem::filesystem_error error("directory_iterator::directory_iterator",
                                                      std::filesystem::path(narrow),
                                                      MakeWin32ErrorCode(LastError()));
        WriteLogRecord(
            logWriterIndex, kSeverityError,
            MakeMessage("failed to open directory", narrow) + ", exception: " + error.what());
        return false;
    }
    for (const QvHostDirEntry& entry : listing) {
        const QvHostFileFacts& facts = entry.facts;
        bool counts = false;
        switch (kind) {
            case kEntryDirectory:
                // A link to a folder matches here as well as under kEntryOther. A caller that
                // walks down a tree by this kind would follow such links.
                counts = facts.isDirectory;
                break;
            case kEntryRegularFile:
                counts = IsPlainFileFacts(facts);
                break;
            case kEntrySymbolicLink:
                counts = facts.isReparsePoint && !facts.isDirectory;
                break;
            case kEntryOther:
                counts = facts.isReparsePoint && facts.isDirectory;
                break;
            default:
                counts = false;
                break;
        }
        if (counts) {
            entries.push_back(Widen(CombinePath(narrow, entry.name)));
        }
    }
    return true;
}

// --- names ------------------------------------------------------------------

std::string FileUtils::MakeUniqueTempFilePath(const char* prefix) {
    // Built once, on the first call, and then the same for the life of the process; the part that
    // changes between calls is the time stamp. For process 1234 at 1000 seconds the tail is
    // "_1234_0x00000000000003e8.xml".
    static const std::string tail = [] {
        char hex[32];
        std::snprintf(
            hex, sizeof hex, "%016llx",
            static_cast<unsigned long long>(qvhost::GetClock()->NowGmtMilliseconds() / 1000));
        return "_" + std::to_string(AppInfo::GetInstance().processId) + "_0x" + hex + ".xml";
    }();
    std::string temp;
    if (!qvfspath::GetKnownFolder(qvfspath::QvKnownFolder::kTemp, &temp) || temp.empty()) {
        // Without a temporary folder there is no path to return, so this method throws where most
        // of the class would log and return false.
        throw std::filesystem::filesystem_error(
            "temp_directory_path", std::make_error_code(std::errc::no_such_file_or_directory));
    }
    const std::string start = prefix != nullptr ? prefix : "";
    std::string stamp = TimeUtils::FormatTime(0, "%Y%m%d_%H%M%S");
    std::string candidate = CombinePath(temp, start + stamp) + tail;
    // The path is chosen but the file is not created. A second call with the same prefix in the
    // same second returns the same path again until the caller has made the file.
    while (Exists(candidate)) {
        // Wait for the clock's next second; a test clock moves on at once.
        qvhost::GetClock()->SleepMilliseconds(50);
        stamp = TimeUtils::FormatTime(0, "%Y%m%d_%H%M%S");
        candidate = CombinePath(temp, start + stamp) + tail;
    }
    return candidate;
}

// --- moving and copying -----------------------------------------------------

bool FileUtils::Rename(const std::u16string& source, const std::u16string& destination,
                       int64_t logWriterIndex, int32_t* errorNumber) {
    return RenameWith(source, destination, logWriterIndex, errorNumber, true);
}

bool FileUtils::RenameUnsynced(const std::u16string& source, const std::u16string& destination,
                               int64_t logWriterIndex, int32_t* errorNumber) {
    return RenameWith(source, destination, logWriterIndex, errorNumber, false);
}

bool FileUtils::SyncFileSystemsOf(const std::vector<std::u16string>& paths,
                                  std::vector<std::u16string>* unsynced) {
    std::vector<std::string> narrow;
    narrow.reserve(paths.size());
    bool ok = true;
    for (const std::u16string& path : paths) {
        std::string one;
        if (Narrow(path, &one)) {
            narrow.push_back(std::move(one));
        } else {
            ok = false;
            if (unsynced != nullptr) {
                unsynced->push_back(path);
            }
        }
    }
    std::vector<std::string> failed;
    // The call stands to the left of &&, so the paths that could be converted are synced even if
    // another could not. Both sorts of failure end up in the caller's list, which is added to and
    // not cleared.
    ok = QvSyncFileSystemsOf(narrow, &failed) && ok;
    if (unsynced != nullptr) {
        for (const std::string& path : failed) {
            unsynced->push_back(StringUtils::Utf8ToWide(path));
        }
    }
    return ok;
}

bool FileUtils::RenameWith(const std::u16string& source, const std::u16string& destination,
                           int64_t logWriterIndex, int32_t* errorNumber, bool synced) {
    // The choice holds for each move of the call, the moving aside and the moving back included.
    auto move = [synced](const std::string& from, const std::string& to) {
        return synced ? Fs()->Move(from, to) : QvMoveHandOverFile(from, to);
    };
    std::string from;
    std::string to;
    QvHostFileFacts sourceFacts;
    // A missing source is logged, but the caller's error number stays as it was.
    if (!Narrow(source, &from) || !FactsOf(from, &sourceFacts)) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       "Source: '" + PathText(source) + "' does not exist");
        return false;
    }
    // Fetched now for the log text of a later failure, when the source may no longer be at its old
    // path.
    const std::string kind = KindWord(from);
    auto fail = [&](uint32_t error) {
        if (errorNumber != nullptr) {
            *errorNumber = static_cast<int32_t>(error);
        }
        WriteLogRecord(logWriterIndex, kSeverityError,
                       MakeMessage("failed to move", kind, from, "to", PathText(destination)) +
                           ErrorSuffix(error));
        return false;
    };
    if (!Narrow(destination, &to)) {
        return fail(ERROR_INVALID_NAME);
    }
    QvHostFileFacts targetFacts;
    // For a source that is not a real folder, a link among them, a target that is not a directory
    // is replaced by the move itself. A link to a folder counts as a directory here, so a file is
    // not moved over one.
    if (!FactsOf(to, &targetFacts) || (!IsFolderFacts(sourceFacts) && !targetFacts.isDirectory)) {
        // Nothing there, or a file over a file: one step.
        if (!move(from, to)) {
            return fail(LastError());
        }
        // The move's own success is not enough: the target must be found afterwards, or the call
        // fails with ERROR_FILE_NOT_FOUND.
        return Exists(to) || fail(ERROR_FILE_NOT_FOUND);
    }
    if (!IsFolderFacts(sourceFacts)) {
        // A folder stands there: never removed to make room for a file.
        return fail(ERROR_ALREADY_EXISTS);
    }
    // A folder replaces what stands there: that goes aside first and comes
    // back when the move fails.
    const std::string aside = SiblingName(to, kAsidePurpose);
    // At this point nothing has changed yet, so a failure leaves both the source and the target
    // where they were.
    if (!move(to, aside)) {
        const uint32_t error = LastError();
        if (errorNumber != nullptr) {
            *errorNumber = static_cast<int32_t>(error);
        }
        WriteLogRecord(logWriterIndex, kSeverityError,
                       MakeMessage("failed to delete", KindWord(to), to) + ErrorSuffix(error));
        return false;
    }
    if (!move(from, to)) {
        // Read before the old target is moved back, since that move may set a last error of its
        // own and hide the cause.
        const uint32_t error = LastError();
        move(aside, to);
        return fail(error);
    }
    uint32_t error = 0;
    // The new folder is already in place, so an old one that cannot be removed is logged and the
    // call still succeeds. Its name lets IsAsideOfEndedProcess recognise it once this process has
    // ended.
    if (!RemoveTree(aside, &error)) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       MakeMessage("failed to delete directory", aside) + ErrorSuffix(error));
    }
    return true;
}

bool FileUtils::Copy(const std::u16string& source, const std::u16string& destination,
                     int64_t logWriterIndex) {
    return CopyWith(source, destination, logWriterIndex, true);
}

bool FileUtils::IsAsideOfEndedProcess(const std::string& name) {
    // Recognises the names SiblingName gives to replaced folders, as in "data.qvold1234_0.tmp".
    // The last mark in the name counts, because the original name may contain the same text. A
    // mark at position 0 is refused, since no original name stands before it. The length test
    // keeps the mark and the ending from overlapping, so the length of the number part cannot wrap
    // below zero.
    const std::string mark = std::string(".") + kAsidePurpose;
    const std::string end = kSiblingEnd;
    const size_t at = name.rfind(mark);
    if (at == std::string::npos || at == 0 || name.size() < at + mark.size() + end.size() ||
        name.compare(name.size() - end.size(), end.size(), end) != 0) {
        return false;
    }
    // "<process id>_<n>": decimal numbers, the process id of at most 9 digits.
    const std::string numbers = name.substr(at + mark.size(), name.size() - end.size() - at - mark.size());
    const size_t underscore = numbers.find('_');
    // The last test asks that the first character that is no digit be the underscore, the one
    // before it that nothing but digits follow. "12a_0" fails the last one, "12_0_1" the other.
    // Nine digits reach 999999999 at most, which fits an int, so std::stoi cannot overflow.
    if (underscore == std::string::npos || underscore == 0 || underscore > 9 ||
        underscore + 1 == numbers.size() ||
        numbers.find_first_not_of("0123456789", underscore + 1) != std::string::npos ||
        numbers.find_first_not_of("0123456789") != underscore) {
        return false;
    }
    const int processId = std::stoi(numbers.substr(0, underscore));
    // A folder set aside by this process may still be needed to undo a move, so it is left out. If
    // another running process has been given the old id, the answer is false as well, and the
    // leftover stays for the time being.
    return processId != static_cast<int>(AppInfo::GetInstance().processId) &&
           !qvhost::ProcessIsRunning(processId);
}

bool FileUtils::IsTemporaryOfEndedWriter(const std::string& name) {
    return QvFile::IsTemporaryOfEndedWriter(name.c_str(), AppInfo::GetInstance().processId);
}

void FileUtils::RemoveTemporariesOfEndedWriters(const std::u16string& folder,
                                                int64_t logWriterIndex) {
    std::vector<std::u16string> files;
    // Regular files directly in the folder are looked at; links and subfolders are left alone.
    if (!GetDirectoryEntries(folder, kEntryRegularFile, files, logWriterIndex)) {
        return;
    }
    for (const std::u16string& file : files) {
        std::u16string name;
        SplitPath(file, nullptr, &name);
        // The name alone decides. QvFile judges it, the same class that names the temporary file
        // in ReplaceFile. A file of a writer that still runs must stay, because its move is yet to
        // come.
        if (!IsTemporaryOfEndedWriter(StringUtils::WideToUtf8(name))) {
            continue;
        }
        WriteLogRecord(logWriterIndex, kSeverityWarning,
                       "the temporary file " + StringUtils::WideToUtf8(file) +
                           " was left by a writer that ended before its move; removed");
        DelFile(file, logWriterIndex);
    }
}

bool FileUtils::CopyUnsynced(const std::u16string& source, const std::u16string& destination,
                             int64_t logWriterIndex) {
    return CopyWith(source, destination, logWriterIndex, false);
}

bool FileUtils::CopyWith(const std::u16string& source, const std::u16string& destination,
                         int64_t logWriterIndex, bool synced) {
    std::string from;
    std::string to;
    // The starting value is the error for a path that cannot be narrowed. The lambda reads the
    // variable by reference, so later steps set it before they call fail.
    uint32_t error = ERROR_INVALID_NAME;
    auto fail = [&]() {
        WriteLogRecord(
            logWriterIndex, kSeverityError,
            MakeMessage("failed to copy file", PathText(source), "to", PathText(destination)) +
                ErrorSuffix(error));
        return false;
    };
    if (!Narrow(source, &from) || !Narrow(destination, &to)) {
        return fail();
    }
    QvHostFileFacts facts;
    if (!FactsOf(from, &facts)) {
        error = LastError();
        return fail();
    }
    // Folders are refused as a source here and as a target below, with different errors. A link to
    // a folder is refused in the same way.
    if (facts.isDirectory) {
        error = ERROR_ACCESS_DENIED;
        return fail();
    }
    if (FactsOf(to, &facts) && facts.isDirectory) {
        error = ERROR_ALREADY_EXISTS;
        return fail();
    }
    // The copy is built beside the target, so a failure halfway leaves the old target whole. The
    // purpose differs from the one for replaced folders, so IsAsideOfEndedProcess does not match
    // these files.
    const std::string temporary = SiblingName(to, "qvcopy");
    if (!CopyIntoNewFile(from, temporary, synced, &error)) {
        return fail();
    }
    // An unsynced copy leaves out the sync of the data and also takes the other way of moving. The
    // source is untouched in both cases.
    if (!(synced ? Fs()->Move(temporary, to) : QvMoveHandOverFile(temporary, to))) {
        error = LastError();
        QvBestEffort(Fs()->DeleteFile(temporary), "clean-up of our temporary");
        return fail();
    }
    return true;
}

bool FileUtils::MoveFileIntoFolder(const std::u16string& source, const std::string& folder,
                                   std::u16string* destination, int64_t logWriterIndex) {
    // CreateDir is asked just for a missing folder, as it answers false for one that exists.
    if (!Exists(folder) && !CreateDir(folder, 0, nullptr)) {
        return false;
    }
    std::u16string name;
    SplitPath(source, nullptr, &name);
    const std::u16string target = CombinePath(Widen(folder), name);
    // Filled before the move, so the caller learns the intended path even when the move fails. It
    // stays unset when the folder cannot be created.
    if (destination != nullptr) {
        *destination = target;
    }
    return Rename(source, target, logWriterIndex, nullptr);
}

// --- sizes ------------------------------------------------------------------

int64_t FileUtils::TryGetSize(const std::u16string& path) {
    // Answers -1 for a missing path or a folder and logs nothing, which suits callers that expect
    // the file may be absent.
    std::string narrow;
    QvHostFileFacts facts;
    if (!Narrow(path, &narrow) || !FactsOf(narrow, &facts) || facts.isDirectory) {
        return -1;
    }
    return facts.sizeInBytes;
}

uint64_t FileUtils::GetSize(const std::u16string& path) {
    // Failure gives 0, the same as an empty file, and the log record is what tells them apart.
    // TryGetSize keeps the two cases distinct.
    std::string narrow;
    QvHostFileFacts facts;
    uint32_t error = ERROR_INVALID_NAME;
    if (Narrow(path, &narrow)) {
        if (FactsOf(narrow, &facts) && !facts.isDirectory) {
            return static_cast<uint64_t>(facts.sizeInBytes);
        }
        error = facts.isDirectory ? ERROR_ACCESS_DENIED : LastError();
    }
    const std::filesystem::filesystem_error exception("file_size", std::filesystem::path(narrow),
                                                      MakeWin32ErrorCode(error));
    WriteLogRecord(
        0, kSeverityError,
        MakeMessage("failed to open file", PathText(path)) + ", exception: " + exception.what());
    return 0;
}

// --- reading and writing ----------------------------------------------------

bool FileUtils::ReadFile(const char16_t* path, std::string& output, int64_t logWriterIndex) {
    if (path == nullptr) {
        return false;
    }
    return ReadFile(std::u16string(path), output, logWriterIndex);
}

bool FileUtils::ReadFile(const std::u16string& path, std::string& output, int64_t logWriterIndex) {
    std::string narrow;
    int handle = -1;
    if (!Narrow(path, &narrow) ||
        !Fs()->Open(narrow, QvOpenMode::kRead, QvHostRights::kDefault, &handle)) {
        WriteLogRecord(
            logWriterIndex, kSeverityError,
            MakeMessage("failed to open file", PathText(path)) + ErrnoSuffix(LastError()));
        return false;
    }
    QvHostFileFacts facts;
    // The size is a hint for the first read and no limit: a file that has grown since is still
    // read to its end, and a failed lookup gives 0.
    const uint64_t hint = FactsOf(narrow, &facts) ? static_cast<uint64_t>(facts.sizeInBytes) : 0;
    const bool ok = ReadWhole(handle, hint, output);
    // Kept before Close, which may change the last error.
    const uint32_t error = LastError();
    Fs()->Close(handle);
    if (!ok) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       MakeMessage("failed to read file", narrow) + ErrnoSuffix(error));
    }
    return ok;
}

bool FileUtils::ReadFile(const std::u16string& path, std::vector<std::string>& lines,
                         int64_t logWriterIndex) {
    // The whole file is read into memory and then cut into lines, which are added behind those
    // already in the list.
    if (path.empty()) {
        return false;
    }
    std::string text;
    if (!ReadFile(path, text, logWriterIndex)) {
        return false;
    }
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        // "a\r\n\nb" gives "a", an empty line and "b". One "\r" before the line end is dropped, a
        // last line needs no "\n", and a final "\n" does not add an empty line.
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) {
            end = text.size();
        }
        size_t stop = end;
        if (stop > from && text[stop - 1] == '\r') {
            --stop;
        }
        lines.push_back(text.substr(from, stop - from));
        from = next;
    }
    return true;
}

bool FileUtils::WriteFile(const char16_t* path, const void* data, uint64_t length, bool append,
                          int64_t logWriterIndex) {
    // Null data is refused even for length 0. The string form passes a pointer that is never null,
    // so an empty string does create or empty the file.
    if (path == nullptr || data == nullptr) {
        return false;
    }
    const std::u16string wide(path);
    std::string narrow;
    int handle = -1;
    bool created = false;
    if (!Narrow(wide, &narrow) || !OpenForWriting(narrow, append, &handle, &created)) {
        WriteLogRecord(
            logWriterIndex, kSeverityError,
            MakeMessage("failed to open file", PathText(wide)) + ErrnoSuffix(LastError()));
        return false;
    }
    // The bytes go straight into the file, so a failure can leave a part of them there.
    // ReplaceFile is the method that keeps the old content in that case.
    const bool written = WriteAll(handle, data, length);
    const uint32_t error = LastError();
    Fs()->Close(handle);
    // Rights are set on a file this call has made; one that was there before keeps its own.
    if (created && permissionsCallback != nullptr) {
        SetPermissions(wide, true, 0);
    }
    if (!written) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       MakeMessage("failed to write file", narrow) + ErrnoSuffix(error));
    }
    return written;
}

bool FileUtils::WriteFile(const std::u16string& path, const std::string& data, bool append,
                          int64_t logWriterIndex) {
    return WriteFile(path.c_str(), data.data(), data.size(), append, logWriterIndex);
}

bool FileUtils::ReplaceFile(const std::u16string& path, const std::string& data,
                            int64_t logWriterIndex) {
    std::string narrow;
    if (!Narrow(path, &narrow)) {
        WriteLogRecord(
            logWriterIndex, kSeverityError,
            MakeMessage("failed to open file", PathText(path)) + ErrnoSuffix(ERROR_INVALID_NAME));
        return false;
    }
    // Two restore clients (or two threads of one) may save the same file at
    // once: each writes a temporary file of its own, never one another's.
    QvString ownName;
    const QvString narrowPath(narrow.c_str());
    QvFile::WriterOwnTemporaryName(&narrowPath, &ownName);
    const std::string temporary = ownName.GetCStr();
    int handle = -1;
    if (!Fs()->Open(temporary, QvOpenMode::kCreateNewSafely, kClientRights, &handle)) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       MakeMessage("failed to open file", temporary) + ErrnoSuffix(LastError()));
        return false;
    }
    // The data is synced before the move. Otherwise a crash could leave the final name on a file
    // whose content never reached the disk.
    const bool written = WriteAll(handle, data.data(), data.size()) && Fs()->Sync(handle);
    uint32_t error = LastError();
    Fs()->Close(handle);
    // Done while the file still has its temporary name, so it has its rights by the time it
    // appears under the final one.
    if (written && permissionsCallback != nullptr) {
        SetPermissions(Widen(temporary), false, logWriterIndex);
    }
    if (written && Fs()->Move(temporary, narrow)) {
        return true;
    }
    // A failed write has its error stored already; just a failed move has to be read anew, and
    // before the clean-up below can change it.
    if (written) {
        error = LastError();
    }
    QvBestEffort(Fs()->DeleteFile(temporary), "clean-up of our temporary");
    WriteLogRecord(logWriterIndex, kSeverityError,
                   MakeMessage("failed to write file", narrow) + ErrnoSuffix(error));
    return false;
}

int32_t FileUtils::AppendFileWithFile(const std::u16string& source,
                                      const std::u16string& destination,
                                      std::u16string* failingPath, int64_t logWriterIndex) {
    // Logs the failure, names the path at fault and turns the Win32 error into the errno value
    // that the method returns; 0 stands for success.
    auto fail = [&](const std::u16string& path, const char* what, uint32_t error) {
        if (failingPath != nullptr) {
            *failingPath = path;
        }
        const int32_t number = ErrnoFromWin32Error(error);
        WriteLogRecord(logWriterIndex, kSeverityError,
                       MakeMessage(what, PathText(path)) + FormatErrnoText(number, ", error: "));
        return number;
    };
    std::string from;
    std::string to;
    int in = -1;
    if (!Narrow(source, &from) ||
        !Fs()->Open(from, QvOpenMode::kRead, QvHostRights::kDefault, &in)) {
        return fail(source, "failed to open file", LastError());
    }
    int out = -1;
    if (!Narrow(destination, &to) ||
        !Fs()->Open(to, QvOpenMode::kAppendUnshared, kClientRights, &out)) {
        // Kept before the source is closed, because Close may change the last error.
        const uint32_t error = LastError();
        Fs()->Close(in);
        return fail(destination, "failed to open file", error);
    }
    const int64_t size = TryGetSize(source);
    // The buffer fits the source within limits: 300 bytes for a file of 300, and 20971520 for one
    // of 50000000, which then takes three reads with data. The lower limit of 1 matters for an
    // empty file or an unknown size, since a read into an empty buffer gives 0 and would look like
    // the end.
    const uint64_t bufferBytes =
        std::clamp<uint64_t>(size > 0 ? static_cast<uint64_t>(size) : 1, 1, kAppendBufferBytes);
    std::vector<char> buffer(bufferBytes);
    int32_t result = 0;
    for (;;) {
        uint64_t got = 0;
        if (!Fs()->Read(in, buffer.data(), buffer.size(), &got)) {
            result = fail(source, "failed to read file", LastError());
            break;
        }
        if (got == 0) {
            break;
        }
        // What was appended before a failure stays in the destination.
        if (!WriteAll(out, buffer.data(), got)) {
            result = fail(destination, "failed to write file", LastError());
            break;
        }
    }
    Fs()->Close(in);
    Fs()->Close(out);
    return result;
}

// --- rights and times -------------------------------------------------------

bool FileUtils::SetPermissions(const std::string& path) {
    return SetPermissions(Widen(path), true, 0);
}

bool FileUtils::SetPermissions(const std::u16string& path, bool createIfMissing,
                               int64_t logWriterIndex) {
    const std::string narrow = PathText(path);
    if (!Exists(path)) {
        // A missing path is made as a folder, whatever its name looks like, so a caller that means
        // a file has to pass false or create it first.
        if (!createIfMissing) {
            return false;
        }
        int32_t error = 0;
        if (!CreateDir(path, logWriterIndex, &error)) {
            WriteLogRecord(logWriterIndex, kSeverityError,
                           MakeMessage("failed to create directory", narrow) +
                               ErrnoSuffix(static_cast<uint32_t>(error)));
            return false;
        }
    }
    // The callback decides alone and its result is returned. Without one, the read-only mark is
    // cleared, and a failure to do so is logged but still gives true.
    if (permissionsCallback != nullptr) {
        bool result = false;
        permissionsCallback(path.c_str(), permissionsCallbackContext, &result);
        return result;
    }
    if (!Fs()->SetReadOnly(narrow, false)) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       MakeMessage("failed to set permissions of the directory", narrow) +
                           ErrorSuffix(LastError()));
    }
    return true;
}

bool FileUtils::MakePrivate(const std::u16string& path, int64_t logWriterIndex) {
    const std::string narrow = PathText(path);
    // In contrast to SetPermissions, this neither creates a missing path nor asks the callback,
    // and a failure is passed on to the caller.
    if (!Fs()->ApplyOwnerOnlyRights(narrow)) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       MakeMessage("failed to restrict access to", narrow) + ErrorSuffix(LastError()));
        return false;
    }
    return true;
}

bool FileUtils::SetFileTimes(const std::u16string& path, int64_t creationMillis,
                             int64_t modifiedMillis, int64_t logWriterIndex) {
    // Whole seconds, as a FILETIME of the milliseconds divided by 1000 holds
    // them; the full 64 bits, so times after 2038 stay what they are.
    const int64_t creation = creationMillis / 1000 * 1000;
    // The integer division drops the milliseconds: 1999 becomes 1000. It cuts toward zero, so
    // -1500 becomes -1000.
    const int64_t modified = modifiedMillis / 1000 * 1000;
    std::string narrow;
    if (!Narrow(path, &narrow) || !Fs()->SetTimes(narrow, creation, modified)) {
        WriteLogRecord(logWriterIndex, kSeverityWarning,
                       MakeMessage("failed to change timstamp file", PathText(path)));
        return false;
    }
    return true;
}

bool FileUtils::SetFileTimesOf(int handle, const std::u16string& path, int64_t creationMillis,
                               int64_t modifiedMillis, int64_t logWriterIndex) {
    // Works on an open handle with the same rounding as SetFileTimes; the path serves the log text
    // alone.
    if (!Fs()->SetTimesOf(handle, creationMillis / 1000 * 1000, modifiedMillis / 1000 * 1000)) {
        WriteLogRecord(logWriterIndex, kSeverityWarning,
                       MakeMessage("failed to change timstamp file", PathText(path)));
        return false;
    }
    return true;
}

// --- path texts -------------------------------------------------------------

std::string FileUtils::CombinePath(const std::string& folder, const std::string& name) {
    return Combine(folder, name);
}

std::u16string FileUtils::CombinePath(const std::u16string& folder, const std::u16string& name) {
    return Combine(folder, name);
}

void FileUtils::SplitPath(const std::string& path, std::string* folder, std::string* name) {
    Split(path, folder, name);
}

void FileUtils::SplitPath(const std::u16string& path, std::u16string* folder,
                          std::u16string* name) {
    Split(path, folder, name);
}

// Changes the path in place and answers false just for an empty one. The trailing separator is
// added before the colon goes, so with both flags "C:" ends as the letter and a separator.
bool FileUtils::NormalizeSeparators(std::u16string& path, bool addTrailing, bool removeDriveColon) {
    if (path.empty()) {
        return false;
    }
    std::replace(path.begin(), path.end(), kAlternativeSeparator, kPreferredSeparator);
    if (addTrailing && path.back() != kPreferredSeparator) {
        path += kPreferredSeparator;
    }
    if (removeDriveColon && path.size() >= 2 && path[1] == u':') {
        path.erase(1, 1);
    }
    return true;
}

bool FileUtils::RemotePathToLocalPath(const std::string& serverPath, const std::string& baseFolder,
                                      std::string* localFolder) {
    // Cleared first, so a refused path leaves an empty result and not an earlier folder.
    localFolder->clear();
    std::string parent;
    Split(serverPath, &parent, static_cast<std::string*>(nullptr));
    // The folder is named by the server: it is taken apart and put together
    // again from plain names only, so it stays where it belongs (below the
    // base folder, or on the drive it names).
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= parent.size()) {
        size_t separator = parent.find_first_of("\\/", start);
        if (separator == std::string::npos) {
            separator = parent.size();
        }
        // The loop also takes the piece after the last separator. A leading, doubled or trailing
        // separator gives an empty part, and so does an empty parent; the checks below refuse it.
        parts.push_back(parent.substr(start, separator - start));
        start = separator + 1;
    }
    const bool windows = AppInfo::GetInstance().platformKind == kPlatformWindows;
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string part = parts[i];
        const bool drive = i == 0 && part.size() == 2 && part[1] == ':' &&
                           std::isalpha(static_cast<unsigned char>(part[0]));
        // Below a base folder a drive can be no more than a folder name. On Windows,
        // "D:\docs\a.txt" with the base "E:\restore" gives the parts "D" and "docs", and so
        // "E:\restore\D\docs". With no base folder the drive stays and the result is "D:\docs".
        if (drive && !baseFolder.empty() && windows) {
            part.erase(1);
        }
        // "." and ".." could lead out of the base folder, and a colon could name a drive or a
        // stream. The last condition catches a drive whose colon was not taken off above, which is
        // the case with a base folder on other platforms.
        if (part.empty() || part == "." || part == ".." ||
            (!drive && part.find(':') != std::string::npos) ||
            (drive && !baseFolder.empty() && part.find(':') != std::string::npos)) {
            return false;
        }
        joined += (joined.empty() ? "" : "\\") + part;
    }
    *localFolder = baseFolder.empty() ? joined : CombinePath(baseFolder, joined);
    return true;
}

// --- error texts ------------------------------------------------------------

std::string FileUtils::FormatErrnoText(int32_t errorNumber, const char* prefix) {
    // With the prefix ", error: " and the number 2, this gives the prefix, the C library's text
    // for 2 and then ", code: 2".
    std::string text = prefix != nullptr ? prefix : "";
    text += std::strerror(errorNumber);
    text += ", code: ";
    text += std::to_string(errorNumber);
    return text;
}

std::string FileUtils::FormatErrorCode(const std::error_code& error) {
    // The number appears twice in the text: error 5 starts with ", error: 5 5 (" and the system's
    // message follows.
    const std::string value = std::to_string(error.value());
    return ", error: " + value + " " + value + " (" + error.message() + ")";
}

int32_t FileUtils::ErrnoFromWin32Error(uint32_t error) {
    // Several Win32 errors share one errno value, so the way back is not possible; callers that
    // need the exact cause have to keep the original. An error with no case of its own becomes
    // EIO, so it cannot be mistaken for success.
    switch (error) {
        case ERROR_SUCCESS:
            return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_NO_MORE_FILES:
            return ENOENT;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_CANT_RESOLVE_FILENAME:
            return EACCES;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY:
            return ENOMEM;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_BROKEN_PIPE:
            return EPIPE;
        case ERROR_NEGATIVE_SEEK:
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY:
            return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        default:
            return EIO;
    }
}

}  // namespace restapipp
