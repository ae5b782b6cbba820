// Repair of a system-volume identity file that names another computer's host
// GUID, with its follow-up repairs of the settings file.
#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "volumes/qvvolumeinfo.h"
#include "volumes/qvvolumes.h"

namespace {

// A macro rather than a constant, because the prefixes below and several log calls join it to
// neighbouring string literals at compile time. The trailing blank separates the name from the
// message that follows directly.
#define REPAIR_NAME "QvMyInternalAttemptRepairBad_assocHguid_in_qvvol_system_volume_folder "
constexpr char kE[] = "ERROR: " REPAIR_NAME;
constexpr char kD[] = "ERROR - " REPAIR_NAME;
constexpr char kN[] = REPAIR_NAME;
// Counts 19 characters for the folder, 1 for the separator and 12 for the file name.
// DataFolderOfIdentityFile cuts exactly this many from the end, so the number must change together
// with either name.
constexpr int kSuffixLength = 32;  // "qvvol_system_volume/qvvol_id.xml"
// These two limits apply to replacing the settings file only; MoveWithRetries, used for the
// identity file, carries its own numbers.
constexpr int kRepairMoveAttempts = 10;
constexpr int kRepairMoveSleepMillis = 50;

// Tries the move up to ten times and pauses only between attempts, so a move that keeps failing
// costs nine pauses, 450 milliseconds in all, before false is returned.
bool MoveWithRetries(QvString* from, QvString* to) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (QvFile::AtomicMove(from, to)) {
            return true;
        }
        if (attempt < 9) {
            QvSleep(50);
        }
    }
    return false;
}

// The data folder derived from the identity file's path, or empty.
void DataFolderOfIdentityFile(const QvString& identityPath, QvString* dataDir) {
    // Emptied first so that both early returns leave an empty result, which the caller takes to
    // mean that no settings file can be located.
    dataDir->Clear();
    // A path of exactly 32 characters passes this test but leaves nothing after the cut, and is
    // then turned away by the check for qvdata.
    if (identityPath.GetLength() <= kSuffixLength - 1) {
        QvLogPrintf("%simpossible situation, this numCharsToRemove=%d is longer than this path=%s",
                    kE, kSuffixLength, identityPath.GetCStr());
        return;
    }
    QvString rest(&identityPath);
    // For example, C:\qvdata\qvvol_system_volume\qvvol_id.xml loses its last 32 characters and
    // becomes C:\qvdata\. The trailing slash is then removed so that the folder name can be
    // compared, and a backslash is put back at the end for the caller to append a file name.
    rest.Erase(rest.GetLength() - kSuffixLength, kSuffixLength);
    rest.RemoveTrailingSlash();
    if (!rest.EndsWithNoCase("qvdata")) {
        QvLogPrintf(
            "%simpossible situation, the trimmed fileName does not end in qvdata, "
            "trimmedFileName=%s",
            kE, rest.GetCStr());
        return;
    }
    rest.AppendChar('\\');
    dataDir->Set(&rest);
}

// Whether the settings file could be asked for the system volume's GUID.
enum class SettingsLook {
    // An empty correctGuid together with this value lets the caller fall back to the identity
    // file's own GUID.
    kLooked,      // read, or seen to be missing: correctGuid holds what it names, if anything
    // Kept apart from a missing file because the caller must then stop before writing anything.
    kUnreadable,  // there, but it could not be read: it named nothing either way
};

constexpr int kSettingsReadAttempts = 8;
constexpr int64_t kSettingsReadSleepMillis = 250;

