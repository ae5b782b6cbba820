// The settings file reader: QvInfoManager's settings record, its getters, the
// join of the selected volumes with the attached ones, the blocked-network
// decision and the writer of the "myidentity" element.
#include "settings/qvinfosettings.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "files/qvreadxmlattr.h"
#include "log/qvlog.h"
#include "net/qvnet.h"
#include "settings/qvdirfiltertext.h"
#include "settings/qvinfomanager.h"
#include "text/qvhashtable.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "volumes/qvvolumes.h"

namespace {

// A file that stays unreadable holds the caller for about 4 seconds: 20 sleeps of 200 ms, as the
// loop also sleeps after its last attempt.
constexpr int kSettingsReadAttempts = 20;
constexpr int kSettingsReadSleepMillis = 200;
constexpr int kIdentityMoveAttempts = 30;
constexpr int kIdentityMoveSleepMillis = 200;
// Used in both directions: a stored answer counts while the clock is within 30 seconds before or
// after the moment of the last evaluation.
constexpr int64_t kBlockedNetworkCacheSeconds = 30;

// The single settings record of the process, built on first use and not destroyed at exit, so code
// that runs during static construction or destruction can still reach it.
QvInfoSettingsRecord& Record() {
    static QvInfoSettingsRecord* record = new QvInfoSettingsRecord();
    return *record;
}

// The cached id may be trusted without a new read only while g_hguidCached is true. After an
// unreadable install file it holds the fallback id while the flag stays false.
QvString g_hguidCache;
bool g_hguidCached = false;
// Both paths are built together by GetQvInfoXmlPath on its first call. Read them through the
// getters, because the variables are empty before that.
QvString g_qvInfoXmlPath;
QvString g_qvInfoXmlSideCopyPath;
bool g_sideCopyMade = false;
// Zero makes the first call see an age of many years, far beyond the 30 second window, so the
// start answer below is not handed out in place of a real evaluation.
int64_t g_blockedNetworkLastEvalMillis = 0;
bool g_blockedNetworkAnswer = false;
// The record holds what was read from the settings file (not start values).
bool g_recordHoldsFileSettings = false;

// Tells that an attribute is present but gives no value. The meaning is left to the caller: a huge
// limit for the file size, 50 for the throttle, 8 for the threads, the start value for the host
// name and login.
bool IsNoneOrEmpty(const QvString& value) {
    return value.IsEmpty() || value.Equals("none");
}

// The parameter must be a lower case ASCII letter, as the upper case form is computed from it: 't'
// is 116, and 116 - 97 + 65 = 84 is 'T'. Just the first character counts, so "true", "T" and "tok"
// are the same to the flags read with it.
bool FirstCharIs(const QvString& value, char lower) {
    char c = value.GetCharAt(0);
    return c == lower || c == lower - 'a' + 'A';
}

// Reads the whole file into text: kRead, kMissing at once, kUnreadable
// when 20 attempts 200 ms apart found it there but could not read it.
QvReadOutcome ReadSettingsFileWithRetries(const char* path, QvString* text) {
    QvReadOutcome outcome = QvReadOutcome::kUnreadable;
    for (int attempt = 0; attempt < kSettingsReadAttempts; ++attempt) {
        outcome = QvReadWholeFile(path, text);
        if (outcome != QvReadOutcome::kUnreadable) {
            return outcome;
        }
        QvSleep(kSettingsReadSleepMillis);
    }
    return outcome;
}

// Runs before a file's values are stored, so an attribute absent from the new text falls back to
// its start value instead of keeping what an earlier read left. The lists must be emptied here
// because the readers append to them.
void ResetRecordToStartValues() {
    QvInfoSettingsRecord& r = Record();
    r.numDaysWarnIfNoBackup = 7;
    r.allowNetworkTests = true;
    r.showHelpTips = true;
    r.backupScheduleCode = 0;
    r.backupStartHour = 0;
    // The same -1 is the fallback when the attribute is present but gives no number, so both cases
    // look alike to GetBackupEndHour.
    r.backupEndHour = -1;
    r.blockedNetworkNames.Clear();
    r.blockedNetworkMacAddrs.Clear();
    QvNet::GetShortHostName(&r.onlineHostname);
    r.qvlogin.Set("unknown");
    r.selectedVolumes.Reset();
    r.scratchVolume.Clear();
    r.excludeFileTypes.Clear();
    r.excludedFolders.Clear();
    r.maxFileSizeMb = 4000;
    r.backupOnBattery = true;
    r.netAutoThrottle = true;
    r.netThrottle = 50;
    // One thread applies when the file has no num_backup_threads at all. An attribute that is
    // there but empty, "none" or out of range gives 8 instead.
    r.numBackupThreads = 1;
    g_sideCopyMade = false;
}

// Fills two parallel lists: entry i of the names and entry i of the addresses describe the same
// network. GetBlockedNetworkLists pairs them by index, so an element must add to both lists or to
// neither.
void ReadBlockedNetworks(const QvString& text) {
    QvInfoSettingsRecord& r = Record();
    QvStringVector elements;
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&text, "qvblocked_network", &elements);
    for (int i = 0; i < elements.GetCount(); ++i) {
        const char* element = elements.GetAt(i)->GetCStr();
        QvString address;
        QvString name;
        // The chain stops at the first failed check, so the log names one reason per element, and
        // the name is not looked up when the address is already bad.
        const char* problem = nullptr;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "blocked_network_mac_addr",
                                                    &address)) {
            problem = "no blocked_network_mac_addr=";
        } else if (address.GetLength() < 2) {
            problem = "too short blocked_network_mac_addr=";
        } else if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "blocked_network_name",
                                                           &name)) {
            problem = "no blocked_network_name=";
        } else if (name.IsEmpty()) {
            problem = "too short blocked_network_name=";
        }
        if (problem != nullptr) {
            QvLogPrintf("ERROR: ReadControlPanelSettingsFromQvInfoXmlFile - bad XML with %s%s",
                        problem, element);
            continue;
        }
        // Reached only when both attributes passed, which keeps the two lists the same length.
        r.blockedNetworkMacAddrs.AddCopy(address.GetCStr());
        r.blockedNetworkNames.AddCopy(name.GetCStr());
    }
}

