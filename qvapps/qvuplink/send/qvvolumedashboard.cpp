#include "send/qvvolumedashboard.h"

#include <cstdlib>
#include <cstring>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "pass/qvvolbackupstats.h"
#include "pass/qvworkercount.h"
#include "send/qvuploadthrottle.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvreportslog.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "volumes/qvvolumeinfo.h"

namespace {

constexpr int64_t kOneDayMillis = 86400000;
constexpr int kReportReadAttempts = 10;
constexpr int64_t kReportReadPauseMillis = 500;
// Shorter content is handled like a report that could not be read.
constexpr int kShortestReport = 20;
// Printed directly in front of the message texts, so the trailing space separates the two.
constexpr char kMidRunHead[] = "DetectBackupStatusStarved_and_FixIfAppropriate ";
constexpr char kEndHead[] = "TransmitFileInOneTodoFile  final_sanity_all_drives_attached ";

// The drive root of the last lookup (the lookup is not reentrant).
QvString g_driveRootOfLastLookup;

// kAnotherVolume is the case of a reused drive letter: the mount point answers, but with a
// different volume GUID than the recorded one.
enum class Attachment { kAttached, kNothingThere, kAnotherVolume };

// Looks up by mount point and then confirms by GUID. The mount point alone would let a second
// external disk under the same letter pass for the first.
Attachment AttachmentOf(const VolBackupStats& record) {
    QvVolumeInfo volume;
    if (!QvFile::GetInfoAboutAttachedVolume(record.mountPoint.GetCStr(), &volume)) {
        return Attachment::kNothingThere;
    }
    return strcmp(volume.volumeGuid, record.volumeGuid) == 0 ? Attachment::kAttached
                                                             : Attachment::kAnotherVolume;
}

// The file is named by GUID, not by mount point, so two disks that take turns under one letter
// keep separate reports.
void ComposeReportPath(const VolBackupStats& record, QvString* path) {
    QvFile::GetQvDataDir(path);
    path->AppendFormat("qvlogs\\qvreports_lastfilestransmitted\\qvstat_pervol_%s_latest_file.xml",
                       record.volumeGuid);
}

// Begins with the bare number of days because the callers' texts end in "daysDiff=". Each unit is
// the whole difference rounded down, without a sign: 93,784,000 ms give "1, hoursDiff=26,
// secondsDiff=93784".
QvString TimeDifferenceText(int64_t a, int64_t b) {
    const int64_t seconds = llabs(a - b) / 1000;
    const int64_t hours = seconds / 3600;
    return QvString("%lld, hoursDiff=%lld, secondsDiff=%lld", static_cast<long long>(hours / 24),
                    static_cast<long long>(hours), static_cast<long long>(seconds));
}

// Records an upload of one byte that never was, of a file name that exists
// nowhere on the volume, so the volume's report is written anew.
void RecordPlaceholderTransmission(const VolBackupStats& record, const char* placeholder,
                                   int throttle) {
    // Without a transmit log there is nowhere to record, and the call returns without a message.
    if (global_reportsLastFilesTransmittedLog == nullptr) {
        return;
    }
    // The name is appended with nothing in between, so the mount point must already end in its
    // separator.
    QvString path(&record.mountPoint);
    path.Append(placeholder);
    // FileListTimeOfVolume is handed over as a function, so the log can ask for a volume's list
    // time by GUID.
    global_reportsLastFilesTransmittedLog->LogFileTransmit(
        &path, false, nullptr, throttle, QvInfoManager::GetSettings().netAutoThrottle, false, 1, 1,
        FileListTimeOfVolume, 0, nullptr);
}

// Pauses after each failed attempt, the last included, so a report that stays unreadable costs 10
// x 500 ms = 5 seconds. It is then cleared, so no partial content reaches the caller.
bool ReadReport(const QvString& path, QvString* report, const char* head, const char* failure) {
    for (int attempt = 1; attempt <= kReportReadAttempts; ++attempt) {
        if (QvFile::ReadFileIntoQvString(path.GetCStr(), report)) {
            return true;
        }
        QvSleep(kReportReadPauseMillis);
    }
    QvLogPrintf("ERROR: %s%s%s", head, failure, path.GetCStr());
    report->Clear();
    return false;
}

// kNone: the report is recent enough. kPlaceholder: the caller has to record a placeholder, which
// DecideRefresh itself does not do. kNotRefreshed: the report is old, but no newer file list
// exists.
enum class Decision { kNone, kPlaceholder, kNotRefreshed };

// The log wording is all that differs between the two passes inside DecideRefresh. Both callers
// fill the fields by position, so a change of their order must be made there too. The pointers are
// not owned and refer to string literals.
struct DecisionTexts {
    const char* head;
    const char* withinDay;
    const char* noListTime;
    const char* placeholderDecision;
    const char* notRefreshed;
};

// The refresh decision for one record whose report could be read.
Decision DecideRefresh(const VolBackupStats& record, const QvString& reportPath,
                       const QvString& report, const DecisionTexts& texts,
                       const char* placeholder) {
    // Reused for both attributes, which are written in different bases: "gmt_millis" is decimal,
    // the list time hexadecimal.
    QvString value;
    const int64_t now = GetCurrentGmtMillis();
    QvFile::GetUniqueStrAttrFromXmlSnippet(report.GetCStr(), "gmt_millis", &value);
    // The distance counts in both directions, so a report dated two hours ahead of the clock is
    // recent as well. 23 hours (82,800,000 ms) end here; exactly 24 hours do not, since the
    // comparison is strict.
    if (llabs(now - value.ToInt64(0)) < kOneDayMillis) {
        QvLogPrintf("%s%s%s", texts.head, texts.withinDay, reportPath.GetCStr());
        return Decision::kNone;
    }
    int64_t reportListTime = 0;
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(
            report.GetCStr(), "gmt_millis_that_per_vol_filelist_was_generated", &value)) {
        reportListTime = value.HexToInt64(0);
    } else {
        // The list time stays 0, so a record with any positive list time counts as newer and leads
        // to a placeholder.
        QvLogPrintf("ERROR: %s%s%s", texts.head, texts.noListTime, reportPath.GetCStr());
    }
    // A list newer than the one named in the report means the volume was listed again since, yet
    // its report did not move on. Equal times do not count as newer.
    if (record.listStartGmtMillis > reportListTime) {
        QvLogPrintf("%s%s%s, fake filename: %s%s", texts.head, texts.placeholderDecision,
                    TimeDifferenceText(record.listStartGmtMillis, reportListTime).GetCStr(),
                    record.mountPoint.GetCStr(), placeholder);
        return Decision::kPlaceholder;
    }
    // Both times are printed in hexadecimal, the base the report uses for its list time, so they
    // can be compared with the file directly.
    QvLogPrintf(
        "WARNING: %s%s%s, ptrToPerVolBackupStats->gmt_millis_that_per_vol_filelist_was_generated="
        "%llx, gmtMillisPerVolFilelistGeneratedFromReportXml=%llx, daysDiff=%s",
        texts.head, texts.notRefreshed, reportPath.GetCStr(),
        static_cast<unsigned long long>(record.listStartGmtMillis),
        static_cast<unsigned long long>(reportListTime),
        TimeDifferenceText(record.listStartGmtMillis, reportListTime).GetCStr());
    return Decision::kNotRefreshed;
}

