// The chunk folders of the large file in progress and their preparation.
#include "largefile/qvchunkfolder.h"

#include <cstdlib>
#include <cstring>

#include "donefiles/qvchunksha1cache.h"
#include "fileids/qvfileids.h"
#include "fileids/qvlargefilechunkids.h"
#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvlock.h"
#include "largefile/qvlargefileformat.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "qvplatformprocess.h"
#include "system/qvsystem.h"
#include "text/qvhashtable.h"
#include "text/qvheapblock.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

using namespace qvlarge;

namespace {

constexpr int64_t kLockRefreshMillis = 300000;
constexpr int32_t kReaderCacheBytes = 1048576;
constexpr char kEmptyTableName[] = "empty";
constexpr char kLoadedTableName[] = "loaded_and_acting_as_retain_cache";
constexpr char kFunction[] = "PrepareQvCurrentLargeFileDirWithLargeFile";
constexpr int kStateMoveAttempts = 10;
constexpr int kStateMovePauseMillis = 200;

// Opens the large file, trying the name with its backslash markers undone
// too; opened is the name that was tried last.
bool OpenLargeFile(QvFastFileReader* reader, const QvString* largeFile, QvString* opened,
                   QvString* error) {
    reader->QvSetRamCacheSize(kReaderCacheBytes, nullptr);
    opened->Set(largeFile);
    if (reader->QvOpenFileReadOnly(largeFile->GetCStr(), error)) {
        return true;
    }
    QvString unescaped;
    if (UnescapeBackslashMarkers(largeFile, &unescaped)) {
        QvLogPrintf("NOTICE: substituted backslash, now largefile test reading: %s",
                    unescaped.GetCStr());
        opened->Set(&unescaped);
        return reader->QvOpenFileReadOnly(unescaped.GetCStr(), error);
    }
    return false;
}

// Deletes every file of folder, refreshing the lock before every tenth.
// False (logged) when the folder could not be listed: it may still hold an
// earlier large file's chunks, todo list and chunk lines.
bool EmptyFolder(QvPassLock* lock, const QvString* folder, const char* lostLockLine) {
    const unsigned pid = QvPlatformCurrentProcessId();
    QvStringVector names;
    if (!QvFile::GetListOfFilesInDir(folder, &names)) {
        QvLogPrintf("ERROR: %s - procid=%u, GetListOfFilesInDir returned an error for: %s",
                    kFunction, pid, folder->GetCStr());
        return false;
    }
    for (int32_t i = 0; i < names.GetCount(); ++i) {
        if (i % 10 == 0) {
            RefreshPassLockIfDue(lock, lostLockLine, false);
        }
        const QvString* name = names.GetAt(i);
        if (QvFile::DeleteFile(name)) {
            QvLogPrintf("Clearing out dir for new qvlargefile, procid=%u, deleted file: %s", pid,
                        name->GetCStr());
        } else {
            QvLogPrintf("ERROR: QvDeleteFile failed procid=%u, for: %s", pid, name->GetCStr());
        }
    }
    return true;
}

void AppendChunkIdLine(const char* id, const QvString* key, QvString* line) {
    line->Set("x");
    line->Append(id);
    line->AppendChar('_');
    line->Append(key);
    line->AppendChar('\n');
}

// The highest chunk id a chunk id table holds (0 when none).
int64_t HighestChunkIdIn(const QvHashTable& chunkIds) {
    int64_t highest = 0;
    chunkIds.ForEach(
        [](const char*, void* value, void* user) {
            QvString id(static_cast<const char*>(value));
            int64_t parsed = 0;
            auto* best = static_cast<int64_t*>(user);
            if (ParseLastAssignedFileIdText(id, &parsed) && parsed > *best) {
                *best = parsed;
            }
        },
        &highest);
    return highest;
}

// The chunk ids of every chunk of largeFile, by sequence: from the table, or
// new ones made durable in the file-id files, counted on from the last
// assigned id or the highest chunk id in the table, whichever is higher.
// False (logged) when the last assigned id cannot be had or a new id cannot
// be recorded.
bool AssignChunkIds(const QvString* largeFile, int64_t chunkCount, QvHashTable* chunkIds,
                    QvStringVector* ids) {
    const unsigned pid = QvPlatformCurrentProcessId();
    if (QvStricmp(chunkIds->GetName() != nullptr ? chunkIds->GetName() : "", kEmptyTableName) ==
        0) {
        chunkIds->RemoveAll();
        if (!LoadExistingLargeFileQvChunkFileIds(chunkIds, kFunction)) {
            QvLogPrintf("ERROR: %s - procid=%u, something went wrong in "
                        "LoadExistingLargeFileQvChunkFileIds, bailing",
                        kFunction, pid);
            chunkIds->RemoveAll();
            chunkIds->SetName(kEmptyTableName);
            MarkPassFailed(kFileIdsNotRead);
            EndEngineFromInsidePass(nullptr, 1);
        }
        chunkIds->SetName(kLoadedTableName);
    }
    QvString lastText;
    if (!ReadLastAssignedFileId_File(&lastText)) {
        QvLogPrintf("ERROR: %s - procid=%u, something went wrong in ReadLastAssignedFileId_File, "
                    "bailing",
                    kFunction, pid);
        return false;
    }
    int64_t lastId = 0;
    if (!ParseLastAssignedFileIdText(lastText, &lastId)) {
        QvLogPrintf("ERROR: %s - procid=%u, lastAssignedFileId holds no hexadecimal number, "
                    "bailing: %s",
                    kFunction, pid, lastText.GetCStr());
        return false;
    }
    // The counter's rule: no new id below one in use. The chunk ids known
    // already come from the same counter; a counter below them (put back
    // by hand, or restored from an old copy) is counted on from above them.
    const int64_t highestChunkId = HighestChunkIdIn(*chunkIds);
    if (highestChunkId > lastId) {
        QvLogPrintf("ERROR: %s - procid=%u, lastAssignedFileId=%llx is below the chunk id in use "
                    "%llx, counting on from the chunk id",
                    kFunction, pid, static_cast<unsigned long long>(lastId),
                    static_cast<unsigned long long>(highestChunkId));
        lastId = highestChunkId;
    }
    QvString fileIdsPath;
    GetQvFileIdsDatPath(&fileIdsPath);
    for (int64_t sequence = 0; sequence < chunkCount; ++sequence) {
        QvString key;
        key.Format("5_%05llx\t%s", static_cast<unsigned long long>(sequence),
                   largeFile->GetCStr());
        void* value = nullptr;
        if (chunkIds->Lookup(key.GetCStr(), &value) && value != nullptr) {
            ids->AddCopy(static_cast<const char*>(value));
            continue;
        }
        ++lastId;
        if (!WriteLastAssignedFileId(lastId)) {
            QvLogPrintf("ERROR: %s - procid=%u, failed to write out lastAssignedFileId file: %llx",
                        kFunction, pid, static_cast<unsigned long long>(lastId));
            return false;
        }
        QvString id;
        id.SetHex64ZeroPadded(lastId, 16);
        QvString line;
        AppendChunkIdLine(id.GetCStr(), &key, &line);
        if (!QvFile::AppendQvStringToFile(fileIdsPath.GetCStr(), &line)) {
            QvLogPrintf("ERROR: %s - procid=%u, failed to append fileName to fileIdDatFileName: %s",
                        kFunction, pid, fileIdsPath.GetCStr());
            return false;
        }
        char* copy = strdup(id.GetCStr());
        if (copy == nullptr) {
            return false;
        }
        chunkIds->Insert(key.GetCStr(), copy);
        ids->AddCopy(id.GetCStr());
    }
    return true;
}

// The cached SHA-1 and date-time of every chunk id, by sequence; built once
// per process.
void LookUpCachedChunkSha1s(const QvStringVector* ids, QvStringVector* cached) {
    if (global_hash_chunkQvFileIdToSha1_dateTime_RetainCache == nullptr) {
        QvHashTable* cache = CreateChunkSha1Cache();
        if (ReadAllQvDoneFiles_BuildCacheOfAllLargeFileChunks_Sha1_and_Datetime(cache)) {
            global_hash_chunkQvFileIdToSha1_dateTime_RetainCache = cache;
        } else {
            QvLog("ERROR: PrepareQvCurrentLargeFileDirWithLargeFile - building cache of SHA1 "
                  "failed, falling back to old code path");
            delete cache;
        }
    }
    QvHashTable* cache = global_hash_chunkQvFileIdToSha1_dateTime_RetainCache;
    for (int32_t i = 0; i < ids->GetCount(); ++i) {
        void* value = nullptr;
        if (cache != nullptr && cache->Lookup(ids->GetAt(i)->GetCStr(), &value) &&
            value != nullptr) {
            QvLogPrintf("Found        ChunkId: %s", static_cast<const char*>(value));
            cached->AddCopy(static_cast<const char*>(value));
        } else {
            if (cache != nullptr) {
                QvLogPrintf("DID NOT find ChunkId: %s", kUnknownChunkSha1);
            }
            cached->AddCopy(kUnknownChunkSha1);
        }
    }
}

void AppendAttribute(QvString* text, const char* name, const char* value) {
    text->AppendChar(' ');
    text->Append(name);
    text->Append("=\"");
    text->Append(value);
    text->AppendChar('"');
}

void AppendEscapedAttribute(QvString* text, const char* name, const QvString* value) {
    QvString escaped;
    QvFile::XmlEscape(value->GetCStr(), &escaped);
    AppendAttribute(text, name, escaped.GetCStr());
}

// One preparation's facts, shared by its steps.
struct QvChunkPreparation {
    QvPassLock* lock = nullptr;
    const QvString* largeFile = nullptr;
    const char* name = nullptr;               // the large file's path, for the log
    const QvString* scratchFolder = nullptr;  // meaningful only with useScratch
    bool useScratch = false;
    bool fullCopies = false;
    unsigned pid = 0;
    int64_t startMillis = 0;
    char started[kDateTimeCharsSize] = {};  // startMillis as YYYYMMDDhhmmss
    QvString simpleName;
    QvString opened;  // the name the large file opened under
    // From the large file's facts, once it passed the readability test.
    int64_t fileSize = 0;
    int64_t modMillis = 0;
    int64_t chunkCount = 0;
    QvString creationTime;  // 16 lower-case hex digits
    QvString modTime;

