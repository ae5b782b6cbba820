/*
 * Builds the fresh settings, volume identity and exclude-rules files for an inherited backup state
 * by combining this computer's files with the unpacked ones. The two Read functions load and check
 * one file and report an unreadable file apart from a missing or invalid one, because the Prepare
 * functions fall back on the latter but must stop on the former. The settings path gathers volumes
 * into one list in a fixed order (own, inherited, boot drive, attached drives), turns it into an
 * XML block and puts that in place of the block in the chosen base text. Results go under "fresh_"
 * names in the unpack folder, so the settings, identity and rules files read from the data
 * directory are not overwritten here.
 */
#include "inherit/qvfreshsettings.h"

#include <strings.h>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "inherit/qvinherit.h"
#include "log/qvlog.h"
#include "qvprocessid.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "volumes/qvvolumeinfo.h"

// These are macros so that the file, line and function passed to the log are those of the place
// that logs, which a helper function would replace with its own.
#define QV_ERROR(...) QvLogWithLevel(-3, __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)
#define QV_WARNING(...) QvLogWithLevel(-2, __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)

namespace {

// Ends in "processId=", so a format that starts with this prefix has to go on with the process id,
// as "%s%u" does.
constexpr char kPrepare[] = "PrepareFresh_qvinfo_xml_ForInheritBackupState - processId=";
// The marker is an XML comment, so it does not affect parsing, and its own line feeds keep it on a
// line apart from the rules around it. Each merge that adds rules puts in another marker.
constexpr char kMergeMarker[] =
    "\n<!-- Below here is from the last Inherit Backup State merge -->\n";

// Joins the two parts without adding a separator, so the relative path is given without a leading
// backslash.
QvString DataFile(const char* relative) {
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append(relative);
    return path;
}

// Compares whole paths, so "C:\" does not match a mount point such as "C:\data\". With ignoreCase,
// "c:\" and "C:\" count as the same drive; without it they are two different mount points.
bool HasMountPoint(const QvVolumeInfoList& list, const char* mountPoint, bool ignoreCase) {
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        const char* mine = list.GetAt(i)->mountPointPath->GetCStr();
        if (ignoreCase ? strcasecmp(mine, mountPoint) == 0 : strcmp(mine, mountPoint) == 0)
            return true;
    }
    return false;
}

bool HasVolumeGuid(const QvVolumeInfoList& list, const char* guid) {
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        if (strcmp(list.GetAt(i)->volumeGuid, guid) == 0)
            return true;
    }
    return false;
}

// Does not look for duplicates. Code that merges into a filled list has to call HasMountPoint or
// HasVolumeGuid first.
void AddVolume(QvVolumeInfoList* list, const char* mountPoint, const char* guid) {
    QvVolumeInfo* added = list->AddNew();
    if (added == nullptr)
        return;
    added->mountPointPath->Set(mountPoint);
    added->SetVolumeGuid(guid);
}

// Adds the boot drive to the fresh list when no volume names it; false when
// its volume GUID cannot be had.
bool AddBootDrive(QvVolumeInfoList* fresh, unsigned pid) {
    QvString windows;
    QvString root;
    QvFile::GetWindowsDir(&windows);
    // A Windows folder that yields no drive root is taken to be on C:, so the checks below still
    // have a drive to work with.
    if (!QvFile::GetDriveRootOfPath(&windows, &root))
        root.Set("C:\\");
    if (strcasecmp(root.GetCStr(), "C:\\") != 0)
        QvLogPrintf("%s%u, this computer has nonstandard not C:\\ boot drive=%s", kPrepare, pid,
                    root.GetCStr());
    // Case is ignored because Windows drive letters have none: a list that holds "c:\" already
    // covers "C:\", and a second entry would back up the same drive twice.
    if (HasMountPoint(*fresh, root.GetCStr(), true)) {
        QvLogPrintf("%s%u, best_case_found boot drive in vecFreshVols, boot drive=%s", kPrepare,
                    pid, root.GetCStr());
        return true;
    }
    QvVolumeInfo info;
    if (!QvFile::GetInfoAboutAttachedVolume(root.GetCStr(), &info)) {
        QvLogPrintf(
            "%s%u, QvFile::GetInfoAboutAttachedVolume failed on boot drive in "
            "fallback_path_A which is fatal, boot drive=%s",
            kPrepare, pid, root.GetCStr());
        return false;
    }
    // The query can succeed for a volume that has no GUID yet. Such an entry would be dropped
    // later by VolumeBlock and leave the boot drive out of the backup, so the preparation stops
    // here instead.
    if (strlen(info.volumeGuid) < 2) {
        QvLogPrintf(
            "%s%u, QvFile::GetInfoAboutAttachedVolume succeeded on boot drive=%s however "
            "no qvVolumeGuid was returned which is required for this fallback_path_B "
            "which is fatal",
            kPrepare, pid, root.GetCStr());
        return false;
    }
    AddVolume(fresh, root.GetCStr(), info.volumeGuid);
    QvLogPrintf(
        "%s%u, boot drive=%s and we got qvVolumeGuid=%s, so this fallback_path_C was "
        "very very successful",
        kPrepare, pid, root.GetCStr(), info.volumeGuid);
    return true;
}