// The excluded folders of the settings text already read: a second read of
// the file could be refused while the first was not.
void ReadExcludedFolders(const QvString& text) {
    QvInfoSettingsRecord& r = Record();
    // The parser needs a table for excluded extensions, but its content is dropped here. The
    // record's file types come from the excludefiletypes attribute.
    QvHashTable excludedExtensions(50, nullptr);
    QvHashTable** records =
        static_cast<QvHashTable**>(calloc(kQvMaxDirFilters, sizeof(QvHashTable*)));
    if (records == nullptr) {
        return;
    }
    int count = 0;
    QvInfoManager::ClearSettingsTables(records, &count, &excludedExtensions);
    if (QvParseSettingsTextForFilesToWatch(text, records, &count, &excludedExtensions)) {
        for (int i = 0; i < count; ++i) {
            const char* text = records[i] == nullptr ? "" : records[i]->GetName();
            // The first character of a filter's name is its kind, and 'x' marks an excluded
            // folder. The folder is the rest, so a name of "xC:\Temp\" adds "C:\Temp\".
            if (text != nullptr && text[0] == 'x') {
                r.excludedFolders.AddCopy(text + 1);
            }
            // The tables made by the parser belong to this function. AddCopy has taken the text it
            // needs, so the table can go at once.
            delete records[i];
            records[i] = nullptr;
        }
        if (r.excludedFolders.GetCount() > 1) {
            r.excludedFolders.Sort(1);
        }
    }
    free(records);
}

void LogVolumeElementProblem(const char* reason, const char* element) {
    QvLogPrintf("ERROR: ReadControlPanelSettingsFromQvInfoXmlF, %s%s", reason, element);
}

// Turns each valid qvvolume element into a selected volume, then drops duplicates, then sorts by
// mount point. The entries describe what the user chose, not what is plugged in:
// GetVolumesSelectedForBackup joins them with the attached volumes later. A bad element is logged
// and skipped without stopping the others.
void ReadSelectedVolumes(const QvString& text, const QvString& myHguid) {
    QvVolumeInfoList& volumes = Record().selectedVolumes;
    QvStringVector elements;
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&text, "qvvolume", &elements);
    if (elements.GetCount() == 0) {
        QvLog(
            "ERROR: ReadControlPanelSettingsFromQvInfoXmlF, found no <qvvolume ... /> tags in "
            "qvinfo.xml which "
            "is bad.");
    }
    for (int i = 0; i < elements.GetCount(); ++i) {
        const char* element = elements.GetAt(i)->GetCStr();
        QvString guid;
        QvString mount;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "qvVolumeGuid", &guid)) {
            LogVolumeElementProblem("bogus <qvvolume ... /> tag in qvinfo.xml no vGuid: ", element);
            continue;
        }
        if (guid.GetLength() != QvVolumeInfo::kVolumeGuidLength) {
            LogVolumeElementProblem("bogus <qvvolume ... /> tag in qvinfo.xml bad vGuid: ",
                                    element);
            continue;
        }
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "mountPointPath", &mount)) {
            LogVolumeElementProblem("bogus <qvvolume ... /> tag in qvinfo.xml no mnt: ", element);
            continue;
        }
        if (mount.IsEmpty()) {
            LogVolumeElementProblem("bogus <qvvolume ... /> tag in qvinfo.xml bad mnt: ", element);
            continue;
        }
        // Without a new entry the loop ends, but the volumes added so far still go through the
        // duplicate check and the sort.
        QvVolumeInfo* v = volumes.AddNew();
        if (v == nullptr) {
            break;
        }
        v->Clear();
        v->SetVolumeGuid(guid.GetCStr());
        // The mount point is brought to one form before it is stored, because the duplicate check
        // below and the join with the attached volumes compare the stored text.
        AppendBackslashUnlessSeparator(&mount);
        v->mountPointPath->Set(&mount);
        v->volumeIsSelectedForBackup = true;
        // The settings text cannot tell whether a drive is plugged in, so the entry starts as not
        // connected.
        v->volumeIsCurrentlyConnected = false;
        // GetVolumesSelectedForBackup removes entries with any other type code. A volume without
        // this code would vanish from its list while the drive is unplugged.
        v->SetTypeCode("gm");
        v->SetAssociatedHostGuid(myHguid.GetCStr());
    }
    // The earlier entry in the file wins. This has to run before the sort, which would otherwise
    // decide which of two duplicates survives.
    for (int i = 0; i < volumes.GetCount(); ++i) {
        QvVolumeInfo* a = volumes.GetAt(i);
        for (int j = i + 1; j < volumes.GetCount();) {
            QvVolumeInfo* b = volumes.GetAt(j);
            bool sameGuid = QvStrcmp(a->volumeGuid, b->volumeGuid) == 0;
            // Mount points are compared without regard to case, guids exactly. "C:\" and "c:\" are
            // therefore duplicates even when their guids differ, and one guid at two mount points
            // is a duplicate as well.
            bool sameMount =
                a->mountPointPath->GetLength() == b->mountPointPath->GetLength() &&
                QvStricmp(a->mountPointPath->GetCStr(), b->mountPointPath->GetCStr()) == 0;
            if (sameGuid || sameMount) {
                QvLogPrintf(
                    "ERROR: QvInfoManager::ReadControlPanelSettingsFromQvInfoXmlFile - removing "
                    "dup qvvolume "
                    "qvVolGuid=%s, mountPoint=%s",
                    a->volumeGuid, a->mountPointPath->GetCStr());
                volumes.RemoveAt(j);
                // RemoveAt moves the next entry into position j, so j must not advance. With
                // entries 0, 1 and 2 and a removal at 1, the old entry 2 is compared next.
                continue;
            }
            ++j;
        }
    }
    SortVolumeInfoList(&volumes, CompareVolumeInfoByMountPoint);
}

