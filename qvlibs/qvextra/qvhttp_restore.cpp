// QvHttp: the restore information of an account, the list of its prepared
// restores, and the ranged download of a restore archive.
#include <cstring>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvhttp_r7api.h"
#include "qvhttptransfer.h"
#include "qvprocessid.h"
#include "qvversion.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

// Sends the form posts that ask for an account's restore information or for a byte range of a
// restore archive, and reads the restore-information XML into a newest restore and two name lists.
// Both DoHttpPostRestoreInfo overloads fill a RestoreInfoFields for PostRestoreInfo; the list
// method calls the token overload and parses what comes back. Both download overloads end in
// PostRestoreZipDownload and differ in whether they pass a pause. Each request builds its own
// QvHttpTransfer, so nothing is kept between calls. Outputs are cleared before the request starts,
// so an early failure does not show an older answer.
constexpr long kRestoreInfoTimeoutSeconds = 180;
// The file part every restore form ends with: the first five bytes of
// "dummyPostData".
constexpr char kDummyPostData[] = "dummy";
// Has to follow the text above if that changes: sizeof would give 6 for "dummy" because it counts
// the terminating zero, which is not sent.
constexpr int kDummyPostDataLength = 5;
// The token the ranged download sends without an Authorization header.
constexpr char kNoTokenWord[] = "NULL";
// A newest restore must carry a date above this.
constexpr int64_t kSmallestNewestDate = 10;

// The null test has to come first, since the second half reads the first character.
bool IsNullOrEmpty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

// Null and "" both become the word "none", so the form field is still sent with a value.
const char* TextOrNone(const char* text) {
    return IsNullOrEmpty(text) ? "none" : text;
}

// The code is computed from the hex form of the address, the same text that goes out as
// hexemailaddr, and both kinds of request send it as qvsanity.
QvString SanityCodeOf(const char* hexEmail) {
    const QvString text(hexEmail);
    QvString sanity;
    QvUtil::MakeQvSanityCode(&text, &sanity);
    return sanity;
}

// The fields of a restore-information form, in the order they are sent.
struct RestoreInfoFields {
    // Sent as it stands; the overload that signs in by account token puts "none" here.
    const char* hexPassword;
    // The one field that may be null or empty, because PostRestoreInfo itself turns it into
    // "none"; the overloads prepare the others.
    const char* secondFactorCode;
    const char* authToken;         // "qv_auth_token"
    const char* accountAuthToken;  // "qv_v5_auth_token"
    // Null and empty differ: null leaves the header out, while "" still adds an Authorization
    // header with an empty token.
    const char* authorization;     // the header's token, or null for none
};

// Returns false without sending anything when response is null or the transfer cannot begin;
// otherwise the result is that of QvHttpPerformAndDeliver. The caller decides which credentials
// are real and which are "none".
bool PostRestoreInfo(const char* clusterAuthorityUrl, const char* hexEmail,
                     const RestoreInfoFields& fields, QvString* response) {
    if (response == nullptr)
        return false;
    // Emptied before the transfer begins, so a failing Begin leaves no earlier answer in a
    // response object that the caller reuses.
    response->Clear();
    const QvString url = QvHttpUrlWithPath(clusterAuthorityUrl, kQvDcRestoreInfoPath);
    const QvString sanity = SanityCodeOf(hexEmail);
    QvHttpTransfer transfer;
    if (!transfer.Begin(url.GetCStr(), QvHttpTimeout::FromSeconds(kRestoreInfoTimeoutSeconds),
                        kQvHttpUserAgent, 0, nullptr)) {
        return false;
    }
    // The test is for null only, so an empty token passes it and the header is added.
    if (fields.authorization != nullptr) {
        const QvString header("Authorization: %s", fields.authorization);
        transfer.AddHeader(header.GetCStr());
    }
    // Both second-factor fields come from this one text. Without a code, twofactorverifycode is
    // "none" and hexsecondfactor is the hex form of those same four letters, not an empty value.
    const char* code = TextOrNone(fields.secondFactorCode);
    QvString hexCode;
    QvUtil::HexEncode(code, static_cast<int>(std::strlen(code)), &hexCode);
    transfer.AddFormText("version", kQvClientVersion);
    transfer.AddFormText("hexemailaddr", hexEmail);
    transfer.AddFormText("hexpassword", fields.hexPassword);
    transfer.AddFormText("twofactorverifycode", code);
    transfer.AddFormText("hexsecondfactor", hexCode.GetCStr());
    transfer.AddFormText("qv_auth_token", fields.authToken);
    transfer.AddFormText("qv_v5_auth_token", fields.accountAuthToken);
    transfer.AddFormText("qvsanity", sanity.GetCStr());
    transfer.AddFormFile("qvpostp", "qvdatap.zip", kDummyPostData, kDummyPostDataLength);
    return QvHttpPerformAndDeliver(
        &transfer, {.tag = "QvHttp::DoHttpPostRestoreInfo PARTIAL_FILE_R5"}, response, nullptr);
}

