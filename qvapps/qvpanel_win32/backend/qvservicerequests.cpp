// Requests that need the background service's rights: a volume GUID for a
// volume, and a volume's move to another drive letter.
#include <cstdlib>

#include "files/qvfile.h"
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
// the request is still in place answers another one and is thrown away.
bool WaitForAnswer(const DriveLetterFiles& files) {
    for (int check = 0; check < kAnswerChecks; ++check) {
        if (QvFile::FileExists(&files.response)) {
            if (!QvFile::FileExists(&files.request)) {
                return true;
            }
            QvLogPrintf(
                "WARNING: %s - dropping an answer that came before qvwarden took this "
                "request",
                kReassign);
            QvBestEffort(QvFile::DeleteFile(&files.response), "a reply nobody reads");
        }
        QvSleep(kAnswerCheckMillis);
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
    if (QvFile::FileExists(&files.request)) {
        const int64_t age = GetCurrentGmtMillis() - QvFile::GetModTimeMillis(&files.request);
        if (std::llabs(age) <= kAnswerWaitMillis) {
            // Another copy's request is still waiting for its answer: both
            // its files stay.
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
                     "a consumed flag; a leftover is only taken again");
    }
    QvBestEffort(QvFile::DeleteFile(&files.response), "an old reply is replaced whole");

    bool answer = false;
    QvString request;
    ComposeDriveLetterRequest(fromLetter, toLetter, &request);
    if (!QvFile::WriteQvStringToFile(files.requestTemp.GetCStr(), &request)) {
        QvLogPrintf("ERROR: %s - cannot create request file", kReassign);
    } else {
        for (int attempt = 1; attempt <= kMoveAttempts; ++attempt) {
            if (QvFile::AtomicMove(&files.requestTemp, &files.request)) {
                break;
            }
            if (attempt > kImmediateMoveAttempts) {
                QvSleep(kMoveRetryMillis);
            }
        }
        QvString result;
        if (!WaitForAnswer(files)) {
            QvLogPrintf("ERROR: %s - timed out, qvwarden did not respond", kReassign);
        } else if (!QvFile::GetUniqueStrAttrFromXmlFile(files.response.GetCStr(), "result",
                                                        &result)) {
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
