// ZipUtils: extraction of the zip archives a restore receives (the
// candidate list, the vault replies) with minizip.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace restapipp {

inline constexpr int32_t kZipCannotOpen = -102;
inline constexpr int32_t kZipCannotReadDirectory = -103;
inline constexpr int32_t kZipCannotReadEntry = -104;
inline constexpr int32_t kZipUnsafeEntryName = -105;
inline constexpr int32_t kZipCannotWriteEntry = -106;

// The largest entry the extraction writes or a reader hands out, whatever
// an entry declares: more is a damaged or hostile archive.
inline constexpr uint64_t kZipMostEntryBytes = 4ull << 30;

// One entry of an archive as ZipUtils::ReadEntries hands it out: its bytes
// as they are inflated, never more than it declares (nor the caller's
// limit), its CRC checked at its end.
class ZipEntryReader {
public:
    virtual ~ZipEntryReader() = default;
    // The size the entry declares.
    virtual uint64_t DeclaredSize() const = 0;
    // The next bytes of the entry, up to capacity; *got is 0 at its end,
    // once its bytes matched its CRC. False (and *got 0) when the entry is
    // damaged, inflates beyond its declared size or the limit, or fails
    // its CRC.
    virtual bool Read(char* buffer, size_t capacity, size_t* got) = 0;
    // Starts the entry again from its first byte; false when it cannot.
    virtual bool Rewind() = 0;
};

class ZipUtils {
public:
    // Extracts every entry of the archive (a Windows path, UTF-8) into the
    // folder (created when missing). 0 on success; -102 when the archive
    // cannot be opened, -103 when its directory cannot be read, -104 when an
    // entry cannot be read (damaged, or inflating beyond the size it
    // declares, or declaring more than mostEntryBytes), -105 when an
    // entry's name would lead outside the folder (absolute, a drive, an
    // empty, "." or ".." component), -106 when an entry cannot be written.
    // Entries are written below the folder without following links; *detail
    // (may be null) receives the failed operation and the entry. Logs
    // failures through the log writer index.
    // The prefix (when given) followed by the text of a result of Decompress
    // or of zlib; "" for an unknown code.
    static std::string GetZipErrorText(int32_t code, const char* prefix);

    static int32_t Decompress(const std::string& archivePath, const std::string& folder,
                              std::string* detail, int64_t logWriterIndex);
    // The same, but a file entry for which leave(relative name) is true is
    // not written: its name is added to *left.
    static int32_t Decompress(const std::string& archivePath, const std::string& folder,
                              const std::function<bool(const std::string&)>& leave,
                              std::set<std::string>* left, std::string* detail, int64_t logWriterIndex,
                              uint64_t mostEntryBytes = kZipMostEntryBytes);
    // Reads each file entry of the archive in the archive's order; one whose
    // relative name wanted() accepts and that declares at most mostBytes is
    // handed to take(name, reader), which streams it (nothing of it is held
    // here); an entry declaring more is passed over. -102 when the archive
    // cannot be opened, -103 when its directory cannot be read, else 0.
    static int32_t ReadEntries(const std::string& archivePath, uint64_t mostBytes,
                               const std::function<bool(const std::string&)>& wanted,
                               const std::function<void(const std::string&, ZipEntryReader&)>& take,
                               int64_t logWriterIndex);
};

}  // namespace restapipp
