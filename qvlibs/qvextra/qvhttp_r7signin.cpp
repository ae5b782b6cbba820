// QvHttp: signing in to the cloud storage API: sign-in sessions, presented
// credentials, and the account authorization of the bucket tools.
#include <curl/curl.h>

#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvdcservices.h"
#include "qvdeployment.h"
#include "qvhttp.h"
#include "qvhttpjson.h"
#include "qvhttp_r7api.h"
#include "qvhttptransfer.h"

namespace {

// Three minutes, used for opening a session and for presenting a credential. Callers of those two
// cannot change it, while R7_authorize_account takes its time-out as a parameter.
constexpr int kSignInTimeoutMillis = 180000;
// Shorter answers hold nothing worth reading.
constexpr int kShortestUsefulAnswer = 6;

}  // namespace

// Maps the service's name for a challenge to a QvAuthType_ value. Blanks around the name and its
// case don't matter, so " TOTP " gives QvAuthType_SecondFactor_Totp. An empty or unlisted name
// gives QvAuthType_Unknown, which the sign-in calls hand on as "no challenge to answer".
int QvHttpR7CredentialTypeOf(QvString challengeType) {
    challengeType.Trim();
    // The same four names go out as credentialsType in PresentCredentials, so a new kind needs a
    // row here and a case in the switch there.
    static const struct {
        const char* name;
        int type;
    } kTypes[] = {{"password", QvAuthType_Password},
                  {"sms", QvAuthType_SecondFactor_Sms},
                  {"totp", QvAuthType_SecondFactor_Totp},
                  {"oauth", QvAuthType_SSO}};
    for (const auto& t : kTypes) {
        if (challengeType.EqualsNoCase(t.name))
            return t.type;
    }
    return QvAuthType_Unknown;
}