// Searches the qvvolume elements in file order and takes the GUID of the first one whose mount
// point is on the Windows drive and whose GUID has the full length. Unsuitable elements are logged
// or passed over without ending the search. correctGuid is written only on success, so the caller
// has to pass it in empty.
SettingsLook FindSystemVolumeGuidInSettings(const QvString& settingsPath, QvString* correctGuid) {
    QvString text;
    QvReadOutcome read = QvReadOutcome::kUnreadable;
    for (int attempt = 0; attempt < kSettingsReadAttempts; ++attempt) {
        read = QvReadWholeFile(settingsPath.GetCStr(), &text);
        // Both a successful read and a missing file end the loop at once; only an unreadable file
        // is worth another attempt. If all eight fail, the pauses add up to two seconds.
        if (read != QvReadOutcome::kUnreadable) {
            break;
        }
        QvSleep(kSettingsReadSleepMillis);
    }
    if (read == QvReadOutcome::kMissing) {
        QvLogPrintf(
            "%simpossible situation, this qvinfoFileName does not exist, fileNameOfQvInfoXml=%s",
            kE, settingsPath.GetCStr());
        return SettingsLook::kLooked;
    }
    if (read == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "%sunusual situation, this qvinfoFileName exist but failed to read, "
            "fileNameOfQvInfoXml=%s",
            kE, settingsPath.GetCStr());
        return SettingsLook::kUnreadable;
    }
    // A settings file without any volume element names no GUID: the
    // identity's own stands in, as for a file that does not name the drive.
    QvStringVector elements;
    static_cast<void>(QvFile::GetAllXmlSnippetsWithTagNameInXml(&text, "qvvolume", &elements));
    for (int i = 0; i < elements.GetCount(); ++i) {
        // Points into the vector's own string, so elements must stay unchanged while the loop body
        // uses it.
        const char* element = elements.GetAt(i)->GetCStr();
        QvString mount;
        QvString guid;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "mountPointPath", &mount)) {
            QvLogPrintf(
                "%simpossible situation, this xmlSnippet does not countain a mountPointPath, "
                "xmlSnippet=%s",
                kE, element);
            continue;
        }
        if (mount.IsEmpty()) {
            QvLogPrintf(
                "%simpossible situation, this xmlSnippet has a zero length mountPointPath, "
                "xmlSnippet=%s",
                kE, element);
            continue;
        }
        if (!QvFile::IsPathOnWindowsSystemDrive(mount.GetCStr())) {
            continue;
        }
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "qvVolumeGuid", &guid)) {
            QvLogPrintf(
                "%simpossible situation, this xmlSnippet had the SystemVolume mountPointPath but "
                "no qvVolumeGuid, "
                "xmlSnippet=%s",
                kE, element);
            continue;
        }
        // The length matters later: the GUID found here is written over exactly 28 characters of
        // the identity file, and another length would shift or damage the text around it.
        if (guid.GetLength() != QvVolumeInfo::kVolumeGuidLength) {
            QvLogPrintf(
                "%simpossible situation, this xmlSnippet had the SystemVolume mountPointPath but "
                "incorrect length "
                "qvVolumeGuid, xmlSnippet=%s",
                kE, element);
            continue;
        }
        QvLogPrintf(
            "%svery good situation, this xmlSnippet had the SystemVolume mountPointPath and "
            "correct length "
            "qvVolumeGuid, xmlSnippet=%s",
            kN, element);
        correctGuid->Set(&guid);
        return SettingsLook::kLooked;
    }
    return SettingsLook::kLooked;
}

