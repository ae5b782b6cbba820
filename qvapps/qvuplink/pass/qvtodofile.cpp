#include "pass/qvtodofile.h"

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvplatformprocess.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Nineteen attempts have 18 pauses between them, so a move that keeps failing sleeps 18 * 200 ms =
// 3.6 s before it gives up.
constexpr int kMoveAttempts = 19;
constexpr int64_t kMovePauseMillis = 200;

}  // namespace

void GetTodoFolder(QvString* folder) {
    QvFile::GetQvDataDir(folder);
    folder->Append(qvtodo::kFolder);
}

void ComposeTodoFilePath(const char* date, int number, QvString* path) {
    GetTodoFolder(path);
    path->Append(qvtodo::kNamePrefix);
    path->Append(date);
    path->Append("_0");
    if (number > 0) {
        // Two digits keep byte order the same as number order: for 20240229, number 7 gives
        // "qv_todo_20240229_0_07.dat", which sorts before "qv_todo_20240229_0_10.dat".
        path->AppendFormat("_%02d", number);
    }
    path->Append(qvtodo::kFinalSuffix);
}

void ComposeTodoTemporaryPath(const QvString* path, QvString* temporary) {
    temporary->Format("%s_%u.tmp", path->GetCStr(), QvPlatformCurrentProcessId());
}

void AppendTodoLine(QvString* text, const char* fileId, const char* timeText, const char* sizeText,
                    int32_t sizeLength, const char* path, int32_t pathLength) {
    text->AppendChar(qvtodo::kLineVersion);
    text->AppendChar('\t');
    text->AppendChar(qvtodo::kInstructionSend);
    text->AppendChar('\t');
    // The id and the time must fill their fixed widths, because the size is found by offset: 4 +
    // 16 + 1 + 16 + 1 = 38. The size and the path are found by the TAB between them.
    text->Append(fileId, qvtodo::kFileIdLength);
    text->AppendChar('\t');
    text->Append(timeText, qvtodo::kTimeLength);
    text->AppendChar('\t');
    text->Append(sizeText, sizeLength);
    text->AppendChar('\t');
    text->Append(path, pathLength);
    text->AppendChar('\n');
}

bool GetListOfTodoFilesOnSystem(QvStringVector* list) {
    list->Clear();
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    folder.Append("qvbackup");
    QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                 "a write into it says when it is missing");
    folder.Append("\\qvdatacenter");
    QvStringVector entries;
    if (!QvFile::GetListOfFilesInDir(&folder, &entries)) {
        // Only a folder that is not there holds no todo file.
        bool isFolder = false;
        if (QvReadIsFolder(folder.GetCStr(), &isFolder) == QvReadOutcome::kMissing) {
            QvLogPrintf(
                "GetListOfTodoFilesOnSystem - found no files at all in qvdatacenter dir: %s",
                folder.GetCStr());
            return true;
        }
        QvLogPrintf("ERROR: GetListOfTodoFilesOnSystem - could not list the qvdatacenter dir: %s",
                    folder.GetCStr());
        return false;
    }
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        const QvString* entry = entries.GetAt(i);
        QvString name(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(entry));
        if (name.StartsWith(qvtodo::kNamePrefix)) {
            list->AddCopy(entry->GetCStr());
        }
    }
    list->Sort(QvStringVector::ByteOrder);
    return true;
}

bool RemoveEveryTodoFileBeforeARewrite(const char* entry) {
    QvStringVector todoFiles;
    if (!GetListOfTodoFilesOnSystem(&todoFiles)) {
        QvLogPrintf("ERROR: %s - the qv_todo_ files could not be listed, so nothing is rewritten",
                    entry);
        return false;
    }
    if (todoFiles.GetCount() == 0) {
        return true;
    }
    QvLogPrintf("%s - found %d qv_todo_ files, so removing them all", entry, todoFiles.GetCount());
    bool removed = true;
    for (int32_t i = 0; i < todoFiles.GetCount(); ++i) {
        const QvString* todo = todoFiles.GetAt(i);
        int64_t size = 0;
        // A failed delete does not count when the file is gone anyway; any other answer, an
        // unreadable one included, counts as still there. The loop goes on, so one stuck file does
        // not keep the others.
        if (!QvFile::DeleteFile(todo) &&
            QvReadFileSize(todo->GetCStr(), &size) != QvReadOutcome::kMissing) {
            QvLogPrintf("ERROR: %s - could not remove %s, so nothing is rewritten", entry,
                        todo->GetCStr());
            removed = false;
        }
    }
    return removed;
}

bool MoveIntoPlaceWithRetries(const QvString* from, const QvString* to, const char* warning,
                              const char* error) {
    for (int failures = 0; failures < kMoveAttempts; ++failures) {
        if (QvFile::AtomicMove(from, to)) {
            return true;
        }
        // No attempt follows the last failure, so it gets no warning and no pause: failures 0 to
        // 17 log and sleep, failure 18 ends the loop and logs the error.
        if (failures + 1 < kMoveAttempts) {
            QvLogPrintf("%scount=%d, filename: %s", warning, failures, to->GetCStr());
            QvSleep(kMovePauseMillis);
        }
    }
    QvLogPrintf("%s%s", error, to->GetCStr());
    return false;
}
