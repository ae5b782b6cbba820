/*
 * Keeps the count of bytes saved by compression in a small XML report. Writing goes to a temporary
 * file that is then moved over the report, so a reader finds either the old or the new report and
 * not a half-written one. Both directions try again after short pauses, since another process may
 * hold the file for a moment. The reader's outcome tells a missing report from an unreadable one,
 * and its caller needs that to decide whether a new count may be written.
 */
#include "pass/qvcompresssavings.h"

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvplatformprocess.h"
#include "state/qvinstallerdirs.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

constexpr char kReportName[] = "qvstat_compress_save.xml";
constexpr int kAttempts = 19;
constexpr int64_t kPauseMillis = 300;

}  // namespace

void WriteCompressionSavedBytesReport(int64_t numBytesSaved) {
    const QvString path = ReportsDirFilePath(kReportName);
    QvString written;
    GetGmtDateTimeStr(&written);
    QvString text;
    text.Format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<contents>\n<info date_time_written_gmt=\"%s\" "
        "num_bytes_saved=\"%lld\" />\n</contents>\n",
        written.GetCStr(), static_cast<long long>(numBytesSaved));
    // Process id and random number are added to the full path, as in
    // "qvstat_compress_save.xml4321_87", so that two writers do not share a temporary file.
    QvString temporary(&path);
    temporary.AppendFormat("%u_%d", QvPlatformCurrentProcessId(),
                           QvUtil::RandomIntInRange(0, 9999));
    if (!QvFile::WriteQvStringToFile(temporary.GetCStr(), &text)) {
        QvLogPrintf(
            "ERROR: WriteCompressionSavedBytesReport - could not write out so giving up on "
            "fileName=%s",
            temporary.GetCStr());
        return;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (QvFile::AtomicMove(&temporary, &path)) {
            return;
        }
        QvSleep(kPauseMillis);
        // The first three failures (0 to 2) pass silently as ordinary short collisions; the
        // warning begins with the fourth.
        if (attempt >= 3) {
            QvLogPrintf(
                "WARNING: WriteCompressionSavedBytesReport - temporarily could not write out i=%d "
                "fileName=%s",
                attempt, path.GetCStr());
        }
    }
    QvLogPrintf(
        "ERROR: WriteCompressionSavedBytesReport - permanently 17 times could not write out so "
        "giving up on fileName=%s",
        path.GetCStr());
    // The name is different on each call, so no later write would replace this leftover.
    QvBestEffort(QvFile::DeleteFile(&temporary), "clean-up of our temporary");
}

QvReadOutcome ReadCompressionSavedBytesReport(int64_t* numBytesSaved) {
    if (numBytesSaved == nullptr) {
        return QvReadOutcome::kUnreadable;
    }
    *numBytesSaved = 0;
    const QvString path = ReportsDirFilePath(kReportName);
    QvReadOutcome read = QvReadOutcome::kUnreadable;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        QvString text;
        read = QvReadWholeFile(path.GetCStr(), &text);
        // A missing report is an ordinary state, so it costs no retries; the count stays 0.
        if (read == QvReadOutcome::kMissing) {
            return read;
        }
        QvString value;
        if (read == QvReadOutcome::kRead &&
            QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "num_bytes_saved", &value)) {
            // Text that is no number gives 0, and so does a negative count: "-5" is reported as 0
            // and "1200" as 1200.
            const int64_t saved = value.ToInt64(0);
            *numBytesSaved = saved < 0 ? 0 : saved;
            return read;
        }
        // No pause after the last attempt, so the waits add up to at most 18 times 300 ms, or 5.4
        // seconds.
        if (attempt < kAttempts) {
            QvSleep(kPauseMillis);
        }
    }
    // Holds the outcome of the last attempt only: a report that was unreadable at first but was
    // then read without a count goes on to the lines below.
    if (read == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR: ReadCompressionSavedBytesReport - could not read %s in %d attempts - the "
            "stored count is unknown, so it is kept.",
            path.GetCStr(), kAttempts);
        return read;
    }
    QvLog(
        "ERROR: ReadCompressionSavedBytesReport - failed to read 17 times over 6 seconds - "
        "setting to zero.");
    return read;
}
