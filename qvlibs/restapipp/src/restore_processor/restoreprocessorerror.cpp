/*
 * Holds the outcome of one failed operation, renders it as text, judges whether a retry makes
 * sense and carries it through JSON. The wording of KindText is part of the stored format:
 * SerializeToJson writes it and DeserializeFromJson finds the kind again by comparing against it,
 * so a changed word makes older records unreadable. The lists behind IsRetryable are shared by all
 * instances and stay empty until SetDefaultNonRetryableCodes fills the one for network errors.
 * MakeResultText stands apart and depends on no error object.
 */
#include "restore_processor/restoreprocessorerror.h"

#include <algorithm>

#include "api/base/api/apiresultcodes.h"
#include "utils/httpstatus.h"
#include "utils/jsonutils.h"
#include "utils/logutils.h"

namespace restapipp {

std::vector<int32_t> RestoreProcessorError::nonRetryableCodes[3];

void RestoreProcessorError::Set(int32_t newKind, int32_t newCode, const char* newDescription,
                                const char* newParam) {
    kind = newKind;
    code = newCode;
    description = newDescription != nullptr ? newDescription : "";
    param = newParam != nullptr ? newParam : "";
}

const char* RestoreProcessorError::KindText(int32_t kind) {
    switch (kind) {
        case kErrorNetwork:
            return "network error";
        case kErrorHttpResponse:
            return "http response error";
        case kErrorFileSystem:
            return "file system error";
        default:
            return "no error";
    }
}

std::string RestoreProcessorError::ToString() const {
    std::string text = std::string("type: ") + KindText(kind) + ", code: " + std::to_string(code) +
                       ", description: " + description;
    if (!param.empty()) {
        text += ", " + param;
    }
    return text;
}

bool RestoreProcessorError::IsRetryable() const {
    if (kind < kErrorNetwork || kind > kErrorFileSystem) {
        return false;
    }
    // The list for a kind sits at kind - 1, so kErrorFileSystem (3) reads index 2. The range check
    // above must come first, since a kind of 0 or 9 would index outside the three lists.
    const std::vector<int32_t>& codes = nonRetryableCodes[kind - 1];
    return std::find(codes.begin(), codes.end(), code) == codes.end();
}

bool RestoreProcessorError::SerializeToJson(json::value& parent) const {
    try {
        // The record is built aside and attached to the parent in the last step, so an exception
        // on the way leaves no half-filled "error" member.
        json::value::object_t record;
        record[JsonUtils::MakeOrderedKey(1, "type", ":")] =
            json::value(std::string(KindText(kind)));
        record[JsonUtils::MakeOrderedKey(2, "code", ":")] = json::value(static_cast<double>(code));
        record[JsonUtils::MakeOrderedKey(3, "description", ":")] = json::value(description);
        record[JsonUtils::MakeOrderedKey(4, "param", ":")] = json::value(param);
        if (!parent.is_object()) {
            parent = json::value(json::value::object_t());
        }
        parent.as_object()["error"] = json::value(std::move(record));
    } catch (const std::exception& error) {
        LogCaughtException(error, logWriterIndex);
    }
    return true;
}

bool RestoreProcessorError::DeserializeFromJson(const json::value& record) {
    if (!record.is_object()) {
        return false;
    }
    // Everything is read into a fresh object first, so a rejected record leaves this one
    // untouched. Members that are missing or of the wrong type keep their defaults, code 0 and
    // empty texts.
    RestoreProcessorError read;
    for (const auto& [key, value] : record.as_object()) {
        // The members are filed under ordered keys ("01:type"): the name
        // after the colon counts.
        const std::string name = key.substr(key.find(':') == std::string::npos ? 0 : key.find(':') + 1);
        if (name == "type" && value.is_string()) {
            for (int32_t kind : {kErrorNone, kErrorNetwork, kErrorHttpResponse, kErrorFileSystem}) {
                if (value.as_string() == KindText(kind)) {
                    read.kind = kind;
                }
            }
        } else if (name == "code" && value.is_number()) {
            read.code = static_cast<int32_t>(value.as_number());
        } else if (name == "description" && value.is_string()) {
            read.description = value.as_string();
        } else if (name == "param" && value.is_string()) {
            read.param = value.as_string();
        }
    }
    // A type text that matches no kind leaves kErrorNone, and so does a stored "no error"; both
    // are refused. logWriterIndex is not part of the record and keeps its value below.
    if (read.kind == kErrorNone) {
        return false;
    }
    kind = read.kind;
    code = read.code;
    description = read.description;
    param = read.param;
    return true;
}

// Replaces the network list as a whole, so repeated calls do not pile up entries. The lists of the
// other two kinds are not touched.
void RestoreProcessorError::SetDefaultNonRetryableCodes() {
    // libcurl: could not resolve the proxy, could not resolve the host,
    // could not connect.
    nonRetryableCodes[kErrorNetwork - 1] = {5, 6, 7};
}

void RestoreProcessorError::ClearNonRetryableCodes() {
    for (auto& codes : nonRetryableCodes) {
        codes.clear();
    }
}

std::string MakeResultText(int32_t code, const char* part1, const char* part2, const char* part3) {
    std::string text;
    for (const char* part : {part1, part2, part3}) {
        if (part != nullptr) {
            text += part;
        }
    }
    if (!text.empty()) {
        text += ' ';
    }
    text += std::to_string(code);
    // As an unsigned value a negative code becomes large: -3 turns into 4294967293, passes both
    // limits and is looked up as an HTTP status, while the text above still shows -3. 126 lies
    // between the limits and gets the client's text.
    const auto unsignedCode = static_cast<uint32_t>(code);
    const char* words = unsignedCode <= 100   ? GetCurlResultText(code)
                        : unsignedCode <= 130 ? GetResultCodeText(code)
                                              : GetHttpStatusText(unsignedCode);
    if (words != nullptr && *words != '\0') {
        text += " (";
        text += words;
        text += ")";
    }
    return text;
}

}  // namespace restapipp
