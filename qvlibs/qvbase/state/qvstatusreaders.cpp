// Readers of the status files a backup pass writes (overview, first backup,
// last file pushed, last speed test) and a small helper of the same callers:
// keeping the system awake.
#include <cstdlib>
#include <mutex>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvexecutionstate.h"
#include "state/qvinstallerdirs.h"
#include "state/qvoverviewread.h"
#include "state/qvstateinternal.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvtime.h"

namespace {

// Turns small status files into answers and keeps apart a file that is missing, one that cannot be
// read and one that lacks the wanted attribute. An overview read copies the shared paths, takes
// state and file name from one text, then takes the counts from two further files. The built paths
// and the first-backup answer are process-wide and live between calls; ForgetStatusReaderPaths
// drops both. Reads that may meet a writer at work are repeated after sleeps, so an overview call
// can hold its thread for up to 600 ms on the overview and 600 ms on each remaining count.
constexpr int64_t kFirstRetryMillis = 200;
constexpr int64_t kSecondRetryMillis = 400;
constexpr int64_t kFirstBackupCheckGapMillis = 6000;  // with the 500 ms allowance: once in 5.5 s
constexpr int64_t kLastFileRetryMillis = 50;

// The first-backup answer and the time it was last checked.
bool g_firstBackupStillInProgress = true;
// Zero lies so far before the present time that the first call after a start or a reset goes to
// the disk.
int64_t g_firstBackupLastCheckMillis = 0;

// The overview files, built on the first read (under the lock: the control
// panel reads them from two threads); readers take a copy.
struct OverviewPaths {
    QvString overview;
    QvString remaining;
    QvString totals;
};
// Null until built and again after ForgetStatusReaderPaths; touched only with OverviewPathsMutex
// held.
OverviewPaths* g_overviewPaths = nullptr;

std::mutex& OverviewPathsMutex() {
    static std::mutex mutex;
    return mutex;
}

OverviewPaths GetOverviewPaths() {
    std::lock_guard<std::mutex> lock(OverviewPathsMutex());
    if (g_overviewPaths == nullptr) {
        g_overviewPaths = new OverviewPaths();
        QvString dataDir;
        QvFile::GetQvDataDir(&dataDir);
        // The names are appended straight to the directory, so it must already end in its
        // separator.
        g_overviewPaths->totals.Set(&dataDir);
        g_overviewPaths->totals.Append("qvreports\\qvstat_totalbackup.xml");
        g_overviewPaths->remaining.Set(&dataDir);
        g_overviewPaths->remaining.Append("qvreports\\qvstat_remainingbackup.xml");
        g_overviewPaths->overview.Set(&dataDir);
        g_overviewPaths->overview.Append("overviewstatus.xml");
    }
    // The copy is made before the lock is released, so ForgetStatusReaderPaths on another thread
    // cannot delete the paths under a reader.
    return *g_overviewPaths;
}

// An attribute read once and, when asked and the file exists, twice more
// (after 200 and a further 400 ms).
bool ReadAttribute(const QvString& path, const char* name, bool retry, QvString* value) {
    if (QvFile::GetUniqueStrAttrFromXmlFile(path.GetCStr(), name, value)) {
        return true;
    }
    // Looked at after a failed read, so the good path costs one read and a missing file costs no
    // sleep.
    if (!retry || !QvFile::FileExists(&path)) {
        return false;
    }
    for (int64_t pause : {kFirstRetryMillis, kSecondRetryMillis}) {
        QvSleep(pause);
        if (QvFile::GetUniqueStrAttrFromXmlFile(path.GetCStr(), name, value)) {
            return true;
        }
    }
    return false;
}

// The overview file's text, read again after 200 and a further 400 ms while
// it is there but could not be read or holds no cur_state (its writer may be
// between its two steps). kMissing when no file is there; kUnreadable when
// no read had its bytes.
QvReadOutcome ReadOverviewText(const QvString& path, std::string* text) {
    QvReadOutcome read = QvReadOutcome::kUnreadable;
    // The leading 0 makes the first look immediate; the three looks come at 0, 200 and 600 ms.
    const int64_t pauses[] = {0, kFirstRetryMillis, kSecondRetryMillis};
    for (int64_t pause : pauses) {
        if (pause > 0) {
            QvSleep(pause);
        }
        read = QvReadWholeFile(path.GetCStr(), text);
        // A missing file ends the looks at once, even when an earlier look still found one.
        if (read == QvReadOutcome::kMissing) {
            return read;
        }
        QvString state;
        if (read == QvReadOutcome::kRead &&
            QvFile::GetUniqueStrAttrFromXmlSnippet(text->c_str(), "cur_state", &state)) {
            return read;
        }
    }
    // The last look's outcome. With kRead the text holds no cur_state but may still hold a
    // current_file, which the caller uses.
    return read;
}

// A count, 0 when it cannot be read (logged when a line is given).
int64_t ReadCount(const QvString& path, const char* name, bool retry, const char* missingLine) {
    QvString value;
    if (!ReadAttribute(path, name, retry, &value)) {
        if (missingLine != nullptr) {
            QvLog(missingLine);
        }
        return 0;
    }
    // An attribute that is there but is no number, such as "x", also gives 0, without a log line.
    return value.ToInt64(0);
}

}  // namespace

