/*
 * Settles one finished upload slot: counts its outcome, reads from the reply whether the vault
 * stored the data, writes the done lines and adjusts the slot's upload targets.
 * PodParcelCompletedDelivery_ProcessResults runs the steps in a fixed order: a re-post still needs
 * the posted buffer, so that is freed after counting, and the lines are appended before the run
 * totals, content index and interim push build on them. Helpers change the slot in place, so later
 * steps see a re-post's result or a rewritten line. Statistics, worker count and targets are
 * globals that outlive the slot.
 */
#include "send/qvuploadresults.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "donefiles/qvdonepush.h"
#include "donefiles/qvrollbacksettings.h"
#include "donelines/qvdonefileappend.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonelineformat.h"
#include "files/qvfile.h"
#include "hostsync/qvbackupstateextras.h"
#include "hostsync/qvsynchostinfo.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "pass/qvrunguards.h"
#include "pass/qvuploadsuccess.h"
#include "pass/qvworkercount.h"
#include "qvhttp.h"
#include "qvplatformprocess.h"
#include "runtime/qvuplinkglobals.h"
#include "send/qvinterimpush.h"
#include "send/qvselfhealgate.h"
#include "send/qvspeedtest.h"
#include "send/qvtransmissiondriver.h"
#include "send/qvuploadthrottle.h"
#include "send/qvvolumedashboard.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvreportslog.h"
#include "state/qvuiutil.h"
#include "targets/qvuploadtargets.h"
#include "text/qvhashtable.h"
#include "text/qvtime.h"
#include "upload/qvsecret.h"
#include "workers/qvpodparcel.h"

// Set on the first due check, even when the settings then forbid the tests, so the decision is
// taken once per process.
bool global_speedTestsStartedThisRun = false;
// Calls since the last statistics report. It goes back to 0 when the report is made.
int32_t global_numProcessResultsCalls = 0;

namespace {

// One hour in milliseconds (60 * 60 * 1000), given to both kinds of re-post.
constexpr int64_t kRepostTimeoutMillis = 3600000;
// Also one hour. It is compared with the absolute distance between two clock readings, so a clock
// that was set back does not make old targets look fresh for longer than that.
constexpr int64_t kTargetsFreshMillis = 3600000;
constexpr int64_t kSpeedTestAfterFiles = 50;
// The count is raised first and compared with "greater than", so the report falls on call 1001,
// after which counting restarts at 0.
constexpr int32_t kReportEveryCalls = 1000;
// Minimum length of a done line that may be rewritten. It has to reach past the cvt field, because
// the checks and the replacement work at fixed offsets.
constexpr int kShortestCvtLine = 200;
constexpr char kFunction[] = "PodParcelCompletedDelivery_ProcessResults";

// The log head of one slot: "<prefix> (processId=<pid>, which_threadStr=TTT".
QvString Head(const char* prefix, const QvPodParcel* slot) {
    // The parenthesis stays open so that callers can add fields. Their own text supplies the
    // closing ")".
    return QvString("%s (processId=%u, which_threadStr=%03d", prefix, QvPlatformCurrentProcessId(),
                    slot->podParcelArrayIndex);
}

bool ContainsBoth(const QvString& text, const char* a, const char* b) {
    // The two phrases may stand anywhere and in either order, but both must be present:
    // "web_api_error" alone does not make a reply a "too busy" one.
    return text.Find(0, a) >= 0 && text.Find(0, b) >= 0;
}

QvString ReplyReason(const QvString& reply) {
    QvString reason;
    // A missing attribute and an empty one give the same text, so callers can compare and log the
    // reason without testing for an empty string.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), kQvVaultReasonAttribute,
                                                &reason) ||
        reason.IsEmpty()) {
        reason.Set("not_returned");
    }
    return reason;
}

QvString CountersText() {
    return QvString("SS_B statSuccess=%lld, statFailcvtTooBusy=%lld, statFailUnknown=%lld",
                    static_cast<long long>(statSuccess), static_cast<long long>(statFailcvtTooBusy),
                    static_cast<long long>(statFailUnknown));
}

