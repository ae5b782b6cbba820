// Host identity: cluster number, the 9-character prefix, the time in the
// host GUID, the rotating host id and the login taken from the data centre.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qvfaultyfilesystem.h"
#include "settings/qvinfomanager.h"
#include "state/qvstate_test_support.h"
#include "state/qvuiutil.h"
#include "text/qvutil.h"

namespace {

// Drives the host identity functions against a sandbox with its own files, clock and log. The
// tests follow one question through the code: which values are kept, which stand in for a single
// call, and which are made anew. Install values are cached until FreeCachedInstallInfo, so a test
// that rewrites the install file must call it before the new content shows. The rotating id and
// the login live in files of the data folder, and there the tests compare both the answer and what
// was written.
constexpr int64_t kDay = 86400000;
constexpr char kRotating[] = "qvreports\\qvtrack_rotating_host_id.txt";

class QvHostIdentityTest : public QvStateTest {
protected:
    std::string Rotating() {
        QvString pair;
        QvUiUtil::GetCurrentRotatingHostId(&pair);
        return pair.GetCStr();
    }
};

// The prefix is the cluster number and the places 0, 1, 2, 3, 4 and 6 of the host GUID, so
// "abcdefg..." with "005" gives "005abcdeg", without the f. A cluster number is trimmed and put in
// lower case before its length is checked: " 1A2\n" becomes "1a2", while " 7 " shrinks to one
// character and gives "000". "AbC" keeps its capitals because a GUID of the wrong length is read a
// second time without lowering.
TEST_F(QvHostIdentityTest, ClusterNumberAndPrefixFromTheInstallFile) {
    struct Case {
        const char* installFile;  // null: none
        const char* cluster;
        const char* prefix;
        bool clusterKnown;
        bool prefixKnown;
    } cases[] = {
        {nullptr, "000", "000999999", false, false},
        {"<c hguid=\"abcdefghijklmnopqrstuvwx\" cluster_num=\"005\" />", "005", "005abcdeg", true,
         true},
        {"<c hguid=\"ABCDEFGHIJKLMNOPQRSTUVWX\" cluster_num=\" 7 \" />", "000", "000abcdeg", false,
         false},
        {"<c hguid=\"abcdefghijklmnopqrstuvwx\" cluster_num=\"\" />", "000", "000abcdeg", false,
         false},
        {"<c hguid=\"abcdefghijklmnopqrstuvwx\" />", "000", "000abcdeg", false, false},
        {"<c cluster_num=\"005\" />", "005", "005999999", true, false},
        {"<c hguid=\"abcdefghijklmnopqrstuvwx\" cluster_num=\"007\" />", "007", "007abcdeg", true,
         true},
        {"<c hguid=\"abcdefghijklmnopqrstuvwx\" cluster_num=\" 1A2\n\" />", "1a2", "1a2abcdeg",
         true, true},
        // A malformed host GUID is kept as read; missing places of the prefix are nines.
        {"<c hguid=\"AbC\" cluster_num=\"005\" />", "005", "005AbC999", true, true},
    };
    for (const Case& c : cases) {
        std::remove(sandbox_.HostPath(std::string(kStateInstallDir) + "qvinstall.xml").c_str());
        if (c.installFile != nullptr) {
            ASSERT_TRUE(WriteInstall("qvinstall.xml", c.installFile));
        }
        // Without this the first row with a good cluster number would answer for all the rows
        // after it.
        QvUiUtil::FreeCachedInstallInfo();
        QvString cluster;
        QvString prefix;
        EXPECT_EQ(c.clusterKnown, QvUiUtil::GetClusterNum(&cluster))
            << (c.installFile ? c.installFile : "-");
        EXPECT_EQ(c.prefixKnown, QvUiUtil::Get9DigitClusterPrefixHguidStr(&prefix))
            << (c.installFile ? c.installFile : "-");
        EXPECT_STREQ(c.cluster, cluster.GetCStr()) << (c.installFile ? c.installFile : "-");
        EXPECT_STREQ(c.prefix, prefix.GetCStr()) << (c.installFile ? c.installFile : "-");
    }
    // Kept until freed.
    ASSERT_TRUE(WriteInstall("qvinstall.xml", "<c hguid=\"zyxwvutsrqponmlkjihgfedc\" cluster_num=\"123\" />"));
    QvString prefix;
    QvUiUtil::Get9DigitClusterPrefixHguidStr(&prefix);
    // The file already names another computer, but the prefix cached in the last row of the table
    // still answers.
    EXPECT_STREQ("005AbC999", prefix.GetCStr());
    QvUiUtil::FreeCachedInstallInfo();
    QvUiUtil::Get9DigitClusterPrefixHguidStr(&prefix);
    // Places 0 to 4 and 6 of the new GUID are z, y, x, w, v and t; the u at place 5 is skipped.
    EXPECT_STREQ("123zyxwvt", prefix.GetCStr());
    QvString settingsHguid;
    // The settings keep a host GUID cache of their own, which FreeCachedInstallInfo drops too, so
    // both sides name the same computer.
    QvInfoManager::GetHguid(&settingsHguid);
    EXPECT_STREQ("zyxwvutsrqponmlkjihgfedc", settingsHguid.GetCStr());
}

// One refused read of the install file is no cluster: the stand-in is
// handed out for that call alone, never kept for the process, and the
// next call reads the file again.
TEST_F(QvHostIdentityTest, AClusterNumberThatCouldNotBeReadIsNeverKept) {
    ASSERT_TRUE(WriteInstall("qvinstall.xml",
                             "<c hguid=\"abcdefghijklmnopqrstuvwx\" cluster_num=\"005\" />"));
    QvUiUtil::FreeCachedInstallInfo();
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);  // the host GUID was read before
    QvString cluster;
    QvString prefix;
    {
        QvFaultyFileSystem faults;
        faults.FailOpens(2, 23, "qvinstall.xml");
        EXPECT_FALSE(QvUiUtil::GetClusterNum(&cluster));
        EXPECT_STREQ("000", cluster.GetCStr());
        EXPECT_FALSE(QvUiUtil::Get9DigitClusterPrefixHguidStr(&prefix));
        EXPECT_STREQ("000abcdeg", prefix.GetCStr());
    }
    EXPECT_TRUE(QvUiUtil::GetClusterNum(&cluster));
    EXPECT_STREQ("005", cluster.GetCStr());
    EXPECT_TRUE(QvUiUtil::Get9DigitClusterPrefixHguidStr(&prefix));
    EXPECT_STREQ("005abcdeg", prefix.GetCStr());
}

