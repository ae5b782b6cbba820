// Test support for the HTTP client: a sandbox host root whose network
// settings send every host name to a local data centre started as a real
// process, with the log writer captured, and helpers to set the data centre's
// fault switches and read what it stored.
//
//   class MyTest : public QvHttpLocalDcTest {};
//   TEST_F(MyTest, Something) {
//       StartDataCentre();
//       SetFault("api/upload_to_vault:truncate,times=1");
//       ... QvHttp::HttpPostQvffFileToVault(VaultUrl(kQvVaultUploadPath), ...) ...
//       EXPECT_NE(Log().find("PARTIAL_FILE_2"), std::string::npos);
//   }
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "localdc_process.h"
#include "localdc_testclient.h"
#include "log/qvlogcapture_test_support.h"
#include "qvdeployment.h"
#include "qvhostconfig.h"
#include "qvsandbox.h"

class QvHttpLocalDcTest : public ::testing::Test {
protected:
    // Starts the data centre and writes the host's network settings: its
    // authority trusted, every host name sent to it.
    void StartDataCentre(const std::vector<std::string>& args = {"--quiet"}) {
        std::string error;
        ASSERT_TRUE(dataCentre_.Start(sandbox_.Root() + "/dc", args, &error)) << error;
        WriteNetworkSettings(true);
        control_ = std::make_unique<QvLocalDcTestClient>(
            dataCentre_.CaFile(), std::vector<std::string>{dataCentre_.ConnectToLine()});
    }

    // The network settings with or without the data centre's authority.
    void WriteNetworkSettings(bool trustDataCentre) {
        std::ofstream(sandbox_.Root() + "/" + qvhost::kHostNetworkSettingsFile)
            << "{"
            << (trustDataCentre ? "\"trusted_ca_file\": \"" + dataCentre_.CaFile() + "\", " : "")
            << "\"connect_to\": {\"*\": \"127.0.0.1:" << dataCentre_.Port() << "\"}}";
    }

    void TearDown() override {
        control_.reset();
        if (dataCentre_.Port() > 0) {
            EXPECT_TRUE(dataCentre_.Stop()) << "qvlocaldc did not stop cleanly";
        }
    }

    // An address of the development cluster's central authority and of one
    // of its vaults, each followed by the path.
    static std::string CentralAuthorityUrl(const std::string& path) {
        return std::string("https://ca100.") + kQvDevelopmentDomain + "/" + path;
    }
    static std::string VaultUrl(const std::string& path) {
        return std::string("https://ul100-v001.") + kQvDevelopmentDomain + "/" + path;
    }

    // Sets a fault switch of the data centre (localdc_faults.h).
    void SetFault(const std::string& fault) {
        QvLocalDcTestClient::Reply reply =
            control_->Send("POST", CentralAuthorityUrl("localdc/faults"), fault);
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
    void ClearFaults() { control_->Send("DELETE", CentralAuthorityUrl("localdc/faults"), ""); }

    // Sends a control request to the data centre; its reply body.
    std::string Control(const std::string& method, const std::string& path,
                        const std::string& body) {
        QvLocalDcTestClient::Reply reply = control_->Send(method, CentralAuthorityUrl(path), body);
        EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
        return reply.body;
    }

    // Every line the suite logged so far.
    std::string Log() const { return log_.Text(); }

    // The whole content of a file in the data centre's storage ("" when
    // missing).
    std::string StoredFile(const std::string& relativePath) const {
        std::ifstream in(dataCentre_.Storage() + "/" + relativePath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
    QvLocalDcProcess dataCentre_;
    std::unique_ptr<QvLocalDcTestClient> control_;
};
