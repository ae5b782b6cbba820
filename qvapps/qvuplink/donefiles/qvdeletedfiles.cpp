// The deleted-files pass.
#include "donefiles/qvdeletedfiles.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "donefiles/qvdonepasses.h"
#include "donelines/qvdonefileappend.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonefilereader.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelineparse.h"
#include "donelines/qvdonelines.h"
#include "donelines/qvdoneperiodnames.h"
#include "fileids/qvfileids.h"
#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "files/qvlock.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "qvhttp.h"
#include "qvprocessid.h"
#include "qvversion.h"
#include "send/qvversiontimes.h"
#include "settings/qvexcluderule.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvcstring.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "volumes/qvfilelistformat.h"

namespace {

// Finds files that the done files still count as backed up but that the local disk no longer has,
// and appends a minus line for them to a done file. The pass collects a live set of file ids from
// the done files, strikes out those the per-volume file lists still name and the user still wants,
// and looks up the paths of the rest. Whatever stays in the set is taken for deleted, so a list
// read only in part would record existing files as gone. For that reason the reading steps report
// failure, and the pass then stops before anything is appended.
constexpr char kName[] = "UpdateQvDoneRegardingFilesDeletedFromLocalDisk";
constexpr int32_t kCacheSize = 20000000;
// The size starts at offset 19, so with a one-digit size the tab is at 20 and a line of 21
// characters ends there. Such a line passes this limit and is caught later by the check on the
// path length.
constexpr int32_t kShortestListLine = 21;
constexpr int32_t kListSizeOffset = 19;
constexpr int64_t kBytesPerMb = 1048576;

// Given to the minus table as its value cleaner; the values are the paths that CollectMinusSet
// allocates with new.
void DeleteQvStringItem(void* value) { delete static_cast<QvString*>(value); }

// Carries the inputs of AppendMinusLineForEntry through the single context pointer of ForEach. The
// pointers are borrowed from locals of the pass, which must outlive the walk; line is a scratch
// buffer reused from entry to entry.
struct MinusContext {
    QvString* minusText;
    const QvString* eventTime;
    const QvString* hguid;
    const QvString* cluster;
    QvString* line;
};

// The key of the entry is the file id and the value its path. Lines are joined without a
// separator, so the created line has to bring its own line end.
void AppendMinusLineForEntry(const char* fileId, void* path, void* context) {
    auto* c = static_cast<MinusContext*>(context);
    CreateVer5_MinusLineForQvDoneFile(c->hguid, c->cluster, c->eventTime, fileId,
                                      static_cast<QvString*>(path), c->line);
    c->minusText->Append(c->line);
}

// The live set: every file id whose latest event in the done files adds the
// file. False when a done file could not be read to its end: a version its
// unread rest adds or removes would be missed.
bool CollectLiveFileIds(const QvStringVector* files, QvHashTable* live) {
    QvString line, error, nameId, storedId, chunkId, eventTime, storedTime;
    // The events are replayed in list order and the last one wins: plus, minus, plus leaves the id
    // live, while plus, plus, minus removes it. The order of the files in the list therefore
    // matters.
    for (int32_t i = 0; i < files->GetCount(); ++i) {
        const QvString* path = files->GetAt(i);
        QvDoneFileLineReader reader;
        if (!reader.Open(path, kCacheSize, &error)) {
            QvLogPrintf("WARNING: %s, could not QvOpenFileReadOnly M, err=%s, filename=%s", kName,
                        error.GetCStr(), path->GetCStr());
            // Only a file seen to be empty is deleted: one whose size could
            // not be read may hold records, and counts as not empty.
            int64_t size = 0;
            const QvReadOutcome facts = QvReadFileSize(path->GetCStr(), &size);
            // A file that vanished after the listing has nothing left to read, so it does not stop
            // the pass.
            if (facts == QvReadOutcome::kMissing) {
                continue;
            }
            if (facts == QvReadOutcome::kRead && size == 0) {
                QvBestEffort(QvFile::DeleteFile(path), "an empty done file holds nothing");
                continue;
            }
            QvLogPrintf("ERROR: %s, file was not zero length, filename=%s", kName, path->GetCStr());
            return false;
        }
        while (reader.ReadLine(&line)) {
            char version = line.GetCharAt(0);
            if (line.GetLength() <= qvdone::kAnyVersionTooShort) {
                QvLogPrintf("ERROR: %s - bad line too short, skipping_EE and continuing: %s",
                            kName, line.GetCStr());
                continue;
            }
            // Fields are read at fixed offsets further down, so a line below the minimum of its
            // version has to be dropped before that. A bad line costs only itself; the pass goes
            // on with the next one.
            if (version == qvdone::kVersion5 &&
                line.GetLength() < qvdone::kVersion5MinimumLength) {
                QvLogPrintf("ERROR: %s - bad line versQ, skipping_FF and continuing: %s", kName,
                            line.GetCStr());
                continue;
            }
            if (version == qvdone::kComment) {
                continue;
            }
            if (version != qvdone::kVersion4 && version != qvdone::kVersion5) {
                QvLogPrintf("ERROR: %s - bad line versE, skipping_FF and continuing: %s", kName,
                            line.GetCStr());
                continue;
            }
            char chunkType = line.GetCharAt(version == qvdone::kVersion5
                                                ? qvdone::kChunkTypeOffset
                                                : qvdone::kV4ChunkTypeOffset);
            char kind = line.GetCharAt(qvdone::kInstructionOffset);
            // These lines leave the live set as it is. An expire line removes a stored copy but
            // does not say that the file is gone from the disk, so its id stays live.
            if (chunkType == qvdone::kChunkPiece || kind == qvdone::kExpire ||
                kind == qvdone::kExpireZ || kind == qvdone::kGovernance) {
                continue;
            }
            // Only nameId is used here; the other outputs are filled because the parser delivers
            // them together.
            FastParse_qvdone_LineForThreeFileIds(&line, version, kind, chunkType, &nameId,
                                                 &storedId, &chunkId, &eventTime, &storedTime);
            if (kind == qvdone::kPlus || kind == qvdone::kDedup || kind == qvdone::kLargeFile) {
                // The value is a mere mark, as only the presence of the key counts. Another plus
                // line for the same id changes nothing.
                live->Insert(nameId.GetCStr(), reinterpret_cast<void*>(1));
            } else if (kind == qvdone::kMinus) {
                live->Remove(nameId.GetCStr());
            } else {
                QvLogPrintf("ERROR: %s - bad line instruction char, skipping_GG and continuing: %s",
                            kName, line.GetCStr());
            }
        }
        // ReadLine returns false both at the end of the file and when reading breaks off, so the
        // two have to be told apart here.
        if (reader.StoppedEarly()) {
            return false;
        }
    }
    return true;
}

// Folders the file list creator could not list (they exist, but their files
// were not looked at): a tree is the folder and everything below it, a
// folder only its own files.
struct UnlistedFolders {
    std::vector<std::string> trees;
    std::vector<std::string> folders;
    // Borrowed: the same table RemoveListedFiles works on, here so that the ForEach callback can
    // reach it.
    QvHashTable* live = nullptr;
    // Counts the ids struck out because of their folder, for the log line only.
    int64_t kept = 0;
};

// Looks for no terminator, so both texts must hold at least count characters; LiesIn checks the
// path length before it calls this. Only ASCII letters are folded, other bytes must match exactly.
bool EqualsNoCaseAscii(const char* a, const char* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (QvToLowerAscii(a[i]) != QvToLowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// Whether path lies in folder (its own file) or, for a tree, below it.
bool LiesIn(const std::string& folder, const char* path, bool anyDepth) {
    size_t length = folder.size();
    // Trailing backslashes are cut so that "C:\Data\" and "C:\Data" mean the same folder, and the
    // root "C:\" becomes "C:". A folder with nothing left matches no path.
    while (length > 0 && folder[length - 1] == '\\') {
        --length;
    }
    const size_t pathLength = strlen(path);
    // For "C:\Data" the length is 7 and the path must have a backslash at index 7: "C:\Data\a.txt"
    // has one, "C:\Database\a.txt" has 'b' there and is refused. The length test comes first
    // because it keeps that index inside the path.
    if (length == 0 || pathLength <= length + 1 || path[length] != '\\' ||
        !EqualsNoCaseAscii(folder.data(), path, length)) {
        return false;
    }
    // Another backslash after the folder's own separator means the file lies in a subfolder, which
    // counts only for a tree.
    return anyDepth || strchr(path + length + 1, '\\') == nullptr;
}

// Called for the entries of the name index, with the path as key and the file id as value. It
// changes the live table, not the one being walked. An id is counted once, since after its removal
// ContainsKey no longer finds it.
void KeepIfUnlisted(const char* path, void* id, void* context) {
    auto* unlisted = static_cast<UnlistedFolders*>(context);
    bool inside = false;
    for (const std::string& tree : unlisted->trees) {
        inside = inside || LiesIn(tree, path, true);
    }
    for (const std::string& folder : unlisted->folders) {
        inside = inside || LiesIn(folder, path, false);
    }
    const char* fileId = static_cast<const char*>(id);
    if (inside && unlisted->live->ContainsKey(fileId)) {
        unlisted->live->Remove(fileId);
        ++unlisted->kept;
    }
}

// Notes a marker line of a folder that could not be listed; false for any
// other line.
bool NoteUnlistedFolder(const QvString& line, UnlistedFolders* unlisted) {
    const size_t treeLength = strlen(qvfilelist::kUnlistedTree);
    const size_t filesLength = strlen(qvfilelist::kUnlistedFiles);
    if (line.StartsWith(qvfilelist::kUnlistedTree)) {
        // Whatever follows the marker text up to the end of the line is the folder path.
        unlisted->trees.emplace_back(line.GetCStr() + treeLength);
        return true;
    }
    if (line.StartsWith(qvfilelist::kUnlistedFiles)) {
        unlisted->folders.emplace_back(line.GetCStr() + filesLength);
        return true;
    }
    return false;
}

// Removes from the live set every file still listed and wanted, and every
// file in a folder a list marks as not listed (it may well still be there).
// False when a file list could not be opened (the pass must not write
// anything then).
bool RemoveListedFiles(const QvStringVector* lists, QvHashTable* nameIndex,
                       QvExcludeFilenameRule* rules, int ruleCount, int64_t sizeLimit,
                       QvHashTable* live) {
    QvString line, error, path, sizeText;
    // Gathered over the whole run of lists and applied once after the loop, so the name index is
    // walked a single time however many folders were marked.
    UnlistedFolders unlisted;
    unlisted.live = live;
    for (int32_t i = 0; i < lists->GetCount(); ++i) {
        const QvString* list = lists->GetAt(i);
        QvLogPrintf("UpdateQvDoneRegardingFilesDeletedFromLocalD - numPerGuidFlistBytes=%lld in "
                    "per-guid-filelist.dat name: %s",
                    static_cast<long long>(QvFile::GetFileSizeInBytes(list)), list->GetCStr());
        QvFastFileReader reader;
        reader.QvSetRamCacheSize(kCacheSize, nullptr);
        if (!reader.QvOpenFileReadOnly(list->GetCStr(), &error)) {
            QvLogPrintf("ERROR: %s, could not QvOpenFileReadOnly N, err=%s, filename=%s", kName,
                        error.GetCStr(), list->GetCStr());
            return false;
        }
        while (reader.QvReadOneLine(&line, nullptr)) {
            // Has to come before the filter for file lines, which would otherwise drop or misread
            // a marker and let the files of that folder count as deleted.
            if (NoteUnlistedFolder(line, &unlisted)) {
                continue;
            }
            if (line.GetLength() < kShortestListLine || line.GetCharAt(0) != 'f') {
                continue;
            }
            // With the size "1234" at offset 19 the tab is at 23, so the size is the 4 characters
            // before it and the path starts at 24. The length passed for the path is more than
            // what remains; Substring has to stop at the end of the line.
            int32_t tab = line.FindChar(kListSizeOffset, '\t');
            if (tab >= 0) {
                sizeText = line.Substring(kListSizeOffset, tab - kListSizeOffset);
                path = line.Substring(tab + 1, line.GetLength());
            }
            // Without a tab, path still holds the value of an earlier line, so the tab is tested
            // first.
            if (tab < 0 || path.GetLength() < 2) {
                QvLogPrintf("ERROR: bad line (BL) starting with f in per_guid_filelist.dat file of "
                            "name: %s, here is the line: %s",
                            list->GetCStr(), line.GetCStr());
                continue;
            }
            // A listed file that the user has since excluded, or that is over the size limit, is
            // not struck out. It stays in the live set and gets a minus line just like a deleted
            // file.
            if (!QvInfoManager::UserWantsThisFileBackedUpEx(&path, rules, sizeText.ToInt64(0),
                                                            sizeLimit, ruleCount)) {
                continue;
            }
            void* id = nullptr;
            // A listed file without an entry in the index has no file id, so there is nothing to
            // strike out.
            if (nameIndex->Lookup(path.GetCStr(), &id)) {
                live->Remove(static_cast<const char*>(id));
            }
        }
        // A list read only in part would make its unread files look deleted.
        if (reader.GetFileOffset() < reader.GetFileSize()) {
            QvLogPrintf("ERROR: %s, could not read per_guid_filelist.dat to its end, so writing "
                        "no minus lines: %s",
                        kName, list->GetCStr());
            return false;
        }
    }
    if (!unlisted.trees.empty() || !unlisted.folders.empty()) {
        nameIndex->ForEach(KeepIfUnlisted, &unlisted);
        QvLogPrintf("ERROR: %s - %zu folders could not be listed by the file list creator, so "
                    "%lld files in them are not taken for deleted",
                    kName, unlisted.trees.size() + unlisted.folders.size(),
                    static_cast<long long>(unlisted.kept));
    }
    return true;
}

// The paths of the live file ids as "qvfileids.dat" records them.
bool CollectMinusSet(const QvHashTable* live, QvHashTable* minus, QvLockHandle* lock) {
    QvString fileIdsPath;
    GetQvFileIdsDatPath(&fileIdsPath);
    int64_t start = GetCurrentGmtMillis();
    int64_t length = 0;
    char* bytes = QvFile::ReadLargeFileIntoBuf_Slowly(fileIdsPath.GetCStr(), &length, kName);
    int64_t readMillis = GetCurrentGmtMillis() - start;
    // A null buffer and an empty file are both failures: with live ids waiting there must be
    // records to find. Freeing a null pointer does nothing, so one free covers both cases.
    if (bytes == nullptr || length == 0) {
        free(bytes);
        QvLogPrintf("ERROR: %s - failed to read any bytes of file so exiting fileName=%s", kName,
                    fileIdsPath.GetCStr());
        return false;
    }
    QvLock::RefreshFileBasedLock(lock);
    int64_t lineStart = 0;
    QvString id;
    for (int64_t at = 0; at < length; ++at) {
        if (bytes[at] != '\n') {
            continue;
        }
        const char* line = bytes + lineStart;
        int64_t lineLength = at - lineStart;
        // Moved on before any of the skips below, so that a skipped line does not become part of
        // the next one. Text after the last newline is not taken as a record.
        lineStart = at + 1;
        if (lineLength > 0 && line[lineLength - 1] == '\r') {
            --lineLength;
        }
        // The path begins at offset 17, so 18 is the shortest line with a path at all; a line of
        // 20 characters has a path of 3. The carriage return is already taken off the length.
        if (lineLength < 18 || line[0] == 'x') {
            continue;
        }
        id.Set(line, qvdone::kFileIdLength);
        if (live->ContainsKey(id.GetCStr())) {
            auto* path = new QvString();
            path->Set(line + 17, static_cast<int32_t>(lineLength - 17));
            // The table takes over the allocated path and deletes it through DeleteQvStringItem.
            minus->Insert(id.GetCStr(), path);
        }
    }
    free(bytes);
    int64_t millis = GetCurrentGmtMillis() - start;
    QvLogPrintf(
        "%s - found and parsed out %d unique ids, numHashCollisions=%d, in numMillis=%lld "
        "(%lld seconds) from %lld MBytes of file: %s, numMillisToReadLargeFileFromDisk=%lld "
        "(%lld seconds) and CreatedHashNumMillis= %lld (%lld seconds), "
        "numMBytesPeakMemSize=%lld",
        kName, minus->GetCount(), minus->GetCollisionCount(), static_cast<long long>(millis),
        static_cast<long long>(millis / 1000), static_cast<long long>(length / kBytesPerMb),
        fileIdsPath.GetCStr(), static_cast<long long>(readMillis),
        static_cast<long long>(readMillis / 1000), static_cast<long long>(millis - readMillis),
        static_cast<long long>((millis - readMillis) / 1000),
        static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()));
    return true;
}

}  // namespace

// Returns true when the minus lines were written or there was nothing to do, which includes a run
// skipped as too early, and false when an input could not be read or the append failed. Some
// failures end the engine instead of returning. forceItToRun overrides the daily limit and the
// wait for a single recent done file, but none of the checks on the inputs.
bool UpdateQvDoneRegardingFilesDeletedFromLocalDisk(bool forceItToRun, QvLockHandle* lock) {
    int64_t start = GetCurrentGmtMillis();
    int64_t startMegabytes = QvSystem::GetProcessPagefileMegabytes();
    uint32_t pid = QvGetCurrentProcessId();
    QvLogPrintf("%s - processid=%u entering function with forceItToRun=%s", kName, pid,
                forceItToRun ? "TRUE" : "false");
    QvString marker;
    GetDataFolderPath("qvbackup\\qvlastcheckfordeletedfiles.dat", &marker);
    if (PassRanWithinPeriod(&marker, kOneDayMillis)) {
        if (!forceItToRun) {
            QvLogPrintf("%s - already ran within within the last 24 hours, so skip this time.",
                        kName);
            return true;
        }
        QvLogPrintf("%s - already ran within within the last 24 hours, but forceItToRun=TRUE so "
                    "go_go_go_a.",
                    kName);
    }
    // The minus lines carry this computer's host GUID and cluster number; a
    // line of stand-ins would be taken for another computer's and purged
    // with every version of its name. Without both the pass waits for the
    // next one.
    QvString prefix;
    if (!QvUiUtil::Get9DigitClusterPrefixHguidStr(&prefix)) {
        QvLogPrintf("ERROR: %s - the host GUID or cluster number of this computer could not be "
                    "read from qvinstall.xml (prefix=%s), so not looking for deleted files now",
                    kName, prefix.GetCStr());
        return false;
    }
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    QvString cluster;
    QvUiUtil::GetClusterNum(&cluster);
    // Written before the work, so a run that fails further down is not repeated for a day unless
    // forced. A failure to read the host identity returns above this point and leaves the next
    // call free to try again.
    WritePassMarkerNow(&marker);

    QvLogPrintf("%s (processId=%u) - about to do side task of cleaning up any old qvinherit disk "
                "use.",
                kName, pid);
    // The two side tasks share the daily rhythm of this pass but not its outcome: whatever they
    // find, the search for deleted files goes on.
    QvHttp::InheritBackup_CleanupOldInheritFolders();
    QvLogPrintf("%s (processId=%u) - finished with side task of cleaning up any old qvinherit disk "
                "use.",
                kName, pid);
    QvLogPrintf("%s (processId=%u) - about to do side task of keeping all qvupl_threads updated to "
                "use the same version.",
                kName, pid);
    if (QvUiUtil::MakeSure_qvuplink64_ThreadExecutablesAreSameVersion()) {
        QvLogPrintf("%s (processId=%u) - found all versions of all qvupl_thread executables to be "
                    "the same.",
                    kName, pid);
    } else {
        QvLogPrintf("%s (processId=%u) - found at least one wrong version of a qvupl_thread "
                    "executable and attempted a fix.",
                    kName, pid);
    }
    QvLogPrintf("%s (processId=%u) - finished with side task of keeping all qvupl_threads updated "
                "to use the same version.",
                kName, pid);

    QvStringVector files;
    // A failed listing and an empty one are kept apart: the first returns false, the second means
    // nothing was backed up yet and is a success.
    if (!GetListOfQvDoneFilesOnSystem(&files)) {
        QvLogPrintf("ERROR: %s - the qv_done_ files could not be listed, so writing no minus lines",
                    kName);
        return false;
    }
    if (files.GetCount() == 0) {
        QvLogPrintf("%s - no qv_done_ files", kName);
        return true;
    }
    if (files.GetCount() == 1) {
        const char* name = QvFile::GetSimpleFileNamePtrInsideAbsFilePath(files.GetAt(0));
        QvString date(name + qvdone::kNamePrefixLength);
        date = date.Substring(0, qvdone::kDateLength);
        QvString today;
        GetGmtDateStr(&today);
        // For "qv_done_20240101_0.dat" the date is 20240101: on 20240103 the difference is 2 and
        // the pass waits, on 20240104 it is 3 and the pass goes on. The day marker is already
        // written, so the next unforced try comes a day later.
        if (NumDaysBetweenTimestamps(date.GetCStr(), today.GetCStr()) <= 2) {
            if (!forceItToRun) {
                QvLogPrintf("%s - only one qv_done_ file and it is too recent (%s), so not looking "
                            "for deleted files yet",
                            kName, date.GetCStr());
                return true;
            }
            QvLogPrintf("%s - only one qv_done_ file and it is recent (%s), but forceItToRun=TRUE "
                        "so going on",
                        kName, date.GetCStr());
        }
    }

    QvHashTable live(800000, nullptr);
    if (!CollectLiveFileIds(&files, &live)) {
        QvLogPrintf(
            "ERROR: %s - a done file could not be read to its end, so writing no minus "
            "lines",
            kName);
        return false;
    }
    QvLock::RefreshFileBasedLock(lock);
    char* indexBuffer = nullptr;
    int64_t indexBytes = 0;
    // Maps paths to file ids. The table and the buffer filled along with it both have to stay
    // until RemoveListedFiles is done with the ids.
    QvHashTable* nameIndex = GetFileNameToQvFileIdHash(&indexBuffer, &indexBytes);
    if (nameIndex == nullptr || indexBytes < 10) {
        QvLogPrintf("ERROR: Inside %s - GetFileNameToQvFileIdHash_C returned NULL or "
                    "numBytesInFileIdDatBuf=%lld, is too small so exiting",
                    kName, static_cast<long long>(indexBytes));
        MarkPassFailed(kFileIdsNotRead);
        // Must not return, because the code below uses nameIndex without another null check.
        EndEngineFromInsidePass(lock, 1);
    }
    QvLock::RefreshFileBasedLock(lock);

    // Stays false unless the last branch below succeeds, so that every failure runs through the
    // same cleanup before the pass returns.
    bool listsRead = false;
    // Zeroed, because the rules are freed below even when loading was not reached; ruleCount is
    // still 0 then.
    auto* rules = static_cast<QvExcludeFilenameRule*>(
        calloc(kQvMaxExcludeRuleHeads, sizeof(QvExcludeFilenameRule)));
    int ruleCount = 0;
    QvStringVector lists;
    // Start values select no volume and another size limit: files on the
    // disk would be recorded as deleted.
    if (QvInfoManager::ReadControlPanelSettings() == QvSettingsRead::kUnreadable) {
        QvLogPrintf("ERROR: %s - qvinfo.xml could not be read, so writing no minus lines", kName);
    } else if (rules == nullptr ||
               !QvInfoManager::LoadAllExcludeFilenameRulesProperly(rules, &ruleCount)) {
        QvLogPrintf("ERROR: %s,  LoadAllExcludeFilenameRulesProperly returned false, cannot go "
                    "forward safely!",
                    kName);
    } else if (!QvUiUtil::GetVecOf_SelForBackup_PerVolumeGuidFileList(&lists)) {
        QvLogPrintf("ERROR: %s - GetVecOf_SelForBackup_PerVolumeGuidFileList_FileNames failed!  so "
                    "bailing out for now",
                    kName);
    } else {
        // Widened before the multiplication: 4096 MB are 4294967296 bytes, which no longer fit in
        // 32 bits.
        int64_t sizeLimit =
            static_cast<int64_t>(QvInfoManager::GetSettings().maxFileSizeMb) * kBytesPerMb;
        listsRead = RemoveListedFiles(&lists, nameIndex, rules, ruleCount, sizeLimit, &live);
    }
    if (rules != nullptr) {
        FreeExcludeFilenameRules(rules, ruleCount);
        free(rules);
    }
    QvLock::RefreshFileBasedLock(lock);
    // Released on success and failure alike. The live set is still needed, but from here on only
    // its ids, whose paths come from the file id file.
    delete nameIndex;
    free(indexBuffer);
    if (!listsRead) {
        return false;
    }
    QvLogPrintf("%s - found %d qvShortId's that we need to create minus lines for in qv_done_",
                kName, live.GetCount());
    if (live.GetCount() == 0) {
        QvLogPrintf("Leaving %s - EARLY because no items, totMilliSec=%lld", kName,
                    static_cast<long long>(GetCurrentGmtMillis() - start));
        return true;
    }

    // Kept apart from the live set because a minus line needs a path: a live id without a record
    // in the file id file gets no line.
    QvHashTable minus(1000, DeleteQvStringItem);
    if (!CollectMinusSet(&live, &minus, lock)) {
        EndEngineFromInsidePass(lock, 0);
    }
    // A deletion follows every version recorded before it, whose times may
    // run ahead of the clock (qvversiontimes.h).
    BeginVersionRound();
    char deletedAt[kDateTimeCharsSize];
    ChooseVersionEventDateTime(GetCurrentGmtMillis(), deletedAt);
    // One time serves the whole run, so the files found deleted together carry the same deletion
    // time.
    const QvString eventTime(deletedAt);
    QvString minusText;
    minusText.Reserve(1048576, QvString::ReserveMode::Exact);
    QvString line;
    line.Reserve(2048, QvString::ReserveMode::Exact);
    MinusContext context{&minusText, &eventTime, &hguid, &cluster, &line};
    minus.ForEach(AppendMinusLineForEntry, &context);

    QvString target;
    GetQvDoneFolder(&target);
    target.AppendChar('\\');
    target.Append(qvdone::kNamePrefix);
    // The day in the file name comes from the event time, not from the clock, so the two agree
    // even when the event time runs ahead. An event time of 20240103000000 gives the day 20240103.
    target.Append(eventTime.GetCStr(), qvdone::kDateLength);
    target.Append(qvdone::kNameSuffix);
    // A copy for the log, since the rounding changes target in place.
    QvString first(&target);
    if (RoundDownQvDoneFileNameToReasonableOddDayInPlace(&target)) {
        QvLogPrintf("qvuplink - rounded_down_minus_b qv_done_ name day from: %s, to: %s",
                    first.GetCStr(), target.GetCStr());
    } else {
        QvLogPrintf("qvuplink - did_not_round_down_minus_b qv_done_ name day from: %s",
                    first.GetCStr());
    }
    int64_t size = QvFile::GetFileSizeInBytes(&target);
    // The size is 64 bits wide, so adding the length of the text cannot wrap. The test comes
    // before the append, while the done file is still unchanged.
    if (size + minusText.GetLength() > maxNumBytes) {
        QvLogPrintf("ERROR qvuplink - PAUSING_C_in_minus_lines because qv_done_too_big, "
                    "numBytesOrig=%lld, wantToAddMinusLineBytes=%d, fileName=%s",
                    static_cast<long long>(size), minusText.GetLength(), target.GetCStr());
        QvLogPrintf("%s processId=%u - Simulating_Pause_Button_with_hard_coded_arg_C = 4", kName,
                    pid);
        SimulatePauseButtonInGui(kPauseInternalClientProblem);
        EndEngineFromInsidePass(nullptr, 0);
    }
    CheckIfThis_qv_done_FileCanHandleTheAppend_PauseAndExitIfItCannot(
        &target, minusText.GetLength(), kName);
    // The lines go out in one append. If nothing was written, the done files still show the same
    // ids as live, so a later run finds these deletions again.
    if (!AppendLinesToDoneFile(target.GetCStr(), &minusText)) {
        QvLogPrintf("ERROR: %s - could not append minus lines to: %s", kName, target.GetCStr());
        return false;
    }
    QvLogPrintf(
        "Leaving %s - clientVersTiming=%s, totMilliSec=%lld, numMBytesStartMemSize=%lld, "
        "numMBytesPeakMemSize=%lld, numMBytesEndMemSize=%lld",
        kName, kQvClientVersion, static_cast<long long>(GetCurrentGmtMillis() - start),
        static_cast<long long>(startMegabytes),
        static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()),
        static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()));
    return true;
}