namespace {

// Logs a null argument: the call's message head and the argument's name.
bool MissingArgument(const char* head, const char* name) {
    QvLogPrintf("%s%s", head, name);
    // False whatever the input, so that a caller can log and refuse in a single return statement.
    return false;
}

// Reads one value of an answer; a missing one is logged with the message
// and the answer (secrets masked).
bool ReadAnswerValue(const QvString* answer, const char* key, QvString* value,
                     const char* missingMessage) {
    // A miss is logged but does not stop the sign-in: the callers in this code ignore the result
    // and go on with what the value holds. Outputs therefore have to be cleared before the request
    // is sent.
    if (QvFile::GetUniqueStrAttrFromJsonSnippet(answer, key, value))
        return true;
    QvLogPrintf("%s%s", missingMessage, QvHttpJsonForLog(answer).c_str());
    return false;
}

// Posts the body to the API address + "/" + path, without authorization.
bool PostSignIn(const QvString* apiUrl, const char* path, const char* call,
                const QvHttpJson& fields, QvString* jsonReply) {
    QvString body;
    // When the body can't be written, the reply stays as empty as the caller made it. The caller's
    // length check then ends the call with this false.
    if (!QvHttpWriteJsonBody(fields, &body)) {
        QvLogPrintf("ERROR %s - a value of the request is not UTF-8, nothing sent", call);
        return false;
    }
    // The address is used without a null check, so callers must have refused a null one before
    // they get here.
    const QvString url = QvHttpUrlWithPath(apiUrl->GetCStr(), path);
    return QvHttp::R7_MakeNetworkApiCall(&url, &body, jsonReply, kSignInTimeoutMillis, nullptr);
}

// What the two forms of presenting a credential differ in.
struct PresentCall {
    // Has to begin with the eight characters "QvHttp::", because PresentCredentials cuts off
    // exactly that many to build the odd spelling for its log lines.
    const char* name;             // "QvHttp::R7_present_credentials" or "..._new"
    const char* nullHead;         // the head of the null-argument messages
    const QvString* redirectUri;  // null: "none"
    // This and the two pointers after it are tested one by one, so a caller of the newer form may
    // leave out those it does not need.
    int* nextCredentialType;      // the newer form's outputs (null in the older)
    QvString* apiUrlToUseNext;
    bool* passwordCompromised;
    // Only the sms case reads this. The newer form's initializer stops one member short and so
    // leaves it false.
    bool resendCode = false;      // a text message: ask for a new code instead of presenting one
};

// Clears the outputs, builds the credential for its type, posts it and picks the answer apart
// value by value. The result tells whether the exchange worked, not whether the user is signed in:
// a wrong password can return true with *isAuthenticated false. The inputs must not be the same
// objects as the outputs, since these are cleared before authToken, code and apiUrl are read.
bool PresentCredentials(const PresentCall& call, const QvString* apiUrl, const QvString* authToken,
                        const QvString* code, int credentialType, bool* isAuthenticated,
                        QvString* newAuthToken, QvString* jsonReply) {
    // The outputs are checked and reset one after another, so a refusal over a later argument
    // still leaves the earlier outputs empty or false.
    if (jsonReply == nullptr)
        return MissingArgument(call.nullHead, "jsonContentsRet");
    jsonReply->Clear();
    if (isAuthenticated == nullptr)
        return MissingArgument(call.nullHead, "isAuthenticatedRet");
    *isAuthenticated = false;
    if (newAuthToken == nullptr)
        return MissingArgument(call.nullHead, "authTokenRet");
    newAuthToken->Clear();
    if (authToken == nullptr)
        return MissingArgument(call.nullHead, "authTokenIn");
    if (code == nullptr)
        return MissingArgument(call.nullHead, "codeInSuchAsSecondFactorIn");
    if (apiUrl == nullptr)
        return MissingArgument(call.nullHead, "urlIn");
    // The optional outputs are reset once all required arguments have passed. After a refusal over
    // a null argument they keep their old values.
    if (call.nextCredentialType != nullptr)
        *call.nextCredentialType = QvAuthType_Unknown;
    if (call.apiUrlToUseNext != nullptr)
        call.apiUrlToUseNext->Clear();
    if (call.passwordCompromised != nullptr)
        *call.passwordCompromised = false;

    QvHttpJson credentials;
    switch (credentialType) {
        case QvAuthType_Password:
            credentials = {{"credentialsType", "password"}, {"password", QvHttpJsonText(code)}};
            break;
        case QvAuthType_SecondFactor_Sms:
            // A request for a new code leaves the code itself out, but the caller must still pass
            // a non-null one to get past the checks above.
            credentials = call.resendCode
                              ? QvHttpJson{{"credentialsType", "sms"}, {"resendCode", true}}
                              : QvHttpJson{{"credentialsType", "sms"}, {"code", QvHttpJsonText(code)}};
            break;
        case QvAuthType_SecondFactor_Totp:
            credentials = {{"credentialsType", "totp"}, {"code", QvHttpJsonText(code)}};
            break;
        // The redirect address is sent along with the code. The newer form has no parameter for it
        // and so sends "none".
        case QvAuthType_SSO:
            credentials = {
                {"credentialsType", "oauth"},
                {"configurationType", "client"},
                {"redirectUri", call.redirectUri != nullptr ? QvHttpJsonText(call.redirectUri)
                                                            : QvHttpJson("none")},
                {"code", QvHttpJsonText(code)}};
            break;
        // A caller that passes on QvAuthType_Unknown from R7_create_session ends up here, before
        // anything has been sent.
        default:
            QvLogPrintf("ERROR %s - unknown credential type %d", call.name, credentialType);
            return false;
    }
    QvHttpJson fields;
    fields["credentials"] = credentials;
    // Single sign-on asks for the "oauth" information on top of the profile. The value is a JSON
    // array even when it has one entry.
    fields["infoRequested"] = credentialType == QvAuthType_SSO
                                  ? QvHttpJson::array({"accountProfile", "oauth"})
                                  : QvHttpJson::array({"accountProfile"});
    fields["authToken"] = QvHttpJsonText(authToken);
    const bool posted =
        PostSignIn(apiUrl, kQvR7PresentCredentialsPath, call.name, fields, jsonReply);
    // The outputs keep their cleared values here: not authenticated, no token, no next challenge.
    if (jsonReply->GetLength() < kShortestUsefulAnswer)
        return posted;

    // A long enough answer is read even if the post reported failure, so that an error body still
    // gets into the outputs and the log.
    const std::string gotJson = std::string(call.name) + " got json back, but ";
    QvString apiUrlNext;
    // Read into a local because the older form has no output for it; a missing address is logged
    // for both forms.
    ReadAnswerValue(jsonReply, "apiUrl", &apiUrlNext,
                    ("ERROR: " + gotJson + "could not parse apiUrl from json=").c_str());
    if (call.apiUrlToUseNext != nullptr)
        *call.apiUrlToUseNext = apiUrlNext;
    ReadAnswerValue(jsonReply, "authToken", newAuthToken,
                    ("ERROR: " + gotJson + "could not parse authToken from json=").c_str());

    // These lines have always spelled the name with four colons, and log
    // searches look for them so.
    const std::string oddName = "QvHttp::::" + std::string(call.name).substr(8);
    QvString problemType;
    QvString reason;
    // Looked up without ReadAnswerValue, since an answer without a problem is the normal case and
    // should not leave an error in the log.
    const bool hasProblem =
        QvFile::GetUniqueStrAttrFromJsonSnippet(jsonReply, "credentialProblemType", &problemType);
    // Both values have to match: problem type "password" with reason "compromised" sets the flag,
    // while the same type with reason "invalid" is just a wrong password.
    if (call.passwordCompromised != nullptr) {
        QvFile::GetUniqueStrAttrFromJsonSnippet(jsonReply, "reason", &reason);
        problemType.Trim();
        reason.Trim();
        *call.passwordCompromised =
            problemType.EqualsNoCase("password") && reason.EqualsNoCase("compromised");
    }
    if (call.nextCredentialType != nullptr) {
        QvString challengeType;
        ReadAnswerValue(jsonReply, "challengeType", &challengeType,
                        (std::string(call.name) +
                         " got json back, but did not find challengeType C (which means no "
                         "challenge) inside json=")
                            .c_str());
        *call.nextCredentialType = QvHttpR7CredentialTypeOf(challengeType);
    }
    QvString authenticated;
    ReadAnswerValue(jsonReply, "isAuthenticated", &authenticated,
                    ("ERROR: " + oddName +
                     " got json back, but could not parse isAuthenticated "
                     "from json=")
                        .c_str());
    // The value is judged as text by its first letter, so "true" and "True" both count, and
    // "false" or an empty text does not.
    authenticated.Trim();
    *isAuthenticated = authenticated.StartsWithNoCase("t");
    // A password that was accepted but needs a second factor also arrives as not authenticated.
    // Without a credentialProblemType it is no error and is not logged as one.
    if (!*isAuthenticated && hasProblem) {
        if (!QvFile::GetUniqueStrAttrFromJsonSnippet(jsonReply, "reason", &reason))
            reason.Set("CouldNotFindReason9876");
        // The full answer may contain a token, so it has to go through QvHttpJsonForLog before it
        // is printed.
        QvLogPrintf(
            "ERROR: %s got json back, but not Authenticated, and credentialProblemType=%s"
            ", reason=%s, fullJson = %s",
            oddName.c_str(), problemType.GetCStr(), reason.GetCStr(),
            QvHttpJsonForLog(jsonReply).c_str());
    }
    return posted;
}

}  // namespace

