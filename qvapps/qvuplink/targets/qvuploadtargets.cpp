/*
 * Keeps the table of upload slots filled with vault target ids and https upload URLs, pairs slots
 * with a fallback, and ends the run when no usable table can be had. A refresh picks its source by
 * the age of the last central authority exchange: past an hour it runs the full host information
 * exchange, otherwise it asks the API server alone. Either way fallbacks are paired last, because
 * pairing copies finished targets. The network verdict and the end of the process go through a
 * replaceable services object, and the code after a PauseAndExit call relies on that call never
 * returning.
 */
#include "targets/qvuploadtargets.h"

#include <algorithm>
#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "hostsync/qvhosttestimony.h"
#include "hostsync/qvsynchostinfo.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "pass/qvworkercount.h"
#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvplatformprocess.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvdatacenterurl.h"
#include "state/qvuiutil.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

int32_t global_chokeLevel = 0;
QvString global_chokeHguidsFirstChar(kQvEveryHostGuidFirstChar);
// Starting at 0 makes the first refresh look far older than an hour, so it goes to the central
// authority and not straight to the API servers.
int64_t global_millisOfLastCacheMiss = 0;
int32_t global_numCacheMisses = 0;
int32_t global_numCacheHits = 0;

namespace {

constexpr int kCvtLength = 19;
constexpr int64_t kOneHourMillis = 3600000;
// 4 days x 24 hours x 3600000 ms = 345600000.
constexpr int64_t kFourDaysMillis = 345600000;
// These two names prefix the log lines, so a line written by a shared helper such as
// AuthTokenOrNone still shows which operation it was working for.
constexpr char kRefresh[] = "DoHttpPost_ToApiServersToRefreshUploadUrls_GetMany_qv_cvt_Back";
constexpr char kExchange[] = "DoHttpPostSyncHostInfoGetMany_qv_cvt_Back";

QvUploadTargetServices g_realServices;
// Never null: the setter puts the real services back when it is given null, so callers use the
// pointer without a check.
QvUploadTargetServices* g_services = &g_realServices;

unsigned Pid() {
    return QvPlatformCurrentProcessId();
}

bool IsUploadUrl(const QvString& url) {
    return url.StartsWith("https://");
}

// A storage id goes into done lines and upload requests as it is: only one
// of the form QvIsValidStorageId gives is taken from any reply.
bool IsApiTarget(const QvString& cvt, const QvString& url) {
    return QvIsValidStorageId(&cvt) && IsUploadUrl(url);
}

// The seven characters naming the vault of a vault target id.
QvString VaultOf(const QvString& cvt) {
    // In "c001_v0001234_t0005" the vault begins at index 6, after "c001_v", which gives "0001234".
    return cvt.Substring(6, 7);
}

bool LacksVault(const QvString& cvt, const QvString& vault) {
    // The match has to start exactly at index 6; the same digits found further along do not count.
    // An id too short to hold a vault, or an empty vault to compare with, counts as lacking it, so
    // the pairing treats such a slot as being elsewhere.
    return cvt.GetLength() <= 6 || vault.IsEmpty() || cvt.Find(6, &vault) != 6;
}

// The pause reason for a network verdict; verdicts 2 and 3 are logged by
// the caller's words.
int PauseReasonOf(int verdict, const char* unknownStateLine) {
    if (verdict == kQvNetworkOnlyOthersAnswered) {
        return kPauseCaDownButNetworkAlive;
    }
    if (verdict != kQvNetworkNothingAnswered) {
        QvLog(unknownStateLine);
    }
    // Everything except "only others answered" ends here. Even a verdict that our own authority is
    // alive is reported as offline, after the unknown-state line has been logged.
    return kPauseOffline;
}

QvString ApiServerUploadTargetsUrl() {
    QvString url;
    GetDataCenterUrlWithTrailingSlash(&url, kQvUrlKindCloudApi);
    url.Append(kQvApiServerUploadTargetsPath);
    return url;
}

QvString AuthTokenOrNone(const char* logPrefix) {
    QvString token;
    // A missing token does not stop the request. The literal "none" is sent in its place, and the
    // server's answer decides what happens next.
    if (!QvUiUtil::GetMostRecentQvAuthToken(&token) || token.IsEmpty()) {
        QvLogPrintf("%s (processid=%u) - could not return qv_auth_token at all", logPrefix, Pid());
        token.Set("none");
    }
    return token;
}

// The choke values of the answer.
void ReadChokeValues(const QvString& reply, int* level, QvString* firstChars) {
    *level = 0;
    // The defaults are written before anything is parsed, so each early return below leaves level
    // 0 for every host and no value from an earlier exchange survives.
    firstChars->Set(kQvEveryHostGuidFirstChar);
    QvString text;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "choke_level", &text)) {
        QvLogPrintf("ERROR: %s processId=%u - synchostinfo XML did not contain choke_level.",
                    kExchange, Pid());
        return;
    }
    // The argument 11 lies just outside the accepted 0 to 10, so a conversion that yields it is
    // turned away by the range check instead of passing as a real level.
    const int value = text.ToInt(11);
    if (value < 0 || value > 10) {
        QvLogPrintf("ERROR: %s processId=%u - results for choke_level out of bounds, ignoring: %s",
                    kExchange, Pid(), text.GetCStr());
        return;
    }
    *level = value;
    // The level has already been stored at this point. Without usable first characters it is kept
    // and applied to every host: level 4 with the attribute absent slows all of them.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "choke_hguids_firstchar",
                                                firstChars)) {
        QvLogPrintf(
            "ERROR: %s processId=%u - synchostinfo XML not contain choke_hguids_firstchar, "
            "defaulting to all hguids",
            kExchange, Pid());
        firstChars->Set(kQvEveryHostGuidFirstChar);
    }
}

