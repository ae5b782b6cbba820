// topdirs.xml: the writer, the reader, and the check that the volumes of the
// list are still mounted.
#include <cstdlib>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvplatformprocess.h"
#include "scan/qvscannerfiles.h"
#include "scan/qvscanstate.h"
#include "scan/qvtopdirs.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"
#include "volumes/qvfilelistformat.h"
#include "volumes/qvvolumeinfo.h"

namespace {

// Turns the top-directory list into topdirs.xml text and back, and empties the entries of volumes
// that are no longer attached. The texts, GUIDs and seconds of the list are parallel by index, and
// an empty GUID marks an entry to pass over, so a dropped volume keeps its places in memory and
// disappears from the file at the next write. A write goes to a temporary file that is then moved
// over the target, so a failed write leaves the last list to resume from. The mount check keeps
// its call count in the list, and so in the file, but the time of its last full run in the scan
// state.
constexpr int kMoveAttempts = 5;
// A write whose moves all fail therefore blocks its caller for about 5 seconds.
constexpr int kMoveSleepMillis = 1000;
constexpr int32_t kReservedBytes = 50011;
// Both limits must hold before a mount check is skipped. With the counter at 21, a call 299,999 ms
// after the last full check is answered at once, while one after 300,000 ms runs.
constexpr int kShortCircuitAfterChecks = 20;
constexpr int64_t kShortCircuitMillis = 300000;
// A shorter vguid in the file is treated like a missing one and looked up again.
constexpr int kShortestUsableGuid = 5;

void AppendNumberAttribute(QvString* text, const char* name, int64_t value) {
    QvString number;
    number.SetInt64(value);
    AppendXmlAttribute(text, name, number.GetCStr());
}

// An index past the end of either vector gives null, so an entry whose GUID was not appended yet
// counts as unusable too.
bool EntryIsUsable(const TopDirs& list, int32_t i) {
    const QvString* entry = list.entries.GetAt(i);
    const QvString* guid = list.volumeGuids.GetAt(i);
    return entry != nullptr && guid != nullptr && !entry->IsEmpty() && !guid->IsEmpty();
}

// The next index among the written elements: entries before it that will
// not be written do not count.
int32_t WrittenNextIndex(const TopDirs& list) {
    int32_t count = list.entries.GetCount();
    // An index at or past the end means that all directories were handled, so the next pass begins
    // at the first.
    if (count == 0 || list.nextDirToIndex >= count) {
        return 0;
    }
    // With nextDirToIndex 6 and empty GUIDs at 1 and 4, n ends at 4. With nextDirToIndex 4 it ends
    // at 3, which is the element of entry 5: a skipped resume entry leads on to the next usable
    // one.
    int32_t n = list.nextDirToIndex;
    for (int32_t i = 0; i < list.nextDirToIndex && i < count; ++i) {
        // Dropping a volume empties text and GUID together, so the GUID is enough to recognise its
        // entries.
        const QvString* guid = list.volumeGuids.GetAt(i);
        if (guid == nullptr || guid->IsEmpty()) {
            --n;
        }
    }
    // The loop takes off at most one per index passed, so n is negative only when nextDirToIndex
    // already was.
    if (n < 0) {
        QvLogPrintf(
            "WARNING: WriteTopDirsXmlFile, processId=%u theNextDirToIndex was going to be written "
            "out neg: %d",
            QvPlatformCurrentProcessId(), n);
        return 0;
    }
    return n;
}

// The attribute's value when the text holds it; logs the error line with
// the path otherwise.
bool ReadAttribute(const QvString& text, const char* name, const char* missingLine,
                   const char* path, QvString* value) {
    // On false the caller leaves its field alone, which keeps the 0 that Reset put there. The
    // stats values are searched in the text of the whole file, not in a cut-out stats element.
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), name, value)) {
        return true;
    }
    QvLogPrintf("%s%s", missingLine, path);
    return false;
}

}  // namespace

void DropVolumeFromTopDirs(TopDirs* list, const QvString& guid, const QvString& directory) {
    QvString working;
    // The name is built before the entries are emptied, because guid may refer to a string inside
    // the list that the clearing would blank.
    QvUiUtil::GetPerVolumeFileListName(guid.GetCStr(), &directory, &working);
    working.Append(qvfilelist::kWorkingSuffix);
    list->ClearEntriesOfVolume(guid);
    // The result is not passed on: the volume is out of the pass whether or not its working list
    // could be deleted.
    QvBestEffort(QvFile::DeleteFile(&working), "clean-up of a working list nobody swaps in");
}