// Notes a GUID of the settings text as wrong when it is on the system drive and
// differs from the correct one. Returns whether the element is on the system drive.
bool ExamineSettingsElement(const char* element, const char* guidAttribute,
                            const char* mountAttribute, const char* codes,
                            const QvString& correctGuid, QvStringVector* incorrect,
                            const char* whatNotSystem, const char* whatSystemGood) {
    QvString guid;
    QvString mount;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, guidAttribute, &guid)) {
        QvLogPrintf(
            "%sone_%c opportunistic repair was not done because we did not find %s in "
            "xmlSnippet=%s",
            kD, codes[0], guidAttribute, element);
        return false;
    }
    if (guid.GetLength() != QvVolumeInfo::kVolumeGuidLength) {
        // The middle letter also tells the two callers apart: C belongs to the scratch drive codes
        // BCD, while the qvvolume codes FGH have G there.
        QvLogPrintf(
            "%sone_%c opportunistic repair was not done because we found a %s in qvinfo.xml, but "
            "the volGuid was not "
            "28 characters, oneVolGuidAttr=%s, fullSnippet=%s",
            kD, codes[1], codes[1] == 'C' ? "<scratch_drive" : "qvVolumeGuid", guid.GetCStr(),
            element);
        return false;
    }
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, mountAttribute, &mount)) {
        QvLogPrintf(
            "%sone_%c opportunistic repair was not done because we did not find %s in "
            "xmlSnippet=%s",
            kD, codes[2], mountAttribute, element);
        return false;
    }
    if (!QvFile::IsPathOnWindowsSystemDrive(mount.GetCStr())) {
        QvLogPrintf("%s%s%s", kN, whatNotSystem, element);
        return false;
    }
    if (!guid.Equals(&correctGuid)) {
        QvLogPrintf("%sfound an incorrect SystemVolume volGuid in xmlSnippet=%s", kN, element);
        // Only GUIDs of full length that differ from the correct one get this far. The same wrong
        // GUID may be added more than once, which only repeats a replacement already made.
        incorrect->AddCopy(guid.GetCStr());
    } else {
        QvLogPrintf("%s%s%s", kN, whatSystemGood, element);
    }
    return true;
}