// A server clock more than four days from ours
// ends the run.
void CheckServerClock(const QvString& reply, QvLockHandle* runLock) {
    QvString text;
    // A missing or unusable server time only skips the comparison. The run goes on, because there
    // is nothing to measure our clock against.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "qvserver_time", &text)) {
        QvLogPrintf("ERROR: %s processId=%u - synchostinfo XML did not contain qvserver_time",
                    kExchange, Pid());
        return;
    }
    const int64_t server = text.ToInt64(0);
    if (server <= 10) {
        QvLogPrintf("ERROR: %s processId=%u - synchostinfo XML had unusable qvserver_time=%s",
                    kExchange, Pid(), text.GetCStr());
        return;
    }
    const int64_t client = GetCurrentGmtMillis();
    // The distance is absolute, so a client clock running ahead counts as much as one running
    // behind. Exactly 345600000 ms still passes; one millisecond more ends the run.
    if (std::llabs(server - client) <= kFourDaysMillis) {
        return;
    }
    QvLogPrintf(
        "ERROR: %s processId=%u - synchostinfo XML shows more than 4 day clock offset, "
        "nowGmtClientMillis=%lld, nowGmtServerMillis=%lld",
        kExchange, Pid(), static_cast<long long>(client), static_cast<long long>(server));
    QvLogPrintf(
        "ERROR: %s processId=%u - synchostinfo XML shows more than 4 day clock offset, so we are "
        "simulating a pause button and EXITING IMMEDIATELY to protect the backup.",
        kExchange, Pid());
    g_services->PauseAndExit(kPauseCaWillNotGiveStorageId, runLock);
}

// The top-level storage id and upload URL; false
// when the caller must go to sleep.
bool ReadTopLevelTarget(const QvString& reply, QvString* cvt, QvString* url) {
    // Each failure below has its own log line but the same result, false. The output strings may
    // already hold what was read by then, so a caller must go by the return value and not by
    // whether they are empty.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "qv_cvt", cvt)) {
        QvLogPrintf("ERROR: %s processId=%u - synchostinfo XML did not contain qv_cvt, client to "
                    "sleep.",
                    kExchange, Pid());
        return false;
    }
    // An explicit refusal by the server. "no_cvt" would fail the format check below as well;
    // testing it first keeps a refusal apart from a malformed id in the log.
    if (cvt->EqualsNoCase("no_cvt")) {
        QvLogPrintf("ERROR: %s processId=%u - synchostinfo specifically said qv_cvt is no_cvt, "
                    "sleep!",
                    kExchange, Pid());
        return false;
    }
    if (!cvt->StartsWith("c") || !QvIsValidStorageId(cvt)) {
        QvLogPrintf(
            "ERROR: %s processId=%u -  synchostinfo XML had bad qv_cvt, going to sleep, "
            "badStorageId=%s",
            kExchange, Pid(), cvt->GetCStr());
        return false;
    }
    QvLogPrintf("%s processId=%u - synchostinfo XML returned good qv_cvt=%s", kExchange, Pid(),
                cvt->GetCStr());
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "qv_upload_url", url)) {
        QvLogPrintf(
            "ERROR: %s processId=%u - synchostinfo XML did not contain qv_upload_url, client to "
            "sleep.",
            kExchange, Pid());
        // The caller copies any non-empty URL into the slots even on failure, so after this return
        // they show "none" instead of staying empty.
        url->Set("none");
        return false;
    }
    // Uploads and the authorization token travel to this address.
    if (!IsUploadUrl(*url)) {
        QvLogPrintf(
            "ERROR: %s processId=%u - synchostinfo XML had qv_upload_url not beginning with "
            "https://, client to sleep, url=%s",
            kExchange, Pid(), url->GetCStr());
        return false;
    }
    return true;
}

