/*
 * Checks access-list building and its effect on folders in two steps. The plain tests build
 * account identifiers and lists in memory and compare their text, lengths and sizes. The fixture
 * tests then apply lists to a sandbox folder and read the result back as host permission bits, so
 * a Windows grant shows up as an octal mode such as 0777. ApplyFolderAcl reports success as
 * nonzero while EnsureFolderAcl reports it as 0, so the expectations for the two read in opposite
 * ways.
 */
#include "files/qvfolderacl.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "qvaccessrights.h"
#include "qvsandbox.h"

namespace qvutils {
namespace {

class QvFolderAclTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sandbox_.WriteFile("C:\\client\\file.txt", "x")); }
    // perms::mask keeps the special bits beside the nine access bits, so a mode such as 01777
    // comes back whole. With perms::all the sticky bit would be lost, and the test that a folder
    // is left alone could not see a rewrite.
    unsigned Mode(const std::string& windowsPath) const {
        return static_cast<unsigned>(
            std::filesystem::status(sandbox_.HostPath(windowsPath)).permissions() &
            std::filesystem::perms::mask);
    }
    void SetMode(const std::string& windowsPath, unsigned mode) {
        std::filesystem::permissions(sandbox_.HostPath(windowsPath),
                                     static_cast<std::filesystem::perms>(mode));
    }

    QvSandbox sandbox_;
};

TEST(QvSidTest, KnowsTheWellKnownKindsOnly) {
    CSid sid;
    EXPECT_EQ(sid.InitWellKnown(kSidAuthenticatedUsers), 1);
    EXPECT_EQ(sid.sid->ToString(), "S-1-5-11");
    EXPECT_EQ(sid.sid->Length(), 12u);
    EXPECT_EQ(sid.InitWellKnown(kSidBuiltinAdministrators), 1);
    EXPECT_EQ(sid.sid->ToString(), "S-1-5-32-544");
    // The same object is reused on purpose: a refused kind must drop the identifier of the earlier
    // success and still leave the object ready for the next call.
    EXPECT_EQ(sid.InitWellKnown(3), 0);
    EXPECT_EQ(sid.sid, nullptr);
    EXPECT_EQ(sid.InitWellKnown(kSidLocalSystem), 1);
    EXPECT_EQ(sid.sid->ToString(), "S-1-5-18");
}

TEST(QvSidTest, EveryWellKnownKindMakesItsSid) {
    const struct {
        int kind;
        const char* text;
    } kinds[] = {
        {kSidNull, "S-1-0-0"},
        {kSidEveryone, "S-1-1-0"},
        {kSidCreatorOwner, "S-1-3-0"},
        {kSidCreatorGroup, "S-1-3-1"},
        {kSidInteractive, "S-1-5-4"},
        {kSidBuiltinUsers, "S-1-5-32-545"},
        {kSidBuiltinAdministrators, "S-1-5-32-544"},
        {kSidBuiltinGuests, "S-1-5-32-546"},
        {kSidBuiltinPowerUsers, "S-1-5-32-547"},
        {kSidAuthenticatedUsers, "S-1-5-11"},
        {kSidLocalSystem, "S-1-5-18"},
    };
    for (const auto& k : kinds) {
        CSid sid;
        ASSERT_EQ(sid.InitWellKnown(k.kind), 1) << k.text;
        EXPECT_EQ(sid.sid->ToString(), k.text);
        EXPECT_EQ(sid.kind, k.kind) << k.text;
        // The free function has to agree with the class for each kind in the table, so a kind
        // added to one path but not the other fails here.
        const std::unique_ptr<Sid> made = MakeWellKnownSid(k.kind);
        ASSERT_NE(made, nullptr) << k.text;
        EXPECT_EQ(made->ToString(), k.text);
    }
}

TEST(QvSidTest, RefusesANullSidWithoutGrowingTheList) {
    CAccessControlList list;
    EXPECT_FALSE(list.AddAce(nullptr, true));
    EXPECT_EQ(list.size, 8u);
    EXPECT_TRUE(list.AddAce(MakeWellKnownSid(kSidLocalSystem), true));
    EXPECT_TRUE(list.AddAce(MakeWellKnownSid(kSidBuiltinUsers), true));
    // The empty list takes 8 bytes. Each entry adds 8 bytes and its identifier: 12 for S-1-5-18
    // with one sub-authority gives 20, and 16 for S-1-5-32-545 with two gives 24, so 52 in all.
    EXPECT_EQ(list.size, 8u + 20u + 24u);
    const Acl* acl = list.BuildAcl();
    ASSERT_EQ(acl->entries.size(), 2u);
    EXPECT_EQ(acl->revision, kAclRevisionDs);
    EXPECT_EQ(acl->entries[0].accessMask, kFullAccessMask);
    EXPECT_EQ(acl->entries[1].sid.ToString(), "S-1-5-32-545");
}

TEST(QvSidTest, FindsAccountsByName) {
    EXPECT_EQ(GetAccountSid(u"EveryOne")->ToString(), "S-1-1-0");
    EXPECT_EQ(GetAccountSid(u"NT AUTHORITY\\SYSTEM")->ToString(), "S-1-5-18");
    EXPECT_EQ(GetAccountSid(u"root")->ToString(), "S-1-5-21-0-0-0-0");
    EXPECT_EQ(GetAccountSid(u"no-such-account-here"), nullptr);
}

TEST_F(QvFolderAclTest, GrantsFullAccessToTheListedAccountsOnly) {
    EXPECT_NE(ApplyFolderAcl(u"C:\\client", {kSidAuthenticatedUsers, kSidLocalSystem}), 0);
    EXPECT_EQ(Mode("C:\\client"), 0777u);
    // The file is changed while its folder is still open at 0777. The empty list further down
    // leaves the folder at 0, and an ordinary user could then no longer reach the file.
    EXPECT_NE(ApplyFolderAcl(u"C:\\client\\file.txt", {kSidAuthenticatedUsers}), 0);
    EXPECT_EQ(Mode("C:\\client\\file.txt"), 0666u);
    EXPECT_NE(ApplyFolderAcl(u"C:\\client", {}), 0);
    EXPECT_EQ(Mode("C:\\client"), 0u);
    // Group and other bits are set first so that the result 0700 proves they were taken away. The
    // unknown kind 3 in the list is passed over and does not fail the call.
    SetMode("C:\\client", 0755);
    EXPECT_NE(ApplyFolderAcl(u"C:\\client", {kSidCreatorOwner, 3}), 0);
    EXPECT_EQ(Mode("C:\\client"), 0700u);
    EXPECT_EQ(ApplyFolderAcl(u"C:\\missing", {kSidEveryone}), 0);
}

TEST_F(QvFolderAclTest, LeavesAFolderThatNamesBothAccountsAlone) {
    // The sticky bit is the marker here: a list written anew would leave 0777, so an unchanged
    // 01777 shows that nothing was written.
    SetMode("C:\\client", 01777);
    EXPECT_EQ(EnsureFolderAcl(u"C:\\client"), 0u);
    EXPECT_EQ(Mode("C:\\client"), 01777u);
    SetMode("C:\\client", 0750);
    EXPECT_EQ(EnsureFolderAcl(u"C:\\client"), 0u);
    EXPECT_EQ(Mode("C:\\client"), 0777u);
}

TEST_F(QvFolderAclTest, ReportsAMissingFolderAndAnEmptyPath) {
    EXPECT_EQ(EnsureFolderAcl(u""), kErrorInvalidParameter);
    EXPECT_EQ(EnsureFolderAcl(u"C:\\missing"), 2u);
}

}  // namespace
}  // namespace qvutils
