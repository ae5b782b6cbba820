/*
 * Checks the connection listing and the access-point scan against wireless networks described by a
 * JSON file in the sandbox. A test writes that file before it creates a query or asks for the
 * listing. With a "complete" scan the test waits for the notification to arrive by itself; with
 * "silent" ones it calls OnWlanNotification, where 7 reports a finished scan and 8 a failed one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "net/qvnet.h"
#include "net/qvwirelessquery.h"
#include "qvsandbox.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

class WirelessFixture : public ::testing::Test {
protected:
    // A successful library lookup is remembered for the whole process. Without the reset, the test
    // with "library" set to false would still find it bound by an earlier test.
    void SetUp() override { QvNet::ForgetWlanLibraryForTesting(); }
    void TearDown() override { QvNet::ForgetWlanLibraryForTesting(); }

    void SetFixture(const std::string& json) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the next line runs. A second call replaces the old content.
        std::ofstream(sandbox_.Root() + "/wireless.json") << json;
    }

    static std::vector<std::string> Items(const QvStringVector* list) {
        std::vector<std::string> items;
        for (int32_t i = 0; i < list->GetCount(); ++i)
            items.push_back(list->GetAt(i)->GetCStr());
        return items;
    }

    QvSandbox sandbox_;
};

// The values are chosen to be altered on the way: quality 100 is cut to 99, the trailing space and
// the leading tab are trimmed, and upper-case address digits come out in lower case.
const char kHome[] = R"({"interfaces": [
  {"guid": "{11111111-2222-3333-4444-555555555555}", "connected": true, "profile": "Home Net",
   "connected_bssid": "00-1A-2B-3C-4D-5E", "scan": "complete",
   "access_points": [
     {"ssid": "Home Net", "bssid": "00-1A-2B-3C-4D-5E", "quality": 100},
     {"ssid": "Cafe ", "bssid": "aa-bb-cc-dd-ee-ff", "quality": 40},
     {"ssid": "\tOffice", "bssid": "01-02-03-04-05-06", "quality": 0}]}]})";

}  // namespace

TEST_F(WirelessFixture, WithoutAnAdapterTheScanWaitsItsRoundsAndFindsNothing) {
    WirelessAccessPointsQuery query;
    EXPECT_TRUE(query.IsUsable());
    query.StartScan();
    int64_t before = sandbox_.Clock().SleptMilliseconds();
    query.WaitForScanComplete();
    // 140 rounds of 100 ms, counted on the sandbox clock.
    EXPECT_EQ(sandbox_.Clock().SleptMilliseconds() - before, 14000);
    EXPECT_EQ(query.ssids->GetCount(), 0);
    EXPECT_EQ(query.bssids->GetCount(), 0);
    EXPECT_EQ(query.qualities->GetCount(), 0);

    QvStringVector names;
    QvStringVector bssids;
    EXPECT_FALSE(QvNet::GetListOfAvailableWirelessAccessPoints(&names, &bssids));
    EXPECT_FALSE(QvNet::GetListOfAvailableWirelessAccessPoints(nullptr, &bssids));
}

TEST_F(WirelessFixture, WithoutTheWirelessInterfaceNothingBinds) {
    SetFixture(R"({"library": false})");
    EXPECT_FALSE(QvNet::InitializeWlanLibrary());
    WirelessAccessPointsQuery query;
    EXPECT_FALSE(query.IsUsable());
    query.StartScan();
    query.WaitForScanComplete();
    EXPECT_EQ(query.ssids->GetCount(), 0);
    QvStringVector names;
    QvStringVector bssids;
    // This entry must be gone afterwards although the call fails, since the lists are cleared
    // before the library is checked.
    names.AddCopy("stale");
    EXPECT_FALSE(QvNet::GetListOfAvailableWirelessAccessPoints(&names, &bssids));
    EXPECT_EQ(names.GetCount(), 0);
}

TEST_F(WirelessFixture, ScanListsEveryAccessPointAndTheConnection) {
    SetFixture(kHome);
    WirelessAccessPointsQuery query;
    std::promise<void> done;
    std::future<void> reported = done.get_future();
    // The callback runs on the scan's own thread.
    struct Hook {
        // The callback receives only the query, so the promise has to be reached through a static.
        // It sits inside a function because a local class cannot have static data members.
        static std::promise<void>*& Target() {
            static std::promise<void>* target = nullptr;
            return target;
        }
        // A second set_value would throw, so the completion callback has to run just once per
        // scan.
        static void Fire(WirelessAccessPointsQuery*) { Target()->set_value(); }
    };
    Hook::Target() = &done;
    query.onComplete = Hook::Fire;
    query.StartScan();
    ASSERT_EQ(reported.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Returns at once, because the flag is set before the callback that fulfilled the promise.
    query.WaitForScanComplete();
    EXPECT_TRUE(query.IsScanComplete());
    // The fourth entry is the connection row, which follows the interface's three access points.
    EXPECT_EQ(Items(query.ssids),
              (std::vector<std::string>{"Home Net", "Cafe", "Office", "Home Net"}));
    EXPECT_EQ(Items(query.bssids),
              (std::vector<std::string>{"00-1a-2b-3c-4d-5e", "aa-bb-cc-dd-ee-ff",
                                        "01-02-03-04-05-06", "---"}));
    EXPECT_EQ(Items(query.qualities), (std::vector<std::string>{"99", "40", "0", "100"}));

    // A repeated notification for the interface adds nothing.
    query.OnWlanNotification(7, "{11111111-2222-3333-4444-555555555555}");
    query.OnWlanNotification(7, "{unknown}");
    EXPECT_EQ(query.ssids->GetCount(), 4);
}

TEST_F(WirelessFixture, ScanIsCompleteOnlyWhenEveryInterfaceReported) {
    SetFixture(R"({"interfaces": [
      {"guid": "{A}", "scan": "silent", "access_points": [{"ssid": "one", "bssid": "01-01-01-01-01-01", "quality": 5}]},
      {"guid": "{B}", "scan": "silent", "access_points": [{"ssid": "two", "bssid": "02-02-02-02-02-02", "quality": 6}]}]})");
    WirelessAccessPointsQuery query;
    query.StartScan();
    // {B} is still awaited, so the scan stays open, yet the entries of {A} can already be read.
    // Neither interface is connected, so no extra row appears.
    query.OnWlanNotification(7, "{A}");
    EXPECT_FALSE(query.IsScanComplete());
    EXPECT_EQ(Items(query.ssids), std::vector<std::string>{"one"});
    query.OnWlanNotification(7, "{B}");
    EXPECT_TRUE(query.IsScanComplete());
    EXPECT_EQ(Items(query.ssids), (std::vector<std::string>{"one", "two"}));

    // A new scan starts over with empty lists.
    query.StartScan();
    EXPECT_FALSE(query.IsScanComplete());
    EXPECT_EQ(query.ssids->GetCount(), 0);
    // One failed interface is enough to end the wait, although {B} has not reported.
    query.OnWlanNotification(8, "{A}");
    query.WaitForScanComplete();
    EXPECT_TRUE(query.IsScanFailed());
}

TEST_F(WirelessFixture, ConnectionListingNamesConnectedNetworksOnly) {
    SetFixture(kHome);
    QvStringVector names;
    QvStringVector bssids;
    EXPECT_TRUE(QvNet::GetListOfAvailableWirelessAccessPoints(&names, &bssids));
    EXPECT_EQ(Items(&names), std::vector<std::string>{"Home Net"});
    EXPECT_EQ(Items(&bssids), std::vector<std::string>{"00-1a-2b-3c-4d-5e"});

    // The listing makes a new provider on each call, so the rewritten file takes effect without a
    // reset.
    SetFixture(R"({"interfaces": [{"guid": "{A}", "connected": false}]})");
    EXPECT_FALSE(QvNet::GetListOfAvailableWirelessAccessPoints(&names, &bssids));
    EXPECT_EQ(names.GetCount(), 0);
    EXPECT_EQ(bssids.GetCount(), 0);

    // The library counts as found here; it is opening the client that fails.
    SetFixture(R"({"service_active": false})");
    EXPECT_FALSE(QvNet::GetListOfAvailableWirelessAccessPoints(&names, &bssids));
}