// One target per slot from the API server, else the
// answer's per-slot attributes, else the top-level pair.
void TakePerSlotTargets(int count, const QvString& reply, const QvString& topCvt,
                        const QvString& topUrl, QvUploadTargetArray qvCvts,
                        QvUploadTargetArray uploadUrls) {
    // The exchange has already clamped count to the table size, so both values agree here. The
    // loop below runs to count and indexes scratch arrays of kQvNumUploadSlots entries, so a new
    // caller has to clamp as well.
    const int capped = std::min(count, kQvNumUploadSlots);
    const QvString url = ApiServerUploadTargetsUrl();
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    const QvString token = AuthTokenOrNone(kExchange);
    QvString json;
    // The API reply is read into scratch arrays, leaving the caller's slots to be filled one by
    // one from whichever source wins.
    QvString apiCvts[kQvNumUploadSlots];
    QvString apiUrls[kQvNumUploadSlots];
    bool haveApiTargets = false;
    // There is no retry here, unlike in the refresh, because the exchange's own answer can still
    // supply targets. A failed call and an unreadable reply both leave haveApiTargets false.
    if (!QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server(url.GetCStr(), hguid.GetCStr(), capped,
                                                          token.GetCStr(), &json)) {
        QvLogPrintf(
            "ERROR: %s processId=%u - call to QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server "
            "returned false, so using many URLs from original Cluster Authority instead of newer "
            "API server!",
            kExchange, Pid());
    } else {
        QvString fault;
        haveApiTargets = QvReadUploadTargetsFromApiReply(&json, capped, &apiCvts, &apiUrls, &fault);
        if (!haveApiTargets) {
            QvLogPrintf("ERROR: %s processId=%u - %s, json=%s", kExchange, Pid(), fault.GetCStr(),
                        json.GetCStr());
        }
    }
    for (int i = 0; i < count; ++i) {
        // The API reply is used for all slots or for none, since its reader rejects the whole list
        // when one object is bad.
        if (haveApiTargets) {
            (*qvCvts)[i].Set(&apiCvts[i]);
            (*uploadUrls)[i].Set(&apiUrls[i]);
            if (i == 0) {
                QvLogPrintf(
                    "%s processId=%u - overRiding top_level_cvt from sync_host_info with json_cvt "
                    "= %s",
                    kExchange, Pid(), apiCvts[0].GetCStr());
            }
            continue;
        }
        QvLogPrintf(
            "WARNING: %s processId=%u - for_some_reason_A we are falling back to use "
            "sync_host_info cvts, i = %d",
            kExchange, Pid(), i);
        QvString cvtName;
        // The width is a minimum: slot 7 asks for "qv_cvt07" and slot 123 for "qv_cvt123".
        cvtName.Format("qv_cvt%02d", i);
        QvString urlName;
        urlName.Format("qv_upload_url%02d", i);
        QvString slotCvt;
        QvString slotUrl;
        // Id and URL are accepted only as a pair. If either is missing or malformed, both come
        // from the top-level target, so an id is never joined to a URL meant for another. The
        // choice is made per slot: slot 3 can use its own pair while slot 4 uses the top-level
        // one.
        if (QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), cvtName.GetCStr(), &slotCvt) &&
            QvIsValidStorageId(&slotCvt) &&
            QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), urlName.GetCStr(), &slotUrl) &&
            IsUploadUrl(slotUrl)) {
            (*qvCvts)[i].Set(&slotCvt);
            (*uploadUrls)[i].Set(&slotUrl);
            continue;
        }
        (*qvCvts)[i].Set(&topCvt);
        (*uploadUrls)[i].Set(&topUrl);
        QvLogPrintf(
            "ERROR: %s processId=%u - asked for qv_cvt for thread %d but XML or JSON failed to "
            "deliver, xml=%s\n\njson=%s",
            kExchange, Pid(), i, reply.GetCStr(), json.GetCStr());
    }
}

}  // namespace

int QvUploadTargetServices::NetworkState() {
    return QvuplinkGetNetworkState();
}