// A report holding "gmt_millis", read with retries; false (logged) otherwise.
bool ReadUsableReport(const QvString& path, QvString* report, const char* head,
                      const char* troubleText, const char* unreadableText,
                      const char* noMillisText) {
    // The length is looked at only after a successful read. A failed read logs twice, once in
    // ReadReport for the retries and once here.
    if (!ReadReport(path, report, head, troubleText) || report->GetLength() < kShortestReport) {
        QvLogPrintf("ERROR: %s%s%s", head, unreadableText, path.GetCStr());
        return false;
    }
    QvString value;
    // Only the presence of the attribute is checked here. DecideRefresh reads it again without
    // looking at the result and relies on this check having passed.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(report->GetCStr(), "gmt_millis", &value)) {
        QvLogPrintf("ERROR: %s%s%s", head, noMillisText, path.GetCStr());
        return false;
    }
    return true;
}

// The throttle written into a mid-run placeholder follows the settings as a real upload's would,
// without measuring or choking: in automatic mode 100 with more than one sending thread, else the
// recommended value; in manual mode the configured one. The end pass records a flat 100 instead.
int MidRunThrottle() {
    if (QvInfoManager::GetSettings().netAutoThrottle) {
        return global_numThreadsWeAreUsingToSend > 1 ? 100 : autoThrottleValue;
    }
    return QvInfoManager::GetNetThrottle();
}

}  // namespace

