#include "send/qvtodotransmission.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "donefiles/qvdonepush.h"
#include "donefiles/qvrollbacksettings.h"
#include "donelines/qvdonefileappend.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelines.h"
#include "donelines/qvdoneperiodnames.h"
#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvlock.h"
#include "files/qvreadwholefile.h"
#include "files/qvreadxmlattr.h"
#include "hostsync/qvbackupstateextras.h"
#include "log/qvlog.h"
#include "pass/qvcompresssavings.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "pass/qvrunguards.h"
#include "pass/qvtodofile.h"
#include "pass/qvvolbackupstats.h"
#include "pass/qvworkercount.h"
#include "qvheapreuse.h"
#include "qvplatformprocess.h"
#include "runtime/qvuplinkglobals.h"
#include "send/qvinterimpush.h"
#include "send/qvreadahead.h"
#include "send/qvselfhealgate.h"
#include "send/qvsendcontext.h"
#include "send/qvsmallfilebatch.h"
#include "send/qvversiontimes.h"
#include "send/qvvolumedashboard.h"
#include "send/qvworkahead.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvreportslog.h"
#include "state/qvuiutil.h"
#include "targets/qvuploadtargets.h"
#include "text/qvhashtable.h"
#include "text/qvheapblock.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "todo/qvfirstbackup.h"
#include "todo/qvlastmodindex.h"
#include "upload/qvsecret.h"
#include "workers/qvinterruptedpass.h"
#include "workers/qvpodparcel.h"
#include "workers/qvworkerharvest.h"

namespace {

constexpr int32_t kPendingBuckets = 50000;
constexpr int32_t kChunkIdBuckets = 1000000;
constexpr char kChunkIdsNotLoaded[] = "empty";
constexpr int32_t kTodoCacheBytes = 5000000;
constexpr int64_t kStarvationCheckMillis = 3600000;
constexpr int64_t kFileStatusIntervalMillis = 500;
constexpr int64_t kDoneSizeIntervalMillis = 1000;
// Todo lines are taken this many at a time (or until their files add up to
// kReadAheadBytes), and the files that go whole are read side by side; while
// one set is handled, the next kReadAheadSets are read.
constexpr size_t kReadAheadLines = 256;
constexpr size_t kReadAheadSets = 2;
constexpr int64_t kReadAheadBytes = 32 * 1048576;
constexpr int64_t kReadAheadMostFileBytes = 16 * 1048576;
// The files read ahead come and go as blocks of the heap (those of small
// files side by side); what they leave free between blocks in use is given
// back after each of these many bytes read.
constexpr int64_t kGiveHeapBackBytes = 64 * 1048576;
constexpr int kSkippedReportMoveAttempts = 22;
constexpr int64_t kSkippedReportMovePauseMillis = 200;
constexpr char kBackslashMarker[] = "_-backslash-_";
constexpr char kSkippedFilesReport[] = "qvreports\\qvlist_skipped_files.txt";
constexpr int kStoredCopyFileIdOffset = 0;
constexpr int kStoredCopyDateTimeOffset = 17;
constexpr int kStoredCopyCvtOffset = 32;
void* const kPending = reinterpret_cast<void*>(1);

void FreeChunkId(void* id) { free(id); }

int64_t g_largeFileThreshold = kQvLargeFileThreshold;

// One usable todo line.
struct TodoLine {
    char type = '+';
    QvString fileId;
    QvString modTime;  // 16 hex digits
    int64_t size = 0;
    QvString path;
};

bool ParseTodoLine(const QvString& line, TodoLine* parsed) {
    if (line.GetLength() < qvtodo::kShortestReadableLine ||
        line.GetCharAt(0) != qvtodo::kLineVersion) {
        return false;
    }
    const int32_t sizeEnd = line.FindChar(qvtodo::kSizeOffset, '\t');
    if (sizeEnd < 0 || line.GetLength() - (sizeEnd + 1) < qvtodo::kShortestReadablePath) {
        return false;
    }
    parsed->type = line.GetCharAt(2);
    parsed->fileId = line.Substring(qvtodo::kFileIdOffset, qvtodo::kFileIdLength);
    parsed->modTime = line.Substring(qvtodo::kTimeOffset, qvtodo::kTimeLength);
    parsed->size = line.Substring(qvtodo::kSizeOffset, sizeEnd - qvtodo::kSizeOffset).ToInt64(0);
    parsed->path = line.Substring(sizeEnd + 1, line.GetLength());
    return true;
}

// The current path of a todo path whose backslashes another program wrote
// as markers; false when it holds none.
bool SubstituteBackslashes(const QvString& path, QvString* substituted) {
    if (path.Find(0, kBackslashMarker) < 0) {
        return false;
    }
    substituted->Set(&path);
    substituted->ReplaceAll(0, kBackslashMarker, "\\");
    return true;
}

// A file's bytes read whole, with their owner; null when it cannot be read.
QvHeapBytes ReadWholeFile(const QvString& path, int32_t* count) {
    char* bytes = QvFile::ReadFileIntoBuf(path.GetCStr(), count);
    return QvHeapBytes(reinterpret_cast<unsigned char*>(bytes));
}

QvString HexTime(int64_t millis) {
    QvString text;
    text.AppendHex64ZeroPadded(millis, 16);
    return text;
}

// The skip log of files on an unattached volume: counts 1 to 9, every 100th
// to 999, then every 5,000th.
void LogUnpluggedSkip(int64_t count, bool substituted, const QvString& path) {
    const char* variant = substituted ? "VV_2" : "VV_1";
    if (count < 10) {
        QvLogPrintf("WARNING: skipping_%s file because volume is currently not attached: %s",
                    variant, path.GetCStr());
    } else if (count < 1000 ? count % 100 == 0 : count % 5000 == 0) {
        const int every = count < 1000 ? 100 : 5000;
        QvLogPrintf("WARNING: skipping_%s_%d file (and only logging this 1 out of %d files skipped, "
                    "iter=%lld) because volume is currently not attached: %s",
                    variant, every, every, static_cast<long long>(count), path.GetCStr());
    }
}

void ComposeSkippedReportPath(QvString* path) {
    QvFile::GetQvDataDir(path);
    path->Append(kSkippedFilesReport);
}

// The previous report becomes ".old"; a new one starts with its header.
void StartSkippedFilesReport() {
    QvString path;
    ComposeSkippedReportPath(&path);
    QvString old(&path);
    old.Append(".old");
    QvBestEffort(QvFile::DeleteFile(&old), "the move after it replaces it");
    if (QvFile::FileExists(&path)) {
        int attempt = 0;
        while (!QvFile::AtomicMove(&path, &old)) {
            QvSleep(kSkippedReportMovePauseMillis);
            if (++attempt >= kSkippedReportMoveAttempts) {
                QvLogPrintf("ERROR: TransmitFilesInOneTodoFile - Failed to move aside skipped file "
                            "log: %s",
                            path.GetCStr());
                break;
            }
        }
    }
    char local[kDateTimeCharsSize];
    GetLocalDateTimeChars(local);
    QvString header("# SkippedFilesReportStarted: %.4s-%.2s-%.2s %.2s:%.2s:%.2s\r\n\r\n", local,
                    local + 4, local + 6, local + 8, local + 10, local + 12);
    if (!QvFile::AppendQvStringToFile(path.GetCStr(), &header)) {
        QvLogPrintf("WARNING: TransmitFilesInOneTodoFile - Failed to flush skipped file log to "
                    "disk: %s",
                    path.GetCStr());
    }
}

void LowerRemaining(VolBackupStats* volume, int64_t size) {
    --numFilesSched;
    numBytesSched -= size;
    if (volume != nullptr) {
        --volume->scheduledFiles;
        volume->scheduledBytes -= size;
    }
}

void RaiseRemaining(VolBackupStats* volume, int64_t size) {
    ++numFilesSched;
    numBytesSched += size;
    if (volume != nullptr) {
        ++volume->scheduledFiles;
        volume->scheduledBytes += size;
    }
}

// A file read whole whose content another file of the same call was sending
// (a download saved twice, a copy made before the pass): it waits for that
// upload, then becomes a dedup line of the stored copy. What it needs for
// that line is kept from its read.
struct WaitingTwin {
    TodoLine line;
    int32_t length = 0;
    QvString sha1;
    QvString creation;  // 16 hex digits, as read
    QvString modTime;   // 16 hex digits, as read
};

// A line taken from the todo file ahead of its turn: parsed once, with its
// file when that was read ahead.
struct AheadLine {
    QvString text;  // kept only when it could not be parsed, for the log
    bool parsed = false;
    bool sentThisPass = false;  // the done files record its file as it is now
    TodoLine line;
    std::unique_ptr<QvReadAheadFile> file;
};

// Lines taken together, their files read side by side in the background.
struct AheadSet {
    std::deque<AheadLine> lines;
    QvBackgroundReadAhead reader;  // (declared after lines: gone before them)
};

// One call of TransmitFilesInOneTodoFile: its state besides the send context.
class TodoFileTransmission {
public:
    TodoFileTransmission(QvLockHandle* lock, QvHashTable* lastModifiedIndex,
                         QvHashTable* contentIndex, QvDoneFileIndexSource* doneFiles,
                         QvLargeFileSender* largeFiles)
        : lastModifiedIndex_(lastModifiedIndex), doneFiles_(doneFiles), largeFiles_(largeFiles) {
        call_.lock = lock;
        call_.doneSha1Hash = contentIndex;
        call_.pendingTransmissionSha1Hash = &pending_;
    }

