/*
 * Answers the requests of the r7 API of a local data centre with JSON, from an account store, a
 * bucket store and a few maps of its own. Routes binds each method and path to a handler; a
 * handler checks the token or body first, then reads or changes a store, and gives back a result
 * or an Error. Signing in runs from CreateSession through one or more calls of PresentCredentials
 * to Authenticated, each step keyed by a session token. An upload first needs GetUploadUrl, whose
 * token UploadFile then looks up. The member mutex_ guards the sessions, the upload tokens, the
 * URL counter and the queued pod names.
 */
#include "localdc_r7api.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "localdc_json.h"
#include "qvdeployment.h"

namespace {

using Json = QvLocalDcJson;

// This prefix has a leading slash, while the two paths below have none, because they also serve as
// call names; Routes and GetUploadUrl put the slash in front of them.
constexpr char kApiPrefix[] = "/r7api/v1/";
constexpr char kUploadFilePath[] = "r7api/v1/r7_upload_file";
constexpr char kUploadTargetsPath[] = "api2/get_r5_upload_urls";
constexpr size_t kMaxPage = 1000;
constexpr size_t kDefaultPage = 100;
// The refusal texts in FileNameProblem, CreateBucket and UploadTargets spell their limits out as
// digits, so a change to one of these constants needs its text changed as well.
constexpr size_t kMaxFileNameBytes = 1024;
constexpr size_t kMaxBucketNameBytes = 100;
constexpr int kMaxUploadTargets = 200;
// The vault target every upload URL names, and the vaults upload targets
// spread over.
constexpr char kUploadUrlVaultTarget[] = "c001_v0001001_t0001";
constexpr int kVaults = 4;

// The status goes into the answer itself and again into its body, so a client that reads just the
// JSON still sees it.
QvLocalDcAnswer Error(int status, const std::string& code, const std::string& message) {
    return QvLocalDcJsonAnswer(
        status, QvLocalDcJsonText(Json{{"status", status}, {"code", code}, {"message", message}}));
}

QvLocalDcAnswer Ok(const Json& json) {
    return QvLocalDcJsonAnswer(200, QvLocalDcJsonText(json));
}

// The request's JSON object; a 400 answer when it is none.
bool ParseBody(const QvLocalDcRequest& request, Json* body, QvLocalDcAnswer* refusal) {
    *body = Json::parse(request.body, nullptr, false);
    // Parsing runs with exceptions turned off: malformed text gives a discarded value, which is
    // not an object and so ends in the same 400 as an array or a number.
    if (body->is_object())
        return true;
    *refusal = Error(400, "bad_request", "the body is not a JSON object");
    return false;
}

// A text member; nullopt when it is missing or not a text.
std::optional<std::string> Text(const Json& object, const char* key) {
    // A number or null under the key counts as missing. Callers that add value_or("") thereby
    // treat missing, mistyped and empty members alike.
    auto member = object.find(key);
    if (member == object.end() || !member->is_string())
        return std::nullopt;
    return member->get<std::string>();
}

// The domain of the host the request was sent to (what follows its first
// dot), so the addresses handed out lead back to the same data centre.
std::string DomainOf(const std::string& host) {
    // "api100.dc.test" gives "dc.test". "localhost" has no dot and "api100.dc.test:8443" holds a
    // colon, so both fall back to the development domain.
    const size_t dot = host.find('.');
    const std::string domain = dot == std::string::npos ? "" : host.substr(dot + 1);
    // The domain is pasted unescaped into the URLs of the replies, so anything but lower-case
    // letters, digits, dots and hyphens rejects it as a whole; upper case does too.
    const bool plain = !domain.empty() && std::all_of(domain.begin(), domain.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
    return plain ? domain : kQvDevelopmentCloudApiDomain;
}

std::string ApiUrl(const std::string& clusterNum, const std::string& host) {
    return "https://api" + clusterNum + "." + DomainOf(host);
}

// Form decoding: "+" is a blank, "%xx" a byte. False for a malformed "%".
bool FormDecode(const std::string& text, std::string* decoded) {
    // After a false return this holds what was decoded before the malformed "%", so callers must
    // not use it then.
    decoded->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            *decoded += ' ';
        } else if (text[i] != '%') {
            *decoded += text[i];
        } else {
            // Both digits must exist and be hexadecimal before std::stoi sees them, since it
            // throws on text without digits. In "a%20b" the "%" is at 1, "20" becomes a blank, and
            // i moves to 3 so that the loop goes on at "b". The casts are needed because isxdigit
            // is undefined for negative char values.
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                return false;
            }
            *decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
    }
    return true;
}

// Why a name cannot name a file in a bucket; "" when it can.
std::string FileNameProblem(const std::string& name) {
    // The length is counted in bytes, not characters, so a name of 600 two-byte letters is too
    // long.
    if (name.empty() || name.size() > kMaxFileNameBytes)
        return "a file name has 1 to 1024 bytes";
    if (name.front() == '/' || name.back() == '/')
        return "a file name neither begins nor ends with \"/\"";
    // The bytes are read as unsigned: as signed char, the bytes of a multi-byte UTF-8 letter could
    // be negative and would be taken for control characters.
    for (unsigned char c : name) {
        if (c < 32 || c == 127 || c == '\\')
            return "a file name holds no control character and no \"\\\"";
    }
    if (!QvLocalDcIsUtf8(name))
        return "a file name is UTF-8";
    return "";
}

