// The file-selection page's decisions, without windows: the destination
// choices, the restore notice and the account link, the time texts of the
// date pickers, the column widths and sort orders of its two lists, the
// growth rules of its layout, and what it does with the restores of the
// registry (warnings about other accounts, the private encryption keys that
// active restores still lack).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace restapipp {
class DataR5FileInfo;
class R5TreeFileSystemObject;
class RestoreProcessorMap;
}  // namespace restapipp

// ---------------------------------------------------------------- destination

// One entry of the destination list: its item data (the configuration's
// destination type), its text key and the name written to the configuration.
struct DestinationChoice {
    int type;
    const char* textKey;
    const char* configName;
};
// In list order: -1 "Select...", 0 folder, 1 same place and skip, 2 same
// place and overwrite.
extern const DestinationChoice kDestinationChoices[4];
// The list index of a type (type + 1); 0 for an unknown type.
int DestinationIndexOfType(int type);
// Whether a computer with that "host_os" may take the destination type:
// restoring in place works only for a Windows computer.
bool DestinationAllowedForHost(int type, const std::string& hostOs);

// ---------------------------------------------------------------- notices

// The restore count notice: "  View 1 restore in progress, 2 complete
// restores  " from the texts of the current language; "" when both counts
// are 0.
std::string RestoreNoticeText(size_t active, size_t finished);

// The account link's address: "https://" alone without an API URL; else
// "https://", the secure web host, the API URL's text from its last "."
// (nothing without one), "/user_signin.htm?email=" and the escaped e-mail,
// "&hopto=user_restore.htm&locale=" and the locale name.
std::string BuildWebSignInUrl(const std::string& apiUrl, const std::string& email, const std::string& localeName);
// Percent-escapes every byte but ASCII letters, digits and "-._~".
std::string EscapeUrlComponent(const std::string& text);

// The message of a restore that could not start: "errorFailedToStartRestore"
// with its "%s" replaced by the reply's status text.
std::string FailedToStartText(const std::string& statusText);

// The message after single-file downloads (the file list's Download command)
// of which some failed: the first failure's cause in the current language,
// by the kind and code of its error record ("errorHttpResponse" for a reply
// other than 200, "errorFileSystem" for a file the destination refused,
// "lblNetworkErrorMessage" for another transfer failure, "errorUnknownMessage"
// for a download that never started), a blank line, then the names of the
// files that did not arrive, one a line (the first 10, then "...").
std::string DownloadFailedText(int errorKind, int32_t errorCode,
                               const std::vector<std::string>& fileNames);

// ---------------------------------------------------------------- times

// The Go button's time text, "YYYYMMDDhhmmss"; "Invalid DateTime" for a
// date or time out of range.
std::string AsOfTimeText(int year, int month, int day, int hour, int minute, int second);
// The same for a date and time the pickers show in this computer's own time
// zone: the text names that moment in GMT, as the server takes it.
std::string AsOfTimeTextOfLocalTime(int year, int month, int day, int hour, int minute, int second);
// The time the date pickers show for a computer (seconds since 1970): its
// last backup ("last_backup_date_milllis" truncated to whole seconds), or
// now when that is missing, not a date or before 2010.
int64_t PickerTimeOfLastBackup(double lastBackupMillis, int64_t nowSeconds);

// ---------------------------------------------------------------- selection

// A text the server sent, as the client shows it: the HTML entities the
// server may put in it decoded ("&nbsp;" as a space, "&amp;", "&lt;",
// "&#39;" and the others the library knows), never decoding what a
// replacement produced ("&amp;nbsp;" shows "&nbsp;").
std::string ServerText(const std::string& text);

// A number with a fraction ("26.3") with the interface language's decimal
// separator: "26,3" in the languages that write a decimal comma (French,
// German, Spanish, Italian, Russian, Brazilian Portuguese), as given in the
// others. Anything but digits with one point inside stays as given.
std::string DecimalText(const std::string& number);
// A size the server sent ("47&nbsp;bytes", "6.8&nbsp;KB") as the client
// shows it: ServerText, with a count of bytes in the interface language's
// words ("47 Byte" in German, from "byteCountBytesLabel", as the client's
// own sizes say it) and the units above a byte with the language's decimal
// separator ("6,8 KB" in German). English stays as sent.
std::string SizeText(const std::string& serverText);

