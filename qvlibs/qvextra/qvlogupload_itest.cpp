// The log upload against the local data centre started as a real process:
// what goes into the zip, the upload in one part and in several, the retries
// of failed parts, cancelling through the send-logs status file, and the
// detail code of each failure.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <sys/resource.h>

#include <csignal>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvhttp_r7_test_support.h"
#include "qvhttptransfer.h"
#include "qvlogupload.h"
#include "qvpacedclock.h"
#include "state/qvsendlogsstatus.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "upload/qvzip.h"

namespace {

constexpr char kHostGuid[] = "hglogs0123456789abcdefgh";
constexpr char kDataDir[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kInstallDir[] = "C:\\Program Files\\Quorvane\\";
constexpr char kToken[] = "qvt-host-token-7";

// The perform hook's action on the first part upload.
enum class OnFirstPart { kNothing, kCancel, kDeleteStatusFile };
std::atomic<OnFirstPart> g_onFirstPart{OnFirstPart::kNothing};
std::atomic<bool> g_firstPartSeen{false};

CURLcode PerformWithHook(CURL* handle, char*) {
    char* url = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
    const bool part = url != nullptr && std::string(url).find("/logupload/") != std::string::npos;
    if (part && !g_firstPartSeen.exchange(true)) {
        if (g_onFirstPart == OnFirstPart::kCancel)
            EXPECT_TRUE(QvUiUtil::CancelSendLogsStatus());
        else if (g_onFirstPart == OnFirstPart::kDeleteStatusFile)
            QvUiUtil::DeleteSendLogsStatusFile();
    }
    return curl_easy_perform(handle);
}

// Files this process writes may grow to at most a number of bytes while it
// lives: a write past that fails (EFBIG), as on a disk whose quota is spent.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

class QvLogUploadTest : public QvHttpR7Test {
protected:
    void SetUp() override {
        g_onFirstPart = OnFirstPart::kNothing;
        g_firstPartSeen = false;
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstallDir) + "qvinstall.xml",
                                       std::string("<contents hguid=\"") + kHostGuid +
                                           "\" cluster_num=\"100\" "
                                           "qvcaurl=\"https://ca100.quorvane.dev/\" />\n"));
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kDataDir) + "qvreports\\qvdc_synchostinfo.xml",
                                       std::string("<synchostinfo result=\"true\" qv_auth_token=\"") +
                                           kToken + "\" />\n"));
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvFile::ForgetCachedFolders();
        ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(kSendLogsStarted, 0, 0, 0));
    }
    void TearDown() override {
        QvHttpTransfer::SetPerformFunctionForTesting(nullptr);
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvHttpR7Test::TearDown();
    }

    // Starts the data centre and sets how its start request answers.
    void StartWith(const nlohmann::json& behaviour) {
        StartDataCentre();
        Control("POST", "localdc/logupload", behaviour.dump());
    }

    // A zip of the data folder as it stands: its path.
    QvString MakeZip() {
        QvString zip;
        EXPECT_TRUE(MakeZipOfLogsToUpload(&zip));
        return zip;
    }

    struct Status {
        int status;
        uint64_t done;
        uint64_t total;
        int detail;
    };
    static Status ReadStatus() {
        uint32_t percent = 0;
        Status s{};
        s.status = QvUiUtil::GetSendLogsStatus(&percent, &s.done, &s.total, &s.detail, nullptr);
        return s;
    }

    std::string HostFile(const QvString& windowsPath) const {
        return sandbox_.ReadFile(windowsPath.GetCStr());
    }
    std::string Stored(const QvString& zip, const char* folder = kHostGuid) const {
        return StoredFile(std::string("logupload/") + folder + "/" +
                          QvFile::GetSimpleFileNamePtrInsideAbsFilePath(&zip));
    }

    // A text file of letters that do not compress much, in the data folder.
    void WriteRandomText(const std::string& relativePath, size_t length) {
        std::string text;
        uint32_t state = 12345;
        for (size_t i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            text += static_cast<char>('a' + (state >> 16) % 26);
        }
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kDataDir) + relativePath, text));
    }

    // The entry names of a zip.
    std::set<std::string> Entries(const QvString& zip) const {
        std::set<std::string> names;
        unzFile file = unzOpen64(sandbox_.HostPath(zip.GetCStr()).c_str());
        EXPECT_NE(file, nullptr);
        for (int more = file != nullptr ? unzGoToFirstFile(file) : UNZ_END_OF_LIST_OF_FILE;
             more == UNZ_OK; more = unzGoToNextFile(file)) {
            char name[512];
            unz_file_info64 info;
            unzGetCurrentFileInfo64(file, &info, name, sizeof name, nullptr, 0, nullptr, 0);
            names.insert(name);
        }
        if (file != nullptr)
            unzClose(file);
        return names;
    }
};

