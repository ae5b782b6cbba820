/*
 * Wakes the drives selected for backup by writing to their .qvvol folders, then logs which
 * identity each selected volume carries. One pass over the volumes writes a short-lived wake file
 * and advances the ping logs; after a single pause a second pass deletes the files of other days.
 * Both passes leave out the system volume, while the identity report includes it. They share one
 * day text and one signConnect flag, which starts true and can only be lowered, so a single
 * failing volume decides it for the whole run.
 */
#include "scan/qvdrivewake.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvplatformprocess.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "volumes/qvvolumeinfo.h"

namespace {

// Names of this exact length are taken as ping logs, so a change to the name's format has to
// change this and the two counter positions with it. The counter starts at 14 because "ping_", the
// day and "_" take 5 + 8 + 1 characters.
constexpr int kPingLogNameLength = 22;  // "ping_" + 8 + "_" + 4 + ".log"
constexpr int kCounterStart = 14;
constexpr int kCounterDigits = 4;
constexpr int64_t kCounterWrapAbove = 9000;
constexpr int64_t kCounterWrapTo = 5000;
constexpr int64_t kCleanUpDelayMillis = 3000;
constexpr int32_t kShortestIdentityText = 50;

// The comparison is exact, so the mount point has to be written with its backslash. The answer
// decides both where the identity file lies and whether the volume is woken at all.
bool IsSystemVolume(const QvVolumeInfo& volume) {
    return volume.mountPointPath->Equals("/") || volume.mountPointPath->Equals("C:\\");
}

// The result ends with a backslash, so callers append a file name directly: "E:\" and "E:" both
// give "E:\.qvvol\".
void VolumeFolder(const QvVolumeInfo& volume, QvString* folder) {
    folder->Set(volume.mountPointPath);
    if (!folder->EndsWith("\\")) {
        folder->AppendChar('\\');
    }
    folder->Append(".qvvol\\");
}

void IdentityFilePath(const QvVolumeInfo& volume, QvString* path) {
    if (IsSystemVolume(volume)) {
        QvFile::GetQvDataDir(path);
        path->Append("qvvol_system_volume\\qvvol_id.xml");
        return;
    }
    VolumeFolder(volume, path);
    path->Append("qvvol_id.xml");
}

// Each digit is drawn on its own, so leading zeros are kept and the text is exactly count
// characters long.
void AppendRandomDigits(QvString* text, int count) {
    for (int i = 0; i < count; ++i) {
        text->AppendChar(static_cast<char>('0' + QvUtil::RandomIntInRange(0, 9)));
    }
}

// The listing of a volume folder; false when it fails or is empty.
bool ListVolumeFolder(const QvString& folder, QvStringVector* entries) {
    return QvFile::GetListOfFilesInDir(&folder, entries) && entries->GetCount() > 0;
}

// Appends the ping line to every ping log of the folder and renames each with
// its counter advanced; true when there was one.
bool AppendToPingLogs(const QvString& folder, const QvStringVector& entries,
                      const QvString& pingLine) {
    bool found = false;
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        const QvString* entry = entries.GetAt(i);
        if (!entry->EndsWith(".log")) {
            continue;
        }
        QvString name(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(entry));
        if (!name.StartsWith("ping_") || name.GetLength() != kPingLogNameLength) {
            continue;
        }
        // The line is appended before the rename, while the listed path is still the file's name.
        QvBestEffort(QvFile::AppendQvStringToFile(entry->GetCStr(), &pingLine),
                     "a ping log only counts wakes");
        // Set even if the append or the rename fails, so the caller does not start a second log
        // beside one that exists.
        found = true;
        // "0041" becomes 42 and is written back as "0042". 8999 goes to 9000, but 9000 would give
        // 9001 and goes to 5000 instead, so the counter never outgrows its four digits and the
        // name stays recognisable.
        int64_t counter = name.Substring(kCounterStart, kCounterDigits).ToInt64(0) + 1;
        if (counter > kCounterWrapAbove) {
            counter = kCounterWrapTo;
        }
        // The first 14 characters are carried over, so a log keeps the day on which it was
        // started.
        QvString renamed(&folder);
        renamed.Append(name.Substring(0, kCounterStart).GetCStr());
        QvString digits;
        digits.SetInt64ZeroPadded(counter, kCounterDigits);
        renamed.Append(&digits);
        renamed.Append(".log");
        QvBestEffort(QvFile::AtomicMove(entry, &renamed), "a ping log only counts wakes");
    }
    return found;
}

