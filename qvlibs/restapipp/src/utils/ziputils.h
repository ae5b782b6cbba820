// ZipUtils: extraction of the zip archives a restore receives (the
// candidate list, the vault replies) with minizip.
#pragma once

#include <cstdint>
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
};

}  // namespace restapipp
