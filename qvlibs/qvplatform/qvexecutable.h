// Host side of copying programs: Windows runs any file with an executable
// name, the host only files that carry the execute permission.
#pragma once

#include <string>

namespace qvhost {

// Gives the file at toWindowsPath the execute permissions that the file at
// fromWindowsPath has (nothing more). False when either cannot be examined or
// the permission cannot be set.
bool CopyExecutePermission(const std::string& fromWindowsPath, const std::string& toWindowsPath);

}  // namespace qvhost
