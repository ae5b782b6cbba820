// Removal of done lines of other computers.
#include "donefiles/qvforeignhostids.h"

#include "donefiles/qvdonebloat.h"
#include "donefiles/qvdonepasses.h"
#include "donefiles/qvdonerewrite.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonefilereader.h"
#include "donelines/qvdonelineformat.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvprocessid.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Goes through the local done files and comments out lines that carry another computer's host GUID
// or are too short to be done lines. The exported pass checks its time marker, lists the files,
// fetches this computer's own host GUID and then reads one file at a time. DecideLine rules on
// each line and adds the outcome to a content buffer, so that buffer is the complete new file once
// reading ends. A file is swapped only when a line in it changed and the reader did not stop
// early.
constexpr char kName[] = "CheckAndRemove_Invalid_HGUIDonFGUIDofQvDone";
// The write, move and success lines of this pass carry another name.
constexpr char kRewriteName[] = "RemoveTheseFileNamesFromAllQvDoneFilesoneFiles";
constexpr int64_t kPeriodMillis = 7 * kOneDayMillis;
// Inclusive limit: a line of 144 characters is refused and one of 145 passes on to the version
// check.
constexpr int32_t kTooShort = 144;

// Appends the line as this pass writes it back; true when it changed it.
bool DecideLine(const QvString* line, const QvString* hguid, QvString* content) {
    // Stays null while the line is acceptable. A non-null marker both selects the commenting-out
    // below and names the reason in the written line.
    const char* marker = nullptr;
    int32_t length = line->GetLength();
    if (length == 0) {
        QvLogPrintf("ERROR: %s - bad line length 0, skipping and continuing: ", kName);
        content->Append(" # HealingZCommentLine\n");
        return true;
    }
    if (length <= kTooShort) {
        QvLogPrintf("ERROR: %s - bad line too short, skipping and continuing: %s", kName,
                    line->GetCStr());
        marker = "_purge_RmFiNa_";
    } else if (line->GetCharAt(0) == qvdone::kVersion5) {
        if (length <= qvdone::kVersion5TooShort) {
            QvLogPrintf("ERROR: %s - bad line versV, skipping_FF and continuing: %s", kName,
                        line->GetCStr());
            marker = "_purge_RmFiNb_";
        } else {
            // The length check above comes first so that the host GUID columns are known to lie
            // inside the line.
            QvString lineGuid = line->Substring(qvdone::kHostGuidOffset, qvdone::kHostGuidLength);
            if (!lineGuid.EqualsNoCase(hguid)) {
                QvLogPrintf("ERROR: %s - invalid HGUID, skipping and continuing: %s", kName,
                            line->GetCStr());
                marker = "_purge_Invalid_HGUID_";
            }
        }
    }
    // Lines of another version, such as a version-4 line of 150 characters, get here without a
    // marker and are copied unchanged, because their host GUID is not looked at.
    if (marker == nullptr) {
        content->Append(line);
        content->AppendChar('\n');
        return false;
    }
    AppendCommentedOutLine(content, line, marker, nullptr);
    return true;
}

}  // namespace

bool CheckAndRemove_Invalid_HGUIDonFGUIDofQvDone(bool forceItToRun) {
    (void)forceItToRun;
    int64_t start = GetCurrentGmtMillis();
    QvLogPrintf("%s - processid=%u entering function with forceItToRun=false", kName,
                QvGetCurrentProcessId());
    QvString marker;
    GetDataFolderPath("qvbackup\\qvlastcheckforinvalidhguid.dat", &marker);
    if (PassRanWithinPeriod(&marker, kPeriodMillis)) {
        QvLogPrintf("%s - already ran within within the last 7 days, so skip this time.", kName);
        return false;
    }
    // Written before the files are listed and the host GUID is checked, so a run that stops at
    // either point also waits out the seven days.
    WritePassMarkerNow(&marker);
    QvStringVector files;
    if (!GetListOfQvDoneFilesOnSystem(&files) || files.GetCount() == 0) {
        QvLogPrintf("ERROR: %s - no qv_done_ files could be listed", kName);
        return false;
    }
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    // With a placeholder or a GUID of the wrong length, this computer's own version-5 lines would
    // fail the comparison and be commented out, so the pass stops before it opens a file.
    if (hguid.Equals(qvdone::kPlaceholderHostGuid) ||
        hguid.GetLength() != qvdone::kHostGuidLength) {
        QvLogPrintf("ERROR: %s - Invalid my HGUID found. myHguid_24chars=%s", kName,
                    hguid.GetCStr());
        return false;
    }

    bool anyChanged = false;
    QvString content;
    QvString line;
    for (int32_t i = 0; i < files.GetCount(); ++i) {
        const QvString* path = files.GetAt(i);
        QvDoneFileLineReader reader;
        QvString error;
        if (!reader.Open(path, 0, &error)) {
            QvLogPrintf("WARNING: %s, could not QvOpenFileReadOnly L, err=%s, filename=%s", kName,
                        error.GetCStr(), path->GetCStr());
            // Only a file seen to be empty is deleted: one whose size could
            // not be read may hold records, and counts as not empty.
            int64_t size = 0;
            if (QvReadFileSize(path->GetCStr(), &size) == QvReadOutcome::kUnreadable || size != 0) {
                QvLogPrintf("ERROR: %s,  file was not zero length, filename=%s", kName,
                            path->GetCStr());
            } else {
                QvBestEffort(QvFile::DeleteFile(path), "an empty done file holds nothing");
            }
            continue;
        }
        // One buffer of 10 MB (10485760 bytes) serves all files in turn. It must be cleared for
        // each, or lines of the previous file would be written into this one.
        content.Reserve(10485760, QvString::ReserveMode::Exact);
        content.Clear();
        bool changed = false;
        while (reader.ReadLine(&line)) {
            // DecideLine has to stand left of the "or". With changed first, short-circuiting would
            // skip the call after the first changed line, and the remaining lines would be missing
            // from content.
            changed = DecideLine(&line, &hguid, &content) || changed;
        }
        // Here content holds just part of the file, and swapping it in would drop the unread
        // records, so the file is left as it is.
        if (reader.StoppedEarly()) {
            continue;
        }
        changed = AppendUnfinishedLastLine(&reader, &content, kName) || changed;
        reader.Close();
        if (!changed) {
            continue;
        }
        // Set before the swap, so the pass reports true even when the write of the new file then
        // fails.
        anyChanged = true;
        QvString tmpPath(path);
        tmpPath.Append(qvdone::kTemporarySuffix);
        QvDoneSwapResult result = SwapInRewrittenDoneFile(path, &content);
        if (result == QvDoneSwapResult::kWriteFailed) {
            QvLogPrintf("ERROR: %s - could not write tmp qv_done_ file so bailing: %s",
                        kRewriteName, tmpPath.GetCStr());
            continue;
        }
        if (result == QvDoneSwapResult::kMoveFailed) {
            QvLogPrintf("ERROR: %s - could not swap in tmp qv_done_ file so bailing: %s",
                        kRewriteName, tmpPath.GetCStr());
            // A failed move ends the whole pass, whereas a failed write above only skips to the
            // next file.
            return true;
        }
        QvLogPrintf("%s - successfully migrated qv_done_ file: %s", kRewriteName,
                    path->GetCStr());
        AddFakeBloatLinesToQvDoneFile(path, 1);
    }
    QvLogPrintf("Leaving %s - totMilliSec=%lld", kName,
                static_cast<long long>(GetCurrentGmtMillis() - start));
    return anyChanged;
}
