/*
 * Keeps one client's sign-in state, its computers and its running tree requests consistent while
 * several threads use them. A sign-in fills the state through UpdateState and SetSignedIn, other
 * threads read copies, and CloseSession, Clear and Reset take it down again. A tracked tree
 * request is entered by R5LoadTreeAsyncCallAdded, its call by R5LoadTreeCallStarted, and
 * R5LoadTreeCallCompleted removes both. Result texts are accepted only while a request or call
 * with that hguid is listed. Tokens and key texts are overwritten with zeros before the session
 * drops or replaces them.
 */
#include "lib/backendsession.h"

#include <algorithm>

#include "api/r5/api/apir5calls.h"
#include "api/r7/api/apir7calls.h"
#include "lib/apicontext.h"
#include "utils/fileutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"
#include "utils/traceutils.h"

namespace restapipp {

namespace {

// Decides which ids take part in the duplicate check. Calls with other ids may still stand in
// activeTreeCalls, but they get no pending entry and are not reported as pending.
bool IsTrackedTreeApi(int32_t apiId) {
    return apiId == kApiUserR5LoadTree || apiId == kApiUserR5FoldersAndFiles ||
           apiId == kApiUserR5MobileSearchFiles;
}

// Overwrites a secret before its memory goes back.
void Forget(std::string& secret) {
    // The fill has to come first: after clear the string's range is empty and nothing would be
    // overwritten.
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

}  // namespace

BackendSession::BackendSession() : sessionPointer(this) {
    onlineComputers.reserve(8);
}

// The key texts and both copies of the token are overwritten here, each under its own lock and one
// lock after the other.
BackendSession::~BackendSession() {
    ClearOnlineComputers();
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        Forget(state_.authToken);
    }
    SetSignedIn("", "");
}

int32_t BackendSession::CloseSession() {
    // Working on a copy keeps the state lock free during the network call, so other threads can go
    // on reading the state.
    std::string token = AuthToken();
    if (token.empty()) {
        return 0;
    }
    ApiR7CloseSession call;
    // Without a stored API URL the call keeps the base URL it was constructed with.
    const std::string url = ApiUrl();
    if (!url.empty()) {
        call.baseUrl = url;
        call.ComposeUrl();
    }
    // The order of the test matters: the configuration is asked only once the API context has
    // started.
    call.logCallTime = ApiContext::IsInitialized() && ConfigManager::GetInstance().GetLogCallTime();
    call.authToken = token;
    call.sessionTokenToClose = token;
    Forget(token);
    const int32_t result = call.NetworkApiCall();
    // Clears whatever the server answered, so a failed close still signs out locally; the caller
    // learns of the failure from the result.
    Clear();
    return result;
}

// Takes the three locks in turn, never nested, so another thread may briefly see the state emptied
// while the signed-in account is still set. The profile, the computers, the cookie files and the
// active calls stay.
void BackendSession::Clear() {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        Forget(state_.authToken);
        state_.apiUrl.clear();
        state_.emailAddress.clear();
        state_.createSessionResponse.Clear();
        state_.credentialsResponse.Clear();
    }
    SetSignedIn("", "");
    std::lock_guard<std::recursive_mutex> lock(mutex);
    pendingTreeRequests.clear();
    // The atomic count mirrors the list's size and can be read without the mutex, so it is set
    // wherever the list changes.
    pendingTreeRequestCount = 0;
    asyncCallResults_.clear();
}

void BackendSession::SetSignedIn(const std::string& accountId, const std::string& token) {
    std::lock_guard<std::mutex> lock(signedInMutex_);
    // The old token is overwritten before the assignment, because a longer new token may make the
    // string take a new buffer and release the old one with its characters.
    Forget(signedInToken_);
    signedInAccountId_ = accountId;
    signedInToken_ = token;
}

// Both pointers must be valid. One lock covers both copies, so the account id and the token come
// from the same sign-in.
void BackendSession::CopySignedIn(std::string* accountId, std::string* token) const {
    std::lock_guard<std::mutex> lock(signedInMutex_);
    *accountId = signedInAccountId_;
    *token = signedInToken_;
}

// Use this when several fields must match: AuthToken followed by ApiUrl takes the lock twice, and
// a sign-in may fall between the two.
BackendSessionState BackendSession::CopyState() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return state_;
}

void BackendSession::UpdateState(const std::function<void(BackendSessionState&)>& change) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // The state mutex is not recursive, so a change that called AuthToken, for example, would lock
    // it a second time on the same thread. If change throws, the lock is released but the fields
    // already written stay changed.
    change(state_);
}

std::string BackendSession::AuthToken() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return state_.authToken;
}

std::string BackendSession::ApiUrl() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return state_.apiUrl;
}

std::string BackendSession::CreateSessionUrl() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return state_.createSessionResponse.url;
}