// A value of a restore element; false (and logged) when absent.
bool RestoreAttribute(const QvString* element, const char* name, QvString* value) {
    // For attributes the list cannot do without. Optional ones are read with
    // GetUniqueStrAttrFromXmlSnippet directly, so that their absence writes no error line.
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(element->GetCStr(), name, value))
        return true;
    QvLogPrintf(
        "ERROR QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken (processId=%u) - no %s in "
        "restore element: %s",
        QvGetCurrentProcessId(), name, element->GetCStr());
    return false;
}

// An absent attribute counts as false and is not logged. Case is ignored, so "TRUE" is true, but
// any other text, such as "1" or "yes", is false.
bool AttributeIsTrue(const QvString* element, const char* name) {
    QvString value;
    return QvFile::GetUniqueStrAttrFromXmlSnippet(element->GetCStr(), name, &value) &&
           value.EqualsNoCase("true");
}

// How a restore still being prepared is listed.
void AddPreparingEntry(const QvString& name, QvStringVector* preparingNames) {
    // The order of the tests matters: a file name is shown as it stands, an empty name gets a
    // fixed sentence, and only what is left is read as a number.
    if (name.EndsWith("zip")) {
        preparingNames->AddCopy(name.GetCStr());
    } else if (name.IsEmpty()) {
        preparingNames->AddCopy("Restore with unknown start date.");
    } else {
        // What remains is taken as a date in milliseconds since 1970 GMT, which the list method
        // puts into the name when display_filename is absent. For example, 1709210096000 is
        // 2024-02-29 12:34:56 GMT; with a local offset of one hour it is listed as 13:34:56.
        QvString localDateTime;
        GmtMillisToDateTimeStr(&localDateTime, GmtMillisToLocalMillis(name.ToInt64()));
        QvString shown;
        QvUiUtil::FormatLocalizedDateTime(localDateTime.GetCStr(), &shown);
        preparingNames->AddCopy(shown.GetCStr());
    }
}

// The pause check of a ranged download for the restore downloader: the
// transfer's pause opportunities go to the downloader's progress callback.
struct RangedDownloadPause {
    // The transfer is given a pointer to this member, and its context points back to the whole
    // struct. The struct must therefore neither move nor be destroyed while the transfer runs.
    QvHttpPauseProgressData check;
    // May stay null: then no pause check is installed, though passing the struct at all still
    // changes how a partial-file error is judged.
    QvRestoreDownloadProgress progress = nullptr;
    void* progressData = nullptr;
};

// Adapts the transfer's callback to the downloader's: the two flags become 1 or 0, and the
// downloader's own data takes the place of the context. It calls progress without testing it,
// which holds because the callback is installed only when progress is set.
bool AskDownloaderToGoOn(int64_t elapsed, int64_t done, int64_t total, bool valid, bool index,
                         int64_t blockSize, int64_t speed, const char* stage, void* context) {
    const auto* pause = static_cast<const RangedDownloadPause*>(context);
    return pause->progress(elapsed, done, total, valid ? 1 : 0, index ? 1 : 0, blockSize, speed,
                           stage, pause->progressData);
}

