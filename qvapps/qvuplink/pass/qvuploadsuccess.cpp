/*
 * Folds the four upload counters into a per-day XML history and turns that history into short
 * report strings. Both sides take the path from HistoryPath, read through ReadWithRetries, cut the
 * text into day elements and check dates with ReadDayDate. The update edits the elements as text,
 * drops far days and replaces the file through WriteHistory. The counters go back to 0 only after
 * that, so a failed fold leaves them for the next call. The report side leaves the history file as
 * it is, even when it is damaged.
 */
#include "pass/qvuploadsuccess.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "pass/qvrunguards.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

int64_t statSuccess = 0;
int64_t statFailcvtTooBusy = 0;
int64_t statFailcvtNoRoom = 0;
int64_t statFailUnknown = 0;

namespace {

constexpr char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<upload_success_history>\n";
constexpr char kTail[] = "</upload_success_history>\n";
constexpr char kDayTag[] = "one_upload_success_stat";
constexpr char kDateName[] = "date_gmt";
// Reading, writing and moving each have their own 12 attempts, and each failure is followed by a
// pause, the last one too: a step that keeps failing sleeps 12 * 50 = 600 ms before it gives up.
constexpr int kAttempts = 12;
constexpr int64_t kPauseMillis = 50;
constexpr int64_t kDaysKept = 60;
constexpr int kShortestDay = 10;
constexpr int kDateLength = 8;
// These two answers carry no date and no "_r" count, unlike the strings of
// FormatUploadSuccessReportString. Their letters x and z lie outside the grades 0 to 9 and a to j,
// so they cannot be taken for a graded day.
constexpr char kNoHistory[] = "px_s0_b0_f0";
constexpr char kDamagedHistory[] = "pz_s0_b0_f0";

// The four counts of a day, in the order of its attributes.
constexpr const char* kCountNames[] = {"num_upload_success", "num_upload_fail_CvtTooBusy",
                                       "num_upload_fail_CvtNoRoom",
                                       "num_upload_fail_UnknownReason"};

void HistoryPath(QvString* path) {
    QvFile::GetQvDataDir(path);
    path->Append("qvreports");
    QvBestEffort(QvFile::MakeSureDirectoryExists(path->GetCStr()),
                 "a write into it says when it is missing");
    path->Append("\\qvstat_upload_success.xml");
}

// The date must stay the first attribute: the update sorts whole elements in byte order, which is
// date order only while the text before the date is the same in each. The LF is left to the
// caller.
void DayElement(const QvString& date, const int64_t (&counts)[4], QvString* element) {
    element->Format("<%s %s=\"%s\"", kDayTag, kDateName, date.GetCStr());
    for (int i = 0; i < 4; ++i) {
        element->AppendFormat(" %s=\"%lld\"", kCountNames[i], static_cast<long long>(counts[i]));
    }
    element->Append(" />");
}

// The history whole into text, its read tried again while the file is there
// but could not be read: kMissing only when nothing is at the path.
QvReadOutcome ReadWithRetries(const QvString& path, QvString* text) {
    QvReadOutcome read = QvReadOutcome::kUnreadable;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        read = QvReadWholeFile(path.GetCStr(), text);
        // Both a whole read and a missing file are final answers. Only an unreadable file is tried
        // again, so a first run does not wait here.
        if (read != QvReadOutcome::kUnreadable) {
            return read;
        }
        QvSleep(kPauseMillis);
    }
    return read;
}

// Writes text through the ".tmp" twin and moves it over path, each step in
// up to 12 attempts 50 ms apart. Logs the given messages on failure; a
// failed move also deletes the history itself.
bool WriteHistory(const QvString& path, const QvString& text, const char* writeFailure,
                  const char* moveFailure) {
    // The history itself is not touched until the move, so a write that fails costs only the
    // temporary and leaves the earlier days in place.
    QvString temporary(&path);
    temporary.Append(".tmp");
    bool written = false;
    for (int attempt = 0; attempt < kAttempts && !written; ++attempt) {
        written = QvFile::WriteQvStringToFile(temporary.GetCStr(), &text);
        if (!written) {
            QvSleep(kPauseMillis);
        }
    }
    if (!written) {
        // The messages are used as format strings: the first %s takes the temporary path, a second
        // one the history path. A message must not ask for more than these two.
        QvLogPrintf(writeFailure, temporary.GetCStr(), path.GetCStr());
        QvBestEffort(QvFile::DeleteFile(&temporary), "clean-up of our temporary");
        return false;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (QvFile::AtomicMove(&temporary, &path)) {
            return true;
        }
        QvSleep(kPauseMillis);
    }
    QvLogPrintf(moveFailure, temporary.GetCStr(), path.GetCStr());
    QvBestEffort(QvFile::DeleteFile(&temporary), "clean-up of our temporary");
    // The next fold then finds nothing at the path and starts a new history from the counters,
    // which the caller keeps on failure. The earlier days are lost.
    QvBestEffort(QvFile::DeleteFile(&path), "a report; it is rebuilt when unreadable");
    return false;
}

