/*
 * Changes single settings in qvinfo.xml by editing its text, and keeps the settings in memory in
 * step with the file. A setter reads the whole file, replaces or inserts one attribute or element,
 * writes the text back and updates QvInfoManager::GetSettings() only after the move succeeded.
 * SaveDoBackupLineToDisk works the other way round: it takes the values already in memory and
 * writes them out. The side copy is governed by one flag, shared by CopyQvInfoXmlAside and
 * DeleteQvInfoXmlSideCopy. When an expected place in the text is missing, the setter returns false
 * without writing that edit.
 */
#include "qvsettingswriters.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvsettingsrewrite.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "text/qvstring.h"
#include "text/qvutil.h"
#include "volumes/qvvolumeinfo.h"

namespace {

const char* TrueFalse(bool value) {
    return value ? "true" : "false";
}

// Replaces the value of the attribute whose opening (name="...) is found
// first; false when there is none or no quote ends its value.
bool ReplaceAttributeValue(std::string* text, const char* name, const std::string& value) {
    // The equals sign and quote are part of the search, so the name appearing without them is
    // passed over. The search covers all the text it is given and the first match wins; a caller
    // that means one particular element must pass that element's text alone, as
    // SetOnlineNameForThisComputer does.
    const std::string opening = std::string(name) + "=\"";
    const size_t at = text->find(opening);
    if (at == std::string::npos) {
        return false;
    }
    const size_t start = at + opening.size();
    const size_t end = text->find('"', start);
    if (end == std::string::npos) {
        return false;
    }
    // Callers pass the plain value, since escaping happens here. Escaping also keeps a quote
    // inside the value from ending the attribute early at the next search.
    text->replace(start, end - start, XmlEscapeStdString(value));
    return true;
}

// Finds "<name " and the first closing after it; the span from "<" to the
// closing's end, or npos.
std::pair<size_t, size_t> FindElement(const std::string& text, const char* openTag,
                                      const char* closing) {
    // The tags passed in end with a blank, so an element whose name merely begins the same way is
    // not matched.
    const size_t start = text.find(openTag);
    if (start == std::string::npos) {
        return {std::string::npos, std::string::npos};
    }
    const size_t end = text.find(closing, start);
    if (end == std::string::npos) {
        // The start is still returned when only the closing is missing, so callers can log "not
        // found" and "no end" as different errors. They must check both halves before using end -
        // start as a length.
        return {start, std::string::npos};
    }
    return {start, end + std::string(closing).size()};
}

// The in-memory value follows the file: store runs only once the file holds
// the new value (outcome kMoved). A value stored while the file keeps the
// old one would be taken for saved: the control panel applies only what
// differs from it, so the user's choice would be lost at the next start.
// True when stored.
template <typename Store>
bool StoreOnceWritten(QvWriteOutcome outcome, Store store) {
    if (outcome != QvWriteOutcome::kMoved) {
        return false;
    }
    store();
    return true;
}

// The aside-copy flag: set from the first CopyQvInfoXmlAside of an Apply
// (whether or not the copy worked) until DeleteQvInfoXmlSideCopy.
bool g_asideCopyTried = false;

}  // namespace

// Only the first call copies. Later calls return at once, so the side copy keeps the file as it
// was before the first change and is not overwritten with a half-applied state.
void CopyQvInfoXmlAside() {
    if (g_asideCopyTried) {
        return;
    }
    // The flag is set before the copy is tried, so a failed copy is logged once and not tried
    // again by the next setter. The caller is not told and goes on with its change.
    g_asideCopyTried = true;
    QvInfoManager::SetSideCopyMade(true);
    const QvString& aside = QvInfoManager::GetQvInfoXmlSideCopyPath();
    if (!QvFile::CopyFileViaRam(&QvInfoManager::GetQvInfoXmlPath(), &aside)) {
        QvLogPrintf("ERROR: could not copy qvinfo.xml file to side: %s", aside.GetCStr());
    }
}

// Ends the round begun by CopyQvInfoXmlAside. The flag is cleared whatever became of the delete,
// so the next change makes a new side copy. With no settings path yet, nothing happens and the
// flag stays as it is.
void DeleteQvInfoXmlSideCopy() {
    if (!g_asideCopyTried || QvInfoManager::GetQvInfoXmlPath().IsEmpty()) {
        return;
    }
    QvBestEffort(QvFile::DeleteFile(&QvInfoManager::GetQvInfoXmlSideCopyPath()),
                 "clean-up of the side copy");
    g_asideCopyTried = false;
    QvInfoManager::SetSideCopyMade(false);
}

