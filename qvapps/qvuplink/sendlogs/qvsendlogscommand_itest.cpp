// "-sendlogs" against the local data centre: the console answers the
// control panel reads, what is left in the temporary folder, and the
// send-logs status file the panel polls.
#include "sendlogs/qvsendlogscommand.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "files/qvfile.h"
#include "qvclock.h"
#include "qvdcservices.h"
#include "qvhttp_r7_test_support.h"
#include "runtime/qvuplinkrun_test_support.h"
#include "state/qvsendlogsstatus.h"
#include "state/qvuiutil.h"
#include "text/qvutil.h"

namespace {

constexpr char kHostGuid[] = "hgsendlogs0123456789abcd";
constexpr char kDataDir[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kInstallDir[] = "C:\\Program Files\\Quorvane\\";

// The sandbox's test clock, noting the send-logs status whenever the code
// waits five seconds: what the control panel can read during that wait.
class StatusWatchingClock : public qvhost::QvClock {
public:
    explicit StatusWatchingClock(qvhost::QvTestClock& inner) : inner_(inner) {
        previous_ = qvhost::SetClock(this);
    }
    ~StatusWatchingClock() override { qvhost::SetClock(previous_); }
    int64_t NowGmtMilliseconds() override { return inner_.NowGmtMilliseconds(); }
    int64_t LocalOffsetMilliseconds(int64_t gmt) override {
        return inner_.LocalOffsetMilliseconds(gmt);
    }
    int64_t MonotonicMilliseconds() override { return inner_.MonotonicMilliseconds(); }
    void SleepMilliseconds(int64_t milliseconds) override {
        if (milliseconds == 5000) {
            uint32_t percent = 0;
            uint64_t done = 0, total = 0;
            int detail = 0;
            statusDuringWait = static_cast<int>(
                QvUiUtil::GetSendLogsStatus(&percent, &done, &total, &detail, nullptr));
        }
        inner_.SleepMilliseconds(milliseconds);
    }

    int statusDuringWait = -1;

private:
    qvhost::QvTestClock& inner_;
    qvhost::QvClock* previous_ = nullptr;
};

class QvSendLogsCommandTest : public QvHttpR7Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kDataDir) + "qvlogs\\qvuplink\\today.log",
                                       "a line of the log\n"));
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kDataDir) + "qvreports\\qvdc_synchostinfo.xml",
                                       "<synchostinfo result=\"true\" qv_auth_token=\"tok-7\" />\n"));
    }
    void TearDown() override {
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvHttpR7Test::TearDown();
    }
    void WriteInstallFile() {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstallDir) + "qvinstall.xml",
                                       std::string("<contents hguid=\"") + kHostGuid +
                                           "\" cluster_num=\"100\" "
                                           "qvcaurl=\"https://ca100.quorvane.dev/\" />\n"));
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile::ForgetCachedFolders();
    }

    // Runs the command; the status it left for the panel to read while it
    // waited is kept in statusDuringWait_.
    QvHandlerAnswer SendLogs() {
        StatusWatchingClock clock(sandbox_.Clock());
        QvHandlerAnswer answer = QvRunHandler(QvSendLogsCommand, {"-sendlogs"});
        statusDuringWait_ = clock.statusDuringWait;
        return answer;
    }
    static bool StatusFileExists() {
        QvString path;
        QvFile::GetTempDir(&path);
        path.Append(kSendLogsStatusFileName);
        return QvFile::FileExists(&path);
    }
    static bool StopFlagExists() { return QvFile::FileExists(&global_qvuplink_stop_flagTxt); }

    int statusDuringWait_ = -1;
};

}  // namespace

TEST_F(QvSendLogsCommandTest, SuccessLeavesTheZipAndTheDataCentreHoldsItWithItsSha1) {
    WriteInstallFile();
    StartDataCentre();
    Control("POST", "localdc/logupload", "{}");
    const QvHandlerAnswer answer = SendLogs();
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.err, "");
    const std::string prefix = "Upload Log File: ";
    const std::string suffix = "\n-sendlogs Succeeded\n";
    ASSERT_EQ(answer.out.rfind(prefix, 0), 0u) << answer.out << Log();
    ASSERT_GT(answer.out.size(), prefix.size() + suffix.size());
    ASSERT_EQ(answer.out.substr(answer.out.size() - suffix.size()), suffix);
    const QvString zip(
        answer.out.substr(prefix.size(), answer.out.size() - prefix.size() - suffix.size()).c_str());

    // The zip stays in the temporary folder; the data centre holds the same
    // bytes, whose SHA-1 the finishing request named.
    ASSERT_TRUE(QvFile::FileExists(&zip));
    const std::string bytes = sandbox_.ReadFile(zip.GetCStr());
    const std::string name = QvFile::GetSimpleFileNamePtrInsideAbsFilePath(&zip);
    EXPECT_EQ(StoredFile(std::string("logupload/") + kHostGuid + "/" + name), bytes);
    QvString sha1;
    QvUtil::Sha1HexOfBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), &sha1);
    const nlohmann::json finish = nlohmann::json::parse(
        StoredFile(std::string("logupload/") + kHostGuid + "/finish.json"), nullptr, false);
    ASSERT_TRUE(finish.is_object());
    EXPECT_EQ(finish.value("fileSHA1", ""), sha1.GetCStr());

    // Backups were asked to stop; the panel saw "finished" for five seconds,
    // then the status file went away.
    EXPECT_TRUE(StopFlagExists());
    EXPECT_EQ(statusDuringWait_, kSendLogsFinished);
    EXPECT_FALSE(StatusFileExists());
}

TEST_F(QvSendLogsCommandTest, FailuresAreReportedTheZipDeletedAndTheExitCodeStaysZero) {
    // Without a host GUID no zip can be named.
    StartDataCentre();
    QvHandlerAnswer answer = SendLogs();
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.out, "");
    EXPECT_EQ(answer.err, "\nERROR: -sendlogs MakeZipOfLogsToUpload() failed\n\n");
    EXPECT_EQ(statusDuringWait_, kSendLogsFailed);
    EXPECT_FALSE(StatusFileExists());

    // The data centre refuses the upload.
    WriteInstallFile();
    Control("POST", "localdc/logupload", "{}");
    SetFault(std::string(kQvDcStartLogUploadPath) + ":status=500");
    answer = SendLogs();
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.out, "");
    const std::string prefix = "\nERROR: -sendlogs UploadZipOfLogs() failed File: ";
    ASSERT_EQ(answer.err.rfind(prefix, 0), 0u) << answer.err;
    ASSERT_GT(answer.err.size(), prefix.size() + 2);
    const QvString zip(answer.err.substr(prefix.size(), answer.err.size() - prefix.size() - 2).c_str());
    EXPECT_TRUE(zip.EndsWith(".zip")) << zip.GetCStr();
    EXPECT_FALSE(QvFile::FileExists(&zip));
    EXPECT_EQ(statusDuringWait_, kSendLogsFailed);
    EXPECT_FALSE(StatusFileExists());
    EXPECT_NE(Log().find(prefix.substr(1)), std::string::npos);
}