    const char* FolderChoice() const {
        return useScratch ? "using SCRATCH_DRIVE" : "using default qvcurrentlargefile folder";
    }
};

// The readability test: the large file opens (under its name or with its
// backslash markers undone) and its first 10 MiB can be read into *buffer,
// a block of kChunkBufferBytes made here that the chunks reuse. The status
// says the file is being prepared. False (logged; a skipped-file line when
// the file cannot be opened) otherwise.
bool LargeFilePassesReadabilityTest(QvChunkPreparation* prep, QvHeapChars* buffer) {
    QvFastFileReader reader;
    QvString error;
    if (!OpenLargeFile(&reader, prep->largeFile, &prep->opened, &error)) {
        QvLogPrintf(
            "WARNING: %s - procid=%u, could not QvOpenFileReadOnly at prelim tst A, skip, "
            "err=%s, file: %s",
            kFunction, prep->pid, error.GetCStr(), prep->name);
        int32_t code = 0;
        QvString codeName;
        QvFile::DiagnoseFileReadability(prep->opened.GetCStr(), &code, &codeName);
        AppendSkippedFilesReportLine(&codeName, prep->largeFile);
        return false;
    }
    QvString status("Preparing ");
    status.Append(&prep->simpleName);
    UpdateOverviewStatusXml(kOverviewTransmitting, status.GetCStr(), prep->name);
    buffer->reset(static_cast<char*>(malloc(kChunkBufferBytes)));
    if (!*buffer) {
        QvLogPrintf("ERROR: %s - procid=%u, could not malloc 10 MB for prelim test, bailing on: %s",
                    kFunction, prep->pid, prep->name);
        return false;
    }
    const int32_t firstRead = reader.QvReadNextTenMbIntoBuf(buffer->get(), &error);
    reader.QvCloseFile();
    if (firstRead <= 0) {
        QvLogPrintf(
            "ERROR: %s - procid=%u, opened file, but failed to read first 10MB during "
            "prelim, skipping for now, err=%s, file: %s",
            kFunction, prep->pid, error.GetCStr(), prep->name);
        return false;
    }
    return true;
}

// Makes the chunk folders and empties them of an earlier large file's
// chunks, the lock refreshed at once and while deleting. False when a
// folder could not be listed.
bool ClearChunkFolders(QvChunkPreparation* prep, const QvString& localFolder) {
    QvBestEffort(QvFile::MakeSureDirectoryExists(localFolder.GetCStr()),
                 "a write into it says when it is missing");
    if (prep->useScratch) {
        QvBestEffort(QvFile::MakeSureDirectoryExists(prep->scratchFolder->GetCStr()),
                     "a write into it says when it is missing");
    }
    QvLogPrintf("%s - initial_refresh - refreshing fourHourLock count=0", kFunction);
    RefreshPassLockIfDue(prep->lock,
                         "ERROR: PrepareQvCurrentLargeFileDirWithLargeFile - lost_fourHourLock "
                         "LARGE_a exiting!!",
                         true);
    if (!EmptyFolder(prep->lock, &localFolder,
                     "ERROR: PrepareQvCurrentLargeFileDirWithLargeFile - lost_fourHourLock "
                     "LARGE_b exiting!!")) {
        return false;
    }
    return !prep->useScratch ||
           EmptyFolder(prep->lock, prep->scratchFolder,
                       "ERROR: PrepareQvCurrentLargeFileDirWithLargeFile - lost_fourHourLock "
                       "LARGE_c exiting!!");
}

// What the chunk loop did, and where its time went.
struct QvChunkTally {
    int64_t offset = 0;     // bytes of the large file read so far
    int64_t scheduled = 0;  // chunks written and listed for sending
    int64_t readingMillis = 0;
    int64_t hashingMillis = 0;
    int64_t refreshCount = 0;
};

// Every tenth chunk refreshes the lock when it is due; every third says in
// the status which chunk is being prepared.
void KeepLockAndStatusDuringChunks(const QvChunkPreparation& prep, int64_t sequence,
                                   QvChunkTally* tally) {
    if (sequence % 10 == 0) {
        if (prep.lock != nullptr && prep.lock->lastRefreshMillis != nullptr &&
            GetCurrentGmtMillis() - *prep.lock->lastRefreshMillis > kLockRefreshMillis) {
            QvLogPrintf("%s - writing_out_chunks_locally - refreshing fourHourLock count=%lld",
                        kFunction, static_cast<long long>(++tally->refreshCount));
        }
        RefreshPassLockIfDue(prep.lock,
                             "ERROR: PrepareQvCurrentLargeFileDirWithLargeFile - "
                             "lost_fourHourLock LARGE_d exiting!!",
                             false);
    }
    if (sequence % 3 == 0) {
        QvString status;
        status.Format("Preparing %lld of %s", static_cast<long long>(sequence),
                      prep.simpleName.GetCStr());
        UpdateOverviewStatusXml(kOverviewTransmitting, status.GetCStr(), prep.name);
    }
}

// Writes one changed chunk (count bytes at offset, its SHA-1 sha1) into
// chunkFolder, as a full copy or a no-copy stub, and lists it under its id
// in the chunk todo list. False (logged) when either fails.
bool WriteAndListChunk(const QvChunkPreparation& prep, const QvString& chunkFolder,
                       const QvString& todoPath, int64_t sequence, const QvString* id,
                       const char* bytes, int32_t count, int64_t offset, const QvString& sha1) {
    QvString chunkPath;
    ComposeChunkFilePath(&chunkFolder, sequence, &chunkPath);
    bool written;
    if (prep.fullCopies) {
        written = QvFile::WriteFileToDisk(chunkPath.GetCStr(), bytes, count);
    } else {
        QvString stub;
        ComposeNoCopyStub(prep.started, sequence, offset, count, prep.fileSize, &sha1,
                          prep.largeFile, &stub);
        written = QvFile::WriteQvStringToFile(chunkPath.GetCStr(), &stub);
    }
    if (!written) {
        QvLogPrintf("ERROR: %s - procid=%u, %s: %s, %s, for big filename=%s", kFunction, prep.pid,
                    prep.fullCopies ? "could not write chunk to disk"
                                    : "could not write noCopy chunk to disk",
                    chunkPath.GetCStr(), prep.FolderChoice(), prep.name);
        return false;
    }
    QvString todoLine;
    ComposeChunkTodoLine(id->GetCStr(), &prep.modTime, count, &chunkPath, &todoLine);
    if (!QvFile::AppendQvStringToFile(todoPath.GetCStr(), &todoLine)) {
        QvLogPrintf("ERROR: %s - procid=%u, failed to append fileName to qv_todo_chunk file: %s",
                    kFunction, prep.pid, todoPath.GetCStr());
        return false;
    }
    return true;
}

// Reads the large file chunk by chunk into buffer; a chunk equal to its
// cached version is left out (pre-dedup), every other one is written into
// chunkFolder and listed in the chunk todo list. False (logged) when the
// file cannot be opened again or a chunk cannot be read, written or listed.
bool WriteChangedChunks(QvChunkPreparation* prep, const QvString& chunkFolder,
                        const QvString& todoPath, const QvStringVector& ids,
                        const QvStringVector& cached, char* buffer, QvChunkTally* tally) {
    QvFastFileReader reader;
    QvString error;
    if (!OpenLargeFile(&reader, prep->largeFile, &prep->opened, &error)) {
        QvLogPrintf(
            "ERROR: %s - procid=%u, could not QvOpenFileReadOnly A1, skipping for now, "
            "err=%s, file: %s",
            kFunction, prep->pid, error.GetCStr(), prep->name);
        return false;
    }
    QvLogPrintf(
        "%s - procid=%u, about to loop through the 10 MByte chunks reading each one in "
        "order for largeFname=%s",
        kFunction, prep->pid, prep->name);
    for (int64_t sequence = 0; sequence < prep->chunkCount; ++sequence) {
        KeepLockAndStatusDuringChunks(*prep, sequence, tally);
        int64_t before = GetCurrentGmtMillis();
        const int32_t count = reader.QvReadNextTenMbIntoBuf(buffer, &error);
        tally->readingMillis += GetCurrentGmtMillis() - before;
        if (count <= 0) {
            if (sequence == prep->chunkCount - 1) {
                break;
            }
            QvLogPrintf(
                "ERROR: procid=%u, while reading chunk %lld we failed to read, so skipping "
                "this largefile: %s",
                prep->pid, static_cast<long long>(sequence), prep->name);
            return false;
        }
        before = GetCurrentGmtMillis();
        QvString sha1;
        QvUtil::Sha1HexOfBuffer(buffer, count, &sha1);
        tally->hashingMillis += GetCurrentGmtMillis() - before;
        const auto index = static_cast<int32_t>(sequence);
        if (strncmp(sha1.GetCStr(), cached.GetAt(index)->GetCStr(), 40) == 0) {
            QvLogPrintf(
                "PRE_DEDUP: procid=%u, the best kind of dedup (pre_dedup) for chunk %lld "
                "for this largefile: %s",
                prep->pid, static_cast<long long>(sequence), prep->name);
        } else if (WriteAndListChunk(*prep, chunkFolder, todoPath, sequence, ids.GetAt(index),
                                     buffer, count, tally->offset, sha1)) {
            ++tally->scheduled;
        } else {
            return false;
        }
        tally->offset += count;
    }
    return true;
}

// Logs the chunk todo list whole, or why there is none.
void LogChunkTodoList(const QvChunkPreparation& prep, const QvString& todoPath, int64_t scheduled) {
    QvString todoText;
    if (QvFile::ReadFileIntoQvString(todoPath.GetCStr(), &todoText)) {
        QvLogPrintf("COMPLETE CONTENTS OF SCHEDULED qv_todo_chunk file procid=%u, are below: \n%s",
                    prep.pid, todoText.GetCStr());
        QvLogPrintf("END of COMPLETE qv_todo_chunk file procid=%u", prep.pid);
    } else if (scheduled > 0) {
        QvLogPrintf(
            "ERROR: procid=%u, should have had numChunksSched=%lld, but could not read "
            "contents of qv_todo_chunk file: %s",
            prep.pid, static_cast<long long>(scheduled), todoPath.GetCStr());
    } else {
        QvLogPrintf(
            "No chunks scheduled for transmission, procid=%u, and therefore no "
            "qv_todo_chunk file exists: %s",
            prep.pid, todoPath.GetCStr());
    }
}

// The text of "currentlargefile.xml" for this preparation.
void ComposeLargeFileState(const QvChunkPreparation& prep, const char* fileId,
                           const QvString* doneFile, QvString* state) {
    state->Set("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvonelargefile");
    AppendEscapedAttribute(state, kStateFileNameAttr, prep.largeFile);
    state->Append(" />\n<largefileinfo");
    AppendAttribute(state, kStateFileIdAttr, fileId);
    QvString number;
    number.SetInt64(prep.fileSize);
    AppendAttribute(state, kStateSizeAttr, number.GetCStr());
    AppendAttribute(state, kStateCreationAttr, prep.creationTime.GetCStr());
    AppendAttribute(state, kStateModAttr, prep.modTime.GetCStr());
    AppendAttribute(state, kStateNoCopyAttr, prep.fullCopies ? "false" : "true");
    state->Append(" />\n<doneinfo");
    AppendEscapedAttribute(state, kStateDoneFileAttr, doneFile);
    state->Append(" />\n<otherinfo");
    AppendAttribute(state, kStateStartedAttr, prep.started);
    number.SetInt64(prep.startMillis);
    AppendAttribute(state, kStateStartedMillisAttr, number.GetCStr());
    const QvString none(kNoScratchFolder);
    AppendEscapedAttribute(state, kStateScratchAttr, prep.useScratch ? prep.scratchFolder : &none);
    state->Append(" />\n</contents>\n");
}

// The state text over the file at path, through a temporary file and a
// move; false when that could not be done.
bool ReplaceStateFile(const QvString* path, const QvString& state) {
    return QvFile::ReplaceFileThroughTemporary(path, &state, 1, kStateMoveAttempts,
                                               kStateMovePauseMillis) ==
           QvFile::ReplaceResult::kReplaced;
}

// Writes the state file into the local chunk folder and, with a scratch
// folder, into that too; each through a temporary file and a move, so a
// crash while it is written leaves no half state file that a later run
// would resume from. False (logged) when either cannot be written.
bool WriteLargeFileStateFiles(const QvChunkPreparation& prep, const QvString& state) {
    QvString statePath;
    GetLocalChunkFolderFile(kStateFileName, &statePath);
    if (!ReplaceStateFile(&statePath, state)) {
        QvLogPrintf(
            "ERROR: %s - procid=%u, could not write out qvcurrentlargefileXML, bailing on: "
            "%s",
            kFunction, prep.pid, prep.name);
        return false;
    }
    if (prep.useScratch) {
        QvString scratchState(prep.scratchFolder);
        scratchState.Append(kStateFileName);
        if (!ReplaceStateFile(&scratchState, state)) {
            QvLogPrintf(
                "ERROR: %s - procid=%u, could not write out qvcurrentlargefileXML onto "
                "SCRATCH_DRIVE, bailing on: %s",
                kFunction, prep.pid, prep.name);
            return false;
        }
    }
    return true;
}

}  // namespace