// The one in-process re-post of a one-slot run after a checksum complaint.
void Repost(QvPodParcel* slot, QvString* reason, int64_t* now) {
    const QvString head = Head(kFunction, slot);
    QvLogPrintf("%s) - U_B_B attempting repost once because crc_failed", head.GetCStr());
    // The start time is reset here and *now is taken again after the post, so the elapsed time the
    // caller computes covers the second attempt alone.
    slot->gmtStartedMillis = GetCurrentGmtMillis();
    QvUiUtil::InitGlobalStatePaths();
    // Both branches send the buffer of the first attempt again and overwrite succeeded,
    // resultMessage and resultMessage2 in the slot. From here on the slot describes the second
    // attempt.
    if (slot->isBatch) {
        slot->succeeded = QvHttp::HttpPostBatchFilesToVault(
            slot->url.GetCStr(), slot->qvAuthToken.GetCStr(), slot->dataToPost,
            slot->numBytesInDataToPost, &slot->resultMessage, kRepostTimeoutMillis,
            &slot->resultMessage2, slot->throttleNum, &global_qvuplink_stop_flagTxt);
    } else {
        const QvString which("%03d", slot->podParcelArrayIndex);
        slot->succeeded = QvHttp::HttpPostQvffFileToVault(
            slot->url.GetCStr(), slot->qvAuthToken.GetCStr(), &which, slot->fguid.GetCStr(),
            slot->dataToPost, slot->numBytesInDataToPost, &slot->resultMessage,
            kRepostTimeoutMillis, &slot->resultMessage2, slot->throttleNum,
            &global_qvuplink_stop_flagTxt, true, nullptr);
    }
    *now = GetCurrentGmtMillis();
    // The old complaint stays in *reason after a successful re-post. That does no harm, as
    // UploadIsStored uses the passed reason for failed posts only.
    if (slot->succeeded) {
        ++statSuccess;
        return;
    }
    if (slot->resultMessage.IsEmpty()) {
        ++statFailUnknown;
        QvLogPrintf("%s) - U_AxT http post res IS_FAILED_3, and the POST returned nothing  (empty "
                    "XML)",
                    head.GetCStr());
        reason->Set("no_xml_returned");
        return;
    }
    *reason = ReplyReason(slot->resultMessage);
    if (ContainsBoth(*reason, "web_api_error", "is too busy")) {
        ++statFailcvtTooBusy;
    } else {
        ++statFailUnknown;
    }
    QvLogPrintf("WARNING: PodParcelCompletedDelivery_ProcessResults_RETRANS (processId=%u, "
                "which_threadStr=%03d) - U_BxT http post res IS_FAILED_4, but POST returned "
                "something, post_reason=%s",
                QvPlatformCurrentProcessId(), slot->podParcelArrayIndex, reason->GetCStr());
}

// The outcome counted (and, in a one-slot run, one re-post after a
// checksum complaint). Returns the reason the failure is logged with.
QvString CountOutcome(QvPodParcel* slot, int64_t* now) {
    const QvString head = Head(kFunction, slot);
    if (slot->succeeded) {
        ++statSuccess;
        return QvString("no_error");
    }
    // An empty reply has no reason to read, so the post is counted as unknown and the recorded
    // type of a failed first attempt adds a second count. With type 1, for example,
    // statFailUnknown and statFailcvtTooBusy each go up by one; with a type outside 1 to 3 only
    // statFailUnknown moves.
    if (slot->resultMessage.IsEmpty()) {
        ++statFailUnknown;
        switch (slot->typeOfFirstFailureIfFirstAttemptFailed) {
            case 1:
                ++statFailcvtTooBusy;
                break;
            case 2:
                ++statFailcvtNoRoom;
                break;
            case 3:
                ++statFailUnknown;
                break;
            default:
                break;
        }
        QvLogPrintf("%s) - U_A http post res IS_FAILED_1, and the POST returned nothing (empty "
                    "XML), globalNumThreads=%d, %s",
                    head.GetCStr(), global_numThreadsWeAreUsingToSend, CountersText().GetCStr());
        return QvString("no_xml_returned");
    }
    QvString reason = ReplyReason(slot->resultMessage);
    // The reply's text picks exactly one counter. "Too busy" is tested first, so a reason holding
    // both phrases counts as busy and not as lack of room.
    if (ContainsBoth(reason, "web_api_error", "is too busy")) {
        ++statFailcvtTooBusy;
    } else if (ContainsBoth(reason, "web_api_error", "not enough space in")) {
        ++statFailcvtNoRoom;
    } else {
        ++statFailUnknown;
    }
    QvLogPrintf("WARNING: PodParcelCompletedDelivery_ProcessResults (processId=%u, "
                "which_threadStr=%03d) - U_B http post res IS_FAILED_2, but POST returned "
                "something, post_reason=%s, globalNumThreads=%d, %s",
                QvPlatformCurrentProcessId(), slot->podParcelArrayIndex, reason.GetCStr(),
                global_numThreadsWeAreUsingToSend, CountersText().GetCStr());
    // A re-post happens only with at most one sending worker and only for the three checksum
    // reasons, which are compared as whole strings. The first failure is already counted at this
    // point, so "crc_failed" followed by a good re-post leaves statFailUnknown and statSuccess
    // each one higher. The re-post updates the slot, the reason and the end time together.
    if (global_numThreadsWeAreUsingToSend <= 1 &&
        (reason.Equals("crc_failed") || reason.Equals("recalc_crc_failed") ||
         reason.Equals("sha1_mismatch"))) {
        Repost(slot, &reason, now);
    }
    return reason;
}

