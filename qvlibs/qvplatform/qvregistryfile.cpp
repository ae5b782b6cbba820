/*
 * Answers registry calls from one JSON file; no parsed registry is kept between calls. Methods
 * that only read go through Load without the lock. Those that change something hold a WriteLock
 * from before LoadLocked until after Store, so that one writer's read-modify-write does not
 * overlap another's. Lookups go down from root to key path to value name through FindMember, and
 * ValueFromJson and JsonFromValue translate between the JSON forms and QvRegistryValue.
 */
#include "qvregistryfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "qvhost.h"
#include "qvhostfiles.h"

namespace {

using json = nlohmann::json;

// Folds only A to Z, byte by byte and independent of the locale, so "Ü" and "ü" in UTF-8 stay
// different names.
bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// No registry needs more levels than this (root, key, value, typed value);
// a deeper file is refused before it is parsed, so writing it back can
// neither exhaust the stack nor blow up its indentation.
constexpr int kMaxNesting = 32;
// Far beyond any registry the suite writes; a longer file is refused.
constexpr size_t kLargestRegistryBytes = 64u << 20;

// The deepest nesting of arrays and objects in a JSON text, counted without
// recursion (brackets inside strings do not count).
int NestingDepth(const std::string& text) {
    // In {"a": ["["]} the brace gives 1 and the first bracket 2; the quoted bracket is skipped, so
    // the result is 2.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is skipped, otherwise an escaped quote would seem to
            // end the string and brackets in the rest of it would be counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

void SetError(std::string* error, const std::string& text) {
    if (error != nullptr)
        *error = qvhost::HostRootPath("registry.json") + ": " + text;
}

// Reads the whole registry; a missing file is empty. False (with *error)
// for a file that is there but cannot be read (a change written from it
// would drop every other key), is not a JSON object, or nests deeper than
// any registry does.
bool Load(json* registry, std::string* error) {
    std::string text;
    bool missing = false;
    if (!qvhost::ReadHostFileText(qvhost::HostRootPath("registry.json"), &text, &missing,
                                  kLargestRegistryBytes)) {
        if (missing) {
            *registry = json::object();
            return true;
        }
        SetError(error, "cannot be read");
        return false;
    }
    if (NestingDepth(text) > kMaxNesting) {
        SetError(error, "nested deeper than " + std::to_string(kMaxNesting) + " levels");
        return false;
    }
    *registry = json::parse(text, nullptr, false);
    // The parse runs with exceptions off, so broken JSON comes back as a discarded value. That is
    // no object either, so this one test refuses broken text, an empty file and a top-level array
    // or number.
    if (!registry->is_object()) {
        SetError(error, "not a JSON object");
        return false;
    }
    return true;
}

// Writes the whole registry through a temporary file moved into place.
bool Store(const json& registry) {
    return qvhost::ReplaceHostFileText(qvhost::HostRootPath("registry.json"),
                                       registry.dump(2) + "\n", 0644);
}

// Holds the registry's lock file for one read-modify-write.
class WriteLock {
public:
    // The lock sits on a file of its own because Store moves a new registry.json into place: a
    // lock on the old file would not hold back a writer that opens the new one.
    WriteLock() : lock_(qvhost::HostRootPath("registry.json.lock"), true) {}
    bool Held() const { return lock_.Held(); }

private:
    qvhost::QvHostFileLock lock_;
};

// Reads the whole registry under the held lock; false (with *error) when
// the lock is not held or the file cannot be read.
bool LoadLocked(const WriteLock& lock, json* registry, std::string* error) {
    if (!lock.Held()) {
        SetError(error, "its lock file cannot be held");
        return false;
    }
    return Load(registry, error);
}

// Returns a pointer into the caller's tree, so a change through it is a change to the registry
// that Store writes. It walks all members because the library's own lookup is case-sensitive.
// Should two names differ only in case, the first in sorted order wins, "ABC" before "abc".
json* FindMember(json& object, const std::string& name) {
    if (!object.is_object()) {
        return nullptr;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (EqualsNoCase(it.key(), name)) {
            return &it.value();
        }
    }
    return nullptr;
}

bool KeyExistsIn(json& registry, const std::string& root, const std::string& key) {
    json* keys = FindMember(registry, root);
    if (keys == nullptr || !keys->is_object()) {
        return false;
    }
    if (key.empty()) {
        return true;
    }
    for (auto it = keys->begin(); it != keys->end(); ++it) {
        // For the key "Software\Quorvane" the character at index 17 decides:
        // "Software\Quorvane\Sub" has a backslash there and matches, "Software\QuorvaneOther" has
        // an O and does not. The index is in range because the prefix test has already passed.
        if (EqualsNoCase(it.key(), key) ||
            (StartsWithNoCase(it.key(), key) && it.key()[key.size()] == '\\')) {
            return true;
        }
    }
    return false;
}

// A DWORD: a whole number from 0 to 4294967295; anything else (a
// fraction, a negative number, 1e300) is no DWORD.
bool DwordFromJson(const json& item, uint32_t* number) {
    // The range is checked before the cast, which would turn 4294967296 into 0. Numbers such as
    // 1.5 or 1e300 are stored as floating point and fail both branches.
    if (item.is_number_unsigned() && item.get<uint64_t>() <= UINT32_MAX) {
        *number = static_cast<uint32_t>(item.get<uint64_t>());
        return true;
    }
    // is_number_integer is also true for unsigned numbers that failed above, so they are tested
    // again: 4294967296 exceeds the upper bound, and 18446744073709551615 becomes -1 as int64_t
    // and fails the lower one.
    if (item.is_number_integer() && item.get<int64_t>() >= 0 && item.get<int64_t>() <= UINT32_MAX) {
        *number = static_cast<uint32_t>(item.get<int64_t>());
        return true;
    }
    return false;
}

// Fields are filled in while the item is being checked, so after a false return *value may be
// partly changed and must not be used.
bool ValueFromJson(const json& item, QvRegistryValue* value) {
    if (item.is_string()) {
        value->type = QvRegistryType::kString;
        value->text = item.get<std::string>();
        return true;
    }
    if (item.is_number()) {
        value->type = QvRegistryType::kDword;
        return DwordFromJson(item, &value->number);
    }
    if (!item.is_object() || !item.contains("type") || !item["type"].is_string()) {
        return false;
    }
    std::string type = item["type"].get<std::string>();
    // Missing data becomes null, which reads as an empty text, 0 or an empty list depending on the
    // type. For the two text types, data that is no string also reads as empty, whereas a
    // REG_DWORD or REG_MULTI_SZ with wrong data is refused.
    const json data = item.contains("data") ? item["data"] : json();
    if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
        value->type = type == "REG_SZ" ? QvRegistryType::kString : QvRegistryType::kExpandString;
        value->text = data.is_string() ? data.get<std::string>() : std::string();
    } else if (type == "REG_DWORD") {
        value->type = QvRegistryType::kDword;
        value->number = 0;
        return data.is_null() || DwordFromJson(data, &value->number);
    } else if (type == "REG_MULTI_SZ") {
        value->type = QvRegistryType::kMultiString;
        value->strings.clear();
        if (!data.is_array()) {
            return data.is_null();
        }
        for (const json& item : data) {
            if (!item.is_string()) {
                return false;
            }
            value->strings.push_back(item.get<std::string>());
        }
    } else {
        // Any other type name still counts as read, but only the type is set; text, number and
        // strings keep what the caller passed in.
        value->type = QvRegistryType::kOther;
    }
    return true;
}

json JsonFromValue(const QvRegistryValue& value) {
    switch (value.type) {
        case QvRegistryType::kString:
            return value.text;
        case QvRegistryType::kDword:
            return value.number;
        case QvRegistryType::kExpandString:
            // The library turns a brace list of pairs that each begin with a string into an
            // object, so this becomes one with "type" and "data", not an array of arrays.
            return json{{"type", "REG_EXPAND_SZ"}, {"data", value.text}};
        case QvRegistryType::kMultiString:
            return json{{"type", "REG_MULTI_SZ"}, {"data", value.strings}};
        default:
            return json{{"type", "REG_BINARY"}, {"data", value.text}};
    }
}

}  // namespace

