// The top-directory list in memory and its construction from the disks.
#include "scan/qvtopdirs.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvfs.h"
#include "qvplatformprocess.h"
#include "qvwinerror.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"
#include "volumes/qvvolumeinfo.h"
#include "volumes/qvvolumes.h"

namespace {

// First-level folders that never become top directories (after the drive
// letter, ignoring case).
constexpr const char* kNeverTopDirs[] = {":\\Windows\\", ":\\windows.old\\", ":\\FileHistory\\"};

// First-level folders that become top directories only when the settings
// or the rules do not exclude them whole (anywhere in the path, ignoring case).
constexpr const char* kSystemFolderMarks[] = {"\\windows\\",
                                              "\\windows.old\\",
                                              "\\Program Files\\",
                                              "\\Program Files (x86)\\",
                                              "\\system volume information\\",
                                              "\\$recycle.bin\\",
                                              "\\$recycler\\",
                                              "\\$windows.~bt\\",
                                              "\\$windows.~ws\\",
                                              "\\wd smartware.swstor\\",
                                              "\\wdsmartware.swstor\\",
                                              "\\wdbackup.swstor\\",
                                              "\\recycler\\",
                                              "\\msocache\\",
                                              "\\users\\all users\\microsoft help\\",
                                              "\\i386\\"};

// Whether text begins with prefix, ignoring ASCII case.
bool BeginsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (QvToLowerAscii(*text) != QvToLowerAscii(*prefix)) {
            return false;
        }
    }
    return true;
}

bool StartsAfterDriveLetterWith(const QvString& path, const char* text) {
    return path.GetLength() > 1 && BeginsWithNoCase(path.GetCStr() + 1, text);
}

bool HoldsLineBreak(const QvString& path) {
    return path.ContainsChar('\r') || path.ContainsChar('\n');
}

// A folder whose name holds a line break would break the lines of the list
// and of its log lines: it is left out as the walk leaves such folders out.
bool SkipLineBreakFolder(const QvString& path) {
    if (!HoldsLineBreak(path)) {
        return false;
    }
    QvString shown(&path);
    shown.ReplaceAll(0, "\r", "__\\r__");
    shown.ReplaceAll(0, "\n", "__\\n__");
    shown.Insert(0, "WARNING: skipping filename with embedded <CR> or <LF>: ");
    QvLog(&shown);
    return true;
}

bool IsListedFolder(const QvFileInfo* entry) {
    return entry->isDirectory && !entry->isSymLinkOrReparsePoint;
}

// Longest mount point first; equal lengths by case-insensitive order,
// descending.
int CompareByMountPointLengthDescending(const void* a, const void* b) {
    const QvVolumeInfo* x = *static_cast<QvVolumeInfo* const*>(a);
    const QvVolumeInfo* y = *static_cast<QvVolumeInfo* const*>(b);
    int lengthX = x->mountPointPath->GetLength();
    int lengthY = y->mountPointPath->GetLength();
    if (lengthX != lengthY) {
        return lengthX > lengthY ? -1 : 1;
    }
    return -QvStricmp(x->mountPointPath->GetCStr(), y->mountPointPath->GetCStr());
}

// Adds the first-level folder p (ending in "\") and the folders below it.
// A folder that cannot be listed here becomes one entry for its whole tree:
// the walk lists it then, or marks it unlisted when it still cannot, so that
// the folders below it are never left out of the list unsaid.
void AddFirstLevelFolder(TopDirs* list, const QvString& p) {
    QvString folder(&p);
    folder.RemoveTrailingSlash();
    QvFileInfoList below;
    const QvReadOutcome listed = QvListFolder(folder.GetCStr(), &below);
    if (listed != QvReadOutcome::kRead) {
        QvLogPrintf("ERROR: GetListOfFileInfosInDir failed for SECOND: %s", folder.GetCStr());
        list->AddEntry(
            listed == QvReadOutcome::kUnreadable ? kTopDirSecondLevel : kTopDirFirstLevel, p);
        return;
    }
    if (!list->AddEntry(kTopDirFirstLevel, p)) {
        return;
    }
    for (int32_t j = 0; j < below.count; ++j) {
        const QvFileInfo* entry = below.items[j];
        if (!IsListedFolder(entry) || SkipLineBreakFolder(*entry->name)) {
            continue;
        }
        QvString second(entry->name);
        AppendBackslashUnlessSeparator(&second);
        list->AddEntry(kTopDirSecondLevel, second);
    }
}

// Whether the volume's identity file is there but could not be read: such a
// volume is not reported attached, yet it is not known to be unplugged. A
// drive that answers "not ready" holds no medium (an empty card reader, a
// drive whose disk was taken out): that volume is absent, as one whose
// letter is gone.
bool IdentityCannotBeRead(const QvVolumeInfo& volume) {
    QvString identity(volume.mountPointPath);
    identity.RemoveTrailingSlash();
    identity.Append("\\.qvvol\\qvvol_id.xml");
    QvString text;
    return QvReadWholeFile(identity.GetCStr(), &text) == QvReadOutcome::kUnreadable &&
           QvFileSystem::LastError() != ERROR_NOT_READY;
}