void BackendSession::Reset(bool closeSession) {
    if (closeSession) {
        // This has to precede Clear, which forgets the token that the closing request needs.
        CloseSession();
    }
    // After a CloseSession that held a token this repeats the clearing without effect; it is
    // needed when no close was asked for or no token was held.
    Clear();
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        for (const std::string& path : cookieFiles) {
            if (FileUtils::Exists(path)) {
                FileUtils::DelFile(path);
            }
        }
        cookieFiles.clear();
    }
    ClearOnlineComputers();
}

bool BackendSession::UpdateEnvironmentFromCredentials() {
    ConfigManager& config = ConfigManager::GetInstance();
    // Held to the end, so the token test, the API URL and the reply all belong to the same state.
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (state_.authToken.empty()) {
        return false;
    }
    ConfigProfile& profile = state_.profile;
    // Without an active profile the profile from earlier is kept and only its URLs are replaced
    // below.
    if (config.activeProfile != nullptr) {
        profile = *config.activeProfile;
    }
    profile.apiUrl = state_.apiUrl;
    const R7PresentCredentialsLegacyTreeRestore& tree = state_.credentialsResponse.legacyTreeRestore;
    const size_t api = tree.restoreUrl.find("/api");
    profile.furtherUrls[0] =
        api == std::string::npos ? tree.restoreUrl : tree.restoreUrl.substr(0, api);
    profile.furtherUrls[1] = tree.restoreInfoUrl;
    profile.furtherUrls[2] = tree.restoreUrl;
    profile.furtherUrls[3] = tree.treeBrowsingUrl;
    return true;
}

void BackendSession::RegisterCookieFile(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // A name already registered returns before the deletion, so a second call does not remove the
    // cookie file that this session is using.
    if (std::find(cookieFiles.begin(), cookieFiles.end(), path) != cookieFiles.end()) {
        return;
    }
    if (FileUtils::Exists(path)) {
        FileUtils::DelFile(path);
    }
    cookieFiles.push_back(path);
}

// ---- Tracking of asynchronous tree requests -----------------------------------------

bool BackendSession::R5LoadTreeAsyncCallAdded(const RequestParamsR5BuildFileTree& params) {
    if (!IsTrackedTreeApi(params.apiId)) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex);
    WriteLogRecord(params.logWriterIndex, kSeverityDebug,
                   "entered, " + TraceUtils::GetApiDisplayName(params.apiId));
    for (const auto& pending : pendingTreeRequests) {
        if (pending->apiId == params.apiId && pending->hguid == params.hguid &&
            pending->objectId == params.objectId) {
            pendingTreeRequestCount = pendingTreeRequests.size();
            WriteLogRecord(params.logWriterIndex, kSeverityDebug,
                           MakeMessage("exited, already pending, pending requests:",
                                       pendingTreeRequests.size()));
            return false;
        }
    }
    // The record's copy constructor leaves out the key text, so the tracking list never holds it.
    pendingTreeRequests.push_back(std::make_unique<RequestParamsR5BuildFileTree>(params));
    pendingTreeRequestCount = pendingTreeRequests.size();
    WriteLogRecord(params.logWriterIndex, kSeverityDebug,
                   MakeMessage("exited, pending asynchronous requests:", pendingTreeRequests.size()));
    return true;
}

bool BackendSession::R5LoadTreeAsyncCallDeleted(int32_t apiId, const std::string& hguid,
                                                const std::string& objectId,
                                                int64_t logWriterIndex) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // R5LoadTreeAsyncCallAdded refuses equal entries, so the first match is enough. When nothing
    // matches the list stays as it is and the result is still true.
    for (auto it = pendingTreeRequests.begin(); it != pendingTreeRequests.end(); ++it) {
        if ((*it)->apiId == apiId && (*it)->hguid == hguid && (*it)->objectId == objectId) {
            pendingTreeRequests.erase(it);
            break;
        }
    }
    pendingTreeRequestCount = pendingTreeRequests.size();
    WriteLogRecord(logWriterIndex, kSeverityDebug,
                   MakeMessage("pending asynchronous requests:", pendingTreeRequests.size()));
    return true;
}

void BackendSession::R5LoadTreeCallStarted(ApiUserR5BuildFileTree* call) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The pointer is not owned. It must be taken out by R5LoadTreeCallCompleted or ForgetTreeCall
    // before the call is destroyed, since the lookups below read through it.
    activeTreeCalls.push_back(call);
}