// Clears this file's flag only; the mark set through QvInfoManager::SetSideCopyMade is left as it
// is.
void ForgetSettingsWritersStateForTesting() {
    g_asideCopyTried = false;
}

// Sets the number of days, first adding the attribute to a file that lacks it. The attribute goes
// in with the value 7 and is then replaced like an existing one: for days = 14,
// show_help_tips="true" becomes show_help_tips="true" numdays_warn_if_no_backup="7" and then "14",
// with only the last form written by this function.
bool SetNumDaysWarnWhenNotBackedUp(int days) {
    constexpr char kSetter[] = "SetNumDaysWarnWhenNotBackedUp";
    constexpr char kName[] = "numdays_warn_if_no_backup=\"";
    std::string text;
    if (!ReadSettingsText(&text)) {
        return false;
    }
    if (text.find(kName) == std::string::npos) {
        // An older file: the preferences element first, then the attribute
        // beside show_help_tips.
        SetShowAnimatedHelpTips(QvInfoManager::GetSettings().showHelpTips);
        // SetShowAnimatedHelpTips has rewritten the file, so the text in hand is out of date;
        // writing it back would undo that change. Its return value is not needed, because the
        // searches below show what the file now holds.
        if (!ReadSettingsText(&text)) {
            return false;
        }
    }
    // Still missing means the file already had show_help_tips: the call above then replaced only
    // that value and did not add a whole preferences element.
    if (text.find(kName) == std::string::npos) {
        const size_t tips = text.find("show_help_tips=\"");
        if (tips == std::string::npos) {
            QvLog("ERROR: could not migrate find show_help_tips");
            return false;
        }
        // The 16 is the length of show_help_tips=" with its quote, so the search starts at the
        // value's first character and finds the closing quote, not the opening one.
        const size_t end = text.find('"', tips + 16);
        if (end == std::string::npos) {
            return false;
        }
        text.insert(end + 1, " numdays_warn_if_no_backup=\"7\"");
    }
    if (text.find(kName) == std::string::npos) {
        QvLog("ERROR: could not get numdays_warn_if_no_backup migrated");
        return false;
    }
    if (!ReplaceAttributeValue(&text, "numdays_warn_if_no_backup", std::to_string(days))) {
        return false;
    }
    return StoreOnceWritten(WriteSettingsText(kSetter, text, kSingleMove),
                            [days] { QvInfoManager::GetSettings().numDaysWarnIfNoBackup = days; });
}

// Sets the help tips preference and, in a file without it, creates the whole preferences element.
// SetNumDaysWarnWhenNotBackedUp relies on this by calling it with the current value, just to get
// the element made.
bool SetShowAnimatedHelpTips(bool show) {
    constexpr char kSetter[] = "SetShowAnimatedHelpTips";
    std::string text;
    if (!ReadSettingsText(&text)) {
        return false;
    }
    if (!ReplaceAttributeValue(&text, "show_help_tips", TrueFalse(show))) {
        // No preferences element: a whole one goes before the language, or
        // in a file without one (as a hand-made file may be) before the
        // drives or the backup element, which every usable file has.
        size_t at = std::string::npos;
        // The order matters: the first anchor found wins, even when a later one stands earlier in
        // the file.
        for (const char* anchor : {"<uilang", "<hard_drives_to_backup>", "<do_backup "}) {
            at = text.find(anchor);
            if (at != std::string::npos) {
                break;
            }
        }
        if (at == std::string::npos) {
            QvLogPrintf("ERROR: %s, found no place for a <myprefs element in: %s", kSetter,
                        QvInfoManager::GetQvInfoXmlPath().GetCStr());
            return false;
        }
        // The element goes in front of the anchor, followed by an empty line. The two other
        // attributes get fixed starting values in the file, while below only showHelpTips is
        // updated in memory.
        text.insert(at, ComposeElement("myprefs", {{"allow_network_tests", "true"},
                                                   {"show_help_tips", TrueFalse(show)},
                                                   {"numdays_warn_if_no_backup", "7"}}) +
                            "\n\n");
    }
    return StoreOnceWritten(WriteSettingsText(kSetter, text, kSingleMove),
                            [show] { QvInfoManager::GetSettings().showHelpTips = show; });
}

