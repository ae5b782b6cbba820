// The host's stand-in for the Windows access checks on a file's security
// descriptor: the access check of the calling process (AccessCheck with
// FILE_READ_DATA) and the effective rights an access list grants a named
// account (GetEffectiveRightsFromAcl).
//
// A Windows access list is the file's owner, group and POSIX mode here. A
// Windows account name ("NT AUTHORITY\SYSTEM", "ann") names the host user of
// its last part; "SYSTEM" and "LocalSystem" are the administrator (root).
// Paths are the suite's Windows paths. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace qvhost {

// FILE_GENERIC_READ: what a read right grants.
inline constexpr uint32_t kFileGenericRead = 0x120089;

// Whether this process may read the file or folder (its effective user and
// groups). False with a Win32 error in *error when the path cannot be
// examined; true with the verdict in *granted otherwise.
bool CheckReadAccessOfThisProcess(const std::string& windowsPath, bool* granted, uint32_t* error);

// The rights the file's access list grants the account: kFileGenericRead
// when the account may read it, 0 otherwise. False with a Win32 error in
// *error: 1332 (ERROR_NONE_MAPPED) for an unknown account, the file
// system's error when the path cannot be examined.
bool GetEffectiveRightsOfAccount(const std::string& accountName, const std::string& windowsPath,
                                 uint32_t* rights, uint32_t* error);

}  // namespace qvhost
