// The report logs of the upload engine: the event log and the log of
// transmitted files with its state files.
#include "state/qvreportslog.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvprocessid.h"
#include "state/qvuiutil.h"
#include "text/qvhashtable.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "volumes/qvvolumeinfo.h"

// Writes the upload engine's day logs and the small XML state files that go with them. An event
// becomes one stamped line; an upload becomes a padded line, after which the last-file state and
// the state of each volume it touched are refreshed if their interval has passed. Both kinds of
// entry share the day-file naming and the removal of old day files. The last measured speed is
// carried from one upload to the next and, through the state file, from one run to the next.
// Failures are swallowed here, so callers get no signal that a line or state file was lost.
QvReportsLog* global_reportsEventLog = nullptr;
QvReportsLog* global_reportsLastFilesTransmittedLog = nullptr;

namespace {

constexpr char kLastFileXmlName[] = "qvstat_lastfile_transmitted.xml";
constexpr char kLastFilesTransmittedFolder[] = "qvreports_lastfilestransmitted";
constexpr char kSpeedAttribute[] = "kBitsPerSec_of_lastActualTransmission";
constexpr char kNoFileOnVolume[] = "err_no_file_from_this_volume_found_in_batch";
constexpr char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n";
constexpr char kXmlTail[] = "</contents>\n";
constexpr int kPerVolumeBuckets = 100;

constexpr int64_t kStateFileIntervalMillis = 20000;
constexpr int64_t kDayFileCleanupIntervalMillis = 600000;
constexpr int kMoveAttempts = 20;

// Columns of a line of the log of transmitted files.
constexpr int64_t kSmallBelowBytes = 10000;
constexpr int64_t kMediumBelowBytes = 100000;
// A line has 55 characters when the speed is appended: 22 for the time, 19 for size class and
// "throttle", 9 for the mode and 5 for the step. A speed of 4000 makes 59, so one space goes in to
// reach 60. Changing any literal before this column means changing these numbers.
constexpr int kSpeedColumnStart = 54;
constexpr int kSpeedColumnEnd = 60;  // lines of 55 to 59 characters are padded to 60
// The speed column ends at 60 and " kBits/sec - " adds 13, hence 73. A size of 4096 makes 77
// characters and gets four spaces.
constexpr int kSizeColumnStart = 73;
constexpr int kSizeColumnEnd = 81;  // lines of 75 to 80 characters are padded to 81
// Lines up batch file names with the name on the main line: 22 + 65 + 3 for " - " is 90, and the
// main line has 81 + 9 for " bytes - ".
constexpr int kBatchFileIndent = 65;

// "YYYYMMDDhhmmss" to "YYYY-MM-DD hh:mm:ss".
QvString ReadableTime(const char* stamp) {
    QvString text(stamp);
    text.Insert(4, "-");
    text.Insert(7, "-");
    text.Insert(10, " ");
    text.Insert(13, ":");
    text.Insert(16, ":");
    return text;
}

// Takes the compact stamp, not the ReadableTime form, whose hyphens shift the digits:
// "20240229123456" gives 2 * 10 + 9 = 29.
int DayOfMonth(const char* stamp) {
    return (stamp[6] - '0') * 10 + (stamp[7] - '0');
}

// Ends the text with exactly one CR LF.
void EndLine(QvString* line) {
    if (line->EndsWith("\r\n")) {
        return;
    }
    if (line->EndsWith("\n")) {
        line->Erase(line->GetLength() - 1, 1);
    }
    line->Append("\r\n");
}

// Pads a column: a line whose length lies between the column's narrowest
// length and its end gets spaces at the column's start up to the end.
void PadColumn(QvString* line, int start, int narrowest, int end) {
    int length = line->GetLength();
    if (length >= narrowest && length < end) {
        QvString spaces;
        for (int i = length; i < end; ++i) {
            spaces.AppendChar(' ');
        }
        line->Insert(start, &spaces);
    }
}

// Kilobits per second of byteCount bytes in elapsedMillis, computed in single
// precision as the log has always shown it; 0 for no time, at least 1 else.
int32_t KiloBitsPerSecond(int64_t byteCount, int64_t elapsedMillis) {
    if (elapsedMillis <= 0) {
        return 0;
    }
    float seconds = static_cast<float>(elapsedMillis) / 1000.0f;
    if (seconds < 0.001f) {
        seconds = 0.001f;
    }
    // Adding 0.51 before the cut to a whole number rounds to the nearest: 1,000,000 bytes in 2,000
    // ms give 4000.51, logged as 4000.
    float speed = static_cast<float>(byteCount) / seconds * 8.0f / 1000.0f + 0.51f;
    // Converting a float outside the int32 range is undefined in C++, so such speeds are capped
    // first. The negated comparison also catches a value that is not a number.
    if (!(speed < 2147483647.0f)) {
        return INT32_MAX;
    }
    int32_t whole = static_cast<int32_t>(speed);
    // Keeps 0 for "no time measured": 10 bytes in 1,000 ms compute to 0.59, which would be cut to
    // 0 but is reported as 1.
    return whole < 1 ? 1 : whole;
}

// extraAttributes is pasted directly in front of the speed attribute, so it must be empty or end
// with a space. The file name is escaped because characters such as & or a quote would break the
// XML.
QvString LastFileElement(int64_t nowMillis, const char* extraAttributes, int32_t speed,
                         const QvString& fileName) {
    char date[kDateTimeCharsSize];
    GmtMillisToDateTimeChars(date, nowMillis);
    QvString escaped;
    QvFile::XmlEscape(fileName.GetCStr(), &escaped);
    QvString text(kXmlHead);
    text.AppendFormat("<lastfile_transmitted gmt_millis=\"%lld\" gmt_date=\"%s\" %s%s=\"%d\" "
                      "filename=\"%s\" />\n",
                      static_cast<long long>(nowMillis), date, extraAttributes, kSpeedAttribute,
                      speed, escaped.GetCStr());
    text.Append(kXmlTail);
    return text;
}

// The volume GUID of a path ("" when it lies on no known volume).
QvString VolumeGuidOf(const QvString* path, const char* errorLine) {
    QvVolumeInfo* volume = QvUiUtil::FindVolumeContainingPath(path->GetCStr());
    if (volume == nullptr) {
        QvLogPrintf("%s%s", errorLine, path->GetCStr());
        return QvString();
    }
    return QvString(volume->volumeGuid);
}

}  // namespace

