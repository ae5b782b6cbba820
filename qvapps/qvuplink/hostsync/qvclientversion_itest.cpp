// The client-version exchange against the local data centre, which
// unscrambles the report and answers with the client-version file a test
// sets.
#include "hostsync/qvclientversion.h"

#include <gtest/gtest.h>

#include <string>

#include "hostsync/qvhostsync_test_support.h"
#include "qvversion.h"

namespace {

// Paths are relative to the test's data folder and use backslashes, as the code under test does.
constexpr char kFile[] = "qvupdates\\clientversion.xml";
constexpr char kSelfDestruct[] = "qvupdates\\qvflag_selfdestructflag.txt";
constexpr char kHealRequest[] = "qvreports\\qvheal_request.txt";

// Runs the real fetch against a local data centre. SetUp starts it and writes settings with a host
// name but no login, Serve sets the next answer, and Fetch runs one exchange, whose traces are
// then read from the data folder and the log.
class QvClientVersionTest : public QvHostSyncTest {
protected:
    void SetUp() override {
        StartDataCentre();
        WriteSettings("online_hostname=\"annspc\"");
    }
    // A client-version file with the given orders.
    void Serve(const std::string& orders) {
        // The two attributes the fetch insists on sit in different elements here, which is enough
        // because it searches the whole text. The orders go in just before the closing tag.
        Control("POST", "localdc/clientversion",
                "<?xml version=\"1.0\" ?>\n<contents>\n<revision num=\"3\" />\n"
                "<clientversion update_hguids_firstchar=\"0\" />\n"
                "<release win32_version=\"9.1.0.1\" />\n" +
                    orders + "</contents>\n");
    }
    int Fetch(std::string* reply = nullptr) {
        QvString text;
        // The QvString is fresh for each call. That an old value is cleared shows only through the
        // copy made into *reply.
        const int result = DoFetchClientVersionXml(&text);
        if (reply != nullptr) {
            *reply = text.GetCStr();
        }
        return result;
    }
};

TEST_F(QvClientVersionTest, ReportGoesScrambledAndTheAnswerIsKept) {
    std::string reply;
    // Serve was not called, so the data centre's own default answer has to pass the content check.
    ASSERT_EQ(kQvClientVersionFetched, Fetch(&reply));
    EXPECT_EQ(reply, ReadData(kFile));
    EXPECT_NE(std::string::npos, reply.find("win32_version=\""));
    // The data centre read the report only after undoing the scrambling.
    const std::string report = StoredForHost("clientversion/report.xml");
    // The settings hold no login, so the account is "unknown", and it must be the first attribute.
    EXPECT_EQ(0u, report.find("<info account=\"unknown\" ")) << report;
    EXPECT_NE(std::string::npos, report.find(std::string(" version=\"") + kQvClientVersion + "\""));
    EXPECT_NE(std::string::npos, report.find(" ui_t=\"ui-win32\" />"));
    EXPECT_EQ(kQvDataCenterCheckValue, StoredField("clientversion", "qvchk"));
    EXPECT_FALSE(DataExists(kSelfDestruct));
    EXPECT_FALSE(DataExists(kHealRequest));
}

TEST_F(QvClientVersionTest, SelfDestructOnlyForThisExactHost) {
    // The first order has a well-formed id of 24 characters that is not this host's, and the
    // second has no id at all. Neither may write the flag, and the second must leave its log line.
    Serve("<selfdestruct hguid=\"0123456789ABCDEF01234567\" />\n<selfdestruct />\n");
    ASSERT_EQ(kQvClientVersionFetched, Fetch());
    EXPECT_FALSE(DataExists(kSelfDestruct));
    EXPECT_NE(std::string::npos, log_.Text().find("Not parse clientversion.xml self destruct hguid"));
    // The matching order comes second, so this also shows that a foreign order before it does not
    // end the loop.
    Serve(std::string("<selfdestruct hguid=\"ffffffffffffffffffffffff\" />\n<selfdestruct hguid=\"") +
          kHostSyncHguid + "\" />\n");
    ASSERT_EQ(kQvClientVersionFetched, Fetch());
    EXPECT_EQ("nuke_and_pave", ReadData(kSelfDestruct));
}

TEST_F(QvClientVersionTest, SelfHealRequestsThatAreNewAndOurs) {
    // Each of the three requests fails another rule. The first time has 13 digits, the second is
    // meant for another host, and the third has 14 characters and begins with "20" but is not all
    // digits.
    Serve("<initiate_selfheal hguid_to_heal=\"all\" heal_datetime=\"2024022912000\" />\n"
          "<initiate_selfheal hguid_to_heal=\"ffffffffffffffffffffffff\" "
          "heal_datetime=\"20240229120001\" />\n"
          // The time names a file: one that leads elsewhere is no time.
          "<initiate_selfheal hguid_to_heal=\"all\" heal_datetime=\"20\\..\\..\\qvx12\" />\n");
    ASSERT_EQ(kQvClientVersionFetched, Fetch());
    EXPECT_FALSE(DataExists(kHealRequest));
    Serve(std::string("<initiate_selfheal hguid_to_heal=\"all\" heal_datetime=\"20240229120000\" "
                      "/>\n<initiate_selfheal hguid_to_heal=\"") +
          kHostSyncHguid + "\" heal_datetime=\"20240229130000\" />\n");
    // The finish marker must exist before the fetch, because the code looks for it while it reads
    // the request.
    WriteData("qvreports\\qvh_20240229130000_fin.txt", "1");
    ASSERT_EQ(kQvClientVersionFetched, Fetch());
    // The second request was served already: the first one stands.
    EXPECT_EQ("20240229120000", ReadData(kHealRequest));
}

TEST_F(QvClientVersionTest, AnswerWithoutTheUpdateListIsRefused) {
    // A good fetch comes first, so that there is a kept file the failures below could damage.
    ASSERT_EQ(kQvClientVersionFetched, Fetch());
    const std::string kept = ReadData(kFile);
    // This answer has "win32_version" but lacks "update_hguids_firstchar", so it is refused.
    Control("POST", "localdc/clientversion", "<contents><release win32_version=\"9.1.0.1\" /></contents>");
    // Starts as "old" so that the empty text below must come from the fetch.
    std::string reply = "old";
    EXPECT_EQ(kQvClientVersionOtherError, Fetch(&reply));
    EXPECT_EQ("", reply);
    EXPECT_EQ(kept, ReadData(kFile));
    // A 503 makes the post itself fail, which gives the other error code and again leaves the kept
    // file alone.
    SetFault("api/clientversion.xml:status=503");
    EXPECT_EQ(kQvClientVersionNoNetwork, Fetch(&reply));
    EXPECT_EQ(kept, ReadData(kFile));
}

}  // namespace