// First step of a sign-in: tells the service who wants in and gets back the address and token for
// the next call, and the kind of credential to present. With a password account *authType becomes
// QvAuthType_Password, and the caller goes on to one of the R7_present_credentials forms. ssoUrl
// may be null.
bool QvHttp::R7_create_session(const QvString* apiUrl, const QvString* email,
                               QvString* apiUrlToUseNext, QvString* authTokenToUseNext,
                               int* authType, QvString* ssoUrl, QvString* jsonReply) {
    const char* head = "ERROR QvHttp::R7_create_session - called with NULL ptr for ";
    // Here the four required outputs are all checked before the first is cleared, so a refusal
    // over one of them changes none.
    if (jsonReply == nullptr)
        return MissingArgument(head, "jsonContentsRet");
    if (apiUrlToUseNext == nullptr)
        return MissingArgument(head, "apiUrlToUseNextRet");
    if (authTokenToUseNext == nullptr)
        return MissingArgument(head, "authTokenToUseNextRet");
    if (authType == nullptr)
        return MissingArgument(head, "authTypeRet");
    jsonReply->Clear();
    apiUrlToUseNext->Clear();
    authTokenToUseNext->Clear();
    *authType = QvAuthType_Unknown;
    if (ssoUrl != nullptr)
        ssoUrl->Clear();
    // Checked after the clearing, so a caller that forgot an input finds its outputs empty and the
    // type unknown.
    if (apiUrl == nullptr || email == nullptr) {
        QvLog("ERROR QvHttp::R7_create_session - called without an API address or e-mail address");
        return false;
    }

    QvHttpJson fields;
    fields["identity"] = {{"identityType", "accountEmail"}, {"email", QvHttpJsonText(email)}};
    fields["clientInfo"] = {{"deviceName", "qvclient"}, {"clientType", kQvR7ClientType}};
    const bool posted =
        PostSignIn(apiUrl, kQvR7CreateSessionPath, "QvHttp::R7_create_session", fields, jsonReply);
    if (jsonReply->GetLength() < kShortestUsefulAnswer)
        return posted;

    ReadAnswerValue(jsonReply, "apiUrl", apiUrlToUseNext,
                    "ERROR: QvHttp::R7_create_session got json back, but could not parse apiUrl "
                    "from json=");
    ReadAnswerValue(jsonReply, "authToken", authTokenToUseNext,
                    "ERROR: QvHttp::R7_create_session got json back, but could not parse "
                    "authToken from json=");
    QvString challengeType;
    ReadAnswerValue(jsonReply, "challengeType", &challengeType,
                    "QvHttp::R7_create_session got json back, but did not find challengeType C "
                    "(which means no challenge) inside json=");
    *authType = QvHttpR7CredentialTypeOf(challengeType);
    // The sign-in page is looked for only after an oauth challenge; otherwise each password
    // sign-in would log it as missing.
    if (*authType == QvAuthType_SSO) {
        QvString signInPage;
        ReadAnswerValue(jsonReply, "client", &signInPage,
                        "ERROR: QvHttp::R7_create_session got json back, but could not parse "
                        "OATH SSO URL from json=");
        signInPage.Trim();
        if (ssoUrl != nullptr)
            *ssoUrl = signInPage;
    }
    return posted;
}

