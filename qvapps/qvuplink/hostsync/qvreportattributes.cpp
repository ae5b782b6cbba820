/*
 * Condenses the state of this computer's backup into the attributes of the client-version report.
 * AppendClientVersionReportAttributes drives it: small helpers read a report file, a setting or a
 * measurement, reduce it to a short text, and the result goes through AppendAttribute, or through
 * AppendEscapedAttribute where the text is to be XML-escaped. A failed read does not stop the
 * report, because the helpers put a fixed word or number in its place. The date and size rules
 * take plain text or a number and stand apart from the file reading. The upload-worker count is a
 * global that is clamped and written back here.
 */
#include "hostsync/qvreportattributes.h"

#include <string>

#include "donelines/qvdonelinev4.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "hostsync/qvbigfiletallies.h"
#include "hostsync/qvfossil.h"
#include "hostsync/qvhostsyncfiles.h"
#include "log/qvlog.h"
#include "net/qvnet.h"
#include "pass/qvcompresssavings.h"
#include "pass/qvuploadsuccess.h"
#include "pass/qvworkercount.h"
#include "send/qvuploadthrottle.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvinstallerdirs.h"
#include "state/qvuiutil.h"
#include "state/qvupsellhistory.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "volumes/qvvolumeinfo.h"

namespace {

// Binary units. The upper bands of QvReportFileIdsSizeClass are written out as decimal byte counts
// instead, so the two must not be mixed up.
constexpr int64_t kGiB = 1073741824;
constexpr int64_t kTiB = 1099511627776;
constexpr int64_t kMiB = 1048576;

// Missing and unreadable are kept apart because several attributes report them with different
// words. Helpers that need no distinction just compare with kRead.
enum class FileState { kMissing, kUnreadable, kRead };

// A file of the reports folder (or another folder of the data folder).
FileState ReadStateFile(const QvString& path, QvString* text) {
    // The unreadable case leaves the switch and meets the return below it, which also covers a
    // value outside the enumeration.
    switch (QvReadWholeFile(path.GetCStr(), text)) {
        case QvReadOutcome::kRead:
            return FileState::kRead;
        case QvReadOutcome::kMissing:
            return FileState::kMissing;
        case QvReadOutcome::kUnreadable:
            break;
    }
    return FileState::kUnreadable;
}

FileState ReadReportsFile(const char* name, QvString* text) {
    return ReadStateFile(ReportsDirFilePath(name), text);
}

// Writes the value as it is, with no escaping. A double quote in it would end the attribute early,
// so callers pass fixed words, filtered text or numbers, or go through AppendEscapedAttribute.
void AppendAttribute(QvString* report, const char* name, const char* value) {
    report->AppendFormat(" %s=\"%s\"", name, value);
}
void AppendAttribute(QvString* report, const char* name, const QvString& value) {
    AppendAttribute(report, name, value.GetCStr());
}
void AppendAttribute(QvString* report, const char* name, int64_t value) {
    // int64_t need not be long long on every platform, and the cast makes the argument match %lld.
    report->AppendFormat(" %s=\"%lld\"", name, static_cast<long long>(value));
}
void AppendEscapedAttribute(QvString* report, const char* name, const char* value) {
    QvString escaped;
    QvFile::XmlEscape(value, &escaped);
    AppendAttribute(report, name, escaped);
}

// An empty text passes, so a caller that must refuse one has to test for it separately. Bytes
// above 127 fail whether char is signed or not, since the callers' upper bounds are all ASCII.
bool AllBetween(const QvString& text, char low, char high) {
    for (int32_t i = 0; i < text.GetLength(); ++i) {
        const char c = text.GetCharAt(i);
        if (c < low || c > high) {
            return false;
        }
    }
    return true;
}

bool AllDigits(const QvString& text) {
    return AllBetween(text, '0', '9');
}

bool IsPrintableAscii(const QvString& text) {
    return AllBetween(text, ' ', '~');
}

bool IsAlphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Keeps the first length characters. It is also called on texts that are already shorter, such as
// "clean" with 60, so the start of the erased range may lie past the end.
void CutTo(QvString* text, int32_t length) {
    text->Erase(length, text->GetLength());
}

// "qvstat_progs.txt" and "qvtrack_qvuplink64.txt": a short report of another
// program, trimmed and cut, whose characters must lie from "0" to "z".
QvString ShortProgramReport(const char* name, const char* missing) {
    QvString text;
    if (ReadReportsFile(name, &text) != FileState::kRead) {
        return QvString(missing);
    }
    text.Trim();
    // A text of exactly 40 characters stays whole, while one of 41 or more is cut to 39.
    if (text.GetLength() > 40) {
        CutTo(&text, 39);
    }
    // The range leaves out blanks, quotes, "&", dots and hyphens, but takes in the punctuation
    // that lies between the digits and the letters. An empty report passes and is sent as an empty
    // value.
    return AllBetween(text, '0', 'z') ? text : QvString("err_corrupt_report");
}

// Takes the selected and remaining texts of the main dialog and maps them to a small character
// set. For example, "1,234 files / 5.6 GB" becomes "1,234_files_/_5.6_GB".
QvString BackupSummary() {
    QvString selected;
    QvString remaining;
    QvUiUtil::ComposeMainDialogStatusTexts(nullptr, &selected, nullptr, nullptr, nullptr,
                                           &remaining, nullptr, nullptr);
    QvString raw("Selected_");
    raw.Append(&selected);
    raw.Append("__Remaining_");
    raw.Append(&remaining);
    QvString summary;
    for (int32_t i = 0; i < raw.GetLength(); ++i) {
        const char c = raw.GetCharAt(i);
        // These two bytes are the UTF-8 form of a no-break space. They yield a single underscore,
        // and the extra step of i skips the second byte, which would otherwise add a "!".
        if (c == '\xC2' && raw.GetCharAt(i + 1) == '\xA0') {
            summary.AppendChar('_');
            ++i;
        } else if (c == ' ') {
            summary.AppendChar('_');
        } else if (IsAlphanumeric(c) || c == ',' || c == '.' || c == '/' || c == '_') {
            summary.AppendChar(c);
        } else {
            // The loop works on bytes, so any other two-byte UTF-8 character shows up as "!!".
            summary.AppendChar('!');
        }
    }
    return summary;
}

// Gives the number of blocked networks and the name of the first one only, for example
// "yes_2_Cafe_Net" for two networks of which the first is "Cafe Net". The addresses are fetched
// but not reported.
QvString BlockedNetwork() {
    QvStringVector names;
    QvStringVector addresses;
    QvInfoManager::GetBlockedNetworkLists(&names, &addresses);
    if (names.GetCount() == 0) {
        return QvString("no_0_none");
    }
    QvString value;
    value.Format("yes_%d_%s", names.GetCount(), names.GetAt(0)->GetCStr());
    // Values of up to 25 characters stay whole and longer ones are cut to 24. The limit covers the
    // "yes_" and the count as well as the name.
    if (value.GetLength() > 25) {
        CutTo(&value, 24);
    }
    for (int32_t i = 0; i < value.GetLength(); ++i) {
        const char c = value.GetCharAt(i);
        // The range from ")" to "Z" holds the digits, the capitals and some punctuation. Blanks,
        // "&" and the double quote lie below it, so a network name cannot close the attribute.
        if (!((c >= ')' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
            value.SetCharAt(i, '_');
        }
    }
    return value;
}

// Resolves the computer's own short host name to an address. Each step that fails has its own
// error word, so the report shows whether the name or the lookup was the trouble.
QvString LocalIpAddress() {
    QvString name;
    QvNet::GetShortHostName(&name);
    QvString value;
    // "unknown" counts as no name at all, in any letter case, and is not looked up.
    if (name.IsEmpty() || name.EqualsNoCase("unknown")) {
        value.Set("err_getting_nqhostname");
    } else {
        QvNet::GetIpAddrStrFromHostName(name.GetCStr(), &value);
        if (value.GetLength() < 3) {
            value.Set("err_getting_ip_addr_from_nqhostname");
        }
    }
    return value.GetLength() < 3 ? QvString("err_ip_addr_local_unknown") : value;
}

// The largest entry of a comma-separated history, or "none".
QvString NewestHistoryEntry(const QvString& history) {
    QvStringVector entries;
    QvString::SplitIntoStringVector(&history, ',', &entries);
    if (entries.GetCount() == 0) {
        return QvString("none");
    }
    // After the descending sort the wanted entry is the first. The order is that of bytes and not
    // of numbers, so an entry "9" would come before "10".
    entries.Sort(QvStringVector::ByteOrderDescending);
    return QvString(entries.GetAt(0));
}

// Combines two questions: whether rollback settings were ever enabled, and whether the recent
// history has been processed. The forms are "yes_uptodate_final_F",
// "yes_needproc_final_F_recent_R", "none_uptodate" and "none_needproc_recent_R", where F and R are
// the largest entries of the finalized and recent histories.
QvString RollbackHistory() {
    QvString current;
    // Only the success of this call counts here, as the text it fetches is not used further. A
    // failure is logged but reported with the same word as a computer that has no rollback and
    // nothing to process.
    if (!QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString(&current, nullptr,
                                                                      nullptr)) {
        QvLog("ERROR: DoFetchClientVersionXml - could not read the rollback settings history");
        return QvString("none_uptodate");
    }
    QvString recent;
    QvString finalized;
    if (!QvUiUtil::QvRollback_ReadRecentAndFinalizedHistory(&recent, &finalized)) {
        return QvString("err_readproblem");
    }
    const QvString r = NewestHistoryEntry(recent);
    const QvString f = NewestHistoryEntry(finalized);
    const bool processed = QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed();
    QvString value;
    if (QvUiUtil::QvRollback_RollbackSettingsHaveBeenEnabledAtLeastOnce()) {
        if (processed) {
            value.Format("yes_uptodate_final_%s", f.GetCStr());
        } else {
            value.Format("yes_needproc_final_%s_recent_%s", f.GetCStr(), r.GetCStr());
        }
    } else {
        // The unprocessed form ends in an underscore because the recent entry is appended to it
        // just below.
        value.Set(processed ? "none_uptodate" : "none_needproc_recent_");
        if (!processed) {
            value.Append(&r);
        }
    }
    return value;
}

// Only text that came from the file is trimmed, and the two substitutes are returned as given. A
// file that exists but is empty gives an empty text and not the missing word, so callers that need
// content check the length.
QvString TrimmedOr(const char* name, const char* missing, const char* unreadable) {
    QvString text;
    switch (ReadReportsFile(name, &text)) {
        case FileState::kMissing:
            return QvString(missing);
        case FileState::kUnreadable:
            return QvString(unreadable);
        case FileState::kRead:
            break;
    }
    text.Trim();
    return text;
}

QvString ZlinesPurgeError() {
    QvString text;
    ReadReportsFile("qv_zlines_purge.txt", &text);
    // The length is tested before the trim, so blanks and line ends count towards the four
    // characters.
    if (text.GetLength() < 4) {
        text.Set("none");
    }
    text.Trim();
    return text;
}

QvString InterfaceLanguage() {
    QvString text = TrimmedOr("qvtrack_uilang.txt", "", "");
    // Only the length is checked: a five-character code such as "de_DE" is passed on, and anything
    // else, a missing file included, falls back to "en_US".
    return text.GetLength() == 5 ? text : QvString("en_US");
}

const char* BackupScheduleName() {
    switch (QvInfoManager::GetBackupScheduleCode()) {
        case 2:
            return "onceperday";
        case 3:
            return "onlywhenclick";
        // Every code other than 2 and 3 is reported as continuous, an unknown one included.
        default:
            return "continuously";
    }
}

// "group_id", "group_name_hex" and "plan" of the host information file.
void GroupFacts(QvString* groupId, QvString* groupNameHex, bool* familyPlan) {
    QvString text;
    QvReadFileWithRetries(ReportsDirFilePath("qvdc_synchostinfo.xml"), 5, 200, -1, &text);
    *familyPlan = false;
    // The result of the read is not checked; the length of the text decides. Ten characters are
    // the least that is searched for attributes.
    if (text.GetLength() <= 9) {
        groupId->Set("xxxxx");
        groupNameHex->Set("xxxxx");
        return;
    }
    // Each failure has its own placeholder: "xxxxx" when the file gave too little text, "yyyyz"
    // when the group id is not found and "yyyzz" when the name is not. The report therefore shows
    // which step failed.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "group_id", groupId)) {
        groupId->Set("yyyyz");
    }
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "group_name_hex", groupNameHex)) {
        groupNameHex->Set("yyyzz");
    }
    QvString plan;
    *familyPlan = QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "plan", &plan) &&
                  plan.EqualsNoCase("family");
}

