/*
 * Tests the fixture reader both directly and through the functions that choose a provider. Refused
 * texts must give a reason from the parser and, once written to the sandbox's "wireless.json",
 * must lead to the provider whose service is not running. A valid text must fill the fixture's
 * members and leave defaults where a member is absent.
 */
#include "qvwireless.h"

#include <gtest/gtest.h>

#include <fstream>

#include "qvsandbox.h"

namespace {

// A fixture with a member of the wrong type is refused whole, with a reason,
// and the computer then has no wireless adapter: nothing throws out of the
// reader into the program.
TEST(QvWirelessFixtureTest, RefusesAFixtureWithAMemberOfTheWrongType) {
    // The cases go from the whole document inwards to the access points. 1e300 is a number but no
    // usable integer, and 101 is one above the highest quality.
    const char* cases[] = {
        "not json",
        "[]",
        R"({"library": "yes"})",
        R"({"service_active": 1})",
        R"({"interfaces": {}})",
        R"({"interfaces": [5]})",
        R"({"interfaces": [{"guid": 7}]})",
        R"({"interfaces": [{"guid": "{A}", "connected": "true"}]})",
        R"({"interfaces": [{"guid": "{A}", "profile": null}]})",
        R"({"interfaces": [{"guid": "{A}", "scan": "sometimes"}]})",
        R"({"interfaces": [{"guid": "{A}", "access_points": [{"ssid": ["x"]}]}]})",
        R"({"interfaces": [{"guid": "{A}", "access_points": [{"quality": 1e300}]}]})",
        R"({"interfaces": [{"guid": "{A}", "access_points": [{"quality": 101}]}]})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        qvhost::QvWirelessFixture fixture;
        std::string why;
        EXPECT_FALSE(qvhost::ParseWirelessFixture(text, &fixture, &why));
        EXPECT_FALSE(why.empty());

        QvSandbox sandbox;
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the next line reads it.
        std::ofstream(sandbox.Root() + "/wireless.json") << text;
        // A refused file counts like an absent one: the library loads and only the service is
        // missing.
        EXPECT_TRUE(qvhost::WirelessLibraryAvailable());
        std::unique_ptr<qvhost::QvWirelessProvider> provider = qvhost::MakeWirelessProvider();
        EXPECT_EQ(provider->Open(), qvhost::kWlanServiceNotActive);
        std::vector<qvhost::WirelessInterfaceFacts> interfaces;
        EXPECT_NE(provider->EnumerateInterfaces(&interfaces), 0u);
    }
}

TEST(QvWirelessFixtureTest, ReadsEveryMemberOfAFixture) {
    qvhost::QvWirelessFixture fixture;
    std::string why;
    ASSERT_TRUE(qvhost::ParseWirelessFixture(
        R"({"library": false, "service_active": true, "interfaces": [
             {"guid": "{A}", "connected": true, "profile": "Home",
              "connected_bssid": "00-11-22-33-44-55", "scan": "failed",
              "access_points": [{"ssid": "Home", "bssid": "00-11-22-33-44-55", "quality": 100}]},
             {"guid": "{B}"}]})",
        &fixture, &why))
        << why;
    // The default is true, so false shows that the member was really read.
    EXPECT_FALSE(fixture.library);
    ASSERT_EQ(fixture.interfaces.size(), 2u);
    EXPECT_EQ(fixture.interfaces[0].profile, "Home");
    EXPECT_EQ(fixture.interfaces[0].scan, "failed");
    ASSERT_EQ(fixture.interfaces[0].accessPoints.size(), 1u);
    EXPECT_EQ(fixture.interfaces[0].accessPoints[0].quality, 100);
    // "{B}" gives only its GUID, so this and the next value are defaults.
    EXPECT_EQ(fixture.interfaces[1].scan, "complete");
    EXPECT_FALSE(fixture.interfaces[1].connected);
}

}  // namespace