TEST_F(QvLogUploadTest, ZipHoldsTheTextFilesButNoSecrets) {
    const std::string data = kDataDir;
    ASSERT_TRUE(sandbox_.WriteFile(data + "qvreports\\qvstat_lastbackupcompleted.xml", "<x/>"));
    ASSERT_TRUE(sandbox_.WriteFile(data + "qvreports\\fresh_extra_init.xml", "<secret/>"));
    ASSERT_TRUE(sandbox_.WriteFile(data + "keys\\userPriv.pem", "-----BEGIN RSA PRIVATE KEY"));
    ASSERT_TRUE(sandbox_.WriteFile(data + "settings.txt", "a=1\n"));
    ASSERT_TRUE(sandbox_.WriteFile(data + "binary.dat", std::string("\0\1\2 binary", 10)));
    ASSERT_TRUE(sandbox_.WriteFile(data + "qvbackup\\lock_qvfileid_4_hour_lock.lck", "held"));
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists((data + "old").c_str()));
    const QvString bundle((data + "old\\bundle.zip").c_str());
    const QvString inner("bundle/notes.txt");
    const QvString notes("old notes\n");
    ASSERT_TRUE(QvZip::ZipToFileFromQvString(&bundle, &inner, &notes, 0));
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstallDir) + "userPub.pem", "-----BEGIN PUBLIC"));
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstallDir) + "qvupdates\\update.txt", "9.0"));

    const QvString zip = MakeZip();
    const std::string name = QvFile::GetSimpleFileNamePtrInsideAbsFilePath(&zip);
    EXPECT_EQ(name.size(), 49u);
    EXPECT_EQ(name.rfind(std::string("qvlog_") + kHostGuid + "_2024", 0), 0u) << name;
    const std::set<std::string> entries = Entries(zip);
    for (const char* expected :
         {"qvreports\\", "qvreports\\qvstat_lastbackupcompleted.xml",
          "qvreports\\qvdc_synchostinfo.xml", "keys\\", "settings.txt", "qvbackup\\",
          "qvbackup\\lock_qvfileid_4_hour_lock.lck", "old\\", "old\\bundle.zip\\notes.txt",
          "InstalledFolder\\qvinstall.xml", "InstalledFolder\\userPub.pem",
          "InstalledFolder\\qvupdates\\update.txt"}) {
        EXPECT_EQ(entries.count(expected), 1u) << expected;
    }
    for (const char* left : {"qvreports\\fresh_extra_init.xml", "keys\\userPriv.pem",
                             "binary.dat", "old\\bundle.zip"}) {
        EXPECT_EQ(entries.count(left), 0u) << left;
    }
    EXPECT_NE(Log().find("fail to add to zip file name="), std::string::npos);
    const Status status = ReadStatus();
    EXPECT_EQ(status.status, kSendLogsPreparing);
    EXPECT_EQ(status.done, status.total);
    EXPECT_GT(status.total, 4u);
}

// A zip that could not be written whole is never handed on as the logs:
// the job fails with its own code, whatever was added before.
TEST_F(QvLogUploadTest, AZipThatCouldNotBeWrittenFailsTheJob) {
    WriteRandomText("a.log", 2000);
    WriteRandomText("qvlogs\\big.log", 400000);
    WriteRandomText("qvlogs\\z.log", 2000);
    QvString zip;
    {
        FileSizeLimit limit(96 * 1024);
        EXPECT_FALSE(MakeZipOfLogsToUpload(&zip));
    }
    const Status status = ReadStatus();
    EXPECT_EQ(status.status, kSendLogsFailed);
    EXPECT_EQ(status.detail, 1004);
    EXPECT_NE(Log().find("could not write the zip file name="), std::string::npos) << Log();
}

