// The daily compression of old log files.
#include "passcommand/qvlogcompression.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "system/qvsystem.h"
#include "text/qvcstring.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "upload/qvzip.h"

namespace {

// Once per interval, old logs in a fixed set of folders are replaced by zips.
// CompressOldLogFilesToSaveCustomerDiskSpace checks and renews a time stamp, then passes each
// folder to CompressOldLogFilesInOneFolder, which skips names ending in a day number near today
// and gives the rest to ZipCompressOneLogFile. The stamp on disk is the only state kept between
// runs; a log that could not be zipped stays where it is, so a later run meets it again.
constexpr char kMarkerName[] = "qvreports\\qvstat_lastcheck_compress_logs.dat";
// Folder names below qvlogs. The list is fixed, so logs in a folder not named here are left
// uncompressed.
constexpr const char* kProgramFolders[] = {
    "qvwarden", "qvpanel",  "qvscanner", "qvuplink", "qvnotify", "qvreports_lastfilestransmitted",
    "qvreports_eventlog"};
// With the pause below, a move that keeps failing costs about 12 * 100 = 1200 milliseconds per log
// before it is given up.
constexpr int kMoveAttempts = 12;
constexpr int64_t kMovePauseMillis = 100;

// "NN.log" for the GMT day of the month at gmtMillis.
void DayLogEnding(int64_t gmtMillis, QvString* ending) {
    char dateTime[kDateTimeCharsSize];
    GmtMillisToDateTimeChars(dateTime, gmtMillis);
    // Two characters from offset 6 are the day in a year-month-day string: 20240229101010 gives
    // "29", so the ending is "29.log".
    ending->Set(dateTime + 6, 2);
    ending->Append(".log");
}

// A marker that is missing or unreadable counts as "not run", so doubt leads to a compression
// rather than to a skipped one.
bool MarkerSaysRanWithinADay(const QvString* marker, int64_t now) {
    if (!QvFile::FileExists(marker)) {
        return false;
    }
    int32_t count = 0;
    char* bytes = QvFile::ReadFileIntoBuf(marker->GetCStr(), &count);
    if (bytes == nullptr) {
        return false;
    }
    QvString text;
    text.Set(bytes, count);
    free(bytes);
    text.Trim();
    char* end = nullptr;
    long long last = strtoll(text.GetCStr(), &end, 10);
    // Text without a leading number, an empty marker included, reads as time 0, which lies far
    // outside the interval around any present-day clock, so the compression runs.
    if (end == text.GetCStr()) {
        last = 0;
    }
    // The window is open to both sides. A stamp slightly in the future still counts as recent, but
    // one left by a clock that ran far ahead cannot block compression until that date comes.
    return last - kLogCompressionIntervalMillis <= now &&
           now <= last + kLogCompressionIntervalMillis;
}

}  // namespace

// Both limits lie below 2147483647, which is what lets ZipCompressOneLogFile narrow a checked byte
// count to int32_t.
int64_t LargestCompressibleLogBytes() {
    return QvSystem::Is64BitBuild() ? 2047990000 : 1023990000;
}

void CompressOldLogFilesToSaveCustomerDiskSpace() {
    const int64_t start = GetCurrentGmtMillis();
    QvLog("CompressOldLogFilesToSaveCustomerDiskSpace - Entering");
    QvString data;
    QvFile::GetQvDataDir(&data);
    QvString marker(&data);
    marker.Append(kMarkerName);
    if (MarkerSaysRanWithinADay(&marker, start)) {
        QvLog("CompressOldLogFilesToSaveCustomerDiskSpace - ran within within the last 24 hours, "
              "so skip this time.");
        return;
    }
    QvString now;
    now.SetInt64(start);
    // The stamp is written before the work, not after it: a run that ends halfway is not repeated
    // until the interval has passed.
    QvBestEffort(QvFile::ReplaceFileThroughTemporary(&marker, &now, 1, 3, 100),
                 "a stamp; a lost one only compresses sooner");
    QvLog("CompressOldLogFilesToSaveCustomerDiskSpace - looking for old logs to compress....");
    for (const char* name : kProgramFolders) {
        QvString folder(&data);
        folder.Append("qvlogs\\");
        folder.Append(name);
        CompressOldLogFilesInOneFolder(&folder);
    }
    int64_t elapsed = GetCurrentGmtMillis() - start;
    // The clock may be set back during the run; only the size of the difference is logged.
    if (elapsed < 0) {
        elapsed = -elapsed;
    }
    QvLogPrintf("CompressOldLogFilesToSaveCustomerDiskSpace - all done.  This took %lld "
                "milliseconds, (%lld seconds).",
                static_cast<long long>(elapsed), static_cast<long long>(elapsed / 1000));
}

