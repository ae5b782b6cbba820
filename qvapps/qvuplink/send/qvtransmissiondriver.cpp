#include "send/qvtransmissiondriver.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "donelines/qvdonefilelist.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvtodofile.h"
#include "pass/qvworkercount.h"
#include "qvfolderwatch.h"
#include "qvplatformprocess.h"
#include "settings/qvinfomanager.h"
#include "system/qvsystem.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "todo/qvlastmodindex.h"
#include "todo/qvtodoproduction.h"
#include "workers/qvworkerfilesformat.h"

namespace {

constexpr int32_t kLastModifiedBuckets = 300000;
constexpr int32_t kStoredCopyBuckets = 500000;
constexpr int32_t kContentBuckets = 100000;
// A full key such as 00000000000000a1_20240101120000_c001_v0000001_t0001 has parts of 16, 14, 4, 8
// and 5 characters joined by four underscores, which makes 51. The terminating NUL is not counted
// here.
constexpr int32_t kStoredCopyKeyLength = 51;
constexpr int64_t kLargeTodoBytes = 2000000;

// Runs at the start of each pass but leaves an existing marker alone whatever it contains, so the
// file keeps the time of the earliest pass that managed to write it. The content is the GMT time
// in milliseconds as decimal digits and a newline.
void WriteFirstBackupStartMarker() {
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append("qvreports");
    QvBestEffort(QvFile::MakeSureDirectoryExists(path.GetCStr()),
                 "a write into it says when it is missing");
    path.Append("\\qvstat_startfirstbackupmillis.txt");
    // Only a marker that is not there is written: one that could not be
    // looked at holds the start of the first backup.
    QvFileInfo facts;
    if (QvReadFacts(path.GetCStr(), &facts) == QvReadOutcome::kMissing) {
        QvString now;
        now.SetInt64(GetCurrentGmtMillis());
        now.AppendChar('\n');
        QvBestEffort(QvFile::ReplaceFileThroughTemporary(&path, &now, 1, 3, 100),
                     "a stamp; a lost one is written again");
    }
}

// Leaves the global count between 1 and QV_MAX_NUMBER_QXUPLINK_THREADS. A count of 1 or more set
// earlier is kept across passes and only capped, so the settings are consulted just when none has
// been set yet, for example when it is -1.
void SetUpWorkerCount(unsigned pid) {
    if (global_numThreadsWeAreUsingToSend < 1) {
        SetUploadWorkerCountFromSettings("TransmitFilesAccordingToTheTodoList");
    }
    // Checked after the settings were applied, so a value that came from them is held to the same
    // range as one set elsewhere.
    if (global_numThreadsWeAreUsingToSend > QV_MAX_NUMBER_QXUPLINK_THREADS) {
        QvLogPrintf(
            "ERROR TransmitFilesAccordingToTheTodoList - processid=%u "
            "global_numThreadsWeAreUsingToSend=%d larger than max=%d so changing to exactly=%d",
            pid, global_numThreadsWeAreUsingToSend, QV_MAX_NUMBER_QXUPLINK_THREADS,
            QV_MAX_NUMBER_QXUPLINK_THREADS);
        global_numThreadsWeAreUsingToSend = QV_MAX_NUMBER_QXUPLINK_THREADS;
    } else if (global_numThreadsWeAreUsingToSend < 1) {
        QvLogPrintf(
            "ERROR TransmitFilesAccordingToTheTodoList - processid=%u "
            "global_numThreadsWeAreUsingToSend=%d smaller than one so changing to exactly=1",
            pid, global_numThreadsWeAreUsingToSend);
        global_numThreadsWeAreUsingToSend = 1;
    }
}

// The todo file to send: the only one, or the last of several whose name
// ends exactly ".dat". False when there is none to send; *noneAtAll tells
// whether there was no todo file at all.
bool ChooseTodoFile(QvString* todo, bool* noneAtAll) {
    // The list may hold names that do not end in ".dat", such as
    // "qv_todo_20240131_0.dat_4711.tmp"; the branches below decide when such a name is acceptable.
    QvStringVector files;
    *noneAtAll = false;
    if (!GetListOfTodoFilesOnSystem(&files)) {
        // A folder that could not be listed may hold a todo file: nothing is
        // sent, and no end of the first backup is declared from it.
        MarkPassFailed("the todo files could not be listed");
        return false;
    }
    for (int32_t i = 0; i < files.GetCount(); ++i) {
        QvLogPrintf("TransmitFilesAccordingToTheTodoList - found todoFile: %s",
                    files.GetAt(i)->GetCStr());
    }
    *noneAtAll = files.GetCount() == 0;
    if (*noneAtAll) {
        QvLog(
            "TransmitFilesAccordingToTheTodoList - found no qv_todo_ file, so returning without "
            "transmitting anything");
        return false;
    }
    // A lone file is taken whatever its suffix, so even a ".tmp" name is sent when nothing
    // competes with it. The suffix matters only as a way to choose among several.
    if (files.GetCount() == 1) {
        todo->Set(files.GetAt(0));
        return true;
    }
    // Walks from the end so that the first match is the last one in list order. The comparison is
    // case-sensitive: with "_0.dat", "_0_01.dat" and "_0_02.DAT" the choice is "_0_01.dat".
    for (int32_t i = files.GetCount() - 1; i >= 0; --i) {
        if (files.GetAt(i)->EndsWith(qvtodo::kFinalSuffix)) {
            todo->Set(files.GetAt(i));
            QvLogPrintf(
                "TransmitFilesAccordingToTheTodoList - found many qv_todo_ files (%d) and chose "
                "the last one that ends correctly: %s",
                files.GetCount(), todo->GetCStr());
            return true;
        }
    }
    QvLog(
        "TransmitFilesAccordingToTheTodoList - found no valid qv_todo_ files out of many, so "
        "returning without transmitting anything");
    return false;
}

}  // namespace

