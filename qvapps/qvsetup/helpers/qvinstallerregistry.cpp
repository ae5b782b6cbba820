/*
 * Reads, writes, lists and deletes registry entries named by a single path such as
 * "HKLM/Software/Quorvane/list", on top of QvRegistryFile. Split turns the path into the long root
 * name, the key and the last part, which is a value name for reads and writes but a key name for
 * deleting and listing. Writers create the key before the value. Multi-string lists are measured
 * in UTF-16 as Windows counts them, and a list over the limit is refused whole, never shortened.
 */
#include "helpers/qvinstallerregistry.h"

#include <string>
#include <vector>

#include "log/qvlog.h"
#include "qvregistryfile.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

constexpr char kLayerKey[] =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

// "HKLM/Software/Quorvane/list" gives the root HKEY_LOCAL_MACHINE, the key Software\Quorvane and
// the last part list. The key is empty when nothing stands between root and last part.
struct RegistryPath {
    std::string root;  // long name
    std::string key;   // backslashes only
    std::string last;  // value name, or the last key name
};

std::string Backslashed(std::string text) {
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return text;
}

// Splits the path; false for a null or empty path or an unknown root.
bool Split(const char* path, RegistryPath* split) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    const char* root = QvSystem::RegistryRootKeyFromPath(path);
    char rootPart[QvSystem::kRegistryPartSize];
    char key[QvSystem::kRegistryPartSize];
    char last[QvSystem::kRegistryPartSize];
    // split is filled only after both checks have passed, so a refused path leaves it untouched.
    if (root == nullptr || !QvSystem::RegistrySplitPath(path, rootPart, key, last)) {
        return false;
    }
    split->root = root;
    split->key = Backslashed(key);
    split->last = last;
    return true;
}

// The number of UTF-16 units of a UTF-8 text.
int Utf16Units(const std::string& text) {
    // Continuation bytes (10xxxxxx) add nothing. A lead byte from 0xF0 up starts a character
    // beyond U+FFFF, which takes a surrogate pair and so counts as 2. "é" is two bytes but one
    // unit; an emoji of four bytes is two units.
    int units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) {
            units += c >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

// The bytes a multi-string value takes as Windows counts them: every string
// and its NUL, and the closing NUL, in UTF-16.
int64_t MultiStringBytes(const QvRegistryValue& value) {
    // The strings "ab" and "c" take 2 + 2 x 3 + 2 x 2 = 12 bytes.
    int64_t bytes = 2;
    for (const std::string& text : value.strings) {
        bytes += 2 * (static_cast<int64_t>(Utf16Units(text)) + 1);
    }
    return bytes;
}

// The long name of a root name, or null.
const char* LongRoot(const char* root) {
    if (root == nullptr || root[0] == '\0') {
        return nullptr;
    }
    // The lookup takes a path, so the bare root name gets a made-up last part.
    return QvSystem::RegistryRootKeyFromPath((std::string(root) + "/x").c_str());
}

}  // namespace

// No key path means the root itself, which needs no creating, so the answer is true before the
// root is even looked at. The root may be short or long: SetAppCompatLayer passes "HKLM", the
// other writers the long name.
bool QvRegistry::MakeSureKeyExists(const char* root, const char* keyPath) {
    if (keyPath == nullptr || keyPath[0] == '\0') {
        return true;
    }
    const char* longRoot = LongRoot(root);
    if (longRoot == nullptr) {
        return false;
    }
    const std::string key = Backslashed(keyPath);
    return QvRegistryFile::KeyExists(longRoot, key) || QvRegistryFile::CreateKey(longRoot, key);
}

bool QvRegistry::WriteStrToRegistry(const char* path, const char* text) {
    RegistryPath split;
    // An empty text is a valid value, a null one is not. A value directly under a root is refused.
    if (text == nullptr || !Split(path, &split) || split.key.empty()) {
        return false;
    }
    if (!MakeSureKeyExists(split.root.c_str(), split.key.c_str())) {
        return false;
    }
    QvRegistryValue value;
    value.type = QvRegistryType::kString;
    value.text = text;
    return QvRegistryFile::WriteValue(split.root, split.key, split.last, value);
}

bool QvRegistry::ReadMultiStrFromRegistry(const char* path, QvStringVector* strings) {
    if (strings == nullptr) {
        return false;
    }
    // Cleared before anything can fail, so after a false answer the list is empty.
    strings->Clear();
    RegistryPath split;
    if (!Split(path, &split)) {
        return false;
    }
    QvRegistryValue value;
    // A value of another type, an empty list and a list that starts with an empty string all get
    // the same answer as a missing value. A caller that must tell these apart needs
    // ReadWholeMultiStr.
    if (!QvRegistryFile::ReadValue(split.root, split.key, split.last, &value) ||
        value.type != QvRegistryType::kMultiString || value.strings.empty() ||
        value.strings[0].empty()) {
        return false;
    }
    const int64_t bytes = MultiStringBytes(value);
    // A value directly under a root is allowed only half the bytes.
    const int64_t limit = split.key.empty() ? kMultiStringReadBytes / 2 : kMultiStringReadBytes;
    if (bytes > limit) {
        QvLogPrintf(
            "ERROR - QvRegistry::ReadMultiStrFromRegistry unhandled string too long so bailing "
            "out at numBytes=%lld",
            static_cast<long long>(bytes));
        return false;
    }
    for (const std::string& text : value.strings) {
        if (!text.empty()) {
            strings->AddCopy(text.c_str());
        }
    }
    return true;
}

