// Reliability: with the data centre dropping connections, answering late or
// cutting its replies short, every upload to the vault and every post that
// the data centre stores reports failure, never success, hands no half reply
// to its caller, and the data centre holds either nothing or whole files,
// never part of one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvhttp_test_support.h"
#include "text/qvstring.h"

namespace {

constexpr char kHostGuid[] = "hg0123456789abcdef012345";

class QvHttpReliabilityTest : public QvHttpLocalDcTest {
protected:
    void SetUp() override {
        WriteInstallFile(kHostGuid, "100");
        StartDataCentre();
        for (int i = 0; i < 3; ++i) {
            QvTestDoneLineFields f;
            const std::string data(40000 + i, static_cast<char>('a' + i));
            f.fileId = "000000000000500" + std::to_string(i);
            f.size = static_cast<int64_t>(data.size());
            datas_.push_back(data);
            lines_.push_back(MakeTestDoneLine(f));
            fguids_.push_back(TestUploadFileId(f));
            qvffs_.push_back(SuiteQvff(data, lines_.back(), f.hostGuid));
            ASSERT_FALSE(qvffs_.back().empty());
        }
        QvTestDoneLineFields batchFields;
        batchFields.fileId = "0000000000000000";
        batch_ = SuiteBatch(batchFields, qvffs_, lines_);
        ASSERT_FALSE(batch_.empty());
        extras_ = ExtrasBody("extras archive", kHostGuid);
        combined_ = CombinedFile(std::string(20000, 'd'), "PKindex", kHostGuid);
    }

    struct Upload {
        const char* endpoint;
        bool callersTimeOut;  // the vault uploads; the posts allow an hour
        std::function<bool(QvString* response, QvString* reason)> send;
    };

    std::vector<Upload> Uploads() {
        return {
            {kQvVaultUploadPath, true,
             [this](QvString* response, QvString* reason) {
                 return QvHttp::HttpPostQvffFileToVault(
                     VaultUrl(kQvVaultUploadPath).c_str(), "token", nullptr, fguids_[0].c_str(),
                     reinterpret_cast<const unsigned char*>(qvffs_[0].data()),
                     static_cast<int32_t>(qvffs_[0].size()), response, kTimeoutMillis, reason, 100,
                     nullptr, true, nullptr);
             }},
            {kQvVaultBatchUploadPath, true,
             [this](QvString* response, QvString* reason) {
                 return QvHttp::HttpPostBatchFilesToVault(
                     VaultUrl(kQvVaultBatchUploadPath).c_str(), "token",
                     reinterpret_cast<const unsigned char*>(batch_.data()),
                     static_cast<int32_t>(batch_.size()), response, kTimeoutMillis, reason, 100,
                     nullptr);
             }},
            {kQvDcBackupStateExtrasPath, false,
             [this](QvString* response, QvString* reason) {
                 return QvHttp::HttpPostQvExtrasToCentralAuthority(
                     CentralAuthorityUrl(kQvDcBackupStateExtrasPath).c_str(), "100", "1", "token",
                     kHostGuid, reinterpret_cast<const unsigned char*>(extras_.data()),
                     static_cast<int32_t>(extras_.size()), response, reason);
             }},
            {kQvDcCombinedDoneFilePath, false,
             [this](QvString* response, QvString* reason) {
                 return QvHttp::HttpPostCombinedQvDoneFileToCentralAuthority(
                     CentralAuthorityUrl(kQvDcCombinedDoneFilePath).c_str(),
                     "qv_comb_20260305_1.qvcf", kHostGuid, "token", "ibs0",
                     reinterpret_cast<const unsigned char*>(combined_.data()),
                     static_cast<int32_t>(combined_.size()), response, reason);
             }},
        };
    }

    // What the data centre holds: each stored version whole (the bytes sent
    // for its upload file id), and nothing left in its incoming folder.
    void ExpectNothingHalfStored() {
        for (const std::string& line : StoredVersions()) {
            std::vector<std::string> columns;
            std::istringstream in(line);
            for (std::string column; std::getline(in, column, '\t');)
                columns.push_back(column);
            ASSERT_GE(columns.size(), 5u) << line;
            bool known = false;
            for (size_t i = 0; i < fguids_.size(); ++i) {
                if (columns[1] == fguids_[i]) {
                    known = true;
                    std::ifstream data(columns[4], std::ios::binary);
                    std::stringstream bytes;
                    bytes << data.rdbuf();
                    EXPECT_EQ(bytes.str(), datas_[i]) << "a stored version is not whole";
                }
            }
            EXPECT_TRUE(known) << line;
        }
        const std::string host = std::string("ca/") + kHostGuid;
        const std::string extras = StoredFile(host + "/extras/qvbackup_state_extras.zip");
        EXPECT_TRUE(extras.empty() || extras == "extras archive");
        const std::string combined = StoredFile(host + "/qvcomb/qv_comb_20260305_1.qvcf");
        EXPECT_TRUE(combined.empty() || combined == combined_);
        const std::string doneFile = StoredFile(host + "/qvdone/qv_done_20260305_0.dat");
        EXPECT_TRUE(doneFile.empty() || doneFile == std::string(20000, 'd'));
        for (const char* folder : {"/vault/.incoming", "/ca/.incoming"}) {
            std::error_code ec;
            const std::filesystem::path incoming = dataCentre_.Storage() + folder;
            EXPECT_TRUE(!std::filesystem::exists(incoming, ec) ||
                        std::filesystem::is_empty(incoming, ec))
                << "half-written files were left behind in " << folder;
        }
    }

    static constexpr int kTimeoutMillis = 1000;
    std::vector<std::string> datas_, lines_, fguids_, qvffs_;
    std::string batch_;
    std::string extras_;
    std::string combined_;
};

TEST_F(QvHttpReliabilityTest, MisbehavingDataCentreNeverYieldsASuccess) {
    // Each switch acts on two requests: a client that posted again on a
    // fresh connection would meet it once more.
    const std::vector<std::string> faults = {"drop,times=2", "truncate,times=2",
                                             "truncatechunked,times=2"};
    for (const Upload& upload : Uploads()) {
        std::vector<std::string> switches = faults;
        if (upload.callersTimeOut)
            // Held, unanswered, past the caller's time-out and to the end:
            // the data centre never handles them (a stopping data centre
            // answers what it holds 503).
            switches.push_back("hold=3600000,times=2");
        for (const std::string& fault : switches) {
            SCOPED_TRACE(std::string(upload.endpoint) + ":" + fault);
            SetFault(std::string(upload.endpoint) + ":" + fault);
            QvString response("left over");
            QvString reason;
            EXPECT_FALSE(upload.send(&response, &reason));
            EXPECT_STREQ(reason.GetCStr(), "partial_file_curl_err");
            EXPECT_TRUE(response.IsEmpty()) << response.GetCStr();
            ClearFaults();
            ExpectNothingHalfStored();
        }
        // With the data centre well again the same upload goes through.
        QvString response;
        QvString reason;
        EXPECT_TRUE(upload.send(&response, &reason)) << response.GetCStr();
        ExpectNothingHalfStored();
    }
}

}  // namespace
