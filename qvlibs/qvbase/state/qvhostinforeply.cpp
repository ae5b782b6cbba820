// Single facts of the data centre's last host-information reply
// ("qvreports\qvdc_synchostinfo.xml"): the safety freeze, the group account
// and the geolocation switch.
#include <cstdlib>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"

namespace {

constexpr char kNotFrozen[] = "not_frozen";
// Twenty reads have nineteen waits of 300 ms between them, so a reply that stays unusable holds
// the caller for about 5.7 seconds.
constexpr int kFreezeReadAttempts = 20;
constexpr int64_t kFreezeReadRetryMillis = 300;
// A reply of length 10 or less counts as not read yet and is tried again; 11 is the first length
// accepted.
constexpr int32_t kSmallestUsableReply = 11;

}  // namespace

// The hint is set to "not_frozen" before the first early return, so a caller's old text does not
// survive any outcome. It may be null when only the answer matters.
bool QvUiUtil::Get_safety_frozen_StateFromLastSyncHostInfoXml(QvString* hint) {
    InitGlobalStatePaths();
    QvString ignored;
    QvString* out = hint != nullptr ? hint : &ignored;
    out->Set(kNotFrozen);
    // A missing reply is an answer at once; only a file that is there but unreadable or too short
    // is waited for.
    if (!QvFile::FileExists(&global_qvdc_synchostinfoXml)) {
        return false;
    }
    QvString reply;
    bool read = false;
    for (int attempt = 1; attempt <= kFreezeReadAttempts && !read; ++attempt) {
        read = QvFile::ReadFileIntoQvString(global_qvdc_synchostinfoXml.GetCStr(), &reply) &&
               reply.GetLength() >= kSmallestUsableReply;
        if (!read && attempt < kFreezeReadAttempts) {
            QvSleep(kFreezeReadRetryMillis);
        }
    }
    QvString value;
    // This lists the values that mean no freeze, and everything else freezes: "no" is under three
    // characters and passes, while a text such as "too_many_deletes" returns true and becomes the
    // hint.
    if (!read || !QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "safety_frozen", &value) ||
        value.Equals(kNotFrozen) || value.EqualsNoCase("false") || value.EqualsNoCase("none") ||
        value.GetLength() < 3) {
        return false;
    }
    QvLogPrintf(
        "ERROR QvUiUtil::Get_safety_frozen_StateFromLastSyncHostInfoXml - client is safety_frozen "
        "with hint: %s",
        value.GetCStr());
    out->Set(&value);
    return true;
}

// Reads once, without retries. An unreadable reply or a missing group_id leaves groupId empty,
// which gives the same false as "none" in any letter case.
bool QvUiUtil::HostIsInGroupAccount() {
    InitGlobalStatePaths();
    QvString reply;
    QvString groupId;
    if (!QvFile::ReadFileIntoQvString(global_qvdc_synchostinfoXml.GetCStr(), &reply)) {
        QvLog("ERROR: Could not read the data from qvdc_synchostinfo.xml");
    } else {
        QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "group_id", &groupId);
    }
    return !groupId.IsEmpty() && !groupId.EqualsNoCase("none");
}

bool QvUiUtil::GetQvGeolocFlag() {
    InitGlobalStatePaths();
    QvString value;
    // Only "true", in any letter case, switches this on; "yes" is found but still gives false,
    // without the log line.
    if (!QvFile::GetUniqueStrAttrFromXmlFile(global_qvdc_synchostinfoXml.GetCStr(), "qvgeoloc",
                                             &value)) {
        QvLog("INFO: Could not read qvgeoloc from qvdc_synchostinfo.xml so we are returning false.");
        return false;
    }
    return value.EqualsNoCase("true");
}
