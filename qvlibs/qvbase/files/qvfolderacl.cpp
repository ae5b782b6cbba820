/*
 * Turns account kinds and names into SIDs, gathers them in an access list, and sets or checks a
 * folder's access through the host layer. One table serves lookups in both directions: kind to SID
 * when a list is built, SID back to kind when it is written. ApplyFolderAcl builds list and
 * descriptor in memory, then reduces the entries to a mask of account bits, which is what the host
 * receives. EnsureFolderAcl reads such a mask first and rewrites the folder when a wanted bit is
 * absent.
 */
#include "files/qvfolderacl.h"

#include "qvaccessrights.h"
#include "qvfs.h"
#include "qvknownfolders.h"
#include "qvwinerror.h"
#include "text/qvstring.h"
#include "text/qvutf16string.h"

namespace qvutils {

namespace {

struct WellKnown {
    int kind;
    uint64_t authority;
    std::vector<uint32_t> subAuthorities;
};

// Built at the first call and constant afterwards, so threads may share it. Both lookups take the
// first match, so each kind and each SID must stand here once.
const std::vector<WellKnown>& WellKnownTable() {
    static const std::vector<WellKnown> table = {
        {kSidNull, 0, {0}},
        {kSidEveryone, 1, {0}},
        {kSidCreatorOwner, 3, {0}},
        {kSidCreatorGroup, 3, {1}},
        {kSidInteractive, 5, {4}},
        {kSidBuiltinUsers, 5, {32, 545}},
        {kSidBuiltinAdministrators, 5, {32, 544}},
        {kSidBuiltinGuests, 5, {32, 546}},
        {kSidBuiltinPowerUsers, 5, {32, 547}},
        {kSidAuthenticatedUsers, 5, {11}},
        {kSidLocalSystem, 5, {18}},
    };
    return table;
}

// The host layer's account bit of a well-known kind (the same numbers).
uint32_t AccountOf(int kind) {
    return static_cast<uint32_t>(kind);
}

std::string ToUtf8(const std::u16string& text) {
    QvUtf16String wide;
    wide.Set(text.data(), static_cast<int32_t>(text.size()));
    QvString utf8;
    QvUtf16String::ConvertUtf16QvStringToUtf8(&wide, &utf8, nullptr);
    // The text is copied into the returned string before utf8 is destroyed.
    return utf8.GetCStr();
}

// A user of this host as a SID of the local computer's domain: the
// well-known prefix S-1-5-21 with the user id as its last part.
std::unique_ptr<Sid> HostUserSid(uint32_t userId) {
    auto sid = std::make_unique<Sid>();
    sid->authority = 5;
    // User id 1000 becomes S-1-5-21-0-0-0-1000; the three domain parts stay zero.
    sid->subAuthorities = {21, 0, 0, 0, userId};
    return sid;
}

}  // namespace

std::string Sid::ToString() const {
    std::string text = "S-" + std::to_string(revision) + "-" + std::to_string(authority);
    for (uint32_t part : subAuthorities) {
        text += "-" + std::to_string(part);
    }
    return text;
}

bool IsValidSid(const Sid* sid) {
    // The null test must come first, since the rest dereferences the pointer.
    return sid != nullptr && sid->revision == 1 && sid->subAuthorities.size() <= 15 &&
           sid->authority < (uint64_t{1} << 48);
}

std::unique_ptr<Sid> MakeWellKnownSid(int kind) {
    for (const WellKnown& entry : WellKnownTable()) {
        if (entry.kind == kind) {
            auto sid = std::make_unique<Sid>();
            sid->authority = entry.authority;
            sid->subAuthorities = entry.subAuthorities;
            return sid;
        }
    }
    return nullptr;
}

int WellKnownKindOf(const Sid& sid) {
    for (const WellKnown& entry : WellKnownTable()) {
        // The sub-authorities must match in full: authority 5 with {32, 544} gives 32, while {32}
        // alone matches no row and ends in -1.
        if (entry.authority == sid.authority && entry.subAuthorities == sid.subAuthorities) {
            return entry.kind;
        }
    }
    return -1;
}

int CSid::InitWellKnown(int newKind) {
    // The old SID goes first, so a kind outside the table leaves this object with none, while the
    // kind field keeps its earlier value.
    sid.reset();
    allocatedBySystem = false;
    sid = MakeWellKnownSid(newKind);
    if (sid == nullptr) {
        return 0;
    }
    kind = newKind;
    allocatedBySystem = true;
    return 1;
}

bool CAccessControlList::AddAce(std::unique_ptr<Sid> sid, bool allocatedBySystem) {
    if (!IsValidSid(sid.get())) {
        return false;
    }
    // Must precede the move below, which empties sid. An S-1-5-32-544 entry adds 16 + 8, taking an
    // empty list from 8 to 32.
    size += sid->Length() + 8;
    Entry entry;
    entry.sid = std::move(sid);
    entry.allocatedBySystem = allocatedBySystem;
    entries.push_back(std::move(entry));
    return true;
}

const Acl* CAccessControlList::BuildAcl() {
    // Replaces the list built before, so a pointer from an earlier call dangles after this one.
    acl = std::make_unique<Acl>();
    acl->revision = kAclRevisionDs;
    acl->size = size;
    for (const Entry& entry : entries) {
        // The SID is copied, so the built list doesn't depend on later changes to the entries.
        // AddAce admits no null SID, which the dereference relies on.
        acl->entries.push_back(Acl::Entry{entry.accessMask, *entry.sid});
    }
    return acl.get();
}

CAccessAttributes::CAccessAttributes(const Acl* acl) {
    // The descriptor borrows the owner from ownerSid, so this must be set before owner is taken
    // from it.
    ownerSid = GetAccountSid([] {
        const std::string name = qvhost::GetCurrentUserName();
        QvString utf8(name.c_str());
        QvUtf16String wide;
        QvUtf16String::ConvertUtf8QvStringToUtf16(&utf8, &wide, nullptr);
        return std::u16string(wide.GetBuffer(), static_cast<size_t>(wide.GetUnitCount()));
    }());
    securityDescriptor.owner = ownerSid.get();
    securityDescriptor.daclPresent = true;
    // Borrowed, not copied: the access list must outlive this object.
    securityDescriptor.dacl = acl;
    securityAttributes.securityDescriptor = &securityDescriptor;
}

std::unique_ptr<Sid> GetAccountSid(const std::u16string& accountName) {
    std::string name = ToUtf8(accountName);
    const size_t slash = name.find_last_of('\\');
    // A domain or computer prefix is dropped unchecked: "X\SYSTEM" is looked up as "SYSTEM". A
    // name ending in a backslash leaves nothing and gives null.
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string lower;
    for (char c : last) {
        // Folds ASCII letters only, enough for the names below; the user lookup gets the original
        // spelling in last.
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    struct Named {
        const char* name;
        int kind;
    };
    static constexpr Named kNames[] = {
        {"everyone", kSidEveryone},
        {"creator owner", kSidCreatorOwner},
        {"creator group", kSidCreatorGroup},
        {"interactive", kSidInteractive},
        {"users", kSidBuiltinUsers},
        {"administrators", kSidBuiltinAdministrators},
        {"guests", kSidBuiltinGuests},
        {"power users", kSidBuiltinPowerUsers},
        {"authenticated users", kSidAuthenticatedUsers},
        {"system", kSidLocalSystem},
        {"localsystem", kSidLocalSystem},
    };
    // Well-known names win over a host user of the same name.
    for (const Named& named : kNames) {
        if (lower == named.name) {
            return MakeWellKnownSid(named.kind);
        }
    }
    uint32_t userId = 0;
    uint32_t error = 0;
    if (last.empty() || !qvhost::LookupAccountUserId(last, &userId, &error)) {
        return nullptr;
    }
    return HostUserSid(userId);
}

int ApplyFolderAcl(const std::u16string& path, const std::vector<int>& kinds) {
    CAccessControlList list;
    for (int kind : kinds) {
        CSid sid;
        if (sid.InitWellKnown(kind) != 0) {
            // Release empties the CSid, leaving the list as sole owner of the SID.
            list.AddAce(sid.Release(), true);
        }
    }
    const Acl* acl = list.BuildAcl();
    CAccessAttributes attributes(acl);
    uint32_t accounts = 0;
    for (const Acl::Entry& entry : attributes.securityDescriptor.dacl->entries) {
        const int kind = WellKnownKindOf(entry.sid);
        // Skips -1, which as a mask would set every bit, and 0, which has none. Authenticated
        // users and the system give 256 | 512 = 768; order and duplicates don't survive in the
        // mask.
        if (kind > 0) {
            accounts |= AccountOf(kind);
        }
    }
    uint32_t error = 0;
    if (!qvhost::SetFullAccessAccounts(ToUtf8(path), accounts, &error)) {
        qvhost::SetLastError(error);
        return 0;
    }
    return 1;
}

uint32_t EnsureFolderAcl(const std::u16string& path) {
    if (path.empty()) {
        return kErrorInvalidParameter;
    }
    const std::string folder = ToUtf8(path);
    QvHostFileFacts facts;
    // Called for its success or failure alone, so a missing folder reports this query's error
    // before its access is read.
    if (!QvFileSystem::Current()->GetFacts(folder, &facts)) {
        return QvFileSystem::LastError();
    }
    uint32_t named = 0;
    uint32_t error = 0;
    if (!qvhost::GetFullAccessAccounts(folder, &named, &error)) {
        return error;
    }
    const std::vector<int> wanted = {kSidAuthenticatedUsers, kSidLocalSystem};
    bool complete = true;
    for (int kind : wanted) {
        // Both bits are needed: a mask of 256 is incomplete, while 768 with further bits set
        // passes and the folder is left as it is.
        complete = complete && (named & AccountOf(kind)) != 0;
    }
    if (!complete) {
        // Writes both kinds, not just the absent one, because the new list replaces the old;
        // accounts outside wanted are not carried over.
        ApplyFolderAcl(path, wanted);
    }
    return 0;
}

}  // namespace qvutils
