// Paths, file facts and folders: the lowest layer of the suite's file
// handling. Nothing here logs.
#include <cstring>
#include <string>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "qvfs.h"
#include "text/qvstring.h"
#include "text/qvutf16string.h"

namespace {

// A path of exactly 250 bytes stays as it is; one of 251 gets the "\\?\" prefix, with which
// Windows lifts its usual path length limit.
constexpr size_t kLongPathThreshold = 250;
constexpr size_t kMaxFolderPathLength = 4990;
// Windows error codes 2 and 3: no such file, and no such folder on the way to it. QvReadFacts
// turns just these two into kMissing.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;

bool EndsWithSeparator(const std::string& text) {
    return !text.empty() && (text.back() == '\\' || text.back() == '/');
}

// One trailing separator removed, except for "/" and a drive root ("C:\").
std::string TrimmedRecordName(const char* path) {
    std::string name = path;
    // Only a name of two or three characters ending in ":\" counts as a root. "C:\" must keep its
    // separator, since "C:" alone means the current folder of that drive, while "C:\a\" becomes
    // "C:\a".
    bool isDriveRoot =
        name.size() < 4 && name.size() >= 2 && name.compare(name.size() - 2, 2, ":\\") == 0;
    if (EndsWithSeparator(name) && name != "/" && !isDriveRoot) {
        name.pop_back();
    }
    return name;
}

// The shared look behind the yes/no, size and time queries below. A null or empty path fails
// without asking the file system; callers read facts only after a true. The name is trimmed before
// ToBoundaryForm measures it, so a dropped separator does not count towards the prefix threshold.
bool GetFacts(const char* path, QvHostFileFacts* facts) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    std::string name = TrimmedRecordName(path);
    return QvFileSystem::Current()->GetFacts(QvFile::ToBoundaryForm(name.c_str()), facts);
}

bool IsSeparatorAny(char c) {
    return c == '\\' || c == '/';
}

// The C-string parent rule; separators says which characters count.
bool TruncateBufferToParent(char* path, bool slashCounts) {
    auto isSeparator = [slashCounts](char c) { return c == '\\' || (slashCounts && c == '/'); };
    // Works in place by writing terminators, so a caller that holds a std::string must resize it
    // to strlen afterwards. "C:\a\b" becomes "C:\a", that becomes "C:\", and the root then gives
    // false, which ends a climbing loop.
    size_t length = strlen(path);
    if (length == 0) {
        return false;
    }
    // The trailing separator goes first; otherwise "C:\a\" would lose just that character and pass
    // for its own parent. The cut stays even when no parent is found below: "a\" becomes "a" and
    // the result is false.
    if (isSeparator(path[length - 1])) {
        if (length < 2 || (length == 3 && path[1] == ':')) {
            return false;
        }
        path[--length] = '\0';
    }
    size_t i = length;
    while (i > 0 && !isSeparator(path[i - 1])) {
        --i;
    }
    if (i == 0) {
        return false;
    }
    size_t separator = i - 1;
    // The separator is the very first character, so the root itself is kept: "/a" becomes "/". A
    // length of 1 here comes from "//" cut to "/" above, which has no parent.
    if (separator == 0) {
        if (length == 1) {
            return false;
        }
        path[1] = '\0';
    } else if (separator == 2 && path[1] == ':') {
        // A drive root keeps its separator: "C:\a" becomes "C:\", not "C:".
        path[3] = '\0';
    } else {
        path[separator] = '\0';
    }
    return true;
}

