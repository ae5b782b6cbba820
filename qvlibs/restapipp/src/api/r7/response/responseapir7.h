// The response models of the sign-in calls: create session, present
// credentials and authorize account ("r7api/...").
//
// Common rules: keys are matched exactly and visited in key order; keys not
// listed are ignored; a text field takes a JSON string (else empty), a
// number field a JSON number (else 0), a boolean field a JSON boolean (else
// false); a member record is filled only from a JSON object. No InitFromJson
// lets an exception out: a reply that is not JSON is logged (ERROR, secrets
// masked) and gives false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/base/response/responseapibase.h"

namespace restapipp {

// What the server asks for next, from a "challengeType" text (any case).
enum ChallengeType : int32_t {
    kChallengeNone = 0,
    kChallengePassword = 1,
    kChallengeSms = 2,
    kChallengeTotp = 3,
    kChallengeOauth = 4,
};
ChallengeType ChallengeTypeFromText(const std::string& text);

class R7CreateSessionChallenge : public ResponseApiBase {
public:
    // From the value of "challenge": "challengeType", and "client" of the
    // "authorizeUrls" object. False for a value that is not an object.
    bool InitFromJson(const std::string& key, const json::value& value, ApiBase* call) override;
    using ResponseApiBase::InitFromJson;

    ChallengeType challengeType = kChallengeNone;
    // The address a browser sign-in opens.
    std::string authorizeUrlsClient;
};

class ResponseApiR7CreateSession : public ResponseApiBase {
public:
    // "apiUrl" sets url, "status" the error code, "code" the error
    // description, "message" the error param (the kind stays). True when
    // the reply is an object holding one of "apiUrl", "authToken",
    // "challenge", "isAuthenticated", "code", "message" or "status".
    bool InitFromJson(const std::string& replyText, ApiBase* call) override;
    using ResponseApiBase::InitFromJson;
    // The base Clear, then isAuthenticated, url, authToken and the challenge.
    void Clear() override;

    R7CreateSessionChallenge challenge;
    std::string authToken;
    bool isAuthenticated = false;
    std::string asOf;
    std::string idleTimeout;
    std::string sessionExpires;
};

// A member record of the present-credentials reply: every field a text.
class R7PresentCredentialsAccountProfile : public ResponseApiBase {
public:
    bool InitFromJson(const std::string& key, const json::value& value, ApiBase* call) override;
    using ResponseApiBase::InitFromJson;
    void Clear() override;

    std::string accountId;
    std::string clusterNum;
    std::string language;
};

class R7PresentCredentialsLegacyTreeRestore : public ResponseApiBase {
public:
    bool InitFromJson(const std::string& key, const json::value& value, ApiBase* call) override;
    using ResponseApiBase::InitFromJson;
    void Clear() override;

    std::string restoreInfoUrl;
    std::string restoreUrl;
    std::string treeBrowsingUrl;
};

class R7PresentCredentialsR7Profile : public ResponseApiBase {
public:
    bool InitFromJson(const std::string& key, const json::value& value, ApiBase* call) override;
    using ResponseApiBase::InitFromJson;
    void Clear() override;

    std::string absoluteMinimumPartSize;
    std::string accountId;
    std::string apiUrl;
    std::string downloadUrl;
    std::string recommendedPartSize;
    std::string s3ApiUrl;
};

class R7PresentCredentialsProblemInfo : public ResponseApiBase {
public:
    bool InitFromJson(const std::string& key, const json::value& value, ApiBase* call) override;
    using ResponseApiBase::InitFromJson;
    void Clear() override;

    std::string credentialProblemType;
    std::string oauthEmailOrNull;
    std::string oauthIdOrNull;
    std::string reason;
};

class ResponseApiR7PresentCredentials : public ResponseApiBase {
public:
    // "authToken", "challenge" ({"challengeType"}), "credentialProblem",
    // "info" ({"accountProfile", "r7Profile", "legacyTreeRestore"}) and
    // "isAuthenticated". True unless the text is not JSON.
    bool InitFromJson(const std::string& replyText, ApiBase* call) override;
    using ResponseApiBase::InitFromJson;
    // The base Clear, then every field and member record.
    void Clear() override;

    R7PresentCredentialsAccountProfile accountProfile;
    R7PresentCredentialsLegacyTreeRestore legacyTreeRestore;
    R7PresentCredentialsR7Profile r7Profile;
    R7PresentCredentialsProblemInfo credentialProblem;
    ChallengeType challengeType = kChallengeNone;
    std::string authToken;
    bool isAuthenticated = false;
    // The credentials type that signed the account in (set by the call on
    // success).
    int32_t credentialsTypeUsed = 0;
};

// The capabilities of an application key, one bit each.
uint64_t KeyCapabilityFromName(const std::string& name);

struct BucketInfo {
    std::string bucketId;
    std::string bucketName;
    std::string namePrefix;
    std::vector<std::string> capabilities;
    uint64_t mask = 0;
};

class ResponseApiR7AuthorizeAccount : public ResponseApiBase {
public:
    // The fields by their keys, "apiUrl" into url, "allowed" into the bucket
    // record. A reply without "apiUrl" is accepted and logged (ERROR).
    bool InitFromJson(const std::string& replyText, ApiBase* call) override;
    using ResponseApiBase::InitFromJson;
    void Clear() override;

    std::string accountId;
    BucketInfo allowed;
    std::string authorizationToken;
    std::string downloadUrl;
    double recommendedPartSize = 0.0;
    std::string s3ApiUrl;
};

}  // namespace restapipp