// Gives the memory in whole GiB, from 1 to 513, where 513 stands for anything above 512.
int64_t RamGigabytes() {
    int64_t memory = static_cast<int64_t>(QvSystem::GetTotalPhysicalMemory());
    if (memory <= 0) {
        memory = 1;
    }
    // Half a billion bytes are added first because the division cuts off the remainder. With
    // 8,400,000,000 bytes the sum is 8,900,000,000 and the result 8, where the plain division
    // would give 7.
    const int64_t gigabytes = (memory + 500000000) / kGiB;
    return gigabytes == 0 ? 1 : gigabytes > 512 ? 513 : gigabytes;
}

// Separates a program file that is not there from one that fails the signature check, since a bare
// "no_win" could mean either.
QvString SignatureOfOwnProgram() {
    const QvString program = QvInstallDirFilePath("qvuplink.exe");
    if (!QvFile::FileExists(&program)) {
        return QvString("err_win_no_file");
    }
    return QvString(QvSystem::IsFileValidAndTrusted(program.GetCStr()) ? "yes_win" : "no_win");
}

QvString LastAssignedFileId() {
    // The file name is appended directly, so the folder text must already end in a separator.
    QvString path(InstallerDirInfoLookup(kQvDirBackup));
    path.Append("qvlastassignedfileid.dat");
    QvString text;
    if (ReadStateFile(path, &text) != FileState::kRead) {
        return QvString("0");
    }
    text.Trim();
    // A missing or unreadable file has already given "0", so "err" always means that the file was
    // read and held a character outside the range.
    return AllBetween(text, '0', 'z') ? text : QvString("err");
}

