// The data centre's addresses from the install file, every kind.
#include "state/qvdatacenterurl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qvdeployment.h"
#include "qvfaultyfilesystem.h"
#include "state/qvstate_test_support.h"

namespace {

// Checks the address given for each kind by writing an install file, dropping what the process
// remembers and asking again. Install prepares the file from a string of attributes, and Url turns
// the answer into a std::string that can be compared. An address once read is kept for the
// process, so a test that rewrites the file without going through Install still sees the old one.
// Fallbacks are checked twice over: by the address that comes back and by the number of matching
// lines in the log.
class QvDataCenterUrlTest : public QvStateTest {
protected:
    std::string Url(int kind) {
        QvString url;
        GetDataCenterUrlWithTrailingSlash(&url, kind);
        return url.GetCStr();
    }
    // Null leaves no install file at all; the old file is removed first, so that case cannot pick
    // up the one from the preceding pass. The return type has to be void because ASSERT_TRUE
    // leaves the function with a plain return.
    void Install(const char* attributes) {
        std::remove(sandbox_.HostPath(std::string(kStateInstallDir) + "qvinstall.xml").c_str());
        if (attributes != nullptr) {
            ASSERT_TRUE(WriteInstall("qvinstall.xml", std::string("<c ") + attributes + " />"));
        }
        QvUiUtil::ForgetProcessWideStateForTesting();  // the address is read once per process
    }
};

TEST_F(QvDataCenterUrlTest, EveryKindFromTheCentralAuthority) {
    struct Case {
        const char* attributes;
        const char* authority;  // kind 2
        const char* webSite;    // kind 0
        const char* account;    // kind 1
        const char* api;        // kind 4
    } cases[] = {
        {"qvcaurl=\"https://ca123.quorvane.net\"", "https://ca123.quorvane.net/",
         "http://www.quorvane.net/", "https://secure.quorvane.net/",
         "https://api123.quorvanecloud.net/"},
        {"qvcaurl=\"https://ca000.quorvane.com/\"", "https://ca000.quorvane.com/",
         "http://www.quorvane.com/", "https://secure.quorvane.com/",
         "https://api000.quorvanecloud.com/"},
        // Only the domain label between two dots is swapped.
        {"qvcaurl=\"https://ca901.quorvane.quorvane.org/quorvane/\"",
         "https://ca901.quorvane.quorvane.org/quorvane/", "http://www.quorvane.quorvane.org/quorvane/",
         "https://secure.quorvane.quorvane.org/quorvane/",
         "https://api901.quorvanecloud.quorvane.org/quorvane/"},
        // A two-character qvcaurl is passed over for qvurl, whose "//ul" becomes "//ca000".
        {"qvcaurl=\"ab\" qvurl=\"https://ul5.quorvane.dev\"", "https://ca0005.quorvane.dev/",
         "http://www5.quorvane.dev/", "https://secure5.quorvane.dev/",
         "https://api0005.quorvanecloud.dev/"},
        {"qvurl=\"https://UL1.quorvane.io/\"", "https://UL1.quorvane.io/", kQvHomePageUrl,
         kQvAccountWebSiteUrl, kQvProductionCloudApiUrl},
    };
    for (const Case& c : cases) {
        Install(c.attributes);
        // The right side is a std::string, so the characters are compared and not the pointers.
        EXPECT_EQ(c.authority, Url(kQvUrlKindCentralAuthority)) << c.attributes;
        EXPECT_EQ(c.webSite, Url(kQvUrlKindPublicWebSite)) << c.attributes;
        EXPECT_EQ(c.account, Url(kQvUrlKindAccountWebSite)) << c.attributes;
        EXPECT_EQ(c.api, Url(kQvUrlKindCloudApi)) << c.attributes;
        EXPECT_EQ(kQvHelpCentreUrl, Url(kQvUrlKindHelpCentre)) << c.attributes;
    }
    // The log gathers lines over the whole table, yet one is expected: only the "UL1" row falls
    // back, and this text belongs to its kind 1 request alone.
    EXPECT_EQ(1, log_.CountLines("ERROR: GetDataCenterUrlWithTrailingSlash() www case 1 - falling "
                                 "back to https://secure.quorvane.com/ because cannot understand "
                                 "URL: https://UL1.quorvane.io/"));
}

TEST_F(QvDataCenterUrlTest, NoUsableAddressFallsBackToProductionClusterZero) {
    // The cast gives both list elements the type const char*; a bare nullptr beside a string
    // literal would leave the list's type undeducible.
    for (const char* attributes : {static_cast<const char*>(nullptr), "qvcaurl=\"x\" qvurl=\"yz\""}) {
        Install(attributes);
        EXPECT_EQ(kQvProductionCentralAuthorityUrl, Url(kQvUrlKindCentralAuthority));
        EXPECT_EQ("https://api000.quorvanecloud.com/", Url(kQvUrlKindCloudApi));
    }
    // One line for each pass of the loop: the first request logs the fallback and keeps the
    // address, and the request for kind 4 then works from the kept one without logging again.
    EXPECT_EQ(2, log_.CountLines(
                     "ERROR: GetDataCenterUrlWithTrailingSlash() first time - falling back to "
                     "CLUSTER_0 in PRODUCTION because could not find any contents of file: " +
                     std::string(kStateInstallDir) + "qvinstall.xml"));
}

TEST_F(QvDataCenterUrlTest, AnInstallFileThatCouldNotBeReadIsReadAgainByTheNextRequest) {
    Install("qvcaurl=\"https://ca123.quorvane.net\"");
    QvUiUtil::InitGlobalStatePaths();  // its own reads of the install file come first
    QvFaultyFileSystem faults;
    faults.FailOpens(1, 5, "qvinstall.xml");
    // The refused open is used up here. The production address serves this request only, which the
    // next line proves by getting the file's own address.
    EXPECT_EQ(kQvProductionCentralAuthorityUrl, Url(kQvUrlKindCentralAuthority));
    EXPECT_EQ("https://ca123.quorvane.net/", Url(kQvUrlKindCentralAuthority));
    EXPECT_EQ("https://api123.quorvanecloud.net/", Url(kQvUrlKindCloudApi));
    EXPECT_EQ(1, log_.CountLines("ERROR: GetDataCenterUrlWithTrailingSlash() - could not read "
                                 "file: " +
                                 std::string(kStateInstallDir) +
                                 "qvinstall.xml, so falling back to CLUSTER_0 in PRODUCTION for "
                                 "this request only"));
    // That message goes with a file that yielded no address, where the fallback is kept. None may
    // appear here, since a failed read says nothing about what the file holds.
    EXPECT_EQ(0, log_.CountLines(
                     "ERROR: GetDataCenterUrlWithTrailingSlash() first time - falling back to "
                     "CLUSTER_0 in PRODUCTION because could not find any contents of file: " +
                     std::string(kStateInstallDir) + "qvinstall.xml"));
}

TEST_F(QvDataCenterUrlTest, AnUnknownKindGivesTheCentralAuthority) {
    Install("qvcaurl=\"https://ca123.quorvane.net\"");
    // The enumeration leaves 3 unused, between the central authority and the cloud API.
    EXPECT_EQ("https://ca123.quorvane.net/", Url(3));
    EXPECT_EQ(1, log_.CountLines("ERROR: GetDataCenterUrlWithTrailingSlash() unknown theTypeToRet=3 "
                                 "- case which does not exist, returning: "
                                 "https://ca123.quorvane.net/"));
    // Read once per process: a changed install file shows only after a restart.
    ASSERT_TRUE(WriteInstall("qvinstall.xml", "<c qvcaurl=\"https://ca456.quorvane.net\" />"));
    EXPECT_EQ("https://ca123.quorvane.net/", Url(kQvUrlKindCentralAuthority));
}

}  // namespace