void QvUploadTargetServices::PauseAndExit(int reason, QvLockHandle* runLock) {
    // The pause has to be recorded first, because the next call ends the process and nothing after
    // it would run.
    SimulatePauseButtonInGui(reason);
    EndEngineFromInsidePass(runLock, 0);
}

QvUploadTargetServices* QvSetUploadTargetServicesForTesting(QvUploadTargetServices* services) {
    // Null stands for the real services here too, so a test can pass the returned value back to
    // this function to restore what was installed before. The pointer is kept, not owned: the
    // object must outlive its use.
    QvUploadTargetServices* previous = g_services == &g_realServices ? nullptr : g_services;
    g_services = services != nullptr ? services : &g_realServices;
    return previous;
}

bool QvIsValidStorageId(const QvString* cvt) {
    // The length is tested before the characters, so the fixed positions are read only from a
    // string that has them. In "c001_v0001234_t0005" index 0 is "c", 5 is "v" and 14 is "t".
    if (cvt == nullptr || cvt->GetLength() != kCvtLength || cvt->GetCharAt(0) != 'c' ||
        cvt->GetCharAt(5) != 'v' || cvt->GetCharAt(14) != 't') {
        return false;
    }
    for (int i = 0; i < kCvtLength; ++i) {
        const char c = cvt->GetCharAt(i);
        // The number positions are not held to digits: lower-case letters and underscores pass
        // there too. Upper case, spaces, quotes and path characters do not, which matters because
        // the id is put into done lines and requests as it stands.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_')) {
            return false;
        }
    }
    return true;
}

bool QvReadUploadTargetsFromApiReply(const QvString* reply, int count, QvUploadTargetArray qvCvts,
                                     QvUploadTargetArray uploadUrls, QvString* fault) {
    QvStringVector objects;
    if (!QvFile::GetAllJsonSnippetsFromNamedList(reply, "uploadTargets", &objects)) {
        fault->Set("no uploadTargets list in the reply");
        return false;
    }
    // Both too few and too many objects are refused. Asked for 20, a list of 19 or 21 fails as a
    // whole rather than filling part of the table.
    if (objects.GetCount() != count) {
        fault->Format("uploadTargets holds %d objects, asked for %d", objects.GetCount(), count);
        return false;
    }
    // Sized for a full table, so count must not exceed kQvNumUploadSlots. Nothing here checks
    // that; both callers pass a clamped value.
    QvString cvts[kQvNumUploadSlots];
    QvString urls[kQvNumUploadSlots];
    for (int i = 0; i < count; ++i) {
        if (!QvFile::GetUniqueStrAttrFromJsonSnippet(objects.GetAt(i), "cvt", &cvts[i])) {
            fault->Format("uploadTargets object %d has no cvt", i);
            return false;
        }
        if (!QvIsValidStorageId(&cvts[i])) {
            fault->Format("uploadTargets object %d has a bad cvt=%s", i, cvts[i].GetCStr());
            return false;
        }
        if (!QvFile::GetUniqueStrAttrFromJsonSnippet(objects.GetAt(i), "url", &urls[i])) {
            fault->Format("uploadTargets object %d has no url", i);
            return false;
        }
        // The id has passed its own check above, so a failure at this point can only come from the
        // URL, and the fault text says so.
        if (!IsApiTarget(cvts[i], urls[i])) {
            fault->Format("uploadTargets object %d has a url not beginning with https://, url=%s",
                          i, urls[i].GetCStr());
            return false;
        }
    }
    // The caller's arrays are written only after every object has passed. This is what leaves them
    // untouched on failure.
    for (int i = 0; i < count; ++i) {
        (*qvCvts)[i] = std::move(cvts[i]);
        (*uploadUrls)[i] = std::move(urls[i]);
    }
    return true;
}

