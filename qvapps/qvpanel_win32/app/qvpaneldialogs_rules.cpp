/*
 * Turns plain values such as click points, status numbers and file contents into the texts, places
 * and choices that the dialogs then carry out. No state is kept between calls, so each result
 * rests on the arguments, and what must be remembered, such as the count of polls, stays with the
 * caller. SixDecimals gives the location message, the map address and the geolocation line the
 * same number format. For Send Logs the caller asks for a view after each status read, goes on
 * while the view's timer is set, and can fill the percentage into the format text with
 * FormatWithOneInteger.
 */
#include "qvpaneldialogs_rules.h"

#include <cctype>
#include <cstdio>

namespace dialogrules {

std::string ReplaceFirst(const std::string& text, const std::string& token, const std::string& value) {
    // find would report an empty token at position 0 and the value would be put in front of the
    // text, so an empty token counts as not found.
    const size_t at = token.empty() ? std::string::npos : text.find(token);
    if (at == std::string::npos) return text;
    return text.substr(0, at) + value + text.substr(at + token.size());
}

std::string ReplaceAll(const std::string& text, const std::string& token, const std::string& value) {
    if (token.empty()) return text;
    std::string out;
    size_t from = 0;
    // The search goes on in the source text behind the token, not in the output, so a value that
    // contains the token is not expanded again and the loop ends.
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, from)) {
        out.append(text, from, at - from);
        out += value;
        from = at + token.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

// ---- rename or replace drive ---------------------------------------------------

std::vector<char> FreeDriveLetters(uint32_t logicalDrives) {
    std::vector<char> letters;
    for (int i = 0; i < 26; ++i) {
        // A clear bit is a free letter: mask 13 (bits 0, 2 and 3) takes A, C and D, so the list
        // starts B, E, F. A mask of 0 gives all 26 letters.
        if ((logicalDrives & (1u << i)) == 0) letters.push_back(static_cast<char>('A' + i));
    }
    return letters;
}

bool IsDriveLetter(int letter) { return letter >= 'A' && letter <= 'Z'; }

std::string MountPointOfLetter(char letter) { return std::string(1, letter) + ":\\"; }

// ---- About and Check for Updates -------------------------------------------------

AboutClick AboutDialogClick(panelrules::Point p, bool controlOrAlt) {
    // Both edges belong to the area. The modifier matters only here; the two areas below ignore
    // it.
    if (p.x >= 8 && p.x <= 175 && p.y >= 15 && p.y <= 67) {
        return controlOrAlt ? AboutClick::kLocationTest : AboutClick::kWebSite;
    }
    if (p.x >= 30 && p.x <= 165 && p.y >= 177 && p.y <= 186) return AboutClick::kCurlPage;
    if (p.x >= 30 && p.x <= 165 && p.y >= 226 && p.y <= 234) return AboutClick::kOpenSslPage;
    return AboutClick::kNone;
}

std::string SixDecimals(double value) {
    char text[64];
    // Going through float fixes the digits: 37.7749 prints as 37.774899. It also bounds the
    // length, since the largest float has 39 digits before the point and fits the buffer. The
    // decimal sign follows the C locale in force.
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(static_cast<float>(value)));
    return text;
}

std::string LocationTestText(int answer, double latitude, double longitude) {
    // The coordinates are used only for answer 1; for other answers they may hold anything.
    if (answer == 1) {
        return "Lattitude=" + SixDecimals(latitude) + " Longitude=" + SixDecimals(longitude) +
               "\r\n\r\nPress 'Yes' to open Google Map";
    }
    return "Error code:" + std::to_string(answer) +
           "\r\n\r\n1  : Success\r\n"
           "0  : Geolocation is not enabled. need to enable on privacy set up\r\n"
           "-1 : Unknown error\r\n"
           "-2 : load error of qvrtx.dll\r\n"
           "-3 : function not found error of qvrtx.dll\r\n"
           "-4 : exception raised of qvrtx.dll\r\n"
           "-5 : OS version is lower than Win10";
}

std::string MapSearchUrl(const std::string& mapSite, double latitude, double longitude) {
    // The path starts with its own slash, so mapSite must come without one at its end. %2C is the
    // encoded comma between the coordinates.
    return mapSite + "/maps/search/?api=1&query=" + SixDecimals(latitude) + "%2C" + SixDecimals(longitude);
}