// One log that fails is logged and the loop goes on, so it does not keep the others in the folder
// from being compressed.
void CompressOldLogFilesInOneFolder(const QvString* folder) {
    QvLogPrintf("CompressOldLogFilesInOneFolder - looking in %s", folder->GetCStr());
    QvString trimmed(folder);
    if (trimmed.EndsWith("\\") || trimmed.EndsWith("/")) {
        trimmed.Set(trimmed.GetCStr(), trimmed.GetLength() - 1);
    }
    const int64_t now = GetCurrentGmtMillis();
    // Yesterday, today and tomorrow in GMT, so that a log still being written is left alone even
    // if its day is off by one from GMT. On 29 February 2024 these are 28.log, 29.log and 01.log.
    // Only the day is compared, so a log of an earlier month with the same ending is passed over
    // too, until a run on another day.
    QvString protectedEndings[3];
    DayLogEnding(now - 86400000, &protectedEndings[0]);
    DayLogEnding(now, &protectedEndings[1]);
    DayLogEnding(now + 86400000, &protectedEndings[2]);
    QvStringVector entries;
    if (!QvFile::GetListOfFilesInDir(&trimmed, &entries)) {
        QvLogPrintf("WARNING CompressOldLogFilesInOneFolder - QvFile::GetListOfFilesInDir failed "
                    "for logFolderName=%s",
                    trimmed.GetCStr());
    } else {
        for (int32_t i = 0; i < entries.GetCount(); ++i) {
            const QvString* entry = entries.GetAt(i);
            if (!entry->EndsWithNoCase(".log") ||
                entry->EndsWithNoCase(protectedEndings[0].GetCStr()) ||
                entry->EndsWithNoCase(protectedEndings[1].GetCStr()) ||
                entry->EndsWithNoCase(protectedEndings[2].GetCStr())) {
                continue;
            }
            QvLogPrintf(ZipCompressOneLogFile(entry)
                            ? "CompressOldLogFilesInOneFolder, successfully compressed fileName=%s"
                            : "CompressOldLogFilesInOneFolder, ZipCompressOneLogFile failed to "
                              "compressed fileName=%s",
                        entry->GetCStr());
        }
    }
    QvLogPrintf("CompressOldLogFilesInOneFolder - done compressing logs in logFolderName=%s",
                folder->GetCStr());
}

