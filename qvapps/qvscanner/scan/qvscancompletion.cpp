// The completion of the scan pass: publishes what the walk produced, tidies
// the "qvscanners" folder, stubs the lists of volumes unseen for long or
// missing, records two statistics and releases the lock.
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvplatformprocess.h"
#include "scan/qvscanlock.h"
#include "scan/qvscannerfiles.h"
#include "scan/qvscanpass.h"
#include "settings/qvinfomanager.h"
#include "state/qvpassfailure.h"
#include "state/qvuiutil.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "volumes/qvfilelistformat.h"
#include "volumes/qvvolumeinfo.h"

namespace {

// Twelve attempts with 500 ms between them mean 11 waits, so MoveWithRetries gives up after about
// 5.5 seconds of waiting.
constexpr int kBigListMoveAttempts = 12;
constexpr int kTopDirsMoveAttempts = 10;
constexpr int kStubMoveAttempts = 12;
constexpr int kMoveSleepMillis = 500;
// 24 x 60 x 60 x 1000 milliseconds.
constexpr int64_t kDayMillis = 86400000;
constexpr int64_t kMissingListGraceMillis = 5000;
// Upper end of all three age rules. From day 500 on no stub is written for age, and the volume's
// list stays as it is.
constexpr int kLongestDaysForStub = 499;

// Writes only while buffering is turned off. Nothing is put between the process id and text, so
// text has to bring its own leading blank.
void Verbose(const QvScanState& state, const char* text, int32_t index, const char* tail) {
    if (state.bufferingIsTurnedOff) {
        QvLogPrintf("qvscanner processId=%u%s%d%s", QvPlatformCurrentProcessId(), text, index,
                    tail);
    }
}

// Returns nothing, so a caller cannot tell whether the move worked. The log line, if one is given,
// is written for the last two attempts only: with 12 attempts, at the 11th and 12th failure.
void MoveWithRetries(const QvString& from, const QvString& to, int attempts,
                     const char* lastFailuresLine) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (QvFile::AtomicMove(&from, &to)) {
            return;
        }
        if (lastFailuresLine != nullptr && attempt >= attempts - 1) {
            QvLog(lastFailuresLine);
        }
        // No wait after the last attempt, since nothing follows it.
        if (attempt < attempts) {
            QvSleep(kMoveSleepMillis);
        }
    }
}

// Publishes one list per volume although the directory list may name a volume many times. The
// first directory of a volume triggers the swap, after which the volume's entries are cleared and
// its later directories fall out at the emptiness check. An entry and its GUID share the same
// index in two parallel lists.
void FinalSwapIn(QvScanState& state, QvScanRun& run) {
    TopDirs& list = run.topDirs;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        Verbose(state, " looping swapping in future files, startingLoopWithIndex=", i, "");
        const QvString* entry = list.entries.GetAt(i);
        const QvString* guid = list.volumeGuids.GetAt(i);
        if (entry == nullptr || guid == nullptr || entry->IsEmpty() || guid->IsEmpty()) {
            Verbose(state, " cutting_out_1, loopWithIndex=", i, "");
            continue;
        }
        QvString directory(list.DirectoryAt(i));
        QvString working;
        QvUiUtil::GetPerVolumeFileListName(guid->GetCStr(), &directory, &working);
        working.Append(qvfilelist::kWorkingSuffix);
        // A list whose facts cannot be had is not known to be gone: the
        // move of the swap-in is the look that decides.
        int64_t size = 0;
        // Only a file that is certainly absent is skipped, and the pass does not count as failed
        // for it.
        if (QvReadFileSize(working.GetCStr(), &size) == QvReadOutcome::kMissing) {
            continue;
        }
        if (state.bufferingIsTurnedOff) {
            QvLogPrintf(
                "qvscanner processId=%u swapping in future file because it exists, "
                "loopWithIndex=%d, futureFileName=%s",
                QvPlatformCurrentProcessId(), i, working.GetCStr());
        }
        // A copy, because guid points into the list that ClearEntriesOfVolume goes on to change.
        QvString swapped(guid);
        if (!SwapInPerVolumeFileList(swapped, directory, false)) {
            // The volume keeps its last list: the pass did not publish it.
            state.anyListFailed = true;
        }
        // Also done after a failed swap, so a volume whose list could not be published is not
        // tried again for each of its directories.
        list.ClearEntriesOfVolume(swapped);
    }
}

