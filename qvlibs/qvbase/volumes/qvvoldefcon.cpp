// Volume alert levels: "qvreports\qvdefcon.xml", the level of every selected
// volume from how long ago it was seen, listed and last sent from, with a
// five-minute cache and the query for the stalest elevated volume.
#include <cstdlib>

#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "volumes/qvfilelistformat.h"
#include "volumes/qvvolumeinfo.h"

namespace {

// One day in milliseconds, 24 * 60 * 60 * 1000. Ages are divided by it as whole numbers, so a part
// of a day is dropped.
constexpr int64_t kDayMillis = 86400000;
// A little over 24 years. Longer ages are logged and cut to this, which also keeps the result well
// inside an int32_t.
constexpr int32_t kMostDays = 9001;
constexpr int64_t kCacheMillis = 300000;
constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
constexpr char kUpdateName[] = "QvUiUtil::QvVolDefcon_UpdateQvVolumesDefconXmlFile";
constexpr char kReadError[] = "ERROR: QvUiUtil::QvVolDefcon_HitDisk_ReadQvDefconXmlFile - ";
constexpr int kWriteAttempts = 10;
constexpr int kMoveAttempts = 20;
constexpr int kRetrySleepMillis = 100;

// The last report read from disk, held once for the whole process. The disk reader fills records
// and mostCritical; refreshMillis is set by the five-minute reader alone.
struct DefconCache {
    QvVolumeInfoList records;
    // -1 means that no level has been read. The disk reader accepts only 0 to 5 from the file, so
    // the two cannot be confused.
    int mostCritical = -1;
    // GMT time of the last successful refresh. 0 means there was none and sends the next cached
    // read to disk.
    int64_t refreshMillis = 0;
};

// Built on first use and not deleted, so no destructor runs on it at process exit while other code
// may still ask for it.
DefconCache& Cache() {
    static DefconCache* cache = new DefconCache();
    return *cache;
}

// Writer and reader both take the path from here, so they stay on the same file. No separator is
// added: the data directory has to end in a backslash already.
void DefconPath(QvString* path) {
    QvFile::GetQvDataDir(path);
    path->Append("qvreports\\qvdefcon.xml");
}

// Whole days between two GMT times, rounded down: 15 days and 23 hours give 15. The arguments what
// and mount only serve the log line.
int32_t DaysSince(int64_t now, int64_t then, const char* what, const QvString* mount) {
    int64_t diff = now - then;
    if (diff < 0) {
        // A time ahead of the clock counts as equally far behind it: a stamp three days in the
        // future gives 3. A negative age would be passed over by LevelOf.
        diff = -diff;
    }
    int64_t days = diff / kDayMillis;
    if (days > kMostDays) {
        QvLogPrintf("ERROR - %s more than 24_years since %s, mountName=%s", kUpdateName, what,
                    mount->GetCStr());
        days = kMostDays;
    }
    return static_cast<int32_t>(days);
}

// The largest of the three ages alone decides, and a lower level is more urgent: 29 days or more
// give 1, 22 to 28 give 2, 15 to 21 give 3, 8 to 14 give 4, and 7 or fewer give 5. For example,
// ages of 1, 22 and 3 days give level 2.
int32_t LevelOf(const QvVolumeInfo* v) {
    int32_t days[3] = {v->vol_last_seen_in_days, v->vol_last_filelisted_in_days,
                       v->vol_last_file_pushed_in_days};
    // Starting from 0 means that an age of -1 never counts, so a volume with no known age at all
    // comes out at 5.
    int32_t most = 0;
    for (int32_t d : days) {
        most = d > most ? d : most;
    }
    if (most > 28)
        return 1;
    if (most > 21)
        return 2;
    if (most >= 15)
        return 3;
    if (most > 7)
        return 4;
    return 5;
}

// An empty value passes, because the loop finds no character to reject.
bool AllHexDigits(const QvString& value) {
    for (int i = 0; i < value.GetLength(); ++i) {
        char c = value.GetCharAt(i);
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) {
            return false;
        }
    }
    return true;
}