    int32_t Run(int32_t round, const QvString* todoPath, const QvString* destinationType,
                const QvString* destinationFormat);

private:
    bool Start(const QvString* todoPath);
    bool TakeLinesAndStartReading();
    bool ReadLinesAhead();
    bool AlreadySentThisPass(const TodoLine& line) const;
    bool LineMayWriteDoneLines(const AheadLine& ahead) const;
    bool HandleLine(const AheadLine& ahead);
    void SendSmallOrMedium(const TodoLine& line, const QvString& readPath, int64_t eventMillis,
                           QvReadAheadFile* file, const QvFileInfo& before);
    bool RecordDedup(const TodoLine& line, int32_t length,
                     const QvString& sha1, const QvString& creation, const QvString& modTime,
                     const char* storedCopy, int64_t eventMillis);
    void SendLargeFile(const TodoLine& line);
    void RecordTwinsOnceTheirContentIsStored();
    void KeepFilesNotRecordedAmongTheRemainingFiles();
    void InterimPushCheck(const char* selfHealTag, bool afterLargeFile);
    void Flush(const char* failureText, const QvString* beforeFile);
    void Finish();
    void ShowFileInStatus(const QvString& path);
    [[noreturn]] void Interrupt(const char* logLine);

    QvHashTable* lastModifiedIndex_;
    QvDoneFileIndexSource* doneFiles_;
    QvLargeFileSender* largeFiles_;
    QvHashTable pending_{kPendingBuckets, nullptr};
    std::unique_ptr<QvHashTable> chunkIds_;  // made for the first large file
    QvSendContext call_;
    QvSmallFileBatch batch_;
    QvFastFileReader todo_;
    QvString todoPath_;
    std::deque<AheadLine> ahead_;  // taken from the todo file, not handled yet
    std::deque<std::unique_ptr<AheadSet>> reading_;  // taken after those, oldest first
    int64_t bytesReadSinceHeapGivenBack_ = 0;
    bool todoTaken_ = false;  // every line of the todo file is taken
    int64_t startMillis_ = 0;
    int64_t lastStarvationCheckMillis_ = 0;
    int64_t lastFileStatusMillis_ = 0;
    int64_t doneSize_ = 0;        // the done file's size when last asked
    int64_t doneSizeMillis_ = 0;  // when that was
    int64_t unpluggedSkips_ = 0;
    int32_t totSkippedDedupFiles_ = 0;
    std::vector<WaitingTwin> twins_;  // skipped as pending, in todo order
    int32_t twinsStillWaiting_ = 0;   // their content was not stored by the call
    std::vector<TodoLine> largeFilesNotCompleted_;  // each waits for a later attempt
    // Files that exist but could not be read (or changed while they were
    // read): each is left for a later pass.
    std::vector<TodoLine> filesLeftUnread_;
    bool stoppedEarly_ = false;
    bool todoReadStopped_ = false;  // the todo file could not be read to its end
    bool doneAppendFailed_ = false;
};

// The status files name the file being sent. Rewriting both for every small
// file would cost more than sending it, so they are brought up to date at most
// every kFileStatusIntervalMillis; the other states and the end of the todo
// file are always written.
void TodoFileTransmission::ShowFileInStatus(const QvString& path) {
    const int64_t now = GetCurrentGmtMillis();
    if (lastFileStatusMillis_ != 0 && llabs(now - lastFileStatusMillis_) < kFileStatusIntervalMillis) {
        return;
    }
    lastFileStatusMillis_ = now;
    const char* simple = QvFile::GetSimpleFileNamePtrInsideAbsFilePath(&path);
    UpdateOverviewStatusXml(kOverviewTransmitting,
                            simple != nullptr && simple[0] != '\0' ? simple : "none",
                            path.GetCStr());
    WriteRemainingBackupXml(numVolBackupStats, volBackupStatsTable);
}

void TodoFileTransmission::Interrupt(const char* logLine) {
    QvLog(logLine);
    EndInterruptedPass("INTERRUPTED_BACKUP", call_.lock);
}

// False when there is nothing to send (the call returns 0).
bool TodoFileTransmission::Start(const QvString* todoPath) {
    const unsigned pid = QvPlatformCurrentProcessId();
    todoPath_.Set(todoPath);
    if (!QvLock::RefreshFileBasedLock(call_.lock)) {
        QvLog("ERROR: TransmitFilesInOneTodoFile - lost_hour lock XbX exiting!!");
        exit(1);
    }
    CheckAndSetGlobalsThatMightInitiateStopRun();
    if (StopFlagIsSet()) {
        Interrupt("qvuplink - asked to stop running 4, so exiting");
    }
    call_.lastLockRefreshMillis = startMillis_;
    call_.firstBackupStillInProgress = QvUiUtil::IsInInitialBackupState();
    call_.writeCompressionSavings =
        ReadCompressionSavedBytesReport(&call_.compressionSavings) != QvReadOutcome::kUnreadable;
    if (!call_.writeCompressionSavings) {
        QvLog(
            "WARNING: TransmitFilesInOneTodoFile - the compression-savings report could not be "
            "read, so it is left as it is for this todo file");
    }
    if (global_numThreadsWeAreUsingToSend < 1) {
        SetUploadWorkerCountFromSettings("TransmitFilesInOneTodoFile");
    }
    DoHttpPost_ToApiServersToRefreshUploadUrls_GetMany_qv_cvt_Back(
        &global_qv_cvt, &global_qv_upload_url, &global_fallback_qv_cvt,
        &global_fallback_qv_upload_url, call_.lock);
    QvLogPrintf("qvuplink - after DoHttpPost_ToApiServersToRefreshUploadUrls_GetMany_qv_cvt_Back, "
                "A_choke=%d, choke_hguids_firstchar=%s",
                global_chokeLevel, global_chokeHguidsFirstChar.GetCStr());
    if (!QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed()) {
        QvLogPrintf("TransmitFilesInOneTodoFile_B (processId=%u) - We need to process some "
                    "rollback history!",
                    pid);
        ProcessRollbackSettingsUntilDone();
    }
    CheckIfweAreOnBlockedNetworkAndExitIfSo(call_.lock);
    if (!QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed()) {
        QvLogPrintf("TransmitFilesInOneTodoFile (processId=%u) We need to process some rollback "
                    "history!",
                    pid);
        ProcessRollbackSettingsUntilDone();
    }

    // The done file: the todo file's date, moved to its period.
    const char* simple = QvFile::GetSimpleFileNamePtrInsideAbsFilePath(todoPath);
    call_.doneFile.Set(todoPath->GetCStr(), static_cast<int32_t>(simple - todoPath->GetCStr()));
    call_.doneFile.Append(qvdone::kNamePrefix);
    call_.doneFile.Append(QvString(simple).Substring(8, qvdone::kDateLength).GetCStr());
    call_.doneFile.Append(qvdone::kNameSuffix);
    const QvString unrounded(&call_.doneFile);
    if (RoundDownQvDoneFileNameToReasonableOddDayInPlace(&call_.doneFile)) {
        QvLogPrintf("qvuplink - rounded_down_a qv_done_ name day from: %s, to: %s",
                    unrounded.GetCStr(), call_.doneFile.GetCStr());
    } else {
        QvLogPrintf("qvuplink - did_not_round_down_a qv_done_ name day from: %s",
                    call_.doneFile.GetCStr());
    }
    const QvString tail =
        call_.doneFile.Substring(call_.doneFile.GetLength() - qvdone::kNameLength, qvdone::kNameLength);
    const QvString date = tail.Substring(qvdone::kNameDateOffset, qvdone::kDateLength);
    if (!IsDateStrBetween20070101AndNow(date.GetCStr())) {
        QvLogPrintf("ERROR: TransmitFilesInOneTodoFile - dateFromQvDoneOutOfRange_B= %s, "
                    "qv_done_filename=%s",
                    date.GetCStr(), call_.doneFile.GetCStr());
        Interrupt("qvuplink - exiting because of qv_done_ dateRange error");
    }
    CheckIfThis_qv_done_FileCanHandleTheAppend_PauseAndExitIfItCannot(
        &call_.doneFile, 1000, "TransmitFilesInOneTodoFile_A");

    QvString installFile;
    QvFile::GetInstallDir(&installFile);
    installFile.Append("qvinstall.xml");
    // A pass that could not read whom it sends for has sent nothing: it
    // failed, it did not complete.
    if (QvReadXmlAttribute(installFile.GetCStr(), "hguid", &call_.hguid) ==
        QvXmlAttrOutcome::kUnreadable) {
        QvLogPrintf("ERROR: TransmitFilesInOneTodoFile - could not read the qvinstall.xml file, "
                    "so not transmitting files: %s",
                    installFile.GetCStr());
        MarkPassFailed("the install file could not be read");
        return false;
    }
    if (call_.hguid.GetLength() != qvdone::kHostGuidLength) {
        QvLogPrintf("ERROR: TransmitFilesInOneTodoFile - bad hguid=<%s> so not transmitting files! "
                    "In qvinstall.xml file: %s",
                    call_.hguid.GetCStr(), installFile.GetCStr());
        return false;
    }
    call_.hguid.ToLower();

    QvLog("INFO: QVT_C12: TransmitFilesInOneTodoFile: about to call QvEncryptWithRSAPubKeyInPlace");
    QvPushKeys keys;
    QvString keyPath;
    switch (MakePushKeys(&keys, &keyPath)) {
        case QvPushKeysResult::kNoPublicKey:
            QvLogPrintf("ERROR: TransmitFilesInOneTodoFile - could not read userPub.pem file, fatal: "
                        "%s, so not transmitting files!",
                        keyPath.GetCStr());
            return false;
        case QvPushKeysResult::kEncryptionFailed:
            QvLog("ERROR: TransmitFilesInOneTodoFile - error in "
                  "QvOpenSSL::QvEncryptWithRSAPubKeyInPlace");
            exit(1);
        case QvPushKeysResult::kMade:
            break;
    }
    QvLog("INFO: QVT_C13: TransmitFilesInOneTodoFile: successfully called "
          "QvEncryptWithRSAPubKeyInPlace");
    memcpy(call_.aesKey, keys.aesKey, sizeof keys.aesKey);
    memcpy(call_.aesIv, keys.aesIv, sizeof keys.aesIv);
    memcpy(call_.keyBlock, keys.keyBlock, sizeof keys.keyBlock);
    QvWipeSecretObject(&keys);

    StartSkippedFilesReport();
    QvFileInfo todoFacts;
    const QvReadOutcome todoLook = QvReadFacts(todoPath->GetCStr(), &todoFacts);
    if (todoLook == QvReadOutcome::kUnreadable) {
        QvLogPrintf("ERROR: TransmitFilesInOneTodoFile, could not look at the qvtodo, so not "
                    "transmitting its files.  FileName=%s",
                    todoPath->GetCStr());
        MarkPassFailed("the todo list could not be looked at");
        return false;
    }
    if (todoLook == QvReadOutcome::kMissing) {
        QvLogPrintf("TransmitFilesInOneTodoFile, there is no qvtodo, so returning.  FileName=%s",
                    todoPath->GetCStr());
        return false;
    }
    QvString error;
    todo_.QvSetRamCacheSize(kTodoCacheBytes, &error);
    if (!todo_.QvOpenFileReadOnly(todoPath->GetCStr(), &error)) {
        QvLogPrintf("ERROR: TransmitFilesInOneTodoFile,  could not QvOpenFileReadOnly C, err=%s, "
                    "filename=%s",
                    error.GetCStr(), todoPath->GetCStr());
        return false;
    }
    batch_.Clear();
    lastStarvationCheckMillis_ = GetCurrentGmtMillis();
    return true;
}

void TodoFileTransmission::InterimPushCheck(const char* selfHealTag, bool afterLargeFile) {
    if (call_.firstBackupStillInProgress) {
        ++call_.interimCounter;
    }
    if (!WeShouldTransmitQvDoneFile(call_.firstBackupStillInProgress, call_.interimCounter)) {
        return;
    }
    QvPushKeys keys;
    memcpy(keys.aesKey, call_.aesKey, sizeof keys.aesKey);
    memcpy(keys.aesIv, call_.aesIv, sizeof keys.aesIv);
    memcpy(keys.keyBlock, call_.keyBlock, sizeof keys.keyBlock);
    bool shrunk = false;
    if (TransmitQvDoneFileToDataCenter(&call_.doneFile, &call_.hguid, &keys, call_.lock, &shrunk)) {
        PushBackupStateExtrasToDatacenter_IfNotBeenDoneIn24Hours();
        CheckIf_SelfHealing_HasBeenRunWithin7Hours_thenRunItIfAppropriate(selfHealTag, &call_.hguid,
                                                                         &keys, call_.lock);
    } else {
        QvLogPrintf("ERROR: TransmitFilesInOneTodoFile - %s%s",
                    afterLargeFile ? "LARGE_FILE_interim_transmit qvdone failed: "
                                   : "interim transmit qvdone failed: ",
                    call_.doneFile.GetCStr());
    }
    QvWipeSecretObject(&keys);
}

// The batch is encoded while the next lines are read; what follows its send
// (the failure line, the savings report) comes when it is sent.
void TodoFileTransmission::Flush(const char* failureText, const QvString* beforeFile) {
    const int32_t count = batch_.count;
    const QvString before(beforeFile != nullptr ? beforeFile->GetCStr() : "");
    const bool beforeMedium = beforeFile != nullptr;
    QvSendContext* call = &call_;
    FlushQvmfBatchEncodingAhead(&batch_, &call_, [=](bool sent) {
        if (!sent) {
            QvLogPrintf("WARNING: processId=%u, %s%d files failed.%s%s",
                        QvPlatformCurrentProcessId(), failureText, count,
                        beforeMedium ? ", immediately before medium size file: " : "",
                        before.GetCStr());
        }
        if (call->writeCompressionSavings) {
            WriteCompressionSavedBytesReport(call->compressionSavings);
        }
    });
    batch_.Clear();
}

// False when the done line could not be composed or appended: the pass is
// marked failed and the call ends.
bool TodoFileTransmission::RecordDedup(const TodoLine& line, int32_t length,
                                       const QvString& sha1, const QvString& creation,
                                       const QvString& modTime, const char* storedCopy,
                                       int64_t eventMillis) {
    const QvString copy(storedCopy);
    const QvString copyFileId = copy.Substring(kStoredCopyFileIdOffset, qvdone::kFileIdLength);
    const QvString copyDateTime =
        copy.Substring(kStoredCopyDateTimeOffset, qvdone::kDateTimeLength);
    const QvString copyCvt = copy.Substring(kStoredCopyCvtOffset, qvdone::kCvtLength);
    const char* hints = copyFileId.Equals(&line.fileId) ? "dp-" : "d--";
    char eventTime[kDateTimeCharsSize];
    ChooseVersionEventDateTime(eventMillis, eventTime);
    const QvString event(eventTime);
    const QvString chunkSequence(qvdone::kWholeFileChunkSequence);
    QvString doneLine;
    CreateVer5_plusLineForQvDoneFile(&call_.hguid, &event, &copyDateTime, hints,
                                     copyFileId.GetCStr(), line.fileId.GetCStr(), &sha1, "0",
                                     &chunkSequence, &copyCvt, qvdone::kNoPodMember, &creation,
                                     &modTime, qvdone::kNoChunkFileId, length, &line.path,
                                     &doneLine);
    // A line the composer refused is empty: appending it would write
    // nothing and the file would count as backed up without a record.
    if (doneLine.IsEmpty()) {
        FailPassOverUnappendedDoneLines(kDoneLineNotComposed,
                                        "ERROR: TransmitFilesInOneTodoFile - could not compose the "
                                        "dedup line of fname=%s so bailling out: %s",
                                        line.path.GetCStr(), call_.doneFile.GetCStr());
        return false;
    }
    if (!AppendLinesToDoneFile(call_.doneFile.GetCStr(), &doneLine)) {
        FailPassOverUnappendedDoneLines(kDoneLineNotAppended,
                                        "ERROR: TransmitFilesInOneTodoFile - could not append to "
                                        "qv_done_ file so bailling out: %s",
                                        call_.doneFile.GetCStr());
        return false;
    }
    // The file counts as backed up once its line is written.
    ++global_runFilesSent;
    global_runBytesSent += length;
    if (global_reportsLastFilesTransmittedLog != nullptr) {
        global_reportsLastFilesTransmittedLog->LogFileTransmit(
            &line.path, true, nullptr, 100, QvInfoManager::GetSettings().netAutoThrottle, false, 0,
            1, FileListTimeOfVolume, 0, nullptr);
    }
    InterimPushCheck("_SelfHealMediumSizeFilesSentIndividually_", false);
    return true;
}

// The files skipped because another file of this call was sending their
// content: now that every upload of the call is harvested, each whose
// content reached the content index is recorded as a dedup line of the
// stored copy, in this call, so that the pass that selected it records it
// (a restore right after the pass has it). One whose content was not stored
// (that upload failed) waits for the next pass: it stays in twins_ for
// KeepFilesNotRecordedAmongTheRemainingFiles.
void TodoFileTransmission::RecordTwinsOnceTheirContentIsStored() {
    std::vector<WaitingTwin> waiting;
    for (WaitingTwin& twin : twins_) {
        void* storedCopy = nullptr;
        if (!doneAppendFailed_ && call_.doneSha1Hash != nullptr &&
            call_.doneSha1Hash->Lookup(twin.sha1.GetCStr(), &storedCopy) && storedCopy != nullptr) {
            if (!RecordDedup(twin.line, twin.length, twin.sha1, twin.creation, twin.modTime,
                             static_cast<const char*>(storedCopy), GetCurrentGmtMillis())) {
                doneAppendFailed_ = true;
            }
            continue;
        }
        QvLogPrintf("TransmitFilesInOneTodoFile - the content of fname=%s was not stored by this "
                    "call (its upload failed), so the file waits for the next pass",
                    twin.line.path.GetCStr());
        waiting.push_back(std::move(twin));
    }
    twins_ = std::move(waiting);
    twinsStillWaiting_ = static_cast<int32_t>(twins_.size());
}

// The files left waiting, the files that could not be read, and the large
// files whose transmission ended before they were complete, are counted
// among the remaining files again,
// after the end-of-todo-file volume check has set the counts of attached
// volumes: nobody is told they are backed up, and the continuous schedule
// starts the next pass soon.
void TodoFileTransmission::KeepFilesNotRecordedAmongTheRemainingFiles() {
    for (const WaitingTwin& twin : twins_) {
        RaiseRemaining(GetPtrToVolBackupStatsFromFileName(&twin.line.path), twin.line.size);
    }
    twins_.clear();
    for (const TodoLine& line : largeFilesNotCompleted_) {
        RaiseRemaining(GetPtrToVolBackupStatsFromFileName(&line.path), line.size);
    }
    largeFilesNotCompleted_.clear();
    for (const TodoLine& line : filesLeftUnread_) {
        RaiseRemaining(GetPtrToVolBackupStatsFromFileName(&line.path), line.size);
    }
    filesLeftUnread_.clear();
}

void TodoFileTransmission::SendLargeFile(const TodoLine& line) {
    if (batch_.count > 0) {
        Flush(", flush_A before large file of qvmf_batch of ", nullptr);
    }
    QvThread_WaitForAllToFinishAndProcessAllResults(call_.lock);
    if (chunkIds_ == nullptr) {
        chunkIds_ = std::make_unique<QvHashTable>(kChunkIdBuckets, FreeChunkId);
        chunkIds_->SetName(kChunkIdsNotLoaded);
        call_.chunkIds = chunkIds_.get();
    }
    const bool failedBefore = PassFailureReason() != nullptr;
    const bool completed =
        largeFiles_ != nullptr &&
        largeFiles_->HandleTransmittingLargeFile(&line.path, line.fileId.GetCStr(), &call_);
    if (!completed) {
        QvLogPrintf("qvuplink - HandleTransmittingLargeFile in TransmitFilesInOneTodoFile returned "
                    "false, qv_done_: %s",
                    call_.doneFile.GetCStr());
        // A done line of the large file could not be written (its chunk done
        // file or the done file refused it): the call ends as for any done
        // line, the todo file kept, and the pass fails.
        doneAppendFailed_ = !failedBefore && PassFailureReason() != nullptr;
        // Either way the file is not recorded: it stays among the remaining
        // files, and a later attempt sends it.
        largeFilesNotCompleted_.push_back(line);
        return;
    }
    WriteRemainingBackupXml(numVolBackupStats, volBackupStatsTable);
    InterimPushCheck("_SelfHealLargeFileCase_", true);
}

// Whether two looks at a file saw the same version of it: the same size and
// times (a file saved anew and moved over the old one has a new creation
// time as well).
bool SameVersion(const QvFileInfo& a, const QvFileInfo& b) {
    return a.fileSizeInBytes == b.fileSizeInBytes &&
           a.tModifiedTimeMillis == b.tModifiedTimeMillis &&
           a.creationTimeMillis == b.creationTimeMillis;
}

// A file of at most kQvLargeFileThreshold bytes. The version recorded is
// the one the facts taken before the read describe; when the file changed
// while it was read (its facts after the read differ, or it holds another
// number of bytes), the bytes may belong to neither version: nothing is
// recorded, and a later pass sends the file.
void TodoFileTransmission::SendSmallOrMedium(const TodoLine& line, const QvString& readPath,
                                             int64_t eventMillis, QvReadAheadFile* file,
                                             const QvFileInfo& before) {
    ShowFileInStatus(line.path);

    const int64_t length = line.size;
    const bool checked = CheckAndSetGlobalsThatMightInitiateStopRun();
    if ((batch_.count <= 2 || batch_.total + length >= kQvBatchSendBytes || checked) &&
        StopFlagIsSet()) {
        Interrupt("qvuplink - asked to stop running 1, so exiting");
    }
    // The file's bytes: this function's until they go to a batch or a slot.
    int32_t count = 0;
    QvHeapBytes data;
    QvString path(&readPath);
    const bool readAhead = file != nullptr && file->data != nullptr;
    if (readAhead) {
        count = file->count;
        data = file->TakeData();
    } else {
        data = ReadWholeFile(readPath, &count);
    }
    QvString substituted;
    if (data == nullptr && SubstituteBackslashes(readPath, &substituted)) {
        QvLogPrintf("NOTICE: substituted backslash, now reading: %s", substituted.GetCStr());
        path.Set(&substituted);
        data = ReadWholeFile(path, &count);
    }
    if (data == nullptr) {
        int32_t code = 0;
        QvString codeName;
        QvFile::DiagnoseFileReadability(path.GetCStr(), &code, &codeName);
        if (code == QV_FILE_NO_ERROR) {
            QvLogPrintf("WARNING: at first could not read file, but then half milli later we could "
                        "read, still skipping_CCC for now: %s",
                        path.GetCStr());
            codeName.Set("QV_FILE_TEMPORARY_OTHER");
        } else {
            QvLogPrintf("WARNING: could not read file, diagnosed_as=%s, skipping_DDD for now, "
                        "fileName: %s",
                        codeName.GetCStr(), path.GetCStr());
        }
        AppendSkippedFilesReportLine(&codeName, &line.path);
        filesLeftUnread_.push_back(line);
        return;
    }
    QvString sha1;
    QvFileInfo info;
    const QvFileInfo* after = &info;
    bool afterKnown = true;
    if (readAhead) {
        sha1.Set(&file->sha1);
        after = &file->after;
        afterKnown = file->afterKnown;
    } else {
        QvUtil::Sha1HexOfBuffer(data.get(), count, &sha1);
        afterKnown = QvFile::GetInfoAboutFileOrDir(path.GetCStr(), &info);
    }
    if (!afterKnown || !SameVersion(before, *after) || count != before.fileSizeInBytes) {
        QvLogPrintf("WARNING: file changed while it was read, skipping_CHG for now, a later pass "
                    "sends it: %s",
                    path.GetCStr());
        const QvString reason("QV_FILE_TEMPORARY_FILE_BUSY");
        AppendSkippedFilesReportLine(&reason, &line.path);
        filesLeftUnread_.push_back(line);
        return;
    }
    const QvString creation = HexTime(before.creationTimeMillis);
    const QvString modTime = HexTime(before.tModifiedTimeMillis);

    void* storedCopy = nullptr;
    if (call_.doneSha1Hash != nullptr &&
        call_.doneSha1Hash->Lookup(sha1.GetCStr(), &storedCopy) && storedCopy != nullptr) {
        if (!RecordDedup(line, count, sha1, creation, modTime,
                         static_cast<const char*>(storedCopy), eventMillis)) {
            doneAppendFailed_ = true;
        }
        return;
    }
    if (pending_.ContainsKey(sha1.GetCStr())) {
        // Counted as sent once its line is written (RecordTwinsOnceTheirContentIsStored).
        ++totSkippedDedupFiles_;
        QvLogPrintf("TransmitFilesInOneTodoFile - skipping over file of %d bytes, "
                    "totSkippedDedupFiles=%d, fname=%s, since it will eventually dedup against a "
                    "pending_transmission file",
                    count, totSkippedDedupFiles_, line.path.GetCStr());
        WaitingTwin& twin = twins_.emplace_back();
        twin.line = line;
        twin.length = count;
        twin.sha1.Set(&sha1);
        twin.creation.Set(&creation);
        twin.modTime.Set(&modTime);
        return;
    }
    // The batching rule.
    const int64_t total = batch_.total + count;
    if (total < kQvBatchMostBytes) {
        AddFileToQvmfBatch(&batch_, std::move(data), count, &sha1, &line.fileId, &creation,
                           &modTime, &line.path);
        pending_.Insert(sha1.GetCStr(), kPending);
        if (total >= kQvBatchSendBytes) {
            Flush(", flush_C after 10MB-15MB qvmf_batch of ", nullptr);
        } else if (batch_.count >= kQvBatchSendFiles) {
            Flush(", flush_B after add file qvmf_batch of ", nullptr);
        }
        return;
    }
    if (batch_.count > 0) {
        Flush(", flush_D after 10MB-15MB qvmf_batch of ", &line.path);
    }
    char eventTime[kDateTimeCharsSize];
    ChooseVersionEventDateTime(eventMillis, eventTime);
    SendMediumFileThroughSlot(&line.path, data.release(), count, &line.fileId, &sha1, &creation,
                              &modTime, "---", eventTime, &call_);
}

// A line whose file the done files already record as it is now: the
// newest recorded version has exactly the line's modification time. A copy
// older than the recorded version (an earlier version put back) is a
// version of its own and goes.
bool TodoFileTransmission::AlreadySentThisPass(const TodoLine& line) const {
    void* stored = nullptr;
    return lastModifiedIndex_ != nullptr &&
           lastModifiedIndex_->Lookup(line.fileId.GetCStr(), &stored) && stored != nullptr &&
           strncmp(static_cast<const char*>(stored), line.modTime.GetCStr(),
                   qvtodo::kTimeLength) == 0;
}

// Takes the next lines of the todo file and starts reading, side by side and
// in the background, the files of those that will go whole: one file at a
// time is too slow to keep the compression and the upload workers busy, and
// while the lines taken before are handled the disk is not waited for.
// False when the todo file has no line left.
bool TodoFileTransmission::TakeLinesAndStartReading() {
    auto set = std::make_unique<AheadSet>();
    std::vector<QvReadAheadFile*> files;
    int64_t bytes = 0;
    QvString text;
    QvString error;
    while (set->lines.size() < kReadAheadLines && bytes < kReadAheadBytes &&
           todo_.QvReadOneLine(&text, &error)) {
        AheadLine& ahead = set->lines.emplace_back();
        ahead.parsed = ParseTodoLine(text, &ahead.line);
        if (!ahead.parsed) {
            ahead.text = std::move(text);
            continue;
        }
        const TodoLine& line = ahead.line;
        ahead.sentThisPass = AlreadySentThisPass(line);
        if (line.size <= kReadAheadMostFileBytes && line.size <= g_largeFileThreshold &&
            !ahead.sentThisPass) {
            ahead.file = std::make_unique<QvReadAheadFile>(line.path);
            files.push_back(ahead.file.get());
            bytes += line.size;
        }
    }
    if (todo_.QvStoppedEarly() && !todoReadStopped_) {
        // The files of the unread rest are not sent in this pass, which fails;
        // the todo file stays for the next one.
        todoReadStopped_ = true;
        stoppedEarly_ = true;
        QvLogPrintf(
            "ERROR: TransmitFilesInOneTodoFile - could not read the todo file to its end, "
            "%s",
            error.GetCStr());
        MarkPassFailed("the todo list could not be read to its end");
    }
    if (set->lines.empty()) {
        return false;
    }
    set->reader.Start(std::move(files), std::min(kReadAheadMostFileBytes, g_largeFileThreshold));
    reading_.push_back(std::move(set));
    bytesReadSinceHeapGivenBack_ += bytes;
    return true;
}

// The oldest set taken, its files read, becomes the lines to handle, and
// more are taken. False when no line is left.
bool TodoFileTransmission::ReadLinesAhead() {
    auto takeMore = [this]() {
        while (!todoTaken_ && reading_.size() < kReadAheadSets) {
            todoTaken_ = !TakeLinesAndStartReading();
        }
    };
    // The lines handled last are gone, their files' blocks freed.
    if (bytesReadSinceHeapGivenBack_ >= kGiveHeapBackBytes) {
        QvGiveFreeHeapBack();
        bytesReadSinceHeapGivenBack_ = 0;
    }
    takeMore();
    if (reading_.empty()) {
        return false;
    }
    reading_.front()->reader.Wait();
    ahead_ = std::move(reading_.front()->lines);
    reading_.pop_front();
    takeMore();
    return !ahead_.empty();
}

// Whether handling the line may append to a done file: a dedup line, a
// flush (whose harvest records earlier uploads too), a file sent alone. A
// line whose file only joins the batch, or is skipped, writes no done line:
// should the done file have passed its cap meanwhile, by the engine's own
// appends or by another writer, the pass stops at the next line that would
// write one, with the same done file and the same pause, and the batch
// built since goes with the exit. So the file system is asked for the done
// file's size only before such lines (and at least every
// kDoneSizeIntervalMillis), not for every small file.
bool TodoFileTransmission::LineMayWriteDoneLines(const AheadLine& ahead) const {
    if (!ahead.parsed || ahead.sentThisPass) {
        return false;
    }
    const QvReadAheadFile* file = ahead.file.get();
    if (file == nullptr || !file->exists || file->data == nullptr ||
        file->before.fileSizeInBytes > g_largeFileThreshold) {
        return true;  // read at its turn, or not read at all: anything may follow
    }
    void* storedCopy = nullptr;
    return (call_.doneSha1Hash != nullptr &&
            call_.doneSha1Hash->Lookup(file->sha1.GetCStr(), &storedCopy)) ||
           batch_.total + file->count >= kQvBatchSendBytes || batch_.count + 1 >= kQvBatchSendFiles;
}

// False when the call must stop reading lines.
bool TodoFileTransmission::HandleLine(const AheadLine& ahead) {
    QvReadAheadFile* file = ahead.file.get();
    const unsigned pid = QvPlatformCurrentProcessId();
    if (global_runFilesSent > kQvMostFilesOfARun) {
        QvLog("TransmitFilesInOneTodoFile - got through 900,000 files so stopping for now, will "
              "restart later.");
        stoppedEarly_ = true;
        return false;
    }
    const int64_t now = GetCurrentGmtMillis();
    if (global_runFilesSent > 0 && global_runFilesSent % 3 == 0 &&
        llabs(now - lastStarvationCheckMillis_) > kStarvationCheckMillis) {
        lastStarvationCheckMillis_ = now;
        QvLogPrintf("TransmitFilesInOneTodoFile - %s",
                    DetectBackupStatusStarved_and_FixIfAppropriate()
                        ? "DetectBackupStatusStarved_and_FixIfAppropriate returned_TRUE - "
                          "starvation found and fixed"
                        : "DetectBackupStatusStarved_and_FixIfAppropriate returned_FALSE - no "
                          "starvation or it could not be fixed");
    }
    if (LineMayWriteDoneLines(ahead) || llabs(now - doneSizeMillis_) >= kDoneSizeIntervalMillis) {
        doneSize_ = QvFile::GetFileSizeInBytes(&call_.doneFile);
        doneSizeMillis_ = now;
    }
    const int64_t doneSize = doneSize_;
    if (doneSize > global_MAX_NUM_BYTES_ALLOWED_IN_A_QV_DONE_FILE_64) {
        QvLogPrintf("ERROR qvuplink - PAUSING_B because qv_done_too_big, numBytes=%lld, "
                    "fileName=%s, global_MAX_NUM_BYTES_ALLOWED_IN_A_QV_DONE_FILE_64=%lld",
                    static_cast<long long>(doneSize), call_.doneFile.GetCStr(),
                    static_cast<long long>(global_MAX_NUM_BYTES_ALLOWED_IN_A_QV_DONE_FILE_64));
        QvLogPrintf("TransmitFielsInOneTodoFile processId=%u - "
                    "Simulating_Pause_Button_with_hard_coded_arg_A = 4",
                    pid);
        SimulatePauseButtonInGui(kPauseInternalClientProblem);
        EndEngineFromInsidePass(call_.lock, 0);
    }
    if (!ahead.parsed) {
        QvLogPrintf("ERROR: bad line starting in qv_todo.dat, here is the line: %s, fileName: %s",
                    ahead.text.GetCStr(), todoPath_.GetCStr());
        return true;
    }
    const TodoLine& line = ahead.line;
    if (ahead.sentThisPass) {
        return true;
    }
    // The file's event time, raised where it is used to follow every version
    // recorded before it (qvversiontimes.h).
    const int64_t eventMillis = GetCurrentGmtMillis();
    VolBackupStats* volume = GetPtrToVolBackupStatsFromFileName(&line.path);

    QvFileInfo info;
    QvString readPath(&line.path);
    bool substituted = false;
    const bool factsAhead = file != nullptr && file->exists;
    QvReadOutcome look = factsAhead ? QvReadOutcome::kRead : QvReadFacts(readPath.GetCStr(), &info);
    QvString withBackslashes;
    if (look == QvReadOutcome::kMissing && SubstituteBackslashes(line.path, &withBackslashes)) {
        QvLogPrintf("NOTICE: substituted backslash, now GetInfo on: %s", withBackslashes.GetCStr());
        readPath.Set(&withBackslashes);
        substituted = true;
        look = QvReadFacts(readPath.GetCStr(), &info);
    }
    if (look == QvReadOutcome::kUnreadable) {
        // Not gone: a file whose facts could not be had stays to be sent,
        // and the report says it was left for a later pass.
        QvLogPrintf(
            "WARNING: could not look at file, skipping_FCT for now, a later pass sends it: "
            "%s",
            readPath.GetCStr());
        const QvString reason("QV_FILE_TEMPORARY_OTHER");
        AppendSkippedFilesReportLine(&reason, &line.path);
        // Taken off the remaining files as every file that exists, and
        // counted among them again at the end of the todo file.
        LowerRemaining(volume, line.size);
        filesLeftUnread_.push_back(line);
        return true;
    }
    if (look != QvReadOutcome::kRead) {
        if (volume == nullptr || QvFile::VolumeIsAttached_Cached(volume->mountPoint.GetCStr())) {
            QvLogPrintf(substituted ? "WARNING: skipping_BB file because STILL was not found: %s"
                                    : "WARNING: skipping_AA file because it no longer exists: %s",
                        readPath.GetCStr());
            LowerRemaining(volume, line.size);
        } else {
            LogUnpluggedSkip(++unpluggedSkips_, substituted, readPath);
            QvString reason;
            SetSkipReasonDriveUnplugged(&reason);
            AppendSkippedFilesReportLine(&reason, &line.path);
        }
        return true;
    }
    LowerRemaining(volume, line.size);
    const QvFileInfo& before = factsAhead ? file->before : info;
    if (before.fileSizeInBytes > g_largeFileThreshold) {
        SendLargeFile(line);
    } else {
        SendSmallOrMedium(line, readPath, eventMillis, file, before);
    }
    return !doneAppendFailed_;
}

// The end of the todo file: the last batch, every worker, the done file's
// push, the self-heal gate, and the todo file deleted.
void TodoFileTransmission::Finish() {
    todo_.QvCloseFile();
    if (batch_.count > 0) {
        Flush(", flush_E final flush as leaving qv_todo_ qvmf_batch of ", nullptr);
    }
    QvThread_WaitForAllToFinishAndProcessAllResults(call_.lock);
    RecordTwinsOnceTheirContentIsStored();
    UpdateOverviewStatusXml(kOverviewTransmitting, "Backup Summary File", nullptr);
    WriteRemainingBackupXml(numVolBackupStats, volBackupStatsTable);
    QvPushKeys keys;
    memcpy(keys.aesKey, call_.aesKey, sizeof keys.aesKey);
    memcpy(keys.aesIv, call_.aesIv, sizeof keys.aesIv);
    memcpy(keys.keyBlock, call_.keyBlock, sizeof keys.keyBlock);
    // A done file that could not be looked at is pushed all the same: the
    // push says whether it could be read.
    QvFileInfo doneFacts;
    if (QvReadFacts(call_.doneFile.GetCStr(), &doneFacts) != QvReadOutcome::kMissing) {
        QvLog("TransmitFilesInOneTodoFile - transmitQvDone I");
        bool shrunk = false;
        if (TransmitQvDoneFileToDataCenter(&call_.doneFile, &call_.hguid, &keys, call_.lock,
                                           &shrunk)) {
            PushBackupStateExtrasToDatacenter_IfNotBeenDoneIn24Hours();
        } else {
            QvLogPrintf("ERROR: TransmitFilesInOneTodoFile - failed transmit qv_done: %s",
                        call_.doneFile.GetCStr());
        }
    } else {
        QvLogPrintf("TransmitFilesInOneTodoFile - at the end of processing a qv_todo file, no "
                    "qv_done_ file came out, which is ok: %s",
                    todoPath_.GetCStr());
    }
    CheckIf_SelfHealing_HasBeenRunWithin7Hours_thenRunItIfAppropriate(
        "_SelfHealFinalAtEndOfTransmitRun_", &call_.hguid, &keys, call_.lock);
    QvWipeSecretObject(&keys);
    if (!QvFile::DeleteFile(&todoPath_)) {
        QvLogPrintf("ERROR: TransmitFilesInOneTodoFile - error deleting qv_todo file: %s",
                    todoPath_.GetCStr());
    }

    const int64_t took = GetCurrentGmtMillis() - startMillis_;
    QvString duration;
    if (took < 5000) {
        duration.Format("%lld milliseconds to complete, ", static_cast<long long>(took));
    } else if (took < 180000) {
        duration.Format("%lld seconds to complete, ", static_cast<long long>(took / 1000));
    } else {
        duration.Format("%lld minutes to complete, ", static_cast<long long>(took / 60000));
    }
    const int64_t rate = call_.millisSpent > 0 ? call_.bytesSent * 1000 / call_.millisSpent : 0;
    QvString rateText;
    if (rate < 3072) {
        rateText.Format("%lld bytes per sec", static_cast<long long>(rate));
    } else if (rate < 3145728) {
        rateText.Format("%lld kbytes per sec", static_cast<long long>(rate / 1024));
    } else {
        rateText.Format("%lld Mbytes per sec", static_cast<long long>(rate / 1048576));
    }
    QvLogPrintf("TransmitFilesInOneTodoFile - finished, function took %sNetworkTransmitRate=%s, "
                "todo file: %s",
                duration.GetCStr(), rateText.GetCStr(), todoPath_.GetCStr());
}

int32_t TodoFileTransmission::Run(int32_t round, const QvString* todoPath,
                                  const QvString* destinationType,
                                  const QvString* destinationFormat) {
    startMillis_ = GetCurrentGmtMillis();
    QvLogPrintf("TransmitFilesInOneTodoFile processId=%u, transmitIteration=%d, todoFileName=%s",
                QvPlatformCurrentProcessId(), round, todoPath->GetCStr());
    QvLogPrintf("dst_type: %s, dst_fileformat: %s",
                destinationType != nullptr ? destinationType->GetCStr() : "",
                destinationFormat != nullptr ? destinationFormat->GetCStr() : "");
    if (!Start(todoPath)) {
        return 0;
    }
    BeginVersionRound();
    while (!ahead_.empty() || ReadLinesAhead()) {
        QvFinishReadyWorkAhead();  // batches encoded meanwhile go to their workers
        AheadLine next = std::move(ahead_.front());
        ahead_.pop_front();
        if (!HandleLine(next)) {
            break;
        }
    }
    reading_.clear();  // each set's reading is waited for
    QvFinishAllWorkAhead();
    ahead_.clear();
    if (doneAppendFailed_) {
        todo_.QvCloseFile();  // the todo file stays for the next pass
        return 0;             // the pass has failed: nothing more is tried in it
    }
    Finish();
    if (!stoppedEarly_) {
        DeclareVictoryOnInitialUploadIfAppropriate(doneFiles_);
    }
    RefreshVolumeDashboardsAtEndOfTodoFile();
    KeepFilesNotRecordedAmongTheRemainingFiles();
    WriteRemainingBackupXml(numVolBackupStats, volBackupStatsTable);
    if (call_.writeCompressionSavings) {
        WriteCompressionSavedBytesReport(call_.compressionSavings);
    }
    UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
    return twinsStillWaiting_;
}

}  // namespace

