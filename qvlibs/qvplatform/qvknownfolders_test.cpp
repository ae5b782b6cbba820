/*
 * Tests the known-folder table at two levels. The parser is fed JSON text directly over the
 * defaults, with no files involved. The other tests use a sandbox as host root, write a table file
 * into it and reload, because the table is cached, then look at the resulting paths or errors.
 * Their common concern is that a refused table must not send folders to the machine's own
 * directories.
 */
#include "qvknownfolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qvhost.h"
#include "qvpaths.h"
#include "qvsandbox.h"

namespace {

// Temp gives only a host folder and keeps its Windows path, Users moves to another drive and gives
// up its host folder, and ProgramFiles is not mentioned at all. The trailing and forward slashes
// in the input check the clean-up as well.
TEST(QvKnownFoldersTest, OverridesReplaceOnlyTheFieldsGiven) {
    qvhost::QvKnownFolderTable table = qvhost::DefaultKnownFolderTable();
    std::string error;
    ASSERT_TRUE(qvhost::ParseKnownFolderTable(
        R"({"Temp": {"host": "/srv/tmp/"}, "Users": {"windows": "D:/Profiles/", "host": ""}})",
        &table, &error))
        << error;
    auto find = [&](const std::string& id) {
        for (const qvhost::QvKnownFolderEntry& e : table) {
            if (e.id == id) {
                return e;
            }
        }
        // An unknown id gives an empty entry, so the comparison below fails with a readable value.
        return qvhost::QvKnownFolderEntry{};
    };
    EXPECT_EQ(find("Temp").windowsPath, "C:\\Windows\\Temp");
    EXPECT_EQ(find("Temp").hostPath, "/srv/tmp");
    EXPECT_EQ(find("Users").windowsPath, "D:\\Profiles");
    EXPECT_EQ(find("Users").hostPath, "");
    EXPECT_EQ(find("ProgramFiles").hostPath, "/opt");
}

TEST(QvKnownFoldersTest, RefusesBadEntriesAndKeepsTheTable) {
    // Each text breaks one rule: the top level must be an object, Desktop is composed and has no
    // entry, an entry must be an object, paths must be drive paths or absolute host folders,
    // Profile needs a Windows path, and members must be strings, null included.
    const char* cases[] = {
        "[1]",
        R"({"Desktop": {"host": "/x"}})",
        R"({"Temp": "/tmp"})",
        R"({"Temp": {"windows": "Temp"}})",
        R"({"Temp": {"windows": "\\\\server\\tmp"}})",
        R"({"Temp": {"host": "tmp"}})",
        R"({"Profile": {"host": "/home/x"}})",
        R"({"Temp": {"host": 5}})",
        R"({"Temp": {"windows": null}})",
    };
    for (const char* text : cases) {
        qvhost::QvKnownFolderTable table = qvhost::DefaultKnownFolderTable();
        std::string error;
        EXPECT_FALSE(qvhost::ParseKnownFolderTable(text, &table, &error)) << text;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(table.size(), qvhost::DefaultKnownFolderTable().size());
        // Index 3 is Temp in the default order; moving the defaults around means changing this
        // line.
        EXPECT_EQ(table[3].hostPath, "/tmp");
    }
}

TEST(QvKnownFoldersTest, SandboxFoldersLieInsideTheSandbox) {
    QvSandbox sandbox;
    const std::string user = qvhost::GetCurrentUserName();
    struct Case {
        qvhost::QvKnownFolder folder;
        std::string windows;
    } cases[] = {
        {qvhost::QvKnownFolder::ProgramData, "C:\\ProgramData"},
        {qvhost::QvKnownFolder::ProgramFiles, "C:\\Program Files"},
        {qvhost::QvKnownFolder::Users, "C:\\Users"},
        {qvhost::QvKnownFolder::Temp, "C:\\Windows\\Temp"},
        {qvhost::QvKnownFolder::Windows, "C:\\Windows"},
        {qvhost::QvKnownFolder::Profile, "C:\\Users\\" + user},
        {qvhost::QvKnownFolder::AppData, "C:\\Users\\" + user + "\\AppData\\Roaming"},
        {qvhost::QvKnownFolder::LocalAppData, "C:\\Users\\" + user + "\\AppData\\Local"},
        {qvhost::QvKnownFolder::Documents, "C:\\Users\\" + user + "\\Documents"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qvhost::GetKnownFolderPath(c.folder), c.windows);
        std::string host = sandbox.HostPath(c.windows);
        // rfind with start 0 can match only at the beginning, which makes this a prefix test. The
        // added slash keeps a sibling folder whose name merely starts like the root from passing.
        EXPECT_EQ(host.rfind(sandbox.Root() + "/", 0), 0u) << host;
        EXPECT_TRUE(std::filesystem::is_directory(host)) << host;
    }
}

// A table that is refused takes no host folders of the machine either: the
// sandbox's folders stay in the sandbox.
TEST(QvKnownFoldersTest, RefusedTableKeepsTheFoldersOnTheirDrives) {
    for (const char* text : {"not json", R"({"Temp": {"host": 5}})", R"({"Temp": [1]})"}) {
        SCOPED_TRACE(text);
        QvSandbox sandbox;
        // The temporary stream is flushed and closed at the end of this statement, so the reload
        // sees the whole text.
        std::ofstream(sandbox.Root() + "/" + qvhost::kKnownFolderTableFileName) << text;
        qvhost::ReloadKnownFolderTable();
        // The reason starts with the file's path, so the file name has to appear in it.
        EXPECT_NE(qvhost::KnownFolderTableError().find(qvhost::kKnownFolderTableFileName),
                  std::string::npos);
        for (qvhost::QvKnownFolder folder :
             {qvhost::QvKnownFolder::ProgramData, qvhost::QvKnownFolder::ProgramFiles,
              qvhost::QvKnownFolder::Temp, qvhost::QvKnownFolder::Users}) {
            std::string host = sandbox.HostPath(qvhost::GetKnownFolderPath(folder));
            EXPECT_EQ(host.rfind(sandbox.Root() + "/", 0), 0u) << host;
        }
    }
}

// A table that is there but cannot be read (a link that loops stands for
// a disk that refuses it) is refused too, never taken for no table: the
// defaults would put the folders in the machine's own.
TEST(QvKnownFoldersTest, ATableThatCannotBeReadIsRefusedNotTakenForNone) {
    QvSandbox sandbox;
    const std::string path = sandbox.Root() + "/" + qvhost::kKnownFolderTableFileName;
    // A link cannot be created over an existing name, so a table file that may be there goes
    // first.
    std::filesystem::remove(path);
    // Following a link to itself fails with ELOOP, not ENOENT, so the loader cannot take the file
    // for absent.
    std::filesystem::create_symlink(path, path);
    qvhost::ReloadKnownFolderTable();
    EXPECT_NE(qvhost::KnownFolderTableError().find("cannot be read"), std::string::npos);
    // LocalAppData is composed from Users, so it shows that derived folders follow the refused
    // table too.
    for (qvhost::QvKnownFolder folder :
         {qvhost::QvKnownFolder::ProgramData, qvhost::QvKnownFolder::Users,
          qvhost::QvKnownFolder::LocalAppData}) {
        const std::string host = sandbox.HostPath(qvhost::GetKnownFolderPath(folder));
        EXPECT_EQ(host.rfind(sandbox.Root() + "/", 0), 0u) << host;
    }
}

// The JSON escapes stand for single backslashes, giving D:\Home\ann. AppData must build on that
// folder and leave out both Users and the user name.
TEST(QvKnownFoldersTest, ProfileMayBeGivenByTheTable) {
    QvSandbox sandbox;
    std::ofstream(sandbox.Root() + "/" + qvhost::kKnownFolderTableFileName)
        << R"({"Profile": {"windows": "D:\\Home\\ann"}})";
    qvhost::ReloadKnownFolderTable();
    EXPECT_EQ(qvhost::GetKnownFolderPath(qvhost::QvKnownFolder::AppData),
              "D:\\Home\\ann\\AppData\\Roaming");
}

}  // namespace