bool WriteTopDirsXmlFile(const char* path, const TopDirs& list) {
    QvString text;
    text.EnsureCapacity(kReservedBytes);
    text.Append("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<stats");
    // Counts skipped entries as well, so it can exceed the number of dir elements; the reader does
    // not use it.
    AppendNumberAttribute(&text, "numtopdirs", list.entries.GetCount());
    AppendNumberAttribute(&text, "num_times_mount_points_verified",
                          list.numTimesMountPointsVerified);
    AppendNumberAttribute(&text, "millis_to_produce", list.millisToProduce);
    AppendNumberAttribute(&text, "next_to_index", WrittenNextIndex(list));
    QvString value;
    // Written as 16 hex digits, unlike the decimal millis_to_produce, and read back as hex:
    // 0x18df4dc5d38 becomes 0000018df4dc5d38. A change of base here has to be made in the reader
    // too.
    value.SetHex64ZeroPadded(list.gmtMillis, 16);
    AppendXmlAttribute(&text, "gmt_millis", value.GetCStr());
    // For human readers of the file; the time is restored from gmt_millis alone.
    GmtMillisToDateTimeStr(&value, list.gmtMillis);
    AppendXmlAttribute(&text, "gmt_datetime", value.GetCStr());
    text.Append(" />\n");
    int32_t written = 0;
    for (int32_t i = 0; i < list.entries.GetCount(); ++i) {
        // The same test decides what WrittenNextIndex has to discount; if one of them changes, the
        // resume index can point at another directory.
        if (!EntryIsUsable(list, i)) {
            continue;
        }
        text.Append("<dir");
        // Numbers the elements without gaps, while i stays the index into the list, so the GUID,
        // seconds and path below belong to the same entry.
        AppendNumberAttribute(&text, "num", written++);
        AppendXmlAttribute(&text, "vguid", list.volumeGuids.GetAt(i)->GetCStr());
        AppendNumberAttribute(&text, "secs_to_scan",
                              list.secondsToScanEachDir != nullptr && i < kMaxTopDirs
                                  ? list.secondsToScanEachDir[i]
                                  : 0);
        // Folder names may hold characters such as & that would break the attribute, so the text
        // is escaped first. It includes the kind character, as in "2E:\Docs\".
        QvFile::XmlEscape(list.entries.GetAt(i)->GetCStr(), &value);
        AppendXmlAttribute(&text, "path", value.GetCStr());
        text.Append(" />\n");
    }
    text.Append("</contents>\n");

    QvString temporary(path);
    temporary.Append(".tmp");
    // Nothing has touched the target up to here, so giving up keeps the earlier list whole.
    if (!QvFile::WriteQvStringToFile(temporary.GetCStr(), &text)) {
        QvLogPrintf("ERROR: WriteTopDirsXmlFile could not write out file: %s", temporary.GetCStr());
        return false;
    }
    QvString target(path);
    for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
        // A reader of the target meets either the old list or the new one, not a half-written
        // file. A failed attempt leaves the temporary in place for the next try.
        if (QvFile::AtomicMove(&temporary, &target)) {
            return true;
        }
        QvLogPrintf("ERROR: WriteTopDirsXmlFile could not write AtomicMove file: %s",
                    temporary.GetCStr());
        QvSleep(kMoveSleepMillis);
    }
    // The list on disk is still the one before: the caller must not go on
    // as if this one were in place.
    QvLogPrintf("ERROR: WriteTopDirsXmlFile gave up moving %s over %s", temporary.GetCStr(),
                path);
    QvBestEffort(QvFile::DeleteFile(&temporary), "clean-up of our temporary");
    return false;
}

