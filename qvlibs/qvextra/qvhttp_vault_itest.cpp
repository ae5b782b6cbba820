// The vault uploads against the local data centre started as a real process.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvhttp_test_support.h"
#include "qvhttptransfer.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

// What the option block set on the last transfer.
std::mutex g_observedMutex;
// Wakes a test that waits for a transfer running on another thread to be observed.
std::condition_variable g_observedWake;
// Grows by one entry per observed transfer, so the difference between two sizes tells how many
// transfers a call made.
std::vector<QvHttpTransferSettings> g_observed;

// Runs on the thread that makes the transfer, which in the stop flag test is not the test's own
// thread; hence the lock around the shared list.
void Observe(const QvHttpTransferSettings& settings) {
    std::lock_guard<std::mutex> lock(g_observedMutex);
    g_observed.push_back(settings);
    g_observedWake.notify_all();
}

// Fixture with one valid qvff ready to post and an observer that records each transfer's settings.
// The observer lets a test tell an upload refused on this side from one the vault refused.
class QvHttpVaultTest : public QvHttpLocalDcTest {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_observedMutex);
            // The list is global and outlives each fixture, so entries of an earlier test would
            // otherwise upset the counts of this one.
            g_observed.clear();
        }
        QvHttpTransfer::SetObserverForTesting(&Observe);
        StartDataCentre();
        const std::string data(50000, 'v');
        // The size has to be set before the done line is made from the fields, and the done line
        // before the qvff that carries it. Here all three describe the same 50000 bytes.
        fields_.size = static_cast<int64_t>(data.size());
        line_ = MakeTestDoneLine(fields_);
        qvff_ = SuiteQvff(data, line_, fields_.hostGuid);
        ASSERT_FALSE(qvff_.empty());
    }
    void TearDown() override {
        // Unhooked first, so nothing done while the data centre is being stopped is recorded.
        QvHttpTransfer::SetObserverForTesting(nullptr);
        QvHttpLocalDcTest::TearDown();
    }

    struct Upload {
        bool result = false;
        std::string response;
        std::string reason;
    };

    // Posts with a worker name and the stop flag path set, and copies the outcome into plain
    // strings. The default throttle of 100 lies above the last row of the cap table, so uploads
    // run uncapped unless a test asks otherwise.
    Upload PostQvff(const std::string& qvff, const char* fguid, const QvString* expectedSha1,
                    bool checkFormat = true, int throttle = 100, int timeoutMillis = 60000) {
        // Starts out non-empty so that a test expecting "" proves the call cleared it, rather than
        // finding it untouched.
        QvString response("left over");
        QvString reason;
        QvString worker("qvupl_thread03");
        Upload upload;
        upload.result = QvHttp::HttpPostQvffFileToVault(
            VaultUrl(kQvVaultUploadPath).c_str(), "token", &worker, fguid,
            reinterpret_cast<const unsigned char*>(qvff.data()), static_cast<int32_t>(qvff.size()),
            &response, timeoutMillis, &reason, throttle, &stopFlag_, checkFormat, expectedSha1);
        upload.response = response.GetCStr();
        upload.reason = reason.GetCStr();
        return upload;
    }
    Upload PostQvff() { return PostQvff(qvff_, TestUploadFileId(fields_).c_str(), nullptr); }

    Upload PostBatch(const std::string& batch) {
        QvString response;
        QvString reason;
        Upload upload;
        upload.result = QvHttp::HttpPostBatchFilesToVault(
            VaultUrl(kQvVaultBatchUploadPath).c_str(), "token",
            reinterpret_cast<const unsigned char*>(batch.data()),
            static_cast<int32_t>(batch.size()), &response, 60000, &reason, 100, &stopFlag_);
        upload.response = response.GetCStr();
        upload.reason = reason.GetCStr();
        return upload;
    }

    size_t ObservedTransfers() {
        std::lock_guard<std::mutex> lock(g_observedMutex);
        return g_observed.size();
    }

    QvTestDoneLineFields fields_;
    std::string line_;
    std::string qvff_;
    const std::string stopFlagPath_ = "C:\\ProgramData\\Quorvane\\qvdata\\qvuplink_stop_flag.txt";
    // Initialised from stopFlagPath_, so it must stay declared after it: members are initialised
    // in declaration order.
    QvString stopFlag_{stopFlagPath_.c_str()};
};