// The steps depend on their order: the wake file is written before the folder is listed and
// deleted only at the end. Failures do not stop the work; a missing identity file or a failed
// listing just lowers signConnect.
void WakeVolume(const QvVolumeInfo& volume, const QvString& now, const QvString& day,
                bool* signConnect) {
    QvString identity;
    IdentityFilePath(volume, &identity);
    if (!QvFile::FileExists(&identity)) {
        *signConnect = false;
    }
    QvString folder;
    VolumeFolder(volume, &folder);
    QvString wakeFile(&folder);
    wakeFile.Append("wake_");
    wakeFile.Append(&day);
    wakeFile.AppendChar('_');
    AppendRandomDigits(&wakeFile, 10);
    wakeFile.Append(".txt");
    QvString pingLine(&now);
    pingLine.Append(" - randomNum=");
    AppendRandomDigits(&pingLine, 10);
    pingLine.AppendChar('\n');
    // Writing first means that a folder which accepts the write lists at least this file, so an
    // empty listing below is a sign of trouble. The ".txt" ending keeps it from being taken for a
    // ping log.
    QvBestEffort(QvFile::WriteQvStringToFile(wakeFile.GetCStr(), &pingLine),
                 "a write only to wake the drive");

    QvStringVector entries;
    if (!ListVolumeFolder(folder, &entries)) {
        *signConnect = false;
    }
    if (!AppendToPingLogs(folder, entries, pingLine)) {
        // A new log starts at 0000 and has the length AppendToPingLogs looks for, so the next wake
        // finds it and renames it to 0001.
        QvString fresh(&folder);
        fresh.Append("ping_");
        fresh.Append(&day);
        fresh.Append("_0000.log");
        QvBestEffort(QvFile::AppendQvStringToFile(fresh.GetCStr(), &pingLine),
                     "a ping log only counts wakes");
    }
    // Deletion is tied to a path that contains the .qvvol folder.
    if (wakeFile.GetLength() > 10 && wakeFile.Find(0, ".qvvol") >= 0) {
        QvBestEffort(QvFile::DeleteFile(&wakeFile), "clean-up of the wake file");
    }
}

// Lists the folder again after the pause, so a drive that has dropped out since the first pass
// still lowers signConnect. It also removes wake files left over from other days by runs that did
// not get to delete their own.
void CleanUpVolume(const QvVolumeInfo& volume, const QvString& day, bool* signConnect) {
    QvString folder;
    VolumeFolder(volume, &folder);
    QvStringVector entries;
    if (!ListVolumeFolder(folder, &entries)) {
        *signConnect = false;
    }
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        const QvString* entry = entries.GetAt(i);
        if (!entry->EndsWith(".log") && !entry->EndsWith(".txt")) {
            continue;
        }
        QvString name(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(entry));
        // The minimum length keeps the eight characters of the day inside the name. Longer names
        // pass because a wake file has ten digits, not four, and so 28 characters.
        if (name.GetLength() < kPingLogNameLength ||
            (!name.StartsWith("ping_") && !name.StartsWith("wake_"))) {
            continue;
        }
        // With day 20240229, "ping_20240229_0003.log" stays and "ping_20240228_0007.log" goes.
        // Whatever else stands in those eight places counts as another day.
        if (name.Substring(5, 8).Equals(&day)) {
            continue;
        }
        if (entry->Find(0, ".qvvol") >= 0) {
            QvBestEffort(QvFile::DeleteFile(entry), "clean-up of old wake files");
        } else {
            QvLog(
                "ERROR: bad_logic issue needs to be fixed in PingDrivesThatAreSelectedForBackup()");
        }
    }
}

