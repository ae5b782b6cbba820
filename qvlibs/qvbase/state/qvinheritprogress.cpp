// The inheritance progress file: writer and reader.
#include "state/qvinheritprogress.h"

#include <cinttypes>
#include <cstdlib>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvprocessid.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

namespace {

// With no wait after the last try, writing the temporary file sleeps at most 29 times 20 ms, or
// 580 ms, before the writer gives up.
constexpr int kWriteAttempts = 30;
constexpr int64_t kWriteSleepMillis = 20;
constexpr int kMoveAttempts = 20;
constexpr int64_t kMoveSleepMillis = 100;
constexpr int kReadAttempts = 20;
constexpr int64_t kReadSleepMillis = 100;

constexpr char kReadError[] =
    "ERROR: QvUiUtil::InheritBackupState_ReadValuesFrom_qv_ibs_progress_xml (processId=";
constexpr char kReadWarning[] =
    "WARNING: QvUiUtil::InheritBackupState_ReadValuesFrom_qv_ibs_progress_xml (processId=";

}  // namespace

// Asking for the path also creates the folder, for readers as well as the writer. A failure to
// create it is left to show up at the later write.
void QvUiUtil::InheritBackupState_ProgressFilePath(QvString* path) {
    QvFile::GetQvDataDir(path);
    path->Append("qvinherit");
    QvBestEffort(QvFile::MakeSureDirectoryExists(path->GetCStr()),
                 "a write into it says when it is missing");
    path->Append("\\qv_ibs_progress.xml");
}

// The record goes to a ".tmp" file beside the real one and is then moved over it, so a reader
// polling the real path meets the old record or the new one, not a half-written text. False means
// the new record is not in place.
bool QvUiUtil::InheritBackupState_WriteOut_qv_ibs_progress_xml(const QvIbsProgress& p) {
    QvString path;
    InheritBackupState_ProgressFilePath(&path);
    QvString temp(&path);
    temp.Append(".tmp");
    char dateTime[32] = {};
    GetGmtDateTimeChars(dateTime);
    QvString text;
    // The attribute names are a contract with the readers, which look them up letter by letter,
    // "download_reqest_count" included. The arguments must stay in the order of the placeholders,
    // and the 64-bit ones need PRId64.
    text.Format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
        "<info gmt_date_time_this_file_written=\"%s\" gmt_millis_this_file_written=\"%" PRId64
        "\" />\n"
        "<status current_ibs=\"%s\" ibs_file_datetime=\"%s\" inherit_stage=\"%s\" "
        "prog_out_of_thousand=\"%d\" ibs_final_result=\"%d\" millis_since_start=\"%" PRId64
        "\" num_bytes_downloaded=\"%" PRId64 "\" tot_num_bytes_in_ibs_file=\"%" PRId64
        "\" current_clump_number=\"%d\" num_clumps_total=\"%d\" "
        "last_download_request_successful=\"%s\" download_reqest_count=\"%d\" "
        "num_bytes_in_each_download_piece=\"%" PRId64 "\" download_kbits_per_sec=\"%" PRId64
        "\" />\n</contents>\n",
        dateTime, GetCurrentGmtMillis(), p.currentIbs.c_str(), p.ibsFileDateTime.c_str(),
        p.inheritStage.c_str(), p.progOutOfThousand, p.ibsFinalResult, p.millisSinceStart,
        p.numBytesDownloaded, p.totNumBytesInIbsFile, p.currentClumpNumber, p.numClumpsTotal,
        p.lastDownloadRequestSuccessful ? "true" : "false", p.downloadRequestCount,
        p.numBytesInEachDownloadPiece, p.downloadKbitsPerSec);
    bool written = false;
    for (int attempt = 1; attempt <= kWriteAttempts && !written; ++attempt) {
        written = QvFile::WriteQvStringToFile(temp.GetCStr(), &text);
        if (!written && attempt < kWriteAttempts)
            QvSleep(kWriteSleepMillis);
    }
    if (!written) {
        QvLogPrintf(
            "ERROR: QvUiUtil::InheritBackupState_WriteOut_qv_ibs_progress_xml could not "
            "write out file: %s",
            temp.GetCStr());
        return false;
    }
    // The swap has its own retries, because another process may hold the target open for a moment
    // while it reads.
    if (!QvFile::AtomicMoveWithRetries(&temp, &path, kMoveAttempts, kMoveSleepMillis)) {
        QvLogPrintf(
            "ERROR: QvUiUtil::InheritBackupState_WriteOut_qv_ibs_progress_xml could not "
            "atomic swap in file: %s",
            path.GetCStr());
        return false;
    }
    return true;
}

