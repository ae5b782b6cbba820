// Test support for the engine's exchanges with the data centre: a sandbox
// host whose install file names a host GUID, the development cluster 100 and
// its central authority, with the account's public key and the data folder
// made; the local data centre started on demand; and readers of what the
// data centre stored.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "files/qvfile.h"
#include "qvdeployment.h"
#include "qvhttp_test_support.h"
#include "qvtestpaths.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

inline constexpr char kHostSyncHguid[] = "0123456789abcdef01234567";
inline constexpr char kHostSyncInstallDir[] = "C:\\Program Files\\Quorvane\\";
inline constexpr char kHostSyncDataDir[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

#ifdef QV_UPLINK_TESTDATA_DIR
// A fixture file of qvapps/qvuplink/hostsync/testdata, whole.
inline std::string HostSyncFixture(const std::string& name) {
    std::ifstream in(std::string(QV_UPLINK_TESTDATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
#endif

class QvHostSyncTest : public QvHttpLocalDcTest {
protected:
    QvHostSyncTest() {
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvSystem::ForgetProcessWideFactsForTesting();
        WriteInstall("qvinstall.xml", std::string("<contents hguid=\"") + kHostSyncHguid +
                                          "\" cluster_num=\"100\" qvcaurl=\"https://ca100." +
                                          kQvDevelopmentDomain + "/\" />\n");
        WriteInstall("userPub.pem", kQvDevelopmentDataCenterPublicKeyPem);
        QvBestEffort(
            QvFile::MakeSureDirectoryExists((std::string(kHostSyncDataDir) + "qvreports").c_str()),
            "test set-up; the checks after it tell");
        QvUiUtil::ForgetProcessWideStateForTesting();
    }
    ~QvHostSyncTest() override {
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvSystem::ForgetProcessWideFactsForTesting();
    }

    void WriteInstall(const std::string& relative, const std::string& text) {
        ASSERT_TRUE(sandbox_.WriteFile(kHostSyncInstallDir + relative, text));
    }
    void WriteData(const std::string& relative, const std::string& text) {
        ASSERT_TRUE(sandbox_.WriteFile(kHostSyncDataDir + relative, text));
    }
    std::string ReadData(const std::string& relative) {
        return sandbox_.ReadFile(kHostSyncDataDir + relative);
    }
    bool DataExists(const std::string& relative) {
        return QvFile::FileExists((kHostSyncDataDir + relative).c_str());
    }
    // The settings file, with the attributes given inside one element.
    void WriteSettings(const std::string& attributes) {
        WriteData("qvinfo.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvinfo " +
                                    attributes + " />\n</contents>\n");
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    }

    // Attributes of the host-information answer, one "name=value" per line.
    void SetHostInfo(const std::string& lines) { Control("POST", "localdc/hostinfo", lines); }

    // A file the central authority stored for this host ("" when missing).
    std::string StoredForHost(const std::string& relative) const {
        return StoredFile(std::string("ca/") + kHostSyncHguid + "/" + relative);
    }
    // The form of the last request of a folder, one "name=value" line per
    // field in order; a file part as "name=file FILE_NAME CONTENT_TYPE BYTES".
    std::string StoredFormLines(const std::string& folder) const {
        const std::string json = StoredForHost(folder + "/form.json");
        std::string lines;
        if (json.empty())
            return lines;
        for (const auto& field : nlohmann::json::parse(json)) {
            lines += field["name"].get<std::string>() + "=";
            if (field.contains("file_name")) {
                lines += "file " + field["file_name"].get<std::string>() + " " +
                         field["content_type"].get<std::string>() + " " +
                         std::to_string(field["bytes"].get<long long>());
            } else {
                lines += field["value"].get<std::string>();
            }
            lines += "\n";
        }
        return lines;
    }
    // One field of that form ("" when missing).
    std::string StoredField(const std::string& folder, const std::string& name) const {
        const std::string lines = "\n" + StoredFormLines(folder);
        const size_t at = lines.find("\n" + name + "=");
        if (at == std::string::npos)
            return "";
        const size_t start = at + name.size() + 2;
        return lines.substr(start, lines.find('\n', start) - start);
    }
};