// Days since the start time in the first line of the volume's file list; -1
// without a file list. False (logged) when the run must end without writing.
bool DaysSinceListed(const QvVolumeInfo* v, int64_t now, int32_t* days) {
    *days = -1;
    QvString listName;
    QvUiUtil::GetPerVolumeFileListName(v->volumeGuid, v->mountPointPath, &listName);
    QvFileInfo facts;
    // Three outcomes are kept apart here: facts that cannot be had end the run, a missing list
    // leaves the -1 set above, and only a list that is there goes on to be read.
    const QvReadOutcome look = QvReadFacts(listName.GetCStr(), &facts);
    if (look == QvReadOutcome::kUnreadable) {
        // Not "never listed": the levels are left as they are.
        QvLogPrintf(
            "ERROR: - %s could not look at per-volume filelist so bailing out, mountName=%s, "
            "perVolFileListName=%s",
            kUpdateName, v->mountPointPath->GetCStr(), listName.GetCStr());
        return false;
    }
    if (look == QvReadOutcome::kMissing) {
        QvLogPrintf(
            "WARNING: - %s per-volume filelist does not exist so using -1, mountName=%s, "
            "perVolFileListName=%s",
            kUpdateName, v->mountPointPath->GetCStr(), listName.GetCStr());
        return true;
    }
    QvStringVector lines;
    bool read = false;
    // Up to ten tries with a second between them, and no wait after the last, so a list that stays
    // unreadable holds the caller up for nine seconds of sleep per volume.
    for (int attempt = 0; attempt < 10 && !read; ++attempt) {
        read = QvFastFileReader::QvReadFileIntoStringVector(listName.GetCStr(), &lines, nullptr);
        if (!read && attempt < 9) {
            QvSleep(1000);
        }
    }
    if (!read) {
        QvLogPrintf(
            "ERROR: - %s could not read per-volume filelist so bailing out, mountName=%s, "
            "perVolFileListName=%s",
            kUpdateName, v->mountPointPath->GetCStr(), listName.GetCStr());
        return false;
    }
    // A file without lines gives null here and is handled like a first line without the marker:
    // the run ends and the old levels stay.
    const QvString* first = lines.GetAt(0);
    int at = first == nullptr ? -1 : first->Find(0, qvfilelist::kHeaderMarker);
    if (at < 0) {
        QvLogPrintf(
            "ERROR: - %s read per-volume filelist but did not parse first line correctly, so "
            "bailing out, "
            "mountName=%s, perVolFileListName=%s, firstLine=%s",
            kUpdateName, v->mountPointPath->GetCStr(), listName.GetCStr(),
            first == nullptr ? "" : first->GetCStr());
        return false;
    }
    // The value starts right behind the marker. One is taken off because sizeof of a character
    // array also counts the terminating null.
    QvString value =
        first->Substring(at + static_cast<int>(sizeof(qvfilelist::kHeaderMarker)) - 1,
                        first->GetLength());
    value.Trim();
    int comma = value.FindChar(0, ',');
    // Further fields may follow the time after a comma. A first line whose marker is followed by
    // "18c, v=7" is cut to "18c", which is then read as a hexadecimal number of milliseconds.
    if (comma >= 0) {
        value.Erase(comma, value.GetLength() - comma);
    }
    value.Trim();
    *days = DaysSince(now, value.HexToInt64(0), "filelist was generated", v->mountPointPath);
    return true;
}