bool GetTwoDigitPodMemberFromPodUrl(const QvString* podUrl, QvString* twoDigitRet) {
    if (twoDigitRet == nullptr) {
        QvLog("ERROR: GetTwoDigitPodMemberFromPodUrl - NULL ptr for ret val");
        return false;
    }
    // Set before any check, so each failure below returns with "00" in place and not with a
    // leftover from an earlier call.
    twoDigitRet->Set("00");
    if (podUrl == nullptr) {
        QvLog("ERROR: GetTwoDigitPodMemberFromPodUrl - NULL podUrl");
        return false;
    }
    int first;
    if (podUrl->StartsWith("https://pod-")) {
        first = 21;
    } else if (podUrl->StartsWith("http://pod-")) {
        first = 20;
    } else {
        QvLogPrintf("ERROR: GetTwoDigitPodMemberFromPodUrl - unknown_pattern_url=%s",
                    podUrl->GetCStr());
        return false;
    }
    // A URL too short to hold the member gives "00" like any other without
    // a valid one.
    const char tens = podUrl->GetCharAt(first);
    const char ones = podUrl->GetCharAt(first + 1);
    // The member takes two characters from first, so an https URL needs at least 23 characters to
    // reach its end.
    if (podUrl->GetLength() < first + 2 || tens < '0' || tens > '9' || ones < '0' || ones > '9') {
        QvLogPrintf("ERROR: GetTwoDigitPodMemberFromPodUrl - twoDigit_is_not_2_digits_from_url=%s",
                    podUrl->GetCStr());
        return false;
    }
    twoDigitRet->Set(podUrl->GetCStr() + first, 2);
    return true;
}

int QvuplinkGetNetworkState() {
    QvString ourUrl;
    GetDataCenterUrlWithTrailingSlash(&ourUrl, kQvUrlKindCentralAuthority);
    // A URL this short cannot be compared with the hosts that answered, so the verdict is a failed
    // test and not "nothing answered".
    if (ourUrl.GetLength() <= 13) {
        QvLogPrintf(
            "ERROR: QvuplinkGetNetworkState - call_A to QvUiUtil::GetDataCenterUrlWithTrailingSlash "
            "returned bad_value=%s",
            ourUrl.GetCStr());
        return kQvNetworkTestFailed;
    }
    QvStringVector alive;
    // The first round asks the central authorities only, which is why no web site results are
    // requested. The public sites are tried below only when this list comes back empty.
    if (!QvUiUtil::ThreadedConnectivityTest(true, &alive, nullptr, nullptr, nullptr)) {
        QvLog("ERROR: QvuplinkGetNetworkState - call_B to QvUiUtil::ThreadedConnectivityTest failed");
        return kQvNetworkTestFailed;
    }
    if (alive.GetCount() > 0) {
        for (int i = 0; i < alive.GetCount(); ++i) {
            // The entry that answered has to be a prefix of our URL, so the trailing slash on ours
            // does not prevent a match. Case is ignored.
            if (ourUrl.StartsWithNoCase(alive.GetAt(i))) {
                QvLogPrintf(
                    "QvuplinkGetNetworkState - our cluster authority is alive and well, "
                    "ourClusterAuthorityURL=%s",
                    ourUrl.GetCStr());
                return kQvNetworkOurCaAnswered;
            }
        }
        QvLogPrintf(
            "QvuplinkGetNetworkState - our cluster authority is down but OTHER cluster authorities "
            "responded, ourClusterAuthorityURL=%s",
            ourUrl.GetCStr());
        return kQvNetworkOnlyOthersAnswered;
    }
    // Settings never read may not say the user allows the tests.
    const bool testsAllowed =
        QvInfoManager::ReadControlPanelSettings() != QvSettingsRead::kUnreadable &&
        QvInfoManager::GetSettings().allowNetworkTests;
    if (!testsAllowed) {
        QvLog(
            "QvuplinkGetNetworkState - user does not allow network_connectivity tests so assuming "
            "3rd_party websites unreachable.");
        QvLog(
            "QvuplinkGetNetworkState - A_None of our cluster authorities responded, No other "
            "websites responded either");
        // Without permission the verdict is the pessimistic one, even if the computer does have a
        // connection.
        return kQvNetworkNothingAnswered;
    }
    alive.Clear();
    bool google = false;
    bool wikipedia = false;
    bool reddit = false;
    if (!QvUiUtil::ThreadedConnectivityTest(false, &alive, &google, &wikipedia, &reddit)) {
        QvLog("ERROR: QvuplinkGetNetworkState - call_C to QvUiUtil::ThreadedConnectivityTest failed");
        return kQvNetworkTestFailed;
    }
    // One site answering is enough to show that the connection works. The alive list of this
    // second round is not looked at.
    if (google || wikipedia || reddit) {
        QvLog(
            "QvuplinkGetNetworkState - NONE of our cluster authorities responded, but this "
            "computer has connectivity.");
        return kQvNetworkOnlyOthersAnswered;
    }
    QvLog(
        "QvuplinkGetNetworkState - B_None of our cluster authorities responded, No other websites "
        "responded either");
    return kQvNetworkNothingAnswered;
}

