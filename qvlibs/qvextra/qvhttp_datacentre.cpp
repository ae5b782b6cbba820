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

// The extras post refuses an hguid of any other length, so 23 or 25 characters fail before a
// transfer is begun. The terminating null is not counted.
constexpr size_t kHostGuidLength = 24;
// Upper bound of the num_qvcvt_requested field of the host information post.
constexpr int kMostUploadTargetsAsked = 20;

// The null test has to come first, because text[0] may not be read through a null pointer.
bool IsNullOrEmpty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

// The engine's stop flag aborts the long posts; the blocked-network check is
// not theirs.
void SetEngineStopCheck(QvHttpTransfer* transfer, QvHttpStopCheckProgressData* stopCheck) {
    // Runs before the address of the global path is taken, so that the path is set up by the time
    // the transfer looks for the flag file.
    QvUiUtil::InitGlobalStatePaths();
    // This is the address of the global string, so the string must stay in place while the post
    // runs.
    stopCheck->stopFlagPath = &global_qvuplink_stop_flagTxt;
    // The time until the next look at the flag counts from here. The integration test therefore
    // moves its clock on only after the post has started.
    stopCheck->lastCheckGmtMillis = GetCurrentGmtMillis();
    stopCheck->checkBlockedNetwork = false;
    // The transfer is handed the address of the caller's structure. Both callers keep it as a
    // local of the function that performs the transfer, so it is still there when the transfer
    // runs.
    transfer->SetStopCheck(stopCheck);
}

// Returns the string by value. Callers that write GetCStr() on the result inside a call hold a
// pointer that is good only until that statement ends.
QvString ThisComputersClusterNum() {
    QvString cluster;
    QvUiUtil::GetClusterNum(&cluster);
    return cluster;
}

// The text's bytes in lower-case hexadecimal, or "none" for no text, an
// empty one or exactly "none".
QvString HexOrNone(const char* text) {
    // The comparison is case-sensitive: "none" goes out as it stands, while a host named "None" is
    // encoded as 4e6f6e65.
    if (IsNullOrEmpty(text) || std::strcmp(text, "none") == 0)
        return QvString("none");
    QvString hex;
    // The terminating null is not encoded, so "box" becomes 626f78, two digits for each byte.
    QvUtil::HexEncode(text, static_cast<int>(std::strlen(text)), &hex);
    return hex;
}

const char* TrueOrFalse(bool flag) {
    return flag ? "true" : "false";
}

// The start of a post that answers through response alone: false when
// response is null or the transfer has no handle; response is emptied
// first.
bool BeginFormPost(QvHttpTransfer* transfer, const char* url, int timeoutSeconds,
                   QvString* response) {
    if (response == nullptr)
        return false;
    // Emptied before the transfer begins, so a post that cannot start does not leave the answer of
    // an earlier one in a reused string.
    response->Clear();
    // No reason string is passed, since the methods that use this helper have none to fill. Their
    // callers learn of a failed start from the false alone.
    return transfer->Begin(url, QvHttpTimeout::FromSeconds(timeoutSeconds), kQvHttpUserAgent, 0,
                           nullptr);
}

}  // namespace