// Adds every attached fixed drive whose volume GUID the list lacks, giving a
// drive without one a GUID first.
void AddAttachedFixedDrives(QvVolumeInfoList* attached, QvVolumeInfoList* fresh, unsigned pid) {
    for (int32_t i = 0; i < attached->GetCount(); ++i) {
        QvVolumeInfo* volume = attached->GetAt(i);
        if (volume->volumeGuid[0] != '\0' && HasVolumeGuid(*fresh, volume->volumeGuid))
            continue;
        // The type is checked before a GUID is assigned, so volumes of other types are not given
        // one as a side effect.
        if (strcmp(volume->typeOfVolumeTwoCharCode, "gm") != 0)
            continue;
        if (volume->volumeGuid[0] == '\0') {
            const char* mount = volume->mountPointPath->GetCStr();
            // This changes the volume's stored identity and not just the list, and nothing here
            // takes it back if a later step of the preparation fails.
            if (!QvUiUtil::QvVolumesXml_AssignNewQvVolumeGuidToVolume(mount)) {
                QvLogPrintf("%s%u, could not assign_vol_guid to external gm vol: %s", kPrepare, pid,
                            mount);
                continue;
            }
            // The assignment reports success without handing back the GUID, so the volume is
            // queried again to learn it.
            QvVolumeInfo requeried;
            if (!QvFile::GetInfoAboutAttachedVolume(mount, &requeried)) {
                QvLogPrintf("%s%u, assigned_A_vol_guid to vol yet failed query: %s", kPrepare, pid,
                            mount);
                continue;
            }
            // mount was taken from this entry before the copy, so the code below reads the path
            // from the entry again.
            requeried.CopyTo(volume);
            if (volume->volumeGuid[0] == '\0') {
                QvLogPrintf("%s%u, no_vol_guid_B for vol: %s", kPrepare, pid,
                            volume->mountPointPath->GetCStr());
                continue;
            }
            // The check at the top of the loop was passed over because the GUID was still empty,
            // so the new one has to be checked here before the drive is added.
            if (HasVolumeGuid(*fresh, volume->volumeGuid))
                continue;
        }
        AddVolume(fresh, volume->mountPointPath->GetCStr(), volume->volumeGuid);
        QvLogPrintf("%s%u, selected_a_volume_to_backup for vol: %s", kPrepare, pid,
                    volume->mountPointPath->GetCStr());
    }
}

QvString VolumeBlock(QvVolumeInfoList* fresh) {
    // Sorts the caller's list in place, so the order of the entries in the block depends on the
    // mount points and not on which source a volume came from.
    if (fresh->GetCount() > 1)
        SortVolumeInfoList(fresh, CompareVolumeInfoByMountPoint);
    QvString block("<hard_drives_to_backup>\n");
    for (int32_t i = 0; i < fresh->GetCount(); ++i) {
        const QvVolumeInfo* volume = fresh->GetAt(i);
        if (volume->volumeGuid[0] == '\0') {
            QvLog("ERROR: tried to add a selected volume that has no qvVolumeGuid");
            continue;
        }
        QvString mount;
        // The path is held unescaped in the list. A folder name with an ampersand or a quote would
        // break the attribute if it were written as it is.
        QvFile::XmlEscape(volume->mountPointPath->GetCStr(), &mount);
        block.Append("    <qvvolume qvVolumeGuid=\"");
        block.Append(volume->volumeGuid);
        block.Append("\" mountPointPath=\"");
        block.Append(&mount);
        block.Append("\" />\n");
    }
    // No line feed follows the end tag, because the block replaces a range that stops right after
    // the old end tag and the text behind it stays.
    block.Append("</hard_drives_to_backup>");
    return block;
}

