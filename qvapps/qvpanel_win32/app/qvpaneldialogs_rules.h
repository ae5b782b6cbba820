// The decisions of the control panel's small dialogs and the language menu,
// without a window library: the free drive letters of the rename dialog, the
// About dialog's clicks and location test, the update check's message, the
// Send Logs dialog's button places and views, the notification dialog's
// growth and actions, the geolocation file's line and the weekly location
// prompt, and the language menu's rows and settings element. The dialogs
// call these; tests need no screen.
//
// Positions are design units (pixels at 96 DPI) unless a function says
// otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvpanel_rules.h"

namespace dialogrules {

// The text with only the first occurrence of token replaced by value.
std::string ReplaceFirst(const std::string& text, const std::string& token, const std::string& value);
// The text with every occurrence of token replaced by value.
std::string ReplaceAll(const std::string& text, const std::string& token, const std::string& value);

// ---- rename or replace drive ---------------------------------------------------

// The letters A to Z that no drive uses (bit 0 of the mask is A:), in order.
std::vector<char> FreeDriveLetters(uint32_t logicalDrives);
// True for a capital letter A to Z.
bool IsDriveLetter(int letter);
// The mount point the letter names: the letter followed by ":\".
std::string MountPointOfLetter(char letter);

// ---- About and Check for Updates -------------------------------------------------

enum class AboutClick { kNone, kWebSite, kLocationTest, kCurlPage, kOpenSslPage };
AboutClick AboutDialogClick(panelrules::Point design, bool controlOrAlt);
// The location test's message box text for an answer of the geolocation call.
std::string LocationTestText(int answer, double latitude, double longitude);
// The map site's search address for a position.
std::string MapSearchUrl(const std::string& mapSite, double latitude, double longitude);
// A coordinate as a single-precision number with six decimals ("37.774899").
std::string SixDecimals(double value);

struct UpdateCheckView {
    std::string messageKey;
    std::string version;  // put in place of the first "%VERSION%"; empty: none
    bool showDownload = true;
    bool centreClose = false;
};
// What the update dialog says. compare is CompareVersionWithOurVersion's
// answer for the offered version (1: newer than this program).
UpdateCheckView UpdateCheckOutcome(bool answered, const std::string& offered, int compare,
                                   const std::string& ourVersion);

// ---- Send Logs --------------------------------------------------------------

struct ExtraWidths {
    int send = 0;
    int cancel = 0;
};
// The extra widths of the Send and Cancel buttons for an interface language
// index (0 en_US ... 10 pt_BR); none for an index out of range.
ExtraWidths SendLogsExtraWidths(int languageIndex);
struct SendLogsButtons {
    panelrules::Rect send;
    panelrules::Rect cancel;
};
// The two buttons' places, in device pixels of the dialog, from the places
// the template gave them: in the consent view the Send button grows left by
// its extra width and the Cancel button moves left by that and grows left by
// its own; in the progress view Send is back at its place and Cancel only
// grows left by its own. Extra widths are design units scaled by the DPI
// (at least 96).
SendLogsButtons SendLogsButtonPlaces(const panelrules::Rect& send, const panelrules::Rect& cancel, int languageIndex,
                                     int dpi, bool progressView);

// The send-logs statuses (QvSendLogsRunStatus).
inline constexpr int kSendLogsNone = 0, kSendLogsPreparing = 1, kSendLogsSending = 2, kSendLogsDone = 3,
                     kSendLogsFailed = 4;
struct SendLogsView {
    bool consent = true;        // the consent view stays (status 0)
    bool cancelShown = false;   // the cancel-sending button
    bool barShown = false;
    int barPosition = 0;
    bool textGrows = false;     // the outcome text of a failure takes 40 more units
    bool timer = false;         // poll again in 500 ms
    // The status text: a key used as a printf format with the percentage
    // ("formatKey"), the outcome text of a code ("outcomeCode" when
    // outcome), or "Unknown status".
    std::string formatKey;
    bool outcome = false;
    int outcomeCode = 0;
    std::string fixedText;
    // An interface text shown as it stands (the job that never started).
    std::string textKey;
};
// What the dialog knows of the job beyond the status file: it asked the
// engine (Send was pressed in it), the engine could not be started, and how
// many polls since found no status file yet.
struct SendLogsJob {
    bool asked = false;
    bool startFailed = false;
    int pollsWithoutFile = 0;
};
// The polls (500 ms apart: 30 s) the engine has to write its status file
// once it was asked; a job whose file is still not there never started.
inline constexpr int kSendLogsStartPolls = 60;
// The view for a status read. Status 0 of a job this dialog asked reads as
// preparing at 0 percent while the engine has yet to write its file (the
// dialog keeps polling), and as the job that never started once the engine
// could not be started or kSendLogsStartPolls polls found no file.
SendLogsView SendLogsViewFor(int status, int percent, int errorCode, const SendLogsJob& job);
// A printf-style text with one integer ("%d"; "%%" stays one "%"); other
// directives are copied as they stand.
std::string FormatWithOneInteger(const std::string& format, int value);

// ---- notification dialog -----------------------------------------------------------

// The pixels the dialog grows (and its buttons move down) for a body:
// 27 x (n - 6) for n CR LF pairs when n is 7 or more, else 0.
int NotificationGrowth(const std::string& body);
// The interface XML writes a line break as the four characters \r\n.
std::string WithRealLineBreaks(const std::string& text);
enum class NoticeAction { kOpenWeb, kRunCommand, kShowSettings, kNothing };
// What OK does with its action (the prefixes count letter case).
NoticeAction OkAction(const std::string& action);
// What Cancel does with its action.
NoticeAction CancelAction(const std::string& action);

// ---- geolocation ---------------------------------------------------------------

// The location service exists from Windows 10 on.
bool IsWindows10OrLater(const std::string& osCode);
// The geolocation file's one line: 14 GMT digits, "_geolocation_", latitude,
// "_", longitude.
std::string GeolocationLine(const std::string& gmtDigits, double latitude, double longitude);
// The permission-check file's time: its text without surrounding blanks, tabs
// and line ends, as a decimal number (0 without digits).
int64_t PermissionCheckMillis(const std::string& content);
// True when the prompt is due: last is more than 7 days before or after now.
bool PermissionPromptDue(int64_t nowMillis, int64_t lastMillis);

// ---- language menu ---------------------------------------------------------------

inline constexpr int kLanguageRows = 11;
inline constexpr int kLanguageRowHeight = 20;
inline constexpr int kLanguageMenuWidth = 100;
inline constexpr int kLanguageMenuHeight = 223;
// The pop-up's place in screen pixels for the main window's top-left corner
// and DPI.
panelrules::Rect LanguageMenuPlace(int mainLeft, int mainTop, int dpi);
// The row under the mouse while the menu is open (-1: none).
int LanguageHoverRow(panelrules::Point design);
// The row a click chooses (-1: none; the menu only closes).
int LanguageClickRow(panelrules::Point design);
// The settings element for a locale: <uilang qvui_locale="de_DE" />.
std::string UiLangElement(const std::string& locale);
enum class UiLangRewrite { kReplaced, kNoElement, kNoEnd };
// Replaces the first "<uilang " element, up to its "/>", of the settings
// file's content; *output is set only when replaced.
UiLangRewrite RewriteUiLang(const std::string& content, const std::string& locale, std::string* output);

}  // namespace dialogrules