// The ranged download; with a pause (may be null) its pause check runs during
// the transfer, and a partial-file error after the whole announced body
// arrived counts as answered.
bool PostRestoreZipDownload(const char* clusterAuthorityUrl, const char* hexEmail,
                            const char* hexPassword, const char* accountAuthToken,
                            int timeoutMillis, const char* restoreId, const char* firstByteIndex,
                            const char* numBytes, const char* hguid, bool* timedOutRet,
                            QvString* response, RangedDownloadPause* pause) {
    // Both outputs are written right after this, so a null one ends the call before any request is
    // made.
    if (timedOutRet == nullptr || response == nullptr)
        return false;
    *timedOutRet = false;
    response->Clear();
    const QvString url = QvHttpUrlWithPath(clusterAuthorityUrl, kQvDcRestoreZipDownloadPath);
    const QvString sanity = SanityCodeOf(hexEmail);
    QvHttpTransfer transfer;
    if (!transfer.Begin(url.GetCStr(), QvHttpTimeout::FromMilliseconds(timeoutMillis),
                        kQvHttpUserAgent, 0, nullptr)) {
        return false;
    }
    // Must happen before Perform, as the check works during the transfer. The context is the pause
    // struct itself, from which AskDownloaderToGoOn gets both the downloader's function and its
    // data.
    if (pause != nullptr && pause->progress != nullptr) {
        pause->check.lastCheckGmtMillis = GetCurrentGmtMillis();
        pause->check.pauseCallback = AskDownloaderToGoOn;
        pause->check.context = pause;
        transfer.SetPauseCheck(&pause->check);
    }
    // A null token becomes "", which is not the word "NULL", so the header is still added, with an
    // empty token. Only the exact upper-case word leaves it out.
    const char* token = accountAuthToken != nullptr ? accountAuthToken : "";
    if (std::strcmp(token, kNoTokenWord) != 0) {
        const QvString header("Authorization: %s", token);
        transfer.AddHeader(header.GetCStr());
    }
    transfer.AddFormText("version", kQvClientVersion);
    transfer.AddFormText("hexemailaddr", hexEmail);
    transfer.AddFormText("hexpassword", hexPassword);
    // The form field is sent in both cases, so without the header it carries the word "NULL"
    // itself.
    transfer.AddFormText("qv_v5_auth_token", token);
    transfer.AddFormText("qvsanity", sanity.GetCStr());
    transfer.AddFormText("hguid", hguid);
    // The range is passed on as text: a first index of "100" with a count of "900" asks for bytes
    // 100 to 999 of the archive.
    transfer.AddFormText("rid", restoreId);
    transfer.AddFormText("request_firstbyteindex", firstByteIndex);
    transfer.AddFormText("request_numbytes", numBytes);
    transfer.AddFormFile("qvpostp", "qvdatap.zip", kDummyPostData, kDummyPostDataLength);
    const bool answered = transfer.Perform();
    // All the conditions are needed. With 900 bytes announced and 900 received, the partial-file
    // error is overlooked; with 899 received it remains a failure. A negative announced length is
    // never accepted, and neither is the error when no pause was passed.
    const bool wholeDespitePartialFile =
        !answered && pause != nullptr && transfer.Result() == CURLE_PARTIAL_FILE &&
        transfer.AnnouncedLength() >= 0 && transfer.ReceivedLength() == transfer.AnnouncedLength();
    if (!answered && !wholeDespitePartialFile) {
        // A time-out is reported through its own flag and without a log line, so the caller can
        // tell it from the other failures, which also return false.
        if (transfer.Result() == CURLE_OPERATION_TIMEDOUT) {
            *timedOutRet = true;
            return false;
        }
        // Leaves before the log line, because a pause the downloader asked for is not a failed
        // transfer. The overload with pausedRet hands this flag on.
        if (pause != nullptr && pause->check.aborted)
            return false;  // the downloader asked to pause
        // Only these two results get their name written out; for the others the log line shows the
        // bare number.
        const char* known = transfer.Result() == CURLE_SSL_CONNECT_ERROR ? ", 35=CURLE_SSL_CONNECT_ERROR"
                            : transfer.Result() == CURLE_RECV_ERROR      ? ", 56=CURLE_RECV_ERROR"
                                                                         : "";
        QvLogPrintf(
            "QvHttp::DoHttpPostRestoreZipDownload processid=%u, PARTIAL_FILE_C1.11 of url=%s "
            "failed with errNum=%d%s, errBuf=%s",
            QvGetCurrentProcessId(), url.GetCStr(), static_cast<int>(transfer.Result()), known,
            transfer.ErrorText());
        return false;
    }
    // Perform did not succeed here, so the status is read from the curl handle directly. The
    // starting value of -1 makes an unset status count as a failure. The body is handed over
    // whatever the status is.
    if (wholeDespitePartialFile) {
        long code = -1;
        curl_easy_getinfo(transfer.Handle(), CURLINFO_RESPONSE_CODE, &code);
        transfer.TakeBody(response);
        return code == 200;
    }
    // The body is delivered before the status is judged, so an answer such as 503 returns false
    // and still leaves its text in response.
    transfer.DeliverBody(response);
    return transfer.ResponseCode() == 200;
}

}  // namespace

