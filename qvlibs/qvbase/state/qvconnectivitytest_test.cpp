#include <gtest/gtest.h>

#include "qvclock.h"
#include "state/qvstate_test_support.h"
#include "text/qvstringvector.h"

namespace {

class QvLookInFileTest : public QvStateTest {};

// A test clock whose wall time is set back an hour at the first wait of
// the given length (the user, or a time server, corrects the clock).
class QvClockSetBackOnce : public qvhost::QvTestClock {
public:
    QvClockSetBackOnce(int64_t start, int64_t atWaitOf) : QvTestClock(start), atWaitOf_(atWaitOf) {}
    void SleepMilliseconds(int64_t milliseconds) override {
        QvTestClock::SleepMilliseconds(milliseconds);
        if (!jumped_ && milliseconds == atWaitOf_) {
            jumped_ = true;
            SetGmtMilliseconds(NowGmtMilliseconds() - 3600000);
        }
    }
    bool Jumped() const { return jumped_; }

private:
    const int64_t atWaitOf_;
    bool jumped_ = false;
};

class QvConnectivityWaitTest : public QvStateTest {};

}  // namespace

// No child answers (the engine there cannot run): the wait for the answers
// ends after its 30 seconds, measured on a clock the setting of the wall
// clock does not move.
TEST_F(QvConnectivityWaitTest, TheWaitForAnswersEndsAfterThirtySecondsWhenTheClockIsSetBack) {
    ASSERT_TRUE(WriteInstall("qvuplink.exe", "not a program"));
    QvClockSetBackOnce clock(sandbox_.Clock().NowGmtMilliseconds(), 100);
    qvhost::QvClock* previous = qvhost::SetClock(&clock);
    QvStringVector alive;
    bool google = true, wikipedia = true, reddit = true;
    const bool ran =
        QvUiUtil::ThreadedConnectivityTest(false, &alive, &google, &wikipedia, &reddit);
    qvhost::SetClock(previous);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(clock.Jumped());
    EXPECT_EQ(alive.GetCount(), 0);
    EXPECT_FALSE(google);
    // The answers were awaited for 30 seconds and a last pause, never for the
    // hour the wall clock went back.
    EXPECT_GE(clock.SleptMilliseconds(), 30000);
    EXPECT_LT(clock.SleptMilliseconds(), 60000);
}

TEST_F(QvLookInFileTest, FindsTheTextWithoutRegardToCase) {
    ASSERT_TRUE(WriteData("answer.txt", "<HTML><Head>"));
    ASSERT_TRUE(WriteData("empty.txt", ""));
    QvString answer(std::string(std::string(kStateDataDir) + "answer.txt").c_str());
    QvString empty(std::string(std::string(kStateDataDir) + "empty.txt").c_str());
    QvString missing(std::string(std::string(kStateDataDir) + "missing.txt").c_str());
    EXPECT_TRUE(QvUiUtil::LookInFileForStringIgnoreCase(&answer, "<head"));
    EXPECT_FALSE(QvUiUtil::LookInFileForStringIgnoreCase(&answer, "<body"));
    EXPECT_FALSE(QvUiUtil::LookInFileForStringIgnoreCase(&answer, ""));
    EXPECT_FALSE(QvUiUtil::LookInFileForStringIgnoreCase(&empty, "<head"));
    EXPECT_FALSE(QvUiUtil::LookInFileForStringIgnoreCase(&missing, "<head"));
    EXPECT_FALSE(QvUiUtil::LookInFileForStringIgnoreCase(&answer, nullptr));
    EXPECT_NE(log_.Text().find("ERROR: QvUiUtil::LookInFileForStringIgnoreCase illegal NULL arg "
                               "strToVerify"),
              std::string::npos);
}