size_t BackendSession::R5LoadTreeCallCompleted(ApiUserR5BuildFileTree* call) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    WriteLogRecord(call->logWriterIndex, kSeverityDebug, "entered");
    const auto found = std::find(activeTreeCalls.begin(), activeTreeCalls.end(), call);
    if (found != activeTreeCalls.end()) {
        activeTreeCalls.erase(found);
        if (IsTrackedTreeApi(call->apiId)) {
            // Locks the mutex again on the same thread, which works only because it is recursive.
            // The pending entry goes under the same lock as the call, so no other thread sees one
            // without the other removed.
            R5LoadTreeAsyncCallDeleted(call->apiId, call->hguid, call->objectId,
                                       call->logWriterIndex);
        }
    } else {
        WriteLogRecord(call->logWriterIndex, kSeverityDebug, "the request was not found");
    }
    WriteLogRecord(call->logWriterIndex, kSeverityDebug,
                   MakeMessage("exited, active tree calls:", activeTreeCalls.size()));
    return activeTreeCalls.size();
}

bool BackendSession::SetAsyncCallResult(const std::string& key, const std::string& result) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Only the hguid is compared, so a result is accepted for whichever tracked action of that
    // computer is queued or running. Checking and storing under one lock keeps the last request
    // from vanishing in between.
    const bool pending = std::any_of(pendingTreeRequests.begin(), pendingTreeRequests.end(),
                                     [&](const auto& request) { return request->hguid == key; });
    const bool running = std::any_of(activeTreeCalls.begin(), activeTreeCalls.end(),
                                     [&](const ApiUserR5BuildFileTree* call) { return call->hguid == key; });
    if (!pending && !running) {
        return false;
    }
    if (result.empty()) {
        asyncCallResults_.erase(key);
    } else {
        asyncCallResults_[key] = result;
    }
    return true;
}

std::string BackendSession::AsyncCallResult(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = asyncCallResults_.find(key);
    return found != asyncCallResults_.end() ? found->second : "";
}

void BackendSession::ForgetTreeCall(ApiUserR5BuildFileTree* call) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Removes the pointer only. A matching pending entry stays until R5LoadTreeAsyncCallDeleted or
    // Clear removes it.
    const auto found = std::find(activeTreeCalls.begin(), activeTreeCalls.end(), call);
    if (found != activeTreeCalls.end()) {
        activeTreeCalls.erase(found);
    }
}

bool BackendSession::IsR5LoadTreeCallPending(int32_t apiId, const std::string& hguid,
                                             const std::string& objectId) {
    if (!IsTrackedTreeApi(apiId)) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex);
    pendingTreeRequestCount = pendingTreeRequests.size();
    for (const auto& pending : pendingTreeRequests) {
        if (pending->apiId == apiId && pending->hguid == hguid && pending->objectId == objectId) {
            return true;
        }
    }
    // Calls that were started without being queued have no pending entry, so the active list must
    // be searched too.
    for (const ApiUserR5BuildFileTree* call : activeTreeCalls) {
        if (call->apiId == apiId && call->objectId == objectId && call->hguid == hguid) {
            return true;
        }
    }
    return false;
}

// ---- Computers ---------------------------------------------------------------------------

void BackendSession::SetOnlineComputers(const ResponseApiListR5Computers& reply) {
    // Held over clearing and filling, so other threads see the old set or the new one, not a
    // partly filled map. ClearOnlineComputers locks it again.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    ClearOnlineComputers();
    for (const auto& computer : reply.computers) {
        if (onlineComputers.count(computer->hguid) != 0) {
            continue;
        }
        // Entries are built anew, so key texts and selection totals from the previous list do not
        // carry over, even for a computer that is in both.
        auto info = std::make_unique<OnlineComputerInfo>();
        info->computer = *computer;
        onlineComputers.emplace(computer->hguid, std::move(info));
    }
}

bool BackendSession::FindOnlineComputer(const std::string& hguid, OnlineComputerInfo* copy) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = onlineComputers.find(hguid);
    if (found == onlineComputers.end()) {
        return false;
    }
    // A null copy turns the call into a plain test for existence.
    if (copy != nullptr) {
        *copy = *found->second;
    }
    return true;
}

bool BackendSession::SetComputerKeyText(const std::string& hguid, const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = onlineComputers.find(hguid);
    if (found == onlineComputers.end()) {
        return false;
    }
    Forget(found->second->keyText);
    found->second->keyText = text;
    return true;
}

bool BackendSession::SetComputerSelection(const std::string& hguid, uint64_t bytes,
                                          uint64_t files) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = onlineComputers.find(hguid);
    if (found == onlineComputers.end()) {
        return false;
    }
    found->second->selectedBytes = bytes;
    found->second->selectedFiles = files;
    return true;
}

void BackendSession::ClearOnlineComputers() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Key texts must be overwritten while the entries still exist, since clear destroys them.
    for (auto& [hguid, info] : onlineComputers) {
        Forget(info->keyText);
    }
    onlineComputers.clear();
    onlineComputers.reserve(8);
}

size_t BackendSession::OnlineComputerCount() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return onlineComputers.size();
}

}  // namespace restapipp
