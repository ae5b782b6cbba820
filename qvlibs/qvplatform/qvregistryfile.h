// The registry stand-in: one JSON file, "registry.json" in the host root.
//
//   { "HKEY_LOCAL_MACHINE": {
//       "Software\\Quorvane": { "installdir": "C:\\Program Files\\Quorvane\\",
//                               "count": 7,
//                               "path": { "type": "REG_EXPAND_SZ", "data": "%TEMP%" } } } }
//
// Roots are the long names ("HKEY_LOCAL_MACHINE", ...); keys are paths with
// backslashes below their root ("" is the root itself); a key exists when it
// or a key below it is listed. Key and value names are compared without
// regard to ASCII case. A value is a string (REG_SZ), a number (REG_DWORD) or
// an object with "type" and "data" for the other types (REG_MULTI_SZ holds
// an array of strings). A missing file is an
// empty registry; one that is there but cannot be read (a link at its name,
// anything but a plain file, a failed open or read, more than 64 MiB) is
// refused as a damaged one is. Changes are written to a temporary file and moved into
// place under a lock file ("registry.json.lock", never followed when it is a
// link), so readers in other processes see whole files.
//
// A file that is not a JSON object, or that nests arrays and objects deeper
// than 32 levels (a registry needs four), is refused: every call fails, the
// file is left as it is, and the optional *error says why. A number is a
// DWORD only when it is a whole number from 0 to 4294967295; a value that
// holds any other number cannot be read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class QvRegistryType { kString, kExpandString, kDword, kMultiString, kOther };

struct QvRegistryValue {
    QvRegistryType type = QvRegistryType::kOther;
    std::string text;                  // kString, kExpandString
    uint32_t number = 0;               // kDword
    std::vector<std::string> strings;  // kMultiString
};

class QvRegistryFile {
public:
    // True when the key exists under the root.
    static bool KeyExists(const std::string& root, const std::string& key,
                          std::string* error = nullptr);
    // Reads one value; false when the key or the value is missing (or the
    // registry file cannot be read, or the value is no DWORD it claims to be).
    static bool ReadValue(const std::string& root, const std::string& key, const std::string& name,
                          QvRegistryValue* value, std::string* error = nullptr);
    // Reads one value for a caller that must tell a missing value from one
    // that cannot be read: true with *present false when the key or the
    // value is not there, true with *present true and *value filled when it
    // was read; false when the registry file or the value cannot be read.
    static bool ReadValueIfPresent(const std::string& root, const std::string& key,
                                   const std::string& name, QvRegistryValue* value, bool* present,
                                   std::string* error = nullptr);
    // Deletes one value. False when the key does not exist or the file
    // cannot be rewritten; true when the value is gone (also when it never
    // was there).
    static bool DeleteValue(const std::string& root, const std::string& key,
                            const std::string& name, std::string* error = nullptr);
    // Makes the key (empty) when it does not exist yet; true when it exists
    // afterwards.
    static bool CreateKey(const std::string& root, const std::string& key,
                          std::string* error = nullptr);
    // Deletes a key with its values, as long as no key lies below it (such a
    // key is kept and the call fails). True when the key is gone, also when
    // it never was there. The root itself ("" key) is never deleted.
    static bool DeleteKey(const std::string& root, const std::string& key,
                          std::string* error = nullptr);
    // The names of the keys directly below the key, in the order the file
    // keeps them (sorted by name), each once under the spelling first met.
    // False when the key does not exist or the registry file cannot be read.
    static bool ListSubKeys(const std::string& root, const std::string& key,
                            std::vector<std::string>* names, std::string* error = nullptr);
    // Creates or replaces one value, making the key when missing.
    static bool WriteValue(const std::string& root, const std::string& key, const std::string& name,
                           const QvRegistryValue& value, std::string* error = nullptr);
};