void SetLargeFileThresholdForTesting(int64_t bytes) {
    g_largeFileThreshold = bytes > 0 ? bytes : kQvLargeFileThreshold;
}

QvEngineTodoFileTransmitter::QvEngineTodoFileTransmitter(QvDoneFileIndexSource* doneFiles,
                                                         QvLargeFileSender* largeFiles)
    : doneFiles_(doneFiles), largeFiles_(largeFiles) {}

void QvEngineTodoFileTransmitter::InitAndResetUploadSlots() {
    for (int32_t i = 0; i < QV_MAX_NUMBER_QXUPLINK_THREADS; ++i) {
        InitPodParcel(&global_podParcels[i], i);
        ResetPodParcel(&global_podParcels[i]);
    }
}

int32_t QvEngineTodoFileTransmitter::TransmitFilesInOneTodoFile(
    int32_t round, const QvString* todoPath, const QvString* destinationType,
    const QvString* destinationFormat, QvLockHandle* lock, QvHashTable* lastModifiedIndex,
    QvHashTable* contentIndex) {
    TodoFileTransmission transmission(lock, lastModifiedIndex, contentIndex, doneFiles_,
                                      largeFiles_);
    return transmission.Run(round, todoPath, destinationType, destinationFormat);
}

bool QvEngineTodoFileTransmitter::DeclareVictoryOnInitialUploadIfAppropriate() {
    return ::DeclareVictoryOnInitialUploadIfAppropriate(doneFiles_);
}
