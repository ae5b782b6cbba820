// The volume selection and blocked-network writers of the settings file.
#include <strings.h>

#include <cstring>
#include <string>
#include <utility>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvsettingsrewrite.h"
#include "qvsettingswriters.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "volumes/qvvolumeinfo.h"

namespace {

// Turns the user's choice of volumes and of blocked networks into edits of the settings file's
// text. A volume choice is filtered to this computer's selected volumes, rid of cloned identities
// and duplicates, and compared with the selection in the settings record; it is written only if
// something differs. Both setters splice their block into the text they have read, which leaves
// the surrounding bytes alone, and update the shared settings record only after the file has been
// replaced. A failed write therefore leaves the record's contents as they were.
constexpr char kSelect[] = "QvInfoManager::SetVolumesSelectedForBackup";
constexpr char kSelectSignature[] =
    "void __cdecl QvInfoManager::SetVolumesSelectedForBackup(const QvVolumeInfoList *)";
constexpr char kBlock[] = "QvInfoManager::SetBlockedNetworkList";
// Polls of one second each, so a volume gets at most about 15 seconds to receive its identity.
constexpr int kIdentityWaits = 15;

// A macro and not a function, so that __LINE__ is the line of the caller.
#define SELECT_LOG(level, ...) \
    QvLogWithLevel(level, "qvinfomanager", __LINE__, kSelectSignature, __VA_ARGS__)

// The pointer belongs to the record's own string: use it before the record is changed or removed
// from its list.
const char* Mount(const QvVolumeInfo* volume) {
    return volume->mountPointPath->GetCStr();
}
// Case does not matter in a mount path, so "D:\" and "d:\" are one place.
bool SameMount(const QvVolumeInfo* a, const QvVolumeInfo* b) {
    return strcasecmp(Mount(a), Mount(b)) == 0;
}
bool IsSystemMount(const QvVolumeInfo* volume) {
    return strcasecmp(Mount(volume), "/") == 0 || strcasecmp(Mount(volume), "C:\\") == 0;
}

// The sort hands over pointers to list slots, and each slot holds a record pointer, hence the
// double indirection.
int CompareByGuid(const void* a, const void* b) {
    const QvVolumeInfo* left = *static_cast<QvVolumeInfo* const*>(a);
    const QvVolumeInfo* right = *static_cast<QvVolumeInfo* const*>(b);
    return strcasecmp(left->volumeGuid, right->volumeGuid);
}

// The target is emptied first, so the two lists must not be the same object. A record that cannot
// be allocated is left out.
void CopyInto(const QvVolumeInfoList& from, QvVolumeInfoList* to) {
    to->Reset();
    for (int32_t i = 0; i < from.GetCount(); ++i) {
        QvVolumeInfo* copy = to->AddNew();
        if (copy != nullptr) {
            copy->Clear();
            from.GetAt(i)->CopyTo(copy);
        }
    }
}

// Gives the copy of the system volume's identity a new one, directly or
// through the service; the record it ends with (empty when no identity came
// within the wait) replaces the clone's.
void ReplaceClone(QvVolumeInfoList* selection, int32_t clone) {
    // This pointer is into the list and dies with RemoveAt below; whatever is needed from the old
    // record has to be taken before that.
    QvVolumeInfo* old = selection->GetAt(clone);
    QvVolumeInfo result;
    result.Clear();
    QvLogPrintf("About to register a drive at the mountpoint: %s", Mount(old));
    // The direct way is tried first; only when it fails is the assignment handed to another
    // process, whose result can be seen only by reading the volume again.
    bool found = QvUiUtil::QvVolumesXml_AssignNewQvVolumeGuidToVolume(Mount(old));
    if (!found) {
        QvLog("Attempting to assign VGUID asynchronously");
        QvUiUtil::QvVolumesXml_SpawnAsyncQvscannerAsRootToAssignVolumeGuid(Mount(old));
        QvVolumeInfo probe;
        // Each round sleeps before it looks, since the assignment has only just been started.
        for (int attempt = 0; attempt < kIdentityWaits && !found; ++attempt) {
            QvSleep(1000);
            QvLog("Attempting to get info about attached volume");
            probe.Clear();
            if (QvFile::GetInfoAboutAttachedVolume(Mount(old), &probe)) {
                QvLog("Successfully got info about volume");
                // Reading the volume can succeed before the identity is there, so an empty one
                // means another round.
                found = probe.volumeGuid[0] != '\0';
                if (!found) {
                    QvLog("Could not find a valid VGUID. Trying again...");
                }
            }
        }
        if (found) {
            QvLogPrintf("The following VGUID was found:%s", probe.volumeGuid);
        }
    }
    if (found) {
        // Read afresh whichever way the identity came, so that the new record describes the volume
        // as it is now. If this fails, the result stays empty.
        if (QvFile::GetInfoAboutAttachedVolume(Mount(old), &result)) {
            // The user's choice is carried over from the old record by hand.
            result.volumeIsSelectedForBackup = old->volumeIsSelectedForBackup;
        } else {
            QvLog("ERROR: GetVolInfo 1436");
        }
    }
    selection->RemoveAt(clone);
    // The replacement goes to the end of the list, which breaks the mount order; the caller sorts
    // again before it compares and writes.
    QvVolumeInfo* added = selection->AddNew();
    if (added != nullptr) {
        added->Clear();
        result.CopyTo(added);
    }
}

// Removes one record of each pair the test finds equal, by the connected
// rule, until none is left; true when it removed any.
template <typename Equal, typename Describe>
bool RemoveDuplicates(QvVolumeInfoList* selection, Equal equal, const char* const labels[3],
                      Describe describe) {
    // Each removal shifts the indices, so the scan starts over from the first pair after it. Every
    // further round has removed a record, which bounds the loop; a round without a removal ends
    // it.
    bool removedAny = false;
    for (bool removed = true; removed;) {
        removed = false;
        for (int32_t e = 0; e < selection->GetCount() && !removed; ++e) {
            for (int32_t l = e + 1; l < selection->GetCount() && !removed; ++l) {
                const QvVolumeInfo* earlier = selection->GetAt(e);
                const QvVolumeInfo* later = selection->GetAt(l);
                if (!equal(earlier, later)) {
                    continue;
                }
                const bool eOn = earlier->volumeIsCurrentlyConnected;
                const bool lOn = later->volumeIsCurrentlyConnected;
                // Row 0: only the earlier is connected. Row 1: only the later is. Row 2: both or
                // neither. The earlier record goes in row 1, the later one in the other two. With
                // "D:\" offline before "d:\" online, row 1 applies and "D:\" goes.
                const int row = (eOn && !lOn) ? 0 : (!eOn && lOn) ? 1 : 2;
                const int32_t gone = row == 1 ? e : l;
                // The text is composed before RemoveAt, while both records still exist.
                QvLogPrintf("ERROR: %s %s%s", kSelect, labels[row],
                            describe(selection->GetAt(gone), row == 1 ? later : earlier,
                                     earlier, later)
                                .c_str());
                selection->RemoveAt(gone);
                removed = removedAny = true;
            }
        }
    }
    return removedAny;
}

// Compares position by position, so both lists must have been sorted the same way. Only identity
// and mount path count; a mount path that differs just in case is no difference.
bool SelectionsDiffer(const QvVolumeInfoList& current, const QvVolumeInfoList& future) {
    if (current.GetCount() != future.GetCount()) {
        QvLogPrintf("Volume lists are different lengths, origLen=%d, futureLength=%d",
                    current.GetCount(), future.GetCount());
        return true;
    }
    QvLog("Volume lists are the same length but checking differences");
    for (int32_t i = 0; i < future.GetCount(); ++i) {
        const QvVolumeInfo* a = future.GetAt(i);
        const QvVolumeInfo* b = current.GetAt(i);
        QvLogPrintf("Comparing VGUID:%s MountPoint: %s with %s MountPoint: %s", a->volumeGuid,
                    Mount(a), b->volumeGuid, Mount(b));
        if (strcmp(a->volumeGuid, b->volumeGuid) != 0 || !SameMount(a, b)) {
            QvLog("Found a difference in qvVolume lists");
            return true;
        }
    }
    return false;
}

// Replaces the watched mount points and the drive block; false (logged) when
// the file lacks one of them or cannot be replaced.
bool WriteSelection(const QvVolumeInfoList& selection, const QvString& myHguid) {
    // The edits are made on a copy of the text in memory, and the file is replaced only when both
    // the attribute and the block have been found.
    constexpr char kSetter[] = "SetVolumesSelectedForBackup";
    const char* path = QvInfoManager::GetQvInfoXmlPath().GetCStr();
    std::string text;
    if (!ReadSettingsText(&text)) {
        QvLogPrintf("ERROR: %s, could not read file: %s", kSetter, path);
        return false;
    }
    std::string mounts;
    std::string block = "<hard_drives_to_backup>\n";
    for (int32_t i = 0; i < selection.GetCount(); ++i) {
        const QvVolumeInfo* volume = selection.GetAt(i);
        // A record that fails this test or the next is left out of both the mount list and the
        // block, and the rest are still written.
        if (volume->volumeGuid[0] == '\0') {
            QvLog("ERROR: tried to add a selected volume that has no qvVolumeGuid");
            continue;
        }
        if (!myHguid.Equals(volume->associatedHostGuid)) {
            QvLog("ERROR: tried to add a selected volume with associatedHostWrong");
            continue;
        }
        // The comma goes before each path but the first: "C:\" and "D:\" give "C:\,D:\".
        mounts += (mounts.empty() ? "" : ",") + std::string(Mount(volume));
        block += "    " +
                 ComposeElement("qvvolume", {{"qvVolumeGuid", volume->volumeGuid},
                                             {"mountPointPath", Mount(volume)}}) +
                 "\n";
    }
    // No line break at the end: the replaced span stops at the closing tag, and the break that
    // follows it in the file stays.
    block += "</hard_drives_to_backup>";

    const char* missing = nullptr;
    // The trailing space keeps a longer element name that begins the same from matching.
    const size_t element = text.find("<mountpoints ");
    const size_t elementEnd =
        element == std::string::npos ? std::string::npos : text.find("/>", element);
    // This search is not limited to the element, so a hit beyond its end belongs to something else
    // and is refused below.
    const size_t opening = elementEnd == std::string::npos
                               ? std::string::npos
                               : text.find("mountpoints_to_watch=\"", element);
    // 22 is the length of the attribute name with its equals sign and opening quote. If nothing
    // was found the sum is meaningless, but then it is not used.
    const size_t valueStart = opening + 22;
    const size_t valueEnd = (opening == std::string::npos || opening > elementEnd)
                                ? std::string::npos
                                : text.find('"', valueStart);
    // The tests follow the order of the searches, so the message names the first piece that is
    // missing and not a consequence of it.
    if (element == std::string::npos) {
        missing = "could not find <mountpoints in: ";
    } else if (elementEnd == std::string::npos) {
        missing = "could not find end of <mountpoints snippet in: ";
    } else if (opening == std::string::npos || opening > elementEnd) {
        missing = "could not find start of mountpoints_to_watch in: ";
    } else if (valueEnd == std::string::npos || valueEnd > elementEnd) {
        missing = "could not find end mountpoints_to_watch snippet in: ";
    }
    if (missing == nullptr) {
        // The joined list is escaped here because it goes straight into an attribute value.
        text.replace(valueStart, valueEnd - valueStart, XmlEscapeStdString(mounts));
        // Searched only now, because the replacement above may have changed the length of the text
        // and moved the block.
        const size_t drives = text.find("<hard_drives_to_backup>");
        const size_t drivesEnd = drives == std::string::npos
                                     ? std::string::npos
                                     : text.find("</hard_drives_to_backup>", drives);
        if (drives == std::string::npos) {
            missing = "could not find <hard_drives_to_backup> in: ";
        } else if (drivesEnd == std::string::npos) {
            missing = "could not find end </hard_drives_to_backup> in: ";
        } else {
            // 24 is the length of the closing tag, so that the old tag is replaced along with the
            // block.
            text.replace(drives, drivesEnd + 24 - drives, block);
        }
    }
    // The mount list may already be changed in memory at this point; leaving without a write keeps
    // the file as it was.
    if (missing != nullptr) {
        QvLogPrintf("ERROR: %s, %s%s", kSetter, missing, path);
        return false;
    }
    return WriteSettingsText(kSetter, text, kSingleMove) == QvWriteOutcome::kMoved;
}

}  // namespace