void RefreshPassLockIfDue(QvPassLock* lock, const char* lostLockLine, bool now) {
    if (lock == nullptr || lock->lock == nullptr || lock->lastRefreshMillis == nullptr) {
        return;
    }
    const int64_t current = GetCurrentGmtMillis();
    int64_t since = current - *lock->lastRefreshMillis;
    since = since < 0 ? -since : since;
    if (!now && since <= kLockRefreshMillis) {
        return;
    }
    if (!QvLock::RefreshFileBasedLock(lock->lock)) {
        QvLog(lostLockLine);
        EndEngineFromInsidePass(lock->lock, 1);
    }
    *lock->lastRefreshMillis = current;
}

bool UnescapeBackslashMarkers(const QvString* name, QvString* unescaped) {
    constexpr char kMarker[] = "_-backslash-_";
    if (name->Find(0, kMarker) < 0) {
        return false;
    }
    unescaped->Set(name);
    unescaped->ReplaceAll(0, kMarker, "\\");
    return true;
}

void GetLocalChunkFolder(QvString* folder) {
    QvFile::GetQvDataDir(folder);
    folder->Append(kLocalChunkFolder);
}

void GetLocalChunkFolderFile(const char* name, QvString* path) {
    GetLocalChunkFolder(path);
    path->Append(name);
}