// Drops "old_inactive_" from the value of "online_hostname" alone (never
// from another attribute or a folder filter that happens to hold it).
void ReactivateOnlineHostname(QvString* text) {
    // The reader unescapes the value and ReplaceXmlAttributeValue escapes it
    // again: a name holding "&amp;" comes back as it was.
    QvString value;
    // A missing attribute leaves the text as it is. With the value "old_inactive_pc7" the
    // attribute becomes "pc7"; a value without the marker is not rewritten.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text->GetCStr(), "online_hostname", &value))
        return;
    if (value.Find(0, "old_inactive_") < 0)
        return;
    value.ReplaceFirst(0, "old_inactive_", "");
    text->ReplaceXmlAttributeValue("online_hostname", value.GetCStr());
}

}  // namespace

// The text is filled before the volumes are looked at, so a false return can still leave usable
// text behind: PrepareFresh_qvinfo_xml_ForInheritBackupState may take an inherited file without
// volume tags as its base. The volume list is untouched on false. *unreadable, which may be null,
// is set for a file that is there but could not be read.
bool Read_qvinfo_volume_data(const QvString* path, QvString* text, QvVolumeInfoList* volumes,
                             bool* unreadable) {
    if (unreadable != nullptr)
        *unreadable = false;
    if (path == nullptr || text == nullptr || volumes == nullptr)
        return false;
    const QvReadOutcome read = QvReadWholeFile(path->GetCStr(), text);
    if (read == QvReadOutcome::kMissing) {
        QV_ERROR("qvinfo.xml file does not exist, file: %s", path->GetCStr());
        return false;
    }
    if (read == QvReadOutcome::kUnreadable) {
        QV_ERROR("could not read qvinfo.xml file: %s", path->GetCStr());
        if (unreadable != nullptr)
            *unreadable = true;
        return false;
    }
    QvStringVector elements;
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(text, "qvvolume", &elements) ||
        elements.GetCount() == 0) {
        QV_ERROR("no qvvolume tags in <hard_drives_to_backup> in qvinfo.xml file: %s",
                 path->GetCStr());
        return false;
    }
    // Cleared only once the file has proved to hold volume elements, so a failed read keeps what
    // the caller had in the list.
    volumes->Reset();
    for (int32_t i = 0; i < elements.GetCount(); ++i) {
        const char* element = elements.GetAt(i)->GetCStr();
        QvString guid;
        QvString mount;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "qvVolumeGuid", &guid)) {
            QV_WARNING("skipping line, parse of qvVolumeGuid from XML line failed: %s", element);
            continue;
        }
        // A GUID of another length is dropped here, so it cannot get into the merged list and from
        // there into the fresh settings.
        if (guid.GetLength() != QvVolumeInfo::kVolumeGuidLength) {
            QV_WARNING("skipping line, qvVolumeGuid wrong length from XML line: %s", element);
            continue;
        }
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "mountPointPath", &mount)) {
            QV_WARNING("skipping line, parse of mountPointPath from XML line failed: %s", element);
            continue;
        }
        if (mount.IsEmpty()) {
            QV_WARNING("skipping line, mountPointPath too short from XML line: %s", element);
            continue;
        }
        // Unescaped by the reader already; VolumeBlock escapes it once.
        AddVolume(volumes, mount.GetCStr(), guid.GetCStr());
    }
    // Bad elements are skipped and not counted as a failure, so true can come with an empty list
    // when none of them was usable.
    return true;
}

