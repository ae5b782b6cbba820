// QvUiUtil: the static helpers that know the shared state, report and flag
// files by path and read or write them, the volume GUID list, the volume
// alert levels, the per-volume file lists and the install-folder upkeep.
// Each group below lives in its own source file. None takes a lock: each
// program calls them from one thread at a time unless a group says otherwise.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

class QvLockHandle;
class QvStringVector;
class QvVolumeInfo;
class QvVolumeInfoList;

// ---- Process-wide state paths (qvstatepaths.cpp) ---------------------------
// Built once per process by QvUiUtil::InitGlobalStatePaths; read-only after.
extern bool global_statePathsInitialized;
extern QvString global_qvpanel_interfaceXmlContents;
extern QvString global_qvdc_synchostinfoXml;
extern QvString global_qvstat_lastbackupcompletedXml;
extern QvString global_qvstat_endfirstbackupmillisTxt;
extern QvString global_qvstat_lastfile_transmittedXml;
extern QvString global_pauseinfoXml;
extern QvString global_qvuplink_stop_flagTxt;
extern QvString global_backup_now_flagTxt;
extern QvString global_updatestats_now_flagTxt;
extern QvString global_qvstat_firstbackupfirstfileuploadedmillisTxt;

class QvUiUtil {
public:
    // ---- State paths (qvstatepaths.cpp) ------------------------------------
    // Once per process: reads the settings, loads the interface-text file and
    // sets every global_ path above under the data folder. Later calls return
    // at once. Creates nothing. Call before a second thread can reach this
    // class.
    static void InitGlobalStatePaths();
    // Deletes the stop flag and the pause file (a failure, also of a missing
    // file, is ignored), then writes the one-byte backup-now flag "1". True
    // when that flag was written.
    static bool RequestBackupNow();

    // ---- Host identity (qvhostidentity.cpp) ------------------------------
    // This computer's host GUID: "hguid" of the install file, lower-cased, read
    // once and kept; 24 nines (logged) when it cannot be had. Never fails.
    static void GetHguidWithFallback(QvString* output);
    // Re-reads "hguid" into the kept value (once one exists); true when found.
    static bool Installer_GetThisMachinesHguid();
    // Drops the kept host GUID (and the settings reader's) so the next use
    // reads the install file again.
    static void FreeCachedHguid();

    // ---- Version probes (qvversionprobes.cpp) --------------------------------
    // Runs "\"path\" -version" with the install folder's "x64" folder as the
    // current folder (restored afterwards; other threads see it meanwhile) and
    // a 240-second limit. True with the version (output trimmed, without a
    // leading "VERSION: "); false with "ern" (no output), "erd" (no period)
    // or empty (missing arguments, no file at the path).
    static bool RunNamedExecutableWithVersionParam_ReturnVersionStr(
        const QvString* pathToExecutable, QvString* versionStrRet);
    // The same for the install folder's "x64\qvuplink64.exe"; "noe" when it
    // does not exist.
    static bool AttemptToRunQvuplink64_GetVersionStr(QvString* version);

    // ---- Install history and small helpers (qvinstallhistory.cpp) ----------
    // Appends "aut_" and the GMT time to "qvreports\install_history.txt".
    static bool AppendInstallHistoryLine();
    // The same with "aut_" for an auto-update, else "sil_" for a silent
    // installation, else "gui_"; true when the line was appended.
    static bool AppendInstallHistoryLine(bool silent, bool autoUpdate);
    // "none", or the "sil_" line that counts (one not within 20 minutes of a
    // preceding auto-update), every character but 0-9 "_" "i" "l" "s" as "_".
    static void GetInstallHistorySummary(QvString* summary);
    static void GetQvUiTechString(QvString* text);  // "ui-win32"
    static void EmptyStub();

    // ---- Volume GUID list (qvvolumesxml.cpp) ---------------------------------
    // A new 28-character volume GUID: "v", a short id counted on from the list
    // on disk, and 24 characters from the GMT time and the adapter address.
    static void QvVolumesXml_CreateNewQvVolumeGuid(QvString* output);
    // Appends an entry for the volume to "qvvolumes.xml" and writes the list.
    static bool QvVolumesXml_AddNewQvVolumeGuid(const QvString* the28CharVguidIn,
                                                const char* volMountPoint);
    // Makes a GUID, writes it into the volume's identity file, then lists it.
    static bool QvVolumesXml_AssignNewQvVolumeGuidToVolume(const char* volMountPoint);
    // Reads the list; false (logged) when it cannot be read whole after nine
    // tries 100 ms apart.
    static bool QvVolumesXml_ReadQvVolumesXmlFile(QvString* lastAssignedShortId,
                                                  QvVolumeInfoList* volumes);
    // Writes the list through ".tmp" and a move.
    static bool QvVolumesXml_WriteQvVolumesXmlFile(const QvString* lastAssignedShortId,
                                                   const QvVolumeInfoList* volumes);
    // Refreshes the list from the attached drives of this computer and the
    // selected volumes of the settings file, and writes it.
    static void QvVolumesXml_QueryAttachDrives_UpdateQvVolXml();
    // The selected volumes, the other attached drives, and the last known
    // facts of detached ones, sorted by mount point.
    static void QvVolumesXml_GetListOfHardDrivesToDisplayInGui(QvVolumeInfoList* output);
    // The volume whose mount point begins the path (mount points compared
    // without regard to ASCII case), from a cache refreshed every five minutes;
    // the record belongs to the cache and stays valid until its next refresh.
    static QvVolumeInfo* FindVolumeContainingPath(const char* path);
    // A new 24-character unique id from the time and the adapter address.
    static void CreateNewUniqueIdFromTimeAndMac(QvString* output);

