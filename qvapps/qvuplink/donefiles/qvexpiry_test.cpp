// The rollback-aware expiry passes and their reports.
#include "donefiles/qvexpiry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "donefiles/qvexpiryreports.h"
#include "donelines/qvdonefiles_test_support.h"
#include "qvfaultyfilesystem.h"
#include "text/qvtime.h"

namespace {

using qvdonetest::DoneFilesTest;
using qvdonetest::Line;

// Runs the expiry pass against a sandboxed disk and checks the lines, reports and files it leaves
// behind. A typical test composes stored versions into an old done file, calls Expire or
// ExpireNew, and compares the result, the count and the lines in kTarget with what ExpireLineFor
// builds. The dates make sense against the run's time, 20240229123456, whose day is also in
// kTarget's name. Faults come from file system objects that act while they are in scope, so a
// further pass after the closing brace shows the recovery. The history tests skip the pass and
// call the report functions directly.
constexpr char kOldFile[] = "qv_done_20240101_0.dat";
// The pass appends its expire lines here, as the name holds the run's day. Some tests let the pass
// create the file, others give it a first line to see that it survives.
constexpr char kTarget[] = "qv_done_20240229_0.dat";

// A stored version of a file, its event time days before the run's time.
Line Version(const std::string& name, const std::string& id, const std::string& date) {
    Line line;
    line.name = name;
    // One id serves as both name and stored id, because a plain version holds its own data. The
    // dedup test overrides the stored pair to point at another version's data.
    line.nameId = line.storedId = id;
    // Midnight of the given day: 20240120 becomes 20240120000000, 40 days before the run's date.
    line.eventTime = line.storedTime = date + "000000";
    return line;
}

// The second look at the facts of a path that holds pathPart fails, once:
// a file seen to be there whose size the disk then will not give.
class SecondFactsLookRefused : public QvForwardingFileSystem {
public:
    explicit SecondFactsLookRefused(const std::string& pathPart)
        : QvForwardingFileSystem(QvFileSystem::Default()), pathPart_(pathPart) {
        // Installed on construction and taken out on destruction, so the fault lasts as long as
        // the enclosing block. The previous file system is remembered because that one, not the
        // default, has to come back.
        previous_ = QvFileSystem::Install(this);
    }
    ~SecondFactsLookRefused() override { QvFileSystem::Install(previous_); }

