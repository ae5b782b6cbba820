// What the restore downloader's windows decide without a screen: the
// progress and transfer-rate sentences, the archive name as shown, the
// progress bar's fill, the sign-in's e-mail step, the checks of typed
// credentials and codes, the messages of the sign-in and download results,
// the download's retry policy, the hit tests of the main window, and the
// unzip's command lines and the reading of 7-Zip's logs. The window classes
// (window/) only call these.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qvfetch {

// ---- texts ----------------------------------------------------------------

// The interface text of the key in the current interface language ("ERR_"
// and the key when it is missing).
std::string Text(const char* key);
// The key's text, or fallback when the lookup answers "ERR_..." (a missing key).
std::string TextOr(const char* key, const char* fallback);
// A 64-bit number with the interface language's thousands separators.
std::string Number(int64_t value);
// Replaces every occurrence of each placeholder by its value.
std::string FillPlaceholders(std::string text,
                             const std::vector<std::pair<std::string, std::string>>& values);
// Blanks, tabs, carriage returns and line feeds off both ends.
std::string Trim(const std::string& text);
// The number of UTF-16 units of a UTF-8 text.
int Utf16Length(const std::string& utf8);
// The first n UTF-16 units of a UTF-8 text (a pair is never split).
std::string Utf16Prefix(const std::string& utf8, int n);

// The message box text of a key: "An unknown error occurred: " and the
// key's rest for "unknown_error_occurred_<n>", else the key's text; with a
// value, "\r\n" written out becomes a line break and every placeholder of a
// folder, file, reason, free space or still-prepared list becomes the value.
std::string MessageText(const char* textKey, const char* value);

// ---- progress ---------------------------------------------------------------

// What the main window shows of a download.
struct ProgressView {
    std::string progressSentence;
    std::string rateSentence;
    int progressValue = 4;  // 4 to 296 while downloading, 301 when finished
};

// The whole figures of the sentences.
int64_t TotalMegabytes(int64_t totalBytes);  // at least 1
int64_t TotalGigabytes(int64_t totalBytes);  // at least 1
int64_t DoneMegabytes(int64_t doneBytes);    // at least 1

// The rate sentence for the bytes left at the speed (kbit/s; 0 or less
// counts as 1); moreThan1000 forces the family of fast speeds.
std::string RateSentence(int64_t remainingBytes, int64_t kbitsPerSecond, bool forceFastFamily = false);
// The view when a download of total bytes starts, while it runs, when it finished.
ProgressView StartView(int64_t totalBytes);
ProgressView RunningView(int64_t doneBytes, int64_t totalBytes, int64_t kbitsPerSecond);
std::string FinishedSentence(int64_t totalBytes);
// The progress value of done of total: done x 300 / total, kept within 4 to 296.
int ProgressValue(int64_t doneBytes, int64_t totalBytes);

// The archive name as shown, and whether it counts as long.
struct ArchiveDisplay {
    std::string text;
    bool longName = false;
};
ArchiveDisplay DisplayArchiveName(const std::string& name, const std::string& locale);

// ---- painting ---------------------------------------------------------------

// One piece of a progress bar: a 52-pixel piece of a skin row drawn at x.
struct BarPiece {
    int sourceX = 0;
    int x = 0;
    int width = 0;
};
// The filled pieces of a bar at left 42 for a progress value: the first
// min(value, 52) wide, then one whole piece at 94, 146, 198, 250 and 302
// while the value exceeds that x + 10.
std::vector<BarPiece> FilledBarPieces(int value);
// The x of a label: 42, or for a long archive name 12 (languages 1, 5, 6, 7
// and 9) or 17 (the others).
int LabelLeft(bool longName, int languageIndex);

// ---- mouse ------------------------------------------------------------------

enum class MainHit { kNone, kHelpCorner, kDataCentreHotspot, kLanguageButton };
// Where a click lands on the main window (client pixels).
MainHit HitTestMain(int x, int y);
// The language list's row at a point, -1 off the list (x 339 to 463, y 30
// to 251; row 0 also takes y 30; at most row 10).
int LanguageRowAt(int x, int y);
// The eleven interface languages in menu order.
extern const char* const kLanguages[11];

// ---- sign-in ----------------------------------------------------------------

// The e-mail step of the sign-in.
class SignInSteps {
public:
    // "email_entered" is accepted while the e-mail was not entered yet and
    // sets it; "revert_to_email_input" is accepted always and clears it;
    // other names are refused.
    bool Event(const std::string& name);
    bool EmailEntered() const { return emailEntered_; }

private:
    bool emailEntered_ = false;
};

