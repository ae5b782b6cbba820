// QvHttp: the form posts to the central authority of this computer's
// cluster.
#include <cstring>

#include "qvhttp.h"
#include "qvhttptransfer.h"
#include "qvversion.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

constexpr size_t kHostGuidLength = 24;
constexpr int kMostUploadTargetsAsked = 20;

bool IsNullOrEmpty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

// The engine's stop flag aborts the long posts; the blocked-network check is
// not theirs.
void SetEngineStopCheck(QvHttpTransfer* transfer, QvHttpStopCheckProgressData* stopCheck) {
    QvUiUtil::InitGlobalStatePaths();
    stopCheck->stopFlagPath = &global_qvuplink_stop_flagTxt;
    stopCheck->lastCheckGmtMillis = GetCurrentGmtMillis();
    stopCheck->checkBlockedNetwork = false;
    transfer->SetStopCheck(stopCheck);
}

QvString ThisComputersClusterNum() {
    QvString cluster;
    QvUiUtil::GetClusterNum(&cluster);
    return cluster;
}

// The text's bytes in lower-case hexadecimal, or "none" for no text, an
// empty one or exactly "none".
QvString HexOrNone(const char* text) {
    if (IsNullOrEmpty(text) || std::strcmp(text, "none") == 0)
        return QvString("none");
    QvString hex;
    QvUtil::HexEncode(text, static_cast<int>(std::strlen(text)), &hex);
    return hex;
}

const char* TrueOrFalse(bool flag) {
    return flag ? "true" : "false";
}

}  // namespace

bool QvHttp::HttpPostQvExtrasToCentralAuthority(const char* url, const char* clusterNum,
                                                const char* qvchk, const char* authToken,
                                                const char* hguid, const unsigned char* payload,
                                                int32_t payloadLength, QvString* response,
                                                QvString* reason) {
    if (!QvHttpAcceptUploadArguments(response, payload != nullptr && payloadLength >= 0, reason))
        return false;
    if (clusterNum == nullptr) {
        QvHttpSetReason(reason, "threeDigitsClusterNumInNull");
        return false;
    }
    if (hguid == nullptr || std::strlen(hguid) != kHostGuidLength) {
        QvHttpSetReason(reason, "hguidInNullOrWrongLen");
        return false;
    }
    QvHttpTransfer transfer;
    if (!transfer.Begin(url, QvHttpTimeout::FromSeconds(3600), kQvHttpUserAgent, 0, reason))
        return false;
    QvHttpStopCheckProgressData stopCheck;
    SetEngineStopCheck(&transfer, &stopCheck);
    transfer.AddFormText("cluster_num", clusterNum);
    transfer.AddFormText("hguid", hguid);
    transfer.AddFormText("version", kQvClientVersion);
    transfer.AddFormText("qvchk", qvchk);
    transfer.AddFormText("qv_auth_token", authToken);
    transfer.AddFormFile("qvdata", "qvdataz.zip", payload, payloadLength);
    return QvHttpPerformAndDeliver(
        &transfer,
        {.tag = "QvHttp::HttpPostQvExtrasToCentralAuthority PARTIAL_FILE_2L",
         .lengthLetter = 'E',
         .attemptedBytes = payloadLength},
        response, reason);
}

bool QvHttp::HttpPostCombinedQvDoneFileToCentralAuthority(const char* url, const char* dstFileName,
                                                          const char* hguid, const char* authToken,
                                                          const char* ibsCode,
                                                          const unsigned char* payload,
                                                          int32_t payloadLength, QvString* response,
                                                          QvString* reason) {
    if (!QvHttpAcceptUploadArguments(response, payload != nullptr && payloadLength >= 0, reason))
        return false;
    QvHttpTransfer transfer;
    if (!transfer.Begin(url, QvHttpTimeout::FromSeconds(3600), kQvHttpUserAgent, 0, reason))
        return false;
    QvHttpStopCheckProgressData stopCheck;
    SetEngineStopCheck(&transfer, &stopCheck);
    const QvString hostGuid(hguid);
    QvString sanity;
    QvUtil::MakeQvSanityCode(&hostGuid, &sanity);
    transfer.AddFormText("dstfilename", dstFileName);
    transfer.AddFormText("hguid", hguid);
    transfer.AddFormText("version", kQvClientVersion);
    transfer.AddFormText("cluster_num", ThisComputersClusterNum().GetCStr());
    transfer.AddFormText("qvsanity", sanity.GetCStr());
    transfer.AddFormText("qv_auth_token", authToken);
    transfer.AddFormText("ibs_code", ibsCode);
    transfer.AddFormFile("qvdata", "qvdataz.zip", payload, payloadLength);
    return QvHttpPerformAndDeliver(
        &transfer,
        {.tag = "QvHttp::HttpPostCombinedQvDoneFileToCentralAuthority PARTIAL_FILE_2n",
         .lengthLetter = 'C',
         .attemptedBytes = payloadLength},
        response, reason);
}

