/*
 * Gives the exchanges their common ground: a test for an accepted answer, a patient file read, and
 * paths and facts taken from the install folder. The functions keep no state of their own, and the
 * ones about the install file and the public key build their paths through the same helper.
 */
#include "hostsync/qvhostsyncfiles.h"

#include "files/qvfile.h"
#include "state/qvuiutil.h"
#include "text/qvcstring.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

bool QvReplyResultIsTrue(const QvString* reply) {
    if (reply == nullptr) {
        return false;
    }
    const char* text = reply->GetCStr();
    for (const char* hit = QvStristr(text, "result=\"true\""); hit != nullptr;
         hit = QvStristr(hit + 1, "result=\"true\"")) {
        // The character before the hit must be white space, so noresult="true" does not count; the
        // search then goes on one character later.
        if (hit == text || hit[-1] == ' ' || hit[-1] == '\t' || hit[-1] == '\n' ||
            hit[-1] == '\r') {
            return true;
        }
    }
    return false;
}

bool QvReadFileWithRetries(const QvString& path, int attempts, int64_t pauseMillis,
                           int32_t longerThan, QvString* text) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (QvFile::ReadFileIntoQvString(path.GetCStr(), text) && text->GetLength() > longerThan) {
            return true;
        }
        // No pause follows the last attempt: 20 attempts at 250 ms wait 19 times, 4.75 seconds at
        // most. A text that was too short is cleared afterwards.
        if (attempt < attempts) {
            QvSleep(pauseMillis);
        }
    }
    text->Clear();
    return false;
}

QvString QvInstallDirFilePath(const char* fileName) {
    QvString path;
    QvFile::GetInstallDir(&path);
    path.Append(fileName);
    return path;
}

QvString QvHguidOfInstallFile() {
    QvString hguid;
    if (!QvFile::GetUniqueStrAttrFromXmlFile(QvInstallDirFilePath("qvinstall.xml").GetCStr(),
                                             "hguid", &hguid)) {
        hguid.Clear();
    }
    return hguid;
}

bool QvReadAccountPublicKey(QvString* pem, QvString* path) {
    *path = QvInstallDirFilePath("userPub.pem");
    return QvFile::ReadFileIntoQvString(path->GetCStr(), pem) && !pem->IsEmpty();
}

QvString QvExchangeOverviewLabel(const char* word) {
    QvString label("ca");
    QvString cluster;
    QvUiUtil::GetClusterNum(&cluster);
    label.Append(&cluster);
    label.AppendChar('/');
    label.Append(word);
    return label;
}
