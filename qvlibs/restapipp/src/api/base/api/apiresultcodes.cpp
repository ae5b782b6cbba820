/*
 * Maps a numeric call result to readable text: codes from 0 to 100 are passed to libcurl, the
 * others go through a fixed table. The texts are string literals or libcurl's own strings, so a
 * caller must not free them.
 */
#include "api/base/api/apiresultcodes.h"

#include <curl/curl.h>

namespace restapipp {

const char* GetCurlResultText(int32_t code) {
    return curl_easy_strerror(static_cast<CURLcode>(code));
}

const char* GetResultCodeText(int32_t code) {
    // Both ends belong to libcurl's range, so 100 still goes to libcurl and 101 is the first table
    // entry. A negative code fails the test and ends in the default branch.
    if (code >= 0 && code <= 100) {
        return GetCurlResultText(code);
    }
    switch (code) {
        case 101:
            return "Unused";
        // The first challenge and its repeat share one text, as do 103 and 111; the SMS pair (104,
        // 112) and the TOTP pair (105, 113) have a text for each code.
        case 102:
        case 110:
            return "Challenge requires Basic password";
        case 103:
        case 111:
            return "Challenge requires OAUTH_based Single Sign On (GSuite, etc. utilizes provider "
                   "info)";
        case 104:
            return "Challenge requires SMS-based Two-factor Authentication";
        case 105:
            return "Challenge requires TOTP (used as two-factor alternative) Authentication";
        case 106:
            return "unknown";
        case 108:
            return "reserved (will not happen)";
        case 109:
            return "successfully returning v5authToken";
        case 112:
            return "Challenge requires two - factor - auth SMS that was not supplied with password "
                   "earlier";
        case 113:
            return "Challenge requires two-factor-auth GoogleAuthCode that was not supplied with "
                   "password earlier";
        case 114:
            return "Datacenter rejected SSO OATH2 credentials on r7_present_credentials stage";
        case 115:
            return "Datacenter rejected username";
        case 116:
            return "Not used";
        case 117:
            return "cannot establish any connection with datacenter at all";
        case 118:
            return "Unknown error (all other cases)";
        case 120:
            return "Private Encryption Key is required";
        case 122:
            return "Failed to create candidate list";
        case 126:
            return "Request pending";
        case 127:
            return "Duplicate request pending";
        case 129:
            return "Session Timeout";
        // Also reached by 124, which the header names but the switch does not, and by HTTP
        // statuses such as 404.
        default:
            return "Timeout";
    }
}

}  // namespace restapipp
