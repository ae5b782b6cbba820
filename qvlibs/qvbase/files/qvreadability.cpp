// File readability codes and a file's facts as one JSON line.
#include <cstdint>
#include <string>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "qvfs.h"
#include "text/qvstring.h"

namespace {

// Only these two host errors steer CodeOfReading to a code of its own. Another error from a failed
// open or read ends as QV_FILE_TEMPORARY_OTHER.
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorSharingViolation = 32;

// Indexed by the numeric code, so the order must follow the values of the QV_FILE_ constants. A
// name added at the end also needs the bound in CodeName raised, which is 8, the last index here.
const char* const kCodeNames[] = {
    "QV_FILE_NO_ERROR",
    "QV_FILE_PERMANENT_DOES_NOT_EXIST",
    "QV_FILE_PERMANENT_BAD_PERMISSIONS",
    "QV_FILE_TEMPORARY_FILE_BUSY",
    "QV_FILE_PERMANENT_FILE_NOT_ON_DRIVE",
    "QV_FILE_TEMPORARY_DRIVE_UNPLUGGED",
    "QV_FILE_TEMPORARY_NOT_ENOUGH_TMP_SPACE",
    "QV_FILE_LARGER_THAN_ONE_GBYTE",
    "QV_FILE_TEMPORARY_OTHER",
};

// The range is checked before the table is indexed, so -1 or 9 yields the same name as code 8
// instead of reading outside the array.
const char* CodeName(int32_t code) {
    return (code >= 0 && code <= 8) ? kCodeNames[code] : "QV_FILE_TEMPORARY_OTHER";
}

// Tries a real read of one byte after the open, because a file can open and still refuse its
// bytes. The caller has already found that the path exists, so a failed open is never reported
// here as a missing file.
int32_t CodeOfReading(const char* path) {
    QvFileSystem* fs = QvFileSystem::Current();
    int handle = -1;
    if (!fs->Open(QvFile::ToBoundaryForm(path), QvOpenMode::kRead, QvHostRights::kDefault,
                  &handle)) {
        uint32_t error = QvFileSystem::LastError();
        return error == kErrorSharingViolation ? QV_FILE_TEMPORARY_FILE_BUSY
               : error == kErrorAccessDenied   ? QV_FILE_PERMANENT_BAD_PERMISSIONS
                                               : QV_FILE_TEMPORARY_OTHER;
    }
    char byte = 0;
    uint64_t done = 0;
    bool read = fs->Read(handle, &byte, 1, &done);
    // Fetched before Close, since a later host call could replace the last error. It is looked at
    // only when the read failed.
    uint32_t error = QvFileSystem::LastError();
    fs->Close(handle);
    if (read) {
        return QV_FILE_NO_ERROR;
    }
    // A sharing violation counts as busy only at the open. Error 32 from the read itself would
    // give QV_FILE_TEMPORARY_OTHER.
    return error == kErrorAccessDenied ? QV_FILE_PERMANENT_BAD_PERMISSIONS
                                       : QV_FILE_TEMPORARY_OTHER;
}

void AppendJsonString(QvString* output, const char* text) {
    QvString escaped;
    QvFile::JsonEscapeString(text, &escaped);
    output->AppendChar('"');
    output->Append(&escaped);
    output->AppendChar('"');
}

// Starts with a comma, so at least one member must already stand in the object; GetFileInfoAsJson
// writes "name" by hand for that reason. The name goes in unescaped and has to be a plain literal.
void AppendMember(QvString* output, const char* name) {
    output->Append(",\"");
    output->Append(name);
    output->Append("\":");
}

void AppendBoolMember(QvString* output, const char* name, bool value) {
    AppendMember(output, name);
    output->Append(value ? "true" : "false");
}

void AppendNumberMember(QvString* output, const char* name, uint64_t value) {
    AppendMember(output, name);
    output->Append(std::to_string(value).c_str());
}

}  // namespace