void AddStoredCopyToContentIndex(const char* storedCopyKey, const char* sha1Text,
                                 QvHashTable* contentIndex) {
    // The block is one byte longer than the longest key and zeroed, so the text ends in a NUL even
    // when strncpy copies all 51 characters and adds none itself.
    char* block = static_cast<char*>(calloc(kStoredCopyKeyLength + 1, 1));
    if (block == nullptr) {
        return;
    }
    // A key cut short by a damaged done line is copied as far as it goes.
    strncpy(block, storedCopyKey, kStoredCopyKeyLength);
    // The table takes over the block and releases it with the free function it was built with, so
    // that function must suit memory from calloc.
    contentIndex->Insert(sha1Text, block);
}

namespace {

// The name of the same worker's file with another tag and suffix: the
// instruction "qvt_..._instru_<pid>_NNNNN_qvt.xml" gives its result
// "..._output_..._qvt.xml" and its ask-to-stop file "..._askstp_..._qvt.dat".
bool WorkerFileFor(const QvString& instruction, const char* tag, const char* suffix,
                   QvString* out) {
    // A pointer into the instruction's own text, not a copy. The subtraction further down relies
    // on this to get the length of the folder part.
    const char* simple = QvFile::GetSimpleFileNamePtrInsideAbsFilePath(&instruction);
    const QvString name(simple);
    const int32_t at = name.Find(0, qvworker::kInstructionTag);
    // Names that are not worker instructions are turned away here, which lets callers pass every
    // entry of the folder without sorting them first. The output string is untouched in that case.
    if (!name.StartsWith(qvworker::kFilePrefix) || at < 0 || !name.EndsWith(qvworker::kXmlSuffix)) {
        return false;
    }
    const int32_t tagLength = static_cast<int32_t>(strlen(qvworker::kInstructionTag));
    const int32_t suffixLength = static_cast<int32_t>(strlen(qvworker::kXmlSuffix));
    out->Set(instruction.GetCStr(), static_cast<int32_t>(simple - instruction.GetCStr()));
    out->Append(name.Substring(0, at).GetCStr());
    out->Append(tag);
    // Appends what lies between the old tag and the old suffix. For
    // "qvt_000_20240229120000_instru_4242_00007_qvt.xml" the process and sequence numbers 4242 and
    // 00007 carry over, so the new name still belongs to the same worker.
    out->Append(
        name.Substring(at + tagLength, name.GetLength() - at - tagLength - suffixLength).GetCStr());
    out->Append(suffix);
    return true;
}

// Asks every worker whose instruction has no result yet to stop, and waits
// (on the suite's clock) until each has written its result or the wait is
// over.
void AskLeftoverWorkersToStop(const QvString& folder, const QvStringVector& entries) {
    std::vector<QvString> awaited;
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        QvString result;
        QvString askToStop;
        // An entry is passed over when it is no instruction or when its result is already there,
        // since a worker that has reported has nothing left to stop.
        if (!WorkerFileFor(*entries.GetAt(i), qvworker::kResultTag, qvworker::kXmlSuffix,
                           &result) ||
            QvFile::FileExists(&result) ||
            !WorkerFileFor(*entries.GetAt(i), qvworker::kAskToStopTag, qvworker::kDatSuffix,
                           &askToStop)) {
            continue;
        }
        QvBestEffort(QvFile::WritePrivateFileToDisk(askToStop.GetCStr(), "1", 1),
                     "a request flag; nothing waits on its write");
        // The result is awaited even if the request could not be written; such a worker may still
        // finish by itself, and the time limit bounds the wait if it does not.
        awaited.push_back(result);
    }
    if (awaited.empty()) {
        return;
    }
    QvLogPrintf("ClearOutQvData_QvThread_Folder - asked %zu upload workers an earlier run left "
                "behind to stop, waiting for them",
                awaited.size());
    // The watch exists before the results are first counted, and it covers the whole folder, so a
    // wake-up may come from an unrelated file. That is why every turn of the loop counts again.
    QvFolderWatch watch(folder.GetCStr());
    const int64_t start = GetCurrentGmtMillis();
    size_t answered = 0;
    for (;;) {
        answered = 0;
        for (const QvString& result : awaited) {
            answered += QvFile::FileExists(&result) ? 1 : 0;
        }
        const int64_t waited = GetCurrentGmtMillis() - start;
        // A negative elapsed time means the clock was set back. Without that test the remaining
        // wait would grow beyond the limit instead of shrinking.
        if (answered == awaited.size() || waited < 0 || waited >= kQvLeftoverWorkerWaitMillis) {
            break;
        }
        // Waits only for what is left of the limit: after 1200 ms of the 5000, at most 3800 more.
        watch.WaitForChange(kQvLeftoverWorkerWaitMillis - waited);
    }
    if (answered < awaited.size()) {
        QvLogPrintf("WARNING: ClearOutQvData_QvThread_Folder - %zu of those workers did not "
                    "answer (ended already, or still posting until their own time limit)",
                    awaited.size() - answered);
    }
}

}  // namespace

