// The text members of a server's reply object, read by a table: each field
// names its key and the string it fills. A reply model lists its text
// fields once instead of a run of "if (key == ...) x = text" branches.
//
// Hostile replies are safe: a member of another kind (a number, an object,
// null) gives an empty text, nothing throws, and the work is the members
// times the table's few entries.
#pragma once

#include <initializer_list>
#include <string>

#include "text/qvjson.h"

namespace restapipp {

// One text member of a reply object, and where its text goes.
struct ReplyTextField {
    const char* key;
    std::string* target;
};

// When key names one of fields, sets that field's target to member's text
// ("" when member is no string) and gives true; otherwise false and nothing
// changes.
bool TakeReplyTextField(const std::string& key, const json::value& member,
                        std::initializer_list<ReplyTextField> fields);

// Every member of object that fields names is taken as above, in the
// object's order; other members are passed over. False when object is no JSON object (nothing
// changes), true otherwise.
bool ReadReplyTextFields(const json::value& object, std::initializer_list<ReplyTextField> fields);

}  // namespace restapipp
