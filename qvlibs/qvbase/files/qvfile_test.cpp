// Paths, file facts, folders and whole-file reading and writing.
#include "files/qvfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files/qvfileinfo.h"
#include "files/qvfilereadofsize.h"
#include "files/qvreadwholefile.h"
#include "qvfaultyfilesystem.h"
#include "qvplatformprocess.h"
#include "qvsandbox.h"
#include "text/qvstring.h"
#include "text/qvutf16string.h"

namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture, and with it a new sandbox_, for each test. The tests drive
// QvFile with suite paths such as C:\a and then check the result by a second route, through
// std::filesystem on the Host path, so that a mistake in QvFile cannot hide itself.
class QvFileTest : public ::testing::Test {
protected:
    // Writes a file at a suite path through the sandbox (not the code under
    // test).
    void Put(const std::string& path, const std::string& content) {
        // An ASSERT in a helper returns from the helper only. A failed set-up is reported here,
        // but the body of the calling test still runs on.
        ASSERT_TRUE(sandbox_.WriteFile(path, content)) << path;
    }
    std::string Get(const std::string& path) { return sandbox_.ReadFile(path); }
    std::string Host(const std::string& path) { return sandbox_.HostPath(path); }
    // symlink_status looks at the link itself, so a dangling link counts as present. Plain
    // fs::exists on the path would follow the link and call it missing.
    bool HostExists(const std::string& path) { return fs::exists(fs::symlink_status(Host(path))); }

    QvSandbox sandbox_;
};

// ---- Facts -----------------------------------------------------------------

TEST_F(QvFileTest, RecordNameIsWholePathWithOneTrailingSeparatorRemoved) {
    fs::create_directories(Host("C:\\data"));
    struct Case {
        const char* path;
        const char* name;
    };
    // Only one trailing separator goes, and a drive root keeps its own, since "C:" without it
    // would name something else. The last row shows that a forward slash is removed too, while the
    // other slashes stay as they were given.
    for (const Case& c : {Case{"C:\\", "C:\\"}, Case{"C:\\data\\", "C:\\data"},
                          Case{"C:\\data", "C:\\data"}, Case{"C:/data/", "C:/data"}}) {
        QvFileInfo info;
        EXPECT_TRUE(QvFile::GetInfoAboutFileOrDir(c.path, &info)) << c.path;
        EXPECT_STREQ(info.name->GetCStr(), c.name) << c.path;
        EXPECT_TRUE(info.isDirectory) << c.path;
        EXPECT_FALSE(info.isSymLinkOrReparsePoint) << c.path;
    }
}

TEST_F(QvFileTest, FactsOfFileFolderAndMissingPath) {
    Put("C:\\a\\five.txt", "12345");
    QvFileInfo info;
    info.fileSizeInBytes = 77;
    EXPECT_FALSE(QvFile::GetInfoAboutFileOrDir("C:\\a\\missing.txt", &info));
    EXPECT_EQ(info.fileSizeInBytes, 0);  // reset before asking
    // The name is filled in even when the look fails, so a false result still leaves a record that
    // says which path was asked about.
    EXPECT_STREQ(info.name->GetCStr(), "C:\\a\\missing.txt");

    ASSERT_TRUE(QvFile::GetInfoAboutFileOrDir("C:\\a\\five.txt", &info));
    EXPECT_EQ(info.fileSizeInBytes, 5);
    EXPECT_FALSE(info.isDirectory);
    EXPECT_EQ(info.numberOfLinks, 1);
    EXPECT_GT(info.tModifiedTimeMillis, 0);
    EXPECT_GT(info.creationTimeMillis, 0);

    // The size helper gives 0 for a folder and for a missing path alike, so its 0 cannot be told
    // from an empty file. QvReadFacts, tested further down, keeps those cases apart.
    EXPECT_EQ(QvFile::GetFileSizeInBytes("C:\\a\\five.txt"), 5);
    EXPECT_EQ(QvFile::GetFileSizeInBytes("C:\\a"), 0);
    EXPECT_EQ(QvFile::GetFileSizeInBytes("C:\\a\\missing.txt"), 0);
    EXPECT_EQ(QvFile::GetModTimeMillis("C:\\a\\missing.txt"), 0);
    EXPECT_TRUE(QvFile::IsDirectory("C:\\a"));
    EXPECT_FALSE(QvFile::IsDirectory("C:\\a\\five.txt"));
    // The cast gives the null pointer a definite type, so the const char* form of FileExists is
    // the one asked.
    EXPECT_FALSE(QvFile::FileExists(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(QvFile::FileExists(""));
}

TEST_F(QvFileTest, LinksAreReparsePointsAndHardLinksCountTheirNames) {
    Put("C:\\t\\file.txt", "x");
    fs::create_directories(Host("C:\\t\\dir"));
    fs::create_directory_symlink(Host("C:\\t\\dir"), Host("C:\\t\\dirlink"));
    fs::create_symlink(Host("C:\\t\\file.txt"), Host("C:\\t\\filelink"));
    fs::create_hard_link(Host("C:\\t\\file.txt"), Host("C:\\t\\hard.txt"));

    QvFileInfo info;
    // The two flags answer different questions: the reparse flag is about the link, while
    // isDirectory tells which kind of link it is. A link to a folder therefore has both set, and a
    // link to a file only the first.
    ASSERT_TRUE(QvFile::GetInfoAboutFileOrDir("C:\\t\\dirlink", &info));
    EXPECT_TRUE(info.isSymLinkOrReparsePoint);
    EXPECT_TRUE(info.isDirectory);
    ASSERT_TRUE(QvFile::GetInfoAboutFileOrDir("C:\\t\\filelink", &info));
    EXPECT_TRUE(info.isSymLinkOrReparsePoint);
    EXPECT_FALSE(info.isDirectory);
    ASSERT_TRUE(QvFile::GetInfoAboutFileOrDir("C:\\t\\hard.txt", &info));
    // file.txt and hard.txt are two names of one file, so the count is 2 whichever of them is
    // asked.
    EXPECT_EQ(info.numberOfLinks, 2);

    struct Case {
        const char* path;
        bool plain;
    };
    // The question is whether a writer may put a plain file at this path, which is why a missing
    // name gives true. Folders and links give false, and so does either name of a file with two
    // names, because writing through one would change the other.
    for (const Case& c : {Case{"C:\\t\\missing", true}, Case{"C:\\t\\dir", false},
                          Case{"C:\\t\\dirlink", false}, Case{"C:\\t\\filelink", false},
                          Case{"C:\\t\\hard.txt", false}, Case{"C:\\t\\file.txt", false}}) {
        EXPECT_EQ(QvFile::IsPlainRegularFile(c.path), c.plain) << c.path;
    }
    // With the second name gone the link count falls back to 1, so the same file.txt that was
    // refused a moment ago is now plain.
    fs::remove(Host("C:\\t\\hard.txt"));
    EXPECT_TRUE(QvFile::IsPlainRegularFile("C:\\t\\file.txt"));
    EXPECT_FALSE(QvFile::IsPlainRegularFile(nullptr));
}

TEST_F(QvFileTest, SetModTimeReachesTheFile) {
    Put("C:\\m.txt", "x");
    // The modification time ends in 123 milliseconds on purpose: an implementation that kept whole
    // seconds would read back 1709210096000 and fail the next check.
    EXPECT_TRUE(QvFile::SetFileCreationAndModTime("C:\\m.txt", 1000, 1709210096123));
    EXPECT_EQ(QvFile::GetModTimeMillis("C:\\m.txt"), 1709210096123);
    EXPECT_FALSE(QvFile::SetFileCreationAndModTime("C:\\missing.txt", 0, 0));
}

TEST_F(QvFileTest, PathsBeyond250BytesGetTheLongPathPrefix) {
    // Three bytes of "C:\" and 247 letters make exactly 250, the longest path that is passed on as
    // it stands. One more byte makes 251, and the prefix appears.
    std::string at250 = "C:\\" + std::string(247, 'a');
    std::string at251 = at250 + "b";
    EXPECT_EQ(QvFile::ToBoundaryForm(at250.c_str()), at250);
    EXPECT_EQ(QvFile::ToBoundaryForm(at251.c_str()), "\\\\?\\" + at251);

    // A real file deep below the threshold and beyond it.
    std::string folder = "C:\\" + std::string(120, 'x') + "\\" + std::string(120, 'y') + "\\" +
                         std::string(120, 'z');
    // The three levels end at 123, 244 and 365 bytes, so making them crosses the 250-byte
    // threshold on the way: the first two are made under their plain form and the last under the
    // prefixed one.
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists(folder.c_str()));
    std::string file = folder + "\\long.txt";
    ASSERT_TRUE(QvFile::WriteFileToDisk(file.c_str(), "long", 4));
    EXPECT_EQ(QvFile::GetFileSizeInBytes(file.c_str()), 4);
    // The sandbox is given the path without the prefix and finds the same bytes, so the prefix
    // changes only how the path is passed on and not which file it means.
    EXPECT_EQ(Get(file), "long");
}

// ---- Path text helpers -----------------------------------------------------

TEST(QvFilePathText, TruncateToParentDir) {
    struct Case {
        const char* path;
        bool cut;
        const char* qvStringAfter;  // backslashes only
        const char* bufferAfter;    // backslashes and slashes
    };
    // A trailing separator is dropped before the last name is cut, so "C:\a\b\" gives "C:\a" and
    // not "C:\a\b". A root such as "C:\" or "\" stays whole, since nothing lies above it. The
    // slash row is the one where the two overloads differ.
    const Case cases[] = {
        {"C:\\a", true, "C:\\", "C:\\"},
        {"C:\\a\\b", true, "C:\\a", "C:\\a"},
        {"C:\\a\\b\\", true, "C:\\a", "C:\\a"},
        {"C:\\", false, "C:\\", "C:\\"},
        {"\\a", true, "\\", "\\"},
        {"\\", false, "\\", "\\"},
        {"name", false, "name", "name"},
        {"name\\", false, "name", "name"},
        {"C:/a/b", false, "C:/a/b", "C:/a"},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        QvString path(c.path);
        // The result says whether a level was cut, not whether the text changed: "name\" becomes
        // "name" and still gives false.
        EXPECT_EQ(QvFile::TruncateToParentDir(&path), c.cut && strchr(c.path, '\\') != nullptr)
            << c.path;
        EXPECT_STREQ(path.GetCStr(), c.qvStringAfter) << c.path;
        char buffer[64];
        strcpy(buffer, c.path);
        // This overload works in place on the caller's characters and can only shorten them, so a
        // buffer that holds the path is large enough.
        QvFile::TruncateToParentDir(buffer);
        EXPECT_STREQ(buffer, c.bufferAfter) << c.path;
    }
}

TEST(QvFilePathText, Extensions) {
    struct Case {
        const char* path;
        bool shortFound;
        const char* shortExtension;
        bool plainFound;
        const char* plainExtension;
    };
    // The short form accepts at most 11 characters after the dot: "abcdefghijk" has 11 and is
    // found, one letter more is refused, while the plain form has no such limit here. A dot in a
    // folder name does not count, nor does a dot with nothing after it, and of several dots the
    // last one decides.
    const Case cases[] = {
        {"C:\\a\\doc.txt", true, ".txt", true, "txt"},
        {"C:\\a\\x.abcdefghijk", true, ".abcdefghijk", true, "abcdefghijk"},
        {"C:\\a\\x.abcdefghijkl", false, "", true, "abcdefghijkl"},
        {"C:\\a.dir\\file", false, "", false, ""},
        {"C:\\a\\name.", false, "", false, ""},
        {"C:\\a\\b.tar.gz", true, ".gz", true, "gz"},
        {"x", false, "", false, ""},
    };
    for (const Case& c : cases) {
        QvString path(c.path);
        // The output starts with leftover text so that the rows without an extension prove that a
        // miss empties it. The second call below gets whatever the first one left, and must
        // overwrite that as well.
        QvString extension("old");
        EXPECT_EQ(QvFile::GetShortFileExtensionWithDot(&path, &extension), c.shortFound) << c.path;
        EXPECT_STREQ(extension.GetCStr(), c.shortExtension) << c.path;
        EXPECT_EQ(QvFile::GetFileExtension(&path, &extension), c.plainFound) << c.path;
        EXPECT_STREQ(extension.GetCStr(), c.plainExtension) << c.path;
    }
}

TEST(QvFilePathText, DriveRootAndSimpleName) {
    QvString root;
    QvString path("d:\\x\\y.txt");
    EXPECT_TRUE(QvFile::GetDriveRootOfPath(&path, &root));
    // The drive letter comes back in the case in which it was written. A UNC path has no drive
    // root.
    EXPECT_STREQ(root.GetCStr(), "d:\\");
    QvString unc("\\\\server\\share");
    EXPECT_FALSE(QvFile::GetDriveRootOfPath(&unc, &root));
    // root still held "d:\" from the call before, so the empty text shows that a failed call
    // clears its output and leaves no stale root for the caller to use.
    EXPECT_STREQ(root.GetCStr(), "");
    EXPECT_STREQ(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(&path), "y.txt");
    QvString mixed("a/b\\c/d.txt");
    // Whichever separator comes last ends the folder part, so a path that mixes both kinds still
    // gives "d.txt". With no separator at all, the whole text is the name.
    EXPECT_STREQ(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(&mixed), "d.txt");
    QvString bare("bare");
    EXPECT_STREQ(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(&bare), "bare");
}

// ---- Folders -----------------------------------------------------------------

TEST_F(QvFileTest, MakeSureDirectoryExistsMakesEveryMissingLevelWithSuiteRights) {
    EXPECT_TRUE(QvFile::MakeSureDirectoryExists("C:\\one\\two\\three"));
    EXPECT_TRUE(fs::is_directory(Host("C:\\one\\two\\three")));
    // The middle level is checked rather than the last, because rights must be set on each folder
    // made along the way. The expected value is 0755: all rights for the owner, reading and
    // entering for the others.
    fs::perms perms = fs::status(Host("C:\\one\\two")).permissions();
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);

    Put("C:\\plain.txt", "x");
    // An existing plain file also gives true and stays a file. A caller that needs a folder
    // therefore cannot take true alone as proof that one is there.
    EXPECT_TRUE(QvFile::MakeSureDirectoryExists("C:\\plain.txt"));
    EXPECT_TRUE(fs::is_regular_file(Host("C:\\plain.txt")));

    // Three bytes and 4988 letters make a path of 4991 bytes with a single overlong name. It has
    // to come back as a plain false, like the null path after it.
    std::string tooLong = "C:\\" + std::string(4988, 'q');
    EXPECT_FALSE(QvFile::MakeSureDirectoryExists(tooLong.c_str()));
    EXPECT_FALSE(QvFile::MakeSureDirectoryExists(nullptr));
    // A file in the way of a lower level.
    EXPECT_FALSE(QvFile::MakeSureDirectoryExists("C:\\plain.txt\\below"));
}

