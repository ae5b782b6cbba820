// Registry access, over the host layer's registry file.
#include <cstring>
#include <string>

#include "qvregistryfile.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// Reads and deletes single registry values named by one path, in which slashes and backslashes
// both separate. RegistrySplitPath cuts the path at its first and last separator; Split then looks
// up the long root name and gives the key backslashes, the form handed to QvRegistryFile. The
// readers empty or zero their output before they look, so a failed read leaves no old value
// behind. ReadCurrentMajorVersionNumber uses a fixed root and key and needs no splitting.
constexpr int kRootSearchLimit = 1000;
constexpr int kMaxRootLength = 997;
// A string value is read into 10,000 bytes: 5,000 UTF-16 units with the
// terminator.
constexpr size_t kMaxStringUnits = 4999;

struct RootName {
    const char* shortName;
    const char* longName;
};

constexpr RootName kRoots[] = {
    {"HKCR", "HKEY_CLASSES_ROOT"}, {"HKCU", "HKEY_CURRENT_USER"},   {"HKLM", "HKEY_LOCAL_MACHINE"},
    {"HKU", "HKEY_USERS"},         {"HKCC", "HKEY_CURRENT_CONFIG"}, {"HKDD", "HKEY_DYN_DATA"},
};

// The comparison is case-sensitive, so hklm is unknown and gives null. The result points into the
// constant table and stays valid after the caller's buffer is gone.
const char* LongRootName(const char* root) {
    for (const RootName& name : kRoots) {
        if (strcmp(root, name.shortName) == 0 || strcmp(root, name.longName) == 0) {
            return name.longName;
        }
    }
    return nullptr;
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The length of a UTF-8 text in UTF-16 units.
size_t Utf16Units(const std::string& text) {
    size_t units = 0;
    for (unsigned char c : text) {
        // Continuation bytes add nothing. A lead byte counts one unit, or two from 0xF0 on,
        // because such a character needs a surrogate pair: C3 A9 gives 1, F0 9F 98 80 gives 2.
        if ((c & 0xC0) != 0x80) {
            units += c >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

struct SplitPath {
    const char* root = nullptr;  // long name
    std::string key;             // backslashes only
    std::string valueName;
};

bool Split(const char* path, SplitPath* split) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    char root[QvSystem::kRegistryPartSize];
    char key[QvSystem::kRegistryPartSize];
    char valueName[QvSystem::kRegistryPartSize];
    if (!QvSystem::RegistrySplitPath(path, root, key, valueName)) {
        return false;
    }
    split->root = LongRootName(root);
    // RegistrySplitPath accepts any root text; an unknown root is refused only here.
    if (split->root == nullptr) {
        return false;
    }
    split->key = key;
    for (char& c : split->key) {
        if (c == '/') {
            c = '\\';
        }
    }
    split->valueName = valueName;
    return true;
}

}  // namespace

// The three buffers must each hold kRegistryPartSize characters. HKLM/Software/Quorvane/installdir
// gives HKLM, Software/Quorvane and installdir; a path ending in a separator gives an empty value
// name.
bool QvSystem::RegistrySplitPath(const char* path, char* root, char* key, char* valueName) {
    if (path == nullptr || path[0] == '\0' || root == nullptr || key == nullptr ||
        valueName == nullptr) {
        return false;
    }
    // The search starts at index 1, so a leading separator becomes part of the root: /HKLM/x has
    // the root /HKLM, which matches no known name.
    int end = 1;
    while (end < kRootSearchLimit && path[end] != '\0' && !IsSeparator(path[end])) {
        ++end;
    }
    if (end >= kRootSearchLimit || end > kMaxRootLength) {
        return false;
    }
    memcpy(root, path, static_cast<size_t>(end));
    root[end] = '\0';
    // When the path is only a root, the rest is empty, and so are key and value name; the split
    // still succeeds.
    const char* rest = path[end] == '\0' ? path + end : path + end + 1;
    const char* lastSeparator = nullptr;
    for (const char* p = rest; *p != '\0'; ++p) {
        if (IsSeparator(*p)) {
            lastSeparator = p;
        }
    }
    // Without a separator in the rest the whole rest is the value name, read
    // straight under the root.
    size_t keyLength = lastSeparator != nullptr ? static_cast<size_t>(lastSeparator - rest) : 0;
    const char* name = lastSeparator != nullptr ? lastSeparator + 1 : rest;
    size_t nameLength = strlen(name);
    // Equal lengths are refused too, because the terminator needs a place. By this point root has
    // already been written, even if the result is false.
    if (keyLength >= static_cast<size_t>(kRegistryPartSize) ||
        nameLength >= static_cast<size_t>(kRegistryPartSize)) {
        return false;
    }
    memcpy(key, rest, keyLength);
    key[keyLength] = '\0';
    memcpy(valueName, name, nameLength + 1);
    return true;
}

// Null means either a path that cannot be split or an unknown root. The returned name is a
// constant and must not be freed.
const char* QvSystem::RegistryRootKeyFromPath(const char* path) {
    char root[kRegistryPartSize];
    char key[kRegistryPartSize];
    char valueName[kRegistryPartSize];
    if (!RegistrySplitPath(path, root, key, valueName)) {
        return nullptr;
    }
    return LongRootName(root);
}

bool QvSystem::RegistryReadString(const char* path, QvString* output) {
    if (output == nullptr) {
        return false;
    }
    output->Clear();
    SplitPath split;
    if (!Split(path, &split)) {
        return false;
    }
    // An empty key means a value straight under the root, so there is no key to look for.
    if (!split.key.empty() && !QvRegistryFile::KeyExists(split.root, split.key)) {
        return false;
    }
    QvRegistryValue value;
    // The exact type is required: an expandable string is refused, not returned unexpanded.
    if (!QvRegistryFile::ReadValue(split.root, split.key, split.valueName, &value) ||
        value.type != QvRegistryType::kString) {
        return false;
    }
    // The text ends at the first embedded zero, but the length limit below counts the whole stored
    // value.
    std::string text = value.text.substr(0, strlen(value.text.c_str()));
    // An empty value fails like a missing one, so callers cannot tell them apart.
    if (text.empty() || Utf16Units(value.text) > kMaxStringUnits) {
        return false;
    }
    output->Set(text.c_str());
    return true;
}

// The output is zero after a failure, and a stored zero reads the same; only the return value
// separates them.
bool QvSystem::RegistryReadDword(const char* path, uint32_t* output) {
    if (output == nullptr) {
        return false;
    }
    *output = 0;
    SplitPath split;
    if (!Split(path, &split)) {
        return false;
    }
    QvRegistryValue value;
    if (!QvRegistryFile::ReadValue(split.root, split.key, split.valueName, &value) ||
        value.type != QvRegistryType::kDword) {
        return false;
    }
    *output = static_cast<uint32_t>(value.number);
    return true;
}

bool QvSystem::ReadCurrentMajorVersionNumber(uint32_t* output) {
    if (output == nullptr) {
        return false;
    }
    *output = 0;
    const char* root = "HKEY_LOCAL_MACHINE";
    const char* key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    if (!QvRegistryFile::KeyExists(root, key)) {
        return false;
    }
    QvRegistryValue value;
    if (!QvRegistryFile::ReadValue(root, key, "CurrentMajorVersionNumber", &value) ||
        value.type != QvRegistryType::kDword) {
        return false;
    }
    *output = value.number;
    return true;
}

bool QvSystem::RegistryDeleteValue(const char* path) {
    SplitPath split;
    // Unlike reading, deleting needs a key: a value straight under a root is refused.
    if (!Split(path, &split) || split.key.empty()) {
        return false;
    }
    return QvRegistryFile::DeleteValue(split.root, split.key, split.valueName);
}
