// Host facts: the version history plan, the transfer and clock-offset checks
// (confirmed by a host sync), drives attached under another name or marked
// to be left alone, and the interface-language tracking file.
#include "qvhostchecks.h"

#include <cstdlib>
#include <cstring>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "log/qvlog.h"
#include "qvpanelinternal.h"
#include "settings/qvinfomanager.h"
#include "state/qvinstallerdirs.h"
#include "state/qvuilocaletexts.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvcstring.h"
#include "text/qvstringvector.h"
#include "volumes/qvvolumeinfo.h"

namespace {

// A shorter host-information text, such as a bare "<contents />" of 12 characters, counts as no
// answer and does not lead to a host sync.
constexpr int kShortestSyncHostInfo = 20;
// 49 hours either way.
constexpr int64_t kClockOffsetLimitMillis = 176400000;
constexpr int64_t kMillisPerHour = 3600000;
constexpr int64_t kOffsetLimitHours = -48;

// The uilang tracking switch and path: on until a data folder is missing at
// the first write.
bool g_uiLangTracking = true;
// Built at the first write and owned here; later writes reuse it without looking at the data
// folder again.
QvString* g_uiLangTrackingPath = nullptr;

// The clock offset of the file, trimmed; "0" when it cannot be read.
int64_t ReadClockOffset(const QvString& path) {
    QvString text;
    // An unreadable file counts as offset 0, which is in range, so a failed read never raises the
    // clock warning.
    if (!QvFile::ReadFileIntoQvString(path.GetCStr(), &text)) {
        text.Set("0");
    }
    text.Trim();
    return text.ToInt64(0);
}

// Both limits are exclusive at 49 hours, though they are written differently. Integer division
// drops the fraction towards zero: -176399999 ms gives -48 and is in range, while -176400000 ms
// gives -49 and is not.
bool OffsetInRange(int64_t offset) {
    return offset < kClockOffsetLimitMillis && offset / kMillisPerHour >= kOffsetLimitHours;
}

// ibs_err of the host-information text; false (logged with the variant's
// words) when it is missing or holds anything but "incorrect_ibs_code".
bool SaysTransferredAway(const QvString& text, const char* couldNot, const char* notUnderstood) {
    QvString error;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "ibs_err", &error)) {
        QvLogPrintf("ERROR: %s find ibs_err in qvdc_synchostinfo.xml", couldNot);
        return false;
    }
    // "none" is the ordinary answer, so it returns without a log line, unlike a missing or unknown
    // value.
    if (error.Equals("none")) {
        return false;
    }
    if (!error.Equals("incorrect_ibs_code")) {
        QvLogPrintf("ERROR: ibs_err %s understood in qvdc_synchostinfo.xml: %s", notUnderstood,
                    error.GetCStr());
        return false;
    }
    return true;
}

// Whether the drive's ".qvvol" folder holds a stop-warn or clone marker.
bool HasStopOrCloneMarker(const QvString& mountPoint) {
    QvString folder(&mountPoint);
    // Mount points come with or without their separator; "E:" and "E:\" both lead to "E:\.qvvol".
    if (!folder.EndsWith("\\") && !folder.EndsWith("/")) {
        folder.AppendChar('\\');
    }
    folder.Append(".qvvol");
    QvStringVector entries;
    QvFile::GetListOfFilesInDir(&folder, &entries);
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        // Only the file's own name is searched, so a mount path that happens to contain "clone"
        // does not count as a marker.
        const char* name = QvFile::GetSimpleFileNamePtrInsideAbsFilePath(entries.GetAt(i));
        if (name == nullptr) {
            continue;
        }
        // "stop" and "warn" must both occur in one name, in either order, while "clone" is enough
        // by itself.
        if ((QvStristr(name, "stop") != nullptr && QvStristr(name, "warn") != nullptr) ||
            QvStristr(name, "clone") != nullptr) {
            return true;
        }
    }
    return false;
}

}  // namespace