// Returns true when the selection is stored or was already the same, false when nothing valid
// remains of a differing choice or the file could not be written. The input list is not altered:
// the work is done on copies.
bool SetVolumesSelectedForBackup(const QvVolumeInfoList* input) {
    // Both caches are dropped first, so that the volumes are checked against the host identity as
    // it is now.
    QvUiUtil::FreeCachedInstallInfo();
    QvInfoManager::FreeCachedHguid();
    QvString myHguid;
    QvInfoManager::GetHguid(&myHguid);
    // A null list counts as an empty one.
    const int32_t inputCount = input == nullptr ? 0 : input->GetCount();
    SELECT_LOG(0, "myHguid = %s", myHguid.GetCStr());
    SELECT_LOG(0, "Checking %d volumes", inputCount);

    QvVolumeInfoList future;
    for (int32_t i = 0; i < inputCount; ++i) {
        const QvVolumeInfo* volume = input->GetAt(i);
        SELECT_LOG(0,
                   "Checking volume %d: mountPointPath \"%s\", qvVolumeGuid  \"%s\", "
                   "qvAssociatedWithHostGuid  \"%s\"",
                   i, Mount(volume), volume->volumeGuid, volume->associatedHostGuid);
        // Dropped without a message, as not being selected is no error; a selected volume that is
        // dropped below is logged.
        if (!volume->volumeIsSelectedForBackup) {
            continue;
        }
        if (volume->volumeGuid[0] == '\0') {
            SELECT_LOG(-3, "Passed in a volume selected for backup with no qvVolGuid: %s",
                       Mount(volume));
        } else if (volume->mountPointPath->IsEmpty()) {
            SELECT_LOG(-3, "Passed in a volume selected for backup with no mountPath: %s",
                       volume->volumeGuid);
        } else if (!myHguid.Equals(volume->associatedHostGuid)) {
            SELECT_LOG(-2,
                       "Passed in a volume sel for backup bad hostGuidAssociation: %s\n    "
                       "myHguid (%s) != srcVolInfoPtr->qvVolumeGuid (%s)\n    This is okay in "
                       "cases such as a volume having been deselected for backup.",
                       volume->volumeGuid, myHguid.GetCStr(), volume->volumeGuid);
        } else {
            QvVolumeInfo* copy = future.AddNew();
            if (copy != nullptr) {
                copy->Clear();
                volume->CopyTo(copy);
            }
        }
    }
    // A reference to the live settings record: the sorts below reorder the record's own list.
    QvVolumeInfoList& current = QvInfoManager::GetSettings().selectedVolumes;
    SortVolumeInfoList(&future, CompareVolumeInfoByMountPoint);
    SortVolumeInfoList(&current, CompareVolumeInfoByMountPoint);

    // A volume carrying a copy of the system volume's identity.
    bool changed = false;
    // Index of the copy, or -1 for none. Were several pairs to match, the last one found would be
    // used.
    int32_t clone = -1;
    for (int32_t a = 0; a < future.GetCount(); ++a) {
        for (int32_t b = a + 1; b < future.GetCount(); ++b) {
            const QvVolumeInfo* first = future.GetAt(a);
            const QvVolumeInfo* second = future.GetAt(b);
            if (strcmp(first->volumeGuid, second->volumeGuid) == 0 && !SameMount(first, second) &&
                (IsSystemMount(first) || IsSystemMount(second))) {
                // The system volume keeps its identity, and the other one of the pair gets a new
                // one.
                clone = IsSystemMount(first) ? b : a;
            }
        }
    }
    // Has to come before the identity duplicates are removed, or the copied volume would be
    // dropped from the selection instead of getting its own identity.
    if (clone >= 0) {
        changed = true;
        ReplaceClone(&future, clone);
    }

    // In the order of the rows in RemoveDuplicates: only the earlier connected, only the later,
    // both alike.
    static const char* const kPathLabels[3] = {"(A) ", "(B) ", "(C) "};
    // The |= does not short-circuit, so both passes run whatever was changed before.
    changed |= RemoveDuplicates(
        &future, SameMount, kPathLabels,
        [](const QvVolumeInfo* gone, const QvVolumeInfo* kept, const QvVolumeInfo*,
           const QvVolumeInfo*) {
            return std::string("FromQvInfoXmlFile - removing dup PATH qvVolGuid=") +
                   gone->volumeGuid + ", mountPoint=" + Mount(gone) +
                   ", it was a duplicate PATH to qvVolumeGuid=" + kept->volumeGuid;
        });
    static const char* const kGuidLabels[3] = {"(AA) ", "(BB)", "(CC)"};
    changed |= RemoveDuplicates(
        &future,
        [](const QvVolumeInfo* a, const QvVolumeInfo* b) {
            return strcmp(a->volumeGuid, b->volumeGuid) == 0;
        },
        kGuidLabels,
        [](const QvVolumeInfo*, const QvVolumeInfo*, const QvVolumeInfo* earlier,
           const QvVolumeInfo* later) {
            return std::string("FromQvInfoXmlFile - removing dup QVVOLUMEGUID qvVolGuid=") +
                   later->volumeGuid + ", mountPoint=" + Mount(later) +
                   ", it was a duplicate QVVOLUMEGUID to mountPath=" + Mount(earlier);
        });

    // SelectionsDiffer compares by position, so both lists need the same order.
    SortVolumeInfoList(&future, CompareByGuid);
    SortVolumeInfoList(&current, CompareByGuid);
    // A list that had to be cleaned is written even if the result equals the current selection.
    if (!SelectionsDiffer(current, future) && !changed) {
        QvLogPrintf("%s - no differences found, returning without doing anything", kSelect);
        return true;
    }
    // Comes after the comparison, so an empty choice against an empty selection counts as no
    // change and returns true.
    if (future.GetCount() == 0) {
        QvLogPrintf("ERROR - %s - zero volumes selected, returning without doing anything",
                    kSelect);
        return false;
    }
    QvLogPrintf("%s - setting to list of len=%d", kSelect, future.GetCount());
    for (int32_t i = 0; i < future.GetCount(); ++i) {
        QvLogPrintf("vol %d, qvVolGuid=%s, mountPoint=%s", i, future.GetAt(i)->volumeGuid,
                    Mount(future.GetAt(i)));
    }
    // WriteSelection writes in list order, and the file is kept in mount-path order.
    SortVolumeInfoList(&future, CompareVolumeInfoByMountPoint);
    SortVolumeInfoList(&current, CompareVolumeInfoByMountPoint);
    // Only here, once a write is certain to be tried, so that a call without changes leaves no
    // side copy.
    CopyQvInfoXmlAside();
    if (!WriteSelection(future, myHguid)) {
        return false;
    }
    // Only after the file holds the selection. The record's list is then left in identity order.
    CopyInto(future, &current);
    SortVolumeInfoList(&current, CompareByGuid);
    return true;
}

