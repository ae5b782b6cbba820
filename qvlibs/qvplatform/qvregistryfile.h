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
// an object with "type" and "data" for the other types. A missing file is an
// empty registry. Changes are written to a temporary file and moved into
// place under a lock file, so readers in other processes see whole files.
#pragma once

#include <cstdint>
#include <string>

enum class QvRegistryType { kString, kExpandString, kDword, kOther };

struct QvRegistryValue {
    QvRegistryType type = QvRegistryType::kOther;
    std::string text;     // kString, kExpandString
    uint32_t number = 0;  // kDword
};

class QvRegistryFile {
public:
    // True when the key exists under the root.
    static bool KeyExists(const std::string& root, const std::string& key);
    // Reads one value; false when the key or the value is missing (or the
    // registry file cannot be read).
    static bool ReadValue(const std::string& root, const std::string& key, const std::string& name,
                          QvRegistryValue* value);
    // Deletes one value. False when the key does not exist or the file
    // cannot be rewritten; true when the value is gone (also when it never
    // was there).
    static bool DeleteValue(const std::string& root, const std::string& key,
                            const std::string& name);
    // Creates or replaces one value, making the key when missing.
    static bool WriteValue(const std::string& root, const std::string& key, const std::string& name,
                           const QvRegistryValue& value);
};
