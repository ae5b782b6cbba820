// File readability codes and file facts as JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "files/qvfile.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "text/qvstring.h"

namespace fs = std::filesystem;

namespace {

class QvReadabilityTest : public ::testing::Test {
protected:
    // Answers about attached drives outlive a single test, so the null call drops them before and
    // after each one; otherwise a drive seen in one test could decide the codes of another.
    void SetUp() override { QvFile::VolumeIsAttached_Cached(nullptr); }
    void TearDown() override { QvFile::VolumeIsAttached_Cached(nullptr); }
    // The code starts at -1, which is no valid code, so a call that failed to write it would show
    // up in the comparison.
    int32_t Diagnose(const char* path, bool* exists, std::string* name) {
        int32_t code = -1;
        QvString codeName;
        *exists = QvFile::DiagnoseFileReadability(path, &code, &codeName);
        *name = codeName.GetCStr();
        return code;
    }

    // Built before SetUp and destroyed after TearDown, so both cache resets run while the sandbox
    // stands.
    QvSandbox sandbox_;
};

TEST_F(QvReadabilityTest, CodesForReadableBusyMissingAndUnpluggedFiles) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\ok.txt", "x"));
    // With no byte to read, this file shows that a read reaching the end at once still counts as
    // readable.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\empty.txt", ""));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\busy.txt", "x"));
    // Gives D: a file, so that D:\missing.txt is first looked up on an attached drive and yields 1
    // rather than 5.
    ASSERT_TRUE(sandbox_.WriteFile("D:\\on-usb.txt", "x"));
    // Held open through the whole table below. This handle is what makes the open of busy.txt fail
    // with a sharing violation and yield code 3.
    QvFileHandle writer = QvFile::OpenFileForWritingSafely("C:\\busy.txt", true);
    ASSERT_NE(writer, kQvInvalidFileHandle);

    struct Case {
        const char* path;
        bool exists;
        int32_t code;
        const char* name;
    };
    const Case cases[] = {
        {"C:\\ok.txt", true, 0, "QV_FILE_NO_ERROR"},
        {"C:\\empty.txt", true, 0, "QV_FILE_NO_ERROR"},
        {"C:\\busy.txt", true, 3, "QV_FILE_TEMPORARY_FILE_BUSY"},
        {"C:\\missing.txt", false, 1, "QV_FILE_PERMANENT_DOES_NOT_EXIST"},
        {"D:\\missing.txt", false, 1, "QV_FILE_PERMANENT_DOES_NOT_EXIST"},
        {"relative.txt", false, 1, "QV_FILE_PERMANENT_DOES_NOT_EXIST"},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so the check cannot pass on a value that
        // was never written.
        bool exists = !c.exists;
        std::string name;
        EXPECT_EQ(Diagnose(c.path, &exists, &name), c.code) << c.path;
        EXPECT_EQ(exists, c.exists) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
    QvFile::CloseFileHandle(writer);

    // The USB drive is pulled out: its files are temporarily missing.
    sandbox_.RemoveDrive('D');
    // The row for D:\missing.txt has already asked about D:, so the remembered answer must go
    // before the removal can be seen.
    QvFile::VolumeIsAttached_Cached(nullptr);
    bool exists = true;
    std::string name;
    EXPECT_EQ(Diagnose("D:\\on-usb.txt", &exists, &name), 5);
    EXPECT_FALSE(exists);
    EXPECT_EQ(name, "QV_FILE_TEMPORARY_DRIVE_UNPLUGGED");
}

TEST_F(QvReadabilityTest, DeniedAndFailingReads) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\f.txt", "x"));
    QvFaultyFileSystem faulty;
    bool exists = false;
    std::string name;
    // Failing opens take the first branch of CodeOfReading: error 5 becomes code 2, and 1117,
    // which has no code of its own, becomes 8.
    faulty.FailOpens(1, 5, "f.txt");
    EXPECT_EQ(Diagnose("C:\\f.txt", &exists, &name), 2);
    faulty.FailOpens(1, 1117, "f.txt");
    EXPECT_EQ(Diagnose("C:\\f.txt", &exists, &name), 8);
    // Here the open succeeds and the one-byte read fails, which reaches the second mapping; the
    // same two errors must give the same two codes.
    faulty.FailReads(1, 5);
    EXPECT_EQ(Diagnose("C:\\f.txt", &exists, &name), 2);
    faulty.FailReads(1, 1117);
    EXPECT_EQ(Diagnose("C:\\f.txt", &exists, &name), 8);
    EXPECT_EQ(name, "QV_FILE_TEMPORARY_OTHER");
    // The 7 must turn into 0 although the call returns false: the code is reset before the null
    // codeName is refused.
    int32_t code = 7;
    EXPECT_FALSE(QvFile::DiagnoseFileReadability("C:\\f.txt", &code, nullptr));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(QvFile::DiagnoseFileReadability(nullptr, &code, nullptr));
}