// A typed e-mail address may be sent when it has 2 to 100 UTF-16 units,
// a password 1 to 51; a verification code must be exactly 6 bytes.
bool EmailIsAcceptable(const std::string& trimmed);
bool PasswordIsAcceptable(const std::string& trimmed);
bool CodeIsAcceptable(const std::string& trimmed);

// What the window does with a result: send "revert_to_email_input" first,
// then show the text key (none when empty) with the value kind.
enum class MessageValue { kNone, kDownloadFolder, kStillPrepared };
struct ResultMessage {
    bool revert = false;
    std::string key;
    MessageValue value = MessageValue::kNone;
    std::string captionKey = "Error";
};
// The sign-in outcome other than 1; stillPreparing tells whether restores
// are still being prepared.
ResultMessage SignInOutcomeMessage(int outcome, bool stillPreparing);
// The download result.
ResultMessage DownloadResultMessage(int result);

// The download's retries: a result that may pass by itself (the data
// centre unreachable, or a connection dropped half-way) is tried again up
// to kDownloadAttempts times in all, after 2, 4, 8 and 16 seconds; every
// other result is shown at once.
inline constexpr int kDownloadAttempts = 5;
bool DownloadResultIsTransient(int result);
// The wait before attempt number `attempt` (2 for the first retry); -1 when
// no more attempts are left.
int64_t DownloadRetryDelayMillis(int attempt);

// The still-prepared restores as the "PLEASE READ" box lists them.
std::string StillPreparedLines(const std::vector<std::string>& names, const std::string& createdOn);

// The numbers of simultaneous downloads of list 1025, in order.
extern const int kDownloadCounts[12];
int DownloadCountIndex(int count);  // the list row showing count (7 for unknown counts)

// The help article on compromised passwords for a site address (with its "/").
std::string CompromisedHelpUrl(const std::string& siteWithSlash, const std::string& dashLocale);
// The downloader's help page for a site address (with its "/"); the main
// window always puts the locale in, the unzip dialog leaves "en_us" out.
std::string HelpPageUrl(const std::string& siteWithSlash, const std::string& locale, bool skipEnglish);

// ---- unzip ------------------------------------------------------------------

// The unzip's files in a destination that ends with "\".
struct UnzipPaths {
    std::string unpackFolder;  // destination + "qv_unpack_info"
    std::string outputFolder;  // destination + "qvrecover_YYYY_MM_DD"
    std::string unpackLog, listingLog, unpackCommand, listCommand, program;
};
UnzipPaths MakeUnzipPaths(const std::string& destination, int year, int month, int day);

// The two command lines (the destination written as ".\").
std::string ListCommandLine(const UnzipPaths& paths, const std::string& zip, const std::string& destination);
std::string ExtractCommandLine(const UnzipPaths& paths, const std::string& zip, const std::string& destination);

// Whether the zip path may go to 7-Zip: printable 7-bit ASCII, or so
// outside a destination it begins with.
bool ZipPathIsAcceptable(const std::string& zip, const std::string& destination);

// The unpack log's expected size for a listing: listing - 44 x files - 301, at least 1.
int64_t ExpectedUnpackLogSize(int64_t listingSize, int64_t fileCount);
// Progress of an unzip from the log's size: the value (0 to 300 of the
// expected size) and the files done (below the file count).
struct UnzipProgress {
    int64_t value = 0;
    int64_t filesDone = 0;
};
UnzipProgress EstimateUnzipProgress(int64_t logSize, int64_t expectedSize, int64_t fileCount);

// The last decisive line among the last 10 complete lines of a log tail.
enum class UnzipLogLine { kUndecided, kExtracting, kEverythingOk, kNotAnArchive, kError };
struct UnzipLogVerdict {
    UnzipLogLine line = UnzipLogLine::kUndecided;
    std::string extractingName;  // the name behind "Extracting"
};
UnzipLogVerdict ReadUnzipLogTail(const std::string& tail);

// The listing log's tail: its summary after the dashes, or an error.
enum class ListingState { kWaiting, kCounted, kNotAnArchive, kMissingArchive, kError };
struct ListingVerdict {
    ListingState state = ListingState::kWaiting;
    int64_t fileCount = -1;
};
ListingVerdict ReadListingTail(const std::string& tail);

}  // namespace qvfetch
