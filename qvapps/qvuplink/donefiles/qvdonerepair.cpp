// The repair of a done file by download from the data centre, and the lift
// of the safety freeze.
#include "donefiles/qvdonerepair.h"

#include <cstdio>
#include <random>

#include "donefiles/qvdonebloat.h"
#include "donefiles/qvdonepasses.h"
#include "donefiles/qvdonepush.h"
#include "donelines/qvdonefilelist.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvlock.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "qvhttp.h"
#include "qvprocessid.h"
#include "qvversion.h"
#include "settings/qvinfomanager.h"
#include "state/qvdatacenterurl.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "upload/qvzip.h"

namespace {

constexpr char kDownload[] = "DownloadOne_qvdone_WithIbsCode";
constexpr char kUnfreeze[] = "UnfreezeThisBackupWithIbsCode";
constexpr char kRepair[] =
    "AttemptToDownloadFromServerOneQvDoneFile_AndUseItToRepairLocalBackupState";

// The "qvibs" frame of a reply: a 72-byte header, the payload, "qvibssha",
// the payload's SHA-1 as 40 lower-case hexadecimal characters, 8 bytes.
constexpr int32_t kIbsHeaderLength = 72;
// 72 + 8 + 40 + 8: all of a reply that is not payload. The last 8 bytes count towards the length
// but are not compared with anything.
constexpr int32_t kIbsFrameOverhead = 128;
constexpr int32_t kIbsCodeOffset = 8;
constexpr int32_t kIbsCodeLength = 8;
// The total is text in bytes 24 to 39; blanks around the digits are trimmed before it is read.
constexpr int32_t kIbsTotalOffset = 24;
constexpr int32_t kIbsNumberLength = 16;
constexpr char kIbsMagic[] = "qvibs";
constexpr char kIbsShaMarker[] = "qvibssha";
constexpr int32_t kIbsShaMarkerLength = 8;
constexpr int32_t kSha1TextLength = 40;
constexpr int64_t kSmallestTotal = 10;
constexpr int64_t kLargestTotal = 4294967296LL;

constexpr int32_t kPrefetchTimeoutMillis = 3600000;
constexpr int32_t kFetchTimeoutMillis = 5400000;
// With the pause after every failed try, 12 tries add at most 1.2 seconds of waiting to a write or
// a move.
constexpr int kStoreAttempts = 12;
constexpr int kStorePauseMillis = 100;

// The repair builds its code from "ibs_" and the machine id, so the machine id has to be 24
// characters long for the code to be accepted.
constexpr int32_t kIbsCodeTotalLength = 28;
constexpr int kUnfreezeAttempts = 4;
constexpr int kUnfreezePauseMillis = 500;
constexpr int kCodeWriteAttempts = 20;
constexpr int kCodeWritePauseMillis = 200;
constexpr int kRepairBloatLines = 3;

// Up to count bytes of the reply, bytes 20 to 127 and LF kept, every other
// written as "_", for a log line.
std::string CleanedExcerpt(const QvString* reply, int32_t count) {
    std::string text;
    const int32_t n = reply->GetLength() < count ? reply->GetLength() : count;
    // Walks by index and not to a terminator, so a zero byte within a binary reply shows as "_"
    // and does not cut the excerpt short.
    for (int32_t i = 0; i < n; ++i) {
        const unsigned char byte = static_cast<unsigned char>(reply->GetCStr()[i]);
        text.push_back((byte >= 20 && byte <= 127) || byte == '\n' ? static_cast<char>(byte) : '_');
    }
    return text;
}

// A part that reaches past the end of the reply comes back empty. Comparing it with a marker or a
// hash then fails, and nothing outside the reply is read.
QvString Field(const QvString* reply, int32_t offset, int32_t length) {
    QvString field;
    if (reply->GetLength() >= offset + length)
        field.Set(reply->GetCStr() + offset, length);
    return field;
}

// The header's checks common to both requests. letters: the step's hint
// letters for "too short", "no qvibs", "rejected", "unknown".
bool CheckIbsHeader(const QvString* reply, const char* const letters[4], QvString* code,
                    QvString* hint) {
    *code = Field(reply, kIbsCodeOffset, kIbsCodeLength);
    if (reply->GetLength() < kIbsHeaderLength) {
        hint->Set(letters[0]);
        return false;
    }
    if (!reply->StartsWith(kIbsMagic)) {
        hint->Set(letters[1]);
        return false;
    }
    // The reply holds at least 72 bytes by now, so the code is complete. Only its first letter
    // decides: "t" passes, "f" is a rejection and anything else is unknown.
    const char first = code->GetCStr()[0];
    if (first != 't') {
        // These two hint texts end in "_" because the code follows: a code of fxxxxxxx to the
        // prefetch gives err_network_download_qvdone_failed_bbb_d_fxxxxxxx.
        hint->Set(first == 'f' ? letters[2] : letters[3]);
        hint->Append(code);
        return false;
    }
    return true;
}

// Hexadecimal text keeps the request to digits and letters, whatever bytes the login holds.
QvString HexOfLogin() {
    // The login only names the request ("unknown" when not known).
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    const QvString& login = QvInfoManager::GetQvLogin();
    QvString hex;
    QvUtil::HexEncode(login.GetCStr(), login.GetLength(), &hex);
    return hex;
}

// The token for a request, "none" when there is none (logged by the caller's
// words in missingLine).
QvString AuthTokenOrNone(const char* missingLine) {
    QvString token;
    // A token that was found but is empty counts as none. Neither case stops the request, which
    // then goes out with the word "none" in the token's place.
    if (!QvUiUtil::GetMostRecentQvAuthToken(&token) || token.IsEmpty()) {
        QvLog(missingLine);
        token.Set("none");
    }
    return token;
}

// The folder part of a path (up to its last separator); empty when none.
QvString FolderOf(const QvString* path) {
    QvString folder;
    const int32_t slash = path->FindLastSlash();
    // A separator in first place also gives an empty folder, and the caller then creates none.
    // "C:\a\b.dat" gives "C:\a".
    if (slash > 0)
        folder.Set(path->GetCStr(), slash);
    return folder;
}

// Only kReplaced counts as success; every other result is tried again after a pause, until the
// tries run out.
bool WriteWithRetries(const QvString* path, const QvString* content) {
    for (int attempt = 0; attempt < kStoreAttempts; ++attempt) {
        if (QvFile::ReplaceFileThroughTemporary(path, content, 1, 1, 0) == QvFile::ReplaceResult::kReplaced)
            return true;
        QvSleep(kStorePauseMillis);
    }
    return false;
}

bool MoveWithRetries(const QvString* from, const QvString* to) {
    for (int attempt = 0; attempt < kStoreAttempts; ++attempt) {
        if (QvFile::AtomicMove(from, to))
            return true;
        QvSleep(kStorePauseMillis);
    }
    return false;
}

// Keeps a hint that is already set, since the step that failed knows more than the general text
// given here. The result is false in every case, so a step can log and leave in one return
// statement.
bool Fail(QvString* hint, const char* text, const char* logLine, const QvString* reply,
          int32_t excerpt) {
    if (hint->IsEmpty())
        hint->Set(text);
    QvLogPrintf("ERROR: %s (processId=%u) - %s, hint=%s, reply starts: %s", kDownload,
                QvGetCurrentProcessId(), logLine, hint->GetCStr(),
                reply != nullptr ? CleanedExcerpt(reply, excerpt).c_str() : "");
    return false;
}

// Makes the same request twice. The first asks for the range 0 to 10 and is used only for the
// total in its header; the second asks for 0 to that total and must match it. The destination is
// not touched until the content has passed its checks and lies complete in a temporary file.
bool DownloadSteps(const QvString* ibsCode, const QvString* doneFileName,
                   const QvString* destination, QvString* hint) {
    const uint32_t pid = QvGetCurrentProcessId();
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    QvString missingToken;
    missingToken.Format(
        "ERROR: %s (processId=%u) - could not get qv_auth_token - backup once to "
        "get it",
        kDownload, pid);
    const QvString token = AuthTokenOrNone(missingToken.GetCStr());
    QvString url;
    GetDataCenterUrlWithTrailingSlash(&url, kQvUrlKindCentralAuthority);
    const QvString hexLogin = HexOfLogin();
    const QvString noKey("none");

    QvString reply;
    bool timedOut = false;
    const QvString zero("0");
    const QvString ten("10");
    if (!QvHttp::InheritBackupStateFromHguid_DownloadOneQvdoneFile(
            &url, &hexLogin, &token, &noKey, kPrefetchTimeoutMillis, &hguid, ibsCode, doneFileName,
            &zero, &ten, &timedOut, &reply)) {
        // Set before Fail so that it wins over the general text there; 3600000 milliseconds give
        // "timeout_3600_secs" in the hint.
        if (timedOut)
            hint->Format("err_network_download_prefetch_qvdone_failed_timeout_%d_secs_aaa_a",
                         kPrefetchTimeoutMillis / 1000);
        return Fail(hint, "err_network_download_prefetch_qvdone_failed_unknown_aaa_b",
                    "the prefetch request failed", &reply, 80);
    }
    int64_t total = 0;
    // The empty text is enough because ReadIbsPrefetchReply sets a hint on each path that returns
    // false. ReadIbsFetchReply below keeps the same rule, and a new refusal in either needs a hint
    // too.
    if (!ReadIbsPrefetchReply(&reply, &total, hint))
        return Fail(hint, "", "bad prefetch reply", &reply, 80);

    QvString most;
    most.SetInt64(total);
    // Emptied so that the log excerpt of a failed fetch cannot show bytes left from the prefetch.
    reply.Clear();
    if (!QvHttp::InheritBackupStateFromHguid_DownloadOneQvdoneFile(
            &url, &hexLogin, &token, &noKey, kFetchTimeoutMillis, &hguid, ibsCode, doneFileName,
            &zero, &most, &timedOut, &reply)) {
        if (timedOut)
            hint->Format("err_network_download_actual_fetch_qvdone_failed_timeout_%d_secs_ccc_a",
                         kFetchTimeoutMillis / 1000);
        return Fail(hint, "err_network_download_actual_fetch_qvdone_failed_unknown_ccc_b",
                    "the fetch request failed", &reply, 100);
    }
    QvString content;
    if (!ReadIbsFetchReply(&reply, total, &content, hint))
        return Fail(hint, "", "bad fetch reply", &reply, 150);
    reply.Clear();

    const QvString folder = FolderOf(destination);
    if (!folder.IsEmpty() && !QvFile::MakeSureDirectoryExists(folder.GetCStr()))
        return Fail(hint, "err_make_sure_folder_exists_failed_fff_a", "no folder", nullptr, 0);
    std::random_device random;
    // The temporary name is the destination's with a suffix, so it lies in the same folder and the
    // final move stays a rename there. Process 1234 and random number 56 turn "x.dat" into
    // "x.dat1234_56.tmp". The two numbers keep apart downloads that run at the same time.
    QvString tmpPath(destination);
    tmpPath.AppendFormat("%u_%u.tmp", pid, static_cast<unsigned>(random() % 1000000));
    if (!WriteWithRetries(&tmpPath, &content)) {
        return Fail(hint, "err_could_not_write_tmpFile_to_disk_see_logs_fff_b",
                    "could not write the temporary file", nullptr, 0);
    }
    // The last step, so a failure anywhere before it leaves whatever the destination held as it
    // was.
    if (!MoveWithRetries(&tmpPath, destination)) {
        return Fail(hint, "err_could_not_AtomicMoveFile_see_logs_fff_c",
                    "could not move the temporary file over the destination", nullptr, 0);
    }
    return true;
}

// Stores the code as this computer's, through "ibs_code.txt.tmp". False with
// the hint's prefix when it could not be written or moved into place.
bool StoreIbsCode(const QvString* ibsCode, QvString* hint) {
    const uint32_t pid = QvGetCurrentProcessId();
    QvLogPrintf("%s (processId=%u) - network commit succeeded, storing the ibs code", kUnfreeze,
                pid);
    QvString finalPath;
    GetReportsFilePath("ibs_code.txt", &finalPath);
    QvString tmpPath(&finalPath);
    tmpPath.Append(".tmp");
    bool written = false;
    // The server has already accepted the unfreeze when this runs, and giving up would leave it
    // ahead of this computer. Hence the longer patience: up to 20 tries with 200 milliseconds
    // after each failure, 4 seconds of pauses here and as much again for the move.
    for (int i = 0; i < kCodeWriteAttempts && !written; ++i) {
        written = QvFile::WriteQvStringToFile(tmpPath.GetCStr(), ibsCode);
        if (!written) {
            QvLogPrintf("ERROR: %s (processId=%u) - could not write %s, Iteration=%d", kUnfreeze,
                        pid, tmpPath.GetCStr(), i);
            // Only the last failed try writes the fatal line. The code goes through
            // MaskedSecretForLog first, so that the log does not hold it in full.
            if (i == kCodeWriteAttempts - 1) {
                QvLogPrintf(
                    "ERROR ERROR ERROR ERROR %s (processId=%u) - THIS IS SO BAD IT IS "
                    "FATAL, we aren't allowed to fail here.  Iteration=%d, FAIL_Z_U "
                    "write failed during post - commit writing out ibs_code=%s to "
                    "fileName=%s",
                    kUnfreeze, pid, i, MaskedSecretForLog(ibsCode->GetCStr()).c_str(),
                    tmpPath.GetCStr());
            }
            QvSleep(kCodeWritePauseMillis);
        }
    }
    // The caller's hint is "none" at this point, so the prefix makes it
    // err_write_ibs_locally_failed_f_none.
    if (!written) {
        hint->Insert(0, "err_write_ibs_locally_failed_f_");
        return false;
    }
    for (int i = 0; i < kCodeWriteAttempts; ++i) {
        if (QvFile::AtomicMove(&tmpPath, &finalPath))
            return true;
        QvSleep(kCodeWritePauseMillis);
    }
    QvLogPrintf(
        "ERROR ERROR ERROR ERROR - %s (processId=%u) - THIS IS FATAL - bailing out after "
        "%d attempts because could not AtomicSwapIn tmpFileName = %s, into fileName=%s",
        kUnfreeze, pid, kCodeWriteAttempts - 1, tmpPath.GetCStr(), finalPath.GetCStr());
    // The result of this clean-up is not passed on: the store has failed already, and the hint
    // speaks of the move.
    QvBestEffort(QvFile::DeleteFile(&tmpPath), "clean-up of our temporary");
    hint->Insert(0, "err_wrote_ibs_locally_but_failed_to_swap_in_g_");
    return false;
}

// The lock's refresh around the download; a lost lock ends the process.
void RefreshOrEnd(QvLockHandle* lock, const char* when, const char* whichFile,
                  const QvString* name) {
    // A caller without a lock passes null and nothing is refreshed. With a lock, the return means
    // that it is still held; if it was lost, the work must not go on beside another holder.
    if (lock == nullptr || QvLock::RefreshFileBasedLock(lock))
        return;
    QvLogPrintf(
        "ERROR: %s (processId=%u) - lost_fourHourLock_%s_downloading_qv_done exiting! "
        "%s=%s",
        kRepair, QvGetCurrentProcessId(), when, whichFile, name->GetCStr());
    EndEngineFromInsidePass(lock, 1);
}

}  // namespace

