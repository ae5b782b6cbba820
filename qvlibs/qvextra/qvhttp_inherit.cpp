// QvHttp: the posts of the data centre's inherit interface: the list of
// computers whose backup state may be inherited, the package in ranged
// pieces, the commit of an inheritance, and, about this computer's own
// server-side backup, one done file downloaded back and the lift of a
// safety freeze.
#include <cstdio>
#include <string>

#include "log/qvlog.h"
#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvhttp_inherit.h"
#include "qvhttptransfer.h"
#include "qvprocessid.h"
#include "qvversion.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

// Only a null pointer selects the fallback; an empty text is passed on as empty. The result points
// into the given text, so it must not be used after that text changes or goes away.
const char* TextOr(const QvString* text, const char* fallback) {
    return text != nullptr ? text->GetCStr() : fallback;
}

// Puts exactly one slash between base and path when the base ends with at most one and the path
// starts with none. A null base gives just "/" and the path, which is left to fail later as a URL.
QvString RequestUrl(const QvString* dataCentreUrl, const char* path) {
    QvString url(TextOr(dataCentreUrl, ""));
    if (!url.EndsWith("/"))
        url.Append("/");
    url.Append(path);
    return url;
}

// Declared ahead because AddCommonFields uses it before its definition.
void BeginCredentialForm(QvHttpTransfer* transfer, const QvString* hexEmail,
                         const QvString* authToken, QvString* sanity);

// The fields both posts about this computer's own backup begin with, in
// their order, and the token header.
void AddCommonFields(QvHttpTransfer* transfer, const QvString* hexEmail, const QvString* authToken,
                     const QvString* hexPrivateKey, const QvString* ownHguid,
                     const QvString* ibsCode) {
    // The sanity code is made by BeginCredentialForm but added only after the password and key
    // fields, so it has to be carried in this variable to keep the field order.
    QvString sanity;
    BeginCredentialForm(transfer, hexEmail, authToken, &sanity);
    // These posts send no account password; the fixed word "none" fills the field, and the token
    // and private key identify the caller.
    transfer->AddFormText("hexpassword", "none");
    transfer->AddFormText("hexprivkey", TextOr(hexPrivateKey, "none"));
    transfer->AddFormText("qvsanity", sanity.GetCStr());
    // Both roles get the same id, because here the computer asks about its own backup and does not
    // inherit from another one.
    transfer->AddFormText("hguid_making_request", TextOr(ownHguid, ""));
    transfer->AddFormText("hguid_to_inherit_from", TextOr(ownHguid, ""));
    // The token goes out twice, here as a form field and in the Authorization header. Without a
    // token the header is left out while this field says "none".
    transfer->AddFormText("qv_auth_token", TextOr(authToken, "none"));
    transfer->AddFormText("ibs_code", TextOr(ibsCode, ""));
}

// Stands in for a file in posts that have none to send. The length 5 passed along with it counts
// the letters without the closing zero, so the two must change together.
constexpr char kDummyPart[] = "dummy";

// Used only by the retrying download. If all five attempts fail, the pauses add up to 5 * 500 =
// 2500 ms on top of the time the requests took.
constexpr int kDownloadAttempts = 5;
constexpr int64_t kDownloadRetrySleepMillis = 500;