void ZeroCounters() {
    statSuccess = 0;
    statFailcvtTooBusy = 0;
    statFailcvtNoRoom = 0;
    statFailUnknown = 0;
}

// Adds the counters to the day element's four values in place. False, with
// the history deleted, when a value cannot be found.
bool AddCountersToDay(QvString* element, const QvString& date, const QvString& path,
                      int64_t (&newCounts)[4]) {
    // The amounts to add come from the globals, not from newCounts: the caller has already filled
    // that array with the same numbers, and it is overwritten here with the sums.
    const int64_t counters[4] = {statSuccess, statFailcvtTooBusy, statFailcvtNoRoom,
                                 statFailUnknown};
    for (int i = 0; i < 4; ++i) {
        QvString searched;
        searched.Format("%s=\"", kCountNames[i]);
        // Each search starts at 0 again, because a replaced value can change the length: 9 + 3
        // turns "9" into "12" and shifts all that follows.
        const int32_t at = element->Find(0, searched.GetCStr());
        const int32_t start = at + searched.GetLength();
        // For num_upload_success="10" the searched text has 20 characters, so start is at + 20,
        // end is start + 2 and the value is "10". When the name was not found, start means nothing
        // and end is set to -1 without a search.
        const int32_t end = at >= 0 ? element->FindChar(start, '"') : -1;
        if (at < 0 || end < 0) {
            QvLogPrintf(
                "ERROR: UpdateReportsUploadSuccessStats, found correct "
                "\"<one_upload_success_stat\" "
                "date_gmt_attr=%s, but failed to find %sxmlAttr_id=%s, snippet=%s",
                date.GetCStr(), at < 0 ? "" : "end of ", searched.GetCStr(), element->GetCStr());
            // Earlier values of the element may already hold their sums, but only in memory: the
            // caller stops on false and writes nothing, so no half-added day reaches the disk.
            QvBestEffort(QvFile::DeleteFile(&path), "a report; it is rebuilt when unreadable");
            return false;
        }
        newCounts[i] = element->Substring(start, end - start).ToInt64(0) + counters[i];
        QvString value;
        value.SetInt64(newCounts[i]);
        element->ReplaceRange(start, end - start, value.GetCStr());
    }
    return true;
}

// The date of a day element; false, with the damage logged under the
// caller's name, when the element is too short, has no date or a date of
// another length than 8.
bool ReadDayDate(const char* caller, const char* snippetLabel, const QvString& day,
                 const QvString& raw, QvString* date) {
    // Stays null both for a good day and for a date of the wrong length; the latter logs a message
    // of its own that shows the date, and returns at once.
    const char* problem = nullptr;
    if (day.GetLength() < kShortestDay) {
        problem = "too_short";
    } else if (!QvFile::GetUniqueStrAttrFromXmlSnippet(day.GetCStr(), kDateName, date)) {
        problem = "no_date_gmt_attr";
    } else if (date->GetLength() != kDateLength) {
        QvLogPrintf(
            "ERROR: %s, bad \"<one_upload_success_stat\" bad_date_gmt_attr=%s, %s%s, rawXml=%s",
            caller, date->GetCStr(), snippetLabel, day.GetCStr(), raw.GetCStr());
        return false;
    }
    if (problem != nullptr) {
        QvLogPrintf("ERROR: %s, bad \"<one_upload_success_stat\" %s, snippet=%s, rawXml=%s", caller,
                    problem, day.GetCStr(), raw.GetCStr());
        return false;
    }
    return true;
}