bool QvHttp::DoHttpPostRestoreInfo(const char* clusterAuthorityUrl, const char* hexEmail,
                                   const char* hexPassword, const char* secondFactorCode,
                                   const char* authToken, QvString* response) {
    // A null and an empty token are treated alike: the form says "none" and no Authorization
    // header is sent. The literal text "none" counts as a given token and does produce a header.
    const bool tokenGiven = !IsNullOrEmpty(authToken);
    return PostRestoreInfo(clusterAuthorityUrl, hexEmail,
                           {.hexPassword = hexPassword,
                            .secondFactorCode = secondFactorCode,
                            .authToken = TextOrNone(authToken),
                            .accountAuthToken = "none",
                            .authorization = tokenGiven ? authToken : nullptr},
                           response);
}

bool QvHttp::DoHttpPostRestoreInfo(const char* clusterAuthorityUrl, const char* hexEmail,
                                   const char* accountAuthToken, QvString* response) {
    // Unlike the password overload, this one adds the header in every case, since a null token is
    // replaced by "" rather than by null.
    return PostRestoreInfo(clusterAuthorityUrl, hexEmail,
                           {.hexPassword = "none",
                            .secondFactorCode = "none",
                            .authToken = "none",
                            .accountAuthToken = accountAuthToken,
                            .authorization = accountAuthToken != nullptr ? accountAuthToken : ""},
                           response);
}

