// Small readers behind the notices: the pop-up reason the data centre
// addresses to this computer, the volumes missing for weeks, the date of a
// volume's last upload, and whether windows are drawn dark.
#include <cstdint>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvregistryfile.h"
#include "state/qvinterfacetexts.h"
#include "state/qvuiutil.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "volumes/qvvolumeinfo.h"

namespace {

constexpr int64_t kMillisPerDay = 86400000;
// Age in whole days from which a volume is listed as missing, and the span within which one
// recently seen volume makes a drive query unnecessary.
constexpr int64_t kFirstNoticeDays = 14;
constexpr int kLatestFileReadAttempts = 5;
constexpr int64_t kLatestFileRetryMillis = 100;
constexpr int32_t kGmtDateLength = 14;

QvString DataPath(const char* relative) {
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append(relative);
    return path;
}

// The mount point's last component ("E:\" and "photos" stay whole).
QvString VolumeDisplayName(const QvString* mountPoint) {
    // A slash at index 0 or at the very end keeps the whole text, so a non-empty mount point never
    // yields an empty name; "E:\photos" gives "photos".
    const int32_t slash = mountPoint->FindLastSlash();
    if (slash <= 0 || slash + 1 >= mountPoint->GetLength()) {
        return QvString(mountPoint);
    }
    return mountPoint->Substring(slash + 1, mountPoint->GetLength() - slash - 1);
}

// Ages are cut to whole days, so 13 days and 23 hours counts as 13 and is within 14. An empty list
// gives false.
bool AnyVolumeSeenWithinDays(const QvVolumeInfoList& volumes, int64_t now, int64_t days) {
    for (int32_t i = 0; i < volumes.GetCount(); ++i) {
        if ((now - volumes.GetAt(i)->lastTimeVolumeWasSeenAttachedGmtMillis) / kMillisPerDay <
            days) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Callers must go by the return value, not the text: a missing file or no matching element leaves
// reason as it was, while a file without such elements empties it.
bool QvUiUtil::GetPopupReasonFromClientVersionXml(QvString* reason) {
    if (reason == nullptr) {
        return false;
    }
    const QvString path = DataPath("qvupdates\\clientversion.xml");
    if (!QvFile::FileExists(&path)) {
        QvLogPrintf("ERROR: File %s does not exist so we are returning.", path.GetCStr());
        return false;
    }
    QvString hguid;
    GetHguidWithFallback(&hguid);
    QvStringVector elements;
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXmlFile(path.GetCStr(), "popupnotificationdialog",
                                                       &elements) ||
        elements.GetCount() == 0) {
        reason->Set("");
        return false;
    }
    for (int32_t i = 0; i < elements.GetCount(); ++i) {
        const char* element = elements.GetAt(i)->GetCStr();
        QvString target;
        // Elements without a target, or aimed at another installation, are passed over; the
        // comparison ignores case.
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "hguid_target", &target) ||
            !target.EqualsNoCase(&hguid)) {
            continue;
        }
        QvString found;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "popupreason", &found) ||
            found.IsEmpty()) {
            continue;
        }
        // The first element for this computer with a non-empty reason decides, and later ones are
        // not looked at. "no_reason" is still copied out, but the result is false.
        reason->Set(&found);
        return !found.EqualsNoCase("no_reason");
    }
    return false;
}