void ClearOutQvData_QvThread_Folder() {
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    folder.Append("qvthread");
    QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                 "a write into it says when it is missing");
    // The sections an engine that was killed held for its workers: the host
    // keeps them until they are removed (a worker that still holds one keeps
    // it until it ends).
    const int sections = QvSystem::ShmRemoveLeftovers(qvworker::kFilePrefix);
    if (sections > 0) {
        QvLogPrintf("ClearOutQvData_QvThread_Folder - removed %d shared memory sections an "
                    "earlier run left behind",
                    sections);
    }
    QvStringVector entries;
    if (!QvFile::GetListOfFilesInDir(&folder, &entries)) {
        QvLogPrintf(
            "ERROR: ClearOutQvData_QvThread_Folder - QvFile::GetListOfFilesInDir failed for dir=%s",
            folder.GetCStr());
        return;
    }
    // The shared memory sections were dealt with above, so leaving early for an empty folder does
    // not leave them behind.
    if (entries.GetCount() == 0) {
        QvLogPrintf("ClearOutQvData_QvThread_Folder - best case, found no files in: %s",
                    folder.GetCStr());
        return;
    }
    AskLeftoverWorkersToStop(folder, entries);
    // Listed again because the requests and the workers' results were added after the first
    // listing and have to go too.
    QvFile::GetListOfFilesInDir(&folder, &entries);
    QvString found("ClearOutQvData_QvThread_Folder - found these files, attempted cleanup: ");
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        const QvString* entry = entries.GetAt(i);
        // Each entry is renamed, deleted under its new name, and then deleted under the old one.
        // The last step matters when the rename failed and the file is still in its place.
        QvString aside(entry);
        aside.Append(".aside_clearout");
        QvBestEffort(QvFile::AtomicMove(entry, &aside), "clean-up of a worker's file");
        QvBestEffort(QvFile::DeleteFile(&aside), "clean-up of our temporary");
        QvBestEffort(QvFile::DeleteFile(entry), "clean-up of a worker's file");
        found.Append(entry);
        found.Append(", ");
    }
    QvLog(&found);
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        if (QvFile::FileExists(entries.GetAt(i))) {
            QvLogPrintf(
                "ClearOutQvData_QvThread_Folder - after cleanup, this file still exists: %s",
                entries.GetAt(i)->GetCStr());
        }
    }
}