bool PrepareFresh_qvinfo_xml_ForInheritBackupState(const QvString* unpackFolderIn,
                                                   bool* driveListMisMatch,
                                                   const QvString* myExistingOldHguidIn,
                                                   const QvString* newInheritHguidIn) {
    const unsigned pid = QvGetCurrentProcessId();
    // A negative length means that there is no number to print. The lambda returns false so that a
    // check can log and leave in one statement.
    auto argError = [&](const char* what, int32_t length) {
        if (length >= 0)
            QvLogPrintf("ERROR: %s%u, %s%d", kPrepare, pid, what, length);
        else
            QvLogPrintf("ERROR: %s%u, %s", kPrepare, pid, what);
        return false;
    };
    if (driveListMisMatch == nullptr)
        return argError("NULL arg driveListMisMatch", -1);
    *driveListMisMatch = false;
    if (unpackFolderIn == nullptr)
        return argError("NULL arg unpackFolderIn", -1);
    if (myExistingOldHguidIn == nullptr)
        return argError("NULL arg myExistingOldHguidIn", -1);
    // Besides catching a wrong id, the fixed length rules out an empty search text for the
    // replacement in the identity file further down.
    if (myExistingOldHguidIn->GetLength() != 24)
        return argError("myExistingOldHguidIn wrong length not 24, badlen=",
                        myExistingOldHguidIn->GetLength());
    if (newInheritHguidIn == nullptr)
        return argError("NULL arg newInheritHguidIn", -1);
    if (newInheritHguidIn->GetLength() != 24)
        return argError("newInheritHguidIn wrong length not 24, badlen_new=",
                        newInheritHguidIn->GetLength());

    QvVolumeInfoList attached;
    if (!QvFile::QueryAllAttachedVolumesForVolumeInfo(&attached)) {
        QvLogPrintf("ERROR: %s%u, QueryAllAttachedVolumesForVolumeInfo failed", kPrepare, pid);
        return false;
    }
    const QvString existingPath = DataFile("qvinfo.xml");
    QvString existingText;
    QvVolumeInfoList fresh;
    // This computer's own settings are required: a missing, unreadable or volume-less qvinfo.xml
    // ends the run, while the inherited one may be missing or invalid.
    if (!Read_qvinfo_volume_data(&existingPath, &existingText, &fresh)) {
        QvLogPrintf("ERROR: %s%u, Read_qvinfo_volume_data failed, file: %s", kPrepare, pid,
                    existingPath.GetCStr());
        return false;
    }
    const QvString inheritedPath =
        InheritUnpackFile(unpackFolderIn, "qvbackup_state_extra\\qvinfo.xml");
    QvString inheritedText;
    QvVolumeInfoList inherited;
    bool inheritedUnreadable = false;
    if (!Read_qvinfo_volume_data(&inheritedPath, &inheritedText, &inherited,
                                 &inheritedUnreadable)) {
        // An inherited settings file that is there but could not be read is
        // no missing one: taking it for one would keep this computer's
        // settings and drop the inherited volumes.
        if (inheritedUnreadable) {
            QvLogPrintf("ERROR: %s%u, could not read the inherited qvinfo.xml file: %s", kPrepare,
                        pid, inheritedPath.GetCStr());
            return false;
        }
        QvLogPrintf(
            "WARNING SKIP: PrepareFresh_qvinfo_xml_ForInheritBackupState - processId=%u, "
            "Read_qvinfo_volume_data failed, file: %s",
            pid, inheritedPath.GetCStr());
        inherited.Reset();
    }
    for (int32_t i = 0; i < inherited.GetCount(); ++i) {
        const QvVolumeInfo* volume = inherited.GetAt(i);
        if (HasMountPoint(fresh, volume->mountPointPath->GetCStr(), false))
            continue;
        AddVolume(&fresh, volume->mountPointPath->GetCStr(), volume->volumeGuid);
        QvLogPrintf(
            "WARNING: %s%u, IBS volume not found in current known volume list, adding "
            "ibsMountVol=%s",
            kPrepare, pid, volume->mountPointPath->GetCStr());
    }
    // Runs after the inherited volumes are merged, so a boot drive named by either side counts as
    // present, and before the attached drives, whose GUID check then recognises it.
    if (!AddBootDrive(&fresh, pid))
        return false;
    AddAttachedFixedDrives(&attached, &fresh, pid);
    const QvString block = VolumeBlock(&fresh);

    QvString base;
    // The inherited text is judged by its root tag and not by whether its volumes could be read,
    // since the volume block is replaced below anyway. This computer's folder filters are merged
    // into it; if that fails, the run goes on without them.
    if (!inheritedText.IsEmpty() && inheritedText.Find(0, "<qvinfo>") >= 0) {
        base.Set(&inheritedText);
        if (!QvInfoManager::MergeQvInfoQvDirFilter(&existingText, &base)) {
            QvLogPrintf("%s%u, unable to merge in qvdirfilters from existing qvinfo", kPrepare,
                        pid);
        }
    } else {
        QvLogPrintf("%s%u, use existing qvinfo.xml because invalid IBS qvinfo.xml file: %s",
                    kPrepare, pid, inheritedPath.GetCStr());
        base.Set(&existingText);
    }
    const int32_t start = base.Find(0, "<hard_drives_to_backup>");
    if (start < 0) {
        QvLogPrintf("ERROR: %s%u, could not find <hard_drives_to_backup> in qvinfo.xml file: %s",
                    kPrepare, pid, inheritedPath.GetCStr());
        return false;
    }
    constexpr char kEndTag[] = "</hard_drives_to_backup>";
    // Searching from the start tag makes sure that the end found lies behind it, so the length
    // computed below cannot be negative.
    const int32_t end = base.Find(start, kEndTag);
    if (end < 0) {
        QvLogPrintf("ERROR: %s%u, no END tag </hard_drives_to_backup> in qvinfo.xml file: %s",
                    kPrepare, pid, inheritedPath.GetCStr());
        return false;
    }
    // The second argument is a length that takes in the 24 characters of the end tag. With start
    // 100 and end 300 it is 300 + 24 - 100 = 224, which removes the old block up to and including
    // its end tag.
    base.ReplaceRange(start, end + static_cast<int32_t>(strlen(kEndTag)) - start, block.GetCStr());
    ReactivateOnlineHostname(&base);

    const QvString freshInfo = InheritUnpackFile(unpackFolderIn, "fresh_qvinfo.xml");
    // From here on a false return can leave fresh_qvinfo.xml in the unpack folder, so callers have
    // to go by the return value and not by the presence of the file.
    if (!QvFile::WriteQvStringToFile(freshInfo.GetCStr(), &base)) {
        QvLogPrintf("ERROR: %s%u, could not write out final fresh qvinfo.xml file to filename: %s",
                    kPrepare, pid, freshInfo.GetCStr());
        return false;
    }
    const QvString volumeId = DataFile("qvvol_system_volume\\qvvol_id.xml");
    QvString identity;
    const QvReadOutcome identityRead = QvReadWholeFile(volumeId.GetCStr(), &identity);
    if (identityRead == QvReadOutcome::kMissing) {
        QvLogPrintf(
            "ERROR: PrepareFresh_qvvol_id_xml_ForInheritBackupState - processId=%u, "
            "current qvvol_id.xml file does not exist=%s",
            pid, volumeId.GetCStr());
        return false;
    }
    if (identityRead == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR: PrepareFresh_qvvol_id_xml_ForInheritBackupState - processId=%u, could "
            "not read existing qvvol_id.xml file: %s",
            pid, volumeId.GetCStr());
        return false;
    }
    // The swap installs the fresh identity over the system volume's own: an
    // empty one is never prepared.
    if (identity.IsEmpty()) {
        QvLogPrintf(
            "ERROR: PrepareFresh_qvvol_id_xml_ForInheritBackupState - processId=%u, "
            "existing qvvol_id.xml file is empty: %s",
            pid, volumeId.GetCStr());
        return false;
    }
    // Replaces each occurrence of the old id. Both ids are 24 characters long, so the rest of the
    // identity text keeps its position and length.
    identity.ReplaceAll(0, myExistingOldHguidIn->GetCStr(), newInheritHguidIn->GetCStr());
    const QvString freshIdentity = InheritUnpackFile(unpackFolderIn, "fresh_qvvol_id.xml");
    if (!QvFile::WriteQvStringToFile(freshIdentity.GetCStr(), &identity)) {
        QvLogPrintf(
            "ERROR: PrepareFresh_qvvol_id_xml_ForInheritBackupState - processId=%u, could "
            "not write out final fresh qvvol_id.xml file to filename=%s",
            pid, freshIdentity.GetCStr());
        return false;
    }
    QvLogPrintf(
        "PrepareFresh_qvinfo_xml_ForInheritBackupState - processId=%u, very successful, "
        "wrote final fresh qvinfo.xml file to filename: %s, and also write final fresh "
        "qvvol_id.xml to filename: %s",
        pid, freshInfo.GetCStr(), freshIdentity.GetCStr());
    return true;
}