bool ReadIbsPrefetchReply(const QvString* reply, int64_t* total, QvString* hint) {
    static const char* const kLetters[4] = {
        "err_network_download_qvdone_failed_bbb_b", "err_network_download_qvdone_failed_bbb_c",
        "err_network_download_qvdone_failed_bbb_d_", "err_network_download_qvdone_failed_bbb_e_"};
    QvString code;
    if (!CheckIbsHeader(reply, kLetters, &code, hint))
        return false;
    QvString totalText = Field(reply, kIbsTotalOffset, kIbsNumberLength);
    totalText.Trim();
    *total = totalText.ToInt64(0);
    // Both bounds are allowed values: 10 and 4294967296 pass. A refused number has already been
    // written to total, so callers must go by the return value.
    if (*total < kSmallestTotal || *total > kLargestTotal) {
        hint->Set("err_network_download_qvdone_failed_bbb_g_");
        hint->Append(&code);
        return false;
    }
    return true;
}

// Checks the frame from the outside in: header, length, marker, hash, then the unzip. Content is
// emptied at the start and again after a bad unzip, so it holds something only when the result is
// true.
bool ReadIbsFetchReply(const QvString* reply, int64_t total, QvString* content, QvString* hint) {
    static const char* const kLetters[4] = {
        "err_network_download_qvdone_failed_ccc_c", "err_network_download_qvdone_failed_ccc_d",
        "err_network_download_qvdone_failed_ccc_e_", "err_network_download_qvdone_failed_ccc_f_"};
    content->Clear();
    QvString code;
    if (!CheckIbsHeader(reply, kLetters, &code, hint))
        return false;
    // The length must match exactly, which catches replies cut short as well as ones with extra
    // bytes. For a total of 5000 the reply is 5128 bytes: payload from 72, marker at 5072, hash
    // from 5080 to 5119, then the last 8 bytes.
    if (total < kSmallestTotal || total > kLargestTotal ||
        reply->GetLength() != total + kIbsFrameOverhead) {
        hint->Set("err_network_download_qvdone_failed_ccc_h_");
        hint->Append(&code);
        return false;
    }
    // The narrowing loses nothing, because total was just found equal to the reply's real length
    // less the frame. Moved above that check, it could cut a total of up to 4294967296.
    const int32_t payloadLength = static_cast<int32_t>(total);
    const char* payload = reply->GetCStr() + kIbsHeaderLength;
    if (!Field(reply, kIbsHeaderLength + payloadLength, kIbsShaMarkerLength)
             .Equals(kIbsShaMarker)) {
        hint->Set("err_network_succeeded_qvibs_marker_not_found_failed_eee_a");
        return false;
    }
    QvString sha1;
    QvUtil::Sha1HexOfBuffer(payload, payloadLength, &sha1);
    if (!Field(reply, kIbsHeaderLength + payloadLength + kIbsShaMarkerLength, kSha1TextLength)
             .Equals(&sha1)) {
        hint->Set("err_network_succeeded_sha1_did_not_match_eee_b");
        return false;
    }
    // A matching hash shows only that the payload arrived as it was framed; whether it is a
    // readable zip is found out here.
    if (!QvZip::UnzipSingleFileFromInRamCopyToQvString(
            reinterpret_cast<const unsigned char*>(payload), payloadLength, content)) {
        hint->Set("err_network_succeeded_sha1_matched_unzip_failed_eee_c");
        content->Clear();
        return false;
    }
    // Content of no bytes or one byte is taken for a failed unzip, so that it cannot replace a
    // done file.
    if (content->GetLength() <= 1) {
        hint->Set(
            "err_network_succeeded_sha1_matched_unzip_seemed_to_succeed_but_result_too_"
            "small_eee_d");
        content->Clear();
        return false;
    }
    return true;
}

