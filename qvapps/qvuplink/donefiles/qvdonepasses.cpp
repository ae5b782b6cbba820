// Pieces the periodic passes over the done files share.
#include "donefiles/qvdonepasses.h"

#include "donefiles/qvconsistencycheck.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "state/qvreportslog.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

// Helpers for the periodic passes over the done files: they place files under the data folder,
// keep the marker that says when a pass last ran, word durations and duplicate-check results for
// the log, size hash tables, and watch memory while "qvfileids.dat" is read. A pass asks
// PassRanWithinPeriod first and calls WritePassMarkerNow before its work. While reading, it calls
// CountLine per line and asks HasRoom before growing a table. EndEngineWithEvent is the way out
// for a pass that cannot go on, and it does not return.
void GetDataFolderPath(const char* relative, QvString* path) {
    QvFile::GetQvDataDir(path);
    path->Append(relative);
}

bool PassRanWithinPeriod(const QvString* markerPath, int64_t periodMillis) {
    QvString text;
    // No marker, or one that cannot be read, counts as never run, so the pass is due.
    if (markerPath == nullptr || !QvFile::ReadFileIntoQvString(markerPath->GetCStr(), &text)) {
        return false;
    }
    text.Trim();
    int64_t last = text.ToInt64(0);
    int64_t now = GetCurrentGmtMillis();
    // Checking both sides keeps a marker from the future, left by a clock since set back, from
    // blocking the pass until that time comes. With a period of 86,400,000 ms, a marker ten days
    // ahead makes the pass due, while one an hour ahead still skips it.
    return now >= last - periodMillis && now <= last + periodMillis;
}

bool WritePassMarkerNow(const QvString* markerPath) {
    QvString folder(markerPath);
    QvFile::TruncateToParentDir(&folder);
    QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                 "a write into it says when it is missing");
    QvString text;
    text.SetInt64(GetCurrentGmtMillis());
    return QvFile::ReplaceFileThroughTemporary(markerPath, &text, 1, 3, 100) == QvFile::ReplaceResult::kReplaced;
}

bool WriteTodayIntoReportFile(const char* reportName) {
    QvString path;
    GetDataFolderPath("qvreports", &path);
    QvBestEffort(QvFile::MakeSureDirectoryExists(path.GetCStr()),
                 "a write into it says when it is missing");
    path.AppendChar('\\');
    path.Append(reportName);
    QvString date;
    GetGmtDateStr(&date);
    return QvFile::ReplaceFileThroughTemporary(&path, &date, 1, 3, 100) == QvFile::ReplaceResult::kReplaced;
}

void DurationText(int64_t millis, QvString* text) {
    if (millis < 3000) {
        text->Format("%lld milliseconds", static_cast<long long>(millis));
    } else {
        // 2,999 ms reads "2999 milliseconds", while 3,999 ms reads "3 seconds".
        text->Format("%lld seconds", static_cast<long long>(millis / 1000));
    }
}

int32_t BucketsForFileIds(int64_t fileIdsBytes) {
    // The division comes first, so part hundreds are lost: 12,345 bytes give 2 x 123 = 246
    // buckets. The cap is reached at 2,500,000,000 bytes and is tested in 64 bits, before the cast
    // could overflow.
    int64_t buckets = 2 * (fileIdsBytes / 100);
    if (buckets < 100) {
        return 100;
    }
    return buckets > 50000000 ? 50000000 : static_cast<int32_t>(buckets);
}

QvPassMemoryWatch::QvPassMemoryWatch(const char* name)
    : name_(name),
      totalRam_(QvSystem::GetTotalPhysicalMemory()),
      sample_(QvSystem::GetProcessPagefileUsage()) {
    // With 1 in place of an unknown size of 0, HasRoom turns false for a sample of one byte or
    // more, so tables do not grow on a computer whose memory is unknown.
    if (totalRam_ == 0) {
        totalRam_ = 1;
    }
}

void QvPassMemoryWatch::CountLine() {
    ++lineCount_;
    if (lineCount_ != 1 && lineCount_ % 1000000 != 1) {
        return;
    }
    constexpr uint64_t kGigabyte = 1073741824;
    sample_ = QvSystem::GetProcessPagefileUsage();
    QvString virtualSize;
    if (sample_ < kGigabyte) {
        virtualSize.Set("LessThan_1GByte");
    } else {
        virtualSize.SetInt64(static_cast<int64_t>(sample_ / kGigabyte));
    }
    QvString message;
    message.Format("%s - lineLoopCount=%lld, ramSizeInGBytes=%lld, virtMemSizeInGBytes=%s", name_,
                   static_cast<long long>(lineCount_),
                   static_cast<long long>(totalRam_ / kGigabyte), virtualSize.GetCStr());
    QvLog(&message);
}

void LogDuplicateCheckClean(const char* check, const QvString* took, int64_t fileIdsMegabytes,
                            int64_t startMegabytes) {
    QvLogPrintf(
        "%s - no_duplicates_found, took %s to run, sizeof_qvfileids.dat=%lld MBytes, "
        "numMBytesStartMemSize=%lld, numMBytesEndMemSize=%lld",
        check, took->GetCStr(), static_cast<long long>(fileIdsMegabytes),
        static_cast<long long>(startMegabytes),
        static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()));
}

void LogDuplicateCheckFound(const char* check, const QvString* took, int64_t fileIdsMegabytes) {
    QvLogPrintf(
        "ERROR: %s - FOUND_DUPLICATE_QVFILEIDS, took %s to run and will attempt to "
        "repair, sizeof_qvfileids.dat=%lld MBytes",
        check, took->GetCStr(), static_cast<long long>(fileIdsMegabytes));
}

void LogNamesBeforePurge(QvHashTable* names, const char* label) {
    constexpr int32_t kMaxLoggedNames = 100000;
    if (names->GetCount() <= kMaxLoggedNames) {
        ResetLogHashKeyBeforePurgeCounter();
        // The cast is needed because the label travels through the walk's untyped, non-const
        // context argument.
        names->ForEach(LogHashKeyBeforePurge, const_cast<char*>(label));
    } else {
        QvLogPrintf("%s - There are more than 100,000 strings so not printing", label);
    }
}

void LogDuplicateCheckRepaired(const char* check, const QvString* took, int64_t fileIdsMegabytes,
                               int64_t startMegabytes) {
    QvLogPrintf(
        "Leaving %s - repaired qvfileids.dat file and qv_done_, all the repairs took %s, "
        "sizeof_qvfileids.dat=%lld MBytes, numMBytesStartMemSize=%lld, "
        "numMBytesEndMemSize=%lld",
        check, took->GetCStr(), static_cast<long long>(fileIdsMegabytes),
        static_cast<long long>(startMegabytes),
        static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()));
}

void EndEngineWithEvent(const char* eventName, QvLockHandle* lock) {
    QvString event;
    ComposeBackedUpEventText(&event, eventName);
    QvLog(&event);
    QvReportsLog eventLog("qvreports_eventlog");
    eventLog.LogEvent(&event);
    QvUiUtil::AllowSystemSleep();
    // Nothing after this call runs, so both logs are written and sleep is allowed again before it.
    EndEngineFromInsidePass(lock, 1);
}