// Days since a file of the volume was last sent. A volume from which nothing
// was sent yet has no statistics file: that is "never" (-1), not a reason to
// stop the levels of every other volume.
int32_t DaysSincePushed(const QvVolumeInfo* v, int64_t now) {
    QvString statsPath;
    QvFile::GetQvDataDir(&statsPath);
    statsPath.Append("qvlogs\\qvreports_lastfilestransmitted\\qvstat_pervol_");
    statsPath.Append(v->volumeGuid);
    statsPath.Append("_latest_file.xml");
    if (!QvFile::FileExists(statsPath.GetCStr())) {
        QvLogPrintf("WARNING: %s - qvstat_pervol_latest_file.xml not found here: %s, so using -1",
                    kUpdateName, statsPath.GetCStr());
        return -1;
    }
    QvString text;
    bool read = false;
    // A text of two characters or fewer counts as a failed read and is tried again. The pause
    // follows each failure, the last one too, so ten failures cost one second.
    for (int attempt = 0; attempt < 10 && !read; ++attempt) {
        read = QvFile::ReadFileIntoQvString(statsPath.GetCStr(), &text) && text.GetLength() > 2;
        if (!read) {
            QvSleep(100);
        }
    }
    if (!read) {
        QvLogPrintf("ERROR: %s qvstat_pervol_latest_file.xml found but could not be read: %s",
                    kUpdateName, statsPath.GetCStr());
        // This text holds no gmt_millis attribute, so a statistics file that cannot be read ends
        // up as -1 below. Unlike an unreadable file list, it does not end the run.
        text.Set("none");
    }
    QvString millis;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "gmt_millis", &millis)) {
        // The word fails AllHexDigits at its first letter, which turns a missing attribute into -1
        // without a branch of its own.
        millis.Set("unknown");
    }
    if (!AllHexDigits(millis)) {
        return -1;
    }
    return DaysSince(now, millis.ToInt64(-1), "file was transmitted", v->mountPointPath);
}

}  // namespace

// Works in three passes over the selected volumes: gather the three ages, derive the levels, then
// format the elements. The file is touched only after all passes are done, so every early return
// leaves the previous report in place.
bool QvUiUtil::QvVolDefcon_UpdateQvVolumesDefconXmlFile() {
    // Start values select no volume: the file would lose every volume's
    // health.
    if (QvInfoManager::ReadControlPanelSettings() == QvSettingsRead::kUnreadable) {
        QvLogPrintf("ERROR: %s - qvinfo.xml could not be read, the file stays as it is",
                    kUpdateName);
        return false;
    }
    QvVolumeInfoList selected;
    QvInfoManager::GetVolumesSelectedForBackup(&selected);
    QvString shortId;
    QvVolumeInfoList known;
    if (!QvVolumesXml_ReadQvVolumesXmlFile(&shortId, &known)) {
        // Drops whatever a failed read may have left in the list. With no known volumes, each
        // selected one keeps a last seen age of -1 and the run goes on.
        known.Reset();
    }
    // Taken once, so that the ages of all volumes are measured against the same moment.
    const int64_t now = GetCurrentGmtMillis();
    // One above the highest level LevelOf returns, so the first volume always replaces it.
    int mostCritical = 6;
    for (int i = 0; i < selected.GetCount(); ++i) {
        QvVolumeInfo* v = selected.GetAt(i);
        // Stays -1 when the GUID is not among the known volumes. When a GUID is listed twice, the
        // first entry counts.
        v->vol_last_seen_in_days = -1;
        for (int k = 0; k < known.GetCount(); ++k) {
            if (QvStrcmp(known.GetAt(k)->volumeGuid, v->volumeGuid) == 0) {
                v->vol_last_seen_in_days =
                    DaysSince(now, known.GetAt(k)->lastTimeVolumeWasSeenAttachedGmtMillis,
                              "drive was seen", v->mountPointPath);
                break;
            }
        }
        // One volume whose list cannot be judged ends the run for all of them. Nothing has been
        // written yet, so no report with a guessed age appears.
        if (!DaysSinceListed(v, now, &v->vol_last_filelisted_in_days)) {
            return false;
        }
        v->vol_last_file_pushed_in_days = DaysSincePushed(v, now);
    }
    QvString text(kXmlDeclaration);
    // The summary stands ahead of the volume elements in the file, so every level has to be known
    // before the first element is formatted. That is why this loop is separate from the one below.
    for (int i = 0; i < selected.GetCount(); ++i) {
        QvVolumeInfo* v = selected.GetAt(i);
        v->vol_defcon_level = LevelOf(v);
        mostCritical = v->vol_defcon_level < mostCritical ? v->vol_defcon_level : mostCritical;
    }
    text.Append("<contents>\n");
    text.AppendFormat("<volume_defcon_summary most_critial_volume_defcon=\"%d\" />\n",
                      mostCritical);
    for (int i = 0; i < selected.GetCount(); ++i) {
        const QvVolumeInfo* v = selected.GetAt(i);
        QvString hex;
        // Hexadecimal digits need no escaping inside an XML attribute, whatever characters the
        // path contains. "E:\" becomes 453a5c, and the disk reader decodes it again.
        QvUtil::HexEncode(v->mountPointPath->GetCStr(), v->mountPointPath->GetLength(), &hex);
        text.AppendFormat(
            "<qvvolume qvVolumeGuid=\"%s\" mountPointPathHex=\"%s\" vol_defcon_level=\"%d\" "
            "vol_last_seen_in_days=\"%d\" vol_last_filelisted_in_days=\"%d\" "
            "vol_last_file_pushed_in_days=\"%d\" "
            "/>\n",
            v->volumeGuid, hex.GetCStr(), v->vol_defcon_level, v->vol_last_seen_in_days,
            v->vol_last_filelisted_in_days, v->vol_last_file_pushed_in_days);
    }
    text.Append("</contents>\n");

    // The engine and the file list creator both rewrite the file: each
    // through a temporary file of its own.
    QvString path;
    DefconPath(&path);
    QvFile::ReplaceDetails details;
    // The new text reaches the real name only through a move, so a failed write or move returns
    // false instead of leaving a half-written report there. The limits passed are 10 writes and 20
    // moves, with 100 ms as the pause.
    switch (QvFile::ReplaceFileThroughTemporary(&path, &text, kWriteAttempts, kMoveAttempts,
                                                kRetrySleepMillis, nullptr, &details)) {
        case QvFile::ReplaceResult::kReplaced:
            QvLogPrintf("%s - success updating file: %s", kUpdateName, path.GetCStr());
            return true;
        case QvFile::ReplaceResult::kWriteFailed:
            QvLogPrintf("ERROR: %s - could not write out temporary file, bailing: %s", kUpdateName,
                        details.temporary.c_str());
            return false;
        case QvFile::ReplaceResult::kMoveFailed:
            break;
    }
    QvLogPrintf("ERROR: %s - could not swap in temporary file, bailing: %s", kUpdateName,
                path.GetCStr());
    return false;
}

