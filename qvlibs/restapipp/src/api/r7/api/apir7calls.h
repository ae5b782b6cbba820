// The sign-in calls ("r7api/..."): authorize an application key, create a
// session for an account, present a credential, close the session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/base/api/apibase.h"

namespace restapipp {

// Credentials types of present credentials.
inline constexpr int32_t kCredentialsNone = 0;
inline constexpr int32_t kCredentialsPassword = 1;
inline constexpr int32_t kCredentialsSms = 2;
inline constexpr int32_t kCredentialsTotp = 3;
inline constexpr int32_t kCredentialsOauth = 4;

// "r7api/v2/r7_authorize_account": HTTP Basic of key id and application key.
class ApiR7AuthorizeAccount : public ApiBase {
public:
    explicit ApiR7AuthorizeAccount(ResponseApiBase* response);
    // The credential is "<key id>:<application key>", sent Basic.
    int32_t SetupHeaders() override;
    // The error record's code after the call (106 preset).
    int32_t Execute() override;
    std::unique_ptr<ResponseApiBase> CreateResponse() override;

    std::string keyId;
    std::string applicationKey;
};

// "r7api/v1/r7_close_session": {"authToken"}.
class ApiR7CloseSession : public ApiBase {
public:
    ApiR7CloseSession();
    void BuildRequestBody() override;
    int32_t Execute() override;

    std::string sessionTokenToClose;
};

// "r7api/v1/r7_create_session": {"identity", "clientInfo"}. A good call
// answers with the challenge of the next step: 102 password, 103 single
// sign-on, 104 text message, 105 authenticator code, 106 anything else.
class ApiR7CreateSession : public ApiBase {
public:
    explicit ApiR7CreateSession(ResponseApiBase* response);
    void BuildRequestBody() override;
    int32_t Execute() override;
    std::unique_ptr<ResponseApiBase> CreateResponse() override;

    std::string accountEmail;
};

// "r7api/v1/r7_present_credentials": {"authToken", "credentials",
// "infoRequested"}. 109 signed in; 110 to 113 the credential asked next; a
// failure below 120 as it is, from 120 on (HTTP statuses too) 118.
class ApiR7PresentCredentials : public ApiBase {
public:
    explicit ApiR7PresentCredentials(ResponseApiBase* response);
    void BuildRequestBody() override;
    int32_t Execute() override;
    std::unique_ptr<ResponseApiBase> CreateResponse() override;

    std::string credentialValue;
    bool resendCode = false;
    std::string redirectUri;
    int32_t credentialsType = kCredentialsNone;
    int32_t infoRequested = 11;
};

}  // namespace restapipp
