// Install, data, temporary, Windows and profile folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/qvfile.h"
#include "qvfaultyfilesystem.h"
#include "qvregistryfile.h"
#include "qvsandbox.h"
#include "text/qvstring.h"

namespace fs = std::filesystem;

namespace {

class QvFoldersTest : public ::testing::Test {
protected:
    // The caches outlive a test while each test has its own sandbox, so they are emptied before
    // and after. Otherwise a folder found in one sandbox would answer for the next.
    void SetUp() override { QvFile::ForgetCachedFolders(); }
    void TearDown() override { QvFile::ForgetCachedFolders(); }
    void SetInstallDirValue(const char* key, const char* text) {
        QvRegistryValue value;
        value.type = QvRegistryType::kString;
        value.text = text;
        ASSERT_TRUE(QvRegistryFile::WriteValue("HKEY_LOCAL_MACHINE", key, "installdir", value));
    }
    std::string Answer(void (*get)(QvString*)) {
        // Starting from "stale" makes a getter that leaves its output untouched, or appends to it,
        // fail the comparison.
        QvString out("stale");
        get(&out);
        return out.GetCStr();
    }

    QvSandbox sandbox_;
};

TEST_F(QvFoldersTest, WithoutRegistryAndInstallFileTheShellFoldersAreUsed) {
    EXPECT_EQ(Answer(QvFile::GetInstallDir), "C:\\Program Files\\Quorvane\\");
    // Asking for the install folder creates it, while asking for the data folder does not; the two
    // checks on the host file system pin down that difference.
    EXPECT_TRUE(fs::is_directory(sandbox_.HostPath("C:\\Program Files\\Quorvane")));
    EXPECT_EQ(Answer(QvFile::GetQvDataDir), "C:\\ProgramData\\Quorvane\\qvdata\\");
    EXPECT_FALSE(fs::exists(sandbox_.HostPath("C:\\ProgramData\\Quorvane\\qvdata")));
    QvString common;
    EXPECT_EQ(QvFile::GetCommonAppDataDir(&common), 0);
    EXPECT_STREQ(common.GetCStr(), "C:\\ProgramData");
}

TEST_F(QvFoldersTest, RegistryValueAndDatadirAttributeWin) {
    SetInstallDirValue("Software\\Quorvane", "C:\\Apps\\Qv\\");
    // The attribute ends with a backslash, and so does the registry value above. Both answers must
    // still end with a single one.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Apps\\Qv\\qvinstall.xml",
                                   "<contents datadir=\"D:\\qvdata\\\" hguid=\"x\" />\n"));
    EXPECT_EQ(Answer(QvFile::GetInstallDir), "C:\\Apps\\Qv\\");
    EXPECT_EQ(Answer(QvFile::GetQvDataDir), "D:\\qvdata\\");
    // Cached for the process: a changed value is not seen.
    SetInstallDirValue("Software\\Quorvane", "C:\\Other");
    EXPECT_EQ(Answer(QvFile::GetInstallDir), "C:\\Apps\\Qv\\");
}

// An install file that could not be read may name another data folder: the
// default serves that call, and the next call reads the file again.
TEST_F(QvFoldersTest, ADataFolderTakenOverAnUnreadableInstallFileIsNotKept) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                   "<contents datadir=\"D:\\qvdata\\\" />\n"));
    {
        // The faulty file system lives just for this block. The file exists but cannot be opened,
        // which must count as unreadable and not as missing, since the default for a missing file
        // would be kept.
        QvFaultyFileSystem faulty;
        faulty.FailOpens(1, 5, "qvinstall.xml");
        EXPECT_EQ(Answer(QvFile::GetQvDataDir), "C:\\ProgramData\\Quorvane\\qvdata\\");
    }
    EXPECT_EQ(Answer(QvFile::GetQvDataDir), "D:\\qvdata\\");
}

TEST_F(QvFoldersTest, AShortRegistryValueCountsAsMissingAndTheWowValueIsAsked) {
    // "C:" has two characters, one below the minimum of three, so it is skipped although it is
    // present. A 32-bit build does not look at the second key and falls through to the shell's
    // folder.
    SetInstallDirValue("Software\\Quorvane", "C:");
    SetInstallDirValue("Software\\Wow6432Node\\Quorvane", "C:\\Wow\\Qv");
    EXPECT_EQ(Answer(QvFile::GetInstallDir),
              sizeof(void*) == 8 ? "C:\\Wow\\Qv\\" : "C:\\Program Files\\Quorvane\\");
}

TEST_F(QvFoldersTest, TempWindowsAndUsersFolders) {
    std::string temp = Answer(QvFile::GetTempDir);
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '\\');
    EXPECT_TRUE(fs::is_directory(sandbox_.HostPath(temp)));
    EXPECT_EQ(Answer(QvFile::GetWindowsDir), "C:\\Windows\\");
    EXPECT_EQ(Answer(QvFile::GetUsersRootDir), "C:\\Users\\");

    struct Case {
        const char* path;
        bool onSystemDrive;
    };
    // The table covers both letter cases, a bare drive, another drive, a network path, and texts
    // too short to hold a drive. "c" shares the letter but lacks the colon.
    for (const Case& c : {Case{"c:\\data", true}, Case{"C:", true}, Case{"c:", true},
                          Case{"C:\\", true}, Case{"D:\\data", false},
                          Case{"\\\\server\\share", false}, Case{"c", false}, Case{"", false}}) {
        EXPECT_EQ(QvFile::IsPathOnWindowsSystemDrive(c.path), c.onSystemDrive) << c.path;
    }
    EXPECT_FALSE(QvFile::IsPathOnWindowsSystemDrive(nullptr));
}