void PublishBigFileList(const QvScanState& state) {
    // Without a working copy the list published earlier stays in place, and the pass goes on with
    // only a warning.
    if (!QvFile::FileExists(&state.bigFileListFuturePath)) {
        QvLogPrintf("WARNING: future bigfile does not exist so no swap: %s",
                    state.bigFileListFuturePath.GetCStr());
        return;
    }
    // Put together before the first attempt but logged only if the last attempts fail.
    QvString failure;
    failure.Format("ERROR: failures AtomicMove C2 future bigfiles from: %s, to: %s",
                   state.bigFileListFuturePath.GetCStr(), state.bigFileListPath.GetCStr());
    MoveWithRetries(state.bigFileListFuturePath, state.bigFileListPath, kBigListMoveAttempts,
                    failure.GetCStr());
}

void PublishTopDirsAndStats(const QvScanState& state, QvScanRun& run) {
    // Set before the list is written, so the writer sees index 0 and not the position at which the
    // walk ended.
    run.topDirs.nextDirToIndex = 0;
    if (!WriteTopDirsXmlFile(run.topDirsFuturePath.GetCStr(), run.topDirs)) {
        QvLog("ERROR: problem writing out topdirs.xml.future second");
    }
    MoveWithRetries(run.topDirsFuturePath, run.topDirsPath, kTopDirsMoveAttempts, nullptr);
    // The final statistics are written before the working copy is deleted, so the figures are not
    // gone from the disk in between.
    WriteFileStatsOut(state.stats, run.fileStatsPath.GetCStr(), true);
    QvBestEffort(QvFile::DeleteFile(&run.fileStatsFuturePath), "clean-up of the future stats file");
}

// Deletes every working file left in "qvscanners"; the folder's listing.
void DeleteWorkingFiles(QvStringVector* listing) {
    QvLogPrintf("qvscanner processId=%u about to clean up all the .future files",
                QvPlatformCurrentProcessId());
    QvString folder;
    GetScannersFilePath("", &folder);
    QvFile::GetListOfFilesInDir(folder.GetCStr(), listing);
    for (int32_t i = 0; i < listing->GetCount(); ++i) {
        QvString* name = listing->GetAt(i);
        // This has to run after the swap-ins, because a working list that is not yet published
        // would be deleted here. Names are handed to DeleteFile as they were listed. They also
        // stay in the listing after the deletion, which does no harm to a reader that looks for
        // the list suffix.
        if (name->EndsWith(qvfilelist::kWorkingSuffix) ||
            name->EndsWith(qvfilelist::kWorkingAsideSuffix)) {
            QvBestEffort(QvFile::DeleteFile(name), "clean-up of working lists");
        }
    }
}

bool IsSelectedGuid(const QvVolumeInfoList& selected, const char* guid) {
    for (int32_t i = 0; i < selected.count; ++i) {
        if (QvStrcmp(selected.items[i]->volumeGuid, guid) == 0) {
            return true;
        }
    }
    return false;
}

