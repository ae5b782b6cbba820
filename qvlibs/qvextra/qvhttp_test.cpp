/*
 * Exercises the rules and callbacks around HTTP transfers by calling them directly, in the way
 * libcurl would during a transfer. The callbacks keep their state in small structs handed in by
 * pointer: the memory reader its position, the progress checks the time of their last check. The
 * sandbox supplies the clock and the files, so a test stamps the struct with the current time,
 * moves the clock and then calls the callback. A progress callback that returns 0 lets the
 * transfer go on, and any other value makes libcurl abort it.
 */
#include "qvhttp.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>

#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "net/qvnet.h"
#include "qvhttptransfer.h"
#include "qvsandbox.h"
#include "text/qvstring.h"

namespace {

// Halves round up: 1499 gives 1 second and 1500 gives 2. The connect limit is decided on the
// milliseconds before rounding, so 240000 gets none while 240001, which also rounds to 240
// seconds, gets one of 240.
TEST(QvHttpTimeoutTest, MillisecondsRoundToWholeSecondsAndLongOnesGetAConnectLimit) {
    struct Case {
        int64_t milliseconds;
        long seconds;
        long connectSeconds;
    } cases[] = {
        {60000, 60, 0},     {1499, 1, 0},         {1500, 2, 0}, {240000, 240, 0},
        {240001, 240, 240}, {3600000, 3600, 240}, {400, 1, 0},  // a positive limit never becomes 0,
                                                                // which libcurl reads as none
    };
    for (const Case& c : cases) {
        QvHttpTimeout timeout = QvHttpTimeout::FromMilliseconds(c.milliseconds);
        EXPECT_EQ(timeout.seconds, c.seconds) << c.milliseconds;
        EXPECT_EQ(timeout.connectSeconds, c.connectSeconds) << c.milliseconds;
    }
    EXPECT_EQ(QvHttpTimeout::FromSeconds(120).connectSeconds, 0);
    EXPECT_EQ(QvHttpTimeout::FromSeconds(300).connectSeconds, 240);
    EXPECT_EQ(QvHttpTimeout::FromSeconds(3600).WithoutConnectTimeout().connectSeconds, 0);
}

TEST(QvHttpCallbackTest, WriteCallbackAppendsAndRefusesWhatItCannotStore) {
    QvString target("ab");
    char data[] = "cdefgh";
    // The return value counts bytes, not items: 2 x 3 = 6. libcurl takes any other number than it
    // offered as a failed write.
    EXPECT_EQ(QvHttp::CurlWriteToQvStringCallback(data, 2, 3, &target), 6u);
    EXPECT_STREQ(target.GetCStr(), "abcdefgh");

    // More than a string can hold: nothing is appended and libcurl is told
    // so, which ends the transfer instead of losing the bytes.
    EXPECT_EQ(QvHttp::CurlWriteToQvStringCallback(data, 1, size_t(INT32_MAX) + 1, &target), 0u);
    // The product of these two wraps around in size_t, so the size has to be checked without
    // trusting the multiplication. The buffer holds only a few bytes, so the refusal must also
    // come before any of it is read.
    EXPECT_EQ(QvHttp::CurlWriteToQvStringCallback(data, SIZE_MAX, 2, &target), 0u);
    EXPECT_STREQ(target.GetCStr(), "abcdefgh");
    EXPECT_EQ(QvHttp::CurlWriteToQvStringCallback(data, 1, 6, nullptr), 0u);
}

TEST(QvHttpCallbackTest, RamReadCallbackCopiesInPiecesAndEndsAtTheEnd) {
    char destination[8];
    QvHttpRamReadData empty;
    // A source without data reports the end at once, with no pointer to read from.
    EXPECT_EQ(QvHttp::CurlReadFromRamCallback(destination, 1, sizeof destination, &empty), 0u);

    const unsigned char bytes[] = "0123456789";
    QvHttpRamReadData source{bytes, 10, 0};
    // Asks for 2 x 3 bytes and moves the position to 6. The next call has room for 8 but gets only
    // the 4 that remain, and the 0 after that tells libcurl that the body is complete.
    EXPECT_EQ(QvHttp::CurlReadFromRamCallback(destination, 2, 3, &source), 6u);
    EXPECT_EQ(std::string(destination, 6), "012345");
    EXPECT_EQ(QvHttp::CurlReadFromRamCallback(destination, 1, 8, &source), 4u);
    EXPECT_EQ(std::string(destination, 4), "6789");
    EXPECT_EQ(QvHttp::CurlReadFromRamCallback(destination, 1, 8, &source), 0u);

    // Sent again from the start (a redirect or a fresh connection).
    EXPECT_EQ(QvHttp::CurlSeekInRamCallback(&source, 0, SEEK_SET), CURL_SEEKFUNC_OK);
    EXPECT_EQ(QvHttp::CurlReadFromRamCallback(destination, 1, 3, &source), 3u);
    EXPECT_EQ(std::string(destination, 3), "012");
    // Targets past the 10 bytes or before the first are refused, and the position stays at 3,
    // where the last read left it.
    EXPECT_EQ(QvHttp::CurlSeekInRamCallback(&source, 11, SEEK_SET), CURL_SEEKFUNC_FAIL);
    EXPECT_EQ(QvHttp::CurlSeekInRamCallback(&source, -1, SEEK_SET), CURL_SEEKFUNC_FAIL);
    EXPECT_EQ(source.position, 3);
}

class QvHttpStopCheckTest : public ::testing::Test {
protected:
    // Stamps the data with the current time, so the interval runs from this call. Advance the
    // clock after it, not before. The path is held by pointer and must outlive the data.
    QvHttpStopCheckProgressData Data(const QvString* stopFlag) {
        QvHttpStopCheckProgressData data;
        data.stopFlagPath = stopFlag;
        data.lastCheckGmtMillis = sandbox_.Clock().NowGmtMilliseconds();
        return data;
    }
    // The transfer counters are all 0, so the answer depends on the clock, the flag and the
    // network alone.
    static int Check(QvHttpStopCheckProgressData* data) {
        return QvHttp::CurlUploadStopCheckProgressCallback(data, 0, 0, 0, 0);
    }