// Checks its arguments in a fixed order (response and payload, cluster number, host GUID), each
// failure with its own reason, and begins a transfer only when all of them hold. When several are
// wrong, the caller sees the reason of the first.
bool QvHttp::HttpPostQvExtrasToCentralAuthority(const char* url, const char* clusterNum,
                                                const char* qvchk, const char* authToken,
                                                const char* hguid, const unsigned char* payload,
                                                int32_t payloadLength, QvString* response,
                                                QvString* reason) {
    // The helper receives a verdict on the payload, not the payload itself. A length of 0 with a
    // non-null pointer passes this test; a negative length or a null pointer does not.
    if (!QvHttpAcceptUploadArguments(response, payload != nullptr && payloadLength >= 0, reason))
        return false;
    // Null is the one thing refused here. The digits are neither counted nor checked, and the text
    // goes into the form as given.
    if (clusterNum == nullptr) {
        QvHttpSetReason(reason, "threeDigitsClusterNumInNull");
        return false;
    }
    // The null test guards strlen, and both failures share one reason text.
    if (hguid == nullptr || std::strlen(hguid) != kHostGuidLength) {
        QvHttpSetReason(reason, "hguidInNullOrWrongLen");
        return false;
    }
    QvHttpTransfer transfer;
    // An hour is allowed for a large upload, against one to five minutes for the posts further
    // down. The stop check set below is what can end it sooner.
    if (!transfer.Begin(url, QvHttpTimeout::FromSeconds(3600), kQvHttpUserAgent, 0, reason))
        return false;
    QvHttpStopCheckProgressData stopCheck;
    // Needs a transfer that has begun, and has to be in place before the perform call, during
    // which the flag is looked at.
    SetEngineStopCheck(&transfer, &stopCheck);
    transfer.AddFormTexts({{"cluster_num", clusterNum},
                           {"hguid", hguid},
                           {"version", kQvClientVersion},
                           {"qvchk", qvchk},
                           {"qv_auth_token", authToken}});
    transfer.AddFormFile("qvdata", "qvdataz.zip", payload, payloadLength);
    // The tag opens the log entry of a failed transfer, and the letter shows up there in
    // content_E_LengthFloat, which tells this post's entries from those of the combined file. On
    // an error status the result is false, yet response still receives the body.
    return QvHttpPerformAndDeliver(
        &transfer,
        {.tag = "QvHttp::HttpPostQvExtrasToCentralAuthority PARTIAL_FILE_2L",
         .lengthLetter = 'E',
         .attemptedBytes = payloadLength},
        response, reason);
}

// Works like the extras post, with the same hour and stop check, but takes the cluster number from
// this computer's own state and adds a sanity code derived from hguid. The length of hguid is not
// tested, and a placeholder of 24 nines is accepted by the local data centre.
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
    // MakeQvSanityCode works on string objects, hence the copy of hguid. The code must come from
    // the same GUID that is sent as the hguid field, because the data centre checks one against
    // the other.
    const QvString hostGuid(hguid);
    QvString sanity;
    QvUtil::MakeQvSanityCode(&hostGuid, &sanity);
    // The temporary cluster string lives until this whole statement ends, so its characters are
    // valid for the duration of the AddFormTexts call.
    transfer.AddFormTexts({{"dstfilename", dstFileName},
                           {"hguid", hguid},
                           {"version", kQvClientVersion},
                           {"cluster_num", ThisComputersClusterNum().GetCStr()},
                           {"qvsanity", sanity.GetCStr()},
                           {"qv_auth_token", authToken},
                           {"ibs_code", ibsCode}});
    transfer.AddFormFile("qvdata", "qvdataz.zip", payload, payloadLength);
    return QvHttpPerformAndDeliver(
        &transfer,
        {.tag = "QvHttp::HttpPostCombinedQvDoneFileToCentralAuthority PARTIAL_FILE_2n",
         .lengthLetter = 'C',
         .attemptedBytes = payloadLength},
        response, reason);
}

// Sends XML held in a string object instead of a byte buffer. It has a five-minute limit and no
// stop check, so the engine's stop flag does not end it.
bool QvHttp::HttpPostFileCheckToDataCenter(const char* url, const char* qvchk,
                                           const char* authToken, const char* ibsCode,
                                           const char* hguid, const QvString* fileCheckXml,
                                           QvString* response, QvString* reason) {
    // Only the pointer is tested; an empty XML string gets past this line.
    if (!QvHttpAcceptUploadArguments(response, fileCheckXml != nullptr, reason))
        return false;
    QvHttpTransfer transfer;
    if (!transfer.Begin(url, QvHttpTimeout::FromSeconds(300), kQvHttpUserAgent, 0, reason))
        return false;
    transfer.AddFormTexts({{"version", kQvClientVersion},
                           {"qvchk", qvchk},
                           {"hguid", hguid},
                           {"qv_auth_token", authToken},
                           {"ibs_code", ibsCode}});
    // The part carries the name qvdataz.zip although the XML text goes in unpacked, and the local
    // data centre stores exactly that text.
    transfer.AddFormFile("qvdata", "qvdataz.zip", fileCheckXml->GetCStr(),
                         fileCheckXml->GetLength());
    return QvHttpPerformAndDeliver(&transfer,
                                   {.tag = "QvHttp::HttpPostFileCheckToDataCenter PARTIAL_FILE_9q"},
                                   response, reason);
}