bool ReadUnfreezeReply(const QvString* reply, QvString* hint) {
    // Five characters are just the length of "<?xml", so a reply this short has no room for a
    // result.
    if (reply->GetLength() <= 5) {
        hint->Set("err_network_unfreeze_failed_b");
        return false;
    }
    if (!reply->StartsWith("<?xml")) {
        hint->Set("err_network_unfreeze_failed_c");
        return false;
    }
    QvString result;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply->GetCStr(), "result", &result)) {
        hint->Set("err_network_commit_failed_d");
        return false;
    }
    // The whole value has to be "true", in upper or lower case. The hint stays as it was on
    // success; the caller sets it.
    if (result.GetLength() == 4 && result.EqualsNoCase("true"))
        return true;
    QvString reason;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply->GetCStr(), "reason", &reason))
        reason.Set("unknown");
    // Makes the hint a single word: the reason "code not known" gives
    // err_network_commit_failed_e_code_not_known. The unfreeze loop looks for this prefix to tell
    // a refusal by the server from other failures, so the two texts must stay alike.
    reason.ReplaceAll(0, " ", "_");
    hint->Set("err_network_commit_failed_e_");
    hint->Append(&reason);
    return false;
}

// Checks the arguments, then leaves the work to DownloadSteps. On failure the hint names the step
// that went wrong. The leaving line is logged for every call that has a hint to write to, refused
// ones included.
bool DownloadOne_qvdone_WithIbsCode(const QvString* ibsCode, const QvString* doneFileName,
                                    const QvString* destination, QvString* hint) {
    const uint32_t pid = QvGetCurrentProcessId();
    // Comes first because the other refusals are reported through the hint.
    if (hint == nullptr) {
        QvLogPrintf(
            "ERROR - Entering %s (processId=%u), INVALID ARGUMENT PASSED IN of NULL for "
            "downloadOne_qvdone_ErrStrHintRet=NULL",
            kDownload, pid);
        return false;
    }
    hint->Clear();
    bool ok = true;
    // Keeps the first refusal: once ok is false, later calls do nothing, and the hint stays with
    // the first bad argument.
    auto refuse = [&](bool bad, const char* text, const char* argument) {
        if (!bad || !ok)
            return;
        QvLogPrintf(
            "ERROR - Entering %s (processId=%u), INVALID ARGUMENT PASSED IN of NULL for "
            "%s",
            kDownload, pid, argument);
        hint->Set(text);
        ok = false;
    };
    refuse(ibsCode == nullptr, "err_bad_null_arg_for_ibs_code", "ibsCode");
    refuse(doneFileName == nullptr, "err_bad_null_arg_for_qvdone_simpleFilename",
           "qvdone_simpleFilename");
    refuse(destination == nullptr, "err_bad_null_arg_for_dst_qvdone_filename",
           "dst_qvdone_filename");
    // The test of ok has to stand in front. Arguments are worked out before refuse runs, so its
    // own early return would come too late to keep a null code from being followed.
    refuse(ok && ibsCode->GetLength() != kIbsCodeTotalLength,
           "err_bad_length_on_ibs_code_not_28_chars", "ibsCode of 28 characters");
    if (ok)
        ok = DownloadSteps(ibsCode, doneFileName, destination, hint);
    QvLogPrintf("Leaving %s (processId=%u) - fileName=%s, hint=%s, and it %s", kDownload, pid,
                destination != nullptr ? destination->GetCStr() : "", hint->GetCStr(),
                ok ? "was VERY SUCCESSFUL." : "FAILED.");
    return ok;
}