// The older form: it can pass a redirect address and ask for a new text message code, but does not
// report the next challenge, the next API address or a compromised password.
bool QvHttp::R7_present_credentials(const QvString* apiUrl, const QvString* authToken,
                                    const QvString* code, int credentialType,
                                    const QvString* redirectUri, bool* isAuthenticated,
                                    QvString* newAuthToken, QvString* jsonReply, bool resendCode) {
    // The values are matched to the members by position alone. The three nulls stand for the newer
    // form's outputs and must stay between redirectUri and resendCode.
    const PresentCall call{"QvHttp::R7_present_credentials",
                           "ERROR QvHttp::R7_present_credentials - called with NULL ptr for ",
                           redirectUri,
                           nullptr,
                           nullptr,
                           nullptr,
                           resendCode};
    return PresentCredentials(call, apiUrl, authToken, code, credentialType, isAuthenticated,
                              newAuthToken, jsonReply);
}

// The newer form: its caller learns what to present next and where. After a password with "totp"
// still due, *isAuthenticated is false, *nextCredentialType is QvAuthType_SecondFactor_Totp, and
// newAuthToken is the token to send with the code.
bool QvHttp::R7_present_credentials_new(const QvString* apiUrl, const QvString* authToken,
                                        const QvString* code, int credentialType,
                                        int* nextCredentialType, bool* isAuthenticated,
                                        QvString* newAuthToken, QvString* apiUrlToUseNext,
                                        QvString* jsonReply, bool* passwordCompromised) {
    const PresentCall call{"QvHttp::R7_present_credentials_new",
                           "ERROR QvHttp::R7_present_credentials_new - called with NULL ptr for ",
                           nullptr,
                           nextCredentialType,
                           apiUrlToUseNext,
                           passwordCompromised};
    return PresentCredentials(call, apiUrl, authToken, code, credentialType, isAuthenticated,
                              newAuthToken, jsonReply);
}

// Sends the account id and key as HTTP basic authentication to the fixed public API address. True
// means that an answer came with a status its callers read, so they must still look at *httpStatus
// to tell success from refusal.
bool QvHttp::R7_authorize_account(const QvString* accountId, const QvString* applicationKey,
                                  QvString* response, int timeoutMillis, long* httpStatus) {
    // Stays -1 if no complete answer arrives, which sets a failed transfer apart from any real
    // HTTP status.
    if (httpStatus != nullptr)
        *httpStatus = -1;
    if (response == nullptr)
        return false;
    response->Clear();
    QvHttpTransfer transfer;
    if (!transfer.IsValid())
        return false;
    const QvString url = QvHttpUrlWithPath(kQvR7PublicApiUrl, kQvR7AuthorizeAccountPath);
    transfer.SetOptionBlock(url.GetCStr(),
                            QvHttpTimeout::FromMilliseconds(timeoutMillis).WithoutConnectTimeout(),
                            kQvHttpAccountUserAgent);
    CURL* handle = transfer.Handle();
    // curl_easy_setopt takes its value as a variadic argument, so the type must be exactly the
    // long this option expects.
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    // Name and password are set as separate options, so a colon in the id can't shift the border
    // between the two. libcurl keeps its own copies of both strings.
    curl_easy_setopt(handle, CURLOPT_USERNAME, accountId != nullptr ? accountId->GetCStr() : "");
    curl_easy_setopt(handle, CURLOPT_PASSWORD,
                     applicationKey != nullptr ? applicationKey->GetCStr() : "");
    if (!transfer.Perform()) {
        transfer.LogFailure("QvHttp::R7_authorize_account PARTIAL_FILE_1XG");
        return false;
    }
    // Handed over before the status is judged, so a caller that gets false for a 503 still has its
    // body and status.
    transfer.DeliverBody(response);
    const long status = transfer.ResponseCode();
    if (httpStatus != nullptr)
        *httpStatus = status;
    return status == 200 || status == 400 || status == 401 || status == 500;
}
