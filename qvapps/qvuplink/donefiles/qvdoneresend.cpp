// The forced push of one done file and the resend of locally modified ones.
#include "donefiles/qvdoneresend.h"

#include "donefiles/qvdonebloat.h"
#include "donefiles/qvdonepush.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonelineformat.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "pass/qvworkercount.h"
#include "qvprocessid.h"
#include "runtime/qvuplinkglobals.h"
#include "state/qvuiutil.h"
#include "targets/qvuploadtargets.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

constexpr char kForce[] = "ForceTransmitOneQvDoneFile";
constexpr char kResend[] = "IfWeHaveLocallyModifiedQvDoneThatHaveNotBeenSent_SendThem";
// The data centre refuses a combined file smaller than the one it holds. The
// push grows the done file past the size on record; a push the data centre
// took whose record could not be written leaves that floor too low, and the
// next build of the same lines may come out a few bytes smaller (its index
// carries the time it was made). The done file then grows by bloat lines,
// more each round, until it is taken.
constexpr int kShrunkRounds = 3;
// Shifted left by one more bit each round: 10, 20, then 40 lines, at most 70 for one file in one
// call.
constexpr int64_t kShrunkBloatLines = 10;

}  // namespace

// Compares the length and the two fixed ends; the eight characters between them are not examined.
// The resend cuts names at a fixed position and relies on this test.
bool IsPushableDoneFileName(const QvString* path) {
    QvString name(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(path));
    return name.GetLength() == qvdone::kNameLength && name.StartsWith(qvdone::kNamePrefix) &&
           name.EndsWith(qvdone::kNameSuffix);
}

// Works in a fixed order: host GUID, worker count, exchange with the central authority, keys, then
// a single push. A bad GUID ends it before the exchange; a key failure or a missing file ends it
// after the exchange has already run.
bool ForceTransmitOneQvDoneFile(const QvString* path, QvLockHandle* lock) {
    uint32_t pid = QvGetCurrentProcessId();
    QvLogPrintf("%s - entering function", kForce);
    int64_t start = GetCurrentGmtMillis();
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    // An empty GUID passes over this test and is left to the length test below. The sixteen 9s
    // count wherever they stand in the text.
    if (!hguid.IsEmpty() && hguid.Find(0, "9999999999999999") >= 0) {
        QvLogPrintf("ERROR: %s - Bad host guid filled with 9999s, probably no client installed, "
                    "failing out",
                    kForce);
        return false;
    }
    if (hguid.GetLength() != qvdone::kHostGuidLength) {
        QvLogPrintf("ERROR: %s - Bad host guid_wrong_length, probably no client installed, failing "
                    "out",
                    kForce);
        return false;
    }
    if (global_numThreadsWeAreUsingToSend < 1) {
        SetUploadWorkerCountFromSettings(kForce);
    }
    // The push carries the auth token of the latest answer of the central
    // authority: ask for a fresh one.
    bool goToSleep = false;
    // The exchange gets the token and address globals by pointer, while the push below gets none
    // of them as arguments, so the refresh has to come before the push. goToSleep is not read
    // afterwards.
    DoHttpPostSyncHostInfoGetMany_qv_cvt_Back(
        global_numThreadsWeAreUsingToSend, &global_qv_cvt, &global_qv_upload_url,
        &global_fallback_qv_cvt, &global_fallback_qv_upload_url, lock, &goToSleep, nullptr,
        nullptr);
    const char* name = path != nullptr ? path->GetCStr() : "";
    QvPushKeys keys;
    QvString keyPath;
    QvLogPrintf("INFO: QVT_C08: %s: about to call QvEncryptWithRSAPubKeyInPlace", kForce);
    // keys may be used only after kMade; both failures return before the done file is sent.
    switch (MakePushKeys(&keys, &keyPath)) {
        case QvPushKeysResult::kNoPublicKey:
            QvLogPrintf("ERROR: %s processId=%u - could not read userPub.pem file, fatal: %s, so "
                        "transmit of the qvdone was NOT done, returning before transmitting, "
                        "qv_done_name=%s",
                        kForce, pid, keyPath.GetCStr(), name);
            return false;
        case QvPushKeysResult::kEncryptionFailed:
            QvLogPrintf("ERROR: %s error in QvOpenSSL::QvEncryptWithRSAPubKeyInPlace", kForce);
            return false;
        case QvPushKeysResult::kMade:
            break;
    }
    QvLogPrintf("INFO: QVT_C09: %s: successfully called QvEncryptWithRSAPubKeyInPlace", kForce);
    // A push of a missing file sends nothing: asked for by name, that is a
    // failure the caller must hear of.
    bool exists = path != nullptr && QvFile::FileExists(path);
    // There is no early return here: the && below keeps the push from running, so a null or
    // missing path still reaches the closing log lines and comes back as false.
    if (!exists) {
        QvLogPrintf("ERROR: %s - the qv_done file to push does not exist: %s", kForce, name);
    }
    // Splits the time for the log: with start 1000, pushStart 1400 and end 2000, the whole
    // function took 1000 ms, exchange and key making included, and the push alone 600 ms.
    int64_t pushStart = GetCurrentGmtMillis();
    // Required by the call but not acted on: a push refused for its size gives false here, without
    // the growing rounds of the resend.
    bool shrunk = false;
    bool pushed = exists && TransmitQvDoneFileToDataCenter(path, &hguid, &keys, lock, &shrunk);
    int64_t end = GetCurrentGmtMillis();
    QvLogPrintf("%s - successful push took: %lld millisecs, of that the actual HTTPS post took: "
                "%lld, the call TransmitQvDoneFileToDatacenter returned: %s",
                kForce, static_cast<long long>(end - start),
                static_cast<long long>(end - pushStart),
                pushed ? "TRUE, so it is now on the central authority"
                       : "FALSE, so it is NOT on the central authority");
    QvLogPrintf("%s - leaving function", kForce);
    return pushed;
}