// Size used for logs and measurements: the original size when the unencrypted file was in shared
// memory, otherwise the size of the posted buffer. It reads stored numbers and not the buffer, so
// it still works after dataToPost has been freed.
int64_t ByteCountOf(const QvPodParcel* slot) {
    return slot->isOrigUnencryptedFileInSharedMem ? slot->origUnencryptedNumBytes
                                                  : slot->numBytesInDataToPost;
}

void LogLongTransfer(const QvPodParcel* slot, int64_t elapsed) {
    const int64_t seconds = elapsed / 1000;
    // Whole seconds are compared, so 60.9 seconds counts as 60 and is not logged. This return also
    // keeps the later division by seconds away from zero.
    if (seconds <= 60) {
        return;
    }
    const int64_t bytes = ByteCountOf(slot);
    QvString line = Head(kFunction, slot);
    line.AppendFormat(") %s greater than 60 second qvmf transfer: %lld bytes in: %lld seconds",
                      slot->succeeded ? "finished" : "failed", static_cast<long long>(bytes),
                      static_cast<long long>(seconds));
    // Minutes are cut down to whole ones and appear from 121 seconds on: 150 seconds is shown as 2
    // min.
    if (seconds > 120) {
        line.AppendFormat(" (%lld min)", static_cast<long long>(seconds / 60));
    }
    const int64_t perSecond = bytes / seconds;
    line.AppendFormat(", bytes/sec=%lld", static_cast<long long>(perSecond));
    // 125000 bytes per second is 1 Mbit per second. For example, 30000000 bytes in 150 seconds is
    // 200000 bytes per second, which passes the limit and is logged as 1 Mbits/sec, since 1.6 is
    // cut down.
    if (perSecond > 125000) {
        line.AppendFormat(", FAST_UPLOAD at %lld Mbits/sec",
                          static_cast<long long>(perSecond * 8 / 1000000));
    }
    line.AppendFormat(", SS_E statSuccess=%lld, statFailcvtTooBusy=%lld, statFailcvtNoRoom=%lld, "
                      "statFailUnknown=%lld",
                      static_cast<long long>(statSuccess), static_cast<long long>(statFailcvtTooBusy),
                      static_cast<long long>(statFailcvtNoRoom),
                      static_cast<long long>(statFailUnknown));
    QvLog(&line);
}

// Whether the vault stored the upload.
bool UploadIsStored(const QvPodParcel* slot, const QvString& reason) {
    const unsigned pid = QvPlatformCurrentProcessId();
    // Three tests must pass in turn: the post itself succeeded, the reply carries a result
    // attribute, and that attribute is "true". Each failure logs its own numbered error, which
    // tells them apart in the log.
    if (!slot->succeeded) {
        // A batch without lines gives a null pointer here instead of an access to element 0 of an
        // empty vector. The log call then prints a placeholder text.
        const QvString* firstLine = slot->isBatch
                                        ? (slot->batchDoneLines.empty() ? nullptr
                                                                        : &slot->batchDoneLines[0])
                                        : &slot->qvDoneLine;
        QvLogPrintf(
            "ERROR: PodParcelCompletedDelivery_ProcessResults_0 (processId=%u, which_threadStr=%03d) "
            "- http_post_file_%s failed (errStrReturnedFromServer=%s, %s=%lld, returned "
            "xml_post_reason=%s, qv_batch_file_guid=%s\n               -url_attempted=%s, "
            "first_qv_done_line=%s",
            pid, slot->podParcelArrayIndex,
            slot->isBatch ? "A_qvmf" : (slot->isLargeFileChunk ? "B_chunk" : "C_regular"),
            slot->resultMessage2.GetCStr(), slot->isBatch ? "numFilesInBatch" : "numBytes",
            static_cast<long long>(slot->isBatch ? slot->numFilesInBatch : ByteCountOf(slot)),
            reason.GetCStr(), slot->fguid.GetCStr(), slot->url.GetCStr(),
            firstLine != nullptr ? firstLine->GetCStr()
            : slot->isBatch      ? "NULL_first_qv_done_line_batch_pointer"
                                 : "NULL_single_qvdone_line_pointer");
        return false;
    }
    QvString result;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(slot->resultMessage.GetCStr(),
                                                kQvVaultResultAttribute, &result)) {
        QvLogPrintf(
            "ERROR: PodParcelCompletedDelivery_ProcessResults_1 (processId=%u, which_threadStr=%03d) "
            "- http post prob=200 (errStr=%s) but no \"result\" tag at all numBytes=%lld",
            pid, slot->podParcelArrayIndex, slot->resultMessage2.GetCStr(),
            static_cast<long long>(ByteCountOf(slot)));
        return false;
    }
    // A post can succeed while the vault refuses the data, so any value but "true" counts as not
    // stored. The reason is read from the reply again because the one passed in is "no_error" for
    // such a post, or the old complaint after a re-post.
    if (!result.Equals("true")) {
        QvLogPrintf(
            "ERROR: PodParcelCompletedDelivery_ProcessResults_2 (processId=%u, which_threadStr=%03d) "
            "- http post res IS_FAILED_5, but returned xml had result not true and reason: %s, "
            "errStr=%s",
            pid, slot->podParcelArrayIndex, ReplyReason(slot->resultMessage).GetCStr(),
            slot->resultMessage2.GetCStr());
        return false;
    }
    return true;
}