bool QvHttp::HttpPostFileCheckToDataCenter(const char* url, const char* qvchk,
                                           const char* authToken, const char* ibsCode,
                                           const char* hguid, const QvString* fileCheckXml,
                                           QvString* response, QvString* reason) {
    if (!QvHttpAcceptUploadArguments(response, fileCheckXml != nullptr, reason))
        return false;
    QvHttpTransfer transfer;
    if (!transfer.Begin(url, QvHttpTimeout::FromSeconds(300), kQvHttpUserAgent, 0, reason))
        return false;
    transfer.AddFormText("version", kQvClientVersion);
    transfer.AddFormText("qvchk", qvchk);
    transfer.AddFormText("hguid", hguid);
    transfer.AddFormText("qv_auth_token", authToken);
    transfer.AddFormText("ibs_code", ibsCode);
    transfer.AddFormFile("qvdata", "qvdataz.zip", fileCheckXml->GetCStr(),
                         fileCheckXml->GetLength());
    return QvHttpPerformAndDeliver(&transfer,
                                   {.tag = "QvHttp::HttpPostFileCheckToDataCenter PARTIAL_FILE_9q"},
                                   response, reason);
}

bool QvHttp::HttpPostToUrlToGetClientVersionXml(const char* url, const char* hguid,
                                                const char* qvchk, const char* ibsCode,
                                                const unsigned char* payload, int32_t payloadLength,
                                                QvString* response) {
    if (response == nullptr)
        return false;
    response->Clear();
    QvHttpTransfer transfer;
    if (!transfer.Begin(url, QvHttpTimeout::FromSeconds(120), kQvHttpUserAgent, 0, nullptr))
        return false;
    transfer.AddFormText("hguid", hguid);
    transfer.AddFormText("version", kQvClientVersion);
    transfer.AddFormText("qvchk", qvchk);
    transfer.AddFormText("ibs_code", ibsCode);
    transfer.AddFormFile("qvpostinfo", "qvdatap.zip", payload, payloadLength);
    return QvHttpPerformAndDeliver(
        &transfer, {.tag = "QvHttp::HttpPostToUrlToGetClientVersionXml PARTIAL_FILE_3r"}, response,
        nullptr);
}

bool QvHttp::HttpPostToUrlHostTestimony(const char* url, const char* hguid, const char* qvchk,
                                        const char* authToken, const char* ibsCode,
                                        const char* clusterNum, const unsigned char* payload,
                                        int32_t payloadLength, QvString* response) {
    if (response == nullptr)
        return false;
    response->Clear();
    QvHttpTransfer transfer;
    if (!transfer.Begin(url, QvHttpTimeout::FromSeconds(120), kQvHttpUserAgent, 0, nullptr))
        return false;
    QvString payloadBytes;
    payloadBytes.SetInt(payload != nullptr && payloadLength > 0 ? payloadLength : 0);
    transfer.AddFormText("hguid", hguid);
    transfer.AddFormText("version", kQvClientVersion);
    transfer.AddFormText("cluster_num", clusterNum);
    transfer.AddFormText("qvchk", qvchk);
    transfer.AddFormText("qv_auth_token", authToken);
    transfer.AddFormText("ibs_code", ibsCode);
    transfer.AddFormText("qvpost_data_numbytes", payloadBytes.GetCStr());
    transfer.AddFormFile("qvpostinfo", "qvdatat.zip", payload, payloadLength);
    return QvHttpPerformAndDeliver(&transfer,
                                   {.tag = "QvHttp::HttpPostToUrlHostTestimony PARTIAL_FILE_7s"},
                                   response, nullptr);
}