// The version does not supply its account and bucket ids here; they come from the bucket, so
// callers must pass the bucket that holds this version.
Json VersionJson(const QvLocalDcFileVersion& v, const QvLocalDcBucket& bucket) {
    return {{"accountId", bucket.accountId},
            {"action", v.action},
            {"bucketId", bucket.bucketId},
            {"size", v.size},
            {"contentSha1", v.contentSha1},
            {"contentType", v.contentType},
            {"fileId", v.fileId},
            {"fileInfo",
             {{"src_created_millis", v.srcCreatedMillis},
              {"src_last_modified_millis", v.srcLastModifiedMillis}}},
            {"fileName", v.fileName},
            {"uploadTimestamp", v.uploadTimestamp}};
}

// The "maxFileCount" of a listing: 1 to 1,000, 100 when not given.
size_t PageSize(const Json& body) {
    auto member = body.find("maxFileCount");
    // A count of the wrong type, such as "50" in quotes, is treated as not given and yields 100,
    // whereas a number out of range is moved to the nearer limit: 0 becomes 1 and 5000 becomes
    // 1000.
    if (member == body.end() || !member->is_number_integer())
        return kDefaultPage;
    return static_cast<size_t>(std::clamp<int64_t>(member->get<int64_t>(), 1, kMaxPage));
}

// A listing's entry: what the bucket tools read of it.
Json ListedJson(const QvLocalDcFileVersion& v) {
    return {{"action", v.action},           {"fileId", v.fileId},
            {"fileName", v.fileName},       {"size", v.size},
            {"contentSha1", v.contentSha1}, {"uploadTimestamp", v.uploadTimestamp}};
}

Json PageJson(const QvLocalDcListingPage& page, bool withIds) {
    Json files = Json::array();
    for (const QvLocalDcFileVersion& v : page.files)
        files.push_back(ListedJson(v));
    // The page's missing cursor is written as an explicit null, so "nextFileName" is present in
    // every listing; "nextFileId" appears just in listings of versions.
    Json json{{"files", files}};
    if (withIds)
        json["nextFileId"] = page.nextFileId ? Json(*page.nextFileId) : Json(nullptr);
    json["nextFileName"] = page.nextFileName ? Json(*page.nextFileName) : Json(nullptr);
    return json;
}

// The "samecursor" fault: the page names as its next cursor the one it was
// asked from, or its own first entry when it was asked without one (a
// listing of versions is asked from a name and an id).
void RepeatCursor(const std::string& startName, const std::optional<std::string>& startId,
                  QvLocalDcListingPage* page) {
    // A null startId marks a listing of names, where the name decides. For versions the id
    // decides, even if a name was given: name "a" with an empty id counts as asked without a
    // cursor, and the page's first entry is named instead.
    const bool asked = startId ? !startId->empty() : !startName.empty();
    if (asked) {
        page->nextFileName = startName;
        if (startId)
            page->nextFileId = *startId;
    } else if (!page->files.empty()) {
        // On an empty page there is no entry to point back to, so the cursor stays as the store
        // set it.
        page->nextFileName = page->files.front().fileName;
        if (startId)
            page->nextFileId = page->files.front().fileId;
    }
}

// "Basic " and base64 of "account id:application key".
bool ReadBasicAuthorization(const std::string& header, std::string* accountId, std::string* key) {
    // The scheme is compared exactly, including its case and the one blank after it.
    if (header.rfind("Basic ", 0) != 0)
        return false;
    const std::string encoded = header.substr(6);
    // Base64 comes in groups of four characters. The upper limit bounds the buffer below and keeps
    // the length well within the int that EVP_DecodeBlock takes.
    if (encoded.empty() || encoded.size() % 4 != 0 || encoded.size() > 4096)
        return false;
    // Four characters become three bytes. "YTpi" gives "a:b"; "YTo=" gives "a:" and a NUL, which
    // the loop below removes, so that a key does not end in a stray byte and fail its comparison.
    std::string decoded(encoded.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                       reinterpret_cast<const unsigned char*>(encoded.data()),
                                       static_cast<int>(encoded.size()));
    if (length < 0)
        return false;
    decoded.resize(static_cast<size_t>(length));
    // EVP_DecodeBlock counts the padding as NUL bytes.
    while (!decoded.empty() && decoded.back() == '\0' && encoded.back() == '=')
        decoded.pop_back();
    // The first colon splits, so a key may itself contain colons but an account id may not.
    // Without a colon the header is refused.
    const size_t colon = decoded.find(':');
    if (colon == std::string::npos)
        return false;
    *accountId = decoded.substr(0, colon);
    *key = decoded.substr(colon + 1);
    return true;
}

}  // namespace

