/*
 * Holds the decisions and texts of the preferences pages as plain functions, so they work without
 * a window. Most turn a stored setting into a list position or a shown text, or a picked position
 * back into the setting. The exclusions part reads mandatory rules from XML text into name and
 * value maps, which FolderIsProtected then matches against a folder. The functions keep no state;
 * the tables they search are constant, and some searches depend on the order of the rows.
 */
#include "qvpreferences_rules.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace prefrules {

// A row's place is the page number that PageIndexFromControls returns, so reordering the rows
// renumbers the pages.
const PageInfo kPages[kPageCount] = {
    {140, "Tab_SettingsTabLabel", 1027},
    {141, "Tab_PerformanceLabel", 1160},
    {142, "Tab_ScheduleTabLabel", 1066},
    {143, "Tab_ExclusionsTabLabel", 1102},
    {144, "Tab_SecurityTabLabel", 1110},
    {145, "Tab_FilesScheduledForBackupTabLabel", 1111},
    {146, "Tab_ReportsTabLabel", 1071},
    {147, "Tab_EventLogTabLabel", 1112},
};

// The first page whose control is found wins; -1 means that none of them is there.
int PageIndexFromControls(const std::function<bool(int)>& holdsControl) {
    for (int page = 0; page < kPageCount; ++page) {
        if (holdsControl(kPages[page].identifyingControl)) return page;
    }
    return -1;
}

// Blanks at both ends go first and then any periods at the end, so " Settings... " becomes
// "Settings". A text of blanks alone gives an empty string.
std::string TrimCaption(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    std::string trimmed = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
    return trimmed;
}

// The dialog opens 200 to the right of the main window and 190 above it, but never at a negative
// position: a main window at (100, 100) gives (300, 0).
void DialogOrigin(int mainX, int mainY, int* x, int* y) {
    *x = std::max(0, mainX + 200);
    *y = std::max(0, mainY - 190);
}

std::string ExpandLineBreakEscapes(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only the pairs for r and n are turned into characters. Any other backslash, including
        // one at the very end, is copied as it is.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
            result += text[i + 1] == 'r' ? '\r' : '\n';
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

std::string PickFolderTitle(int purpose) {
    switch (purpose) {
        case 1:
            return "Pick a Directory to Exclude from Backup (exclusions apply to all drives selected for backup):";
        case 2:
            return "Pick a Directory on the Hard Drive to use:";
        default:
            return "Pick a Directory:";
    }
}

// One separator at the end is dropped before the backslash is added, so "D:\Data", "D:\Data/" and
// "D:\Data\" all end up with exactly one.
std::string PickedFolderPath(const std::string& path) {
    std::string result = path;
    if (!result.empty() && (result.back() == '\\' || result.back() == '/')) result.pop_back();
    return result + "\\";
}

// ---- Settings page ----------------------------------------------------------------

std::string WarnChoiceText(int position, const std::string& never, const std::string& day,
                           const std::string& days) {
    // The position is also the number of days: 0 gives the text for never, 1 the singular and 5 "5
    // days" with the English word.
    if (position <= 0) return never;
    if (position == 1) return "1 " + day;
    return std::to_string(position) + " " + days;
}

DriveCheckVerdict DecideDriveCheck(const DriveCheckFacts& facts) {
    // A click matters when it differs from the stored selection, or when the page already has
    // changes.
    const bool counts = facts.checked != facts.selected || facts.pageChanged;
    // Drive C springs back when it is unchecked, unless Ctrl or Alt is held or another checked
    // entry has the same name.
    if (counts && !facts.checked && !facts.driveName.empty() &&
        (facts.driveName[0] == 'C' || facts.driveName[0] == 'c') && !facts.ctrlOrAlt &&
        facts.otherCheckedSameName == 0) {
        return DriveCheckVerdict::kSpringBackMainDrive;
    }
    if (counts && facts.checked && facts.typeCode == "em" && !facts.ctrlOrAlt) {
        return DriveCheckVerdict::kSpringBackEmptyDrive;
    }
    // This comes after the two special cases so that they can give their own verdict first. It
    // applies even when the click itself does not count, because no checked drive at all is never
    // accepted.
    if (facts.checkedItems == 0) return DriveCheckVerdict::kSpringBackLastDrive;
    return counts ? DriveCheckVerdict::kCounts : DriveCheckVerdict::kNoChange;
}

std::string SelectFilesHelpUrl(const std::string& siteWithSlash, const std::string& uiLocale) {
    std::string url = siteWithSlash;
    // The English page sits directly under the site, while other languages have a folder of their
    // own, such as "de_DE/".
    if (strcasecmp(uiLocale.c_str(), "en_US") != 0) url += uiLocale + "/";
    return url + "remote-backup-everything.html";
}

// ---- Performance page ---------------------------------------------------------------

const int kThreadChoices[kThreadChoiceCount] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 20, 30, 40, 50, 75, 100};

