// The C runtime's stat and chmod (_stat, _chmod on Windows) for the owner
// permission bits of a file or folder, as the installer's folder check uses
// them. Paths are the suite's (Windows form). A link at the path is never
// followed: stat reports the link itself and chmod refuses it (ELOOP), so a
// link put in a folder's place cannot redirect a change of rights.
#pragma once

#include <string>

namespace qvhost {

// *mode receives the path's permission bits (07777 mask); returns 0 or the
// errno value of the failure (ENOENT for a path that names no place).
int CrtStatMode(const std::string& path, unsigned* mode);

// Sets the owner bits (mode & 0700) of the path, keeping the others;
// returns 0 or the errno value.
int CrtChmodOwnerBits(const std::string& path, unsigned mode);

}  // namespace qvhost