char GradeLetter(double percentage) {
    struct Grade {
        double upTo;
        char letter;
    } const kGrades[] = {{0.1, '1'},  {0.2, '2'},  {0.3, '3'}, {0.4, '4'}, {0.5, '5'},
                         {0.6, '6'},  {0.7, '7'},  {0.8, '8'}, {1.0, '9'}, {1.5, 'a'},
                         {2.0, 'b'},  {3.0, 'c'},  {5.0, 'd'}, {7.5, 'e'}, {10.0, 'f'},
                         {15.0, 'g'}, {20.0, 'h'}, {30.0, 'i'}};
    // This test comes before the table, whose first bound would otherwise give '1' to a day
    // without failures.
    if (percentage < 0.0001) {
        return '0';
    }
    for (const Grade& grade : kGrades) {
        if (percentage <= grade.upTo) {
            return grade.letter;
        }
    }
    return 'j';
}

}  // namespace

// The percentage is taken as given and not checked against the counts. For 20 percent, counts 80,
// 10, 5, 5 and the date 20240215 the result is "ph_s80_b10_r5_f5_d20240215"; an empty date leaves
// the string ending in "_d".
void FormatUploadSuccessReportString(QvString* out, const QvString* date, double percentage,
                                     int64_t successful, int64_t tooBusy, int64_t noRoom,
                                     int64_t unknownReason) {
    out->Format("p%c_s%lld_b%lld_r%lld_f%lld_d", GradeLetter(percentage),
                static_cast<long long>(successful), static_cast<long long>(tooBusy),
                static_cast<long long>(noRoom), static_cast<long long>(unknownReason));
    out->Append(date);
}