TEST_F(QvHostIdentityTest, TimeEmbeddedInTheHostGuid) {
    ASSERT_TRUE(WriteInstall("qvinstall.xml", "<c hguid=\"AbC\" />"));
    // Only a time greater than 0 is kept, so this answer does not block the one expected below.
    EXPECT_EQ(0, QvUiUtil::GetGmtMillisEmbeddedInThisHguid());  // carries none: asked again
    ASSERT_TRUE(WriteInstall("qvinstall.xml",
                             "<c hguid=\"" + HguidMadeAt(1600000000123) + "\" />"));
    // Drops the cached "AbC"; otherwise the new GUID would not be read.
    QvUiUtil::FreeCachedInstallInfo();
    EXPECT_EQ(1600000000123, QvUiUtil::GetGmtMillisEmbeddedInThisHguid());
    // Kept for the process once found.
    ASSERT_TRUE(WriteInstall("qvinstall.xml",
                             "<c hguid=\"" + HguidMadeAt(1700000000000) + "\" />"));
    QvUiUtil::FreeCachedInstallInfo();
    // FreeCachedInstallInfo clears the GUID but not the time taken from it, so the first time
    // found still answers.
    EXPECT_EQ(1600000000123, QvUiUtil::GetGmtMillisEmbeddedInThisHguid());
}

TEST_F(QvHostIdentityTest, MachineIdsCarryTheirTimeAndDifferWithinOneMillisecond) {
    QvString first;
    QvString second;
    QvUiUtil::ComposeMachineIdFromMacAddress(&first);
    QvUiUtil::ComposeMachineIdFromMacAddress(&second);
    ASSERT_EQ(24, first.GetLength());
    int64_t made = GetGmtMillisEmbeddedInHguid(first.GetCStr());
    EXPECT_GE(made, kSandboxStartGmtMillis);  // a millisecond later if an earlier id took it
    EXPECT_LE(made, kSandboxStartGmtMillis + 1);
    // The sandbox clock has not moved between the two calls, so the second id takes the next
    // millisecond to stay different.
    EXPECT_EQ(made + 1, GetGmtMillisEmbeddedInHguid(second.GetCStr()));
    EXPECT_EQ(std::string::npos, std::string(first.GetCStr()).find_first_not_of("0123456789abcdef"));
}