// Climbs from path to the nearest ancestor that exists, counting the missing levels, then creates
// them from the top down, since a folder can only be made inside one that is there. For "C:\a\b\c"
// with "C:\a" present, missingLevels is 2 and the second loop makes "C:\a\b", then "C:\a\b\c".
bool MakeFolders(const char* path, QvHostRights rights) {
    if (path == nullptr) {
        return false;
    }
    // FileExists answers for files and folders alike, so true from here does not prove a folder.
    // MakeSurePrivateDirectoryExists therefore asks IsDirectory afterwards.
    if (QvFile::FileExists(path)) {
        return true;
    }
    size_t length = strlen(path);
    if (length > kMaxFolderPathLength) {
        return false;
    }
    std::string work(path);
    int missingLevels = 0;
    for (;;) {
        // No parent is left, as with a relative name without a separator or a drive that is not
        // there. Nothing has been created at this point.
        if (!TruncateBufferToParent(work.data(), true)) {
            return false;
        }
        work.resize(strlen(work.c_str()));
        ++missingLevels;
        if (QvFile::FileExists(work.c_str())) {
            break;
        }
    }
    // Decided once from the full length, so the short upper levels of a long path get the prefix
    // as well.
    bool usePrefix = length > kLongPathThreshold;
    for (int level = missingLevels - 1; level >= 0; --level) {
        std::string target(path);
        for (int cut = 0; cut < level; ++cut) {
            TruncateBufferToParent(target.data(), true);
            target.resize(strlen(target.c_str()));
        }
        std::string boundary = usePrefix ? "\\\\?\\" + target : target;
        // A failure part way leaves the levels already made in place.
        if (!QvFileSystem::Current()->MakeDirectory(boundary, rights)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Null gives an empty string. The prefix belongs to the call into the file system alone:
// GetInfoAboutFileOrDir, for one, stores the name in the record without it.
std::string QvFile::ToBoundaryForm(const char* path) {
    std::string text = path != nullptr ? path : "";
    return text.size() > kLongPathThreshold ? "\\\\?\\" + text : text;
}

// Null arguments or an empty path leave info untouched. After that the record is cleared and named
// before the look, so a failed look leaves the trimmed name beside default values.
bool QvFile::GetInfoAboutFileOrDir(const char* path, QvFileInfo* info) {
    if (path == nullptr || info == nullptr || path[0] == '\0') {
        return false;
    }
    info->Clear();
    std::string name = TrimmedRecordName(path);
    info->name->Set(name.c_str());
    QvHostFileFacts facts;
    if (!QvFileSystem::Current()->GetFacts(ToBoundaryForm(name.c_str()), &facts)) {
        return false;
    }
    info->isDirectory = facts.isDirectory;
    info->isSymLinkOrReparsePoint = facts.isReparsePoint;
    info->fileSizeInBytes = facts.isDirectory ? 0 : facts.sizeInBytes;
    info->tModifiedTimeMillis = facts.modifiedMillis;
    info->creationTimeMillis = facts.creationMillis;
    // A folder's host link count says how many sub-folders it has; to the
    // suite a folder has one name.
    info->numberOfLinks = facts.isDirectory ? 1 : facts.numberOfLinks;
    return true;
}

bool QvFile::GetInfoAboutFileOrDir(const QvString* path, QvFileInfo* info) {
    return path != nullptr && GetInfoAboutFileOrDir(path->GetCStr(), info);
}

// Compares text and asks the file system nothing: the folders must match without regard to case,
// and the file must not be the instruction file itself. For "C:\w\job.txt", "c:\W\a.bin" passes,
// while "C:\w\sub\a.bin" and "C:\w\JOB.TXT" do not.
bool QvFile::IsBesideInstructionFile(const char* path, const char* instructionPath) {
    const std::string file = path != nullptr ? path : "";
    const std::string instruction = instructionPath != nullptr ? instructionPath : "";
    auto folderOf = [](const std::string& text) {
        const size_t last = text.find_last_of("\\/");
        return last == std::string::npos ? std::string() : text.substr(0, last);
    };
    const std::string folder = folderOf(file);
    const std::string worker = folderOf(instruction);
    // ".." is refused wherever it stands, since it could lead out of the folder the text shows; a
    // name such as "a..b" is refused with it. The size test turns away a path that ends at its
    // separator.
    if (file.find("..") != std::string::npos || file.size() <= folder.size() + 1 ||
        folder.size() != worker.size()) {
        return false;
    }
    return QvString(folder.c_str()).EqualsNoCase(worker.c_str()) &&
           !QvString(file.c_str()).EqualsNoCase(instruction.c_str());
}

// True for a folder too. A look that fails for another reason, such as denied access, also reads
// as absent; QvReadFacts keeps the two apart.
bool QvFile::FileExists(const char* path) {
    QvHostFileFacts facts;
    return GetFacts(path, &facts);
}

bool QvFile::FileExists(const QvString* path) {
    return path != nullptr && FileExists(path->GetCStr());
}

// 0 stands for an empty file, a folder and a failed look alike. QvReadFileSize tells them apart.
int64_t QvFile::GetFileSizeInBytes(const char* path) {
    QvHostFileFacts facts;
    if (!GetFacts(path, &facts) || facts.isDirectory) {
        return 0;
    }
    return facts.sizeInBytes;
}

int64_t QvFile::GetFileSizeInBytes(const QvString* path) {
    return path != nullptr ? GetFileSizeInBytes(path->GetCStr()) : 0;
}

int64_t QvFile::GetModTimeMillis(const char* path) {
    QvHostFileFacts facts;
    return GetFacts(path, &facts) ? facts.modifiedMillis : 0;
}

int64_t QvFile::GetModTimeMillis(const QvString* path) {
    return path != nullptr ? GetModTimeMillis(path->GetCStr()) : 0;
}

bool QvFile::IsDirectory(const char* path) {
    QvHostFileFacts facts;
    return GetFacts(path, &facts) && facts.isDirectory;
}

bool QvFile::IsDirectory(const QvString* path) {
    return path != nullptr && IsDirectory(path->GetCStr());
}

// The test the writers make before they open a file. More than one link is refused because a write
// would also change the file under its other names.
bool QvFile::IsPlainRegularFile(const char* path) {
    if (path == nullptr) {
        return false;
    }
    QvHostFileFacts facts;
    // A missing file ends here and answers true, so that the writers may create it. So does an
    // empty path, which callers must rule out themselves.
    if (!GetFacts(path, &facts)) {
        return true;
    }
    return !facts.isDirectory && !facts.isReparsePoint && facts.numberOfLinks == 1;
}

bool QvFile::SetFileCreationAndModTime(const char* path, int64_t creationMillis,
                                       int64_t modMillis) {
    if (path == nullptr) {
        return false;
    }
    return QvFileSystem::Current()->SetTimes(ToBoundaryForm(path), creationMillis, modMillis);
}

// Here the backslash alone separates, while the char* overload takes "/" as well: "C:/a/b" has no
// parent here but becomes "C:/a" there.
bool QvFile::TruncateToParentDir(QvString* path) {
    if (path == nullptr || path->GetLength() == 0) {
        return false;
    }
    std::string work(path->GetCStr(), static_cast<size_t>(path->GetLength()));
    if (!TruncateBufferToParent(work.data(), false)) {
        // The parent rule may have cut a trailing separator before failing.
        if (!work.empty() && strlen(work.c_str()) != work.size()) {
            path->Set(work.c_str());
        }
        return false;
    }
    // work still has its old size; c_str() ends at the terminator the parent rule wrote, so just
    // the parent is stored.
    path->Set(work.c_str());
    return true;
}

bool QvFile::TruncateToParentDir(char* path) {
    return path != nullptr && TruncateBufferToParent(path, true);
}

// Judges by the first three characters: "C:\a" gives "C:\", while "C:/a" and "\\server\share" give
// false and an empty root. root is emptied before path is read, so the two must be different
// strings.
bool QvFile::GetDriveRootOfPath(const QvString* path, QvString* root) {
    if (root == nullptr) {
        return false;
    }
    root->Clear();
    if (path == nullptr || path->GetLength() < 3) {
        return false;
    }
    const char* text = path->GetCStr();
    if (text[1] != ':' || text[2] != '\\') {
        return false;
    }
    root->Set(text, 3);
    return true;
}

// The result points into the text of path and is no copy, so it must not outlive or be used after
// a change of that string. After a trailing separator it points at the terminator, an empty name.
const char* QvFile::GetSimpleFileNamePtrInsideAbsFilePath(const QvString* path) {
    if (path == nullptr) {
        return nullptr;
    }
    const char* text = path->GetCStr();
    const char* name = text;
    for (const char* p = text; *p != '\0'; ++p) {
        if (IsSeparatorAny(*p)) {
            name = p + 1;
        }
    }
    return name;
}

// Searches backwards, so the last dot wins: "C:\a.tar.gz" gives ".gz". A separator met first, or a
// dot at the very end, means no extension.
bool QvFile::GetShortFileExtensionWithDot(const QvString* path, QvString* extension) {
    if (extension == nullptr) {
        return false;
    }
    extension->Clear();
    if (path == nullptr || path->GetLength() <= 1) {
        return false;
    }
    const char* text = path->GetCStr();
    int counted = 0;
    for (int i = path->GetLength() - 1; i >= 0; --i) {
        char c = text[i];
        if (c == '.') {
            if (i == path->GetLength() - 1) {
                return false;
            }
            extension->Set(text + i);
            return true;
        }
        // Up to eleven characters may follow the dot; the twelfth ends the search.
        if (IsSeparatorAny(c) || ++counted >= 12) {
            return false;
        }
    }
    return false;
}

// The same backward search without the length limit, and the dot is left out: "a.txt" gives "txt".
bool QvFile::GetFileExtension(const QvString* path, QvString* extension) {
    if (extension == nullptr) {
        return false;
    }
    extension->Clear();
    if (path == nullptr) {
        return false;
    }
    const char* text = path->GetCStr();
    for (int i = path->GetLength() - 1; i >= 0; --i) {
        char c = text[i];
        if (c == '.') {
            if (i == path->GetLength() - 1) {
                return false;
            }
            extension->Set(text + i + 1);
            return true;
        }
        if (IsSeparatorAny(c)) {
            return false;
        }
    }
    return false;
}

void QvFile::SetStringToNone(QvString* text) {
    if (text != nullptr) {
        text->Set("none");
    }
}

// The rights go to the folders created here; those already there keep their own.
bool QvFile::MakeSureDirectoryExists(const char* path) {
    return MakeFolders(path, GetSuiteSecurityAttributes()->rights);
}

bool QvFile::MakeSureDirectoryExists_DefaultSecurity(const char* path) {
    return MakeFolders(path, QvHostRights::kDefault);
}

// Missing parents get the suite's ordinary rights, and the last folder alone gets the owner's.
bool QvFile::MakeSurePrivateDirectoryExists(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    std::string folder = TrimmedRecordName(path);
    std::string parent = folder;
    // A name without a parent, such as a relative one, skips this step and is created directly.
    if (TruncateBufferToParent(parent.data(), true)) {
        parent.resize(strlen(parent.c_str()));
        if (!MakeFolders(parent.c_str(), GetSuiteSecurityAttributes()->rights)) {
            return false;
        }
    }
    const std::string boundary = ToBoundaryForm(folder.c_str());
    // The result is dropped on purpose: the answer comes from setting the rights and then checking
    // that a folder stands there.
    QvBestEffort(QvFileSystem::Current()->MakeDirectory(boundary, QvHostRights::kOwnerOnly),
                 "the rights and the look after it say");
    // An existing folder gets the owner's rights too; a link or a folder of
    // another user is refused.
    return QvFileSystem::Current()->ApplyOwnerOnlyRights(boundary) && IsDirectory(folder.c_str());
}

const QvSecurityAttributes* QvFile::GetSuiteSecurityAttributes() {
    static const QvSecurityAttributes attributes;
    return &attributes;
}

bool QvFile::ApplySecurityDescriptorToFile(const QvUtf16String* path) {
    QvString utf8;
    if (path == nullptr || !QvUtf16String::ConvertUtf16QvStringToUtf8(path, &utf8, nullptr) ||
        utf8.IsEmpty()) {
        return false;
    }
    return QvFileSystem::Current()->ApplySuiteRights(utf8.GetCStr());
}

// Has a side effect: a current folder that has vanished is created again. On failure output stays
// empty; otherwise it ends in a separator, so a file name can be appended directly.
void QvFile::GetCurrentDir(QvString* output) {
    if (output == nullptr) {
        return;
    }
    output->Clear();
    std::string folder;
    if (!QvFileSystem::Current()->GetCurrentDirectory(&folder) ||
        !MakeSureDirectoryExists(folder.c_str())) {
        return;
    }
    if (!EndsWithSeparator(folder)) {
        folder += '\\';
    }
    output->Set(folder.c_str());
}

// Creates the folder first when it is missing, then switches to it.
bool QvFile::SetCurrentDir(const char* path) {
    if (path == nullptr) {
        return false;
    }
    std::string folder = TrimmedRecordName(path);
    if (!MakeSureDirectoryExists(folder.c_str())) {
        return false;
    }
    return QvFileSystem::Current()->SetCurrentDirectory(ToBoundaryForm(folder.c_str()));
}

// Separates "not there" from "could not be looked at". A null or empty path counts as kUnreadable
// here, whereas QvReadFileSize calls it kMissing.
QvReadOutcome QvReadFacts(const char* path, QvFileInfo* info) {
    if (info == nullptr) {
        return QvReadOutcome::kUnreadable;
    }
    info->Clear();
    if (path == nullptr || path[0] == '\0') {
        return QvReadOutcome::kUnreadable;
    }
    if (QvFile::GetInfoAboutFileOrDir(path, info)) {
        return QvReadOutcome::kRead;
    }
    // Bad arguments were turned away above, so the false came from the file system look and this
    // is the error of that look.
    const uint32_t error = QvFileSystem::LastError();
    return error == kErrorFileNotFound || error == kErrorPathNotFound ? QvReadOutcome::kMissing
                                                                      : QvReadOutcome::kUnreadable;
}

// isFolder is false for a plain file and for a failed look, so the outcome must be read with it.
QvReadOutcome QvReadIsFolder(const char* path, bool* isFolder) {
    if (isFolder == nullptr) {
        return QvReadOutcome::kUnreadable;
    }
    *isFolder = false;
    QvFileInfo info;
    const QvReadOutcome outcome = QvReadFacts(path, &info);
    *isFolder = outcome == QvReadOutcome::kRead && info.isDirectory;
    return outcome;
}