// Settles on a usable scratch volume whatever the text holds: a missing mount point is derived
// from the data directory, and a missing or malformed guid becomes the zero guid.
void ReadScratchVolume(const QvString& text) {
    QvVolumeInfo& scratch = Record().scratchVolume;
    // The attribute reader unescapes the value.
    QvString mount;
    // The result is not checked because a missing attribute and an empty one are handled alike by
    // the test that follows.
    QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "scratch_mountpoint", &mount);
    if (mount.IsEmpty()) {
        QvString dataDir;
        QvFile::GetQvDataDir(&dataDir);
        // Takes the drive root when the path starts with a drive letter: "D:\qv\data\" gives its
        // first three characters, "D:\". A path of another form, such as a network share, gives
        // "C:\".
        if (dataDir.GetLength() >= 3 && dataDir.GetCharAt(1) == ':' &&
            dataDir.GetCharAt(2) == '\\') {
            mount.Set(dataDir.GetCStr(), 3);
        } else {
            mount.Set("C:\\");
        }
    }
    scratch.mountPointPath->Set(&mount);
    QvString guid;
    bool found = QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "scratch_vol_guid", &guid);
    if (found && guid.GetLength() == QvVolumeInfo::kVolumeGuidLength && guid.GetCharAt(0) == 'v') {
        scratch.SetVolumeGuid(guid.GetCStr());
    } else {
        scratch.SetVolumeGuid(kQvZeroVolumeGuid);
    }
}

void ReadNumbersAndFlags(const QvString& text) {
    QvInfoSettingsRecord& r = Record();
    const char* t = text.GetCStr();
    QvString v;
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(t, "max_filesize_mb", &v)) {
        // An empty or "none" limit means practically no limit, a billion megabytes. That differs
        // from a missing attribute, which leaves the start value of 4000.
        r.maxFileSizeMb = IsNoneOrEmpty(v) ? 1000000000 : v.ToInt(4000);
    }
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(t, "backup_on_battery", &v)) {
        // On unless the value starts with "f" or "F", so an unclear value leaves backups on
        // battery allowed.
        r.backupOnBattery = !FirstCharIs(v, 'f');
    }
    // Assigned even when the attribute is missing, so a file without it turns automatic throttling
    // off although the start value is on.
    r.netAutoThrottle =
        QvFile::GetUniqueStrAttrFromXmlSnippet(t, "net_auto_throttle", &v) && FirstCharIs(v, 't');
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(t, "net_throttle", &v)) {
        // Stored without a range check. GetNetThrottle brings it into 0 to 100 when it is asked
        // for.
        r.netThrottle = IsNoneOrEmpty(v) ? 50 : v.ToInt(50);
    }
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(t, "num_backup_threads", &v)) {
        // Depends on netAutoThrottle from this same text, so that flag must be read first. With it
        // on, a stated thread count is ignored and 8 is used.
        if (IsNoneOrEmpty(v) || r.netAutoThrottle) {
            r.numBackupThreads = 8;
        } else {
            int threads = v.ToInt(1);
            // A count out of range is replaced, not moved to the nearest bound: 40 stays 40, while
            // 0 and 201 both become 8.
            r.numBackupThreads = (threads < 1 || threads > 200) ? 8 : threads;
        }
    }
}

}  // namespace

// Hands out the live record itself. A caller's change is seen by the other getters at once and
// lasts until the next reset.
QvInfoSettingsRecord& QvInfoManager::GetSettings() {
    return Record();
}

QvString& QvInfoManager::GetQvInfoXmlPath() {
    // A length of two or less means the path is not built yet. Later calls return the same text
    // and do not ask for the data directory again.
    if (g_qvInfoXmlPath.GetLength() <= 2) {
        QvFile::GetQvDataDir(&g_qvInfoXmlPath);
        g_qvInfoXmlPath.Append(kQvInfoXmlName);
        g_qvInfoXmlSideCopyPath.Set(&g_qvInfoXmlPath);
        g_qvInfoXmlSideCopyPath.Append(kQvInfoSideCopySuffix);
    }
    return g_qvInfoXmlPath;
}

