// The scan pass from its start to the end of its walk loop, and the swap-in of
// one volume's list.
#include "scan/qvscanpass.h"

#include <cstdarg>
#include <memory>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvplatformprocess.h"
#include "qvversion.h"
#include "scan/qvdrivewake.h"
#include "scan/qvinstalledprograms.h"
#include "scan/qvscanlock.h"
#include "scan/qvscannerfiles.h"
#include "scan/qvvolumewalk.h"
#include "settings/qvexcluderule.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvpassfailure.h"
#include "state/qvuiutil.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "volumes/qvfilelistformat.h"

namespace {

// 40 MB (40 * 1048576), reserved once in RunWalkLoop, so the one line buffer of the whole walk
// need not grow step by step.
constexpr int32_t kLineBufferReserveBytes = 41943040;
constexpr int64_t kCheckpointMillis = 5000;
constexpr int32_t kNormalPauseEvery = 100;
constexpr int64_t kNormalPauseMillis = 3000;
// Two separate thresholds on the same figure: at 15 days unlisted FindElevatedVolume makes the
// whole run urgent, while 7 days are enough for EarlySwapIn to publish that volume's list before
// the pass ends.
constexpr int kUrgentAfterDaysUnlisted = 15;
constexpr int kEarlySwapAfterDaysUnlisted = 7;
constexpr int kSwapAttempts = 12;
constexpr int kSwapSleepMillis = 500;
constexpr int64_t kMegabyte = 1048576;

// A line written only when every step is to be logged; it begins with the
// program and its process id.
void Verbose(const QvScanState& state, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void Verbose(const QvScanState& state, const char* format, ...) {
    // The switch that turns buffering off also turns on this step-by-step log. The arguments of a
    // call are worked out before this test, so a costly one needs its own check at the call, as
    // WalkTopDirectory does for the memory figures.
    if (!state.bufferingIsTurnedOff) {
        return;
    }
    QvString line;
    // Nothing is put between the process id and the message, so a message that wants a blank there
    // has to start with one.
    line.Format("qvscanner processId=%u", QvPlatformCurrentProcessId());
    va_list args;
    va_start(args, format);
    line.AppendFormatV(format, args);
    va_end(args);
    QvLog(&line);
}

void LogHealthTable() {
    int overall = 0;
    QvVolumeInfoList volumes;
    QvString line("All_Volume_Defcon_Level=");
    // A failed read still leaves one line in the log, ending in Call_failed, so that it can be
    // told apart from a table with 0 volumes.
    if (!QvUiUtil::QvVolDefcon_CacheForFiveMinutes_ReadQvDefconXmlFile(&overall, &volumes)) {
        line.Append("Call_failed");
        QvLog(&line);
        return;
    }
    line.AppendFormat("%d, listing %d volumes below:\n", overall, volumes.count);
    for (int32_t i = 0; i < volumes.count; ++i) {
        const QvVolumeInfo* v = volumes.items[i];
        // The extra blank after a day count below 10 keeps the columns behind it in line with
        // those of two-digit counts.
        line.AppendFormat(
            "                   defcon_volume_index=%d, qvVol_defconLevel=%d, "
            "qvVol_lastFileListedInDays=%d%s, qvVol_lastSeenInDays=%d, "
            "qvVol_lastFilePushedInDays=%d, mountPointPath=%s\n",
            i, v->vol_defcon_level, v->vol_last_filelisted_in_days,
            v->vol_last_filelisted_in_days < 10 ? " " : "", v->vol_last_seen_in_days,
            v->vol_last_file_pushed_in_days, v->mountPointPath->GetCStr());
    }
    QvLog(&line);
}

// The elevated-volume rule: a volume in poor health is listed first; when it
// was last listed 15 days ago or more, the run turns urgent.
void FindElevatedVolume(QvScanRun* run) {
    const unsigned pid = QvPlatformCurrentProcessId();
    // The call fills run->elevatedVolume, whose fields mean something to the later steps only
    // while run->elevated is true. That is why StartFreshTopDirs passes a null pointer otherwise
    // and EarlySwapIn tests the flag first.
    if (!QvUiUtil::QvVolDefcon_filelist_DefconIsElevated_AND_DefconVolIsAttached(
            &run->elevatedVolume)) {
        QvLog("Defcon_reports_no_drives_attached_of_heightened_defcon_interest");
        return;
    }
    // Elevated and urgent are separate. A volume last listed 9 days ago is elevated and old enough
    // for the early swap-in (7 days), yet the run keeps its normal pauses because 9 is below 15.
    run->elevated = true;
    const QvVolumeInfo& v = run->elevatedVolume;
    bool urgently = v.vol_last_filelisted_in_days >= kUrgentAfterDaysUnlisted;
    QvLogPrintf(
        "Defcon_very_interesting_drive_to_qvscanner_attached processId=%u, with defcon=%d, "
        "mountPoint=%s, qvVol_lastFileListedInDays=%d, qvVol_lastSeenInDays=%d, "
        "qvVol_lastFilePushedInDays=%d%s",
        pid, v.vol_defcon_level, v.mountPointPath->GetCStr(), v.vol_last_filelisted_in_days,
        v.vol_last_seen_in_days, v.vol_last_file_pushed_in_days,
        urgently ? ", and we are going to URGENTLY_RUN_FAST this run!"
                 : ", but it is not worth running urgently this run.");
    // The flag is only raised here and never lowered, so a run the caller already started as
    // urgent stays urgent.
    if (urgently) {
        run->urgent = true;
    }
}

// Loads the settings the walk needs; false (logged) when the pass cannot go
// on, with the run's exit code in *exitCode: 0 when there are no settings to
// scan by, 1 when the settings or the exclusion rules could not be looked at
// or read (a run that listed nothing must not end as one that listed the
// disk).
bool LoadSettingsForWalk(QvScanState& state, int* exitCode) {
    *exitCode = 0;
    const QvString& settingsPath = QvInfoManager::GetQvInfoXmlPath();
    // The walk takes the selected volumes and the size limit from this read
    // (or, when the file cannot be read again, from the one before it).
    const QvSettingsRead settings = QvInfoManager::ReadControlPanelSettings();
    if (settings == QvSettingsRead::kUnreadable) {
        QvLogPrintf("ERROR: qvinfo.xml could not be read, exiting! -> %s",
                    settingsPath.GetCStr());
        QvRecordPassFailure("qvscanner", "the settings could not be read");
        *exitCode = 1;
        return false;
    }
    // The exit code stays 0 and no pass failure is recorded: without a settings file there is
    // nothing to scan by, which is not counted as an error of the pass.
    if (settings == QvSettingsRead::kMissing) {
        QvLogPrintf("ERROR: qvinfo.xml did not exist, exiting! -> %s", settingsPath.GetCStr());
        return false;
    }
    // The rule array is allocated once at its full size, with its elements value-initialized, and
    // belongs to the state. A later load reuses the array after freeing the rules it held.
    if (state.excludeRules == nullptr) {
        state.excludeRules = new QvExcludeFilenameRule[kQvMaxExcludeRuleHeads]();
    } else {
        FreeExcludeFilenameRules(state.excludeRules, state.excludeRuleCount);
    }
    // The count may be reset only after the old rules were freed, because FreeExcludeFilenameRules
    // needs the old count to know how many entries to go through.
    state.excludeRuleCount = 0;
    if (!QvInfoManager::LoadAllExcludeFilenameRulesProperly(state.excludeRules,
                                                            &state.excludeRuleCount)) {
        QvLog(
            "ERROR: first QvInfoManager::LoadAllExcludeFilenameRulesProperly returned false, "
            "exiting");
        QvRecordPassFailure("qvscanner", "the exclusion rules could not be read");
        *exitCode = 1;
        return false;
    }
    ParseQvInfoForFileSetHashes(&state.stats);
    // The cast comes before the multiplication so that it is done in 64 bits: 4096 MB gives
    // 4294967296 bytes, which a 32-bit product could not hold.
    state.maxFileSizeBytes =
        static_cast<int64_t>(QvInfoManager::GetSettings().maxFileSizeMb) * kMegabyte;
    QvLogPrintf(
        "Parsed qvexcluderules_mandatory.xml, qvexcluderules_editable.xml, and qvinfo.xml, found "
        "%d excludefname_rule unique startsWith rules.\n",
        state.excludeRuleCount);
    return true;
}

// Clears away what an interrupted pass left of its working files: the
// per-volume lists, the big-file list and the statistics. Every pass lists
// each volume from its first top directory on, so a list it appended to
// would hold the earlier pass's lines and its own: every file listed twice,
// the older line first. True when none of them is left; false (logged)
// when the folder could not be listed or one could not be deleted, and the
// pass must not walk.
bool StartWorkingFilesAfresh(const QvScanRun& run, const QvScanState& state) {
    const unsigned pid = QvPlatformCurrentProcessId();
    QvString folder;
    // An empty name gives the folder itself, ending in a backslash.
    GetScannersFilePath("", &folder);
    QvStringVector names;
    if (!QvFile::GetListOfFilesInDir(folder.GetCStr(), &names)) {
        QvLogPrintf(
            "ERROR: qvscanner processId=%u could not list %s to clear the working lists of an "
            "interrupted pass, not listing this run",
            pid, folder.GetCStr());
        return false;
    }
    bool cleared = true;
    // Notes a failure and carries on, so that one run removes as much as it can and logs each file
    // that resists, instead of stopping at the first.
    auto clear = [&](const char* path) {
        if (!QvFile::ForceDeleteFile(path)) {
            QvLogPrintf(
                "ERROR: qvscanner processId=%u could not delete the working file of an "
                "interrupted pass, not listing this run: %s",
                pid, path);
            cleared = false;
        }
    };
    for (int32_t i = 0; i < names.GetCount(); ++i) {
        QvString* name = names.GetAt(i);
        // The match is on the end of the name because the per-volume names differ in front. A
        // published list lacks the .future ending and so is not touched: readers keep the last
        // finished list while the new one is being built.
        if (name->EndsWith("completefilelist.dat.future") ||
            name->EndsWith("completefilelist.dat.future_aside") ||
            name->EndsWith("_filelist.dat.future") ||
            name->EndsWith("_filelist.dat.future_aside")) {
            clear(name->GetCStr());
        }
    }
    clear(state.bigFileListFuturePath.GetCStr());
    clear(run.fileStatsFuturePath.GetCStr());
    // The temporary files of writers killed before their move (the
    // statistics, the stub lists, the reports): nothing else removes them.
    // One left takes room but is read by no one, so the pass goes on.
    QvString reports;
    GetReportsFilePath("", &reports);
    for (const QvString* stale : {&folder, &reports}) {
        if (!QvFile::RemoveTemporariesOfEndedWriters(stale->GetCStr())) {
            QvLogPrintf("WARNING: qvscanner processId=%u temporary files of killed writers stay "
                        "in %s, the pass goes on",
                        pid, stale->GetCStr());
        }
    }
    return cleared;
}

// Builds a fresh top-directory list and writes its working copy; false when
// no selected volume is connected.
bool StartFreshTopDirs(QvScanState& state, QvScanRun* run) {
    const unsigned pid = QvPlatformCurrentProcessId();
    QvLogPrintf("qvscanner processId=%u%s%s topdirs.xml.future did not exist, starting fresh scan",
                pid, run->urgent ? " URGENTLY" : "",
                state.firstInstallTimeUrgent ? " and AT_FIRST_INSTALL_TIME" : "");
    // The elevated volume is handed over so that it can be put first in the list. On false the
    // caller looks at topDirs.volumesLeftOut to tell "nothing connected" from "a selected drive
    // could not be listed".
    if (!ScanDiskAndCreateTopDirsListInRam(&run->topDirs, run->elevated,
                                           run->elevated ? &run->elevatedVolume : nullptr)) {
        return false;
    }
    // Or-ed with the old value, so a volume found left out earlier is not forgotten.
    state.anyVolumeLeftOut = state.anyVolumeLeftOut || run->topDirs.volumesLeftOut > 0;
    QvLogPrintf(
        "qvscanner processId=%u%s, after_ScanDiskAndCreateTopDirsListIn, topDirsXmlFuture=%s", pid,
        run->urgent ? ", URGENTLY" : "", run->topDirsFuturePath.GetCStr());
    // A failed write is logged and the pass goes on, since RunWalkLoop works from the list in
    // memory and writes the file again at its checkpoints.
    if (!WriteTopDirsXmlFile(run->topDirsFuturePath.GetCStr(), run->topDirs)) {
        QvLogPrintf("ERROR: processId=%u, problem writing out topdirs.xml.future first", pid);
    }
    // Must be written before the return, because RunScanPassHoldingLock reads the statistics back
    // from this very file afterwards.
    WriteFileStatsOut(state.stats, run->fileStatsFuturePath.GetCStr(), false);
    CreateInstalledProgramsReport();
    QvUiUtil::QvwardenHasEnoughPermissions_RunTest();
    return true;
}

// The early swap-in: the list of the volume in poor health is published as
// soon as its last top directory is done.
void EarlySwapIn(QvScanState& state, QvScanRun* run, int32_t i) {
    TopDirs& list = run->topDirs;
    // The steps below look at entry i + 1, so the last entry has to be turned away here: with 5
    // entries, i = 3 goes on and i = 4 returns. A volume whose directories end the list is
    // therefore not published early.
    if (i > list.GetCount() - 2) {
        Verbose(state,
                " OPTIMIZATION_for_DEFCON index=%d, skippingOptimization because we are so close "
                "to end anyway",
                i);
        return;
    }
    Verbose(state, " about to begin checking for OPTIMIZATION_for_DEFCON index=%d", i);
    // Applies to the elevated volume alone, and only from 7 days unlisted: 6 days returns here, 7
    // goes on.
    if (!run->elevated ||
        run->elevatedVolume.vol_last_filelisted_in_days < kEarlySwapAfterDaysUnlisted) {
        return;
    }
    const QvString* entry = list.entries.GetAt(i);
    const QvString* guid = list.volumeGuids.GetAt(i);
    if (entry->IsEmpty() || guid->IsEmpty()) {
        Verbose(state,
                " OPTIMIZATION_for_DEFCON index=%d, skippingOptimization because "
                "cur_dirToIndexStr->Length() is zero",
                i);
        return;
    }
    // An empty next entry has no root to compare, so it cannot be shown that the volume ends at i,
    // and nothing is published.
    if (list.entries.GetAt(i + 1)->IsEmpty() || list.volumeGuids.GetAt(i + 1)->IsEmpty()) {
        Verbose(state,
                " OPTIMIZATION_for_DEFCON index=%d, skippingOptimization because "
                "next_dirToIndexStr->Length() is zero",
                i);
        return;
    }
    QvString directory(list.DirectoryAt(i));
    QvString root;
    if (!QvFile::GetDriveRootOfPath(&directory, &root)) {
        QvLogPrintf("ERROR: qvscanner could not pull out mount point from: %s", entry->GetCStr());
        return;
    }
    const QvVolumeInfo& elevated = run->elevatedVolume;
    // The mount point and the volume GUID must both match. A drive letter can be given to another
    // disk, so the root alone does not prove that this is the volume the health table meant.
    if (!root.EqualsNoCase(elevated.mountPointPath)) {
        Verbose(state,
                " OPTIMIZATION_for_DEFCON index=%d, skippingOptimization because this is NOT the "
                "most interesting DEFCON mounted drive, mostInteresting=%s, "
                "cur_TopLevelMountPoint=%s",
                i, elevated.mountPointPath->GetCStr(), root.GetCStr());
        return;
    }
    if (!guid->EqualsNoCase(elevated.volumeGuid)) {
        Verbose(state,
                " OPTIMIZATION_for_DEFCON index=%d, skippingOptimization because while a "
                "close_call, the vguids did not match, mostInterestingVguid=%s, "
                "cur_vGuidToIndexStr=%s",
                i, elevated.volumeGuid, guid->GetCStr());
        return;
    }
    QvString nextDirectory(list.DirectoryAt(i + 1));
    QvString nextRoot;
    if (!QvFile::GetDriveRootOfPath(&nextDirectory, &nextRoot)) {
        QvLogPrintf("ERROR: qvscanner could not pull out mount point from: %s",
                    list.entries.GetAt(i + 1)->GetCStr());
        return;
    }
    // The same root means that more directories of this volume are still to be walked, and
    // publishing now would give a list without them. If entries 0 to 4 lie on C: and 5 lies on D:,
    // only i = 4 gets past this test. It relies on the entries of one volume standing next to each
    // other in the list.
    if (nextRoot.EqualsNoCase(&root)) {
        return;
    }
    QvLogPrintf(
        "OPTIMIZATION_for_DEFCON processId=%u - qvscanner swapping in .future filelist of "
        "qvVol_lastFileListedInDays=%d, fromMount = %s, with vGuid=%s",
        QvPlatformCurrentProcessId(), elevated.vol_last_filelisted_in_days, entry->GetCStr(),
        guid->GetCStr());
    QvString working;
    // The name is made from the same GUID and directory as in WalkTopDirectory, so it leads to the
    // working list the walk has just appended to.
    QvUiUtil::GetPerVolumeFileListName(guid->GetCStr(), &directory, &working);
    working.Append(qvfilelist::kWorkingSuffix);
    if (!QvFile::FileExists(working.GetCStr())) {
        QvLogPrintf("ERROR: OPTIMIZATION_for_DEFCON future file did not exist, fileName=%s",
                    working.GetCStr());
        return;
    }
    // A copy, because guid points at a string inside the list, and ClearEntriesOfVolume changes
    // that list while it still needs the GUID to compare with.
    QvString swapped(guid);
    SwapInPerVolumeFileList(swapped, directory, true);
    list.ClearEntriesOfVolume(swapped);
    Verbose(state, " finished with loop index=%d, about to loop to top and start next iteration.",
            i);
}

// The walk of one top directory.
QvScanVerdict WalkTopDirectory(QvScanState& state, QvScanRun* run, int32_t i, QvString* buffer,
                               int32_t* dirCounter, int64_t* dirStart, bool* loggedOnce,
                               QvString* previousVolumePath) {
    const unsigned pid = QvPlatformCurrentProcessId();
    TopDirs& list = run->topDirs;
    const QvString* entry = list.entries.GetAt(i);
    // The first character of an entry tells how its directory is walked: two of the flags list
    // just the files directly in it, any other walks the tree below it. RunWalkLoop has already
    // skipped empty entries, so there is a character to read.
    char flag = entry->GetCharAt(0);
    QvString directory(list.DirectoryAt(i));
    QvString volumePath;
    if (!QvFile::GetDriveRootOfPath(&directory, &volumePath)) {
        QvLogPrintf(
            "ERROR: qvscanner processId=%u could not pull out volume path from dirToIndex=%s", pid,
            directory.GetCStr());
        // From here on the volume path serves only the periodic log. The walk itself uses the
        // directory, so it goes on without a root.
        volumePath.Set("certainly_will_not_match");
    }
    state.currentVolumeGuid.Set(list.volumeGuids.GetAt(i));
    // Cleared for each directory, before the header is written, because the test further down
    // reads it to decide whether anything is listed at all.
    state.currentListFailed = false;
    QvString workingName;
    QvUiUtil::GetPerVolumeFileListName(state.currentVolumeGuid.GetCStr(), &directory, &workingName);
    workingName.Append(qvfilelist::kWorkingSuffix);

    // Thins out the log as the index grows: each index below 10, then each tenth up to 99, each
    // fiftieth up to 499 and each hundredth from 500 on. So 150 is logged, 160 and 550 are not,
    // and 600 is. The first directory walked and a change of volume are logged at any index.
    bool periodic = !*loggedOnce || !volumePath.Equals(previousVolumePath) || i < 10 ||
                    (i < 100 && i % 10 == 0) || (i < 500 && i % 50 == 0) ||
                    (i >= 500 && i % 100 == 0);
    if (periodic) {
        QvLogPrintf(
            "PeriodicLog, processId=%u, i=%d, firstCharFlag=%c, numMBytesStackUsedUp=%lld, "
            "about_to_scanDir=%s, futureFilename=%s, currentVolumePath=%s, previousVolumePath=%s",
            pid, i, flag, static_cast<long long>(ComputeStackUsedMBytes(state)),
            directory.GetCStr(), workingName.GetCStr(), volumePath.GetCStr(),
            previousVolumePath->GetCStr());
        *loggedOnce = true;
        previousVolumePath->Set(&volumePath);
    }

    // StartWorkingFilesAfresh removed the old working lists, so a missing file means that this is
    // the first directory walked for the volume in this pass. It gets the header line, and later
    // directories of the volume append below it.
    if (!QvFile::FileExists(workingName.GetCStr())) {
        QvString header(qvfilelist::kHeaderPrefix);
        // The time is written as 16 hex digits, so the field has a fixed width: 1700000000000
        // becomes 18BCFE56800 with five zeros in front.
        header.AppendHex64ZeroPadded(GetCurrentGmtMillis(), 16);
        header.Append(qvfilelist::kHeaderDateTime);
        QvString when;
        GmtMillisToDateTimeStr(&when, *dirStart);
        header.Append(&when);
        header.AppendChar('\n');
        // The header goes out through a string of its own, so it stands in the file before any
        // line collected in the shared buffer.
        FlushLineBufferToList(state, &list, workingName, &header);
    }
    *dirStart = GetCurrentGmtMillis();

    // The branches that list flatly or list nothing bring no verdict of their own and leave this
    // one standing. Only the recursive walk can end the pass from here.
    QvScanVerdict verdict = QvScanVerdict::kGoOn;
    if (state.currentListFailed) {
        // The volume was dropped from this pass: nothing is listed for it.
    } else if (flag == kTopDirRoot || flag == kTopDirFirstLevel) {
        *dirCounter += 1;
        Verbose(state, " About to AddFilenamesFromThisDirToList, index=%d, dir=%s", i,
                directory.GetCStr());
        AddFilenamesFromThisDirToList(state, &list, workingName, directory, buffer);
        Verbose(state, " After AddFilenamesFromThisDirToList, index=%d, dir=%s", i,
                directory.GetCStr());
    } else {
        // Tested here as well as in Verbose so that the memory figures are gathered only when they
        // will be logged.
        if (state.bufferingIsTurnedOff) {
            QvString figures;
            AppendMemoryFigures(&figures, false);
            Verbose(state, " About to RecursivelyAddFilenamesToList, index=%d, dir=%s%s", i,
                    directory.GetCStr(), figures.GetCStr());
        }
        verdict = RecursivelyAddFilenamesToList(state, &list, workingName, directory, 1, buffer,
                                                run->urgent, dirCounter);
        Verbose(state, " After RecursivelyAddFilenamesToList, index=%d, dir=%s", i,
                directory.GetCStr());
    }
    // Lines still in the buffer are not written on this path. The list stays an unpublished
    // working file, which the next pass deletes before it walks.
    if (verdict != QvScanVerdict::kGoOn) {
        return verdict;
    }
    Verbose(state,
            " down past both AddFilenamesFromThisDirToList and RecursivelyAddFilenamesToList, "
            "index=%d, dir=%s",
            i, directory.GetCStr());
    // The buffer is shared by all top directories, so it has to be written out before the next
    // one, which may belong to another volume and so to another file.
    FlushLineBufferToList(state, &list, workingName, buffer);
    // Adding 500 rounds to the nearest second: 1499 ms counts as 1 and 1500 ms as 2. The time
    // includes the flush just before.
    int64_t seconds = (GetCurrentGmtMillis() - *dirStart + 500) / 1000;
    list.secondsToScanEachDir[i] = static_cast<int32_t>(seconds);
    if (periodic) {
        QvLogPrintf(
            "PeriodicLog, processId=%u, i=%d, numMBytesStackUsedUp=%lld, just_after_scanDir_of=%s, "
            "numSecondsThisScanTook=%lld",
            pid, i, static_cast<long long>(ComputeStackUsedMBytes(state)), directory.GetCStr(),
            static_cast<long long>(seconds));
    }
    Verbose(state, " down past theTopDirs.secondsToScanEachDir[i], index=%d, dir=%s", i,
            directory.GetCStr());
    return QvScanVerdict::kGoOn;
}

// The walk loop over the top directories, with its checkpoints and checks.
QvScanVerdict RunWalkLoop(QvScanState& state, QvScanRun* run) {
    const unsigned pid = QvPlatformCurrentProcessId();
    TopDirs& list = run->topDirs;
    QvString buffer;
    buffer.Reserve(kLineBufferReserveBytes, QvString::ReserveMode::Exact);
    run->walkStartGmtMillis = GetCurrentGmtMillis();
    int64_t dirStart = run->walkStartGmtMillis;
    run->lastDirEndGmtMillis = run->walkStartGmtMillis;
    run->startAtDir = list.nextDirToIndex;
    QvLogPrintf("qvscanner processId=%u, entering main disk analysis, startAtDir=%d, length=%d%s",
                pid, list.nextDirToIndex, list.GetCount(),
                run->urgent ? ", URGENTLY_RUNNING_FAST" : "");
    // Zero makes the first finished directory write a checkpoint at once, as the current time is
    // far more than five seconds past it.
    int64_t lastCheckpoint = 0;
    int32_t dirCounter = 0;
    bool loggedOnce = false;
    QvString previousVolumePath("will_not_match");

    for (int32_t i = list.nextDirToIndex; i < list.GetCount(); ++i) {
        Verbose(state, " entering into top_of_loop index=%d", i);
        const QvString* entry = list.entries.GetAt(i);
        const QvString* guid = list.volumeGuids.GetAt(i);
        if (entry == nullptr || guid == nullptr) {
            QvLogPrintf("ERROR: qvscanner processId=%u NULL dirToIndex at index: %d", pid, i);
            list.nextDirToIndex = i + 1;
            continue;
        }
        // An entry without a directory or GUID counts as done: the index moves past it, no time is
        // noted and no checkpoint is made.
        if (entry->IsEmpty() || guid->IsEmpty()) {
            list.nextDirToIndex = i + 1;
            Verbose(state, "ERROR: qvscanner processId=%u zero length dirToIndex at index: %d", pid,
                    i);
            continue;
        }
        QvScanVerdict verdict = WalkTopDirectory(state, run, i, &buffer, &dirCounter, &dirStart,
                                                 &loggedOnce, &previousVolumePath);
        // Returns before nextDirToIndex moves on, so a directory whose walk was broken off is not
        // marked as done.
        if (verdict != QvScanVerdict::kGoOn) {
            return verdict;
        }
        // Keeps the rule that nextDirToIndex is the first entry not yet finished. It has to be set
        // before the checkpoint below, which writes the list out with it.
        list.nextDirToIndex = i + 1;
        dirStart = GetCurrentGmtMillis();
        run->lastDirEndGmtMillis = dirStart;
        int64_t sinceCheckpoint = dirStart - lastCheckpoint;
        // The second half covers a clock that was set back. Without it a jump of one hour
        // backwards would stop the checkpoints for about an hour, until the time had passed the
        // old mark again.
        if (sinceCheckpoint > kCheckpointMillis || sinceCheckpoint < -kCheckpointMillis) {
            const char* directory = list.DirectoryAt(i);
            Verbose(state, " about to WriteTopDirsXmlFile index=%d, dir=%s", i, directory);
            if (!WriteTopDirsXmlFile(run->topDirsFuturePath.GetCStr(), list)) {
                QvLogPrintf("ERROR: processId=%u, problem writing out topdirs.xml.future third",
                            pid);
            }
            Verbose(state,
                    " after WriteTopDirsXmlFile index=%d, dir=%s, About to WriteFileStatsOut", i,
                    directory);
            WriteFileStatsOut(state.stats, run->fileStatsFuturePath.GetCStr(), false);
            Verbose(state, " after WriteFileStatsOut index=%d, dir=%s", i, directory);
            lastCheckpoint = dirStart;
        }
        // The lock is refreshed first and the stop file looked at next. Each later check runs only
        // while the verdict is still kGoOn, so the first reason to end is the one returned.
        verdict =
            RefreshGlobalThreeHourLock_ExitIfFail(state, nullptr, QvLockRefreshVoice::kScanLoop);
        if (verdict == QvScanVerdict::kGoOn) {
            verdict = CheckStopRunFile_ExitIfPresent(state);
        }
        if (verdict == QvScanVerdict::kGoOn && !run->urgent) {
            // The counter is looked at only between top directories, so a large tree is walked
            // through without this pause and followed by a single one. With flat directories,
            // which add 1 each, a count of 100 goes on and 101 sleeps three seconds and starts
            // again from 0.
            if (dirCounter > kNormalPauseEvery) {
                QvSleep(kNormalPauseMillis);
                dirCounter = 0;
            }
            // Looked at once more because the pause may have taken three seconds, in which the
            // stop file can have appeared.
            verdict = CheckStopRunFile_ExitIfPresent(state);
        }
        if (verdict != QvScanVerdict::kGoOn) {
            return verdict;
        }
        // Comes last: the lines of directory i have been flushed to the working list by now, and a
        // pass that has to end has already returned without publishing anything here.
        EarlySwapIn(state, run, i);
    }
    return QvScanVerdict::kGoOn;
}

// Everything of the pass after the lock was taken; the exit code.
int RunScanPassHoldingLock(QvScanState& state, QvScanRun* run) {
    const unsigned pid = QvPlatformCurrentProcessId();
    // The order matters: the drives are pinged first, then the volume file and the health file are
    // brought up to date, and only after that do LogHealthTable and FindElevatedVolume ask for the
    // health figures.
    PingDrivesThatAreSelectedForBackup();
    QvUiUtil::QvVolumesXml_QueryAttachDrives_UpdateQvVolXml();
    QvUiUtil::QvVolDefcon_UpdateQvVolumesDefconXmlFile();
    QvString summary;
    QvString abstract;
    QvUiUtil::GetPerVolumeBackedUpSummary(&summary, &abstract);
    QvLogPrintf("Connected and selected hard drive state (processId=%u): %s___abstr=%s", pid,
                summary.GetCStr(), abstract.GetCStr());
    LogHealthTable();
    FindElevatedVolume(run);
    state.lastThreeHourLockRefreshGmtMillis = GetCurrentGmtMillis();
    int notLoaded = 0;
    if (!LoadSettingsForWalk(state, &notLoaded)) {
        return notLoaded;
    }

    // The working paths have to be set before StartWorkingFilesAfresh, which deletes the big-file
    // list and the statistics by them. Each is the final path plus the working suffix, so both
    // files lie in the same folder.
    GetScannersFilePath(kBigFileListFileName, &state.bigFileListPath);
    state.bigFileListFuturePath.Set(&state.bigFileListPath);
    state.bigFileListFuturePath.Append(qvfilelist::kWorkingSuffix);
    GetScannersFilePath(kTopDirsFileName, &run->topDirsPath);
    run->topDirsFuturePath.Set(&run->topDirsPath);
    run->topDirsFuturePath.Append(qvfilelist::kWorkingSuffix);
    GetScannersFilePath(kFileStatsFileName, &run->fileStatsPath);
    run->fileStatsFuturePath.Set(&run->fileStatsPath);
    run->fileStatsFuturePath.Append(qvfilelist::kWorkingSuffix);
    QvLogPrintf("qvscanner processId=%u filesizes filestats=%lld, topdirs=%lld", pid,
                static_cast<long long>(QvFile::GetFileSizeInBytes(&run->fileStatsPath)),
                static_cast<long long>(QvFile::GetFileSizeInBytes(&run->topDirsPath)));
    // With no topdirs.xml in place the run turns urgent whatever the caller asked for. This is
    // settled before StartFreshTopDirs and RunWalkLoop, which both read the flag.
    if (!QvFile::FileExists(&run->topDirsPath)) {
        run->urgent = true;
    }
    // The checkpoint of an interrupted pass is not resumed from: it lags the
    // lists by up to five seconds of top directories and the one being
    // walked, so a resumed pass would list those files again. The pass
    // starts over, its working lists with it.
    if (QvFile::FileExists(&run->topDirsFuturePath)) {
        // There are two ways to get rid of the file: move it aside and delete it under the new
        // name, or, if the move failed, delete it where it is. Neither result is trusted; the
        // check afterwards looks at the disk.
        QvString aside(&run->topDirsFuturePath);
        aside.Append("_aside");
        QvBestEffort(QvFile::AtomicMove(&run->topDirsFuturePath, &aside),
                     "the look after it says whether it is gone");
        QvBestEffort(QvFile::DeleteFile(&aside), "clean-up of our temporary");
        QvBestEffort(QvFile::DeleteFile(&run->topDirsFuturePath),
                     "the look after it says whether it is gone");
        if (QvFile::FileExists(&run->topDirsFuturePath)) {
            QvLogPrintf(
                "ERROR: qvscanner processId=%u could not clear away %s, a fresh list is written "
                "over it",
                pid, run->topDirsFuturePath.GetCStr());
        }
    }
    // Stricter than for the top-directory file above: that one is written over, but the lists are
    // appended to, so a leftover ends the pass with code 1.
    if (!StartWorkingFilesAfresh(*run, state)) {
        constexpr char kReason[] =
            "the working lists of an interrupted pass could not be cleared away";
        QvLogPrintf("ERROR: qvscanner processId=%u the pass failed: %s", pid, kReason);
        QvRecordPassFailure("qvscanner", kReason);
        return 1;
    }
    if (!StartFreshTopDirs(state, run)) {
        // A count of 0 means that no selected volume was connected, which is a normal end.
        // Anything else means that a selected drive was there to be listed and was not, so it is
        // recorded as a failure.
        if (run->topDirs.volumesLeftOut == 0) {
            return 0;
        }
        constexpr char kReason[] = "a drive selected for backup could not be listed";
        QvLogPrintf("ERROR: qvscanner processId=%u the pass failed: %s", pid, kReason);
        QvRecordPassFailure("qvscanner", kReason);
        return 1;
    }
    ReadFileStatsIn(&state.stats, run->fileStatsFuturePath.GetCStr());
    VerifyMountPointsAndCorrectTopDirs(state, &run->topDirs, nullptr);
    QvScanVerdict verdict = RunWalkLoop(state, run);
    // CompleteScanPass is reached only when the loop got through the whole list. A pass that was
    // stopped gets its exit code from the verdict instead.
    if (verdict != QvScanVerdict::kGoOn) {
        return ExitCodeOfVerdict(verdict);
    }
    return CompleteScanPass(state, *run);
}

}  // namespace

// Publishes a volume's working list by moving it over the final name. True means that the matter
// is settled, either moved or dropped because the volume is no longer attached; false means that
// the volume is there but all 12 moves failed. The flag early changes only the log texts.
bool SwapInPerVolumeFileList(const QvString& guid, const QvString& directory, bool early) {
    QvString final;
    QvUiUtil::GetPerVolumeFileListName(guid.GetCStr(), &directory, &final);
    QvString working(&final);
    working.Append(qvfilelist::kWorkingSuffix);
    QvVolumeInfo volume;
    // Asked at the moment of the swap, since a drive can be unplugged during the walk. Its list
    // may then be incomplete, so the one published earlier stays in place.
    if (QvFile::GetInfoAboutAttachedVolume(directory.GetCStr(), &volume) &&
        volume.volumeIsCurrentlyConnected) {
        // A move can fail for a while when another process has the file open. Twelve attempts with
        // 500 ms after each failure give it about six seconds.
        for (int attempt = 1; attempt <= kSwapAttempts; ++attempt) {
            if (QvFile::AtomicMove(&working, &final)) {
                int64_t bytes = QvFile::GetFileSizeInBytes(&final);
                QvLogPrintf("%sSwapped in AtomicMove per-Vol filelist: %s, numBytes=%lld (%lld MB)",
                            early ? "DEFCON_" : "", final.GetCStr(), static_cast<long long>(bytes),
                            static_cast<long long>(bytes / kMegabyte));
                return true;
            }
            // The first ten failures pass silently; only attempts 11 and 12 are logged, so a short
            // hold-up leaves no error in the log.
            if (attempt >= kSwapAttempts - 1) {
                QvLogPrintf("%sERROR: failures AtomicMove per-Vol filelist: %s",
                            early ? "DEFCON " : "", final.GetCStr());
            }
            QvSleep(kSwapSleepMillis);
        }
        return false;
    }
    // The size is read before the delete because the log line below still reports it.
    int64_t bytes = QvFile::GetFileSizeInBytes(&working);
    QvBestEffort(QvFile::DeleteFile(&working), "clean-up of a working list not swapped in");
    QvLogPrintf(
        "%sNOT SWAPPING IN in AtomicMove per-Vol filelist: %s, numBytes=%lld (%lld MB) because it "
        "is no longer mounted!",
        early ? "DEFCON_" : "", final.GetCStr(), static_cast<long long>(bytes),
        static_cast<long long>(bytes / kMegabyte));
    return true;
}

// Runs one whole pass and returns its exit code. The steps before the lock return directly, as
// there is nothing to release yet; everything after it sits in RunScanPassHoldingLock, so each of
// its many returns comes back here to the one release.
int RunScanPass(QvScanState& state, bool urgent) {
    const unsigned pid = QvPlatformCurrentProcessId();
    if (QvUiUtil::SelfDestructFlagIsSet()) {
        QvLog("QVSCANNER - Self Destruct Flag Set so not running");
        return 1;
    }
    QvString scanners;
    GetScannersFilePath("", &scanners);
    QvBestEffort(QvFile::MakeSureDirectoryExists(scanners.GetCStr()),
                 "a write into it says when it is missing");
    // Both paths are kept in the state because the checks during the walk need them again. The
    // stop file's path must be set before the check below.
    GetScannersFilePath(kStopRunFileName, &state.stopRunFilePath);
    GetScannersFilePath(kThreeHourLockFileName, &state.threeHourLockFilePath);
    // Looked at before the lock is asked for, so a run that is told to stop neither waits for the
    // lock nor takes it.
    if (CheckStopRunFileBeforeTakingLock(state) != QvScanVerdict::kGoOn) {
        return 0;
    }
    std::unique_ptr<QvScanRun> run = std::make_unique<QvScanRun>();
    // Only the starting value: an elevated volume unlisted for 15 days or a missing topdirs.xml
    // can still raise it.
    run->urgent = urgent;
    // Provides the array in which WalkTopDirectory stores the seconds of each directory by its
    // index, so it has to exist before the walk. Done ahead of the lock, a failure here leaves
    // nothing to release.
    if (!run->topDirs.AllocateSeconds()) {
        QvLog("ERROR: could not malloc 400k for secondsToScan! Exiting\n");
        return 0;
    }
    // A lock left behind by a copy that was killed or lost its power would
    // stop every scan until it went stale, three hours on: its holder is
    // gone, so it is taken over at once.
    state.global_threeHour =
        QvLock::GrabFileBasedLock(state.threeHourLockFilePath.GetCStr(), kThreeHourLockStaleSeconds,
                                  kLockGrabWaitSeconds, /*takeOverFromEndedHolder=*/true);
    // Null means that the lock was not obtained within the wait. Another scan at work is an
    // expected case, so the code is 0 and no failure is recorded.
    if (state.global_threeHour == nullptr) {
        QvLogPrintf(
            "qvscanner processId=%u could not grab three hour lock, so some OTHER qvscanner is "
            "already running, exiting quietly",
            pid);
        return 0;
    }
    QvLogPrintf("qvscanner version=%s processId=%u got three hour lock, starting scan....",
                kQvClientVersion, pid);
    int code = RunScanPassHoldingLock(state, run.get());
    ReleaseGlobalThreeHourLock(state);
    return code;
}
