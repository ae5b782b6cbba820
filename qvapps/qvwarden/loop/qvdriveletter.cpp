/*
 * Handles a request to give a volume another drive letter and writes the outcome as a small XML
 * reply. The request is read and checked, deleted once it proves well formed, and held against the
 * volumes that must keep their letters; only then is the rename tried. A null reason means success
 * all the way down to the reply, which is attempted on every path.
 */
#include "loop/qvdriveletter.h"

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "loop/qvdatafiles.h"
#include "text/qvstring.h"

namespace {

char UpperLetterOrZero(const QvString& value) {
    // Only the first character counts: "E:" and "e" both give 'E', while "1" gives 0, which the
    // caller treats as malformed.
    char c = value.GetCharAt(0);
    if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    return c >= 'A' && c <= 'Z' ? c : 0;
}

// Why the volume of the letter must keep it (null when it may move).
const char* ReasonToKeepLetter(char letter) {
    QvString root;
    root.AppendChar(letter);
    root.Append(":\\");
    if (QvFile::IsPathOnWindowsSystemDrive(root.GetCStr())) {
        return "it is the system volume";
    }
    const QvString data = DataFolderPath();
    // Only a data path that starts like "E:" has a letter to compare. The comparison expects
    // letter in upper case, as UpperLetterOrZero returns it.
    if (data.GetLength() >= 2 && data.GetCharAt(1) == ':' && UpperLetterOrZero(data) == letter) {
        return "it holds the data folder";
    }
    return nullptr;
}

void WriteResponse(const QvString* responsePath, const QvString* responseTemporaryPath,
                   const char* reason) {
    QvString response("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response>\n<status result=\"");
    response.Append(reason == nullptr ? "1" : "0");
    response.Append("\" error=\"");
    response.Append(reason == nullptr ? "" : reason);
    response.Append("\" /></response>\n");
    // Once the old reply is gone, a failed write leaves no reply rather than the answer to an
    // earlier request.
    QvBestEffort(QvFile::DeleteFile(responsePath), "the reply is replaced whole after it");
    QvBestEffort(QvFile::DeleteFile(responseTemporaryPath), "clean-up of our temporary");
    if (ReplaceThroughTemporaryFile(*responsePath, response) == QvReplaceOutcome::kWriteFailed) {
        QvLog("ERROR: HandleReassignDriveLetter - cannot create request file");
    }
}

}  // namespace

void HandleReassignDriveLetter(const QvString* requestPath, const QvString* responsePath,
                               const QvString* responseTemporaryPath) {
    const char* reason = nullptr;
    QvString request;
    QvString from;
    QvString to;
    const QvString folder = DataFolderPath();
    // ReadDataFile takes a path relative to the data folder, so that prefix is skipped; a path
    // without it is passed on whole.
    const char* relative =
        requestPath->GetCStr() + (requestPath->StartsWith(&folder) ? folder.GetLength() : 0);
    if (!ReadDataFile(relative, &request)) {
        reason = kReassignCannotOpen;
    } else if (!QvFile::GetUniqueStrAttrFromXmlSnippet(request.GetCStr(), "from_letter", &from) ||
               !QvFile::GetUniqueStrAttrFromXmlSnippet(request.GetCStr(), "to_letter", &to) ||
               UpperLetterOrZero(from) == 0 || UpperLetterOrZero(to) == 0) {
        reason = kReassignMalformed;
    } else {
        QvBestEffort(QvFile::DeleteFile(requestPath),
                     "a consumed flag; a leftover is only taken again");
        const char fromLetter[2] = {UpperLetterOrZero(from), '\0'};
        const char toLetter[2] = {UpperLetterOrZero(to), '\0'};
        const char* keep = ReasonToKeepLetter(fromLetter[0]);
        if (keep != nullptr) {
            QvLogPrintf("ERROR: qvwarden HandleReassignDriveLetter - refusing to move %s:, %s",
                        fromLetter, keep);
            // The log line has the exact cause, but the reply carries the same general text as a
            // failed rename.
            reason = kReassignFailed;
        } else if (!QvFile::RenameDiskPartition(fromLetter, toLetter)) {
            reason = kReassignFailed;
        }
    }
    if (reason != nullptr) {
        QvLogPrintf("ERROR: qvwarden HandleReassignDriveLetter - %s", reason);
    }
    WriteResponse(responsePath, responseTemporaryPath, reason);
}