// Finds the record whose mount point equals the drive root of the path. The result points into
// volBackupStatsTable and is not the caller's to free; it is null when the root cannot be
// determined or no record has it, so callers must check it. Each call overwrites the shared drive
// root.
VolBackupStats* GetPtrToVolBackupStatsFromFileName(const QvString* path) {
    if (!QvFile::GetDriveRootOfPath(path, &g_driveRootOfLastLookup)) {
        QvLogPrintf(
            "ERROR: GetPtrToVolBackupStatsFromFileName - could not determine volumePathOfFile_A to "
            "statistics will be off, from_File: %s",
            path->GetCStr());
        return nullptr;
    }
    VolBackupStats* found = nullptr;
    // The loop runs to the end, so if two records had the same mount point the later one would be
    // returned.
    for (int i = 0; i < numVolBackupStats; ++i) {
        if (volBackupStatsTable[i].mountPoint.Equals(&g_driveRootOfLastLookup)) {
            found = &volBackupStatsTable[i];
        }
    }
    if (found != nullptr) {
        return found;
    }
    QvLogPrintf(
        "ERROR: GetPtrToVolBackupStatsFromFileName could not determine volumePathOfFile_B to "
        "statistics will be off, from_File: %s on volume %s",
        path->GetCStr(), g_driveRootOfLastLookup.GetCStr());
    // From here on only diagnosis: the mount points attached now go to the log, so that it shows
    // whether the volume is gone or merely has no record.
    QvVolumeInfoList attached;
    QvFile::QueryAllAttachedVolumesForVolumeInfo(&attached);
    QvString list("ERROR: Listing currrently attached volumes:");
    for (int32_t i = 0; i < attached.GetCount(); ++i) {
        list.Append(i == 0 ? "" : ",");
        list.Append(attached.GetAt(i)->mountPointPath);
    }
    QvLog(&list);
    return nullptr;
}

// Gives 0 for a GUID without a record, which is the same value DecideRefresh assumes for a report
// that names no list time.
int64_t FileListTimeOfVolume(const char* volumeGuid) {
    for (int i = 0; i < numVolBackupStats; ++i) {
        if (strcmp(volBackupStatsTable[i].volumeGuid, volumeGuid) == 0) {
            return volBackupStatsTable[i].listStartGmtMillis;
        }
    }
    return 0;
}

