// Whether a file can be read: by this process, and by a named account (in
// practice the one the background service runs as).
#include "files/qvfile.h"
#include "qvaccessrights.h"
#include "text/qvstring.h"

namespace {

void SetDetail(QvString* detail, const char* text) {
    if (detail != nullptr) {
        detail->Set(text);
    }
}

// Needs a real string; both callers pass a local one when theirs is null.
void SetNoneWhenEmpty(QvString* detail) {
    if (detail->IsEmpty()) {
        detail->Set("none");
    }
}

}  // namespace

// Expects detail to be empty on entry, as CurrentLoginCanReadFile ensures, and leaves it alone for
// a plain file whose check went through, whether granted or denied.
bool QvFile::CurrentLoginHasReadRights(const char* path, QvString* detail) {
    if (!FileExists(path)) {
        SetDetail(detail, "file_does_not_exist");
        return false;
    }
    bool granted = false;
    uint32_t error = 0;
    // A false result means the check itself failed, and error says why. A refusal arrives as true
    // with granted false.
    if (!qvhost::CheckReadAccessOfThisProcess(path, &granted, &error)) {
        if (detail != nullptr) {
            detail->Format("GetFileSecurity_failed_GetLastErrorB_%u_nLength_0", error);
        }
        return false;
    }
    // Only a remark: the verdict for a folder is still granted, and a text already in detail is
    // kept.
    if (IsDirectory(path) && detail != nullptr && detail->IsEmpty()) {
        detail->Set("is_a_directory");
    }
    return granted;
}

// Since "none" stands for a granted and for a refused file alike, callers must take the answer
// from the return value, not from the text.
bool QvFile::CurrentLoginCanReadFile(const char* path, QvString* detail) {
    QvString ignored;
    QvString* text = detail != nullptr ? detail : &ignored;
    text->Clear();
    bool verdict = CurrentLoginHasReadRights(path, text);
    SetNoneWhenEmpty(text);
    return verdict;
}

bool QvFile::AccountHasReadRights(const char* accountName, const char* path, QvString* detail) {
    if (!FileExists(path)) {
        SetDetail(detail, "file_does_not_exist");
        return false;
    }
    uint32_t rights = 0;
    uint32_t error = 0;
    if (!qvhost::GetEffectiveRightsOfAccount(accountName != nullptr ? accountName : "", path,
                                             &rights, &error)) {
        if (detail != nullptr) {
            // This error gets a text naming the account lookup; other errors are worded as a
            // failure to get the file's security.
            if (error == 1332) {
                detail->Format("LookupAccountName_failed_GetLastError=%u", error);
            } else {
                detail->Format("GetFileSecurity_failed_GetLastErrorA_%u_nLength_0", error);
            }
        }
        return false;
    }
    // Returns without touching detail, so AccountCanReadFile reports "none" for an account lacking
    // the right.
    if ((rights & qvhost::kFileGenericRead) == 0) {
        return false;
    }
    SetDetail(detail, "FILE_GENERIC_READ");
    return true;
}

bool QvFile::AccountCanReadFile(const char* accountName, const char* path, QvString* detail) {
    QvString ignored;
    QvString* text = detail != nullptr ? detail : &ignored;
    text->Clear();
    bool verdict = AccountHasReadRights(accountName, path, text);
    SetNoneWhenEmpty(text);
    return verdict;
}