    QvSandbox sandbox_;
    const std::string stopFlag_ = "C:\\ProgramData\\qvuplink_stop_flag.txt";
};

// The limit is strict: at exactly 2000 ms the flag is not yet seen, at 2001 it is. The early check
// must also leave the stamp alone, or the last call would count only 1 ms.
TEST_F(QvHttpStopCheckTest, StopFlagAbortsOnlyOnceTwoSecondsHavePassed) {
    QvString path(stopFlag_.c_str());
    QvHttpStopCheckProgressData data = Data(&path);
    EXPECT_EQ(Check(&data), 0);
    ASSERT_TRUE(sandbox_.WriteFile(stopFlag_, "1"));
    sandbox_.Clock().Advance(2000);
    EXPECT_EQ(Check(&data), 0) << "checked before 2 seconds had passed";
    sandbox_.Clock().Advance(1);
    EXPECT_EQ(Check(&data), 1);
}

TEST_F(QvHttpStopCheckTest, WithoutAStopFlagTheTransferGoesOn) {
    QvString path(stopFlag_.c_str());
    QvHttpStopCheckProgressData data = Data(&path);
    sandbox_.Clock().Advance(5000);
    EXPECT_EQ(Check(&data), 0);
    // Stamped after the first advance, so it needs an advance of its own for its check to fall
    // due. Here the flag file exists, but no path leads to it.
    QvHttpStopCheckProgressData noPath = Data(nullptr);
    ASSERT_TRUE(sandbox_.WriteFile(stopFlag_, "1"));
    sandbox_.Clock().Advance(5000);
    EXPECT_EQ(Check(&noPath), 0);
}

// An hour back makes the elapsed time negative, which is not over the limit, and the old stamp is
// kept. Were it moved back with the clock, the check at start + 2000 would already find an hour
// gone by and abort.
TEST_F(QvHttpStopCheckTest, ClockSetBackSuspendsTheCheckUntilItPassesTheLastOne) {
    QvString path(stopFlag_.c_str());
    QvHttpStopCheckProgressData data = Data(&path);
    ASSERT_TRUE(sandbox_.WriteFile(stopFlag_, "1"));
    const int64_t start = sandbox_.Clock().NowGmtMilliseconds();
    sandbox_.Clock().SetGmtMilliseconds(start - 3600000);
    EXPECT_EQ(Check(&data), 0);
    sandbox_.Clock().SetGmtMilliseconds(start + 2000);
    EXPECT_EQ(Check(&data), 0);
    sandbox_.Clock().SetGmtMilliseconds(start + 2001);
    EXPECT_EQ(Check(&data), 1);
}

// A computer connected to a network the user blocked: only uploads that ask
// for the network check stop.
TEST_F(QvHttpStopCheckTest, BlockedNetworkAbortsWhenTheUploadAsksForTheCheck) {
    ASSERT_TRUE(sandbox_.WriteFile(
        "C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
        "<qvblocked_network blocked_network_mac_addr=\"00:1a\" blocked_network_name=\"Home Net\" "
        "/>\n</contents>\n"));
    std::ofstream(sandbox_.Root() + "/wireless.json") << R"({"interfaces": [
      {"guid": "{11111111-2222-3333-4444-555555555555}", "connected": true, "profile": "Home Net",
       "connected_bssid": "00-1A-2B-3C-4D-5E", "scan": "complete", "access_points": []}]})";
    // Both answers are kept beyond a single test, so they are dropped here to make the files just
    // written count, and again at the end so that later tests do not meet this network.
    QvNet::ForgetWlanLibraryForTesting();
    QvFile::ForgetCachedFolders();
    // Past the 30 seconds for which an earlier answer is kept.
    sandbox_.Clock().Advance(60000);

    // Both are stamped after the long advance, so the 2001 ms below are what makes their checks
    // due.
    QvHttpStopCheckProgressData unchecked = Data(nullptr);
    QvHttpStopCheckProgressData checked = Data(nullptr);
    checked.checkBlockedNetwork = true;
    sandbox_.Clock().Advance(2001);
    EXPECT_EQ(Check(&unchecked), 0);
    EXPECT_EQ(Check(&checked), 1);
    QvNet::ForgetWlanLibraryForTesting();
    QvFile::ForgetCachedFolders();
}