TEST_F(QvHostIdentityTest, RotatingHostIdIsMadeKeptForTheDayAndRotatedOnce) {
    std::string pair = Rotating();
    // Two ids of 24 characters and the separator make 49, with the "_" at index 24.
    ASSERT_EQ(49u, pair.size());
    EXPECT_EQ('_', pair[24]);
    EXPECT_EQ(pair, ReadData(kRotating));
    sandbox_.Clock().Advance(3600000);
    // The date inside the current id is compared with today's GMT date, so an hour within the day
    // leaves the pair alone.
    EXPECT_EQ(pair, Rotating());  // the same GMT day

    sandbox_.Clock().Advance(kDay);
    // Read before the call, so that the time inside the new id can be compared exactly.
    int64_t rotatedAt = sandbox_.Clock().NowGmtMilliseconds();
    std::string rotated = Rotating();
    EXPECT_NE(pair.substr(0, 24), rotated.substr(0, 24));
    // The second id starts at 25, past the separator. The id that was previous before is dropped.
    EXPECT_EQ(pair.substr(0, 24), rotated.substr(25));  // the previous one is the old current
    EXPECT_EQ(rotatedAt, GetGmtMillisEmbeddedInHguid(rotated.substr(0, 24).c_str()));
    EXPECT_EQ(rotated, ReadData(kRotating));
    // The current id now carries today's date, so asking again must not rotate; a second rotation
    // would push out the id that has just become the previous one.
    EXPECT_EQ(rotated, Rotating());
}

TEST_F(QvHostIdentityTest, RotatingHostIdOfADamagedOrUnreadableFile) {
    ASSERT_TRUE(WriteData(kRotating, std::string(48, 'a')));
    EXPECT_EQ("989899999999999999999999_989899999999999999999999", Rotating());
    EXPECT_FALSE(DataExists(kRotating));
    EXPECT_EQ(1, log_.CountLines("ERROR: QvUiUtil::GetCurrentRotatingHostId bad Length=48, so "
                                 "deleting file: " +
                                 std::string(kStateDataDir) + kRotating));
    std::string fresh = Rotating();
    EXPECT_EQ(49u, fresh.size());
    EXPECT_EQ(fresh, ReadData(kRotating));
    // Surrounding white space is no damage.
    ASSERT_TRUE(WriteData(kRotating, " " + fresh + "\r\n"));
    // The text is trimmed before its length is checked, so the three extra characters do not
    // count.
    EXPECT_EQ(fresh, Rotating());

    QvFaultyFileSystem faults;
    faults.FailOpens(1, 5, "qvtrack_rotating_host_id");
    EXPECT_EQ("999999999999999999999999_999999999999999999999999", Rotating());
}

// A pair whose facts the disk refuses is no missing pair: a fresh pair in
// its place would lose the previous id.
TEST_F(QvHostIdentityTest, RotatingHostIdWhoseFactsAreRefusedIsKept) {
    const std::string pair = Rotating();
    // Declared outside the block so that the comparisons, and the read of the file, happen after
    // the faults are gone.
    std::string now;
    {
        QvFaultyFileSystem faults;
        faults.FailFactsOf("qvtrack_rotating_host_id", 1000);
        // The pair is read with a single open and no look at the file's facts, so refusing those
        // changes nothing.
        now = Rotating();
    }
    EXPECT_EQ(pair, now);
    EXPECT_EQ(pair, ReadData(kRotating));
}

TEST_F(QvHostIdentityTest, LoginOfTheLastReplyIsCopiedIntoTheSettings) {
    ASSERT_TRUE(WriteData("qvinfo.xml",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
                          "<myidentity online_hostname=\"box\" qvlogin=\"old@example.com\" />\n"
                          "<do_backup backup_schedule_type=\"continuously\" >\n</do_backup>\n"
                          "</contents>\n"));
    struct Case {
        const char* reply;  // null: none
        bool changed;
        const char* login;
    } cases[] = {
        {nullptr, false, "old@example.com"},
        {"<r qvlogin=\"none\" />", false, "old@example.com"},
        {"<r qvlogin=\"x\" />", false, "old@example.com"},
        {"<r other=\"1\" />", false, "old@example.com"},
        {"<r qvlogin=\"new@example.com\" />", true, "new@example.com"},
        {"<r qvlogin=\"new@example.com\" />", false, "new@example.com"},
        {"<r qvlogin=\"New@example.com\" />", true, "New@example.com"},
    };
    // The rows build on each other: a saved login stays for the next row, which is why the same
    // reply reports a change once and then none. The row without a reply has to come first, as the
    // reply file is never removed.
    for (const Case& c : cases) {
        if (c.reply != nullptr) {
            ASSERT_TRUE(WriteData("qvreports\\qvdc_synchostinfo.xml", c.reply));
        }
        // Starts as the opposite of what is expected, so a call that left the flag untouched would
        // fail the row.
        bool changed = !c.changed;
        QvUiUtil::SyncQvLoginIntoQvInfo(&changed);
        EXPECT_EQ(c.changed, changed) << (c.reply ? c.reply : "-");
        EXPECT_STREQ(c.login, QvInfoManager::GetQvLogin().GetCStr());
    }
    // Shows that the login reached the settings file and not only the copy in memory.
    EXPECT_NE(std::string::npos, ReadData("qvinfo.xml").find("qvlogin=\"New@example.com\""));
}

}  // namespace