void AssignUploadFallbacks(int count, QvUploadTargetArray qvCvts, QvUploadTargetArray uploadUrls,
                           QvUploadTargetArray fallbackQvCvts,
                           QvUploadTargetArray fallbackUploadUrls) {
    // Returning here leaves the fallback arrays as they were.
    if (count < 1) {
        QvLogPrintf(
            "ERROR: AssignUploadFallbacks - num_qvcvt_in is too small to make sense, "
            "num_qvcvt_in=%d",
            count);
        return;
    }
    count = std::min(count, kQvNumUploadSlots);
    auto take = [&](int slot, int from) {
        (*fallbackQvCvts)[slot].Set(&(*qvCvts)[from]);
        (*fallbackUploadUrls)[slot].Set(&(*uploadUrls)[from]);
    };
    if (count == 1) {
        take(0, 0);
        return;
    }
    for (int i = 0; i < count; ++i) {
        // A slot without a URL gets no fallback written, and the search below does not offer it to
        // others either.
        if ((*uploadUrls)[i].IsEmpty()) {
            continue;
        }
        const QvString vault = VaultOf((*qvCvts)[i]);
        // The other slots in the order after i, then from slot 0.
        auto search = [&](auto matches) {
            // Steps run from 1 to count - 1, so slot i is never its own match. With 4 slots and i
            // = 2 the order is 3, 0, 1.
            for (int step = 1; step < count; ++step) {
                const int j = (i + step) % count;
                if (!(*uploadUrls)[j].IsEmpty() && matches(j)) {
                    return j;
                }
            }
            return -1;
        };
        // With vaults A, A, B, A, slot 0 passes over slot 1 and takes slot 2; slot 2 takes slot 3;
        // slot 3 wraps past 0 and 1 and takes slot 2. The fallback need not be mutual.
        int fallback = search([&](int j) { return LacksVault((*qvCvts)[j], vault); });
        if (fallback < 0) {
            // Reached when every other slot with a URL is in the same vault. An identical id can
            // be served at another URL, whereas a different id in that vault is not accepted and
            // the slot then falls back to itself.
            fallback = search([&](int j) { return (*qvCvts)[j].Equals(&(*qvCvts)[i]); });
        }
        take(i, fallback < 0 ? i : fallback);
    }
}