// A group account takes precedence, and the rollback history is then not read at all.
int GetVersionHistoryPlanCode() {
    return QvUiUtil::HostIsInGroupAccount() ? kPlanGroupAccount : GetRollbackPlanCode();
}

// A failed read and an empty state both become "none", which RollbackPlanOfSetting turns into the
// thirty-day plan, so callers get a plan code even when the history is unavailable.
int GetRollbackPlanCode() {
    QvString setting;
    if (!QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString(&setting, nullptr, nullptr)) {
        QvLog("ERROR: Could not get the latest rollback history state.");
        setting.Set("none");
    }
    if (setting.IsEmpty()) {
        QvLog("ERROR: The rollback history state was empty.");
        setting.Set("none");
    }
    return RollbackPlanOfSetting(setting.GetCStr());
}

// Looks for a mark anywhere in the setting and takes the first match in table order. A setting
// ending in "_rb365z" gives kPlanOneYearForever, since the last letter tells it from "_rb365d".
// Null, "none" and a setting without a known mark give thirty days.
int RollbackPlanOfSetting(const char* setting) {
    if (setting == nullptr || strcmp(setting, "none") == 0) {
        return kPlanThirtyDays;
    }
    const struct {
        const char* mark;
        int plan;
    } marks[] = {
        {"_rb030d", kPlanThirtyDays},     {"_rb365d", kPlanOneYear},
        {"_rb365z", kPlanOneYearForever}, {"_rb002d", kPlanTwoDays},
        {"_rb002z", kPlanTwoDaysForever},
    };
    for (const auto& entry : marks) {
        if (strstr(setting, entry.mark) != nullptr) {
            return entry.plan;
        }
    }
    return kPlanThirtyDays;
}

// Returns true only when the stored host information says so both before and after a fresh host
// sync. Both strings are cleared first and filled only on success, so after a false return they
// are empty, provided neither pointer was null.
bool QvUiUtil::GetBackupStateTransferredAwayInfo(QvString* name, QvString* date) {
    if (name == nullptr || date == nullptr) {
        return false;
    }
    name->Clear();
    date->Clear();
    const QvString path = ReportsDirFilePath("qvdc_synchostinfo.xml");
    QvString text;
    // These checks and the first look at ibs_err come before the sync, so the engine is started
    // only when the stored file already reports a transfer.
    if (!QvFile::FileExists(&path) || !QvFile::ReadFileIntoQvString(path.GetCStr(), &text) ||
        text.GetLength() < kShortestSyncHostInfo) {
        return false;
    }
    if (!SaysTransferredAway(text, "could not", "not")) {
        return false;
    }
    // Confirmed with fresh data from the data centre.
    RunQvuplinkSyncHostInfo(false, false);
    // The sync returns no result, so the file is read again and judged afresh. The "_B" wording in
    // the log tells this second pass from the first.
    if (!QvFile::ReadFileIntoQvString(path.GetCStr(), &text) ||
        !SaysTransferredAway(text, "could_B not", "not_B")) {
        return false;
    }
    QvString hint;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "ibs_hint", &hint)) {
        QvLog("ERROR: could_B not find ibs_hint in qvdc_synchostinfo.xml");
        return false;
    }
    // The hint must be eight characters, an underscore and at least one character of name.
    // "20240117_OFFICE-PC" gives the date from "20240117" and the name "OFFICE-PC", while
    // "20240117_" has length 9 and is refused.
    if (hint.GetLength() <= 9 || hint.GetCharAt(8) != '_') {
        QvLogPrintf("ERROR: could_B badly_3 formed ibs_hint in qvdc_synchostinfo.xml: %s",
                    hint.GetCStr());
        return false;
    }
    FormatDateForUiLocale(hint.Substring(0, 8).GetCStr(), date);
    name->Set(hint.GetCStr() + 9);
    return true;
}

