// Test support for the done files against the local data centre: the
// sandbox's install file points at it, the account's public key is in place,
// and push keys are made once.
#pragma once

#include <string>
#include <vector>

#include "donefiles/qvdonepush.h"
#include "donelines/qvdonefiles_test_support.h"
#include "qvdeployment.h"
#include "qvhttp_test_support.h"

namespace qvdonetest {

class DoneFilesDataCentreTest : public DoneFilesFixture<QvHttpLocalDcTest> {
protected:
    void SetUp() override {
        DoneFilesFixture::SetUp();
        StartDataCentre();
        WriteInstallFile(kHostGuid, "100",
                         std::string(" qvcaurl=\"https://ca100.") + kQvDevelopmentDomain + "/\"");
        ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\userPub.pem",
                                       kQvDevelopmentDataCenterPublicKeyPem));
        ASSERT_TRUE(MakePushKeys(&keys_, nullptr) == QvPushKeysResult::kMade);
    }

    // A done file of count distinct lines.
    void WriteLines(const std::string& name, int count) {
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i) {
            Line line;
            line.cvt = "c100_v0001234_t0007";
            line.name = "C:\\Users\\ann\\file" + std::to_string(i) + ".txt";
            lines.push_back(line.Compose());
        }
        WriteDoneFile(name, lines);
    }
    bool Push(const std::string& name, bool* shrunk) {
        QvString path(DonePath(name).c_str());
        QvString hguid(kHostGuid);
        return TransmitQvDoneFileToDataCenter(&path, &hguid, &keys_, nullptr, shrunk);
    }
    // The push stats file of a done file "qv_done_<date>_0.dat".
    static std::string StatsPath(const std::string& name) {
        return std::string(kDoneFolder) + "qv_sent\\" + name.substr(0, name.size() - 5) +
               "1_stats.xml";
    }
    std::string Stats(const std::string& name) { return sandbox_.ReadFile(StatsPath(name)); }
    // What the data centre holds of this computer.
    std::string StoredHostFile(const std::string& folder, const std::string& name) {
        return StoredFile(std::string("ca/") + kHostGuid + "/" + folder + "/" + name);
    }

    QvPushKeys keys_;
};

}  // namespace qvdonetest