void DoHttpPostSyncHostInfoGetMany_qv_cvt_Back(
    int count, QvUploadTargetArray qvCvts, QvUploadTargetArray uploadUrls,
    QvUploadTargetArray fallbackQvCvts, QvUploadTargetArray fallbackUploadUrls,
    QvLockHandle* runLock, bool* returnVal_goToSleepAndExitBecauseNoValidStorageId,
    int* chokeLevel, QvString* chokeHguidsFirstChar) {
    // All slots are cleared, not just the first count, so a smaller request does not leave targets
    // of an earlier, larger one behind.
    for (int i = 0; i < kQvNumUploadSlots; ++i) {
        if (qvCvts != nullptr) {
            (*qvCvts)[i].Clear();
            (*fallbackQvCvts)[i].Clear();
        }
        if (uploadUrls != nullptr) {
            (*uploadUrls)[i].Clear();
            (*fallbackUploadUrls)[i].Clear();
        }
    }
    // Both pointers are needed. Passing only one is treated as passing neither.
    const bool withChoke = chokeLevel != nullptr && chokeHguidsFirstChar != nullptr;
    if (withChoke) {
        *chokeLevel = 0;
        chokeHguidsFirstChar->Set(kQvEveryHostGuidFirstChar);
    }
    // The arrays and choke values have already been reset when this returns.
    if (returnVal_goToSleepAndExitBecauseNoValidStorageId == nullptr) {
        QvLogPrintf(
            "ERROR: %s - bad NULL ptr to returnVal_goToSleepAndExitBecauseNoValidStorageId, "
            "bailing out!",
            kExchange);
        return;
    }
    *returnVal_goToSleepAndExitBecauseNoValidStorageId = false;
    // A negative count becomes 0 and one above the table size is cut to it; the loops and scratch
    // arrays further down depend on this range.
    count = std::max(0, std::min(count, kQvNumUploadSlots));
    QvLogPrintf("%s - num_qvcvt_requestedIn=%d, num_qvcvt_requestedInCappedTo200=%d", kExchange,
                count, count);
    // A result of 1 day gives "true", 2 days gives "false".
    const QvString nameChanged(QvUiUtil::GetDaysSinceFirstBackupEnded() < 2 ? "true" : "false");
    QvString reply;
    if (!DoHttpPostSyncHostInfo(nameChanged, &reply, false)) {
        QvLogPrintf(
            "%s processId=%u - synchostinfo says we are offline, pause for a 15 seconds, then we "
            "try again.",
            kExchange, Pid());
        QvSleep(15000);
        if (!DoHttpPostSyncHostInfo(nameChanged, &reply, false)) {
            QvLogPrintf(
                "%s processId=%u - synchostinfo says we are offline, tried twice, stopping for "
                "now, will restart later.",
                kExchange, Pid());
            QvString unknown;
            unknown.Format("ERROR: %s - processId=%u - unknown network state, saying offline",
                           kExchange, Pid());
            // Does not return, so the code below sees a reply only from a call that succeeded. A
            // test double that returned would let parsing go on without one.
            g_services->PauseAndExit(PauseReasonOf(g_services->NetworkState(), unknown.GetCStr()),
                                     runLock);
        }
    }
    QvLogWithLevel(0, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                   "Successful call to DoHttpPostSyncHostInfo returned XML: \n%s",
                   MaskedSyncHostInfoReply(reply).GetCStr());
    QvString frozen;
    // The value steers only the log lines here; a frozen host still goes through the rest of the
    // exchange.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "safety_frozen", &frozen) ||
        frozen.GetLength() < 2) {
        QvLogPrintf("ERROR: %s processId=%u - synchostinfo XML had no usable safety_frozen",
                    kExchange, Pid());
        frozen.Set("not_frozen");
    } else if (!frozen.Equals("not_frozen")) {
        QvLogPrintf("ERROR: %s processId=%u - synchostinfo XML says safety_frozen=%s", kExchange,
                    Pid(), frozen.GetCStr());
    }
    QvLogPrintf("safetyFrozenValue: %s", frozen.GetCStr());
    QvString topCvt;
    QvString topUrl;
    const bool usable = ReadTopLevelTarget(reply, &topCvt, &topUrl);
    // This runs for unusable answers too, so slots can then hold a rejected id or the URL "none".
    // The go-to-sleep flag, not the slot contents, tells whether the table may be used.
    for (int i = 0; i < count; ++i) {
        if (!topCvt.IsEmpty()) {
            (*qvCvts)[i].Set(&topCvt);
        }
        if (!topUrl.IsEmpty()) {
            (*uploadUrls)[i].Set(&topUrl);
        }
    }
    if (usable) {
        TakePerSlotTargets(count, reply, topCvt, topUrl, qvCvts, uploadUrls);
    }
    if (withChoke) {
        ReadChokeValues(reply, chokeLevel, chokeHguidsFirstChar);
    }
    // The clock is compared only when the answer is usable. Otherwise the caller is told to sleep,
    // and the refresh pauses with the same reason the clock check would give.
    if (usable) {
        CheckServerClock(reply, runLock);
    } else {
        *returnVal_goToSleepAndExitBecauseNoValidStorageId = true;
    }
    QvString testimony;
    // Posted whether or not the answer was usable, and its outcome is only logged: a failed
    // testimony does not cost the run its targets.
    if (DoHttpPostHostTestimony(&testimony)) {
        QvLogPrintf("%s processId=%u - the DoHttpPostHostTestimony call was successful.",
                    kExchange, Pid());
    } else {
        QvLogPrintf("WARNING: %s processId=%u - the DoHttpPostHostTestimony call returned false.",
                    kExchange, Pid());
    }
    if (usable) {
        // Has to follow TakePerSlotTargets, which replaces the top-level pair in the slots.
        // Pairing earlier would copy targets that are about to be overwritten, with every slot
        // sharing one vault.
        AssignUploadFallbacks(count, qvCvts, uploadUrls, fallbackQvCvts, fallbackUploadUrls);
    }
}