// Works in two steps: first every volume's attachment is checked and logged, then each report is
// examined. It leaves the scheduled counts alone, because the run is still going on. With no
// records at all both loops are empty and the result is false.
bool DetectBackupStatusStarved_and_FixIfAppropriate() {
    QvLogPrintf(
        "Entering DetectBackupStatusStarved_and_FixIfAppropriate - numVolumesInPerVolBackupStats=%d",
        numVolBackupStats);
    bool allAttached = true;
    for (int i = 0; i < numVolBackupStats; ++i) {
        const VolBackupStats& record = volBackupStatsTable[i];
        const Attachment attachment = AttachmentOf(record);
        QvLogPrintf(
            "DetectBackupStatusStarved_and_FixIfAppropriate - %s volume_guid=%s with volPath=%s "
            "with pervol_remaining_files_numfiles=%lld",
            attachment == Attachment::kAttached       ? "IS_ATTACHED"
            : attachment == Attachment::kNothingThere ? "NOT_ATTACHED_A"
                                                      : "NOT_ATTACHED_B",
            record.volumeGuid, record.mountPoint.GetCStr(),
            static_cast<long long>(record.scheduledFiles));
        // The loop goes on after the first absent volume, so the log shows the state of each one.
        allAttached = allAttached && attachment == Attachment::kAttached;
    }
    // One absent volume ends the call for all of them, including those that are attached.
    if (!allAttached) {
        QvLogPrintf(
            "DetectBackupStatusStarved_and_FixIfAppropriate - ALL_DRIVES_MOUNTED_false - returning "
            "quietly - skipping region to refresh drives that have not changed, "
            "numVolumesInPerVolBackupStats=%d",
            numVolBackupStats);
        return false;
    }
    QvLogPrintf(
        "DetectBackupStatusStarved_and_FixIfAppropriate - ALL_DRIVES_MOUNTED_true - entering region "
        "to refresh drives that have not changed, numVolumesInPerVolBackupStats=%d",
        numVolBackupStats);
    const DecisionTexts texts = {
        kMidRunHead,
        " BEST_CASE_A found per_vol file and a file was reported transmitted within last 24 "
        "hours: ",
        " could not find gmt_millis_that_per_vol_filelist_was_generated so faking as zero in: ",
        "making decision to FAKE_B_VOLUME_FILE because per_vol_filelist WAS_refreshed, daysDiff=",
        "all drives were attached, but the per_vol_filelist was NOT_refreshed: "};
    bool fixed = false;
    for (int i = 0; i < numVolBackupStats; ++i) {
        const VolBackupStats& record = volBackupStatsTable[i];
        QvString path;
        ComposeReportPath(record, &path);
        // A missing report is only skipped here; the first one is created by
        // RefreshVolumeDashboardsAtEndOfTodoFile.
        if (!QvFile::FileExists(&path)) {
            QvLogPrintf(
                "ERROR: DetectBackupStatusStarved_and_FixIfAppropriate "
                "COULD_NOT_FIND_qvstat_per_vol_Report so skipping over this volume: %s",
                path.GetCStr());
            continue;
        }
        QvString report;
        if (!ReadUsableReport(path, &report, kMidRunHead, " trouble reading so skipping over this volume: ",
                              " found report but could not read so skipping over this volume: ",
                              " could not find gmt_millis in so skipping over this volume: ")) {
            continue;
        }
        switch (DecideRefresh(record, path, report, texts, kQvMidRunPlaceholder)) {
            case Decision::kPlaceholder:
                RecordPlaceholderTransmission(record, kQvMidRunPlaceholder, MidRunThrottle());
                fixed = true;
                break;
            case Decision::kNotRefreshed:
                fixed = false;
                break;
            case Decision::kNone:
                break;
        }
    }
    QvLogPrintf("Leaving DetectBackupStatusStarved_and_FixIfAppropriate - %s",
                fixed ? "this function just detected and fixed_backup_starved_issue"
                      : "this function either did not fix a backup_starved_issue (did not detect "
                        "one, or if it detected one it could not fix it");
    return fixed;
}

