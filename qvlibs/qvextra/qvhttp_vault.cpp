// QvHttp: the uploads of encrypted files and batches to a vault.
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "qvhttptransfer.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "upload/qvopenssl.h"

namespace {

// Exact length in bytes of the fguid: 82 or 84 characters are refused before a transfer is begun.
constexpr int kUploadFileIdLength = 83;
// SHA-1 gives 20 bytes, written as two hex digits each. An expected SHA-1 of another length is not
// compared at all.
constexpr int kSha1HexLength = 40;

// A vault upload begun: the option block with the send-speed cap and the
// stop check, whose clock starts now, so the first check comes 2 seconds in.
bool BeginVaultUpload(QvHttpTransfer* transfer, const char* url, int timeoutMillis,
                      int throttleSetting, QvHttpStopCheckProgressData* stopCheck,
                      const QvString* stopFlagPath, QvString* reason) {
    if (!transfer->Begin(url, QvHttpTimeout::FromMilliseconds(timeoutMillis), kQvHttpUserAgent,
                         QvHttpVaultSendSpeedCap(throttleSetting), reason)) {
        return false;
    }
    // The transfer gets a pointer to this struct, so it has to outlive the upload. Both callers
    // keep it in a local of their own for as long as the transfer runs.
    stopCheck->stopFlagPath = stopFlagPath;
    stopCheck->lastCheckGmtMillis = GetCurrentGmtMillis();
    stopCheck->checkBlockedNetwork = true;
    transfer->SetStopCheck(stopCheck);
    return true;
}

// Whether the reply's echoed SHA-1 (when it has one) is that of the bytes
// sent; false with the reason "reply_sha1_mismatch" when it names others.
bool ReplyEchoesTheBytesSent(const char* function, const QvString* response, const QvString& sha1,
                             QvString* reason) {
    // Four cases pass: no response string, no qv_sha1 attribute, an empty one, and a match in
    // either letter case. The upload fails here only on a SHA-1 that is present and different.
    QvString echoed;
    if (response == nullptr ||
        !QvFile::GetUniqueStrAttrFromXmlSnippet(response->GetCStr(), "qv_sha1", &echoed) ||
        echoed.IsEmpty() || echoed.EqualsNoCase(&sha1)) {
        return true;
    }
    QvLogPrintf("ERROR: %s - the vault's reply names the SHA-1 %s, not %s of the bytes sent, so "
                "the upload counts as failed",
                function, echoed.GetCStr(), sha1.GetCStr());
    // Replaces the reason left by the transfer, which had itself succeeded. The response is left
    // as it is, so the caller can still read the vault's reply.
    QvHttpSetReason(reason, "reply_sha1_mismatch");
    return false;
}

}  // namespace

// Turns a throttle setting into bytes per second, with 0 for no cap. Each table row covers the
// settings up to its own number: 0 to 10 give 4096, 11 to 20 give 8192, and 85 falls in the last
// row with 640000. Settings below 0 or above 90 give 0.
int64_t QvHttpVaultSendSpeedCap(int throttleSetting) {
    static const struct {
        int highestSetting;
        int64_t bytesPerSecond;
    } kCaps[] = {
        {10, 4096},  {20, 8192},   {30, 16384},  {40, 24576},  {50, 32768},
        {60, 65536}, {70, 131072}, {80, 262144}, {90, 640000},
    };
    if (throttleSetting < 0)
        return 0;
    // The first row that reaches the setting wins, so the rows must stay in ascending order. With
    // 90 placed first, a setting of 5 would get 640000 instead of 4096.
    for (const auto& cap : kCaps) {
        if (throttleSetting <= cap.highestSetting)
            return cap.bytesPerSecond;
    }
    return 0;
}