// Warns only if the offset is out of range both before and after a host sync. A stored 180000000
// ms is 50 hours, so a sync runs; if the file then holds 1000, the answer is false. A missing file
// also gives false, without a sync.
bool QvUiUtil::ClockIsTooFarFromDatacenter() {
    const QvString path = ReportsDirFilePath("qvstat_timeoffsetmillis.txt");
    if (!QvFile::FileExists(&path)) {
        return false;
    }
    if (OffsetInRange(ReadClockOffset(path))) {
        return false;
    }
    // The host sync rewrites the offset.
    RunQvuplinkSyncHostInfo(false, false);
    return !OffsetInRange(ReadClockOffset(path));
}

bool QvUiUtil::AreAnyCurrentlyAttachedHardDrivesMisNamedForBack(QvString* current,
                                                                QvString* recorded) {
    if (current == nullptr || recorded == nullptr) {
        return false;
    }
    current->Clear();
    recorded->Clear();
    // Display only: a notice of changed volumes.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    QvVolumeInfoList selected;
    QvInfoManager::GetVolumesSelectedForBackup(&selected);
    QvVolumeInfoList attached;
    if (!QvFile::QueryAllAttachedVolumesForVolumeInfo(&attached)) {
        QvLog(
            "ERROR: QvUiUtil::AreAnyCurrentlyAttachedHardDrivesMisNamedForBack - "
            "QvUiUtil::QueryAllAttachedVolumesForVolumeInfo failed");
        return false;
    }
    for (int32_t s = 0; s < selected.GetCount(); ++s) {
        const QvVolumeInfo* wanted = selected.GetAt(s);
        for (int32_t a = 0; a < attached.GetCount(); ++a) {
            const QvVolumeInfo* found = attached.GetAt(a);
            if (strcmp(found->volumeGuid, wanted->volumeGuid) != 0) {
                continue;
            }
            // The search goes on after a matching path, because a further attached entry with the
            // same GUID but another path still has to be reported. Case alone is no difference.
            if (found->mountPointPath->EqualsNoCase(wanted->mountPointPath)) {
                continue;
            }
            current->Set(found->mountPointPath);
            recorded->Set(wanted->mountPointPath);
            return true;
        }
    }
    return false;
}

// Either mount point may be null and is then skipped; one marker on either drive is enough.
bool QvUiUtil::MountPointsHaveStopOrCloneMarker(const QvString* first, const QvString* second) {
    for (const QvString* mountPoint : {first, second}) {
        if (mountPoint != nullptr && HasStopOrCloneMarker(*mountPoint)) {
            return true;
        }
    }
    return false;
}

void QvUiUtil::WriteUiLangTrackingFile() {
    if (!g_uiLangTracking) {
        return;
    }
    if (g_uiLangTrackingPath == nullptr) {
        QvString dataDir;
        QvFile::GetQvDataDir(&dataDir);
        QvFileInfo info;
        // A missing data folder at this point switches tracking off until the process ends or the
        // testing reset runs, even if the folder appears later.
        if (!QvFile::GetInfoAboutFileOrDir(dataDir.GetCStr(), &info)) {
            g_uiLangTracking = false;
            return;
        }
        QvString folder(&dataDir);
        folder.Append("qvreports");
        QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                     "a write into it says when it is missing");
        g_uiLangTrackingPath = new QvString(&folder);
        g_uiLangTrackingPath->Append("\\qvtrack_uilang.txt");
    }
    // The file holds just the current locale on one line; each call replaces the content instead
    // of adding to it.
    QvString text(QvSystem::GetUiLocale(false));
    text.AppendChar('\n');
    QvBestEffort(QvFile::ReplaceFileThroughTemporary(g_uiLangTrackingPath, &text, 1, 3, 100),
                 "a report nobody reads back");
}

namespace qvpanel {

// Brings back the state before the first write. The pointer is set to null after the delete so
// that the next write checks the data folder and builds the path again instead of using freed
// memory.
void ForgetUiLangTrackingForTesting() {
    g_uiLangTracking = true;
    delete g_uiLangTrackingPath;
    g_uiLangTrackingPath = nullptr;
}

}  // namespace qvpanel