TEST_F(QvLogUploadTest, OnePartCarriesNoUploadId) {
    StartWith(nlohmann::json::object());
    const QvString zip = MakeZip();
    ASSERT_TRUE(UploadZipOfLogs(&zip)) << Log();
    const std::string bytes = HostFile(zip);
    EXPECT_EQ(Stored(zip), bytes);
    const Status status = ReadStatus();
    EXPECT_EQ(status.status, kSendLogsFinished);
    EXPECT_EQ(status.done, bytes.size());
    EXPECT_EQ(status.total, bytes.size());

    QvString sha1;
    QvUtil::Sha1HexOfBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), &sha1);
    const std::string fileName =
        std::string("unchecked/") + QvFile::GetSimpleFileNamePtrInsideAbsFilePath(&zip);
    const std::string size = std::to_string(bytes.size());
    EXPECT_EQ(StoredFile(std::string("logupload/") + kHostGuid + "/start.json"),
              std::string("{\n  \"hguid\" : \"") + kHostGuid +
                  "\",\n  \"clusterNum\" : \"100\",\n  \"version\" : \"9.0.0.749\",\n"
                  "  \"fileName\" : \"" + fileName + "\",\n  \"fileSize\" : " + size + "\n}\n");
    EXPECT_EQ(StoredFile(std::string("logupload/") + kHostGuid + "/finish.json"),
              std::string("{\n  \"hguid\" : \"") + kHostGuid +
                  "\",\n  \"clusterNum\" : \"100\",\n  \"version\" : \"9.0.0.749\",\n"
                  "  \"fileName\" : \"" + fileName + "\",\n  \"fileSize\" : " + size +
                  ",\n  \"fileSHA1\" : \"" + sha1.GetCStr() +
                  "\",\n  \"uploadId\" : null,\n  \"partCount\" : 1,\n  \"parts\" : [\n"
                  "    {\n      \"partNo\" : 1,\n      \"eTag\" : \"" + sha1.GetCStr() +
                  "\"\n    }\n  ]\n}\n");
    // The host's token travels only in the header, and never reaches the log.
    EXPECT_EQ(Log().find(kToken), std::string::npos);
}

TEST_F(QvLogUploadTest, SeveralPartsListedInAnyOrderAreSentFourAtATime) {
    WriteRandomText("qvlogs\\big.log", 30000);
    StartWith({{"defaultPartSize", 4096}, {"reversePartUrls", true}});
    const QvString zip = MakeZip();
    QvPacedClockScope paced(sandbox_.Clock());
    ASSERT_TRUE(UploadZipOfLogs(&zip)) << Log();
    const std::string bytes = HostFile(zip);
    EXPECT_EQ(Stored(zip), bytes);
    const nlohmann::json finish = nlohmann::json::parse(
        StoredFile(std::string("logupload/") + kHostGuid + "/finish.json"));
    const int parts = static_cast<int>((bytes.size() + 4095) / 4096);
    ASSERT_GT(parts, 4);
    EXPECT_EQ(finish["partCount"], parts);
    EXPECT_TRUE(finish["uploadId"].is_string());
    for (int i = 0; i < parts; ++i)
        EXPECT_EQ(finish["parts"][i]["partNo"], i + 1);
    // Parts running side by side count their bytes without a common lock:
    // the count shows progress, not an exact sum.
    EXPECT_GT(ReadStatus().done, 0u);
    EXPECT_LE(ReadStatus().done, bytes.size());
    EXPECT_EQ(Log().find("X-Qv-Signature="), std::string::npos) << "signatures stay out of the log";
    EXPECT_NE(Log().find("- url : https://api100.quorvanecloud.dev/logupload/"), std::string::npos);
}

TEST_F(QvLogUploadTest, FailedPartsAreTriedFiveTimes) {
    StartWith(nlohmann::json::object());
    const QvString zip = MakeZip();
    QvPacedClockScope paced(sandbox_.Clock());
    SetFault("logupload:status=500,times=4");
    EXPECT_TRUE(UploadZipOfLogs(&zip)) << Log();
    EXPECT_EQ(ReadStatus().status, kSendLogsFinished);

    SetFault("logupload:status=500,times=5");
    EXPECT_FALSE(UploadZipOfLogs(&zip));
    const Status status = ReadStatus();
    EXPECT_EQ(status.status, kSendLogsFailed);
    EXPECT_EQ(status.detail, 4001);
    EXPECT_NE(Log().find("exceed retry for multipart upload failed part_no=1 retry=4"),
              std::string::npos);
}

