// The upload target table: for every upload slot (0 to 199) the vault target
// id ("cvt", 19 characters: "c", 3 digits, "_v", 7 digits naming the vault,
// "_t", 4 digits) and the upload URL of a pod that serves it, plus a fallback
// pair in another vault. The backup pass asks for a fresh table before it
// sends and whenever it needs fresh targets; the refresh either fills the
// table or pauses backups and ends the process.
//
// Upload URLs must begin "https://"; pod URLs are "https://pod-" + 3 digits +
// "-" + 4 digits + "-" + the two-digit pod member + the host name.
//
// Everything here runs on the engine's main thread, between sends.
#pragma once

#include <cstdint>

#include "runtime/qvuplinkglobals.h"
#include "text/qvstring.h"

class QvLockHandle;

// The table's arrays as the operations take them (global_qv_cvt and the
// other three of runtime/qvuplinkglobals.h, or a caller's own).
using QvUploadTargetArray = QvString (*)[kQvNumUploadSlots];

// The data centre's request to slow this host down, with the table: a level
// 0 (none) to 10, and the first characters of the host GUIDs it applies to
// (every host: "0123456789abcdef").
extern int32_t global_chokeLevel;
extern QvString global_chokeHguidsFirstChar;
inline constexpr char kQvEveryHostGuidFirstChar[] = "0123456789abcdef";

// The refresh's bookkeeping: the GMT milliseconds of the last successful
// exchange with the central authority (0 before the first), and how many
// refreshes went to it and to the API servers (for the log).
extern int64_t global_millisOfLastCacheMiss;
extern int32_t global_numCacheMisses;
extern int32_t global_numCacheHits;

// The pause reasons a failed refresh leaves (pass/qvpassstatus.h).
// The network verdict of QvuplinkGetNetworkState.
enum QvNetworkState {
    kQvNetworkNothingAnswered = 0,
    kQvNetworkOnlyOthersAnswered = 1,  // our central authority did not, others or web sites did
    kQvNetworkOurCaAnswered = 2,
    kQvNetworkTestFailed = 3,
};

// The pod member of a pod URL: the two characters after "https://pod-" and
// "NNN-NNNN-" (positions 21 and 22; 20 and 21 after "http://pod-"). False,
// with "00" (when twoDigitRet exists), for a null, short or other URL or
// members that are not two digits; logged.
bool GetTwoDigitPodMemberFromPodUrl(const QvString* podUrl, QvString* twoDigitRet);

// The network verdict, through the connectivity test of the central
// authorities and, when none answered and the settings allow it, of the
// public web sites. Takes seconds.
int QvuplinkGetNetworkState();

// Pairs each of the first count slots that has a URL with a fallback: the
// next slot (after it, then from slot 0) in another vault; else the next
// with an identical cvt; else itself. count 1: slot 0 is its own fallback.
void AssignUploadFallbacks(int count, QvUploadTargetArray qvCvts, QvUploadTargetArray uploadUrls,
                           QvUploadTargetArray fallbackQvCvts,
                           QvUploadTargetArray fallbackUploadUrls);

// Fills the first global_numThreadsWeAreUsingToSend slots of the four arrays
// with complete targets and refreshes the choke values: through the exchange
// with the central authority when the last successful one is more than an
// hour old, else from the API servers. Does not return when no usable table
// can be had: pauses backups (reason by the network verdict, or 2 when the
// data centre gives no storage id), sets the overview "not_running", deletes
// the stop flag, releases runLock (may be null) and ends the process.
void DoHttpPost_ToApiServersToRefreshUploadUrls_GetMany_qv_cvt_Back(
    QvUploadTargetArray qvCvts, QvUploadTargetArray uploadUrls, QvUploadTargetArray fallbackQvCvts,
    QvUploadTargetArray fallbackUploadUrls, QvLockHandle* runLock);

// The exchange: the host information exchange, the storage id, upload URL
// and server clock of its answer, one target per slot from the API server
// (or the answer's per-slot attributes), the host testimony and the fallback
// pairing. Returns with the table filled and *goToSleep false, or *goToSleep
// true when the answer holds no usable storage id or upload URL. Ends the
// process itself (as above) when the central authority cannot be reached
// twice or the server's clock is more than 4 days away. chokeLevel and
// chokeHguidsFirstChar may both be null: the choke values are then neither
// read nor written. A null goToSleep does nothing (logged).
void DoHttpPostSyncHostInfoGetMany_qv_cvt_Back(
    int count, QvUploadTargetArray qvCvts, QvUploadTargetArray uploadUrls,
    QvUploadTargetArray fallbackQvCvts, QvUploadTargetArray fallbackUploadUrls,
    QvLockHandle* runLock, bool* returnVal_goToSleepAndExitBecauseNoValidStorageId,
    int* chokeLevel, QvString* chokeHguidsFirstChar);

// ---- For tests ----------------------------------------------------------------

// What the refresh needs of the world besides the data centre: the network
// verdict and the end of the process. Tests install their own.
class QvUploadTargetServices {
public:
    virtual ~QvUploadTargetServices() = default;
    virtual int NetworkState();
    // Pauses backups with the reason (SimulatePauseButtonInGui), sets the
    // overview "not_running", deletes the stop flag, releases the lock and
    // ends the process with exit code 0. Must not return.
    [[noreturn]] virtual void PauseAndExit(int reason, QvLockHandle* runLock);
};

// Installs services (null: the real ones); returns the previous ones.
QvUploadTargetServices* QvSetUploadTargetServicesForTesting(QvUploadTargetServices* services);

// Whether a vault target id is valid: 19 characters, "c" at 0, "v" at 5, "t"
// at 14, each a digit, a lower-case letter or "_".
bool QvIsValidStorageId(const QvString* cvt);

// The "uploadTargets" list of an API server's answer as targets: exactly
// count objects, each with a "cvt" of 19 characters beginning "c" and a
// "url" beginning "https://". False, with *fault naming what was wrong (and
// the object's index), otherwise; the arrays are then untouched.
bool QvReadUploadTargetsFromApiReply(const QvString* reply, int count, QvUploadTargetArray qvCvts,
                                     QvUploadTargetArray uploadUrls, QvString* fault);