// The handlers capture this, so the routes must not be used after the object is gone.
std::vector<QvLocalDcRoute> QvLocalDcR7Api::Routes() {
    std::vector<QvLocalDcRoute> routes;
    auto add = [&](const char* method, const std::string& call,
                   QvLocalDcAnswer (QvLocalDcR7Api::*handler)(const QvLocalDcRequest&)) {
        // Each entry holds the method, the path pattern, the call's name and the handler. Adding 1
        // to the prefix skips its slash: the path "/r7api/v1/r7_hide_file" goes with the name
        // "r7api/v1/r7_hide_file".
        routes.push_back(
            {method, kApiPrefix + call, std::string(kApiPrefix + 1) + call,
             [this, handler](const QvLocalDcRequest& r) { return (this->*handler)(r); }});
    };
    add("POST", "r7_create_session", &QvLocalDcR7Api::CreateSession);
    add("POST", "r7_present_credentials", &QvLocalDcR7Api::PresentCredentials);
    // AuthorizeAccount reads just the authorization header and no body, which lets one handler
    // serve this GET and the POST below.
    add("GET", "r7_authorize_account", &QvLocalDcR7Api::AuthorizeAccount);
    // The restore client's form of the same request.
    routes.push_back({"POST", "/r7api/v2/r7_authorize_account", "r7api/v2/r7_authorize_account",
                      [this](const QvLocalDcRequest& r) { return AuthorizeAccount(r); }});
    add("POST", "r7_create_bucket", &QvLocalDcR7Api::CreateBucket);
    add("POST", "r7_list_buckets", &QvLocalDcR7Api::ListBuckets);
    add("POST", "r7_get_upload_url", &QvLocalDcR7Api::GetUploadUrl);
    add("POST", "r7_list_file_versions", &QvLocalDcR7Api::ListFileVersions);
    add("POST", "r7_list_file_names", &QvLocalDcR7Api::ListFileNames);
    add("POST", "r7_hide_file", &QvLocalDcR7Api::HideFile);
    add("POST", "r7_delete_file_version", &QvLocalDcR7Api::DeleteFileVersion);
    add("POST", "r7_get_file_info", &QvLocalDcR7Api::GetFileInfo);
    // The bucket id has a fixed length of 24 in this pattern, and UploadFile cuts it out by
    // position. A change here must be matched there and in the URL that GetUploadUrl builds.
    routes.push_back(
        {"POST", std::string("/") + kUploadFilePath + "/[0-9a-f]{24}/c[0-9]{3}_v[0-9]{7}_t[0-9]{4}",
         kUploadFilePath, [this](const QvLocalDcRequest& r) { return UploadFile(r); }});
    routes.push_back({"POST", std::string("/") + kUploadTargetsPath, kUploadTargetsPath,
                      [this](const QvLocalDcRequest& r) { return UploadTargets(r); }});
    return routes;
}

// ---- Signing in --------------------------------------------------------------

QvLocalDcAnswer QvLocalDcR7Api::CreateSession(const QvLocalDcRequest& request) {
    Json body;
    QvLocalDcAnswer refusal;
    if (!ParseBody(request, &body, &refusal))
        return refusal;
    std::optional<std::string> email;
    // The type is tested before "email" is looked up, so an identity that is a text or a list ends
    // in the 400 below.
    if (body.contains("identity") && body["identity"].is_object())
        email = Text(body["identity"], "email");
    if (!email || email->empty())
        return Error(400, "bad_request", "identity.email is missing");

    // An unknown address is not refused. It gets a token, cluster "100" and a password step like a
    // known one, with an empty account id in the session; the failure shows when credentials are
    // presented.
    const std::optional<QvLocalDcAccount> account = accounts_->FindByEmail(*email);
    // A set ssoCode switches the account to the "oauth" step, and PresentCredentials later
    // compares the presented code with that same value.
    const bool singleSignOn = account && !account->ssoCode.empty();
    Session session{account ? account->accountId : "", singleSignOn ? "oauth" : "password"};
    const std::string token = "session_" + QvLocalDcRandomHex(40);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sessions_[token] = session;
    }
    Json reply{{"apiUrl", ApiUrl(account ? account->clusterNum : "100", request.host)},
               {"authToken", token},
               {"challengeType", session.awaiting}};
    Json challenge{{"challengeType", session.awaiting}};
    if (singleSignOn) {
        reply["client"] = "https://sso." + DomainOf(request.host) +
                          "/oauth2/authorize?response_type=code&client_id=" + kQvR7ClientType;
        challenge["authorizeUrls"] = {{"client", reply["client"]}};
    }
    // The restore client reads the challenge as one object.
    reply["challenge"] = challenge;
    return Ok(reply);
}

