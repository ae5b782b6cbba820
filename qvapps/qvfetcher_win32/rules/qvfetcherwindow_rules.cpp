/*
 * Turns byte counts, result codes, click points and log tails into the sentences, message keys,
 * positions and command lines that a window can use directly. Apart from SignInSteps with its
 * single flag, nothing here remembers anything between calls, so a caller passes in all figures
 * each time. Sentences come about by choosing a text key, looking it up with Text and filling its
 * placeholders; result codes become keys that MessageText can word. For an unzip, MakeUnzipPaths
 * comes first and its paths go into both command lines. ReadListingTail then yields the file count
 * that ExpectedUnpackLogSize and EstimateUnzipProgress need, while ReadUnzipLogTail judges the
 * extraction itself.
 */
#include "rules/qvfetcherwindow_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "state/qvinterfacetexts.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"

namespace qvfetch {

namespace {

constexpr int64_t kMegabyte = 1048576;
const char kUnknownErrorPrefix[] = "unknown_error_occurred_";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }


// The complete lines of a tail, last first: each between two line feeds,
// trimmed; a partial line after the last line feed is not one of them.
std::vector<std::string> LastCompleteLines(const std::string& tail, size_t most) {
    // The first line of the tail is left out as well, because a tail may begin in the middle of a
    // line: "x\nA\nB" gives only "A". Blank lines are kept and count towards most.
    std::vector<std::string> lines;
    size_t end = tail.rfind('\n');
    // The test end > 0 matters: with end at 0, end - 1 would wrap to the largest size_t and rfind
    // would start again from the end of the text.
    while (end != std::string::npos && end > 0 && lines.size() < most) {
        const size_t start = tail.rfind('\n', end - 1);
        if (start == std::string::npos)
            break;
        lines.push_back(Trim(tail.substr(start + 1, end - start - 1)));
        end = start;
    }
    return lines;
}

// rfind with position 0 can match only at the very start, so a long text is not searched through.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string Lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which the
    // bytes of UTF-8 letters can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string ReplaceAll(std::string text, const std::string& pattern, const std::string& value) {
    // find matches an empty pattern at every position, so without this return the loop would not
    // end.
    if (pattern.empty())
        return text;
    // The search goes on behind the inserted value, so a value that contains the pattern itself is
    // not replaced again.
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + value.size()))
        text.replace(at, pattern.size(), value);
    return text;
}

}  // namespace

// The order is a contract: LabelLeft switches on these indexes and LanguageRowAt answers rows 0 to
// 10 of the same list. Moving an entry means changing LabelLeft too.
const char* const kLanguages[11] = {"en_US", "ja_JP", "zh_TW", "zh_CN", "ko_KR", "fr_FR",
                                    "de_DE", "es_ES", "it_IT", "ru_RU", "pt_BR"};
// DownloadCountIndex returns positions in this table, so a new count changes the rows behind it
// and also the array length and the loop bound of 12.
const int kDownloadCounts[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 20};

std::string Text(const char* key) {
    QvString text;
    GetUtf8InterfaceText(key, &text);
    // The result is a std::string built before the local QvString is destroyed, so no pointer into
    // it leaves the function.
    return text.GetCStr();
}

std::string TextOr(const char* key, const char* fallback) {
    const std::string text = Text(key);
    return StartsWith(text, "ERR_") ? fallback : text;
}

std::string Number(int64_t value) {
    QvString text;
    text.AppendInt64(value);
    QvUiUtil::InsertLocaleThousandsSeparators(&text);
    return text.GetCStr();
}

std::string FillPlaceholders(std::string text,
                             const std::vector<std::pair<std::string, std::string>>& values) {
    // The pairs are applied one after the other to the same text, so a value that contains a later
    // placeholder would have that part filled in as well.
    for (const auto& [placeholder, value] : values)
        text = ReplaceAll(std::move(text), placeholder, value);
    return text;
}