// One entry per volume seen since this object was made. It keeps the time of the last successful
// write, so each volume has its own interval, and the two paths, so they are composed once.
struct QvReportsLog::PerVolumeLatestFile {
    int64_t writtenMillis = 0;
    QvString path;
    QvString tmpPath;
};

QvReportsLog::QvReportsLog(const char* folderName)
    : reportFolder(nullptr),
      lastFileXmlPath(new QvString()),
      lastFileXmlTmpPath(new QvString()),
      volumesOfLastCall(new QvStringVector()),
      perVolumeFiles(new QvHashTable(kPerVolumeBuckets, FreeHashValue)) {
    // reportFolder stays null here, and LogEvent and LogFileTransmit test for that before doing
    // anything. The other members are already allocated, so destruction works the same way.
    if (folderName == nullptr) {
        return;
    }
    reportFolder = new QvString();
    QvFile::GetQvDataDir(reportFolder);
    reportFolder->Append("qvlogs\\");
    reportFolder->Append(folderName);
    reportFolder->AppendChar('\\');
    QvBestEffort(QvFile::MakeSureDirectoryExists(reportFolder->GetCStr()),
                 "a write into it says when it is missing");
    lastFileXmlPath->Set(reportFolder);
    lastFileXmlPath->Append(kLastFileXmlName);
    lastFileXmlTmpPath->Set(lastFileXmlPath);
    // The process id goes straight after ".xml", so several processes writing this folder do not
    // share a temporary file.
    lastFileXmlTmpPath->AppendFormat("%u.tmp", QvGetCurrentProcessId());
    // Restores the speed saved by an earlier run, so uploads without a measurement, such as
    // deduplicated ones, do not report 0 after a restart.
    if (reportFolder->Find(0, kLastFilesTransmittedFolder) >= 0) {
        QvString speed;
        if (QvFile::GetUniqueStrAttrFromXmlFile(lastFileXmlPath->GetCStr(), kSpeedAttribute,
                                                &speed)) {
            lastKBitsPerSec = speed.ToInt(0);
        }
    }
}

