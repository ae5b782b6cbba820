// Typed reading of the members of a host-root table's JSON object, without
// exceptions: a member that is absent keeps the caller's default; a member of
// another type, or a number outside the range asked for, is refused with
// *why naming it. For the .cpp files of the host layer that read such tables
// (it includes nlohmann/json).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace qvhost {

inline bool ReadOptionalString(const nlohmann::json& object, const char* key, std::string* value,
                               std::string* why) {
    auto found = object.find(key);
    if (found == object.end())
        return true;
    if (!found->is_string()) {
        *why = std::string("\"") + key + "\" must be a text";
        return false;
    }
    *value = found->get<std::string>();
    return true;
}

inline bool ReadOptionalBool(const nlohmann::json& object, const char* key, bool* value,
                             std::string* why) {
    auto found = object.find(key);
    if (found == object.end())
        return true;
    if (!found->is_boolean()) {
        *why = std::string("\"") + key + "\" must be true or false";
        return false;
    }
    *value = found->get<bool>();
    return true;
}

// A whole number from least to most (a number with a fraction, or one
// beyond the range, is refused).
inline bool ReadOptionalInteger(const nlohmann::json& object, const char* key, int64_t least,
                                int64_t most, int64_t* value, std::string* why) {
    auto found = object.find(key);
    if (found == object.end())
        return true;
    bool inRange = false;
    if (found->is_number_unsigned()) {
        const uint64_t number = found->get<uint64_t>();
        inRange = most >= 0 && number <= static_cast<uint64_t>(most) &&
                  static_cast<int64_t>(number) >= least;
    } else if (found->is_number_integer()) {
        const int64_t number = found->get<int64_t>();
        inRange = number >= least && number <= most;
    }
    if (!inRange) {
        *why = std::string("\"") + key + "\" must be a whole number from " +
               std::to_string(least) + " to " + std::to_string(most);
        return false;
    }
    *value = found->get<int64_t>();
    return true;
}

}  // namespace qvhost