// PresentCredentials calls this while it holds mutex_, which is not recursive, so nothing in here
// may lock it again.
QvLocalDcAnswer QvLocalDcR7Api::Authenticated(const QvLocalDcAccount& account,
                                              const std::string& host) {
    // "info" is what the restore client asks for: the account, its restore
    // addresses and its cloud-storage profile.
    const std::string domain = DomainOf(host);
    const std::string restore = "https://restore" + account.clusterNum + "." + domain;
    Json reply{
        {"apiUrl", ApiUrl(account.clusterNum, host)},
        {"authToken", accounts_->IssueToken(account.accountId)},
        {"isAuthenticated", true},
        {"accountProfile", {{"accountId", account.accountId}, {"email", account.email}}},
        {"info",
         {{"accountProfile",
           {{"accountId", account.accountId},
            {"clusterNum", account.clusterNum},
            {"language", account.uiLanguage.empty() ? "en" : account.uiLanguage}}},
          {"legacyTreeRestore",
           {{"restoreInfoUrl", restore + "/api/restoreinfo"},
            {"restoreUrl", restore + "/api/restore"},
            {"treeBrowsingUrl", ApiUrl(account.clusterNum, host)}}},
          {"r7Profile",
           {{"accountId", account.accountId}, {"apiUrl", ApiUrl(account.clusterNum, host)}}}}}};
    // The token has already been issued when it is taken out, so such an account gets a reply that
    // says "isAuthenticated" but carries no token.
    if (account.signedInWithoutToken)
        reply.erase("authToken");
    return Ok(reply);
}

QvLocalDcAnswer QvLocalDcR7Api::PresentCredentials(const QvLocalDcRequest& request) {
    Json body;
    QvLocalDcAnswer refusal;
    if (!ParseBody(request, &body, &refusal))
        return refusal;
    const std::optional<std::string> token = Text(body, "authToken");
    if (!body.contains("credentials") || !body["credentials"].is_object() || !token)
        return Error(400, "bad_request", "credentials and authToken are required");
    const Json& credentials = body["credentials"];
    // A missing type becomes "", which the comparison with the awaited step below turns into a
    // 400.
    const std::string type = Text(credentials, "credentialsType").value_or("");
    // Passwords come under "password"; the secret of any other step, single sign-on or second
    // factor, comes under "code".
    const std::string secret =
        Text(credentials, type == "password" ? "password" : "code").value_or("");

    Session session;
    {
        // The session is copied so that the checks below run without the lock. It stays in the
        // map, which is what lets a client repeat a failed step with the same token.
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = sessions_.find(*token);
        if (found == sessions_.end())
            return Error(401, "bad_auth_token", "no sign-in with this token");
        session = found->second;
    }
    // Steps cannot be skipped or swapped: a code sent while "password" is awaited is refused
    // before any secret is compared.
    if (type != session.awaiting) {
        return Error(400, "bad_request",
                     "the sign-in waits for \"" + session.awaiting + "\", not \"" + type + "\"");
    }
    const std::optional<QvLocalDcAccount> account = accounts_->FindById(session.accountId);
    // This is the common base of the replies that do not finish the sign-in. It returns the token
    // just used; only the move to a second factor replaces it.
    Json notYet{{"apiUrl", ApiUrl(account ? account->clusterNum : "100", request.host)},
                {"authToken", *token},
                {"isAuthenticated", false}};
    // A new text message asked for: the same step again.
    if (type == "sms" && credentials.value("resendCode", false) && session.awaiting == "sms") {
        // No secret is compared here and the session is left alone, so the code can follow under
        // the same token.
        notYet["challengeType"] = "sms";
        notYet["challenge"] = {{"challengeType", "sms"}};
        return Ok(notYet);
    }
    // Without an account this stays empty, which makes the test below fail whatever was sent. A
    // type that is neither "password" nor "oauth" is checked against the second factor's code.
    const std::string expected = !account             ? ""
                                 : type == "password" ? account->password
                                 : type == "oauth"    ? account->ssoCode
                                                      : account->secondFactorCode;
    // The problem is written both flat and as one object, and it goes out with status 200: clients
    // must look at "isAuthenticated", not at the HTTP status.
    auto problem = [&](const std::string& problemType, const std::string& reason) {
        notYet["credentialProblemType"] = problemType;
        notYet["reason"] = reason;
        notYet["credentialProblem"] = {{"credentialProblemType", problemType}, {"reason", reason}};
        // A wrong credential: the same step is asked again. A leaked
        // password asks for nothing: it must be changed first.
        if (reason == "invalid")
            notYet["challenge"] = {{"challengeType", session.awaiting}};
        return Ok(notYet);
    };
    // The test for empty comes first so that an empty secret cannot match an account that has no
    // such password or code set.
    if (expected.empty() || secret != expected)
        return problem(type == "password" ? "password" : "code", "invalid");
    // This is tested after the password has matched, so a wrong password is reported as "invalid"
    // even for a compromised account. The session is kept here too.
    if (type == "password" && account->compromised)
        return problem("password", "compromised");
    // The step has succeeded, so its token is used up. The lock is held until the return, which
    // covers the insertion of the next session as well as the call of Authenticated.
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(*token);
    // Only a password leads on to a second factor. A single sign-on code, or the second factor's
    // own code, goes straight to Authenticated, so the chain ends after two steps at most.
    if (type == "password" && !account->secondFactor.empty()) {
        const std::string next = "session_" + QvLocalDcRandomHex(40);
        // The new session waits for the account's second factor by name, and the next call must
        // send exactly that name as its "credentialsType".
        sessions_[next] = Session{account->accountId, account->secondFactor};
        notYet["authToken"] = next;
        notYet["challengeType"] = account->secondFactor;
        notYet["challenge"] = {{"challengeType", account->secondFactor}};
        return Ok(notYet);
    }
    return Authenticated(*account, request.host);
}