QvString& QvInfoManager::GetQvInfoXmlSideCopyPath() {
    // Called for its side effect: it fills the side copy path on first use.
    GetQvInfoXmlPath();
    return g_qvInfoXmlSideCopyPath;
}

// Tells SaveUsernamePasswordIntoQvInfoXml whether there is a side copy to delete. A reset of the
// record clears the flag again.
void QvInfoManager::SetSideCopyMade(bool made) {
    g_sideCopyMade = made;
}

// Delivers the host id from the cache, reading the install file first if needed. The output may be
// null when the caller just wants the cache filled.
void QvInfoManager::GetHguid(QvString* output) {
    if (!g_hguidCached) {
        QvString installFile;
        QvFile::GetInstallDir(&installFile);
        installFile.Append("qvinstall.xml");
        // An install file the disk would not give is asked again next time:
        // the fallback is kept for the process only when the file was read.
        const QvXmlAttrOutcome read =
            QvReadXmlAttribute(installFile.GetCStr(), "hguid", &g_hguidCache);
        g_hguidCache.ToLower();
        // An id of the wrong length, which includes an empty one, is replaced by the fixed
        // fallback, so callers receive an id of the expected length.
        if (g_hguidCache.GetLength() != QvVolumeInfo::kHostGuidLength) {
            g_hguidCache.Set(kQvNineHostGuid);
        }
        g_hguidCached = read != QvXmlAttrOutcome::kUnreadable;
    }
    if (output != nullptr) {
        output->Set(&g_hguidCache);
    }
}

// Both parts go together: the next GetHguid call asks the install file again.
void QvInfoManager::FreeCachedHguid() {
    g_hguidCached = false;
    g_hguidCache.Clear();
}

// Refreshes the shared record from the settings file. The file is read completely before the
// record is touched, so a refused read can leave earlier settings in force. Callers must tell
// kUnreadable apart, since the record then holds start values that do not reflect the user's
// choices, whereas kKeptEarlier leaves real ones.
QvSettingsRead QvInfoManager::ReadControlPanelSettings() {
    QvString myHguid;
    GetHguid(&myHguid);
    const QvString& path = GetQvInfoXmlPath();
    QvString text;
    const QvReadOutcome outcome = ReadSettingsFileWithRetries(path.GetCStr(), &text);
    if (outcome == QvReadOutcome::kMissing) {
        // A missing file discards earlier settings, unlike an unreadable one. Clearing the flag
        // keeps a later refused read from treating these start values as settings.
        ResetRecordToStartValues();
        g_recordHoldsFileSettings = false;
        QvLogPrintf(
            "WARNING: qvinfo.xml file does not exist here=%s, which is normal in the installer, "
            "but bad any other "
            "time.",
            path.GetCStr());
        return QvSettingsRead::kMissing;
    }
    if (outcome == QvReadOutcome::kUnreadable) {
        QvLogPrintf("ERROR: could not read qvinfo.xml file from disk 1: %s", path.GetCStr());
        // One refused read must not put the start values (no volume
        // selected, no blocked network, the default size limit) in force
        // in the middle of a run.
        if (g_recordHoldsFileSettings) {
            QvLogPrintf("WARNING: qvinfo.xml could not be read again, the settings read before "
                        "stay in force: %s",
                        path.GetCStr());
            return QvSettingsRead::kKeptEarlier;
        }
        ResetRecordToStartValues();
        QvLogPrintf("ERROR: qvinfo.xml could not be read and no settings were read before, so "
                    "nothing may be decided on them: %s",
                    path.GetCStr());
        return QvSettingsRead::kUnreadable;
    }
    // Only now, with the new text in hand, may the old values go.
    ResetRecordToStartValues();
    QvInfoSettingsRecord& r = Record();
    const char* t = text.GetCStr();
    QvString v;

    if (QvFile::GetUniqueStrAttrFromXmlSnippet(t, "numdays_warn_if_no_backup", &v)) {
        int days = v.ToInt(7);
        // The range is 0 to 7 and anything outside becomes 7: "3" stays 3, "0" stays 0, "30" gives
        // 7.
        r.numDaysWarnIfNoBackup = (days < 0 || days > 7) ? 7 : days;
    }
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(t, "allow_network_tests", &v)) {
        // The opposite default to the help tips below: a present value must start with "t" or "T"
        // to allow the tests, whereas tips stay on unless the value starts with "f" or "F". The
        // value "yes" therefore turns the tests off and leaves the tips on.
        r.allowNetworkTests = FirstCharIs(v, 't');
    }
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(t, "show_help_tips", &v)) {
        r.showHelpTips = !FirstCharIs(v, 'f');
    }
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(t, "backup_schedule_type", &v)) {
        // An unknown schedule name gives 0, the same code as a missing attribute.
        r.backupScheduleCode =
            v.Equals("once_per_day") ? 2 : (v.Equals("only_when_click_backup_now") ? 3 : 0);
    }
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(t, "backup_schedule_detail", &v)) {
        r.backupStartHour = v.ToInt(0);
    }
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(t, "backup_schedule_end_hour", &v)) {
        r.backupEndHour = v.ToInt(-1);
    }
    ReadBlockedNetworks(text);
    // An empty or "none" host name leaves the machine's short host name, which the reset has just
    // put there.
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(t, "online_hostname", &v) && !IsNoneOrEmpty(v)) {
        r.onlineHostname.Set(&v);
    }
    // The service's default settings file says "unspecified" until the
    // account is known: no login, as a missing one.
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(t, "qvlogin", &v) && !IsNoneOrEmpty(v) &&
        !v.Equals("unknown") && !v.Equals("unspecified")) {
        r.qvlogin.Set(&v);
    }
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(t, "excludefiletypes", &v)) {
        // Written escaped for XML, and unescaped once by the reader.
        r.excludeFileTypes.Set(&v);
    }
    ReadExcludedFolders(text);
    ReadSelectedVolumes(text, myHguid);
    ReadScratchVolume(text);
    ReadNumbersAndFlags(text);
    // Set last, once the record is filled. From here on an unreadable file gives kKeptEarlier
    // instead of start values.
    g_recordHoldsFileSettings = true;
    return QvSettingsRead::kRead;
}

