/*
 * Looks up a reply member's key in the caller's small table by linear search and writes the text
 * through the matching entry's pointer.
 */
#include "api/base/response/replytextfields.h"

namespace restapipp {

bool TakeReplyTextField(const std::string& key, const json::value& member,
                        std::initializer_list<ReplyTextField> fields) {
    for (const ReplyTextField& field : fields) {
        if (key == field.key) {
            *field.target = member.get_string_or("");
            // Stops at the first match, so of two entries with the same key only the earlier one
            // is filled.
            return true;
        }
    }
    return false;
}

bool ReadReplyTextFields(const json::value& object, std::initializer_list<ReplyTextField> fields) {
    if (!object.is_object()) {
        return false;
    }
    for (const auto& [key, member] : object.as_object()) {
        TakeReplyTextField(key, member, fields);
    }
    return true;
}

}  // namespace restapipp