bool QvRegistryFile::KeyExists(const std::string& root, const std::string& key,
                               std::string* error) {
    json registry;
    return Load(&registry, error) && KeyExistsIn(registry, root, key);
}

bool QvRegistryFile::ReadValue(const std::string& root, const std::string& key,
                               const std::string& name, QvRegistryValue* value,
                               std::string* error) {
    json registry;
    if (!Load(&registry, error)) {
        return false;
    }
    json* keys = FindMember(registry, root);
    json* values = (keys != nullptr) ? FindMember(*keys, key) : nullptr;
    json* item = (values != nullptr) ? FindMember(*values, name) : nullptr;
    // A missing root, key or value gives false without touching *error; only a failed Load sets
    // it.
    return item != nullptr && ValueFromJson(*item, value);
}

bool QvRegistryFile::ReadValueIfPresent(const std::string& root, const std::string& key,
                                        const std::string& name, QvRegistryValue* value,
                                        bool* present, std::string* error) {
    *present = false;
    json registry;
    if (!Load(&registry, error)) {
        return false;
    }
    json* keys = FindMember(registry, root);
    json* values = (keys != nullptr) ? FindMember(*keys, key) : nullptr;
    json* item = (values != nullptr) ? FindMember(*values, name) : nullptr;
    if (item == nullptr) {
        return true;
    }
    if (!ValueFromJson(*item, value)) {
        SetError(error, "the value cannot be read");
        return false;
    }
    *present = true;
    return true;
}

