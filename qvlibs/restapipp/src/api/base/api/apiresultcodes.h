// Result codes of the REST calls: 0 success; 1 to 100 libcurl's codes; 101
// to 130 the client's own codes; above 130 the HTTP status of a reply other
// than 200.
#pragma once

#include <cstdint>

namespace restapipp {

inline constexpr int32_t kResultSuccess = 0;
// libcurl's "Failed initialization": also the code of missing arguments.
inline constexpr int32_t kResultFailedInit = 2;
inline constexpr int32_t kResultUnused = 101;
inline constexpr int32_t kResultChallengeBasicPassword = 102;
inline constexpr int32_t kResultChallengeSingleSignOn = 103;
inline constexpr int32_t kResultChallengeSms = 104;
inline constexpr int32_t kResultChallengeTotp = 105;
inline constexpr int32_t kResultUnknown = 106;
inline constexpr int32_t kResultReserved = 108;
inline constexpr int32_t kResultSignedIn = 109;
inline constexpr int32_t kResultStillChallengeBasicPassword = 110;
inline constexpr int32_t kResultStillChallengeSingleSignOn = 111;
inline constexpr int32_t kResultStillChallengeSms = 112;
inline constexpr int32_t kResultStillChallengeTotp = 113;
inline constexpr int32_t kResultSingleSignOnRejected = 114;
inline constexpr int32_t kResultUserNameRejected = 115;
inline constexpr int32_t kResultNotUsed = 116;
inline constexpr int32_t kResultNoConnection = 117;
inline constexpr int32_t kResultUnknownError = 118;
inline constexpr int32_t kResultPrivateKeyRequired = 120;
inline constexpr int32_t kResultCandidateListFailed = 122;
inline constexpr int32_t kResultNoChunkDue = 124;
inline constexpr int32_t kResultRequestPending = 126;
inline constexpr int32_t kResultDuplicateRequestPending = 127;
inline constexpr int32_t kResultSessionTimeout = 129;
// The highest of the client's own codes.
inline constexpr int32_t kResultLastClientCode = 130;

// The client's text of a code above 100 ("Request pending" for 126,
// "Timeout" for every code the table does not name); libcurl's text for 0 to
// 100. Static lifetime.
const char* GetResultCodeText(int32_t code);

// libcurl's text for a code (its text for an unknown code outside its own).
const char* GetCurlResultText(int32_t code);

}  // namespace restapipp
