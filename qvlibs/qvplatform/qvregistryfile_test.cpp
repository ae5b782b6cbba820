#include "qvregistryfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qvsandbox.h"

namespace {

const char kRoot[] = "HKEY_LOCAL_MACHINE";
const char kKey[] = "Software\\Quorvane";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class QvRegistryFileTest : public ::testing::Test {
protected:
    std::string RegistryPath() const { return sandbox_.Root() + "/registry.json"; }
    void WriteRegistry(const std::string& text) { std::ofstream(RegistryPath()) << text; }
    static QvRegistryValue Text(const char* text) {
        QvRegistryValue value;
        value.type = QvRegistryType::kString;
        value.text = text;
        return value;
    }

    QvSandbox sandbox_;
};

// A registry nested far deeper than any registry is refused with a reason
// and left as it is: writing it back would exhaust the stack (100,000
// levels) or grow the file by its indentation (10,000 levels).
TEST_F(QvRegistryFileTest, RefusesAFileNestedDeeperThanAnyRegistry) {
    for (int levels : {100000, 10000, 33}) {
        SCOPED_TRACE(levels);
        const std::string deep =
            std::string("{\"") + kRoot +
            "\": {\"Software\\\\Quorvane\": {\"v\": " + std::string(levels, '[') +
            std::string(levels, ']') + "}}}";
        WriteRegistry(deep);
        std::string error;
        EXPECT_FALSE(QvRegistryFile::WriteValue(kRoot, kKey, "x", Text("y"), &error));
        EXPECT_NE(error.find("nested deeper than 32 levels"), std::string::npos) << error;
        EXPECT_EQ(ReadText(RegistryPath()), deep);
        QvRegistryValue value;
        EXPECT_FALSE(QvRegistryFile::ReadValue(kRoot, kKey, "x", &value));
    }
    // Brackets inside texts are no nesting.
    WriteRegistry(std::string("{\"") + kRoot + "\": {\"" + "Software\\\\Quorvane" +
                  "\": {\"v\": \"" + std::string(100, '[') + "\\\"{\"}}}");
    EXPECT_TRUE(QvRegistryFile::WriteValue(kRoot, kKey, "x", Text("y")));
}

TEST_F(QvRegistryFileTest, ADwordIsAWholeNumberThatFitsThirtyTwoBits) {
    struct Case {
        const char* json;
        bool readable;
        uint32_t number;
    } cases[] = {
        {"7", true, 7},
        {"4294967295", true, 4294967295u},
        {R"({"type": "REG_DWORD", "data": 12})", true, 12},
        {"4294967296", false, 0},
        {"-1", false, 0},
        {"1.5", false, 0},
        {"1e300", false, 0},
        {"18446744073709551615", false, 0},
        {R"({"type": "REG_DWORD", "data": 1e300})", false, 0},
        {R"({"type": "REG_DWORD", "data": -5})", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        WriteRegistry(std::string("{\"") + kRoot +
                      "\": {\"Software\\\\Quorvane\": {\"n\": " + c.json + "}}}");
        QvRegistryValue value;
        ASSERT_EQ(QvRegistryFile::ReadValue(kRoot, kKey, "n", &value), c.readable);
        if (c.readable) {
            EXPECT_EQ(value.type, QvRegistryType::kDword);
            EXPECT_EQ(value.number, c.number);
        }
    }
}

// The lock file is never followed when it is a link: a link planted in its
// place cannot make the registry's writer create or lock another file.
TEST_F(QvRegistryFileTest, DoesNotFollowALinkInPlaceOfTheLockFile) {
    const std::string elsewhere = sandbox_.Root() + "/elsewhere.txt";
    const std::string before = ReadText(RegistryPath());
    std::filesystem::create_symlink(elsewhere, sandbox_.Root() + "/registry.json.lock");
    std::string error;
    EXPECT_FALSE(QvRegistryFile::WriteValue(kRoot, kKey, "x", Text("y"), &error));
    EXPECT_NE(error.find("lock file"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    EXPECT_EQ(ReadText(RegistryPath()), before);
}

}  // namespace

namespace {

TEST_F(QvRegistryFileTest, AMultiStringValueKeepsItsStringsInOrder) {
    QvRegistryValue written;
    written.type = QvRegistryType::kMultiString;
    written.strings = {"C:\\Program Files\\Quorvane\\qvpanel.exe", "", "Grüße"};
    ASSERT_TRUE(QvRegistryFile::WriteValue(kRoot, kKey, "list", written));
    QvRegistryValue read;
    ASSERT_TRUE(QvRegistryFile::ReadValue(kRoot, kKey, "list", &read));
    EXPECT_EQ(read.type, QvRegistryType::kMultiString);
    EXPECT_EQ(read.strings, written.strings);

    // A list that holds anything but strings cannot be read.
    WriteRegistry(std::string("{\"") + kRoot +
                  "\": {\"Software\\\\Quorvane\": {\"list\": {\"type\": \"REG_MULTI_SZ\", "
                  "\"data\": [\"a\", 7]}}}}");
    EXPECT_FALSE(QvRegistryFile::ReadValue(kRoot, kKey, "list", &read));
}

TEST_F(QvRegistryFileTest, AKeyIsDeletedWithItsValuesButNotWhileKeysLieBelowIt) {
    ASSERT_TRUE(
        QvRegistryFile::WriteValue(kRoot, "Software\\Quorvane", "installdir", Text("C:\\Q")));
    ASSERT_TRUE(QvRegistryFile::WriteValue(kRoot, "Software\\Quorvane\\Sub", "v", Text("x")));
    ASSERT_TRUE(QvRegistryFile::WriteValue(kRoot, "Software\\QuorvaneOther", "v", Text("x")));

    std::string error;
    EXPECT_FALSE(QvRegistryFile::DeleteKey(kRoot, "software\\quorvane", &error));
    EXPECT_NE(error.find("has keys below it"), std::string::npos) << error;
    QvRegistryValue value;
    EXPECT_TRUE(QvRegistryFile::ReadValue(kRoot, kKey, "installdir", &value));

    EXPECT_TRUE(QvRegistryFile::DeleteKey(kRoot, "Software\\Quorvane\\Sub"));
    EXPECT_TRUE(QvRegistryFile::DeleteKey(kRoot, "Software\\Quorvane"));
    EXPECT_FALSE(QvRegistryFile::KeyExists(kRoot, "Software\\Quorvane"));
    // A key whose name only begins like the deleted one stays.
    EXPECT_TRUE(QvRegistryFile::KeyExists(kRoot, "Software\\QuorvaneOther"));
    // A key that is not there counts as deleted; the root is never deleted.
    EXPECT_TRUE(QvRegistryFile::DeleteKey(kRoot, "Software\\Quorvane"));
    EXPECT_FALSE(QvRegistryFile::DeleteKey(kRoot, ""));
}

TEST_F(QvRegistryFileTest, CreatingAKeyKeepsWhatItHolds) {
    ASSERT_TRUE(QvRegistryFile::WriteValue(kRoot, kKey, "installdir", Text("C:\\Q")));
    EXPECT_TRUE(QvRegistryFile::CreateKey(kRoot, kKey));
    QvRegistryValue value;
    EXPECT_TRUE(QvRegistryFile::ReadValue(kRoot, kKey, "installdir", &value));
    EXPECT_TRUE(QvRegistryFile::CreateKey(kRoot, "Software\\New"));
    EXPECT_TRUE(QvRegistryFile::KeyExists(kRoot, "Software\\New"));
}

// Sub-keys are named once each, only those directly below the key, also when
// only a deeper key makes them exist.
TEST_F(QvRegistryFileTest, ListsTheKeysDirectlyBelowAKey) {
    const char uninstall[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    const std::string below = std::string(uninstall) + "\\";
    ASSERT_TRUE(QvRegistryFile::WriteValue(kRoot, below + "Quorvane", "DisplayName", Text("Q")));
    ASSERT_TRUE(QvRegistryFile::WriteValue(kRoot, below + "{1-2}\\Deeper", "v", Text("x")));
    ASSERT_TRUE(QvRegistryFile::WriteValue(kRoot, below + "{1-2}", "v", Text("x")));
    ASSERT_TRUE(QvRegistryFile::WriteValue(kRoot, below + "quorvane\\Sub", "v", Text("x")));
    ASSERT_TRUE(
        QvRegistryFile::WriteValue(kRoot, std::string(uninstall) + "Other", "v", Text("x")));

    std::vector<std::string> names;
    ASSERT_TRUE(QvRegistryFile::ListSubKeys(kRoot, uninstall, &names));
    EXPECT_EQ(names, (std::vector<std::string>{"Quorvane", "{1-2}"}));
    ASSERT_TRUE(QvRegistryFile::ListSubKeys(kRoot, below + "Quorvane", &names));
    EXPECT_EQ(names, (std::vector<std::string>{"Sub"}));
    ASSERT_TRUE(QvRegistryFile::ListSubKeys(kRoot, "", &names));
    EXPECT_EQ(names, (std::vector<std::string>{"Software"}));
    EXPECT_FALSE(QvRegistryFile::ListSubKeys(kRoot, "Software\\Missing", &names));
    EXPECT_TRUE(names.empty());
}

// A registry file that is there but cannot be opened is no empty registry:
// taken for one, the next change wrote a registry that held only the new
// value, every other key gone. Here it belongs to another user and may not
// be read (as root, a child that gives up its rights plays this process).
TEST_F(QvRegistryFileTest, ARegistryThatCannotBeReadIsNeverWrittenOver) {
    ASSERT_TRUE(QvRegistryFile::WriteValue(kRoot, kKey, "installdir", Text("C:\\Q")));
    const std::string before = ReadText(RegistryPath());
    // The other user may make the temporary file and hold the lock.
    ASSERT_EQ(0, chmod(sandbox_.Root().c_str(), 0777));
    ASSERT_EQ(0, chmod((RegistryPath() + ".lock").c_str(), 0666));
    ASSERT_EQ(0, chmod(RegistryPath().c_str(), 0));
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(3);
            std::string error;
            const bool wrote =
                QvRegistryFile::WriteValue(kRoot, "Software\\Other", "v", Text("x"), &error);
            const bool refusedWithReason = error.find("cannot be read") != std::string::npos;
            const bool created = QvRegistryFile::CreateKey(kRoot, "Software\\New", &error);
            _exit(wrote || created ? 1 : refusedWithReason ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
    ASSERT_EQ(0, chmod(RegistryPath().c_str(), 0644));
    ASSERT_EQ(0, chmod(sandbox_.Root().c_str(), 0700));
    EXPECT_EQ(ReadText(RegistryPath()), before);
    QvRegistryValue value;
    EXPECT_TRUE(QvRegistryFile::ReadValue(kRoot, kKey, "installdir", &value));
}

}  // namespace