void DeleteListsOfUnselectedVolumes(const QvStringVector& listing,
                                    const QvVolumeInfoList& selected) {
    // With nothing selected every list would look unselected and be deleted, so an empty selection
    // ends the clean-up instead.
    if (selected.count == 0) {
        QvLog("ERROR: found no vol selected for backup in per-vol-guid cleanup");
        return;
    }
    for (int32_t i = 0; i < listing.GetCount(); ++i) {
        const QvString* path = listing.GetAt(i);
        if (!path->EndsWith(qvfilelist::kListNameSuffix)) {
            continue;
        }
        QvString name(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(path));
        // Both the exact length and the leading 'v' are required, so other files that happen to
        // end in the list suffix are left alone.
        if (name.GetLength() != qvfilelist::kListNameLength || name.GetCharAt(0) != 'v') {
            continue;
        }
        // The name of a list begins with its volume's GUID, so the first kVolumeGuidLength
        // characters are enough to match it against the selection.
        QvString guid = name.Substring(0, QvVolumeInfo::kVolumeGuidLength);
        if (!IsSelectedGuid(selected, guid.GetCStr())) {
            QvLogPrintf("Found per-vol-guid filelist not selected for backup, deleting: %s",
                        path->GetCStr());
            QvBestEffort(QvFile::DeleteFile(path), "a list nobody reads any more");
        }
    }
}

// Writes a stub list through its ".tmp" name; the log texts of its failures.
void WriteStub(const QvString& listName, const QvString& text, const char* writeFailure,
               const char* swapFailure) {
    // One attempt to write and up to 12 to move. The two failure texts differ in use: the first is
    // completed with the file name, the second is logged as it stands.
    QvFile::ReplaceResult result = QvFile::ReplaceFileThroughTemporary(
        &listName, &text, 1, kStubMoveAttempts, kMoveSleepMillis);
    if (result == QvFile::ReplaceResult::kWriteFailed) {
        QvLogPrintf("%s%s%s", writeFailure, listName.GetCStr(), qvfilelist::kStubSuffix);
    } else if (result == QvFile::ReplaceResult::kMoveFailed) {
        QvLog(swapFailure);
    }
}

// What the rollback history text says about how long an unplugged drive keeps its files. The two
// flags are independent and may both be set; the text itself is kept for the log.
struct RetentionMarkers {
    QvString text;
    bool twoDayTest = false;  // "_rb002"
    bool oneYear = false;     // "_rb365d" or "_rb365z"
};

RetentionMarkers ReadRetentionMarkers() {
    const unsigned pid = QvPlatformCurrentProcessId();
    RetentionMarkers markers;
    if (!QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString(&markers.text, nullptr,
                                                                      nullptr)) {
        QvLog("ERROR: QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString failed.");
        markers.text.Set("error_uxe_qvscanner");
    }
    if (markers.text.Find(0, "_rb002") >= 0) {
        markers.twoDayTest = true;
        QvLog("SPECIAL_TEST_PATH - _rb002 - customers need to plug external drives in every day.");
    }
    if (markers.text.Find(0, "_rb365d") >= 0) {
        markers.oneYear = true;
        QvLogPrintf(
            "qvscanner (processId=%u) customer has _rb365d so different external drive unplug "
            "policy.",
            pid);
    }
    if (markers.text.Find(0, "_rb365z") >= 0) {
        markers.oneYear = true;
        QvLogPrintf(
            "qvscanner processId=%u) customer has _rb365z so different external drive unplug "
            "policy.",
            pid);
    }
    return markers;
}

