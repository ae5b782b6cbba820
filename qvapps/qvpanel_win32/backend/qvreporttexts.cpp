// Report texts for the control panel's text boxes: the skipped files, the
// files still to back up, the last completed backup, and the file-type
// totals of the file list creator's statistics.
#include <cstdlib>
#include <cstring>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "state/qvinstallerdirs.h"
#include "state/qvinterfacetexts.h"
#include "state/qvuilocaletexts.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"

namespace {

// Builds the texts and numbers the panel shows from report files that may be missing, unreadable
// or very large. The two list reports are read whole, cut at a cap and given a closing mark; the
// last backup's time is worded by whether it fell on today's local date. The statistics go through
// three layers: Counter reads one attribute, GetFileStatsValue adds pairs of them under combined
// names, and the totals method turns the results into megabytes. Output pointers are checked for
// null before anything is written.
constexpr int32_t kSkippedReportCap = 1048576;
// A header line ("# SkippedFilesReportStarted: 2014-05-06 14:41:14") and 26.
constexpr int32_t kSkippedReportWithoutEntries = 74;
// Every failed attempt is followed by a pause, the last one too, so a report that stays unreadable
// holds the caller for at least 10 * 200 ms, two seconds.
constexpr int kSkippedReportReadAttempts = 10;
constexpr int64_t kSkippedReportRetryMillis = 200;
constexpr int32_t kRemainingListCap = 256000;
constexpr int64_t kBytesPerMegabyte = 1024 * 1024;

constexpr char kSkippedCutMark[] = "\r\n... more ...\r\n";
constexpr char kRemainingCutMark[] = "\r\n...MORE_FILES...\r\n";

// The file's bytes into text; false when it cannot be read.
bool ReadWhole(const QvString& path, QvString* text) {
    int32_t count = 0;
    char* bytes = QvFile::ReadFileIntoBuf(path.GetCStr(), &count);
    if (bytes == nullptr) {
        return false;
    }
    // The text must have its own copy before the buffer, which belongs to this function, is freed
    // on the next line.
    text->Set(bytes, count);
    free(bytes);
    return true;
}

QvString FileStatsPath() {
    QvString path;
    QvFile::GetQvDataDir(&path);
    // Appended without a separator, so the data folder's path has to end in one.
    path.Append("qvscanners\\filestats.xml");
    return path;
}

// A missing file and a missing attribute both give 0, so callers cannot tell them from a counter
// that really is 0.
int64_t Counter(const QvString& path, const char* name) {
    QvString value;
    if (!QvFile::GetUniqueStrAttrFromXmlFile(path.GetCStr(), name, &value)) {
        return 0;
    }
    return value.ToInt64(0);
}

}  // namespace

void QvUiUtil::GetSkippedFilesReportText(QvString* text) {
    if (text == nullptr) {
        return;
    }
    text->Clear();
    text->EnsureCapacity(kSkippedReportCap + 11);
    const QvString path = ReportsDirFilePath("qvlist_skipped_files.txt");
    // A report that is there but cannot be read is no report without
    // entries: the user is told it could not be read, never that all is well.
    QvReadOutcome read = QvReadOutcome::kMissing;
    for (int attempt = 1; attempt <= kSkippedReportReadAttempts; ++attempt) {
        read = QvReadWholeFile(path.GetCStr(), text);
        // Only an unreadable report is tried again; a missing one ends the loop at once and goes
        // on as an empty text.
        if (read != QvReadOutcome::kUnreadable) {
            break;
        }
        QvSleep(kSkippedReportRetryMillis);
    }
    // Has to return before the length checks below, which would take a short or empty text for a
    // report without issues.
    if (read == QvReadOutcome::kUnreadable) {
        QvString notRead;
        GetUtf8InterfaceText("IssuesTab_CouldNotReadIssues", &notRead);
        text->Set("\r\n");
        text->Append(notRead.GetCStr());
        text->Append("\r\n");
        return;
    }
    if (text->GetLength() <= 1) {
        text->Clear();  // a report of a byte or none holds no entry
    }
    // A report of exactly the cap stays whole. Of 2,000,000 bytes the last 951,424 go, wherever in
    // a line that falls, and the mark is added on top of the cap.
    if (text->GetLength() > kSkippedReportCap) {
        text->Erase(kSkippedReportCap, text->GetLength() - kSkippedReportCap);
        text->Append(kSkippedCutMark);
    } else if (text->GetLength() < kSkippedReportWithoutEntries) {
        // "No Issues Found." in the interface language, on a line of its own.
        QvString noIssues;
        GetUtf8InterfaceText("IssuesTab_NoIssuesFound", &noIssues);
        // Added after what is there: a report of only its 50-byte header keeps it, followed by an
        // empty line and the message.
        text->Append("\r\n");
        text->Append(noIssues.GetCStr());
        text->Append("\r\n");
    }
}