QvLocalDcAnswer QvLocalDcR7Api::AuthorizeAccount(const QvLocalDcRequest& request) {
    std::string accountId;
    std::string key;
    if (!ReadBasicAuthorization(request.Header("authorization"), &accountId, &key))
        return Error(400, "bad_request", "expected HTTP Basic authorization");
    const std::optional<QvLocalDcAccount> account = accounts_->FindById(accountId);
    // An unknown id and a wrong key get the same answer, so a client cannot tell which of the two
    // was wrong.
    if (!account || account->applicationKey != key)
        return Error(401, "unauthorized", "unknown account id or application key");
    return Ok(Json{{"accountId", account->accountId},
                   {"apiUrl", ApiUrl(account->clusterNum, request.host)},
                   {"authorizationToken", accounts_->IssueToken(account->accountId)}});
}

// ---- Buckets and files ---------------------------------------------------------

namespace {

// The account the request's token stands for, with its parsed body.
struct AccountRequest {
    std::string accountId;
    Json body;
};

bool ReadAccountRequest(const QvLocalDcAccounts& accounts, const QvLocalDcRequest& request,
                        AccountRequest* out, QvLocalDcAnswer* refusal) {
    // The token is checked before the body is parsed: a request with an unknown token and
    // malformed JSON gets 401, not 400.
    const std::optional<std::string> accountId =
        accounts.AccountOfToken(request.Header("authorization"));
    if (!accountId) {
        *refusal = Error(401, "bad_auth_token", "the authorization token is missing or unknown");
        return false;
    }
    out->accountId = *accountId;
    return ParseBody(request, &out->body, refusal);
}

// An account request about the bucket its body names by "bucketId", when
// that is the account's.
bool ReadBucketRequest(const QvLocalDcAccounts& accounts, const QvLocalDcBuckets& buckets,
                       const QvLocalDcRequest& http, AccountRequest* request,
                       QvLocalDcBucket* bucket, QvLocalDcAnswer* refusal) {
    if (!ReadAccountRequest(accounts, http, request, refusal))
        return false;
    // A missing id is looked up as "" and so shares the answer for an unknown bucket.
    const std::string bucketId = Text(request->body, "bucketId").value_or("");
    std::optional<QvLocalDcBucket> found = buckets.Bucket(bucketId);
    if (!found) {
        *refusal = Error(400, "bad_bucket_id", "no bucket \"" + bucketId + "\"");
        return false;
    }
    // Existence is tested before ownership, so another account's bucket gives 401 and an unknown
    // one 400. The caller's bucket is filled in only after both tests pass.
    if (found->accountId != request->accountId) {
        *refusal = Error(401, "unauthorized", "the bucket is not the account's");
        return false;
    }
    *bucket = *found;
    return true;
}

// The store's reason is passed on as the error code. Of all reasons, "storage_failed" alone is
// reported as the server's failure; the others count as faults of the request.
QvLocalDcAnswer StorageError(const QvLocalDcFailure& failure) {
    return Error(failure.reason == "storage_failed" ? 500 : 400, failure.reason, failure.detail);
}

}  // namespace

QvLocalDcAnswer QvLocalDcR7Api::CreateBucket(const QvLocalDcRequest& request) {
    AccountRequest r;
    QvLocalDcAnswer refusal;
    if (!ReadAccountRequest(*accounts_, request, &r, &refusal))
        return refusal;
    // The body must repeat the account id that the token stands for. Leaving it out compares ""
    // with the token's account and gives 401 rather than 400.
    if (Text(r.body, "accountId").value_or("") != r.accountId)
        return Error(401, "unauthorized", "the token is not the account's");
    const std::string name = Text(r.body, "bucketName").value_or("");
    const std::string type = Text(r.body, "bucketType").value_or("");
    if (name.empty() || name.size() > kMaxBucketNameBytes)
        return Error(400, "bad_request", "a bucket name has 1 to 100 bytes");
    if (type != "allPrivate" && type != "allPublic")
        return Error(400, "bad_request", "bucketType is \"allPrivate\" or \"allPublic\"");
    QvLocalDcBucket bucket;
    QvLocalDcFailure failure;
    if (!buckets_->CreateBucket(r.accountId, name, type, &bucket, &failure))
        return StorageError(failure);
    return Ok(Json{{"accountId", bucket.accountId},
                   {"bucketId", bucket.bucketId},
                   {"bucketName", bucket.bucketName},
                   {"bucketType", bucket.bucketType}});
}

QvLocalDcAnswer QvLocalDcR7Api::ListBuckets(const QvLocalDcRequest& request) {
    AccountRequest r;
    QvLocalDcAnswer refusal;
    if (!ReadAccountRequest(*accounts_, request, &r, &refusal))
        return refusal;
    if (Text(r.body, "accountId").value_or("") != r.accountId)
        return Error(401, "unauthorized", "the token is not the account's");
    // Starting from an array makes an account without buckets get an empty list instead of null.
    Json list = Json::array();
    for (const QvLocalDcBucket& b : buckets_->BucketsOf(r.accountId)) {
        list.push_back({{"accountId", b.accountId},
                        {"bucketId", b.bucketId},
                        {"bucketName", b.bucketName},
                        {"bucketType", b.bucketType}});
    }
    return Ok(Json{{"buckets", list}});
}