// Works in two passes: it first compares the listed done files with their stats files, then pushes
// the ones found, in the order of the listing. The list is not kept, so after a failure the next
// call works it out afresh from disk.
bool IfWeHaveLocallyModifiedQvDoneThatHaveNotBeenSent_SendThem(const QvString* hguid,
                                                              const QvPushKeys* keys,
                                                              QvLockHandle* lock) {
    uint32_t pid = QvGetCurrentProcessId();
    QvLogPrintf("Entering %s, processid=%u", kResend, pid);
    int64_t start = GetCurrentGmtMillis();
    QvString sentFolder;
    GetQvDoneFolder(&sentFolder);
    sentFolder.AppendChar('\\');
    sentFolder.Append(qvdone::kSentFolder);
    QvBestEffort(QvFile::MakeSureDirectoryExists(sentFolder.GetCStr()),
                 "a write into it says when it is missing");

    QvStringVector files;
    // A failed listing must not look like an empty one, which would be logged as healthy and
    // return true.
    if (!GetListOfQvDoneFilesOnSystem(&files)) {
        QvLogPrintf("ERROR: %s - the qv_done_ files could not be listed, so none is sent now",
                    kResend);
        return false;
    }
    // toPush and reasons are filled in step, so one index serves both. The reason texts go to the
    // log only and do not change how a file is pushed.
    QvStringVector toPush;
    QvStringVector reasons;
    QvStringVector elements;
    QvString value;
    for (int32_t i = 0; i < files.GetCount(); ++i) {
        const QvString* path = files.GetAt(i);
        if (!IsPushableDoneFileName(path)) {
            continue;
        }
        QvString stats(&sentFolder);
        stats.AppendChar('\\');
        // Keeps the first 22 - 5 = 17 characters: "qv_done_20240229_0.dat" gives
        // "qv_done_20240229_", and with the ending below "qv_done_20240229_1_stats.xml".
        stats.Append(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(path), qvdone::kNameLength - 5);
        stats.Append("1_stats.xml");
        const char* reason = nullptr;
        if (!QvFile::FileExists(&stats)) {
            reason = "missing_1_stats_xml_file";
        } else if (!QvFile::GetAllXmlSnippetsWithTagNameInXmlFile(stats.GetCStr(), "verify",
                                                                 &elements)) {
            reason = "ERROR_reading_1_stats_xml_file";
        } else if (QvFile::GetUniqueStrAttrFromXmlSnippet(elements.GetAt(0)->GetCStr(),
                                                          "numbytesorig", &value)) {
            int64_t recorded = value.ToInt64(0);
            int64_t size = QvFile::GetFileSizeInBytes(path);
            // With 5000 bytes on record, a file of 4900 or 5200 is pushed; one of exactly 5000
            // leaves reason null and is skipped.
            if (size < recorded) {
                reason = "unusual_qv_done_shrunk_transmission";
            } else if (size > recorded) {
                reason = "normal_catch_up_transmission";
            }
        }
        if (reason != nullptr) {
            toPush.AddCopy(path->GetCStr());
            reasons.AddCopy(reason);
        }
    }
    if (toPush.GetCount() == 0) {
        QvLogPrintf("%s, processid=%u, found the system totally healthy_caught_up.", kResend, pid);
    } else {
        QvLogPrintf("%s, processid=%u, found %d locally_modified_qv_done that need transmitting.",
                    kResend, pid, toPush.GetCount());
    }
    for (int32_t i = 0; i < toPush.GetCount(); ++i) {
        const QvString* path = toPush.GetAt(i);
        const char* reason = reasons.GetAt(i)->GetCStr();
        QvLogPrintf("%s, processid=%u, TRANSMITTING_UNSENT_QVDONE_INDEX=%d, retransReason=%s, "
                    "about_to_transmit_qv_done_filename=%s",
                    kResend, pid, i, reason, path->GetCStr());
        bool shrunk = false;
        bool pushed = TransmitQvDoneFileToDataCenter(path, hguid, keys, lock, &shrunk);
        // Goes on only while the refusal is for size; any other failure ends the loop at once.
        // Together with the push above, a file gets at most four attempts.
        for (int round = 1; !pushed && shrunk && round <= kShrunkRounds; ++round) {
            QvLogPrintf("%s, processid=%u, the data centre holds a longer combined file of %s "
                        "than the push on record, so growing it by bloat lines (round %d)",
                        kResend, pid, path->GetCStr(), round);
            // The lines go into the done file itself, and nothing here takes them out again. If
            // they cannot be added, the loop gives up and the failure is reported below.
            if (!AddFakeBloatLinesToQvDoneFile(path, kShrunkBloatLines << (round - 1))) {
                break;
            }
            pushed = TransmitQvDoneFileToDataCenter(path, hguid, keys, lock, &shrunk);
        }
        if (!pushed) {
            QvLogPrintf("ERROR: %s, processid=%u, qv_done_itr_i=%d, retrans_qvdone_FAIL "
                        "retrans_reason=%s bailing out of function, qv_done=%s",
                        kResend, pid, i, reason, path->GetCStr());
            // Files after this one are not tried; the pushes already made stand.
            return false;
        }
        QvLogPrintf("%s, processid=%u, qv_done_itr_i=%d, retrans_qvdone_SUCCESS retrans_reason=%s "
                    "qv_done=%s",
                    kResend, pid, i, reason, path->GetCStr());
    }
    // The QvString at the end is a temporary that lives until the whole call has finished, so its
    // character pointer stays valid while the line is formatted.
    QvLogPrintf("Leaving successful %s, processid=%u, took %lld millis total, %s", kResend, pid,
                static_cast<long long>(GetCurrentGmtMillis() - start),
                toPush.GetCount() == 0
                    ? "we_did_not_need_to_transmit_any_catchup_qvdone"
                    : QvString("we_did_transmit_catchup_qvdone, num_files=%d", toPush.GetCount())
                          .GetCStr());
    return true;
}
