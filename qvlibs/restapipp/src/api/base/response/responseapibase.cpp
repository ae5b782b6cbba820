/*
 * Implements the state and reply checks that response models inherit. A reply text is parsed
 * afresh by each check, which looks at top-level members only, and a parse error ends as a log
 * record and a plain result. The error record is shared by the model, the network side and the
 * server error check, so GetErrorCodeFromServerResponse overwrites it only with a real status or
 * when it is still empty. Resetting, copying and destroying all pass through the same reset and
 * callback steps.
 */
#include "api/base/response/responseapibase.h"

#include "api/base/api/apiresultcodes.h"
#include "utils/httpstatus.h"
#include "utils/jsonutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"

namespace restapipp {

namespace {

constexpr int32_t kStatusOk = 200;

std::string ReturnCodeText(int32_t code) {
    return "exited, return code: " + std::to_string(code);
}

}  // namespace

// A std::string must not be built from a null pointer, so null is turned into an empty path first.
ApiBaseServerInfo::ApiBaseServerInfo(const char* path) : apiPath(path != nullptr ? path : "") {}

void ApiBaseServerInfo::SetNetworkError(int32_t code) {
    error.Set(kErrorNetwork, code, GetResultCodeText(code), nullptr);
}

ResponseApiBase::ResponseApiBase() : ApiBaseServerInfo(nullptr) {
    callbacks.reserve(8);
    callbacks.max_load_factor(1.0f);
}

// Starts from the default constructor so that the members are set up before the assignment clears
// them.
ResponseApiBase::ResponseApiBase(const ResponseApiBase& other) : ResponseApiBase() {
    *this = other;
}

ResponseApiBase& ResponseApiBase::operator=(const ResponseApiBase& other) {
    // Without this test a self-assignment would clear the very data it is about to copy.
    if (this == &other) {
        return *this;
    }
    // Clear must come first because it sets keepRawReply to true and empties the raw text, which
    // are copied afterwards. It is virtual, so assigning to a derived model also runs that model's
    // Clear. servedFromCache is not copied and stays false.
    Clear();
    ApiBaseServerInfo::operator=(other);
    keepRawReply = other.keepRawReply;
    rawReply = other.rawReply;
    callerTag = other.callerTag;
    for (const auto& [kind, entry] : other.callbacks) {
        // Each entry is duplicated, so source and copy can drop their callbacks independently; the
        // context pointer inside still refers to the same object.
        callbacks[kind] = std::make_unique<CallbackEntry>(*entry);
    }
    return *this;
}

ResponseApiBase::~ResponseApiBase() {
    // The derived part is already gone here, and the OnReset call inside reaches only this class's
    // empty version. A model that owns data has to free it in its own destructor.
    ResponseApiBase::ResetStatus();
    ResponseApiBase::ClearCallbacks();
}

void ResponseApiBase::Clear() {
    ResetStatus();
    ClearCallbacks();
}

void ResponseApiBase::ResetStatus() {
    error.Set(kErrorNone, 0, nullptr, nullptr);
    rawReply.clear();
    keepRawReply = true;
    servedFromCache = false;
    OnReset();
}

void ResponseApiBase::ClearCallbacks() {
    callbacks.clear();
}

void ResponseApiBase::OnReset() {}

bool ResponseApiBase::InitFromJson(const json::value& /*value*/) {
    return true;
}

bool ResponseApiBase::InitFromJson(const std::string& /*key*/, const json::value& /*value*/,
                                   ApiBase* /*call*/) {
    return true;
}

bool ResponseApiBase::InitFromJson(const std::string& /*replyText*/, ApiBase* /*call*/) {
    return true;
}

void ResponseApiBase::ParseReply(const std::string& replyText, json::value& output) {
    JsonUtils::ParseWhole(replyText.c_str(), output);
}

bool ResponseApiBase::CheckForTimeoutInServerResponse(const std::string& replyText) {
    WriteLogRecord(logWriterIndex, kSeverityDebug, "entered");
    if (replyText.empty()) {
        WriteLogRecord(logWriterIndex, kSeverityDebug, ReturnCodeText(0));
        return false;
    }
    bool timedOut = false;
    try {
        json::value reply;
        ParseReply(replyText, reply);
        if (reply.is_object()) {
            for (const auto& [key, member] : reply.as_object()) {
                if (key == "message") {
                    // A message of another type reads as "" and so is no time-out: {"message": 5}
                    // gives false.
                    timedOut = member.get_string_or("") == "timeout";
                    break;
                }
            }
        }
    } catch (const std::exception& exception) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       StringUtils::MakeJsonParseErrorText(replyText, exception));
        timedOut = false;
    }
    WriteLogRecord(logWriterIndex, kSeverityDebug,
                   std::string("exited, returned ") + (timedOut ? "true" : "false"));
    return timedOut;
}

