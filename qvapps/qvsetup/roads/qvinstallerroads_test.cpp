/*
 * Checks how an account answer changes the second-touch address. For each row it sets the
 * process-wide address, passes the answer in, then compares the address and the text logged by
 * that row alone. The fixture's destructor clears the address, which would otherwise outlive the
 * test.
 */
#include "roads/qvinstallerroads.h"

#include <gtest/gtest.h>

#include <string>

#include "accounts/qvinstalleraccounts.h"
#include "identity/qvinstalleridentity.h"
#include "log/qvlogcapture_test_support.h"
#include "qvsandbox.h"

namespace {

class QvInstallerRoadsTest : public ::testing::Test {
protected:
    ~QvInstallerRoadsTest() override { Installer_SecondTouchCaUrl().Clear(); }
    QvSandbox sandbox_;
    // Declared after sandbox_, which it is built from: members are initialised in the order of
    // declaration.
    QvLogCapture log_{sandbox_};
};

// A group install's account may live on another cluster than the one first
// asked: the answer's cluster number goes into the second-touch address.
TEST_F(QvInstallerRoadsTest, TheAccountAnswersClusterReplacesTheSecondTouchCluster) {
    // "00A" against "ca00a" counts as the same cluster, so neither the address nor its letter case
    // changes. "0012" shows that the new number may be longer than the three digits it replaces.
    struct Case {
        const char* before;
        const char* reply;
        const char* after;
        bool changeLogged;
    } cases[] = {
        {"https://ca004.quorvane.com/", R"({"result": "true", "clusterNum": "007"})",
         "https://ca007.quorvane.com/", true},
        {"https://CA004.quorvane.com/", R"({"clusterNum": "004"})", "https://CA004.quorvane.com/",
         false},
        {"https://ca00a.quorvane.com/", R"({"clusterNum": "00A"})", "https://ca00a.quorvane.com/",
         false},
        {"https://ca004.quorvane.com/", R"({"clusterNum": "0012"})",
         "https://ca0012.quorvane.com/", true},
        {"https://ca004.quorvane.com/", R"({"result": "true"})", "https://ca004.quorvane.com/",
         false},
        {"none", R"({"clusterNum": "007"})", "none", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " " + c.reply);
        Installer_SecondTouchCaUrl().Set(c.before);
        // The log grows from row to row, so its length before the call marks where this row's
        // lines begin.
        const std::string before = log_.Text();
        Installer_TakeClusterNumOfCreateReply(c.reply);
        EXPECT_STREQ(Installer_SecondTouchCaUrl().GetCStr(), c.after);
        const std::string logged = log_.Text().substr(before.size());
        EXPECT_EQ(logged.find("provides the new clusterNum before:") != std::string::npos,
                  c.changeLogged)
            << logged;
        if (c.changeLogged) {
            EXPECT_NE(logged.find(std::string("Using second CA URL : ") + c.after),
                      std::string::npos);
        }
    }
    EXPECT_NE(log_.Text().find("got json back, but did not find clusterNum inside json="),
              std::string::npos);
}

}  // namespace