QvRegistry::MultiStrRead QvRegistry::ReadWholeMultiStr(const char* path, QvStringVector* strings) {
    if (strings == nullptr) {
        return MultiStrRead::kUnreadable;
    }
    strings->Clear();
    RegistryPath split;
    if (!Split(path, &split)) {
        QvLogPrintf("ERROR - QvRegistry::ReadWholeMultiStr bad path=%s",
                    path != nullptr ? path : "(null)");
        return MultiStrRead::kUnreadable;
    }
    QvRegistryValue value;
    bool present = false;
    std::string error;
    if (!QvRegistryFile::ReadValueIfPresent(split.root, split.key, split.last, &value, &present,
                                            &error)) {
        QvLogPrintf("ERROR - QvRegistry::ReadWholeMultiStr could not read path=%s: %s", path,
                    error.c_str());
        return MultiStrRead::kUnreadable;
    }
    if (!present) {
        return MultiStrRead::kAbsent;
    }
    if (value.type != QvRegistryType::kMultiString) {
        QvLogPrintf("ERROR - QvRegistry::ReadWholeMultiStr the value is no multi-string, path=%s",
                    path);
        return MultiStrRead::kUnreadable;
    }
    const int64_t bytes = MultiStringBytes(value);
    const int64_t limit = split.key.empty() ? kMultiStringReadBytes / 2 : kMultiStringReadBytes;
    if (bytes > limit) {
        QvLogPrintf(
            "ERROR - QvRegistry::ReadWholeMultiStr unhandled string too long so bailing out at "
            "numBytes=%lld, path=%s",
            static_cast<long long>(bytes), path);
        return MultiStrRead::kUnreadable;
    }
    for (const std::string& text : value.strings) {
        if (!text.empty() && !strings->AddCopy(text.c_str())) {
            QvLogPrintf("ERROR - QvRegistry::ReadWholeMultiStr out of memory, path=%s", path);
            // A partly copied list must not be taken for the whole one, so what was copied so far
            // is dropped.
            strings->Clear();
            return MultiStrRead::kUnreadable;
        }
    }
    return MultiStrRead::kRead;
}

bool QvRegistry::WriteMultiStrToRegistry(const char* path, const QvStringVector* strings) {
    RegistryPath split;
    if (strings == nullptr || !Split(path, &split) || split.key.empty()) {
        return false;
    }
    QvRegistryValue value;
    value.type = QvRegistryType::kMultiString;
    int units = 1;  // the closing NUL of the whole value
    bool anyText = false;
    for (int32_t i = 0; i < strings->GetCount(); ++i) {
        const std::string text = strings->GetAt(i)->GetCStr();
        units += Utf16Units(text) + 1;
        // Empty strings still count towards the size and are stored, but a list of nothing else
        // counts as empty.
        anyText = anyText || !text.empty();
        value.strings.push_back(text);
    }
    // Success without a write: a value already there stays as it is, so an empty list cannot be
    // used to clear it.
    if (!anyText) {
        return true;
    }
    // Another program's entries are never cut to make the list fit.
    if (units > kMultiStringBufferUnits) {
        QvLogPrintf(
            "ERROR - QvRegistry::WriteMultiStrToRegistry the list of %d strings needs %d "
            "characters, more than the %d that fit, so the value was left as it was, path=%s",
            strings->GetCount(), units, kMultiStringBufferUnits, path);
        return false;
    }
    // Comes after the size check, so a refused list does not leave a new, empty key behind.
    if (!MakeSureKeyExists(split.root.c_str(), split.key.c_str())) {
        return false;
    }
    return QvRegistryFile::WriteValue(split.root, split.key, split.last, value);
}

// Does not use Split, because the program path is the value's name as a whole. An empty path is
// refused, as the value would have no name.
bool QvRegistry::SetAppCompatLayer(const char* executablePath, const char* layer) {
    if (executablePath == nullptr || executablePath[0] == '\0' || layer == nullptr) {
        return false;
    }
    if (!MakeSureKeyExists("HKLM", kLayerKey)) {
        return false;
    }
    QvRegistryValue value;
    value.type = QvRegistryType::kString;
    value.text = layer;
    return QvRegistryFile::WriteValue("HKEY_LOCAL_MACHINE", kLayerKey, executablePath, value);
}

// The last part is a key name here and is joined to the key again: "HKLM/Software/Quorvane"
// deletes Software\Quorvane. A key directly under a root, such as "HKLM/Software", is refused. The
// view flags have no effect.
bool QvRegistry::DeleteKeyFromRegistry(const char* path, int /*viewFlags*/) {
    RegistryPath split;
    if (!Split(path, &split) || split.key.empty()) {
        return false;
    }
    return QvRegistryFile::DeleteKey(split.root, split.key + "\\" + split.last);
}

bool QvRegistry::ListSubKeys(const char* path, int /*viewFlags*/, QvStringVector* names) {
    RegistryPath split;
    if (names == nullptr || !Split(path, &split)) {
        return false;
    }
    // Cleared only once the path is accepted, so a bad path leaves the caller's list as it was.
    names->Clear();
    std::vector<std::string> found;
    // Unlike a delete, listing accepts a key directly under a root; the last part then stands
    // alone, without a leading backslash.
    const std::string key = split.key.empty() ? split.last : split.key + "\\" + split.last;
    if (!QvRegistryFile::ListSubKeys(split.root, key, &found)) {
        return false;
    }
    for (const std::string& name : found) {
        if (!names->AddCopy(name.c_str())) {
            return false;
        }
    }
    return true;
}