UpdateCheckView UpdateCheckOutcome(bool answered, const std::string& offered, int compare,
                                   const std::string& ourVersion) {
    UpdateCheckView view;
    if (!answered) {
        view.messageKey = "SignInCouldNotReachDatacenter";
        return view;
    }
    // Only 1 offers an upgrade. Other answers fall through to the up-to-date message, which names
    // our own version and not the offered one.
    if (compare == 1) {
        view.messageKey = "NotificationDialog_CheckForUpdate_Upgrade_Msg";
        view.version = offered;
        return view;
    }
    view.messageKey = "NotificationDialog_CheckForUpdate_UpToDate_Msg";
    view.version = ourVersion;
    view.showDownload = false;
    view.centreClose = true;
    return view;
}

// ---- Send Logs --------------------------------------------------------------

ExtraWidths SendLogsExtraWidths(int index) {
    // The two tables run in parallel by language index; a new language needs an entry in both and
    // a higher bound in the check below.
    static constexpr int kSend[] = {0, 0, 0, 0, 0, 55, 45, 35, 20, 45, 0};
    static constexpr int kCancel[] = {0, 35, 20, 20, 10, 35, 45, 35, 20, 45, 20};
    if (index < 0 || index >= 11) return {};
    return {kSend[index], kCancel[index]};
}

SendLogsButtons SendLogsButtonPlaces(const panelrules::Rect& send, const panelrules::Rect& cancel, int index, int dpi,
                                     bool progressView) {
    const ExtraWidths extra = SendLogsExtraWidths(index);
    const int d = panelrules::DpiAtLeast96(dpi);
    // Each width is cut to whole pixels by itself: index 5 at 144 DPI gives 55 x 144 / 96 = 82 and
    // 35 x 144 / 96 = 52.
    const int sendExtra = extra.send * d / 96;
    const int cancelExtra = extra.cancel * d / 96;
    SendLogsButtons places{send, cancel};
    if (progressView) {
        places.cancel.left -= cancelExtra;
        return places;
    }
    places.send.left -= sendExtra;
    // With those numbers Cancel's left edge moves by 134 and its right edge by 82, so it grows by
    // 52 and keeps its distance from Send.
    places.cancel.left -= sendExtra + cancelExtra;
    places.cancel.right -= sendExtra;
    return places;
}

SendLogsView SendLogsViewFor(int status, int percent, int errorCode, const SendLogsJob& job) {
    SendLogsView view;
    if (job.asked && status == kSendLogsNone) {
        // This view sets no timer, so polling ends here. A status other than 0 skips the whole
        // block: what the file says outweighs startFailed.
        if (job.startFailed || job.pollsWithoutFile >= kSendLogsStartPolls) {
            view.consent = false;
            view.textKey = "SendLogsError_Start";
            view.textGrows = true;
            return view;
        }
        // Changing the local status lets the job run through the preparing case below, which shows
        // the bar at 0 and keeps the timer on.
        status = kSendLogsPreparing;
        percent = 0;
    }
    if (status == kSendLogsNone) return view;
    view.consent = false;
    view.cancelShown = status != kSendLogsDone && status != kSendLogsFailed;
    view.barShown = status != kSendLogsFailed;
    // A finished job shows a full bar whatever percent was read last; otherwise percent is passed
    // on unchecked.
    view.barPosition = status == kSendLogsDone ? 100 : percent;
    switch (status) {
        case kSendLogsPreparing:
            view.formatKey = "SendLogsDialog_Status_Preparing";
            view.timer = true;
            break;
        case kSendLogsSending:
            view.formatKey = "SendLogsDialog_Status_Sending";
            view.timer = true;
            break;
        case kSendLogsDone:
            view.outcome = true;
            view.outcomeCode = 0;
            break;
        case kSendLogsFailed:
            view.outcome = true;
            view.outcomeCode = errorCode;
            view.textGrows = true;
            break;
        default:
            // The timer stays off for an unknown status, while the cancel button and the bar set
            // above remain shown.
            view.fixedText = "Unknown status";
            break;
    }
    return view;
}