// The lists are parallel: name i belongs to address i. Two empty lists are valid and write an
// empty block.
bool SetBlockedNetworkList(const QvStringVector* names, const QvStringVector* macAddresses) {
    if (names == nullptr) {
        QvLogPrintf("ERROR: %s - blockedNetworkNamesIn was NULL, failing.", kBlock);
        return false;
    }
    if (macAddresses == nullptr) {
        QvLogPrintf("ERROR: %s - blockedNetworkMacAddrsIn was NULL, failing.", kBlock);
        return false;
    }
    // Checked before anything is touched, since unequal lengths would leave a name or an address
    // without its partner.
    if (names->GetCount() != macAddresses->GetCount()) {
        QvLogPrintf(
            "ERROR: %s - blockedNetworkNamesIn and blockedNetworkMacAddrsIn were different "
            "lengths, failing.",
            kBlock);
        return false;
    }
    CopyQvInfoXmlAside();
    // The cleaned lists reach the settings record only once the file holds
    // them: a list the service never sees is not shown as in force.
    QvStringVector cleanNames;
    QvStringVector cleanMacs;
    std::string block = "<network_block_list>\n";
    for (int32_t i = 0; i < names->GetCount(); ++i) {
        // The cleaning changes local strings, not the caller's lists.
        QvString name(names->GetAt(i));
        QvString mac(macAddresses->GetAt(i));
        if (QvUtil::ReplaceUnsafeCharsWithUnderscore(&name)) {
            QvLogPrintf(
                "WARNING: %s - the \"clean\" step had to change a name character", kBlock);
        }
        if (QvUtil::ReplaceUnsafeCharsWithUnderscore(&mac)) {
            QvLogPrintf(
                "WARNING: %s - the \"clean\" step had to change a MacAddr character", kBlock);
        }
        cleanNames.AddCopy(name.GetCStr());
        cleanMacs.AddCopy(mac.GetCStr());
        // Built from the cleaned strings, so the file and the settings record end up with the same
        // values.
        block += "    " +
                 ComposeElement("qvblocked_network", {{"blocked_network_mac_addr", mac.GetCStr()},
                                                      {"blocked_network_name", name.GetCStr()}}) +
                 "\n";
    }
    block += "</network_block_list>";

    const char* path = QvInfoManager::GetQvInfoXmlPath().GetCStr();
    std::string text;
    if (!ReadSettingsText(&text)) {
        QvLogPrintf("ERROR: %s, could not read file: %s", kBlock, path);
        return false;
    }
    // The block may be absent. An empty one is then put in front of <do_backup, so that the
    // replacement below works the same in both cases.
    size_t start = text.find("<network_block_list>");
    if (start == std::string::npos) {
        QvLogPrintf(
            "WARNING: %s, could not find <network_block_list> in: %s, so we are inserting it.",
            kBlock, path);
        const size_t doBackup = text.find("<do_backup ");
        if (doBackup == std::string::npos) {
            QvLogPrintf("ERROR: %s, could not find <do_backup tag in: %s, so we have to bail out",
                        kBlock, path);
            return false;
        }
        text.insert(doBackup, "<network_block_list>\n</network_block_list>\n\n");
        start = text.find("<network_block_list>");
    }
    // Searched from the opening tag on, so that the end always lies behind the start.
    const size_t end = text.find("</network_block_list>", start);
    if (end == std::string::npos) {
        QvLogPrintf(
            "ERROR: %s, could not find end of </network_block_list> snippet in: %s, so bailing "
            "out.",
            kBlock, path);
        return false;
    }
    // 21 is the length of the closing tag, which is part of the new block.
    text.replace(start, end + 21 - start, block);
    const QvWriteOutcome outcome = WriteSettingsText(kBlock, text, kTenMoves);
    if (outcome == QvWriteOutcome::kMoveFailed) {
        QvLogPrintf("ERROR: %s AtomicSwap failed 8 times, bailing", kBlock);
    }
    // Covers the other failures as well as a failed move: the settings record keeps its old lists.
    if (outcome != QvWriteOutcome::kMoved) {
        return false;
    }
    QvLogPrintf("SUCCESS: %s wrote out new values to qvinfo.xml", kBlock);
    QvInfoSettingsRecord& settings = QvInfoManager::GetSettings();
    // Both lists are emptied and refilled together, which keeps name and address at the same
    // index.
    settings.blockedNetworkNames.Clear();
    settings.blockedNetworkMacAddrs.Clear();
    for (int32_t i = 0; i < cleanNames.GetCount(); ++i) {
        settings.blockedNetworkNames.AddCopy(cleanNames.GetAt(i)->GetCStr());
        settings.blockedNetworkMacAddrs.AddCopy(cleanMacs.GetAt(i)->GetCStr());
    }
    return true;
}
