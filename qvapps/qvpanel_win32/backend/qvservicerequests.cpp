// Requests that need the background service's rights: a volume GUID for a
// volume, and a volume's move to another drive letter.
#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "state/qvservicerequestformat.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"

namespace {

constexpr int kMoveAttempts = 10;
constexpr int64_t kMoveRetryMillis = 50;
// The drive-letter move: its first six attempts follow each other at once.
constexpr int kImmediateMoveAttempts = 6;
constexpr int kAnswerChecks = 400;
constexpr int64_t kAnswerCheckMillis = 50;
// A request file older than the whole wait for an answer is a leftover.
constexpr int64_t kAnswerWaitMillis = kAnswerChecks * kAnswerCheckMillis;

constexpr char kReassign[] = "QvUiUtil::AskQvwardenToReassignDriveLetter";

QvString DataFile(const char* name) {
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append(name);
    return path;
}

// The drive-letter request's three files.
struct DriveLetterFiles {
    QvString request = DataFile(kDriveLetterRequestName);
    QvString requestTemp = DataFile(kDriveLetterRequestTempName);
    QvString response = DataFile(kDriveLetterResponseName);

    void DeleteAll() const {
        QvBestEffort(QvFile::DeleteFile(&request),
                     "a consumed flag; a leftover is only taken again");
        QvBestEffort(QvFile::DeleteFile(&requestTemp), "clean-up of our temporary");
        QvBestEffort(QvFile::DeleteFile(&response), "clean-up of the request files");
    }
};

// Waits for the service's answer to this request: true when the answer file
// appeared after the service took the request. An answer that appears while
// the request is still in place answers another one and is thrown away; one
// that cannot be thrown away could no longer be told from this request's, and
// the wait stops. While the request cannot be looked at, an answer is not
// taken: it is looked at again until the wait ends.
bool WaitForAnswer(const DriveLetterFiles& files) {
    bool answerNotTold = false;
    for (int check = 0; check < kAnswerChecks; ++check) {
        if (QvFile::FileExists(&files.response)) {
            QvFileInfo facts;
            switch (QvReadFacts(files.request.GetCStr(), &facts)) {
                case QvReadOutcome::kMissing:
                    return true;
                case QvReadOutcome::kUnreadable:
                    if (!answerNotTold) {
                        QvLogPrintf(
                            "WARNING: %s - cannot look at reassign_drive_letter_request.xml, "
                            "an answer is not taken until it can be",
                            kReassign);
                    }
                    answerNotTold = true;
                    break;
                case QvReadOutcome::kRead:
                    answerNotTold = false;
                    QvLogPrintf(
                        "WARNING: %s - dropping an answer that came before qvwarden took this "
                        "request",
                        kReassign);
                    if (!QvFile::ForceDeleteFile(files.response.GetCStr())) {
                        QvLogPrintf(
                            "ERROR: %s - cannot delete an answer to another request, this "
                            "request's answer cannot be told from it",
                            kReassign);
                        return false;
                    }
                    break;
            }
        }
        QvSleep(kAnswerCheckMillis);
    }
    if (answerNotTold) {
        QvLogPrintf(
            "ERROR: %s - not answered: reassign_drive_letter_request.xml could not be looked "
            "at, an answer seen is not taken for its own",
            kReassign);
    } else {
        QvLogPrintf("ERROR: %s - timed out, qvwarden did not respond", kReassign);
    }
    return false;
}

}  // namespace

void QvUiUtil::QvVolumesXml_SpawnAsyncQvscannerAsRootToAssignVolumeGuid(const char* mountPoint) {
    if (mountPoint == nullptr) {
        return;
    }
    const QvString final = DataFile(kAssignVolumeGuidRequestName);
    QvString temporary(&final);
    temporary.Append(".tmp");
    QvString request;
    ComposeAssignVolumeGuidRequest(GetCurrentGmtMillis(), mountPoint, &request);
    if (!QvFile::WriteQvStringToFile(temporary.GetCStr(), &request)) {
        QvLogPrintf(
            "ERROR: QvUiUtil::QvVolumesXml_SpawnAsyncQvscannerAsRootTo"
            "AssignVolumeGuid - failed to write temp file: %s",
            temporary.GetCStr());
        return;
    }
    for (int attempt = 1; attempt <= kMoveAttempts; ++attempt) {
        if (QvFile::AtomicMove(&temporary, &final)) {
            return;
        }
        QvSleep(kMoveRetryMillis);
    }
    QvLogPrintf(
        "ERROR: QvUiUtil::QvVolumesXml_SpawnAsyncQvscannerAsRootTo"
        "AssignVolumeGuid - failed to atomicswap in file: %s",
        final.GetCStr());
}

bool QvUiUtil::AskQvwardenToReassignDriveLetter(const char* fromLetter, const char* toLetter) {
    const DriveLetterFiles files;
    // A request already in place may be another copy's, still waiting for
    // its answer: it is replaced only when its time shows it is older than
    // any wait. One that could not be looked at stays, and so does its
    // answer.
    QvFileInfo earlier;
    switch (QvReadFacts(files.request.GetCStr(), &earlier)) {
        case QvReadOutcome::kMissing:
            break;
        case QvReadOutcome::kUnreadable:
            QvLogPrintf(
                "ERROR: %s - cannot look at reassign_drive_letter_request.xml, not sending "
                "this one",
                kReassign);
            return false;
        case QvReadOutcome::kRead: {
            const int64_t age = GetCurrentGmtMillis() - earlier.tModifiedTimeMillis;
            if (std::llabs(age) <= kAnswerWaitMillis) {
                QvLogPrintf(
                    "WARNING: %s - reassign_drive_letter_request.xml already exists and "
                    "waits for its answer, not sending this one",
                    kReassign);
                return false;
            }
            QvLogPrintf(
                "WARNING: %s - reassign_drive_letter_request.xml already exists, left from "
                "earlier, replacing it",
                kReassign);
            QvBestEffort(QvFile::DeleteFile(&files.request),
                         "the move of this request replaces a leftover that stays");
            break;
        }
    }
    // An earlier answer left in place could be taken for this request's.
    if (!QvFile::ForceDeleteFile(files.response.GetCStr())) {
        QvLogPrintf(
            "ERROR: %s - cannot delete an earlier reassign_drive_letter_response.xml, not "
            "sending this one",
            kReassign);
        return false;
    }

    bool answer = false;
    QvString request;
    ComposeDriveLetterRequest(fromLetter, toLetter, &request);
    bool sent = false;
    if (!QvFile::WriteQvStringToFile(files.requestTemp.GetCStr(), &request)) {
        QvLogPrintf("ERROR: %s - cannot create request file", kReassign);
    } else {
        for (int attempt = 1; attempt <= kMoveAttempts && !sent; ++attempt) {
            sent = QvFile::AtomicMove(&files.requestTemp, &files.request);
            if (!sent && attempt > kImmediateMoveAttempts) {
                QvSleep(kMoveRetryMillis);
            }
        }
        if (!sent) {
            QvLogPrintf("ERROR: %s - cannot move the request file into place", kReassign);
        }
    }
    if (sent && WaitForAnswer(files)) {
        QvString result;
        if (!QvFile::GetUniqueStrAttrFromXmlFile(files.response.GetCStr(), "result", &result)) {
            QvLogPrintf("ERROR: %s - response file is malformed", kReassign);
        } else if (!result.StartsWith("1")) {
            QvLogPrintf("ERROR: %s - unabled to reassign drive letter", kReassign);
        } else {
            answer = true;
        }
    }
    files.DeleteAll();
    return answer;
}