void ComposeScratchChunkFolder(const QvString* mountPoint, QvString* folder) {
    folder->Set(mountPoint);
    if (!folder->EndsWith("\\") && !folder->EndsWith("/")) {
        folder->AppendChar('\\');
    }
    folder->Append(kScratchChunkFolder);
}

void ComposeChunkFilePath(const QvString* folder, int64_t sequence, QvString* path) {
    path->Format("%s%s%05llx%s", folder->GetCStr(), kChunkFilePrefix,
                 static_cast<unsigned long long>(sequence), kChunkFileSuffix);
}

void GetSimpleNameOfLargeFile(const QvString* path, QvString* name) {
    const int32_t backslash = path->FindCharReverse(path->GetLength() - 1, '\\');
    const int32_t slash = path->FindCharReverse(path->GetLength() - 1, '/');
    const int32_t last = backslash > slash ? backslash : slash;
    name->Set(path->GetCStr() + last + 1);
    if (name->IsEmpty()) {
        name->Set("none");
    }
}

void ComposeNoCopyStub(const char* startedDateTime, int64_t sequence, int64_t offset,
                       int64_t length, int64_t fileSize, const QvString* sha1,
                       const QvString* largeFile, QvString* stub) {
    stub->Format("%s%s%s\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<chunkinfo>\n<%s",
                 kStubPrefix, startedDateTime, kStubHeaderEnd, kStubElement);
    QvString number;
    number.Format("%05llx", static_cast<unsigned long long>(sequence));
    AppendAttribute(stub, kStubSequence, number.GetCStr());
    number.SetInt64(offset);
    AppendAttribute(stub, kStubOffset, number.GetCStr());
    number.SetInt64(length);
    AppendAttribute(stub, kStubLength, number.GetCStr());
    number.SetInt64(fileSize);
    AppendAttribute(stub, kStubTotal, number.GetCStr());
    AppendAttribute(stub, kStubSha1, sha1->GetCStr());
    AppendAttribute(stub, kStubFileName, largeFile->GetCStr());
    stub->Append(" />\n</chunkinfo>");
}

