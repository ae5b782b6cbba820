// The send-logs status file: its 32 bytes, the percent, damaged and missing
// files, and a cancel that a status write in progress elsewhere never undoes.
#include "state/qvsendlogsstatus.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "files/qvlock.h"
#include "qvclock.h"
#include "qvfaultyfilesystem.h"
#include "state/qvstate_test_support.h"
#include "state/qvuiutil.h"

namespace {

constexpr char kStatus[] = "C:\\Windows\\Temp\\qv_sendlogs_ststus.shm";

class QvSendLogsStatusTest : public QvStateTest {
protected:
    std::string Bytes() { return sandbox_.ReadFile(Path()); }
    std::string Path() {
        QvString temp;
        QvFile::GetTempDir(&temp);
        return std::string(temp.GetCStr()) + kSendLogsStatusFileName;
    }
    struct Read {
        QvSendLogsRunStatus status;
        uint32_t percent = 99;
        uint64_t done = 99, total = 99;
        int detail = 99;
        bool cancelled = false;
    };
    Read Get() {
        Read r;
        r.status = QvUiUtil::GetSendLogsStatus(&r.percent, &r.done, &r.total, &r.detail,
                                               &r.cancelled);
        return r;
    }
};

TEST_F(QvSendLogsStatusTest, ThirtyTwoLittleEndianBytes) {
    EXPECT_EQ(std::string(kStatus), Path());
    ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(kSendLogsUploading, 0x0102030405060708,
                                            0x1112131415161718, -2));
    EXPECT_EQ(std::string("\x02\0\0\0\0\0\0\0"
                          "\x08\x07\x06\x05\x04\x03\x02\x01"
                          "\x18\x17\x16\x15\x14\x13\x12\x11"
                          "\0\0\0\0"
                          "\xfe\xff\xff\xff",
                          32),
              Bytes());
    // Status 4 keeps the counts and sets the code; the unused bytes are kept.
    std::string withUnused = Bytes();
    withUnused[5] = 'u';
    withUnused[26] = 'v';
    ASSERT_TRUE(sandbox_.WriteFile(Path(), withUnused));
    ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(kSendLogsFailed, 1, 2, 3005));
    std::string bytes = Bytes();
    EXPECT_EQ(std::string("\x04\0\0\0\0u\0\0", 8), bytes.substr(0, 8));
    EXPECT_EQ(withUnused.substr(8, 20), bytes.substr(8, 20));
    EXPECT_EQ(std::string("\xbd\x0b\0\0", 4), bytes.substr(28, 4));
    Read r = Get();
    EXPECT_EQ(kSendLogsFailed, r.status);
    EXPECT_EQ(0x0102030405060708u, r.done);
    EXPECT_EQ(3005, r.detail);
    EXPECT_EQ(0u, r.percent);
}

TEST_F(QvSendLogsStatusTest, PercentOfZippingAndUploading) {
    struct Case {
        QvSendLogsRunStatus status;
        uint64_t done, total;
        uint32_t percent;
    } cases[] = {
        {kSendLogsUploading, 450, 900, 55},    {kSendLogsUploading, 0, 0, 10},
        {kSendLogsUploading, 900, 900, 100},   {kSendLogsPreparing, 3, 0, 0},
        {kSendLogsPreparing, 5, 10, 5},        {kSendLogsStarted, 5, 10, 0},
        {kSendLogsUploading, UINT64_MAX / 2, UINT64_MAX, 54},  // no overflow
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(c.status, c.done, c.total, 0));
        Read r = Get();
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.percent, r.percent) << c.status << " " << c.done << "/" << c.total;
        EXPECT_EQ(c.done, r.done);
        EXPECT_EQ(c.total, r.total);
    }
    uint32_t percent = 0;
    uint64_t done = 0;
    int detail = 0;
    EXPECT_EQ(kSendLogsFailed, QvUiUtil::GetSendLogsStatus(&percent, &done, nullptr, &detail, nullptr));
    EXPECT_EQ(7001, detail);
}