// What the pause callback should answer, and what it was last asked.
struct PauseAnswers {
    bool answer = true;
    int calls = 0;
    std::string stage;
    int64_t sizeA = 0;
};

// Finds its PauseAnswers through the context pointer, which the progress callback passes on
// untouched. The stage is copied into a string, so it can be compared after the call.
bool RecordPause(int64_t, int64_t, int64_t, bool, bool, int64_t sizeA, int64_t, const char* stage,
                 void* context) {
    auto* answers = static_cast<PauseAnswers*>(context);
    ++answers->calls;
    answers->stage = stage;
    answers->sizeA = sizeA;
    return answers->answer;
}

TEST(QvHttpPauseCheckTest, AsksThePauseCallbackEveryTwoSecondsAndStopsWhenItSaysNo) {
    QvSandbox sandbox;
    PauseAnswers answers;
    QvHttpPauseProgressData data;
    data.lastCheckGmtMillis = sandbox.Clock().NowGmtMilliseconds();
    data.pauseCallback = &RecordPause;
    data.context = &answers;
    auto check = [&] { return QvHttp::CurlPauseOpportunityProgressCallback(&data, 0, 0, 0, 0); };

    EXPECT_EQ(check(), 0);
    EXPECT_EQ(answers.calls, 0);
    sandbox.Clock().Advance(2001);
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(answers.calls, 1);
    EXPECT_EQ(answers.stage, "PauseOpportunity");
    EXPECT_EQ(answers.sizeA, 5242880);

    // A clock set back by more than the interval counts as a check too.
    answers.answer = false;
    // Unlike the stop flag check, which waits for the clock to catch up, this one asks again at
    // once.
    sandbox.Clock().SetGmtMilliseconds(data.lastCheckGmtMillis - 5000);
    EXPECT_EQ(check(), 1);
    EXPECT_TRUE(data.aborted);
    // The abort is remembered in the data: the answer stays 1 without a third call.
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(answers.calls, 2) << "an aborted transfer asks no more";
}

