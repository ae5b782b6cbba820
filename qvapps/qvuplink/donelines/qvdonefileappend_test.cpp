// Appending to a done file whose last line an earlier append cut short.
#include "donelines/qvdonefileappend.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "donelines/qvdonefiles_test_support.h"
#include "qvfaultyfilesystem.h"
#include "qvfs.h"
#include "qvpacedclock.h"
#include "text/qvstring.h"

namespace {

using qvdonetest::DoneFilesTest;

constexpr char kName[] = "qv_done_20240229_0.dat";

class DoneFileAppendTest : public DoneFilesTest {
protected:
    std::string Path() { return DonePath(kName); }
    void Write(const std::string& bytes) { ASSERT_TRUE(sandbox_.WriteFile(Path(), bytes)); }
    std::string Read() { return ReadDoneFile(kName); }
};

// Another program reading the done file: it holds a read handle (which
// shuts writers out, as on Windows) until the engine has waited
// releaseAfterSleeps times; never when that is 0.
class ReaderLettingGoClock : public QvTestClockFollower {
public:
    ReaderLettingGoClock(qvhost::QvTestClock& inner, int handle, int releaseAfterSleeps)
        : QvTestClockFollower(inner), handle_(handle), releaseAfter_(releaseAfterSleeps) {}
    ~ReaderLettingGoClock() override { Release(); }
    void SleepMilliseconds(int64_t milliseconds) override {
        inner_.SleepMilliseconds(milliseconds);
        if (++sleeps_ == releaseAfter_) {
            Release();
        }
    }
    int Sleeps() const { return sleeps_; }

private:
    void Release() {
        if (handle_ >= 0) {
            QvFileSystem::Current()->Close(handle_);
            handle_ = -1;
        }
    }
    int handle_;
    int releaseAfter_;
    int sleeps_ = 0;
};

// Whatever the file ended with, the new lines begin a line of their own; a
// torn last line is commented out in place and ended with the purge marker.
TEST_F(DoneFileAppendTest, NewLinesNeverRunIntoATornLastLine) {
    const std::string whole = "5\t+\tfirst line of a file\n";
    const std::string lines = "5\t+\tnew line\n";
    const struct Case {
        const char* name;
        std::string before;  // "" and no file when missing
        bool missing;
        std::string after;
    } cases[] = {
        {"missing file", "", true, lines},
        {"empty file", "", false, lines},
        {"ended file", whole, false, whole + lines},
        {"torn after a whole line", whole + "5\t+\tcut he", false,
         whole + "#\t+\tcut he_purge_torn_tail_\n" + lines},
        {"torn first line", "5\t=\tcut", false, "#\t=\tcut_purge_torn_tail_\n" + lines},
        {"torn comment", whole + "# a bloat li", false,
         whole + "# a bloat li_purge_torn_tail_\n" + lines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvBestEffort(QvFile::ForceDeleteFile(Path().c_str()), "test clean-up");
        if (!c.missing) {
            Write(c.before);
        }
        const QvString text(lines.c_str());
        ASSERT_TRUE(AppendLinesToDoneFile(Path().c_str(), &text));
        EXPECT_EQ(Read(), c.after);
    }
}

// A torn line longer than one backward read is found from its start.
TEST_F(DoneFileAppendTest, FindsTheStartOfALongTornLine) {
    const std::string head = "5\t+\tshort\n";
    const std::string torn = "5" + std::string(200000, 'x');
    Write(head + torn);
    ASSERT_TRUE(EndTornLastLineOfDoneFile(Path().c_str()));
    EXPECT_EQ(Read(), head + "#" + torn.substr(1) + "_purge_torn_tail_\n");
}

// When the torn line cannot be ended, nothing is appended behind it.
TEST_F(DoneFileAppendTest, AppendsNothingWhenTheTornLineCannotBeEnded) {
    Write("5\t+\tcut he");
    QvFaultyFileSystem faults;
    faults.FailOpens(10, 5, "qv_done_20240229_0.dat");
    const QvString text("5\t+\tnew line\n");
    EXPECT_FALSE(AppendLinesToDoneFile(Path().c_str(), &text));
    faults.FailOpens(0, 5);
    EXPECT_EQ(Read(), "5\t+\tcut he");
}

// A done file whose size the disk refuses once may end in a torn line: no
// line is appended behind it on that guess, and the next append mends it.
TEST_F(DoneFileAppendTest, AppendsNothingWhenTheSizeCannotBeLookedAt) {
    Write("5\t+\tcut he");
    const QvString text("5\t+\tnew line\n");
    {
        QvFaultyFileSystem faults;
        faults.FailFactsOf(kName, 1);
        EXPECT_FALSE(AppendLinesToDoneFile(Path().c_str(), &text));
    }
    EXPECT_EQ(Read(), "5\t+\tcut he");
    ASSERT_TRUE(AppendLinesToDoneFile(Path().c_str(), &text));
    EXPECT_EQ(Read(), "#\t+\tcut he_purge_torn_tail_\n5\t+\tnew line\n");
}

// A reader of the done file (a report, a support tool) shuts the engine's
// append out while it reads: the append waits for it a while instead of
// losing the lines, and says why when the reader never lets go.
TEST_F(DoneFileAppendTest, WaitsForAReaderThatHoldsTheDoneFile) {
    const std::string whole = "5\t+\tfirst line of a file\n";
    const std::string lines = "5\t+\tnew line\n";
    const struct Case {
        const char* name;
        int releaseAfterSleeps;  // 0: never
        bool appended;
        int sleeps;
    } cases[] = {
        {"reader done after one wait", 1, true, 1},
        {"reader done after many waits", 15, true, 15},
        {"reader never done", 0, false, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(whole);
        int reader = -1;
        ASSERT_TRUE(QvFileSystem::Current()->Open(QvFile::ToBoundaryForm(Path().c_str()),
                                                  QvOpenMode::kRead, QvHostRights::kDefault,
                                                  &reader));
        {
            ReaderLettingGoClock clock(sandbox_.Clock(), reader, c.releaseAfterSleeps);
            qvhost::SetClock(&clock);
            const QvString text(lines.c_str());
            EXPECT_EQ(AppendLinesToDoneFile(Path().c_str(), &text), c.appended);
            qvhost::SetClock(&sandbox_.Clock());
            EXPECT_EQ(clock.Sleeps(), c.sleeps);
        }
        EXPECT_EQ(Read(), c.appended ? whole + lines : whole);
    }
    EXPECT_NE(Log().find("could not append 13 bytes to " + Path() +
                         ": err_CreateFileFailed_lastErr=32 (another program held the file open "
                         "for reading all along)"),
              std::string::npos)
        << Log();
}

// A refused append names what stood in the way.
TEST_F(DoneFileAppendTest, ARefusedAppendSaysWhy) {
    Write("5\t+\tfirst line of a file\n");
    const std::string second = sandbox_.HostPath(Path()) + ".second";
    ASSERT_EQ(::link(sandbox_.HostPath(Path()).c_str(), second.c_str()), 0);
    const QvString text("5\t+\tnew line\n");
    EXPECT_FALSE(AppendLinesToDoneFile(Path().c_str(), &text));
    EXPECT_NE(Log().find("err_determined_file_not_appropriate_to_modify (not a plain file of one "
                         "name: folder=0, link=0, names=2)"),
              std::string::npos)
        << Log();
}

}  // namespace
