// QvRegistry: the registry calls only the installer makes: string and
// multi-string values, keys, and compatibility layers. A path names root,
// keys and (for values) the value name joined by "/" (or "\"), as
// QvSystem's registry calls take it ("HKLM/Software/Quorvane/installdir").
// The registry is the host layer's registry file; there is one registry view,
// so the view flags of DeleteKeyFromRegistry change nothing. Each call answers
// with a boolean and never throws.
#pragma once

class QvString;
class QvStringVector;

class QvRegistry {
public:
    // Registry views, as the Windows flags name them.
    static constexpr int kDefaultView = 0;
    static constexpr int kView64 = 0x0100;
    static constexpr int kView32 = 0x0200;

    // The multi-string writer's buffer in UTF-16 units: the strings, a NUL
    // after each and the closing NUL must fit into it.
    static constexpr int kMultiStringBufferUnits = 20000;
    // The reader accepts at most this many bytes of value data (half of it
    // for a value directly under the root).
    static constexpr int kMultiStringReadBytes = 40000;

    // True when the key exists or was made; true for an empty key path. root
    // is a root name ("HKLM" or "HKEY_LOCAL_MACHINE"); the key path may use
    // "/" or "\".
    static bool MakeSureKeyExists(const char* root, const char* keyPath);
    // Writes a REG_SZ value, making its key when missing. False for a null
    // text, an empty path, an unknown root or a path without a key part.
    static bool WriteStrToRegistry(const char* path, const char* text);
    // Empties strings, then fills it with the non-empty strings of a
    // REG_MULTI_SZ value. False unless a non-empty value was read; a value of
    // more than kMultiStringReadBytes bytes is refused (logged).
    static bool ReadMultiStrFromRegistry(const char* path, QvStringVector* strings);
    // How a value that is read to be written back was found.
    enum class MultiStrRead { kRead, kAbsent, kUnreadable };
    // Reads a REG_MULTI_SZ value whole for a caller that adds to it and
    // writes it back: kRead fills strings with every non-empty string of the
    // value (an empty string, a first one too, is passed over); kAbsent when
    // the key or the value is not there (strings empty); kUnreadable (logged)
    // when the registry or the value cannot be read, the value is of
    // another type or larger than kMultiStringReadBytes. A caller must not
    // write the value after kUnreadable: what it holds would be lost.
    static MultiStrRead ReadWholeMultiStr(const char* path, QvStringVector* strings);
    // Writes the strings as one REG_MULTI_SZ value, all of them or none: a
    // list that does not fit into kMultiStringBufferUnits is not written
    // (logged), so a value is never cut. Nothing to write (no string or only
    // empty ones) writes nothing and answers true. False for bad input, a
    // list that does not fit or a refused write.
    static bool WriteMultiStrToRegistry(const char* path, const QvStringVector* strings);
    // Sets the compatibility layer of one program: the value named by the
    // program's path under the layer key of HKLM.
    static bool SetAppCompatLayer(const char* executablePath, const char* layer);
    // Deletes the key the path's last element names, when no key lies below
    // it. True when it is gone, also when it never was there.
    static bool DeleteKeyFromRegistry(const char* path, int viewFlags);
    // Fills names with the names of the keys directly below the key the
    // path names. False when there is no such key.
    static bool ListSubKeys(const char* path, int viewFlags, QvStringVector* names);
};