bool SetAllowNetworkTests(bool allow) {
    std::string text;
    if (!ReadSettingsText(&text)) {
        return false;
    }
    // A missing attribute is placed directly before show_help_tips, giving
    // allow_network_tests="false" show_help_tips="true"; the blank at the end of the inserted text
    // keeps the two apart. Unlike SetShowAnimatedHelpTips, this setter does not create a
    // preferences element, so a file without show_help_tips makes it fail.
    if (!ReplaceAttributeValue(&text, "allow_network_tests", TrueFalse(allow))) {
        const size_t tips = text.find("show_help_tips=");
        if (tips == std::string::npos) {
            QvLog("ERROR: SetAllowNetworkTests, found no place for allow_network_tests");
            return false;
        }
        text.insert(tips, std::string("allow_network_tests=\"") + TrueFalse(allow) + "\" ");
    }
    return StoreOnceWritten(WriteSettingsText("SetAllowNetworkTests", text, kSingleMove),
                            [allow] { QvInfoManager::GetSettings().allowNetworkTests = allow; });
}

// Records the scratch volume, replacing its element or adding one before the drive selection. A
// missing or malformed identity does not stop the call: the zero identity is used in its place,
// both in the file and in memory.
bool SetScratchVolume(const QvVolumeInfo* volume) {
    constexpr char kSetter[] = "SetScratchVolume";
    if (volume == nullptr) {
        QvLog("ERROR: SetScratchVolume, bad NULL arg");
        return false;
    }
    std::string guid = volume->volumeGuid;
    if (guid.empty()) {
        QvLog("ERROR: SetScratchVolume, zero length qvVolumeGuid, filling dummy v00000");
        guid = kQvZeroVolumeGuid;
    } else if (guid.size() != 28 || guid[0] != 'v') {
        QvLogPrintf("ERROR: SetScratchVolume, bad qvVolumeGuid, filling dummy v00000, qvV:%s",
                    guid.c_str());
        guid = kQvZeroVolumeGuid;
    }

    std::string text;
    if (!ReadSettingsText(&text)) {
        return false;
    }
    const std::string element =
        ComposeElement("scratch_drive", {{"scratch_vol_guid", guid},
                                         {"scratch_mountpoint", volume->mountPointPath->GetCStr()}});
    const size_t start = text.find("<scratch_drive ");
    if (start != std::string::npos) {
        // The element ends at its first ">": a search for the usual ending
        // alone would run on into the next element and swallow the drive
        // selection when this one is closed without its blank.
        size_t end = text.find('>', start);
        if (end == std::string::npos) {
            QvLog("ERROR: SetScratchVolume, no XML close tag, not even dodgy");
            return false;
        }
        // end is the position of the closing bracket, so the four characters from end - 3 should
        // be quote, blank, slash, bracket. An element closed without the blank only causes the
        // warning; it is replaced up to its bracket all the same, which also restores the usual
        // ending.
        if (end < start + 3 || text.compare(end - 3, 4, "\" />") != 0) {
            QvLog("WARNING: SetScratchVolume, dodgy XML close tag");
        }
        text.replace(start, end + 1 - start, element);
    } else {
        // The drive selection is the only place accepted for a new element. Without it the call
        // fails and the file stays as it was.
        const size_t drives = text.find("<hard_drives_to_backup>");
        if (drives != std::string::npos) {
            text.insert(drives, element + "\n\n");
        } else {
            QvLog("ERROR: SetScratchVolume, could not find <hard_drives_to_backup>");
            return false;
        }
    }
    // The guid stored is the one written, dummy included, so memory does not keep an identity that
    // the file lacks.
    return StoreOnceWritten(WriteSettingsText(kSetter, text, kSingleMove), [&] {
        QvVolumeInfo& scratch = QvInfoManager::GetSettings().scratchVolume;
        scratch.Clear();
        scratch.mountPointPath->Set(volume->mountPointPath);
        scratch.SetVolumeGuid(guid.c_str());
    });
}