QvLocalDcAnswer QvLocalDcR7Api::GetUploadUrl(const QvLocalDcRequest& request) {
    AccountRequest r;
    QvLocalDcBucket bucket;
    QvLocalDcAnswer refusal;
    if (!ReadBucketRequest(*accounts_, *buckets_, request, &r, &bucket, &refusal))
        return refusal;
    // The token is good for this one bucket. UploadFile does not remove it, so one token can serve
    // several uploads.
    const std::string token = "upload_" + QvLocalDcRandomHex(40);
    uint64_t n;
    std::string named;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uploadTokens_[token] = bucket.bucketId;
        // The counter moves under the lock, so concurrent requests get different numbers. It also
        // advances when a queued pod name is used, which leaves a gap in the counted pods.
        n = uploadUrlsHandedOut_++;
        if (!nextPods_.empty()) {
            // Queued names are handed out in order, one for each URL, and counting takes over
            // again once the list is empty.
            named = nextPods_.front();
            nextPods_.erase(nextPods_.begin());
        }
    }
    // Each URL on another pod ("pod-000-GGGG-MM"), as the bucket tools spread
    // their workers over pods, unless a test named the pod.
    char pod[64];
    // Number 0 gives "pod-000-1001-01", 98 gives "pod-000-1001-99" and 99 gives "pod-000-1002-01".
    // The remainder by 8999 keeps the group between 1001 and 9999, so it has four digits; names
    // repeat after 890,901 URLs.
    std::snprintf(pod, sizeof pod, "pod-000-%04d-%02d", static_cast<int>(1001 + n / 99 % 8999),
                  static_cast<int>(n % 99 + 1));
    // The buffer has room for 63 characters and the terminating NUL; a longer queued name is cut
    // to fit.
    if (!named.empty())
        std::snprintf(pod, sizeof pod, "%s", named.c_str());
    return Ok(Json{
        {"bucketId", bucket.bucketId},
        {"uploadUrl", std::string("https://") + pod + "." + DomainOf(request.host) + "/" +
                          kUploadFilePath + "/" + bucket.bucketId + "/" + kUploadUrlVaultTarget},
        {"authorizationToken", token}});
}

QvLocalDcAnswer QvLocalDcR7Api::ListFileVersions(const QvLocalDcRequest& request) {
    AccountRequest r;
    QvLocalDcBucket bucket;
    QvLocalDcAnswer refusal;
    if (!ReadBucketRequest(*accounts_, *buckets_, request, &r, &bucket, &refusal))
        return refusal;
    // Both cursors default to "", the same values as for a listing asked without a start.
    const std::string startName = Text(r.body, "startFileName").value_or("");
    const std::string startId = Text(r.body, "startFileId").value_or("");
    QvLocalDcListingPage page =
        buckets_->ListVersions(bucket.bucketId, startName, startId, PageSize(r.body));
    // The fault replaces just the cursors; the files on the page are the ones the store returned.
    if (request.sameCursorFault)
        RepeatCursor(startName, startId, &page);
    return Ok(PageJson(page, true));
}

QvLocalDcAnswer QvLocalDcR7Api::ListFileNames(const QvLocalDcRequest& request) {
    AccountRequest r;
    QvLocalDcBucket bucket;
    QvLocalDcAnswer refusal;
    if (!ReadBucketRequest(*accounts_, *buckets_, request, &r, &bucket, &refusal))
        return refusal;
    const std::string startName = Text(r.body, "startFileName").value_or("");
    QvLocalDcListingPage page = buckets_->ListNames(bucket.bucketId, startName, PageSize(r.body));
    // The null id tells RepeatCursor that the name alone is the cursor of this listing.
    if (request.sameCursorFault)
        RepeatCursor(startName, std::nullopt, &page);
    return Ok(PageJson(page, false));
}

QvLocalDcAnswer QvLocalDcR7Api::HideFile(const QvLocalDcRequest& request) {
    AccountRequest r;
    QvLocalDcBucket bucket;
    QvLocalDcAnswer refusal;
    if (!ReadBucketRequest(*accounts_, *buckets_, request, &r, &bucket, &refusal))
        return refusal;
    QvLocalDcFileVersion marker;
    marker.fileName = Text(r.body, "fileName").value_or("");
    marker.action = "hide";
    // A page of one entry from this name answers whether the file is current. The page may begin
    // with a different name, so the name has to be compared as well.
    const QvLocalDcListingPage current = buckets_->ListNames(bucket.bucketId, marker.fileName, 1);
    if (current.files.empty() || current.files.front().fileName != marker.fileName)
        return Error(400, "no_such_file", "no current file of that name");
    QvLocalDcFailure failure;
    // Hiding adds a version with the action "hide" and no bytes instead of deleting anything. The
    // marker is passed by pointer and the reply is built from it afterwards.
    if (!buckets_->AddVersion(bucket.bucketId, &marker, "", &failure))
        return StorageError(failure);
    return Ok(VersionJson(marker, bucket));
}