bool ReadTopDirsXmlFile(const char* path, TopDirs* list) {
    const unsigned pid = QvPlatformCurrentProcessId();
    // Comes before the file is looked at, so after a failed read the list is empty and holds
    // nothing of its earlier content.
    list->Reset();
    if (!QvFile::FileExists(path)) {
        QvLogPrintf("ERROR: ReadTopDirsXmlFile - file does not exist: %s", path);
        return false;
    }
    QvString text;
    if (!QvFile::ReadFileIntoQvString(path, &text)) {
        QvLogPrintf("ERROR: ReadTopDirsXmlFile - file exists but could not be read: %s", path);
        return false;
    }
    QvString value;
    // A missing stats attribute does not fail the read; its field stays 0 and the rest of the list
    // can still be used.
    if (ReadAttribute(text, "millis_to_produce",
                      "ERROR: ReadTopDirsXmlFile - no attr millis_to_produce in:", path, &value)) {
        list->millisToProduce = value.ToInt64(0);
    }
    if (ReadAttribute(text, "gmt_millis",
                      "ERROR: ReadTopDirsXmlFile - no attr gmt_millis in:", path, &value)) {
        list->gmtMillis = value.HexToInt64(0);
    }
    if (ReadAttribute(text, "next_to_index",
                      "ERROR: ReadTopDirsXmlFile - no attr next_to_index in:", path, &value)) {
        list->nextDirToIndex = value.ToInt(0);
    }
    if (ReadAttribute(text, "num_times_mount_points_verified",
                      "ERROR: ReadTopDirsXmlFile - no attr num_times_mount_points_ver:", path,
                      &value)) {
        list->numTimesMountPointsVerified = value.ToInt(0);
    }
    // The value serves as an index into the list, where a negative one would lie before the first
    // entry.
    if (list->nextDirToIndex < 0) {
        QvLogPrintf(
            "WARNING: ReadTopDirsXmlFile, processId=%u stat_nextDirToIndex was read out neg, "
            "fixed to zero: %d",
            pid, list->nextDirToIndex);
        list->nextDirToIndex = 0;
    }

    QvStringVector dirs;
    // Finding no dir element is logged but still counts as a successful read, so the caller gets
    // true with an empty list.
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&text, "dir", &dirs)) {
        QvLogPrintf("ERROR: ReadTopDirsXmlFile - could not find any \"<dir \" in:%s", path);
    }
    list->numTopDirs = dirs.GetCount();
    // Filled at the first entry that lacks a GUID and then reused, so a complete file costs no
    // query of the selected volumes.
    QvVolumeInfoList selected;
    bool haveSelected = false;
    for (int32_t i = 0; i < dirs.GetCount(); ++i) {
        const char* element = dirs.GetAt(i)->GetCStr();
        QvString entry;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "path", &entry)) {
            QvLogPrintf("ERROR: ReadTopDirsXmlFile - no attr path in: %s", path);
            continue;
        }
        // Taken before the entry is added, so it is the entry's own place. An element without a
        // path leaves no gap, and this index can then be lower than i.
        int32_t index = list->entries.GetCount();
        // The seconds array has kMaxTopDirs places, so a further entry would be stored beyond its
        // end.
        if (index >= kMaxTopDirs) {
            QvLogPrintf("ERROR: ReadTopDirsXmlFile - more than %d dirs in: %s", kMaxTopDirs, path);
            break;
        }
        list->entries.AddCopy(entry.GetCStr());
        QvString guid;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "vguid", &guid) ||
            guid.GetLength() < kShortestUsableGuid) {
            QvLogPrintf("WARNING: ReadTopDirsXmlFile - no attr vguid in: %s", path);
            if (!haveSelected) {
                QvInfoManager::GetVolumesSelectedForBackup(&selected);
                haveSelected = true;
            }
            // The attribute may have held a text that was too short; it must not remain when no
            // volume matches.
            guid.Clear();
            const char* directory = list->DirectoryAt(index);
            for (int32_t v = 0; v < selected.count; ++v) {
                if (QvString(directory).StartsWithNoCase(selected.items[v]->mountPointPath)) {
                    guid.Set(selected.items[v]->volumeGuid);
                    break;
                }
            }
            if (guid.IsEmpty()) {
                QvLogPrintf(
                    "ERROR: ReadDiskAndCreateTopDirsListInRam, could not find associated volume "
                    "for path: %s",
                    directory);
            }
        }
        // Appended even when empty, so that the GUIDs stay parallel to the entries; the empty one
        // makes the writer and the mount check pass over the entry.
        list->volumeGuids.AddCopy(guid.GetCStr());
        // Stored even when the attribute is missing, because Reset keeps the array and an old
        // value could still be there.
        int32_t seconds = 0;
        if (QvFile::GetUniqueStrAttrFromXmlSnippet(element, "secs_to_scan", &value)) {
            seconds = value.ToInt(0);
        } else {
            QvLogPrintf("ERROR: ReadTopDirsXmlFile - no secs_to_scan in: %s", path);
        }
        if (list->secondsToScanEachDir != nullptr) {
            list->secondsToScanEachDir[index] = seconds;
        }
    }
    return true;
}