// Writes the cleaned name into the identity element and keeps that same cleaned name in memory.
// Null fails; a name equal to the current one counts as success without touching the file or the
// side copy. That comparison uses the name as given, before cleaning.
bool SetOnlineNameForThisComputer(const QvString* name) {
    constexpr char kSetter[] = "SetOnlineNameForThisComputer";
    QvString& online = QvInfoManager::GetSettings().onlineHostname;
    if (name == nullptr) {
        return false;
    }
    if (name->Equals(&online)) {
        return true;
    }
    QvString cleaned(name);
    QvUtil::ReplaceUnsafeCharsWithUnderscore(&cleaned);
    // This must come before the file is written, or the side copy would already contain the new
    // name.
    CopyQvInfoXmlAside();

    const char* path = QvInfoManager::GetQvInfoXmlPath().GetCStr();
    std::string text;
    if (!ReadSettingsText(&text)) {
        QvLogPrintf("ERROR: %s, could not read file: %s", kSetter, path);
        return false;
    }
    const auto [start, end] = FindElement(text, "<myidentity ", "/>");
    const char* missing = nullptr;
    std::string identity;
    if (start == std::string::npos) {
        missing = "could not find <myidentity in: ";
    } else if (end == std::string::npos) {
        missing = "could not find end of <myidentity snippet in: ";
    } else {
        // The element is cut out and searched alone, so an online_hostname elsewhere in the file
        // is neither found nor changed. The 17 is the length of online_hostname=" with its quote.
        identity = text.substr(start, end - start);
        const size_t opening = identity.find("online_hostname=\"");
        if (opening == std::string::npos) {
            missing = "could not find start of online_hostname snippet in: ";
        } else if (identity.find('"', opening + 17) == std::string::npos) {
            missing = "could not find end of online_hostname snippet in: ";
        }
    }
    if (missing != nullptr) {
        QvLogPrintf("ERROR: %s, %s%s", kSetter, missing, path);
        return false;
    }
    // The result can be ignored: the checks above have already ruled out both ways this can fail,
    // a missing opening and a missing closing quote.
    ReplaceAttributeValue(&identity, "online_hostname", cleaned.GetCStr());
    text.replace(start, end - start, identity);
    return StoreOnceWritten(WriteSettingsText(kSetter, text, kSingleMove),
                            [&] { online.Set(&cleaned); });
}

// Replaces the list of excluded file types; null is treated as an empty list. The element is
// composed anew with this one attribute, and it must already exist, since none is added to a file
// without it.
bool SetFileTypesToExcludeStr(const QvString* types) {
    constexpr char kSetter[] = "SetFileTypesToExcludeStr";
    const std::string value = types == nullptr ? "" : types->GetCStr();
    std::string text;
    if (!ReadSettingsText(&text)) {
        QvLog("ERROR: could not read qvinfo.xml!");
        return false;
    }
    const auto [start, end] = FindElement(text, "<globalexcludes ", "/>");
    if (start == std::string::npos) {
        QvLog("ERROR: qvinfo.xml, no <globalexcludes ");
        return false;
    }
    if (end == std::string::npos) {
        QvLog("ERROR: qvinfo.xml, no <globalexcludes end tag like />");
        return false;
    }
    text.replace(start, end - start, ComposeElement("globalexcludes", {{"excludefiletypes", value}}));
    const QvWriteOutcome outcome = WriteSettingsText(kSetter, text, kTenMoves);
    // A failed write has been logged by WriteSettingsText. A failed move has not, because more
    // than one try was allowed, so it is reported at the end of this function.
    if (outcome == QvWriteOutcome::kNotWritten) {
        return false;
    }
    StoreOnceWritten(outcome,
                     [&] { QvInfoManager::GetSettings().excludeFileTypes.Set(value.c_str()); });
    const char* path = QvInfoManager::GetQvInfoXmlPath().GetCStr();
    if (outcome == QvWriteOutcome::kMoved) {
        QvLogPrintf("SetFileTypesToExcludeStr, succesfully updated: %s", path);
        return true;
    }
    QvLogPrintf("ERROR: SetFileTypesToExcludeStr, problems updating: %s", path);
    return false;
}

