// JsonUtils: ordered keys and the JSON writer of the REST library's own
// files (the configuration file, the state files of a restore, error
// objects), over the suite's JSON value (text/qvjson.h), and the strict
// reading of one JSON text.
//
// Ordered keys: a member's position, left-padded with "0" to two digits,
// ":", and its name ('01:general', '12:x', '123:y'). Objects keep their
// members sorted by key, so the prefix fixes the order in which a file lists
// them.
//
// The writer: pretty-printed, 4 spaces per level, members in key order.
// Numbers: an integral value is written exactly ("2345678"); any other
// finite number in the shortest form that reads back as the same double
// ("0.1", "1.5e-07"); NaN and infinities as null. Strings: the escapes of
// RFC 8259 for quote, backslash, slash and the control bytes (b, t, n, f, r,
// else "\u00XX"), every other byte as it is. Every text the writer makes is
// read back to the same value by the suite's JSON reader.
#pragma once

#include <cstdint>
#include <string>

#include "text/qvjson.h"

namespace restapipp {

class JsonUtils {
public:
    // The ordered key of the position and name; a null name counts as
    // empty, a null separator as ":".
    static std::string MakeOrderedKey(int position, const char* name, const char* separator = ":");

    // The value's text into the output (replaced). With unescapeSlashes the
    // slashes stay plain ("/" instead of "\/"). False, output untouched,
    // with an ERROR record through the log writer index when writing failed.
    static bool JsonToString(const json::value& value, std::string& output, int64_t logWriterIndex,
                             bool unescapeSlashes);

    // An object's text made member by member, for objects too large to be
    // held as a value first: AppendObjectMember for each member in the
    // object's key order (first true for the first one), then EndObject
    // (empty true when no member was added), give out the text JsonToString
    // (slashes escaped) gives for the whole object. The member's value is
    // written as it stands; false with an ERROR record when writing it threw
    // (out then holds a part of the member).
    static bool AppendObjectMember(const std::string& key, const json::value& value, bool first,
                                   std::string& out, int64_t logWriterIndex);
    static void EndObject(bool empty, std::string& out);

    // The value's text (slashes escaped) written over the file at the path:
    // under a temporary name, then moved over it (FileUtils::ReplaceFile), so
    // the old file stays whole when the write fails. False on failure, with a
    // record through the log writer index.
    static bool SaveJsonToFile(const json::value& value, const std::u16string& path,
                               int64_t logWriterIndex);

    // Parses the NUL-terminated text as exactly one JSON value (white space
    // around it aside) into the output. Throws json::parser_error; text left
    // after the value gives "unexpected token found" with its line and column.
    static void ParseWhole(const char* text, json::value& output);
    // The same without a throw: false, with the parser's message in *error
    // (when given), for text that is not exactly one JSON value.
    static bool TryParseWhole(const char* text, json::value& output, std::string* error);
};

}  // namespace restapipp
