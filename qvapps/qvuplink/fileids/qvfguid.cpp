/*
 * Builds upload ids with each part at a fixed position, and checks the form of a vault target id.
 * Both public composers go through Compose and differ in the prefix, the file id and the name they
 * log.
 */
#include "fileids/qvfguid.h"

#include <cstring>

#include "log/qvlog.h"
#include "text/qvstring.h"

namespace {

void Compose(const char* prefix, const char* hguid, const char* fileId, const char* dateTime,
             const char* cvt, const char* caller, QvString* fguid) {
    fguid->Set(prefix);
    fguid->Append(hguid);
    // Prefix and host GUID must be 3 + 24 = 27 characters; another length would shift each later
    // part from its offset.
    if (fguid->GetLength() != 3 + qvfguid::kHostGuidLength) {
        QvLogPrintf("ERROR: %s - bad hguid", caller);
        fguid->Clear();
        return;
    }
    // "20240229123456" is split into "20240229" for the date and "123456" for the time.
    QvString time(dateTime);
    fguid->Append("_f");
    fguid->Append(fileId);
    fguid->Append("_d");
    fguid->Append(time.Substring(0, 8).GetCStr());
    fguid->Append("_m");
    fguid->Append(time.Substring(8, 6).GetCStr());
    fguid->AppendChar('_');
    fguid->Append(cvt);
}

}  // namespace

void Qvuplink_Compose83charFguid(const char* hguid, const char* dateTime, const char* cvt,
                                 QvString* fguid) {
    Compose("4_h", hguid, qvfguid::kBatchFileId, dateTime, cvt, "Qvuplink_Compose83charFguid",
            fguid);
}

void Qvuplink_Compose83charFguid_for_qvff_chunk_type_zero(const char* hguid, const char* fileId,
                                                          const char* dateTime, const char* cvt,
                                                          QvString* fguid) {
    const bool noFile = fileId != nullptr && fileId[0] == '-';
    Compose(noFile ? "r_h" : "4_h", hguid, fileId, dateTime, cvt,
            "Qvuplink_Compose83charFguid_for_qvff_chunk_type_zero", fguid);
}

bool IsWellFormedCvt(const char* cvt) {
    // The length is checked before the fixed positions are read.
    return cvt != nullptr && strlen(cvt) == qvfguid::kCvtLength && cvt[0] == 'c' &&
           cvt[4] == '_' && cvt[5] == 'v' && cvt[13] == '_' && cvt[14] == 't';
}