TEST_F(QvFileTest, CurrentFolderRoundTrip) {
    // The current folder belongs to the whole process and not to this fixture. It is remembered
    // here and put back at the end, otherwise the tests that run later would start in this
    // sandbox's folder.
    fs::path before = fs::current_path();
    // Nothing in this test makes C:\work\here beforehand, so SetCurrentDir has to make the missing
    // levels itself. That is also why the later call fails: a plain file stands where a folder
    // level would have to be made.
    ASSERT_TRUE(QvFile::SetCurrentDir("C:\\work\\here\\"));
    QvString now;
    QvFile::GetCurrentDir(&now);
    EXPECT_STREQ(now.GetCStr(), "C:\\work\\here\\");
    Put("C:\\plain.txt", "x");
    EXPECT_FALSE(QvFile::SetCurrentDir("C:\\plain.txt\\x"));
    fs::current_path(before);
}

// ---- Writing -------------------------------------------------------------------

TEST_F(QvFileTest, WriteFileToDiskReplacesContentsAndRefusesWhatIsNotAPlainFile) {
    EXPECT_TRUE(QvFile::WriteFileToDisk("C:\\w.txt", "first contents", 14));
    // The second text is shorter than the first on purpose. If the old contents were not dropped
    // when the file is opened, the file would read "secondcontents".
    EXPECT_TRUE(QvFile::WriteFileToDisk("C:\\w.txt", "second", 6));
    EXPECT_EQ(Get("C:\\w.txt"), "second");
    // A count of zero with a real pointer is a valid write that leaves an empty file behind. A
    // null pointer is refused further down even with a count of zero.
    EXPECT_TRUE(QvFile::WriteFileToDisk("C:\\w.txt", "", 0));
    EXPECT_TRUE(HostExists("C:\\w.txt"));
    EXPECT_EQ(Get("C:\\w.txt"), "");

    fs::create_directories(Host("C:\\folder"));
    EXPECT_FALSE(QvFile::WriteFileToDisk("C:\\folder", "x", 1));
    EXPECT_TRUE(fs::is_directory(Host("C:\\folder")));

    Put("C:\\orig.txt", "original");
    fs::create_hard_link(Host("C:\\orig.txt"), Host("C:\\second-name.txt"));
    // Both names lead to one file, so writing through second-name.txt would silently change
    // orig.txt. The link count of 2 is what makes the writer refuse.
    EXPECT_FALSE(QvFile::WriteFileToDisk("C:\\second-name.txt", "changed", 7));
    EXPECT_EQ(Get("C:\\orig.txt"), "original");

    EXPECT_FALSE(QvFile::WriteFileToDisk("C:\\w.txt", nullptr, 0));
    EXPECT_FALSE(QvFile::WriteFileToDisk("C:\\w.txt", "x", -1));
    EXPECT_FALSE(QvFile::WriteFileToDisk("", "x", 1));
    // Writing makes the file but not the folders above it. Callers have to run
    // MakeSureDirectoryExists first.
    EXPECT_FALSE(QvFile::WriteFileToDisk("C:\\no\\such\\folder\\w.txt", "x", 1));
}

TEST_F(QvFileTest, SafeCreateRefusesANewFileReachedThroughALink) {
    fs::create_directories(Host("C:\\elsewhere"));
    fs::create_directory_symlink(Host("C:\\elsewhere"), Host("C:\\linked"));

    // What counts is that the file would be new and that a folder on its way is a link. The checks
    // on the link's target after each call make sure that a refused write or append does not leave
    // an empty file there either.
    EXPECT_FALSE(QvFile::WriteFileToDisk("C:\\linked\\new.txt", "x", 1));
    EXPECT_FALSE(HostExists("C:\\elsewhere\\new.txt"));
    EXPECT_FALSE(QvFile::AppendBufToFile("C:\\linked\\new.txt", "x", 1));
    EXPECT_FALSE(HostExists("C:\\elsewhere\\new.txt"));

    // An existing file at such a path is written normally.
    Put("C:\\elsewhere\\old.txt", "old");
    // The same linked folder is accepted here because old.txt already exists, so no new file comes
    // into being through the link.
    EXPECT_TRUE(QvFile::WriteFileToDisk("C:\\linked\\old.txt", "new", 3));
    EXPECT_EQ(Get("C:\\elsewhere\\old.txt"), "new");

    // A dangling link as the final name is never followed.
    fs::create_symlink(Host("C:\\elsewhere\\target.txt"), Host("C:\\dangling.txt"));
    EXPECT_FALSE(QvFile::WriteFileToDisk("C:\\dangling.txt", "x", 1));
    EXPECT_FALSE(HostExists("C:\\elsewhere\\target.txt"));
}