std::string Trim(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

int Utf16Length(const std::string& utf8) {
    int units = 0;
    for (unsigned char c : utf8) {
        // Bytes of the form 10xxxxxx continue a character and count nothing. A lead byte from 0xF0
        // starts a four-byte character, which needs a surrogate pair in UTF-16 and so counts 2.
        if ((c & 0xC0) != 0x80)
            units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::string Utf16Prefix(const std::string& utf8, int n) {
    int units = 0;
    size_t at = 0;
    while (at < utf8.size()) {
        const unsigned char c = static_cast<unsigned char>(utf8[at]);
        const int width = c >= 0xF0 ? 2 : 1;
        // Stops before a character that does not fit whole, so the result can be one unit shorter
        // than n: with n = 3, two letters and a surrogate pair give just the two letters.
        if (units + width > n)
            break;
        units += width;
        // Steps over the lead byte and then its continuation bytes, so at rests on a character
        // boundary whenever the loop stops and substr cuts valid UTF-8.
        ++at;
        while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) ++at;
    }
    return utf8.substr(0, at);
}

std::string MessageText(const char* textKey, const char* value) {
    // A null key is turned into an empty one, since a std::string must not be built from a null
    // pointer.
    const std::string key = textKey != nullptr ? textKey : "";
    std::string text = key.find(kUnknownErrorPrefix) != std::string::npos
                           ? "An unknown error occurred: " + key.substr(sizeof kUnknownErrorPrefix - 1)
                           : Text(key.c_str());
    if (value != nullptr) {
        // Written-out line breaks are converted before the value goes in. The other way round, a
        // folder such as C:\r\new would have part of its own path turned into a line break.
        // Without a value neither step runs and the text stays as looked up.
        text = ReplaceAll(std::move(text), "\\r\\n", "\r\n");
        for (const char* placeholder : {"%DIRECTORY%", "%SELECTED_FILE%", "%TRANSFER_BACKUP_STATE_REASON%",
                                        "%MB_FREE%", "%RESTORES_STILL_BEING_PREPARED%"})
            text = ReplaceAll(std::move(text), placeholder, value);
    }
    return text;
}

// ---- progress ---------------------------------------------------------------

int64_t TotalMegabytes(int64_t totalBytes) { return std::max<int64_t>(totalBytes / kMegabyte, 1); }
// Works on whole megabytes, and both divisions drop the remainder: 12 GiB is 12,288 MB and gives
// 12, while a little under 10 GiB gives 9.
int64_t TotalGigabytes(int64_t totalBytes) { return std::max<int64_t>(TotalMegabytes(totalBytes) / 1024, 1); }
int64_t DoneMegabytes(int64_t doneBytes) { return std::max<int64_t>(doneBytes / kMegabyte, 1); }

namespace {

// Offers all four figures to each text; a placeholder that the text does not contain is simply not
// found. The done figures are taken as given, so StartView can pass a real 0 where DoneMegabytes
// would give 1.
std::string SizeSentence(const char* key, int64_t doneMb, int64_t doneGb, int64_t totalBytes) {
    return FillPlaceholders(Text(key), {{"%DOWNLOADED_NUMBER_OF_MBYTES%", Number(doneMb)},
                                        {"%DOWNLOADED_NUMBER_OF_GBYTES%", Number(doneGb)},
                                        {"%TOTAL_NUMBER_MBYTES%", Number(TotalMegabytes(totalBytes))},
                                        {"%TOTAL_NUMBER_GBYTES%", Number(TotalGigabytes(totalBytes))}});
}

// Because TotalGigabytes rounds down, the switch to gigabytes happens at exactly 10 x 1024 MB.
bool InGigabytes(int64_t totalBytes) { return TotalGigabytes(totalBytes) >= 10; }

}  // namespace

std::string RateSentence(int64_t remainingBytes, int64_t kbitsPerSecond, bool forceFastFamily) {
    const int64_t speed = kbitsPerSecond > 0 ? kbitsPerSecond : 1;
    const int64_t remaining = std::max<int64_t>(remainingBytes, 1);
    // One kbit/s is one bit per millisecond, so bits divided by the speed are milliseconds:
    // 10,000,000 bytes at 800 kbit/s are 80,000,000 / 800 = 100,000 ms, or 100 seconds. The speed
    // was raised to at least 1 above, which keeps this division defined.
    const int64_t millisLeft = remaining * 8 / speed;
    const int64_t seconds = millisLeft / 1000;
    // Minutes and hours are rounded to the nearest whole, each from the unit below: 7,170 seconds
    // become 7,200 / 60 = 120 minutes, and those 150 / 60 = 2 hours.
    const int64_t minutes = (seconds + 30) / 60;
    const int64_t hours = (minutes + 30) / 60;
    // The limit is 1024 although the keys speak of 1000, so that speed / 1024 shows at least 1 in
    // the fast family unless the caller forces it.
    const bool fast = forceFastFamily || speed > 1024;
    std::string key = fast ? "transfer_rate_sentence_more_than_1000_KbitsPerSec_"
                           : "transfer_rate_sentence_less_than_1000_KbitsPerSec_";
    // The keys are put together from a family and a range, so the text table needs each
    // combination. The longest range has a different ending in each family.
    if (seconds < 120)
        key += "two_min_remaining";
    else if (minutes < 120)
        key += "two_hours_remaining";
    else
        key += fast ? "many_min_remaining" : "many_hours_remaining";
    return FillPlaceholders(Text(key.c_str()), {{"%KBITS_PER_SECOND_LAST_MEASURED%", Number(speed)},
                                                {"%MBITS_PER_SECOND_LAST_MEASURED%", Number(speed / 1024)},
                                                {"%NUM_SECONDS_REMAINING%", Number(seconds)},
                                                {"%NUM_MINUTES_REMAINING%", Number(minutes)},
                                                {"%NUM_HOURS_REMAINING%", Number(hours)}});
}

int ProgressValue(int64_t doneBytes, int64_t totalBytes) {
    // A total of 0 or less gives 0 here instead of a division by zero, and the clamp below then
    // lifts it to 4.
    const int64_t value = totalBytes > 0 ? doneBytes * 300 / totalBytes : 0;
    return static_cast<int>(std::clamp<int64_t>(value, 4, 296));
}

ProgressView StartView(int64_t totalBytes) {
    ProgressView view;
    view.progressSentence = SizeSentence(
        InGigabytes(totalBytes) ? "progress_sentence_GBytes" : "progress_sentence_MBytes", 0, 0, totalBytes);
    // The speed 0 stands for not measured yet: RateSentence counts it as 1, and the forced fast
    // family then shows 1 / 1024 = 0 Mbits.
    view.rateSentence = RateSentence(totalBytes, 0, true);
    view.progressValue = ProgressValue(0, totalBytes);
    return view;
}

ProgressView RunningView(int64_t doneBytes, int64_t totalBytes, int64_t kbitsPerSecond) {
    ProgressView view;
    // A running download is told in megabytes at any size, so a 12 GiB archive begins and ends in
    // gigabytes but counts up to 12,288 MB in between. The gigabyte figure is therefore passed as
    // 0.
    view.progressSentence = SizeSentence("progress_sentence_MBytes", DoneMegabytes(doneBytes), 0, totalBytes);
    view.rateSentence = RateSentence(totalBytes - doneBytes, kbitsPerSecond);
    view.progressValue = ProgressValue(doneBytes, totalBytes);
    return view;
}

std::string FinishedSentence(int64_t totalBytes) {
    return SizeSentence(
        InGigabytes(totalBytes) ? "happy_finished_sentence_GBytes" : "happy_finished_sentence_MBytes",
        DoneMegabytes(totalBytes), TotalGigabytes(totalBytes), totalBytes);
}

ArchiveDisplay DisplayArchiveName(const std::string& name, const std::string& locale) {
    ArchiveDisplay display;
    display.text = name;
    const int n = Utf16Length(name);
    // Judged by the full name, before any cut, so a shortened name still counts as long. LabelLeft
    // takes this flag to move the label.
    display.longName = n >= 46 || (locale == "ru_RU" && n >= 31);
    auto cut = [&display](int keep) { display.text = Utf16Prefix(display.text, keep) + "..."; };
    // The limits apply in turn to the text as already cut, dots included. A 60-letter name in
    // Japanese first becomes 56 letters and dots, 59 units, which is over 52, so it is cut again
    // to 50 letters. Each later cut keeps fewer units than the earlier one, so the first dots drop
    // out and never appear twice.
    if (Utf16Length(display.text) > 58)
        cut(56);
    if (locale == "ja_JP" && Utf16Length(display.text) > 52)
        cut(50);
    if ((locale == "ru_RU" || locale == "fr_FR" || locale == "de_DE" || locale == "es_ES") &&
        Utf16Length(display.text) > 48)
        cut(46);
    return display;
}

// ---- painting ---------------------------------------------------------------

std::vector<BarPiece> FilledBarPieces(int value) {
    std::vector<BarPiece> pieces;
    if (value <= 0)
        return pieces;
    pieces.push_back({8, 42, std::min(value, 52)});
    // The pieces lie 52 pixels apart from 42 on, and a further one appears only whole. Values 53
    // to 104 therefore look the same, and 105 adds the piece at 94.
    for (int x : {94, 146, 198, 250, 302}) {
        if (value > x + 10)
            pieces.push_back({11, x, 52});
    }
    return pieces;
}

int LabelLeft(bool longName, int languageIndex) {
    if (!longName)
        return 42;
    // The indexes are positions in kLanguages: Japanese, French, German, Spanish and Russian, the
    // same five for which DisplayArchiveName has a shorter limit.
    switch (languageIndex) {
        case 1: case 5: case 6: case 7: case 9: return 12;
        default: return 17;
    }
}

// ---- mouse ------------------------------------------------------------------

namespace {
// left <= x <= right and y <= bottom; the caller tests the top.
bool PointIsInRect(int x, int y, int left, int bottom, int right) { return left <= x && x <= right && y <= bottom; }
}  // namespace

// Bounds are inclusive on all sides, and PointIsInRect takes left, bottom, right in that order, so
// 264, 52, 279 means x 264 to 279 and y up to 52.
MainHit HitTestMain(int x, int y) {
    if (PointIsInRect(x, y, 0, 20, 20))
        return MainHit::kHelpCorner;
    if (y >= 41 && PointIsInRect(x, y, 264, 52, 279))
        return MainHit::kDataCentreHotspot;
    if (y >= 1 && PointIsInRect(x, y, 339, 30, 463))
        return MainHit::kLanguageButton;
    return MainHit::kNone;
}

// The line y = 30 also belongs to the language button of HitTestMain, so a caller has to decide
// which of the two to ask first.
int LanguageRowAt(int x, int y) {
    if (y < 30 || !PointIsInRect(x, y, 339, 251, 463))
        return -1;
    // Rows are 20 pixels high from y 31: y 50 gives 19 / 20 = 0 and y 51 gives 1. The last pixel,
    // y 251, would give 220 / 20 = 11 and is held at row 10.
    return std::min(std::max(y - 31, 0) / 20, 10);
}

// ---- sign-in ----------------------------------------------------------------

bool SignInSteps::Event(const std::string& name) {
    // A second "email_entered" falls through to the refusal at the end until a revert clears the
    // flag. Names are compared exactly, including upper and lower case.
    if (name == "email_entered" && !emailEntered_) {
        emailEntered_ = true;
        return true;
    }
    if (name == "revert_to_email_input") {
        emailEntered_ = false;
        return true;
    }
    return false;
}

// The length is taken as given, so the caller must trim first; otherwise blanks count towards the
// limits. The same holds for the password and the code.
bool EmailIsAcceptable(const std::string& trimmed) {
    const int n = Utf16Length(trimmed);
    return n >= 2 && n <= 100;
}

bool PasswordIsAcceptable(const std::string& trimmed) {
    const int n = Utf16Length(trimmed);
    return n >= 1 && n <= 51;
}

bool CodeIsAcceptable(const std::string& trimmed) { return trimmed.size() == 6; }

ResultMessage SignInOutcomeMessage(int outcome, bool stillPreparing) {
    ResultMessage message;
    // Sends the user back to the e-mail step. The key ends in a number, and MessageText shows that
    // number behind its fixed wording instead of looking a text up.
    if (outcome <= 0) {
        message.revert = true;
        message.key = "unknown_error_occurred_1";
        return message;
    }
    switch (outcome) {
        case 2: message.key = "could_not_read_write_local_dest_dir"; message.value = MessageValue::kDownloadFolder; break;
        case 3: message.key = "dest_dir_does_not_have_enough_space"; message.value = MessageValue::kDownloadFolder; break;
        case 4: message.key = "cannot_connect_with_quorvane_datacenter"; break;
        case 5: message.key = "established_connection_datacenter_then_dropped_later"; break;
        case 6: message.revert = true; message.key = "SignInBadUsernamePassword"; break;
        // The only outcome that reads stillPreparing: an empty list means something else while
        // restores are on their way.
        case 7: message.key = stillPreparing ? "zip_file_restore_not_fully_prepared" : "no_zip_files_prepared"; break;
        case 8: message.key = "zip_file_restore_not_fully_prepared"; break;
        // Leaves the key empty, so the window shows nothing.
        case 9: break;
        case 11: message.revert = true; message.key = "second_factor_entry_cancelled_by_user"; break;
        default: message.key = "an_unexpected_special_error_occurred"; break;
    }
    return message;
}

ResultMessage DownloadResultMessage(int result) {
    ResultMessage message;
    // Shows the same key as a failed sign-in but does not revert, so the e-mail step stays as it
    // is.
    if (result <= 0) {
        message.key = "unknown_error_occurred_1";
        return message;
    }
    switch (result) {
        case 1: message.key = "happy_successfully_downloaded_file"; message.captionKey = "Success_Str"; break;
        // These four share their wording with the sign-in. The false passed here has no effect,
        // since only outcome 7 looks at it.
        case 2: case 3: case 4: case 5: return SignInOutcomeMessage(result, false);
        case 6: message.revert = true; message.key = "SignInBadUsernamePassword"; break;
        case 7: message.key = "no_zip_files_prepared"; break;
        case 8: message.key = "zip_file_restore_not_fully_prepared"; break;
        case 9: break;
        default: message.key = "an_unexpected_special_error_occurred"; break;
    }
    return message;
}

bool DownloadResultIsTransient(int result) { return result == 4 || result == 5; }

int64_t DownloadRetryDelayMillis(int attempt) {
    // Attempt 1 has no wait before it and also answers -1. The check has to come before the shift,
    // which is undefined for a negative count.
    if (attempt < 2 || attempt > kDownloadAttempts)
        return -1;
    return int64_t{1000} << (attempt - 1);  // 2, 4, 8, 16 s
}

std::string StillPreparedLines(const std::vector<std::string>& names, const std::string& createdOn) {
    std::string lines;
    for (const std::string& name : names) {
        if (!lines.empty())
            lines += "\r\n";
        // The size test comes first because size() - 4 would wrap for shorter names and compare
        // would throw. A name without a lower-case ".zip" ending gets createdOn in front, which
        // suits entries that are just a date.
        const bool isZip = name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
        lines += isZip ? name : createdOn + " " + name;
    }
    return lines;
}

int DownloadCountIndex(int count) {
    for (int i = 0; i < 12; ++i) {
        if (kDownloadCounts[i] == count)
            return i;
    }
    // Row 7 is the count 8, so a count that is not in the table selects 8.
    return 7;
}

std::string CompromisedHelpUrl(const std::string& siteWithSlash, const std::string& dashLocale) {
    return siteWithSlash + "hc/" + Lower(dashLocale) + "/articles/360016436774";
}

std::string HelpPageUrl(const std::string& siteWithSlash, const std::string& locale, bool skipEnglish) {
    std::string url = siteWithSlash;
    // Only the comparison ignores case; the locale goes into the address as it was passed.
    if (!(skipEnglish && Lower(locale) == "en_us"))
        url += locale + "/";
    return url + "help-quorvane-downloader-win.html?version=9.0.0.749";
}

// ---- unzip ------------------------------------------------------------------

UnzipPaths MakeUnzipPaths(const std::string& destination, int year, int month, int day) {
    UnzipPaths paths;
    paths.unpackFolder = destination + "qv_unpack_info";
    char date[32];
    // An ordinary date takes ten characters, such as 2026_03_07, and snprintf keeps any other
    // numbers within the buffer. The name holds only the day, so two unzips into one destination
    // on the same day share a folder.
    std::snprintf(date, sizeof date, "%04d_%02d_%02d", year, month, day);
    paths.outputFolder = destination + "qvrecover_" + date;
    paths.unpackLog = paths.unpackFolder + "\\UNPACK_LOG.txt";
    paths.listingLog = paths.unpackFolder + "\\LISTING_LOG.txt";
    paths.unpackCommand = paths.unpackFolder + "\\qvunpackcmd.cmd";
    paths.listCommand = paths.unpackFolder + "\\qvlistcmd.cmd";
    paths.program = paths.unpackFolder + "\\7za.exe";
    return paths;
}

std::string ListCommandLine(const UnzipPaths& paths, const std::string& zip, const std::string& destination) {
    // The @ keeps the command from being echoed, and 2>&1 stands behind the redirection so that
    // error output lands in the same log. The log is appended to, so the newest lines are at its
    // end, where ReadListingTail looks.
    const std::string line = "@\"" + paths.program + "\" l -y -scsUTF-8 -o\"" + paths.outputFolder + "\" \"" + zip +
                             "\" >> \"" + paths.listingLog + "\" 2>&1";
    // Replaces the destination throughout the line, in the zip path too, so a destination with
    // non-ASCII letters drops out of it. The command then works only with the destination as its
    // current directory.
    return ReplaceAll(line, destination, ".\\");
}

std::string ExtractCommandLine(const UnzipPaths& paths, const std::string& zip, const std::string& destination) {
    // ReadUnzipLogTail depends on these switches: -bb1 makes 7-Zip write the names of the files it
    // handles, and -bd keeps the progress indicator out of the log.
    const std::string line = "@\"" + paths.program + "\" x -y -bd -bb1 -scsUTF-8 -o\"" + paths.outputFolder +
                             "\" -w\"" + paths.unpackFolder + "\" \"" + zip + "\" >> \"" + paths.unpackLog +
                             "\" 2>&1";
    return ReplaceAll(line, destination, ".\\");
}

bool ZipPathIsAcceptable(const std::string& zip, const std::string& destination) {
    auto printable = [](const std::string& text) {
        // Bytes of non-ASCII letters fail whether char is signed or not: they are either negative
        // or above 126.
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= 32 && c <= 126; });
    };
    if (printable(zip))
        return true;
    // Matches the command lines, which write the destination as ".\": only what lies behind it
    // must be printable. The prefix is compared byte by byte, so a different case in the drive
    // letter does not match.
    return !destination.empty() && StartsWith(zip, destination.c_str()) &&
           printable(ReplaceAll(zip, destination, "_"));
}