// Only success fills replyRet and newestNameRet; on every other result after the null check they
// are left empty. The name lists are filled while the elements are read, so they can hold names
// even when the result is a failure.
int QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken(
    const char* clusterAuthorityUrl, const char* hexEmail, const char* accountAuthToken,
    QvString* replyRet, QvString* newestNameRet, QvStringVector* readyNamesRet,
    QvStringVector* preparingNamesRet) {
    const uint32_t pid = QvGetCurrentProcessId();
    QvLogPrintf(
        "Entering QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken (processId=%u) - "
        "datacenterUrl=%s",
        pid, clusterAuthorityUrl != nullptr ? clusterAuthorityUrl : "");
    // preparingNamesRet is not tested because it is optional. The outputs have not been touched at
    // this point, so the ones that are not null keep their old contents.
    if (replyRet == nullptr || newestNameRet == nullptr || readyNamesRet == nullptr) {
        QvLogPrintf(
            "ERROR QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken (processId=%u) - called "
            "with a NULL output",
            pid);
        return kQvRestoreListMalformed;
    }
    replyRet->Clear();
    newestNameRet->Clear();
    readyNamesRet->Clear();
    if (preparingNamesRet != nullptr)
        preparingNamesRet->Clear();

    // Kept apart from replyRet, so that a reply which later turns out to be refused or malformed
    // never reaches the caller.
    QvString reply;
    if (!DoHttpPostRestoreInfo(clusterAuthorityUrl, hexEmail, accountAuthToken, &reply)) {
        QvLogPrintf(
            "QvHttp::QvDownloadZip_SignIn_GetListOfRestores - could not contact datacenter, "
            "emailAddrHex=%s",
            hexEmail != nullptr ? hexEmail : "");
        return kQvRestoreListUnreachable;
    }

    QvStringVector responses;
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&reply, "response", &responses);
    // Exactly one is required: none or two leave it open whether the request succeeded, so both
    // count as malformed.
    if (responses.GetCount() != 1) {
        QvLogPrintf(
            "ERROR QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken (processId=%u) - "
            "expected one response element, found %d",
            pid, responses.GetCount());
        return kQvRestoreListMalformed;
    }
    const QvString* response = responses.GetAt(0);
    QvString result;
    if (!RestoreAttribute(response, "result", &result))
        return kQvRestoreListMalformed;
    // Only the first letter decides, in either case: "true", "TRUE" and "t" pass, and everything
    // else is a failure whose reason is looked at next.
    if (!result.StartsWithNoCase("t")) {
        QvString reason;
        // Read without RestoreAttribute because a missing reason is not malformed here; it ends as
        // refused credentials.
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(response->GetCStr(), "reason", &reason)) {
            QvLogPrintf(
                "ERROR QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken (processId=%u) - "
                "failure without a reason, so bailing out as bad username/password",
                pid);
            return kQvRestoreListRefused;
        }
        // The one reason that does not mean refused credentials: the sign-in is not blamed, and
        // the account is reported as having no restore.
        if (reason.EqualsNoCase("fail_to_read_restorexml")) {
            QvLogPrintf(
                "QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken (processId=%u) - "
                "reason=%s, so no restore",
                pid, reason.GetCStr());
            return kQvRestoreListNoRestore;
        }
        QvLogPrintf(
            "ERROR QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken (processId=%u) - "
            "reason=%s, so bailing out as bad username/password",
            pid, reason.GetCStr());
        return kQvRestoreListRefused;
    }

    QvStringVector restores;
    // Searches the whole reply, not the response element, because the restore elements stand
    // beside it.
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&reply, "restore", &restores);
    if (restores.GetCount() < 1) {
        QvLogPrintf(
            "QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken (processId=%u) - no restore "
            "element",
            pid);
        return kQvRestoreListNoRestore;
    }
    // Points into restores, so that vector must stay unchanged until the checks after the loop are
    // done.
    const QvString* newest = nullptr;
    int64_t newestDate = 0;
    for (int32_t i = 0; i < restores.GetCount(); ++i) {
        const QvString* element = restores.GetAt(i);
        // Skipped before the state is read, so a left-out restore with missing attributes cannot
        // spoil the whole list.
        if (AttributeIsTrue(element, "mobile") || AttributeIsTrue(element, "is_save_to_r7"))
            continue;
        QvString state;
        // One element without a state ends the whole call as malformed; names added by earlier
        // elements stay in the lists.
        if (!RestoreAttribute(element, "state", &state))
            return kQvRestoreListMalformed;
        QvString name;
        QvString date;
        // Read before the name, because the date can stand in for it and later decides which
        // restore is the newest.
        const bool hasDate = QvFile::GetUniqueStrAttrFromXmlSnippet(element->GetCStr(), "date",
                                                                    &date);
        // Only an absent attribute falls back to the date. One that is present but empty keeps the
        // empty name, which a preparing entry shows as an unknown start date.
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element->GetCStr(), "display_filename",
                                                    &name)) {
            if (!hasDate) {
                QvLogPrintf(
                    "ERROR QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken (processId=%u) - "
                    "neither display_filename nor date in restore element: %s",
                    pid, element->GetCStr());
                return kQvRestoreListMalformed;
            }
            name.Set(&date);
        }
        // Done once here, so all names that are listed have gone through it: ann's.zip becomes
        // ann_s.zip.
        QvUtil::ReplaceUnsafeCharsWithUnderscore(&name);
        if (state.EqualsNoCase("available") || state.EqualsNoCase("downloaded")) {
            readyNamesRet->AddCopy(name.GetCStr());
            // The strict comparison keeps the first of two equal dates: with 2000 and 2000 the
            // earlier element stays the newest. A restore without a date is listed as ready but
            // can never be the newest.
            if (hasDate && date.ToInt64() > newestDate) {
                newest = element;
                newestDate = date.ToInt64();
            }
        } else if (state.EqualsNoCase("preparing")) {
            QvLogPrintf(
                "QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken (processId=%u) - this one "
                "zip not Available yet, putting in StillBeingPrepared vec: %s",
                pid, element->GetCStr());
            if (preparingNamesRet != nullptr)
                AddPreparingEntry(name, preparingNamesRet);
        } else {
            // An unfamiliar state is only logged: the restore enters neither list and the loop
            // goes on.
            QvLogPrintf(
                "QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken (processId=%u) - this one "
                "zip in unknown_state: %s",
                pid, element->GetCStr());
        }
    }
    // A date of 10 is refused and 11 is accepted. The ready names already collected remain in the
    // output although the result says there is no restore.
    if (newest == nullptr || newestDate <= kSmallestNewestDate) {
        QvLogPrintf(
            "QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken (processId=%u) - no valid "
            "restores in: xxx",
            pid);
        return kQvRestoreListNoRestore;
    }

    QvString value;
    // The values themselves are not returned. The loop only makes sure that the reply handed to
    // the caller has these attributes on its newest restore.
    for (const char* name : {"rid", "hguid", "serverhost", "zipsize"}) {
        if (!RestoreAttribute(newest, name, &value))
            return kQvRestoreListMalformed;
        // A host needs at least two characters: "d" is refused, "dc7" passes.
        if (std::strcmp(name, "serverhost") == 0 && value.GetLength() <= 1) {
            QvLogPrintf(
                "ERROR QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken (processId=%u) - "
                "serverhost too short in restore element: %s",
                pid, newest->GetCStr());
            return kQvRestoreListMalformed;
        }
    }
    QvString newestName;
    // Stricter than the loop, where the date could replace the name: a newest restore known only
    // by date 1000 ends as malformed, although "1000" is already among the ready names.
    if (!RestoreAttribute(newest, "display_filename", &newestName))
        return kQvRestoreListMalformed;
    // The same replacement as in the loop, so the newest name matches its entry in readyNamesRet.
    QvUtil::ReplaceUnsafeCharsWithUnderscore(&newestName);

    // Reached only after the last check, which is what keeps these two outputs empty on failure.
    newestNameRet->Set(&newestName);
    *replyRet = std::move(reply);
    QvLogPrintf(
        "QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken SUCCESS, returning with "
        "information for emailAddr=%s",
        hexEmail != nullptr ? hexEmail : "");
    return kQvRestoreListSuccess;
}