TEST_F(QvFileTest, NewFilesGetTheSuiteRights) {
    ASSERT_TRUE(QvFile::WriteFileToDisk("C:\\rights.txt", "x", 1));
    // The expected rights are 0644. Masking with perms::all keeps just the read, write and execute
    // bits, so special bits on the host cannot disturb the comparison.
    EXPECT_EQ(fs::status(Host("C:\\rights.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

TEST_F(QvFileTest, PrivateFoldersAndFilesAreTheOwnersAlone) {
    // Gives the nine permission bits of a suite path. fs::status follows links, so for a link this
    // would be the rights of its target.
    const auto rights = [this](const std::string& path) {
        return fs::status(Host(path)).permissions() & fs::perms::all;
    };
    // Only the last level becomes private. The parent made on the way gets the usual 0755, while
    // the folder itself gets 0700.
    ASSERT_TRUE(QvFile::MakeSurePrivateDirectoryExists("C:\\data\\private"));
    EXPECT_EQ(rights("C:\\data"), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    EXPECT_EQ(rights("C:\\data\\private"), fs::perms::owner_all);

    // A folder made earlier with wider rights is narrowed.
    fs::create_directories(Host("C:\\data\\wide"));
    fs::permissions(Host("C:\\data\\wide"), fs::perms::all);
    // Success means that the folder is private afterwards, not merely that it exists, so 0777 has
    // to come down to 0700. The trailing separator must not keep the change from reaching the
    // folder.
    ASSERT_TRUE(QvFile::MakeSurePrivateDirectoryExists("C:\\data\\wide\\"));
    EXPECT_EQ(rights("C:\\data\\wide"), fs::perms::owner_all);

    // An older file of wider rights is replaced by a private one.
    Put("C:\\data\\private\\key.txt", "old and longer");
    fs::permissions(Host("C:\\data\\private\\key.txt"), fs::perms::all);
    // Both the text and the rights have to be replaced: the 14 old bytes leave no tail behind the
    // 6 new ones, and 0777 becomes 0600. Keeping the old file's rights would leave the secret
    // readable by everyone.
    ASSERT_TRUE(QvFile::WritePrivateFileToDisk("C:\\data\\private\\key.txt", "secret", 6));
    EXPECT_EQ(Get("C:\\data\\private\\key.txt"), "secret");
    EXPECT_EQ(rights("C:\\data\\private\\key.txt"), fs::perms::owner_read | fs::perms::owner_write);

    // Never through a link, never onto a folder.
    fs::create_directories(Host("C:\\elsewhere"));
    fs::create_directory_symlink(Host("C:\\elsewhere"), Host("C:\\data\\linked"));
    EXPECT_FALSE(QvFile::MakeSurePrivateDirectoryExists("C:\\data\\linked"));
    EXPECT_FALSE(QvFile::WritePrivateFileToDisk("C:\\data\\linked\\key.txt", "x", 1));
    EXPECT_FALSE(HostExists("C:\\elsewhere\\key.txt"));
    fs::create_symlink(Host("C:\\elsewhere\\target.txt"), Host("C:\\data\\dangling.txt"));
    EXPECT_FALSE(QvFile::WritePrivateFileToDisk("C:\\data\\dangling.txt", "x", 1));
    EXPECT_FALSE(HostExists("C:\\elsewhere\\target.txt"));
    EXPECT_FALSE(QvFile::WritePrivateFileToDisk("C:\\data\\wide", "x", 1));
    // Here the private form is stricter than MakeSureDirectoryExists, which gives true when a
    // plain file already stands at the path.
    EXPECT_FALSE(QvFile::MakeSurePrivateDirectoryExists("C:\\data\\private\\key.txt"));
}

TEST_F(QvFileTest, SuiteSecurityAttributesAreMadeOnceAndGiveTheSuiteRights) {
    const QvSecurityAttributes* attributes = QvFile::GetSuiteSecurityAttributes();
    ASSERT_NE(attributes, nullptr);
    // The same pointer comes back each time, so callers share one object and must not free it.
    EXPECT_EQ(attributes, QvFile::GetSuiteSecurityAttributes());
    EXPECT_EQ(attributes->rights, QvHostRights::kSuite);
    EXPECT_FALSE(attributes->inheritHandle);

    Put("C:\\locked\\secret.txt", "x");
    // The file starts at 0400 and the folder at 0700, both narrower than the suite rights, so the
    // checks below can pass only if the call really widens them.
    fs::permissions(Host("C:\\locked\\secret.txt"), fs::perms::owner_read);
    fs::permissions(Host("C:\\locked"), fs::perms::owner_all);
    // ApplySecurityDescriptorToFile takes a path that is already in boundary form and in UTF-16.
    // The lambda does that conversion the way a caller must, so that a long path arrives with its
    // prefix.
    auto apply = [](const char* path) {
        QvUtf16String wide;
        wide.SetFromUtf8(QvFile::ToBoundaryForm(path).c_str());
        return QvFile::ApplySecurityDescriptorToFile(&wide);
    };
    // One call serves both kinds but gives them different rights: the file goes to 0644 and the
    // folder to 0755, because a folder needs the execute bits to be entered.
    EXPECT_TRUE(apply("C:\\locked\\secret.txt"));
    EXPECT_TRUE(apply("C:\\locked"));
    EXPECT_EQ(fs::status(Host("C:\\locked\\secret.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_EQ(fs::status(Host("C:\\locked")).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    // A long path in boundary form reaches its file as well.
    const std::string level = std::string(70, 'd') + "\\";
    // The folder part has 10 bytes, the four levels 71 each and the name 5, which makes 299. That
    // is beyond 250, so the boundary form carries the prefix here.
    const std::string deep = "C:\\locked\\" + level + level + level + level + "x.txt";
    Put(deep, "x");
    fs::permissions(Host(deep), fs::perms::owner_read);
    EXPECT_TRUE(apply(deep.c_str()));
    EXPECT_EQ(fs::status(Host(deep)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    // A link is never followed: what it points to keeps its rights.
    Put("C:\\elsewhere\\private.txt", "x");
    fs::permissions(Host("C:\\elsewhere\\private.txt"), fs::perms::owner_read);
    fs::create_symlink(Host("C:\\elsewhere\\private.txt"), Host("C:\\locked\\link.txt"));
    EXPECT_FALSE(apply("C:\\locked\\link.txt"));
    EXPECT_EQ(fs::status(Host("C:\\elsewhere\\private.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read);
    EXPECT_FALSE(apply("C:\\locked\\missing.txt"));
    EXPECT_FALSE(QvFile::ApplySecurityDescriptorToFile(nullptr));
}

TEST_F(QvFileTest, AppendCreatesMissingFilesButNotForNothing) {
    QvString empty;
    // Nothing to append is a success that does not touch the disk, so the log must not appear as
    // an empty file.
    EXPECT_TRUE(QvFile::AppendQvStringToFile("C:\\a.log", &empty));
    EXPECT_FALSE(HostExists("C:\\a.log"));
    EXPECT_TRUE(QvFile::AppendBufToFile("C:\\a.log", "one\n", 4));
    QvString two("two\n");
    EXPECT_TRUE(QvFile::AppendQvStringToFile("C:\\a.log", &two));
    EXPECT_EQ(Get("C:\\a.log"), "one\ntwo\n");
    // A negative count is a failure in this call, whereas AppendBufToFileWithErrName, tested next,
    // gives true for -1 and tells of it only through the error name.
    EXPECT_FALSE(QvFile::AppendBufToFile("C:\\a.log", "x", -2));
    EXPECT_FALSE(QvFile::AppendBufToFile("C:\\a.log", nullptr, 1));
}

TEST_F(QvFileTest, AppendWithErrorNameTellsWhy) {
    fs::create_directories(Host("C:\\dir"));
    struct Case {
        const char* path;
        const char* bytes;
        int32_t count;
        bool result;
        const char* errorName;
    };
    // The texts are compared letter by letter, so rewording one in QvFile breaks this table.
    // Counts of 0 and -1 give true together with an error name: the result tells whether the
    // append failed, and the name alone does not. In the last row, 3 is the Windows code for a
    // path that was not found, since the append makes no missing folders.
    const Case cases[] = {
        {"C:\\e.txt", "abc", 3, true, "no_append_err"},
        {nullptr, "abc", 3, false, "err_filename_null"},
        {"", "abc", 3, false, "err_filename_zero_len"},
        {"C:\\e.txt", nullptr, 3, false, "err_rawBuf_null"},
        {"C:\\e.txt", "abc", 0, true, "err_numBytesToAppend_less_than_or_equal_zero"},
        {"C:\\e.txt", "abc", -1, true, "err_numBytesToAppend_less_than_or_equal_zero"},
        {"C:\\dir", "abc", 3, false, "err_determined_file_not_appropriate_to_modify"},
        {"C:\\missing\\e.txt", "abc", 3, false, "err_CreateFileFailed_lastErr=3"},
    };
    for (const Case& c : cases) {
        QvString errorName;
        EXPECT_EQ(QvFile::AppendBufToFileWithErrName(c.path, c.bytes, c.count, &errorName),
                  c.result)
            << c.errorName;
        EXPECT_STREQ(errorName.GetCStr(), c.errorName);
    }
    // Only the first row may have written. The rows with a null buffer or a count of 0 or -1 name
    // the same file and must have added nothing to it.
    EXPECT_EQ(Get("C:\\e.txt"), "abc");
    // The place for the error name is required, so a null one makes the call fail even though its
    // other arguments are in order.
    EXPECT_FALSE(QvFile::AppendBufToFileWithErrName("C:\\e.txt", "x", 1, nullptr));
}

TEST_F(QvFileTest, ShortWritesAndAFullDiskAreFailures) {
    QvFaultyFileSystem faulty;
    faulty.ShortenWritesTo(3);
    EXPECT_FALSE(QvFile::WriteFileToDisk("C:\\short.txt", "0123456789", 10));
    QvString errorName;
    EXPECT_FALSE(QvFile::AppendBufToFileWithErrName("C:\\short.txt", "0123456789", 10, &errorName));
    // A short write need not set an error, so the number at the end is not fixed and only the
    // beginning is compared. This name is for a write that took fewer bytes than asked, as opposed
    // to one that failed outright, which is checked next.
    EXPECT_TRUE(errorName.StartsWith("err_numBytesWritten_not_eqal_numBytesToAppend_lastErr="));

    QvFaultyFileSystem full;
    full.FillDiskAfter(4);
    EXPECT_FALSE(QvFile::AppendBufToFileWithErrName("C:\\full.txt", "0123456789", 10, &errorName));
    // 112 is the Windows code for a full disk.
    EXPECT_STREQ(errorName.GetCStr(), "err_WriteFileFailed_lastErr=112");
    // Four bytes fitted before the disk was full, and they must not stay behind as the start of a
    // broken record.
    EXPECT_EQ(Get("C:\\full.txt"), "");
}

TEST_F(QvFileTest, AnAppendThatFailsPartWayLeavesTheFileAsItWas) {
    // The rows are three ways for an append to stop in the middle. In each the file must return to
    // its 14 old bytes: with the first fault, leaving the piece in place would give
    // "whole-block-1|012".
    const struct {
        const char* name;
        std::function<void(QvFaultyFileSystem&)> fault;
    } cases[] = {
        {"short write", [](QvFaultyFileSystem& f) { f.ShortenWritesTo(3); }},
        {"disk full", [](QvFaultyFileSystem& f) { f.FillDiskAfter(4); }},
        {"cut append", [](QvFaultyFileSystem& f) { f.CutWritesTo("grow.dat", 5); }},
    };
    for (const auto& c : cases) {
        Put("C:\\grow.dat", "whole-block-1|");
        {
            // The faulty file system lives only in this inner block, so the append after it meets
            // a disk that works again. Both append functions run under the fault, and leftovers of
            // either would show in the check after the block.
            QvFaultyFileSystem faulty;
            c.fault(faulty);
            QvString errorName;
            EXPECT_FALSE(
                QvFile::AppendBufToFileWithErrName("C:\\grow.dat", "0123456789", 10, &errorName))
                << c.name;
            EXPECT_FALSE(QvFile::AppendBufToFile("C:\\grow.dat", "0123456789", 10)) << c.name;
        }
        EXPECT_EQ(Get("C:\\grow.dat"), "whole-block-1|") << c.name;
        // The next append lands right behind the old end.
        EXPECT_TRUE(QvFile::AppendBufToFile("C:\\grow.dat", "0123456789", 10)) << c.name;
        EXPECT_EQ(Get("C:\\grow.dat"), "whole-block-1|0123456789") << c.name;
    }
}

// Another appender's whole append, landing just after this appender saw
// its own write cut short, stays: only bytes provably this write's are cut.
class SecondAppenderAfterTheCheck : public QvFaultyFileSystem {
public:
    // The thread that constructs the object is taken as the first appender, because first_ is set
    // here. The append that is to be cut short must therefore run on this same thread.
    explicit SecondAppenderAfterTheCheck(std::string path) : path_(std::move(path)) {}

    // Set by the second appender's thread when it waits for its turn.
    std::atomic<bool> secondWaits{false};

    // The real facts are fetched before the hook runs. The first appender thus holds the length
    // from before the second append, which is the outdated knowledge the test wants it to act on.
    bool GetFacts(const std::string& path, QvHostFileFacts* facts) override {
        const bool found = QvFaultyFileSystem::GetFacts(path, facts);
        AfterALookOfTheFirstAppender();
        return found;
    }
    // Looks through an open handle are counted together with looks by path, since one append may
    // use both.
    bool GetFactsOf(int handle, QvHostFileFacts* facts) override {
        const bool found = QvFaultyFileSystem::GetFactsOf(handle, facts);
        AfterALookOfTheFirstAppender();
        return found;
    }
    bool LockForAppend(int handle, bool take) override {
        if (take && std::this_thread::get_id() != first_) {
            // The flag is raised before the lock is asked for, because that call may block until
            // the first appender lets go. Raised afterwards, the first appender would wait for the
            // flag while the second waited for the lock, and neither would ever go on.
            secondWaits = true;
        }
        return QvFaultyFileSystem::LockForAppend(handle, take);
    }
    // Must run before the object goes away once the second thread has started, since destroying a
    // joinable std::thread ends the program. It also makes secondAppended final, so read that only
    // afterwards.
    void Join() {
        if (second_.joinable()) {
            second_.join();
        }
    }

private:
    // The first appender's looks at the length: once after its cut-short
    // write, the second appender appends whole, and the first goes on once
    // that append is done or waits for its turn.
    void AfterALookOfTheFirstAppender() {
        // The thread is compared first, so looks_ is changed by the first appender alone and needs
        // no lock. Comparing for equality starts the second appender just once. The moment depends
        // on how many looks an append makes: one look more or less in QvFile and
        // kLookAfterTheWrite has to follow.
        if (std::this_thread::get_id() != first_ || ++looks_ != kLookAfterTheWrite) {
            return;
        }
        // The limit is raised before the thread starts. Otherwise the 4-byte limit set by the test
        // would cut the second appender's 7 bytes as well.
        CutWritesTo("journal.dat", 1 << 20);  // the second append fits
        second_ = std::thread([this] {
            secondAppended = QvFile::AppendBufToFile(path_.c_str(), "second|", 7);
            secondDone_ = true;
        });
        // Either flag ends the wait. If the second append gets through, secondDone_ is set. If it
        // is held up by the first appender's lock, secondWaits is set, and the first has to go on
        // before the second can finish.
        while (!secondDone_ && !secondWaits) {
            std::this_thread::yield();
        }
    }

public:
    std::atomic<bool> secondAppended{false};

private:
    // The first look is the check that the name holds a plain file, the
    // second the length before the write.
    static constexpr int kLookAfterTheWrite = 3;
    const std::string path_;
    const std::thread::id first_ = std::this_thread::get_id();
    int looks_ = 0;
    // Set by the second thread and polled by the first, hence atomic.
    std::atomic<bool> secondDone_{false};
    std::thread second_;
};

TEST_F(QvFileTest, AnAppendCutShortNeverCutsAnotherAppendersBytes) {
    Put("C:\\journal.dat", "first-line|");
    {
        SecondAppenderAfterTheCheck racing("C:\\journal.dat");
        // The first append gets 4 of its 10 bytes down, so the file is briefly "first-line|0123",
        // 15 bytes long. Those four must go again, while the other appender's text must stay.
        racing.CutWritesTo("journal.dat", 4);
        EXPECT_FALSE(QvFile::AppendBufToFile("C:\\journal.dat", "0123456789", 10));
        racing.Join();
        EXPECT_TRUE(racing.secondAppended);
    }
    // This is 11 old bytes and the 7 of the second appender. Cutting back to 11 after the second
    // append had landed would have lost "second|", and not cutting at all would have left "0123"
    // in the middle.
    EXPECT_EQ(Get("C:\\journal.dat"), "first-line|second|");
}

// A cut works on the file it opened: another file moved over the name
// meanwhile neither lends it its length nor is touched.
TEST_F(QvFileTest, ACutWorksOnTheFileItOpened) {
    class SwapAfterTheOpen : public QvForwardingFileSystem {
    public:
        explicit SwapAfterTheOpen(std::function<void()> swap)
            : QvForwardingFileSystem(QvFileSystem::Default()), swap_(std::move(swap)) {
            // Installing makes this object the file system that QvFile uses, and the destructor
            // puts the earlier one back. Such objects must therefore be destroyed in the reverse
            // order of their making, which block scope takes care of.
            previous_ = QvFileSystem::Install(this);
        }
        ~SwapAfterTheOpen() override { QvFileSystem::Install(previous_); }
        bool Open(const std::string& path, QvOpenMode mode, QvHostRights rights,
                  int* handle) override {
            // The real open comes first, so the handle already belongs to the old file when the
            // swap puts another one under its name.
            const bool opened = target_->Open(path, mode, rights, handle);
            if (opened && swap_) {
                // The action is moved out and the member set to null before it runs, so it happens
                // once even if it leads to further opens. The explicit null is needed because a
                // moved-from std::function is not guaranteed to be empty.
                std::function<void()> swap = std::move(swap_);
                swap_ = nullptr;
                swap();
            }
            return opened;
        }

    private:
        std::function<void()> swap_;
        QvFileSystem* previous_;
    };
    Put("C:\\cut.dat", "0123456789");
    Put("C:\\longer.dat", std::string(100, 'L'));
    // The opened file, seen through a descriptor of the test's own.
    const int opened = open(Host("C:\\cut.dat").c_str(), O_RDONLY);
    ASSERT_GE(opened, 0);
    {
        SwapAfterTheOpen swapping([&] { fs::rename(Host("C:\\longer.dat"), Host("C:\\cut.dat")); });
        // 50 lies between the two lengths on purpose. The opened file has 10 bytes, so cutting it
        // to 50 would lengthen it and must be refused. A length taken from the name after the swap
        // would be 100, and the cut would look allowed.
        EXPECT_FALSE(QvFile::CutFileTo("C:\\cut.dat", 50));
    }
    struct stat st;
    // The rename took away the name of the original file, but the descriptor still reaches it.
    // This is how its length can be checked: 10 as before, and not 50.
    ASSERT_EQ(fstat(opened, &st), 0);
    EXPECT_EQ(st.st_size, 10);
    close(opened);
    EXPECT_EQ(Get("C:\\cut.dat"), std::string(100, 'L'));
}

TEST_F(QvFileTest, CutFileToKeepsTheFirstBytesAndNeverLengthens) {
    Put("C:\\cut.dat", "0123456789");
    EXPECT_TRUE(QvFile::CutFileTo("C:\\cut.dat", 4));
    EXPECT_EQ(Get("C:\\cut.dat"), "0123");
    EXPECT_TRUE(QvFile::CutFileTo("C:\\cut.dat", 4));  // already that long
    // Nine is more than the four bytes left, and a cut never pads a file, so this fails and
    // changes nothing. Asking for the present length, just above, counts as done.
    EXPECT_FALSE(QvFile::CutFileTo("C:\\cut.dat", 9));
    EXPECT_EQ(Get("C:\\cut.dat"), "0123");
    EXPECT_TRUE(QvFile::CutFileTo("C:\\cut.dat", 0));
    EXPECT_EQ(Get("C:\\cut.dat"), "");
    fs::create_directories(Host("C:\\dir"));
    EXPECT_FALSE(QvFile::CutFileTo("C:\\dir", 0));
    EXPECT_FALSE(QvFile::CutFileTo("C:\\missing.dat", 0));
    EXPECT_FALSE(QvFile::CutFileTo(nullptr, 0));
    EXPECT_FALSE(QvFile::CutFileTo("C:\\cut.dat", -1));
}

TEST_F(QvFileTest, LargeAppendGoesInWholeGibibytePieces) {
    // 2 GiB is 2147483648, one more than a signed 32-bit count can hold, which is why this append
    // takes a 64-bit length.
    const int64_t twoGiB = int64_t{2} << 30;
    // calloc'ed pages are never touched: the writes below are discarded.
    void* buffer = calloc(1, static_cast<size_t>(twoGiB));
    ASSERT_NE(buffer, nullptr);
    QvFaultyFileSystem faulty;
    faulty.DiscardWrites();
    EXPECT_TRUE(QvFile::AppendLargeBufToFile("C:\\big.bin", buffer, twoGiB));
    // Two whole pieces of 1 GiB make two writes, with no empty third one at the end.
    EXPECT_EQ(faulty.WriteCalls(), 2);
    EXPECT_EQ(faulty.BytesWritten(), static_cast<uint64_t>(twoGiB));
    EXPECT_TRUE(QvFile::AppendLargeBufToFile("C:\\big.bin", buffer, twoGiB + 5));
    // The counter runs on from the call before: 2 earlier writes and 3 new ones, namely two of 1
    // GiB and one of the last 5 bytes.
    EXPECT_EQ(faulty.WriteCalls(), 5);
    free(buffer);
    EXPECT_TRUE(QvFile::AppendLargeBufToFile("C:\\big.bin", "x", 0));
    EXPECT_FALSE(QvFile::AppendLargeBufToFile("C:\\big.bin", "x", -1));
}

// ---- Reading -------------------------------------------------------------------

TEST_F(QvFileTest, ReadFileIntoBufGivesTheBytesAndATerminator) {
    // The length is given because the text has a zero byte in it. Without it the std::string would
    // stop after "ab", and the test could not show that the reader carries zero bytes through.
    Put("C:\\r.txt", std::string("ab\0cd", 5));
    int32_t count = -1;
    char* buffer = QvFile::ReadFileIntoBuf("C:\\r.txt", &count);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(std::string(buffer, 5), std::string("ab\0cd", 5));
    // The terminator is extra: it lies behind the 5 bytes and is not counted, so text code can use
    // the buffer directly. The buffer belongs to the caller, who releases it with free.
    EXPECT_EQ(buffer[5], '\0');
    free(buffer);

    Put("C:\\empty.txt", "");
    buffer = QvFile::ReadFileIntoBuf("C:\\empty.txt", &count);
    // An empty file gives a real buffer that holds just the terminator. A null result therefore
    // means that the read failed, and callers need not look at the count to tell the two apart.
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(buffer[0], '\0');
    free(buffer);

    count = 9;
    EXPECT_EQ(QvFile::ReadFileIntoBuf("C:\\missing.txt", &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(QvFile::ReadFileIntoBuf("C:\\r.txt", nullptr), nullptr);

    // With the size the caller's facts gave: no more than that is read (a
    // file grown since shows as a changed file to the caller), fewer when it
    // shrank, nothing when it is gone.
    struct OfSizeCase {
        int64_t size;
        int32_t expectedCount;
    };
    // The file has 5 bytes. Asking for 3 gives the first 3, and asking for 9 gives the 5 that
    // exist.
    for (const OfSizeCase& c : {OfSizeCase{5, 5}, OfSizeCase{3, 3}, OfSizeCase{9, 5}}) {
        buffer = QvReadFileIntoBufOfSize("C:\\r.txt", c.size, &count);
        ASSERT_NE(buffer, nullptr) << c.size;
        EXPECT_EQ(count, c.expectedCount) << c.size;
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)),
                  std::string("ab\0cd", 5).substr(0, static_cast<size_t>(c.expectedCount)));
        // The terminator stands behind the bytes really read, not at the size asked for: with a
        // size of 9 it is at index 5.
        EXPECT_EQ(buffer[count], '\0');
        free(buffer);
    }
    count = 9;
    EXPECT_EQ(QvReadFileIntoBufOfSize("C:\\missing.txt", 5, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(QvReadFileIntoBufOfSize("C:\\r.txt", -1, &count), nullptr);

    QvString text("stale");
    EXPECT_TRUE(QvFile::ReadFileIntoQvString("C:\\r.txt", &text));
    EXPECT_EQ(text.GetLength(), 5);
    // text held the 5 bytes of the earlier read, so the length of 0 shows that a failed read
    // empties its output. A caller that ignores the result does not go on with the contents of
    // another file.
    EXPECT_FALSE(QvFile::ReadFileIntoQvString("C:\\missing.txt", &text));
    EXPECT_EQ(text.GetLength(), 0);
}

// A file the disk would not describe is not an empty file: the reader says
// it could not read it, whatever a second look might have said.
TEST_F(QvFileTest, AFileWhoseFactsWereRefusedIsNotReadAsEmpty) {
    Put("C:\\history.xml", "<history>31 days</history>");
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\folder"));
    struct Case {
        const char* name;
        // The refusals cover one look each. A reader that asked a second time would get an answer
        // and could take the file for something it is not, so the first refusal has to settle the
        // matter. In the second row, 5 is the Windows code for access denied. The folder row needs
        // no fault.
        const char* path;
        std::function<void(QvFaultyFileSystem*)> fault;
    } cases[] = {
        {"facts refused once", "C:\\history.xml",
         [](QvFaultyFileSystem* f) { f->FailFactsOf("history.xml", 1); }},
        {"facts refused with access denied", "C:\\history.xml",
         [](QvFaultyFileSystem* f) { f->FailFactsOf("history.xml", 1, 5); }},
        {"a folder", "C:\\folder", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvFaultyFileSystem faulty;
        if (c.fault) {
            c.fault(&faulty);
        }
        int32_t count = -1;
        char* buffer = QvFile::ReadFileIntoBuf(c.path, &count);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(count, 0);
        free(buffer);
        // The first read has used up the single refusal, so it is set again for the second reader.
        // Without this the second read would succeed and the check would fail.
        if (c.fault) {
            c.fault(&faulty);
        }
        QvString text("stale");
        EXPECT_FALSE(QvFile::ReadFileIntoQvString(c.path, &text));
        EXPECT_EQ(text.GetLength(), 0);
    }
    EXPECT_EQ(Get("C:\\history.xml"), "<history>31 days</history>");
}

// The large, slow and checked readers look at the size once too: a size
// refused is a failed read, never an empty file.
TEST_F(QvFileTest, TheOtherWholeFileReadersFailForAFileWhoseSizeWasRefused) {
    Put("C:\\qvfileids.dat", "0000000000000600\tC:\\a.txt\n");
    const struct {
        const char* name;
        std::function<bool()> readFails;
    } cases[] = {
        {"large",
         [] {
             // The count starts at -1 so that a 0 can come only from the reader, which has to
             // reset it when it fails.
             int64_t count = -1;
             char* bytes = QvFile::ReadLargeFileIntoBuf("C:\\qvfileids.dat", &count);
             free(bytes);
             return bytes == nullptr && count == 0;
         }},
        {"large and slow",
         [] {
             int64_t count = -1;
             char* bytes = QvFile::ReadLargeFileIntoBuf_Slowly("C:\\qvfileids.dat", &count, "test");
             free(bytes);
             return bytes == nullptr && count == 0;
         }},
        {"with errors",
         [] {
             int32_t count = -1;
             int32_t code = 0;
             char* bytes = QvFile::ReadFileIntoBufWithErrors("C:\\qvfileids.dat", &count, &code,
                                                             nullptr, nullptr);
             free(bytes);
             // The code must class the refused look as a temporary trouble, so that the caller
             // does not take the file for missing or empty.
             return bytes == nullptr && count == 0 && code == QV_FILE_TEMPORARY_OTHER;
         }},
    };
    for (const auto& c : cases) {
        // Each reader gets a file system of its own, because one look uses up the single refusal.
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf("qvfileids.dat", 1);
        EXPECT_TRUE(c.readFails()) << c.name;
    }
    EXPECT_EQ(Get("C:\\qvfileids.dat"), "0000000000000600\tC:\\a.txt\n");
}

// The facts and a folder's entries, each looked at once, say whether nothing
// is there or the disk would not tell.
TEST_F(QvFileTest, TheThreeWayLooksTellAMissingPathFromARefusedLook) {
    Put("C:\\data\\a.txt", "abc");
    Put("C:\\data\\sub\\b.txt", "b");
    using Outcome = QvReadOutcome;
    // facts is the outcome expected from both QvReadFacts and QvReadIsFolder, and listing the one
    // from QvListFolder. The two are independent: with the facts refused the folder can still be
    // listed, and the other way round. Listing a plain file counts as missing, since there is no
    // folder of that name.
    struct Case {
        const char* name;
        const char* path;
        std::function<void(QvFaultyFileSystem*)> fault;
        Outcome facts;
        bool isFolder;
        Outcome listing;
        int entries;
    } cases[] = {
        {"a file", "C:\\data\\a.txt", nullptr, Outcome::kRead, false, Outcome::kMissing, 0},
        {"a folder", "C:\\data", nullptr, Outcome::kRead, true, Outcome::kRead, 2},
        {"a folder with a trailing separator", "C:\\data\\", nullptr, Outcome::kRead, true,
         Outcome::kRead, 2},
        {"nothing", "C:\\data\\none", nullptr, Outcome::kMissing, false, Outcome::kMissing, 0},
        {"no parent", "C:\\none\\none", nullptr, Outcome::kMissing, false, Outcome::kMissing, 0},
        {"facts refused", "C:\\data", [](QvFaultyFileSystem* f) { f->FailFactsOf("data", 1); },
         Outcome::kUnreadable, false, Outcome::kRead, 2},
        {"listing refused", "C:\\data", [](QvFaultyFileSystem* f) { f->FailListings("data"); },
         Outcome::kRead, true, Outcome::kUnreadable, 0},
        {"listing of a full disk's folder", "C:\\data",
         [](QvFaultyFileSystem* f) { f->FailListings("data", 23); }, Outcome::kRead, true,
         Outcome::kUnreadable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvFaultyFileSystem faulty;
        if (c.fault) {
            c.fault(&faulty);
        }
        QvFileInfo info;
        EXPECT_EQ(QvReadFacts(c.path, &info), c.facts);
        // The flag may be true only after a successful look. A refused look at a real folder
        // leaves it false, so callers must check the outcome before they trust a false.
        EXPECT_EQ(info.isDirectory, c.facts == Outcome::kRead && c.isFolder);
        if (c.fault) {
            c.fault(&faulty);
        }
        // Starts as true so that a false afterwards proves that the function wrote it.
        bool isFolder = true;
        EXPECT_EQ(QvReadIsFolder(c.path, &isFolder), c.facts);
        EXPECT_EQ(isFolder, c.facts == Outcome::kRead && c.isFolder);
        QvFileInfoList list;
        // The list must be replaced and not added to: C:\data gives 2 entries, a.txt and sub,
        // where a stale one would make it 3. An outcome other than kRead must leave it empty. What
        // lies inside sub is not counted.
        list.AddNew();  // stale
        EXPECT_EQ(QvListFolder(c.path, &list), c.listing);
        EXPECT_EQ(list.count, c.entries);
    }
    QvFileInfo info;
    // A null or empty path is reported as unreadable rather than missing, so a caller that creates
    // missing files is not invited to go ahead.
    EXPECT_EQ(QvReadFacts(nullptr, &info), Outcome::kUnreadable);
    EXPECT_EQ(QvReadFacts("", &info), Outcome::kUnreadable);
}

// A caller that rewrites a file from what it read must tell a file that is
// not there from one it could not read: both give ReadFileIntoQvString false.
TEST_F(QvFileTest, AWholeFileReadTellsAMissingFileFromAnUnreadableOne) {
    const std::string big(5000000, 'b');  // read in several pieces
    Put("C:\\w.txt", std::string("ab\0cd", 5));
    Put("C:\\big.txt", big);
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\folder"));
    using Outcome = QvReadOutcome;
    // Only "nothing is there" gives kMissing, whether the file or its folder is absent. Everything
    // else that stops the read gives kUnreadable: a folder, a refused open (5), a file held by a
    // writer (32), or a read that breaks off. The last row fails after 1048576 of 5000000 bytes,
    // and the output has to be empty, not a partial text.
    struct Case {
        const char* name;
        const char* path;
        std::function<void(QvFaultyFileSystem*)> fault;
        Outcome outcome;
        std::string contents;
    } cases[] = {
        {"a whole file", "C:\\w.txt", nullptr, Outcome::kRead, std::string("ab\0cd", 5)},
        {"a file of several pieces", "C:\\big.txt", nullptr, Outcome::kRead, big},
        {"no file", "C:\\missing.txt", nullptr, Outcome::kMissing, ""},
        {"no folder", "C:\\nowhere\\w.txt", nullptr, Outcome::kMissing, ""},
        {"a folder", "C:\\folder", nullptr, Outcome::kUnreadable, ""},
        {"an open refused", "C:\\w.txt", [](QvFaultyFileSystem* f) { f->FailOpens(1, 5, "w.txt"); },
         Outcome::kUnreadable, ""},
        {"a file held by a writer", "C:\\w.txt",
         [](QvFaultyFileSystem* f) { f->FailOpens(1, 32, "w.txt"); }, Outcome::kUnreadable, ""},
        {"a read refused part-way", "C:\\big.txt",
         [](QvFaultyFileSystem* f) { f->FailReadsOfAfterBytes("big.txt", 1 << 20); },
         Outcome::kUnreadable, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvFaultyFileSystem faulty;
        if (c.fault) {
            c.fault(&faulty);
        }
        std::string text = "stale";
        EXPECT_EQ(QvReadWholeFile(c.path, &text), c.outcome);
        EXPECT_EQ(text.size(), c.contents.size());
        // Comparing inside EXPECT_TRUE keeps five million characters out of the message if this
        // ever fails.
        EXPECT_TRUE(text == c.contents);
        QvString qvText("stale");
        // The fault set for the std::string overload may be used up by now, so it is set again for
        // the QvString one.
        if (c.fault) {
            c.fault(&faulty);
        }
        EXPECT_EQ(QvReadWholeFile(c.path, &qvText), c.outcome);
        EXPECT_EQ(static_cast<size_t>(qvText.GetLength()), c.contents.size());
    }
}

TEST_F(QvFileTest, ReadingARangeClampsToTheEndAndSaysWhyNot) {
    // The letters run through the alphabet, so a read from a slightly wrong offset gives different
    // text and is noticed. Byte 950 is an "o", since 950 leaves 14 when divided by 26.
    std::string thousand;
    for (int i = 0; i < 1000; ++i) {
        thousand += static_cast<char>('a' + i % 26);
    }
    Put("C:\\k.bin", thousand);
    int32_t got = -1;
    QvString error("stale");
    // 100 bytes from offset 950 would end at 1050, past the 1000 in the file, so the read is cut
    // down to 50 and still counts as a success. The stale error text has to be emptied.
    char* buffer = QvFile::ReadNumBytesAtOffsetIntoBuf("C:\\k.bin", 100, 950, &got, &error);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(got, 50);
    EXPECT_EQ(std::string(buffer, 50), thousand.substr(950));
    EXPECT_STREQ(error.GetCStr(), "");
    free(buffer);

    struct Case {
        const char* path;
        int32_t count;
        int64_t offset;
        const char* error;
    };
    // An offset equal to the file's length leaves nothing to read, and that is an error here, not
    // a success with zero bytes. Each refusal has its own text, and the count is set to 0 each
    // time.
    const Case cases[] = {
        {"C:\\k.bin", 100, 1000,
         "AfterCalcNoBytesToActuallyRead_totInFile=1000, startOff=1000, numToAttempt=100"},
        {"C:\\k.bin", 0, 0, "BadParamNotEnoughBytesToRead_0"},
        {"C:\\k.bin", 10, -1, "BadParamStartOffset"},
        {nullptr, 10, 0, "BadParamFileName"},
        {"C:\\missing.bin", 10, 0, "FileDoesNotExistOrIsLessThanOneByteLong"},
    };
    for (const Case& c : cases) {
        got = -1;
        EXPECT_EQ(QvFile::ReadNumBytesAtOffsetIntoBuf(c.path, c.count, c.offset, &got, &error),
                  nullptr);
        EXPECT_EQ(got, 0);
        EXPECT_STREQ(error.GetCStr(), c.error);
    }
    EXPECT_EQ(QvFile::ReadNumBytesAtOffsetIntoBuf("C:\\k.bin", 1, 0, nullptr, &error), nullptr);
    EXPECT_STREQ(error.GetCStr(), "BadParamNumBytesRet");
}

TEST_F(QvFileTest, AFileBeingWrittenCannotBeReadAndViceVersa) {
    Put("C:\\busy.txt", "contents");
    QvFileHandle writer = QvFile::OpenFileForWritingSafely("C:\\busy.txt", true);
    ASSERT_NE(writer, kQvInvalidFileHandle);
    int32_t count = 0;
    EXPECT_EQ(QvFile::ReadFileIntoBuf("C:\\busy.txt", &count), nullptr);
    // 32 is the Windows code for a sharing violation. It has to be read right after the failed
    // call, before another file operation can replace it.
    EXPECT_EQ(QvFileSystem::LastError(), 32u);
    // Writers share with writers (several processes append to one log).
    EXPECT_TRUE(QvFile::AppendBufToFile("C:\\busy.txt", "+", 1));
    // The reader below can open the file only once this handle is closed. Its result then includes
    // the "+" that was appended while the handle was still open.
    QvFile::CloseFileHandle(writer);

    char* buffer = QvFile::ReadFileIntoBuf("C:\\busy.txt", &count);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer, count), "contents+");
    free(buffer);
}

// ---- Moving, copying, deleting ---------------------------------------------

TEST_F(QvFileTest, AtomicMoveReplacesTheDestination) {
    Put("C:\\new.tmp", "new");
    Put("C:\\final.xml", "old");
    QvString source("C:\\new.tmp");
    QvString destination("C:\\final.xml");
    EXPECT_TRUE(QvFile::AtomicMove(&source, &destination));
    EXPECT_EQ(Get("C:\\final.xml"), "new");
    EXPECT_FALSE(HostExists("C:\\new.tmp"));
    // The first move took the source away, so repeating it finds nothing to move and fails.
    EXPECT_FALSE(QvFile::AtomicMove(&source, &destination));
    QvString empty;
    EXPECT_FALSE(QvFile::AtomicMove(&empty, &destination));

    // A read-only destination is refused (5), as Windows refuses it; both
    // files stay as they were.
    Put("C:\\newer.tmp", "newer");
    ASSERT_TRUE(QvFileSystem::Current()->SetReadOnly("C:\\final.xml", true));
    QvString newer("C:\\newer.tmp");
    EXPECT_FALSE(QvFile::AtomicMove(&newer, &destination));
    EXPECT_EQ(QvFileSystem::LastError(), 5u);
    EXPECT_EQ(Get("C:\\final.xml"), "new");
    EXPECT_EQ(Get("C:\\newer.tmp"), "newer");
}

// The way the suite's writers replace a file another program reads: write
// ".tmp", then move it over the final name with bounded retries.
TEST_F(QvFileTest, TemporaryFileMovedOverTheFinalNameSurvivesFailedMoves) {
    Put("C:\\state.xml", "old state");
    QvFaultyFileSystem faulty;
    // Moves 1 to 3 fail and the fourth goes through, hence the 4 calls counted at the end, well
    // within the 10 attempts of the loop.
    faulty.FailMoves(1, 3);
    QvString temp("C:\\state.xml.tmp");
    QvString final("C:\\state.xml");
    ASSERT_TRUE(QvFile::WriteFileToDisk(temp.GetCStr(), "new state", 9));
    bool moved = false;
    for (int attempt = 0; attempt < 10 && !moved; ++attempt) {
        moved = QvFile::AtomicMove(&temp, &final);
        // Checked after each attempt, because a failed move must leave the whole old text in
        // place. A reader may find the old state or the new one, but nothing in between.
        EXPECT_EQ(Get("C:\\state.xml"), moved ? "new state" : "old state");
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(faulty.MoveCalls(), 4);
}

TEST_F(QvFileTest, MoveWithRetriesSleepsBetweenAttemptsAndStopsAtTheFirstSuccess) {
    Put("C:\\state.xml.tmp", "new");
    QvFaultyFileSystem faulty;
    faulty.FailMoves(1, 2);
    QvString temp("C:\\state.xml.tmp");
    QvString final("C:\\state.xml");
    // The clock may already have counted other sleeping, so only the difference is compared.
    int64_t slept = sandbox_.Clock().SleptMilliseconds();
    EXPECT_TRUE(QvFile::AtomicMoveWithRetries(&temp, &final, 5, 200));
    EXPECT_EQ(faulty.MoveCalls(), 3);
    // Two failed attempts are each followed by a 200 ms pause, which makes 400. There is no pause
    // after the third attempt, because that one succeeds.
    EXPECT_EQ(sandbox_.Clock().SleptMilliseconds() - slept, 400);
    EXPECT_EQ(Get("C:\\state.xml"), "new");

    Put("C:\\state.xml.tmp", "newer");
    // The failures are counted from this call on, not from the start, so all three attempts
    // allowed below fail and the file keeps the text of the earlier move.
    faulty.FailMoves(1, 3);
    EXPECT_FALSE(QvFile::AtomicMoveWithRetries(&temp, &final, 3, 200));
    EXPECT_EQ(Get("C:\\state.xml"), "new");
}

// ---- Replacing a file through a temporary file ------------------------------

// Another writer of the same file (a second program of the suite, or another
// thread) replaces it the moment before this one moves its new text into
// place.
class OtherWriterBeforeTheMove : public QvForwardingFileSystem {
public:
    OtherWriterBeforeTheMove(std::string finalName, std::function<void()> otherWriter)
        : QvForwardingFileSystem(QvFileSystem::Default()),
          finalName_(std::move(finalName)),
          otherWriter_(std::move(otherWriter)) {
        previous_ = QvFileSystem::Install(this);
    }
    ~OtherWriterBeforeTheMove() override { QvFileSystem::Install(previous_); }
    bool Move(const std::string& from, const std::string& to) override {
        // Only the end of the path is compared, so the form in which the folder part arrives does
        // not matter. The size check has to come first: with a shorter path the unsigned
        // subtraction would wrap round.
        if (otherWriter_ && to.size() >= finalName_.size() &&
            to.compare(to.size() - finalName_.size(), finalName_.size(), finalName_) == 0) {
            // The other writer replaces the same file and so comes through this very Move. Taking
            // the action out and clearing the member first keeps it from starting itself again
            // without end.
            std::function<void()> writer = std::move(otherWriter_);
            otherWriter_ = nullptr;
            writer();
        }
        return QvForwardingFileSystem::Move(from, to);
    }

private:
    std::string finalName_;
    std::function<void()> otherWriter_;
    QvFileSystem* previous_ = nullptr;
};

using ReplaceFunction = QvFile::ReplaceResult (*)(const QvString*, const QvString*, int, int, int,
                                                  void (*)(int), QvFile::ReplaceDetails*);

// A function pointer carries no default arguments, so calls through replace spell out all seven.
// The tests that call ReplaceFileThroughTemporary directly can leave off the last two.
struct ReplaceVariant {
    const char* name;
    ReplaceFunction replace;
};

const ReplaceVariant kReplaceVariants[] = {
    {"shared", &QvFile::ReplaceFileThroughTemporary},
    {"private", &QvFile::ReplacePrivateFileThroughTemporary},
};

class QvFileReplaceTest : public QvFileTest {
protected:
    // The names in the folder of the replaced file.
    std::vector<std::string> FolderNames() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Host("C:\\reports"))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // A clean-up that takes the temporary away at the first try of its
    // move (that try fails, the temporary is gone); later tries go on.
    void TakeTheTemporaryAtItsFirstMove(QvFaultyFileSystem* faulty) {
        // Returning true makes that move fail. The flag lets this happen once, so later moves go
        // to the real file system. The lambda refers to the fixture, which outlives the faulty
        // file system the tests keep as a local.
        faulty->FailMovesWhere(
            [this](const std::string& from, const std::string&) {
                if (temporaryTaken_) {
                    return false;
                }
                temporaryTaken_ = true;
                fs::remove(Host(from));
                return true;
            },
            2);
    }

private:
    bool temporaryTaken_ = false;
};

TEST_F(QvFileReplaceTest, EveryWriterHasATemporaryNameOfItsOwn) {
    const QvString path("C:\\reports\\state.xml");
    QvString first;
    QvString second;
    QvFile::WriterOwnTemporaryName(&path, &first);
    QvFile::WriterOwnTemporaryName(&path, &second);
    // Both names come from one process, so the process id alone cannot keep them apart. Something
    // in the name has to change with every call, or two threads would share one temporary file.
    EXPECT_FALSE(first.Equals(&second)) << first.GetCStr();
    // The name starts with the full path of the file it stands for, so the temporary lies in the
    // same folder. For process 4711 it would begin with "C:\reports\state.xml.4711." and end in
    // ".tmp".
    const std::string prefix =
        "C:\\reports\\state.xml." + std::to_string(QvPlatformCurrentProcessId()) + ".";
    for (const QvString* name : {&first, &second}) {
        const std::string text = name->GetCStr();
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - 4), ".tmp") << text;
    }
}

// Two writers replacing one file at once never meet in one temporary file:
// neither carries off the other's text, both replacements land (the later
// move wins), and nothing is left beside the file.
TEST_F(QvFileReplaceTest, TwoWritersReplacingOneFileAtOnceBothLand) {
    for (const ReplaceVariant& variant : kReplaceVariants) {
        SCOPED_TRACE(variant.name);
        Put("C:\\reports\\state.xml", "old");
        const QvString path("C:\\reports\\state.xml");
        const QvString ours("our new state");
        const QvString theirs("their new state");
        // Both results start as a failure, so the test cannot pass if the other writer was never
        // run.
        QvFile::ReplaceResult theirResult = QvFile::ReplaceResult::kWriteFailed;
        QvFile::ReplaceResult ourResult = QvFile::ReplaceResult::kWriteFailed;
        {
            OtherWriterBeforeTheMove other("state.xml", [&] {
                // Runs inside our own move, when our text already lies in our temporary file. If
                // both writers used one temporary name, theirs would overwrite our text and then
                // carry the file off, and our move would find nothing.
                theirResult = variant.replace(&path, &theirs, 1, 3, 100, nullptr, nullptr);
                EXPECT_EQ(Get("C:\\reports\\state.xml"), "their new state");
            });
            ourResult = variant.replace(&path, &ours, 1, 3, 100, nullptr, nullptr);
        }
        EXPECT_EQ(theirResult, QvFile::ReplaceResult::kReplaced);
        EXPECT_EQ(ourResult, QvFile::ReplaceResult::kReplaced);
        EXPECT_EQ(Get("C:\\reports\\state.xml"), "our new state");
        EXPECT_EQ(FolderNames(), std::vector<std::string>{"state.xml"});
    }
}

// A replacement that fails says so and why, leaves the file as it was and
// takes its temporary file away.
TEST_F(QvFileReplaceTest, AFailedReplacementSaysWhyAndLeavesTheFileAsItWas) {
    struct Case {
        const char* name;
        std::function<void(QvFaultyFileSystem&)> fault;
        QvFile::ReplaceResult result;
        const char* why;
        int movesTold;
    };
    const Case cases[] = {
        {"held through every move", [](QvFaultyFileSystem& f) { f.FailMoves(1, 1000, 32); },
         QvFile::ReplaceResult::kMoveFailed, "error 32 (another program holds the file)", 4},
        {"disk full", [](QvFaultyFileSystem& f) { f.FillDiskAfter(0); },
         QvFile::ReplaceResult::kWriteFailed, "error 112 (the disk is full)", 0},
    };
    // Static because the callback is a plain function pointer: only a lambda without captures
    // converts to one, and such a lambda can still reach a static. As it outlives each round, it
    // is set back to 0 before every replacement.
    static int movesTold = 0;
    for (const ReplaceVariant& variant : kReplaceVariants) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(variant.name) + ", " + c.name);
            Put("C:\\reports\\state.xml", "old");
            const QvString path("C:\\reports\\state.xml");
            const QvString text("new");
            QvFile::ReplaceDetails details;
            movesTold = 0;
            {
                QvFaultyFileSystem faulty;
                c.fault(faulty);
                EXPECT_EQ(variant.replace(
                              &path, &text, 2, 4, 100, [](int) { ++movesTold; }, &details),
                          c.result);
            }
            EXPECT_EQ(details.why, c.why);
            // The details still name the temporary file after it was removed, so a caller can
            // mention it in a message.
            EXPECT_EQ(details.temporary.rfind("C:\\reports\\state.xml.", 0), 0u)
                << details.temporary;
            EXPECT_EQ(movesTold, c.movesTold);
            EXPECT_EQ(Get("C:\\reports\\state.xml"), "old");
            EXPECT_EQ(FolderNames(), std::vector<std::string>{"state.xml"});
        }
    }
}

// A clean-up that takes the temporary file between two tries of the move
// does not lose the replacement: the text is written again.
TEST_F(QvFileReplaceTest, ATemporaryFileTakenBeforeItsMoveIsWrittenAgain) {
    Put("C:\\reports\\state.xml", "old");
    const QvString path("C:\\reports\\state.xml");
    const QvString text("new");
    QvFaultyFileSystem faulty;
    TakeTheTemporaryAtItsFirstMove(&faulty);
    // The first move fails and the temporary is gone, so trying the move again could never help.
    // The replacement has to notice this and write the text anew before its next move.
    EXPECT_EQ(QvFile::ReplaceFileThroughTemporary(&path, &text, 1, 3, 100),
              QvFile::ReplaceResult::kReplaced);
    EXPECT_EQ(Get("C:\\reports\\state.xml"), "new");
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"state.xml"});
}

// The same, with the disk full while the text is written again: the cut
// temporary is never moved into place, the file stays as it was.
TEST_F(QvFileReplaceTest, ATemporaryWrittenAgainOnAFullDiskIsNeverMovedIntoPlace) {
    Put("C:\\reports\\state.xml", "old");
    const QvString path("C:\\reports\\state.xml");
    const QvString text("the new state, forty bytes long, or so.");
    QvFaultyFileSystem faulty;
    // The first writing fits; of the second, five bytes.
    faulty.FillDiskAfter(static_cast<uint64_t>(text.GetLength()) + 5);
    // The two faults work together: the first writing uses 39 of the 44 bytes allowed, the
    // temporary is taken away at its move, and the second writing gets just 5 bytes down.
    TakeTheTemporaryAtItsFirstMove(&faulty);
    // The result must be kWriteFailed. Ignoring the failed second writing would move a 5-byte file
    // over the good one.
    EXPECT_EQ(QvFile::ReplaceFileThroughTemporary(&path, &text, 1, 3, 100),
              QvFile::ReplaceResult::kWriteFailed);
    EXPECT_EQ(Get("C:\\reports\\state.xml"), "old");
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"state.xml"});
}

TEST_F(QvFileTest, CopyFileViaRam) {
    Put("C:\\src.bin", "copy me");
    QvString source("C:\\src.bin");
    QvString destination("C:\\dst.bin");
    EXPECT_TRUE(QvFile::CopyFileViaRam(&source, &destination));
    EXPECT_EQ(Get("C:\\dst.bin"), "copy me");
    QvString missing("C:\\missing.bin");
    EXPECT_FALSE(QvFile::CopyFileViaRam(&missing, &destination));
}

TEST_F(QvFileTest, ForceDeleteIsTrueOnlyWhenTheFileIsGone) {
    Put("C:\\ro.txt", "x");
    // Removes the write bits and keeps the rest. The folder stays writable, so the host itself
    // would allow the deletion, and the refusal expected below comes from the suite's own file
    // system layer.
    fs::permissions(Host("C:\\ro.txt"),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    QvString readOnly("C:\\ro.txt");
    EXPECT_FALSE(QvFile::DeleteFile(&readOnly));  // Windows refuses read-only files
    EXPECT_FALSE(QvFile::WriteFileToDisk("C:\\ro.txt", "y", 1));
    EXPECT_TRUE(QvFile::ForceDeleteFile("C:\\ro.txt"));
    EXPECT_FALSE(HostExists("C:\\ro.txt"));

    // The answer is about the end state, not about the work done: a file that was never there is
    // gone, even if its folder is missing too. A folder of that name is refused and stays.
    EXPECT_TRUE(QvFile::ForceDeleteFile("C:\\never-there.txt"));
    EXPECT_TRUE(QvFile::ForceDeleteFile("C:\\no-folder\\never-there.txt"));
    EXPECT_FALSE(QvFile::ForceDeleteFile(nullptr));

    fs::create_directories(Host("C:\\a-folder"));
    EXPECT_FALSE(QvFile::ForceDeleteFile("C:\\a-folder"));
    EXPECT_TRUE(fs::is_directory(Host("C:\\a-folder")));
}

// Answers the writers' check of the path truthfully and then, before they
// open it, puts something else there: what a program racing the writer does.
class SwapAfterTheCheck : public QvForwardingFileSystem {
public:
    explicit SwapAfterTheCheck(std::function<void()> swap)
        : QvForwardingFileSystem(QvFileSystem::Default()), swap_(std::move(swap)) {
        previous_ = QvFileSystem::Install(this);
    }
    ~SwapAfterTheCheck() override { QvFileSystem::Install(previous_); }
    bool GetFacts(const std::string& path, QvHostFileFacts* facts) override {
        // The facts are taken before the swap, so the writer is told about the harmless old file
        // while something else already stands at the path when it opens it.
        bool found = target_->GetFacts(path, facts);
        if (swap_) {
            std::function<void()> swap = std::move(swap_);
            swap_ = nullptr;
            swap();
        }
        return found;
    }

private:
    std::function<void()> swap_;
    QvFileSystem* previous_;
};

// A link or a second name slipped in after the check is refused by the open
// itself: nothing outside the folder is written.
TEST_F(QvFileTest, WritersNeverFollowWhatWasSwappedInAfterTheirCheck) {
    // Host paths are worked out once here because the swaps run in the middle of a QvFile call and
    // act on the disk directly, without going through the file system being tested.
    const std::string file = Host("C:\\state\\state.xml");
    const std::string victim = Host("C:\\outside\\state.xml");
    struct Case {
        const char* name;
        std::function<void()> swap;
    } cases[] = {
        {"a link in place of the file",
         [&] {
             fs::remove(file);
             fs::create_symlink(victim, file);
         }},
        {"a second name of another file",
         [&] {
             fs::remove(file);
             fs::create_hard_link(victim, file);
         }},
    };
    for (const Case& c : cases) {
        for (bool append : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (append ? ", appending" : ", writing"));
            // The round before left a link or a second name at this path. Writing "mine" without
            // removing it first would go straight into the file outside and spoil the set-up.
            fs::remove_all(Host("C:\\state"));
            Put("C:\\state\\state.xml", "mine");
            Put("C:\\outside\\state.xml", "not yours");
            {
                SwapAfterTheCheck racing(c.swap);
                EXPECT_FALSE(append ? QvFile::AppendBufToFile("C:\\state\\state.xml", "x", 1)
                                    : QvFile::WriteFileToDisk("C:\\state\\state.xml", "x", 1));
            }
            // The false result alone is not enough, because a writer could change the other file
            // and report a failure afterwards.
            EXPECT_EQ(Get("C:\\outside\\state.xml"), "not yours");
        }
    }
}

// Stands for a file that another program holds open: every deletion is refused with error 32.
// ForceDeleteFile may count a missing file as success, but it must not read this error the same
// way.
class RefusingDelete : public QvForwardingFileSystem {
public:
    RefusingDelete() : QvForwardingFileSystem(QvFileSystem::Default()) {
        previous_ = QvFileSystem::Install(this);
    }
    ~RefusingDelete() override { QvFileSystem::Install(previous_); }
    bool DeleteFile(const std::string&) override {
        QvFileSystem::SetLastError(32);  // in use by another process
        return false;
    }

private:
    QvFileSystem* previous_;
};

TEST_F(QvFileTest, ForceDeleteOfAFileInUseIsAFailure) {
    Put("C:\\in-use.txt", "x");
    RefusingDelete refusing;
    EXPECT_FALSE(QvFile::ForceDeleteFile("C:\\in-use.txt"));
    EXPECT_TRUE(HostExists("C:\\in-use.txt"));
}

}  // namespace