std::string FormatWithOneInteger(const std::string& format, int value) {
    std::string out;
    bool used = false;
    for (size_t i = 0; i < format.size(); ++i) {
        // The text is scanned by hand and not given to printf, so a directive without an argument
        // does no harm: "%d%% of %d" with 40 gives "40% of %d". A "%" at the very end is copied.
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if ((format[i + 1] == 'd' || format[i + 1] == 'i' || format[i + 1] == 'u') && !used) {
                out += std::to_string(value);
                used = true;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

// ---- notification dialog -----------------------------------------------------------

int NotificationGrowth(const std::string& body) {
    int pairs = 0;
    for (size_t at = body.find("\r\n"); at != std::string::npos; at = body.find("\r\n", at + 2)) ++pairs;
    // 8 pairs give 27 x 2 = 54 and 6 give 0. Only real CR LF pairs count, so WithRealLineBreaks
    // must run on the body first.
    return pairs >= 7 ? 27 * (pairs - 6) : 0;
}

std::string WithRealLineBreaks(const std::string& text) { return ReplaceAll(text, "\\r\\n", "\r\n"); }

NoticeAction OkAction(const std::string& action) {
    // rfind with position 0 tests the start of the text only. "cmd.exe" without the blank, or an
    // empty action, ends at the settings.
    if (action.rfind("http", 0) == 0) return NoticeAction::kOpenWeb;
    if (action.rfind("cmd.exe ", 0) == 0) return NoticeAction::kRunCommand;
    return NoticeAction::kShowSettings;
}

NoticeAction CancelAction(const std::string& action) {
    // A command is not run from Cancel; it counts as nothing.
    return action.rfind("http", 0) == 0 ? NoticeAction::kOpenWeb : NoticeAction::kNothing;
}

// ---- geolocation ---------------------------------------------------------------

bool IsWindows10OrLater(const std::string& osCode) {
    return osCode.rfind("WinTen", 0) == 0 || osCode.rfind("WinEleven", 0) == 0;
}

std::string GeolocationLine(const std::string& gmtDigits, double latitude, double longitude) {
    return gmtDigits + "_geolocation_" + SixDecimals(latitude) + "_" + SixDecimals(longitude);
}

int64_t PermissionCheckMillis(const std::string& content) {
    size_t begin = 0, end = content.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (begin < end && blank(content[begin])) ++begin;
    while (end > begin && blank(content[end - 1])) --end;
    int64_t value = 0;
    bool negative = false;
    size_t i = begin;
    if (i < end && (content[i] == '-' || content[i] == '+')) negative = content[i++] == '-';
    for (; i < end && std::isdigit(static_cast<unsigned char>(content[i])) != 0; ++i) {
        // (INT64_MAX - 9) / 10 is the largest value that can still take another digit, even a 9,
        // without overflow. The sign is applied at the end, so the limit holds for both signs.
        if (value > (INT64_MAX - 9) / 10) break;  // more digits than a time has: keep what fits
        value = value * 10 + (content[i] - '0');
    }
    return negative ? -value : value;
}

bool PermissionPromptDue(int64_t now, int64_t last) {
    constexpr int64_t kWeek = 604800000;
    // Exactly 7 days either way is still within. Looking both ways means a time far in the future,
    // as after the clock was set back, does not silence the prompt; a last of 0 makes it due.
    const bool within = last - kWeek <= now && now <= last + kWeek;
    return !within;
}

// ---- language menu ---------------------------------------------------------------

panelrules::Rect LanguageMenuPlace(int mainLeft, int mainTop, int dpi) {
    // Multiplying before dividing keeps the fraction until the end: at 144 DPI the offset is 867
    // and the height 223 x 144 / 96 = 334.
    const int left = mainLeft + dpi * 578 / 96;
    const int top = mainTop + dpi * 58 / 96;
    return {left, top, left + dpi * kLanguageMenuWidth / 96, top + dpi * kLanguageMenuHeight / 96};
}

int LanguageHoverRow(panelrules::Point p) {
    if (p.y > kLanguageMenuHeight || p.x > kLanguageMenuWidth || p.y < 0 || p.x < 0) return -1;
    const int row = p.y / kLanguageRowHeight;
    // 11 rows of 20 fill 220 of the 223 units; the rest goes to the last row, so y 221 gives 11
    // and is brought back to 10.
    return row > kLanguageRows - 1 ? kLanguageRows - 1 : row;
}

int LanguageClickRow(panelrules::Point p) {
    // The far edges are left out here but count for hovering: the point (100, 223) lights row 10,
    // yet a click there chooses nothing.
    if (p.y >= kLanguageMenuHeight || p.x > 99 || p.y < 0 || p.x < 0) return -1;
    const int row = p.y / kLanguageRowHeight;
    return row > kLanguageRows - 1 ? kLanguageRows - 1 : row;
}

std::string UiLangElement(const std::string& locale) { return "<uilang qvui_locale=\"" + locale + "\" />"; }

UiLangRewrite RewriteUiLang(const std::string& content, const std::string& locale, std::string* output) {
    const size_t start = content.find("<uilang ");
    if (content.empty() || start == std::string::npos) return UiLangRewrite::kNoElement;
    // The search starts at the element, so the end of an earlier one is not taken. The whole
    // element is replaced, including other attributes it may have had.
    const size_t end = content.find("/>", start);
    if (end == std::string::npos) return UiLangRewrite::kNoEnd;
    *output = content.substr(0, start) + UiLangElement(locale) + content.substr(end + 2);
    return UiLangRewrite::kReplaced;
}

}  // namespace dialogrules
