// Removal of done lines of other computers.
#include "donefiles/qvforeignhostids.h"

#include <gtest/gtest.h>

#include "donelines/qvdonefiles_test_support.h"
#include "qvfaultyfilesystem.h"

namespace {

using qvdonetest::DoneFilesTest;
using qvdonetest::Line;

// Runs the pass against done files in a sandbox and compares the files, the marker and the log
// afterwards. The cases cover which lines are commented out, the seven-day gate, a computer
// without its own host GUID, and done files that cannot be opened. Line composes a valid version-5
// line, and tests change its hguid to make it foreign or to alter its case. File contents are
// checked as well as the return value, since the pass also returns false when it has merely
// skipped its work.
constexpr char kFile[] = "qv_done_20240101_0.dat";
constexpr char kMarker[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvlastcheckforinvalidhguid.dat";

class ForeignHostIdTest : public DoneFilesTest {};

TEST_F(ForeignHostIdTest, CommentsOutOtherComputersLinesAndShortOnes) {
    Line mine;
    Line upper;
    // The same GUID as this computer's, in upper case, so the line must survive the comparison.
    upper.hguid = "0123456789ABCDEF01234567";
    Line other;
    other.hguid = "999988887777666655554444";
    // 150 characters is above the limit of 144, and a version-4 line is not checked for a host
    // GUID, so this one stays.
    std::string v4(150, '4');
    // 200 characters passes the general limit but falls short of the 217 a version-5 line needs,
    // which leads to the second marker.
    std::string cutV5 = mine.Compose().substr(0, 200);
    WriteDoneFile(kFile, {mine.Compose(), upper.Compose(), other.Compose(), v4, "#short", "",
                          cutV5});
    EXPECT_TRUE(CheckAndRemove_Invalid_HGUIDonFGUIDofQvDone(false));
    EXPECT_EQ(RecordLines(kFile),
              (std::vector<std::string>{mine.Compose(), upper.Compose(),
                                        "#" + other.Compose().substr(1) + "_purge_Invalid_HGUID_",
                                        v4, "#short_purge_RmFiNa_", " # HealingZCommentLine",
                                        "#" + cutV5.substr(1) + "_purge_RmFiNb_"}));
    EXPECT_EQ(BloatLineCount(kFile), 1);
    EXPECT_TRUE(Logged("RemoveTheseFileNamesFromAllQvDoneFilesoneFiles - successfully migrated "
                       "qv_done_ file: "));
}

TEST_F(ForeignHostIdTest, LinesOfThisComputerInAnyCaseAreNotRewritten) {
    Line upper;
    upper.hguid = "0123456789ABCDEF01234567";
    WriteDoneFile(kFile, {upper.Compose()});
    EXPECT_FALSE(CheckAndRemove_Invalid_HGUIDonFGUIDofQvDone(false));
    EXPECT_EQ(ReadDoneFile(kFile), upper.Compose() + "\n");
}

TEST_F(ForeignHostIdTest, RunsAtMostOnceAWeek) {
    Line other;
    other.hguid = "999988887777666655554444";
    WriteDoneFile(kFile, {other.Compose()});
    int64_t now = kSandboxStartGmtMillis;
    // Six days are 518400000 ms, inside the period of 604800000 ms, so the pass must skip. The
    // eight days used further down are 691200000 ms and let it run.
    ASSERT_TRUE(sandbox_.WriteFile(kMarker, std::to_string(now - 6 * 86400000LL)));
    EXPECT_FALSE(CheckAndRemove_Invalid_HGUIDonFGUIDofQvDone(false));
    EXPECT_TRUE(Logged("already ran within within the last 7 days, so skip this time."));
    EXPECT_EQ(ReadDoneFile(kFile), other.Compose() + "\n");
    ASSERT_TRUE(sandbox_.WriteFile(kMarker, std::to_string(now - 8 * 86400000LL)));
    EXPECT_TRUE(CheckAndRemove_Invalid_HGUIDonFGUIDofQvDone(false));
    // Exact equality works because the sandbox clock still shows its start time when the marker is
    // written.
    EXPECT_EQ(sandbox_.ReadFile(kMarker), std::to_string(now));
}

TEST_F(ForeignHostIdTest, WithoutItsOwnHostGuidNothingChanges) {
    Line other;
    other.hguid = "999988887777666655554444";
    WriteDoneFile(kFile, {other.Compose()});
    // An install file without a host GUID makes the lookup fall back to 24 nines. That has the
    // right length, so it is the placeholder comparison that stops the pass.
    ASSERT_TRUE(sandbox_.WriteFile(qvdonetest::kInstallFile, "<contents cluster_num=\"042\" />"));
    // Drops the install data read earlier, so that the pass sees the file just written.
    QvUiUtil::FreeCachedInstallInfo();
    EXPECT_FALSE(CheckAndRemove_Invalid_HGUIDonFGUIDofQvDone(false));
    EXPECT_EQ(ReadDoneFile(kFile), other.Compose() + "\n");
    EXPECT_TRUE(Logged("Invalid my HGUID found. myHguid_24chars=999999999999999999999999"));
    // The marker is there although no done file was touched, because it is written ahead of the
    // GUID check.
    EXPECT_TRUE(Exists(kMarker));
}

TEST_F(ForeignHostIdTest, EmptyUnreadableDoneFileIsDeleted) {
    ASSERT_TRUE(sandbox_.WriteFile(DonePath(kFile), ""));
    EXPECT_FALSE(CheckAndRemove_Invalid_HGUIDonFGUIDofQvDone(false));
    EXPECT_FALSE(Exists(DonePath(kFile)));
}

// A done file that does not open and whose size cannot be read either may
// hold records: it is never deleted as an empty one.
TEST_F(ForeignHostIdTest, ADoneFileThatCouldNotBeLookedAtIsNeverDeleted) {
    Line other;
    other.hguid = "999988887777666655554444";
    WriteDoneFile(kFile, {other.Compose()});
    {
        // The inner block ends the life of the fault object before the file is read back for
        // comparison.
        QvFaultyFileSystem faults;
        faults.FailFactsOf(kFile, 1000);
        EXPECT_FALSE(CheckAndRemove_Invalid_HGUIDonFGUIDofQvDone(false));
    }
    EXPECT_EQ(ReadDoneFile(kFile), other.Compose() + "\n");
    EXPECT_TRUE(Logged("file was not zero length"));
}

}  // namespace