// With a null output nothing is written and the answer is false. False otherwise means the
// overview's bytes could not be had; the outputs are still set then, to not transmitting, no file
// and the counts that could be read. A missing overview is a valid answer: true, and not
// transmitting.
bool QvReadOverviewStatus(bool* transmitting, QvString* currentFile, int64_t* remainingFiles,
                          int64_t* remainingBytes, int64_t* totalFiles, int64_t* totalBytes) {
    if (transmitting == nullptr || currentFile == nullptr || remainingFiles == nullptr ||
        remainingBytes == nullptr || totalFiles == nullptr || totalBytes == nullptr) {
        return false;
    }
    const OverviewPaths paths = GetOverviewPaths();
    std::string overview;
    const QvReadOutcome read = ReadOverviewText(paths.overview, &overview);
    QvString state;
    if (read != QvReadOutcome::kRead ||
        !QvFile::GetUniqueStrAttrFromXmlSnippet(overview.c_str(), "cur_state", &state)) {
        state.Set("not_running");
    }
    *transmitting = state.Equals("transmitting");

    QvString file;
    // The name comes from the same text as the state, so both belong to one write. The comparison
    // is exact: "none" becomes empty, while "NONE" passes as a file name.
    if (read != QvReadOutcome::kRead ||
        !QvFile::GetUniqueStrAttrFromXmlSnippet(overview.c_str(), "current_file", &file) ||
        file.Equals("none")) {
        file.Clear();
    }
    currentFile->Set(&file);

    *remainingFiles = 0;
    *remainingBytes = 0;
    // Without this check a missing file would log the error line for the bytes.
    if (QvFile::FileExists(&paths.remaining)) {
        *remainingFiles = ReadCount(paths.remaining, "remainingnumfilesforbackup", true, nullptr);
        *remainingBytes = ReadCount(paths.remaining, "remainingnumbytesforbackup", true,
                                    "ERROR: could not read remainingnumbytesforbackup");
    }
    *totalFiles = 0;
    *totalBytes = 0;
    // The totals are read without a second look; a failed read is a silent 0.
    if (QvFile::FileExists(&paths.totals)) {
        *totalFiles = ReadCount(paths.totals, "totnumfilesforbackup", false, nullptr);
        *totalBytes = ReadCount(paths.totals, "totnumbytesforbackup", false, nullptr);
    }
    // Tested last, so that the counts are filled in even when the overview failed.
    if (read == QvReadOutcome::kUnreadable) {
        QvLogPrintf("ERROR: ReadOverviewStatus could not read: %s", paths.overview.GetCStr());
        return false;
    }
    return true;
}

// Drops the result, so a caller cannot tell an unreadable overview from an idle pass; where that
// matters, call QvReadOverviewStatus.
void QvUiUtil::ReadOverviewStatus(bool* transmitting, QvString* currentFile,
                                  int64_t* remainingFiles, int64_t* remainingBytes,
                                  int64_t* totalFiles, int64_t* totalBytes) {
    QvReadOverviewStatus(transmitting, currentFile, remainingFiles, remainingBytes, totalFiles,
                         totalBytes);
}