// Rebuilds the start tag of the backup element from three layers, later ones winning: the defaults
// in the list, the values in the present tag, and the settings in memory. An attribute of the old
// tag that is not in the list is not carried over. The memory values are the source here, so a
// failed write leaves them unchanged.
bool SaveDoBackupLineToDisk() {
    constexpr char kSetter[] = "SaveDoBackupLineToDisk";
    const char* path = QvInfoManager::GetQvInfoXmlPath().GetCStr();
    std::string text;
    if (!ReadSettingsText(&text)) {
        QvLogPrintf("ERROR: %s, failed to read in file: %s", kSetter, path);
        return false;
    }
    std::vector<std::pair<std::string, std::string>> attributes = {
        {"dst_type", "qvdatacenter"},           {"max_filesize_mb", "1000000000"},
        {"backup_on_battery", "true"},          {"net_auto_throttle", "false"},
        {"net_throttle", "50"},                 {"num_backup_threads", "1"},
        {"backup_schedule_type", "continuously"}, {"backup_schedule_detail", "none"},
        {"backup_schedule_end_hour", "none"}};
    // The search ends at the first closing bracket because only the start tag is replaced;
    // whatever follows it in the file stays.
    const auto [start, end] = FindElement(text, "<do_backup ", ">");
    if (start == std::string::npos) {
        QvLogPrintf("ERROR: %s, could not find <do_backup in: %s", kSetter, path);
        return false;
    }
    if (end == std::string::npos) {
        QvLogPrintf("ERROR: %s, could not find end of <do_backup snippet in: %s", kSetter, path);
        return false;
    }
    const std::string tag = text.substr(start, end - start);
    for (auto& [name, value] : attributes) {
        // The reader gives the value unescaped already; ComposeElement
        // escapes it once again.
        QvString found;
        // An attribute the tag does not have keeps its default from the list.
        if (QvFile::GetUniqueStrAttrFromXmlSnippet(tag.c_str(), name.c_str(), &found)) {
            value = found.GetCStr();
        }
    }
    const QvInfoSettingsRecord& settings = QvInfoManager::GetSettings();
    // Only names already in the list are changed and an unknown name is ignored without a sign, so
    // a new attribute must be added to the list as well.
    auto set = [&](const char* name, const std::string& value) {
        for (auto& attribute : attributes) {
            if (attribute.first == name) {
                attribute.second = value;
            }
        }
    };
    const int32_t code = settings.backupScheduleCode;
    // Code 2 is the only one with hours: start 22 and end 6 give once_per_day, "22" and "6", while
    // an end of -1 gives "none" for the end. Codes 0, 1 and 3 write "none" for both. Any other
    // code keeps the type read from the file, or the default.
    if (code == 0 || code == 1) {
        set("backup_schedule_type", "continuously");
    } else if (code == 2) {
        set("backup_schedule_type", "once_per_day");
    } else if (code == 3) {
        set("backup_schedule_type", "only_when_click_backup_now");
    }
    set("backup_schedule_detail", code == 2 ? std::to_string(settings.backupStartHour) : "none");
    set("backup_schedule_end_hour", code == 2 && settings.backupEndHour >= 0
                                        ? std::to_string(settings.backupEndHour)
                                        : "none");
    set("max_filesize_mb", std::to_string(settings.maxFileSizeMb));
    set("backup_on_battery", TrueFalse(settings.backupOnBattery));
    set("net_auto_throttle", TrueFalse(settings.netAutoThrottle));
    set("net_throttle", std::to_string(settings.netThrottle));
    set("num_backup_threads", std::to_string(settings.numBackupThreads));
    // Added after the old tag was read, so the format is this fixed value whatever the file held.
    // It goes in second place, right after dst_type.
    attributes.insert(attributes.begin() + 1, {"dst_fileformat", "qvff"});

    std::string startTag = ComposeElement("do_backup", attributes);
    // Turns the closed element into an open start tag: the last two characters, slash and bracket,
    // become a bracket alone, and the blank before them remains. Left closed, the element would
    // end before the contents that follow it.
    startTag.replace(startTag.size() - 2, 2, ">");
    text.replace(start, end - start, startTag);
    const QvWriteOutcome outcome = WriteSettingsText(kSetter, text, kThirtyMoves);
    LogThirtyMovesOutcome(kSetter, outcome);
    return outcome == QvWriteOutcome::kMoved;
}