// A date file of rule B, read from the reports folder.
QvString DateFileB(const char* name, const char* stem) {
    QvString text;
    QvString value;
    // Any outcome other than a successful read is passed as null, so an unreadable file is
    // reported with the same "no_" default as a missing one.
    QvReportDateFileRuleB(ReadReportsFile(name, &text) == FileState::kRead ? &text : nullptr, stem,
                          &value);
    return value;
}

// Accepts a text of 8 to 40 characters and replaces shorter and longer ones by an error word. The
// default stands for both a missing and an unreadable file.
QvString ExpiredCount() {
    constexpr char kDefault[] = "no_last_diff_expired_count";
    QvString text = TrimmedOr("qvstat_last_expired_count.txt", kDefault, kDefault);
    if (!text.Equals(kDefault)) {
        if (text.GetLength() < 8) {
            text.Set("err_last_diff_expired_count_too_short");
        } else if (text.GetLength() > 40) {
            text.Set("err_last_diff_expired_count_too_long");
        }
    }
    return text;
}

// A recorded error is expected to begin with a year, so "20240131" is reported as "err_20240131".
// A read text that does not start with "20" becomes the unknown word, and only a missing file
// means that there was no error.
QvString TodoError() {
    QvString text;
    const FileState state = ReadReportsFile("qvstat_last_qv_todo_error.txt", &text);
    QvString value;
    if (state == FileState::kMissing) {
        value.Set("no_qvtd_err");
    } else if (text.StartsWith("20")) {
        value.Set("err_");
        value.Append(&text);
    } else {
        value.Set("unknown_qvtd_err");
    }
    value.Trim();
    // The limit includes the "err_" in front, which leaves 16 characters for the text of the file.
    // A longer one is replaced as a whole, not cut.
    return value.GetLength() > 20 ? QvString("unknown_qvtd_err") : value;
}

