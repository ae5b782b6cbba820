// Directory listings: one folder level into file records or full paths,
// empty-folder test, removing a folder and deleting a tree.
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvfs.h"
#include "qvprocessid.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

constexpr size_t kLongPathThreshold = 250;
constexpr size_t kMaxFolderPathLength = 4990;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorNotEnoughMemory = 8;

// Accepts two or three characters that end in a colon and a backslash: "C:\" passes, while "C:"
// and "C:\data" do not. Such a root has to keep its backslash, because "C:" alone means the
// current folder of that drive.
bool IsShortDriveRoot(const std::string& text) {
    return text.size() < 4 && text.size() >= 2 && text.compare(text.size() - 2, 2, ":\\") == 0;
}

// Error 3 is logged as an ERROR with a hint about the drive letter; other error numbers become a
// WARNING without it.
void LogFirstFailure(const std::string& pattern, uint32_t error) {
    QvString line(error == kErrorPathNotFound ? "ERROR: GetListOfFileInfosInDir (processId="
                                              : "WARNING: GetListOfFileInfosInDir (processId=");
    line.AppendUInt(QvGetCurrentProcessId());
    line.Append(") FindFirstFile_C failed, dirPat=");
    line.Append(pattern.c_str());
    line.Append(", GetLastError=");
    line.AppendUInt(error);
    if (error == kErrorPathNotFound) {
        line.Append(
            ", and_a_lastError_of_3_means ERROR_PATH_NOT_FOUND, check if dirPat starts with a "
            "letter-colon in this log line.");
    }
    QvLog(&line);
}

void LogNextFailure(const std::string& pattern, uint32_t error) {
    QvString line("ERROR: GetListOfFileInfosInDir (processId=");
    line.AppendUInt(QvGetCurrentProcessId());
    line.Append(") - FindNextFile err, dirPat=");
    line.Append(pattern.c_str());
    line.Append(", GetLastError=");
    line.AppendUInt(error);
    if (error == kErrorPathNotFound) {
        line.Append(", Error_3_means=ERROR_PATH_NOT_FOUND");
    } else if (error == kErrorNotEnoughMemory) {
        line.Append(", Error_8_means=ERROR_NOT_ENOUGH_MEMORY");
    }
    QvLog(&line);
}

// Removes a link or junction without touching what it leads to: a link
// goes like a file, an empty junction like a folder; a mount point stays.
bool RemoveLinkItself(const char* path) {
    std::string boundary = QvFile::ToBoundaryForm(path);
    // The folder removal runs only when deleting as a file has failed, and the result is false
    // only if both fail.
    return QvFileSystem::Current()->DeleteFile(boundary) ||
           QvFileSystem::Current()->RemoveDirectory(boundary);
}

}  // namespace

// The list is reset before the folder is checked, so a null folder leaves no records from an
// earlier call. A false result may still come with records, when the listing broke off part way or
// no further record could be added.
bool QvFile::GetListOfFileInfosInDir(const QvString* folder, QvFileInfoList* list) {
    if (list == nullptr) {
        return false;
    }
    list->Reset();
    if (folder == nullptr) {
        return false;
    }
    std::string text(folder->GetCStr(), static_cast<size_t>(folder->GetLength()));
    // One trailing separator is dropped so that the prefix built below does not double it:
    // "C:\data\" becomes "C:\data" and yields "C:\data\a.txt". The roots "/" and "C:\" stay as
    // they are.
    if (!text.empty() && (text.back() == '\\' || text.back() == '/') && text != "/" &&
        !IsShortDriveRoot(text)) {
        text.pop_back();
    }
    // Above 250 bytes the path gets the prefix that lifts the usual Windows path length limit.
    // Only the host call and the log text use this form; the record names are built from the plain
    // text.
    std::string boundary = text.size() > kLongPathThreshold ? "\\\\?\\" + text : text;
    std::string pattern = boundary + "\\*";

    std::vector<QvHostDirEntry> entries;
    bool listed = QvFileSystem::Current()->ListDirectory(boundary, &entries);
    // Taken right after the listing, since later calls may overwrite the last error. With no
    // entries the listing failed at its start; with some it broke off midway and is reported after
    // they are copied.
    uint32_t error = QvFileSystem::LastError();
    if (!listed && entries.empty()) {
        LogFirstFailure(pattern, error);
        QvFileSystem::SetLastError(error);  // the listing's error, not the log's
        return false;
    }
    // A drive root already ends in a backslash, so "C:\" and "data" join to "C:\data" with no
    // second one.
    std::string prefix = IsShortDriveRoot(text) ? text : text + "\\";
    for (const QvHostDirEntry& entry : entries) {
        QvFileInfo* info = list->AddNew();
        if (info == nullptr) {
            QvFileSystem::SetLastError(kErrorNotEnoughMemory);
            return false;
        }
        info->Clear();
        info->name->Set((prefix + entry.name).c_str());
        info->isDirectory = entry.facts.isDirectory;
        info->isSymLinkOrReparsePoint = entry.facts.isReparsePoint;
        info->fileSizeInBytes = entry.facts.isDirectory ? 0 : entry.facts.sizeInBytes;
        info->tModifiedTimeMillis = entry.facts.modifiedMillis;
        info->creationTimeMillis = entry.facts.creationMillis;
    }
    // The records gathered before the break stay in the list, and DeleteDirectoryRecursively still
    // works through them.
    if (!listed) {
        LogNextFailure(pattern, error);
        QvFileSystem::SetLastError(error);
        return false;
    }
    return true;
}