// The done lines to append, with the fallback's vault target id
// when the fallback took the data. False (nothing to append) when a rewrite
// failed.
bool ComposeDoneLinesToAppend(QvPodParcel* slot, QvString* text) {
    const QvString head = Head(kFunction, slot);
    text->Clear();
    if (!slot->isBatch) {
        // The line was composed for the primary target. When the fallback took the data, the line
        // must name the fallback's cvt before it is written, or it would point to a place that
        // does not hold the file.
        if (slot->usedFallback) {
            QvLogPrintf("%s) - about to call non-batch ModifyQvDoneLineInPlace newCvt=%s",
                        head.GetCStr(), slot->fallbackCvt.GetCStr());
            if (!ModifyQvDoneLineInPlace_ChangeCvt(&slot->qvDoneLine, &slot->fallbackCvt)) {
                QvLogPrintf("ERROR: %s) - ModifyQvDoneLineInPlace for non-batch FAILED!  Cannot "
                            "append qv_done line!  newCvt=%s",
                            head.GetCStr(), slot->fallbackCvt.GetCStr());
                return false;
            }
            QvLogPrintf("%s) - after successful call to non-batch ModifyQvDoneLineInPlace newCvt=%s",
                        head.GetCStr(), slot->fallbackCvt.GetCStr());
        }
        text->Set(&slot->qvDoneLine);
        return true;
    }
    // The lines are rewritten in the slot and gathered into one text, so a batch is appended as a
    // whole or not at all. If the second of three lines fails, the first has already been changed
    // in the slot, but the text is cleared and none of the three is written.
    for (int32_t i = 0; i < slot->numFilesInBatch; ++i) {
        QvString& line = slot->batchDoneLines[static_cast<size_t>(i)];
        if (slot->usedFallback) {
            QvLogPrintf("%s) - Batch line %d of %d totalFilesInBatch, about to call batch "
                        "ModifyQvDoneLineInPlace newCvt = %s, orig_qv_done_line=%s",
                        head.GetCStr(), i, slot->numFilesInBatch, slot->fallbackCvt.GetCStr(),
                        line.GetCStr());
            if (!ModifyQvDoneLineInPlace_ChangeCvt(&line, &slot->fallbackCvt)) {
                QvLogPrintf("ERROR: %s) - ModifyQvDoneLineInPlace for_batch FAILED!  Cannot append "
                            "qv_done lines from_this_batch_so_bailing!  newCvt=%s",
                            head.GetCStr(), slot->fallbackCvt.GetCStr());
                text->Clear();
                return false;
            }
            QvLogPrintf("%s) - after successful call to batch ModifyQvDoneLineInPlace newCvt=%s, "
                        "now_modified_qv_done_line=%s",
                        head.GetCStr(), slot->fallbackCvt.GetCStr(), line.GetCStr());
        }
        text->Append(&line);
    }
    return true;
}

// A stored version enters the pass's content index and leaves its
// pending contents.
void RecordStoredContent(const QvPodParcel* slot, const QvString& line) {
    // Without an index there is nothing to update, and a line too short to hold the whole SHA-1
    // field cannot be indexed. In both cases the pending contents stay as they are too.
    if (slot->doneHashes == nullptr ||
        line.GetLength() < qvdone::kSha1Offset + qvdone::kSha1Length) {
        return;
    }
    const QvString sha1 = line.Substring(qvdone::kSha1Offset, qvdone::kSha1Length);
    // The key contains the cvt, so it has to be built after any fallback rewrite.
    // RecordStoredUpload calls this once the final lines are in the slot and appended.
    QvString key;
    ComposeStoredCopyKeyOfDoneLine(&line, &key);
    AddStoredCopyToContentIndex(key.GetCStr(), sha1.GetCStr(), slot->doneHashes);
    if (slot->toRemoveHashes != nullptr) {
        slot->toRemoveHashes->Remove(sha1.GetCStr());
    }
}

// Returns a plain copy of the slot's key material, which the caller has to wipe after use. The
// sizes come from the destination fields, so the slot's arrays must be at least as long.
QvPushKeys KeysOf(const QvPodParcel* slot) {
    QvPushKeys keys;
    memcpy(keys.aesKey, slot->aesKey128, sizeof keys.aesKey);
    memcpy(keys.aesIv, slot->aesIV128, sizeof keys.aesIv);
    memcpy(keys.keyBlock, slot->encryptedFEK, sizeof keys.keyBlock);
    return keys;
}