// Reports failure through the return value alone. The payload goes out as it is given, so a caller
// must already have applied SubstituteBytesMethodB to the report, as the integration test does;
// the data centre undoes that before storing it.
bool QvHttp::HttpPostToUrlToGetClientVersionXml(const char* url, const char* hguid,
                                                const char* qvchk, const char* ibsCode,
                                                const unsigned char* payload, int32_t payloadLength,
                                                QvString* response) {
    QvHttpTransfer transfer;
    if (!BeginFormPost(&transfer, url, 120, response))
        return false;
    transfer.AddFormTexts(
        {{"hguid", hguid}, {"version", kQvClientVersion}, {"qvchk", qvchk}, {"ibs_code", ibsCode}});
    transfer.AddFormFile("qvpostinfo", "qvdatap.zip", payload, payloadLength);
    return QvHttpPerformAndDeliver(
        &transfer, {.tag = "QvHttp::HttpPostToUrlToGetClientVersionXml PARTIAL_FILE_3r"}, response,
        nullptr);
}

bool QvHttp::HttpPostToUrlHostTestimony(const char* url, const char* hguid, const char* qvchk,
                                        const char* authToken, const char* ibsCode,
                                        const char* clusterNum, const unsigned char* payload,
                                        int32_t payloadLength, QvString* response) {
    QvHttpTransfer transfer;
    if (!BeginFormPost(&transfer, url, 120, response))
        return false;
    QvString payloadBytes;
    // Tells the receiver how many payload bytes to expect: 1234 bytes give "1234", while a null
    // pointer or a length of 0 or less gives "0".
    payloadBytes.SetInt(payload != nullptr && payloadLength > 0 ? payloadLength : 0);
    transfer.AddFormTexts({{"hguid", hguid},
                           {"version", kQvClientVersion},
                           {"cluster_num", clusterNum},
                           {"qvchk", qvchk},
                           {"qv_auth_token", authToken},
                           {"ibs_code", ibsCode},
                           {"qvpost_data_numbytes", payloadBytes.GetCStr()}});
    transfer.AddFormFile("qvpostinfo", "qvdatat.zip", payload, payloadLength);
    return QvHttpPerformAndDeliver(&transfer,
                                   {.tag = "QvHttp::HttpPostToUrlHostTestimony PARTIAL_FILE_7s"},
                                   response, nullptr);
}

