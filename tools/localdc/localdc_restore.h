// The central authority's restore service, apart from HTTP: the restores
// prepared for an account and the two requests that list them and fetch
// their archives in byte ranges.
//
//   STORAGE/restores/<rid>/restore.json   one restore's facts
//   STORAGE/restores/<rid>/archive.zip    its archive, once it is ready
//
// A restore is prepared by a test (the control request POST /localdc/restores,
// PrepareFromJson): a ready one ("available" or "downloaded") gets its
// archive at once, built from what the vault stored for its computer
// (localdc_restorearchive.h), so a backup can be restored byte for byte.
//
// Both requests are multipart forms of text fields ending with the file part
// "qvpostp" ("qvdatap.zip"), all fields present and in order, "version" not
// empty and "qvsanity" the code of "hexemailaddr" (else 400). The caller is
// the account whose address "hexemailaddr" holds, signed in either by the
// account token of a sign-in ("qv_v5_auth_token") or by its password
// ("hexpassword"; for an account with a second factor also
// "twofactorverifycode"). An Authorization header, when sent, must be a token
// the form carries ("none" and "NULL" are none).
//
//   POST api/restoreinfo (version, hexemailaddr, hexpassword,
//        twofactorverifycode, hexsecondfactor, qv_auth_token,
//        qv_v5_auth_token, qvsanity, qvpostp)
//     <restoreinfo><response result="true" reason="none" .../> and one
//     <restore rid= hguid= serverhost= state= display_filename= date=
//     zipsize= mobile= is_save_to_r7=/> per restore of the account;
//     result "false" with reason "bad_username_or_password", or
//     "fail_to_read_restorexml" when the account has no restore. A test may
//     set the whole answer of a signed-in request (SetInfoReply).
//   POST api/restorezipdownloadex (version, hexemailaddr, hexpassword,
//        qv_v5_auth_token, qvsanity, hguid, rid, request_firstbyteindex,
//        request_numbytes, qvpostp)
//     the range in the layout of qvlibs/qvextra/qvrestorefetchformat.h: the
//     header "qvftpdat" and N in 16 hex digits, the bytes, "qvftpsha", their
//     SHA-1 text and "qvftpend". A range that begins at or after the
//     archive's end is answered with no bytes at all; one that runs past it
//     with the bytes there are. The "badsum" fault sends a wrong SHA-1 text.
//     Errors are 24-byte replies, "qvftperr", the code, "________":
//     "f_passwd" (not signed in), "f_norest" (no such ready restore of this
//     account and computer), "f_badrng" (a range that is no number, negative,
//     or longer than 512 MiB).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "localdc_accounts.h"
#include "localdc_service.h"

struct QvLocalDcRestore {
    std::string rid;
    std::string email;
    std::string hguid;
    std::string serverHost;
    std::string state;  // "available", "downloaded", "preparing" or another word
    std::string displayFileName;  // "" : the attribute is left out
    std::string date;             // GMT milliseconds; "" : left out
    bool mobile = false;
    bool saveToR7 = false;
    int64_t zipSize = 0;
};

class QvLocalDcRestores {
public:
    // accounts is not owned and must outlive the service.
    QvLocalDcRestores(std::string storage, const QvLocalDcAccounts* accounts);

    // Reads the stored restores. False and *error when the folder cannot be
    // read; a damaged restore is skipped with a line on standard error.
    bool Load(std::string* error);

    // The requests it answers.
    std::vector<QvLocalDcRoute> Routes();

    // The control request's body: a restore as JSON ("email", "hguid",
    // "state" (default "available"), "display_filename", "date" (default:
    // now), "mobile", "is_save_to_r7", "serverhost" (default "localdc"),
    // "as_of" ("YYYYMMDDhhmmss", GMT: the files as the backup stood then;
    // "now", "" or none: every file's newest version; anything else is
    // refused with 400, localdc_restorearchive.h),
    // "filler_bytes": that many pseudo-random bytes as one more entry
    // "filler.bin" of a ready restore's archive, up to 4 GiB); the answer
    // names its "rid", "zipsize" and "numfiles".
    std::string PrepareFromJson(const std::string& json, int* status);

    // The answer every signed-in restore-information request gets from now
    // on; empty: the restores as stored.
    void SetInfoReply(const std::string& xml);

private:
    struct Form;
    bool SignedIn(const Form& form, const QvLocalDcRequest& request) const;
    QvLocalDcAnswer RestoreInfo(const QvLocalDcRequest& request);
    QvLocalDcAnswer ZipDownload(const QvLocalDcRequest& request);
    bool Store(const QvLocalDcRestore& restore, std::string* error) const;

    std::string folder_;
    std::string storage_;
    const QvLocalDcAccounts* accounts_;
    mutable std::mutex mutex_;
    std::map<std::string, QvLocalDcRestore> restores_;  // by rid
    std::string infoReply_;
};
