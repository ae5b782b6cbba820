// QvHttp: the posts about this computer's own server-side backup: one done
// file downloaded back, and the lift of a safety freeze.
#include <string>

#include "log/qvlog.h"
#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvhttptransfer.h"
#include "qvprocessid.h"
#include "qvversion.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

const char* TextOr(const QvString* text, const char* fallback) {
    return text != nullptr ? text->GetCStr() : fallback;
}

QvString RequestUrl(const QvString* dataCentreUrl, const char* path) {
    QvString url(TextOr(dataCentreUrl, ""));
    if (!url.EndsWith("/"))
        url.Append("/");
    url.Append(path);
    return url;
}

// The fields both posts begin with, in their order, and the token header.
void AddCommonFields(QvHttpTransfer* transfer, const QvString* hexEmail, const QvString* authToken,
                     const QvString* hexPrivateKey, const QvString* ownHguid,
                     const QvString* ibsCode) {
    QvString sanity;
    const QvString email(TextOr(hexEmail, ""));
    QvUtil::MakeQvSanityCode(&email, &sanity);
    QvString cluster;
    QvUiUtil::GetClusterNum(&cluster);
    if (authToken != nullptr) {
        const std::string header = std::string("Authorization: ") + authToken->GetCStr();
        transfer->AddHeader(header.c_str());
    }
    transfer->AddFormText("version", kQvClientVersion);
    transfer->AddFormText("cluster_num", cluster.GetCStr());
    transfer->AddFormText("hexemailaddr", email.GetCStr());
    transfer->AddFormText("hexpassword", "none");
    transfer->AddFormText("hexprivkey", TextOr(hexPrivateKey, "none"));
    transfer->AddFormText("qvsanity", sanity.GetCStr());
    transfer->AddFormText("hguid_making_request", TextOr(ownHguid, ""));
    transfer->AddFormText("hguid_to_inherit_from", TextOr(ownHguid, ""));
    transfer->AddFormText("qv_auth_token", TextOr(authToken, "none"));
    transfer->AddFormText("ibs_code", TextOr(ibsCode, ""));
}

constexpr char kDummyPart[] = "dummy";

}  // namespace

bool QvHttp::InheritBackupStateFromHguid_DownloadOneQvdoneFile(
    const QvString* dataCentreUrl, const QvString* hexEmail, const QvString* authToken,
    const QvString* hexPrivateKey, int32_t timeoutMillis, const QvString* ownHguid,
    const QvString* ibsCode, const QvString* doneFileName, const QvString* firstByteIndex,
    const QvString* maxNumBytes, bool* timedOut, QvString* reply) {
    if (reply == nullptr || timedOut == nullptr)
        return false;
    reply->Clear();
    *timedOut = false;
    const QvString url = RequestUrl(dataCentreUrl, kQvDcDownloadOneDoneFilePath);
    const long seconds = (static_cast<long>(timeoutMillis) + 500) / 1000;
    QvHttpTransfer transfer;
    if (!transfer.Begin(url.GetCStr(), QvHttpTimeout{seconds, 5400}, kQvHttpUserAgent, 0, nullptr))
        return false;
    QvHttpPauseProgressData progress;  // no pause callback: never interrupts
    progress.lastCheckGmtMillis = GetCurrentGmtMillis();
    transfer.SetPauseCheck(&progress);
    AddCommonFields(&transfer, hexEmail, authToken, hexPrivateKey, ownHguid, ibsCode);
    transfer.AddFormText("request_one_qv_done_filename", TextOr(doneFileName, ""));
    transfer.AddFormText("request_which_clump_number", "001");
    transfer.AddFormText("request_firstbyteindex", TextOr(firstByteIndex, "0"));
    transfer.AddFormText("request_max_numbytes", TextOr(maxNumBytes, "0"));
    transfer.AddFormFile("qvpostp", "qvdatap.zip", kDummyPart, 5);
    const int64_t startMillis = GetCurrentGmtMillis();
    if (!transfer.Perform()) {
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
    if (!transfer.Begin(url.GetCStr(), QvHttpTimeout::FromSeconds(900).WithoutConnectTimeout(),
                        kQvHttpUserAgent, 0, nullptr)) {
        return false;
    }
    AddCommonFields(&transfer, hexEmail, authToken, hexPrivateKey, ownHguid, ibsCode);
    transfer.AddFormFile("qvpostp", "qvdatap.zip", kDummyPart, 5);
    const bool answered = transfer.Perform();
    // A reply cut short after its announced length arrived still counts.
    const bool complete =
        answered || (transfer.Result() == CURLE_PARTIAL_FILE && transfer.ResponseCode() > 0 &&
                     transfer.ReceivedLength() >= transfer.AnnouncedLength());
    if (!complete) {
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