QvReportsLog::~QvReportsLog() {
    delete reportFolder;
    delete lastFileXmlPath;
    delete lastFileXmlTmpPath;
    delete volumesOfLastCall;
    delete perVolumeFiles;
}

void QvReportsLog::FreeHashValue(void* value) {
    delete static_cast<PerVolumeLatestFile*>(value);
}

void QvReportsLog::ComposeDayLogPath(int day, QvString* output) const {
    if (output == nullptr) {
        return;
    }
    output->Set(reportFolder);
    output->AppendInt64ZeroPadded(day, 2);
    output->Append(".log");
}

// Day numbers repeat monthly, so a file left from last month would have this month's lines
// appended to it. On the 10th, files 12 to 16 go; 11 was in range on the days before. Numbers past
// the month's end match no file.
void QvReportsLog::RemoveComingDayFiles(int today) {
    QvString path;
    auto remove = [&](int day) {
        ComposeDayLogPath(day, &path);
        if (QvFile::FileExists(&path)) {
            QvBestEffort(QvFile::ForceDeleteFile(path.GetCStr()),
                         "an old day's log only takes space");
        }
    };
    for (int day = today + 2; day <= today + 6; ++day) {
        remove(day);
    }
    // The range above does not wrap round: from the 26th on, the first days of the next month have
    // to be cleared separately.
    if (today > 25) {
        for (int day = 0; day <= 5; ++day) {
            remove(day);
        }
    }
}

// The stamp is taken once and supplies both the line's time and the day file, so an event at
// midnight cannot land in the wrong day's file.
void QvReportsLog::LogEvent(const QvString* text) {
    if (reportFolder == nullptr || text == nullptr) {
        return;
    }
    char stamp[kDateTimeCharsSize];
    GetLocalDateTimeChars(stamp);
    int day = DayOfMonth(stamp);
    QvString line = ReadableTime(stamp);
    line.Append(" - ");
    line.Append(text);
    EndLine(&line);
    QvString dayFile;
    ComposeDayLogPath(day, &dayFile);
    QvBestEffort(QvFile::AppendQvStringToFile(dayFile.GetCStr(), &line),
                 "a report line nobody reads back");
    RemoveComingDayFiles(day);
}

// Writes the temporary file, then moves it over the target, so a reader does not see half a file.
// writtenMillis advances only after a successful move; after a failure the old file stays and the
// next upload tries again without waiting for the interval.
void QvReportsLog::WriteStateFile(const QvString& contents, const QvString& tmpPath,
                                  const QvString& path, int64_t nowMillis,
                                  int64_t* writtenMillis) {
    // The temporary carries this process's id: one left behind would stay
    // for good, as no later process writes it again.
    if (!QvFile::WriteQvStringToFile(tmpPath.GetCStr(), &contents)) {
        QvBestEffort(QvFile::DeleteFile(&tmpPath), "clean-up of our temporary");
        return;
    }
    for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
        if (QvFile::AtomicMove(&tmpPath, &path)) {
            *writtenMillis = nowMillis;
            return;
        }
        // The first six retries follow at once, then the pauses grow. If all 20 attempts fail, the
        // sleeps add up to 14 * 50 + 9 * 100 = 1,600 ms, during which the calling upload thread is
        // held up.
        if (attempt > 5) {
            QvSleep(50);
        }
        if (attempt > 10) {
            QvSleep(100);
        }
    }
    QvBestEffort(QvFile::DeleteFile(&tmpPath), "clean-up of our temporary");
}