TEST_F(QvSendLogsStatusTest, MissingAndDamagedFiles) {
    Read r = Get();
    EXPECT_EQ(kSendLogsStarted, r.status);
    EXPECT_EQ(99u, r.percent);  // untouched
    EXPECT_TRUE(QvUiUtil::IsCanceledSendLogsStatus());  // nothing to go on with

    ASSERT_TRUE(sandbox_.WriteFile(Path(), std::string(31, '\x01')));
    int64_t before = sandbox_.Clock().SleptMilliseconds();
    r = Get();
    EXPECT_EQ(kSendLogsStarted, r.status);
    EXPECT_EQ(900, sandbox_.Clock().SleptMilliseconds() - before);
    EXPECT_FALSE(QvUiUtil::IsCanceledSendLogsStatus());
    EXPECT_NE(std::string::npos, log_.Text().find("ERROR:\tpSendLogsStatus is NULL for " + Path()));
    ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(kSendLogsPreparing, 1, 2, 0));
    std::string bytes = Bytes();
    ASSERT_EQ(32u, bytes.size());
    EXPECT_EQ('\0', bytes[kSendLogsCancelOffset]);

    QvUiUtil::DeleteSendLogsStatusFile();
    EXPECT_FALSE(QvFile::FileExists(Path().c_str()));
    EXPECT_TRUE(QvUiUtil::CancelSendLogsStatus());  // no file: nothing to cancel
    EXPECT_FALSE(QvFile::FileExists(Path().c_str()));
}

TEST_F(QvSendLogsStatusTest, ACancelOutlivesLaterStatusWrites) {
    ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(kSendLogsUploading, 10, 100, 0));
    EXPECT_TRUE(QvUiUtil::CancelSendLogsStatus());
    EXPECT_TRUE(QvUiUtil::IsCanceledSendLogsStatus());
    ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(kSendLogsUploading, 20, 100, 0));
    ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(kSendLogsFailed, 0, 0, 3004));
    Read r = Get();
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(20u, r.done);
}