bool ParseNoCopyStub(const QvString* text, QvNoCopyStub* stub, const char** failure) {
    *failure = "header";
    if (!text->StartsWith(kStubPrefix) || text->GetLength() <= kStubHeaderLength + 1 ||
        text->GetCharAt(kStubHeaderLength) != '\n') {
        return false;
    }
    const char* xml = text->GetCStr() + kStubHeaderLength + 1;
    QvString offset, length, sha1;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(xml, kStubOffset, &offset) || offset.IsEmpty()) {
        *failure = "startOffset";
        return false;
    }
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(xml, kStubLength, &length) || length.IsEmpty()) {
        *failure = "numBytesInMyChunk";
        return false;
    }
    char* end = nullptr;
    stub->offset = strtoll(offset.GetCStr(), &end, 10);
    const bool offsetIsNumber = *end == '\0' && stub->offset >= 0;
    stub->length = strtoll(length.GetCStr(), &end, 10);
    if (!offsetIsNumber || *end != '\0' || stub->length < 0 ||
        stub->length > kStubMostChunkBytes) {
        *failure = "range";
        return false;
    }
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(xml, kStubSha1, &stub->sha1) ||
        stub->sha1.IsEmpty()) {
        *failure = "sha1ofMyChunkInOrigFile";
        return false;
    }
    *failure = nullptr;
    return true;
}