// Works in a fixed order: compose and append the day-log lines, refresh the last-file state, find
// the volumes touched, refresh their states, then clean up old day files. One clock reading serves
// all of it, GMT for intervals and state files and local time for the lines and the day file.
void QvReportsLog::LogFileTransmit(const QvString* path, bool deduplicated, const char* chunkText,
                                   int throttle, bool autoThrottle, bool autoTest,
                                   int64_t byteCount, int64_t elapsedMillis,
                                   const FileListTimeOfVolume& fileListTime, int numBatchFiles,
                                   QvString* const* batchFiles) {
    if (reportFolder == nullptr || path == nullptr) {
        return;
    }
    // Without the array the call is handled as a single-file upload of path.
    if (batchFiles == nullptr) {
        numBatchFiles = 0;
    }
    int64_t nowMillis = GetCurrentGmtMillis();
    char localStamp[kDateTimeCharsSize];
    GmtMillisToDateTimeChars(localStamp, GmtMillisToLocalMillis(nowMillis));
    QvString timeColumn = ReadableTime(localStamp);
    timeColumn.Append(" - ");

    QvString line(&timeColumn);
    if (byteCount < kSmallBelowBytes) {
        line.Append(" small  - throttle ");
    } else if (byteCount < kMediumBelowBytes) {
        line.Append(" medium - throttle ");
    } else {
        line.Append(" large  - throttle ");
    }
    // No speed is measured for a deduplicated upload, so lastKBitsPerSec keeps its earlier value
    // and the state files repeat that. The two literals fill the same 32 characters as throttle
    // and speed do in the other branch.
    if (deduplicated) {
        line.Append("x           - ");
        line.Append("          dedup - ");
    } else {
        line.Append(autoTest ? "autotest " : autoThrottle ? "auto     " : "manual   ");
        // Throttle 0 to 100 becomes step 1 to 11: 95 gives 10. The separator is one space shorter
        // from 10 on, which keeps the column width.
        int step = throttle / 10 + 1;
        line.AppendInt(step);
        line.Append(step < 10 ? "  - " : " - ");
        lastKBitsPerSec = KiloBitsPerSecond(byteCount, elapsedMillis);
        line.AppendInt(lastKBitsPerSec);
        PadColumn(&line, kSpeedColumnStart, kSpeedColumnStart + 1, kSpeedColumnEnd);
        line.Append(" kBits/sec - ");
    }
    line.AppendInt64(byteCount);
    PadColumn(&line, kSizeColumnStart, kSizeColumnStart + 2, kSizeColumnEnd);
    line.Append(" bytes - ");
    QvString fileName;
    // fileName ends up as the name for the state files, for example "Chunk 2 of 5 of " followed by
    // the path. The line gets the prefix here and the path further down.
    if (chunkText != nullptr) {
        fileName.Format("Chunk %s of ", chunkText);
        line.Append(&fileName);
    }
    fileName.Append(path);
    if (numBatchFiles > 0) {
        line.AppendFormat(
            "Multiple small files batched in one request, the %d files are listed below:",
            numBatchFiles);
    } else {
        line.Append(path);
    }
    EndLine(&line);
    for (int i = 0; i < numBatchFiles; ++i) {
        QvString fileLine(&timeColumn);
        for (int column = 0; column < kBatchFileIndent; ++column) {
            fileLine.AppendChar(' ');
        }
        fileLine.Append(" - ");
        fileLine.Append(batchFiles[i]);
        EndLine(&fileLine);
        line.Append(&fileLine);
    }
    QvString dayFile;
    ComposeDayLogPath(DayOfMonth(localStamp), &dayFile);
    QvBestEffort(QvFile::AppendQvStringToFile(dayFile.GetCStr(), &line),
                 "a report line nobody reads back");

    // The absolute difference keeps updates going when the clock is set back; a plain difference
    // would stay negative until the old time was reached again. The first call is due because the
    // stored time starts at 0.
    if (llabs(nowMillis - lastFileXmlWrittenMillis) > kStateFileIntervalMillis) {
        WriteStateFile(LastFileElement(nowMillis, "", lastKBitsPerSec, fileName),
                       *lastFileXmlTmpPath, *lastFileXmlPath, nowMillis,
                       &lastFileXmlWrittenMillis);
    }

    // The volumes this upload touched, and for a batch each file's volume.
    volumesOfLastCall->Clear();
    QvStringVector batchVolumes;
    if (numBatchFiles > 0) {
        for (int i = 0; i < numBatchFiles; ++i) {
            QvString guid = VolumeGuidOf(batchFiles[i],
                                         "ERROR: QvReportsLog::LogFileTransmit - multi_file "
                                         "no_volume_info_found_for_file_path: ");
            // Added even when empty, so that entry i here still belongs to batchFiles[i] in the
            // search below.
            batchVolumes.AddCopy(guid.GetCStr());
            if (!guid.IsEmpty() && !volumesOfLastCall->Contains(&guid)) {
                volumesOfLastCall->AddCopy(guid.GetCStr());
            }
        }
    } else {
        QvString guid = VolumeGuidOf(path,
                                     "ERROR: QvReportsLog::LogFileTransmit - one_file "
                                     "no_volume_info_found_for_file_path: ");
        if (!guid.IsEmpty()) {
            volumesOfLastCall->AddCopy(guid.GetCStr());
        }
    }

    for (int v = 0; v < volumesOfLastCall->GetCount(); ++v) {
        const QvString* guid = volumesOfLastCall->GetAt(v);
        void* value = nullptr;
        perVolumeFiles->Lookup(guid->GetCStr(), &value);
        auto* latest = static_cast<PerVolumeLatestFile*>(value);
        if (latest == nullptr) {
            latest = new PerVolumeLatestFile();
            latest->path.Set(reportFolder);
            latest->path.AppendFormat("qvstat_pervol_%s_latest_file.xml", guid->GetCStr());
            latest->tmpPath.Set(&latest->path);
            latest->tmpPath.AppendFormat("%u.tmp", QvGetCurrentProcessId());
            // The table takes over the entry and was built with FreeHashValue to release it, so it
            // must not be deleted here.
            perVolumeFiles->Insert(guid->GetCStr(), latest);
        }
        if (llabs(nowMillis - latest->writtenMillis) <= kStateFileIntervalMillis) {
            continue;
        }
        // An empty std::function throws when called, hence the test. An unknown time is logged but
        // the state file is still written, with 0 as its list time.
        int64_t listMillis = fileListTime ? fileListTime(guid->GetCStr()) : 0;
        if (listMillis == 0) {
            QvLogPrintf(
                "ERROR: QvReportsLog::LogFileTransmit - no filelist perVol gentime for vguid: %s",
                guid->GetCStr());
        }
        QvString volumeFileName(&fileName);
        if (numBatchFiles > 0) {
            volumeFileName.Set(kNoFileOnVolume);
            // Searching from the end finds the file sent last from this volume: for a batch of
            // C:\a, D:\b, C:\c, volume C gets C:\c and D gets D:\b.
            for (int i = numBatchFiles - 1; i >= 0; --i) {
                if (batchVolumes.GetAt(i)->Equals(guid)) {
                    volumeFileName.Set(batchFiles[i]);
                    break;
                }
            }
        }
        char listDate[kDateTimeCharsSize];
        GmtMillisToDateTimeChars(listDate, listMillis);
        QvString listAttributes;
        // This time is written as 16 hexadecimal digits, so 255 reads 00000000000000ff, while
        // gmt_millis in the same element is decimal. Readers must parse the two differently.
        listAttributes.Format(
            "gmt_millis_that_per_vol_filelist_was_generated=\"%016llx\" "
            "gmt_date_that_per_vol_filelist_was_generated=\"%s\" ",
            static_cast<unsigned long long>(listMillis), listDate);
        WriteStateFile(
            LastFileElement(nowMillis, listAttributes.GetCStr(), lastKBitsPerSec, volumeFileName),
            latest->tmpPath, latest->path, nowMillis, &latest->writtenMillis);
    }

    // LogEvent cleans up on each call; uploads can be far more frequent, so here the checks for
    // old files run at most once in ten minutes.
    if (llabs(nowMillis - lastDayLogCleanupMillis) > kDayFileCleanupIntervalMillis) {
        lastDayLogCleanupMillis = nowMillis;
        RemoveComingDayFiles(DayOfMonth(localStamp));
    }
}
