// The trace records of one REST call, written to the call's log writer index
// when its API is traced (TraceUtils::IsApiTraced) and the element is
// selected.
#pragma once

#include <cstdint>
#include <string>

namespace restapipp {

// After a blocking transfer: "data_sent" (base URL, API path, the header
// lines of the transfer, the request body) and then "curl_command" (URL,
// method option, body, credential, account id), each its own record.
void TraceCallRequest(int64_t logWriterIndex, int32_t apiId, const std::string& baseUrl,
                      const std::string& apiPath, const std::string& headerLines,
                      const std::string& requestBody, const std::string& url, int32_t methodOption,
                      const std::string& credential, const std::string& accountId);

// At completion: "summary" (the result line) followed by "data_received"
// (reply headers and body) in one record.
void TraceCallReply(int64_t logWriterIndex, int32_t apiId, const std::string& url,
                    int32_t resultCode, const std::string& replyHeaders,
                    const std::string& replyBody);

}  // namespace restapipp