// Asks the server up to four times, then stores the code on this computer. True needs both. The
// reply keeps the last answer, trimmed, for the caller's log.
bool UnfreezeThisBackupWithIbsCode(const QvString* ibsCode, QvString* reply, QvString* hint) {
    const uint32_t pid = QvGetCurrentProcessId();
    if (hint == nullptr || reply == nullptr) {
        QvLogPrintf(
            "ERROR - Entering %s (processId=%u), INVALID ARGUMENT PASSED IN of NULL for "
            "unfreezeHintStrRet or the reply",
            kUnfreeze, pid);
        return false;
    }
    hint->Clear();
    reply->Clear();
    bool unfrozen = false;
    if (ibsCode == nullptr) {
        hint->Set("err_bad_null_arg_for_ibs_code");
    } else if (ibsCode->GetLength() != kIbsCodeTotalLength) {
        hint->Set("err_bad_length_on_ibs_code_not_28_chars");
    } else {
        const QvString token = AuthTokenOrNone(
            "ERROR: in -unfreeze in main, could not get qv_auth_token - backup once to get it");
        QvString url;
        GetDataCenterUrlWithTrailingSlash(&url, kQvUrlKindCentralAuthority);
        const QvString hexLogin = HexOfLogin();
        const QvString noKey("none");
        QvString hguid;
        QvUiUtil::GetHguidWithFallback(&hguid);
        int failures = 0;
        // Every failure is tried again after half a second, a clear refusal by the server as well
        // as a lost connection. The hint is that of the latest try.
        for (int attempt = 0; attempt < kUnfreezeAttempts && !unfrozen; ++attempt) {
            const bool posted = QvHttp::DoHttpPostInheritBackupStateFromHguid_Unfreeze(
                &url, &hexLogin, &token, &noKey, &hguid, ibsCode, reply);
            reply->Trim();
            if (!posted) {
                hint->Set("err_network_unfreeze_failed_a");
            } else if (ReadUnfreezeReply(reply, hint)) {
                QvLog("The server thinks the client is unfrozen, according to the XML");
                // A word in place of the hint of an earlier failed try, which would otherwise
                // remain after success. StoreIbsCode puts its prefix in front of it if the code
                // cannot be stored.
                hint->Set("none");
                unfrozen = true;
                break;
            }
            ++failures;
            QvString line;
            // The server answered but did not say true; the longer line carries the masked code,
            // so that a mismatch can be followed up. Other failures get the short line.
            if (hint->StartsWith("err_network_commit_failed_e_")) {
                line.Format(
                    "ERROR QvHttp::DoHttpPostInheritBackupStateFromHguid_Unfreeze "
                    "(processId=%u) - FAIL_P_W network commit connected, but result not "
                    "TRUE, find the XML results in XML, ibsCode=%s, ibs_commit_err_hint=%s",
                    pid, MaskedSecretForLog(ibsCode->GetCStr()).c_str(), hint->GetCStr());
                QvLog(&line);
                std::printf("%s\n", line.GetCStr());
            } else {
                line.Format("unfreeze failed, ibs_commit_err_hint=%s", hint->GetCStr());
                QvLog(&line);
                std::printf("%s", line.GetCStr());
            }
            // Flushed in each round, so the message is out before the pause and not held back
            // until the loop ends.
            std::fflush(stdout);
            QvSleep(kUnfreezePauseMillis);
        }
        // Goes by the count and not by the outcome: three failures followed by a success on the
        // fourth try still write this line.
        if (failures >= 3) {
            QvLog(
                "Repeated api/inherit_backup_state_client_unfreeze call has failed, IBS code may "
                "be mismatched at this point");
        }
        // If the code cannot be stored the result turns to false, although the server already
        // regards this backup as unfrozen.
        if (unfrozen)
            unfrozen = StoreIbsCode(ibsCode, hint);
    }
    QvLogPrintf("Leaving %s (processId=%u) - hint=%s, and it %s", kUnfreeze, pid,
                hint->IsEmpty() ? "nothing_filled_out" : hint->GetCStr(),
                unfrozen ? "was VERY SUCCESSFUL." : "FAILED.");
    QvLogPrintf("%s returning unfreezeWasSuccessful = %s", kUnfreeze, unfrozen ? "TRUE" : "FALSE");
    return unfrozen;
}