// Posts one qvff as a multipart form. Arguments, fguid, expected SHA-1 and format are checked in
// that order before the transfer is performed, and each refusal sets its own reason, so a bad
// payload costs no traffic.
bool QvHttp::HttpPostQvffFileToVault(const char* url, const char* authToken,
                                     const QvString* workerName, const char* fguid,
                                     const unsigned char* payload, int32_t payloadLength,
                                     QvString* response, int timeoutMillis, QvString* reason,
                                     int throttleSetting, const QvString* stopFlagPath,
                                     bool checkFormat, const QvString* expectedSha1) {
    if (!QvHttpAcceptUploadArguments(response, payload != nullptr && payloadLength >= 0, reason))
        return false;
    if (fguid == nullptr) {
        QvHttpSetReason(reason, "fileGuidInNull");
        return false;
    }
    if (std::char_traits<char>::length(fguid) != kUploadFileIdLength) {
        QvHttpSetReason(reason, "fileGuidInWrongLen");
        return false;
    }
    QvString sha1;
    // Computed once and used three times: against the caller's expected SHA-1, as the form's
    // qv_sha1 field, and against the SHA-1 echoed in the reply.
    QvUtil::Sha1HexOfBuffer(payload, payloadLength, &sha1);
    if (expectedSha1 != nullptr && expectedSha1->GetLength() == kSha1HexLength) {
        if (!expectedSha1->EqualsNoCase(&sha1)) {
            QvLog("************** Check SAH1 QVFF : FAIL!");
            QvHttpSetReason(reason, "qvff_check_sha1_failed");
            return false;
        }
        QvLog("************** Check SAH1 Qvff : PASS!");
    }

    QvHttpTransfer transfer;
    QvHttpStopCheckProgressData stopCheck;
    if (!BeginVaultUpload(&transfer, url, timeoutMillis, throttleSetting, &stopCheck, stopFlagPath,
                          reason)) {
        return false;
    }
    transfer.AddFormText("qv_auth_token", authToken);
    transfer.AddFormText("fguid", fguid);
    transfer.AddFormText("qv_sha1", sha1.GetCStr());
    transfer.AddFormFile("qvdata", "qvdataz.zip", payload, payloadLength);
    // The form is already filled at this point, but nothing goes out until
    // QvHttpPerformAndDeliver, so returning here still sends nothing. With checkFormat false the
    // vault is left to judge the bytes.
    if (checkFormat && !QvVault_CheckSanityQvffFormatInRam(payload, payloadLength)) {
        QvLog("************** Check Sanity QVFF : FAIL!");
        QvHttpSetReason(reason, "qvff_sanity_failed");
        return false;
    }

    // Held in a named local because the log details below take just its character pointer, which
    // must stay valid while the transfer is performed.
    const std::string worker = std::string(", which_threadStr=") +
                               (workerName != nullptr ? workerName->GetCStr() : "NULL");
    // The echo is looked at only after a successful transfer, so the reason of a failed one is not
    // overwritten by a mismatch.
    return QvHttpPerformAndDeliver(&transfer,
                                   {.tag = "QvHttp::HttpPostQvffFileToVault PARTIAL_FILE_2",
                                    .afterProcessId = worker.c_str(),
                                    .lengthLetter = 'F',
                                    .attemptedBytes = payloadLength},
                                   response, reason) &&
           ReplyEchoesTheBytesSent("QvHttp::HttpPostQvffFileToVault", response, sha1, reason);
}

// Unlike the single qvff, a batch is the raw request body, with the authorization in a header
// instead of a form field.
bool QvHttp::HttpPostBatchFilesToVault(const char* url, const char* authorization,
                                       const unsigned char* batch, int32_t batchLength,
                                       QvString* response, int timeoutMillis, QvString* reason,
                                       int throttleSetting, const QvString* stopFlagPath) {
    if (!QvHttpAcceptUploadArguments(response, batch != nullptr && batchLength >= 0, reason))
        return false;
    QvHttpTransfer transfer;
    QvHttpStopCheckProgressData stopCheck;
    if (!BeginVaultUpload(&transfer, url, timeoutMillis, throttleSetting, &stopCheck, stopFlagPath,
                          reason)) {
        return false;
    }
    const QvString authorizationLine("Authorization: %s",
                                     authorization != nullptr ? authorization : "");
    const QvString lengthLine("Content-Length: %d", batchLength);
    // Replaces the form content type that libcurl would otherwise give a body set through
    // CURLOPT_POSTFIELDS.
    transfer.AddHeader("Content-Type: text/xml");
    transfer.AddHeader(authorizationLine.GetCStr());
    transfer.AddHeader(lengthLine.GetCStr());
    // libcurl keeps this pointer and does not copy the bytes, so the caller's batch must stay
    // unchanged until the transfer is over.
    curl_easy_setopt(transfer.Handle(), CURLOPT_POSTFIELDS, batch);
    // The explicit size is needed because the batch is binary: without it libcurl would measure
    // the body as text and stop at the first zero byte.
    curl_easy_setopt(transfer.Handle(), CURLOPT_POSTFIELDSIZE, static_cast<long>(batchLength));
    if (!QvVault_CheckSanityBatchFormatInRam(batch, batchLength)) {
        QvLog("************** Check SANITY Batch : FAIL!");
        QvHttpSetReason(reason, "batch_sanity_failed");
        return false;
    }

    if (!QvHttpPerformAndDeliver(&transfer,
                                 {.tag = "QvHttp::HttpPostBatchFilesToVault PARTIAL_FILE_2q",
                                  .lengthLetter = 'B',
                                  .attemptedBytes = batchLength},
                                 response, reason)) {
        return false;
    }
    // The hash is not sent with a batch, so it is worked out only once there is a successful reply
    // to compare it with.
    QvString sha1;
    QvUtil::Sha1HexOfBuffer(batch, batchLength, &sha1);
    return ReplyEchoesTheBytesSent("QvHttp::HttpPostBatchFilesToVault", response, sha1, reason);
}