int32_t TransmitFilesAccordingToTheTodoList(QvLockHandle* lock, QvTodoFileTransmitter* transmitter,
                                            QvDoneFileIndexSource* doneFiles) {
    const unsigned pid = QvPlatformCurrentProcessId();
    const int64_t start = GetCurrentGmtMillis();
    QvLogPrintf("TransmitFilesAccordingToTheTodoList - processid=%u Entering function", pid);
    WriteFirstBackupStartMarker();
    QvString backup;
    QvFile::GetQvDataDir(&backup);
    backup.Append("qvbackup");
    QvBestEffort(QvFile::MakeSureDirectoryExists(backup.GetCStr()),
                 "a write into it says when it is missing");
    const QvString settingsPath(&QvInfoManager::GetQvInfoXmlPath());

    transmitter->InitAndResetUploadSlots();
    ClearOutQvData_QvThread_Folder();
    SetUpWorkerCount(pid);

    QvString todo;
    bool noTodoFile = false;
    if (!ChooseTodoFile(&todo, &noTodoFile)) {
        // The completion check runs only when the listing succeeded and was empty. Several files
        // without a usable name also end the pass here, but they may stand for unsent work.
        if (noTodoFile) {
            transmitter->DeclareVictoryOnInitialUploadIfAppropriate();
        }
        return 0;
    }
    QvString type;
    QvString format;
    if (!GetQvInfoBackupEncryptionOptionsForDstType("qvdatacenter", settingsPath.GetCStr(), &type,
                                                    &format)) {
        MarkPassFailed(kSettingsNotRead);
        return 0;
    }

    QvHashTable lastModified(kLastModifiedBuckets, FreeHashTableItem);
    QvHashTable content(kContentBuckets, FreeHashTableItem);
    {
        // This table is needed only to build the content index, so the inner scope frees it before
        // the rounds begin. The content index can outlive it because it holds its own copies of
        // the keys.
        QvHashTable storedCopies(kStoredCopyBuckets, FreeHashTableItem);
        const int64_t foldStart = GetCurrentGmtMillis();
        const int count = doneFiles->FoldDoneFilesIntoIndexes(&lastModified, &storedCopies);
        if (count < 0) {
            // Every file of the todo list would look never sent.
            QvLogPrintf(
                "ERROR: TransmitFilesAccordingToTheTodoList - processid=%u, the qv_done_ "
                "files could not be listed, so nothing is sent in this pass",
                pid);
            MarkPassFailed("the done files could not be listed");
            return 0;
        }
        if (count > 0) {
            QvLogPrintf("Finished B reading %d qv_done_ files which took %lld milliseconds.", count,
                        static_cast<long long>(GetCurrentGmtMillis() - foldStart));
        } else {
            QvLog("TransmitFilesAccordingToTheTodoList - Found no qv_done files.");
        }
        if (!doneFiles->LastFoldReadEveryFile()) {
            // The files its unread lines record as sent would look never
            // sent, and be sent and recorded again; and a stored copy those
            // lines expired would look stored still.
            QvLogPrintf(
                "ERROR: TransmitFilesAccordingToTheTodoList - processid=%u, a done file could not "
                "be read to its end, so nothing is sent in this pass",
                pid);
            MarkPassFailed(kDoneFileNotRead);
            return 0;
        }
        // Turns the table round, from stored-copy key to SHA-1 into SHA-1 to key. Copies with
        // equal content collapse into one entry, the one visited last. It must follow the two
        // checks above, or an incomplete fold would reach the rounds.
        storedCopies.ForEach(
            [](const char* key, void* value, void* index) {
                AddStoredCopyToContentIndex(key, static_cast<const char*>(value),
                                            static_cast<QvHashTable*>(index));
            },
            &content);
    }

    // Measured once before the rounds, so the choice between looping and returning cannot change
    // from one round to the next.
    const int64_t todoBytes = QvFile::GetFileSizeInBytes(todo.GetCStr());
    int32_t skipped = 0;
    // With a small file and results of 3, 2 and 0, three rounds run and 0 is returned. With 4 each
    // time, the loop ends at the round limit and 4 is returned.
    for (int32_t round = 0; round < kQvMostTransmissionRounds; ++round) {
        skipped = transmitter->TransmitFilesInOneTodoFile(round, &todo, &type, &format, lock,
                                                          &lastModified, &content);
        if (skipped < 1) {
            break;
        }
        if (todoBytes >= kLargeTodoBytes) {
            QvLogPrintf(
                "TransmitFilesAccordingToTheTodoList - iter=%d, not done because %dfiles were "
                "skipped because of poss_dedup but todo_list is large so doing ProduceFileList "
                "again",
                round, skipped);
            break;
        }
        QvLogPrintf(
            "TransmitFilesAccordingToTheTodoList - iter=%d, not done because %dfiles were skipped "
            "because of poss_dedup but todo_list small so looping and calling TransmitFiles again.",
            round, skipped);
    }
    // A negative result ends the loop like 0 does, and is raised to 0 here because callers read
    // the return value as a number of waiting files.
    if (skipped < 0) {
        skipped = 0;
    }
    QvLogPrintf(
        "TransmitFilesAccordingToTheTodoList - finished, function took %lld seconds to complete, "
        "numFilesSkippedBecausePotentialDedup=%d",
        static_cast<long long>((GetCurrentGmtMillis() - start) / 1000), skipped);
    return skipped;
}
