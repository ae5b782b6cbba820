/*
 * Runs managers against a sandboxed file system and checks their members, the file they leave
 * behind and the application log. Loading happens in the constructor, so a test puts its
 * configuration, install file or file-system fault in place before it makes the manager whose
 * loading it examines. Expected default files are compared whole with golden files; other tests
 * search the text for single members.
 */
#include "config/configmanager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qvfaultyfilesystem.h"
#include "qvtestpaths.h"
#include "restapipp_test_support.h"

namespace restapipp {
namespace {

constexpr char kConfigPath[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvrecover\\qvrecover.cfg";
constexpr char kInstallFile[] = "C:\\Program Files\\Quorvane\\qvinstall.xml";

// Binary mode keeps line ends as stored, so the comparison is byte for byte. A file that cannot be
// opened gives "", which shows up as a failed comparison.
std::string Golden(const std::string& name) {
    std::ifstream in(std::string(QV_RESTAPIPP_TESTDATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ConfigManagerTest : public ::testing::Test {
protected:
    // The url goes in as given, so the caller supplies the quotes and can add stray blanks. A
    // failing ASSERT_TRUE leaves only this helper, not the test that called it.
    void InstallDataCentre(const std::string& url) {
        ASSERT_TRUE(sandbox_.Write(kInstallFile,
                                   "<contents>\n<qvdatacenter qvurl=" + url + "/>\n</contents>\n"));
    }
    void WriteConfig(const std::string& text) { ASSERT_TRUE(sandbox_.Write(kConfigPath, text)); }
    std::string Config() const { return sandbox_.Read(kConfigPath); }
    // Keeps the order of the list, so comparisons with it also check the order.
    static std::vector<std::string> Names(const ConfigManager& manager) {
        std::vector<std::string> names;
        for (const auto& profile : manager.profiles) {
            names.push_back(profile->name);
        }
        return names;
    }

    // As a fixture member it exists before the managers made in a test body and outlives them.
    RestapiSandbox sandbox_;
};

// With no install file no suffix is found, so SaveConfig leaves no profile out and the first
// built-in becomes active.
TEST_F(ConfigManagerTest, WritesEveryBuiltInProfileWithoutADataCentre) {
    ConfigManager manager;
    EXPECT_EQ(Config(), Golden("qvrecover_no_datacentre.cfg"));
    EXPECT_EQ(manager.activeConfiguration, "production");
    EXPECT_EQ(manager.GetApiUrl(), "https://restapi.quorvane.com");
    EXPECT_FALSE(manager.listAll);
    EXPECT_TRUE(manager.loaded);
}

TEST_F(ConfigManagerTest, WritesOnlyTheProfileOfTheInstalledDataCentre) {
    // Blanks inside and outside the quotes are dropped before the last four characters are taken,
    // leaving ".net", the ending of staging1.
    InstallDataCentre(" \" https://ca900.quorvane.net \" ");
    ConfigManager manager;
    EXPECT_EQ(Config(), Golden("qvrecover_datacentre_net.cfg"));
    EXPECT_EQ(manager.activeConfiguration, "staging1");
    EXPECT_EQ(manager.GetApiUrl(), "https://restapi.quorvane.net");
    EXPECT_EQ(Names(manager), std::vector<std::string>{"staging1"});
}

TEST_F(ConfigManagerTest, ListsAllProfilesOnceTheUserAsksForThem) {
    // Made only to write the file with the single profile staging1 and listAll false.
    InstallDataCentre("\"https://ca900.quorvane.net\"");
    { ConfigManager first; }
    std::string text = Config();
    const size_t flag = text.find("\"listAll\": false");
    ASSERT_NE(flag, std::string::npos);
    // 16 is the length of the replaced text, quotes included.
    text.replace(flag, 16, "\"listAll\": true");
    WriteConfig(text);
    ConfigManager manager;
    EXPECT_EQ(Names(manager),
              (std::vector<std::string>{"production", "staging1", "staging2", "local"}));
    EXPECT_EQ(manager.activeConfiguration, "staging1");
    // The edited file listed one profile, so profilesRead was 1 and Load wrote the file again with
    // all four.
    const std::string rewritten = Config();
    EXPECT_NE(rewritten.find("\"local\": {"), std::string::npos) << rewritten;
    EXPECT_NE(rewritten.find("\"listAll\": true"), std::string::npos);
}

TEST_F(ConfigManagerTest, MatchesNoEnvironmentForAnAddressEndingInASlash) {
    // The last four characters are "net/", which is no known suffix.
    InstallDataCentre("\"https://ca900.quorvane.net/\"");
    ConfigManager manager;
    EXPECT_FALSE(manager.dataCenterFound);
    EXPECT_EQ(manager.profiles.size(), 4u);
}

TEST_F(ConfigManagerTest, KeepsTheBuiltInProfileWhenTheFileRepeatsIt) {
    WriteConfig(R"({"00:active_configuration": "production",
        "01:configurations": {"listAll": true, "configurations": [
            {"production": {"api_url": "https://elsewhere.example", "name": "production"}},
            {"mine": {"api_url": "https://mine.example", "name": "mine"}}]}})");
    ConfigManager manager;
    EXPECT_EQ(manager.GetApiUrl(), "https://restapi.quorvane.com");
    // Both entries count although the repeated production is dropped; only "mine" is appended to
    // the built-ins.
    EXPECT_EQ(manager.profilesRead, 2);
    EXPECT_EQ(Names(manager),
              (std::vector<std::string>{"production", "staging1", "staging2", "local", "mine"}));
}

TEST_F(ConfigManagerTest, HasNoApiUrlWhenTheActiveProfileIsMissing) {
    // listAll is false, so SetDefaultProfiles does not run and nothing replaces the unknown name.
    WriteConfig(R"({"active_configuration": "gone", "configurations": {"listAll": false,
        "configurations": [{"x": {"api_url": "https://x.example", "name": "x"}}]}})");
    ConfigManager manager;
    EXPECT_EQ(manager.activeProfile, nullptr);
    EXPECT_EQ(manager.GetApiUrl(), "");
}

TEST_F(ConfigManagerTest, ReadsSectionsByTheNameTheirKeyContains) {
    // Covers keys without a position, a bare array of configurations, an unexpected position and a
    // key that merely contains "log".
    WriteConfig(R"({"active_configuration": "x",
        "configurations": [{"x": {"api_url": "https://x.example", "name": "x"}}],
        "07:restore": {"max_thread_count": 3},
        "my_log_settings": {"current_level": "error"}})");
    ConfigManager manager;
    EXPECT_EQ(manager.GetApiUrl(), "https://x.example");
    EXPECT_EQ(manager.restore.GetMaxThreadCount(), 3);
    EXPECT_EQ(manager.log.currentLevel, kSeverityError);
    // The level read from the file has already reached the log writers: at level error a warning
    // gets a null writer.
    EXPECT_EQ(LogUtils::GetInstance().GetLogWriter(0, kSeverityWarning).IsNull(), true);
    EXPECT_EQ(LogUtils::GetInstance().GetLogWriter(0, kSeverityError).IsNull(), false);
}

TEST_F(ConfigManagerTest, KeepsABrokenFileAsideAndWritesTheDefaults) {
    // The object itself is complete; the text after it makes the parse fail.
    const std::string broken = "{\"00:active_configuration\": \"mine\"} trailing";
    WriteConfig(broken);
    ConfigManager manager;
    EXPECT_EQ(Config(), Golden("qvrecover_no_datacentre.cfg"));
    // The expected name holds a time, so it relies on the sandbox's clock standing still.
    EXPECT_EQ(sandbox_.Read(std::string(kConfigPath) + ".broken_20240229_123456"), broken);
    EXPECT_NE(sandbox_.AppLog().find("unexpected token found"), std::string::npos)
        << sandbox_.AppLog();
}

// A save killed before its move left its temporary beside the file (which
// is the old one, whole): the next start reads the file and removes the
// temporary. A running process's temporary is its own.
TEST_F(ConfigManagerTest, RemovesATemporaryAKilledSaveLeftAndReadsTheWholeFile) {
    WriteConfig(Golden("qvrecover_datacentre_net.cfg"));
    // No process has an id this large.
    const std::string ended = std::string(kConfigPath) + ".999999999.2.tmp";
    // Carries this process's own id, so its writer counts as still running and the file must
    // survive.
    const std::string running =
        std::string(kConfigPath) + "." + std::to_string(getpid()) + ".7.tmp";
    ASSERT_TRUE(sandbox_.Write(ended, "{\"00:active_con"));
    ASSERT_TRUE(sandbox_.Write(running, "{"));
    ConfigManager manager;
    EXPECT_EQ(manager.activeConfiguration, "staging1");
    EXPECT_FALSE(std::filesystem::exists(sandbox_.Host().HostPath(ended)));
    EXPECT_TRUE(std::filesystem::exists(sandbox_.Host().HostPath(running)));
}

TEST_F(ConfigManagerTest, LeavesABrokenFileAloneWhenItCannotBeKeptAside) {
    const std::string broken = "{ not json";
    WriteConfig(broken);
    QvFaultyFileSystem fs;
    // Set before the manager is made, because the constructor does the move. KeepBrokenFileAside
    // then gives false, and the defaults stay in memory only.
    fs.FailMoves(1, 100);
    ConfigManager manager;
    EXPECT_EQ(Config(), broken);
    EXPECT_EQ(manager.GetApiUrl(), "https://restapi.quorvane.com");
}

TEST_F(ConfigManagerTest, ReadsNothingFromAFileThatIsNoObject) {
    // Valid JSON, so the load succeeds with nothing read and no defaults are filled in.
    WriteConfig("[1, 2]");
    ConfigManager manager;
    EXPECT_TRUE(manager.profiles.empty());
    EXPECT_EQ(manager.GetApiUrl(), "");
    EXPECT_EQ(Config(), "[1, 2]");
}

TEST_F(ConfigManagerTest, AddsTheTracingDetailsOnceWhenTracingIsEnabledWithoutThem) {
    // listAll is false, so only trace.StoredFormFits can cause the rewrite; the read after it
    // picks up the added details.
    WriteConfig(R"({"active_configuration": "production", "configurations": {"listAll": false,
        "configurations": [{"production": {"api_url": "https://p.example", "name": "production"}}]},
        "tracing": {"enabled": true}})");
    ConfigManager manager;
    const std::string text = Config();
    EXPECT_NE(
        text.find("\"trace_elements_selected\": \"data_sent,data_received,summary,curl_command\""),
        std::string::npos)
        << text;
    EXPECT_TRUE(manager.trace.detailsRead);
}