int ClampThrottle(int throttle) { return std::clamp(throttle, 0, 100); }
// Up to 200 threads are accepted although the list ends at 100; ThreadPositionFor shows the larger
// counts at the last entry.
int ClampThreads(int threads) { return std::clamp(threads, 1, 200); }

// Picks the largest choice that is not above the count, so 12 threads show as 10, at position 9.
// This relies on the table being in ascending order.
int ThreadPositionFor(int count) {
    const int clamped = ClampThreads(count);
    int position = 0;
    for (int i = 0; i < kThreadChoiceCount; ++i) {
        if (kThreadChoices[i] <= clamped) position = i;
    }
    return position;
}

// The slider has steps of ten and the division rounds down, so 95 gives position 9.
int ThrottleSliderPosition(int throttle) { return ClampThrottle(throttle) / 10; }

namespace {

std::string WithSeparators(int64_t value) {
    QvString text;
    QvUiUtil::AppendInt64WithLocaleSeparators(&text, value);
    return text.GetCStr();
}

}  // namespace

std::string UploadPerDayText(int64_t megabytesPerDay, const UnitTexts& units) {
    // The switch comes where the rounded value reaches two gigabytes: 1547 is still shown in
    // megabytes, while 1548 gives (1548 + 500) / 1024 = 2 gigabytes.
    const bool megabytes = megabytesPerDay + 500 < 2048;
    QvString text(megabytes ? units.megabytesPerDay.c_str() : units.gigabytesPerDay.c_str());
    const std::string number = WithSeparators(megabytes ? megabytesPerDay : (megabytesPerDay + 500) / 1024);
    // The placeholders sit inside the translated text, so each language decides where the number
    // and the word for the day go.
    text.ReplaceAll(0, "%NUMBER%", number.c_str());
    text.ReplaceAll(0, "%DAY%", units.dayUnit.c_str());
    return text.GetCStr();
}

std::string LastTransferSpeedText(int kbitsPerSec, const UnitTexts& units) {
    char number[64];
    // A megabit is 1000 kilobits here, so 1500 is shown as 1.50.
    std::snprintf(number, sizeof number, "%.2f", static_cast<double>(kbitsPerSec) / 1000.0);
    QvString text(units.megabitsPerSecond.c_str());
    text.ReplaceAll(0, "%NUMBER%", number);
    return text.GetCStr();
}

// ---- Schedule page --------------------------------------------------------------------

int NormalisedScheduleCode(int code) { return code == 2 || code == 3 ? code : 0; }

// Codes 0, 2 and 3 sit at positions 0, 1 and 2. Any other code, 1 included, is first turned into
// 0.
int SchedulePositionForCode(int code) {
    switch (NormalisedScheduleCode(code)) {
        case 2:
            return 1;
        case 3:
            return 2;
        default:
            return 0;
    }
}

// The inverse of SchedulePositionForCode; a position outside the list, such as -1 for no
// selection, gives code 0.
int ScheduleCodeForPosition(int position) { return position == 1 ? 2 : position == 2 ? 3 : 0; }

std::string HourText(int hour) {
    // Hours 0 and 12 both read as 12: 0 is "12 am", 12 is "12 pm" and 13 is "1 pm". The hour is
    // expected to be from 0 to 23.
    const int twelve = hour % 12 == 0 ? 12 : hour % 12;
    return std::to_string(twelve) + (hour < 12 ? " am" : " pm");
}

// ---- Exclusions page ------------------------------------------------------------------

const char kDefaultExcludedFileTypes[] =
    "wab~,vmc,vhd,vhdx,vdi,vo1,vo2,vsv,vud,iso,dmg,sparseimage,sys,cab,exe,msi,dll,dl_,wim,ost,o,qtch,log,ithmb,"
    "vmdk,vmem,vmsd,vmsn,vmss,vmx,vmxf,menudata,appicon,appinfo,pva,pvs,pvi,pvm,fdd,hds,drk,mem,nvram,hdd";

// The sizes must stay in ascending order, because SizeLimitPosition takes the first one that is
// large enough.
const SizeLimitChoice kSizeLimitChoices[kSizeLimitChoiceCount] = {
    {"5 MB", 5},       {"10 MB", 10},     {"50 MB", 50},       {"100 MB", 100},     {"150 MB", 150},
    {"200 MB", 200},   {"500 MB", 500},   {"1000 MB", 1000},   {"2000 MB", 2000},   {"4000 MB", 4000},
    {"9000 MB", 9000}, {"25000 MB", 25000}, {"No Limits", 1000000000},
};

// A limit that is not in the list is shown as the next larger choice: 120 selects "150 MB".
int SizeLimitPosition(int64_t loadedLimit) {
    for (int i = 0; i < kSizeLimitChoiceCount; ++i) {
        if (kSizeLimitChoices[i].megabytes >= loadedLimit) return i;
    }
    return 0;
}

