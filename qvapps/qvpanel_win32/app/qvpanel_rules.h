// The control panel's window arithmetic and decisions, without a window
// library: design units and the DPI, the main window's size, the owner-drawn
// button's marks, the skin pieces, the command line and the hand-over from a
// second copy, the main window's clicks and timer, and the painter's layout
// choices. The window classes call these; tests need no screen.
//
// Design units are pixels at 96 DPI; a design value v is v x DPI / 96 device
// pixels and a device value p is p x 96 / DPI design units, both with
// integer (truncating) division.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace panelrules {

// ---- DPI and design units -------------------------------------------------

// A reported DPI below 96 counts as 96.
int DpiAtLeast96(int dpi);
int ToDevice(int design, int dpi);
int ToDesign(int device, int dpi);
// A painted line's thickness in device pixels: DPI / 96 (1 from 96 to 191, 2 from 192).
int LineThickness(int dpi);
// An empty text or exactly "none" is measured but not drawn.
bool IsUndrawnText(const std::string& text);

struct Size {
    int width = 0;
    int height = 0;
};
struct Point {
    int x = 0;
    int y = 0;
};
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Rect&) const = default;
};

// The main window's client size for its DPI: 698 x 548 design units scaled,
// a height of 639 made 638.
Size MainWindowClientSize(int dpi);
// The main window's smallest size in device pixels, frame included.
inline constexpr Size kMainWindowMinimumTrackSize{800, 600};
// The main window's client size in device pixels: the fitted size of its
// DPI, grown so that the window with its frame (the frame's width and height
// in device pixels) is not smaller than the minimum tracking size.
Size MainWindowClientSizeWithFrame(int dpi, Size frame);
// The smallest design length whose device length at the DPI is at least
// the given number of device pixels.
int DesignCovering(int device, int dpi);
// Where a window of the given size stands in the middle of the screen; each
// coordinate raised to 0 when the window is larger than the screen.
Point CentreOnScreen(Size screen, Size window);
// Where a window of the given size stands centred on a reference window
// (both in screen co-ordinates): reference.left + (reference width - window
// width) / 2 and the same vertically, each half truncated toward zero, so a
// window larger than its reference stands out on both sides and may get a
// negative co-ordinate.
Point CentreOnReference(Rect reference, Size window);
// An icon's pixel size for a request in design units.
Size IconSizeForDpi(Size design, int dpi);
// The control's top-left in the dialog's client coordinates, from window
// rectangles: control minus dialog, plus dialog minus client origin when the
// client origin is known, else 40 taken off x.
Point ControlOffsetInDialog(Point dialogWindow, Point controlWindow, bool clientOriginKnown,
                            Point clientOrigin);

// ---- owner-drawn button ---------------------------------------------------

// The push-button state of the light theme with visual styles: pressed (3)
// when selected; else hot (2) when hot; else default (5) when focused after
// the user gave input; else normal (1).
int ThemedButtonState(bool selected, bool focused, bool userInputSeen, bool hot);
// The dark theme's hover frames (device pixels): three 1-pixel frames 1, 2
// and 3 pixels inside the edge, or 5, 6 and 7 inside with the focus; none
// when not hot.
std::vector<Rect> DarkHoverFrames(Rect item, bool focused, bool hot);

// ---- skin pictures ----------------------------------------------------------

// The scaled copy of a picture drawn at 384 DPI: width and height x DPI / 384.
Size SkinCopySize(Size picture, int dpi);
// A piece in design units becomes device pixels, clipped to the copy; an
// empty result (width or height 0 or less) draws nothing.
Rect ScaleAndClipPiece(Rect piece /* left, top, width in right, height in bottom */, int dpi,
                       Size copy);

// ---- message box ------------------------------------------------------------

// Every "%DIRECTORY%", "%TRANSFER_BACKUP_STATE_REASON%" and "%MB_FREE%" of
// the text replaced by the value; without a value the text stays.
std::string FillMessagePlaceholders(const std::string& text, const char* value);

// ---- command line and the second copy ---------------------------------------

enum class CommandKind { kEmpty, kQuit, kListBlockedNetworks, kMenu, kShowSendLogs, kQuiet, kOther };
struct CommandLine {
    CommandKind kind = CommandKind::kEmpty;
    int64_t menu = 0;  // the tray-menu command to run at start (or to hand over)
};
CommandLine ParseCommandLine(const std::string& text);

// The hand-over texts of WM_COPYDATA, compared exactly.
enum class HandOver { kRefresh, kShow, kQuit, kUnknown };
HandOver ParseHandOver(const std::string& data);
inline constexpr char kHandOverRefresh[] = "qvpanel:refresh_dialog";
inline constexpr char kHandOverShow[] = "qvpanel:show_dialog";
inline constexpr char kHandOverQuit[] = "qvpanel:please_quit";

// The tray-menu commands the panel knows; anything else does nothing.
bool IsKnownTrayCommand(int64_t command);

// ---- the main window --------------------------------------------------------

// What a click at a design point opens, in the order the window tests it.
enum class ClickTarget { kNone, kHelpPage, kAccountPage, kManageAccountLink, kHelpCentreLink, kLanguageMenu };
struct ClickResult {
    std::vector<ClickTarget> targets;  // in the order to open them
    bool reload = false;               // Ctrl or Alt: reload the texts and the skin
};
// The link rectangles are those the painter left (all zero: not drawn).
ClickResult MainWindowClick(Point design, bool controlOrAlt, Rect manageAccount, Rect helpCentre);
// The help page's address: the site, the locale and "/" unless English, "help.html".
std::string HelpPageUrl(const std::string& site, const std::string& locale);

// Which steps of the 500 ms timer run for the poll count n.
struct TimerSteps {
    bool geolocation = false;
    bool locationCheck = false;
    bool flagFiles = false;  // show flag, quit flag, the tray program
};
TimerSteps TimerStepsForPollCount(uint64_t n);

// ---- the main window's painting ---------------------------------------------

struct MainRows {
    int r1 = 0, r2 = 0, r3 = 0, r4 = 0;
    int oldNumbers = 0, scheduleContinuation = 0, versionHistory = 0, account = 0, help = 0,
        restores = 0;
};
// From the bottom J of the text column anchor, with rows 21 apart.
MainRows MainRowsFromBase(int j);
// 0: no restore line; 1: the single-restore text; 2: the multiple text.
int RestoreLineKind(int running, int succeeded, int failed);
// The transfer value as drawn: longer than 40 bytes and 40 UTF-16 units, its
// first 38 units and "...".
std::string ShortenTransferValue(const std::string& utf8);
// The old-numbers line's shift to the left, by interface language index.
int OldNumbersShift(int languageIndex);
// The old-numbers line: schedule 3 (only on click), no file in transfer, and
// the last Backup Now click an hour or more away from now.
bool ShowOldNumbers(int scheduleType, const std::string& transferValue, int64_t lastClickMillis,
                    int64_t nowMillis);
// The version-history line: a group account, or plan code 0 or 3.
bool ShowVersionHistory(bool groupAccount, int planCode);
// The status column's font size and the schedule value's split point (-1:
// none) for the language and the schedule value; sizes in points.
struct StatusColumnFont {
    int size = 13;
    int splitAt = -1;
    int scheduleSize = 13;
};
StatusColumnFont StatusColumnFontFor(int languageIndex, const std::string& scheduleValue, bool windowsXp);

}  // namespace panelrules
