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

// The host user an account name stands for (the same names as above): its
// user id. False, 1332 (ERROR_NONE_MAPPED) in *error, for an unknown account.
bool LookupAccountUserId(const std::string& accountName, uint32_t* userId, uint32_t* error);

// Access lists that grant full access to well-known accounts: the stand-in
// for SetFileSecurityW with an allow-only discretionary list, and for reading
// which well-known accounts the explicit entries of a list name.
//
// Accounts are bits, as the suite's well-known SID kinds number them. On this
// host an access list is the POSIX mode of the file or folder, its owner and
// group unchanged:
//   - the accounts that stand for every user of the computer (everyone,
//     interactive, built-in users, power users, guests, authenticated users)
//     give owner, group and others full access;
//   - creator owner gives the owner full access, creator group the group;
//   - administrators and local system stand for root, who has full access
//     whatever the mode, so they change no bit;
//   - a class no account grants gets no access at all (an empty list leaves
//     the object to root alone, as an empty list on Windows does).
// Full access is read, write and enter for a folder, read and write for a
// file (whose execute bits and whose set-id and sticky bits stay as they
// are). Reading maps back: administrators and local system are always
// named; every-user accounts when others have full access; creator owner
// and creator group when the owner or the group has it.
inline constexpr uint32_t kAccountNobody = 0;
inline constexpr uint32_t kAccountEveryone = 1;
inline constexpr uint32_t kAccountCreatorOwner = 2;
inline constexpr uint32_t kAccountCreatorGroup = 4;
inline constexpr uint32_t kAccountInteractive = 8;
inline constexpr uint32_t kAccountUsers = 16;
inline constexpr uint32_t kAccountAdministrators = 32;
inline constexpr uint32_t kAccountGuests = 64;
inline constexpr uint32_t kAccountPowerUsers = 128;
inline constexpr uint32_t kAccountAuthenticatedUsers = 256;
inline constexpr uint32_t kAccountLocalSystem = 512;

// Replaces the access list of the file or folder (links are not followed:
// a link is refused with 5). False with a Win32 error in *error when the
// path cannot be examined or changed.
bool SetFullAccessAccounts(const std::string& windowsPath, uint32_t accounts, uint32_t* error);

// The accounts the explicit entries of the access list name. False with a
// Win32 error in *error when the path cannot be examined.
bool GetFullAccessAccounts(const std::string& windowsPath, uint32_t* accounts, uint32_t* error);

}  // namespace qvhost