// Five outputs are required and wholeText is optional. A false return can still leave values
// behind: attributes are taken in a fixed order, and those found before the first missing one stay
// filled in.
bool QvUiUtil::InheritBackupState_ReadValuesFrom_qv_ibs_progress_xml(
    int32_t* progOutOfThousand, int32_t* finalResult, QvString* currentIbs, QvString* inheritStage,
    QvString* ibsFileDateTime, QvString* wholeText) {
    const unsigned pid = QvGetCurrentProcessId();
    if (wholeText != nullptr)
        wholeText->Clear();
    if (progOutOfThousand == nullptr || finalResult == nullptr || currentIbs == nullptr ||
        inheritStage == nullptr || ibsFileDateTime == nullptr) {
        QvLogPrintf("%s%u) NULL arg", kReadError, pid);
        return false;
    }
    *finalResult = 0;
    currentIbs->Clear();
    inheritStage->Clear();
    QvString path;
    InheritBackupState_ProgressFilePath(&path);
    // No file means no waiting: the caller tells "not there" from "unreadable" by looking for the
    // file itself.
    if (!QvFile::FileExists(&path)) {
        QvLogPrintf("%s%u) file does not exist: %s", kReadWarning, pid, path.GetCStr());
        return false;
    }
    QvString text;
    bool read = false;
    for (int attempt = 1; attempt <= kReadAttempts && !read; ++attempt) {
        // A text of 10 or fewer characters is treated like a failed read. Unlike the writer's loop
        // this one also sleeps after its last try, so giving up takes 20 times 100 ms, or 2
        // seconds.
        read = QvFile::ReadFileIntoQvString(path.GetCStr(), &text) && text.GetLength() > 10;
        if (!read) {
            QvLogPrintf("%s%u) could not read xml file but will try again, fName=%s", kReadWarning,
                        pid, path.GetCStr());
            QvSleep(kReadSleepMillis);
        }
    }
    if (!read) {
        QvLogPrintf("%s%u) tried 20 times but could not read file that exists: %s", kReadWarning,
                    pid, path.GetCStr());
        return false;
    }
    // Handed over before any attribute is looked up, so the caller has the raw text even if the
    // parse below fails.
    if (wholeText != nullptr)
        wholeText->Set(&text);
    // Logs and returns false, so that each lookup below can end the method with one return
    // statement.
    auto missing = [&](const char* name) {
        QvLogPrintf("%s%u) read file but did not find %s attribute fName=%s", kReadError, pid, name,
                    path.GetCStr());
        return false;
    };
    QvString value;
    // The final result comes first so that a failure code reaches the caller even when a later
    // attribute is missing. Text that is no number becomes 0 through atoi.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "ibs_final_result", &value))
        return missing("ibs_final_result");
    *finalResult = atoi(value.GetCStr());
    // This only adds a log line; the read goes on and the caller acts on the 6.
    if (*finalResult == 6) {
        QvLogPrintf("%s%u) ibs_final_result_Num=6 which is bad_username_or_password", kReadError,
                    pid);
    }
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "prog_out_of_thousand", &value))
        return missing("prog_out_of_thousand");
    *progOutOfThousand = atoi(value.GetCStr());
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "current_ibs", currentIbs))
        return missing("current_ibs");
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "inherit_stage", inheritStage))
        return missing("inherit_stage");
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "ibs_file_datetime",
                                                ibsFileDateTime)) {
        return missing("ibs_file_datetime");
    }
    return true;
}