// Refills the shared cache from the file and returns false at the first thing it cannot accept.
// The cache is emptied first, so levels from an earlier read do not survive a failure. It leaves
// refreshMillis alone; the five-minute reader sets that after a success.
bool QvUiUtil::QvVolDefcon_HitDisk_ReadQvDefconXmlFile() {
    DefconCache& cache = Cache();
    cache.mostCritical = -1;
    cache.records.Reset();
    QvString path;
    DefconPath(&path);
    const char* p = path.GetCStr();
    if (!QvFile::FileExists(p)) {
        QvLogPrintf("%sqvdefcon.xml file did not exist fName=%s", kReadError, p);
        return false;
    }
    QvString text;
    bool read = false;
    // Twenty tries with 100 ms between them, at most 1.9 seconds of sleep, which gives another
    // process time to finish replacing the file.
    for (int attempt = 0; attempt < 20 && !read; ++attempt) {
        read = QvFile::ReadFileIntoQvString(p, &text);
        if (!read && attempt < 19) {
            QvSleep(100);
        }
    }
    if (!read) {
        QvLogPrintf("%smany tries could not read qvdefcon.xml file but it DOES exist fName=%s",
                    kReadError, p);
        return false;
    }
    // The XML declaration that the writer puts first is 40 characters long by itself, so anything
    // under 20 cannot be a complete report.
    if (text.GetLength() < 20) {
        QvLogPrintf("%sread qvdefcon.xml file but too short fName=%s, fileContents=%s", kReadError,
                    p, text.GetCStr());
        return false;
    }
    QvString value;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "most_critial_volume_defcon",
                                                &value)) {
        QvLogPrintf(
            "%sread qvdefcon.xml file did not contain most_critial_volume_defcon fName=%s, "
            "fileContents=%s",
            kReadError, p, text.GetCStr());
        return false;
    }
    // Text that gives -1 is turned away by the range check, together with any number above 5.
    int level = value.ToInt(-1);
    if (level < 0 || level > 5) {
        QvLogPrintf(
            "%sread qvdefcon.xml file, most_critial_volume_defcon out_of_range fName=%s, "
            "fileContents=%s",
            kReadError, p, text.GetCStr());
        return false;
    }
    cache.mostCritical = level;
    QvStringVector elements;
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&text, "qvvolume", &elements)) {
        QvLogPrintf(
            "%sread qvdefcon.xml file did not contain any qvvolume_A fName=%s, fileContents=%s",
            kReadError, p, text.GetCStr());
        return false;
    }
    // The position here is the index into values below, so a change of order must be made in both
    // places. The names, and the spelling of most_critial_volume_defcon above, have to match what
    // the update method writes.
    static const char* const kNames[6] = {
        "qvVolumeGuid",          "mountPointPathHex",           "vol_defcon_level",
        "vol_last_seen_in_days", "vol_last_filelisted_in_days", "vol_last_file_pushed_in_days"};
    for (int i = 0; i < elements.GetCount(); ++i) {
        const char* element = elements.GetAt(i)->GetCStr();
        QvString values[6];
        // All six attributes are collected before a record is added, so an element that lacks one
        // leaves no half-filled record. Records of earlier elements stay in the cache, but the
        // call returns false.
        for (int a = 0; a < 6; ++a) {
            if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, kNames[a], &values[a])) {
                QvLogPrintf(
                    "%sread qvdefcon.xml file, but problem parsing %s for i=%d, fName = %s, "
                    "fileContents=%s",
                    kReadError, kNames[a], i, p, text.GetCStr());
                return false;
            }
        }
        QvVolumeInfo* record = cache.records.AddNew();
        if (record == nullptr) {
            return false;
        }
        record->SetVolumeGuid(values[0].GetCStr());
        // A path that does not decode is left empty instead of failing the read; the GUID, level
        // and ages of the volume are still used.
        if (!QvUtil::HexDecodeToQvString(values[1].GetCStr(), record->mountPointPath)) {
            record->mountPointPath->Clear();
        }
        record->vol_defcon_level = values[2].ToInt(-1);
        record->vol_last_seen_in_days = values[3].ToInt(-1);
        record->vol_last_filelisted_in_days = values[4].ToInt(-1);
        record->vol_last_file_pushed_in_days = values[5].ToInt(-1);
    }
    return true;
}