// Works on a text read afresh from disk and collects all changes in memory before writing once.
// Two things lead to a rewrite: a wrong GUID on a system drive element, or a system volume that
// has no accepted qvvolume element. The caller must pass a correctGuid of full length, as it is
// used both as the replacement and in the inserted element.
void OpportunisticSettingsRepairs(const QvString& settingsPath, const QvString& correctGuid) {
    QvLogPrintf("%sstarting opportunistic repairs for fileName=%s", kN, settingsPath.GetCStr());
    int32_t length = 0;
    char* buffer = QvFile::ReadFileIntoBuf(settingsPath.GetCStr(), &length);
    if (buffer == nullptr) {
        QvLogPrintf(
            "%sbailing out of opportunistic repairs because we could not read qvinfo.xml from "
            "disk, qvInfoFileName=%s",
            kD, settingsPath.GetCStr());
        return;
    }
    QvString text;
    text.Set(buffer, length);
    // The buffer belongs to this function after the read. The text holds its own copy by now, so
    // the buffer can go before the checks that may return early.
    free(buffer);
    // At least 50 characters are required, so an empty or cut-off file is never taken as the basis
    // for a rewrite.
    if (text.GetLength() <= 49) {
        QvLogPrintf(
            "%sbailing out of opportunistic repairs because we did read qvinfo.xml, but it was too "
            "small, "
            "qvInfoFileName=%s, contentsAre=%s",
            kD, settingsPath.GetCStr(), text.GetCStr());
        return;
    }
    QvStringVector incorrect;
    QvStringVector elements;
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&text, "scratch_drive", &elements)) {
        QvLogPrintf(
            "%sone_A opportunistic repair was not done because we did not find <scratch_drive in "
            "qvinfo.xml",
            kD);
    }
    // The result is ignored here on purpose: a scratch drive on the system volume does not mean
    // that the volume is selected for backup. Only the wrong GUIDs it yields are of interest.
    for (int i = 0; i < elements.GetCount(); ++i) {
        ExamineSettingsElement(
            elements.GetAt(i)->GetCStr(), "scratch_vol_guid", "scratch_mountpoint", "BCD",
            correctGuid, &incorrect,
            "skipping this <scratch_drive xmlSnippet because it is not a SystemVolume, xmlSnippet=",
            "skipping this xmlSnippet because it **IS** a SystemVolume but volGuid is correct, "
            "xmlSnippet=");
    }
    // Drops the scratch drive elements, which the next loop could otherwise examine again under
    // the qvvolume attribute names if the search finds nothing.
    elements.Clear();
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&text, "qvvolume", &elements)) {
        QvLogPrintf(
            "%sone_E opportunistic repair was not done because we did not find <qvvolume in "
            "qvinfo.xml",
            kD);
    }
    bool systemSelected = false;
    for (int i = 0; i < elements.GetCount(); ++i) {
        // The compound assignment evaluates the call for each element, even once systemSelected is
        // true. A short-circuiting form would stop collecting wrong GUIDs after the first system
        // volume.
        systemSelected |= ExamineSettingsElement(
            elements.GetAt(i)->GetCStr(), "qvVolumeGuid", "mountPointPath", "FGH", correctGuid,
            &incorrect, "skipping this xmlSnippet because it is not a SystemVolume, xmlSnippet=",
            "skipping this <qvvolume xmlSnippet because it **IS** a SystemVolume but volGuid is "
            "correct, xmlSnippet=");
    }
    bool rewrite = incorrect.GetCount() > 0;
    if (!systemSelected) {
        QvString windowsDir;
        QvString mount;
        // The system volume's mount point is taken from the running Windows installation, since
        // the settings have just failed to supply a usable element for it.
        QvFile::GetWindowsDir(&windowsDir);
        QvFile::GetDriveRootOfPath(&windowsDir, &mount);
        QvLogPrintf(
            "%sthe SystemVolume whichIs=%s was not selected for backup in qvinfo.xml fileName=%s "
            "so "
            "ATTEMPTING_FIX",
            kD, mount.GetCStr(), settingsPath.GetCStr());
        QvString line("    <qvvolume qvVolumeGuid=\"");
        line.Append(&correctGuid);
        line.Append("\"  mountPointPath=\"");
        line.Append(&mount);
        line.Append("\" />\n");
        // Inserting at the index of the end tag makes the new element the last one inside the
        // list. Without that tag there is no known place for it, so the text stays as it is and
        // rewrite keeps its earlier value.
        int endTag = text.Find(0, "</hard_drives_to_backup>");
        if (endTag >= 0) {
            QvLogPrintf("%sinserting SystemVolume selected for backup with this xml=%s", kN,
                        line.GetCStr());
            text.Insert(endTag, &line);
            rewrite = true;
        } else {
            QvLogPrintf(
                "%sFAILED to repair situation where SystemVolume=%s was not selected for backup in "
                "qvinfo.xml, "
                "because could not find end tag </hard_drives_to_backup> in XML.",
                kD, mount.GetCStr());
        }
    }
    // Also reached when only the system volume was inserted; incorrect is then empty and the loop
    // below does nothing.
    if (rewrite) {
        QvLogPrintf(
            "%sfound at least one incorrect volGuid in qvinfo.xml, so repairs needed, fileName=%s",
            kN, settingsPath.GetCStr());
        for (int i = 0; i < incorrect.GetCount(); ++i) {
            const QvString* wrong = incorrect.GetAt(i);
            if (wrong->GetLength() == QvVolumeInfo::kVolumeGuidLength) {
                // Replaces by text across the whole file, so the wrong GUID also changes in places
                // that were not examined. The element inserted above is unaffected, since it
                // carries the correct GUID and the list holds only differing ones.
                text.ReplaceAll(0, wrong->GetCStr(), correctGuid.GetCStr());
            }
        }
        // Other programs rewrite the settings file too: the temporary file
        // is this writer's own.
        QvFile::ReplaceDetails details;
        // The replacement goes through a temporary file, whose name comes back in details for the
        // messages below. A failed write still runs on to the closing log line, while a failed
        // move returns before it, so that line marks the end of the work and not its success.
        const QvFile::ReplaceResult result = QvFile::ReplaceFileThroughTemporary(
            &settingsPath, &text, 1, kRepairMoveAttempts, kRepairMoveSleepMillis, nullptr,
            &details);
        if (result == QvFile::ReplaceResult::kWriteFailed) {
            QvLogPrintf(
                "%sone_I opportunistic repair was not done because we failed to write out "
                "qvinfo.xml.tmp "
                "fileName=%s",
                kD, details.temporary.c_str());
        } else if (result == QvFile::ReplaceResult::kMoveFailed) {
            QvLogPrintf(
                "%sone_J opportunistic repair was not done because fail to swap_in_qvinfo_xml "
                "from tmp "
                "fileName=%s, to finalFileName=%s",
                kE, details.temporary.c_str(), settingsPath.GetCStr());
            return;
        }
    } else {
        QvLogPrintf(
            "%sVERY_GOOD - did not find ANY incorrect volGuid in qvinfo.xml, so no repairs needed, "
            "fileName=%s",
            kN, settingsPath.GetCStr());
    }
    QvLog("DONE_WITH " REPAIR_NAME "and the opportunistic repairs, leaving function now.");
}

}  // namespace

