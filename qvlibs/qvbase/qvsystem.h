// QvSystem: the suite's system helpers, all static.
#pragma once

#include <cstdint>

class QvString;

class QvSystem {
public:
    // ---- Registry access --------------------------------------------------
    // A value is named by one path: root, key and value name joined by "/"
    // or "\" ("HKLM/Software/Quorvane/installdir"). Roots (case matters):
    // HKCR, HKCU, HKLM, HKU, HKCC, HKDD or their HKEY_... long names. None of
    // these logs.

    // Buffer size of each part RegistrySplitPath fills.
    static constexpr int kRegistryPartSize = 1000;

    // The text of a REG_SZ value (not empty); output emptied first and empty
    // on failure.
    static bool RegistryReadString(const char* path, QvString* output);
    // The CurrentMajorVersionNumber value of the Windows version key; output
    // 0 unless read.
    static bool ReadCurrentMajorVersionNumber(uint32_t* output);
    // True when the value is gone afterwards (also when it never was there);
    // false for a missing key or an empty key part.
    static bool RegistryDeleteValue(const char* path);
    // Splits a path into root, key and value name, each into a buffer of
    // kRegistryPartSize bytes. False for a null or empty path, a root not
    // found within 1,000 characters or longer than 997, and a key or value
    // name that does not fit its buffer.
    static bool RegistrySplitPath(const char* path, char* root, char* key, char* valueName);
    // The long name of the path's root ("HKEY_LOCAL_MACHINE", ...), or null.
    static const char* RegistryRootKeyFromPath(const char* path);
};