// Hands out the cached report and reads the file only when the cache is unset or out of date. A
// change to the file can therefore go unnoticed for up to five minutes.
bool QvUiUtil::QvVolDefcon_CacheForFiveMinutes_ReadQvDefconXmlFile(
    int* mostCritical, QvVolumeInfoList* vecOfVolInfosRet) {
    static const char kE[] =
        "ERROR: QvUiUtil::QvVolDefcon_CacheForFiveMinutes_ReadQvDefconXmlFile - ";
    DefconCache& cache = Cache();
    int64_t now = GetCurrentGmtMillis();
    int64_t age = now - cache.refreshMillis;
    // Exactly 300000 ms still counts as fresh. The negative limit covers a clock that was set
    // back: without it, a cache stamped an hour ahead would be served for more than an hour.
    if (cache.refreshMillis == 0 || age > kCacheMillis || age < -kCacheMillis) {
        cache.records.Reset();
        cache.mostCritical = -1;
        if (!QvVolDefcon_HitDisk_ReadQvDefconXmlFile()) {
            QvLogPrintf("%srefresh of cache failed call", kE);
            return false;
        }
        // Reached only after a successful read. A failed refresh keeps the old stamp, so the next
        // call goes to disk again instead of serving an empty cache.
        cache.refreshMillis = now;
    }
    if (mostCritical == nullptr) {
        QvLogPrintf("%sarg mostCritical NULL", kE);
        return false;
    }
    *mostCritical = cache.mostCritical;
    // The level has already been handed out by now, so a caller that passes no list gets it even
    // though the result is false.
    if (vecOfVolInfosRet == nullptr) {
        QvLogPrintf("%sarg vecOfVolInfosRet NULL", kE);
        return false;
    }
    vecOfVolInfosRet->Reset();
    // Fills the caller's own list record by record. Only these six values are carried over; any
    // other field stays as AddNew left it.
    for (int i = 0; i < cache.records.GetCount(); ++i) {
        const QvVolumeInfo* from = cache.records.GetAt(i);
        QvVolumeInfo* to = vecOfVolInfosRet->AddNew();
        if (to == nullptr) {
            return false;
        }
        to->SetVolumeGuid(from->volumeGuid);
        to->mountPointPath->Set(from->mountPointPath);
        to->vol_defcon_level = from->vol_defcon_level;
        to->vol_last_seen_in_days = from->vol_last_seen_in_days;
        to->vol_last_filelisted_in_days = from->vol_last_filelisted_in_days;
        to->vol_last_file_pushed_in_days = from->vol_last_file_pushed_in_days;
    }
    return true;
}