// A missing file is the good case and gives "clean". The words for an unreadable file and for
// unprintable text are distinct, so the report tells these cases apart.
QvString DoneFileConsistency() {
    QvString text;
    QvString value("clean");
    switch (ReadReportsFile("qvstat_last_qv_done_inconsist.txt", &text)) {
        case FileState::kMissing:
            break;
        case FileState::kUnreadable:
            value.Set("NoReadFileB");
            break;
        case FileState::kRead:
            // Cut before the check, so only the part that could be sent has to be printable.
            CutTo(&text, 60);
            if (!IsPrintableAscii(text)) {
                text.Set("ScraggedMemA");
            }
            text.Trim();
            value.Set("err_");
            value.Append(&text);
            break;
    }
    // The prefix can bring the value back over the limit: 60 characters of text and the four of
    // "err_" make 64, of which 60 are kept.
    CutTo(&value, 60);
    return IsPrintableAscii(value) ? value : QvString("ScraggedMemB");
}

// Like DoneFileConsistency, takes a missing file as "clean", but allows 100 characters and a
// narrower character set. Dots become underscores, and the first other character that is not a
// letter, a digit or an underscore ends the value.
QvString ClusterConsistency() {
    QvString text;
    QvString value("clean");
    switch (ReadReportsFile("qvstat_cluster_plus_inconsist.txt", &text)) {
        case FileState::kMissing:
            break;
        case FileState::kUnreadable:
            value.Set("err_could_not_read_clusreportfile");
            break;
        case FileState::kRead:
            text.Trim();
            value.Set("err_");
            value.Append(&text);
            break;
    }
    CutTo(&value, 100);
    for (int32_t i = 0; i < value.GetLength(); ++i) {
        const char c = value.GetCharAt(i);
        if (c == '.') {
            value.SetCharAt(i, '_');
        } else if (!IsAlphanumeric(c) && c != '_') {
            if (i <= 1) {
                return QvString("err_unknown_z");
            }
            CutTo(&value, i - 1);
            break;
        }
    }
    return value;
}

// Puts a one-letter class before the text found: "n_" for nothing, "y_" for a text of 18
// characters and "e_" for one of any other length.
QvString Fossil() {
    QvString text;
    My_Qvuplink_HuntForFossil(&text);
    // An overlong text is dropped entirely and is then reported as "n_none", as if nothing had
    // been found.
    if (text.GetLength() > 50) {
        text.Clear();
    }
    // One unprintable byte is enough to have all punctuation and blanks replaced too. A fully
    // printable text is left alone and may keep quotes or "&", which is why the caller escapes
    // this attribute.
    if (!IsPrintableAscii(text)) {
        for (int32_t i = 0; i < text.GetLength(); ++i) {
            const char c = text.GetCharAt(i);
            if (!IsAlphanumeric(c) && c != '_') {
                text.SetCharAt(i, '_');
            }
        }
    }
    QvString value;
    if (text.IsEmpty() || text.EqualsNoCase("none")) {
        value.Set("n_none");
    } else {
        value.Set(text.GetLength() == 18 ? "y_" : "e_");
        value.Append(&text);
    }
    return value;
}

// Sends the stored offset in milliseconds as it was read, with a verdict in front. A file that is
// missing or cannot be read counts as an offset of 0 and gives "ok_0".
QvString ClockOffset() {
    const QvString text = TrimmedOr("qvstat_timeoffsetmillis.txt", "0", "0");
    // The division drops the fraction, so the limit is in effect just under 27 hours. An offset of
    // 97,199,999 ms gives 26 and is "ok_", while 97,200,000 gives 27 and is "bad_".
    const int64_t hours = text.ToInt64(0) / 3600000;
    QvString value(hours >= -26 && hours <= 26 ? "ok_" : "bad_");
    value.Append(&text);
    return value;
}

int64_t DefconLevel() {
    int level = 0;
    QvVolumeInfoList volumes;
    // The level is only looked at after a successful read. A failed read and a level outside 0 to
    // 5 are both sent as 0, so a 0 in the report does not prove that the level was read.
    if (!QvUiUtil::QvVolDefcon_CacheForFiveMinutes_ReadQvDefconXmlFile(&level, &volumes) ||
        level < 0 || level > 5) {
        return 0;
    }
    return level;
}

// The number of digits goes in front, as in "d1_9" and "d2_12". This way the values also sort
// correctly as text, where a plain "12" would come before "9".
QvString DaysSinceReboot() {
    QvString days;
    days.SetInt64(QvSystem::NumDaysSinceComputerHasBeenRebooted());
    QvString value;
    value.Format("d%d_%s", days.GetLength(), days.GetCStr());
    return value;
}

// The file is opened afresh for each attribute, and the substitute stands both for an unusable
// file and for an absent attribute.
QvString HostInfoAttribute(const char* name, const char* missing) {
    QvString value;
    if (!QvFile::GetUniqueStrAttrFromXmlFile(ReportsDirFilePath("qvdc_synchostinfo.xml").GetCStr(),
                                             name, &value)) {
        value.Set(missing);
    }
    return value;
}