// The identity outcome of one selected volume.
void IdentityOutcome(const QvVolumeInfo& volume, const QvString& myHguid, QvString* outcome) {
    const unsigned pid = QvPlatformCurrentProcessId();
    QvString path;
    IdentityFilePath(volume, &path);
    if (!QvFile::FileExists(&path)) {
        outcome->Set("no_qvvol_id_xml_file_present");
        return;
    }
    QvString content;
    if (!QvFile::ReadFileIntoQvString(path.GetCStr(), &content)) {
        outcome->Set("qvvol_id_xml_file_present_but_failed_to_read");
        return;
    }
    const char* error = "ERROR: PingDrivesThatAreSelectedForBackup: (processId=";
    // 49 characters are refused and 50 go on to be searched for the attributes.
    if (content.GetLength() < kShortestIdentityText) {
        QvLogPrintf(
            "%s%u) - error reading qvvol_id.xml fileName=%s, contents not long enough, included "
            "here=%s",
            error, pid, path.GetCStr(), content.GetCStr());
        outcome->Set("qvvol_id_xml_file_present_and_read_but_too_short");
        return;
    }
    // A missing or foreign host identity is only logged. The outcome is settled by the vguid
    // below, so a volume that belongs to another host still reports its own identity.
    QvString hguid;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(content.GetCStr(), "associated_hguid", &hguid)) {
        QvLogPrintf(
            "%s%u) - error reading qvvol_id.xml fileName=%s, could not find associated_hguid%s",
            error, pid, path.GetCStr(), content.GetCStr());
    } else if (!hguid.Equals(&myHguid)) {
        QvLogPrintf(
            "%s%u) - error wrong hguid in qvvol_id.xml fileName=%s, myHguid=%s, "
            "wrongHguidFromQvVolIdFile=%s",
            error, pid, path.GetCStr(), myHguid.GetCStr(), hguid.GetCStr());
    }
    QvString vguid;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(content.GetCStr(), "vguid", &vguid)) {
        QvLogPrintf("%s%u) - error reading qvvol_id.xml fileName=%s, could not find vguid%s", error,
                    pid, path.GetCStr(), content.GetCStr());
        outcome->Set("qvvol_id_xml_file_did_not_contain_vguid");
    } else if (vguid.GetLength() != QvVolumeInfo::kVolumeGuidLength) {
        QvLogPrintf("%s%u) - error reading qvvol_id.xml fileName=%s, found wrong length vguid=%s",
                    error, pid, path.GetCStr(), vguid.GetCStr());
        // The text ends with "=" because the rejected value is appended to it.
        outcome->Set("qvvol_id_xml_file_contained_vguid_but_wrong_length_not_28_chars=");
        outcome->Append(&vguid);
    } else {
        outcome->Set(&vguid);
    }
}

}  // namespace

void PingDrivesThatAreSelectedForBackup() {
    const unsigned pid = QvPlatformCurrentProcessId();
    QvString now;
    GetGmtDateTimeStr(&now);
    // Taken once and used by both passes. If the day were read again after midnight, the clean-up
    // would delete the ping log that the first pass had just written.
    QvString day = now.Substring(0, 8);
    QvString myHguid;
    QvUiUtil::GetHguidWithFallback(&myHguid);
    QvString report;
    QvString abstract;
    QvUiUtil::GetPerVolumeBackedUpSummary(&report, &abstract);
    QvLogPrintf(
        "PingDrivesThatAreSelectedForBackup: (processId=%u) -   before doing anything,  "
        "todayDateTimeStr=%s,     driveReport=%s___abstr=%s",
        pid, now.GetCStr(), report.GetCStr(), abstract.GetCStr());

    QvVolumeInfoList volumes;
    QvUiUtil::QvVolumesXml_GetListOfHardDrivesToDisplayInGui(&volumes);
    bool signConnect = true;
    for (int32_t i = 0; i < volumes.count; ++i) {
        const QvVolumeInfo& v = *volumes.items[i];
        if (v.volumeIsSelectedForBackup && !IsSystemVolume(v)) {
            WakeVolume(v, now, day, &signConnect);
        }
    }
    // One pause serves all volumes, so three drives cost 3 seconds and not 9. It is also spent
    // when no volume was woken.
    QvSleep(kCleanUpDelayMillis);
    for (int32_t i = 0; i < volumes.count; ++i) {
        const QvVolumeInfo& v = *volumes.items[i];
        if (v.volumeIsSelectedForBackup && !IsSystemVolume(v)) {
            CleanUpVolume(v, day, &signConnect);
        }
    }
    QvUiUtil::GetPerVolumeBackedUpSummary(&report, &abstract);
    QvLogPrintf(
        "PingDrivesThatAreSelectedForBackup: (processId=%u%s todayDateTimeStr=%s, "
        "new_driveReport=%s___abstr=%s",
        pid, signConnect ? ") - after, signConnect=true,  " : ") - after, signConnect=false, ",
        now.GetCStr(), report.GetCStr(), abstract.GetCStr());

    QvString vGuidReport;
    for (int32_t i = 0; i < volumes.count; ++i) {
        const QvVolumeInfo& v = *volumes.items[i];
        // Unlike the two passes above, this loop keeps the system volume, whose identity file lies
        // in the data folder.
        if (!v.volumeIsSelectedForBackup) {
            continue;
        }
        QvString outcome;
        IdentityOutcome(v, myHguid, &outcome);
        if (!vGuidReport.IsEmpty()) {
            vGuidReport.Append(", ");
        }
        vGuidReport.Append(v.mountPointPath);
        vGuidReport.Append(" withVolGuidFromDisk=");
        vGuidReport.Append(&outcome);
    }
    QvLogPrintf(
        "PingDrivesThatAreSelectedForBackup: (processId=%u) - todayDateTimeStr=%s - vGuidReport: "
        "%s",
        pid, now.GetCStr(), vGuidReport.GetCStr());
}
