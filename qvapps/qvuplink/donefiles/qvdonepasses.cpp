// Pieces the periodic passes over the done files share.
#include "donefiles/qvdonepasses.h"

#include "backup/qvpassend.h"
#include "backup/qvpassstatus.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "state/qvreportslog.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

void GetDataFolderPath(const char* relative, QvString* path) {
    QvFile::GetQvDataDir(path);
    path->Append(relative);
}

void GetReportsFilePath(const char* name, QvString* path) {
    GetDataFolderPath("qvreports", path);
    QvFile::MakeSureDirectoryExists(path->GetCStr());
    path->Append("\\");
    path->Append(name);
}

bool PassRanWithinPeriod(const QvString* markerPath, int64_t periodMillis) {
    QvString text;
    if (markerPath == nullptr || !QvFile::ReadFileIntoQvString(markerPath->GetCStr(), &text)) {
        return false;
    }
    text.Trim();
    int64_t last = text.ToInt64(0);
    int64_t now = GetCurrentGmtMillis();
    return now >= last - periodMillis && now <= last + periodMillis;
}

bool WritePassMarkerNow(const QvString* markerPath) {
    QvString folder(markerPath);
    QvFile::TruncateToParentDir(&folder);
    QvFile::MakeSureDirectoryExists(folder.GetCStr());
    QvString text;
    text.SetInt64(GetCurrentGmtMillis());
    return QvFile::WriteQvStringToFile(markerPath->GetCStr(), &text);
}

bool WriteTodayIntoReportFile(const char* reportName) {
    QvString path;
    GetDataFolderPath("qvreports", &path);
    QvFile::MakeSureDirectoryExists(path.GetCStr());
    path.AppendChar('\\');
    path.Append(reportName);
    QvString date;
    GetGmtDateStr(&date);
    return QvFile::WriteQvStringToFile(path.GetCStr(), &date);
}

void DurationText(int64_t millis, QvString* text) {
    if (millis < 3000) {
        text->Format("%lld milliseconds", static_cast<long long>(millis));
    } else {
        text->Format("%lld seconds", static_cast<long long>(millis / 1000));
    }
}

int64_t PrivateMegabytes() {
    return static_cast<int64_t>(QvSystem::GetProcessPagefileUsage() / 1048576);
}

void SampleMemoryAtLine(const char* name, int64_t lineCount, uint64_t totalRam, uint64_t* sample) {
    if (lineCount != 1 && lineCount % 1000000 != 1) {
        return;
    }
    constexpr uint64_t kGigabyte = 1073741824;
    *sample = QvSystem::GetProcessPagefileUsage();
    QvString virtualSize;
    if (*sample < kGigabyte) {
        virtualSize.Set("LessThan_1GByte");
    } else {
        virtualSize.SetInt64(static_cast<int64_t>(*sample / kGigabyte));
    }
    QvString message;
    message.Format("%s - lineLoopCount=%lld, ramSizeInGBytes=%lld, virtMemSizeInGBytes=%s", name,
                   static_cast<long long>(lineCount), static_cast<long long>(totalRam / kGigabyte),
                   virtualSize.GetCStr());
    QvLog(&message);
}

void EndEngineWithEvent(const char* eventName, QvLockHandle* lock) {
    QvString event;
    ComposeBackedUpEventText(&event, eventName);
    QvLog(&event);
    QvReportsLog eventLog("qvreports_eventlog");
    eventLog.LogEvent(&event);
    QvUiUtil::AllowSystemSleep();
    EndEngineFromInsidePass(lock, 1);
}