void UpdateReportsUploadSuccessStats() {
    QvString today;
    // The date is taken once, before the read and its possible pauses, so that finding, adding and
    // ageing out all use the same day even when midnight passes meanwhile.
    GetGmtDateStr(&today);
    QvString path;
    HistoryPath(&path);
    // Only a history that is not there is made afresh: one that could not
    // be read holds the counts of earlier days.
    QvString raw;
    const QvReadOutcome read = ReadWithRetries(path, &raw);
    if (read == QvReadOutcome::kMissing) {
        QvLogPrintf("UpdateReportsUploadSuccessStats - report does not exist, creating filename=%s",
                    path.GetCStr());
        const int64_t counts[4] = {statSuccess, statFailcvtTooBusy, statFailcvtNoRoom,
                                   statFailUnknown};
        QvString text(kHead);
        QvString day;
        DayElement(today, counts, &day);
        text.Append(&day);
        text.AppendChar('\n');
        text.Append(kTail);
        // WriteHistory has logged the failure. Returning before ZeroCounters keeps the counts for
        // the next fold.
        if (!WriteHistory(path, text,
                          "ERROR: UpdateReportsUploadSuccessStats, bailing out because could not "
                          "write out tmpFileName=%s",
                          "ERROR: UpdateReportsUploadSuccessStats, bailing out because could not "
                          "AtomicSwapIn tmpFileName=%s")) {
            return;
        }
        QvLogPrintf(
            "UpdateReportsUploadSuccessStats, success leaving function for first time, "
            "numVaultUploads_success=%lld, numVaultUploads_failCvtTooBusy=%lld, "
            "numVaultUploads_failCvtNoRoom=%lld, numVaultUploads_failUnknownReason=%lld, wrote "
            "out fileName=%s",
            static_cast<long long>(statSuccess), static_cast<long long>(statFailcvtTooBusy),
            static_cast<long long>(statFailcvtNoRoom), static_cast<long long>(statFailUnknown),
            path.GetCStr());
        ZeroCounters();
        // A first fold ends here and so does not reach RecordFirstBackupFirstFileUploadedMillis,
        // even when it holds successful uploads. A later fold records the time once today's day
        // has a success.
        return;
    }
    if (read != QvReadOutcome::kRead) {
        QvLogPrintf(
            "ERROR: UpdateReportsUploadSuccessStats, bailing out because file exists but cannot "
            "read it fileName=%s",
            path.GetCStr());
        return;
    }
    QvStringVector days;
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&raw, kDayTag, &days)) {
        QvLogPrintf(
            "ERROR: UpdateReportsUploadSuccessStats, bailing out because upload_success_history "
            "file did not have any \"<one_upload_success_stat\" tag names, fName=%s, "
            "statsFileContents=%s",
            path.GetCStr(), raw.GetCStr());
        QvBestEffort(QvFile::DeleteFile(&path), "a report; it is rebuilt when unreadable");
        return;
    }
    // Starts as the values of a new day. When today is already in the history, AddCountersToDay
    // replaces them with the sums, so from here on the array holds today's totals in either case.
    int64_t todays[4] = {statSuccess, statFailcvtTooBusy, statFailcvtNoRoom, statFailUnknown};
    bool foundToday = false;
    // The loop ends at today's element, so elements behind it have not been checked. The loop that
    // writes the file therefore checks the dates again.
    for (int32_t i = 0; i < days.GetCount() && !foundToday; ++i) {
        QvString* day = days.GetAt(i);
        QvString date;
        if (!ReadDayDate("UpdateReportsUploadSuccessStats", "snippet = ", *day, raw, &date)) {
            QvBestEffort(QvFile::DeleteFile(&path), "a report; it is rebuilt when unreadable");
            return;
        }
        if (!date.Equals(&today)) {
            continue;
        }
        QvLogPrintf(
            "UpdateReportsUploadSuccessStats, found correct \"<one_upload_success_stat\" "
            "date_gmt_attr=%s, snippet = %s",
            date.GetCStr(), day->GetCStr());
        // The day is edited inside the list, so the changed element is the one written below. On
        // false the history is already deleted and the counters must stay as they are.
        if (!AddCountersToDay(day, date, path, todays)) {
            return;
        }
        foundToday = true;
    }
    if (!foundToday) {
        auto* day = new QvString();
        DayElement(today, todays, day);
        days.Add(day);
    }
    // Elements with the same text up to the date sort by that date, since YYYYMMDD has a fixed
    // width: a new day added at the end moves to its place, and the file runs from the oldest day
    // to the newest.
    days.Sort(QvStringVector::ByteOrder);
    QvString text(kHead);
    for (int32_t i = 0; i < days.GetCount(); ++i) {
        const QvString* day = days.GetAt(i);
        QvString date;
        // A bad element found only now is left out of the new file instead of costing the whole
        // history, as one met before today's element does.
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(day->GetCStr(), kDateName, &date)) {
            QvLogPrintf(
                "ERROR: UpdateReportsUploadSuccessStats, during writing final file bad "
                "\"<one_upload_success_stat\" no_date_gmt_attr, snippet=%s",
                day->GetCStr());
            continue;
        }
        if (date.GetLength() != kDateLength) {
            QvLogPrintf(
                "ERROR: UpdateReportsUploadSuccessStats, during writing final file bad "
                "\"<one_upload_success_stat\" bad_date_gmt_attr=%s, snippet=%s",
                date.GetCStr(), day->GetCStr());
            continue;
        }
        const int64_t distance = NumDaysBetweenTimestamps(date.GetCStr(), today.GetCStr());
        // Both signs are tested, so a day too far ahead of today goes as well. A day exactly 60
        // days away stays; with today 20240229, 20240101 is 59 days away and stays, while 20231201
        // is 90 days away and goes.
        if (distance > kDaysKept || -distance > kDaysKept) {
            continue;
        }
        text.Append(day);
        text.AppendChar('\n');
    }
    text.Append(kTail);
    if (!WriteHistory(path, text,
                      "ERROR: UpdateReportsUploadSuccessStats, bailing out because could not "
                      "write out_2 tmpFileName=%s",
                      "ERROR: UpdateReportsUploadSuccessStats, bailing out because could not "
                      "AtomicSwapIn_2 tmpFileName=%s, into fileName=%s")) {
        return;
    }
    QvLogPrintf(
        "UpdateReportsUploadSuccessStats, success leaving function, numVaultUploads_success=%lld, "
        "numVaultUploads_failCvtTooBusy=%lld, numVaultUploads_failUnknownReason=%lld, wrote out "
        "fileName=%s",
        static_cast<long long>(todays[0]), static_cast<long long>(todays[1]),
        static_cast<long long>(todays[3]), path.GetCStr());
    // Looks at the day's total, not at this run's share: a fold that adds only failures still
    // records the time when today's element already held a success.
    if (todays[0] > 0) {
        RecordFirstBackupFirstFileUploadedMillis();
    }
    ZeroCounters();
}