TEST_F(QvFoldersTest, UniqueTempFileNames) {
    std::string folder = Answer(QvFile::GetTempDir);
    QvString first;
    QvString second;
    QvFile::ComposeUniqueTempFileName(&first, nullptr, nullptr);
    QvFile::ComposeUniqueTempFileName(&second, nullptr, nullptr);
    std::string a = first.GetCStr();
    std::string b = second.GetCStr();
    ASSERT_EQ(a.compare(0, folder.size(), folder), 0);
    std::string name = a.substr(folder.size());
    // 3 for the prefix, 14 for the stamp, 1 + 7 for the counter, 1 + 4 for the random number, 1 +
    // 7 for the process number and 4 for the ending make 42.
    ASSERT_EQ(name.size(), 42u) << name;
    EXPECT_EQ(name.substr(0, 3), "qvf");
    EXPECT_EQ(name.substr(3, 14), "20240229123456");  // the sandbox clock
    EXPECT_EQ(name.substr(name.size() - 4), ".qvf");
    EXPECT_NE(a, b);
    // The counter starts at 18, behind the prefix, the stamp and one underscore. It is compared by
    // itself because the random part could make the whole names differ even if the counter stood
    // still.
    EXPECT_NE(a.substr(folder.size() + 18, 7), b.substr(folder.size() + 18, 7));  // counter

    QvString custom;
    QvFile::ComposeUniqueTempFileName(&custom, "abcdef", ".zipxyz");
    std::string customName = std::string(custom.GetCStr()).substr(folder.size());
    EXPECT_EQ(customName.substr(0, 3), "abc");
    EXPECT_EQ(customName.substr(customName.size() - 4), ".zip");
    // Empty texts are not the same as null: they add nothing, so the name loses the three
    // characters of the prefix and the four of the ending, 42 - 7 = 35.
    QvFile::ComposeUniqueTempFileName(&custom, "", "");
    EXPECT_EQ(std::string(custom.GetCStr()).size(), folder.size() + 35);
}

TEST_F(QvFoldersTest, TheRestoreDownloadersTempNamesCarryAShortStampAndEndInXml) {
    std::string folder = Answer(QvFile::GetTempDir);
    QvFile::UseRestoreDownloaderTempFileNames(true);
    QvString path;
    // The ".qvf" passed here must be ignored, since this setting fixes the ending to ".xml".
    QvFile::ComposeUniqueTempFileName(&path, "ab", ".qvf");
    std::string name = std::string(path.GetCStr()).substr(folder.size());
    EXPECT_EQ(name.substr(0, 12), "ab0229123456") << name;  // "MMDDhhmmss" right behind
    EXPECT_EQ(name.substr(name.size() - 4), ".xml");
    QvFile::ComposeUniqueTempFileName(&path, nullptr, nullptr);
    name = std::string(path.GetCStr()).substr(folder.size());
    // The stamp drops its four year digits, so the usual 42 characters become 38.
    EXPECT_EQ(name.size(), 38u) << name;
    EXPECT_EQ(name.substr(0, 13), "qvf0229123456");
    // The setting is process-wide and is not reset by the fixture, so a later test in the same run
    // would otherwise get the short names.
    QvFile::UseRestoreDownloaderTempFileNames(false);
}

TEST_F(QvFoldersTest, PrivateTempFolderIsTheUsersAloneAndNeverALink) {
    QvString folder;
    ASSERT_TRUE(QvFile::GetPrivateTempDir(&folder));
    const std::string path = folder.GetCStr();
    EXPECT_EQ(path.rfind(Answer(QvFile::GetTempDir) + "qvprivate_", 0), 0u) << path;
    EXPECT_EQ(path.back(), '\\');
    // The separator is cut off so that the host path names the folder entry itself, which is later
    // removed and replaced by a link of the same name.
    const std::string host = sandbox_.HostPath(path.substr(0, path.size() - 1));
    EXPECT_EQ(fs::status(host).permissions() & fs::perms::all, fs::perms::owner_all);
    // Widened rights are taken back; a link in its place is refused.
    fs::permissions(host, fs::perms::all);
    ASSERT_TRUE(QvFile::GetPrivateTempDir(&folder));
    EXPECT_EQ(fs::status(host).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::remove(host);
    // The link gets a real folder as its target, so the refusal comes from its being a link and
    // not from a dangling target.
    fs::create_directory(host + ".elsewhere");
    fs::create_directory_symlink(host + ".elsewhere", host);
    EXPECT_FALSE(QvFile::GetPrivateTempDir(&folder));
    // The output still held the path of the successful call, so an empty text proves that the
    // failure cleared it.
    EXPECT_STREQ(folder.GetCStr(), "");
}

TEST_F(QvFoldersTest, DataDriveRootIsTheDataFoldersDriveElseC) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                   "<contents datadir=\"D:\\qvdata\\\" />\n"));
    EXPECT_EQ(Answer(QvFile::GetQvDataDriveRoot), "D:\\");
    // Replaces the file with one that names a network share. The first answer afterwards is still
    // the old drive, and after the caches are emptied the share falls back to "C:\".
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Program Files\\Quorvane\\qvinstall.xml",
                                   "<contents datadir=\"\\\\server\\share\\qvdata\" />\n"));
    EXPECT_EQ(Answer(QvFile::GetQvDataDriveRoot), "D:\\");  // kept for the process
    QvFile::ForgetCachedFolders();
    EXPECT_EQ(Answer(QvFile::GetQvDataDriveRoot), "C:\\");
}

}  // namespace
