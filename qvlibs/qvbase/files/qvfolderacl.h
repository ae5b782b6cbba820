// Access-control lists of the restore client's folders (namespace qvutils):
// well-known security identifiers (CSid), allow-only access lists that grant
// full access (CAccessControlList), the descriptor that carries one
// (CAccessAttributes), writing a list onto a folder (ApplyFolderAcl) and
// making sure a folder grants authenticated users and the system full access
// (EnsureFolderAcl).
//
// The SIDs and lists are built as Windows lays them out (a SID is 8 bytes and
// 4 per sub-authority; a list is an 8-byte header and, per entry, the SID's
// length and 8). Writing and reading a list on a file or folder goes through
// the host layer (qvaccessrights.h), which keeps it as the object's POSIX
// mode. Paths are the suite's Windows paths in UTF-16. No shared state:
// every call builds its own objects; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvutils {

// Well-known kinds, one bit each.
enum SidKind : int {
    kSidNull = 0,                    // S-1-0-0
    kSidEveryone = 1,                // S-1-1-0
    kSidCreatorOwner = 2,            // S-1-3-0
    kSidCreatorGroup = 4,            // S-1-3-1
    kSidInteractive = 8,             // S-1-5-4
    kSidBuiltinUsers = 16,           // S-1-5-32-545
    kSidBuiltinAdministrators = 32,  // S-1-5-32-544
    kSidBuiltinGuests = 64,          // S-1-5-32-546
    kSidBuiltinPowerUsers = 128,     // S-1-5-32-547
    kSidAuthenticatedUsers = 256,    // S-1-5-11
    kSidLocalSystem = 512,           // S-1-5-18
};

// GENERIC_ALL | STANDARD_RIGHTS_ALL: the mask of every entry.
inline constexpr uint32_t kFullAccessMask = 0x101F0000;
inline constexpr uint8_t kAclRevisionDs = 4;
inline constexpr uint32_t kErrorInvalidParameter = 87;

// A security identifier.
struct Sid {
    uint8_t revision = 1;
    uint64_t authority = 0;  // the 48-bit identifier authority
    std::vector<uint32_t> subAuthorities;

    // The byte length Windows gives it (GetLengthSid).
    uint32_t Length() const { return 8 + 4 * static_cast<uint32_t>(subAuthorities.size()); }
    // "S-1-5-11".
    std::string ToString() const;
    bool operator==(const Sid& other) const = default;
};

// Revision 1 and at most 15 sub-authorities (IsValidSid); false for null.
bool IsValidSid(const Sid* sid);

// The SID of a well-known kind; null for any other kind (0 included: the
// null SID S-1-0-0 is kind 0, but kinds are single bits and 0 names no bit).
std::unique_ptr<Sid> MakeWellKnownSid(int kind);
// The kind of a SID of the table; -1 for any other.
int WellKnownKindOf(const Sid& sid);

class CSid {
public:
    CSid() = default;
    virtual ~CSid() = default;

    // Releases the SID it holds and makes the SID of the kind: 1, or 0 for a
    // kind outside the table (kinds are single bits: 3 gives 0).
    int InitWellKnown(int kind);
    // Hands the SID over (the caller owns it); none is left here.
    std::unique_ptr<Sid> Release() { return std::move(sid); }

    bool allocatedBySystem = false;
    std::unique_ptr<Sid> sid;
    int kind = 0;
};

// A built access list.
struct Acl {
    uint8_t revision = kAclRevisionDs;
    uint32_t size = 8;
    struct Entry {
        uint32_t accessMask = 0;
        Sid sid;
    };
    std::vector<Entry> entries;  // allow entries, no inheritance flags
};

class CAccessControlList {
public:
    virtual ~CAccessControlList() = default;

    // Appends an allow entry with full access for the SID, which the list
    // takes over, and adds its length + 8 to size. False, size unchanged,
    // for a null or invalid SID.
    bool AddAce(std::unique_ptr<Sid> sid, bool allocatedBySystem);
    // The list of the entries in their order (owned by this object).
    const Acl* BuildAcl();

    struct Entry {
        uint32_t accessMask = kFullAccessMask;
        std::unique_ptr<Sid> sid;
        uint32_t deny = 0;
        bool allocatedBySystem = false;
    };
    std::vector<Entry> entries;
    uint32_t size = 8;
    std::unique_ptr<Acl> acl;
};

// A security descriptor (revision 1) with the list as its discretionary
// list and the current user as owner (none when the user's SID cannot be
// found).
class CAccessAttributes {
public:
    explicit CAccessAttributes(const Acl* acl);
    virtual ~CAccessAttributes() = default;

    struct SecurityDescriptor {
        uint8_t revision = 1;
        const Sid* owner = nullptr;
        bool daclPresent = false;
        const Acl* dacl = nullptr;
    };
    struct SecurityAttributes {
        uint32_t length = sizeof(SecurityAttributes);
        SecurityDescriptor* securityDescriptor = nullptr;
        bool inheritHandle = false;
    };

    SecurityAttributes securityAttributes;
    SecurityDescriptor securityDescriptor;
    std::unique_ptr<Sid> ownerSid;
    std::unique_ptr<Sid> unusedSid;
};

// The SID of an account of this computer (a well-known name such as
// "EveryOne", "SYSTEM", "Authenticated Users", or a user); null when there
// is none.
std::unique_ptr<Sid> GetAccountSid(const std::u16string& accountName);

// Replaces the folder's discretionary list by one that grants full access
// to the kinds, in order (kinds outside the table are skipped; an empty list
// leaves no access for anyone). Non-zero when the list was written.
int ApplyFolderAcl(const std::u16string& path, const std::vector<int>& kinds);

// Makes sure the folder's explicit entries name authenticated users and the
// local system (whatever rights they grant); otherwise replaces its list by
// full access for those two. 0, or the Windows error: 87 for an empty path,
// the error of the attribute query for a missing folder, the error of
// reading the list.
uint32_t EnsureFolderAcl(const std::u16string& path);

}  // namespace qvutils