QvString PodMemberOfHostInfo() {
    const QvString url = HostInfoAttribute("qv_upload_url", "no_qv_upload_url_found");
    // The two characters wanted are at index 13 and 14, so the address needs at least 15. The
    // substitute "no_qv_upload_url_found" is longer than that and therefore passes the test too.
    return url.GetLength() < 15 ? QvString("xx") : url.Substring(13, 2);
}

// The last line of a self-heal list: missing gives M, too short T.
QvString LastLineOf(const char* name, const char* missing, const char* tooShort) {
    QvBestEffort(QvFile::MakeSureDirectoryExists(InstallerDirInfoLookup(kQvDirReports)),
                 "a write into it says when it is missing");
    QvString text;
    QvString value;
    switch (ReadReportsFile(name, &text)) {
        case FileState::kMissing:
            value.Set(missing);
            break;
        case FileState::kUnreadable:
            value.Set("err_reading_report");
            break;
        case FileState::kRead: {
            // Trimmed before the search, as a line feed at the end of the file would otherwise
            // make the last line empty.
            text.Trim();
            if (text.GetLength() > 4) {
                const int32_t lineFeed = text.FindCharReverse(text.GetLength() - 1, '\n');
                value = text.Substring(lineFeed + 1, text.GetLength());
            } else {
                value.Set(tooShort);
            }
            break;
        }
    }
    value.Trim();
    // Turns the line into a single word, so a date and time separated by a blank stay together in
    // the report.
    value.ReplaceAll(0, " ", "_");
    return value;
}

int64_t MeasuredUploadKbits() {
    WeShouldMeasureUnthrottledUploadPerf();
    // The first figure is preferred as soon as it is at least 1. Otherwise the second is sent
    // whatever it holds, a 0 included.
    return global_perfKbitsPerSecLarger1MB >= 1 ? global_perfKbitsPerSecLarger1MB
                                                : global_perfKbitsPerSecSmaller1MB;
}

// Has a lasting effect: the count it settles on stays in the global that the engine uses. The
// settings are consulted only while no count of at least 1 is set, so a count already in use is
// not reset by a report.
int64_t UploadWorkerCount() {
    if (global_numThreadsWeAreUsingToSend < 1) {
        SetUploadWorkerCountFromSettings("DoFetchClientVersionXml");
    }
    // Clamped even after the settings were applied, so the result lies between 1 and the maximum
    // whatever they held.
    global_numThreadsWeAreUsingToSend =
        global_numThreadsWeAreUsingToSend < 1 ? 1
        : global_numThreadsWeAreUsingToSend > QV_MAX_NUMBER_QXUPLINK_THREADS
            ? QV_MAX_NUMBER_QXUPLINK_THREADS
            : global_numThreadsWeAreUsingToSend;
    return global_numThreadsWeAreUsingToSend;
}

QvString WardenVersion() {
    QvString text = TrimmedOr("qvwarden_version.txt", "", "");
    return text.GetLength() < 5 ? QvString("1.0.0.0") : text;
}

QvString LastFileUploaded() {
    const int64_t millis = GmtMillisLastFileOrChunkWasPushedToDatacenter();
    QvString text("never");
    // Zero and negative times mean that no upload is known; they are not turned into a date.
    if (millis > 0) {
        GmtMillisToDateTimeStr(&text, millis);
    }
    return text;
}

// The mere presence of this file signals a problem, so only a missing file gives "no_issue". The
// text is neither trimmed nor filtered, and the caller escapes it.
QvString VolumeIdProblem() {
    QvString text;
    switch (ReadReportsFile("qvflag_problem_qvvolumeids_a.txt", &text)) {
        case FileState::kMissing:
            return QvString("no_issue");
        case FileState::kUnreadable:
            return QvString("?");
        case FileState::kRead:
            break;
    }
    // An empty file still says that there is a problem, so it must not be sent as an empty value.
    return text.IsEmpty() ? QvString("?") : text;
}

}  // namespace

// Accepts the default or 6 to 10 digits that start with "20". "20240131" passes, "2024-01-31"
// becomes "err_qvfdup_not_all_digits" and an empty file "err_qvfdup_not_valid_date".
void QvReportDateFileRuleA(const QvString* fileText, QvString* value) {
    constexpr char kDefault[] = "no_qvfdup";
    value->Set(fileText != nullptr ? fileText->GetCStr() : kDefault);
    value->Trim();
    if (value->GetLength() > 10) {
        value->Set("err_qvfdup");
    } else if (!value->Equals(kDefault)) {
        if (!value->StartsWith("20")) {
            value->Set("err_qvfdup_not_valid_date");
        } else if (!AllDigits(*value)) {
            value->Set("err_qvfdup_not_all_digits");
        }
    }
    // Comes last, so it only meets short texts that passed the other tests: "2024" starts with
    // "20", is all digits and ends up here. The default and the error words are longer than six
    // characters and are not touched.
    if (value->GetLength() < 6) {
        value->Set("err_qvfdup_too_short");
    }
}