int64_t ExpectedUnpackLogSize(int64_t listingSize, int64_t fileCount) {
    // A listing of 2,000 bytes with 12 files gives 2,000 - 528 - 301 = 1,171. The lower limit of 1
    // keeps EstimateUnzipProgress from taking a small listing as unknown.
    return std::max<int64_t>(listingSize - 44 * fileCount - 301, 1);
}

UnzipProgress EstimateUnzipProgress(int64_t logSize, int64_t expectedSize, int64_t fileCount) {
    UnzipProgress progress;
    if (logSize <= 0 || expectedSize <= 0)
        return progress;
    // Both divisions round down: 585 of 1,171 bytes gives 149, and of 12 files 149 x 12 / 300 = 5
    // are done.
    progress.value = logSize * 300 / expectedSize;
    progress.filesDone = progress.value * fileCount / 300;
    // The expected size is only an estimate, so a log that has reached it does not prove the end,
    // and the last file stays open. The test for fileCount > 0 keeps an empty archive from showing
    // -1.
    if (fileCount > 0 && progress.filesDone >= fileCount)
        progress.filesDone = fileCount - 1;
    return progress;
}

namespace {

// 7-Zip's console program has spoken two dialects over its versions: the
// classic one ("Extracting  name", "Error: ...") and today's ("- name",
// "ERROR: ...", "Is not archive"). Both are read.
bool SaysNotAnArchive(const std::string& text) {
    // Searches anywhere in the text, because ReadListingTail passes a whole tail and not just one
    // line.
    return text.find("Can not open file as archive") != std::string::npos ||
           text.find("Cannot open the file as") != std::string::npos ||
           text.find("Can't open as archive") != std::string::npos ||
           text.find("Is not archive") != std::string::npos;
}

bool IsErrorLine(const std::string& line) {
    return StartsWith(line, "Error") || StartsWith(line, "ERROR") || StartsWith(line, "System ERROR") ||
           StartsWith(line, "Open ERROR");
}

}  // namespace

