// The reports of the expiry passes.
#include "donefiles/qvexpiryreports.h"

#include "donefiles/qvdonepasses.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

// Writes the reports of the expiry passes: the expire lines and their comparison, the rollback
// statistics, and the history of those statistics. The two computations of the expire lines meet
// in this global: the compared one stores its line count here, and the other checks its own count
// against it, so the compared one has to run first. The statistics text from
// ComposeRollbackStatsXml feeds both WriteRollbackStatsXml and MergeZbytesEntryIntoHistoryFile,
// which turns its info element into one history record. Statistics and history are swapped in
// through temporaries, so a failed write leaves the earlier file in place.
int32_t global_comparedExpiredLineCount = 0;

namespace {

constexpr char kMerge[] = "MergeZbytesEntryIntoHistoryFile";
// One record is kept per day, so this is 31 days that have a record, not necessarily 31 days in a
// row.
constexpr int kMaxHistoryRecords = 31;
constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

void ReportPath(const char* name, QvString* path) {
    GetDataFolderPath("qvreports", path);
    // Made while the path is still the bare folder, before the file name is appended.
    QvBestEffort(QvFile::MakeSureDirectoryExists(path->GetCStr()),
                 "a write into it says when it is missing");
    path->AppendChar('\\');
    path->Append(name);
}

// Writes the text whole under a temporary name of this writer's own and
// moves it over the path: attempts writes and attempts moves, sleepMillis
// apart. A write or move that fails for good takes the temporary away
// again; details say why.
QvFile::ReplaceResult ReplaceThroughTemporary(const QvString* path, const QvString* text,
                                              int attempts, int sleepMillis,
                                              QvFile::ReplaceDetails* details) {
    return QvFile::ReplaceFileThroughTemporary(path, text, attempts, attempts, sleepMillis, nullptr,
                                               details);
}

// The first 8 characters of the record's "date_time_written_gmt": its day.
bool DayOfRecord(const QvString* record, QvString* day) {
    QvString written;
    // The value "20240209235959" gives the day "20240209". True says just that the attribute is
    // there, so callers check for 8 characters too. On failure the day is cleared, so no earlier
    // record's day lingers in it.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(record->GetCStr(), "date_time_written_gmt",
                                                &written)) {
        day->Clear();
        return false;
    }
    *day = written.Substring(0, 8);
    return true;
}

}  // namespace

// Saves the block under its tag, then uses its line count. A failed save is logged and does not
// stop the comparison, which needs only the block in memory.
void SaveReportsBlockOfeXpireLinesForQvDone(const char* block, int32_t length, const char* tag,
                                            bool compared) {
    QvString name;
    name.Format("xlines_stats_%s.txt", tag != nullptr ? tag : "");
    QvString path;
    ReportPath(name.GetCStr(), &path);
    if (!QvFile::WriteFileToDisk(path.GetCStr(), block, length)) {
        QvLogPrintf("ERROR - SaveReportsBlockOfeXpireLinesForQvDone FAILED - %d bytes - %s",
                    length, path.GetCStr());
    }
    int32_t count = 0;
    // Counts line ends, so text after the last one is not a line: "a\nb\n" counts 2, and so does
    // "a\nb\nc". A null block counts 0.
    for (int32_t i = 0; block != nullptr && i < length; ++i) {
        count += block[i] == '\n' ? 1 : 0;
    }
    // The compared computation just leaves its count for the other one and reports nothing itself.
    if (compared) {
        global_comparedExpiredLineCount = count;
        return;
    }
    if (count == global_comparedExpiredLineCount) {
        return;
    }
    QvString date;
    GetGmtDateStr(&date);
    QvString text;
    // With -4 stored and 5 lines here on 20240229 the text is "err.20240229_N_-4_O_5".
    text.Format("err.%s_N_%d_O_%d", date.GetCStr(), global_comparedExpiredLineCount, count);
    QvString differencePath;
    ReportPath("qvstat_last_expired_count.txt", &differencePath);
    // One attempt at the write and three at the move, 100 ms apart.
    QvBestEffort(QvFile::ReplaceFileThroughTemporary(&differencePath, &text, 1, 3, 100),
                 "a report nobody reads back");
    QvLogPrintf("ERROR - SaveReportsBlockOfeXpireLinesForQvDone - x line mismatch found. Send "
                "report to QvAdmin  - %s",
                text.GetCStr());
}