// The stamp moves to the current time although there is nobody to ask, and the transfer goes on.
TEST(QvHttpPauseCheckTest, WithoutAPauseCallbackOnlyKeepsItsClock) {
    QvSandbox sandbox;
    QvHttpPauseProgressData data;
    data.lastCheckGmtMillis = sandbox.Clock().NowGmtMilliseconds();
    sandbox.Clock().Advance(10000);
    EXPECT_EQ(QvHttp::CurlPauseOpportunityProgressCallback(&data, 0, 0, 0, 0), 0);
    EXPECT_EQ(data.lastCheckGmtMillis, sandbox.Clock().NowGmtMilliseconds());
    EXPECT_FALSE(data.aborted);
}

// The scheme is compared without regard to case. 226 is the FTP reply for a finished transfer, so
// it counts for ftp and sftp but not for https. A scheme outside these, or an empty URL, fails
// even with 200.
TEST(QvHttpFetchTest, StatusMeansSuccessByTheUrlsScheme) {
    struct Case {
        const char* url;
        long code;
        bool success;
    } cases[] = {
        {"https://ca100.quorvane.dev/x", 200, true},
        {"HTTP://host/x", 200, true},
        {"https://host/x", 226, false},
        {"https://host/x", 404, false},
        {"ftp://host/x", 226, true},
        {"ftp://host/x", 200, true},
        {"sftp://host/x", 226, true},
        {"sftp://host/x", 0, false},
        {"file:///etc/passwd", 200, false},
        {"", 200, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QvHttpFetchCodeMeansSuccess(QvString(c.url), c.code), c.success) << c.url;
}

// The failure is also logged, so the capture has to be in place before the call.
TEST(QvHttpPerformTest, NullHandleFailsWithoutDoingAnything) {
    QvSandbox sandbox;
    QvLogCapture log(sandbox);
    EXPECT_EQ(QvHttp::CurlEasyPerformWithRetryRevokeError(nullptr, nullptr), CURLE_FAILED_INIT);
    EXPECT_NE(log.Text().find("ERROR:\tcurl error: handle is NULL"), std::string::npos)
        << log.Text();
}

TEST(QvHttpFetchTest, NullResponseFailsAtOnce) {
    EXPECT_FALSE(QvHttp::FetchUrlIntoQvString("https://ca100.quorvane.dev/", nullptr, 1000));
}

// Each band includes its upper end: 10 still gives 4096, and 11 gives 8192. Setting 0 gets the
// lowest cap, not a cap of 0; that comes from -1 and from 91 and 100.
TEST(QvHttpVaultSendSpeedTest, ThrottleSettingsMapToTheirCaps) {
    struct Case {
        int setting;
        int64_t cap;
    } cases[] = {
        {-1, 0},      {0, 4096},    {10, 4096},   {11, 8192},  {20, 8192},   {30, 16384},
        {31, 24576},  {45, 32768},  {50, 32768},  {51, 65536}, {70, 131072}, {71, 262144},
        {80, 262144}, {81, 640000}, {90, 640000}, {91, 0},     {100, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QvHttpVaultSendSpeedCap(c.setting), c.cap) << c.setting;
}

}  // namespace