// Names are copied only after a complete listing, so a listing that breaks off gives false and an
// empty vector. If a copy fails, the names added before it remain.
bool QvFile::GetListOfFilesInDir(const QvString* folder, QvStringVector* names) {
    if (names == nullptr) {
        return false;
    }
    names->Clear();
    if (folder == nullptr) {
        return false;
    }
    QvFileInfoList list;
    if (!GetListOfFileInfosInDir(folder, &list)) {
        return false;
    }
    for (int32_t i = 0; i < list.count; ++i) {
        if (!names->AddCopy(list.items[i]->name->GetCStr())) {
            return false;
        }
    }
    return true;
}

bool QvFile::GetListOfFilesInDir(const char* folder, QvStringVector* names) {
    if (names == nullptr) {
        return false;
    }
    names->Clear();
    if (folder == nullptr) {
        return false;
    }
    QvString text(folder);
    return GetListOfFilesInDir(&text, names);
}

// A folder whose listing fails is reported as not empty, so true means that the listing succeeded
// and found no entries.
bool QvFile::IsEmptyDirectory(const QvString* path) {
    if (!IsDirectory(path)) {
        return false;
    }
    QvStringVector names;
    return GetListOfFilesInDir(path, &names) && names.GetCount() == 0;
}

// Tries the path as given and, if that fails and it ends in "/", drops one slash and calls itself
// again. The size test keeps "/" from shrinking to an empty path. Paths over 4990 bytes are
// refused before the host is asked.
bool QvFile::RemoveDirectory(const char* path) {
    if (path == nullptr) {
        return false;
    }
    std::string text = path;
    if (text.size() > kMaxFolderPathLength) {
        return false;
    }
    if (QvFileSystem::Current()->RemoveDirectory(ToBoundaryForm(text.c_str()))) {
        return true;
    }
    if (text.size() > 1 && text.back() == '/') {
        text.pop_back();
        return RemoveDirectory(text.c_str());
    }
    return false;
}

// A link or junction inside the tree is removed itself and never entered, so
// nothing outside the given folder is deleted.
bool QvFile::DeleteDirectoryRecursively(const char* path) {
    if (path == nullptr) {
        return false;
    }
    QvFileInfo facts;
    // A path without readable facts and a plain file both go to ForceDeleteFile, whose result is
    // returned.
    if (!GetInfoAboutFileOrDir(path, &facts) || !facts.isDirectory) {
        return ForceDeleteFile(path);
    }
    if (facts.isSymLinkOrReparsePoint) {
        return RemoveLinkItself(path);
    }
    bool result = true;
    QvFileInfoList list;
    QvString folder(path);
    // A failed listing makes the result false but does not end the work: the entries that were
    // listed are still deleted.
    if (!GetListOfFileInfosInDir(&folder, &list)) {
        result = false;
    }
    for (int32_t i = 0; i < list.count; ++i) {
        const QvFileInfo* entry = list.items[i];
        const char* name = entry->name->GetCStr();
        bool gone;
        // Tested before isDirectory because a link to a folder can carry both flags, and recursion
        // would then delete the target's content. Entry names are full paths, so they can be
        // passed on unchanged. One failure does not stop the loop.
        if (entry->isSymLinkOrReparsePoint) {
            gone = RemoveLinkItself(name);
        } else if (entry->isDirectory) {
            gone = DeleteDirectoryRecursively(name);
        } else {
            gone = ForceDeleteFile(name);
        }
        if (!gone) {
            result = false;
        }
    }
    if (!RemoveDirectory(path)) {
        result = false;
    }
    return result;
}

// Turns the listing's last error into an outcome: 2 and 3 mean missing, other errors unreadable,
// as do a null list and a null or empty path. It relies on GetListOfFileInfosInDir putting the
// listing's error back after logging.
QvReadOutcome QvListFolder(const char* path, QvFileInfoList* list) {
    if (list == nullptr) {
        return QvReadOutcome::kUnreadable;
    }
    list->Reset();
    if (path == nullptr || path[0] == '\0') {
        return QvReadOutcome::kUnreadable;
    }
    const QvString folder(path);
    if (QvFile::GetListOfFileInfosInDir(&folder, list)) {
        return QvReadOutcome::kRead;
    }
    const uint32_t error = QvFileSystem::LastError();
    // Drops the records of a listing that broke off, so the list has content only with kRead.
    list->Reset();
    return error == kErrorFileNotFound || error == kErrorPathNotFound ? QvReadOutcome::kMissing
                                                                      : QvReadOutcome::kUnreadable;
}