// Returns true only once the finished zip stands under its final name. The log is deleted after
// that and nowhere else, so every failure before it leaves the log in place.
bool ZipCompressOneLogFile(const QvString* fileName) {
    if (fileName == nullptr || fileName->IsEmpty()) {
        QvLog("ERROR: ZipCompressOneLogFile, bad NULL param for fileName.");
        return false;
    }
    const char* name = fileName->GetCStr();
    if (!fileName->EndsWith(".log")) {
        QvLogPrintf("ERROR: ZipCompressOneLogFile, orig file does not end in \".log\", fileName=%s",
                    name);
        return false;
    }
    if (!QvFile::FileExists(fileName)) {
        QvLogPrintf("ERROR: ZipCompressOneLogFile, orig file does not exist, fileName=%s", name);
        return false;
    }
    const int64_t limit = LargestCompressibleLogBytes();
    const int64_t size = QvFile::GetFileSizeInBytes(fileName);
    // Checked before reading, so that an oversized log is not loaded into memory; the count
    // actually read is checked again below, since the file can grow in between.
    if (size > limit) {
        QvLogPrintf("ERROR: ZipCompressOneLogFile, orig file is too large to handle (more than 2 "
                    "GBytes), numBytesInOrig=%lld, fileName=%s",
                    static_cast<long long>(size), name);
        return false;
    }
    QvString zipName;
    // Drops the four characters of ".log", checked above: x29.log becomes x29.zip, written first
    // as x29.zip.tmp. Neither name ends in .log, so the folder scan does not take them for logs.
    zipName.Set(name, fileName->GetLength() - 4);
    zipName.Append(".zip");
    QvString tmpName(&zipName);
    tmpName.Append(".tmp");
    QvBestEffort(QvFile::DeleteFile(&tmpName), "the zip writer makes it anew");
    const char* simple = QvFile::GetSimpleFileNamePtrInsideAbsFilePath(fileName);
    if (simple == nullptr || *simple == '\0') {
        QvLogPrintf("ERROR: ZipCompressOneLogFile, could not figure out simple filename from orig "
                    "fileName=%s",
                    name);
        return false;
    }
    QvLogPrintf("ZipCompressOneLogFile, simpleFileName=%s, destFileName=%s", simple,
                zipName.GetCStr());
    int64_t count = 0;
    char* bytes = QvFile::ReadLargeFileIntoBuf(name, &count);
    if (bytes == nullptr) {
        QvLogPrintf("ERROR: ZipCompressOneLogFile, could not read orig off of disk fileName=%s",
                    name);
        return false;
    }
    // An empty log is refused and stays as it is. The buffer is not null here, so it has to be
    // freed on this path as well.
    if (count <= 0) {
        free(bytes);
        QvLogPrintf("ERROR: ZipCompressOneLogFile, too few bytes to compress in fileName=%s", name);
        return false;
    }
    if (count > limit) {
        free(bytes);
        QvLogPrintf("ERROR: ZipCompressOneLogFile, orig file GREW too be too large to handle as we "
                    "read it in (more than 2 GBytes), numBytesInOrig=%lld, fileName=%s",
                    static_cast<long long>(count), name);
        return false;
    }
    QvString contents;
    // The cast cannot overflow because count is at most the limit here. Buffer and copy exist
    // together until the free, so a log needs about twice its size in memory.
    contents.Set(bytes, static_cast<int32_t>(count));
    free(bytes);
    // A copy that found no memory is empty: zipped, it would replace the
    // log by an empty entry.
    if (contents.GetLength() != count) {
        QvLogPrintf("ERROR: ZipCompressOneLogFile, could not copy the log into memory, keeping it, "
                    "numBytesInOrig=%lld, fileName=%s",
                    static_cast<long long>(count), name);
        return false;
    }
    const QvString entryName(simple);
    if (!QvZip::ZipToFileFromQvString(&tmpName, &entryName, &contents, 0)) {
        QvLogPrintf("ERROR: ZipCompressOneLogFile, QvZip::ZipToFileFromQvString failed, "
                    "numBytesInOrig=%lld, fileName=%s",
                    static_cast<long long>(count), name);
        QvBestEffort(QvFile::DeleteFile(&tmpName), "clean-up of our temporary");
        return false;
    }
    if (!QvFile::FileExists(&tmpName)) {
        QvLogPrintf("ERROR: ZipCompressOneLogFile, unknown error, ZipToFile succeeded, but dest "
                    "file not there, numBytesInOrig=%lld, tmpFileName=%s",
                    static_cast<long long>(count), tmpName.GetCStr());
        return false;
    }
    // The move is what makes the zip visible, so a half-written archive never carries the .zip
    // name. It is retried because a move can fail for a moment, for example while another program
    // has a file open.
    for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
        if (QvFile::AtomicMove(&tmpName, &zipName)) {
            // A failed delete still counts as success: the zip is complete, and the remaining log
            // is simply found again by a later run.
            QvBestEffort(QvFile::DeleteFile(fileName), "the log stays beside its zip");
            return true;
        }
        QvSleep(kMovePauseMillis);
    }
    QvLogPrintf("ERROR: ZipCompressOneLogFile, could not AtomicMove tmpFileName=%s",
                tmpName.GetCStr());
    QvLogPrintf("ERROR: ZipCompressOneLogFile, BECAUSE could not AtomicMove file, unrolling, "
                "tmpFileName=%s",
                tmpName.GetCStr());
    QvBestEffort(QvFile::DeleteFile(&tmpName), "clean-up of our temporary");
    return false;
}