void PushInterimIfDue(QvPodParcel* slot) {
    // Only the first backup advances this counter, by the number of files in a batch or by one. A
    // chunk is not a whole file and adds nothing, yet the check below still runs for it.
    if (slot->firstBackupInProgress && slot->filesSinceInterimPush != nullptr &&
        !slot->isLargeFileChunk) {
        *slot->filesSinceInterimPush += slot->isBatch ? slot->numFilesInBatch : 1;
    }
    if (slot->filesSinceInterimPush == nullptr ||
        !WeShouldTransmitQvDoneFile(slot->firstBackupInProgress, *slot->filesSinceInterimPush)) {
        return;
    }
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    QvPushKeys keys = KeysOf(slot);
    bool shrunk = false;
    // The state extras and the self-healing check follow only a successful transmission. A failed
    // one is logged and does not change the outcome of the upload.
    if (TransmitQvDoneFileToDataCenter(&slot->qvDoneFileName, &hguid, &keys, slot->fileIdLock,
                                       &shrunk)) {
        PushBackupStateExtrasToDatacenter_IfNotBeenDoneIn24Hours();
        CheckIf_SelfHealing_HasBeenRunWithin7Hours_thenRunItIfAppropriate(
            "_SelfHealFromPodParcelCompletedDelivery_", &hguid, &keys, slot->fileIdLock);
    } else {
        QvLogPrintf("%s) - interim transmit qvdone failed: %s", Head(kFunction, slot).GetCStr(),
                    slot->qvDoneFileName.GetCStr());
    }
    // Both branches above end here and the earlier return comes before the copy is made, so no
    // path leaves the copied keys behind.
    QvWipeSecretObject(&keys);
}

void RunSpeedTestsOnceIfDue(const QvPodParcel* slot) {
    // The limit is a minimum and not an exact match, because a batch can jump over it: 40 files
    // sent plus a batch of 20 gives 60. Chunks never start the tests.
    if (slot->isLargeFileChunk || global_runFilesSent < kSpeedTestAfterFiles ||
        global_speedTestsStartedThisRun) {
        return;
    }
    // Set before the settings are read, so a refusal is logged once and not again after each later
    // upload.
    global_speedTestsStartedThisRun = true;
    if (!QvInfoManager::GetSettings().allowNetworkTests) {
        QvLogPrintf("%s) - NOT doing speedtests because customer has specified in GUI they do not "
                    "want network tests.",
                    Head(kFunction, slot).GetCStr());
        return;
    }
    QvEngineSpeedTestServices services;
    QvString summary;
    RunSpeedTestSeries(&summary, nullptr, nullptr, &services);
}

// Whether every file of the upload has its done line: a line the composer
// refused when the upload was prepared is empty.
bool EveryDoneLineComposed(const QvPodParcel* slot) {
    if (!slot->isBatch) {
        return !slot->qvDoneLine.IsEmpty();
    }
    for (int32_t i = 0; i < slot->numFilesInBatch; ++i) {
        if (slot->batchDoneLines[static_cast<size_t>(i)].IsEmpty()) {
            return false;
        }
    }
    return true;
}

// How recording a stored upload ended. ProcessResults stops at once on kAppendFailed, where the
// pass has already been failed, while after kRewriteFailed it still updates the slot's targets.
// Both make it return false.
enum class Recording { kRecorded, kRewriteFailed, kAppendFailed };