// Returns 14, 21 or 28 when a notice is due, else 0. The lines are filled either way, with each
// listed volume unseen for 14 days or more, so they can be non-empty while the result is 0.
int32_t QvUiUtil::ShouldNotifyVolMissingBackup(QvStringVector* lines) {
    if (lines == nullptr) {
        QvLog("ERROR: QvUiUtil::ShouldNotifyVolMissingBackup - NULL args");
        return 0;
    }
    lines->Clear();
    const int64_t now = GetCurrentGmtMillis();
    QvVolumeInfoList volumes;
    QvVolumesXml_GetListOfHardDrivesToDisplayInGui(&volumes);
    // When no volume was seen lately the stored times may merely be old, so the attached drives
    // are queried and the list read again before anything is called missing.
    if (!AnyVolumeSeenWithinDays(volumes, now, kFirstNoticeDays)) {
        QvVolumesXml_QueryAttachDrives_UpdateQvVolXml();
        QvVolumesXml_GetListOfHardDrivesToDisplayInGui(&volumes);
    }
    const QvString stampPath = DataPath("qvreports\\qvstat_lastnotify_missing_volume.dat");
    // Stays 0 when the stamp file can't be read, which counts as never notified.
    int64_t lastNotified = 0;
    QvString stamp;
    if (QvFile::ReadFileIntoQvString(stampPath.GetCStr(), &stamp)) {
        stamp.Trim();
        lastNotified = stamp.ToInt64(0);
    }
    QvString daysLabel;
    GetUtf8InterfaceText("days_label", &daysLabel);
    int32_t due = 0;
    for (int32_t i = 0; i < volumes.GetCount(); ++i) {
        const QvVolumeInfo* volume = volumes.GetAt(i);
        const int64_t lastSeen = volume->lastTimeVolumeWasSeenAttachedGmtMillis;
        const int64_t age = (now - lastSeen) / kMillisPerDay;
        // The age this volume had at the last notice. One stamp serves all volumes, so it is
        // measured against each volume's own last-seen time.
        const int64_t previous = lastNotified != 0 ? (lastNotified - lastSeen) / kMillisPerDay : 0;
        if (age >= kFirstNoticeDays) {
            QvString line = VolumeDisplayName(volume->mountPointPath);
            line.AppendFormat("    (%lld %s)", static_cast<long long>(age), daysLabel.GetCStr());
            lines->AddCopy(line.GetCStr());
        }
        // Prevents a second notice on the same day of age: stamped at age 14, a further call that
        // day finds previous 14 and stays quiet, while at age 21 previous is still 14 and a notice
        // is due. At age 15 nothing is due. With several due volumes, the last in the list sets
        // the result.
        if ((age == 14 || age == 21 || age == 28) && (previous == 0 || previous != age)) {
            due = static_cast<int32_t>(age);
        }
    }
    if (due != 0) {
        QvString text;
        text.AppendInt64(now);
        QvBestEffort(QvFile::ReplaceFileThroughTemporary(&stampPath, &text, 1, 3, 100),
                     "a stamp; a lost one only notifies again");
    }
    return due;
}

// The text is "unknown" when the file is missing, unreadable or has no date, "err" when the date
// has the wrong shape, and otherwise the upload time in local time.
void QvUiUtil::GetLatestFileUploadedDateStr(const char* volumeGuid, QvString* text) {
    if (volumeGuid == nullptr || text == nullptr) {
        QvLog("ERROR: GetLatestFileUploadedDateStr() invalid param");
        return;
    }
    QvString path = DataPath("qvlogs\\qvreports_lastfilestransmitted\\qvstat_pervol_");
    path.Append(volumeGuid);
    path.Append("_latest_file.xml");
    text->Set("unknown");
    if (!QvFile::FileExists(&path)) {
        QvLogPrintf(
            "ERROR: GetLatestFileUploadedDateStr() qvstat_pervol_latest_file.xml not found "
            "here: %s",
            path.GetCStr());
        return;
    }
    QvString xml;
    bool read = false;
    for (int attempt = 0; attempt < kLatestFileReadAttempts && !read; ++attempt) {
        // A file of two characters or fewer counts as not read and is tried again. Every failed
        // attempt sleeps 100 ms, so the caller can be blocked for about half a second.
        read = QvFile::ReadFileIntoQvString(path.GetCStr(), &xml) && xml.GetLength() > 2;
        if (!read) {
            QvSleep(kLatestFileRetryMillis);
            QvLogPrintf(
                "ERROR: GetLatestFileUploadedDateStr() qvstat_pervol_latest_file.xml found but "
                "could not bea read: %s",
                path.GetCStr());
        }
    }
    QvString gmtDate;
    if (!read || !QvFile::GetUniqueStrAttrFromXmlSnippet(xml.GetCStr(), "gmt_date", &gmtDate)) {
        return;
    }
    if (gmtDate.GetLength() != kGmtDateLength || !gmtDate.StartsWith("20")) {
        text->Set("err");
        return;
    }
    MillisToUsDateTimeStr(text, GmtMillisToLocalMillis(TimestampToGmtMillis(gmtDate.GetCStr())));
}

// Only a DWORD of 0 counts as dark; a missing value or another type gives false.
bool QvUiUtil::IsAppsLightThemeOff() {
    QvRegistryValue value;
    return QvRegistryFile::ReadValue(
               "HKEY_CURRENT_USER",
               "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
               "AppsUseLightTheme", &value) &&
           value.type == QvRegistryType::kDword && value.number == 0;
}
