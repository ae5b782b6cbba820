/*
 * Turns result codes, counters and state numbers into the texts and small kind numbers that the
 * restore windows show. Most functions are pure: they get their inputs and a text lookup from the
 * caller and keep nothing between calls. The time functions also depend on the local time zone,
 * and the shown name reads the current interface language from the global text table. Odd input
 * such as a zero total, an unknown state or broken bytes ends in a defined fallback value.
 */
#include "app/restorepages_rules.h"

#include <cctype>
#include <climits>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "api/base/api/apiresultcodes.h"
#include "app/selectfiles_rules.h"
#include "qvdeployment.h"
#include "texts/uilanguage.h"

namespace {

// Replaces one occurrence only and does not scan the inserted value again. A text without the
// placeholder comes back unchanged.
std::string ReplaceFirst(std::string text, const std::string& placeholder, const std::string& value) {
    const size_t at = text.find(placeholder);
    if (at != std::string::npos) text.replace(at, placeholder.size(), value);
    return text;
}

bool EndsWith(const std::string& text, const char* tail) {
    const std::string t(tail);
    // The length test must come first, because the subtraction would wrap around for a text
    // shorter than the tail.
    return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

std::string CreateSessionFailureText(int32_t code, const std::string& apiUrl, const UiTextLookup& text) {
    if (code == 500) return text("errorInvalidPassword");
    return std::string(restapipp::GetCurlResultText(code)) + ",\n" + text("lblConnectingTo") + apiUrl;
}

std::string PresentCredentialsFailureText(int32_t sessionResult, int32_t code, int32_t errorKind,
                                          const std::string& statusText, const std::string& serverMessage,
                                          const UiTextLookup& text) {
    // Code 110 means a rejected password only after session result 102. With another session
    // result, such as 104, it falls through to the transfer library's text.
    if (sessionResult == 102 && code == 110) return text("errorInvalidPassword");
    // The reply's own words are used only when it recorded an error kind. The status text wins,
    // and the server message fills in when that is empty.
    if (code == 118 && errorKind != 0) return ServerText(statusText.empty() ? serverMessage : statusText);
    return restapipp::GetCurlResultText(code);
}

std::string ForgotPasswordUrl(const std::string& apiUrl) {
    const char* tld = ".com";
    // At most one candidate can match, so the loop needs no early exit. The match is on the very
    // end of the URL: a trailing slash after ".net" already leads to ".com".
    for (const char* candidate : {".com", ".net", ".pet", ".xyz"}) {
        if (EndsWith(apiUrl, candidate)) tld = candidate;
    }
    // The public web site (kQvHomePageUrl) under the chosen top-level domain.
    std::string site = kQvHomePageUrl;
    if (!site.empty() && site.back() == '/') site.pop_back();
    if (const size_t dot = site.rfind('.'); dot != std::string::npos && dot > site.find("://") + 3) site.resize(dot);
    return site + tld + "/forgot_password.htm";
}

bool SameEmail(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The cast matters because tolower is undefined for negative char values, which bytes
        // above 127 can be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

int32_t ProgressPercent(double downloadedBytes, double inFlightBytes, double selectedBytes) {
    // Written as a negated comparison so that NaN gives 0 as well as zero and negative totals.
    if (!(selectedBytes > 0.0)) return 0;
    const double percent = (downloadedBytes + inFlightBytes) * 100.0 / selectedBytes;
    if (!std::isfinite(percent) || percent <= 0.0) return 0;
    // Converting a double outside the int32_t range is undefined, so the value is capped before
    // the cast. There is no cap at 100: more bytes than were selected show a higher percentage.
    if (percent >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(percent);
}

int32_t BadgeKind(bool loaded, int32_t restoreState, int32_t pauseStatus) {
    if (!loaded) return 0;
    switch (restoreState) {
        case 0: return 1;
        // Only pause status 1 shows the paused badge. Status 2, still pausing, keeps the active
        // badge while PauseButtonKind already gives 3.
        case 1: return pauseStatus == 1 ? 1 : 2;
        case 2: return 3;
        case 3: return 4;
        default: return 0;
    }
}

int32_t PauseButtonKind(bool completed, int32_t pauseStatus) {
    // Completion is tested first, so a leftover pause status cannot bring the button back to life.
    if (completed) return 0;
    switch (pauseStatus) {
        case 1: return 2;
        case 2: return 3;
        default: return 1;
    }
}

std::string SkippedFilesWarning(uint64_t count, const UiTextLookup& text) {
    const std::string number = std::to_string(count);
    // The number goes into the phrase first, then the phrase into the sentence: 2 gives "were 2
    // files", then "There were 2 files that could not be written." Since this is text replacement
    // and not printf, the "%lu" does not limit the 64-bit count.
    const std::string phrase = ReplaceFirst(text(count == 1 ? "fmtWasFile" : "fmtWhereFiles"), "%lu", number);
    return ReplaceFirst(text("warnFilesWereSkipped"), "%s", phrase);
}

// Counts 1, 2, 3, 4, 5 and then starts again at 1. A start value of 0 leads into the cycle.
int32_t NextLoadingDots(int32_t dots) { return dots > 4 ? 1 : dots + 1; }

std::string LoadingText(int32_t dots, const UiTextLookup& text) {
    // A negative count is raised to 0, because the cast to size_t would turn it into an enormous
    // length.
    return text("lblLoading") + " " + std::string(static_cast<size_t>(std::max(dots, 0)), '.');
}

std::string DestinationText(int32_t destinationKind, const std::string& folder, const UiTextLookup& text) {
    if (destinationKind == 0) return folder;
    if (destinationKind == 2) return text("sameLocationAndOverwriteLabel");
    return text("sameLocationAndSkipLabel");
}

RemainingRow DecideRemainingRow(int32_t currentAction, double unavailableFiles,
                                const std::function<std::string(int32_t)>& progressText,
                                const std::string& elapsedText, const UiTextLookup& text) {
    RemainingRow row;
    // Unavailable files are shown only while no action runs; during any other action their count
    // is ignored.
    if (currentAction == 0 && unavailableFiles != 0.0) {
        row.mode = 1;
        row.label = text("lblUnavailableFiles");
        row.value = progressText(5);
        return row;
    }
    // Besides 0 and 5 this catches numbers outside the known range, so the table below is indexed
    // only with 1 to 4. Its empty first entry just keeps the indexes aligned.
    if (currentAction == 0 || currentAction == 5 || currentAction < 0 || currentAction > 5) {
        row.label = text("lblRemainingFiles");
        row.value = progressText(3);
        return row;
    }
    static const char* const kActionKeys[] = {"", "lblActionCreateCandidateList", "lblActionGetCandidateListStatus",
                                              "lblActionDownloadHunks", "lblActionCreateArchive"};
    row.mode = 2;
    row.label = text("lblCurrentAction") + ":";
    row.value = text(kActionKeys[currentAction]) + " : " + elapsedText;
    return row;
}

std::string CreatedTimeText(int64_t startTicks, const std::string& format) {
    if (startTicks <= 0 || format.empty()) return "";
    // Ten million ticks of 100 ns make a second; the fraction is dropped.
    const time_t seconds = static_cast<time_t>(startTicks / 10000000);
    struct tm local {};
    if (localtime_r(&seconds, &local) == nullptr) return "";
    char buffer[64];
    // strftime returns 0 when the result does not fit the buffer, and the name is then empty.
    const size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
    return std::string(buffer, n);
}

std::string ShownCreatedTimeText(int64_t startTicks, const std::string& storedName) {
    // A stored name counts as generated when formatting the start again gives exactly the same
    // text. That text is in local time, so a name stored under another time zone no longer matches
    // and is shown as stored.
    if (startTicks <= 0 || (!storedName.empty() && storedName != CreatedTimeText(startTicks))) return storedName;
    const std::string shown = CreatedTimeText(startTicks, GetUiText("fmtRestoreCreatedTime"));
    return shown.empty() ? storedName : shown;
}

std::vector<std::string> LogViewerLines(const std::string& contents, bool newestFirst) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The loop ends once the start reaches the end of the contents, so a final line feed adds no
    // empty row, while an empty line in the middle keeps its own.
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        if (end == std::string::npos) end = contents.size();
        std::string line = contents.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Keep valid UTF-8 sequences; each other byte becomes U+FFFD.
        std::string clean;
        clean.reserve(line.size());
        for (size_t i = 0; i < line.size();) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            // The lead byte's high bits give the sequence length, and 0 marks a byte that cannot
            // begin one. The bounds test comes before the continuation bytes are read, so a
            // sequence cut off by the line's end is not read past it.
            size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
            bool valid = length != 0 && i + length <= line.size();
            for (size_t k = 1; valid && k < length; ++k) {
                valid = (static_cast<unsigned char>(line[i + k]) & 0xC0) == 0x80;
            }
            if (valid) {
                clean.append(line, i, length);
                i += length;
            } else {
                clean += "\xEF\xBF\xBD";
                // Advances by a single byte, so the bytes after a bad one are examined afresh. A
                // three-byte sequence missing its last byte gives two replacement characters.
                ++i;
            }
        }
        lines.push_back(std::move(clean));
        start = end + 1;
    }
    if (newestFirst) std::reverse(lines.begin(), lines.end());
    return lines;
}

bool ParseSettingsNumber(const std::string& text, int32_t* value) {
    if (text.empty()) {
        *value = 0;
        return true;
    }
    size_t i = 0;
    bool negative = false;
    // Reads the sign and steps past it in one go. A digit must follow, so "-" alone fails, as does
    // text with leading spaces.
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    int64_t number = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        number = number * 10 + (text[i] - '0');
        // Lets 2147483648 through because it is valid after a minus sign; the check after negation
        // refuses it for positive numbers. Stopping here also keeps long digit strings from
        // overflowing the 64-bit sum. On failure the caller's value is left untouched.
        if (number > static_cast<int64_t>(INT32_MAX) + 1) return false;
    }
    if (negative) number = -number;
    if (number > INT32_MAX || number < INT32_MIN) return false;
    *value = static_cast<int32_t>(number);
    return true;
}