// Replaces the list of a selected volume that has not been seen for long by a stub: a header line
// with the time and one line that gives the reason. A volume has to be both selected and known in
// the volumes file to be considered, and now is the single time used for all ages and headers.
void StubListsOfUnseenVolumes(const QvVolumeInfoList& selected, const RetentionMarkers& markers,
                              int64_t now) {
    QvString ignored;
    QvVolumeInfoList known;
    if (!QvUiUtil::QvVolumesXml_ReadQvVolumesXmlFile(&ignored, &known)) {
        QvLog("ERROR: QvUiUtil::QvVolumesXml_ReadQvVolumesXml failed 30 day ageout");
        // No volume is aged out when the volumes file cannot be read, since the last-seen times
        // come from it.
        return;
    }
    QvString header(qvfilelist::kHeaderPrefix);
    // The time is written as 16 hexadecimal digits with leading zeros: 4096 becomes
    // 0000000000001000. The header is built once and copied for each stub.
    header.AppendHex64ZeroPadded(now, 16);
    header.Append(qvfilelist::kHeaderDateTime);
    QvString when;
    GmtMillisToDateTimeStr(&when, now);
    header.Append(&when);
    header.AppendChar('\n');
    for (int32_t k = 0; k < known.count; ++k) {
        const QvVolumeInfo* volume = known.items[k];
        if (!IsSelectedGuid(selected, volume->volumeGuid)) {
            continue;
        }
        // The distance counts in either direction, so a last-seen time ahead of the clock is
        // treated like one equally far back. Division drops the part day: 30 days and 23 hours are
        // 30 days and give no stub under the 31-day rule. A last-seen time of 0 gives many
        // thousands of days, far above the limit of 499.
        int64_t age = now - volume->lastTimeVolumeWasSeenAttachedGmtMillis;
        int64_t days = (age < 0 ? -age : age) / kDayMillis;
        const char* mount = volume->mountPointPath->GetCStr();
        // Only a warning, from day 21 on. It has no part in the decision below.
        if (days > 20) {
            QvLogPrintf(
                "WARNING: it has been %lld days since drive has been seen, mountP=%s with vGuid=%s",
                static_cast<long long>(days), mount, volume->volumeGuid);
        }
        bool stub = false;
        // With the one-year marker a stub is due from day 91, otherwise from day 31, and with the
        // test marker already from day 3. The test rule comes last but still applies to one-year
        // customers, because the first condition fails for days 3 to 90 and the second asks for no
        // one-year marker.
        if (markers.oneYear && days >= 91 && days <= kLongestDaysForStub) {
            stub = true;
            QvLogPrintf(
                "WARNING: customer is paying for one year or more rollback, and it has been more "
                "than 90 days since we saw mountP=%s so we have decided to generate the stub.",
                mount);
        } else if (!markers.oneYear && days >= 31 && days <= kLongestDaysForStub) {
            stub = true;
            QvLogPrintf(
                "WARNING: it has been more than 30 days since we saw mountP=%s so we have "
                "decided to generate the stub.",
                mount);
        } else if (markers.twoDayTest && days >= 3 && days <= kLongestDaysForStub) {
            stub = true;
            QvLogPrintf(
                "WARNING: SPECIAL_TEST_PATH - it has been more than 2 days since we saw mountP=%s "
                "so we have decided to generate the stub.",
                mount);
        }
        if (!stub) {
            continue;
        }
        QvLogPrintf(
            "WARNING: AGING_FILES_OUT because it has been %lld days since drive has been seen, "
            "mountP=%s with vGuid=%s, and lastRollbackHistoryEvent=%s",
            static_cast<long long>(days), mount, volume->volumeGuid, markers.text.GetCStr());
        QvString text(&header);
        // The test marker wins here whichever rule chose the stub: with it set, a volume unseen
        // for 40 days still gets the two-day text.
        text.Append(markers.twoDayTest ? qvfilelist::kStubTwoDays
                    : markers.oneYear  ? qvfilelist::kStubNinetyDays
                                       : qvfilelist::kStubThirtyDays);
        text.AppendChar('\n');
        QvString listName;
        QvUiUtil::GetPerVolumeFileListName(volume->volumeGuid, volume->mountPointPath, &listName);
        WriteStub(listName, text, "ERROR: AGING_FILES_OUT failed write out to: ",
                  "ERROR: AGING_FILES_OUT failed swap");
    }
}

// Whether nothing is at a list's path: a list whose facts cannot be had is
// there as far as the stub goes (logged), and is never written over.
bool ListIsMissing(const QvString& listName) {
    // The size is not used; only the outcome of the look counts.
    int64_t size = 0;
    const QvReadOutcome looked = QvReadFileSize(listName.GetCStr(), &size);
    if (looked == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR: could not look at the per-vol filelist, so no stub is written over it: %s",
            listName.GetCStr());
    }
    return looked == QvReadOutcome::kMissing;
}