bool VerifyMountPointsAndCorrectTopDirs(QvScanState& state, TopDirs* list, const char* trigger) {
    const unsigned pid = QvPlatformCurrentProcessId();
    if (state.bufferingIsTurnedOff) {
        QvLogPrintf(
            "Entering VerifyMountPointsAndCorrectTopDirs processId=%u optTriggerDir=%s, "
            "numTopDirs=%d",
            pid, trigger != nullptr ? trigger : "NULL", list->volumeGuids.GetCount());
    }
    // Counts before it is known whether the check will run. Calls that end because of their
    // trigger stay counted; those cut short by the five-minute rule are taken off again.
    list->numTimesMountPointsVerified += 1;
    if (trigger != nullptr) {
        bool found = false;
        for (int32_t i = 0; i < list->entries.GetCount() && !found; ++i) {
            const QvString* entry = list->entries.GetAt(i);
            const QvString* guid = list->volumeGuids.GetAt(i);
            if (entry == nullptr || guid == nullptr) {
                QvLogPrintf(
                    "ERROR: VerifyMountPointsAndCorrectTopDirs processId=%u currentVolGuidLength "
                    "is NULL, or currentTopDirLength is NULL, optTriggerDir=%s, i=%d",
                    pid, trigger, i);
                continue;
            }
            if (entry->IsEmpty() || guid->IsEmpty()) {
                if (state.bufferingIsTurnedOff) {
                    QvLogPrintf(
                        "VerifyMountPointsAndCorrectTopDirs processId=%u currentVolGuidLength is "
                        "zero, or currentTopDirLength is zero, optTriggerDir=%s, i=%d",
                        pid, trigger, i);
                }
                continue;
            }
            // The trigger has to begin with the directory, case-sensitively. "E:\Docs" does not
            // begin with the entry "E:\Docs\", but it does with the root entry "E:\".
            found = QvString(trigger).StartsWith(list->DirectoryAt(i));
        }
        // A folder outside the list says nothing about the listed volumes, so the drives are not
        // queried for it.
        if (!found) {
            QvLogPrintf(
                "VerifyMountPointsAndCorrectTopDirs processId=%u did not find triggerDir in "
                "topDirs so short circuit: %s",
                pid, trigger);
            return true;
        }
    }
    int64_t now = GetCurrentGmtMillis();
    int64_t sinceLastFull = now - state.lastFullMountCheckGmtMillis;
    // After the clock was set back the difference is negative. Its size is used instead, so a step
    // back of one hour counts as 3,600,000 ms and the check runs, rather than being skipped until
    // the clock has caught up.
    if (sinceLastFull < 0) {
        sinceLastFull = -sinceLastFull;
    }
    if (list->numTimesMountPointsVerified > kShortCircuitAfterChecks &&
        sinceLastFull < kShortCircuitMillis) {
        QvLogPrintf(
            "WARNING: VerifyMountPointsAndCorrectTopDirs - called %d times and within 5 min so "
            "returning TRUE without running: %s",
            list->numTimesMountPointsVerified, trigger != nullptr ? trigger : "");
        // Keeps the counter at the number it had before this call, so a burst of skipped calls
        // does not drive it up.
        list->numTimesMountPointsVerified -= 1;
        return true;
    }
    // Set before the query, so an attempt that fails below also starts a new five-minute span.
    state.lastFullMountCheckGmtMillis = now;

    QvVolumeInfoList attached;
    // Without a list of attached volumes nothing can be called missing, so the entries stay and
    // the answer is the same as for no change.
    if (!QvFile::QueryAllAttachedVolumesForVolumeInfo(&attached)) {
        QvLog(
            "ERROR: VerifyMountPointsAndCorrectTopDirs - "
            "QvFile::QueryAllAttachedVolumesForVolumeInfo failed");
        return true;
    }
    bool unchanged = true;
    for (int32_t i = 0; i < list->entries.GetCount(); ++i) {
        if (!EntryIsUsable(*list, i)) {
            continue;
        }
        const QvString* guid = list->volumeGuids.GetAt(i);
        // A copy, because dropping the volume empties the entry's text while the directory is
        // still needed for the name of the working list.
        QvString directory(list->DirectoryAt(i));
        bool mounted = false;
        for (int32_t v = 0; v < attached.count && !mounted; ++v) {
            const QvVolumeInfo* volume = attached.items[v];
            // The GUID alone is not enough: a volume that moved from F: to H: no longer holds the
            // paths listed under "F:\", so those entries count as missing.
            mounted = guid->Equals(volume->volumeGuid) &&
                      directory.StartsWith(volume->mountPointPath) &&
                      QvStrcmp(volume->typeOfVolumeTwoCharCode, "gm") == 0;
        }
        if (mounted) {
            continue;
        }
        unchanged = false;
        QvLogPrintf("VerifyMountPointsAndCorrectTopDirs - Missing volume of dir=%s, vGuid=%s",
                    directory.GetCStr(), guid->GetCStr());
        QvString gone(guid);
        // Empties all entries of the volume at once. The later ones then fail EntryIsUsable above,
        // so a volume with many folders is logged and its working list deleted a single time.
        DropVolumeFromTopDirs(list, gone, directory);
    }
    return unchanged;
}
