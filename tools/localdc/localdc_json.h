// JSON as the local data centre reads and writes it: members in the order
// added, written in the service's "key": value style, one member a line.
// Only .cpp files include this header (it brings in nlohmann/json.hpp).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

using QvLocalDcJson = nlohmann::ordered_json;

// The JSON text, one member a line; bytes that are not UTF-8 are written as
// U+FFFD instead of throwing.
inline std::string QvLocalDcJsonText(const QvLocalDcJson& json) {
    return json.dump(2, ' ', false, QvLocalDcJson::error_handler_t::replace) + "\n";
}

// Whether the text can be a JSON string as it is (valid UTF-8).
inline bool QvLocalDcIsUtf8(const std::string& text) {
    try {
        (void)QvLocalDcJson(text).dump();
        return true;
    } catch (const QvLocalDcJson::exception&) {
        return false;
    }
}
