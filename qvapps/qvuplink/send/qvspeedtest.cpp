/*
 * Measures upload speed by timing posts of random bytes to a vault. RunSpeedTestSeries steps
 * through the sizes and calls DoSpeedTest for each, which settles the vault target, the upload URL
 * and the host GUID. DoImplementationOfSpeedTestWithLotsOfParams then builds the payload, posts
 * it, reposts it at most once and turns the duration into kbit/s. The exchanges with the data
 * centre and the vault go through the QvSpeedTestServices the caller passes in, so another
 * implementation can stand in for the network. The speed travels back as a string of digits, and
 * its length decides whether the largest test runs.
 */
#include "send/qvspeedtest.h"

#include <cstdlib>
#include <cstring>
#include <random>

#include "fileids/qvfguid.h"
#include "files/qvfile.h"
#include "hostsync/qvsynchostinfo.h"
#include "log/qvlog.h"
#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvplatformprocess.h"
#include "state/qvdatacenterurl.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

constexpr int32_t kTenKb = 10240;
constexpr int32_t kHundredKb = 102400;
constexpr int32_t kOneMb = 1048576;
constexpr int32_t kTenMb = 10485760;
// The payload buffer is allocated and filled this many bytes beyond numBytes, while the length
// posted, and so the speed, counts numBytes alone.
constexpr int32_t kPayloadSlack = 90;
constexpr int kPostTimeoutMillis = 3600000;
constexpr int kNoThrottle = 100;
// Required length of a vault target id from either data-centre reply; an id passed in by the
// caller is not measured against it.
constexpr int kCvtLength = 19;
constexpr char kSpeedTestFileId[] = "9999999999999999";

// Bytes that do not compress, eight at a time: the 10 MB test would
// otherwise spend longer making its payload than sending it.
void FillWithNoise(unsigned char* bytes, size_t count) {
    // The clock in the seed makes payloads differ from one test to the next, even when the random
    // part repeats.
    std::mt19937_64 generator((static_cast<uint64_t>(QvUtil::RandomIntInRange(0, 32767)) << 32) ^
                              static_cast<uint64_t>(GetCurrentGmtMillis()));
    size_t at = 0;
    for (; at + sizeof(uint64_t) <= count; at += sizeof(uint64_t)) {
        const uint64_t value = generator();
        memcpy(bytes + at, &value, sizeof value);
    }
    // The tail is 0 to 7 bytes. For the 10 KB test, 10240 + 90 = 10330 bytes: the loop writes 1291
    // values, 10328 bytes, and 2 bytes are copied here. With a multiple of eight the copy has
    // length zero.
    const uint64_t last = generator();
    memcpy(bytes + at, &last, count - at);
}

// This computer's host GUID as the install file names it.
void ReadInstallHguid(QvString* hguid) {
    // The file name is appended without a separator, so this relies on GetInstallDir giving the
    // folder with its trailing one.
    QvString install;
    QvFile::GetInstallDir(&install);
    install.Append("qvinstall.xml");
    QvFile::GetUniqueStrAttrFromXmlFile(install.GetCStr(), "hguid", hguid);
}