UnzipLogVerdict ReadUnzipLogTail(const std::string& tail) {
    UnzipLogVerdict verdict;
    // Lines come newest first and the first one that fits a branch decides, so an old "Extracting"
    // cannot hide a later error. The not-an-archive branch must stay ahead of the error branch,
    // which would also accept lines such as "ERROR: ... Is not archive".
    for (const std::string& line : LastCompleteLines(tail, 10)) {
        if (StartsWith(line, "Extracting") || StartsWith(line, "- ")) {
            verdict.line = UnzipLogLine::kExtracting;
            // Skips the 2 characters of "- " or the 10 letters of "Extracting"; Trim removes the
            // blanks that are left in front of the name.
            verdict.extractingName = Trim(line.substr(StartsWith(line, "- ") ? 2 : 10));
        } else if (StartsWith(line, "Everything is Ok")) {
            verdict.line = UnzipLogLine::kEverythingOk;
        } else if (StartsWith(line, "Error: Can not open file as archive") ||
                   (SaysNotAnArchive(line) && !StartsWith(line, "Error:"))) {
            verdict.line = UnzipLogLine::kNotAnArchive;
        } else if (StartsWith(line, "Error:") || IsErrorLine(line)) {
            verdict.line = UnzipLogLine::kError;
        } else {
            // Blank lines, counters and other output say nothing, so the next older line is tried.
            // If none of the ten fits, the verdict stays undecided.
            continue;
        }
        return verdict;
    }
    return verdict;
}