// The count of files in the interface language, with thousands separators:
// "1 file", "1,234 files" ("fmtFileCountSingle" for exactly one, else
// "fmtFileCountMultiple").
std::string FileCountText(double files);
// "3 files / 1.2 MB": FileCountText, " / " and the byte text as SizeText
// shows it.
std::string SelectionSummaryText(double files, const std::string& bytesText);
// A restore counter's text in the interface language: FileCountText of the
// files, the separator and the size ("1.50 KB", with the language's
// decimal separator; below a kilobyte the language's "%BYTE_COUNT% bytes").
std::string ProgressCounterText(double files, double bytes, const std::string& separator);
// "Selected 1 file" or "Selected 4 files".
std::string SelectedCountText(size_t ticked);
// The path whose drive icon a top-level volume shows: "D:\" for a
// two-character name such as "D:", "c:\" for any other name.
std::u16string DriveIconPath(const std::u16string& volumeName);

// ---------------------------------------------------------------- lists

struct FileListColumns {
    int name = 0, type = 0, size = 0, modified = 0;
};
// The widths the type, size and modified columns' contents need (header and
// widest text, with the list's padding); 0: not known.
struct FileListNeeds {
    int type = 0, size = 0, modified = 0;
};
// The file list's columns for a usable width; the type column shows only in
// the breadcrumb view. Name takes 5/16 of the width, Type 3/8 of Name, Size
// a quarter and Modified the rest; a column whose contents need less than
// that (needs) gets what they need, and Name the room it leaves, so that
// names are not cut while the other columns stand half empty.
FileListColumns FileListColumnWidths(int usableWidth, bool breadcrumbsView, const FileListNeeds& needs = {});

struct FindFilesColumns {
    int name = 0, path = 0, type = 0, size = 0, modified = 0;
};
FindFilesColumns FindFilesColumnWidths(int usableWidth);

// The file list's order of two entries by column (0 name, 1 type, 2 size,
// 3 modified): files against files by value; folders compare equal on the
// file columns; -1, 0 or 1.
int CompareTreeEntries(restapipp::R5TreeFileSystemObject* first, restapipp::R5TreeFileSystemObject* second,
                       int column);
// The find dialog's order of two matches (0 name, 1 path, 2 type, 3 size,
// 4 modified by the parsed time).
int CompareSearchMatches(restapipp::DataR5FileInfo* first, restapipp::DataR5FileInfo* second, int column);

// ---------------------------------------------------------------- layout

// How a control follows the page's growth: percentages of the growth by
// which it moves and grows on each axis.
struct GrowthRule {
    int moveX = 0, moveY = 0, sizeX = 0, sizeY = 0;
};
struct PlainRect {
    int left = 0, top = 0, width = 0, height = 0;
};
PlainRect ApplyGrowth(const PlainRect& initial, int growX, int growY, const GrowthRule& rule);

// ---------------------------------------------------------------- restores

// The warning about an active restore of another account: heading and
// detail from the texts; false when none needs one.
struct OtherAccountWarning {
    std::string heading, detail;
};
// Skips restores without an account or of the signed-in one; nothing while
// the signed-in account is empty.
bool FindOtherAccountWarning(restapipp::RestoreProcessorMap& active, const std::string& signedInAccount,
                             OtherAccountWarning* warning);

// One computer whose active restores need its private encryption key.
struct KeyNeed {
    std::string accountId;
    std::string hguid;
};
// The computers (one entry per account and computer, in the order first
// met) of active restores that use private encryption and hold no key.
std::vector<KeyNeed> ComputersLackingKeys(restapipp::RestoreProcessorMap& active);
// Gives the key to the active restores of exactly that account and computer
// that use private encryption and hold no key; restores of other computers
// or accounts keep theirs. The number of restores that took it.
size_t GiveKeyToRestoresOf(restapipp::RestoreProcessorMap& active, const KeyNeed& computer, const std::string& key);
