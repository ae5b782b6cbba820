// Test support for the restore client's requests against the local data
// centre started as a real process: the library's process-wide state
// forgotten around each test, an account whose computer has files in the
// vault, and the sign-in through BackendApi.
//
//   class MyTest : public RestClientLocalDcTest {};
//   TEST_F(MyTest, Something) {
//       StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}});
//       ASSERT_EQ(SignInByPassword(), kResultSignedIn);
//       ... BackendApi::RequestR5UserFileTreeLoadTree(&options_, kHostGuid, ...) ...
//   }
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "api/base/api/apiresultcodes.h"
#include "api/r7/response/responseapir7.h"
#include "lib/backendapi.h"
#include "qvhttp_restore_test_support.h"
#include "restapipp_test_support.h"

namespace restapipp {

class RestClientLocalDcTest : public QvHttpRestoreTest {
protected:
    void SetUp() override { RestapiSandbox::ForgetProcessState(); }
    void TearDown() override {
        RestapiSandbox::ForgetProcessState();
        QvHttpRestoreTest::TearDown();
    }

    // The data centre with an account (members of its account record; the
    // e-mail address and password default to kEmail and kPassword) whose
    // computer kHostGuid holds the files in the vault.
    void StartWithComputer(const std::vector<std::pair<std::string, std::string>>& files,
                           nlohmann::json account = nlohmann::json::object(),
                           nlohmann::json host = nlohmann::json::object()) {
        WriteInstallFile(kHostGuid, "100");
        StartDataCentre();
        if (!account.contains("email"))
            account["email"] = kEmail;
        if (!account.contains("password"))
            account["password"] = kPassword;
        host["hguid"] = kHostGuid;
        if (!host.contains("nickname"))
            host["nickname"] = "Ann's laptop";
        account["hosts"] = nlohmann::json::array({host});
        AddAccount(account);
        BackUp(files);
    }

    // Create session, then the password: the last result.
    int32_t SignInByPassword(const std::string& password = kPassword) {
        ResponseApiR7CreateSession session;
        const int32_t challenge = BackendApi::RequestR7CreateSession(&options_, kEmail, &session);
        if (challenge != kResultChallengeBasicPassword)
            return challenge;
        return BackendApi::RequestR7PresentCredentials(&options_, nullptr, password.c_str(), 1,
                                                       false, "", 11, false, &credentials_);
    }

    // The number of requests the data centre's REST module answered for a
    // path ("api2/user_r5_build_file_tree:load_tree" for an action).
    int RequestsFor(const std::string& path) {
        const nlohmann::json stats =
            nlohmann::json::parse(Control("GET", "localdc/restapi", ""), nullptr, false);
        if (!stats.is_object() || !stats.contains("requests"))
            return -1;
        return stats["requests"].value(path, 0);
    }
    int PeakHunkDownloads() {
        const nlohmann::json stats =
            nlohmann::json::parse(Control("GET", "localdc/restapi", ""), nullptr, false);
        return stats.is_object() ? stats.value("peakHunkDownloads", -1) : -1;
    }
    void SetBehaviour(const nlohmann::json& behaviour) {
        Control("POST", "localdc/restapi", behaviour.dump());
    }

    RequestOptions options_;
    ResponseApiR7PresentCredentials credentials_;
};

}  // namespace restapipp