// Stricter than rule A: apart from the default, only eight digits starting with "20" are kept. The
// error words carry the stem, so for "ref_expunged_chunks" the text "2024" gives
// "err_ref_expunged_chunks_too_short".
void QvReportDateFileRuleB(const QvString* fileText, const char* stem, QvString* value) {
    QvString standard("no_");
    standard.Append(stem);
    value->Set(fileText != nullptr ? fileText : &standard);
    value->Trim();
    // Has to come before the length tests. A default such as "no_ref_expunged_chunks" has 22
    // characters and would otherwise be reported as an error.
    if (value->Equals(&standard)) {
        return;
    }
    if (value->GetLength() >= 9) {
        value->Format("err_%s", stem);
    } else if (value->GetLength() < 8) {
        value->Format("err_%s_too_short", stem);
    } else if (!value->StartsWith("20")) {
        value->Format("err_%s_not_valid_date", stem);
    } else if (!AllDigits(*value)) {
        value->Format("err_%s_not_all_digits", stem);
    }
}

// Puts a class in front of the exact byte count. Below 900 MiB the classes go by whole MiB, so
// 60,000,000 bytes are 57 MiB and give "s2_60000000".
void QvReportFileIdsSizeClass(int64_t bytes, QvString* value) {
    const int64_t m = bytes / kMiB;
    // Stays in force when no band below matches, that is from 18,432,000,000 bytes upwards.
    const char* size = "sK_";
    if (m < 25) {
        size = "s0_";
    } else if (m < 50) {
        size = "s1_";
    } else if (m < 100) {
        size = "s2_";
    } else if (m < 150) {
        size = "s3_";
    } else if (m < 200) {
        size = "s4_";
    } else if (m < 300) {
        size = "s5_";
    } else if (m < 500) {
        size = "s6_";
    } else if (m < 900 || bytes < 974000000LL) {
        // This class reaches past 900 MiB, up to 974,000,000 bytes. A size of 950,000,000 is 905
        // MiB and is still "s7_"; from 974,000,000 on the table decides, starting with "s9_".
        size = "s7_";
    } else {
        const struct {
            int64_t below;
            const char* name;
        } bands[] = {
            {1024000000LL, "s9_"},  {2048000000LL, "sA_"},  {3072000000LL, "sB_"},
            {4096000000LL, "sC_"},  {5120000000LL, "sD_"},  {6144000000LL, "sE_"},
            {7168000000LL, "sF_"},  {8192000000LL, "sG_"},  {12288000000LL, "sH_"},
            {15360000000LL, "sI_"}, {18432000000LL, "sJ_"},
        };
        // The first bound above the size wins, so the table must stay in ascending order.
        for (const auto& band : bands) {
            if (bytes < band.below) {
                size = band.name;
                break;
            }
        }
    }
    value->Format("%s%lld", size, static_cast<long long>(bytes));
}

// A negative saving counts as 0. The class goes by whole GiB and, below 2 GiB, by whole MiB.
void QvReportCompressionSavingsClass(int64_t savedBytes, QvString* value) {
    int64_t s = savedBytes < 0 ? 0 : savedBytes;
    int64_t m = s / kMiB;
    int64_t g = m / 1024;
    // More than 100,000 GiB is taken as not credible, and the byte count is cleared along with the
    // class, which gives "mbs0s_0".
    if (g > 100000) {
        s = m = g = 0;
    }
    // The tests run from the largest class down, and each bound must be exceeded. Exactly 1 GiB
    // has g equal to 1 and falls through to "mbs100s_", while 2 GiB is the first size in "gbs1s_".
    const char* size = g > 1000  ? "gbs1000s_"
                       : g > 100 ? "gbs100s_"
                       : g > 10  ? "gbs10s_"
                       : g > 1   ? "gbs1s_"
                       : m > 100 ? "mbs100s_"
                       : m > 10  ? "mbs10s_"
                       : m > 1   ? "mbs1s_"
                                 : "mbs0s_";
    value->Format("%s%lld", size, static_cast<long long>(s));
}

void AppendFirstBackupEndGmtMillis(QvString* report) {
    QvString text;
    if (ReadReportsFile("qvstat_endfirstbackupmillis.txt", &text) == FileState::kRead) {
        text.Trim();
    }
    // Only the length is tested, not whether the characters are digits. The bare value is
    // appended, so a caller that wants an attribute writes the name and the quotes itself.
    report->Append(text.GetLength() == 13 ? text.GetCStr() : "0");
}