// For a stored upload.
Recording RecordStoredUpload(QvPodParcel* slot, int64_t elapsed) {
    if (slot->measureUnthrottled) {
        SaveOutMeasurementsFromUnthrottledUpload(static_cast<int32_t>(ByteCountOf(slot)), elapsed);
    }
    // A stored version without its line would count as backed up while no
    // done file records it: the pass fails instead, and the file is sent
    // again by a later pass.
    if (!EveryDoneLineComposed(slot)) {
        FailPassOverUnappendedDoneLines(
            kDoneLineNotComposed,
            "ERROR: %s (processId=%u) - a done line of the stored upload was not composed so "
            "bailing out: %s",
            slot->isLargeFileChunk ? "LargeFileChunk_PodParcelCompletedDelivery_ProcessResults"
                                   : "PodParcelCompletedDelivery_ProcessResults_3",
            QvPlatformCurrentProcessId(), slot->fileName.GetCStr());
        return Recording::kAppendFailed;
    }
    QvString text;
    if (!ComposeDoneLinesToAppend(slot, &text)) {
        return Recording::kRewriteFailed;
    }
    // Asks about room for the full text, all lines of a batch together, and must come before the
    // append.
    CheckIfThis_qv_done_FileCanHandleTheAppend_PauseAndExitIfItCannot(
        &slot->qvDoneFileName, text.GetLength(), kFunction);
    if (!AppendLinesToDoneFile(slot->qvDoneFileName.GetCStr(), &text)) {
        FailPassOverUnappendedDoneLines(
            kDoneLineNotAppended,
            "ERROR: %s (processId=%u) - could not append to qv_done_ file so bailing out: %s",
            slot->isLargeFileChunk ? "LargeFileChunk_PodParcelCompletedDelivery_ProcessResults"
                                   : "PodParcelCompletedDelivery_ProcessResults_3",
            QvPlatformCurrentProcessId(), slot->qvDoneFileName.GetCStr());
        return Recording::kAppendFailed;
    }
    // The files count as backed up once their lines are written.
    if (!slot->isLargeFileChunk) {
        // A batch adds all its files to the run total, which RunSpeedTestsOnceIfDue reads further
        // down. Chunks are left out, since a part of a large file is not a file sent.
        global_runFilesSent += slot->isBatch ? slot->numFilesInBatch : 1;
        global_runBytesSent += slot->origFileNumBytes;
    }
    if (global_reportsLastFilesTransmittedLog != nullptr) {
        // Holds pointers into the slot's own names, so it is valid only while the slot keeps them.
        // It stays empty for a single file or a chunk, and the log then gets a count of 0 and a
        // null list.
        std::vector<QvString*> batchFiles;
        for (int32_t i = 0; slot->isBatch && i < slot->numFilesInBatch; ++i) {
            batchFiles.push_back(&slot->batchFileNames[static_cast<size_t>(i)]);
        }
        const QvString* name = slot->isBatch && !batchFiles.empty() ? batchFiles[0]
                                                                      : &slot->fileName;
        global_reportsLastFilesTransmittedLog->LogFileTransmit(
            name, false, slot->isLargeFileChunk ? slot->chunkSeqNum.GetCStr() : nullptr,
            slot->throttleNum, QvInfoManager::GetSettings().netAutoThrottle,
            slot->measureUnthrottled, ByteCountOf(slot), elapsed, FileListTimeOfVolume,
            static_cast<int>(batchFiles.size()), batchFiles.empty() ? nullptr : batchFiles.data());
    }
    if (slot->isLargeFileChunk) {
        // Only once its line is written: a chunk whose line is lost is sent
        // again. Its line is in the chunk done file only; the content index
        // and the chunk SHA-1 cache take it when the whole large file
        // reaches the done file, so an abandoned attempt leaves no entry
        // naming a version that no done file holds.
        QvBestEffort(QvFile::DeleteFile(&slot->chunkFileName),
                     "a sent chunk left is only sent again");
    } else if (slot->isBatch) {
        for (int32_t i = 0; i < slot->numFilesInBatch; ++i) {
            RecordStoredContent(slot, slot->batchDoneLines[static_cast<size_t>(i)]);
        }
    } else {
        RecordStoredContent(slot, slot->qvDoneLine);
    }
    // Runs after the append so that a pushed done file already contains the lines of this upload.
    PushInterimIfDue(slot);
    RunSpeedTestsOnceIfDue(slot);
    return Recording::kRecorded;
}

void RefreshUploadTargets(QvPodParcel* slot) {
    const QvString head = Head(kFunction, slot);
    // The copy loop below is bounded by the worker count, so with a count under 1 no slot would
    // receive its new targets.
    if (global_numThreadsWeAreUsingToSend < 1) {
        SetUploadWorkerCountFromSettings(kFunction);
    }
    // These four arrays are static and therefore shared by all calls, so two calls must not run at
    // the same time.
    static QvString cvts[kQvNumUploadSlots];
    static QvString urls[kQvNumUploadSlots];
    static QvString fallbackCvts[kQvNumUploadSlots];
    static QvString fallbackUrls[kQvNumUploadSlots];
    DoHttpPost_ToApiServersToRefreshUploadUrls_GetMany_qv_cvt_Back(&cvts, &urls, &fallbackCvts,
                                                                   &fallbackUrls, slot->fileIdLock);
    const int32_t index = slot->podParcelArrayIndex;
    // Only this slot's primary cvt decides. If it is unchanged, none of the fetched targets are
    // taken over, neither for other slots nor for fallbacks; if it differs, all slots in use are
    // replaced.
    if (cvts[index].Equals(&global_qv_cvt[index])) {
        QvLogPrintf("%s) - synchostinfo tried again, qv_cvt still same_Y, podParcelArrayIndex_A=%d, "
                    "qv_cvt=%s, qv_pod_upload_url=%s, F_choke=%d, choke_hguids_firstchar=%s",
                    head.GetCStr(), index, global_qv_cvt[index].GetCStr(),
                    global_qv_upload_url[index].GetCStr(), global_chokeLevel,
                    global_chokeHguidsFirstChar.GetCStr());
    } else {
        QvLogPrintf("%s) - after transmit failure, changing qv_cvt from_a: %s, qv_pod_upload_url=%s"
                    "\n               - to new qv_cvt=%s, new qv_pod_upload_url=%s",
                    head.GetCStr(), global_qv_cvt[index].GetCStr(),
                    global_qv_upload_url[index].GetCStr(), cvts[index].GetCStr(),
                    urls[index].GetCStr());
        // The second bound keeps the index inside the arrays when more workers are set than there
        // are upload slots.
        for (int32_t i = 0; i < global_numThreadsWeAreUsingToSend && i < kQvNumUploadSlots; ++i) {
            global_qv_cvt[i].Set(&cvts[i]);
            global_qv_upload_url[i].Set(&urls[i]);
            global_fallback_qv_cvt[i].Set(&fallbackCvts[i]);
            global_fallback_qv_upload_url[i].Set(&fallbackUrls[i]);
        }
    }
    // Rollback history is worked off before this call returns, so it is handled before the slot's
    // result reaches the caller.
    if (!QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed()) {
        QvLogPrintf("%s) - We need to process some rollback history!", head.GetCStr());
        ProcessRollbackSettingsUntilDone();
    }
    CheckIfweAreOnBlockedNetworkAndExitIfSo(slot->fileIdLock);
}