// Clears the counts of attached volumes first, because that has to happen even when the reports
// are not refreshed. Only then does the presence of all volumes decide whether the totals are
// cleared and the reports examined.
void RefreshVolumeDashboardsAtEndOfTodoFile() {
    bool allAttached = true;
    for (int i = 0; i < numVolBackupStats; ++i) {
        VolBackupStats& record = volBackupStatsTable[i];
        if (AttachmentOf(record) == Attachment::kAttached) {
            // An absent volume keeps its counts, as its files are still to be sent. With C:
            // attached and E: unplugged with 40 files left, C: drops to 0, E: stays at 40, and the
            // function returns before the totals are touched.
            record.scheduledFiles = 0;
            record.scheduledBytes = 0;
        } else {
            allAttached = false;
        }
    }
    if (!allAttached) {
        QvLogPrintf(
            "ALL_DRIVES_MOUNTED_false - skipping region to refresh drives that have not changed, "
            "numVolumesInPerVolBackupStats=%d",
            numVolBackupStats);
        return;
    }
    QvLogPrintf(
        "ALL_DRIVES_MOUNTED_true - entering region to refresh drives that have not changed, "
        "numVolumesInPerVolBackupStats=%d",
        numVolBackupStats);
    // Reached only when every volume was attached and its own counts were set to 0, so the totals
    // agree with the records.
    numFilesSched = 0;
    numBytesSched = 0;
    const DecisionTexts texts = {
        kEndHead,
        "BEST_CASE found per_vol file and a file was reported transmitted within last 24 hours: ",
        "could not find gmt_millis_that_per_vol_filelist_was_generated so faking as zero in: ",
        "making decision to FAKE_A_VOLUME_FILE because per_vol_filelist WAS_refreshed, daysDiff=",
        "all drives were attached, but the per_vol_filelist was NOT_refreshed: "};
    for (int i = 0; i < numVolBackupStats; ++i) {
        const VolBackupStats& record = volBackupStatsTable[i];
        QvString path;
        ComposeReportPath(record, &path);
        // Only a report that is not there is faked: one that could not be
        // looked at is left for the next end of a todo file.
        QvFileInfo facts;
        const QvReadOutcome look = QvReadFacts(path.GetCStr(), &facts);
        if (look == QvReadOutcome::kUnreadable) {
            QvLogPrintf("ERROR: %scould not look at report: %s", kEndHead, path.GetCStr());
            continue;
        }
        if (look == QvReadOutcome::kMissing) {
            QvLogPrintf("ERROR: %sCOULD_NOT_FIND_Report: %s", kEndHead, path.GetCStr());
            QvLogPrintf(
                "%smaking ONE_TIME decision to FAKE_A_VOLUME_FILE because per_vol_ report did not "
                "exist, fake filename: %s",
                kEndHead, kQvFirstReportPlaceholder);
            // There are no earlier times to compare, so DecideRefresh is not asked. The rest of
            // the loop needs a report, hence the continue below.
            RecordPlaceholderTransmission(record, kQvFirstReportPlaceholder, 100);
            QvLogPrintf(
                "ALL_DRIVES_MOUNTED_true - faking because perVolLatestReport did not exist, "
                "volGuid=%s, mountPathWithTrailingSlash=%s, fakeFname=%s",
                record.volumeGuid, record.mountPoint.GetCStr(), kQvFirstReportPlaceholder);
            continue;
        }
        QvString report;
        if (!ReadUsableReport(path, &report, kEndHead, "trouble reading: ",
                              "found report but could not read: ",
                              "could not find gmt_millis in: ")) {
            continue;
        }
        // The other two decisions need no action here, as DecideRefresh has already logged them.
        if (DecideRefresh(record, path, report, texts, kQvEndOfPassPlaceholder) ==
            Decision::kPlaceholder) {
            RecordPlaceholderTransmission(record, kQvEndOfPassPlaceholder, 100);
        }
    }
}

// Replaces whatever text the caller passed in; reason is used unchecked and must not be null.
void SetSkipReasonDriveUnplugged(QvString* reason) {
    reason->Set("QV_FILE_TEMPORARY_DRIVE_UNPLUGGED");
}