TEST_F(QvLogUploadTest, CancelByTheStatusFileStopsTheParts) {
    StartWith({{"defaultPartSize", 4096}});
    WriteRandomText("qvlogs\\big.log", 30000);
    for (OnFirstPart action : {OnFirstPart::kCancel, OnFirstPart::kDeleteStatusFile}) {
        QvUiUtil::DeleteSendLogsStatusFile();
        ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(kSendLogsStarted, 0, 0, 0));
        const QvString zip = MakeZip();
        g_onFirstPart = action;
        g_firstPartSeen = false;
        QvHttpTransfer::SetPerformFunctionForTesting(&PerformWithHook);
        {
            QvPacedClockScope paced(sandbox_.Clock());
            EXPECT_FALSE(UploadZipOfLogs(&zip));
        }
        QvHttpTransfer::SetPerformFunctionForTesting(nullptr);
        EXPECT_TRUE(g_firstPartSeen);
        EXPECT_NE(Log().find("Send Logs User Canceled!"), std::string::npos);
        EXPECT_EQ(Stored(zip), "") << "nothing was finished";
        EXPECT_EQ(g_UploadMultiPartIinfo, nullptr);
    }
    // A cancelled zip ends at once too.
    ASSERT_TRUE(QvUiUtil::SetSendLogsStatus(kSendLogsStarted, 0, 0, 0));
    ASSERT_TRUE(QvUiUtil::CancelSendLogsStatus());
    QvString zip;
    EXPECT_FALSE(MakeZipOfLogsToUpload(&zip));
    EXPECT_NE(Log().find("UserCanceled in zip 1 - End."), std::string::npos);
}

TEST_F(QvLogUploadTest, DetailCodeOfEachRefusedStart) {
    StartWith(nlohmann::json::object());
    const QvString zip = MakeZip();
    SetFault("api/start_r5_client_log_upload:status=502,times=1");
    EXPECT_FALSE(UploadZipOfLogs(&zip));
    EXPECT_EQ(ReadStatus().detail, 2009) << "refused without a status";

    const auto reply = [](const nlohmann::json& j) { return nlohmann::json{{"startReply", j.dump(2)}}; };
    const nlohmann::json goodUrls = {{{"partNo", 1}, {"url", "https://x/1"}},
                                     {{"partNo", 2}, {"url", "https://x/2"}}};
    const struct {
        const char* name;
        nlohmann::json behaviour;
        int detail;
    } cases[] = {
        {"refused with 429", {{"startStatus", "429"}}, 2010},
        {"refused with 403", {{"startStatus", "403"}}, 2011},
        {"status 200 in the body only", reply({{"status", "201"}}), 2011},
        {"no JSON", {{"startReply", "{\"status\": \"200\",\n oops"}}, 3010},
        {"no upload id for two parts",
         reply({{"status", "200"}, {"uploadId", "x"}, {"urlCount", 2}, {"defaultPartSize", 10},
                {"partUrls", goodUrls}}),
         3001},
        {"no parts", reply({{"status", "200"}, {"urlCount", 0}}), 3002},
        {"no part size",
         reply({{"status", "200"}, {"urlCount", 1}, {"defaultPartSize", 0}, {"partUrls", {}}}),
         3003},
        {"parts past the zip's end",
         reply({{"status", "200"}, {"uploadId", "up"}, {"urlCount", 2},
                {"defaultPartSize", 1 << 30}, {"partUrls", goodUrls}}),
         3003},
        // Numbers beyond any part count or size the zip could have.
        {"part count beyond any number",
         reply({{"status", "200"}, {"uploadId", "up"}, {"urlCount", 1e300},
                {"defaultPartSize", 10}, {"partUrls", goodUrls}}),
         3003},
        {"part size beyond any number",
         reply({{"status", "200"}, {"uploadId", "up"}, {"urlCount", 2},
                {"defaultPartSize", 1e300}, {"partUrls", goodUrls}}),
         3003},
        {"part list no list",
         reply({{"status", "200"}, {"urlCount", 1}, {"defaultPartSize", 10},
                {"partUrls", "https://x"}}),
         3004},
        {"part list too short",
         reply({{"status", "200"}, {"uploadId", "up"}, {"urlCount", 2}, {"defaultPartSize", 10},
                {"partUrls", {goodUrls[0]}}}),
         3005},
        {"part number out of range",
         reply({{"status", "200"}, {"uploadId", "up"}, {"urlCount", 2}, {"defaultPartSize", 10},
                {"partUrls", {goodUrls[0], {{"partNo", 3}, {"url", "https://x/3"}}}}}),
         3007},
        {"part number beyond any number",
         reply({{"status", "200"}, {"uploadId", "up"}, {"urlCount", 2}, {"defaultPartSize", 10},
                {"partUrls", {goodUrls[0], {{"partNo", -1e300}, {"url", "https://x/2"}}}}}),
         3007},
        {"part number twice",
         reply({{"status", "200"}, {"uploadId", "up"}, {"urlCount", 2}, {"defaultPartSize", 10},
                {"partUrls", {goodUrls[0], goodUrls[0]}}}),
         3008},
        {"part without URL",
         reply({{"status", "200"}, {"uploadId", "up"}, {"urlCount", 2}, {"defaultPartSize", 10},
                {"partUrls", {goodUrls[0], {{"partNo", 2}, {"url", ""}}}}}),
         3009},
    };
    for (const auto& c : cases) {
        Control("POST", "localdc/logupload", c.behaviour.dump());
        EXPECT_FALSE(UploadZipOfLogs(&zip)) << c.name;
        const Status status = ReadStatus();
        EXPECT_EQ(status.status, kSendLogsFailed) << c.name;
        EXPECT_EQ(status.detail, c.detail) << c.name;
        EXPECT_EQ(g_UploadMultiPartIinfo, nullptr) << c.name;
    }
}

