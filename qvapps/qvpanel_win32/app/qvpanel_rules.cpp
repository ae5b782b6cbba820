/*
 * Computes the panel's sizes, positions, parsed commands and display choices from the arguments
 * alone and keeps no state between calls. Most scaling goes through ToDevice, which truncates, so
 * a length converted there and back can shrink by one; DesignCovering rounds up for callers that
 * need the full length. The skin functions work as a pair: SkinCopySize gives the size of the
 * scaled picture, and ScaleAndClipPiece cuts pieces to it, so both need the same DPI.
 * ParseCommandLine only reads a menu number; IsKnownTrayCommand decides whether it means anything.
 */
#include "qvpanel_rules.h"

#include <algorithm>
#include <cstring>

namespace panelrules {

namespace {

constexpr int kDesignDpi = 96;
// Four times the design DPI: a picture 2792 pixels wide gives a copy 698 wide at 96 DPI.
constexpr int kSkinDpi = 384;

// Both ends count as inside, unlike Contains below.
bool Within(int value, int low, int high) { return value >= low && value <= high; }

// The right and bottom edges are outside, so two rectangles that share an edge never both claim a
// point, and an empty one claims none.
bool Contains(const Rect& rect, Point point) {
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

bool IsZero(const Rect& rect) { return rect == Rect{}; }

// The search goes on behind the inserted text, so a value that contains the placeholder is not
// expanded again and the loop ends. The text searched for must not be empty, or the loop would not
// end.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
        text->replace(at, from.size(), to);
    }
}

// UTF-16 units of a UTF-8 text (a four-byte sequence is two units).
size_t Utf16Units(const std::string& utf8) {
    size_t units = 0;
    for (unsigned char byte : utf8) {
        // Continuation bytes (10xxxxxx) add nothing; only the first byte of a character counts. A
        // two-byte letter is 1 unit, a four-byte emoji 2.
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace

// This also keeps the divisor above zero in ToDesign and DesignCovering when a DPI of 0 is
// reported.
int DpiAtLeast96(int dpi) { return std::max(dpi, kDesignDpi); }

int ToDevice(int design, int dpi) {
    // Multiplied in 64 bits and before the division, so the product cannot overflow and the
    // fraction is lost only once: 698 at 120 DPI is 872.5 and gives 872.
    return static_cast<int>(static_cast<int64_t>(design) * DpiAtLeast96(dpi) / kDesignDpi);
}

int ToDesign(int device, int dpi) {
    // The way back truncates as well: 872 device pixels at 120 DPI give 697, not the 698 they came
    // from.
    return static_cast<int>(static_cast<int64_t>(device) * kDesignDpi / DpiAtLeast96(dpi));
}

int LineThickness(int dpi) { return DpiAtLeast96(dpi) / kDesignDpi; }

bool IsUndrawnText(const std::string& text) { return text.empty() || text == "none"; }

Size MainWindowClientSize(int dpi) {
    constexpr int kWidth = 698;
    constexpr int kHeight = 548;
    Size size{ToDevice(kWidth, dpi), ToDevice(kHeight, dpi)};
    // One height rounds to a client area a pixel too tall for the skin.
    if (size.height == 639) size.height = 638;
    return size;
}

Size MainWindowClientSizeWithFrame(int dpi, Size frame) {
    Size size = MainWindowClientSize(dpi);
    // The minimum includes the frame, so the frame is taken off before comparing with a client
    // size. At 96 DPI with a frame of 16 x 39, 698 x 548 grows to 784 x 561.
    size.width = std::max(size.width, kMainWindowMinimumTrackSize.width - frame.width);
    size.height = std::max(size.height, kMainWindowMinimumTrackSize.height - frame.height);
    return size;
}

int DesignCovering(int device, int dpi) {
    const int64_t dots = DpiAtLeast96(dpi);
    // Adding the divisor less one rounds a positive length up: 872 pixels at 120 DPI give 698,
    // where ToDesign gives 697.
    return static_cast<int>((static_cast<int64_t>(device) * kDesignDpi + dots - 1) / dots);
}

Point CentreOnScreen(Size screen, Size window) {
    return {std::max(0, (screen.width - window.width) / 2), std::max(0, (screen.height - window.height) / 2)};
}

Point CentreOnReference(Rect reference, Size window) {
    // C++ division truncates toward zero, as the centring rule asks.
    return {reference.left + (reference.right - reference.left - window.width) / 2,
            reference.top + (reference.bottom - reference.top - window.height) / 2};
}

Size IconSizeForDpi(Size design, int dpi) { return {ToDevice(design.width, dpi), ToDevice(design.height, dpi)}; }

Point ControlOffsetInDialog(Point dialogWindow, Point controlWindow, bool clientOriginKnown, Point clientOrigin) {
    Point offset{controlWindow.x - dialogWindow.x, controlWindow.y - dialogWindow.y};
    // When the origin is known the dialog's window position cancels out, leaving control minus
    // client origin.
    if (clientOriginKnown) {
        offset.x += dialogWindow.x - clientOrigin.x;
        offset.y += dialogWindow.y - clientOrigin.y;
    } else {
        offset.x -= 40;
    }
    return offset;
}

int ThemedButtonState(bool selected, bool focused, bool userInputSeen, bool hot) {
    constexpr int kNormal = 1, kHot = 2, kPressed = 3, kDefaulted = 5;
    if (selected) return kPressed;
    if (hot) return kHot;
    return focused && userInputSeen ? kDefaulted : kNormal;
}

std::vector<Rect> DarkHoverFrames(Rect item, bool focused, bool hot) {
    std::vector<Rect> frames;
    if (!hot) return frames;
    int inset = focused ? 4 : 0;  // the focus band is 3 pixels, and one more
    for (int i = 0; i < 3; ++i) {
        // Raised before use, so the first frame lies 1 or 5 pixels inside. A focused item of 0, 0,
        // 100, 30 gets 5, 5, 95, 25 first and 7, 7, 93, 23 last.
        ++inset;
        frames.push_back({item.left + inset, item.top + inset, item.right - inset, item.bottom - inset});
    }
    return frames;
}

Size SkinCopySize(Size picture, int dpi) {
    return {static_cast<int>(static_cast<int64_t>(picture.width) * dpi / kSkinDpi),
            static_cast<int>(static_cast<int64_t>(picture.height) * dpi / kSkinDpi)};
}

Rect ScaleAndClipPiece(Rect piece, int dpi, Size copy) {
    Rect device{ToDevice(piece.left, dpi), ToDevice(piece.top, dpi), ToDevice(piece.right, dpi),
                ToDevice(piece.bottom, dpi)};
    // Right and bottom hold a width and a height, so the limit is what remains of the copy beyond
    // the piece's start: in a copy 400 wide, a piece at 380 with width 50 keeps 20.
    device.right = std::min(device.right, copy.width - device.left);
    device.bottom = std::min(device.bottom, copy.height - device.top);
    // A piece that starts outside the copy draws nothing.
    if (device.left < 0 || device.top < 0 || device.left >= copy.width || device.top >= copy.height) {
        device.right = device.bottom = 0;
    }
    return device;
}

std::string FillMessagePlaceholders(const std::string& text, const char* value) {
    std::string filled = text;
    if (value == nullptr) return filled;
    // One pass per placeholder in this order, so a value that itself contains a later placeholder
    // has that part replaced too. An empty value removes the placeholders; only null leaves them.
    for (const char* placeholder : {"%DIRECTORY%", "%TRANSFER_BACKUP_STATE_REASON%", "%MB_FREE%"}) {
        ReplaceAll(&filled, placeholder, value);
    }
    return filled;
}

CommandLine ParseCommandLine(const std::string& text) {
    CommandLine line;
    if (text.empty()) return line;
    if (text == "-quitqvpanel") {
        line.kind = CommandKind::kQuit;
    } else if (text == "-listblockednetworks") {
        line.kind = CommandKind::kListBlockedNetworks;
    } else if (text.rfind("-menu ", 0) == 0) {
        line.kind = CommandKind::kMenu;
        // An optional sign and the digits up to the first other character.
        const char* at = text.c_str() + 6;
        bool negative = false;
        // Either sign is stepped over, but only a minus sets the flag. "-menu -12x" gives -12, and
        // a text without digits gives 0.
        if (*at == '-' || *at == '+') negative = *at++ == '-';
        int64_t number = 0;
        for (; *at >= '0' && *at <= '9'; ++at) {
            // Below this limit, ten times the number plus 9 still fits in 64 bits. Past it, the
            // digits read so far are kept and the rest ignored.
            if (number > (INT64_MAX - 9) / 10) break;  // larger than any command
            number = number * 10 + (*at - '0');
        }
        line.menu = negative ? -number : number;
    } else if (text.rfind("-showstatesendlogs", 0) == 0) {
        line.kind = CommandKind::kShowSendLogs;
        line.menu = 9;
    } else if (text == "-quiet") {
        line.kind = CommandKind::kQuiet;
    } else {
        line.kind = CommandKind::kOther;
    }
    return line;
}

HandOver ParseHandOver(const std::string& data) {
    // Length counts too: a text handed over with its terminating zero still inside is kUnknown.
    if (data == kHandOverRefresh) return HandOver::kRefresh;
    if (data == kHandOverShow) return HandOver::kShow;
    if (data == kHandOverQuit) return HandOver::kQuit;
    return HandOver::kUnknown;
}

// Command 2 is left out on purpose of the range, as are 0 and negative numbers from "-menu".
bool IsKnownTrayCommand(int64_t command) { return command == 1 || (command >= 3 && command <= 9); }

ClickResult MainWindowClick(Point design, bool controlOrAlt, Rect manageAccount, Rect helpCentre) {
    ClickResult result;
    const int x = design.x, y = design.y;
    const bool topBand = Within(y, 0, 30);
    // With Ctrl or Alt held, the band's left part up to 565 opens no page, while the help corner
    // from 669 still works.
    if (topBand && !(controlOrAlt && Within(x, 0, 565))) {
        if (Within(x, 669, 699)) result.targets.push_back(ClickTarget::kHelpPage);
        if (Within(x, 0, 270)) result.targets.push_back(ClickTarget::kAccountPage);
    }
    if (Within(y, 394, 408) && Within(x, 200, 272)) result.targets.push_back(ClickTarget::kAccountPage);
    // A hit on a link ends the test before reload is set, so Ctrl on a link opens it without
    // reloading. Targets found above stay in the list ahead of it.
    if (!IsZero(manageAccount) && Contains(manageAccount, design)) {
        result.targets.push_back(ClickTarget::kManageAccountLink);
        return result;
    }
    if (!IsZero(helpCentre) && Contains(helpCentre, design)) {
        result.targets.push_back(ClickTarget::kHelpCentreLink);
        return result;
    }
    // Ctrl with a click at (500, 10) gives both the language menu and a reload.
    if (Within(y, 1, 30) && Within(x, 401, 660)) result.targets.push_back(ClickTarget::kLanguageMenu);
    result.reload = controlOrAlt;
    return result;
}

std::string HelpPageUrl(const std::string& site, const std::string& locale) {
    std::string lower = locale;
    // Lowered only for the comparison; the address keeps the locale's own case. The cast to
    // unsigned char matters because tolower is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return site + (lower == "en_us" ? "" : locale + "/") + "help.html";
}

TimerSteps TimerStepsForPollCount(uint64_t n) {
    TimerSteps steps;
    // The count is unsigned, so without this test n - 30 would wrap to a huge number for the first
    // 30 polls.
    if (n >= 30) {
        // Runs at 30, 4030, 8030 and so on: first after about 15 seconds, then every 2000 seconds
        // at 500 ms a poll. The location check falls on every sixth of these.
        steps.geolocation = (n - 30) % 4000 == 0;
        steps.locationCheck = (n - 30) % 24000 == 0;
    }
    steps.flagFiles = n % 30 == 0;
    return steps;
}

// For j = 200 the four rows are 179, 200, 221 and 242, the old numbers stand at 158, and the lines
// from version history to restores at 290, 313, 336 and 359, 23 apart.
MainRows MainRowsFromBase(int j) {
    constexpr int kRow = 21;
    MainRows rows;
    rows.r1 = j - kRow;
    rows.r2 = j;
    rows.r3 = j + kRow;
    rows.r4 = j + 2 * kRow;
    rows.oldNumbers = j - 2 * kRow;
    rows.scheduleContinuation = j + 8;
    rows.versionHistory = j + 2 * kRow + 48;
    rows.account = j + 2 * kRow + 71;
    rows.help = j + 2 * kRow + 94;
    rows.restores = j + 2 * kRow + 117;
    return rows;
}

int RestoreLineKind(int running, int succeeded, int failed) {
    if (running == 0 && succeeded == 0 && failed == 0) return 0;
    // Only exactly one running restore gets the single text, whatever has finished besides;
    // finished restores alone give 2.
    return running == 1 ? 1 : 2;
}

std::string ShortenTransferValue(const std::string& utf8) {
    constexpr size_t kLimit = 40;
    constexpr size_t kKept = 38;
    // A text never has more UTF-16 units than bytes, so 40 bytes or fewer need no counting.
    if (utf8.size() <= kLimit || Utf16Units(utf8) <= kLimit) return utf8;
    // The first 38 UTF-16 units, never splitting a character.
    size_t units = 0, at = 0;
    while (at < utf8.size()) {
        const unsigned char lead = static_cast<unsigned char>(utf8[at]);
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        const size_t width = lead >= 0xF0 ? 2 : 1;
        // A character that would cross the limit is left out whole: at 37 units a four-byte
        // character would make 39, so the text is cut at 37.
        if (units + width > kKept) break;
        units += width;
        at = std::min(utf8.size(), at + length);
    }
    return utf8.substr(0, at) + "...";
}

int OldNumbersShift(int languageIndex) {
    switch (languageIndex) {
        case 1: return 70;    // Japanese
        case 5: return 210;   // French
        case 6:               // German
        case 7: return 150;   // Spanish
        case 10: return 115;  // Brazilian Portuguese
        default: return 0;
    }
}

bool ShowOldNumbers(int scheduleType, const std::string& transferValue, int64_t lastClickMillis, int64_t nowMillis) {
    constexpr int64_t kHour = 3600000;
    if (scheduleType != 3 || !IsUndrawnText(transferValue)) return false;
    const int64_t distance = nowMillis - lastClickMillis;
    // Both directions count, so a click time that lies ahead after the clock was set back does not
    // hide the line for good.
    return distance >= kHour || distance <= -kHour;
}

bool ShowVersionHistory(bool groupAccount, int planCode) { return groupAccount || planCode == 0 || planCode == 3; }

StatusColumnFont StatusColumnFontFor(int languageIndex, const std::string& scheduleValue, bool windowsXp) {
    StatusColumnFont font;
    font.size = windowsXp ? 11 : 13;
    const size_t bracket = scheduleValue.find('<');
    if (languageIndex == 5) {
        if (bracket != std::string::npos) font.splitAt = static_cast<int>(bracket);
        // The French text shrinks by one size once, even when both conditions hold; only a bracket
        // also sets the split, as a byte offset.
        if (bracket != std::string::npos || scheduleValue.find("pas occu") != std::string::npos) --font.size;
    }
    // Copied after the French step so that it follows it. Language 9 then shrinks the schedule
    // value alone: 13 and 12, or 11 and 10 on Windows XP.
    font.scheduleSize = font.size;
    if (languageIndex == 9 && bracket != std::string::npos) --font.scheduleSize;
    return font;
}

}  // namespace panelrules
