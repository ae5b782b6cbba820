/*
 * Signs an account in step by step and turns the answers into result codes. A caller fills a
 * call's public fields and runs Execute, which goes through the base's NetworkApiCall; the header
 * and body overrides turn those fields into the request. When creating a session or presenting a
 * credential, Execute then reads the typed response and maps its challenge to the code for the
 * credential to ask for next. The base's error record carries the outcome as well, and the log
 * lines read it, so it is set before they are written.
 */
#include "api/r7/api/apir7calls.h"

#include "api/base/api/apiresultcodes.h"
#include "api/r7/response/responseapir7.h"
#include "lib/appinfo.h"
#include "utils/jsonutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"
#include "utils/traceutils.h"

namespace restapipp {

namespace {

json::value Text(const std::string& text) {
    return json::value(text);
}

// The JSON text of a body; "\/" written back as "/" unless keepEscapes.
std::string BodyText(const json::value& body, int64_t logWriterIndex, bool keepEscapes) {
    std::string text;
    JsonUtils::JsonToString(body, text, logWriterIndex, !keepEscapes);
    return text;
}

// The wire name of a credentials type; kCredentialsNone and unknown numbers give an empty name,
// which is still sent as "credentialsType".
const char* CredentialsTypeName(int32_t type) {
    switch (type) {
        case kCredentialsPassword:
            return "password";
        case kCredentialsSms:
            return "sms";
        case kCredentialsTotp:
            return "totp";
        case kCredentialsOauth:
            return "oauth";
        default:
            return "";
    }
}

void LogFailed(ApiBase& call, int severity = kSeverityError) {
    WriteLogRecord(call.logWriterIndex, severity,
                   call.GetApiDisplayName() + " failed, error details: " + call.error.ToString() +
                       ", host: " + call.baseUrl);
}

void LogSucceeded(ApiBase& call, const std::string& tail, int severity) {
    WriteLogRecord(call.logWriterIndex, severity,
                   call.GetApiDisplayName() + " successfully completed" + tail);
}

}  // namespace

// ---- Authorize account ----------------------------------------------------------------

ApiR7AuthorizeAccount::ApiR7AuthorizeAccount(ResponseApiBase* givenResponse)
    : ApiBase(kApiR7AuthorizeAccount, "r7api/v2/r7_authorize_account", nullptr, givenResponse) {
    ComposeUrl();
}

int32_t ApiR7AuthorizeAccount::SetupHeaders() {
    // Joined here, not in the constructor, because the key id and key are filled in after
    // construction; it must come before the base call, which sets up the headers.
    credential = keyId + ":" + applicationKey;
    basicAuth = true;
    return ApiBase::SetupHeaders();
}

int32_t ApiR7AuthorizeAccount::Execute() {
    // Preset so that a call without a response object, which skips the network, still returns 106.
    SetNetworkError(kResultUnknown);
    if (response != nullptr) {
        NetworkApiCall();
    }
    return error.code;
}

std::unique_ptr<ResponseApiBase> ApiR7AuthorizeAccount::CreateResponse() {
    return std::make_unique<ResponseApiR7AuthorizeAccount>();
}

// ---- Close session ------------------------------------------------------------------------

ApiR7CloseSession::ApiR7CloseSession()
    : ApiBase(kApiR7CloseSession, "r7api/v1/r7_close_session", nullptr, nullptr) {
    ComposeUrl();
}

void ApiR7CloseSession::BuildRequestBody() {
    json::value::object_t body;
    body["authToken"] = Text(sessionTokenToClose);
    // Written with plain slashes, so a token holding "/" goes out without a backslash before it.
    requestBody = BodyText(json::value(std::move(body)), logWriterIndex, false);
}

int32_t ApiR7CloseSession::Execute() {
    return NetworkApiCall();
}

// ---- Create session ------------------------------------------------------------------------

ApiR7CreateSession::ApiR7CreateSession(ResponseApiBase* givenResponse)
    : ApiBase(kApiR7CreateSession, "r7api/v1/r7_create_session", nullptr, givenResponse) {
    ComposeUrl();
}

void ApiR7CreateSession::BuildRequestBody() {
    json::value::object_t identity;
    identity["identityType"] = Text("accountEmail");
    identity["email"] = Text(accountEmail);
    json::value::object_t clientInfo;
    clientInfo["deviceName"] = Text("restoreclient");
    // The platform name is the last part of the path-like type, and the slashes stay plain because
    // BodyText is called with keepEscapes false.
    clientInfo["clientType"] = Text("com/quorvane/backup/" + AppInfo::GetInstance().platformName);
    json::value::object_t body;
    body["identity"] = json::value(std::move(identity));
    body["clientInfo"] = json::value(std::move(clientInfo));
    requestBody = BodyText(json::value(std::move(body)), logWriterIndex, false);
}

std::unique_ptr<ResponseApiBase> ApiR7CreateSession::CreateResponse() {
    return std::make_unique<ResponseApiR7CreateSession>();
}

int32_t ApiR7CreateSession::Execute() {
    SetNetworkError(kResultUnknown);
    // The challenge can only be read from this response type, so a null response or one of another
    // type ends with 106 before any request is sent.
    auto* reply = dynamic_cast<ResponseApiR7CreateSession*>(response);
    if (reply == nullptr) {
        LogFailed(*this);
        return kResultUnknown;
    }
    const int32_t result = NetworkApiCall();
    error.code = result;
    if (result != 0) {
        LogFailed(*this);
        return result;
    }
    // Stays unknown when the reply parsed but named no known challenge, so such a reply counts as
    // a failure although the network call succeeded.
    int32_t code = kResultUnknown;
    switch (reply->challenge.challengeType) {
        case kChallengePassword:
            code = kResultChallengeBasicPassword;
            break;
        case kChallengeSms:
            code = kResultChallengeSms;
            break;
        case kChallengeTotp:
            code = kResultChallengeTotp;
            break;
        case kChallengeOauth:
            code = kResultChallengeSingleSignOn;
            break;
        default:
            break;
    }
    // The challenge code goes into the error record even though the call went well. A reply with
    // challenge "totp", for example, leaves 105 both in the record and as the return value.
    SetNetworkError(code);
    if (code == kResultUnknown) {
        LogFailed(*this);
    } else {
        LogSucceeded(*this, "", kSeverityDebug);
    }
    return code;
}

// ---- Present credentials --------------------------------------------------------------------

ApiR7PresentCredentials::ApiR7PresentCredentials(ResponseApiBase* givenResponse)
    : ApiBase(kApiR7PresentCredentials, "r7api/v1/r7_present_credentials", nullptr,
              givenResponse) {
    ComposeUrl();
    // Without a response from the caller the call makes and owns one, so the cast in Execute finds
    // the right type. A response passed in stays in use as given.
    if (response == nullptr) {
        ownedResponse = CreateResponse();
        response = ownedResponse.get();
    }
}

std::unique_ptr<ResponseApiBase> ApiR7PresentCredentials::CreateResponse() {
    return std::make_unique<ResponseApiR7PresentCredentials>();
}

void ApiR7PresentCredentials::BuildRequestBody() {
    // A resend asks for a new text message and has no code to present, so the body then carries
    // "resendCode" in place of "code" and leaves out "enableTrustedClient" and "infoRequested".
    const bool smsResend = credentialsType == kCredentialsSms && resendCode;
    json::value::object_t credentials;
    credentials["credentialsType"] = Text(CredentialsTypeName(credentialsType));
    if (smsResend) {
        credentials["resendCode"] = json::value(true);
    } else if (credentialsType >= kCredentialsSms && credentialsType <= kCredentialsOauth) {
        credentials["code"] = Text(credentialValue);
    } else {
        credentials["password"] = Text(credentialValue);
    }
    if (!smsResend && (credentialsType == kCredentialsSms || credentialsType == kCredentialsTotp)) {
        credentials["enableTrustedClient"] = json::value(false);
    }
    if (credentialsType == kCredentialsOauth) {
        credentials["configurationType"] = Text("client");
        credentials["redirectUri"] = Text(redirectUri.empty() ? "none" : redirectUri);
    }
    json::value::object_t body;
    body["credentials"] = json::value(std::move(credentials));
    body["authToken"] = Text(authToken);
    if (!smsResend) {
        json::value::array_t info;
        // Only zero or not zero counts here; the default 11 asks for the same list as 1 would.
        // With zero an empty array is still sent.
        if (infoRequested != 0) {
            for (const char* name : {"accountProfile", "legacyTreeRestore", "r7Profile", "marketing"}) {
                info.push_back(Text(name));
            }
            if (credentialsType == kCredentialsOauth) {
                info.push_back(Text("oauth"));
            }
        }
        body["infoRequested"] = json::value(std::move(info));
    }
    // Unlike the other bodies, this one keeps "\/" as the JSON writer produced it.
    requestBody = BodyText(json::value(std::move(body)), logWriterIndex, true);
}

int32_t ApiR7PresentCredentials::Execute() {
    // Refused before the request, since only the text message body has a resend form; the error
    // record is left as it was.
    if (resendCode && credentialsType != kCredentialsSms) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       "Called with resend SMS flag without SMS second-factor authentication");
        return kResultUnknownError;
    }
    auto* reply = dynamic_cast<ResponseApiR7PresentCredentials*>(response);
    if (reply == nullptr) {
        return kResultUnknownError;
    }
    int32_t result = NetworkApiCall();
    // A failure already in the error record takes precedence over the returned number; otherwise
    // the returned number is copied into the record, so both agree from here on.
    if (error.kind != kErrorNone) {
        result = error.code;
    } else {
        error.code = result;
    }
    if (result != 0) {
        if (error.kind == kErrorNone) {
            error.kind = kErrorNetwork;
        }
        // Folds HTTP statuses and other high codes into one: 401 becomes 118, in the record too,
        // while a code such as 106 is returned unchanged.
        if (result >= 120) {
            result = kResultUnknownError;
            SetNetworkError(result);
        }
        LogFailed(*this);
        return result;
    }
    // Remains the result when the reply is neither authenticated nor names a known challenge.
    int32_t code = kResultUnknownError;
    if (reply->isAuthenticated) {
        code = kResultSignedIn;
        // Kept in the response so that a reader of it can tell which credential completed the
        // sign-in.
        reply->credentialsTypeUsed = credentialsType;
    } else {
        switch (reply->challengeType) {
            case kChallengePassword:
                code = kResultStillChallengeBasicPassword;
                break;
            case kChallengeSms:
                code = kResultStillChallengeSms;
                break;
            case kChallengeTotp:
                code = kResultStillChallengeTotp;
                break;
            case kChallengeOauth:
                code = kResultStillChallengeSingleSignOn;
                break;
            default:
                break;
        }
    }
    SetNetworkError(code);
    if (code == kResultSignedIn) {
        LogSucceeded(*this, "", kSeverityDebug);
    } else if (code >= kResultStillChallengeBasicPassword && code <= kResultStillChallengeTotp) {
        LogSucceeded(*this, std::string(", ") + GetResultCodeText(code), kSeverityWarning);
    } else {
        LogFailed(*this);
    }
    return error.code;
}

}  // namespace restapipp
