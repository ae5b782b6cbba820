// The Preferences dialog's decisions without a window: its page table, the
// caption and the place it opens at, and each page's lists, limits and
// texts (schedule hours, size limits, thread choices, the estimate and speed
// texts, the drive check-box rules, the protected folders, the chart's
// bars). The window classes (window/qvpreferences*.cpp) call these; tests
// need no screen.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace prefrules {

// ---- the dialog and its pages ---------------------------------------------------

inline constexpr int kPageCount = 8;
inline constexpr int kPageSlots = 15;
enum PageIndex {
    kPageSettings = 0,
    kPagePerformance = 1,
    kPageSchedule = 2,
    kPageExclusions = 3,
    kPageSecurity = 4,
    kPageFilesScheduled = 5,
    kPageReports = 6,
    kPageEventLog = 7,
};

struct PageInfo {
    int resource;
    const char* labelKey;     // the tab's interface text
    int identifyingControl;   // the control by which a page knows its index
};
// Indexed by page index.
extern const PageInfo kPages[kPageCount];

// The index of the page that holds the first identifying control (tried in
// page order), or -1 when it holds none.
int PageIndexFromControls(const std::function<bool(int)>& holdsControl);

// The caption: blanks, tabs, CR and LF trimmed at both ends, then every
// trailing "." removed.
std::string TrimCaption(const std::string& text);
// The dialog's top-left corner: 200 right of and 190 above the main window's,
// each coordinate raised to 0 when negative.
void DialogOrigin(int mainX, int mainY, int* x, int* y);
// The two-character escapes backslash-r backslash-n made CR LF.
std::string ExpandLineBreakEscapes(const std::string& text);

// The folder browser's title for a purpose (1 exclude, 2 scratch disk, other).
std::string PickFolderTitle(int purpose);
// A picked path made the pages' form: one trailing "\" or "/" dropped, then
// "\" appended.
std::string PickedFolderPath(const std::string& path);

// ---- Settings page --------------------------------------------------------------

inline constexpr int kWarnChoices = 8;
// The warning list's entry at a position (0 never, 1 "1 day", 2..7 "n days").
std::string WarnChoiceText(int position, const std::string& never, const std::string& day,
                           const std::string& days);

// What a drive's check box change does (the drive list's rules).
enum class DriveCheckVerdict {
    kNoChange,              // same as the drive's flag and the page not changed
    kCounts,                // the change counts: the page is marked changed
    kSpringBackMainDrive,   // "C" may not be unselected: checked again
    kSpringBackEmptyDrive,  // an empty drive may not be selected: unchecked again
    kSpringBackLastDrive,   // the last checked drive may not be unselected
};
struct DriveCheckFacts {
    bool checked = false;          // the box now
    bool selected = false;         // the drive's selected-for-backup flag
    bool pageChanged = false;      // the page is already marked changed
    std::string driveName;
    std::string typeCode;          // "em": an empty drive
    bool ctrlOrAlt = false;
    int otherCheckedSameName = 0;  // other checked items with the same name
    int checkedItems = 0;          // checked items of the list, this one included as it is now
};
DriveCheckVerdict DecideDriveCheck(const DriveCheckFacts& facts);

// The help page of the drive list: site + locale + "/" (none for en_US) +
// "remote-backup-everything.html".
std::string SelectFilesHelpUrl(const std::string& siteWithSlash, const std::string& uiLocale);

// ---- Performance page -----------------------------------------------------------

inline constexpr int kThreadChoiceCount = 17;
extern const int kThreadChoices[kThreadChoiceCount];
inline constexpr int kRecommendedThreadPosition = 7;  // 8 threads
// The position of a thread count clamped to 1..200: the equal choice, else
// the largest below it; the last above every choice.
int ThreadPositionFor(int count);
// The slider position of a throttle (clamped to 0..100, then / 10).
int ThrottleSliderPosition(int throttle);
int ClampThrottle(int throttle);
int ClampThreads(int threads);
// The texts of the interface language that the estimate and the speed are
// written into: "%NUMBER%" stands for the number, "%DAY%" for the day unit
// (English: "%NUMBER% MBytes/%DAY%", "%NUMBER% GBytes/%DAY%" and
// "%NUMBER% Mbits/sec"; Simplified Chinese "%NUMBER% Mbps").
struct UnitTexts {
    std::string megabytesPerDay;
    std::string gigabytesPerDay;
    std::string dayUnit;
    std::string megabitsPerSecond;
};
// The estimate's text: below 2,048 MB (plus 500) the megabytes, else
// (mb + 500) / 1024 gigabytes, numbers with the locale's separators.
std::string UploadPerDayText(int64_t megabytesPerDay, const UnitTexts& units);
// The last transfer's speed: kbit/s / 1000 with two decimals.
std::string LastTransferSpeedText(int kbitsPerSec, const UnitTexts& units);

// ---- Schedule page --------------------------------------------------------------

// Code 1 counts as 0, anything but 2 and 3 as 0.
int NormalisedScheduleCode(int code);
int SchedulePositionForCode(int code);
int ScheduleCodeForPosition(int position);
// "12 am", "1 am", ..., "11 pm".
std::string HourText(int hour);

// ---- Exclusions page ------------------------------------------------------------

extern const char kDefaultExcludedFileTypes[];
struct SizeLimitChoice {
    const char* text;
    int64_t megabytes;
};
inline constexpr int kSizeLimitChoiceCount = 13;
extern const SizeLimitChoice kSizeLimitChoices[kSizeLimitChoiceCount];
// The first position whose megabytes reach the limit; 0 above every one.
int SizeLimitPosition(int64_t loadedLimit);
// A folder as the list shows it: "c:\temp\" as "*:\temp\".
std::string FolderAsShown(const std::string& folder);
// Sorted without regard to case, empty entries first.
void SortFoldersNoCase(std::vector<std::string>* folders);
// One "excludefname_rule" element of the mandatory rule file: its attributes.
using MandatoryRule = std::map<std::string, std::string>;
// The "excludefname_rule" elements of a rule text.
std::vector<MandatoryRule> ParseMandatoryRules(const std::string& text);
// True when a mandatory rule protects the folder from being deleted.
bool FolderIsProtected(const std::string& folder, const std::vector<MandatoryRule>& rules);
// A protected folder that Ctrl or Alt may still delete: the program folders.
bool ProtectedFolderMayBeForced(const std::string& folder);

// ---- Reports page ---------------------------------------------------------------

inline constexpr int kChartCategories = 9;
extern const char* const kChartLabelKeys[kChartCategories];
// A category's bar width for client width w (design units plus 1).
int ChartBarWidth(int64_t total, int64_t largest, int w);

}  // namespace prefrules
