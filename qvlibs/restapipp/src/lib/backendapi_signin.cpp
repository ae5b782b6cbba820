// BackendApi: sign-in, the account's computers and the dispatcher of queued
// requests.
#include <memory>
#include <mutex>

#include "api/base/api/apiresultcodes.h"
#include "api/r5/api/apir5calls.h"
#include "api/r5/response/responseapilistr5computers.h"
#include "api/r5/response/responseapiuserr5buildfiletree.h"
#include "api/r7/api/apir7calls.h"
#include "api/r7/response/responseapir7.h"
#include "lib/apicontext.h"
#include "lib/appinfo.h"
#include "lib/backendapi.h"
#include "lib/backendapi_internal.h"
#include "restore_processor/restoreprocessormaps.h"
#include "utils/apppaths.h"
#include "utils/signinhelper.h"
#include "utils/stringutils.h"
#include "utils/traceutils.h"

namespace restapipp {

using namespace backendapi;

namespace {

// Bounds in seconds for the timeout a caller may ask for when creating a session: 4000 is cut to
// 1800, and a negative value other than -1 becomes 180.
constexpr int32_t kLowestCreateSessionTimeout = 180;
constexpr int32_t kHighestCreateSessionTimeout = 1800;

// The upload engine's program, which serves the single-sign-on answer.
const std::string& EnginePath() {
    // The path is built at the first call and kept until the program ends, so the returned
    // reference stays valid. Initialisation of a local static is thread-safe in C++. The program
    // name is appended directly, so the install folder has to end with a separator.
    static const std::string path = [] {
        std::string folder = StringUtils::WideToUtf8(AppPaths::Instance().GetInstallFolder());
        std::string engine = folder + "qvuplink";
        if (AppInfo::GetInstance().platformKind == kPlatformWindows) {
            engine += ".exe";
        }
        return engine;
    }();
    return path;
}

// After a signed-in present-credentials call: the session holds the
// account's token and environment, and active restores of the account
// that wait without a session (their server forgot theirs) take the new
// one and go on.
void AdoptSignedInSession(BackendSession& session) {
    std::string accountId;
    std::string token;
    session.UpdateState([&](BackendSessionState& state) {
        // A reply without a token leaves the session's token as it is. The account and the token
        // are copied out because they are needed after the update.
        if (!state.credentialsResponse.authToken.empty()) {
            state.authToken = state.credentialsResponse.authToken;
        }
        accountId = state.credentialsResponse.accountProfile.accountId;
        token = state.authToken;
    });
    session.SetSignedIn(accountId, token);
    session.UpdateEnvironmentFromCredentials();
    // FindInstance can return null, in which case there are no restores to renew and the session
    // update above is all there is to do.
    RestoreProcessorMaps* maps = RestoreProcessorMaps::FindInstance();
    if (maps == nullptr) {
        return;
    }
    // Held for the whole loop, so no restore is added or removed while the map is being walked.
    std::lock_guard<std::recursive_mutex> lock(maps->active.mutex);
    for (auto& [key, restore] : maps->active.restores) {
        RestoreProcessorSessionInfo& stored = restore->sessionInfo;
        // The account is compared first, so a restore of another account is not offered this
        // token. When Adopt returns false, the restore is neither marked nor saved.
        if (stored.accountId == accountId && stored.token.Adopt(token)) {
            // The exchange marks the session as known and returns the former state in one step.
            // The message is thus logged just for restores that were waiting, while the save below
            // also covers those that were still running and took the new token.
            if (restore->sessionRenewal.exchange(kSessionKnown) == kSessionWaitingForSignIn) {
                WriteLogRecord(restore->logWriterIndex.load(), kSeverityInfo,
                               "the account signed in again: the restore goes on");
            }
            restore->SaveRestoreInfo();
        }
    }
}

}  // namespace

// Stands in for the network call when a request has its test option set: the response is left as
// it came, and the result is 0.
int32_t BackendApi::TestParseResponse(int32_t /*apiId*/, ResponseApiBase* /*response*/) {
    WriteLogRecord(0, kSeverityDebug, "entered");
    WriteLogRecord(0, kSeverityDebug, "exited, return code: 0");
    return 0;
}

// First step of the sign-in: sends the identity and stores the reply in the session.
// RequestR7PresentCredentials then takes the token from there. A challenge code is a normal
// outcome here, as it names the credential to present next.
int32_t BackendApi::RequestR7CreateSession(const RequestOptions* options, const char* identity,
                                           ResponseApiR7CreateSession* response) {
    ApiContext::WaitUntilInitialized();
    const int64_t index = LogIndexOf(response);
    Entered(index);
    if (options != nullptr && options->test) {
        return Exit(index, TestParseResponse(kApiR7CreateSession, response));
    }
    if (options == nullptr || Missing(identity)) {
        return Exit(index, kResultFailedInit);
    }
    ApiContext& context = ApiContext::GetInstance(false);
    BackendSession& session = context.session;
    // The call statistics start again with each new sign-in.
    context.callStats.Clear();
    // The reply is read into a record of this call's own and then stored:
    // other threads copy the session's while the call runs.
    session.UpdateState([](BackendSessionState& state) { state.createSessionResponse.Clear(); });
    ResponseApiR7CreateSession reply;
    ApiR7CreateSession call(&reply);
    // A timeout of -1 keeps the one the call was constructed with. Other values are brought within
    // the bounds above.
    if (options->timeoutSeconds != -1) {
        call.timeoutSeconds = options->timeoutSeconds < 0 ? kLowestCreateSessionTimeout
                              : options->timeoutSeconds > kHighestCreateSessionTimeout
                                  ? kHighestCreateSessionTimeout
                                  : options->timeoutSeconds;
    }
    call.accountEmail = identity;
    call.logCallTime = options->logCallTime;
    call.logWriterIndex = index;
    const int32_t code = call.Execute();
    // A challenge counts as an answer just as 0 does. The test relies on the challenge codes lying
    // next to each other, with the basic password first and TOTP last.
    const bool answered =
        code == 0 || (code >= kResultChallengeBasicPassword && code <= kResultChallengeTotp);
    session.UpdateState([&](BackendSessionState& state) {
        // The reply is stored after a failure too, while the email address and the token are taken
        // from an answered call alone.
        state.createSessionResponse = reply;
        if (answered) {
            state.emailAddress = identity;
            // A session that already has a token keeps it together with its URL. Replacing them
            // here would take the session away from requests that are using it.
            if (state.authToken.empty()) {
                state.apiUrl = state.createSessionResponse.url;
                state.authToken = state.createSessionResponse.authToken;
            }
            // Evaluated after the token has been taken over above, so the tag is null just when
            // the session still has no token.
            state.createSessionResponse.callerTag =
                state.authToken.empty() ? nullptr : session.sessionPointer;
        }
        // Copied from the session's record and not from the reply, so that the caller also gets
        // the tag set above.
        if (response != nullptr) {
            *response = state.createSessionResponse;
        }
    });
    return Exit(index, code);
}

// Presents one credential, or asks for a code to be sent again. The result of a completed sign-in
// is kResultSignedIn and not 0. With OAuth and no code yet, the browser sign-in is run first, and
// it comes back into this method with haveCode set.
int32_t BackendApi::RequestR7PresentCredentials(const RequestOptions* options,
                                                const void* callerTag, const char* credential,
                                                int32_t credentialsType, bool haveCode,
                                                const char* url, int32_t infoRequested,
                                                bool resendCode,
                                                ResponseApiR7PresentCredentials* response) {
    ApiContext::WaitUntilInitialized();
    const int64_t index = LogIndexOf(response);
    Entered(index);
    if (options != nullptr && options->test) {
        return Exit(index, TestParseResponse(kApiR7PresentCredentials, response));
    }
    if (options == nullptr) {
        return Exit(index, kResultFailedInit);
    }
    ApiContext& context = ApiContext::GetInstance(false);
    BackendSession& session = context.session;
    if (credentialsType == kCredentialsOauth && !haveCode) {
        // The browser's code comes back into a second call of this one,
        // which stores the reply in the session.
        SignInHelper helper(options);
        ResponseApiR7PresentCredentials reply;
        const int32_t code = helper.FinishSignInViaSso(
            EnginePath(), callerTag, url != nullptr ? url : "", infoRequested, &reply);
        // The second call has stored a reply with its own caller tag. The tag of this outer call
        // replaces it before the session is copied to the caller.
        session.UpdateState(
            [&](BackendSessionState& state) { state.credentialsResponse.callerTag = callerTag; });
        if (code == kResultSignedIn) {
            AdoptSignedInSession(session);
            // The caller's response is taken from the session, where the second call put the
            // reply, and is filled after a completed sign-in. In the other cases it is left as it
            // was.
            if (response != nullptr) {
                *response = session.CopyState().credentialsResponse;
            }
        }
        WriteLogRecord(index, kSeverityDebug, "exited, return code: " + std::to_string(code));
        return code;
    }
    // A request to send the code again needs no credential, and the call then gets an empty value.
    if (!resendCode && Missing(credential)) {
        return Exit(index, kResultFailedInit);
    }
    // The reply is read into a record of this call's own and then stored:
    // other threads copy the session's while the call runs.
    std::string token;
    // The token is read before the old reply is cleared, or it would be lost. The latest
    // credentials reply goes first: after a password that is followed by a TOTP challenge, the
    // code is sent with the token from the password's reply. The first credential uses the token
    // from the session's creation.
    session.UpdateState([&](BackendSessionState& state) {
        token = !state.credentialsResponse.authToken.empty() ? state.credentialsResponse.authToken
                                                             : state.createSessionResponse.authToken;
        state.credentialsResponse.Clear();
        state.credentialsResponse.callerTag = callerTag;
    });
    ResponseApiR7PresentCredentials reply;
    ApiR7PresentCredentials call(&reply);
    call.authToken = token;
    call.credentialValue = credential != nullptr ? credential : "";
    call.credentialsType = credentialsType;
    call.infoRequested = infoRequested;
    call.resendCode = resendCode;
    // The redirect address belongs to the OAuth exchange, so a URL passed with another kind of
    // credential is not used.
    if (credentialsType == kCredentialsOauth && url != nullptr) {
        call.redirectUri = url;
    }
    call.logCallTime = options->logCallTime;
    call.logWriterIndex = index;
    reply.callerTag = callerTag;
    const int32_t code = call.Execute();
    // Set again after Execute, which fills this record, so the stored reply carries the tag
    // whatever the call did to it.
    reply.callerTag = callerTag;
    // A call that brought no token (refused here, or no reply) leaves the
    // sign-in where it was: the next attempt goes with the token in use.
    if (reply.authToken.empty()) {
        reply.authToken = token;
    }
    // Has to come before AdoptSignedInSession, which reads the token and the account from the
    // stored credentials reply.
    session.UpdateState([&](BackendSessionState& state) { state.credentialsResponse = reply; });
    if (code == kResultSignedIn) {
        AdoptSignedInSession(session);
    }
    if (response != nullptr) {
        *response = reply;
    }
    return Exit(index, code);
}

// Builds the request record from the options and passes it to the overload below. The options are
// checked before the record is allocated, so the early return has nothing to free.
int32_t BackendApi::RequestR5ListComputers(const RequestOptions* options,
                                           ResponseApiListR5Computers* response) {
    const int64_t index = LogIndexOf(response);
    Entered(index);
    if (options != nullptr && options->test) {
        return Exit(index, TestParseResponse(kApiListR5Computers, response));
    }
    if (options == nullptr) {
        return Exit(index, kResultFailedInit);
    }
    auto* params = new RequestParamsBase();
    params->apiId = kApiListR5Computers;
    params->executionMode = options->executionMode;
    params->logWriterIndex = index;
    params->logCallTime = options->logCallTime;
    return Exit(index, RequestR5ListComputers(options, params, response));
}

// Takes over the record unless notOwnedByCall is set, in which case it is merely lent and the
// caller goes on using it. An asynchronous request returns the result of queueing it, not that of
// the listing.
int32_t BackendApi::RequestR5ListComputers(const RequestOptions* options,
                                           RequestParamsBase* params,
                                           ResponseApiListR5Computers* response) {
    // Comes before the null checks, so that an early return also leaves the record to the guard
    // and not to the caller.
    RecordOwnership<RequestParamsBase> owned(params);
    ApiContext::WaitUntilInitialized();
    ApiContext& context = ApiContext::GetInstance(false);
    if (params == nullptr || options == nullptr) {
        return kResultFailedInit;
    }
    // The queue becomes the owner of the record. The response is filled later, so it has to stay
    // valid beyond this return.
    if (params->executionMode == kExecutionAsynchronous) {
        return context.asyncProcessor.PostRequest(
            std::unique_ptr<RequestParamsBase>(owned.Release()), response);
    }
    // The guard lets go of an owned record, which then belongs to the call. A lent one is passed
    // without a change of owner.
    RequestParamsBase* record = params->notOwnedByCall ? params : owned.Release();
    ApiListR5Computers call(record, response);
    call.logWriterIndex = record->logWriterIndex;
    call.InitFromRequest(record, &context.session);
    // The call lives on the stack, and its code and error text are read below, so a detached run
    // is turned into one that waits.
    if (call.executionMode == kExecutionMultiDetached) {
        call.executionMode = kExecutionMultiWaiting;
    }
    const int32_t code = call.Execute();
    if (code != 0) {
        WriteLogRecord(call.logWriterIndex, kSeverityError,
                       "ApiListR5Computers::Execute " + call.error.description);
    }
    return code;
}

// Runs a request record by its API id and returns the result of the method chosen. The code starts
// as kResultFailedInit, so a record whose type does not fit its id, or an unknown id, ends with
// that code.
int32_t BackendApi::Request(const RequestOptions* options, RequestParamsBase* params,
                            void* data) {
    // Copied now, because the record may have been freed by the method it was passed to when the
    // exit is logged.
    const int64_t index = params != nullptr ? params->logWriterIndex : 0;
    Entered(index);
    if (params == nullptr) {
        return Exit(index, kResultFailedInit);
    }
    // The pointer has to have been made from a ResponseApiBase*, since a cast from void* cannot
    // adjust it. The dynamic casts below then check which response it is.
    auto* response = static_cast<ResponseApiBase*>(data);
    auto* tree = dynamic_cast<RequestParamsR5BuildFileTree*>(params);
    int32_t code = kResultFailedInit;
    switch (params->apiId) {
        case kApiListR5Computers: {
            auto* list = dynamic_cast<ResponseApiListR5Computers*>(response);
            // A null response is allowed and passed on as null. A response of another type also
            // gives a null list, but is refused here.
            if (response == nullptr || list != nullptr) {
                code = RequestR5ListComputers(options, params, list);
            }
            break;
        }
        case kApiUserR5LoadTree: {
            if (tree == nullptr) {
                break;
            }
            // Without a response from the caller the load writes into this local one, which serves
            // requests made just to fill the tree, such as the follow-up below.
            ResponseApiUserR5BuildFileTree_LoadTree local;
            auto* reply = response == nullptr
                              ? &local
                              : dynamic_cast<ResponseApiUserR5BuildFileTree_LoadTree*>(response);
            code = RequestR5UserFileTreeLoadTree(options, tree, reply);
            // The record is read again after the load, so it must still be alive here. If another
            // folder is waiting, one id is popped and a load for it is queued. The copy keeps
            // continueLoading, so its own pass through this method queues the next, until no id is
            // left.
            if (tree->continueLoading) {
                ApiContext& context = ApiContext::GetInstance(false);
                std::shared_ptr<R5TreeFileSystemObjectContainer> folders =
                    context.folderContainers.GetContainer(tree->hguid, false);
                const std::string next = folders != nullptr ? folders->PopNextFolderId() : "";
                if (!next.empty()) {
                    auto* copy = new RequestParamsR5BuildFileTree(*tree);
                    // Queued and not run in place, so a long list of folders does not nest one
                    // load inside another.
                    copy->executionMode = kExecutionAsynchronous;
                    copy->objectId = next;
                    copy->reloadOrChecked = false;
                    // The copy has no other owner, so it is handed over even if the original was
                    // lent. It also starts unanswered, whatever the original's state.
                    copy->notOwnedByCall = false;
                    copy->answered = false;
                    // The result of queueing is not taken into the code, which stays that of the
                    // load asked for.
                    RequestR5UserFileTreeLoadTree(options, copy, nullptr);
                }
            }
            break;
        }
        case kApiUserR5FoldersAndFiles:
            if (tree != nullptr) {
                code = RequestR5UserFileTreeFoldersAndFiles(
                    options, tree,
                    dynamic_cast<ResponseApiUserR5BuildFileTree_FoldersAndFiles*>(response));
            }
            break;
        case kApiUserR5MobileSearchFiles:
            if (tree != nullptr) {
                code = RequestR5UserFileTreeSearchFiles(
                    options, tree, dynamic_cast<ResponseApiUserR5BuildFileTree_SearchFiles*>(response));
            }
            break;
        // These three ids share one method, which gets the whole record and can tell them apart by
        // its apiId.
        case kApiUserR5UpdateFile:
        case kApiUserR5UpdateFolder:
        case kApiUserR5SelectAllFiles:
            if (tree != nullptr) {
                code = RequestR5UserFileTreeUpdateFileSystemObject(
                    options, tree,
                    dynamic_cast<ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects*>(response));
            }
            break;
        case kApiLoadR5TreeFromLocalCache: {
            auto* replay = dynamic_cast<RequestParamsLoadR5TreeFromLocalCache*>(params);
            if (replay != nullptr) {
                // The replay reports success as a bool, which is turned into the result codes used
                // here: true gives 0.
                code = LoadR5TreeFromLocalCache(*replay) ? 0 : kResultFailedInit;
            }
            break;
        }
        default:
            WriteLogRecord(index, kSeverityWarning,
                           "unhandled " + TraceUtils::GetApiDisplayName(params->apiId));
            break;
    }
    return Exit(index, code);
}

}  // namespace restapipp
