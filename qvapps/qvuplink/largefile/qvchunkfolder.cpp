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
void EmptyFolder(QvPassLock* lock, const QvString* folder, const char* lostLockLine) {
    const unsigned pid = QvPlatformCurrentProcessId();
    QvStringVector names;
    if (!QvFile::GetListOfFilesInDir(folder, &names)) {
        QvLogPrintf("%s - procid=%u, GetListOfFilesInDir returned an error for: %s", kFunction, pid,
                    folder->GetCStr());
        return;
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
}

void AppendChunkIdLine(const char* id, const QvString* key, QvString* line) {
    line->Set("x");
    line->Append(id);
    line->AppendChar('_');
    line->Append(key);
    line->AppendChar('\n');
}

// The chunk ids of every chunk of largeFile, by sequence: from the table, or
// new ones made durable in the file-id files. False (logged) when a new id
// cannot be recorded.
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
            EndEngineFromInsidePass(nullptr, 0);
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
    int64_t lastId = static_cast<int64_t>(strtoull(lastText.GetCStr(), nullptr, 16));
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
    const unsigned pid = QvPlatformCurrentProcessId();
    const int64_t startMillis = GetCurrentGmtMillis();
    const bool useScratch = scratchFolder != nullptr && !scratchFolder->IsEmpty();
    const char* name = largeFile->GetCStr();
    QvLogPrintf("Entering %s - procid=%u, numMBytesStartMemSize=%lld, %s, %s, fileName: %s",
                kFunction, pid, static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()),
                useScratch ? "using SCRATCH_DRIVE" : "using default qvcurrentlargefile folder",
                fullCopies ? "full_disk_copy" : "noCopy", name);
    if (chunkIds == nullptr) {
        QvLogPrintf("ERROR: somebody called PrepareQvLargeFileDirWithLargeFile - procid=%u, with "
                    "fileNameToChunkIdHash_RetainCache of NULL which is no longer allowed!",
                    pid);
        return false;
    }

    // Readability: the first 10 MiB can be read.
    QvFastFileReader reader;
    QvString opened, error;
    if (!OpenLargeFile(&reader, largeFile, &opened, &error)) {
        QvLogPrintf("WARNING: %s - procid=%u, could not QvOpenFileReadOnly at prelim tst A, skip, "
                    "err=%s, file: %s",
                    kFunction, pid, error.GetCStr(), name);
        int32_t code = 0;
        QvString codeName;
        QvFile::DiagnoseFileReadability(opened.GetCStr(), &code, &codeName);
        AppendSkippedFilesReportLine(&codeName, largeFile);
        return false;
    }
    QvString simpleName;
    GetSimpleNameOfLargeFile(largeFile, &simpleName);
    QvString status("Preparing ");
    status.Append(&simpleName);
    UpdateOverviewStatusXml(kOverviewTransmitting, status.GetCStr(), name);
    char* buffer = static_cast<char*>(malloc(kChunkBufferBytes));
    if (buffer == nullptr) {
        QvLogPrintf("ERROR: %s - procid=%u, could not malloc 10 MB for prelim test, bailing on: %s",
                    kFunction, pid, name);
        return false;
    }
    const int32_t firstRead = reader.QvReadNextTenMbIntoBuf(buffer, &error);
    reader.QvCloseFile();
    if (firstRead <= 0) {
        free(buffer);
        QvLogPrintf("ERROR: %s - procid=%u, opened file, but failed to read first 10MB during "
                    "prelim, skipping for now, err=%s, file: %s",
                    kFunction, pid, error.GetCStr(), name);
        return false;
    }

    QvString localFolder;
    GetLocalChunkFolder(&localFolder);
    QvFile::MakeSureDirectoryExists(localFolder.GetCStr());
    if (useScratch) {
        QvFile::MakeSureDirectoryExists(scratchFolder->GetCStr());
    }
    QvLogPrintf("%s - initial_refresh - refreshing fourHourLock count=0", kFunction);
    RefreshPassLockIfDue(lock,
                         "ERROR: PrepareQvCurrentLargeFileDirWithLargeFile - lost_fourHourLock "
                         "LARGE_a exiting!!",
                         true);
    EmptyFolder(lock, &localFolder,
                "ERROR: PrepareQvCurrentLargeFileDirWithLargeFile - lost_fourHourLock LARGE_b "
                "exiting!!");
    if (useScratch) {
        EmptyFolder(lock, scratchFolder,
                    "ERROR: PrepareQvCurrentLargeFileDirWithLargeFile - lost_fourHourLock LARGE_c "
                    "exiting!!");
    }

    QvFileInfo info;
    if (!QvFile::GetInfoAboutFileOrDir(&opened, &info)) {
        free(buffer);
        QvLogPrintf("ERROR: %s - procid=%u, called with file that no longer exists, skipping: %s",
                    kFunction, pid, name);
        return false;
    }
    const int64_t fileSize = info.fileSizeInBytes;
    const int64_t modMillis = info.tModifiedTimeMillis;
    const int64_t chunkCount = ChunkCount(fileSize);
    char started[kDateTimeCharsSize];
    GmtMillisToDateTimeChars(started, startMillis);

    QvStringVector ids;
    QvStringVector cached;
    if (!AssignChunkIds(largeFile, chunkCount, chunkIds, &ids)) {
        free(buffer);
        return false;
    }
    LookUpCachedChunkSha1s(&ids, &cached);
    QvString creationTime, modTime;
    creationTime.SetHex64ZeroPadded(info.creationTimeMillis, 16);
    modTime.SetHex64ZeroPadded(modMillis, 16);

    if (!OpenLargeFile(&reader, largeFile, &opened, &error)) {
        free(buffer);
        QvLogPrintf("ERROR: %s - procid=%u, could not QvOpenFileReadOnly A1, skipping for now, "
                    "err=%s, file: %s",
                    kFunction, pid, error.GetCStr(), name);
        return false;
    }
    QvLogPrintf("%s - procid=%u, about to loop through the 10 MByte chunks reading each one in "
                "order for largeFname=%s",
                kFunction, pid, name);
    const QvString& chunkFolder = useScratch ? *scratchFolder : localFolder;
    QvString todoPath;
    GetLocalChunkFolderFile(kChunkTodoName, &todoPath);
    int64_t offset = 0;
    int64_t scheduled = 0;
    int64_t readingMillis = 0;
    int64_t hashingMillis = 0;
    int64_t refreshCount = 0;
    bool ok = true;
    for (int64_t sequence = 0; ok && sequence < chunkCount; ++sequence) {
        if (sequence % 10 == 0) {
            if (lock != nullptr && lock->lastRefreshMillis != nullptr &&
                GetCurrentGmtMillis() - *lock->lastRefreshMillis > kLockRefreshMillis) {
                QvLogPrintf("%s - writing_out_chunks_locally - refreshing fourHourLock count=%lld",
                            kFunction, static_cast<long long>(++refreshCount));
            }
            RefreshPassLockIfDue(lock,
                                 "ERROR: PrepareQvCurrentLargeFileDirWithLargeFile - "
                                 "lost_fourHourLock LARGE_d exiting!!",
                                 false);
        }
        if (sequence % 3 == 0) {
            status.Format("Preparing %lld of %s", static_cast<long long>(sequence),
                          simpleName.GetCStr());
            UpdateOverviewStatusXml(kOverviewTransmitting, status.GetCStr(), name);
        }
        int64_t before = GetCurrentGmtMillis();
        const int32_t count = reader.QvReadNextTenMbIntoBuf(buffer, &error);
        readingMillis += GetCurrentGmtMillis() - before;
        if (count <= 0) {
            if (sequence == chunkCount - 1) {
                break;
            }
            QvLogPrintf("ERROR: procid=%u, while reading chunk %lld we failed to read, so skipping "
                        "this largefile: %s",
                        pid, static_cast<long long>(sequence), name);
            ok = false;
            break;
        }
        before = GetCurrentGmtMillis();
        QvString sha1;
        QvUtil::Sha1HexOfBuffer(buffer, count, &sha1);
        hashingMillis += GetCurrentGmtMillis() - before;
        if (strncmp(sha1.GetCStr(), cached.GetAt(static_cast<int32_t>(sequence))->GetCStr(),
                    40) == 0) {
            QvLogPrintf("PRE_DEDUP: procid=%u, the best kind of dedup (pre_dedup) for chunk %lld "
                        "for this largefile: %s",
                        pid, static_cast<long long>(sequence), name);
            offset += count;
            continue;
        }
        QvString chunkPath;
        ComposeChunkFilePath(&chunkFolder, sequence, &chunkPath);
        bool written;
        if (fullCopies) {
            written = QvFile::WriteFileToDisk(chunkPath.GetCStr(), buffer, count);
        } else {
            QvString stub;
            ComposeNoCopyStub(started, sequence, offset, count, fileSize, &sha1, largeFile, &stub);
            written = QvFile::WriteQvStringToFile(chunkPath.GetCStr(), &stub);
        }
        if (!written) {
            QvLogPrintf("ERROR: %s - procid=%u, %s: %s, %s, for big filename=%s", kFunction, pid,
                        fullCopies ? "could not write chunk to disk"
                                   : "could not write noCopy chunk to disk",
                        chunkPath.GetCStr(),
                        useScratch ? "using SCRATCH_DRIVE" : "using default qvcurrentlargefile folder",
                        name);
            ok = false;
            break;
        }
        QvString todoLine;
        ComposeChunkTodoLine(ids.GetAt(static_cast<int32_t>(sequence))->GetCStr(), &modTime, count,
                             &chunkPath, &todoLine);
        if (!QvFile::AppendQvStringToFile(todoPath.GetCStr(), &todoLine)) {
            QvLogPrintf("ERROR: %s - procid=%u, failed to append fileName to qv_todo_chunk file: %s",
                        kFunction, pid, todoPath.GetCStr());
            ok = false;
            break;
        }
        ++scheduled;
        offset += count;
    }
    reader.QvCloseFile();
    free(buffer);
    if (!ok) {
        return false;
    }
    // A file that changed while it was read would give a version of mixed
    // chunks: it is prepared again later instead.
    QvFileInfo after;
    if (!QvFile::GetInfoAboutFileOrDir(&opened, &after) || after.fileSizeInBytes != fileSize ||
        after.tModifiedTimeMillis != modMillis || offset != fileSize) {
        QvLogPrintf("WARNING: %s - procid=%u, large file changed while it was prepared, size "
                    "%lld then %lld, skipping for now: %s",
                    kFunction, pid, static_cast<long long>(fileSize),
                    static_cast<long long>(after.fileSizeInBytes), name);
        return false;
    }

    QvString todoText;
    if (QvFile::ReadFileIntoQvString(todoPath.GetCStr(), &todoText)) {
        QvLogPrintf("COMPLETE CONTENTS OF SCHEDULED qv_todo_chunk file procid=%u, are below: \n%s",
                    pid, todoText.GetCStr());
        QvLogPrintf("END of COMPLETE qv_todo_chunk file procid=%u", pid);
    } else if (scheduled > 0) {
        QvLogPrintf("ERROR: procid=%u, should have had numChunksSched=%lld, but could not read "
                    "contents of qv_todo_chunk file: %s",
                    pid, static_cast<long long>(scheduled), todoPath.GetCStr());
    } else {
        QvLogPrintf("No chunks scheduled for transmission, procid=%u, and therefore no "
                    "qv_todo_chunk file exists: %s",
                    pid, todoPath.GetCStr());
    }

    QvString state("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvonelargefile");
    AppendEscapedAttribute(&state, kStateFileNameAttr, largeFile);
    state.Append(" />\n<largefileinfo");
    AppendAttribute(&state, kStateFileIdAttr, fileId);
    QvString number;
    number.SetInt64(fileSize);
    AppendAttribute(&state, kStateSizeAttr, number.GetCStr());
    AppendAttribute(&state, kStateCreationAttr, creationTime.GetCStr());
    AppendAttribute(&state, kStateModAttr, modTime.GetCStr());
    AppendAttribute(&state, kStateNoCopyAttr, fullCopies ? "false" : "true");
    state.Append(" />\n<doneinfo");
    AppendEscapedAttribute(&state, kStateDoneFileAttr, doneFile);
    state.Append(" />\n<otherinfo");
    AppendAttribute(&state, kStateStartedAttr, started);
    number.SetInt64(startMillis);
    AppendAttribute(&state, kStateStartedMillisAttr, number.GetCStr());
    const QvString none(kNoScratchFolder);
    AppendEscapedAttribute(&state, kStateScratchAttr, useScratch ? scratchFolder : &none);
    state.Append(" />\n</contents>\n");
    // Written through a temporary file and a move: a crash while it is
    // written leaves no half state file that a later run would resume from.
    QvString statePath;
    GetLocalChunkFolderFile(kStateFileName, &statePath);
    if (QvFile::ReplaceFileThroughTemporary(&statePath, &state, 1, kStateMoveAttempts,
                                            kStateMovePauseMillis) !=
        QvFile::ReplaceResult::kReplaced) {
        QvLogPrintf("ERROR: %s - procid=%u, could not write out qvcurrentlargefileXML, bailing on: "
                    "%s",
                    kFunction, pid, name);
        return false;
    }
    if (useScratch) {
        QvString scratchState(scratchFolder);
        scratchState.Append(kStateFileName);
        if (QvFile::ReplaceFileThroughTemporary(&scratchState, &state, 1, kStateMoveAttempts,
                                                kStateMovePauseMillis) !=
            QvFile::ReplaceResult::kReplaced) {
            QvLogPrintf("ERROR: %s - procid=%u, could not write out qvcurrentlargefileXML onto "
                        "SCRATCH_DRIVE, bailing on: %s",
                        kFunction, pid, name);
            return false;
        }
    }
    QvLogPrintf(
        "%s - procid=%u, numMBytesEndMemSize=%lld, very successful so returning true, "
        "took: %lld millis to schedule %lld chunks out of %lld total for transmit, "
        "(granularMillisReadingLargeFile=%lld, granularMillisCalcSha1=%lld), %s",
        kFunction, pid, static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()),
        static_cast<long long>(GetCurrentGmtMillis() - startMillis),
        static_cast<long long>(scheduled), static_cast<long long>(chunkCount),
        static_cast<long long>(readingMillis), static_cast<long long>(hashingMillis),
        useScratch ? "using SCRATCH_DRIVE" : "using default qvcurrentlargefile folder");
    return true;
}