bool QvHttp::DoHttpPostRestoreZipDownload(const char* clusterAuthorityUrl, const char* hexEmail,
                                          const char* hexPassword, const char* accountAuthToken,
                                          int timeoutMillis, const char* restoreId,
                                          const char* firstByteIndex, const char* numBytes,
                                          const char* hguid, bool* timedOutRet,
                                          QvString* response) {
    // Without a pause there is no progress callback, and a partial-file error is a failure even if
    // all announced bytes arrived.
    return PostRestoreZipDownload(clusterAuthorityUrl, hexEmail, hexPassword, accountAuthToken,
                                  timeoutMillis, restoreId, firstByteIndex, numBytes, hguid,
                                  timedOutRet, response, nullptr);
}

bool QvHttp::DoHttpPostRestoreZipDownload(
    const char* clusterAuthorityUrl, const char* hexEmail, const char* hexPassword,
    const char* accountAuthToken, int timeoutMillis, const char* restoreId,
    const char* firstByteIndex, const char* numBytes, const char* hguid, bool* timedOutRet,
    bool* pausedRet, QvRestoreDownloadProgress progress, void* progressData, QvString* response) {
    if (pausedRet == nullptr)
        return false;
    *pausedRet = false;
    // Lives on this stack frame, which is long enough: the transfer that points to it is destroyed
    // before PostRestoreZipDownload returns.
    RangedDownloadPause pause;
    pause.progress = progress;
    pause.progressData = progressData;
    const bool answered = PostRestoreZipDownload(clusterAuthorityUrl, hexEmail, hexPassword,
                                                 accountAuthToken, timeoutMillis, restoreId,
                                                 firstByteIndex, numBytes, hguid, timedOutRet,
                                                 response, &pause);
    *pausedRet = pause.check.aborted;
    return answered;
}