TEST_F(QvHttpVaultTest, QvffIsStoredWhole) {
    Upload upload = PostQvff();
    EXPECT_TRUE(upload.result) << upload.response;
    EXPECT_EQ(upload.reason, "no_error");
    EXPECT_NE(upload.response.find("result=\"true\""), std::string::npos) << upload.response;
    std::vector<std::string> stored = StoredVersions();
    ASSERT_EQ(stored.size(), 1u);
    // rfind with position 0 can match only at the start, so this checks that the line begins with
    // the host GUID and the file id, each ended by a tab.
    EXPECT_EQ(stored[0].rfind(fields_.hostGuid + "\t" + TestUploadFileId(fields_) + "\t", 0), 0u);
    EXPECT_EQ(Log().find("PARTIAL_FILE"), std::string::npos) << Log();
}

// Each refusal happens before anything is sent; the checks that pass let the
// upload through.
TEST_F(QvHttpVaultTest, PayloadIsCheckedBeforeAnythingIsSent) {
    const std::string fguid = TestUploadFileId(fields_);
    QvString sha1;
    QvUtil::Sha1HexOfBuffer(qvff_.data(), static_cast<int32_t>(qvff_.size()), &sha1);
    // The same digest in capitals, which must still pass because the comparison ignores letter
    // case.
    QvString upperSha1(sha1.GetCStr());
    for (int i = 0; i < upperSha1.GetLength(); ++i)
        upperSha1.SetCharAt(i, static_cast<char>(std::toupper(upperSha1.GetCharAt(i))));
    // Exactly 40 digits, so it is compared and fails. The next two, of 39 and 41 digits, would not
    // match either, so their uploads succeed only because the length check skips the comparison.
    QvString otherSha1("0123456789012345678901234567890123456789");
    QvString shortSha1("012345678901234567890123456789012345678");
    QvString longSha1("01234567890123456789012345678901234567890");
    std::string malformed = qvff_;
    malformed[malformed.size() - 1] ^= 1;  // the CRC

    // One upload per row. An empty fguid stands for a null pointer, and sent tells whether a
    // transfer must have been observed, which separates a refusal made here from the vault's own
    // 400.
    struct Case {
        const char* name;
        const std::string* qvff;
        std::string fguid;
        const QvString* expectedSha1;
        bool checkFormat;
        bool result;
        const char* reason;
        bool sent;
    } cases[] = {
        {"no fguid", &qvff_, "", nullptr, true, false, "fileGuidInNull", false},
        {"82-character fguid", &qvff_, fguid.substr(1), nullptr, true, false, "fileGuidInWrongLen",
         false},
        {"84-character fguid", &qvff_, fguid + "0", nullptr, true, false, "fileGuidInWrongLen",
         false},
        {"another SHA-1", &qvff_, fguid, &otherSha1, true, false, "qvff_check_sha1_failed", false},
        {"malformed qvff", &malformed, fguid, nullptr, true, false, "qvff_sanity_failed", false},
        {"SHA-1 in upper case", &qvff_, fguid, &upperSha1, true, true, "no_error", true},
        {"39-character SHA-1 is ignored", &qvff_, fguid, &shortSha1, true, true, "no_error", true},
        {"41-character SHA-1 is ignored", &qvff_, fguid, &longSha1, true, true, "no_error", true},
        // Unchecked, a malformed qvff goes out, and the vault refuses it.
        {"malformed qvff unchecked", &malformed, fguid, nullptr, false, false,
         "http_code_final: 400", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each row because the list keeps growing through the loop: a row that
        // sends adds 1 to it, a refused row adds 0.
        const size_t before = ObservedTransfers();
        Upload upload = PostQvff(*c.qvff, c.fguid.empty() ? nullptr : c.fguid.c_str(),
                                 c.expectedSha1, c.checkFormat);
        EXPECT_EQ(upload.result, c.result) << upload.response;
        EXPECT_EQ(upload.reason, c.reason);
        EXPECT_EQ(ObservedTransfers() - before, c.sent ? 1u : 0u);
        if (!c.sent) {
            // The "left over" text that PostQvff put in must be gone, even though no reply came to
            // replace it.
            EXPECT_EQ(upload.response, "");
        }
    }
    EXPECT_NE(Log().find("************** Check SAH1 QVFF : FAIL!"), std::string::npos);
    EXPECT_NE(Log().find("************** Check SAH1 Qvff : PASS!"), std::string::npos);
    EXPECT_NE(Log().find("************** Check Sanity QVFF : FAIL!"), std::string::npos);

    // Without a response string or a payload nothing is tried.
    QvString reason;
    QvString response;
    // The payload is valid here, so the reason comes from the missing response string. The batch
    // call below has a response but a null batch of stated length 10, and gives the same reason.
    EXPECT_FALSE(QvHttp::HttpPostQvffFileToVault(
        VaultUrl(kQvVaultUploadPath).c_str(), "token", nullptr, fguid.c_str(),
        reinterpret_cast<const unsigned char*>(qvff_.data()), static_cast<int32_t>(qvff_.size()),
        nullptr, 60000, &reason, 100, nullptr, true, nullptr));
    EXPECT_STREQ(reason.GetCStr(), "contentsNull");
    EXPECT_FALSE(QvHttp::HttpPostBatchFilesToVault(VaultUrl(kQvVaultBatchUploadPath).c_str(),
                                                   "token", nullptr, 10, &response, 60000, &reason,
                                                   100, nullptr));
    EXPECT_STREQ(reason.GetCStr(), "contentsNull");
}

TEST_F(QvHttpVaultTest, VaultErrorStatusFailsWithItsBody) {
    // With times=1 the fault serves a single request, so it is used up by the upload that follows.
    SetFault(std::string(kQvVaultUploadPath) + ":status=503,times=1");
    Upload upload = PostQvff();
    EXPECT_FALSE(upload.result);
    EXPECT_EQ(upload.reason, "http_code_final: 503");
    // An error status still hands the reply's body to the caller, unlike a reply cut short, which
    // leaves the response empty.
    EXPECT_NE(upload.response.find("fault_status_503"), std::string::npos) << upload.response;
}

// A reply that echoes another SHA-1 than that of the bytes sent (a proxy on
// the way rewrote it, or the vault got other bytes) is a failed upload, for
// a single qvff and for a batch alike; the next reply, echoed right, is not.
TEST_F(QvHttpVaultTest, AReplyEchoingAnotherSha1IsAFailedUpload) {
    SetFault(std::string(kQvVaultUploadPath) + ":badsum,times=1");
    Upload single = PostQvff();
    EXPECT_FALSE(single.result) << single.response;
    EXPECT_EQ(single.reason, "reply_sha1_mismatch");
    EXPECT_NE(Log().find("QvHttp::HttpPostQvffFileToVault - the vault's reply names the SHA-1 "),
              std::string::npos);
    // The fault was spent on the first upload, so the same bytes now pass. This shows the failure
    // came from the echo and not from the payload.
    EXPECT_TRUE(PostQvff().result);

    QvTestDoneLineFields file;
    file.fileId = "0000000000003100";
    file.size = 5;
    const std::vector<std::string> lines = {MakeTestDoneLine(file)};
    // The done line and the qvff both describe the 5 bytes of "hello", and SuiteBatch pairs qvffs
    // with lines by index, so the two lists must keep the same order.
    const std::vector<std::string> qvffs = {SuiteQvff("hello", lines[0], file.hostGuid)};
    QvTestDoneLineFields batchFields;
    batchFields.fileId = "0000000000000000";
    const std::string batch = SuiteBatch(batchFields, qvffs, lines);
    ASSERT_FALSE(batch.empty());
    // Set only now, and for the batch path, since faults are kept per endpoint: the one above
    // would not touch a batch.
    SetFault(std::string(kQvVaultBatchUploadPath) + ":badsum,times=1");
    Upload batchUpload = PostBatch(batch);
    EXPECT_FALSE(batchUpload.result) << batchUpload.response;
    EXPECT_EQ(batchUpload.reason, "reply_sha1_mismatch");
    EXPECT_TRUE(PostBatch(batch).result);
}

TEST_F(QvHttpVaultTest, ReplyCutShortIsLoggedWithTheUploadsFigures) {
    SetFault(std::string(kQvVaultUploadPath) + ":truncate,times=1");
    Upload upload = PostQvff();
    EXPECT_FALSE(upload.result);
    EXPECT_EQ(upload.reason, "partial_file_curl_err");
    // The part of the reply that did arrive is not delivered, so a caller cannot take half an
    // answer for a whole one.
    EXPECT_EQ(upload.response, "");
    const std::string log = Log();
    const std::string head = "QvHttp::HttpPostQvffFileToVault PARTIAL_FILE_2 processid=";
    const size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    // Cuts out the single log line that starts with the head, so the figures checked below cannot
    // be found in some other line.
    const std::string line = log.substr(at, log.find('\n', at) - at);
    // 18 is libcurl's CURLE_PARTIAL_FILE: the connection ended before the announced length had
    // arrived.
    EXPECT_NE(line.find(", which_threadStr=qvupl_thread03, of url=" + VaultUrl(kQvVaultUploadPath) +
                        " failed with errNum=18, errBuf="),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(".000000, httpGetReceivedDataLen="), std::string::npos) << line;
    EXPECT_NE(line.find(", attemptedNumBytes=" + std::to_string(qvff_.size())), std::string::npos)
        << line;
    EXPECT_EQ(log.find("token"), std::string::npos) << "the token reached the log";
}

// The stop flag appears while the vault is slow to answer: the upload ends
// at the first progress check more than 2 seconds (of the process clock)
// after it began, long before the vault would answer.
TEST_F(QvHttpVaultTest, StopFlagEndsAnUploadInFlight) {
    // The vault holds the upload, unanswered, until it has ended.
    SetFault(std::string(kQvVaultUploadPath) + ":hold=120000,times=1");
    // The flag can be in place before the upload starts, because the transfer does not look for it
    // until its first check falls due.
    ASSERT_TRUE(sandbox_.WriteFile(stopFlagPath_, "1"));
    Upload upload;
    // The upload blocks until it is stopped, so it needs its own thread. Its result is written
    // there and must be read only after the join.
    std::thread uploader([&] { upload = PostQvff(); });
    {
        std::unique_lock<std::mutex> lock(g_observedMutex);
        // Waits until the transfer is observed, since the clock must not move before the upload
        // has noted its starting time: an earlier jump would be part of that start and the check
        // would not fall due. The condition also covers a transfer observed before the wait began.
        g_observedWake.wait(lock, [] { return !g_observed.empty(); });
    }
    // One millisecond past the 2000 between checks, so the next progress call looks for the flag
    // without the test really waiting.
    sandbox_.Clock().Advance(2001);
    uploader.join();
    // Comes after the join on purpose: released earlier, the vault could answer and the upload
    // might end by itself instead of by the flag.
    Release();
    EXPECT_FALSE(upload.result);
    EXPECT_EQ(upload.reason, "partial_file_curl_err");
    // The code libcurl gives when a progress callback asks it to stop, which tells this end apart
    // from a time-out or a lost connection.
    EXPECT_NE(Log().find("failed with errNum=" + std::to_string(CURLE_ABORTED_BY_CALLBACK)),
              std::string::npos)
        << Log();
}

// Reads the caps and time-outs from the observed settings, so no upload has to be timed. Setting
// 90 is the last row of the table and gives 640000; 100 lies above it and gives 0.
TEST_F(QvHttpVaultTest, ThrottleSettingCapsTheSendSpeedAndTheTimeOutIsRounded) {
    struct Case {
        int throttle;
        int timeoutMillis;
        int64_t cap;
        long seconds;
        long connectSeconds;
    } cases[] = {
        {90, 1500, 640000, 2, 0},
        {100, 240001, 0, 240, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.throttle);
        const size_t before = ObservedTransfers();
        Upload upload = PostQvff(qvff_, TestUploadFileId(fields_).c_str(), nullptr, true,
                                 c.throttle, c.timeoutMillis);
        EXPECT_TRUE(upload.result) << upload.response;
        // Taken after the upload, because Observe needs the same mutex and would block for good.
        // It is held to the end of the round, as settings refers into the shared list, and is free
        // again before the next upload.
        std::lock_guard<std::mutex> lock(g_observedMutex);
        // Must stop the test on failure, since back() on an empty list is undefined.
        ASSERT_EQ(g_observed.size(), before + 1);
        const QvHttpTransferSettings& settings = g_observed.back();
        EXPECT_EQ(settings.maxSendBytesPerSecond, c.cap);
        EXPECT_EQ(settings.timeout.seconds, c.seconds);
        EXPECT_EQ(settings.timeout.connectSeconds, c.connectSeconds);
        EXPECT_TRUE(settings.stopCheck);
        EXPECT_EQ(settings.userAgent, "quorvane_agent/9.0.0.749");
    }
}

TEST_F(QvHttpVaultTest, BatchIsStoredWholeAndAMalformedOneIsNeverSent) {
    std::vector<std::string> qvffs, lines;
    for (int i = 0; i < 3; ++i) {
        QvTestDoneLineFields f;
        const std::string data = "small file " + std::to_string(i);
        // Gives the ids 0000000000003000 to 0000000000003002, so the three files are distinct and
        // are stored as three versions.
        f.fileId = "000000000000300" + std::to_string(i);
        f.size = static_cast<int64_t>(data.size());
        lines.push_back(MakeTestDoneLine(f));
        qvffs.push_back(SuiteQvff(data, lines.back(), f.hostGuid));
    }
    QvTestDoneLineFields batchFields;
    batchFields.fileId = "0000000000000000";
    std::string batch = SuiteBatch(batchFields, qvffs, lines);
    ASSERT_FALSE(batch.empty());

    std::string broken = batch;
    // Flips one bit in the middle and keeps the length, so the format check has to notice changed
    // content and not just a wrong size.
    broken[broken.size() / 2] ^= 0x40;
    Upload refused = PostBatch(broken);
    EXPECT_FALSE(refused.result);
    EXPECT_EQ(refused.reason, "batch_sanity_failed");
    // A plain zero is enough here because this is the first upload of the test and SetUp emptied
    // the list.
    EXPECT_EQ(ObservedTransfers(), 0u);

    Upload upload = PostBatch(batch);
    EXPECT_TRUE(upload.result) << upload.response;
    EXPECT_EQ(upload.reason, "no_error");
    EXPECT_NE(upload.response.find("num_files=\"3\""), std::string::npos) << upload.response;
    // One batch request yields a stored version for each file in it. Counted before the batch is
    // posted again below.
    EXPECT_EQ(StoredVersions().size(), 3u);

    SetFault(std::string(kQvVaultBatchUploadPath) + ":truncatechunked,times=1");
    Upload cut = PostBatch(batch);
    EXPECT_FALSE(cut.result);
    EXPECT_EQ(cut.reason, "partial_file_curl_err");
    EXPECT_NE(Log().find("QvHttp::HttpPostBatchFilesToVault PARTIAL_FILE_2q processid="),
              std::string::npos);
    // A chunked reply announces no length, which libcurl reports as -1, and the B comes from the
    // batch upload's length letter. The single upload's cut reply above has a real length there.
    EXPECT_NE(Log().find(", content_B_LengthFloat=-1.000000, httpGetReceivedDataLen="),
              std::string::npos)
        << Log();
}

}  // namespace
