/*
 * Collects the files in qvbackup\qvdatacenter under the data folder whose own name starts with
 * "qv_todo_".
 */
#include "qvpendingstate.h"

#include "files/qvfile.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace qvpending {

void GetPerVolumeBackedUpSummary(QvString* report, QvString* abstract) {
    report->Clear();
    abstract->Clear();
}

void QvUiUtil_GetListOfTodoFilesOnSystem(QvStringVector* out) {
    out->Clear();
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    folder.Append("qvbackup\\qvdatacenter");
    QvStringVector names;
    QvFile::GetListOfFilesInDir(&folder, &names);
    for (int i = 0; i < names.GetCount(); ++i) {
        // The prefix is tested on the last part of the path, but the copy handed out keeps the
        // whole path.
        if (QvString(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(names.GetAt(i))).StartsWith("qv_todo_")) {
            out->AddCopy(names.GetAt(i)->GetCStr());
        }
    }
}

}  // namespace qvpending
