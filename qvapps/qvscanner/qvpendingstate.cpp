#include "qvpendingstate.h"

#include "files/qvfile.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace qvpending {

bool SelfDestructFlagIsSet() {
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append("qvupdates\\qvflag_selfdestructflag.txt");
    QvString text;
    return QvFile::ReadFileIntoQvString(path.GetCStr(), &text) && text.Find(0, "nuke_and_pave") >= 0;
}

void GetPerVolumeBackedUpSummary(QvString* report, QvString* abstract) {
    report->Clear();
    abstract->Clear();
}

bool QvRollback_GetMostCurrentFinalizedHistoryUxeString(QvString* text, int) {
    text->Clear();
    return false;
}

void ComposeMainDialogStatusTexts(bool, QvString* a, QvString* b, QvString* c, QvString* d,
                                  QvString* e, QvString* f, QvString* g, QvString* h) {
    for (QvString* s : {a, b, c, d, e, f, g, h}) {
        s->Clear();
    }
}

bool FirstBackupStillInProgress() {
    return false;
}

void QvUiUtil_GetListOfTodoFilesOnSystem(QvStringVector* out) {
    out->Clear();
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    folder.Append("qvbackup\\qvdatacenter");
    QvStringVector names;
    QvFile::GetListOfFilesInDir(&folder, &names);
    for (int i = 0; i < names.GetCount(); ++i) {
        if (QvString(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(names.GetAt(i))).StartsWith("qv_todo_")) {
            out->AddCopy(names.GetAt(i)->GetCStr());
        }
    }
}

void GetDataCenterUrlWithTrailingSlash(QvString* out, int) {
    out->Set("https://secure.quorvane.example/");
}

void InsertDigitGroupSeparators(QvString* text) {
    const char* locale = QvSystem::GetUiLocale(false);
    const char* separator = ",";
    for (const char* dotted : {"de_DE", "it_IT", "es_ES", "pt_BR", "ru_RU"}) {
        if (QvStrcmp(locale, dotted) == 0) {
            separator = ".";
        }
    }
    if (QvStrcmp(locale, "fr_FR") == 0) {
        separator = " ";
    }
    int32_t length = text->GetLength();
    for (int at = 3, needed = 4; at <= 15 && length >= needed; at += 4, needed += 4) {
        text->Insert(text->GetLength() - at, separator);
        length = text->GetLength();
    }
}

}  // namespace qvpending