void LogSlotTargets(const QvPodParcel* slot, const char* when) {
    const int32_t i = slot->podParcelArrayIndex;
    QvLogPrintf("%s) - %s - failed_first_succeeded_second_so_swapping upload URLs for "
                "podParcelArrayIndex_A=%d, primary_qv_cvt=%s, fallback_qv_cvt=%s, "
                "primary_UploadUrl=%s, fallback_UploadUrl=%s",
                Head(kFunction, slot).GetCStr(), when, i, global_qv_cvt[i].GetCStr(),
                global_fallback_qv_cvt[i].GetCStr(), global_qv_upload_url[i].GetCStr(),
                global_fallback_qv_upload_url[i].GetCStr());
}

// The slot's targets after the outcome.
void UpdateTargetsAfterOutcome(QvPodParcel* slot, bool stored) {
    // The primary target worked, so there is no reason to change anything.
    if (stored && !slot->usedFallback) {
        return;
    }
    if (stored) {
        const int32_t i = slot->podParcelArrayIndex;
        LogSlotTargets(slot, "BEFORE_SWAP");
        // The cvt and its URL are swapped as a pair, as one without the other would name the wrong
        // place. With primary A and fallback B, the slot now has B as primary and A as fallback,
        // so the target that just worked comes first.
        std::swap(global_qv_cvt[i], global_fallback_qv_cvt[i]);
        std::swap(global_qv_upload_url[i], global_fallback_qv_upload_url[i]);
        LogSlotTargets(slot, "AFTER_SWAP ");
        // After a swap, targets at most an hour old are kept. Older ones are fetched again, just
        // as after an upload that was not stored.
        if (llabs(GetCurrentGmtMillis() - global_millisOfLastCacheMiss) <= kTargetsFreshMillis) {
            return;
        }
        QvLogPrintf("%s) - it has been more than 1 hour, even though failed_first_succeeded_second "
                    "we will go get new upload URLs now",
                    Head(kFunction, slot).GetCStr());
    }
    RefreshUploadTargets(slot);
}

}  // namespace