bool QvRegistryFile::ListSubKeys(const std::string& root, const std::string& key,
                                 std::vector<std::string>* names, std::string* error) {
    names->clear();
    json registry;
    // KeyExistsIn succeeds only when the root is there and is an object, so keys below cannot be
    // null.
    if (!Load(&registry, error) || !KeyExistsIn(registry, root, key)) {
        return false;
    }
    const json* keys = FindMember(registry, root);
    // For the key "Software" start is 9, just past the backslash. "Software\Quorvane\Sub" has its
    // next backslash at 17, so the name is the 8 characters from 9, "Quorvane". Without a further
    // backslash, find gives npos and substr stops at the end of the path.
    const size_t start = key.empty() ? 0 : key.size() + 1;
    for (auto it = keys->begin(); it != keys->end(); ++it) {
        const std::string& path = it.key();
        // The length test drops the key itself, and the "" entry when the root is listed. It also
        // keeps path[key.size()] within the path.
        if (path.size() <= start ||
            (!key.empty() && !(StartsWithNoCase(path, key) && path[key.size()] == '\\'))) {
            continue;
        }
        const std::string name = path.substr(start, path.find('\\', start) - start);
        const bool known = std::any_of(names->begin(), names->end(), [&](const std::string& seen) {
            return EqualsNoCase(seen, name);
        });
        // The name is empty when a path has two backslashes in a row after the key.
        if (!name.empty() && !known) {
            names->push_back(name);
        }
    }
    return true;
}

bool QvRegistryFile::DeleteValue(const std::string& root, const std::string& key,
                                 const std::string& name, std::string* error) {
    WriteLock lock;
    json registry;
    if (!LoadLocked(lock, &registry, error) || !KeyExistsIn(registry, root, key)) {
        return false;
    }
    json* keys = FindMember(registry, root);
    json* values = FindMember(*keys, key);
    // A key that exists only through a deeper one has no entry of its own, hence no values, and
    // the deletion counts as done without rewriting the file.
    if (values == nullptr || !values->is_object()) {
        return true;
    }
    for (auto it = values->begin(); it != values->end(); ++it) {
        if (EqualsNoCase(it.key(), name)) {
            // Erasing invalidates the iterator, so the loop must be left at once.
            values->erase(it);
            return Store(registry);
        }
    }
    return true;
}

bool QvRegistryFile::WriteValue(const std::string& root, const std::string& key,
                                const std::string& name, const QvRegistryValue& value,
                                std::string* error) {
    WriteLock lock;
    json registry;
    if (!LoadLocked(lock, &registry, error)) {
        return false;
    }
    json* keys = FindMember(registry, root);
    if (keys == nullptr || !keys->is_object()) {
        registry[root] = json::object();
        keys = &registry[root];
    }
    // Only the full path gets an entry. Writing to "Software\Quorvane\Sub" adds nothing for
    // "Software\Quorvane", which KeyExistsIn finds through the longer path.
    json* values = FindMember(*keys, key);
    if (values == nullptr || !values->is_object()) {
        (*keys)[key] = json::object();
        values = &(*keys)[key];
    }
    // Replacing through the found member keeps the stored spelling: writing "InstallDir" over
    // "installdir" changes the value, not the name. Assigning by name alone would leave both in
    // the file.
    json* item = FindMember(*values, name);
    if (item != nullptr) {
        *item = JsonFromValue(value);
    } else {
        (*values)[name] = JsonFromValue(value);
    }
    return Store(registry);
}

bool QvRegistryFile::CreateKey(const std::string& root, const std::string& key,
                               std::string* error) {
    WriteLock lock;
    json registry;
    if (!LoadLocked(lock, &registry, error)) {
        return false;
    }
    // This also returns for a key known only through a deeper one; it gets no entry of its own and
    // the file is not rewritten.
    if (KeyExistsIn(registry, root, key)) {
        return true;
    }
    json* keys = FindMember(registry, root);
    if (keys == nullptr || !keys->is_object()) {
        registry[root] = json::object();
        keys = &registry[root];
    }
    (*keys)[key] = json::object();
    return Store(registry);
}

bool QvRegistryFile::DeleteKey(const std::string& root, const std::string& key,
                               std::string* error) {
    if (key.empty()) {
        SetError(error, "a root key is never deleted");
        return false;
    }
    WriteLock lock;
    json registry;
    if (!LoadLocked(lock, &registry, error)) {
        return false;
    }
    json* keys = FindMember(registry, root);
    if (keys == nullptr || !keys->is_object()) {
        return true;
    }
    // The match is only remembered here, because a key below it may still follow in the walk and
    // erasing would invalidate the iterator.
    auto found = keys->end();
    for (auto it = keys->begin(); it != keys->end(); ++it) {
        if (EqualsNoCase(it.key(), key)) {
            found = it;
        } else if (StartsWithNoCase(it.key(), key) && it.key()[key.size()] == '\\') {
            SetError(error, "the key " + key + " has keys below it");
            return false;
        }
    }
    // With no match and no key below, the key is already gone, so the file stays untouched.
    if (found == keys->end()) {
        return true;
    }
    keys->erase(found);
    return Store(registry);
}