    // ---- Volume alert levels (qvvoldefcon.cpp) -------------------------------
    // Recomputes every selected volume's level and rewrites "qvdefcon.xml".
    static void QvVolDefcon_UpdateQvVolumesDefconXmlFile();
    // The cached most critical level and copies of the cached records,
    // re-reading the file when the cache is older than five minutes.
    static bool QvVolDefcon_CacheForFiveMinutes_ReadQvDefconXmlFile(
        int* mostCritical, QvVolumeInfoList* vecOfVolInfosRet);
    static bool QvVolDefcon_HitDisk_ReadQvDefconXmlFile();
    // The attached volume of elevated level whose file list is stalest (at
    // least eight days); false when there is none.
    static bool QvVolDefcon_filelist_DefconIsElevated_AND_DefconVolIsAttached(QvVolumeInfo* output);

    // ---- Per-volume file lists and the file-id file (qvfilelists.cpp) -------
    // data folder + "qvscanners\" + GUID + "_" + four-character drive part +
    // "_filelist.dat". False (with the "c___" name) when the mount point has
    // no drive root; false and empty when an argument is absent.
    static bool GetPerVolumeFileListName(const char* volumeGuid, const QvString* mountPoint,
                                         QvString* path);
    // The file lists of all selected volumes, sorted by mount point, at most
    // 1,000; false and empty when one of them does not exist.
    static bool GetVecOf_SelForBackup_PerVolumeGuidFileList(QvStringVector* output);
    // Returns only when "qvbackup\qvfileids.dat" exists and holds more than 18
    // bytes, appending a made-up first line with a fresh file id when needed;
    // otherwise releases the lock and ends the process.
    static void MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit(QvLockHandle* lock);

    // ---- Install-folder upkeep (qvinstallupkeep.cpp) -------------------------
    // Brings "x64\qvuplink64.exe" and its 20 worker copies to the version of
    // the install folder's "qvuplink64.exe". True when nothing needed repair.
    static bool MakeSure_qvuplink64_ThreadExecutablesAreSameVersion();
    // Deletes a file, or everything inside a folder, that lies in the install
    // folder or the data folder. The path is resolved first ("." and ".."
    // refused); links are deleted themselves, never followed.
    static bool DeleteItemFromInstallDir(const QvString* path);

    // ---- Service permission report (qvwardenpermreport.cpp) -----------------
    // data folder + "qvreports\qvstat_qvwarden_perm.txt".
    static QvString GetQvwardenPermReportPath();
    // Writes "yes_none" as the whole report through ".tmp" and a move (up to
    // 9 writes and 11 moves, 500 ms apart; a failure is logged).
    static void QvwardenHasEnoughPermissions_RunTest();

    // ---- Checks of attached volumes and the 64-bit engine --------------------
    // (qvattachedvolumes.cpp) True when two attached fixed drives carry the
    // same volume GUID: the outputs (emptied first) receive the mount points
    // of the first such pair in list order (logged). False for a null output,
    // a failed query (logged) or no duplicate.
    static bool DoAnyCurrentlyAttachedHardDrivesHaveDuplicateVolGuids(QvString* firstDrive,
                                                                     QvString* secondDrive);
    // (qvversionprobes.cpp) Runs the install folder's "x64\qvuplink64.exe
    // -is64bit" and sets answer to a code that says whether the 64-bit engine
    // works here: "yes_" + "win64"/"win32", "no_" + word + "_cmd_null" (it did
    // not start), "no_" + word (+ "_bad64_msvcr100", "_bad64_unk",
    // "_bad32_msvcr100", "_bad32_unk" on 64-bit Windows), "err_" + word +
    // "_qvupl_no_exist". True when the answer begins "yes". False for null.
    static bool AttemptToRunQvuplink64_GetDescriptiveStr(QvString* answer);
};
