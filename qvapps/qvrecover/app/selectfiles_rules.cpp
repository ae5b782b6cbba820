/*
 * Turns counts, sizes, times and widths into the texts, orders and rectangles that a restore page
 * shows, and answers questions about the restores in a registry map. Words are looked up by key on
 * each call and a marker in the found format is then replaced, so the results follow a language
 * switch without any reset. A size the server sent runs through ServerText, which decodes it, then
 * SizeText, which splits number from unit, then DecimalText, which changes the separator. The
 * functions that take a RestoreProcessorMap hold its mutex for the whole walk. For missing private
 * keys, ComputersLackingKeys names the computers first, and GiveKeyToRestoresOf then takes one of
 * them with its key.
 */
#include "app/selectfiles_rules.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "api/r5/response/r5treedata.h"
#include "config/configrestore.h"
#include "qvdeployment.h"
#include "restore_processor/restoreprocessor.h"
#include "restore_processor/restoreprocessorerror.h"
#include "restore_processor/restoreprocessormaps.h"
#include "restore_processor/restoreprocessorprogressinfo.h"
#include "texts/uilanguage.h"
#include "utils/stringutils.h"

namespace {

// The secure web site's host without its top-level domain, which the API
// URL of the signed-in environment supplies.
const std::string kSecureWebHost = std::string("secure.") + kQvCentralAuthorityDomainLabel;

// Replaces the first "%s" or "%lu" of a format with the value.
std::string FillFirst(std::string format, const char* marker, const std::string& value) {
    // Only the first occurrence is replaced, and a format without the marker comes back unchanged.
    const size_t at = format.find(marker);
    if (at != std::string::npos) format.replace(at, std::string(marker).size(), value);
    return format;
}

// A count format ("%lu %s in progress") filled with the count and the word.
std::string CountText(const char* formatKey, size_t count) {
    // Exactly one takes the singular word; any other count takes the plural.
    const std::string word = GetUiText(count == 1 ? "lblRestore" : "lblRestores");
    // The markers are found by their text and not by their order, so a translation may put the
    // word before the number. The number goes in first because digits can't contain the "%s" that
    // is searched for next.
    return FillFirst(FillFirst(GetUiText(formatKey), "%lu", std::to_string(count)), "%s", word);
}

// Needs nothing but operator< from the type, so one template serves names, sizes and times. Two
// values of which neither is less count as equal.
template <typename T>
int Order(const T& first, const T& second) {
    if (first < second) return -1;
    if (second < first) return 1;
    return 0;
}

// 2024 is a leap year by the first test, 1900 fails both, and 2000 passes by the division by 400.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so it must already be 1 to 12; AsOfTimeText tests that before it
// calls.
int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

// ---------------------------------------------------------------- destination

const DestinationChoice kDestinationChoices[4] = {
    {restapipp::kDestinationUndefined, "lblTargetSel", "undefined"},
    {restapipp::kDestinationFolder, "lblTargetFolder", "folder"},
    {restapipp::kDestinationOriginalLocationAndSkip, "sameLocationAndSkipLabel", "original_location_and_skip"},
    {restapipp::kDestinationOriginalLocationAndOverwrite, "sameLocationAndOverwriteLabel",
     "original_location_and_overwrite"},
};

// The bounds are tied to the four rows of kDestinationChoices and to their order. A new
// destination type needs a row and a wider bound together; until then it lands on row 0, the
// "undefined" one.
int DestinationIndexOfType(int type) { return type >= -1 && type <= 2 ? type + 1 : 0; }

// The host name is compared exactly, so an empty or differently spelled one counts as not Windows
// and refuses both in-place types. The other types pass on every host.
bool DestinationAllowedForHost(int type, const std::string& hostOs) {
    const bool inPlace = type == restapipp::kDestinationOriginalLocationAndSkip ||
                         type == restapipp::kDestinationOriginalLocationAndOverwrite;
    return !inPlace || hostOs == "win32";
}

// ---------------------------------------------------------------- notices

std::string RestoreNoticeText(size_t active, size_t finished) {
    if (active == 0 && finished == 0) return "";
    std::string text = "  " + GetUiText("lblView") + " ";
    // A part appears only for a count above 0, and the comma only between two parts: 2 active and
    // 1 finished give "2 restores in progress, 1 complete restore" in English.
    if (active != 0) text += CountText("fmtRestoreInProgress", active);
    if (finished != 0) {
        if (active != 0) text += ", ";
        text += CountText("fmtRestoreComplete", finished);
    }
    return text + "  ";
}

std::string EscapeUrlComponent(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Three output bytes for each input byte is the worst case, so the string doesn't grow again
    // in the loop.
    out.reserve(text.size() * 3);
    // The byte must be unsigned: a UTF-8 byte above 0x7F held in a signed char would be negative,
    // and the shift below would index before the digit table.
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first: "@" is 0x40 and becomes "%40".
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string BuildWebSignInUrl(const std::string& apiUrl, const std::string& email, const std::string& localeName) {
    std::string url = "https://";
    if (apiUrl.empty()) return url;
    // Everything from the last dot on is copied, so the API URL has to end with its top-level
    // domain. A URL ending in "cloud.net" supplies ".net"; "localhost" has no dot and supplies
    // nothing.
    const size_t dot = apiUrl.rfind('.');
    url += kSecureWebHost;
    if (dot != std::string::npos) url += apiUrl.substr(dot);
    url += "/user_signin.htm?email=" + EscapeUrlComponent(email);
    url += "&hopto=user_restore.htm";
    // The locale name goes in as given, unlike the e-mail, so it must already consist of
    // characters a query can hold, as "en_US" does.
    url += "&locale=" + localeName;
    return url;
}

std::string FailedToStartText(const std::string& statusText) {
    return FillFirst(GetUiText("errorFailedToStartRestore"), "%s", ServerText(statusText));
}

std::string DownloadFailedText(int errorKind, int32_t errorCode,
                               const std::vector<std::string>& fileNames) {
    constexpr int32_t kTransferWriteFailed = 23;  // libcurl: the file took no more bytes
    constexpr size_t kNamesShown = 10;
    // The fallback for any kind the branches below don't name, kErrorNone among them.
    const char* key = "errorUnknownMessage";
    if (errorKind == restapipp::kErrorHttpResponse) {
        key = "errorHttpResponse";
    } else if (errorKind == restapipp::kErrorFileSystem ||
               (errorKind == restapipp::kErrorNetwork && errorCode == kTransferWriteFailed)) {
        // This branch has to stand before the general network one. A network error with code 23
        // ends here, while code 28 falls through to the network message.
        key = "errorFileSystem";
    } else if (errorKind == restapipp::kErrorNetwork) {
        key = "lblNetworkErrorMessage";
    }
    // This line break ends the cause, and each name brings its own in front; together they make
    // the blank line, and the text ends without a trailing break.
    std::string text = GetUiText(key) + "\n";
    for (size_t i = 0; i < fileNames.size() && i < kNamesShown; ++i) {
        text += "\n" + fileNames[i];
    }
    // Ten names are listed without the dots; the eleventh is the first to be replaced by them.
    if (fileNames.size() > kNamesShown) {
        text += "\n...";
    }
    return text;
}

// ---------------------------------------------------------------- times

std::string AsOfTimeText(int year, int month, int day, int hour, int minute, int second) {
    // The order of the tests matters: DaysInMonth runs only after the month has proved to be 1 to
    // 12, or it would read outside its table.
    const bool dateValid = year >= 1601 && year <= 30827 && month >= 1 && month <= 12 && day >= 1 &&
                           day <= DaysInMonth(year, month);
    const bool timeValid = hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
    // Neither buffer is initialised, so each may be read only when its own flag is true. "%04d" is
    // a minimum width: a five-digit year makes nine digits, which still fit.
    char date[16];
    char time[16];
    if (dateValid)
        std::snprintf(date, sizeof date, "%04d%02d%02d", year, month, day);
    if (timeValid)
        std::snprintf(time, sizeof time, "%02d%02d%02d", hour, minute, second);
    // The halves fail independently: 29 February 2023 at midnight gives "Invalid DateTime000000".
    return std::string(dateValid ? date : "Invalid DateTime") + (timeValid ? time : "Invalid DateTime");
}

std::string AsOfTimeTextOfLocalTime(int year, int month, int day, int hour, int minute, int second) {
    const std::string local = AsOfTimeText(year, month, day, hour, minute, second);
    // Bad fields must stop here, because mktime would quietly carry them over, turning 30 February
    // into a day in March.
    if (local.find("Invalid") != std::string::npos) return local;
    std::tm fields{};
    // The tm structure counts years from 1900 and months from 0.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value lets mktime find out whether daylight saving applies on that date; 0 would
    // put summer times an hour off wherever clocks change.
    fields.tm_isdst = -1;
    const std::time_t moment = std::mktime(&fields);
    std::tm gmt{};
    // When the conversion fails, the local digits are returned as they are.
    if (moment == static_cast<std::time_t>(-1) || gmtime_r(&moment, &gmt) == nullptr) return local;
    // The date may change with the hour: 1 March 2024, 08:30:05, nine hours east of GMT gives
    // "20240229233005".
    return AsOfTimeText(gmt.tm_year + 1900, gmt.tm_mon + 1, gmt.tm_mday, gmt.tm_hour, gmt.tm_min, gmt.tm_sec);
}

int64_t PickerTimeOfLastBackup(double lastBackupMillis, int64_t nowSeconds) {
    // 1 January 2010, 00:00 UTC.
    constexpr int64_t kFirstAccepted = 1262304000;
    // The pickers end in the year 9999.
    constexpr int64_t kLastAccepted = 253402300799;
    // Written as a negated comparison so that NaN, which fails every comparison, is refused along
    // with negative values. The upper bound is tested on the double, because converting a value
    // too large for int64_t is undefined.
    if (!(lastBackupMillis >= 0) || lastBackupMillis / 1000 > static_cast<double>(kLastAccepted)) return nowSeconds;
    const int64_t seconds = static_cast<int64_t>(lastBackupMillis / 1000);
    // Also catches 0: the test above lets it pass, but it lies far before the first accepted
    // second.
    return seconds < kFirstAccepted ? nowSeconds : seconds;
}

// ---------------------------------------------------------------- selection

std::string ServerText(const std::string& text) {
    return restapipp::StringUtils::DecodeHtmlEntities(text);
}

std::string FileCountText(double files) {
    // Zero, a negative number and NaN all fail the comparison and count as 0. The fraction is cut
    // before the singular is chosen, so 1.9 reads as one file.
    const unsigned long long count = files > 0 ? static_cast<unsigned long long>(files) : 0;
    return FillFirst(GetUiText(count == 1 ? "fmtFileCountSingle" : "fmtFileCountMultiple"), "%lu",
                     restapipp::StringUtils::AddThousandsSeparators(std::to_string(count)));
}

std::string DecimalText(const std::string& number) {
    // The languages of the table that write a decimal comma.
    static const char* const kCommaLanguages[] = {"fr", "de", "es", "it", "ru", "pt"};
    const std::string language = CurrentLanguageTag();
    bool comma = false;
    // Searching backwards from position 0 can match only at the start, so this tests a prefix:
    // "de" covers "de_DE" and any other region.
    for (const char* prefix : kCommaLanguages) comma = comma || language.rfind(prefix, 0) == 0;
    // A comma is refused here too, so "1,234.5" stays as it is and never ends up with two commas
    // of different meaning.
    if (!comma || number.find_first_not_of("0123456789.") != std::string::npos) return number;
    const size_t point = number.find('.');
    // Leaves "26", ".5", "5." and "1.2.3" untouched; in "26.3" the point at index 2 passes and
    // becomes a comma.
    if (point == std::string::npos || point == 0 || point + 1 == number.size() ||
        number.find('.', point + 1) != std::string::npos)
        return number;
    std::string text = number;
    text[point] = ',';
    return text;
}

std::string SizeText(const std::string& serverText) {
    const std::string shown = ServerText(serverText);
    const std::string language = CurrentLanguageTag();
    // English, or no language at all, gets the decoded text with its blanks exactly as sent.
    if (language.empty() || language.rfind("en", 0) == 0) return shown;
    // The number, the blanks (a space or a no-break space), the unit.
    static const std::string kNoBreak = "\xC2\xA0";
    // The text is taken apart from its end. For "6.8 KB" the end is 6, the unit starts at 4, and
    // the number ends at 3 once the blank is passed.
    size_t end = shown.size();
    while (end > 0 && shown[end - 1] == ' ') --end;
    size_t unitStart = end;
    while (unitStart > 0 && std::isalpha(static_cast<unsigned char>(shown[unitStart - 1]))) --unitStart;
    std::string unit = shown.substr(unitStart, end - unitStart);
    // Lower case serves the comparison only, so that "Bytes" is recognised; a unit that stays in
    // the result keeps its own letters.
    for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t numberEnd = unitStart;
    // Both kinds of blank may be mixed, hence the loop. A no-break space is two bytes in UTF-8 and
    // has to be stepped over as a whole.
    for (;;) {
        if (numberEnd > 0 && shown[numberEnd - 1] == ' ') {
            --numberEnd;
        } else if (numberEnd >= kNoBreak.size() &&
                   shown.compare(numberEnd - kNoBreak.size(), kNoBreak.size(), kNoBreak) == 0) {
            numberEnd -= kNoBreak.size();
        } else {
            break;
        }
    }
    size_t numberStart = 0;
    while (numberStart < numberEnd && shown[numberStart] == ' ') ++numberStart;
    const std::string number = shown.substr(numberStart, numberEnd - numberStart);
    // Text that is not a number and a unit is shown as decoded: "many bytes" stops at "many", and
    // an empty string has neither part.
    if (number.empty() || number.find_first_not_of("0123456789,.") != std::string::npos || unit.empty())
        return shown;
    // Only the number is exchanged; the blanks and the unit around it are copied from the sent
    // text.
    if (unit != "byte" && unit != "bytes")
        return shown.substr(0, numberStart) + DecimalText(number) + shown.substr(numberEnd);
    // The number keeps the grouping it came with: "1,023 Bytes" becomes "1,023 Byte" in German.
    return FillFirst(GetUiText("byteCountBytesLabel"), "%BYTE_COUNT%", number);
}

std::string SelectionSummaryText(double files, const std::string& bytesText) {
    return FileCountText(files) + " / " + SizeText(bytesText);
}

std::string ProgressCounterText(double files, double bytes, const std::string& separator) {
    std::string number, unit;
    // Up to and including 1024 bytes the number is asked for without decimals, above that with
    // two: 1000 gives "1000" and 1536 gives "1.50".
    restapipp::RestoreProcessorProgressInfo::FormatBytes(bytes, bytes <= 1024.0 ? 0 : 2, &number, &unit);
    std::string size = DecimalText(number) + " " + unit;
    // A count of bytes drops the size built above and starts again from the language's label,
    // which decides where the number stands.
    if (unit == "byte" || unit == "bytes") {
        size = GetUiText("byteCountBytesLabel");
        const size_t at = size.find("%BYTE_COUNT%");
        if (at != std::string::npos) size.replace(at, std::string("%BYTE_COUNT%").size(), number);
    }
    return FileCountText(files) + separator + size;
}

std::string SelectedCountText(size_t ticked) {
    return FillFirst(GetUiText(ticked == 1 ? "fmtSelectedFile" : "fmtSelectedFiles"), "%lu", std::to_string(ticked));
}

std::u16string DriveIconPath(const std::u16string& volumeName) {
    return volumeName.size() == 2 ? volumeName + u"\\" : std::u16string(u"c:\\");
}

// ---------------------------------------------------------------- lists

FileListColumns FileListColumnWidths(int usableWidth, bool breadcrumbsView, const FileListNeeds& needs) {
    FileListColumns c;
    const int u = usableWidth;
    c.name = u * 5 / 16;
    c.type = breadcrumbsView ? c.name * 3 / 8 : 0;
    c.size = u / 4;
    // Modified is what remains and so absorbs the rounding of the other divisions. For 800 in the
    // breadcrumb view the columns are 250, 93, 200 and 257.
    c.modified = u - u / 4 - c.type - c.name;
    // A column gives up what its contents do not need; Name takes it.
    auto fit = [](int width, int need) { return need > 0 && need < width ? need : width; };
    // A column is only ever narrowed: an unknown need (0) or one as wide as the share leaves it
    // alone, and a hidden type column stays at 0 whatever it needs.
    c.type = fit(c.type, needs.type);
    c.size = fit(c.size, needs.size);
    c.modified = fit(c.modified, needs.modified);
    // Has to come after the three fits, since it collects what they released. With needs of 60, 70
    // and 500 at 800, Modified keeps 257 and Name gets 413.
    c.name = u - c.type - c.size - c.modified;
    return c;
}

FindFilesColumns FindFilesColumnWidths(int usableWidth) {
    FindFilesColumns c;
    const int u = usableWidth;
    c.name = u * 5 / 30;
    c.path = u / 4;
    c.type = u / 6;
    c.size = u / 6;
    // Repeats the divisions used above, so the five widths add up exactly. For 601 they are 100,
    // 150, 100 and 100, leaving 151; changing one share means changing it here too.
    c.modified = u - 2 * (u / 6) - u / 4 - u * 5 / 30;
    return c;
}

int CompareTreeEntries(restapipp::R5TreeFileSystemObject* first, restapipp::R5TreeFileSystemObject* second,
                       int column) {
    if (first == nullptr || second == nullptr) return 0;
    // Only an object marked as a file is cast. Anything else leaves the pointer null, and the
    // cases below read null as "not a file".
    auto* firstFile = first->objectType == restapipp::kObjectFile ? dynamic_cast<restapipp::DataR5FileInfo*>(first)
                                                                   : nullptr;
    auto* secondFile = second->objectType == restapipp::kObjectFile
                           ? dynamic_cast<restapipp::DataR5FileInfo*>(second)
                           : nullptr;
    switch (column) {
        case 0:
            if (firstFile != nullptr && secondFile != nullptr) return Order(firstFile->filename, secondFile->filename);
            if (firstFile == nullptr && secondFile == nullptr) {
                auto* a = dynamic_cast<restapipp::DataR5FolderBaseInfo*>(first);
                auto* b = dynamic_cast<restapipp::DataR5FolderBaseInfo*>(second);
                return a != nullptr && b != nullptr ? Order(a->folderName, b->folderName) : 0;
            }
            // A file against a folder: their names are not compared.
            return 0;
        case 1: {
            if (firstFile == nullptr && secondFile == nullptr) return 0;
            // A folder stands in as an empty type, so it comes before files that have a type and
            // equals a file without one.
            const std::string a = firstFile != nullptr ? firstFile->contentType : std::string();
            const std::string b = secondFile != nullptr ? secondFile->contentType : std::string();
            return Order(a, b);
        }
        case 2:
            return firstFile != nullptr && secondFile != nullptr ? Order(firstFile->sizeLong, secondFile->sizeLong) : 0;
        case 3:
            return firstFile != nullptr && secondFile != nullptr
                       ? Order(firstFile->GetUserModTime(), secondFile->GetUserModTime())
                       : 0;
        default:
            return 0;
    }
}

// The column numbers differ from CompareTreeEntries: path takes 1 here, which moves type, size and
// modified one up. Both lists must pass their own numbering.
int CompareSearchMatches(restapipp::DataR5FileInfo* first, restapipp::DataR5FileInfo* second, int column) {
    if (first == nullptr || second == nullptr) return 0;
    switch (column) {
        case 0: return Order(first->filename, second->filename);
        case 1: return Order(first->path, second->path);
        case 2: return Order(first->contentType, second->contentType);
        case 3: return Order(first->sizeLong, second->sizeLong);
        case 4: return Order(first->GetUserModTime(), second->GetUserModTime());
        default: return 0;
    }
}

// ---------------------------------------------------------------- layout

PlainRect ApplyGrowth(const PlainRect& initial, int growX, int growY, const GrowthRule& rule) {
    PlainRect r = initial;
    // Multiplied before dividing, so small growths keep their share: 101 at 50 percent gives 50.
    // Everything is reckoned from the initial rectangle, so rounding doesn't add up over repeated
    // resizing.
    r.left += growX * rule.moveX / 100;
    r.top += growY * rule.moveY / 100;
    r.width += growX * rule.sizeX / 100;
    r.height += growY * rule.sizeY / 100;
    // Shrinking may take away more than the control had: 10 with a growth of -40 would be -30.
    // Left and top are not limited.
    if (r.width < 0) r.width = 0;
    if (r.height < 0) r.height = 0;
    return r;
}

// ---------------------------------------------------------------- restores

bool FindOtherAccountWarning(restapipp::RestoreProcessorMap& active, const std::string& signedInAccount,
                             OtherAccountWarning* warning) {
    if (signedInAccount.empty() || warning == nullptr) return false;
    std::lock_guard<std::recursive_mutex> lock(active.mutex);
    for (auto& [key, restore] : active.restores) {
        if (restore == nullptr) continue;
        const restapipp::RestoreProcessorSessionInfo& session = restore->sessionInfo;
        if (session.accountId.empty() || session.accountId == signedInAccount) continue;
        std::string heading;
        if (!session.token.IsAuthenticated()) heading = GetUiText("errorRestoreNeedsAuthentication");
        const int32_t pause = restore->GetPauseStatus();
        // Tested after the authentication and overwriting its heading, so a paused restore is
        // reported as paused even when it also lacks a sign-in.
        if (pause == restapipp::kPausePaused || pause == restapipp::kPausePausing)
            heading = GetUiText("errorRestoreWasPausedByAnotherUser");
        // Authenticated and not paused: this restore goes on without its user, and the search
        // continues.
        if (heading.empty()) continue;
        // The warning is written only on the way to returning true, and the first restore in the
        // map's order that needs one supplies it.
        warning->heading = heading;
        warning->detail = FillFirst(GetUiText("errorLoginAsAnotherUserToContinue"), "%s", session.email);
        return true;
    }
    return false;
}

std::vector<KeyNeed> ComputersLackingKeys(restapipp::RestoreProcessorMap& active) {
    std::vector<KeyNeed> needs;
    std::lock_guard<std::recursive_mutex> lock(active.mutex);
    for (auto& [key, restore] : active.restores) {
        if (restore == nullptr) continue;
        const restapipp::RestoreProcessorSessionInfo& session = restore->sessionInfo;
        if (!session.has_private_encryption || !session.privateEncryptionKey.IsEmpty()) continue;
        bool known = false;
        // Account and computer must both match to be a repeat; the same hguid under two accounts
        // makes two entries.
        for (const KeyNeed& need : needs)
            known = known || (need.accountId == session.accountId && need.hguid == session.hguid);
        if (!known) needs.push_back({session.accountId, session.hguid});
    }
    // The result holds copies, so the caller can ask for keys after the lock has been released.
    return needs;
}

size_t GiveKeyToRestoresOf(restapipp::RestoreProcessorMap& active, const KeyNeed& computer, const std::string& key) {
    if (key.empty()) return 0;
    size_t given = 0;
    std::lock_guard<std::recursive_mutex> lock(active.mutex);
    for (auto& [id, restore] : active.restores) {
        if (restore == nullptr) continue;
        restapipp::RestoreProcessorSessionInfo& session = restore->sessionInfo;
        // The same test as in ComputersLackingKeys, made again because the map was unlocked in
        // between; a restore that has received a key since then keeps it.
        if (!session.has_private_encryption || !session.privateEncryptionKey.IsEmpty()) continue;
        if (session.accountId != computer.accountId || session.hguid != computer.hguid) continue;
        session.privateEncryptionKey.Set(key);
        ++given;
    }
    return given;
}