// Replaces the vault target and its upload URL with the first target the
// API server gives, when it gives a usable one.
void TakeFresherUploadTarget(const QvString& hguid, QvString* cvt, QvString* url,
                             QvSpeedTestServices* services) {
    // Every early return below leaves cvt and url as they came in, so the caller goes on with the
    // pair from the host information exchange.
    QvString token;
    if (!services->GetMostRecentAuthToken(&token)) {
        QvLog(
            "ERROR: DoSpeedTest - could not get qv_auth_token, so not using new "
            "get_r5_upload_urls");
        return;
    }
    QvString address;
    GetDataCenterUrlWithTrailingSlash(&address, kQvUrlKindCloudApi);
    address.Append(kQvApiServerUploadTargetsPath);
    QvString json;
    if (!services->GetUploadTargets(&address, &hguid, &token, &json)) {
        QvLog(
            "ERROR: DoSpeedTest - call to QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server_BB "
            "returned false, so not using new get_r5_upload_urls");
        return;
    }
    QvLog(
        "DoSpeedTest - call to QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server returned TRUE, so "
        "YES_using new get_r5_upload_urls.");
    QvStringVector targets;
    // The count is checked as well as the return value because GetAt(0) below needs at least one
    // target.
    if (!QvFile::GetAllJsonSnippetsFromNamedList(&json, "uploadTargets", &targets) ||
        targets.GetCount() == 0) {
        QvLogPrintf(
            "ERROR: DoSpeedTest - no uploadTargets in reply of get_r5_upload_urls, so falling back "
            "to older sync_host_info cvts, completeJsonContent=%s",
            json.GetCStr());
        return;
    }
    QvString freshCvt;
    QvString freshUrl;
    QvFile::GetUniqueStrAttrFromJsonSnippet(targets.GetAt(0), "cvt", &freshCvt);
    QvFile::GetUniqueStrAttrFromJsonSnippet(targets.GetAt(0), "url", &freshUrl);
    // The two lookups above are judged by what they yielded, not by their return values. Both
    // values must pass before either is taken over: the id goes into the upload file id and the
    // URL says where to post, so a new one must not be paired with an old one. The prefix "http"
    // admits https too.
    if (freshCvt.GetLength() == kCvtLength && freshUrl.StartsWith("http")) {
        QvLogPrintf("DoSpeedTest - foundSolidAnswerFromJsonSoNowUsing, cvt=%s, url=%s",
                    freshCvt.GetCStr(), freshUrl.GetCStr());
        cvt->Set(&freshCvt);
        url->Set(&freshUrl);
        return;
    }
    QvLogPrintf(
        "ERROR - DoSpeedTest - foundSolidAnswerFromJson FALSE, json_cvt=%s, json_url=%s, so "
        "falling back to older sync_host_info cvts, completeJsonContent=%s",
        freshCvt.GetCStr(), freshUrl.GetCStr(), json.GetCStr());
}

// One post of the payload, timed; millis receives its duration.
bool PostTimed(QvSpeedTestServices* services, const QvString& address, const QvString& token,
               const QvString& fguid, const unsigned char* payload, int32_t numBytes,
               QvString* response, QvString* reason, int64_t* millis) {
    // This is wall-clock time and is stored for a failed post too. If the clock is set back during
    // the post the difference can be negative, which SpeedTestKbytesPerSecond counts as 1 ms.
    const int64_t before = GetCurrentGmtMillis();
    const bool posted =
        services->PostToVault(&address, &token, &fguid, payload, numBytes, response, reason);
    *millis = GetCurrentGmtMillis() - before;
    return posted;
}

}  // namespace

bool QvSpeedTestServices::PostToVault(const QvString* address, const QvString* token,
                                      const QvString* fguid, const unsigned char* payload,
                                      int32_t length, QvString* response, QvString* reason) {
    QvUiUtil::InitGlobalStatePaths();
    return QvHttp::HttpPostQvffFileToVault(
        address->GetCStr(), token->GetCStr(), nullptr, fguid->GetCStr(), payload, length, response,
        kPostTimeoutMillis, reason, kNoThrottle, &global_qvuplink_stop_flagTxt, false, nullptr);
}

bool QvSpeedTestServices::GetUploadTargets(const QvString* url, const QvString* hguid,
                                           const QvString* token, QvString* json) {
    return QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server(url->GetCStr(), hguid->GetCStr(), 1,
                                                            token->GetCStr(), json);
}

bool QvEngineSpeedTestServices::SyncHostInfo(QvString* reply) {
    return DoHttpPostSyncHostInfo(QvString("false"), reply, true);
}

bool QvSpeedTestServices::GetMostRecentAuthToken(QvString* token) {
    return QvUiUtil::GetMostRecentQvAuthToken(token);
}

int64_t SpeedTestKbytesPerSecond(int32_t numBytes, int64_t millis) {
    // Raising the duration to 1 ms avoids a division by zero. Adding 0.51 before the cast cuts off
    // the fraction rounds up from about .49: 10240 bytes in 15 ms are 682.67 kbyte/s, plus 0.51 is
    // 683.18, giving 683.
    const float seconds = static_cast<float>(millis < 1 ? 1 : millis) / 1000.0f;
    return static_cast<int64_t>(static_cast<float>(numBytes) / seconds / 1000.0f + 0.51f);
}

void FormatSpeedFigure(int64_t value, QvString* text) {
    text->SetInt64(value);
    // From 1000 on there are at least four digits, so the insert position is 1 or more; 12345 has
    // length 5 and takes its comma at index 2.
    if (value >= 1000) {
        text->Insert(text->GetLength() - 3, ",");
    }
}