    bool GetFacts(const std::string& path, QvHostFileFacts* facts) override {
        // The path is tested first, so looks at other paths are not counted. Look 1 goes through,
        // look 2 fails, and from look 3 on the disk answers again.
        if (path.find(pathPart_) != std::string::npos && ++looks_ == 2) {
            // The error is set before returning, so that a caller asking for the last error finds
            // this failure's code and not a stale one.
            QvFileSystem::SetLastError(23);
            return false;
        }
        return QvForwardingFileSystem::GetFacts(path, facts);
    }

private:
    std::string pathPart_;
    // Atomic, so the count stays exact even if looks come from more than one thread.
    std::atomic<int> looks_{0};
    QvFileSystem* previous_ = nullptr;
};

std::string Minus(const std::string& name, const std::string& id, const std::string& date) {
    QvString hguid(qvdonetest::kHostGuid), cluster("042"), time((date + "000000").c_str());
    QvString path(name.c_str()), line;
    CreateVer5_MinusLineForQvDoneFile(&hguid, &cluster, &time, id.c_str(), &path, &line);
    std::string text = line.GetCStr();
    // Drops the line end the composer adds, since WriteDoneFile supplies its own for each line it
    // is given.
    text.pop_back();
    return text;
}

// The expire line the pass writes for a version.
std::string ExpireLineFor(const Line& version, char kind = 'x') {
    QvString hex;
    // The event time goes into the line as milliseconds in hex, padded to 16 digits.
    hex.SetHex64ZeroPadded(TimestampToGmtMillis(version.eventTime.c_str()), 16);
    // The stored id and stored time make up the long file id, while the name id has a field of its
    // own, so the two differ for a dedup version. Stored time 20240120000000 gives
    // "_d20240120_m000000". The pass's time is fixed text here: a test that moves the clock must
    // hand that same time to the pass for the lines to match.
    return std::string("5\t") + kind + "\t---\t20240229123456\t4_h" + qvdonetest::kHostGuid +
           "_f" + version.storedId + "_d" + version.storedTime.substr(0, 8) + "_m" +
           version.storedTime.substr(8) + "_" + version.cvt + "\tu--\t" + version.nameId +
           "\tk0_n00000\t" + qvdone::kDashes40 + "\t" + qvdone::kDashes16 + "\t" + hex.GetCStr() +
           "\t-\t" + std::to_string(version.size) + "\t" + version.name;
}

class ExpiryTest : public DoneFilesTest {
protected:
    void SetUp() override {
        // The base goes first, since the file ids below are written into the sandbox it prepares.
        DoneFilesTest::SetUp();
        ASSERT_TRUE(sandbox_.WriteFile(
            "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvfileids.dat",
            "00000000000000a1\tC:\\a.txt\n"));
    }
    // Forces the pass by default, so the once-a-day check does not stop a test that runs several
    // passes in a row. The return value is kept in last_ and the count is returned, because a pass
    // that fails and one that finds nothing both give 0.
    int Expire(int days, bool force = true) {
        // Starts at -1, so a pass that never sets the count cannot be mistaken for one that
        // expired nothing.
        int count = -1;
        last_ = RollbackAware_UpdateQvDoneRegardingFilesToBeExpiredFromDatacenter(days, force,
                                                                                  &count, nullptr);
        return count;
    }
    // The second computation takes no force flag. It counts like the first, but its lines go to
    // the comparison and not into the done file.
    int ExpireNew(int days) {
        int count = -1;
        last_ = RollbackAware_UpdateQvDoneRegardingFilesToBeExpiredFromDatacenter_New(days, &count,
                                                                                      nullptr);
        return count;
    }
    std::vector<std::string> Written() {
        std::vector<std::string> lines;
        for (const std::string& line : RecordLines(kTarget)) {
            // Governance lines are left out because the pass may add its own beside the expire
            // lines, as z mode does. A test that cares about them reads RecordLines itself.
            if (line.compare(0, 4, "5\tg\t") != 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Sets the rollback instruction the pass goes by. The z mode test switches modes by replacing
    // this text between passes.
    void SetFinalized(const std::string& text) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(qvdonetest::kReportsFolder) +
                                           "rollback_settings_hist_finalized.txt",
                                       text));
    }
    // What the latest pass returned: true when it ran to its end, false when it failed or was
    // skipped as not yet due.
    bool last_ = false;
};

// The window opens 30 days before the run, on 20240130. The newest version before that day is what
// a restore to the window's start needs, so it stays however old it is.
TEST_F(ExpiryTest, TheNewestVersionBeforeTheWindowIsKept) {
    Line at40 = Version("C:\\a.txt", "00000000000000a1", "20240120");
    Line at20 = Version("C:\\a.txt", "00000000000000a1", "20240209");
    Line at5 = Version("C:\\a.txt", "00000000000000a1", "20240224");
    // Of the three, just the version 40 days old lies before the window, which makes it the newest
    // there, and nothing expires.
    WriteDoneFile(kOldFile, {at40.Compose(), at20.Compose(), at5.Compose()});
    EXPECT_EQ(Expire(30), 0);
    EXPECT_TRUE(last_);
    EXPECT_TRUE(Written().empty());

    Line at35 = Version("C:\\a.txt", "00000000000000a1", "20240125");
    // Now the version 35 days old is the newest before the window, so it takes over that role and
    // the one 40 days old expires.
    WriteDoneFile(kOldFile, {at40.Compose(), at35.Compose(), at20.Compose()});
    EXPECT_EQ(Expire(30), 1);
    EXPECT_EQ(Written(), (std::vector<std::string>{ExpireLineFor(at40)}));
    EXPECT_EQ(sandbox_.ReadFile(std::string(qvdonetest::kReportsFolder) + "xlines_stats_Old.txt"),
              ExpireLineFor(at40) + "\n");
    // Already expired: no second line.
    EXPECT_EQ(Expire(30), 0);
}

// The newest record before the window is the deletion at 35 days. At the window's start the file
// was already gone, so no restore point in the window needs the version from 40 days ago, even
// though no newer version follows it.
TEST_F(ExpiryTest, AVersionOfAFileDeletedBeforeTheWindowExpires) {
    Line at40 = Version("C:\\a.txt", "00000000000000a1", "20240120");
    WriteDoneFile(kOldFile, {at40.Compose(), Minus("C:\\a.txt", "00000000000000a1", "20240125")});
    EXPECT_EQ(Expire(30), 1);
    EXPECT_EQ(Written(), (std::vector<std::string>{ExpireLineFor(at40)}));
}

// Expire lines carry this computer's host GUID and cluster number: lines
// of their stand-ins would be taken for another computer's by the next
// consistency check, which purges every version of their names. Without
// both the pass writes nothing, fails, and stays due: the next one, the
// install file readable again, expires the version.
TEST_F(ExpiryTest, WithoutThisComputersIdentityNothingExpiresAndThePassStaysDue) {
    // Each case gets the faulty file system but need not use it: the second one rewrites the
    // install file instead, which is why it captures the test.
    const std::vector<std::pair<const char*, std::function<void(QvFaultyFileSystem&)>>> cases = {
        {"install file unreadable",
         [](QvFaultyFileSystem& f) { f.FailOpens(1000000, 5, "qvinstall.xml"); }},
        {"install file without its cluster number",
         [this](QvFaultyFileSystem&) { WriteInstallFile(qvdonetest::kHostGuid, ""); }},
    };
    for (const auto& [what, fault] : cases) {
        SCOPED_TRACE(what);
        Line at40 = Version("C:\\a.txt", "00000000000000a1", "20240120");
        WriteDoneFile(kOldFile,
                      {at40.Compose(), Minus("C:\\a.txt", "00000000000000a1", "20240125")});
        // Empties the target, so the line the previous case expired is neither taken for this
        // case's nor seen as having expired the version already.
        ASSERT_TRUE(sandbox_.WriteFile(DonePath(kTarget), ""));
        std::error_code error;
        // These passes are not forced, so a record of the previous case's successful check would
        // make them skip. The error code overload keeps a missing file, as in the first case, from
        // throwing.
        std::filesystem::remove(
            sandbox_.HostPath(
                "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvlastcheckforexpiredfiles.dat"),
            error);
        {
            QvFaultyFileSystem refusing;
            fault(refusing);
            // The install facts are cached. Without dropping them the pass would use the good
            // identity read earlier and never meet the fault.
            QvUiUtil::FreeCachedInstallInfo();
            EXPECT_EQ(Expire(30, false), 0);
            EXPECT_FALSE(last_);
        }
        EXPECT_TRUE(Written().empty());
        WriteInstallFile(qvdonetest::kHostGuid, qvdonetest::kCluster);
        // Still not forced: it runs because the failed pass did not count as today's check.
        EXPECT_EQ(Expire(30, false), 1);
        EXPECT_TRUE(last_);
        EXPECT_EQ(Written(), (std::vector<std::string>{ExpireLineFor(at40)}));
    }
}

TEST_F(ExpiryTest, ADedupVersionInTheWindowKeepsItsSource) {
    Line at40 = Version("C:\\a.txt", "00000000000000a1", "20240120");
    Line at35 = Version("C:\\a.txt", "00000000000000a1", "20240125");
    Line dedup = Version("C:\\b.txt", "00000000000000b2", "20240220");
    // The version of b.txt from 20240220 lies in the window and holds no data of its own: its
    // stored id and time are those of a.txt's version from 20240120.
    dedup.hints = "d--";
    dedup.storedId = "00000000000000a1";
    dedup.storedTime = "20240120000000";
    WriteDoneFile(kOldFile, {at40.Compose(), at35.Compose(), dedup.Compose()});
    // By the rule for a.txt alone the version from 20240120 would expire, as the one from 20240125
    // is newer and also before the window. Expiring it would take away the data b.txt needs, so
    // the count is 0.
    EXPECT_EQ(Expire(30), 0);
}

TEST_F(ExpiryTest, ZModeMarksInsteadOfExpiringAndSumsTheBytes) {
    // The trailing z of the instruction puts the pass in z mode: versions that would expire get a
    // "z" line in place of the "x" line.
    SetFinalized("uxe20240101000000_rb002z");
    Line old = Version("C:\\a.txt", "00000000000000a1", "20240120");
    Line newer = Version("C:\\a.txt", "00000000000000a1", "20240125");
    QvString text("C:\\g.g_rollback_change_uxe20240101000000_rb002z_g"), governance;
    CreateVer5_GovernanceLineForQvDoneFile("uxe", &text, 0, &governance);
    std::string governanceLine = governance.GetCStr();
    // As in Minus, the composer's line end is dropped because WriteDoneFile adds one.
    governanceLine.pop_back();
    WriteDoneFile(kOldFile, {governanceLine, old.Compose(), newer.Compose()});
    EXPECT_EQ(Expire(2), 1);
    EXPECT_EQ(Written(), (std::vector<std::string>{ExpireLineFor(old, 'z')}));
    std::vector<std::string> all = RecordLines(kTarget);
    ASSERT_EQ(all.size(), 2u);
    // The governance line comes after the z line and carries the total of the marked sizes, here
    // the 1234 bytes of one version. The statistics file must show the same sum.
    EXPECT_EQ(all[1].substr(0, 8), "5\tg\turs\t");
    EXPECT_NE(all[1].find("\t1234\tC:\\g.g_rollback_hist_urs_20240101000000_urs_g"),
              std::string::npos);
    EXPECT_NE(sandbox_.ReadFile(std::string(qvdonetest::kReportsFolder) +
                                "rollback_settings_stats.xml")
                  .find("last_rollback_instr=\"uxe20240101000000_rb002z\" num_z_lines=\"1\" "
                        "tot_bytes_on_z_lines=\"1234\""),
              std::string::npos);

    // Out of z mode the marked version expires.
    SetFinalized("uxe20240201000000_rb002d");
    // Four days in milliseconds.
    sandbox_.Clock().Advance(4 * 86400000LL);
    int count = -1;
    // The clock now stands in March, so the time is passed in. It keeps the new line in kTarget
    // and stamped with the time ExpireLineFor expects.
    EXPECT_TRUE(RollbackAware_UpdateQvDoneRegardingFilesToBeExpiredFromDatacenter(
        2, true, &count, "20240229123456"));
    EXPECT_EQ(count, 1);
    // The z line stays in the file and the x line follows it, so a version that was only marked
    // does not count as expired.
    EXPECT_EQ(Written().back(), ExpireLineFor(old));
}

TEST_F(ExpiryTest, RunsOnceADayForRealWindows) {
    WriteDoneFile(kOldFile, {Version("C:\\a.txt", "00000000000000a1", "20240120").Compose()});
    EXPECT_EQ(Expire(30, false), 0);
    EXPECT_TRUE(last_);
    // The second unforced pass within a day is skipped. Its count is 0 like the first one's, so
    // the return value and the log tell them apart.
    EXPECT_EQ(Expire(30, false), 0);
    EXPECT_FALSE(last_);
    EXPECT_TRUE(Logged("ran within within the last 24 hours, so skip this time."));
    // A window of 2 days is not held to the daily limit and runs straight after the skipped pass.
    EXPECT_EQ(Expire(2, false), 0);
    EXPECT_TRUE(last_);
}

TEST_F(ExpiryTest, NothingOldEnoughIsNotRead) {
    // The file's name is 9 days old while the version in it is 40 days old, so the choice of files
    // goes by the date in the name. A lone version would be kept anyway, hence the log is checked
    // to show that the pass returned early.
    WriteDoneFile("qv_done_20240220_0.dat",
                  {Version("C:\\a.txt", "00000000000000a1", "20240120").Compose()});
    EXPECT_EQ(Expire(30), 0);
    EXPECT_TRUE(last_);
    EXPECT_TRUE(Logged("no qv_done files older than 30 days so returning"));
}

// A done file that does not open is deleted only when it is seen to be
// empty. One whose size could not be read either may hold versions: it is
// kept, the pass fails and writes nothing, and the next pass expires.
TEST_F(ExpiryTest, ADoneFileThatCouldNotBeLookedAtIsKeptAndThePassFails) {
    Line at40 = Version("C:\\a.txt", "00000000000000a1", "20240120");
    Line at35 = Version("C:\\a.txt", "00000000000000a1", "20240125");
    WriteDoneFile(kOldFile, {at40.Compose(), at35.Compose()});
    const std::string before = ReadDoneFile(kOldFile);
    {
        QvFaultyFileSystem faulty;
        // The fault stays for the whole pass, so repeated looks do not help. It ends with the
        // block, and the pass after it sees the same file whole.
        faulty.FailFactsOf(kOldFile, 1000);
        Expire(30);
    }
    EXPECT_FALSE(last_);
    ASSERT_TRUE(Exists(DonePath(kOldFile)));
    EXPECT_EQ(ReadDoneFile(kOldFile), before);
    EXPECT_TRUE(Written().empty());
    EXPECT_TRUE(Logged("file was not zero length, filename=" + DonePath(kOldFile)));
    EXPECT_EQ(Expire(30), 1);
    EXPECT_TRUE(last_);
    EXPECT_EQ(Written(), (std::vector<std::string>{ExpireLineFor(at40)}));
}

// A done files' folder that could not be listed is not one without done
// files: the pass fails, and the next one expires.
TEST_F(ExpiryTest, ADoneFolderThatCouldNotBeListedFailsThePass) {
    Line at40 = Version("C:\\a.txt", "00000000000000a1", "20240120");
    Line at35 = Version("C:\\a.txt", "00000000000000a1", "20240125");
    WriteDoneFile(kOldFile, {at40.Compose(), at35.Compose()});
    {
        QvFaultyFileSystem faulty;
        // Fails the listing of folders whose path holds this part, while the done file itself
        // stays readable.
        faulty.FailListings("qvdatacenter");
        EXPECT_EQ(Expire(30), 0);
    }
    EXPECT_FALSE(last_);
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(Expire(30), 1);
    EXPECT_TRUE(last_);
}

TEST_F(ExpiryTest, AnEmptyDoneFileIsDeletedAndThePassGoesOn) {
    Line at40 = Version("C:\\a.txt", "00000000000000a1", "20240120");
    Line at35 = Version("C:\\a.txt", "00000000000000a1", "20240125");
    WriteDoneFile(kOldFile, {at40.Compose(), at35.Compose()});
    constexpr char kEmpty[] = "qv_done_20231201_0.dat";
    // Zero bytes long and dated before the window, so the pass picks it up together with kOldFile.
    // Deleting it must not cost the expiry of the version in the other file.
    ASSERT_TRUE(sandbox_.WriteFile(DonePath(kEmpty), ""));
    EXPECT_EQ(Expire(30), 1);
    EXPECT_TRUE(last_);
    EXPECT_FALSE(Exists(DonePath(kEmpty)));
}

TEST_F(ExpiryTest, BlockPastTheSizeCapPausesAndEndsTheEngine) {
    Line at40 = Version("C:\\a.txt", "00000000000000a1", "20240120");
    Line at35 = Version("C:\\a.txt", "00000000000000a1", "20240125");
    WriteDoneFile(kOldFile, {at40.Compose(), at35.Compose()});
    WriteDoneFile(kTarget, {"# target"});
    int64_t saved = maxNumBytes;
    // A single expire line is far longer than 20 bytes, so the block cannot fit under the cap
    // whatever the target already holds.
    maxNumBytes = 20;
    // The pass ends the process, so it runs in a child that must exit with code 0. The child's
    // changes to memory are lost, but those on disk remain, which lets the checks below look at
    // the target and the log.
    EXPECT_EXIT(Expire(30), ::testing::ExitedWithCode(0), "");
    maxNumBytes = saved;
    EXPECT_EQ(ReadDoneFile(kTarget), "# target\n");
    EXPECT_TRUE(Logged("PAUSING_D_in_eXpire_lines because qv_done_too_big"));
}

TEST_F(ExpiryTest, ExpireLinesThatCannotBeAppendedFailThePass) {
    Line at40 = Version("C:\\a.txt", "00000000000000a1", "20240120");
    Line at35 = Version("C:\\a.txt", "00000000000000a1", "20240125");
    WriteDoneFile(kOldFile, {at40.Compose(), at35.Compose()});
    WriteDoneFile(kTarget, {"# target"});
    {
        // The disk fills up as the lines are appended.
        QvFaultyFileSystem disk;
        // No byte gets through to the target. The count must then be 0, as a version is expired
        // once its line is on disk, not when it is chosen.
        disk.CutWritesTo(kTarget, 0);
        EXPECT_EQ(Expire(30), 0);
        EXPECT_FALSE(last_) << "the expire line never reached the done file";
    }
    EXPECT_EQ(ReadDoneFile(kTarget), "# target\n");
    EXPECT_EQ(Expire(30), 1);
    EXPECT_TRUE(last_);
    // Exactly one expire line: the failed append left nothing that the next pass would take for an
    // earlier expiry.
    EXPECT_EQ(Written(), (std::vector<std::string>{"# target", ExpireLineFor(at40)}));
}

TEST_F(ExpiryTest, SecondComputationAgreesAndWritesNothing) {
    Line at40 = Version("C:\\a.txt", "00000000000000a1", "20240120");
    Line at35 = Version("C:\\a.txt", "00000000000000a1", "20240125");
    WriteDoneFile(kOldFile, {at40.Compose(), at35.Compose()});
    // The count is a global that outlives a test, so it is reset before each comparison.
    global_comparedExpiredLineCount = 0;
    // The order matters: this pass leaves its line count in the global, and the Expire below
    // compares its own with it. Both find 1, so no difference report appears.
    EXPECT_EQ(ExpireNew(30), 1);
    EXPECT_TRUE(last_);
    EXPECT_FALSE(Exists(DonePath(kTarget)));
    EXPECT_EQ(global_comparedExpiredLineCount, 1);
    EXPECT_EQ(Expire(30), 1);
    EXPECT_FALSE(Exists(std::string(qvdonetest::kReportsFolder) + "qvstat_last_expired_count.txt"));
}

TEST_F(ExpiryTest, DifferingCountsAreReported) {
    Line at40 = Version("C:\\a.txt", "00000000000000a1", "20240120");
    Line at35 = Version("C:\\a.txt", "00000000000000a1", "20240125");
    // The first record's leading "5" becomes a "4", which the second computation refuses: it fails
    // and leaves -4 in the global where a line count would be.
    WriteDoneFile(kOldFile, {"4" + at40.Compose().substr(1), at35.Compose()});
    global_comparedExpiredLineCount = 0;
    EXPECT_EQ(ExpireNew(30), 0);
    EXPECT_FALSE(last_);
    EXPECT_EQ(global_comparedExpiredLineCount, -4);
    // Ten bytes with five line ends count as 5 lines. Against the -4 this writes the difference
    // report, with N for the compared count and O for this one.
    SaveReportsBlockOfeXpireLinesForQvDone("a\nb\nc\nd\ne\n", 10, "Old", false);
    EXPECT_EQ(sandbox_.ReadFile(std::string(qvdonetest::kReportsFolder) +
                                "qvstat_last_expired_count.txt"),
              "err.20240229_N_-4_O_5");
}

TEST_F(ExpiryTest, HistoryKeepsTheNewestRecordOfEachOfThe31LastDays) {
    auto record = [](const std::string& time) {
        QvString writtenAt(time.c_str()), instruction("none"), text;
        ComposeRollbackStatsXml(&writtenAt, &instruction, 0, 0, &text);
        return text;
    };
    // Days 1 to 31 fall in January and 32 to 40 become 1 to 9 February, so there are 40 records on
    // 40 days, the last on 20240209.
    for (int day = 1; day <= 40; ++day) {
        char time[15];
        snprintf(time, sizeof(time), "2024%02d%02d010101", day <= 31 ? 1 : 2, day <= 31 ? day : day - 31);
        QvString text = record(time);
        MergeZbytesEntryIntoHistoryFile(&text);
    }
    // A second, later record for the last day. It must replace the one from 01:01:01 and not take
    // up a place of its own.
    QvString sameDay = record("20240209235959");
    MergeZbytesEntryIntoHistoryFile(&sameDay);
    std::string history =
        sandbox_.ReadFile(std::string(qvdonetest::kReportsFolder) + "zbytes_history.xml");
    std::vector<std::string> lines = Lines(history);
    ASSERT_EQ(lines.size(), 31u + 3);
    EXPECT_NE(lines[2].find("date_time_written_gmt=\"20240209235959\""), std::string::npos);
    EXPECT_NE(lines[32].find("date_time_written_gmt=\"20240110010101\""), std::string::npos);
    EXPECT_EQ(lines[33], "</zbytes_history>");

    ASSERT_TRUE(sandbox_.WriteFile(std::string(qvdonetest::kReportsFolder) + "zbytes_history.xml",
                                   "<zbytes_history>\n</zbytes_history>\n"));
    // A history without any record is deleted, and the record being merged is not written either.
    // The next merge finds no file and starts afresh.
    MergeZbytesEntryIntoHistoryFile(&sameDay);
    EXPECT_FALSE(Exists(std::string(qvdonetest::kReportsFolder) + "zbytes_history.xml"));
}

TEST_F(ExpiryTest, HistoryWhoseSizeLookFailsOnceKeepsEveryRecord) {
    auto record = [](const char* time) {
        QvString writtenAt(time), instruction("none"), text;
        ComposeRollbackStatsXml(&writtenAt, &instruction, 0, 0, &text);
        return text;
    };
    for (const char* time : {"20240201010101", "20240202010101", "20240203010101"}) {
        QvString text = record(time);
        MergeZbytesEntryIntoHistoryFile(&text);
    }
    const std::string history = std::string(qvdonetest::kReportsFolder) + "zbytes_history.xml";
    ASSERT_EQ(Lines(sandbox_.ReadFile(history)).size(), 3u + 3);

    // Read as an empty file, the history would be deleted whole.
    QvString next = record("20240204010101");
    {
        // Refuses one look in the middle of the merge. The three records and the new one must all
        // be there afterwards.
        SecondFactsLookRefused refused("zbytes_history.xml");
        MergeZbytesEntryIntoHistoryFile(&next);
    }
    ASSERT_TRUE(Exists(history));
    const std::string after = sandbox_.ReadFile(history);
    EXPECT_EQ(Lines(after).size(), 4u + 3);
    for (const char* time : {"20240201010101", "20240202010101", "20240203010101",
                             "20240204010101"}) {
        EXPECT_NE(after.find(std::string("date_time_written_gmt=\"") + time + "\""),
                  std::string::npos)
            << time;
    }
}

// A history the disk cannot show may hold a month of records: the merge
// neither starts it afresh nor deletes it, and the history stays as it was.
TEST_F(ExpiryTest, AHistoryThatCannotBeLookedAtIsKeptWhole) {
    auto record = [](const char* time) {
        QvString writtenAt(time), instruction("none"), text;
        ComposeRollbackStatsXml(&writtenAt, &instruction, 0, 0, &text);
        return text;
    };
    for (const char* time : {"20240201010101", "20240202010101"}) {
        QvString text = record(time);
        MergeZbytesEntryIntoHistoryFile(&text);
    }
    const std::string path = std::string(qvdonetest::kReportsFolder) + "zbytes_history.xml";
    const std::string before = sandbox_.ReadFile(path);
    ASSERT_EQ(Lines(before).size(), 2u + 3);
    QvString next = record("20240203010101");
    {
        QvFaultyFileSystem faults;
        // Looks fail but opens still work, so the merge can read the history and add the third
        // record.
        faults.FailFactsOf("zbytes_history.xml", 1000);
        MergeZbytesEntryIntoHistoryFile(&next);
    }
    const std::string merged = sandbox_.ReadFile(path);
    EXPECT_EQ(Lines(merged).size(), 3u + 3);  // read, not started afresh
    {
        QvFaultyFileSystem faults;
        faults.FailFactsOf("zbytes_history.xml", 1000);
        // With opens failing as well, the merge gives up after its retries. The record for
        // 20240204 is dropped and the file keeps its exact bytes.
        faults.FailOpens(1000, 5, "zbytes_history.xml");
        QvString later = record("20240204010101");
        MergeZbytesEntryIntoHistoryFile(&later);
    }
    EXPECT_EQ(sandbox_.ReadFile(path), merged);
    EXPECT_TRUE(Logged("bailing out because file exists but cannot read it"));
}

}  // namespace