// The sanity field, the cluster number, the token header and the first
// three fields every post begins with.
void BeginCredentialForm(QvHttpTransfer* transfer, const QvString* hexEmail,
                         const QvString* authToken, QvString* sanity) {
    // The sanity code is computed from the very text that is sent as hexemailaddr below, with null
    // turned into empty first, so the two fields agree.
    const QvString email(TextOr(hexEmail, ""));
    QvUtil::MakeQvSanityCode(&email, sanity);
    QvString cluster;
    QvUiUtil::GetClusterNum(&cluster);
    // The posts carry the account's password or private key: a redirect may
    // lead only to another HTTPS address, never to plain HTTP.
    curl_easy_setopt(transfer->Handle(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A null token sends no header at all, whereas an empty one would still send the header with
    // nothing after the colon.
    if (authToken != nullptr) {
        const std::string header = std::string("Authorization: ") + authToken->GetCStr();
        transfer->AddHeader(header.c_str());
    }
    // Callers add their own fields after these three, so this function has to run before any other
    // AddFormText of the post.
    transfer->AddFormText("version", kQvClientVersion);
    transfer->AddFormText("cluster_num", cluster.GetCStr());
    transfer->AddFormText("hexemailaddr", email.GetCStr());
}

// The fields an inheritance transaction's posts begin with (the download
// request and the commit), in their order.
void AddTransactionFields(QvHttpTransfer* transfer, const QvString* hexEmail,
                          const QvString* hexPassword, const QvString* hexPrivateKey,
                          const QvString* authToken, const QvString* hguidMakingRequest,
                          const QvString* hguidToInheritFrom, const QvString* ibsCode) {
    // Differs from AddCommonFields in that the caller's password is sent, the two computer ids may
    // differ, and the token travels only in the header. A null password becomes an empty field,
    // but a null private key becomes "none".
    QvString sanity;
    BeginCredentialForm(transfer, hexEmail, authToken, &sanity);
    transfer->AddFormText("hexpassword", TextOr(hexPassword, ""));
    transfer->AddFormText("hexprivkey", TextOr(hexPrivateKey, "none"));
    transfer->AddFormText("qvsanity", sanity.GetCStr());
    transfer->AddFormText("hguid_making_request", TextOr(hguidMakingRequest, ""));
    transfer->AddFormText("hguid_to_inherit_from", TextOr(hguidToInheritFrom, ""));
    transfer->AddFormText("ibs_code", TextOr(ibsCode, ""));
}

// Whether an info, commit or unfreeze transfer counts as answered: a reply
// cut short after its announced length arrived still counts.
bool AnsweredOrCompleteByLength(QvHttpTransfer* transfer, bool performed) {
    // libcurl reports CURLE_PARTIAL_FILE when the connection ends before the transfer is complete.
    // With 100 bytes announced, 100 received counts as answered and 60 does not; a negative
    // announced length means there is nothing to compare with, so the reply is accepted. A
    // response code of 0 means no status line came, and that is a failure.
    return performed || (transfer->Result() == CURLE_PARTIAL_FILE && transfer->ResponseCode() > 0 &&
                         (transfer->AnnouncedLength() < 0 ||
                          transfer->ReceivedLength() >= transfer->AnnouncedLength()));
}

}  // namespace

bool QvHttp::InheritBackupStateFromHguid_DownloadOneQvdoneFile(
    const QvString* dataCentreUrl, const QvString* hexEmail, const QvString* authToken,
    const QvString* hexPrivateKey, int32_t timeoutMillis, const QvString* ownHguid,
    const QvString* ibsCode, const QvString* doneFileName, const QvString* firstByteIndex,
    const QvString* maxNumBytes, bool* timedOut, QvString* reply) {
    // Both output pointers are required here, unlike in the inherit download further down, where
    // timedOut may be null.
    if (reply == nullptr || timedOut == nullptr)
        return false;
    // Outputs are reset before anything can fail, so the caller does not see values left from an
    // earlier call.
    reply->Clear();
    *timedOut = false;
    const QvString url = RequestUrl(dataCentreUrl, kQvDcDownloadOneDoneFilePath);
    // Rounds to the nearest second: 1499 ms gives 1 and 1500 ms gives 2. Anything below 500 ms
    // gives 0.
    const long seconds = (static_cast<long>(timeoutMillis) + 500) / 1000;
    QvHttpTransfer transfer;
    if (!transfer.Begin(url.GetCStr(), QvHttpTimeout{seconds, 5400}, kQvHttpUserAgent, 0, nullptr))
        return false;
    QvHttpPauseProgressData progress;  // no pause callback: never interrupts
    // The transfer is handed the address of this object, so it has to stay alive until Perform has
    // returned.
    progress.lastCheckGmtMillis = GetCurrentGmtMillis();
    transfer.SetPauseCheck(&progress);
    AddCommonFields(&transfer, hexEmail, authToken, hexPrivateKey, ownHguid, ibsCode);
    transfer.AddFormText("request_one_qv_done_filename", TextOr(doneFileName, ""));
    // The clump number is fixed, as one done file is asked for by name; the part of it that is
    // wanted is given by the byte index and maximum below.
    transfer.AddFormText("request_which_clump_number", "001");
    transfer.AddFormText("request_firstbyteindex", TextOr(firstByteIndex, "0"));
    transfer.AddFormText("request_max_numbytes", TextOr(maxNumBytes, "0"));
    transfer.AddFormFile("qvpostp", "qvdatap.zip", kDummyPart, 5);
    // Taken right before Perform, so the seconds logged on a time-out cover the request and not
    // the building of the form.
    const int64_t startMillis = GetCurrentGmtMillis();
    // A reply cut short is a failure here even if its announced length arrived;
    // AnsweredOrCompleteByLength is deliberately not part of this path.
    if (!transfer.Perform()) {
        // A time-out is reported through the flag as well as by the return value, so the caller
        // can tell it from other failures. The code in the log line is masked, because it is
        // treated as a secret.
        if (transfer.Result() == CURLE_OPERATION_TIMEDOUT) {
            *timedOut = true;
            QvLogPrintf(
                "ERROR: DoHttpPostInheritBackupStateDownloadRequest CURLE_OPERATION_TIMEDOUT, "
                "processid=%u, timeoutInSeconds=%ld, "
                "actualNumSecondsRequestTookUntilReturned=%lld, "
                "ibs_codeC=%s",
                QvGetCurrentProcessId(), seconds,
                static_cast<long long>((GetCurrentGmtMillis() - startMillis) / 1000),
                MaskedSecretForLog(TextOr(ibsCode, "")).c_str());
        } else {
            transfer.LogFailure(
                "ERROR: QvHttp::InheritBackupStateFromHguid_DownloadOneQvdoneFile PARTIAL_FILE_C7");
        }
        return false;
    }
    // The body is handed over whatever the status is. With a status other than 200 the function
    // returns false while reply holds the server's answer, so a filled reply alone is no sign of
    // success.
    transfer.DeliverBody(reply);
    return transfer.ResponseCode() == 200;
}

bool QvHttp::DoHttpPostInheritBackupStateFromHguid_Unfreeze(
    const QvString* dataCentreUrl, const QvString* hexEmail, const QvString* authToken,
    const QvString* hexPrivateKey, const QvString* ownHguid, const QvString* ibsCode,
    QvString* reply) {
    if (reply == nullptr)
        return false;
    reply->Clear();
    const QvString url = RequestUrl(dataCentreUrl, kQvDcUnfreezePath);
    QvHttpTransfer transfer;
    // Allows 900 seconds in total and sets no separate limit for connecting.
    if (!transfer.Begin(url.GetCStr(), QvHttpTimeout::FromSeconds(900).WithoutConnectTimeout(),
                        kQvHttpUserAgent, 0, nullptr)) {
        return false;
    }
    AddCommonFields(&transfer, hexEmail, authToken, hexPrivateKey, ownHguid, ibsCode);
    transfer.AddFormFile("qvpostp", "qvdatap.zip", kDummyPart, 5);
    const bool answered = transfer.Perform();
    // A reply that was cut off but had reached its announced length is still delivered and judged
    // by its status.
    if (!AnsweredOrCompleteByLength(&transfer, answered)) {
        // A time-out returns false without a log line here; other failures are logged.
        if (transfer.Result() != CURLE_OPERATION_TIMEDOUT) {
            transfer.LogFailure(
                "QvHttp::DoHttpPostInheritBackupStateFromHguid_Unfreeze "
                "PARTIAL_FILE_C6");
        }
        return false;
    }
    transfer.DeliverBody(reply);
    return transfer.ResponseCode() == 200;
}

bool DoHttpPostInheritBackupStateInfo(const QvString* dataCentreUrl, const QvString* hexEmail,
                                      const QvString* hexPassword, const QvString* hexSecondFactor,
                                      QvString* reply, const QvString* authToken) {
    if (reply == nullptr)
        return false;
    reply->Clear();
    const QvString url = RequestUrl(dataCentreUrl, kQvDcInheritInfoPath);
    QvHttpTransfer transfer;
    if (!transfer.Begin(url.GetCStr(), QvHttpTimeout::FromSeconds(180).WithoutConnectTimeout(),
                        kQvHttpUserAgent, 0, nullptr)) {
        return false;
    }
    // This post carries the password and a second factor but no private key and no computer ids,
    // since it is the one that asks which computers there are to inherit from. That is why it
    // builds its form itself and uses neither of the shared field helpers beyond the credentials.
    QvString sanity;
    BeginCredentialForm(&transfer, hexEmail, authToken, &sanity);
    transfer.AddFormText("hexpassword", TextOr(hexPassword, ""));
    transfer.AddFormText("hexsecondfactor", TextOr(hexSecondFactor, ""));
    transfer.AddFormText("qvsanity", sanity.GetCStr());
    transfer.AddFormFile("qvpostp", "qvdatap.zip", kDummyPart, 5);
    const bool answered = transfer.Perform();
    // Time-outs are logged here too, unlike in the unfreeze and the commit.
    if (!AnsweredOrCompleteByLength(&transfer, answered)) {
        transfer.LogFailure("ERROR: QvHttp::DoHttpPostInheritBackupStateInfo");
        return false;
    }
    transfer.DeliverBody(reply);
    return transfer.ResponseCode() == 200;
}

bool DoHttpPostInheritBackupStateDownloadRequest(
    const QvString* dataCentreUrl, const QvString* hexEmail, const QvString* hexPassword,
    const QvString* hexPrivateKey, const QvString* authToken, const QvString* firstByteIndex,
    const QvString* maxNumBytes, int32_t clumpNumber, const QvString* hguidMakingRequest,
    const QvString* hguidToInheritFrom, const QvString* ibsCode, bool* timedOut, QvString* reply) {
    if (reply == nullptr)
        return false;
    reply->Clear();
    // Optional in this function: a caller that does not care about time-outs passes null and sees
    // only the false result.
    if (timedOut != nullptr)
        *timedOut = false;
    const QvString url = RequestUrl(dataCentreUrl, kQvDcInheritDownloadRequestPath);
    // Ninety minutes, used for both limits of the time-out and again in the log line below.
    constexpr long kSeconds = 5400;
    QvHttpTransfer transfer;
    if (!transfer.Begin(url.GetCStr(), QvHttpTimeout{kSeconds, kSeconds}, kQvHttpUserAgent, 0,
                        nullptr)) {
        return false;
    }
    QvHttpPauseProgressData progress;  // no pause callback: never interrupts
    progress.lastCheckGmtMillis = GetCurrentGmtMillis();
    transfer.SetPauseCheck(&progress);
    AddTransactionFields(&transfer, hexEmail, hexPassword, hexPrivateKey, authToken,
                         hguidMakingRequest, hguidToInheritFrom, ibsCode);
    char clump[16];
    // Padded to at least three digits: 7 becomes "007", while 1000 stays "1000". Sixteen
    // characters hold any 32-bit number with its sign and closing zero.
    snprintf(clump, sizeof(clump), "%03d", clumpNumber);
    transfer.AddFormText("request_which_clump_number", clump);
    transfer.AddFormText("request_firstbyteindex", TextOr(firstByteIndex, "0"));
    transfer.AddFormText("request_max_numbytes", TextOr(maxNumBytes, "0"));
    transfer.AddFormFile("qvpostp", "qvdatap.zip", kDummyPart, 5);
    const int64_t startMillis = GetCurrentGmtMillis();
    if (!transfer.Perform()) {
        if (transfer.Result() == CURLE_OPERATION_TIMEDOUT) {
            if (timedOut != nullptr)
                *timedOut = true;
            QvLogPrintf(
                "ERROR: DoHttpPostInheritBackupStateDownloadRequest CURLE_OPERATION_TIMEDOUT, "
                "processid=%u, timeoutInSeconds=%ld, "
                "actualNumSecondsRequestTookUntilReturned=%lld, ibs_codeC=%s",
                QvGetCurrentProcessId(), kSeconds,
                static_cast<long long>((GetCurrentGmtMillis() - startMillis) / 1000),
                MaskedSecretForLog(TextOr(ibsCode, "")).c_str());
        } else if (transfer.Result() == CURLE_PARTIAL_FILE) {
            // A cut-off piece is refused even when the lengths agree; they are compared only to
            // word the log line. If the server announced no length, the negative value differs
            // from what was received and is logged as such.
            const int64_t announced = transfer.AnnouncedLength();
            const bool differed = announced != transfer.ReceivedLength();
            char suffix[160] = "";
            if (differed) {
                snprintf(suffix, sizeof(suffix),
                         " , content-length-libCurl-FloatingPointToIn64=%lld , data received=%d",
                         static_cast<long long>(announced), transfer.ReceivedLength());
            }
            transfer.LogFailure("ERROR: DoHttpPostInheritBackupStateDownloadRequest",
                                differed ? " content-length differed" : " content-length matched",
                                suffix);
        } else {
            transfer.LogFailure("ERROR: DoHttpPostInheritBackupStateDownloadRequest");
        }
        return false;
    }
    // As in the single-file download, the body is delivered before the status is judged, so the
    // caller can read an error answer.
    transfer.DeliverBody(reply);
    return transfer.ResponseCode() == 200;
}

bool DoHttpPostInheritBackupStateDownloadRequestWithRetry(
    const QvString* dataCentreUrl, const QvString* hexEmail, const QvString* hexPassword,
    const QvString* hexPrivateKey, const QvString* authToken, const QvString* firstByteIndex,
    const QvString* maxNumBytes, int32_t clumpNumber, const QvString* hguidMakingRequest,
    const QvString* hguidToInheritFrom, const QvString* ibsCode, bool* timedOut, QvString* reply) {
    // Any false result is tried again, a status other than 200 as much as a network failure. Each
    // attempt clears reply and timedOut first, so after the last one they describe that attempt
    // only, and an earlier time-out no longer shows.
    for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
        if (DoHttpPostInheritBackupStateDownloadRequest(
                dataCentreUrl, hexEmail, hexPassword, hexPrivateKey, authToken, firstByteIndex,
                maxNumBytes, clumpNumber, hguidMakingRequest, hguidToInheritFrom, ibsCode, timedOut,
                reply)) {
            return true;
        }
        // The pause comes after the failed attempt, so a first attempt that succeeds returns
        // without delay.
        QvSleep(kDownloadRetrySleepMillis);
        QvLogPrintf(
            "INFO: DoHttpPostInheritBackupStateDownloadRequestWithRetry - Woke from sleep, "
            "retrying");
    }
    QvLogPrintf(
        "ERROR: DoHttpPostInheritBackupStateDownloadRequestWithRetry - Failed after %d "
        "retries.",
        kDownloadAttempts);
    return false;
}

