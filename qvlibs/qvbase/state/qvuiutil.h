// QvUiUtil: the static helpers that know the shared state, report and flag
// files by path and read or write them, the volume GUID list, the volume
// alert levels, the per-volume file lists and the install-folder upkeep.
// Each group below lives in its own source file. None takes a lock unless its
// group says so: each program calls them from one thread at a time.
//
// Readers of files that other programs write never throw and never fail
// towards their caller for a missing or damaged file: each answers the fixed
// value its comment names and writes one log line.
//
// The rest of the shared state has headers of its own in this folder: the
// data-centre addresses (qvdatacenterurl.h), interface texts
// (qvinterfacetexts.h), report logs (qvreportslog.h), pause requests and the
// forced scan (qvpauserequests.h), the large-file copy list
// (qvlargefilelist.h), the send-logs status file (qvsendlogsstatus.h), the
// locked file and JSON files (qvlockedfile.h, qvjsonutils.h), the folder
// table (qvinstallerdirs.h), and the account and upgrade-offer history
// (qvaccountutils.h, qvupsellhistory.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "state/qvsendlogsstatus.h"
#include "text/qvstring.h"

class QvLockHandle;
struct QvIbsProgress;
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

// The overview of the running backup pass as QvUiUtil::BackupIsTransmitting
// last read it (false, empty and 0 until then), for the whole process. The
// transmitting flag may be read from any thread; the whole overview is
// copied out with QvUiUtil::CopyLastOverview, under the lock each refresh
// takes (the control panel refreshes it from its status worker and from its
// window thread).
extern std::atomic<bool> global_backupIsTransmitting;
struct QvOverviewStatus {
    bool transmitting = false;
    QvString currentFile;  // empty for none
    int64_t remainingFiles = 0;
    int64_t remainingBytes = 0;
    int64_t totalFiles = 0;
    int64_t totalBytes = 0;
};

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
    // Refreshes the process-wide overview and global_backupIsTransmitting
    // from the status files (ReadOverviewStatus) and returns the flag: true
    // when "overviewstatus.xml" says the upload engine is "transmitting"; one
    // not read leaves both and answers true (may transmit). Any thread.
    static bool BackupIsTransmitting();
    // A copy of the process-wide overview as the last refresh left it. Any
    // thread.
    static void CopyLastOverview(QvOverviewStatus* copy);
    // Tests only: forgets every process-wide value of this class (paths,
    // caches of the install file, texts, token, overview) so that the next
    // call builds them again under the current host root.
    static void ForgetProcessWideStateForTesting();

    // ---- Self-destruction (qvselfdestruct.cpp) -----------------------------
    // True when "qvupdates\qvflag_selfdestructflag.txt" of the data folder
    // begins with the 13 bytes "nuke_and_pave"; false when it is missing,
    // unreadable, shorter or different.
    static bool SelfDestructFlagIsSet();
    // Takes the suite out of service without deleting data: writes the stop
    // files of the file list creator and the backup pass and the control
    // panel's quit flag, stops the background service ("qvwarden.exe"
    // -stop_service, up to 120 s), then renames the suite's programs in the
    // install folder to "<name>.selfdestruction". Waits 20 s before the stop
    // files and 20 s before the renames (on the process clock). Nothing stops
    // the sequence; failures are logged or, for a rename, silent.
    static void PerformSelfDestruction();

    // ---- Host identity (qvhostidentity.cpp) ------------------------------
    // This computer's host GUID: "hguid" of the install file, lower-cased, read
    // once and kept; 24 nines (logged) when it cannot be had. Never fails.
    static void GetHguidWithFallback(QvString* output);
    // Re-reads "hguid" into the kept value (once one exists); true when found.
    static bool Installer_GetThisMachinesHguid();
    // The install file's "cluster_num", trimmed and lower-cased. True when one
    // of 3 characters was read: it is kept for the process. False (logged)
    // when the install file could not be read or holds none of 3 characters:
    // output is then the stand-in "000", nothing is kept, and the next call
    // reads the file again. A caller that decides about this computer's own
    // lines (is this line mine?) acts only on true.
    static bool GetClusterNum(QvString* output);
    // The cluster number, characters 0 to 4 and character 6 of the host GUID
    // (the 9 characters done lines carry); a host GUID shorter than 7
    // characters gives "9" in each missing place. True when both parts are
    // this computer's own (the cluster number read, the host GUID not its
    // 24-nines stand-in; a malformed one counts as read): the prefix is then
    // kept for the process. False:
    // output holds the prefix of the stand-ins, which is not kept and which
    // no line may be judged by.
    static bool Get9DigitClusterPrefixHguidStr(QvString* output);
    // The GMT milliseconds embedded in the host GUID, kept once found; 0 (and
    // computed again next time) for a host GUID that carries none.
    static int64_t GetGmtMillisEmbeddedInThisHguid();
    // Drops the kept host GUID, cluster number and prefix (and the settings
    // reader's host GUID) so the next use reads the install file again.
    static void FreeCachedInstallInfo();
    // The rotating host id pair "current_previous" (49 characters) of
    // "qvreports\qvtrack_rotating_host_id.txt": made when missing, rotated at
    // the first call of each new GMT day. An unreadable file gives the pair of
    // 24 nines; a file of another length is deleted and gives the pair of
    // "9898" followed by 20 nines (the next call makes a fresh pair).
    static void GetCurrentRotatingHostId(QvString* output);
    // Copies the account login of the last host-information reply into the
    // settings file when it is usable (2 characters or more, not "none") and
    // differs from the settings' login; *changed tells whether it did.
    static void SyncQvLoginIntoQvInfo(bool* changed);

    // ---- Host-information reply flags (qvhostinforeply.cpp) ----------------
    // Read from "qvreports\qvdc_synchostinfo.xml". A missing or unreadable
    // reply means not frozen, not in a group account, no geolocation.
    //
    // True when the reply's "safety_frozen" holds a hint (3 characters or
    // more that are not "not_frozen", "false" or "none"); hint then receives
    // it, else "not_frozen". Retries a failed or tiny read 20 times, 300 ms
    // apart.
    static bool Get_safety_frozen_StateFromLastSyncHostInfoXml(QvString* hint);
    // True unless "group_id" is missing, empty or "none" (any case).
    static bool HostIsInGroupAccount();
    // True when "qvgeoloc" is "true" (any case).
    static bool GetQvGeolocFlag();

    // ---- Inheritance progress file (qvinheritprogress.cpp) -------------------
    // "qv_ibs_progress.xml" in the data folder's "qvinherit" folder (made on
    // first use): the state file through which an inheritance job reports
    // to the programs that watch it (qvinheritprogress.h has the values).

    // Writes the file whole through its ".tmp" twin (30 write attempts 20 ms
    // apart, then 20 moves 100 ms apart); true when it was replaced.
    static bool InheritBackupState_WriteOut_qv_ibs_progress_xml(const QvIbsProgress& progress);
    // Reads "ibs_final_result", "prog_out_of_thousand", "current_ibs",
    // "inherit_stage" and "ibs_file_datetime", in that order, and the whole
    // text when wholeText is not null. A missing file is false at once; a
    // read that fails or gives 10 bytes or fewer is tried 20 times, 100 ms
    // apart. The first missing attribute ends the read with false (the
    // values before it are kept).
    static bool InheritBackupState_ReadValuesFrom_qv_ibs_progress_xml(
        int32_t* progOutOfThousand, int32_t* finalResult, QvString* currentIbs,
        QvString* inheritStage, QvString* ibsFileDateTime, QvString* wholeText);
    // The progress file's path.
    static void InheritBackupState_ProgressFilePath(QvString* path);

    // ---- Connectivity test (qvconnectivitytest.cpp) -------------------------
    // Finds out, within about 30 seconds, which central authorities answer
    // from this computer and, unless onlyCentralAuthorities, whether the
    // three public sites of qvdeployment.h do. It starts one "qvuplink.exe
    // -fetchurltofile" of the install folder per address, all at once, and
    // watches their result files in the temporary folder (deleted afterwards;
    // a child that answers later leaves its file behind). The addresses: the
    // central authorities of the environment that the data-centre address
    // names (production 000 and 001, staging 900/901 and 910/911, the test
    // environment's configured one, development's configured one and 101;
    // anything else: production 000 to 002), the configured one, then the
    // sites. A central authority is alive when its answer holds
    // "popup_upgrade_dialog_version", a site reachable when its answer holds
    // "<head" (any case). alive receives the live authorities' addresses,
    // without "/api/clientversion.xml". The three flags may be null only with
    // onlyCentralAuthorities. False only for a null vector or a missing
    // engine program (no child started); a test where nothing answered is
    // true. Waits on the process clock; runs on the calling thread.
    static bool ThreadedConnectivityTest(bool onlyCentralAuthorities, QvStringVector* alive,
                                         bool* googleReachable, bool* wikipediaReachable,
                                         bool* redditReachable);
    // Whether the file exists and holds the text, ASCII case ignored. A read
    // that fails is tried 11 times, 300 ms apart (process clock). False for a
    // null or empty text or empty contents.
    static bool LookInFileForStringIgnoreCase(const QvString* fileName, const char* strToVerify);

    // ---- Rollback settings history (qvrollbackhistory.cpp) -----------------
    // Read afresh on every call from "qvreports\rollback_settings_hist_recent.txt"
    // and "..._finalized.txt" (comma-separated 24-character uxe strings:
    // "uxe", a GMT time "YYYYMMDDhhmmss", "_rb", three digits of days and "d"
    // or "z"). An older client's text (holding "_ur_") is translated when read.
    // None throws; each failure is one log line and the fixed answer below.
    //
    // Both texts, trimmed and translated; an absent file gives an empty text.
    // False (both empty) for a null output or a file that exists but cannot be
    // read in 12 tries 100 ms apart.
    static bool QvRollback_ReadRecentAndFinalizedHistory(QvString* recent, QvString* finalized);
    // The setting now in force: the newest finalized entry, with its days (30,
    // 365 or 2) and whether versions stay for ever ("z"); rollbackDaysRet and
    // the flag may be null. No history: "none", 30 days, not for ever, true.
    // False (result empty) when the files cannot be read, the newest entry is
    // malformed, lies more than 60 days in the future or names no known
    // setting.
    static bool QvRollback_GetMostCurrentFinalizedHistoryUxeString(
        QvString* mostCurrentFinalizedHistoryUxeStringRet, int* rollbackDaysRet,
        bool* foreverRollbackOrMoreIsEnabledViaZlines);
    // True when the new setting ranks above the old one in the order _rb002d,
    // none, _rb030d, _rb365d, _rb002z, _rb365z (each argument a setting or a
    // whole uxe string, matched by its end without regard to case). True also
    // for a null or unknown argument.
    static bool QvRollback_NewRollbackIsGreaterThanBefore(const QvString* oldSettings,
                                                          const QvString* newSettings);
    // False only when the finalized history is empty or "none"; true also
    // when the files cannot be read.
    static bool QvRollback_RollbackSettingsHaveBeenEnabledAtLeastOnce();
    // False only when the finalized history is shorter (in bytes) than a
    // non-empty recent history; true also when the files cannot be read.
    static bool QvRollback_RecentRollbackHistoryHasAllBeenProcessed();

    // ---- Status texts and small state flags (qvstatustexts.cpp) -------------
    // Inserts the interface locale's thousands separator ("." for de_DE,
    // it_IT, es_ES, pt_BR, ru_RU; " " for fr_FR; "," otherwise) into a
    // decimal text: before its last 3 characters when it has 4 or more, then
    // 7, 11 and 15 characters before the end while it is longer than those,
    // so at most four. Null does nothing.
    static void InsertLocaleThousandsSeparators(QvString* number);
    // Appends the value in decimal, then inserts the separators into the
    // whole text (callers pass an empty text). Null does nothing.
    static void AppendInt64WithLocaleSeparators(QvString* text, int64_t value);
    // The four label and value pairs of the main window's status lines in the
    // interface language: selected amount, schedule, remaining amount and the
    // file being transferred. Refreshes the process-wide overview first. Any
    // output may be null.
    static void ComposeMainDialogStatusTexts(QvString* selectedLabel, QvString* selectedAmount,
                                             QvString* scheduleLabel, QvString* scheduleText,
                                             QvString* remainingLabel, QvString* remainingAmount,
                                             QvString* transferLabel, QvString* currentFile);
    // The same, refreshing the process-wide overview first only when asked:
    // without, the texts come from the overview as the last status read left
    // it (the status poll reads the files on its own rhythm).
    static void ComposeMainDialogStatusTexts(bool readStatusFirst, QvString* selectedLabel,
                                             QvString* selectedAmount, QvString* scheduleLabel,
                                             QvString* scheduleText, QvString* remainingLabel,
                                             QvString* remainingAmount, QvString* transferLabel,
                                             QvString* currentFile);
    // Whole days since the time embedded in this computer's host GUID.
    static int64_t GetDaysSinceFirstBackupEnded();
    // Whether the account uses a private encryption key: the flag file
    // "qvreports\qvflag_user_has_priv_encr_key.txt" begins with "t" or "T"
    // (an unreadable flag file is deleted and counts as yes); without it, the
    // host-information reply's "hostkey" does (an unreadable reply: yes).
    static bool GetIfUserHasPrivateEncryptionKey();
    // Sets state (when not null) to "yes_none" and returns true.
    static bool GetQvWardenReadProblemState(QvString* state);

    // ---- Report summaries and credentials (qvreportsummaries.cpp) -----------
    // The size class of a byte count by whole GiB: "0" up to 50 (and for a
    // negative count), "1" to "9" by hundreds up to 949, then "B" to 1,499,
    // "C" to 2,499, ... "H" to 7,499, "J" to 9,499, and "Z" beyond.
    static char GetSizeClassLetter(int64_t byteCount);
    // "z<class>_zbytes<bytes>_zlines<lines>_zcalc<date>" from the expiry
    // statistics "qvreports\rollback_settings_stats.xml"; "none" without a
    // usable file. At most 299 characters.
    static void GetStatsPortal_z_bytes_summary(QvString* summary);
    // The volumes backed up and not ("YesBackedUp_...NotBackedUp_...", XML-
    // escaped), and whether the amount selected exceeds those volumes' size
    // ("yes_"/"no_", a size digit, "s<selected bytes>_v<volume bytes>").
    static void GetPerVolumeBackedUpSummary(QvString* volumes, QvString* amounts);
    // The authorization token of the last host-information reply, kept for
    // 10 minutes once read (any thread). False with "none" when there is none.
    static bool GetMostRecentQvAuthToken(QvString* token);
    // The 28-character code of "qvreports\ibs_code.txt", or "none".
    static void GetCorrect_ibs_code(QvString* code);

    // ---- Send-logs status file (qvsendlogsstatus.cpp, qvsendlogsstatus.h) ---
    // Writes the status (and for statuses 0 to 2 the counts) and the detail,
    // keeping the cancel flag; a missing file, or a damaged one (read, but
    // never 32 bytes), starts from zeros. A file that is there but cannot be
    // read is left as it is (it may hold the user's cancel): false, logged.
    // True when written.
    static bool SetSendLogsStatus(QvSendLogsRunStatus status, uint64_t done, uint64_t total,
                                  int detail);
    // The status and its counts, detail, cancel flag (cancelled may be null)
    // and percent (status 1: 0 to 10, status 2: 10 to 100). 0 with the
    // outputs untouched when there is no file or it is damaged (logged); 4
    // (and detail 7001 when given) when an output is missing.
    static QvSendLogsRunStatus GetSendLogsStatus(uint32_t* percent, uint64_t* done,
                                                 uint64_t* total, int* detail, bool* cancelled);
    // True when the user cancelled, or when there is no file (nothing to go
    // on with); false for a damaged file or one that cannot be read.
    static bool IsCanceledSendLogsStatus();
    // The user's cancel: sets the flag of an existing file that reads whole.
    // True when the flag was written, or when there is no file (an upload
    // stops on finding none). False, logged, when the file is damaged or
    // cannot be read (it is left as it is) or the flag could not be written:
    // the upload goes on.
    [[nodiscard]] static bool CancelSendLogsStatus();
    // Deletes the file (nothing when there is none); a delete that fails is
    // logged.
    static void DeleteSendLogsStatusFile();

    // ---- Backup status readers (qvstatusreaders.cpp) ------------------------
    // The overview of the backup pass from "overviewstatus.xml" and the
    // "qvreports" files "qvstat_remainingbackup.xml" and
    // "qvstat_totalbackup.xml": transmitting only for a cur_state of exactly
    // "transmitting"; currentFile empty for "none" or no value; counts 0 when
    // missing. A missing cur_state, or a file not read, is read twice more,
    // 200 and 400 ms later (QvReadOverviewStatus says whether it was read).
    // All outputs are required (a null one makes the call do nothing). Any thread.
    static void ReadOverviewStatus(bool* transmitting, QvString* currentFile,
                                   int64_t* remainingFiles, int64_t* remainingBytes,
                                   int64_t* totalFiles, int64_t* totalBytes);
    // True until both "qvstat_endfirstbackupmillis.txt" and
    // "qvstat_lastbackupcompleted.xml" exist; looks at most once in 5.5 s and
    // never again once false.
    static bool IsInInitialBackupState();
    // The 1 MB result of "qvreports\qvperf_lastspeedtest.txt" (the text after
    // "__1MB_" up to the next "_"), or a code: "201" no file, "202"
    // unreadable, "203" empty or no "__1MB_", "204" nothing after it, "205"
    // directly followed by "_".
    static void GetLastSpeedTestSummary(QvString* summary);
    // Asks the system to stay awake while a backup pass runs, and lifts that.
    static void PreventSystemSleep();
    static void AllowSystemSleep();

    // ---- Interface-locale dates (qvuilocaletexts.cpp; more in qvuilocaletexts.h)
    // " <short date> <short time>" in the interface locale for a text
    // "YYYYMMDDhhmmss"; a field that holds no number takes its default (year
    // 1601, month and day 1, time fields 0). A part Windows cannot format (no
    // real date or time) is left empty.
    static void FormatLocalizedDateTime(const char* dateTime, QvString* text);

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
    // False, nothing written, when the list is there but could not be looked
    // at or read, or this computer's own host GUID could not be had.
    static bool QvVolumesXml_AddNewQvVolumeGuid(const QvString* the28CharVguidIn,
                                                const char* volMountPoint);
    // Makes a GUID, writes it into the volume's identity file, then lists it.
    // False, nothing written, when this computer's own host GUID could not be
    // had (GetHguidWithFallback answers its stand-in): an identity naming
    // another host would keep the volume out of every backup.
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
    // A fresh 24-character id in the host GUID's form: the current GMT
    // milliseconds at the even positions (as GetGmtMillisEmbeddedInHguid reads
    // them back) and the adapter address at the odd ones, lower case. A call
    // in the same millisecond as the previous one waits 1 ms first.
    static void ComposeMachineIdFromMacAddress(QvString* output);

    // ---- Volume alert levels (qvvoldefcon.cpp) -------------------------------
    // Recomputes every selected volume's level and rewrites "qvdefcon.xml"
    // through a temporary file of this writer's own (the engine and the file
    // list creator both rewrite it). True when the file was replaced; false,
    // logged, when the run ended early or the file could not be replaced
    // (the previous file then stays as it was).
    static bool QvVolDefcon_UpdateQvVolumesDefconXmlFile();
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
    // no drive root; false and empty when an argument is absent (an empty
    // GUID counts as absent).
    static bool GetPerVolumeFileListName(const char* volumeGuid, const QvString* mountPoint,
                                         QvString* path);
    // The file lists of all selected volumes, sorted by mount point, at most
    // 1,000; false and empty when one of them does not exist, or when the
    // settings file could not be read and no earlier read of it is in force.
    static bool GetVecOf_SelForBackup_PerVolumeGuidFileList(QvStringVector* output);
    // Returns only when "qvbackup\qvfileids.dat" exists and holds more than 18
    // bytes, appending a made-up first line with a fresh file id when needed;
    // otherwise releases the lock and ends the process. The fresh id is one
    // above both the counter "qvlastassignedfileid.dat" and the highest id in
    // use (highestInUse: the engine's count of "qvfileids.dat" and the done
    // files), so the counter is never written below an id in use. The process
    // ends (exit code 1), nothing written, when "qvfileids.dat" or the counter
    // is there but could not be looked at or read, or highestInUse is null or
    // fails.
    static void MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit(
        QvLockHandle* lock, bool (*highestInUse)(int64_t* highest));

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

    // (qvpauserequests.cpp) Deletes the stop flag (a missing one is no error)
    // and writes the one-byte flag "updatestats_now_flag.txt", which asks the
    // background service for a recount of the backup totals; a pause file
    // stays. True when the flag was written; false, with nothing written,
    // when the stop flag could not be deleted (the engine would not run).
    static bool RequestUpdateStatsNow();

    // ---- Engine command runners (qvenginerunners.cpp) ------------------------
    // Each runs the install folder's "qvuplink.exe" with one option and no
    // window, blocks until it exits or its time limit ends it, and reads what
    // it printed (the command line and the output are logged; no key ever
    // is). None retries.
    //
    // "-getdatacenterclientversion", up to 240 s: true with version = the text
    // after the first "TRUE:", trimmed; false, version untouched, otherwise.
    static bool RunQvuplinkGetDatacenterClientVersion(QvString* version);
    // "-setprivkeyfromfiles_hex", up to 240 s: changes the account's private
    // key from currentKey to newKey (null or empty: none). The keys reach the
    // engine as hexadecimal text in two new files of the private temporary
    // folder (QvFile::GetPrivateTempDir; created only where no file stands,
    // readable by this user alone), named on the command line by the
    // hexadecimal form of their paths, and removed on every path. 1 the key
    // was set (the reply's result begins with "t"), 2 the current key is wrong
    // ("invalid_oldkey"), 3 anything else.
    static int RunQvuplinkSetPrivateEncryptionKey(const QvString* currentKey,
                                                  const QvString* newKey);
    // "-synchostinfo", up to 120 s, with the two flags as "true"/"false": the
    // first, and whether the online host name changed. The answer is only
    // logged.
    static void RunQvuplinkSyncHostInfo(bool first, bool hostNameChanged);

    // =========================================================================
    // The control panel's members. They are defined in the control panel's
    // back end (qvapps/qvpanel_win32/backend, library qvpanel_backend): only
    // programs that link it may call them. Each group names its file there;
    // the back end's headers hold its plain functions. None throws; readers
    // of other programs' files answer with the fixed value named when a file
    // is missing or damaged.
    // =========================================================================

    // ---- Backup requests (backend/qvbackuprequests.cpp) ----------------------
    // text = the interface text of "MainDialog_Button_PauseBackup" while
    // global_backupIsTransmitting is set, else of "MainDialog_Button_BackupNow".
    // Reads no status file. Null does nothing.
    static void GetBackupButtonTextKey(QvString* text);

    // ---- Requests to the background service (backend/qvservicerequests.cpp) --
    // Asks the service to give the volume at the mount point ("E:\") a volume
    // GUID: writes "startqvscanner_assignvolumeguid.xml" through ".tmp" and a
    // move (10 tries, 50 ms apart); the service honours it while it is at most
    // 22 s old. Failures are logged; the caller is not told. Null does nothing.
    static void QvVolumesXml_SpawnAsyncQvscannerAsRootToAssignVolumeGuid(const char* mountPoint);
    // Asks the service to move a volume from one drive letter to another and
    // waits for its answer, blocking the caller for about 20 s at most. True
    // when the service answered this very request with success. A request file
    // older than that wait is a leftover and is replaced; a younger one (a
    // request of another copy still in flight), or one whose facts could not
    // be had, makes the call fail without sending and without touching either
    // file; so does an earlier answer that cannot be deleted. An answer counts
    // only once the service has taken this request, that is once its file was
    // seen gone (a look that failed is made again until the wait ends). Past
    // those checks, the request, its temporary file and the answer are
    // removed at the end in every case; every failure is logged.
    static bool AskQvwardenToReassignDriveLetter(const char* fromLetter, const char* toLetter);

    // ---- Upload speed readers (backend/qvuploadestimates.cpp) ----------------
    // Each reads "qvreports\qvperf_measured_upload.xml" (or the file named) up
    // to 20 times, 50 ms apart while the file exists, and logs a failure.
    //
    // The unthrottled upload speed in kbit/s: the measure of files larger than
    // 1 MB, else of smaller ones, else the number of GetLastSpeedTestSummary
    // (whose codes 201 to 205 then count as speeds); kept within 128 and
    // 1,048,576.
    static int32_t GetReportData_ReadKbitsPerSecFromRecentUnthrottledTest();
    // The speed of the last file sent ("kBitsPerSec_of_lastActualTransmission"
    // of qvstat_lastfile_transmitted.xml; 50 when it is no number); a value
    // below 1 gives the last speed test's number instead, its codes 201 and 202
    // (and no number) as 0; 256 when the file cannot be read. The file is read
    // at most once a second (either direction on the clock); in between the
    // last answer comes back. One thread at a time.
    static int32_t Get_kBitsPerSec_of_LastActualFileTransmission();
    // "recommended_auto_throttle"; 50 without the file, for a value that is no
    // number, or when it cannot be read.
    static int32_t GetRecommendedAutoThrottleLevel();

    // ---- Status facts (backend/qvstatusfacts.cpp) ----------------------------
    // Whole hours since the time in this computer's host GUID, computed once
    // (again while it comes out 0 or less); negative for the 24 nines of a
    // computer without one.
    static int64_t GetHoursSinceHguidWasCreated();
    // The size in MB of 1,000,000 bytes (truncated) of the largest file of
    // "qvreports\qvlargefile_requirescopy_live.dat", and its path in name
    // (emptied first). 0 without the list, and 0 with an empty name when it
    // cannot be read (logged). Null: 0, logged.
    static int64_t GetSizeInMbOfLargestFileOnSystemIntendedToBeBackedUp(QvString* name);
    // Writes "true" or "false", without a line end, as the whole of
    // "qvreports\qvflag_user_has_priv_encr_key.txt": 10 tries 200 ms apart,
    // the last failure logged.
    static void SetUserHasPrivateEncryptionKey(bool hasKey);
    // True when "qvupdates\clientversion.xml" asks clients of this build's
    // version or older to upgrade (its popup_upgrade_dialog_version equals or
    // is newer than kQvClientVersion). False without the file or the value.
    // Logged either way.
    static bool ClientVersionIsTooOldUserMustUpgrade();
    // True when a "contactsupport" element of "qvupdates\clientversion.xml"
    // names this computer's 24-character host GUID in hguid_requested_to_phone
    // (exact comparison). Logged; false without the file or such an element.
    static bool SupportCannotSeemToContactCustomer();

    // ---- Banner (backend/qvbanner.cpp) ----------------------------------------
    // header = the interface text of key, its first "%DATE_LAST_BACKUP%"
    // replaced by GetLastBackupCompletedText (just removed when that is
    // empty). Nothing for a null header; empty for a null key.
    static void FormatNotificationHeader(const char* key, QvString* header);

    // ---- Installation check (backend/qvinstallcheck.cpp) ----------------------
    // True when every file of the installation is in the install folder and
    // every executable of it carries this build's version
    // (QvSystem::GetFileVersion). Otherwise false, logged at the error level,
    // with path = the first failing file and code 123002 (missing, or another
    // version) or 123003 (no readable version); code 123001 for a null path;
    // false at once for a null code. Looks at the files again on every call.
    static bool SanityCheckInstallationAndFolders(int* code, QvString* path);

    // ---- Host facts (backend/qvhostchecks.cpp) --------------------------------
    // True when "qvreports\qvdc_synchostinfo.xml" says another computer took
    // over this one's backup state (ibs_err "incorrect_ibs_code") and a fresh
    // host sync (RunQvuplinkSyncHostInfo(false, false), up to 120 s) confirms
    // it: name = that computer, date = the day in the interface locale's short
    // date form. False otherwise (unexpected values logged). Outputs emptied
    // first; both are required.
    static bool GetBackupStateTransferredAwayInfo(QvString* name, QvString* date);
    // True when this computer's clock is 49 hours or more away from the data
    // centre's ("qvreports\qvstat_timeoffsetmillis.txt"): an offset out of
    // range is confirmed by a host sync (up to 120 s) and a second reading.
    // False without the file; an unreadable file counts as 0.
    static bool ClockIsTooFarFromDatacenter();
    // True when a volume selected for backup is attached under another mount
    // point than the settings record (letter case ignored): current = where it
    // is now (empty when it has no mount point), recorded = the settings'.
    // Re-reads the settings. False otherwise, for a null output, and when the
    // attached volumes cannot be queried (logged).
    static bool AreAnyCurrentlyAttachedHardDrivesMisNamedForBack(QvString* current,
                                                                 QvString* recorded);
    // True when the ".qvvol" folder of either mount point holds an entry whose
    // name contains "stop" and "warn", or "clone" (ASCII case ignored): the
    // user asked to hear nothing about that drive. A folder that cannot be
    // listed counts as empty; a null mount point is skipped.
    static bool MountPointsHaveStopOrCloneMarker(const QvString* first, const QvString* second);
    // Writes the interface locale and a line feed ("de_DE\n") as the whole of
    // "qvreports\qvtrack_uilang.txt", which the engine reports. A data folder
    // missing at the first call switches this off for the process; a failed
    // write is ignored.
    static void WriteUiLangTrackingFile();

    // ---- Pop-up notices and missing volumes (backend/qvpopupnotices.cpp) ------
    // True when "qvupdates\clientversion.xml" addresses a pop-up reason other
    // than "no_reason" (any case) to this computer: the first
    // "popupnotificationdialog" whose hguid_target equals the host GUID
    // (case ignored) and whose popupreason is not empty gives reason. False,
    // logged, without the file; reason emptied when the file has no such
    // element. False for null.
    static bool GetPopupReasonFromClientVersionXml(QvString* reason);
    // lines = one line per volume not seen for 14 days or more, in list order:
    // "<name>    (<days> <days_label>)", name the mount point's last component
    // (the whole mount point when that is empty). Returns 14, 21 or 28 when a
    // volume reaches that age and no notice was given for it at that age
    // (the time of the last notice, "qvreports\qvstat_lastnotify_missing_volume.dat",
    // is then rewritten), else 0. The volume list is refreshed first when no
    // volume was seen within 14 days. Null: 0, logged.
    static int32_t ShouldNotifyVolMissingBackup(QvStringVector* lines);
    // text = the local date and time ("%m/%d/%Y %I:%M %p") of the volume's last
    // uploaded file ("gmt_date" of its "qvstat_pervol_<guid>_latest_file.xml"
    // under "qvlogs\qvreports_lastfilestransmitted"); "unknown" without the
    // file or the value, "err" for a value that is no 14-digit date of this
    // century. Read up to 5 times, 100 ms apart. Nothing for null.
    static void GetLatestFileUploadedDateStr(const char* volumeGuid, QvString* text);
    // True when the user's AppsUseLightTheme value is the number 0.
    static bool IsAppsLightThemeOff();

    // ---- Install-time sign-in (qvextra/qvinstalltimeauth.cpp) -----------------
    // The session record that drives these is AtInstallTimeAuthQuery
    // (qvinstalltimeauth.h); its answer codes are theirs.
    //
    // output = a double quote and the install folder's engine path (the folder
    // without one trailing slash or backslash, then "\qvuplink.exe").
    static void QuotedQvuplinkExePath(QvString* output, const char* installFolder);
    // "-at_install_time_authquery" of the install folder's engine, up to 120
    // s: the password (plain text, null or empty for none) goes as hex, and
    // the log shows it masked. Outputs (each may be null) are emptied first
    // and filled only from a "TRUE:" answer.
    static int Installer_CallQvuplink_AtInstallTimeAuthQuery_Via_r7_create_session(
        const char* installFolder, const char* apiUrl, const char* hexEmail, const char* password,
        QvString* authToken, QvString* apiUrlToUse, QvString* ssoUrlToUse);
    // The central authority of the cluster an API address names:
    // "https://ca" + the three characters after "https://api" + "." + the
    // web domain of the address's family + "/", true. An address that does
    // not begin "https://api" or names no family gives the installation's
    // central authority (logged) and false; a null argument false alone.
    static bool UiUtilGet_SecondTouch_ClusterAuthorityUrlFromApiUrl(const QvString* apiUrl,
                                                                    QvString* caUrl);
    // Sets secondTouchCaUrl to the first-touch central authority with its
    // cluster number replaced by the "cluster_num" of the XML text (three
    // characters); logs and leaves it as it was for a missing, "none" or
    // ill-sized number or a first-touch address that is no central
    // authority's. Writes no file.
    static void Installer_PullClusterNumFromXmlWriteToDirWithFilesToInstall(
        const char* xml, const char* firstTouchCaUrl, QvString* secondTouchCaUrl);
    // Single sign-on through the browser and the engine's answer server, then
    // the code presented through the engine's
    // "-at_install_time_r7_present_sso_credentials_hex" (up to 240 s). 1 with
    // the new token, 9 when that engine run printed nothing, 10 otherwise.
    // ssoDetail is emptied.
    static int Installer_CallQvuplink_AtInstallTimeAuthQuery_Finish_SignIn_Via_SSO(
        const char* installFolder, const char* apiUrlToUse, const char* authToken,
        const char* hexEmail, const char* ssoUrlToUse, QvString* ssoDetail, QvString* newAuthToken);

    // ---- Notice decision (backend/qvnoticedecision.cpp) -----------------------
    // Whether the control panel should put up its notice dialog now: the
    // first of its checks over the state, report and settings files that
    // fires fills the seven outputs (header, message, the two button texts,
    // what the first button does: a web address or "show_control_panel",
    // the second action, always empty, and the picture code) and gives true.
    // Some notices leave markers in "qvnotifications" so that they repeat
    // only after their interval. Every output is emptied first; false for a
    // null one (logged) or when no check fires. Main thread only.
    static bool CheckIfWeShouldShowNotificationDialog(QvString* header, QvString* message,
                                                      QvString* firstButtonText,
                                                      QvString* secondButtonText,
                                                      QvString* firstAction, QvString* secondAction,
                                                      int32_t* picture);

    // ---- Send-logs texts (backend/qvsendlogstexts.cpp) -----------------------
    // The send-logs dialog's text for a status code: "Success_Str" for 0;
    // otherwise the interface text of the code's key ("Error" for a code the
    // table does not list) followed by " (code)", except the rate limit 2010,
    // which shows no number. Nothing for null.
    static void GetSendLogsStatusText(int32_t statusCode, QvString* text);

    // ---- Report texts (backend/qvreporttexts.cpp) ------------------------------
    // The skipped-files report "qvreports\qvlist_skipped_files.txt" for a text
    // box (read up to 10 times, 200 ms apart): at most its first 1,048,576
    // bytes, then "\r\n... more ...\r\n" when it is longer; one under 74 bytes
    // (a header line, or no report) gets "\r\nNo Issues Found.\r\n" appended.
    // A report that is there but cannot be read gives the interface text
    // "IssuesTab_CouldNotReadIssues" between two line ends instead. Nothing
    // for null.
    static void GetSkippedFilesReportText(QvString* text);
    // The list "qvreports\qvlist_filesremaining.txt": whole up to 256,000
    // bytes; a longer one cut after the last line feed of its first 256,000
    // bytes (all of them when there is none), then "\r\n...MORE_FILES...\r\n".
    // Empty when it cannot be read. Nothing for null.
    static void GetFilesRemainingReportText(QvString* text);
    // When the last backup completed ("localdatetime" of
    // "qvreports\qvstat_lastbackupcompleted.xml", local time): today, the text
    // of "OverviewTab_LastBackupTodayFormatStr" with its first "%TIME%"
    // replaced by the time of day; another day, FormatLocalizedDateTime. Empty
    // without the value. Nothing for null.
    static void GetLastBackupCompletedText(QvString* text);
    // A counter of the file list creator's statistics
    // "qvscanners\filestats.xml" as a signed number (0 when absent); the names
    // "presentations_and_spreadsheets_tot_bytes", "email_and_other_tot_bytes",
    // "presentations_and_spreadsheets_num" and "email_and_other_num" are each
    // the sum of their two counters. Nothing for a null value.
    static void GetFileStatsValue(const char* name, int64_t* value);
    // The MB (of 1,048,576 bytes, truncated; 1 for a category with at least
    // one byte) of filestats.xml's nine categories, their total and the
    // largest of them. Every output is required (a null one: nothing done).
    static void GetFileTypeTotalsFromFileStats(int32_t* total, int32_t* browserFavorites,
                                               int32_t* documents, int32_t* financial,
                                               int32_t* presentationsAndSpreadsheets,
                                               int32_t* pictures, int32_t* music, int32_t* video,
                                               int32_t* archives, int32_t* emailAndOther,
                                               int32_t* largest);
};

// The GMT milliseconds of the last file or chunk sent, from
// "qvstat_lastfile_transmitted.xml" (read twice, 50 ms apart, when the file
// exists without the value); 0, logged, when it cannot be had.
int64_t GmtMillisLastFileOrChunkWasPushedToDatacenter();
