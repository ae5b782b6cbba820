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

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "localdc_process.h"
#include "localdc_testclient.h"
#include "localdc_testencoder.h"
#include "log/qvlogcapture_test_support.h"
#include "qvdeployment.h"
#include "qvhostconfig.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvutil.h"
#include "upload/qvopenssl.h"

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
        QvUiUtil::FreeCachedInstallInfo();
        QvFile::ForgetCachedFolders();
    }

    // This computer's install file, naming its host GUID and cluster.
    void WriteInstallFile(const std::string& hostGuid, const std::string& clusterNum) {
        QvFile::ForgetCachedFolders();
        QvUiUtil::FreeCachedInstallInfo();
        ASSERT_TRUE(sandbox_.WriteFile(
            "C:\\Program Files\\Quorvane\\qvinstall.xml",
            "<contents hguid=\"" + hostGuid + "\" cluster_num=\"" + clusterNum + "\" />\n"));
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
    // The switches of one endpoint only; requests they hold stay held.
    void ClearFaults(const std::string& endpoint) {
        control_->Send("DELETE", CentralAuthorityUrl("localdc/faults?endpoint=" + endpoint), "");
    }
    // The requests of the endpoint that a hold switch keeps now; -1 when the
    // data centre did not say.
    int Held(const std::string& endpoint) {
        const nlohmann::json status =
            nlohmann::json::parse(Control("GET", "localdc/status", ""), nullptr, false);
        if (!status.is_object() || !status.contains("held") || !status["held"].is_object())
            return -1;
        return status["held"].value(endpoint, 0);
    }
    // The held requests that went on because no release came in time.
    int HeldTooLong() {
        const nlohmann::json status =
            nlohmann::json::parse(Control("GET", "localdc/status", ""), nullptr, false);
        return status.is_object() ? status.value("heldTooLong", -1) : -1;
    }
    // The requests of the endpoint held now go on (all when it is empty):
    // how many did, -1 when the data centre did not say.
    int Release(const std::string& endpoint = "") {
        const nlohmann::json reply = nlohmann::json::parse(
            Control("POST", "localdc/release" + (endpoint.empty() ? std::string() : "?endpoint=" + endpoint), ""),
            nullptr, false);
        return reply.is_object() ? reply.value("released", -1) : -1;
    }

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

    // `qvlocaldc --list`: one line per stored vault version.
    std::vector<std::string> StoredVersions() const {
        std::string output;
        int exitCode = -1;
        EXPECT_TRUE(QvLocalDcProcess::Run(
            {QvLocalDcProcess::Binary(), "--list", dataCentre_.Storage()}, &output, &exitCode));
        std::vector<std::string> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // A qvff made by the suite's own writer with the development data
    // centre's public key; "" on failure.
    static std::string SuiteQvff(const std::string& data, const std::string& doneLine,
                                 const std::string& hostGuid) {
        QvString line(doneLine.c_str());
        QvString fileName("report.bin");
        QvString publicKey(kQvDevelopmentDataCenterPublicKeyPem);
        unsigned char* result = nullptr;
        int32_t length = 0;
        if (!QvOpenSSL::EncodeFileInRamToQvffFormat(
                reinterpret_cast<const unsigned char*>(data.data()),
                static_cast<int32_t>(data.size()), nullptr, 0, nullptr, hostGuid.c_str(), &line,
                &fileName, &publicKey, nullptr, nullptr, nullptr, &result, &length, nullptr,
                nullptr)) {
            return "";
        }
        std::string qvff(reinterpret_cast<char*>(result), length);
        std::free(result);
        return qvff;
    }

    // A vault batch of the qvffs made by the suite's own composer.
    static std::string SuiteBatch(const QvTestDoneLineFields& batchFields,
                                  std::vector<std::string> qvffs,
                                  const std::vector<std::string>& doneLines) {
        std::vector<unsigned char*> buffers;
        std::vector<int32_t> lengths;
        std::vector<QvString> lines;
        std::vector<QvString*> linePointers;
        lines.reserve(doneLines.size());
        for (size_t i = 0; i < qvffs.size(); ++i) {
            buffers.push_back(reinterpret_cast<unsigned char*>(qvffs[i].data()));
            lengths.push_back(static_cast<int32_t>(qvffs[i].size()));
            linePointers.push_back(&lines.emplace_back(doneLines[i].c_str()));
        }
        int32_t total = 0;
        unsigned char* composed =
            QvOpenSSL::QvVault_Compose_QvVaultBatchUploadFormat_FromMultipleQvffFiles(
                batchFields.hostGuid.c_str(), TestUploadFileId(batchFields).c_str(), buffers.data(),
                lengths.data(), linePointers.data(), static_cast<int32_t>(qvffs.size()), &total);
        if (composed == nullptr)
            return "";
        std::string batch(reinterpret_cast<char*>(composed), total);
        std::free(composed);
        return batch;
    }

    // The backup-state extras as the data centre receives them: "qvx" and
    // the archive's length, "qvy" and 0, "bsbsbsbs", then the archive as a
    // qvff of the host.
    static std::string ExtrasBody(const std::string& archive, const std::string& hostGuid) {
        QvTestDoneLineFields fields;
        fields.hostGuid = hostGuid;
        fields.size = static_cast<int64_t>(archive.size());
        const std::string qvff = SuiteQvff(archive, MakeTestDoneLine(fields), hostGuid);
        return "qvx" + Hex9(qvff.size()) + "qvy" + Hex9(0) + "bsbsbsbs" + qvff;
    }

    // A combined done file of 5 March 2026: "qvcf_vr1", the host GUID, the
    // date, the lengths of the done file's qvff and of the index, the two,
    // "qvcf_end" and the SHA-1 text of all before it.
    static std::string CombinedFile(const std::string& doneFile, const std::string& index,
                                    const std::string& hostGuid) {
        QvTestDoneLineFields fields;
        fields.hostGuid = hostGuid;
        fields.size = static_cast<int64_t>(doneFile.size());
        const std::string qvff = SuiteQvff(doneFile, MakeTestDoneLine(fields), hostGuid);
        std::string bytes = "qvcf_vr1" + hostGuid + "20260305" + "qvx" + Hex9(qvff.size()) + "qvy" +
                            Hex9(index.size()) + "bsbsbsbs" + qvff + index + "qvcf_end";
        QvString sha1;
        QvUtil::Sha1HexOfBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), &sha1);
        return bytes + sha1.GetCStr();
    }

    static std::string Hex9(size_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "%09zx", value);
        return text;
    }

    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
    QvLocalDcProcess dataCentre_;
    std::unique_ptr<QvLocalDcTestClient> control_;
};