int32_t ResponseApiBase::GetErrorCodeFromServerResponse(const std::string& replyText) {
    WriteLogRecord(logWriterIndex, kSeverityDebug, "entered");
    bool hasStatus = false;
    int32_t status = kStatusOk;
    std::string message;
    if (!replyText.empty()) {
        try {
            json::value reply;
            ParseReply(replyText, reply);
            if (reply.is_object()) {
                for (const auto& [key, member] : reply.as_object()) {
                    if (key == "status") {
                        hasStatus = true;
                        const double number = member.as_number();
                        // A double outside the int32_t range must not be cast, as the result would
                        // be undefined. Such a value, and also NaN, which fails both comparisons,
                        // becomes 0.
                        status = number >= -2147483648.0 && number <= 2147483647.0
                                     ? static_cast<int32_t>(number)
                                     : 0;
                    } else if (key == "message") {
                        message = member.get_string_or("");
                    }
                }
            }
        } catch (const std::exception& exception) {
            WriteLogRecord(logWriterIndex, kSeverityError,
                           StringUtils::MakeJsonParseErrorText(replyText, exception));
            // Drops a status seen before the exception, so the error record is not filled from a
            // half-read reply.
            hasStatus = false;
        }
    }
    if (hasStatus && status != kStatusOk) {
        error.Set(kErrorHttpResponse, status, GetHttpStatusText(static_cast<unsigned int>(status)),
                  message.c_str());
    }
    // The model rejected the reply, so the call failed: the reply's own code
    // when it gives one, else the model's, else "unknown error".
    int32_t code = error.kind != kErrorNone ? error.code : 0;
    // The returned code and the record can differ. {"status": "401"} leaves a record of kind HTTP
    // response with code 0, which is kept because its kind is set, while the caller gets 118.
    if (code == 0 || code == kStatusOk) {
        if (error.kind == kErrorNone) {
            SetNetworkError(kResultUnknownError);
        }
        code = kResultUnknownError;
    }
    WriteLogRecord(logWriterIndex, kSeverityDebug, ReturnCodeText(code));
    return code;
}

bool ResponseApiBase::RegisterCallback(CallCompletedCallback function, void* context) {
    // The slot counts as taken even if the registered function is null; NotifyCallCompleted then
    // does nothing.
    if (callbacks.count(kCallbackCallCompleted) != 0) {
        return false;
    }
    auto entry = std::make_unique<CallbackEntry>();
    entry->function = function;
    entry->context = context;
    callbacks[kCallbackCallCompleted] = std::move(entry);
    return true;
}

// The args come by value, so kind and context are filled in without touching the caller's
// structure.
void ResponseApiBase::NotifyCallCompleted(CallCompletedArgs args) {
    const auto found = callbacks.find(kCallbackCallCompleted);
    if (found == callbacks.end() || found->second->function == nullptr) {
        return;
    }
    args.kind = kCallbackCallCompleted;
    args.context = found->second->context;
    found->second->function(args);
}

}  // namespace restapipp
