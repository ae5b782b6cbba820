// The server part that every REST call and every response model share
// (ApiBaseServerInfo), and the base of every response model
// (ResponseApiBase): how a reply is handed in, how a rejected reply is
// examined for a session time-out and for a server error, how a response is
// reset and copied, and the call-completed callback through which the
// application and the restore processor watch calls.
//
// A response is used by one thread at a time (the one running its call);
// nothing here locks. No operation lets an exception out: parse errors are
// logged (ERROR, through logWriterIndex) and turned into results.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "api/base/api/apicallstats.h"
#include "restore_processor/restoreprocessorerror.h"
#include "text/qvjson.h"

namespace restapipp {

class ApiBase;
class ResponseApiBase;

class ApiBaseServerInfo {
public:
    // apiPath may be null (empty path).
    explicit ApiBaseServerInfo(const char* apiPath = nullptr);
    virtual ~ApiBaseServerInfo() = default;
    ApiBaseServerInfo(const ApiBaseServerInfo& other) = default;
    // Copies the three strings, the error record, the progress values and
    // the log writer index.
    ApiBaseServerInfo& operator=(const ApiBaseServerInfo& other) = default;

    // The error record becomes kind 1 (network), the code, the client's text
    // of the code, an empty param.
    void SetNetworkError(int32_t code);

    std::string baseUrl;
    std::string url;
    std::string apiPath;
    RestoreProcessorError error;
    ApiBaseProgressInfo progress;
    int64_t logWriterIndex = 0;
};

// The only callback kind: the call completed.
inline constexpr int32_t kCallbackCallCompleted = 4;

// What the call-completed callback is told. Texts are valid for the
// duration of the call.
struct CallCompletedArgs {
    int32_t kind = kCallbackCallCompleted;
    int32_t apiId = 0;
    const char* baseUrl = "";
    const char* url = "";
    const char* requestBody = "";
    const char* replyHeaderLines = "";
    const char* replyBody = "";
    const char* rawReplyHeaders = "";
    int64_t startTime = 0;  // seconds since 1970
    int64_t endTime = 0;
    int32_t errorKind = 0;
    int32_t errorCode = 0;
    const char* errorDescription = "";
    const char* errorParam = "";
    int32_t executionMode = 0;
    ApiBase* call = nullptr;
    ResponseApiBase* response = nullptr;
    void* context = nullptr;
};

using CallCompletedCallback = void (*)(const CallCompletedArgs& args);

class ResponseApiBase : public ApiBaseServerInfo {
public:
    ResponseApiBase();
    ResponseApiBase(const ResponseApiBase& other);
    // Clear on the target, then copies the server part, the raw-reply flag
    // and text, and every callback entry.
    ResponseApiBase& operator=(const ResponseApiBase& other);
    // ResetStatus and ClearCallbacks of this class.
    ~ResponseApiBase() override;

    // ResetStatus, then ClearCallbacks; a derived model also empties its own
    // fields.
    virtual void Clear();
    // Error record emptied (kind and code 0), raw reply emptied, keepRawReply
    // true, servedFromCache false, then OnReset. URLs, API path, progress and
    // log writer index stay.
    virtual void ResetStatus();
    virtual void ClearCallbacks();
    // Frees data a derived model owns; nothing here.
    virtual void OnReset();

    // One element of an array (record classes); true here.
    virtual bool InitFromJson(const json::value& value);
    // One member of a reply (record classes); true here.
    virtual bool InitFromJson(const std::string& key, const json::value& value, ApiBase* call);
    // The whole reply text; every response model overrides it. True means
    // the reply was accepted. True here.
    virtual bool InitFromJson(const std::string& replyText, ApiBase* call);

    // True when the reply is a JSON object whose first "message" member is
    // exactly the text "timeout". An empty text gives false at once; a text
    // that is not JSON gives false with an ERROR record.
    virtual bool CheckForTimeoutInServerResponse(const std::string& replyText);

    // Called when the model rejected the reply: the code of the failure,
    // never 0. A reply object whose "status" is not 200 fills the error
    // record (kind 2, the status, its HTTP text, "message" as param) and
    // gives the status. Otherwise (no status, status 200, a reply that is not
    // a JSON object, an empty reply) an error record the model set stays and
    // gives its code; without one the record becomes kind 1, 118 "Unknown
    // error (all other cases)" and 118 is returned. A text that is not JSON
    // is logged (ERROR) with MakeJsonParseErrorText.
    virtual int32_t GetErrorCodeFromServerResponse(const std::string& replyText);

    // Registers the call-completed callback; false, the first one kept, when
    // one is registered.
    bool RegisterCallback(CallCompletedCallback function, void* context);
    // Calls the registered callback once with the args (its kind and context
    // filled in); nothing without one.
    void NotifyCallCompleted(CallCompletedArgs args);
    bool HasCallback() const { return callbacks.count(kCallbackCallCompleted) != 0; }

    // Parses a reply text as exactly one JSON value; throws
    // json::parser_error ("unexpected token found" for text after it).
    static void ParseReply(const std::string& replyText, json::value& output);

    struct CallbackEntry {
        int32_t kind = kCallbackCallCompleted;
        CallCompletedCallback function = nullptr;
        void* context = nullptr;
    };

    bool keepRawReply = true;
    std::string rawReply;
    std::unordered_map<int32_t, std::unique_ptr<CallbackEntry>> callbacks;
    bool servedFromCache = false;
    // The caller's tag (a sign-in session, a dialog), passed back with the
    // events of the request; copied with the response.
    const void* callerTag = nullptr;
};

// The response of a call whose reply goes to a file: nothing of its own.
class ResponseApiDownloadFile : public ResponseApiBase {};

}  // namespace restapipp