bool DoImplementationOfSpeedTestWithLotsOfParams(QvString* result, int32_t numBytes,
                                                 const char* cvt, const char* uploadUrl,
                                                 const char* hguid, const char* fileId,
                                                 QvSpeedTestServices* services) {
    const unsigned pid = QvPlatformCurrentProcessId();
    // Set before anything can fail, so each failure exit of this function leaves "0" behind.
    result->Set("0");
    QvString address(uploadUrl);
    if (!address.EndsWith("/")) {
        address.AppendChar('/');
    }
    address.Append(kQvVaultSpeedTestPath);
    QvString eventTime;
    GetGmtDateTimeStr(&eventTime);
    QvString fguid;
    Qvuplink_Compose83charFguid_for_qvff_chunk_type_zero(hguid, fileId, eventTime.GetCStr(), cvt,
                                                         &fguid);
    QvString token;
    // Without a token the test still posts, with the word "none" in its place, and the outcome of
    // that post decides.
    if (!services->GetMostRecentAuthToken(&token)) {
        QvLog("ERROR: QvUiUtil GetMostRecentQvAuthToken D - could not return qv_auth_token at all");
        token.Set("none");
    }
    // The buffer must outlive a possible repost and is freed in one place, after the last post. A
    // new return added between here and that free would have to release it too.
    auto* payload =
        static_cast<unsigned char*>(malloc(static_cast<size_t>(numBytes) + kPayloadSlack));
    if (payload == nullptr) {
        return false;
    }
    FillWithNoise(payload, static_cast<size_t>(numBytes) + kPayloadSlack);
    QvString response;
    QvString reason;
    int64_t millis = 0;
    bool posted =
        PostTimed(services, address, token, fguid, payload, numBytes, &response, &reason, &millis);
    // A failed post with a response means the vault answered and refused; one without means no
    // answer came back, and that case is not retried.
    if (!posted && !response.IsEmpty()) {
        QvString refusal;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(response.GetCStr(), "reason", &refusal) ||
            refusal.IsEmpty()) {
            // The placeholder matches none of the reasons compared below, so a refusal without a
            // reason is not reposted.
            refusal.Set("not_returned");
        }
        QvLogPrintf(
            "WARNING: DoImplementationOfSpeedTestWithLotsOfParams (processId=%u) - U_F http post "
            "res IS_FAILED_7, but POST returned something, post_reason=%s",
            pid, refusal.GetCStr());
        // Only these integrity complaints earn a second post; any other refusal ends the test as
        // failed.
        if (refusal.Equals("crc_failed") || refusal.Equals("recalc_crc_failed") ||
            refusal.Equals("sha1_mismatch")) {
            QvLogPrintf(
                "NOTE_NOTE: DoImplementationOfSpeed (processId=%u) - U_F_F attempting repost once "
                "because crc_failed",
                pid);
            // The repost uses the same bytes, token and upload file id. It overwrites millis, so
            // the speed reported is that of the second post alone, without the time lost on the
            // first.
            posted = PostTimed(services, address, token, fguid, payload, numBytes, &response,
                               &reason, &millis);
        }
    } else if (!posted) {
        QvLogPrintf(
            "WARNING: DoImplementationOfSpeedTestWithLotsOfParams (processId=%u) - U_E http post "
            "res IS_FAILED_6, and the POST returned nothing (empty XML), the URL was: %s",
            pid, address.GetCStr());
    }
    free(payload);
    if (!posted) {
        QvLogPrintf("ERROR: DoSpeedTest - HttpPostQvffFileToVault failed, err=%s",
                    reason.GetCStr());
        return false;
    }
    // A successful post is not enough: the answer must also carry result="true", otherwise the
    // time measured is discarded.
    QvString outcome;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(response.GetCStr(), "result", &outcome)) {
        QvLogPrintf("ERROR: DoSpeedTest - HttpPostQvffFileToVault fld2, err=%s", reason.GetCStr());
        return false;
    }
    if (!outcome.Equals("true")) {
        QvLogPrintf("ERROR: DoSpeedTest - HttpPostQvffFileToVault fld3%s", reason.GetCStr());
        return false;
    }
    // The kbyte figure is rounded first and then multiplied, so the result is a multiple of 8: 683
    // kbyte/s becomes 5464 kbit/s. The log line shows "5,464", while result gets the plain digits.
    const int64_t kbytes = SpeedTestKbytesPerSecond(numBytes, millis);
    QvString kbyteText;
    QvString kbitText;
    FormatSpeedFigure(kbytes, &kbyteText);
    FormatSpeedFigure(kbytes * 8, &kbitText);
    QvLogPrintf("DoSpeedTest - processid=%u success: %s kbytes/sec (%s kbits/sec) on qv_cvt: %s",
                pid, kbyteText.GetCStr(), kbitText.GetCStr(), cvt);
    result->SetInt64(kbytes * 8);
    return true;
}