void AppendClientVersionReportAttributes(QvString* report, bool* upgradeActionsSent,
                                         int64_t* reportTime) {
    const QvInfoSettingsRecord& settings = QvInfoManager::GetSettings();
    // Scratch text for many of the calls below. Each result has to be appended before the next
    // call reuses it.
    QvString value;

    AppendAttribute(report, "qvduplicates_size",
                    QvFile::GetFileSizeInBytes(ReportsDirFilePath("qvduplicates.dat").GetCStr()));
    AppendEscapedAttribute(report, "backupsummary", BackupSummary().GetCStr());
    QvString extensions;
    QvString sizes;
    // Three ranges that follow on from each other, at 1, 4 and 8 GiB, report extensions. The two
    // calls after them cover wider ranges and report only the sizes, so the ranges overlap on
    // purpose.
    GetBigFileExtensions(&extensions, &sizes, kGiB, 4 * kGiB);
    AppendEscapedAttribute(report, "bigfiles1to4", extensions.GetCStr());
    GetBigFileExtensions(&extensions, &sizes, 4 * kGiB, 8 * kGiB);
    AppendEscapedAttribute(report, "bigfiles4to8", extensions.GetCStr());
    GetBigFileExtensions(&extensions, &sizes, 8 * kGiB, kTiB);
    AppendEscapedAttribute(report, "bigfiles8plus", extensions.GetCStr());
    GetBigFileExtensions(&extensions, &sizes, kGiB, kTiB);
    AppendEscapedAttribute(report, "bigfiles1plusSizes", sizes.GetCStr());
    GetBigFileExtensions(&extensions, &sizes, 9 * kGiB, kTiB);
    AppendEscapedAttribute(report, "bigfiles9plusSizes", sizes.GetCStr());
    AppendAttribute(report, "bprogs", ShortProgramReport("qvstat_progs.txt", "no_none"));
    AppendAttribute(report, "blocked_network", BlockedNetwork());
    QvUiUtil::GetQvWardenReadProblemState(&value);
    AppendAttribute(report, "qvwarden_read_prob", value);
    QvString geolocation = TrimmedOr("qvgeo_in_backupstate_extras.dat", "none", "none");
    // Six characters or more count as a stored location, which the four of the substitute "none"
    // do not reach.
    AppendAttribute(report, "qvgeo",
                    geolocation.GetLength() >= 6 ? "in_qvbackup_state_extras" : "none");
    AppendAttribute(report, "qvgeoloc", geolocation.Substring(0, 65));
    // Tested on the whole text and not on the 65 characters sent above. Everything without this
    // ending is reported as enabled, a missing file included.
    AppendAttribute(report, "qvgeoloc_status",
                    geolocation.EndsWith("_withheld") ? "win_disabled" : "win_enabled");
    AppendAttribute(report, "ipaddr_local", LocalIpAddress());
    DoIHaveLineVers4QvDoneLines(&value, QvDoneFilesLock::kNotHeld);
    AppendAttribute(report, "qvdone_line_vers_4", value);
    AppendAttribute(report, "history_rollback", RollbackHistory());
    QvUiUtil::GetStatsPortal_z_bytes_summary(&value);
    AppendAttribute(report, "history_z_numbytes", value);
    AppendAttribute(report, "history_z_err", ZlinesPurgeError());
    QvUiUtil::GetCorrect_ibs_code(&value);
    AppendAttribute(report, "ibs_code", value);
    AppendAttribute(report, "uilang", InterfaceLanguage());
    QvString worst;
    QvString recent;
    QvString all;
    GetStatsPortal_UploadSuccessStrings(&worst, &recent, &all);
    AppendAttribute(report, "uploadreport_worst", worst);
    AppendAttribute(report, "uploadreport_recent", recent);
    AppendAttribute(report, "uploadreport_all", all);
    AppendAttribute(report, "backupsched", BackupScheduleName());
    AppendAttribute(report, "warn_after", settings.numDaysWarnIfNoBackup);
    // Name and quotes are written by hand here because the function called next appends only the
    // value.
    report->Append(" gmt_firstbackupend=\"");
    AppendFirstBackupEndGmtMillis(report);
    report->AppendChar('"');
    QvString groupId;
    QvString groupNameHex;
    bool familyPlan = false;
    GroupFacts(&groupId, &groupNameHex, &familyPlan);
    AppendAttribute(report, "group_id", groupId);
    AppendAttribute(report, "group_name_hex", groupNameHex);
    AppendAttribute(report, "family_plan", familyPlan ? "true" : "false");
    QvString fileIds(InstallerDirInfoLookup(kQvDirBackup));
    fileIds.Append("qvfileids.dat");
    QvReportFileIdsSizeClass(QvFile::GetFileSizeInBytes(fileIds.GetCStr()), &value);
    AppendAttribute(report, "size_qvfileids", value);
    int64_t saved = 0;
    // A figure of the report only: one that could not be read is sent as 0
    // and nothing is written from it.
    static_cast<void>(ReadCompressionSavedBytesReport(&saved));
    QvReportCompressionSavingsClass(saved, &value);
    AppendAttribute(report, "compress_saves", value);
    AppendAttribute(report, "size_fileids_is64bit",
                    ShortProgramReport("qvtrack_qvuplink64.txt", "err_no_report"));
    AppendAttribute(report, "size_ram_gb", RamGigabytes());
    AppendAttribute(report, "sig_verify", SignatureOfOwnProgram());
    QvUiUtil::GetInstallHistorySummary(&value);
    AppendAttribute(report, "silent_install", value);
    AppendAttribute(report, "last_qvfileid", LastAssignedFileId());
    QvString text;
    // A null pointer selects the default of rule A, so a missing and an unreadable file look the
    // same in the report.
    QvReportDateFileRuleA(
        ReadReportsFile("qvstat_last_qvfileid_dupfound.txt", &text) == FileState::kRead ? &text
                                                                                         : nullptr,
        &value);
    AppendAttribute(report, "last_qvfileid_dupfound", value);
    AppendAttribute(report, "last_qvfileid_qvdone_dupfound",
                    DateFileB("qvstat_last_qvfileid_qvdone_dupfound.txt", "qvfdup_qvdone"));
    AppendAttribute(report, "last_ref_expunged_chunks",
                    DateFileB("qvstat_last_ref_expunged_chunks.txt", "ref_expunged_chunks"));
    AppendAttribute(report, "last_diff_expired_count", ExpiredCount());
    AppendAttribute(report, "last_qvcf_mem_diff_found",
                    DateFileB("qvstat_last_qvcf_mem_diff_found.txt", "qvcf_diff_qvdone"));
    AppendAttribute(report, "last_qv_todo_err", TodoError());
    AppendAttribute(report, "last_qv_done_consistent", DoneFileConsistency());
    AppendAttribute(report, "cluster_plus_consistent", ClusterConsistency());
    AppendEscapedAttribute(report, "fossil", Fossil().GetCStr());
    AppendAttribute(report, "proc64bit", QvSystem::Is64BitBuild() ? "t" : "f");
    AppendAttribute(report, "dc_millisoffset", ClockOffset());
    AppendAttribute(report, "defcon_vol", DefconLevel());
    AppendAttribute(report, "days_since_reboot", DaysSinceReboot());
    AppendAttribute(report, "qvstorageid", HostInfoAttribute("qvstorageid", "xxxxxxx"));
    AppendAttribute(report, "qv_cvt", HostInfoAttribute("qv_cvt", "no_cvt_found"));
    AppendAttribute(report, "qv_cvt_podmember", PodMemberOfHostInfo());
    AppendAttribute(report, "programid", HostInfoAttribute("programid", "none"));
    // Only whether a private key is set goes into the report, not the key.
    AppendAttribute(report, "privencryptkey",
                    QvUiUtil::GetIfUserHasPrivateEncryptionKey() ? "t" : "f");
    AppendAttribute(report, "lastselfheal_safety_frozen_fix",
                    LastLineOf("qvlist_qvdone_safety_fix.txt", "no_none", "no_never"));
    AppendAttribute(report, "lastselfheal_verify",
                    LastLineOf("qvlist_qvdone_retransmit.txt", "never", "never"));
    AppendAttribute(report, "last_bloat", LastLineOf("qvlist_qvdone_bloat.txt", "never", "never"));
    AppendAttribute(report, "lastselfheal_delete",
                    LastLineOf("qvlist_qvdone_delete.txt", "never", "never"));
    AppendAttribute(report, "lastselfheal_remove_qvfileid",
                    LastLineOf("qvlist_qvdone_remove_fileids.txt", "never", "never"));
    AppendAttribute(report, "lastselfheal_age_vol", LastLineOf("qv_aged_last.txt", "never", "never"));
    AppendAttribute(report, "speedtest",
                    TrimmedOr("qvperf_lastspeedtest.txt", "none", "err_reading_speed"));
    AppendAttribute(report, "speedtest_kbits", MeasuredUploadKbits());
    // The attribute holds a word under automatic throttling and a number otherwise, so a reader
    // must accept both.
    if (settings.netAutoThrottle) {
        AppendAttribute(report, "speedthrottle", "auto_throttle");
    } else {
        AppendAttribute(report, "speedthrottle", QvInfoManager::GetNetThrottle());
    }
    AppendAttribute(report, "speedthrottle_recommend", autoThrottleValue);
    AppendAttribute(report, "speed_num_threads", UploadWorkerCount());
    AppendAttribute(report, "speed_num_thr_before_tweak", global_numThreads_beforeAutoThrottleTweak);
    AppendAttribute(report, "version_qvwarden", WardenVersion());
    AppendAttribute(report, "backup_stage",
                    QvUiUtil::IsInInitialBackupState() ? "initial_backup" : "steady_state");
    QvString drives;
    QvString abuse;
    QvUiUtil::GetPerVolumeBackedUpSummary(&drives, &abuse);
    AppendAttribute(report, "drives", drives);
    AppendAttribute(report, "drive_abuse", abuse);
    AppendAttribute(report, "last_file_uploaded_gmt", LastFileUploaded());
    QvUiUtil::GetCurrentRotatingHostId(&value);
    AppendAttribute(report, "rotating_host_id", value);
    AppendEscapedAttribute(report, "qvvolumeid_prob", VolumeIdProblem().GetCStr());
    QvUiUtil::GetClusterNum(&value);
    // The conversion to a number below means that the text of the file itself does not reach the
    // report.
    AppendAttribute(report, "cluster_num", value);
    AppendAttribute(report, "qvmax_verifymounts",
                    TrimmedOr("qvstat_max_verify_mounts.txt", "0", "0").ToInt64(0));
    AppendAttribute(report, "arch", "unknown");
    AppendAttribute(report, "istranslated", "false");
    QvUiUtil::GetQvUiTechString(&value);
    AppendAttribute(report, "ui_t", value);

    QvUpsellHistory upsell;
    // The history is brought up to date first, so that the report taken next reflects it.
    upsell.PeriodicUpdate();
    int64_t takenAt = 0;
    const std::string upgradeActions = upsell.GetStatsPortalReport(takenAt);
    // Both results are optional and are set even when there are no actions; the time is then still
    // the one the report call left in takenAt.
    if (upgradeActionsSent != nullptr) {
        *upgradeActionsSent = !upgradeActions.empty();
    }
    if (reportTime != nullptr) {
        *reportTime = takenAt;
    }
    // The one attribute that may be absent: with nothing to report it is left out rather than sent
    // empty, and upgradeActionsSent tells the caller which of the two happened.
    if (!upgradeActions.empty()) {
        AppendEscapedAttribute(report, "upgrade_actions", upgradeActions.c_str());
    }
}