bool QvHttp::HttpPostToUrlSyncHostInfo(
    const char* url, const char* hguid, const char* qvchk, bool speedTest, bool recommendSkipWrite,
    const char* ibsCode, const char* hostName, const char* hostNameDirty,
    const char* topLevelDriveName, int numUploadTargetsWanted, const char* currentBytes,
    const char* totalBytes, const char* totalFiles, const char* lastBackup,
    const char* lastFileUploadedGmt, const char* platform, const char* speedThrottle,
    const char* kbitsPerSecond, const char* backupStage, const char* previousStorageId,
    const unsigned char* payload, int32_t payloadLength, QvString* response) {
    if (response == nullptr)
        return false;
    response->Clear();
    QvHttpTransfer transfer;
    if (!transfer.Begin(url, QvHttpTimeout::FromSeconds(60), kQvHttpUserAgent, 0, nullptr))
        return false;
    QvString targetsWanted;
    targetsWanted.SetInt(numUploadTargetsWanted < 1 ? 1
                         : numUploadTargetsWanted > kMostUploadTargetsAsked
                             ? kMostUploadTargetsAsked
                             : numUploadTargetsWanted);
    transfer.AddFormText("hguid", hguid);
    transfer.AddFormText("version", kQvClientVersion);
    transfer.AddFormText("qvchk", qvchk);
    transfer.AddFormText("cluster_num", ThisComputersClusterNum().GetCStr());
    transfer.AddFormText("is_speed_test", TrueOrFalse(speedTest));
    transfer.AddFormText("recommend_server_skip_write", TrueOrFalse(recommendSkipWrite));
    transfer.AddFormText("ibs_code", ibsCode);
    transfer.AddFormText("nqhost_hex", HexOrNone(hostName).GetCStr());
    transfer.AddFormText("nqhost_dirty", hostNameDirty);
    transfer.AddFormText("top_level_drive_name_hex", HexOrNone(topLevelDriveName).GetCStr());
    transfer.AddFormText("num_qvcvt_requested", targetsWanted.GetCStr());
    transfer.AddFormText("totfiles", totalFiles);
    transfer.AddFormText("curbytes", currentBytes);
    transfer.AddFormText("totbytes", totalBytes);
    transfer.AddFormText("lastbackup", lastBackup);
    transfer.AddFormText("last_file_uploaded_gmt", lastFileUploadedGmt);
    transfer.AddFormText("plat", platform);
    transfer.AddFormText("speedthrottle", speedThrottle);
    transfer.AddFormText("kbitspersec", kbitsPerSecond);
    transfer.AddFormText("backup_stage", backupStage);
    transfer.AddFormText("previous_qvstorageid", previousStorageId);
    transfer.AddFormText("qvauthenticatemethod", "actualkey");
    transfer.AddFormFile("qvpostp", "qvdatap.zip", payload, payloadLength);
    return QvHttpPerformAndDeliver(
        &transfer, {.tag = "QvHttp::HttpPostToUrlSyncHostInfo PARTIAL_FILE_5"}, response, nullptr);
}

bool QvHttp::HttpPostToUrlSetPrivateEncKey(const char* url, const char* hguid, const char* qvchk,
                                           const char* oldPrivateKeyHex,
                                           const char* newPrivateKeyHex,
                                           const unsigned char* payload, int32_t payloadLength,
                                           QvString* response) {
    if (response == nullptr)
        return false;
    response->Clear();
    QvHttpTransfer transfer;
    if (!transfer.Begin(url, QvHttpTimeout::FromSeconds(300), kQvHttpUserAgent, 0, nullptr))
        return false;
    transfer.AddFormText("hguid", hguid);
    transfer.AddFormText("version", kQvClientVersion);
    transfer.AddFormText("cluster_num", ThisComputersClusterNum().GetCStr());
    transfer.AddFormText("qvchk", qvchk);
    transfer.AddFormText("hexoldprivkey", oldPrivateKeyHex);
    transfer.AddFormText("hexnewprivkey", newPrivateKeyHex);
    transfer.AddFormText("qvauthenticatemethod", "actualkey");
    transfer.AddFormFile("qvpostp", "qvdatap.zip", payload, payloadLength);
    return QvHttpPerformAndDeliver(&transfer,
                                   {.tag = "QvHttp::HttpPostToUrlSetPrivateEncKey PARTIAL_FILE_6"},
                                   response, nullptr);
}

bool QvHttp::DoHttpPostTest(const char* url, const QvStringVector* names,
                            const QvStringVector* values, QvString* response) {
    if (response == nullptr)
        return false;
    response->Clear();
    if (names == nullptr || values == nullptr || names->GetCount() < 1 ||
        names->GetCount() != values->GetCount()) {
        return false;
    }
    QvHttpTransfer transfer;
    if (!transfer.Begin(url, QvHttpTimeout::FromSeconds(60), kQvHttpUserAgent, 0, nullptr))
        return false;
    for (int32_t i = 0; i < names->GetCount(); ++i) {
        const QvString* name = names->GetAt(i);
        const QvString* value = values->GetAt(i);
        transfer.AddFormText(name != nullptr ? name->GetCStr() : "",
                             value != nullptr ? value->GetCStr() : "");
    }
    return QvHttpPerformAndDeliver(&transfer, {.tag = "QvHttp::DoHttpPostTest PARTIAL_FILE"},
                                   response, nullptr);
}