bool QvHttp::DoHttpPostInheritBackupStateDownloadCommit(
    const QvString* dataCentreUrl, const QvString* hexEmail, const QvString* hexPassword,
    const QvString* authToken, const QvString* hexPrivateKey, const QvString* hguidMakingRequest,
    const QvString* hguidToInheritFrom, const QvString* ibsCode, QvString* reply) {
    // A false result does not prove that nothing was committed: a time-out or a broken connection
    // can come after the server has already acted. This function sends the commit once and leaves
    // the decision about repeating it to the caller.
    if (reply == nullptr)
        return false;
    reply->Clear();
    const QvString url = RequestUrl(dataCentreUrl, kQvDcInheritCommitPath);
    QvHttpTransfer transfer;
    if (!transfer.Begin(url.GetCStr(), QvHttpTimeout::FromSeconds(900).WithoutConnectTimeout(),
                        kQvHttpUserAgent, 0, nullptr)) {
        return false;
    }
    // The shared helper takes the private key before the token, while this function receives them
    // the other way round. Both are QvString pointers, so the compiler would not notice if they
    // were swapped.
    AddTransactionFields(&transfer, hexEmail, hexPassword, hexPrivateKey, authToken,
                         hguidMakingRequest, hguidToInheritFrom, ibsCode);
    transfer.AddFormFile("qvpostp", "qvdatap.zip", kDummyPart, 5);
    const bool answered = transfer.Perform();
    if (!AnsweredOrCompleteByLength(&transfer, answered)) {
        // As with the unfreeze, a time-out is not logged, so the caller learns of it only as false
        // with an empty reply.
        if (transfer.Result() != CURLE_OPERATION_TIMEDOUT) {
            transfer.LogFailure(
                "QvHttp::DoHttpPostInheritBackupStateDownloadCommit PARTIAL_FILE_C5");
        }
        return false;
    }
    transfer.DeliverBody(reply);
    // Only a status of 200 counts as committed; for other statuses the server's answer is in
    // reply.
    return transfer.ResponseCode() == 200;
}