// A drive root that cannot be listed gives no entries at all: with only its
// own files listed, every file below its folders would count as deleted.
// The volume is left out of the pass and keeps its last complete list (a
// root that is gone is a volume no longer mounted).
void AddEntriesOfVolume(TopDirs* list, const QvVolumeInfo& volume, int idx, unsigned pid) {
    QvString root(volume.mountPointPath);
    AppendBackslashUnlessSeparator(&root);
    const char* mount = volume.mountPointPath->GetCStr();
    QvLogPrintf("topDirIndex=%d, processId=%u, Before_looking_in: %s for files.", idx, pid, mount);
    QvFileInfoList rootEntries;
    const QvReadOutcome listed = QvListFolder(mount, &rootEntries);
    if (listed != QvReadOutcome::kRead) {
        QvLogPrintf("ERROR: processId=%u, GetListOfFileInfosInDir failed for TOP: %s", pid, mount);
        if (listed == QvReadOutcome::kUnreadable) {
            QvLogPrintf(
                "ERROR: processId=%u, leaving the volume out of this pass, its last complete list "
                "stays: %s",
                pid, mount);
            list->volumesLeftOut += 1;
        }
        return;
    }
    list->AddEntry(kTopDirRoot, root);
    QvLogPrintf(
        "                  topDirIndex=%d, processId=%u, Middle_looking_in: %s for files, found "
        "numAllFilesInTopLevelDir=%d",
        idx, pid, mount, rootEntries.count);
    for (int32_t i = 0; i < rootEntries.count; ++i) {
        const QvFileInfo* entry = rootEntries.items[i];
        if (!IsListedFolder(entry) || SkipLineBreakFolder(*entry->name)) {
            continue;
        }
        QvString p(entry->name);
        p.AppendChar('\\');
        bool never = false;
        for (const char* name : kNeverTopDirs) {
            never = never || StartsAfterDriveLetterWith(p, name);
        }
        if (never) {
            continue;
        }
        bool systemFolder = false;
        for (const char* mark : kSystemFolderMarks) {
            systemFolder = systemFolder || p.FindNoCase(mark) >= 0;
        }
        if (systemFolder && QvInfoManager::DirIsExcludedFromBackupInQvInfo(p.GetCStr())) {
            continue;
        }
        AddFirstLevelFolder(list, p);
    }
    QvLogPrintf(
        "                  topDirIndex=%d, processId=%u, After_looking_in: %s for files, finished "
        "looking in all numAllFilesInTopLevelDir=%d and topTwoLevelDirs is now up to count=%d",
        idx, pid, mount, rootEntries.count, list->GetCount());
}

// Moves the entries that begin with the elevated volume's mount point to the
// front, keeping the order within both parts.
void MoveElevatedVolumeFirst(TopDirs* list, const QvVolumeInfo& elevated) {
    QvString mount(elevated.mountPointPath);
    AppendBackslashUnlessSeparator(&mount);
    QvStringVector front;
    QvStringVector back;
    for (int32_t i = 0; i < list->entries.GetCount(); ++i) {
        const QvString* entry = list->entries.GetAt(i);
        bool first =
            entry->GetLength() >= 2 && BeginsWithNoCase(entry->GetCStr() + 1, mount.GetCStr());
        (first ? front : back).AddCopy(entry->GetCStr());
    }
    list->entries.Clear();
    list->entries.AppendCopies(&front);
    list->entries.AppendCopies(&back);
}

void AssignVolumeGuids(TopDirs* list, QvVolumeInfoList* volumes) {
    if (volumes->count > 1) {
        qsort(volumes->items, static_cast<size_t>(volumes->count), sizeof(QvVolumeInfo*),
              CompareByMountPointLengthDescending);
    }
    list->volumeGuids.Clear();
    for (int32_t i = 0; i < list->entries.GetCount(); ++i) {
        const char* path = list->DirectoryAt(i);
        const char* guid = "";
        for (int32_t v = 0; v < volumes->count; ++v) {
            if (BeginsWithNoCase(path, volumes->items[v]->mountPointPath->GetCStr())) {
                guid = volumes->items[v]->volumeGuid;
                break;
            }
        }
        if (guid[0] == '\0') {
            QvLogPrintf(
                "ERROR: ScanDiskAndCreateTopDirsListInRam, could not find associated volume for "
                "path: %s",
                path);
        }
        list->volumeGuids.AddCopy(guid);
    }
}

}  // namespace

TopDirs::TopDirs()
    : numTopDirs(0),
      nextDirToIndex(0),
      numTimesMountPointsVerified(0),
      volumesLeftOut(0),
      millisToProduce(0),
      gmtMillis(0),
      secondsToScanEachDir(nullptr) {}