// path, text and rules must not be null; endTagAt and unreadable may be. Problems are logged as
// warnings because the caller can still fall back on the other computer's rules or the built-in
// ones. A file counts as valid when it has the closing tag and at least one rule.
bool Read_qvexcluderules_editable_xml(const QvString* path, QvString* text, QvStringVector* rules,
                                      int32_t* endTagAt, bool* unreadable) {
    if (unreadable != nullptr)
        *unreadable = false;
    const QvReadOutcome read = QvReadWholeFile(path->GetCStr(), text);
    if (read == QvReadOutcome::kMissing) {
        QV_WARNING("file %s not found", path->GetCStr());
        return false;
    }
    if (read == QvReadOutcome::kUnreadable) {
        QV_WARNING("cannot read file %s", path->GetCStr());
        if (unreadable != nullptr)
            *unreadable = true;
        return false;
    }
    const int32_t end = text->Find(0, "</qvexclusions>");
    if (text->IsEmpty() || end < 0) {
        QV_WARNING("invalid file %s, no end tag </qvexclusions> found", path->GetCStr());
        return false;
    }
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(text, "excludefname_rule", rules) ||
        rules->GetCount() == 0) {
        QV_WARNING("invalid file %s, no <excludefname_rule> tags found", path->GetCStr());
        return false;
    }
    // The offset belongs to the text exactly as read and is wrong once something is inserted or
    // removed before it. On false the caller's value is left alone.
    if (endTagAt != nullptr)
        *endTagAt = end;
    return true;
}

