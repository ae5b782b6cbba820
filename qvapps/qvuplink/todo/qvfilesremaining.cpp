/*
 * Finishes the list of files still to send and publishes it for the control panel. The text is
 * written in full beside the report and then moved over it, so that a reader does not meet a
 * half-written list.
 */
#include "todo/qvfilesremaining.h"

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

void WriteOutToDisk_ForGui_FilesRemaining(const QvString* text) {
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append("qvreports");
    QvBestEffort(QvFile::MakeSureDirectoryExists(path.GetCStr()),
                 "a write into it says when it is missing");
    path.Append("\\qvlist_filesremaining.txt");
    QvString temporary(&path);
    temporary.Append(".tmp");
    const QvString none("NONE");
    if (!QvFile::WriteQvStringToFile(temporary.GetCStr(), text != nullptr ? text : &none)) {
        QvLogPrintf("ERROR: WriteOutToDisk_ForGui_FilesRemaining not write tmp file: %s",
                    temporary.GetCStr());
        return;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (QvFile::AtomicMove(&temporary, &path)) {
            return;
        }
        QvSleep(250);
    }
}

void FinishFilesRemainingText(QvString* text, int64_t numFilesScheduled) {
    if (numFilesScheduled == 0) {
        // Set discards any names already in text; for counts from 1 to 999 the list stays as it
        // came.
        text->Set("NONE");
    } else if (numFilesScheduled >= kFilesRemainingMoreMark) {
        text->Append("...MORE_FILES...\r\n");
    }
}