bool QvUiUtil::IsInInitialBackupState() {
    InitGlobalStatePaths();
    // The end of the first backup is final: once false, the files are not looked at again until
    // ResetFirstBackupCache.
    if (!g_firstBackupStillInProgress) {
        return false;
    }
    int64_t now = GetCurrentGmtMillis();
    // 5,499 ms after a check, 5,999 is below 6,000 and the kept answer is returned; at 5,500 ms
    // the files are looked at again.
    if (now - g_firstBackupLastCheckMillis + 500 < kFirstBackupCheckGapMillis) {
        return g_firstBackupStillInProgress;
    }
    g_firstBackupLastCheckMillis = now;
    g_firstBackupStillInProgress = !(QvFile::FileExists(&global_qvstat_endfirstbackupmillisTxt) &&
                                     QvFile::FileExists(&global_qvstat_lastbackupcompletedXml));
    return g_firstBackupStillInProgress;
}

// Returns 0 when the time is not known, be the file missing or without a usable gmt_millis; the
// log line tells which.
int64_t GmtMillisLastFileOrChunkWasPushedToDatacenter() {
    QvUiUtil::InitGlobalStatePaths();
    // Points into the global string, so the paths must be set up first and stay unchanged during
    // the call.
    const char* path = global_qvstat_lastfile_transmittedXml.GetCStr();
    QvString value;
    if (QvFile::GetUniqueStrAttrFromXmlFile(path, "gmt_millis", &value)) {
        return value.ToInt64(0);
    }
    if (!QvFile::FileExists(path)) {
        QvLogPrintf("ERROR: GmtMillisLastFileOrChunkWasPushedToDatacenter this file "
                    "qvstat_lastfile_transmitted.xml does not exist: %s",
                    path);
        return 0;
    }
    QvSleep(kLastFileRetryMillis);
    if (QvFile::GetUniqueStrAttrFromXmlFile(path, "gmt_millis", &value)) {
        return value.ToInt64(0);
    }
    QvLogPrintf("ERROR: GmtMillisLastFileOrChunkWasPushedToDatacenter problem reading "
                "qvstat_lastfile_transmitted.xml from: %s",
                path);
    return 0;
}

// Gives the 1 MB result or a code for the step that failed: 201 no file, 202 not readable, 203 no
// 1 MB entry, 204 nothing after its label, 205 an empty value.
void QvUiUtil::GetLastSpeedTestSummary(QvString* summary) {
    if (summary == nullptr) {
        return;
    }
    summary->Clear();
    QvString path = ReportsDirFilePath("qvperf_lastspeedtest.txt");
    if (!QvFile::FileExists(&path)) {
        summary->Set("201");
        return;
    }
    QvString text;
    if (!QvFile::ReadFileIntoQvString(path.GetCStr(), &text)) {
        summary->Set("202");
        return;
    }
    text.Trim();
    int32_t at = text.Find(0, "__1MB_");
    if (at < 0) {
        summary->Set("203");
        return;
    }
    // Six is the length of "__1MB_". "10KB_4.1__1MB_6.3__10MB_7.4" becomes "6.3__10MB_7.4", and
    // the cut at the next underscore leaves "6.3".
    text.Erase(0, at + 6);
    if (text.IsEmpty()) {
        summary->Set("204");
        return;
    }
    int32_t end = text.FindChar(0, '_');
    if (end >= 0) {
        text.Erase(end, text.GetLength() - end);
    }
    summary->Set(text.IsEmpty() ? "205" : text.GetCStr());
}

// As with the Windows call of this name, the request belongs to the calling thread and the
// continuous flag makes it last, so AllowSystemSleep must come from the same thread.
void QvUiUtil::PreventSystemSleep() {
    InitGlobalStatePaths();
    qvhost::SetThreadExecutionState(qvhost::kEsContinuous | qvhost::kEsSystemRequired);
}

void QvUiUtil::AllowSystemSleep() {
    InitGlobalStatePaths();
    qvhost::SetThreadExecutionState(qvhost::kEsContinuous);
}

namespace qvstate {

void ResetFirstBackupCache() {
    g_firstBackupStillInProgress = true;
    g_firstBackupLastCheckMillis = 0;
}

void ForgetStatusReaderPaths() {
    {
        // The lock covers the paths alone; readers already holding a copy finish with the old
        // ones.
        std::lock_guard<std::mutex> lock(OverviewPathsMutex());
        delete g_overviewPaths;
        g_overviewPaths = nullptr;
    }
    ResetFirstBackupCache();
}

}  // namespace qvstate