// Gives each selected volume without a list a stub of its own. It runs after the stubs for age, so
// a volume that just got one of those is found to have a list and is passed over.
void StubMissingLists(const QvVolumeInfoList& selected, int64_t now) {
    for (int32_t i = 0; i < selected.count; ++i) {
        const QvVolumeInfo* volume = selected.items[i];
        QvString listName;
        QvUiUtil::GetPerVolumeFileListName(volume->volumeGuid, volume->mountPointPath, &listName);
        if (!ListIsMissing(listName)) {
            continue;
        }
        QvLogPrintf(
            "ERROR: a drive that was selected for backup no per-vol-guidfilelist.dat file "
            "existed, creating stub for: %s with vGuid=%s",
            volume->mountPointPath->GetCStr(), volume->volumeGuid);
        // The wait is taken for each missing list, so three of them hold the pass up for at least
        // 15 seconds. A list that turns up in that time is kept.
        QvSleep(kMissingListGraceMillis);
        if (!ListIsMissing(listName)) {
            QvLog("ERROR: it came back?");
            continue;
        }
        // Unlike the stubs for age, this header carries the time in hexadecimal only, without the
        // readable date.
        QvString text(qvfilelist::kHeaderPrefix);
        text.AppendHex64ZeroPadded(now, 16);
        text.AppendChar('\n');
        text.Append(qvfilelist::kStubMissingList);
        text.AppendChar('\n');
        WriteStub(listName, text, "ERROR: Could not create stub failed write out to: ",
                  "ERROR: Could not create stub failed swap");
    }
}

// Keeps the highest number seen over all passes. With 5 on record, 3 changes nothing and 7 is
// written; a missing record is always written, even for 0.
void RecordMaxVerifyMounts(int32_t verified) {
    QvString path;
    GetReportsFilePath(kMaxVerifyMountsFileName, &path);
    QvString text;
    const QvReadOutcome read = QvReadWholeFile(path.GetCStr(), &text);
    text.Trim();
    // A record that cannot be read may hold more: it stays as it is.
    if (read == QvReadOutcome::kUnreadable ||
        (read == QvReadOutcome::kRead && text.ToInt(0) >= verified)) {
        return;
    }
    text.SetInt(verified);
    QvBestEffort(QvFile::ReplaceFileThroughTemporary(&path, &text, 1, 3, 100),
                 "a report nobody reads back");
}

// Takes the span from the start of the walk to the end of its last directory, in whole seconds:
// 90,500 ms are recorded as 90. The stubbing and its waits are not part of it.
void RecordFirstScanTime(const QvScanRun& run) {
    QvString path;
    GetScannersFilePath(kFirstScanTimeFileName, &path);
    QvString text;
    text.Format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<firsttimestats>\n<stat "
        "install_fscan_numsecs=\"%lld\" />\n</firsttimestats>\n",
        static_cast<long long>((run.lastDirEndGmtMillis - run.walkStartGmtMillis) / 1000));
    QvBestEffort(QvFile::ReplaceFileThroughTemporary(&path, &text, 1, 3, 100),
                 "a report nobody reads back");
}

}  // namespace