// Puts the record and its flag back to the state before any read, so that the next unreadable file
// gives kUnreadable. The host id, the paths and the blocked network answer have caches of their
// own and stay.
void QvInfoManager::ForgetSettingsForTesting() {
    ResetRecordToStartValues();
    g_recordHoldsFileSettings = false;
}

// Reads the settings file afresh on each call and leaves the shared record alone. True means that
// an override of 0 to 21 days is in force. On false the output is left untouched, so a caller can
// preset its own default.
bool QvInfoManager::GetQvwardenLongTermModeOverride(int32_t* days) {
    const QvString& path = GetQvInfoXmlPath();
    QvString text;
    const QvReadOutcome outcome = ReadSettingsFileWithRetries(path.GetCStr(), &text);
    if (outcome == QvReadOutcome::kMissing) {
        QvLogWithLevel(-3, __FILE__, __LINE__, __PRETTY_FUNCTION__, "qvinfo not found: %s",
                       path.GetCStr());
        return false;
    }
    if (outcome == QvReadOutcome::kUnreadable) {
        QvLogWithLevel(-3, __FILE__, __LINE__, __PRETTY_FUNCTION__, "Unable to read qvinfo: %s",
                       path.GetCStr());
        return false;
    }
    // The element's start tag: the name exactly, then a blank, "/" or ">".
    static constexpr char kName[] = "qvwarden_long_term_mode_override";
    const int32_t nameLength = static_cast<int32_t>(sizeof kName - 1);
    int32_t start = -1;
    // A hit counts only as a whole element name directly after "<". A name such as
    // qvwarden_long_term_mode_override_note is passed over because "_" follows, and the search
    // goes on one character further.
    for (int32_t at = text.Find(0, kName); at >= 0; at = text.Find(at + 1, kName)) {
        const char after = text.GetCharAt(at + nameLength);
        if (at > 0 && text.GetCharAt(at - 1) == '<' &&
            (after == ' ' || after == '/' || after == '>')) {
            start = at - 1;
            break;
        }
    }
    if (start < 0) {
        return false;
    }
    const int32_t end = text.FindChar(start, '>');
    // Cutting out the start tag keeps a days attribute of another element from being taken. Both
    // ends are included: a "<" at 10 and a ">" at 60 give 51 characters. Without a closing ">" the
    // rest of the text is used.
    QvString snippet = text.Substring(start, end < 0 ? text.GetLength() - start : end - start + 1);
    QvString value;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(snippet.GetCStr(), "days", &value)) {
        QvLogWithLevel(-2, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                       "qvwarden_long_term_mode_override 'days' attribute not found, long term "
                       "mode override not engaged");
        return false;
    }
    // The fallback of -1 lies outside the accepted range, so a value that is not a number is
    // refused by the same test. Zero is a valid number of days.
    const int32_t number = value.ToInt(-1);
    if (number < 0 || number > 21) {
        QvLogWithLevel(-2, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                       "qvwarden_long_term_mode_override has invalid 'days' attribute (%s), long "
                       "term mode override not engaged",
                       value.GetCStr());
        return false;
    }
    // A caller may pass null to learn only whether an override is in force.
    if (days != nullptr) {
        *days = number;
    }
    return true;
}

int32_t QvInfoManager::GetBackupStartHour() {
    return Record().backupStartHour;
}

int32_t QvInfoManager::GetBackupEndHour() {
    return Record().backupEndHour;
}

int32_t QvInfoManager::GetBackupScheduleCode() {
    return Record().backupScheduleCode;
}

// Returns the record's own string. An empty name is filled in and stays in the record, so later
// calls do not ask for the host name again.
QvString& QvInfoManager::GetOnlineHostname() {
    QvString& name = Record().onlineHostname;
    if (name.IsEmpty()) {
        QvNet::GetShortHostName(&name);
    }
    return name;
}

QvString& QvInfoManager::GetQvLogin() {
    QvString& login = Record().qvlogin;
    if (login.IsEmpty()) {
        login.Set("unknown");
    }
    return login;
}

// Limits the value on the way out and leaves the record as read: a stored 150 is returned as 100,
// and -5 as 0.
int32_t QvInfoManager::GetNetThrottle() {
    int32_t t = Record().netThrottle;
    return t < 0 ? 0 : (t > 100 ? 100 : t);
}

