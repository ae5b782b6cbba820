// The names of the file list creator's own files in the data folder, and the
// small texts several of its reports share.
#pragma once

#include "state/qvdatafolderfiles.h"

class QvString;

// In the "qvscanners" folder.
inline constexpr char kScannersFolderName[] = "qvscanners";
inline constexpr char kTopDirsFileName[] = "topdirs.xml";
inline constexpr char kFileStatsFileName[] = "filestats.xml";
inline constexpr char kBigFileListFileName[] = "bigfilelist.dat";
inline constexpr char kThreeHourLockFileName[] = "qvscanner_hour_lock.lck";
inline constexpr char kStopRunFileName[] = "qvscanner_stop_run.txt";
inline constexpr char kDisableBufferingFileName[] = "qvscannerdisablebuffering.txt";
inline constexpr char kUrgentFlagFileName[] = "urgent_is_still_running_flag.txt";
inline constexpr char kFirstScanTimeFileName[] = "firstfilescantime.xml";
// The single list of an earlier layout.
inline constexpr char kLegacyFileListName[] = "completefilelist.dat";

// In the "qvreports" folder.
inline constexpr char kInstalledProgramsFileName[] = "qvstat_progs.txt";
inline constexpr char kMaxVerifyMountsFileName[] = "qvstat_max_verify_mounts.txt";
inline constexpr char kServiceAccountFileName[] = "qvwarden_runs_as.txt";

// output = data folder + "qvscanners\" + name. GetReportsFilePath gives the
// "qvreports" folder's.
void GetScannersFilePath(const char* name, QvString* output);

// The day the host GUID was made, from the time it carries, as "YYYYMMDD";
// "bad_date" when that text does not begin with "20".
void HguidCreationDateText(const char* hguid, QvString* output);

// Appends one attribute of an element line: a blank, name, "=", and the
// value (as given, not escaped) in double quotes.
void AppendXmlAttribute(QvString* text, const char* name, const char* value);

// The account the background service runs as (qvreports\qvwarden_runs_as.txt),
// "qvunknown" when the file cannot be read or is empty.
void GetServiceAccountName(QvString* output);