TEST_F(QvLogUploadTest, DetailCodesBeforeAndAfterTheParts) {
    StartWith(nlohmann::json::object());
    const QvString zip = MakeZip();
    SetFault("api/finish_r5_client_log_upload:status=500,times=1");
    EXPECT_FALSE(UploadZipOfLogs(&zip));
    EXPECT_EQ(ReadStatus().detail, 5001);

    const QvString missing("C:\\Windows\\Temp\\qvlog_none.zip");
    EXPECT_FALSE(UploadZipOfLogs(&missing));
    EXPECT_EQ(ReadStatus().detail, 2002);
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Windows\\Temp\\empty.zip", ""));
    const QvString empty("C:\\Windows\\Temp\\empty.zip");
    EXPECT_FALSE(UploadZipOfLogs(&empty));
    EXPECT_EQ(ReadStatus().detail, 2003);
    EXPECT_FALSE(UploadZipOfLogs(nullptr));
    EXPECT_EQ(ReadStatus().detail, 2001);
    EXPECT_FALSE(MakeZipOfLogsToUpload(nullptr));
    EXPECT_EQ(ReadStatus().detail, 1001);

    ASSERT_TRUE(sandbox_.WriteFile(std::string(kDataDir) + "qvreports\\qvdc_synchostinfo.xml",
                                   "<synchostinfo result=\"true\" />\n"));
    QvUiUtil::ForgetProcessWideStateForTesting();
    EXPECT_FALSE(UploadZipOfLogs(&zip));
    EXPECT_EQ(ReadStatus().detail, 2007);

    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstallDir) + "qvinstall.xml",
                                   std::string("<contents hguid=\"") + kHostGuid +
                                       "\" cluster_num=\"1x0\" />\n"));
    QvUiUtil::ForgetProcessWideStateForTesting();
    EXPECT_FALSE(UploadZipOfLogs(&zip));
    EXPECT_EQ(ReadStatus().detail, 2006);

    // A computer without a host GUID sends nothing.
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstallDir) + "qvinstall.xml",
                                   "<contents cluster_num=\"100\" />\n"));
    QvUiUtil::ForgetProcessWideStateForTesting();
    EXPECT_FALSE(UploadZipOfLogs(&zip));
    EXPECT_EQ(ReadStatus().detail, 2012);
    QvString another;
    EXPECT_FALSE(MakeZipOfLogsToUpload(&another));
    EXPECT_EQ(ReadStatus().detail, 1003);
}

}  // namespace
