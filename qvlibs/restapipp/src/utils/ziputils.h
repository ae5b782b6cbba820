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

class ZipUtils {
public:
    // Extracts every entry of the archive (a Windows path, UTF-8) into the
    // folder (created when missing). 0 on success; -102 when the archive
    // cannot be opened, -103 when its directory cannot be read, -104 when an
    // entry cannot be read, -105 when an entry's name would lead outside the
    // folder (absolute, a drive, an empty, "." or ".." component), -106 when
    // an entry cannot be written. Entries are written below the folder
    // without following links; *detail (may be null) receives the failed
    // operation and the entry. Logs failures through the log writer index.
    // The prefix (when given) followed by the text of a result of Decompress
    // or of zlib; "" for an unknown code.
    static std::string GetZipErrorText(int32_t code, const char* prefix);

    static int32_t Decompress(const std::string& archivePath, const std::string& folder,
                              std::string* detail, int64_t logWriterIndex);
    // The same, but a file entry for which leave(relative name) is true is
    // not written: its name is added to *left.
    static int32_t Decompress(const std::string& archivePath, const std::string& folder,
                              const std::function<bool(const std::string&)>& leave,
                              std::set<std::string>* left, std::string* detail, int64_t logWriterIndex);
    // Reads each file entry of the archive in the archive's order; for one
    // whose relative name wanted() accepts, its whole content (at most
    // mostBytes; a longer or damaged entry is passed over) is handed to
    // take(name, content). -102 when the archive cannot be opened, -103 when
    // its directory cannot be read, else 0.
    static int32_t ReadEntries(const std::string& archivePath, uint64_t mostBytes,
                               const std::function<bool(const std::string&)>& wanted,
                               const std::function<void(const std::string&, const std::string&)>& take,
                               int64_t logWriterIndex);
};

}  // namespace restapipp
