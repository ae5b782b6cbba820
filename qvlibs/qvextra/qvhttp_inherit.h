// The requests of the data centre's inherit interface that the inheritance
// jobs send (the commit, the done-file download and the unfreeze are
// members of QvHttp, qvhttp.h).
//
// Every request is a multipart form post to the data-centre address (a "/"
// is put between it and the path when it lacks one) that begins with the
// fields "version", "cluster_num" and "hexemailaddr" and ends with the file
// part "qvpostp" ("qvdatap.zip", the 5 bytes "dummy"); credentials are the
// caller's lower-case hexadecimal texts, sent unchanged, and "qvsanity" is
// derived from hexEmail. A token that is not null goes into an
// "Authorization: " header. A redirect is followed only to an HTTPS address.
// *reply is emptied first and receives the body whenever a status arrived;
// true when the data centre answered 200.
#pragma once

#include <cstdint>

class QvString;

// "api/inherit_backup_state_info": the computers whose backup state this
// account may inherit. Fields "hexpassword", "hexsecondfactor", "qvsanity".
// 180 s. A reply cut short after its announced length arrived still counts.
bool DoHttpPostInheritBackupStateInfo(const QvString* dataCentreUrl, const QvString* hexEmail,
                                      const QvString* hexPassword, const QvString* hexSecondFactor,
                                      QvString* reply, const QvString* authToken);

// "api/inherit_backup_state_download_request": one byte range of one clump
// of the inheritance package. Fields "hexpassword", "hexprivkey",
// "qvsanity", "hguid_making_request", "hguid_to_inherit_from", "ibs_code",
// "request_which_clump_number" (three digits), "request_firstbyteindex",
// "request_max_numbytes". 5,400 s (connecting too); *timedOut (may be null)
// is set when the time-out ended the transfer. A transfer cut short never
// counts.
bool DoHttpPostInheritBackupStateDownloadRequest(
    const QvString* dataCentreUrl, const QvString* hexEmail, const QvString* hexPassword,
    const QvString* hexPrivateKey, const QvString* authToken, const QvString* firstByteIndex,
    const QvString* maxNumBytes, int32_t clumpNumber, const QvString* hguidMakingRequest,
    const QvString* hguidToInheritFrom, const QvString* ibsCode, bool* timedOut, QvString* reply);

// The same request, up to five attempts 500 ms apart (on the suite's clock);
// *timedOut reports the last attempt.
bool DoHttpPostInheritBackupStateDownloadRequestWithRetry(
    const QvString* dataCentreUrl, const QvString* hexEmail, const QvString* hexPassword,
    const QvString* hexPrivateKey, const QvString* authToken, const QvString* firstByteIndex,
    const QvString* maxNumBytes, int32_t clumpNumber, const QvString* hguidMakingRequest,
    const QvString* hguidToInheritFrom, const QvString* ibsCode, bool* timedOut, QvString* reply);