void QvUiUtil::GetFilesRemainingReportText(QvString* text) {
    if (text == nullptr) {
        return;
    }
    text->Clear();
    // A list that cannot be read leaves the text empty, and one of up to 256,000 bytes is returned
    // unchanged.
    if (!ReadWhole(ReportsDirFilePath("qvlist_filesremaining.txt"), text) ||
        text->GetLength() <= kRemainingListCap) {
        return;
    }
    text->Erase(kRemainingListCap, text->GetLength() - kRemainingListCap);
    // Back to the end of the last whole line; without any line feed the cut
    // text stays as it is.
    const int32_t lastLineFeed = text->FindCharReverse(text->GetLength() - 1, '\n');
    if (lastLineFeed >= 0) {
        // With the last line feed at index 255,950 of 256,000 bytes, the 49 bytes after it are
        // erased and the line feed stays.
        text->Erase(lastLineFeed + 1, text->GetLength() - lastLineFeed - 1);
    }
    text->Append(kRemainingCutMark);
}

void QvUiUtil::GetLastBackupCompletedText(QvString* text) {
    if (text == nullptr) {
        return;
    }
    text->Clear();
    // Must come before the global path below is used.
    InitGlobalStatePaths();
    QvString completed;
    if (!QvFile::GetUniqueStrAttrFromXmlFile(global_qvstat_lastbackupcompletedXml.GetCStr(),
                                             "localdatetime", &completed)) {
        return;
    }
    QvString now;
    GetLocalDateTimeStr(&now);
    // The first eight characters are the date: "20240229093015" counts as today while the local
    // time starts with "20240229".
    if (!now.StartsWith(completed.Substring(0, 8).GetCStr())) {
        FormatLocalizedDateTime(completed.GetCStr(), text);
        return;
    }
    GetUtf8InterfaceText("OverviewTab_LastBackupTodayFormatStr", text);
    QvString time;
    // Characters 8 to 11 are hour and minute, "0930" in the example. The formatter appends to its
    // target, so time has to start empty.
    FormatTimeOfDayForUserLocale(completed.Substring(8, 4).GetCStr(), &time);
    text->ReplaceFirst(0, "%TIME%", time.GetCStr());
}

// The four combined names are not attributes of the file but sums of two that are. Any other name
// is read as it stands, and a null name gives 0.
void QvUiUtil::GetFileStatsValue(const char* name, int64_t* value) {
    if (value == nullptr) {
        return;
    }
    const QvString path = FileStatsPath();
    const struct {
        const char* name;
        const char* first;
        const char* second;
    } sums[] = {
        {"presentations_and_spreadsheets_tot_bytes", "spreadsheetstotbytes",
         "presentationstotbytes"},
        {"email_and_other_tot_bytes", "emailtotbytes", "othertotbytes"},
        {"presentations_and_spreadsheets_num", "spreadsheetsnum", "presentationsnum"},
        {"email_and_other_num", "emailnum", "othernum"},
    };
    for (const auto& sum : sums) {
        if (name != nullptr && strcmp(name, sum.name) == 0) {
            *value = Counter(path, sum.first) + Counter(path, sum.second);
            return;
        }
    }
    *value = name != nullptr ? Counter(path, name) : 0;
}

void QvUiUtil::GetFileTypeTotalsFromFileStats(int32_t* total, int32_t* browserFavorites,
                                              int32_t* documents, int32_t* financial,
                                              int32_t* presentationsAndSpreadsheets,
                                              int32_t* pictures, int32_t* music, int32_t* video,
                                              int32_t* archives, int32_t* emailAndOther,
                                              int32_t* largest) {
    const struct {
        const char* counter;
        int32_t* megabytes;
    } categories[] = {
        {"browserfavoritestotbytes", browserFavorites},
        {"docstotbytes", documents},
        {"financialtotbytes", financial},
        {"presentations_and_spreadsheets_tot_bytes", presentationsAndSpreadsheets},
        {"picttotbytes", pictures},
        {"musictotbytes", music},
        {"videototbytes", video},
        {"zipstotbytes", archives},
        {"email_and_other_tot_bytes", emailAndOther},
    };
    if (total == nullptr || largest == nullptr) {
        return;
    }
    // All pointers are checked before the first write, so one null leaves every output as it was.
    for (const auto& category : categories) {
        if (category.megabytes == nullptr) {
            return;
        }
    }
    *total = 0;
    *largest = 0;
    for (const auto& category : categories) {
        int64_t bytes = 0;
        // Combined categories are added up in bytes before the division, so two halves of a
        // megabyte make 1 and not 2.
        GetFileStatsValue(category.counter, &bytes);
        int64_t megabytes = bytes / kBytesPerMegabyte;
        // Megabytes are rounded down, but a category with at least one byte shows 1, so it does
        // not look empty. The total adds these rounded figures and can differ from the rounded sum
        // of the bytes.
        if (bytes >= 1 && megabytes == 0) {
            megabytes = 1;
        }
        *category.megabytes = static_cast<int32_t>(megabytes);
        *total += *category.megabytes;
        // Keeps the largest amount, not which category it belongs to.
        if (*category.megabytes > *largest) {
            *largest = *category.megabytes;
        }
    }
}