int32_t QvInfoManager::GetNumBackupThreads() {
    // A reference on purpose: the limited value is written back, so the record itself holds 1 to
    // 200 after the call.
    int32_t& n = Record().numBackupThreads;
    n = n < 1 ? 1 : (n > 200 ? 200 : n);
    return n;
}

// Fills the output from the record, leaving the caller with a copy. The guid is checked again
// because the record can be changed through GetSettings after it was read.
void QvInfoManager::GetScratchVolumeInfo(QvVolumeInfo* output) {
    if (output == nullptr) {
        return;
    }
    const QvVolumeInfo& scratch = Record().scratchVolume;
    output->Clear();
    output->mountPointPath->Set(scratch.mountPointPath);
    bool good = QvStrlen(scratch.volumeGuid) == QvVolumeInfo::kVolumeGuidLength &&
                scratch.volumeGuid[0] == 'v';
    output->SetVolumeGuid(good ? scratch.volumeGuid : kQvZeroVolumeGuid);
}

// Copies the selected volumes, replaces each one that is attached by its live description, and
// then removes those whose type does not qualify. Selected drives that are unplugged stay in the
// result, marked as not connected, so callers must look at volumeIsCurrentlyConnected before using
// one.
void QvInfoManager::GetVolumesSelectedForBackup(QvVolumeInfoList* output) {
    if (output == nullptr) {
        return;
    }
    const QvVolumeInfoList& selected = Record().selectedVolumes;
    output->Reset();
    for (int i = 0; i < selected.GetCount(); ++i) {
        QvVolumeInfo* copy = output->AddNew();
        if (copy == nullptr) {
            break;
        }
        selected.GetAt(i)->CopyTo(copy);
    }
    QvVolumeInfoList attached;
    // When the query fails the copies keep their stored state, which after a file read is not
    // connected with type "gm", so the user's selection is still returned.
    if (!QvFile::QueryAllAttachedVolumesForVolumeInfo(&attached)) {
        QvLog(
            "ERROR: QvInfoManager::GetVolumesSelectedForBackup - "
            "QvFile::QueryAllAttachedVolumesForVolumeInfo "
            "failed");
    } else {
        for (int i = 0; i < output->GetCount(); ++i) {
            QvVolumeInfo* v = output->GetAt(i);
            bool matched = false;
            for (int j = 0; j < attached.GetCount(); ++j) {
                QvVolumeInfo* a = attached.GetAt(j);
                // Guid and mount point must both agree. A selected drive that now appears under
                // another letter counts as not connected.
                if (QvStrcmp(a->volumeGuid, v->volumeGuid) == 0 &&
                    a->mountPointPath->Equals(v->mountPointPath)) {
                    a->CopyTo(v);
                    // These flags are set after CopyTo, which writes the attached volume's
                    // description over the entry. Set earlier, they could be lost.
                    v->volumeIsCurrentlyConnected = true;
                    v->volumeIsSelectedForBackup = true;
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                v->volumeIsCurrentlyConnected = false;
                // Gives an absent drive the code that the filter below lets through. That filter
                // is meant to act on the real type of attached drives.
                v->SetTypeCode("gm");
            }
        }
    }
    for (int i = 0; i < output->GetCount();) {
        QvVolumeInfo* v = output->GetAt(i);
        if (QvStrcmp(v->typeOfVolumeTwoCharCode, "gm") != 0) {
            QvLogPrintf(
                "ERROR: QvInfoManager::GetVolumesSelectedForBackup - found a drive selected for "
                "backup and attached "
                "but bad drive type of: %s, so removing from the return list, mountPointPath=%s",
                v->typeOfVolumeTwoCharCode, v->mountPointPath->GetCStr());
            output->RemoveAt(i);
            // The next entry has moved into position i, so the index stays.
            continue;
        }
        ++i;
    }
    SortVolumeInfoList(output, CompareVolumeInfoByMountPoint);
}

// Hands out copies of the two parallel lists. Both outputs are needed for a result: with a null
// addresses the names come back empty, and with null names nothing is touched.
void QvInfoManager::GetBlockedNetworkLists(QvStringVector* names, QvStringVector* addresses) {
    if (names == nullptr) {
        return;
    }
    names->Clear();
    if (addresses == nullptr) {
        return;
    }
    addresses->Clear();
    const QvInfoSettingsRecord& r = Record();
    for (int i = 0; i < r.blockedNetworkNames.GetCount() && i < r.blockedNetworkMacAddrs.GetCount();
         ++i) {
        names->AddCopy(r.blockedNetworkNames.GetAt(i)->GetCStr());
        addresses->AddCopy(r.blockedNetworkMacAddrs.GetAt(i)->GetCStr());
    }
}

// The zero time puts the stored answer far outside the cache window, so the next call evaluates
// again.
void QvInfoManager::ForgetBlockedNetworkAnswerForTesting() {
    g_blockedNetworkLastEvalMillis = 0;
    g_blockedNetworkAnswer = false;
}

// Answers from the cache within the 30 second window. Otherwise it reads the settings again, which
// also refreshes the shared record and can wait for the read retries, and then compares the
// blocked names with the wireless networks in reach.
bool QvInfoManager::WeAreOnBlockedNetwork() {
    int64_t now = GetCurrentGmtMillis();
    // Rounds to the nearest second: an age of 30499 ms gives 30 and is answered from the cache,
    // while 30500 ms gives 31 and leads to a new evaluation.
    int64_t seconds = (now - g_blockedNetworkLastEvalMillis + 500) / 1000;
    // The lower bound matters when the clock is set back. Without it a negative age would count as
    // fresh, and the old answer would stay until the clock had caught up.
    if (seconds >= -kBlockedNetworkCacheSeconds && seconds <= kBlockedNetworkCacheSeconds) {
        return g_blockedNetworkAnswer;
    }
    const QvSettingsRead settings = ReadControlPanelSettings();
    // Stored before the outcome is looked at, so the answer for unreadable settings is kept for
    // the window too and the retries are not repeated on each call.
    g_blockedNetworkLastEvalMillis = now;
    if (settings == QvSettingsRead::kUnreadable) {
        // The networks the user blocked are not known: none is used.
        QvLog("ERROR: QvInfoManager::WeAreOnBlockedNetwork - the blocked networks could not be "
              "read, so every network counts as blocked");
        g_blockedNetworkAnswer = true;
        return true;
    }
    QvStringVector blockedNames;
    QvStringVector blockedAddresses;
    GetBlockedNetworkLists(&blockedNames, &blockedAddresses);
    bool answer = false;
    // With no blocked names there is nothing to compare, and the wireless scan is skipped. A
    // missing settings file ends here with false, as its lists are empty.
    if (blockedNames.GetCount() > 0) {
        QvStringVector networkNames;
        QvStringVector accessPoints;
        QvNet::GetListOfAvailableWirelessAccessPoints(&networkNames, &accessPoints);
        for (int b = 0; b < blockedNames.GetCount() && !answer; ++b) {
            const QvString* blocked = blockedNames.GetAt(b);
            for (int n = 0; n < networkNames.GetCount(); ++n) {
                QvString cleaned(networkNames.GetAt(n));
                // The scanned name is cleaned before the comparison but the blocked one is not, so
                // a blocked name has to stand in the settings file in its cleaned form to match.
                QvUtil::ReplaceUnsafeCharsWithUnderscore(&cleaned);
                // The name alone decides, without regard to case. One blocked network in reach is
                // enough, even if the machine is not joined to it.
                if (cleaned.GetLength() == blocked->GetLength() &&
                    QvStricmp(cleaned.GetCStr(), blocked->GetCStr()) == 0) {
                    answer = true;
                    break;
                }
            }
        }
    }
    g_blockedNetworkAnswer = answer;
    return answer;
}

// Rewrites the myidentity element with the host name and the given login; no password is involved.
// The element is replaced as a whole, so other attributes it held are gone. The file must already
// exist and contain the element, as it is not created here. The record changes only after the file
// has been replaced.
bool SaveUsernamePasswordIntoQvInfoXml(const QvString* login) {
    const QvString& path = QvInfoManager::GetQvInfoXmlPath();
    if (g_sideCopyMade) {
        // A failed deletion does not stop the save, and the flag is cleared either way, so it is
        // not tried again.
        QvBestEffort(QvFile::DeleteFile(&QvInfoManager::GetQvInfoXmlSideCopyPath()),
                     "clean-up of the side copy");
        g_sideCopyMade = false;
    }
    // Both values are escaped: a host name holding "&", "<" or a quote would
    // otherwise break the element or add attributes to it.
    QvString host;
    const QvString& online = Record().onlineHostname;
    if (online.IsEmpty()) {
        QvNet::GetShortHostName(&host);
    } else {
        host.Set(&online);
    }
    QvString escapedHost;
    QvFile::XmlEscape(host.GetCStr(), &escapedHost);
    QvString escapedLogin;
    QvFile::XmlEscape(login == nullptr ? "" : login->GetCStr(), &escapedLogin);
    QvString element("<myidentity online_hostname=\"");
    element.Append(&escapedHost);
    element.Append("\" qvlogin=\"");
    element.Append(&escapedLogin);
    element.Append("\" />");

    int32_t length = 0;
    char* buffer = QvFile::ReadFileIntoBuf(path.GetCStr(), &length);
    if (buffer == nullptr) {
        QvLogPrintf("ERROR: SaveUsernamePasswordIntoQvInfoXml, could not read file: %s",
                    path.GetCStr());
        return false;
    }
    QvString text;
    text.Set(buffer, length);
    free(buffer);
    // The trailing blank keeps an element whose name merely starts with myidentity from matching.
    int start = text.IsEmpty() ? -1 : text.Find(0, "<myidentity ");
    if (start < 0) {
        QvLogPrintf("ERROR: SaveUsernamePasswordIntoQvInfoXml, could not find <myidentity in: %s",
                    path.GetCStr());
        return false;
    }
    int end = text.Find(start, "/>");
    if (end < 0) {
        QvLogPrintf(
            "ERROR: SaveUsernamePasswordIntoQvInfoXml, could not find end of <myidentity snippet "
            "in: %s",
            path.GetCStr());
        return false;
    }
    // The 2 covers the "/>" itself: with the start at 100 and "/>" found at 150, 52 characters are
    // replaced.
    text.ReplaceRange(start, end + 2 - start, element.GetCStr());
    // Other programs rewrite the settings file too: the temporary file is
    // this writer's own.
    QvFile::ReplaceDetails details;
    const QvFile::ReplaceResult result = QvFile::ReplaceFileThroughTemporary(
        &path, &text, 1, kIdentityMoveAttempts, kIdentityMoveSleepMillis, nullptr, &details);
    if (result == QvFile::ReplaceResult::kWriteFailed) {
        QvLogPrintf(
            "ERROR: SaveUsernamePasswordIntoQvInfoXml, could not writeout tmp qvinfo.xml file: %s",
            details.temporary.c_str());
        return false;
    }
    if (result == QvFile::ReplaceResult::kMoveFailed) {
        // The settings file was not replaced: the caller must not believe the
        // new login is stored.
        QvLogPrintf("ERROR: SaveUsernamePasswordIntoQvInfoXml, could not move tmp file over: %s",
                    path.GetCStr());
        return false;
    }
    // Last on purpose: after a failed save the record still holds the login it had before.
    Record().qvlogin.Set(login);
    return true;
}

// Collects the filesetdef elements from the file and leaves their interpretation to
// GetFileSetDefsFromElements. A null file name is passed on as an empty one.
bool GetAllFileSetDefsFromQvInfoFile(const QvString* qvinfoFile, QvStringVector* slots, int* count,
                                     const char* callerName) {
    if (count == nullptr || slots == nullptr) {
        return false;
    }
    *count = 0;
    const char* fileName = qvinfoFile == nullptr ? "" : qvinfoFile->GetCStr();
    QvStringVector elements;
    QvFile::GetAllXmlSnippetsWithTagNameInXmlFile(fileName, "filesetdef", &elements);
    return GetFileSetDefsFromElements(elements, fileName, slots, count, callerName);
}

// Writes one slot per named file set, with the name at index 0 and the lower case extensions after
// it. The caller's array needs room for kQvMaxFileSets slots. False is returned for null arguments
// only: finding no file sets is logged but still gives true with a count of zero.
bool GetFileSetDefsFromElements(const QvStringVector& elements, const char* fileName,
                                QvStringVector* slots, int* count, const char* callerName) {
    if (count == nullptr || slots == nullptr) {
        return false;
    }
    *count = 0;
    if (elements.GetCount() == 0) {
        QvLogPrintf(
            "ERROR: %s, QvFile::GetAllXmlSnippetsWithTagNameInXmlFile NO filesetdefs in "
            "qvinfoFile: %s",
            callerName, fileName);
    }
    int total = elements.GetCount();
    // The limit is applied to the elements, before names are checked, so elements without a name
    // use it up as well.
    if (total > kQvMaxFileSets) {
        QvLogPrintf("ERROR: %s, too many filesetdef definitions, 150 is the max, clipping to 150!",
                    callerName);
        total = kQvMaxFileSets;
    }
    for (int i = 0; i < total; ++i) {
        const char* element = elements.GetAt(i)->GetCStr();
        QvString name;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "filesetname", &name)) {
            QvLogPrintf(
                "ERROR: %s, QvFile::GetUniqueStrAttrFromXmlSnippet NO filesetdefs name in this "
                "filesetdef snippet: %s",
                callerName, element);
            continue;
        }
        // Indexed by the count and not by i, so skipped elements leave no gap: of three elements
        // with the second unnamed, slots 0 and 1 are filled and the count is 2.
        QvStringVector& slot = slots[*count];
        slot.Clear();
        QvString extensions;
        QvFile::GetUniqueStrAttrFromXmlSnippet(element, "extensions", &extensions);
        // Lowers the extensions but not the file set's name. A name "Docs" with "TXT,Doc" ends up
        // as "Docs", "txt", "doc".
        extensions.ToLower();
        if (extensions.ContainsChar(',')) {
            QvString::SplitIntoStringVector(&extensions, ',', &slot);
        } else if (!extensions.IsEmpty()) {
            slot.AddCopy(extensions.GetCStr());
        }
        // Put in after the extensions, so the name takes the first place whichever way the slot
        // was filled.
        slot.InsertAt(new QvString(&name), 0);
        ++*count;
    }
    return true;
}