void ComposeRollbackStatsXml(const QvString* dateTimeWritten, const QvString* lastInstruction,
                             int64_t numZLines, int64_t zBytes, QvString* text) {
    text->Set(kXmlDeclaration);
    // The merge relies on this shape: exactly one info element, with the written time as its first
    // attribute, so that records sort by time as plain text. The casts make the 64-bit values fit
    // %lld on platforms where int64_t is a different type.
    text->AppendFormat("<contents>\n<info date_time_written_gmt=\"%s\" last_rollback_instr=\"%s\" "
                       "num_z_lines=\"%lld\" tot_bytes_on_z_lines=\"%lld\" />\n</contents>\n",
                       dateTimeWritten->GetCStr(), lastInstruction->GetCStr(),
                       static_cast<long long>(numZLines), static_cast<long long>(zBytes));
}

bool WriteRollbackStatsXml(const QvString* text) {
    QvString path;
    ReportPath("rollback_settings_stats.xml", &path);
    QvFile::ReplaceDetails details;
    // Up to 12 attempts each at the write and the move, 100 ms apart, to outlast another program
    // that holds the file for a moment.
    if (ReplaceThroughTemporary(&path, text, 12, 100, &details) !=
        QvFile::ReplaceResult::kReplaced) {
        QvLogPrintf(
            "ERROR: WriteRollbackStatsXml - could not write out and swap in %s through "
            "%s, %s",
            path.GetCStr(), details.temporary.c_str(), details.why.c_str());
        return false;
    }
    return true;
}