bool PrepareFresh_qvexcluderules_editable_xml_ForInheritBackupState(
    const QvString* unpackFolderIn) {
    if (unpackFolderIn == nullptr)
        return false;
    const QvString minePath = DataFile("qvexcluderules_editable.xml");
    const QvString theirsPath =
        InheritUnpackFile(unpackFolderIn, "qvbackup_state_extra\\qvexcluderules_editable.xml");
    const QvString resultPath =
        InheritUnpackFile(unpackFolderIn, "fresh_qvexcluderules_editable.xml");
    QvString mine, theirs;
    QvStringVector myRules, theirRules;
    int32_t endTag = -1;
    bool mineUnreadable = false;
    bool theirsUnreadable = false;
    // Both files are read before anything is decided, because the choice below depends on the
    // state of the two together. The end tag offset is needed for this computer's file alone,
    // since that is the one rules are inserted into.
    const bool mineValid =
        Read_qvexcluderules_editable_xml(&minePath, &mine, &myRules, &endTag, &mineUnreadable);
    const bool theirsValid = Read_qvexcluderules_editable_xml(&theirsPath, &theirs, &theirRules,
                                                              nullptr, &theirsUnreadable);
    // A file that is there but could not be read is neither missing nor
    // invalid: taking it for one would put the other computer's rules (or
    // the defaults) over the user's own, or drop the inherited ones.
    if (mineUnreadable || theirsUnreadable) {
        QV_ERROR("could not read %s (%s), so not preparing the fresh "
                 "qvexcluderules_editable.xml",
                 mineUnreadable ? minePath.GetCStr() : theirsPath.GetCStr(),
                 mineUnreadable ? "this computer's rules" : "the inherited rules");
        return false;
    }
    QvString result;
    // This computer's file stays whole and gains the inherited rules it lacks. With own rules A
    // and B and inherited B and C, the marker and C are placed before the closing tag.
    if (mineValid && theirsValid) {
        result.Set(&mine);
        QvString added;
        for (int32_t i = 0; i < theirRules.GetCount(); ++i) {
            const QvString* rule = theirRules.GetAt(i);
            bool present = false;
            // Whole rule elements are compared, not their single attributes, so a rule that
            // differs from an own one in just one attribute is added beside it.
            for (int32_t j = 0; j < myRules.GetCount() && !present; ++j)
                present = myRules.GetAt(j)->Equals(rule);
            if (!present) {
                added.Append(rule);
                added.Append("\n");
            }
        }
        // Without new rules the marker is left out as well, so inheriting the same rules again
        // gives back this computer's text unchanged.
        if (!added.IsEmpty()) {
            added.Insert(0, kMergeMarker);
            // endTag was measured in mine, and result is still an unaltered copy of it, so the
            // offset fits. The rules land inside the qvexclusions element; after the closing tag
            // they would be outside it.
            result.Insert(endTag, &added);
        }
    } else if (mineValid) {
        result.Set(&mine);
    } else if (theirsValid) {
        QV_WARNING("existing file (%s) not valid, using IBS file (%s)", minePath.GetCStr(),
                   theirsPath.GetCStr());
        result.Set(&theirs);
    } else {
        QV_WARNING(
            "both existing file (%s) and IBS file (%s) are not valid, creating default "
            "qvexcluderules_editable.xml",
            minePath.GetCStr(), theirsPath.GetCStr());
        // With neither file valid the built-in rules are written, so a fresh file is still
        // prepared and the run does not fail for want of rules.
        QvInfoManager::GetBuiltInEditableExcludeRulesXml(&result);
    }
    if (!QvFile::WriteQvStringToFile(resultPath.GetCStr(), &result)) {
        QV_ERROR("write to file (%s) failed", resultPath.GetCStr());
        return false;
    }
    QvLogPrintf("prepare file successful, wrote to: %s", resultPath.GetCStr());
    return true;
}