// Replaces the cvt field of a done line with that of the target that really took the data. All
// checks come before the single change, so a false result leaves the line as it was. A null
// argument, a short line, a cvt of the wrong length, a missing marker letter or another line
// version is refused and logged.
bool ModifyQvDoneLineInPlace_ChangeCvt(QvString* line, const QvString* newCvt) {
    const QvString head("ERROR: ModifyQvDoneLineInPlace_ChangeCvt (processId=%u",
                        QvPlatformCurrentProcessId());
    if (line == nullptr || newCvt == nullptr) {
        QvLogPrintf("%s) - bad NULL argument, failing.", head.GetCStr());
        return false;
    }
    if (line->GetLength() < kShortestCvtLine) {
        QvLogPrintf("%s) - qv_done line came into function too short, theLine=%s", head.GetCStr(),
                    line->GetCStr());
        return false;
    }
    if (newCvt->GetLength() != qvdone::kCvtLength) {
        QvLogPrintf("%s) - newCvt line came into function wrong length, theCvt=%s", head.GetCStr(),
                    newCvt->GetCStr());
        return false;
    }
    // The expected letters are 'c' at index 0, 'v' at 5 and 't' at 14. The exact length was
    // checked above, so these positions can be read.
    const struct {
        int32_t position;
        char expected;
        const char* text;
    } newChecks[] = {{0, 'c', ") - bad param_cvt_c passed in, theCvt="},
                     {5, 'v', ") - bad param_cvt_v passed in, theCvt="},
                     {14, 't', ") - bad param_cvt_t passed in, theCvt="}};
    for (const auto& check : newChecks) {
        if (newCvt->GetCharAt(check.position) != check.expected) {
            QvLogPrintf("%s%s%s", head.GetCStr(), check.text, newCvt->GetCStr());
            return false;
        }
    }
    if (line->GetCharAt(0) != qvdone::kVersion5) {
        QvLogPrintf("%s) - qv_done line came into function with wrong first character, theLine=%s",
                    head.GetCStr(), line->GetCStr());
        return false;
    }
    const struct {
        int32_t position;
        char expected;
        const char* text;
    } oldChecks[] = {{0, 'c', ") - bad cvt_B in orig qv_done line, theLine="},
                     {5, 'v', ") - bad cvt_C in orig qv_done line, theLine="},
                     {14, 't', ") - bad cvt_D in orig qv_done line, theLine="}};
    // Finds a terminator inside the old field. The length test above goes by the string's stored
    // length and would not notice one.
    if (static_cast<int32_t>(strnlen(line->GetCStr() + qvdone::kCvtOffset, qvdone::kCvtLength)) <
        qvdone::kCvtLength) {
        QvLogPrintf("%s) - bad cvt_A in orig qv_done line, theLine=%s", head.GetCStr(),
                    line->GetCStr());
        return false;
    }
    for (const auto& check : oldChecks) {
        if (line->GetCharAt(qvdone::kCvtOffset + check.position) != check.expected) {
            QvLogPrintf("%s%s%s", head.GetCStr(), check.text, line->GetCStr());
            return false;
        }
    }
    // Old and new cvt have the same length, so the fields behind it keep their fixed offsets.
    line->ReplaceRange(qvdone::kCvtOffset, qvdone::kCvtLength, newCvt->GetCStr());
    return true;
}

// Builds the content index key from fixed fields of a done line, in the form "<stored file
// id>_<stored date><stored time>_<cvt>". The same file stored at another time or in another place
// therefore gets a different key. Lengths are not checked here, so the caller must pass a complete
// line; key is overwritten.
void ComposeStoredCopyKeyOfDoneLine(const QvString* line, QvString* key) {
    key->Set(line->Substring(qvdone::kStoredFileIdOffset, qvdone::kFileIdLength).GetCStr());
    key->AppendChar('_');
    key->Append(line->Substring(qvdone::kStoredDateOffset, qvdone::kDateLength).GetCStr());
    key->Append(line->Substring(qvdone::kStoredTimeOffset, qvdone::kStoredTimeLength).GetCStr());
    key->AppendChar('_');
    key->Append(line->Substring(qvdone::kCvtOffset, qvdone::kCvtLength).GetCStr());
}

// Takes a slot whose post has ended and returns true only if the vault stored the data and the
// done lines were written. It frees the posted buffer in all cases, so the slot cannot be posted
// again afterwards without new data.
bool PodParcelCompletedDelivery_ProcessResults(QvPodParcel* slot) {
    int64_t now = GetCurrentGmtMillis();
    const QvString reason = CountOutcome(slot, &now);
    // Must follow CountOutcome, whose re-post reads this buffer. Clearing the pointer keeps a
    // later free of the same field harmless.
    free(slot->dataToPost);
    slot->dataToPost = nullptr;
    const int64_t elapsed = now - slot->gmtStartedMillis;
    LogLongTransfer(slot, elapsed);

    const bool stored = UploadIsStored(slot, reason);
    // The three pass counters are optional and also advance for an upload that failed, before
    // recording can end the call early.
    if (slot->passFilesSentCounter != nullptr) {
        *slot->passFilesSentCounter += slot->isBatch ? slot->numFilesInBatch : 1;
    }
    if (slot->passMillisSpentCounter != nullptr) {
        *slot->passMillisSpentCounter += elapsed;
    }
    if (slot->passOrigBytesCounter != nullptr) {
        *slot->passOrigBytesCounter += slot->origFileNumBytes;
    }
    // For an upload that was not stored this value has no effect, because the final test already
    // fails on stored.
    Recording recording = Recording::kRewriteFailed;
    if (stored) {
        recording = RecordStoredUpload(slot, elapsed);
        // The pass has been failed at this point, so the target update and the report count are
        // skipped.
        if (recording == Recording::kAppendFailed) {
            return false;
        }
    }
    UpdateTargetsAfterOutcome(slot, stored);
    if (++global_numProcessResultsCalls > kReportEveryCalls) {
        UpdateReportsUploadSuccessStats();
        global_numProcessResultsCalls = 0;
    }
    return stored && recording == Recording::kRecorded;
}