void MergeZbytesEntryIntoHistoryFile(const QvString* statsText) {
    QvStringVector infos;
    // One statistics text stands for one record. With none or several there is no telling which to
    // merge, so the history is left alone.
    QvFile::GetAllXmlSnippetsWithTagNameInXml(statsText, "info", &infos);
    if (infos.GetCount() != 1) {
        QvLogPrintf(infos.GetCount() == 0
                        ? "ERROR: %s, did not have any \"<info\" tag names, rawXml=%s"
                        : "ERROR: %s, did not have exactly one \"<info\" tag names, rawXml=%s",
                    kMerge, statsText != nullptr ? statsText->GetCStr() : "");
        return;
    }
    QvString record(infos.GetAt(0));
    record.Trim();
    // The rename below replaces exactly this prefix, so a record that starts otherwise would enter
    // the history under the wrong tag and not be found again by the next merge.
    if (!record.StartsWith("<info ")) {
        QvLogPrintf("ERROR: %s, info record does not begin \"<info \", rawXml=%s", kMerge,
                    record.GetCStr());
        return;
    }
    // The attributes stay as they are and just the tag changes, which is the tag the history is
    // searched for further down.
    record.ReplaceFirst(0, "<info ", "<one_zbyte_stat ");
    QvLogPrintf("%s - merging in this <one_zbyte_stat line=%s", kMerge, record.GetCStr());

    QvString path;
    ReportPath("zbytes_history.xml", &path);
    QvStringVector records;
    // Only a history that is not there starts afresh: one that could not be
    // looked at or read holds up to a month of records.
    QvString history;
    // Starts as unreadable so that the loop is entered. A read or a missing file ends it at once,
    // and an unreadable one is tried 12 times with 11 pauses of 50 ms, about half a second.
    QvReadOutcome outcome = QvReadOutcome::kUnreadable;
    for (int attempt = 1; attempt <= 12 && outcome == QvReadOutcome::kUnreadable; ++attempt) {
        outcome = QvReadWholeFile(path.GetCStr(), &history);
        if (outcome == QvReadOutcome::kUnreadable && attempt < 12) {
            QvSleep(50);
        }
    }
    // For a missing file the records stay empty, and the new record becomes the first of a fresh
    // history.
    if (outcome != QvReadOutcome::kMissing) {
        if (outcome != QvReadOutcome::kRead) {
            QvLogPrintf("ERROR: %s, bailing out because file exists but cannot read it fileName=%s",
                        kMerge, path.GetCStr());
            return;
        }
        // A file that was read but holds no record is deleted, and this merge ends without
        // writing. The new record is lost, and the next merge starts a new history.
        if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&history, "one_zbyte_stat", &records)) {
            QvLogPrintf("ERROR: %s, zbytes_history file did not have any \"<one_zbyte_stat\" tag "
                        "names, fName=%s, statsFileContents=%s",
                        kMerge, path.GetCStr(), history.GetCStr());
            QvBestEffort(QvFile::DeleteFile(&path), "a report; it is rebuilt when unreadable");
            return;
        }
    }
    records.AddCopy(record.GetCStr());
    // The written time directly follows the tag name, so descending byte order puts the newest
    // first and records of one day side by side. The filter below needs both.
    records.Sort(QvStringVector::ByteOrderDescending);

    QvString text(kXmlDeclaration);
    text.Append("<zbytes_history>\n");
    QvString day;
    // The newest record sets the first day to compare with. If it has no usable day the merge
    // stops here, before anything is written.
    if (!DayOfRecord(records.GetAt(0), &day)) {
        QvLogPrintf("ERROR: %s, first stat line did not have date_time_written_gmt attr", kMerge);
        return;
    }
    if (day.GetLength() != 8) {
        QvLogPrintf("ERROR: %s, date_time_written_gmt attr not 8 chars after deleting down like "
                    "expected",
                    kMerge);
        return;
    }
    QvString lastDay(&day);
    int written = 0;
    for (int32_t i = 0; i < records.GetCount() && written < kMaxHistoryRecords; ++i) {
        const QvString* one = records.GetAt(i);
        // The first record's day was checked above and is already in lastDay. Compared like the
        // others, it would be dropped as a repeat of itself.
        if (i > 0) {
            if (!DayOfRecord(one, &day) || day.GetLength() != 8) {
                QvLogPrintf("ERROR: %s, skipping stat line without a usable "
                            "date_time_written_gmt attr: %s",
                            kMerge, one->GetCStr());
                continue;
            }
            // The first of a day in this order is its latest, so 20240209235959 stays and
            // 20240209010101 goes. Merging the same record twice leaves one for the same reason.
            if (day.Equals(&lastDay)) {
                continue;
            }
            lastDay.Set(&day);
        }
        QvString trimmed(one);
        trimmed.Trim();
        text.Append(&trimmed);
        text.AppendChar('\n');
        // Counts records written, not records looked at, so skipped ones do not use up any of the
        // 31 places.
        ++written;
    }
    text.Append("</zbytes_history>\n");
    QvFile::ReplaceDetails details;
    // The whole new history is put in place by one move, so a failure up to then costs the new
    // record but none of the old ones.
    const QvFile::ReplaceResult replaced = ReplaceThroughTemporary(&path, &text, 12, 50, &details);
    if (replaced != QvFile::ReplaceResult::kReplaced) {
        QvLogPrintf(
            "ERROR: %s, bailing out because could not %s tmpFileName=%s, into fileName=%s, %s",
            kMerge, replaced == QvFile::ReplaceResult::kWriteFailed ? "write out" : "AtomicSwapIn",
            details.temporary.c_str(), path.GetCStr(), details.why.c_str());
        return;
    }
    QvLogPrintf("Leaving %s, successfully merged in line.", kMerge);
}