bool DoSpeedTest(QvString* result, int32_t numBytes, const char* uploadUrl, const char* cvt,
                 QvSpeedTestServices* services) {
    QvString targetCvt;
    QvString targetUrl;
    QvString hguid;
    // A given pair is used as it stands, with no host information exchange. If just one of the two
    // is given it is ignored and the data centre is asked, again for each test of a series.
    if (uploadUrl != nullptr && cvt != nullptr) {
        targetCvt.Set(cvt);
        targetUrl.Set(uploadUrl);
        ReadInstallHguid(&hguid);
    } else {
        QvString reply;
        if (!services->SyncHostInfo(&reply)) {
            QvLogPrintf(
                "DoSpeedTest processId=%u - synchostinfo says we are offlinestopping for now, will "
                "restart later.",
                QvPlatformCurrentProcessId());
            return false;
        }
        // The pair from this reply must be complete before a fresher one is requested, since it is
        // the fallback when that request yields nothing usable.
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "qv_cvt", &targetCvt)) {
            QvLog("ERROR: DoSpeedTest - synchostinfo XML did not contain qv_cvt.");
            return false;
        }
        if (targetCvt.GetLength() != kCvtLength) {
            QvLogPrintf("ERROR: DoSpeedTest - synchostinfo XML returned BAD qv_cvt=%s",
                        targetCvt.GetCStr());
            return false;
        }
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "qv_upload_url", &targetUrl)) {
            QvLog("ERROR: DoSpeedTest - synchostinfo XML did not contain qv_upload_url.");
            return false;
        }
        ReadInstallHguid(&hguid);
        TakeFresherUploadTarget(hguid, &targetCvt, &targetUrl, services);
    }
    return DoImplementationOfSpeedTestWithLotsOfParams(result, numBytes, targetCvt.GetCStr(),
                                                       targetUrl.GetCStr(), hguid.GetCStr(),
                                                       kSpeedTestFileId, services);
}

bool RunSpeedTestSeries(QvString* summary, const char* uploadUrl, const char* cvt,
                        QvSpeedTestServices* services) {
    QvString result;
    // Both tests write to the same result, so the second overwrites the first. The summary is
    // untouched until both have succeeded, and a failure of the first skips the second.
    if (!DoSpeedTest(&result, kTenKb, uploadUrl, cvt, services) ||
        !DoSpeedTest(&result, kTenKb, uploadUrl, cvt, services)) {
        return false;
    }
    summary->Set("10KB_");
    summary->Append(&result);
    // From here on a failed test only drops its own part and the series continues, for example
    // "10KB_5464__1MB_992" when the 100 KB test failed.
    if (DoSpeedTest(&result, kHundredKb, uploadUrl, cvt, services)) {
        summary->Append("__100KB_");
        summary->Append(&result);
    }
    if (DoSpeedTest(&result, kOneMb, uploadUrl, cvt, services)) {
        summary->Append("__1MB_");
        summary->Append(&result);
    }
    // More than three characters means 1000 kbit/s or more: 124 kbyte/s gives "992" and stops
    // here, 125 gives "1000" and goes on. At that lowest speed the 10 MB post already takes about
    // 84 seconds.
    if (result.GetLength() > 3 && DoSpeedTest(&result, kTenMb, uploadUrl, cvt, services)) {
        summary->Append("__10MB_");
        summary->Append(&result);
    }
    // This string is first the folder and then, with the file name appended, the report's path, so
    // the folder has to be created before the append. The return value does not depend on either
    // file operation; it stands for the tests.
    QvString report;
    QvFile::GetQvDataDir(&report);
    report.Append("qvreports");
    QvBestEffort(QvFile::MakeSureDirectoryExists(report.GetCStr()),
                 "a write into it says when it is missing");
    report.Append("\\qvperf_lastspeedtest.txt");
    QvBestEffort(QvFile::ReplaceFileThroughTemporary(&report, summary, 1, 3, 100),
                 "a report nobody reads back");
    return true;
}