ListingVerdict ReadListingTail(const std::string& tail) {
    ListingVerdict verdict;
    const std::vector<std::string> lines = LastCompleteLines(tail, 10);
    for (size_t i = 0; i < lines.size(); ++i) {
        // The lines run from newest to oldest, so the line printed below line i is the one before
        // it in the vector.
        const std::string below = i > 0 ? lines[i - 1] : "";
        // Searching from the end meets the closing row of dashes before the one under the column
        // titles, and the summary stands directly below it.
        if (StartsWith(lines[i], "------------------") && below.find(" files") != std::string::npos) {
            verdict.state = ListingState::kCounted;
            std::vector<std::string> pieces;
            size_t at = 0;
            // Splits at runs of blanks, since the columns are padded to varying widths.
            while (at < below.size()) {
                const size_t start = below.find_first_not_of(' ', at);
                if (start == std::string::npos) break;
                const size_t end = below.find(' ', start);
                pieces.push_back(below.substr(start, end == std::string::npos ? std::string::npos : end - start));
                at = end == std::string::npos ? below.size() : end;
            }
            // Date, time, size, packed size, the count and "files"; an
            // archive whose entries carry no time has no date and time.
            for (size_t k = 1; k < pieces.size(); ++k) {
                // The count is found by its neighbour, not by its column, so missing columns do no
                // harm: in "600 500 12 files, 3 folders" the piece "files," matches and the one
                // before it is 12.
                if (!StartsWith(Lower(pieces[k]), "files"))
                    continue;
                char* stop = nullptr;
                const long long count = std::strtoll(pieces[k - 1].c_str(), &stop, 10);
                // The piece must be a number to its last character; otherwise the state is still
                // kCounted but fileCount stays -1.
                if (stop != pieces[k - 1].c_str() && *stop == '\0')
                    verdict.fileCount = count;
                break;
            }
            return verdict;
        }
        if (IsErrorLine(lines[i])) {
            // The whole tail is searched because the reason often stands on another line than the
            // error, as with "ERRORS:" followed by "Is not archive". This is asked first, so it
            // wins over a missing archive.
            if (SaysNotAnArchive(tail))
                verdict.state = ListingState::kNotAnArchive;
            else if (Lower(below).find("cannot find archive") != std::string::npos ||
                     tail.find("No such file or directory") != std::string::npos)
                verdict.state = ListingState::kMissingArchive;
            else
                verdict.state = ListingState::kError;
            return verdict;
        }
    }
    return verdict;
}

}  // namespace qvfetch
