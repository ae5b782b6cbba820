#include "scan/qvvolumewalk.h"

#include <cstring>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvplatformprocess.h"
#include "scan/qvscanlock.h"
#include "scan/qvtopdirs.h"
#include "settings/qvinfomanager.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "volumes/qvfilelistformat.h"

namespace {

constexpr int32_t kNormalPauseEvery = 100;
constexpr int32_t kUrgentCheckEvery = 500;
constexpr int64_t kNormalPauseMillis = 3000;

// Folders of earlier Windows versions that are junctions to elsewhere: a
// failed listing of one of them is expected (after the drive letter,
// ignoring case).
constexpr const char* kLegacyJunctions[] = {
    ":\\ProgramData\\Application Data\\", ":\\ProgramData\\Desktop\\",
    ":\\ProgramData\\Favorites\\", ":\\ProgramData\\Start Menu\\", ":\\ProgramData\\Templates\\"};

bool HoldsLineBreak(const QvString& path) {
    return memchr(path.GetCStr(), '\n', static_cast<size_t>(path.GetLength())) != nullptr ||
           memchr(path.GetCStr(), '\r', static_cast<size_t>(path.GetLength())) != nullptr;
}

void LogLineBreakName(const QvString& path) {
    QvString shown(&path);
    shown.ReplaceAll(0, "\r", "__\\r__");
    shown.ReplaceAll(0, "\n", "__\\n__");
    shown.Insert(0, "WARNING: skipping filename with embedded <CR> or <LF>: ");
    QvLog(&shown);
}

bool BeginsAfterDriveLetterWithNoCase(const QvString& path, const char* text) {
    if (path.GetLength() < 2) {
        return false;
    }
    const char* at = path.GetCStr() + 1;
    for (; *text != '\0'; ++at, ++text) {
        if (QvToLowerAscii(*at) != QvToLowerAscii(*text)) {
            return false;
        }
    }
    return true;
}

// Appends one file line: kind, tab, 16 hexadecimal digits of the time, tab,
// size in decimal, tab, path, line feed.
void AppendFileLine(QvString* buffer, const QvFileInfo& entry, int64_t size) {
    static const char kHex[] = "0123456789abcdef";
    char head[64];
    int n = 0;
    head[n++] =
        entry.isSymLinkOrReparsePoint ? qvfilelist::kKindReparsePoint : qvfilelist::kKindFile;
    head[n++] = '\t';
    uint64_t time = static_cast<uint64_t>(entry.tModifiedTimeMillis);
    for (int shift = 60; shift >= 0; shift -= 4) {
        head[n++] = kHex[(time >> shift) & 0xF];
    }
    head[n++] = '\t';
    char digits[24];
    int d = 0;
    uint64_t magnitude = size < 0 ? 0 - static_cast<uint64_t>(size) : static_cast<uint64_t>(size);
    do {
        digits[d++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (size < 0) {
        head[n++] = '-';
    }
    while (d > 0) {
        head[n++] = digits[--d];
    }
    head[n++] = '\t';
    buffer->Append(head, n);
    buffer->Append(entry.name);
    buffer->AppendChar('\n');
}

// Flushes after a line or a block when every line is to reach the disk at once.
void FlushIfUnbuffered(QvScanState& state, TopDirs* list, const QvString& listName,
                       QvString* buffer) {
    if (state.bufferingIsTurnedOff && buffer->GetLength() > 1) {
        FlushLineBufferToList(state, list, listName, buffer);
    }
}

// Writes the directory block of d and the lines of its files (the listing's
// network folders removed first).
void WriteDirectoryBlock(QvScanState& state, TopDirs* list, const QvString& listName,
                         const QvString& directory, QvFileInfoList* entries, QvString* buffer) {
    entries->RemoveNetworkFolders();
    int32_t files = 0;
    for (int32_t i = 0; i < entries->count; ++i) {
        files += entries->items[i]->isDirectory ? 0 : 1;
    }
    buffer->Append(qvfilelist::kDirBlockStart);
    buffer->Append(&directory);
    buffer->AppendChar('\n');
    buffer->Append(qvfilelist::kFilesCount);
    buffer->AppendInt(files);
    buffer->AppendChar('\n');
    FlushIfUnbuffered(state, list, listName, buffer);

    for (int32_t i = 0; i < entries->count; ++i) {
        const QvFileInfo& entry = *entries->items[i];
        if (HoldsLineBreak(*entry.name)) {
            LogLineBreakName(*entry.name);
            continue;
        }
        if (entry.isDirectory) {
            continue;
        }
        int64_t size = entry.fileSizeInBytes + entry.rsrcForkSizeInBytes;
        AppendFileLine(buffer, entry, size);
        FlushIfUnbuffered(state, list, listName, buffer);
        bool selected = QvInfoManager::UserWantsThisFileBackedUpEx(
            entry.name, state.excludeRules, size, state.maxFileSizeBytes, state.excludeRuleCount);
        if (size >= kBigFileBytes) {
            AppendLineToBigFileList(state, selected, entry.name->GetCStr(), entry.name->GetLength(),
                                    entry.fileSizeInBytes);
        }
        if (selected) {
            state.stats.CountSelectedFile(entry.name->GetCStr(), entry.name->GetLength(), size);
        }
    }
    if (buffer->GetLength() > kLineBufferFlushBytes) {
        FlushLineBufferToList(state, list, listName, buffer);
    }
    FlushIfUnbuffered(state, list, listName, buffer);
}

// A folder the walk could not list: when it is still there, its files are
// not gone, only unseen, and the list says so with a marker line in place of
// its block (the engine's deleted-files pass leaves them alone). A folder
// that is gone gets no marker: its files are gone with it. A folder whose
// facts cannot be had either is not known to be gone: it is marked.
void MarkUnlistedFolder(QvScanState& state, TopDirs* list, const QvString& listName,
                        const QvString& directory, const char* marker, QvString* buffer) {
    bool isFolder = false;
    const QvReadOutcome looked = QvReadIsFolder(directory.GetCStr(), &isFolder);
    if (looked == QvReadOutcome::kMissing || (looked == QvReadOutcome::kRead && !isFolder)) {
        return;
    }
    QvLogPrintf(
        "ERROR: qvscanner processId=%u could not list a folder that exists, its files keep "
        "their versions until it can be listed again: %s",
        QvPlatformCurrentProcessId(), directory.GetCStr());
    buffer->Append(marker);
    buffer->Append(&directory);
    buffer->AppendChar('\n');
    FlushIfUnbuffered(state, list, listName, buffer);
}

// Whether the current volume is still in the pass: the mount check a refused
// listing runs answers "changed" when any volume of the list is missing, and
// only when it was this one are its entries gone (and its working list
// deleted). Without a current volume nothing says it went.
bool CurrentVolumeStillInPass(const QvScanState& state, const TopDirs& list) {
    if (state.currentVolumeGuid.IsEmpty()) {
        return true;
    }
    for (int32_t i = 0; i < list.volumeGuids.GetCount(); ++i) {
        const QvString* guid = list.volumeGuids.GetAt(i);
        if (guid != nullptr && guid->Equals(&state.currentVolumeGuid)) {
            return true;
        }
    }
    return false;
}

// After the mount check of a folder the walk could not list: a folder of a
// volume still in the pass is marked unlisted, whatever other volume went;
// a volume the check took out of the pass gets nothing more (its working
// list is gone, and its last complete list stays).
void AfterMountCheckOfUnlistedFolder(QvScanState& state, TopDirs* list, const QvString& listName,
                                     const QvString& directory, const char* marker,
                                     QvString* buffer) {
    if (CurrentVolumeStillInPass(state, *list)) {
        MarkUnlistedFolder(state, list, listName, directory, marker, buffer);
        return;
    }
    QvLogPrintf(
        "qvscanner processId=%u the volume of an unlisted folder is no longer mounted, its list "
        "is not published this run: %s, vGuid=%s",
        QvPlatformCurrentProcessId(), directory.GetCStr(), state.currentVolumeGuid.GetCStr());
    state.currentListFailed = true;
    buffer->Clear();
}

// The warning for a folder the walk does not enter (a malformed path, or the
// store folder of another backup product), or null.
const char* SkippedFolderWarning(const QvString& path) {
    int32_t length = path.GetLength();
    const char* text = path.GetCStr();
    for (int32_t i = 1; i + 1 < length; ++i) {
        bool separator = text[i] == '\\' || text[i] == '/';
        bool next = text[i + 1] == '\\' || text[i + 1] == '/';
        if (separator && next) {
            return "WARNING: skipping dirname with illegal double-dir sep: ";
        }
    }
    if (path.EndsWith("/") || path.EndsWith("\\")) {
        return "WARNING: skipping dirname with illegal trailing sep: ";
    }
    if (path.Find(0, "Backups.backupdb") >= 0) {
        return "WARNING: skipping dirname with TimeMachine in it: ";
    }
    if (path.Find(0, ".swstor") >= 0 &&
        (path.FindNoCase("wd smartware.swstor") >= 0 ||
         path.FindNoCase("wdsmartware.swstor") >= 0 || path.FindNoCase("wdbackup.swstor") >= 0)) {
        return "WARNING: skipping dirname with WesternDigitalBackup in it: ";
    }
    if (path.Find(0, ".MobileBackups") >= 0) {
        return "WARNING: skipping dirname with Mobile TimeMachine in it: ";
    }
    return nullptr;
}

// The pause and the checks after each listed folder of the recursive walk.
QvScanVerdict PauseAndCheck(QvScanState& state, const QvString& directory, bool urgent,
                            int32_t* dirCounter) {
    *dirCounter += 1;
    if (urgent) {
        if (*dirCounter <= kUrgentCheckEvery) {
            return QvScanVerdict::kGoOn;
        }
    } else {
        if (*dirCounter <= kNormalPauseEvery) {
            return QvScanVerdict::kGoOn;
        }
        QvSleep(kNormalPauseMillis);
    }
    *dirCounter = 0;
    QvScanVerdict verdict = CheckStopRunFile_ExitIfPresent(state);
    if (verdict != QvScanVerdict::kGoOn) {
        return verdict;
    }
    return RefreshGlobalThreeHourLock_ExitIfFail(state, directory.GetCStr(),
                                                 QvLockRefreshVoice::kRefreshFunction);
}

}  // namespace

bool FlushLineBufferToList(QvScanState& state, TopDirs* list, const QvString& listName,
                           QvString* buffer) {
    if (buffer->IsEmpty()) {
        return true;
    }
    if (state.currentListFailed) {
        buffer->Clear();
        return false;
    }
    if (QvFile::AppendQvStringToFile(listName.GetCStr(), buffer)) {
        buffer->Clear();
        return true;
    }
    buffer->Clear();
    state.currentListFailed = true;
    state.anyListFailed = true;
    QvLogPrintf(
        "ERROR: qvscanner processId=%u could not append to per-vol filelist, so not publishing "
        "it this run and keeping the last complete one, fileName=%s, vGuid=%s",
        QvPlatformCurrentProcessId(), listName.GetCStr(), state.currentVolumeGuid.GetCStr());
    if (!state.currentVolumeGuid.IsEmpty()) {
        list->ClearEntriesOfVolume(state.currentVolumeGuid);
    }
    QvBestEffort(QvFile::DeleteFile(&listName), "clean-up after a failure already told");
    return false;
}

void AddFilenamesFromThisDirToList(QvScanState& state, TopDirs* list, const QvString& listName,
                                   const QvString& directory, QvString* buffer) {
    QvFileInfoList entries;
    if (!QvFile::GetListOfFileInfosInDir(&directory, &entries)) {
        QvLogPrintf(
            "ERROR: AddFilenamesFromThisDirToList GetListOfFileI fld, processId=%u, so "
            "VerifyingMountPoints_B for dir: %s",
            QvPlatformCurrentProcessId(), directory.GetCStr());
        bool unchanged = VerifyMountPointsAndCorrectTopDirs(state, list, directory.GetCStr());
        QvLog(unchanged ? "VerifyMountPointsAndCorrectTopDirs no change"
                        : "VerifyMountPointsAndCorrectTopDirs changed!");
        AfterMountCheckOfUnlistedFolder(state, list, listName, directory,
                                        qvfilelist::kUnlistedFiles, buffer);
        return;
    }
    WriteDirectoryBlock(state, list, listName, directory, &entries, buffer);
}

QvScanVerdict RecursivelyAddFilenamesToList(QvScanState& state, TopDirs* list,
                                            const QvString& listName, const QvString& directory,
                                            int depth, QvString* buffer, bool urgent,
                                            int32_t* dirCounter) {
    const unsigned pid = QvPlatformCurrentProcessId();
    if (depth > kMaxWalkDepth) {
        QvLog("ERROR: RecursivelyAddFilenamesToList recursion limit hit for: ");
        QvLog(&directory);
        return QvScanVerdict::kGoOn;
    }
    if (depth > state.maxRecursDepthSeen) {
        state.maxRecursDepthSeen = depth;
    }
    if (state.bufferingIsTurnedOff) {
        QvString line;
        line.Format(
            "Entering RecursivelyAddFilenamesToList processId=%u, maxRecursDepthSeen=%d, "
            "curRecursDepth=%d, startDir=%s",
            pid, state.maxRecursDepthSeen, depth, directory.GetCStr());
        AppendMemoryFigures(&line, false);
        line.AppendFormat(", numMBytesStackUsedUp=%lld",
                          static_cast<long long>(ComputeStackUsedMBytes(state)));
        QvLog(&line);
    }
    QvFileInfoList entries;
    if (!QvFile::GetListOfFileInfosInDir(&directory, &entries)) {
        for (const char* junction : kLegacyJunctions) {
            if (BeginsAfterDriveLetterWithNoCase(directory, junction)) {
                return QvScanVerdict::kGoOn;
            }
        }
        QvLogPrintf(
            "ERROR: RecursivelyAddFilenamesToList processId=%u, GetListOfFileInfosInDir failed, "
            "so VerifyingMountPoints_A for dir: %s",
            pid, directory.GetCStr());
        bool unchanged = VerifyMountPointsAndCorrectTopDirs(state, list, directory.GetCStr());
        QvLogPrintf(
            "RecursivelyAddFilenamesToList processId=%u, VerifyMountPointsAndCorrectTopDirs %s%s",
            pid, unchanged ? "no change. dir: " : "changed! dir: ", directory.GetCStr());
        AfterMountCheckOfUnlistedFolder(state, list, listName, directory,
                                        qvfilelist::kUnlistedTree, buffer);
        return QvScanVerdict::kGoOn;
    }
    QvScanVerdict verdict = PauseAndCheck(state, directory, urgent, dirCounter);
    if (verdict != QvScanVerdict::kGoOn) {
        return verdict;
    }
    WriteDirectoryBlock(state, list, listName, directory, &entries, buffer);

    for (int32_t i = 0; i < entries.count; ++i) {
        const QvFileInfo& entry = *entries.items[i];
        if (!entry.isDirectory || entry.isSymLinkOrReparsePoint || HoldsLineBreak(*entry.name)) {
            continue;
        }
        const char* warning = SkippedFolderWarning(*entry.name);
        if (warning != nullptr) {
            QvString line(warning);
            line.Append(entry.name);
            QvLog(&line);
            continue;
        }
        verdict = RecursivelyAddFilenamesToList(state, list, listName, *entry.name, depth + 1,
                                                buffer, urgent, dirCounter);
        if (verdict != QvScanVerdict::kGoOn) {
            return verdict;
        }
    }
    return QvScanVerdict::kGoOn;
}