// Sends the state of this computer and its backup as text fields, with the payload as the last
// part. The host and drive names are hex-encoded here, whereas hostNameDirty and the other texts
// are passed on as the caller formed them.
bool QvHttp::HttpPostToUrlSyncHostInfo(
    const char* url, const char* hguid, const char* qvchk, bool speedTest, bool recommendSkipWrite,
    const char* ibsCode, const char* hostName, const char* hostNameDirty,
    const char* topLevelDriveName, int numUploadTargetsWanted, const char* currentBytes,
    const char* totalBytes, const char* totalFiles, const char* lastBackup,
    const char* lastFileUploadedGmt, const char* platform, const char* speedThrottle,
    const char* kbitsPerSecond, const char* backupStage, const char* previousStorageId,
    const unsigned char* payload, int32_t payloadLength, QvString* response) {
    QvHttpTransfer transfer;
    if (!BeginFormPost(&transfer, url, 60, response))
        return false;
    QvString targetsWanted;
    // Keeps the number between 1 and kMostUploadTargetsAsked: 0 becomes 1, 19 stays 19 and 200
    // becomes 20. Out-of-range requests are adjusted and do not fail the post.
    targetsWanted.SetInt(numUploadTargetsWanted < 1 ? 1
                         : numUploadTargetsWanted > kMostUploadTargetsAsked
                             ? kMostUploadTargetsAsked
                             : numUploadTargetsWanted);
    // The order is fixed by the integration test, which compares the whole stored form, so a new
    // or moved field changes its expected text. The strings made by HexOrNone and
    // ThisComputersClusterNum are temporaries that last until the end of this statement.
    transfer.AddFormTexts({{"hguid", hguid},
                           {"version", kQvClientVersion},
                           {"qvchk", qvchk},
                           {"cluster_num", ThisComputersClusterNum().GetCStr()},
                           {"is_speed_test", TrueOrFalse(speedTest)},
                           {"recommend_server_skip_write", TrueOrFalse(recommendSkipWrite)},
                           {"ibs_code", ibsCode},
                           {"nqhost_hex", HexOrNone(hostName).GetCStr()},
                           {"nqhost_dirty", hostNameDirty},
                           {"top_level_drive_name_hex", HexOrNone(topLevelDriveName).GetCStr()},
                           {"num_qvcvt_requested", targetsWanted.GetCStr()},
                           {"totfiles", totalFiles},
                           {"curbytes", currentBytes},
                           {"totbytes", totalBytes},
                           {"lastbackup", lastBackup},
                           {"last_file_uploaded_gmt", lastFileUploadedGmt},
                           {"plat", platform},
                           {"speedthrottle", speedThrottle},
                           {"kbitspersec", kbitsPerSecond},
                           {"backup_stage", backupStage},
                           {"previous_qvstorageid", previousStorageId},
                           {"qvauthenticatemethod", "actualkey"}});
    transfer.AddFormFile("qvpostp", "qvdatap.zip", payload, payloadLength);
    return QvHttpPerformAndDeliver(
        &transfer, {.tag = "QvHttp::HttpPostToUrlSyncHostInfo PARTIAL_FILE_5"}, response, nullptr);
}

// Both keys are expected in hexadecimal already and are sent unchanged; an empty old key still
// travels as an empty field. Once the post is accepted, the host information answer of the local
// data centre says hostkey="true".
bool QvHttp::HttpPostToUrlSetPrivateEncKey(const char* url, const char* hguid, const char* qvchk,
                                           const char* oldPrivateKeyHex,
                                           const char* newPrivateKeyHex,
                                           const unsigned char* payload, int32_t payloadLength,
                                           QvString* response) {
    QvHttpTransfer transfer;
    if (!BeginFormPost(&transfer, url, 300, response))
        return false;
    transfer.AddFormTexts({{"hguid", hguid},
                           {"version", kQvClientVersion},
                           {"cluster_num", ThisComputersClusterNum().GetCStr()},
                           {"qvchk", qvchk},
                           {"hexoldprivkey", oldPrivateKeyHex},
                           {"hexnewprivkey", newPrivateKeyHex},
                           {"qvauthenticatemethod", "actualkey"}});
    transfer.AddFormFile("qvpostp", "qvdatap.zip", payload, payloadLength);
    return QvHttpPerformAndDeliver(&transfer,
                                   {.tag = "QvHttp::HttpPostToUrlSetPrivateEncKey PARTIAL_FILE_6"},
                                   response, nullptr);
}

bool QvHttp::DoHttpPostTest(const char* url, const QvStringVector* names,
                            const QvStringVector* values, QvString* response) {
    if (response == nullptr)
        return false;
    // Comes before the checks of the lists, so refused lists also leave response empty.
    response->Clear();
    // Names and values are paired by index, so two names with one value are refused, as are two
    // empty lists.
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
        // A null entry is sent as empty text and not skipped, which keeps the number of fields
        // equal to the number of pairs.
        transfer.AddFormText(name != nullptr ? name->GetCStr() : "",
                             value != nullptr ? value->GetCStr() : "");
    }
    return QvHttpPerformAndDeliver(&transfer, {.tag = "QvHttp::DoHttpPostTest PARTIAL_FILE"},
                                   response, nullptr);
}
