/*
 * Runs ReadHostNetworkSettings on network.json files written into a sandbox's root, which the
 * tests rely on being the current host root. The fixture supplies the sandbox and the file
 * writers; the tests cover a missing file, a valid one and a table of refused ones. Results are
 * often filled with stale text first, to show that the call clears them.
 */
#include "qvhostconfig.h"

#include "qvsandbox.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

class QvHostConfigTest : public ::testing::Test {
protected:
    void WriteSettings(const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is on file before
        // the reader opens it.
        std::ofstream(sandbox_.Root() + "/network.json") << text;
    }
    std::string CaFile() {
        std::string path = sandbox_.Root() + "/ca.crt";
        // One line is enough, as the reader checks that the path is a regular file and does not
        // look inside.
        std::ofstream(path) << "-----BEGIN CERTIFICATE-----\n";
        return path;
    }
    // A new fixture is built for each test, so each has its own sandbox; the missing-file test
    // depends on finding no settings there.
    QvSandbox sandbox_;
};

TEST_F(QvHostConfigTest, MissingFileMeansProductionDefaults) {
    qvhost::QvHostNetworkSettings settings;
    settings.trustedCaFile = "stale";
    std::string error = "stale";
    EXPECT_TRUE(qvhost::ReadHostNetworkSettings(&settings, &error));
    EXPECT_EQ(settings.trustedCaFile, "");
    EXPECT_TRUE(settings.connectTo.empty());
    EXPECT_EQ(error, "");
}

TEST_F(QvHostConfigTest, ReadsCaFileAndTurnsMapIntoConnectToLines) {
    const std::string ca = CaFile();
    WriteSettings(R"({"trusted_ca_file": ")" + ca + R"(",
        "connect_to": {"ca000.quorvane.dev": "127.0.0.1:40123",
                       "api000.quorvane.dev:443": "127.0.0.2",
                       "*": "[::1]:8443",
                       "ul7.quorvane.dev": "localhost:1"}})");
    qvhost::QvHostNetworkSettings settings;
    // Passing null here also covers a caller that wants no reason.
    ASSERT_TRUE(qvhost::ReadHostNetworkSettings(&settings, nullptr));
    EXPECT_EQ(settings.trustedCaFile, ca);
    EXPECT_EQ(settings.connectTo, (std::vector<std::string>{
                                       "::[::1]:8443",
                                       "api000.quorvane.dev:443:127.0.0.2:",
                                       "ca000.quorvane.dev::127.0.0.1:40123",
                                       "ul7.quorvane.dev::localhost:1",
                                   }));
}

TEST_F(QvHostConfigTest, RefusesSettingsThatWouldMisdirectTraffic) {
    const std::string ca = CaFile();
    struct Case {
        std::string json;
        std::string errorPart;
    } cases[] = {
        {"not json", "not a JSON object"},
        {"[1, 2]", "not a JSON object"},
        {R"({"trusted_ca_file": 5})", "not a text"},
        {R"({"trusted_ca_file": "ca.crt"})", "not an absolute path"},
        {R"({"trusted_ca_file": "/nonexistent/ca.crt"})", "does not exist"},
        {R"({"connect_to": ["a"]})", "not an object"},
        {R"({"connect_to": {"ca000.quorvane.dev": "10.0.0.8:443"}})", "not a loopback address"},
        {R"({"connect_to": {"ca000.quorvane.dev": "evil.example:443"}})", "not a loopback address"},
        {R"({"connect_to": {"ca000.quorvane.dev": "128.0.0.1"}})", "not a loopback address"},
        {R"({"connect_to": {"ca000.quorvane.dev": "127.0.0.1:70000"}})", "not a loopback address"},
        {R"({"connect_to": {"ca000.quorvane.dev": 443}})", "not a text"},
        {R"({"connect_to": {"a:b:c": "127.0.0.1"}})", "malformed host"},
        {R"({"connect_to": {"ca000 .dev": "127.0.0.1"}})", "malformed host"},
        {R"({"connect_to": {"host:0": "127.0.0.1"}})", "malformed host"},
    };
    for (const Case& c : cases) {
        WriteSettings(R"({"trusted_ca_file": ")" + ca + R"("})");
        WriteSettings(c.json);
        qvhost::QvHostNetworkSettings settings;
        settings.trustedCaFile = "stale";
        std::string error;
        EXPECT_FALSE(qvhost::ReadHostNetworkSettings(&settings, &error)) << c.json;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.json << " gave: " << error;
        EXPECT_EQ(settings.trustedCaFile, "") << c.json;
        EXPECT_TRUE(settings.connectTo.empty()) << c.json;
    }
}

}  // namespace