// Replaces the local done file with the server's copy, sets the old push record aside, lifts the
// freeze and pushes the file. The result tells only whether the backup was unfrozen: a push that
// fails afterwards is logged and true is still returned. The file name must not be null; the lock
// may be.
bool AttemptToDownloadFromServerOneQvDoneFile_AndUseItToRepairLocalBackupState(
    const QvString* hguid, const QvPushKeys* keys, QvLockHandle* lock,
    const QvString* doneFileName) {
    const uint32_t pid = QvGetCurrentProcessId();
    QvLogPrintf("Entering %s (processId=%u) - version=%s", kRepair, pid, kQvClientVersion);
    const int64_t start = GetCurrentGmtMillis();
    // The two download requests alone may wait 3600 and 5400 seconds, 2.5 hours together, so the
    // lock is renewed before them and again at the end.
    RefreshOrEnd(lock, "before", "fileWeWereGoingToDownload", doneFileName);

    QvSleep(2);
    QvString machineId;
    QvUiUtil::ComposeMachineIdFromMacAddress(&machineId);
    // The code is worked out from this machine and not typed in. If it does not come to 28
    // characters, the download refuses it and the old done file is moved back.
    QvString ibsCode("ibs_");
    ibsCode.Append(&machineId);

    QvString folder;
    GetQvDoneFolder(&folder);
    QvString doneFile(&folder);
    doneFile.Append("\\");
    doneFile.Append(doneFileName);
    // The process id keeps the aside copies of separate runs apart: for process 1234 the name is
    // aside_qv_done_20240228_0.dat_safety_fix_1234.aside, in the same folder as the done file.
    QvString asideFile(&folder);
    asideFile.AppendFormat("\\aside_%s_safety_fix_%u.aside", doneFileName->GetCStr(), pid);
    // A done file that could not be looked at is never overwritten by the
    // server's copy without its aside copy.
    QvFileInfo facts;
    const QvReadOutcome look = QvReadFacts(doneFile.GetCStr(), &facts);
    if (look == QvReadOutcome::kUnreadable) {
        QvLogPrintf("ERROR: %s (processId=%u) - could not look at %s, not repairing it", kRepair,
                    pid, doneFile.GetCStr());
        return false;
    }
    // With the unreadable case gone, any outcome but kRead means there is no done file to keep.
    // The repair goes on, with nothing to set aside and nothing to put back.
    const bool hadDoneFile = look == QvReadOutcome::kRead;
    // A move and not a copy, so the file's own name is free for the download. If it fails, the
    // repair stops before anything has changed.
    if (hadDoneFile && !QvFile::AtomicMove(&doneFile, &asideFile)) {
        QvLogPrintf("ERROR: %s (processId=%u) - could not set %s aside, not repairing it", kRepair,
                    pid, doneFile.GetCStr());
        return false;
    }

    QvString hint;
    const bool downloaded =
        DownloadOne_qvdone_WithIbsCode(&ibsCode, doneFileName, &doneFile, &hint);
    bool unfrozen = false;
    if (!downloaded) {
        QvLogPrintf(
            "%s (processId=%u) - FAILURE: qv_done file filed to download or be put in "
            "place. qv_done_fileName=%s, downloadOne_qvdone_ErrStrHint=%s",
            kRepair, pid, doneFile.GetCStr(), hint.GetCStr());
        // The old record goes back: without the server's copy there is
        // nothing to bloat, push or unfreeze for.
        if (hadDoneFile && !QvFile::AtomicMove(&asideFile, &doneFile)) {
            QvLogPrintf("ERROR: %s (processId=%u) - could not move %s back to %s", kRepair, pid,
                        asideFile.GetCStr(), doneFile.GetCStr());
        }
    } else {
        QvLogPrintf(
            "%s (processId=%u) - SUCCESS: DownloadOne_qvdone_WithIbsCode downloaded and "
            "placed qv_done file at fileName=%s",
            kRepair, pid, doneFile.GetCStr());
        // From here on the local file is the server's copy with three bloat lines added, and that
        // is what gets pushed below.
        AddFakeBloatLinesToQvDoneFile(&doneFile, kRepairBloatLines);
        QvPushNames names;
        DerivePushNames(&doneFile, &names);
        // Starts as true because having no push record is as good as having moved it away; only a
        // move that fails makes it false.
        bool statsAside = true;
        if (QvFile::FileExists(&names.statsFile)) {
            QvString asideStats(&names.statsFile);
            // The record keeps its folder and name and gains a suffix such as
            // _safety_fix_1234.aside, so the next push no longer finds it under the name that
            // DerivePushNames gives.
            asideStats.AppendFormat("_safety_fix_%u.aside", pid);
            statsAside = QvFile::AtomicMove(&names.statsFile, &asideStats);
        }
        QvString reply;
        // The push record of the old done file would have the server's copy
        // pushed as if it were the old one: without it set aside, nothing is
        // unfrozen or pushed, and the next repair tries again.
        unfrozen = statsAside && UnfreezeThisBackupWithIbsCode(&ibsCode, &reply, &hint);
        if (!statsAside) {
            QvLogPrintf(
                "ERROR: %s (processId=%u) - could not set the push record %s aside, not "
                "unfreezing or pushing",
                kRepair, pid, names.statsFile.GetCStr());
        } else if (unfrozen) {
            QvLogPrintf(
                "%s (processId=%u) - SUCCESS: this hguid is now unfrozen!  Datacenter "
                "returned XML=%s",
                kRepair, pid, reply.GetCStr());
            bool shrunk = false;
            // Runs only after the unfreeze has succeeded and the code is stored. A failure here
            // does not undo either of them.
            if (!TransmitQvDoneFileToDataCenter(&doneFile, hguid, keys, lock, &shrunk)) {
                QvLogPrintf(
                    "%s (processId=%u) - TransmitQvDoneFileToDataCenter failed for "
                    "qv_done_fileName=%s",
                    kRepair, pid, doneFile.GetCStr());
            }
        } else {
            QvLogPrintf(
                "%s (processId=%u) - FAILURE: this hguid is not unfrozen, "
                "unfreezeHintStr=%s  Datacenter returned XML=%s",
                kRepair, pid, hint.GetCStr(), reply.GetCStr());
        }
    }

    // Reached after a failed download too, but not from the two early returns above. If the lock
    // was lost in the meantime the process ends here, even when the repair itself went well.
    RefreshOrEnd(lock, "after", "fileWeJustDownloaded", doneFileName);
    const int64_t elapsed = GetCurrentGmtMillis() - start;
    QvLogPrintf("Leaving %s (processId=%u) - this function took elapsedMillis=%lld (%.4f seconds)",
                kRepair, pid, static_cast<long long>(elapsed),
                static_cast<double>(elapsed) / 1000.0);
    return unfrozen;
}