void ComposeChunkTodoLine(const char* chunkId, const QvString* modTime, int64_t length,
                          const QvString* chunkFile, QvString* line) {
    line->Format("1\t+\t%s\t%s\t%lld\t%s\n", chunkId, modTime->GetCStr(),
                 static_cast<long long>(length), chunkFile->GetCStr());
}

bool ReadLargeFileStateAttribute(const QvString* path, const char* name, QvString* value) {
    // The attribute reader gives the value unescaped.
    if (!QvFile::GetUniqueStrAttrFromXmlFile(path->GetCStr(), name, value)) {
        value->Clear();
        return false;
    }
    return true;
}

bool PrepareQvCurrentLargeFileDirWithLargeFile(QvPassLock* lock, const QvString* largeFile,
                                               const char* fileId, const QvString* doneFile,
                                               const QvString* scratchFolder,
                                               QvHashTable* chunkIds, bool fullCopies) {
    QvChunkPreparation prep;
    prep.lock = lock;
    prep.largeFile = largeFile;
    prep.name = largeFile->GetCStr();
    prep.scratchFolder = scratchFolder;
    prep.useScratch = scratchFolder != nullptr && !scratchFolder->IsEmpty();
    prep.fullCopies = fullCopies;
    prep.pid = QvPlatformCurrentProcessId();
    prep.startMillis = GetCurrentGmtMillis();
    GmtMillisToDateTimeChars(prep.started, prep.startMillis);
    QvLogPrintf("Entering %s - procid=%u, numMBytesStartMemSize=%lld, %s, %s, fileName: %s",
                kFunction, prep.pid,
                static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()),
                prep.FolderChoice(), fullCopies ? "full_disk_copy" : "noCopy", prep.name);
    if (chunkIds == nullptr) {
        QvLogPrintf(
            "ERROR: somebody called PrepareQvLargeFileDirWithLargeFile - procid=%u, with "
            "fileNameToChunkIdHash_RetainCache of NULL which is no longer allowed!",
            prep.pid);
        return false;
    }
    GetSimpleNameOfLargeFile(largeFile, &prep.simpleName);
    QvHeapChars buffer;
    if (!LargeFilePassesReadabilityTest(&prep, &buffer)) {
        return false;
    }
    QvString localFolder;
    GetLocalChunkFolder(&localFolder);
    if (!ClearChunkFolders(&prep, localFolder)) {
        return false;
    }

    QvFileInfo info;
    if (!QvFile::GetInfoAboutFileOrDir(&prep.opened, &info)) {
        QvLogPrintf("ERROR: %s - procid=%u, called with file that no longer exists, skipping: %s",
                    kFunction, prep.pid, prep.name);
        return false;
    }
    prep.fileSize = info.fileSizeInBytes;
    prep.modMillis = info.tModifiedTimeMillis;
    prep.chunkCount = ChunkCount(prep.fileSize);
    QvStringVector ids;
    QvStringVector cached;
    if (!AssignChunkIds(largeFile, prep.chunkCount, chunkIds, &ids)) {
        return false;
    }
    LookUpCachedChunkSha1s(&ids, &cached);
    prep.creationTime.SetHex64ZeroPadded(info.creationTimeMillis, 16);
    prep.modTime.SetHex64ZeroPadded(prep.modMillis, 16);

    const QvString& chunkFolder = prep.useScratch ? *scratchFolder : localFolder;
    QvString todoPath;
    GetLocalChunkFolderFile(kChunkTodoName, &todoPath);
    QvChunkTally tally;
    const bool written =
        WriteChangedChunks(&prep, chunkFolder, todoPath, ids, cached, buffer.get(), &tally);
    buffer.reset();
    if (!written) {
        return false;
    }
    // A file that changed while it was read would give a version of mixed
    // chunks: it is prepared again later instead.
    QvFileInfo after;
    if (!QvFile::GetInfoAboutFileOrDir(&prep.opened, &after) ||
        after.fileSizeInBytes != prep.fileSize || after.tModifiedTimeMillis != prep.modMillis ||
        tally.offset != prep.fileSize) {
        QvLogPrintf(
            "WARNING: %s - procid=%u, large file changed while it was prepared, size "
            "%lld then %lld, skipping for now: %s",
            kFunction, prep.pid, static_cast<long long>(prep.fileSize),
            static_cast<long long>(after.fileSizeInBytes), prep.name);
        return false;
    }
    LogChunkTodoList(prep, todoPath, tally.scheduled);

    QvString state;
    ComposeLargeFileState(prep, fileId, doneFile, &state);
    if (!WriteLargeFileStateFiles(prep, state)) {
        return false;
    }
    QvLogPrintf(
        "%s - procid=%u, numMBytesEndMemSize=%lld, very successful so returning true, "
        "took: %lld millis to schedule %lld chunks out of %lld total for transmit, "
        "(granularMillisReadingLargeFile=%lld, granularMillisCalcSha1=%lld), %s",
        kFunction, prep.pid, static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()),
        static_cast<long long>(GetCurrentGmtMillis() - prep.startMillis),
        static_cast<long long>(tally.scheduled), static_cast<long long>(prep.chunkCount),
        static_cast<long long>(tally.readingMillis), static_cast<long long>(tally.hashingMillis),
        prep.FolderChoice());
    return true;
}