QvLocalDcAnswer QvLocalDcR7Api::DeleteFileVersion(const QvLocalDcRequest& request) {
    AccountRequest r;
    QvLocalDcAnswer refusal;
    if (!ReadAccountRequest(*accounts_, request, &r, &refusal))
        return refusal;
    const std::string fileId = Text(r.body, "fileId").value_or("");
    const std::string fileName = Text(r.body, "fileName").value_or("");
    std::string bucketId;
    // The request names no bucket to check, so ownership is traced from the version to its bucket
    // and from there to the account. This must come before the deletion.
    if (!buckets_->FindVersion(fileId, &bucketId))
        return Error(400, "file_not_present", "no file version \"" + fileId + "\"");
    if (buckets_->Bucket(bucketId)->accountId != r.accountId)
        return Error(401, "unauthorized", "the file is not the account's");
    QvLocalDcFailure failure;
    if (!buckets_->DeleteVersion(fileId, fileName, &failure))
        return StorageError(failure);
    return Ok(Json{{"fileId", fileId}, {"fileName", fileName}});
}

QvLocalDcAnswer QvLocalDcR7Api::GetFileInfo(const QvLocalDcRequest& request) {
    AccountRequest r;
    QvLocalDcAnswer refusal;
    if (!ReadAccountRequest(*accounts_, request, &r, &refusal))
        return refusal;
    const std::string fileId = Text(r.body, "fileId").value_or("");
    std::string bucketId;
    const std::optional<QvLocalDcFileVersion> version = buckets_->FindVersion(fileId, &bucketId);
    // The same miss is reported as "bad_request" here but as "file_not_present" by
    // DeleteFileVersion, so a client that goes by the code must know which call it made.
    if (!version)
        return Error(400, "bad_request", "no file version \"" + fileId + "\"");
    const QvLocalDcBucket bucket = *buckets_->Bucket(bucketId);
    if (bucket.accountId != r.accountId)
        return Error(401, "unauthorized", "the file is not the account's");
    return Ok(VersionJson(*version, bucket));
}

QvLocalDcAnswer QvLocalDcR7Api::UploadFile(const QvLocalDcRequest& request) {
    // The 2 stands for the slashes before and after the constant path: that path has 23
    // characters, so the id begins at index 25. The vault target behind the id is not read.
    const std::string bucketId = request.path.substr(std::string(kUploadFilePath).size() + 2, 24);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto token = uploadTokens_.find(request.Header("authorization"));
        // A token given out for another bucket is refused exactly like an unknown one, so changing
        // the id in the URL does not redirect an upload.
        if (token == uploadTokens_.end() || token->second != bucketId)
            return Error(401, "bad_auth_token", "not an upload token of this bucket");
    }
    const std::optional<QvLocalDcBucket> bucket = buckets_->Bucket(bucketId);
    if (!bucket)
        return Error(400, "bad_bucket_id", "no such bucket");
    QvLocalDcFileVersion version;
    // The name is decoded before it is checked, so an encoded slash or control character is judged
    // as the byte it stands for: "my+photo%2B1.jpg" is checked and stored as "my photo+1.jpg".
    if (!FormDecode(request.Header("x-qv-file-name"), &version.fileName))
        return Error(400, "bad_file_name", "X-Qv-File-Name is not form-encoded");
    const std::string problem = FileNameProblem(version.fileName);
    if (!problem.empty())
        return Error(400, "bad_file_name", problem);
    const std::string sha1 =
        LocalDcSha1Hex(reinterpret_cast<const uint8_t*>(request.body.data()), request.body.size());
    // The computed sum is compared with the header in lower case, so a client may send upper-case
    // hex. This and the name checks come before AddVersion, so a refused upload stores nothing.
    if (QvLocalDcLowerCase(request.Header("x-qv-content-sha1")) != sha1)
        return Error(400, "bad_request",
                     "X-Qv-Content-Sha1 is not the SHA-1 of the bytes received");
    version.action = "upload";
    version.size = static_cast<int64_t>(request.body.size());
    version.contentSha1 = sha1;
    version.contentType = request.Header("content-type");
    version.srcCreatedMillis = request.Header("x-qv-info-src_created_millis");
    version.srcLastModifiedMillis = request.Header("x-qv-info-src_last_modified_millis");
    QvLocalDcFailure failure;
    if (!buckets_->AddVersion(bucketId, &version, request.body, &failure))
        return StorageError(failure);
    // This fault is applied after AddVersion was given the true sum, so just the reply is wrong.
    // Its 40 zeros have the length of a real SHA-1 in hex.
    if (request.badChecksumFault)
        version.contentSha1 = std::string(40, '0');
    Json reply = VersionJson(version, *bucket);
    // The id loses its last character in the reply alone, so later calls that use it name a
    // different id from the one AddVersion left in the version.
    if (request.shortFileIdFault)
        reply["fileId"] = version.fileId.substr(0, version.fileId.size() - 1);
    return Ok(reply);
}

// ---- Upload targets ----------------------------------------------------------