// The result says whether the file exists, not whether it can be read: a busy file returns true
// with code 3. With a null codeName the call returns false, but *code has already been set to
// QV_FILE_NO_ERROR.
bool QvFile::DiagnoseFileReadability(const char* path, int32_t* code, QvString* codeName) {
    if (path == nullptr || code == nullptr) {
        return false;
    }
    *code = QV_FILE_NO_ERROR;
    if (codeName == nullptr) {
        return false;
    }
    codeName->Set(kCodeNames[QV_FILE_NO_ERROR]);
    if (FileExists(path)) {
        *code = CodeOfReading(path);
        codeName->Set(CodeName(*code));
        return true;
    }
    QvString text(path);
    QvString root;
    *code = QV_FILE_PERMANENT_DOES_NOT_EXIST;
    // Tells a missing file from a missing drive. The C: root is exempt, and a path without a drive
    // root stays at "does not exist". D:\missing.txt gives code 1 while D: is attached and 5 once
    // it is gone.
    if (GetDriveRootOfPath(&text, &root) && !root.Equals("C:\\") &&
        !VolumeIsAttached_Cached(root.GetCStr())) {
        *code = QV_FILE_TEMPORARY_DRIVE_UNPLUGGED;
    }
    codeName->Set(CodeName(*code));
    return false;
}

void QvFile::QvFileErrorToString(int32_t code, QvString* output) {
    if (output != nullptr) {
        output->Set(CodeName(code));
    }
}

// The strings are JSON-escaped: a path may hold a double quote (from a host
// name) or backslashes, and the line must stay valid JSON.
void QvFile::GetFileInfoAsJson(const QvString* path, QvString* output) {
    if (output == nullptr) {
        return;
    }
    output->Clear();
    QvFileInfo info;
    bool exists = GetInfoAboutFileOrDir(path, &info);
    output->Append("{\"name\":");
    // A null path is written as an empty name, so the line still has its first member.
    AppendJsonString(output, path != nullptr ? path->GetCStr() : "");
    AppendBoolMember(output, "itemExists", exists);
    // A path without facts ends after two members, name and itemExists, and the closing brace
    // below still completes the object.
    if (exists) {
        AppendNumberMember(output, "fileSizeInBytes", static_cast<uint64_t>(info.fileSizeInBytes));
        AppendNumberMember(output, "rsrcForkSizeInBytes",
                           static_cast<uint64_t>(info.rsrcForkSizeInBytes));
        AppendNumberMember(output, "tModifiedTimeMillis",
                           static_cast<uint64_t>(info.tModifiedTimeMillis));
        AppendNumberMember(output, "creationTimeMillis",
                           static_cast<uint64_t>(info.creationTimeMillis));
        AppendBoolMember(output, "isDirectory", info.isDirectory);
        AppendBoolMember(output, "isSymLinkOrReparsePoint", info.isSymLinkOrReparsePoint);
        AppendBoolMember(output, "isBundlePackageDir", info.isBundlePackageDir);
        AppendBoolMember(output, "isAliasFile", info.isAliasFile);
        AppendBoolMember(output, "isTimeMachineExclusion", info.isTimeMachineExclusion);
        AppendMember(output, "numberOfLinks");
        output->AppendInt(info.numberOfLinks);
        AppendMember(output, "fileOrDirName");
        AppendJsonString(output, info.name->GetCStr());
        QvString resolved;
        // Works from info.name, not from the caller's path: for "C:\d\" the facts hold "C:\d",
        // without the trailing separator.
        GetFullyResolvedPath(info.name, &resolved);
        AppendMember(output, "fullyResolvedPath");
        AppendJsonString(output, resolved.GetCStr());
        // Only plain files are hashed. They get 15 members, while folders and links get 14 and no
        // sha1Hash key at all.
        if (!info.isDirectory && !info.isSymLinkOrReparsePoint) {
            QvString sha1;
            GetLocationSha1ForJson(info.name, &sha1);
            AppendMember(output, "sha1Hash");
            AppendJsonString(output, sha1.GetCStr());
        }
    }
    output->AppendChar('}');
}
