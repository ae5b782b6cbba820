// The cluster check of an install-time sign-in: the central authority an API
// address names, and the first-touch address moved to another cluster.
#include <gtest/gtest.h>

#include <string>

#include "log/qvlogcapture_test_support.h"
#include "qvsandbox.h"
#include "state/qvdatacenterurl.h"
#include "state/qvuiutil.h"

namespace {

class QvClusterCheckTest : public ::testing::Test {
protected:
    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
};

TEST_F(QvClusterCheckTest, AnApiAddressNamesItsClustersCentralAuthority) {
    QvString installed;
    GetDataCenterUrlWithTrailingSlash(&installed, kQvUrlKindCentralAuthority);
    struct Case {
        const char* apiUrl;
        bool found;
        std::string caUrl;  // "" the installation's central authority
    } cases[] = {
        {"https://api004.quorvanecloud.com", true, "https://ca004.quorvane.com/"},
        {"https://api012.QUORVANECLOUD.COM/", true, "https://ca012.quorvane.com/"},
        {"https://api002.quorvanecloud.net", true, "https://ca002.quorvane.net/"},
        {"https://api003.quorvanecloud.io", true, "https://ca003.quorvane.io/"},
        {"https://api003.QUORVANECLOUD.IO", false, ""},  // only production in any case
        {"https://api001.example.com", false, ""},
        {"http://api001.quorvanecloud.com", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apiUrl);
        const QvString apiUrl(c.apiUrl);
        QvString caUrl;
        EXPECT_EQ(QvUiUtil::UiUtilGet_SecondTouch_ClusterAuthorityUrlFromApiUrl(&apiUrl, &caUrl),
                  c.found);
        EXPECT_STREQ(caUrl.GetCStr(), c.caUrl.empty() ? installed.GetCStr() : c.caUrl.c_str());
    }
    const std::string log = log_.Text();
    EXPECT_NE(log.find("ERROR, unknown_situation_K536_quorvane_com from apiUrl=https://api001."
                       "example.com, so falling back to datacenterUrlAlgorithm="),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("could not parse clusterNumfromApiURL=http://api001.quorvanecloud.com"),
              std::string::npos);
    QvString untouched("kept");
    EXPECT_FALSE(QvUiUtil::UiUtilGet_SecondTouch_ClusterAuthorityUrlFromApiUrl(nullptr, &untouched));
    EXPECT_STREQ(untouched.GetCStr(), "kept");
}

TEST_F(QvClusterCheckTest, TheSecondTouchAddressTakesTheAnswersClusterNumber) {
    const std::string xml4 =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<contents>\n<info cluster_num=\"004\" "
        "/>\n</contents>\n";
    struct Case {
        std::string xml;
        const char* firstTouch;
        const char* secondTouch;
        const char* logged;
    } cases[] = {
        {xml4, "https://ca000.quorvane.com/", "https://ca004.quorvane.com/",
         "after pullingClusterNum=004, and secondTouchCaUrl=https://ca004.quorvane.com/"},
        {"<info cluster_num=\"none\" />", "https://ca000.quorvane.com/", "old",
         "found cluster_num=none so not writing it out to file."},
        {"<info cluster_num=\"04\" />", "https://ca000.quorvane.com/", "old",
         "wrong cluster_num length not 3 digits found: 04 xyz_in_xml:"},
        {"<info />", "https://ca000.quorvane.com/", "old", "no cluster_num found in: <info />"},
        {xml4, "https://api000.quorvane.com/", "old",
         "firstTouchCaUrlIn did not start with https://ca, str=https://api000."},
        {xml4, "https://ca0000.quorvane.com/", "old",
         "firstTouchCaUrlIn did not contain .quorvane. at the correct spot!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml + " " + c.firstTouch);
        QvString second("old");
        QvUiUtil::Installer_PullClusterNumFromXmlWriteToDirWithFilesToInstall(
            c.xml.c_str(), c.firstTouch, &second);
        EXPECT_STREQ(second.GetCStr(), c.secondTouch);
        EXPECT_NE(log_.Text().find(c.logged), std::string::npos) << log_.Text();
    }
}

}  // namespace