std::string FolderAsShown(const std::string& folder) {
    // The drive letter gives way to a star, so "C:\Temp" is shown as "*:\Temp". A text without a
    // colon in second place stays as it is.
    if (folder.size() >= 2 && folder[1] == ':') return "*" + folder.substr(1);
    return folder;
}

void SortFoldersNoCase(std::vector<std::string>* folders) {
    // The sort is stable, so folders that differ only in case keep their earlier order.
    std::stable_sort(folders->begin(), folders->end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
}

// A small scanner for this one element, not a general XML reader. It jumps from one opening to the
// next and collects the quoted attributes of each; a repeated name keeps its last value.
std::vector<MandatoryRule> ParseMandatoryRules(const std::string& text) {
    static const std::string kOpen = "<excludefname_rule";
    std::vector<MandatoryRule> rules;
    size_t at = text.find(kOpen);
    while (at != std::string::npos) {
        size_t i = at + kOpen.size();
        MandatoryRule rule;
        // name="value" pairs up to the element's end.
        while (i < text.size() && text[i] != '>') {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
                                       text[i] == '/')) {
                ++i;
            }
            const size_t nameStart = i;
            while (i < text.size() && text[i] != '=' && text[i] != '>' && text[i] != ' ') ++i;
            // A word without an equals sign is skipped; the outer loop then moves past the blank
            // or stops at the end of the element.
            if (i >= text.size() || text[i] != '=') continue;
            const std::string name = text.substr(nameStart, i - nameStart);
            ++i;
            if (i >= text.size() || text[i] != '"') continue;
            const size_t valueStart = ++i;
            const size_t valueEnd = text.find('"', valueStart);
            // A value without its closing quote ends the scan. The rules completed so far are
            // returned and the unfinished one is dropped.
            if (valueEnd == std::string::npos) return rules;
            rule[name] = text.substr(valueStart, valueEnd - valueStart);
            i = valueEnd + 1;
        }
        rules.push_back(std::move(rule));
        at = text.find(kOpen, i);
    }
    return rules;
}

namespace {

bool ContainsNoCase(const std::string& haystack, const std::string& needle) {
    if (needle.empty()) return true;
    auto lower = [](std::string s) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 127 can have as char.
        for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(haystack).find(lower(needle)) != std::string::npos;
}

// A missing attribute is not a star, so a rule lacking one of the names checked in
// FolderIsProtected never protects a folder.
bool IsStar(const MandatoryRule& rule, const char* name) {
    auto found = rule.find(name);
    return found != rule.end() && found->second == "*";
}

}  // namespace

bool FolderIsProtected(const std::string& folder, const std::vector<MandatoryRule>& rules) {
    // The drive letter is cut off, so ":\Windows\" is compared and a rule holds for that folder on
    // any drive.
    const std::string rest = folder.size() > 1 ? folder.substr(1) : "";
    for (const MandatoryRule& rule : rules) {
        auto starts = rule.find("skipFirstCharThenStartsWith");
        // The rule's text may match anywhere in the rest, regardless of case. A rule without this
        // attribute is passed over.
        if (starts == rule.end() || !ContainsNoCase(rest, starts->second)) continue;
        auto contains = rule.find("contains_1");
        // A star or a missing attribute sets no condition here.
        if (contains != rule.end() && contains->second != "*" && !ContainsNoCase(rest, contains->second)) continue;
        auto plat = rule.find("plat");
        if (plat == rule.end() || plat->second != "win") continue;
        // These conditions are not evaluated. A rule that sets one of them to something other than
        // a star is narrower than this check can tell, so it does not protect the folder.
        if (IsStar(rule, "osVers") && IsStar(rule, "contains_2") && IsStar(rule, "doesNotContain") &&
            IsStar(rule, "endsWith") && IsStar(rule, "hasFileExtension")) {
            return true;
        }
    }
    return false;
}

bool ProtectedFolderMayBeForced(const std::string& folder) {
    // The closing backslash is part of the match, so the folder has to be passed with one, as
    // PickedFolderPath returns it.
    return ContainsNoCase(folder, ":\\program files\\") || ContainsNoCase(folder, ":\\program files (x86)\\");
}

// ---- Reports page ------------------------------------------------------------------------

const char* const kChartLabelKeys[kChartCategories] = {
    "browser_bookmarks_label", "documents_label", "financial_information_label",
    "presentations_and_spreadsheets_label", "photos_label", "music_label", "movies_label", "zips_label",
    "other_label"};

int ChartBarWidth(int64_t total, int64_t largest, int w) {
    const int room = w - 294;
    if (total <= 0 || largest <= 0 || room <= 0) return 0;
    // Multiplying before dividing keeps the fraction: with w = 694 the room is 400, and a total of
    // 50 against a largest of 200 gives 50 * 400 / 200 = 100.
    int64_t width = total * room / largest;
    width = std::min<int64_t>(width, room);
    // Any category with content gets a bar at least 2 wide, so that a tiny share can still be
    // seen; an empty one has already returned 0.
    return static_cast<int>(std::max<int64_t>(width, 2));
}

}  // namespace prefrules
