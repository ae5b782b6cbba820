// The done files' list and the reports folder's paths.
#include "state/qvdatafolderfiles.h"

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvfs.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

// Builds the paths of two places in the data folder and lists the done files in one of them.
// GetListOfQvDoneFilesOnSystem takes its folder from GetQvDoneFolder, filters the entries by name,
// and uses these two error codes to tell a missing folder from one that would not be listed.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;

}  // namespace

void GetQvDoneFolder(QvString* folder) {
    if (folder == nullptr) {
        return;
    }
    QvFile::GetQvDataDir(folder);
    folder->Append(qvdone::kBackupFolder);
    // Runs before the second name is appended, so only "qvbackup" is made. "qvdatacenter" may
    // still be missing, which the listing below takes as no done files.
    QvBestEffort(QvFile::MakeSureDirectoryExists(folder->GetCStr()),
                 "a write into it says when it is missing");
    folder->AppendChar('\\');
    folder->Append(qvdone::kDoneFolder);
}

bool GetListOfQvDoneFilesOnSystem(QvStringVector* list) {
    if (list == nullptr) {
        return false;
    }
    QvString folder;
    GetQvDoneFolder(&folder);
    QvStringVector entries;
    if (!QvFile::GetListOfFilesInDir(&folder, &entries)) {
        // Only a folder that is not there holds no done files; one whose
        // listing or facts failed may hold every one of them.
        QvHostFileFacts facts;
        const bool there =
            QvFileSystem::Current()->GetFacts(QvFile::ToBoundaryForm(folder.GetCStr()), &facts);
        // Has a meaning only when GetFacts failed, so it is tested together with "there", and 0 is
        // logged when the folder exists.
        const uint32_t error = QvFileSystem::LastError();
        if (!there && (error == kErrorFileNotFound || error == kErrorPathNotFound)) {
            QvLogPrintf(
                "GetListOfQvDoneFilesOnSystem - found no files at all in qvdatacenter dir: %s",
                folder.GetCStr());
            return true;
        }
        QvLogPrintf(
            "ERROR: GetListOfQvDoneFilesOnSystem - could not list the qvdatacenter dir: %s, err=%u",
            folder.GetCStr(), there ? 0u : error);
        return false;
    }
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        const QvString* entry = entries.GetAt(i);
        if (entry == nullptr || !entry->EndsWith(".dat") ||
            entry->GetLength() < qvdone::kNameLength) {
            continue;
        }
        // Searches the last 22 characters only. "qv_done_20071228_0.dat" has its prefix right at
        // the start of that window; "qv_done_20071228_0_old.dat" is 26 long, so its prefix begins
        // too early and the entry is passed over. The length test above keeps the start from going
        // negative.
        if (entry->Find(entry->GetLength() - qvdone::kNameLength, qvdone::kNamePrefix) < 0) {
            continue;
        }
        // The list owns the copy once Add succeeds; until then it must be deleted here. Copies
        // added before a failed Add stay in the caller's list.
        auto* copy = new QvString(entry);
        if (!list->Add(copy)) {
            delete copy;
            QvLogPrintf(
                "ERROR: GetListOfQvDoneFilesOnSystem - could not grow the list of done files in: "
                "%s",
                folder.GetCStr());
            return false;
        }
    }
    list->Sort(QvStringVector::ByteOrder);
    return true;
}

// The path must not be null. It is filled in even when the folder could not be made.
void GetReportsFilePath(const char* name, QvString* path) {
    QvFile::GetQvDataDir(path);
    path->Append("qvreports");
    QvBestEffort(QvFile::MakeSureDirectoryExists(path->GetCStr()),
                 "a write into it says when it is missing");
    path->Append("\\");
    path->Append(name);
}