TEST_F(ConfigManagerTest, KeepsItsStateAndTheFileWhenASaveFails) {
    ConfigManager manager;
    const std::string before = Config();
    manager.restore.SetMaxThreadCount(5);
    QvFaultyFileSystem fs;
    // Set after the constructor has written its file, so the fault hits the explicit save.
    fs.FailMoves(1, 1);
    EXPECT_FALSE(manager.SaveConfig());
    EXPECT_EQ(Config(), before);
    EXPECT_EQ(manager.restore.GetMaxThreadCount(), 5);
    EXPECT_NE(sandbox_.AppLog().find("WARNING"), std::string::npos);
    EXPECT_NE(sandbox_.AppLog().find("exited, returned failure"), std::string::npos);
}

TEST_F(ConfigManagerTest, SavesWhatTheSettingsPagesChanged) {
    {
        ConfigManager manager;
        manager.restore.SetDestinationFolder("D:\\Restored files");
        manager.userInterface.windows.dialogStyle = kDialogStyleBreadcrumbsView;
        manager.log.currentLevel = kSeverityDebug;
        ASSERT_TRUE(manager.SaveConfig());
    }
    // Drops the log state the first manager left, so the level checked below must come from the
    // second manager's load.
    LogUtils::ResetForTesting();
    ConfigManager again;
    EXPECT_EQ(again.restore.GetDestinationFolder(), "D:\\Restored files");
    EXPECT_EQ(again.userInterface.windows.dialogStyle, kDialogStyleBreadcrumbsView);
    EXPECT_EQ(again.log.currentLevel, kSeverityDebug);
    EXPECT_EQ(LogUtils::GetInstance().GetLevel(), kSeverityDebug);
}

}  // namespace
}  // namespace restapipp