// Each argument may be null and is then skipped. The record pointers are overwritten without being
// deleted, so their owner must have released them first, and the array must have kQvMaxDirFilters
// entries.
void QvInfoManager::ClearSettingsTables(QvHashTable** records, int* count, QvHashTable* table) {
    if (records != nullptr) {
        for (int i = 0; i < kQvMaxDirFilters; ++i) {
            records[i] = nullptr;
        }
    }
    if (count != nullptr) {
        *count = 0;
    }
    if (table != nullptr) {
        table->RemoveAll();
    }
}

// Compares in the manner of qsort: the arguments point at array entries, which are themselves
// pointers, hence the double indirection. Longer names come first, so lengths 12 and 5 give -1. A
// null entry compares equal to everything, so the order holds for a range without nulls.
int CompareDirFiltersByPathLengthDesc(const void* a, const void* b) {
    const QvHashTable* ra = a == nullptr ? nullptr : *static_cast<const QvHashTable* const*>(a);
    const QvHashTable* rb = b == nullptr ? nullptr : *static_cast<const QvHashTable* const*>(b);
    if (ra == nullptr || rb == nullptr) {
        return 0;
    }
    int la = QvStrlen(ra->GetName());
    int lb = QvStrlen(rb->GetName());
    return la > lb ? -1 : (la < lb ? 1 : 0);
}