TEST(QvFileErrorNames, EveryCodeHasItsName) {
    // The names are spelled out again in numeric order, so a table entry moved or renamed by
    // mistake fails at its index.
    const char* names[] = {"QV_FILE_NO_ERROR",
                           "QV_FILE_PERMANENT_DOES_NOT_EXIST",
                           "QV_FILE_PERMANENT_BAD_PERMISSIONS",
                           "QV_FILE_TEMPORARY_FILE_BUSY",
                           "QV_FILE_PERMANENT_FILE_NOT_ON_DRIVE",
                           "QV_FILE_TEMPORARY_DRIVE_UNPLUGGED",
                           "QV_FILE_TEMPORARY_NOT_ENOUGH_TMP_SPACE",
                           "QV_FILE_LARGER_THAN_ONE_GBYTE",
                           "QV_FILE_TEMPORARY_OTHER"};
    QvString name;
    for (int code = 0; code <= 8; ++code) {
        QvFile::QvFileErrorToString(code, &name);
        EXPECT_STREQ(name.GetCStr(), names[code]);
    }
    // Takes the values just outside 0 to 8 on both sides, and one further off.
    for (int code : {-1, 9, 12}) {
        QvFile::QvFileErrorToString(code, &name);
        EXPECT_STREQ(name.GetCStr(), "QV_FILE_TEMPORARY_OTHER");
    }
    QvFile::QvFileErrorToString(0, nullptr);
}

TEST(QvFileInfoJson, FactsOfFilesFoldersAndMissingPathsAsValidJson) {
    QvSandbox sandbox;
    ASSERT_TRUE(sandbox.WriteFile("C:\\d\\abc.txt", "abc"));
    QvString json;

    QvString missing("C:\\d\\missing \"quoted\".txt");
    QvFile::GetFileInfoAsJson(&missing, &json);
    // Compared as raw text to pin the escaping: each backslash is doubled and each quote gets one.
    // Parsing then has to return the original path.
    EXPECT_STREQ(json.GetCStr(),
                 "{\"name\":\"C:\\\\d\\\\missing \\\"quoted\\\".txt\",\"itemExists\":false}");
    nlohmann::json parsed = nlohmann::json::parse(json.GetCStr());
    EXPECT_EQ(parsed["name"], "C:\\d\\missing \"quoted\".txt");

    QvString file("C:\\d\\abc.txt");
    QvFile::GetFileInfoAsJson(&file, &json);
    parsed = nlohmann::json::parse(json.GetCStr());
    std::vector<std::string> keys;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        keys.push_back(it.key());
    }
    // No path or name of this file holds a space, so one found here could only come from the
    // separators between members.
    EXPECT_EQ(std::string(json.GetCStr()).find(' '), std::string::npos);
    EXPECT_EQ(parsed["fileSizeInBytes"], 3);
    EXPECT_EQ(parsed["isDirectory"], false);
    EXPECT_EQ(parsed["numberOfLinks"], 1);
    EXPECT_EQ(parsed["fileOrDirName"], "C:\\d\\abc.txt");
    EXPECT_EQ(parsed["fullyResolvedPath"], "C:\\d\\abc.txt");
    EXPECT_EQ(parsed["sha1Hash"], "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Name and itemExists, four numbers, five flags, the link count, two paths and the hash: 2 + 4
    // + 5 + 1 + 2 + 1 = 15.
    EXPECT_EQ(keys.size(), 15u);

    // The trailing backslash is deliberate: fileOrDirName must come back without it.
    QvString folder("C:\\d\\");
    QvFile::GetFileInfoAsJson(&folder, &json);
    parsed = nlohmann::json::parse(json.GetCStr());
    EXPECT_EQ(parsed["isDirectory"], true);
    EXPECT_FALSE(parsed.contains("sha1Hash"));
    EXPECT_EQ(parsed["fileOrDirName"], "C:\\d");
}

}  // namespace
