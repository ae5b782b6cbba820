// The done files' list and the reports folder's paths.
#include "state/qvdatafolderfiles.h"

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

void GetQvDoneFolder(QvString* folder) {
    if (folder == nullptr) {
        return;
    }
    QvFile::GetQvDataDir(folder);
    folder->Append(qvdone::kBackupFolder);
    QvFile::MakeSureDirectoryExists(folder->GetCStr());
    folder->AppendChar('\\');
    folder->Append(qvdone::kDoneFolder);
}

void GetListOfQvDoneFilesOnSystem(QvStringVector* list) {
    if (list == nullptr) {
        return;
    }
    QvString folder;
    GetQvDoneFolder(&folder);
    QvStringVector entries;
    if (!QvFile::GetListOfFilesInDir(&folder, &entries)) {
        QvLogPrintf("GetListOfQvDoneFilesOnSystem - found no files at all in qvdatacenter dir: %s",
                    folder.GetCStr());
        return;
    }
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        const QvString* entry = entries.GetAt(i);
        if (entry == nullptr || !entry->EndsWith(".dat") ||
            entry->GetLength() < qvdone::kNameLength) {
            continue;
        }
        if (entry->Find(entry->GetLength() - qvdone::kNameLength, qvdone::kNamePrefix) < 0) {
            continue;
        }
        auto* copy = new QvString(entry);
        if (!list->Add(copy)) {
            delete copy;
        }
    }
    list->Sort(QvStringVector::ByteOrder);
}

void GetReportsFilePath(const char* name, QvString* path) {
    QvFile::GetQvDataDir(path);
    path->Append("qvreports");
    QvFile::MakeSureDirectoryExists(path->GetCStr());
    path->Append("\\");
    path->Append(name);
}