// Corrects the host GUID in the caller's text first, then settles the volume GUID, writes the
// identity file and only after that turns to the settings. The caller's string is edited directly,
// so it may already hold corrected values when a later step fails and the file on disk is
// unchanged. The outcome is reported through the log alone.
void QvMyInternalAttemptRepairBad_assocHguid_in_qvvol_system_volume_folder(
    const QvString* myHguid, const QvString* assocHguid, const QvString* qvVolIdFileName,
    QvString* qvVolIdFileContents) {
    if (myHguid == nullptr) {
        QvLog("ERROR: " REPAIR_NAME "NULL myHguid, bailing");
        return;
    }
    if (assocHguid == nullptr) {
        QvLog("ERROR: " REPAIR_NAME "NULL assocHguid, bailing");
        return;
    }
    if (qvVolIdFileName == nullptr) {
        QvLog("ERROR: " REPAIR_NAME "NULL qvVolIdFileName, bailing");
        return;
    }
    if (qvVolIdFileContents == nullptr) {
        QvLog("ERROR: " REPAIR_NAME "NULL qvVolIdFileContents, bailing");
        return;
    }
    QvString& contents = *qvVolIdFileContents;
    int at = contents.IsEmpty() ? -1 : contents.Find(0, "associated_hguid");
    if (at < 0) {
        QvLogPrintf("%scould not find associated_hguid in qvVolIdFileContents, bailing", kE);
        return;
    }
    // Replacement starts at the attribute name and runs to the end of the text, so anything before
    // it keeps its value even if it contains the same GUID.
    contents.ReplaceAll(at, assocHguid->GetCStr(), myHguid->GetCStr());

    QvString dataDir;
    DataFolderOfIdentityFile(*qvVolIdFileName, &dataDir);
    QvString settingsPath;
    QvString correctGuid;
    // Tells a derived folder from the empty result of a failed derivation; a derived one ends in
    // qvdata and a backslash and so is always longer. On failure settingsPath stays empty, which
    // also skips the settings repair at the end.
    if (dataDir.GetLength() > 2) {
        settingsPath.Set(&dataDir);
        settingsPath.Append("qvinfo.xml");
        // The settings name the correct GUID; one that could not be read
        // names nothing, and the identity's own GUID must not stand in for
        // it (the settings would then be rewritten from the identity).
        // Nothing is written: the next look at the volume repairs it.
        if (FindSystemVolumeGuidInSettings(settingsPath, &correctGuid) ==
            SettingsLook::kUnreadable) {
            QvLogPrintf(
                "%sbailing out because qvinfo.xml could not be read, so neither qvvol_id.xml nor "
                "qvinfo.xml is changed now, fileName=%s",
                kE, qvVolIdFileName->GetCStr());
            return;
        }
    }
    if (correctGuid.IsEmpty()) {
        QvLogPrintf(
            "%snever found the system qvVolumeGuid in qvinfo.xml so using the one in qvvol_id.xml",
            kD);
        // The identity's own vguid serves when the settings were missing or named no usable system
        // volume. It is held to the same length of 28, because from here on correctGuid is either
        // empty or of full length.
        QvString fallback;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(contents.GetCStr(), "vguid", &fallback)) {
            QvLog("DOUBLE_ERROR - " REPAIR_NAME
                  "never found the system qvVolumeGuid in qvinfo.xml and ALSO could not find one "
                  "in qvvol_id.xml");
        } else if (fallback.GetLength() == QvVolumeInfo::kVolumeGuidLength) {
            QvLogPrintf("%susing fallback vguid from qvvol_id.xml, vguid=%s", kN,
                        fallback.GetCStr());
            correctGuid.Set(&fallback);
        } else {
            QvLogPrintf("TRIPLE ERROR - " REPAIR_NAME
                        "fallback vguid from qvvol_id.xml is wrong length, vguid=%s",
                        fallback.GetCStr());
        }
    }
    // Not a reason to stop: the corrected host GUID is still written below, and the result is
    // logged as a partial success.
    if (correctGuid.IsEmpty()) {
        QvLogPrintf(
            "%scould not find correctSystemVolumeGuid mapping in qvinfo.xml so unable to fix "
            "System Volume Guid to "
            "be correct.",
            kE);
    } else {
        int vguidAt = contents.Find(0, "vguid");
        // Starting two characters into the name is enough, since the rest of vguid contains no
        // quote. With vguid at index 10 followed by an equals sign, the opening quote is at 16 and
        // the 28 characters from 17 to 44 are replaced. This relies on the old value having that
        // length too.
        int quote = vguidAt < 0 ? -1 : contents.FindChar(vguidAt + 2, '"');
        if (vguidAt < 0) {
            QvLogPrintf(
                "%scould not find vguid in qvVolIdFileContents, unable to fix selected for System "
                "Volume Guid "
                "to be correct!",
                kE);
        } else if (quote < 0) {
            QvLogPrintf(
                "%scould not find double quote after vguid in qvVolIdFileContents, unable to fix "
                "selected for System "
                "Volume Guid to be correct!",
                kE);
        } else {
            contents.ReplaceRange(quote + 1, QvVolumeInfo::kVolumeGuidLength,
                                  correctGuid.GetCStr());
        }
    }

    // The full text goes to a neighbouring temporary file first and then replaces the identity
    // file in one move, so a failed write leaves the existing file as it was.
    QvString tmp(qvVolIdFileName);
    tmp.Append(".tmp");
    if (!QvFile::WriteFileToDisk(tmp.GetCStr(), contents.GetCStr(), contents.GetLength())) {
        QvLogPrintf(
            "%sbailing out because could not write out corrected qvVolIdFileContents to tmp "
            "fileName=%s",
            kE, tmp.GetCStr());
        return;
    }
    QvString final(qvVolIdFileName);
    if (!MoveWithRetries(&tmp, &final)) {
        QvLogPrintf(
            "%sbailing out because could not swap_in_the_corrected qvVolIdFileContents from tmp "
            "fileName=%s, to "
            "finalFileName=%s",
            kE, tmp.GetCStr(), qvVolIdFileName->GetCStr());
        return;
    }
    // After a successful move the temporary has normally gone already, so the result of this
    // deletion has no bearing on the repair.
    QvBestEffort(QvFile::DeleteFile(&tmp), "clean-up of our temporary");
    // Without a correct volume GUID there is nothing to compare the settings with, so the work
    // ends here.
    if (correctGuid.IsEmpty()) {
        QvLogPrintf(
            "PARTIAL_SUCCESS - " REPAIR_NAME
            "repaired associated_hguid, but could not correct the SystemVolumeGuid for fileName=%s",
            qvVolIdFileName->GetCStr());
        return;
    }
    QvLogPrintf("SUCCESS - " REPAIR_NAME "repaired fileName=%s", qvVolIdFileName->GetCStr());
    // settingsPath is either empty or ends in this name, so this returns exactly when no data
    // folder could be derived.
    if (!settingsPath.EndsWith("qvinfo.xml")) {
        return;
    }
    // Runs last, once the identity file is in place, so the settings are never changed to a GUID
    // that the identity repair failed to store.
    OpportunisticSettingsRepairs(settingsPath, correctGuid);
}