// Picks, from the cached report, the attached volume with the oldest file list among those at
// level 4 or lower. True means that output holds that volume; otherwise a non-null output is left
// cleared.
bool QvUiUtil::QvVolDefcon_filelist_DefconIsElevated_AND_DefconVolIsAttached(QvVolumeInfo* output) {
    static const char kName[] =
        "QvUiUtil::QvVolDefcon_filelist_DefconIsElevated_AND_DefconVolIsAttached";
    if (output == nullptr) {
        QvLogPrintf("ERROR: %s called with NULL param", kName);
        return false;
    }
    output->Clear();
    // Both are kept between calls and refilled by each successful cached read.
    static QvVolumeInfoList* records = new QvVolumeInfoList();
    static int level = -1;
    if (!QvVolDefcon_CacheForFiveMinutes_ReadQvDefconXmlFile(&level, records)) {
        QvLogPrintf(
            "ERROR: %s called QvUiUtil::QvVolDefcon_CacheForFiveMinutes_ReadQvDefconXmlFile which "
            "failed",
            kName);
        return false;
    }
    // The summary is the lowest level of all, so above 4 no single volume can be elevated and the
    // drives need not be asked.
    if (level > 4) {
        return false;
    }
    int best = 6;
    QvVolumeInfo candidate;
    bool found = false;
    for (int i = 0; i < records->GetCount(); ++i) {
        const QvVolumeInfo* r = records->GetAt(i);
        // The file list itself must be at least 8 days old. A volume at level 1 only because
        // nothing was sent for 30 days, but listed yesterday, is skipped. Since best starts below
        // 8, the first match always gets through; on equal ages the later record wins.
        if (r->vol_defcon_level > 4 || r->vol_last_filelisted_in_days < 8 ||
            r->vol_last_filelisted_in_days < best) {
            continue;
        }
        QvVolumeInfo attached;
        // Another drive may now sit at the same mount point, so the GUID found there must equal
        // the recorded one, and the volume must be connected.
        if (!QvFile::GetInfoAboutAttachedVolume(r->mountPointPath->GetCStr(), &attached) ||
            QvStrcmp(attached.volumeGuid, r->volumeGuid) != 0 ||
            !attached.volumeIsCurrentlyConnected) {
            continue;
        }
        // Drive details come from the volume as it is now, level and ages from the report. The
        // copy has to come first, or it would overwrite the values set after it.
        attached.CopyTo(&candidate);
        candidate.volumeIsSelectedForBackup = true;
        candidate.vol_defcon_level = r->vol_defcon_level;
        candidate.vol_last_seen_in_days = r->vol_last_seen_in_days;
        candidate.vol_last_filelisted_in_days = r->vol_last_filelisted_in_days;
        candidate.vol_last_file_pushed_in_days = r->vol_last_file_pushed_in_days;
        // Raised only after the volume proved to be attached. Otherwise a detached volume listed
        // 40 days ago would shut out an attached one listed 20 days ago.
        best = r->vol_last_filelisted_in_days;
        found = true;
    }
    if (found) {
        candidate.CopyTo(output);
    }
    return found;
}