// The order of the steps matters. Lists are published before the working files are deleted, the
// selection is read before lists of unselected volumes go, and stubs for age come before stubs for
// missing lists. A failed step does not stop the later ones; failed lists and volumes left out
// show up only in the exit code, 1 instead of 0, and in the recorded reason.
int CompleteScanPass(QvScanState& state, QvScanRun& run) {
    const unsigned pid = QvPlatformCurrentProcessId();
    QvLogPrintf("qvscanner processId=%u, just_after_main_disk analysis, startAtDir=%d, length=%d%s",
                pid, run.startAtDir, run.topDirs.GetCount(),
                run.urgent ? ", URGENTLY_RUNNING_FAST, about to rename the .future files into "
                             "primary lists."
                           : "");
    QvString legacy;
    GetScannersFilePath(kLegacyFileListName, &legacy);
    QvString legacyWorking(&legacy);
    legacyWorking.Append(qvfilelist::kWorkingSuffix);
    // Whether or not the move works, the two deletions cover both names, so the list goes away
    // under whichever name it has.
    QvBestEffort(QvFile::AtomicMove(&legacy, &legacyWorking), "clean-up of the legacy list");
    QvBestEffort(QvFile::DeleteFile(&legacy), "clean-up of the legacy list");
    QvBestEffort(QvFile::DeleteFile(&legacyWorking), "clean-up of the legacy list");

    FinalSwapIn(state, run);
    PublishBigFileList(state);
    PublishTopDirsAndStats(state, run);
    // Filled after the swap-ins, so it includes the lists just published, and handed on to the
    // search for unselected volumes without listing the folder again.
    QvStringVector listing;
    DeleteWorkingFiles(&listing);

    // The walk read the settings and a refused read keeps them in force (a
    // walk without them never began); start values select no volume, and
    // no list is deleted for that.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    QvVolumeInfoList selected;
    QvInfoManager::GetVolumesSelectedForBackup(&selected);
    DeleteListsOfUnselectedVolumes(listing, selected);
    RetentionMarkers markers = ReadRetentionMarkers();
    // Taken once, so the stubs of both steps carry the same time even though the second step may
    // wait in between.
    int64_t now = GetCurrentGmtMillis();
    StubListsOfUnseenVolumes(selected, markers, now);
    StubMissingLists(selected, now);
    RecordMaxVerifyMounts(run.topDirs.numTimesMountPointsVerified);
    if (state.firstInstallTimeUrgent) {
        RecordFirstScanTime(run);
    }
    if (run.urgent) {
        QvString flag;
        GetScannersFilePath(kUrgentFlagFileName, &flag);
        QvLogPrintf(
            "qvscanner processId=%u deleting the urgent_is_still_running_flag.txt flag file: %s",
            pid, flag.GetCStr());
        QvBestEffort(QvFile::DeleteFile(&flag), "a consumed flag; a leftover is only taken again");
    }
    // Held until the publishing, deleting and stubbing are done, because those steps change files
    // in a folder that other passes use too. Only log lines and the pass record follow.
    ReleaseGlobalThreeHourLock(state);
    QvLogPrintf(
        "qvscanner processId=%u exiting out of main, numSeconds=%lld", pid,
        static_cast<long long>((GetCurrentGmtMillis() - state.programStartGmtMillis) / 1000));
    // Checked before the volumes left out, so when both happened only this reason is recorded.
    if (state.anyListFailed) {
        // The lists of this pass are not all there: what changed on those
        // volumes is not sent until a pass can write them. The record may
        // not fit on a full disk either; the exit code says it then.
        constexpr char kReason[] =
            "a file list could not be written (is the data folder's disk full?)";
        QvLogPrintf("ERROR: qvscanner processId=%u the pass failed: %s", pid, kReason);
        QvRecordPassFailure("qvscanner", kReason);
        return 1;
    }
    if (state.anyVolumeLeftOut) {
        // A drive whose root could not be listed kept its last list: what
        // changed on it is not sent until a pass can list it.
        constexpr char kReason[] = "a drive selected for backup could not be listed";
        QvLogPrintf("ERROR: qvscanner processId=%u the pass failed: %s", pid, kReason);
        QvRecordPassFailure("qvscanner", kReason);
        return 1;
    }
    // Reached only when no list failed and no volume was left out, so an earlier failure stays on
    // record until a pass gets this far.
    QvForgetPassFailure("qvscanner");
    return 0;
}