void GetStatsPortal_UploadSuccessStrings(QvString* worst, QvString* recent, QvString* all) {
    worst->Clear();
    recent->Clear();
    all->Clear();
    // The early answers must set all three strings, so that a caller never gets a mixture of a
    // report and an error mark.
    auto answerAll = [&](const char* text) {
        worst->Set(text);
        recent->Set(text);
        all->Set(text);
    };
    QvString path;
    HistoryPath(&path);
    QvString raw;
    const QvReadOutcome read = ReadWithRetries(path, &raw);
    if (read == QvReadOutcome::kMissing) {
        answerAll(kNoHistory);
        return;
    }
    if (read != QvReadOutcome::kRead) {
        QvLogPrintf(
            "ERROR: GetStatsPortal_UploadSuccessStrings, bailing out because file exists but "
            "cannot read it fileName=%s",
            path.GetCStr());
        answerAll(kDamagedHistory);
        return;
    }
    QvStringVector days;
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&raw, kDayTag, &days)) {
        QvLogPrintf(
            "ERROR: GetStatsPortal_UploadSuccessStrings, bailing out because "
            "upload_success_history file did not have any \"<one_upload_success_stat\" tag "
            "names, fName=%s, statsFileContents=%s",
            path.GetCStr(), raw.GetCStr());
        answerAll(kDamagedHistory);
        return;
    }
    QvString today;
    GetGmtDateStr(&today);
    struct Day {
        QvString date;
        double percentage = 0;
        int64_t counts[4] = {0, 0, 0, 0};
    } worstDay, recentDay;
    int64_t sums[4] = {0, 0, 0, 0};
    // A start value above the distances of a normal history, so the first day with uploads becomes
    // the nearest one.
    int64_t nearest = 1000000;
    for (int32_t i = 0; i < days.GetCount(); ++i) {
        const QvString* day = days.GetAt(i);
        QvString date;
        if (!ReadDayDate("GetStatsPortal_UploadSuccessStrings", "snippet=", *day, raw, &date)) {
            answerAll(kDamagedHistory);
            return;
        }
        int64_t counts[4] = {0, 0, 0, 0};
        bool complete = true;
        for (int c = 0; c < 4 && complete; ++c) {
            QvString value;
            if (QvFile::GetUniqueStrAttrFromXmlSnippet(day->GetCStr(), kCountNames[c], &value)) {
                counts[c] = value.ToInt64(0);
            } else if (c != 2) {  // a missing no-room count counts as 0
                QvLogPrintf(
                    "ERROR: GetStatsPortal_UploadSuccessStrings, bad \"<one_upload_success_stat\" "
                    "%s, snippet=%s, rawXml=%s",
                    kCountNames[c], day->GetCStr(), raw.GetCStr());
                complete = false;
            }
        }
        const int64_t total = counts[0] + counts[1] + counts[2] + counts[3];
        // A day without uploads has no failure percentage: going on would divide by 0, and the day
        // could be chosen as the nearest one. A day that lacks a needed count is left out of all
        // three reports too.
        if (!complete || total <= 0) {
            continue;
        }
        const double percentage =
            static_cast<double>(counts[1] + counts[2] + counts[3]) * 100.0 / total;
        // Only a larger percentage replaces the worst day, so the first of two equal days stays.
        // When no day has a failure, worstDay keeps its start values and the string has grade 0,
        // counts of 0 and no date.
        if (percentage > worstDay.percentage) {
            worstDay = Day{date, percentage, {counts[0], counts[1], counts[2], counts[3]}};
        }
        int64_t distance = NumDaysBetweenTimestamps(date.GetCStr(), today.GetCStr());
        // The sign is dropped so that a day ahead of today is measured like a past one. Of two
        // days equally far away, the one that comes first in the file stays.
        distance = distance < 0 ? -distance : distance;
        if (distance < nearest) {
            nearest = distance;
            recentDay = Day{date, percentage, {counts[0], counts[1], counts[2], counts[3]}};
        }
        for (int c = 0; c < 4; ++c) {
            sums[c] += counts[c];
        }
    }
    FormatUploadSuccessReportString(worst, &worstDay.date, worstDay.percentage, worstDay.counts[0],
                                    worstDay.counts[1], worstDay.counts[2], worstDay.counts[3]);
    FormatUploadSuccessReportString(recent, &recentDay.date, recentDay.percentage,
                                    recentDay.counts[0], recentDay.counts[1], recentDay.counts[2],
                                    recentDay.counts[3]);
    // The overall percentage comes from the summed counts, not from the mean of the days'
    // percentages, so a day with many uploads weighs more than a day with few.
    const int64_t total = sums[0] + sums[1] + sums[2] + sums[3];
    const double allPercentage =
        total > 0 ? static_cast<double>(sums[1] + sums[2] + sums[3]) * 100.0 / total : 0.0;
    // The sums belong to no single day; the string carries the date of the day nearest to today.
    FormatUploadSuccessReportString(all, &recentDay.date, allPercentage, sums[0], sums[1], sums[2],
                                    sums[3]);
}