void DoHttpPost_ToApiServersToRefreshUploadUrls_GetMany_qv_cvt_Back(
    QvUploadTargetArray qvCvts, QvUploadTargetArray uploadUrls, QvUploadTargetArray fallbackQvCvts,
    QvUploadTargetArray fallbackUploadUrls, QvLockHandle* runLock) {
    const int count = global_numThreadsWeAreUsingToSend;
    QvLogPrintf("Entering %s (processid=%u) - num_qvcvt_requestedIn=%d", kRefresh, Pid(), count);
    // The central authority when the last exchange is over an hour old.
    if (std::llabs(GetCurrentGmtMillis() - global_millisOfLastCacheMiss) > kOneHourMillis) {
        bool goToSleep = false;
        DoHttpPostSyncHostInfoGetMany_qv_cvt_Back(count, qvCvts, uploadUrls, fallbackQvCvts,
                                                  fallbackUploadUrls, runLock, &goToSleep,
                                                  &global_chokeLevel, &global_chokeHguidsFirstChar);
        if (!goToSleep) {
            global_numCacheMisses += 1;
            // Stamped after the exchange and only on success, so the hour starts when the targets
            // were received.
            global_millisOfLastCacheMiss = GetCurrentGmtMillis();
            QvLogPrintf(
                "Leaving %s (processid=%u) - code_path_taken_was_cache_miss_HIT_THE_CLUSTER_"
                "AUTHORITY, numCacheMisses=%d, numCacheHits_higherMeansLowerLoadOnCA=%d",
                kRefresh, Pid(), global_numCacheMisses, global_numCacheHits);
            return;
        }
        QvLogPrintf(
            "ERROR - DoHttpPost_ToApiServerToRefreshUploadUrls_GetMany_qv_cvt_Back, processId=%u, "
            "the call to DoHttpPostSyncHostInfoGetMany_qv_cvt_Back returned no CVTs  - "
            "Simulating_Pause_Button_with_arg=%d",
            Pid(), kPauseCaWillNotGiveStorageId);
        // Does not return. The API path below belongs only to refreshes within the hour, not to a
        // refused exchange.
        g_services->PauseAndExit(kPauseCaWillNotGiveStorageId, runLock);
    }
    // Within the hour: the API servers.
    global_numCacheHits += 1;
    for (int i = 0; i < kQvNumUploadSlots; ++i) {
        (*qvCvts)[i].Clear();
        (*uploadUrls)[i].Clear();
    }
    const int capped = std::max(0, std::min(count, kQvNumUploadSlots));
    QvLogPrintf("%s (processid=%u) - num_qvcvt_requestedIn=%d, num_qvcvt_requestedInCappedTo200=%d",
                kRefresh, Pid(), count, capped);
    const QvString url = ApiServerUploadTargetsUrl();
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    const QvString token = AuthTokenOrNone(kRefresh);
    QvString json;
    bool answered = QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server(
        url.GetCStr(), hguid.GetCStr(), capped, token.GetCStr(), &json);
    // Only a failed call is repeated, once, after 2 seconds. A reply that arrives but cannot be
    // read goes straight to the pause below.
    if (!answered) {
        QvLogPrintf(
            "%s (processid=%u) - call to QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server returned "
            "false ITERATION_0, so pausing and trying once more.",
            kRefresh, Pid());
        QvSleep(2000);
        answered = QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server(url.GetCStr(), hguid.GetCStr(),
                                                                     capped, token.GetCStr(), &json);
        QvLogPrintf(answered ? "%s (processid=%u) - call to "
                               "QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server returned true "
                               "after a pause on ITERATION_1, so we're good to go..."
                             : "%s (processid=%u) - call to "
                               "QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server returned false "
                               "ITERATION_1, giving up.",
                    kRefresh, Pid());
    }
    if (answered) {
        QvLogPrintf(
            "%s (processid=%u) - call to QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server returned "
            "TRUE, so using newer API_server urls.",
            kRefresh, Pid());
        QvString fault;
        if (QvReadUploadTargetsFromApiReply(&json, capped, qvCvts, uploadUrls, &fault)) {
            // The unclamped count is fine here because the pairing cuts it to the table size
            // itself.
            AssignUploadFallbacks(count, qvCvts, uploadUrls, fallbackQvCvts, fallbackUploadUrls);
            QvLogPrintf(
                "Leaving %s (processid=%u) - very successful code_path_taken_was_cache_hit_AVOID_"
                "THE_CLUSTER_AUTHORITY, numCacheMisses=%d, numCacheHits_higherMeansLowerLoadOnCA=%d",
                kRefresh, Pid(), global_numCacheMisses, global_numCacheHits);
            return;
        }
        QvLogPrintf("ERROR: %s (processid=%u) - %s, json=%s", kRefresh, Pid(), fault.GetCStr(),
                    json.GetCStr());
    }
    QvLogPrintf("WARNING: %s (processid=%u) - for_some_reason_A we are falling back to sleep, i=0",
                kRefresh, Pid());
    QvString unknown;
    unknown.Format("ERROR: %s - unknown network state, saying offline", kRefresh);
    // Within the hour there is no second source: when the API servers give no usable list, the run
    // ends here without trying the central authority. The slots cleared above are still empty, and
    // the verdict decides only which pause reason is recorded.
    g_services->PauseAndExit(PauseReasonOf(g_services->NetworkState(), unknown.GetCStr()), runLock);
}
