/*
 * Writes JSON values as indented text and parses text back into values. A recursive writer appends
 * to one string; JsonToString hands that text to the caller and SaveJsonToFile puts it into a
 * file. Large objects can also be written member by member with AppendObjectMember and closed with
 * EndObject, which gives the same layout without holding the whole object as a value. Exceptions
 * from writing are logged and become false, while ParseWhole lets parser errors through and
 * TryParseWhole turns them into a result.
 */
#include "utils/jsonutils.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "utils/fileutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"

namespace restapipp {

namespace {

constexpr int kIndentSpaces = 4;

void WriteNumber(double number, std::string& out) {
    // JSON has no notation for infinity or NaN, so null takes their place and the text stays
    // parseable.
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    char text[64];
    // Integral values within the exact range of a double are written as
    // integers, so counters of bytes and files survive a rewrite.
    if (number == std::trunc(number) && std::fabs(number) < 9007199254740992.0) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(number));
        out += text;
        return;
    }
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // such as 0.1, whatever the locale. 64 characters are ample for that.
    const auto result = std::to_chars(text, text + sizeof text, number);
    out.append(text, result.ptr);
}

void WriteString(const std::string& value, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : value) {
        // The unsigned copy matters where char is signed: bytes of UTF-8 sequences would be
        // negative there, pass the test for control characters and be escaped by mistake.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
                break;
        }
    }
    out += '"';
}

// The depth is the level of the line that holds the closing bracket; children stand one level
// deeper. At depth 1 the members are indented by 8 spaces and the bracket by 4. The caller has
// already placed the value's first character, so nothing is indented before it.
void WriteValue(const json::value& value, int depth, std::string& out) {
    switch (value.kind()) {
        case json::value::null_kind:
            out += "null";
            return;
        case json::value::boolean_kind:
            out += value.as_boolean() ? "true" : "false";
            return;
        case json::value::number_kind:
            WriteNumber(value.as_number(), out);
            return;
        case json::value::string_kind:
            WriteString(value.as_string(), out);
            return;
        case json::value::array_kind: {
            const auto& elements = value.as_array();
            if (elements.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const json::value& element : elements) {
                if (!first) {
                    out += ',';
                }
                first = false;
                out += '\n';
                out.append(static_cast<size_t>((depth + 1) * kIndentSpaces), ' ');
                WriteValue(element, depth + 1, out);
            }
            out += '\n';
            out.append(static_cast<size_t>(depth * kIndentSpaces), ' ');
            out += ']';
            return;
        }
        case json::value::object_kind: {
            const auto& members = value.as_object();
            if (members.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (const auto& [key, member] : members) {
                if (!first) {
                    out += ',';
                }
                first = false;
                out += '\n';
                out.append(static_cast<size_t>((depth + 1) * kIndentSpaces), ' ');
                WriteString(key, out);
                out += ": ";
                WriteValue(member, depth + 1, out);
            }
            out += '\n';
            out.append(static_cast<size_t>(depth * kIndentSpaces), ' ');
            out += '}';
            return;
        }
    }
}

// The value's text (slashes escaped); false with an ERROR record when the
// writing threw.
bool WriteJson(const json::value& value, std::string& text, int64_t logWriterIndex,
               std::source_location site = std::source_location::current()) {
    // The text may be half written when this returns false, so both callers pass a local string
    // and drop it on failure.
    try {
        WriteValue(value, 0, text);
        return true;
    } catch (const std::exception& error) {
        LogCaughtException(error, logWriterIndex, site);
        return false;
    }
}

}  // namespace

// The two-digit position makes keys sort as text in the intended order: 3 and name give 03:name,
// which comes before 10:name. This holds for positions 0 to 99. A null separator means a colon, a
// null name an empty one.
std::string JsonUtils::MakeOrderedKey(int position, const char* name, const char* separator) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", position);
    return std::string(digits) + (separator != nullptr ? separator : ":") +
           (name != nullptr ? name : "");
}

bool JsonUtils::AppendObjectMember(const std::string& key, const json::value& value, bool first,
                                   std::string& out, int64_t logWriterIndex) {
    // The opening brace comes with the first member, so exactly the first call must pass true. One
    // member a with value 1 gives a brace, a new line, four spaces and "a": 1.
    out += first ? '{' : ',';
    out += '\n';
    out.append(static_cast<size_t>(kIndentSpaces), ' ');
    WriteString(key, out);
    out += ": ";
    try {
        WriteValue(value, 1, out);
        return true;
    } catch (const std::exception& error) {
        // The key is already in the output at this point, perhaps with part of the value, so after
        // a false result the text cannot be continued.
        LogCaughtException(error, logWriterIndex, std::source_location::current());
        return false;
    }
}

void JsonUtils::EndObject(bool empty, std::string& out) {
    // Without members no brace has been opened yet, so both are written here; otherwise just the
    // closing one is due.
    out += empty ? "{}" : "\n}";
}

bool JsonUtils::JsonToString(const json::value& value, std::string& output, int64_t logWriterIndex,
                             bool unescapeSlashes) {
    std::string text;
    if (!WriteJson(value, text, logWriterIndex)) {
        return false;
    }
    // The writer puts a backslash before each slash, so this removes exactly those. A string of a
    // backslash and a slash is written as \\\/ and becomes \\/, which is still valid. The output
    // is assigned only after success and otherwise keeps its old value.
    output = unescapeSlashes ? StringUtils::ReplaceAll(text, "\\/", "/") : std::move(text);
    return true;
}

bool JsonUtils::SaveJsonToFile(const json::value& value, const std::u16string& path,
                               int64_t logWriterIndex) {
    std::string text;
    // The file is touched only once the whole text exists, so a value that cannot be written
    // leaves the old file in place.
    return WriteJson(value, text, logWriterIndex) &&
           FileUtils::ReplaceFile(path, text, logWriterIndex);
}

void JsonUtils::ParseWhole(const char* text, json::value& output) {
    json::parser parser(text);
    parser.parse(output);
}

bool JsonUtils::TryParseWhole(const char* text, json::value& output, std::string* error) {
    // Only parser errors are turned into false; other exceptions, such as a failed allocation,
    // still reach the caller.
    try {
        ParseWhole(text, output);
        return true;
    } catch (const json::parser_error& failure) {
        // The message is optional: callers that need just the result pass null.
        if (error != nullptr) {
            *error = failure.what();
        }
        return false;
    }
}

}  // namespace restapipp
