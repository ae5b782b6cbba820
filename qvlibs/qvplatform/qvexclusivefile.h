// Files that must be made fresh: created only when no file of that name
// exists, readable by their owner alone, and moved into place only where no
// file stands yet. For answers that carry secrets (a sign-in code), so no
// other user can plant a file or a link to read or redirect them.
//
// Paths are the suite's Windows paths or host paths. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace qvhost {

// Creates the file (never through a link, never over an existing name),
// mode 0600, and writes the bytes. Returns 0 or a Win32 error number
// (ERROR_FILE_EXISTS when the name exists); on failure no file is left.
uint32_t WriteNewFile(const std::string& path, const std::string& bytes);

// Moves a file to a name where no file exists yet, in one step. Returns 0 or
// a Win32 error number (ERROR_ALREADY_EXISTS when the target exists).
uint32_t MoveFileWithoutReplacing(const std::string& from, const std::string& to);

// Deletes a file; a missing file is not an error. Returns 0 or a Win32 error.
uint32_t DeleteFileIfPresent(const std::string& path);

}  // namespace qvhost