QvLocalDcAnswer QvLocalDcR7Api::UploadTargets(const QvLocalDcRequest& request) {
    Json body;
    QvLocalDcAnswer refusal;
    if (!ParseBody(request, &body, &refusal))
        return refusal;
    const std::string token = Text(body, "authToken").value_or("");
    // This call carries its token in the body, not in a header. The token is not looked up among
    // the accounts; it just has to be there and differ from "none".
    if (token.empty() || token == "none")
        return Error(401, "bad_auth_token", "authToken is missing");
    if (Text(body, "hguid").value_or("").empty())
        return Error(400, "bad_request", "hguid is missing");
    auto wanted = body.find("numberOfUrlsNeeded");
    // The value is compared as 64 bits before the loop reads it as int, so a large number is
    // refused instead of being narrowed. 0, 201, 1.5 and "5" all give the 400.
    if (wanted == body.end() || !wanted->is_number_integer() || wanted->get<int64_t>() < 1 ||
        wanted->get<int64_t>() > kMaxUploadTargets) {
        return Error(400, "bad_request", "numberOfUrlsNeeded is a number from 1 to 200");
    }
    // The central authority's domain of this API server's cluster: its vaults
    // answer at any host name there.
    Json targets = Json::array();
    for (int i = 0; i < wanted->get<int>(); ++i) {
        char cvt[24];
        char url[96];
        // The vault cycles through 1 to 4 and the pod's last part through 1 to 99: i = 0 gives
        // vault 1 and pod 01, i = 4 vault 1 and pod 05, i = 99 vault 4 and pod 01. The pairs
        // repeat after 396, so the URLs of one reply all differ.
        std::snprintf(cvt, sizeof cvt, "c100_v%07d_t0001", i % kVaults + 1);
        // Scheme, pod name, dot, final slash and NUL take 26 of the 96 bytes, which leaves 70 for
        // the domain; a longer one would cut the URL.
        std::snprintf(url, sizeof url, "https://pod-100-%04d-%02d.%s/", i % kVaults + 1, i % 99 + 1,
                      kQvDevelopmentDomain);
        // Read as "qv_cvt" and "qv_upload_url" by some callers and as "cvt"
        // and "url" by others.
        targets.push_back({{"qv_cvt", cvt}, {"qv_upload_url", url}, {"cvt", cvt}, {"url", url}});
    }
    return Ok(Json{{"uploadTargets", targets}});
}

// ---- Control -----------------------------------------------------------------

std::string QvLocalDcR7Api::SetUploadPodsFromJson(const std::string& json, int* status) {
    *status = 400;
    // The status is set to 400 beforehand and becomes 200 at the very end, so every early return
    // below is a failure without setting it again.
    const Json body = Json::parse(json, nullptr, false);
    if (!body.is_object() || !body.contains("pods") || !body["pods"].is_array())
        return QvLocalDcJsonText(Json{{"result", false}, {"reason", "expected pods"}});
    // The names are gathered in a local list first, so one bad name refuses the whole request and
    // leaves the queued pods as they were.
    std::vector<std::string> pods;
    for (const Json& pod : body["pods"]) {
        // A dot is not allowed, because GetUploadUrl puts the name in front of the domain as a
        // single label.
        if (!pod.is_string() || pod.get<std::string>().empty() ||
            pod.get<std::string>().find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") !=
                std::string::npos)
            return QvLocalDcJsonText(Json{{"result", false}, {"reason", "a pod is a host label"}});
        pods.push_back(pod.get<std::string>());
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The new list replaces what was still queued. An empty list is valid and returns
        // GetUploadUrl to its counted pods.
        nextPods_ = pods;
    }
    *status = 200;
    return QvLocalDcJsonText(Json{{"result", true}});
}

std::string QvLocalDcR7Api::AddFilesFromJson(const std::string& json, int* status) {
    *status = 400;
    const Json body = Json::parse(json, nullptr, false);
    if (!body.is_object() || !body.contains("names") || !body["names"].is_array())
        return QvLocalDcJsonText(
            Json{{"result", false}, {"reason", "expected bucketId and names"}});
    const std::string bucketId = Text(body, "bucketId").value_or("");
    const std::string content = Text(body, "content").value_or("");
    // All the files share one content, so its sum is computed once, ahead of the loop.
    const std::string sha1 =
        LocalDcSha1Hex(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    // Files are added one by one and not taken back: if the third name fails, the first two stay
    // and the reply says "added" 2. An empty list of names succeeds with 0.
    int added = 0;
    for (const Json& name : body["names"]) {
        QvLocalDcFileVersion version;
        // An entry that is not a text becomes "", which FileNameProblem refuses, so it ends as
        // "bad_file_name" like any other bad name.
        version.fileName = name.is_string() ? name.get<std::string>() : "";
        const std::string problem = FileNameProblem(version.fileName);
        QvLocalDcFailure failure;
        if (!problem.empty())
            failure = {"bad_file_name", problem};
        version.action = "upload";
        version.size = static_cast<int64_t>(content.size());
        version.contentSha1 = sha1;
        version.contentType = "r7/x-auto";
        // The name's problem is tested first, so a bad name does not reach AddVersion and the
        // reason set above is the one reported.
        if (!problem.empty() || !buckets_->AddVersion(bucketId, &version, content, &failure)) {
            return QvLocalDcJsonText(
                Json{{"result", false}, {"reason", failure.reason}, {"added", added}});
        }
        ++added;
    }
    *status = 200;
    return QvLocalDcJsonText(Json{{"result", true}, {"added", added}});
}
