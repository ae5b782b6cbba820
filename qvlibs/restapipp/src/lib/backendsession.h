// BackendSession: what signing in produced (the create-session and
// present-credentials replies, the session token, the API URL to use next,
// the e-mail address and the environment's URLs), the account's computers
// from the last computer list, and the bookkeeping that keeps two equal
// asynchronous file-tree requests from running at once.
//
// The token, API URL, e-mail address, replies and profile (the sign-in
// state) are written by the sign-in requests on the client's thread and read
// by every call on any thread (the asynchronous worker, the restores' own
// threads): they are kept under the state lock and handed out as copies
// (CopyState, UpdateState and the single-field copies). The account signed
// in and its token are kept once more under a lock of their own
// (SetSignedIn, CopySignedIn). The recursive mutex guards the cookie files,
// the computer map and the tracking lists; the tracking operations call one
// another while holding it. No lock is held while another is taken, but for
// the configuration's while the state lock is held. The session never keeps
// a password.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/r5/response/responseapilistr5computers.h"
#include "api/r7/response/responseapir7.h"
#include "config/configmanager.h"
#include "lib/requestparams.h"

namespace restapipp {

class ApiUserR5BuildFileTree;

// What signing in produced.
struct BackendSessionState {
    ResponseApiR7CreateSession createSessionResponse;
    ResponseApiR7PresentCredentials credentialsResponse;
    std::string authToken;
    std::string apiUrl;
    std::string emailAddress;
    ConfigProfile profile;
};

// One computer of the account.
struct OnlineComputerInfo {
    std::string text;
    ListR5ComputersComputerInfo computer;
    // The private encryption key text the user gave for it (memory only).
    std::string keyText;
    // The totals of the last selection update.
    uint64_t selectedBytes = 0;
    uint64_t selectedFiles = 0;
};

class BackendSession {
public:
    BackendSession();
    // Forgets the key texts.
    virtual ~BackendSession();
    BackendSession(const BackendSession&) = delete;
    BackendSession& operator=(const BackendSession&) = delete;

    // Closes the session on the server ("r7api/v1/r7_close_session") when a
    // token is held, then Clear: the call's result, 0 without a token.
    int32_t CloseSession();
    // CloseSession when asked, Clear, deletes the cookie files and forgets
    // the computers.
    void Reset(bool closeSession);
    // Forgets token, API URL, e-mail address, both replies, the account
    // signed in and the pending tree requests.
    void Clear();

    // The account a sign-in signed in (its account id) and the session
    // token it brought; the old token is overwritten. Any thread.
    void SetSignedIn(const std::string& accountId, const std::string& token);
    // Copies of both; two empty texts when no account is signed in. Any
    // thread.
    void CopySignedIn(std::string* accountId, std::string* token) const;
    // After a signed-in present-credentials call: the profile's URLs from
    // the configuration's active profile and the reply's tree-restore part
    // (the first further URL is "restoreUrl" cut before "/api"). False
    // without a token.
    bool UpdateEnvironmentFromCredentials();
    // A copy of the sign-in state. Any thread.
    BackendSessionState CopyState() const;
    // Runs change on the sign-in state under the state lock; change must not
    // call the session. Any thread.
    void UpdateState(const std::function<void(BackendSessionState&)>& change);
    // Copies of single fields of the sign-in state. Any thread.
    std::string AuthToken() const;
    std::string ApiUrl() const;
    // The create-session reply's API URL ("" before a sign-in).
    std::string CreateSessionUrl() const;

    // A tree call's cookie file: a file left under that name by an earlier
    // run is deleted when first registered.
    void RegisterCookieFile(const std::string& path);

    // Tracking of asynchronous "load_tree", "folders_and_files" and
    // "mobile_search_files" requests (API ids 7, 8, 9): a request is
    // pending while an equal one (same id, hguid and object id) is queued or
    // its call runs.
    bool R5LoadTreeAsyncCallAdded(const RequestParamsR5BuildFileTree& params);
    bool R5LoadTreeAsyncCallDeleted(int32_t apiId, const std::string& hguid,
                                    const std::string& objectId, int64_t logWriterIndex);
    void R5LoadTreeCallStarted(ApiUserR5BuildFileTree* call);
    // The number of active tree calls left.
    size_t R5LoadTreeCallCompleted(ApiUserR5BuildFileTree* call);
    // Forgets a call that goes without completing (quietly).
    void ForgetTreeCall(ApiUserR5BuildFileTree* call);
    bool IsR5LoadTreeCallPending(int32_t apiId, const std::string& hguid,
                                 const std::string& objectId);
    // The result text kept for the tracked asynchronous calls of a key (a
    // computer's hguid): stored under the mutex when such a call is queued
    // or runs; false (nothing stored) when none is tracked under the key.
    // An empty text empties it.
    bool SetAsyncCallResult(const std::string& key, const std::string& result);
    // The text stored for the key ("" when none).
    std::string AsyncCallResult(const std::string& key);

    // Replaces the computers by those of the reply (the first of an hguid
    // met twice stays).
    void SetOnlineComputers(const ResponseApiListR5Computers& reply);
    // A copy of the computer's entry; false when it is unknown.
    bool FindOnlineComputer(const std::string& hguid, OnlineComputerInfo* copy);
    // False (nothing changes) for a computer not in the map.
    bool SetComputerKeyText(const std::string& hguid, const std::string& text);
    bool SetComputerSelection(const std::string& hguid, uint64_t bytes, uint64_t files);
    void ClearOnlineComputers();
    size_t OnlineComputerCount();

    std::recursive_mutex mutex;
    std::vector<std::string> cookieFiles;
    BackendSession* sessionPointer;
    std::unordered_map<std::string, std::unique_ptr<OnlineComputerInfo>> onlineComputers;
    std::vector<ApiUserR5BuildFileTree*> activeTreeCalls;
    std::vector<std::unique_ptr<RequestParamsR5BuildFileTree>> pendingTreeRequests;
    std::atomic<uint64_t> pendingTreeRequestCount{0};

private:
    mutable std::mutex stateMutex_;
    BackendSessionState state_;
    mutable std::mutex signedInMutex_;
    std::string signedInAccountId_;
    std::string signedInToken_;
    std::unordered_map<std::string, std::string> asyncCallResults_;
};

}  // namespace restapipp