// The user's cancel answers whether it was written: a status file that
// could not be read whole (damaged, or its bytes refused) is left as it is
// and one whose new bytes could not be written keeps its old ones; the
// upload then goes on, and the answer says so.
TEST_F(QvSendLogsStatusTest, ACancelThatWasNotWrittenSaysSo) {
    const struct {
        const char* name;
        std::function<void(QvFaultyFileSystem&)> fault;
        std::string damagedBytes;  // written over the file first when not empty
    } cases[] = {
        {"a damaged file", [](QvFaultyFileSystem&) {}, std::string(31, '\x02')},
        {"reads refused", [](QvFaultyFileSystem& f) { f.FailReadsOfAfterBytes(kSendLogsStatusFileName, 0); }, ""},
        {"the new bytes refused", [](QvFaultyFileSystem& f) { f.FailMoves(1, 1000); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(kSendLogsUploading, 10, 100, 0));
        if (!c.damagedBytes.empty())
            ASSERT_TRUE(sandbox_.WriteFile(Path(), c.damagedBytes));
        const std::string before = Bytes();
        {
            QvFaultyFileSystem faults;
            c.fault(faults);
            EXPECT_FALSE(QvUiUtil::CancelSendLogsStatus());
        }
        EXPECT_EQ(before, Bytes());
        EXPECT_FALSE(QvUiUtil::IsCanceledSendLogsStatus());
        // Pressed again once the file can be had, the cancel is written.
        if (c.damagedBytes.empty()) {
            EXPECT_TRUE(QvUiUtil::CancelSendLogsStatus());
            EXPECT_TRUE(QvUiUtil::IsCanceledSendLogsStatus());
        }
        QvUiUtil::DeleteSendLogsStatusFile();
    }
}

// A status file that is there but could not be looked at is not missing: a
// status write never puts fresh bytes over it (the user's cancel would be
// lost and the upload go on); it fails, and the next write keeps the cancel.
TEST_F(QvSendLogsStatusTest, AStatusFileThatCouldNotBeReadKeepsTheCancel) {
    const struct {
        const char* name;
        std::function<void(QvFaultyFileSystem&)> fault;
        bool written;  // the bytes could be read all the same
    } cases[] = {
        {"facts refused",
         [](QvFaultyFileSystem& f) { f.FailFactsOf(kSendLogsStatusFileName, 1000); }, true},
        {"reads refused",
         [](QvFaultyFileSystem& f) { f.FailReadsOfAfterBytes(kSendLogsStatusFileName, 0); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(kSendLogsUploading, 10, 100, 0));
        ASSERT_TRUE(QvUiUtil::CancelSendLogsStatus());
        const std::string cancelled = Bytes();
        ASSERT_EQ(1, cancelled[kSendLogsCancelOffset]);
        {
            QvFaultyFileSystem faults;
            c.fault(faults);
            EXPECT_EQ(c.written, QvUiUtil::SetSendLogsStatus(kSendLogsUploading, 20, 100, 0));
            const std::string after = Bytes();
            ASSERT_EQ(32u, after.size());
            EXPECT_EQ(1, after[kSendLogsCancelOffset]);
            if (!c.written) {
                EXPECT_EQ(cancelled, after);
            }
        }
        EXPECT_TRUE(QvUiUtil::IsCanceledSendLogsStatus());
        ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(kSendLogsUploading, 30, 100, 0));
        Read r = Get();
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(30u, r.done);
        QvUiUtil::DeleteSendLogsStatusFile();
    }
}

// Another program's change of the status file that is under way: it holds
// the file's lock and has read the file; when the code under test waits for
// the lock, the other program writes what it read with its own change and
// lets the lock go.
class OtherProgramsChange : public qvhost::QvTestClock {
public:
    OtherProgramsChange(QvSandbox& sandbox, std::string path, std::function<void(std::string&)> change)
        : qvhost::QvTestClock(kSandboxStartGmtMillis), sandbox_(sandbox), path_(std::move(path)) {
        lock_ = QvLock::GrabFileBasedLock((path_ + kSendLogsStatusLockSuffix).c_str(), 60, 0);
        readBefore_ = sandbox_.ReadFile(path_);
        change(readBefore_);
        previous_ = qvhost::SetClock(this);
    }
    ~OtherProgramsChange() override {
        Finish();
        qvhost::SetClock(previous_);
    }
    void SleepMilliseconds(int64_t milliseconds) override {
        Finish();
        qvhost::QvTestClock::SleepMilliseconds(milliseconds);
    }
    // Writes the other program's copy and lets the lock go (once).
    void Finish() {
        if (lock_ != nullptr) {
            sandbox_.WriteFile(path_, readBefore_);
            QvLock::ReleaseFileBasedLock(lock_);
            lock_ = nullptr;
        }
    }
    bool Finished() const { return lock_ == nullptr; }

private:
    QvSandbox& sandbox_;
    std::string path_;
    std::string readBefore_;
    QvLockHandle* lock_ = nullptr;
    qvhost::QvClock* previous_ = nullptr;
};

TEST_F(QvSendLogsStatusTest, ACancelAndAStatusWriteAtOnceBothSurvive) {
    struct Case {
        const char* story;
        bool cancelHere;  // else: a status write here, a cancel in the other program
    } cases[] = {
        {"the user cancels while the engine writes a status", true},
        {"the engine writes a status while the user cancels", false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(kSendLogsUploading, 10, 100, 0));
        {
            OtherProgramsChange other(sandbox_, Path(), [&](std::string& bytes) {
                if (c.cancelHere) {
                    bytes[kSendLogsDoneOffset] = 50;  // the engine's progress
                } else {
                    bytes[kSendLogsCancelOffset] = 1;  // the user's cancel
                }
            });
            if (c.cancelHere) {
                EXPECT_TRUE(QvUiUtil::CancelSendLogsStatus()) << c.story;
            } else {
                ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(kSendLogsUploading, 60, 100, 0));
            }
            EXPECT_TRUE(other.Finished()) << c.story;  // it waited for the other program
        }
        Read r = Get();
        EXPECT_TRUE(r.cancelled) << c.story;
        EXPECT_EQ(c.cancelHere ? 50u : 60u, r.done) << c.story;
        QvUiUtil::DeleteSendLogsStatusFile();
    }
}

}  // namespace
