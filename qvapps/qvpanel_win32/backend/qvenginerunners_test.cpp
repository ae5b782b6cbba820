// The engine runners against a stand-in engine (testing/children/
// qvfakeuplink.sh) that prints a given answer, records its command lines and
// the key files it was handed, or hangs.
#include "state/qvenginerunners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "qvpanel_test_support.h"
#include "text/qvutil.h"

namespace {

namespace fs = std::filesystem;

// Each test runs the real runner code against the fake engine that the constructor installs in the
// sandbox. A test sets what the engine prints with SetFakeEngineAnswer, calls a runner, then
// checks the result, the command lines from FakeEngineCalls and, in some tests, the panel's log.
class QvEngineRunnersTest : public QvPanelTest {
protected:
    QvEngineRunnersTest() { InstallFakeEngine(""); }
    // The private temporary folder's host path; the fake engine lists it.
    std::string PrivateFolder() {
        // The last character is cut off so that the result names the folder itself: one test
        // appends ".other" to it and puts a link in its place.
        QvString folder;
        EXPECT_TRUE(QvFile::GetPrivateTempDir(&folder));
        std::string path = folder.GetCStr();
        return sandbox_.HostPath(path.substr(0, path.size() - 1));
    }
    // Builds the form in which keys and paths are expected in key files and command lines, two
    // lower-case digits a byte, so "C:" becomes "433a".
    static std::string Hex(const std::string& text) {
        QvString hex;
        QvUtil::HexEncode(text.data(), static_cast<int>(text.size()), &hex);
        return hex.GetCStr();
    }
};

TEST_F(QvEngineRunnersTest, ClientVersionIsTheTextAfterTrue) {
    struct Case {
        const char* answer;
        bool found;
        const char* version;
    };
    // The version is what follows "TRUE:", trimmed, and log lines before it are skipped. The
    // marker is matched with its case, so "true:9.1" counts as a failure, as does an empty answer.
    const Case cases[] = {
        {"log line\nTRUE: 9.1.0.10 \r\n", true, "9.1.0.10"},
        {"FALSE:err_no_network_to_datacenter\n", false, "unchanged"},
        {"", false, "unchanged"},
        {"true:9.1\n", false, "unchanged"},
    };
    for (const Case& c : cases) {
        SetFakeEngineAnswer(c.answer);
        // The starting text shows that a failed run leaves the caller's string as it was.
        QvString version("unchanged");
        EXPECT_EQ(c.found, QvUiUtil::RunQvuplinkGetDatacenterClientVersion(&version)) << c.answer;
        EXPECT_STREQ(c.version, version.GetCStr()) << c.answer;
    }
    // The line break directly after the option shows that no argument follows it.
    EXPECT_NE(std::string::npos, FakeEngineCalls().find("-getdatacenterclientversion\n"));
}

TEST_F(QvEngineRunnersTest, PrivateKeyAnswersGiveTheirCodes) {
    struct Case {
        const char* answer;
        int code;
    };
    // 1 means the key was stored, 2 that the old key was wrong, and 3 stands for a refusal or no
    // answer at all. The second row carries both a success and the wrong-key reason, and must
    // still give 1.
    const Case cases[] = {
        {"TRUE:<hostkey_reply result=\"true\" reason=\"stored\"/>\n", 1},
        {"TRUE:<hostkey_reply result=\"t\" reason=\"invalid_oldkey\"/>\n", 1},  // success first
        {"TRUE:<hostkey_reply result=\"false\" reason=\"invalid_oldkey\"/>\n", 2},
        {"FALSE:http_post_err\n", 3},
        {"", 3},
    };
    const QvString current("old phrase");
    const QvString next("new phrase");
    for (const Case& c : cases) {
        SetFakeEngineAnswer(c.answer);
        EXPECT_EQ(c.code, QvUiUtil::RunQvuplinkSetPrivateEncryptionKey(&current, &next))
            << c.answer;
    }
}

// The keys travel in files only this user can read, made afresh, named by
// the hexadecimal form of their paths, and gone once the engine has ended.
TEST_F(QvEngineRunnersTest, KeyFilesArePrivateHexAndRemoved) {
    const std::string folder = PrivateFolder();
    // Tells the fake engine which folder to list while the key files still exist, so it has to be
    // written before the run. The temporary stream closes at the end of the statement, which puts
    // the path on disk in time.
    std::ofstream(sandbox_.Root() + "/uplink_keydir.txt") << folder;
    SetFakeEngineAnswer("TRUE:<hostkey_reply result=\"true\"/>\n");
    const QvString next("my phrase");
    EXPECT_EQ(1, QvUiUtil::RunQvuplinkSetPrivateEncryptionKey(nullptr, &next));
    const std::string keys = HostRootFile("uplink_keys.txt");
    // Each listed line is the file's mode and its content. Mode 600 lets only the owner read and
    // write, and a null current key is handed over as the word "none".
    EXPECT_NE(std::string::npos, keys.find("600 none\n")) << keys;
    EXPECT_NE(std::string::npos, keys.find("600 " + Hex("my phrase") + "\n")) << keys;
    EXPECT_EQ(2u, static_cast<size_t>(std::count(keys.begin(), keys.end(), '\n')));
    EXPECT_TRUE(fs::is_empty(folder));
    // The command line names the files by their paths' hex form, never a key.
    const std::string calls = FakeEngineCalls();
    EXPECT_EQ(0u, calls.find("-setprivkeyfromfiles_hex "));
    EXPECT_EQ(std::string::npos, calls.find(Hex("my phrase")));
    EXPECT_EQ(std::string::npos, calls.find("my phrase"));
    EXPECT_EQ(std::string::npos, log_.Text().find(Hex("my phrase")));
    EXPECT_NE(std::string::npos, calls.find(Hex(kStateDataDir).substr(0, 4)));  // "433a": "C:"
}

TEST_F(QvEngineRunnersTest, WithoutAPrivateFolderNoKeyIsWritten) {
    const std::string folder = PrivateFolder();
    // The private folder is replaced by a link to another directory. The runner must give 3
    // without writing a key through the link, and the empty call list shows that the engine was
    // never started.
    fs::remove(folder);
    fs::create_directory(folder + ".other");
    fs::create_directory_symlink(folder + ".other", folder);
    const QvString next("my phrase");
    EXPECT_EQ(3, QvUiUtil::RunQvuplinkSetPrivateEncryptionKey(nullptr, &next));
    EXPECT_TRUE(fs::is_empty(folder + ".other"));
    EXPECT_EQ("", FakeEngineCalls());
}

TEST_F(QvEngineRunnersTest, HangingEngineIsEndedAtTheTimeLimit) {
    SetEngineRunnerTimeLimitForTesting(1);
    SetFakeEngineAnswer("HANG");
    const auto start = std::chrono::steady_clock::now();
    QvString version("unchanged");
    EXPECT_FALSE(QvUiUtil::RunQvuplinkGetDatacenterClientVersion(&version));
    const QvString key("k");
    const std::string folder = PrivateFolder();
    // Ending a hung engine must not leave its key files behind, so the folder is checked after
    // this run too.
    EXPECT_EQ(3, QvUiUtil::RunQvuplinkSetPrivateEncryptionKey(&key, &key));
    EXPECT_TRUE(fs::is_empty(folder));
    // Two runs at a limit of one second each take about two seconds; the rest is slack for a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(QvEngineRunnersTest, HostSyncPassesItsTwoFlagsAndLogsTheAnswer) {
    SetFakeEngineAnswer("TRUE:<synchostinfo />\n");
    QvUiUtil::RunQvuplinkSyncHostInfo(true, false);
    // The flags differ within each call and swap between the calls, so passing them in the wrong
    // order would show.
    QvUiUtil::RunQvuplinkSyncHostInfo(false, true);
    EXPECT_EQ("-synchostinfo true false\n-synchostinfo false true\n", FakeEngineCalls());
    EXPECT_NE(std::string::npos,
              log_.Text().find("qvuplink -synchostinfo worked, QvSystem::RunCmd: \"" +
                               std::string(kStateInstallDir) +
                               "qvuplink.exe\" -synchostinfo true false\nRESULT->TRUE:"));
}

TEST_F(QvEngineRunnersTest, MissingEngineFails) {
    std::remove(sandbox_.HostPath(std::string(kStateInstallDir) + "qvuplink.exe").c_str());
    QvString version("unchanged");
    EXPECT_FALSE(QvUiUtil::RunQvuplinkGetDatacenterClientVersion(&version));
    EXPECT_NE(std::string::npos,
              log_.Text().find("WARNING: QvSystem::RunCommand qvuplink -getdatacenterclientversion "
                               "failed for: \""));
}

}  // namespace