// The expiry's statistics (the zero-bytes marker, the rollback statistics
// and their month of history) are replaced through temporaries of their
// writer's own: a disk that refuses the writes or the moves leaves no
// temporary behind, and each file as it was.
TEST_F(ExpiryTest, StatisticsTheDiskRefusesLeaveNoTemporary) {
    const std::vector<std::pair<const char*, std::function<void(QvFaultyFileSystem&)>>> faults = {
        {"writes cut", [](QvFaultyFileSystem& f) { f.CutWritesTo(".tmp", 10); }},
        {"moves refused",
         [](QvFaultyFileSystem& f) {
             // Refuses moves away from a temporary, so the writing succeeds and the failure comes
             // at the last step, with a complete temporary to clear up.
             f.FailMovesWhere([](const std::string& from, const std::string&) {
                 return from.find(".tmp") != std::string::npos;
             });
         }},
    };
    const std::string reports = std::string(qvdonetest::kReportsFolder);
    const std::vector<std::string> names = {"qvtrack_zbytes_lastrun.txt",
                                            "rollback_settings_stats.xml", "zbytes_history.xml"};
    for (const auto& [what, fault] : faults) {
        SCOPED_TRACE(what);
        // The zero-bytes statistics are due (a marker of long ago), and
        // there are statistics and a history of an earlier day.
        ASSERT_TRUE(sandbox_.WriteFile(reports + names[0], "20230101000000"));
        QvString writtenAt("20240201010101"), instruction("none"), stats;
        ComposeRollbackStatsXml(&writtenAt, &instruction, 0, 0, &stats);
        ASSERT_TRUE(sandbox_.WriteFile(reports + names[1], stats.GetCStr()));
        ASSERT_TRUE(sandbox_.WriteFile(reports + names[2],
                                       "<zbytes_history>\n<one_zbyte_stat "
                                       "date_time_written_gmt=\"20240201010101\" "
                                       "/>\n</zbytes_history>\n"));
        // Holds the files of names[1] and names[2] at 0 and 1. The marker is compared with its
        // literal text instead.
        const std::vector<std::string> before = {sandbox_.ReadFile(reports + names[1]),
                                                 sandbox_.ReadFile(reports + names[2])};
        WriteDoneFile(kOldFile, {Version("C:\\a.txt", "00000000000000a1", "20240224").Compose()});
        {
            QvFaultyFileSystem refusing;
            fault(refusing);
            Expire(30);
        }
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(sandbox_.HostPath(reports), error)) {
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
                << "left: " << entry.path().filename().string();
        }
        // A folder that could not be listed would give no entries and let the loop above pass
        // without checking anything.
        EXPECT_FALSE(error) << error.message();
        // The marker keeps its old time, so the zero-bytes statistics are still due at the next
        // pass.
        EXPECT_EQ(sandbox_.ReadFile(reports + names[0]), "20230101000000");
        EXPECT_EQ(sandbox_.ReadFile(reports + names[1]), before[0]);
        EXPECT_EQ(sandbox_.ReadFile(reports + names[2]), before[1]);
    }
}
