/*
 * Drives the identity search on a sandbox host: each test lays down a cache file, identity files
 * or both, runs the search and compares its result and text as one pair. The cases cover a cache
 * that answers by itself, a cache that has to be replaced, a user profile, unusable identities and
 * the older Windows folder layout.
 */
#include "hostsync/qvfossil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "qvdeployment.h"
#include "state/qvstate_test_support.h"

namespace {

const std::string kGuid18 = "a1b2c3d4e5f6a7b8c9";
const std::string kGuid20 = "a1b2c3d4e5f6a7b8c9d0";

class QvFossilTest : public QvStateTest {
protected:
    static std::string IdentityIn(const std::string& parent) {
        return parent + "\\" + kQvFossilProductFolderName + "\\.identity";
    }
    bool WriteCache(const std::string& text) { return WriteData("qvreports\\qvfossil_cache.txt", text); }
    std::string Cache() { return ReadData("qvreports\\qvfossil_cache.txt"); }

    // The text starts as "old", so a case that expects an empty text also proves that the search
    // clears what the caller passed in.
    std::pair<bool, std::string> Hunt() {
        QvString text("old");
        const bool result = My_Qvuplink_HuntForFossil(&text);
        return {result, text.GetCStr()};
    }

    const std::string programData_ = IdentityIn("C:\\ProgramData");
};

TEST_F(QvFossilTest, CachedIdentityEndsTheSearch) {
    ASSERT_TRUE(WriteCache("guid=" + kGuid18 + "\n"));
    ASSERT_TRUE(sandbox_.WriteFile(programData_, "name=other\nguid=ffffffffffffffffff\n"));
    EXPECT_EQ(std::make_pair(true, kGuid18), Hunt());

    ASSERT_TRUE(WriteCache("version=2\r\nguid=" + kGuid20 + "\r\n"));
    EXPECT_EQ(std::make_pair(true, kGuid20), Hunt());
    // An empty value, and further down an empty cache, still end the search with true; the error
    // code in the text is what tells them from a real identity.
    ASSERT_TRUE(WriteCache("guid=\n"));
    EXPECT_EQ(std::make_pair(true, std::string("err_fossil_b")), Hunt());
    // 60 characters go in and 49 come out: an overlong value is cut, not refused.
    ASSERT_TRUE(WriteCache("guid=" + std::string(60, 'z')));
    EXPECT_EQ(std::make_pair(true, std::string(49, 'z')), Hunt());
    ASSERT_TRUE(WriteCache(""));
    EXPECT_EQ(std::make_pair(true, std::string("err_fossil_a")), Hunt());
}

TEST_F(QvFossilTest, CacheWithoutGuidLineSearchesDeepAndIsReplaced) {
    ASSERT_TRUE(WriteCache("nothing useful here\n"));
    const std::string identity = "name=Brightkeep backup\nguid=" + kGuid18 + "\n";
    ASSERT_TRUE(sandbox_.WriteFile(programData_, identity));
    EXPECT_EQ(std::make_pair(true, kGuid18), Hunt());
    // The cache takes over the whole identity text, name line included, but without its last line
    // feed.
    EXPECT_EQ("name=Brightkeep backup\nguid=" + kGuid18, Cache());
}

TEST_F(QvFossilTest, FindsTheIdentityInAUserProfile) {
    QvString users;
    QvFile::GetUsersRootDir(&users);
    ASSERT_TRUE(sandbox_.WriteFile(IdentityIn(std::string(users.GetCStr()) + "zed\\AppData\\Roaming"),
                                   "guid=" + kGuid18 + "\n"));
    EXPECT_EQ(std::make_pair(true, kGuid18), Hunt());
    EXPECT_NE(std::string::npos, log_.Text().find("FoundIdentityFossilHere_Loop_B_"));
    // An identity without a "guid=" line is found but names nothing.
    ASSERT_TRUE(sandbox_.WriteFile(programData_, "product=Brightkeep 4\n"));
    // A cache left in place would answer first. Without it the ProgramData file is taken although
    // the profile's file still holds a GUID.
    std::remove(sandbox_.HostPath(kStateDataDir + std::string("qvreports\\qvfossil_cache.txt")).c_str());
    EXPECT_EQ(std::make_pair(true, std::string()), Hunt());
}

TEST_F(QvFossilTest, ShortOrMissingIdentityIsNoFossil) {
    EXPECT_EQ(std::make_pair(false, std::string()), Hunt());
    // 10 characters, fewer than the 15 an identity file needs, so nothing is reported and no cache
    // is written.
    ASSERT_TRUE(sandbox_.WriteFile(programData_, "guid=12345"));
    EXPECT_EQ(std::make_pair(false, std::string()), Hunt());
    EXPECT_FALSE(DataExists("qvreports\\qvfossil_cache.txt"));
    EXPECT_FALSE(My_Qvuplink_HuntForFossil(nullptr));
}

TEST_F(QvFossilTest, OnWindowsXpOnlyTheAllUsersFolderCounts) {
    std::ofstream(sandbox_.Root() + "/sysfacts.txt") << "os.major=5\nos.minor=1\n";
    // Facts already read would outlive the new file, so they are dropped after it is written and
    // before the search asks for the Windows version.
    QvSystem::ForgetProcessWideFactsForTesting();
    ASSERT_TRUE(sandbox_.WriteFile(programData_, "guid=" + kGuid18 + "\n"));
    EXPECT_EQ(std::make_pair(false, std::string()), Hunt());
    ASSERT_TRUE(sandbox_.WriteFile(
        IdentityIn("C:\\Documents and Settings\\All Users\\Application Data"),
        "guid=" + kGuid20 + "\n"));
    EXPECT_EQ(std::make_pair(true, kGuid20), Hunt());
}

}  // namespace