TopDirs::~TopDirs() {
    free(secondsToScanEachDir);
}

bool TopDirs::AllocateSeconds() {
    free(secondsToScanEachDir);
    secondsToScanEachDir = static_cast<int32_t*>(calloc(kMaxTopDirs, sizeof(int32_t)));
    return secondsToScanEachDir != nullptr;
}

void TopDirs::Reset() {
    numTopDirs = 0;
    nextDirToIndex = 0;
    numTimesMountPointsVerified = 0;
    volumesLeftOut = 0;
    millisToProduce = 0;
    gmtMillis = 0;
    entries.Clear();
    volumeGuids.Clear();
}

bool TopDirs::AddEntry(char kind, const QvString& directory) {
    if (entries.GetCount() >= kMaxTopDirs) {
        if (entries.GetCount() == kMaxTopDirs) {
            QvLogPrintf(
                "ERROR: processId=%u, top directory list is full at %d entries, leaving out: %s",
                QvPlatformCurrentProcessId(), kMaxTopDirs, directory.GetCStr());
        }
        return false;
    }
    QvString* entry = new QvString();
    entry->AppendChar(kind);
    entry->Append(&directory);
    if (!entries.Add(entry)) {
        delete entry;
        return false;
    }
    return true;
}

const char* TopDirs::DirectoryAt(int32_t index) const {
    const QvString* entry = entries.GetAt(index);
    return entry == nullptr || entry->IsEmpty() ? "" : entry->GetCStr() + 1;
}

void TopDirs::ClearEntriesOfVolume(const QvString& guid) {
    QvString gone(&guid);  // the caller's string may be one of ours
    for (int32_t i = 0; i < volumeGuids.GetCount(); ++i) {
        QvString* entryGuid = volumeGuids.GetAt(i);
        if (entryGuid != nullptr && entryGuid->Equals(&gone)) {
            entryGuid->Clear();
            if (entries.GetAt(i) != nullptr) {
                entries.GetAt(i)->Clear();
            }
        }
    }
}

bool ScanDiskAndCreateTopDirsListInRam(TopDirs* list, bool elevated,
                                       const QvVolumeInfo* elevatedVolume) {
    const unsigned pid = QvPlatformCurrentProcessId();
    int64_t start = GetCurrentGmtMillis();
    int32_t verified = list->numTimesMountPointsVerified;
    list->Reset();
    list->numTimesMountPointsVerified = verified;

    QvVolumeInfoList volumes;
    QvInfoManager::GetVolumesSelectedForBackup(&volumes);
    for (int32_t i = 0; i < volumes.count;) {
        QvVolumeInfo* v = volumes.items[i];
        if (v->volumeIsCurrentlyConnected) {
            ++i;
            continue;
        }
        if (IdentityCannotBeRead(*v)) {
            QvLogPrintf(
                "ERROR: processId=%u, the identity of a volume selected for backup could not be "
                "read, leaving the volume out of this pass, its last complete list stays: %s",
                pid, v->mountPointPath->GetCStr());
            list->volumesLeftOut += 1;
        }
        QvLogPrintf(
            "WARNING: ScanDiskAndCreateTopDirsListInRam, volume: %s is not currently attached OR "
            "SOMEBODY REMOVED THE \".qvvol\" dir at the top level of the drive, so removing it "
            "from scan",
            v->mountPointPath->GetCStr());
        volumes.RemoveAt(i);
    }
    if (volumes.count == 0) {
        QvLogPrintf(
            "ERROR: ScanDiskAndCreateTopDirsListInRam processId=%u, no drives selected for "
            "backup, exiting...",
            pid);
        return false;
    }
    QvString line;
    line.Format(
        "ScanDiskAndCreateTopDirsListInRam processId=%u, found %d top level drives selected for "
        "backup, ",
        pid, volumes.count);
    if (elevatedVolume == nullptr) {
        line.Append(" null_MostInterestingVolumeTo_qvScannerIn");
    } else if (elevatedVolume->mountPointPath->IsEmpty()) {
        line.Append(" MostInterestingVolumeTo_qvScannerIn_mountPointPath_is_NULL");
    } else {
        line.Append(" MostInterestingVolumeTo_qvScannerIn_mountPointPath=");
        line.Append(elevatedVolume->mountPointPath);
    }
    QvLog(&line);

    for (int32_t idx = 0; idx < volumes.count; ++idx) {
        AddEntriesOfVolume(list, *volumes.items[idx], idx, pid);
    }
    if (list->entries.GetCount() >= 2) {
        list->entries.Sort(QvStringVector::FromSecondChar);
    }
    if (elevated && elevatedVolume != nullptr) {
        MoveElevatedVolumeFirst(list, *elevatedVolume);
    }
    list->gmtMillis = start;
    list->millisToProduce = GetCurrentGmtMillis() - start;
    list->nextDirToIndex = 0;
    list->numTopDirs = list->entries.GetCount();
    AssignVolumeGuids(list, &volumes);
    return true;
}
