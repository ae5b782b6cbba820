// The walk of a fixture volume, end to end through the scan pass: links,
// a mount point, an unreadable folder, names Windows forbids, a name with a
// line break, excluded system folders and a tree deeper than the walk goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "qvfaultyfilesystem.h"
#include "qvscanner_test_support.h"
#include "text/qvtime.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDeepLevels = 1001;  // below E:\Deep\d: depths 2 to 1002
constexpr int64_t kFileTimeSeconds = 1700000000;

std::string Hex16(int64_t millis) {
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(millis));
    return text;
}

void SetTime(const std::string& hostPath, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(0, utimensat(AT_FDCWD, hostPath.c_str(), times, AT_SYMLINK_NOFOLLOW)) << hostPath;
}

void WriteHostFile(const std::string& hostPath, const std::string& content,
                   int64_t seconds = kFileTimeSeconds) {
    fs::create_directories(fs::path(hostPath).parent_path());
    std::ofstream(hostPath, std::ios::binary) << content;
    SetTime(hostPath, seconds);
}

// A list cut into its header and blocks, each block's file lines sorted (the
// walk keeps the system's enumeration order, which the test does not fix).
struct ParsedList {
    std::string header;
    std::vector<std::string> blocks;
    std::vector<std::string> unlisted;  // marker lines of folders that could not be listed
};

ParsedList Parse(const std::string& text) {
    ParsedList parsed;
    std::istringstream in(text);
    std::string line;
    std::getline(in, parsed.header);
    std::string block;
    std::vector<std::string> files;
    auto finish = [&]() {
        if (block.empty()) {
            return;
        }
        std::sort(files.begin(), files.end());
        for (const std::string& f : files) {
            block += f + "\n";
        }
        parsed.blocks.push_back(block);
        block.clear();
        files.clear();
    };
    while (std::getline(in, line)) {
        if (line == "#") {
            finish();
            block = "#\n";
        } else if (line.rfind("# Unlisted ", 0) == 0) {
            parsed.unlisted.push_back(line);
        } else if (line.rfind("# ", 0) == 0) {
            block += line + "\n";
        } else {
            files.push_back(line);
        }
    }
    finish();
    return parsed;
}

// The blocks of the volume's own ".qvvol" folder, which holds its identity
// and the scan's own ping log (a line longer on every run), left out.
std::vector<std::string> WithoutQvVolBlocks(const std::vector<std::string>& blocks) {
    std::vector<std::string> kept;
    for (const std::string& block : blocks) {
        if (block.find("# Dir: E:\\.qvvol") == std::string::npos) {
            kept.push_back(block);
        }
    }
    return kept;
}

std::string Block(const std::string& dir, int files, std::vector<std::string> lines = {}) {
    std::sort(lines.begin(), lines.end());
    std::string text = "#\n# Dir: " + dir + "\n# Files: " + std::to_string(files) + "\n";
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

std::string FileLine(const std::string& path, int64_t size, char kind = 'f',
                     int64_t seconds = kFileTimeSeconds) {
    return std::string(1, kind) + "\t" + Hex16(seconds * 1000) + "\t" + std::to_string(size) +
           "\t" + path;
}

// Refuses (access denied) count listings of the folder whose path, without
// a trailing separator, ends with folderEnd, after the first skip of them
// went through; forwards everything else to the file system it was
// installed over, and notes every listed path in order. It installs itself
// for its lifetime.
class ListingsRefused : public QvForwardingFileSystem {
public:
    ListingsRefused(std::string folderEnd, int count, int skip = 0)
        : QvForwardingFileSystem(QvFileSystem::Current()),
          folderEnd_(std::move(folderEnd)),
          skip_(skip),
          left_(count) {
        previous_ = QvFileSystem::Install(this);
    }
    ~ListingsRefused() override { QvFileSystem::Install(previous_); }

    bool ListDirectory(const std::string& path, std::vector<QvHostDirEntry>* entries) override {
        bool refuse = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(path);
            if (Aimed(path) && skip_-- <= 0 && left_ > 0) {
                --left_;
                ++refused_;
                refuse = true;
            }
        }
        if (refuse) {
            entries->clear();
            QvFileSystem::SetLastError(5);
            return false;
        }
        return target_->ListDirectory(path, entries);
    }

    int Refused() {
        std::lock_guard<std::mutex> lock(mutex_);
        return refused_;
    }
    // How many aimed listings came before the first listing of a path that
    // begins with one of the prefixes.
    int AimedBefore(const std::vector<std::string>& prefixes) {
        std::lock_guard<std::mutex> lock(mutex_);
        int aimed = 0;
        for (const std::string& path : seen_) {
            for (const std::string& prefix : prefixes) {
                if (path.rfind(prefix, 0) == 0) {
                    return aimed;
                }
            }
            aimed += Aimed(path) ? 1 : 0;
        }
        return -1;
    }

private:
    bool Aimed(const std::string& path) const {
        std::string folder = path;
        while (!folder.empty() && folder.back() == '\\') {
            folder.pop_back();
        }
        return folder.size() >= folderEnd_.size() &&
               folder.compare(folder.size() - folderEnd_.size(), folderEnd_.size(), folderEnd_) ==
                   0;
    }

    QvFileSystem* previous_ = nullptr;
    const std::string folderEnd_;
    std::mutex mutex_;
    int skip_;
    int left_;
    int refused_ = 0;
    std::vector<std::string> seen_;
};

// Runs an action once, the first time a folder whose path, without a
// trailing separator, ends with folderEnd is listed (before the listing,
// outside any lock: the action may use the file system), as another
// program or the user acting at that moment; forwards everything to the file
// system it was installed over. It installs itself for its lifetime.
class AtFirstListingOf : public QvForwardingFileSystem {
public:
    AtFirstListingOf(std::string folderEnd, std::function<void()> action)
        : QvForwardingFileSystem(QvFileSystem::Current()),
          folderEnd_(std::move(folderEnd)),
          action_(std::move(action)) {
        previous_ = QvFileSystem::Install(this);
    }
    ~AtFirstListingOf() override { QvFileSystem::Install(previous_); }

    bool ListDirectory(const std::string& path, std::vector<QvHostDirEntry>* entries) override {
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::string folder = path;
            while (!folder.empty() && folder.back() == '\\') {
                folder.pop_back();
            }
            if (action_ && folder.size() >= folderEnd_.size() &&
                folder.compare(folder.size() - folderEnd_.size(), folderEnd_.size(),
                               folderEnd_) == 0) {
                action = std::move(action_);
                action_ = nullptr;
            }
        }
        if (action) {
            action();
            std::lock_guard<std::mutex> lock(mutex_);
            ran_ = true;
        }
        return target_->ListDirectory(path, entries);
    }

    bool Ran() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ran_;
    }

private:
    QvFileSystem* previous_ = nullptr;
    const std::string folderEnd_;
    std::mutex mutex_;
    std::function<void()> action_;
    bool ran_ = false;
};

class QvVolumeWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        e_ = scanner_.Sandbox().DriveFolder('E');
        WriteHostFile(e_ + "/readme.txt", "user file\n");
        WriteHostFile(e_ + "/Docs/a.txt", "alpha");
        WriteHostFile(e_ + "/Docs/Sub/b.txt", "bravo!");
        WriteHostFile(e_ + "/Docs/Sub/Deep/c.txt", "charlie", -1000);  // before 1970
        WriteHostFile(e_ + "/Docs/Sub/we?ird:name.txt", "odd");
        WriteHostFile(e_ + "/Docs/Sub/line\nbreak.txt", "never listed");
        fs::create_directory_symlink("..", e_ + "/Docs/Sub/link_to_dir");
        fs::create_symlink("b.txt", e_ + "/Docs/Sub/link_to_file");
        SetTime(e_ + "/Docs/Sub/link_to_file", kFileTimeSeconds);
        // The folder of another drive inside this one: a mount point, shown
        // as a junction and never entered.
        WriteHostFile(e_ + "/Docs/Sub/mnt/inside.txt", "other volume");
        qvhost::QvDrive g;
        g.letter = 'G';
        g.hostFolder = e_ + "/Docs/Sub/mnt";
        scanner_.Sandbox().AddDrive(g);
        // A folder this process may not read.
        WriteHostFile(e_ + "/Docs/Sub/Locked/secret.txt", "hidden");
        faults_.FailListings("Docs\\Sub\\Locked");
        WriteHostFile(e_ + "/Windows/w.dll", "system");
        WriteHostFile(e_ + "/Program Files/p.exe", "program");
        std::string deep = e_ + "/Deep/d";
        fs::create_directories(deep);
        for (int depth = 2; depth <= kDeepLevels + 1; ++depth) {
            deep += "/d";
            ASSERT_EQ(0, mkdir(deep.c_str(), 0755)) << depth;
        }
        scanner_.WriteSettings({{'E', kScanGuidE}},
                               "<qvdirfilter dir=\"E:\\Program Files\\\" whichfiles=\"none\" />\n");
    }

    // The path of the folder at a depth of the deep tree (1: E:\Deep\d).
    static std::string DeepPath(int depth) {
        std::string path = "E:\\Deep\\d";
        for (int i = 2; i <= depth; ++i) {
            path += "\\d";
        }
        return path;
    }

    std::string List() { return scanner_.ReadData(QvScannerSandbox::ListName(kScanGuidE, 'E')); }

    QvScannerSandbox scanner_;
    QvFaultyFileSystem faults_;
    std::string e_;
};

TEST_F(QvVolumeWalkTest, FixtureVolumeGivesExactlyTheListedLinesAndTheSameOnTheSecondWalk) {
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    ParsedList list = Parse(List());
    // The time the list was begun, in hexadecimal milliseconds and as a
    // date-time text: the same moment, after the 3-second wake of the drives.
    ASSERT_EQ(76u, list.header.size()) << list.header;
    EXPECT_EQ(0u, list.header.find("# GmtMillisThisListWasStarted: "));
    EXPECT_EQ(47u, list.header.find(", GmtDateTime: "));
    int64_t millis = std::stoll(list.header.substr(31, 16), nullptr, 16);
    EXPECT_EQ(TimestampToGmtMillis(list.header.substr(62).c_str()), millis / 1000 * 1000);
    EXPECT_GE(millis, kSandboxStartGmtMillis + 3000);

    std::vector<std::string> expected = {
        Block("E:\\", 1, {FileLine("E:\\readme.txt", 10)}),
    };
    expected.push_back(Block("E:\\Deep\\", 0));
    for (int depth = 1; depth <= 1000; ++depth) {
        expected.push_back(Block(depth == 1 ? DeepPath(1) + "\\" : DeepPath(depth), 0));
    }
    expected.push_back(Block("E:\\Docs\\", 1, {FileLine("E:\\Docs\\a.txt", 5)}));
    // Sub: the link to a file is listed with "s"; the link to a folder, the
    // mount point and the unreadable folder give no line; characters Windows
    // forbids in names (a line break among them) come through in the
    // private-use range (U+F03F for "?", U+F03A for ":", U+F00A for LF).
    expected.push_back(
        Block("E:\\Docs\\Sub\\", 4,
              {FileLine("E:\\Docs\\Sub\\b.txt", 6), FileLine("E:\\Docs\\Sub\\link_to_file", 0, 's'),
               FileLine("E:\\Docs\\Sub\\we\xEF\x80\xBFird\xEF\x80\xBAname.txt", 3),
               FileLine("E:\\Docs\\Sub\\line\xEF\x80\x8A"
                        "break.txt",
                        12)}));
    expected.push_back(
        Block("E:\\Docs\\Sub\\Deep", 1, {FileLine("E:\\Docs\\Sub\\Deep\\c.txt", 7, 'f', -1000)}));
    std::vector<std::string> blocks = WithoutQvVolBlocks(list.blocks);
    ASSERT_EQ(expected.size(), blocks.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i], blocks[i]) << "block " << i;
    }
    std::string whole = List();
    for (const char* absent : {"w.dll", "p.exe", "inside.txt", "secret.txt"}) {
        EXPECT_EQ(std::string::npos, whole.find(absent)) << absent;
    }

    std::string log = scanner_.Log();
    EXPECT_NE(std::string::npos,
              log.find("ERROR: RecursivelyAddFilenamesToList recursion limit hit for: \n"));
    EXPECT_NE(std::string::npos, log.find(" - " + DeepPath(1001) + "\n"));
    EXPECT_NE(std::string::npos,
              log.find("GetListOfFileInfosInDir failed, so VerifyingMountPoints_A for dir: "
                       "E:\\Docs\\Sub\\Locked\n"));
    // The unreadable folder is still there: the list says its files were not
    // looked at, so that they do not count as deleted.
    EXPECT_EQ(list.unlisted,
              std::vector<std::string>{"# Unlisted tree: E:\\Docs\\Sub\\Locked"});
    EXPECT_NE(std::string::npos,
              log.find("could not list a folder that exists, its files keep their versions until "
                       "it can be listed again: E:\\Docs\\Sub\\Locked\n"));

    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    EXPECT_EQ(WithoutQvVolBlocks(list.blocks), WithoutQvVolBlocks(Parse(List()).blocks));
}

// A first-level folder that cannot be listed when the top directories are
// cut is walked whole: a refusal that passes leaves nothing out, and one
// that lasts marks its tree unlisted, so that no file below it counts as
// deleted.
TEST_F(QvVolumeWalkTest, AFirstLevelFolderRefusedWhileTheTopDirectoriesAreCutIsWalkedWhole) {
    const struct {
        int refusals;
        bool subListed;
        std::vector<std::string> unlisted;
    } cases[] = {
        {1, true, {"# Unlisted tree: E:\\Docs\\Sub\\Locked"}},
        {1000, false, {"# Unlisted tree: E:\\Docs\\"}},
    };
    for (const auto& c : cases) {
        ListingsRefused refused("E:\\Docs", c.refusals);
        ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"})) << c.refusals;
        EXPECT_GE(refused.Refused(), 1) << c.refusals;
        const ParsedList list = Parse(List());
        const std::vector<std::string> blocks = WithoutQvVolBlocks(list.blocks);
        const bool subListed =
            std::find(blocks.begin(), blocks.end(),
                      Block("E:\\Docs\\Sub\\Deep", 1,
                            {FileLine("E:\\Docs\\Sub\\Deep\\c.txt", 7, 'f', -1000)})) !=
            blocks.end();
        EXPECT_EQ(c.subListed, subListed) << c.refusals;
        EXPECT_EQ(c.unlisted, list.unlisted) << c.refusals;
    }
}

// A folder that cannot be listed and whose facts cannot be had either is not
// known to be gone: it is marked unlisted all the same.
TEST_F(QvVolumeWalkTest, AnUnlistedFolderWhoseFactsAreRefusedIsStillMarked) {
    faults_.FailFactsOf("Docs\\Sub\\Locked", 1000);
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    EXPECT_EQ(Parse(List()).unlisted,
              std::vector<std::string>{"# Unlisted tree: E:\\Docs\\Sub\\Locked"});
    EXPECT_EQ(std::string::npos, List().find("secret.txt"));
}

// A drive root that cannot be listed when the top directories are cut
// leaves its volume out of the pass: its last complete list stays (with the
// root's own files alone, every file below its folders would count as
// deleted), and the pass ends as a failed one.
TEST_F(QvVolumeWalkTest, ARootRefusedWhileTheTopDirectoriesAreCutKeepsTheLastListAndFailsThePass) {
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    // The drive roots are listed many times before the cut (to see which
    // volumes are attached); the cut lists the root, then its first-level
    // folders: its listing is the last one of E:\ before theirs.
    int rootListingOfTheCut = 0;
    {
        ListingsRefused counting("E:", 0);
        ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
        rootListingOfTheCut = counting.AimedBefore({"E:\\Deep", "E:\\Docs"});
        ASSERT_GT(rootListingOfTheCut, 0);
    }
    const std::string before = List();
    {
        ListingsRefused refused("E:", 1, rootListingOfTheCut - 1);
        EXPECT_EQ(1, scanner_.Run({"-urgent_refresh_all"}));
        EXPECT_EQ(1, refused.Refused());
    }
    EXPECT_TRUE(before == List());
    EXPECT_NE(std::string::npos,
              scanner_.Log().find("the pass failed: a drive selected for backup could not be "
                                  "listed"));
}

// A drive root that cannot be listed at all (also when the attached drives
// are looked at) is not an empty drive passed over unsaid: the volume keeps
// its last complete list and the pass ends as a failed one.
TEST_F(QvVolumeWalkTest, ARootThatCannotBeListedAtAllKeepsTheLastListAndFailsThePass) {
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    const std::string before = List();
    ASSERT_TRUE(scanner_.Sandbox().WriteFile("E:\\Docs\\new since.txt", "new\n"));
    {
        ListingsRefused refused("E:", 1000000);
        EXPECT_EQ(1, scanner_.Run({"-urgent_refresh_all"}));
        EXPECT_GE(refused.Refused(), 1);
    }
    EXPECT_TRUE(before == List());
    EXPECT_NE(std::string::npos,
              scanner_.Log().find("the pass failed: a drive selected for backup could not be "
                                  "listed"));
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    EXPECT_NE(std::string::npos, List().find("E:\\Docs\\new since.txt"));
}

// A published list whose facts cannot be had at the end of the pass is not
// missing: no empty stub is written over it (every file of the volume would
// count as deleted).
TEST_F(QvVolumeWalkTest, AListWhoseFactsAreRefusedGetsNoStubOverIt) {
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    const std::string name = QvScannerSandbox::ListName(kScanGuidE, 'E');
    faults_.FailFactsOf(name.substr(name.find('\\') + 1), 1000);
    scanner_.Run({"-urgent_refresh_all"});
    const std::string after = List();
    EXPECT_EQ(std::string::npos, after.find("# Stub")) << after;
    EXPECT_NE(std::string::npos, after.find("E:\\Docs\\Sub\\b.txt"));
}

// A second selected drive that goes while a folder of E cannot be listed
// (unplugged, or its identity can no longer be read): the mount check the
// refused listing runs finds that drive missing, which says nothing about E.
// The folder of E is still marked unlisted in E's list (its files are not
// gone, only unseen) and the pass ends well; only the missing drive's list
// is left as the last complete pass wrote it.
TEST_F(QvVolumeWalkTest, AFolderRefusedWhileAnotherDriveGoesIsStillMarked) {
    const std::string f = scanner_.AddVolume('F', kScanGuidF);
    WriteHostFile(f + "/Photos/p.jpg", "picture");
    scanner_.WriteSettings({{'E', kScanGuidE}, {'F', kScanGuidF}},
                           "<qvdirfilter dir=\"E:\\Program Files\\\" whichfiles=\"none\" />\n");
    ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    const std::string listF = QvScannerSandbox::ListName(kScanGuidF, 'F');
    const std::string lastOfF = scanner_.ReadData(listF);
    ASSERT_NE(std::string::npos, lastOfF.find("F:\\Photos\\p.jpg"));

    const struct {
        const char* name;
        std::function<void(QvFaultyFileSystem&)> gone;
    } cases[] = {
        {"unplugged", [&](QvFaultyFileSystem&) { scanner_.Sandbox().RemoveDrive('F'); }},
        {"identity refused",
         [](QvFaultyFileSystem& faults) {
             faults.FailOpens(1000000, 5, "F:\\.qvvol\\qvvol_id.xml");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            AtFirstListingOf going("Docs\\Sub\\Locked", [&]() { c.gone(faults_); });
            ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
            ASSERT_TRUE(going.Ran());
        }
        faults_.FailOpens(0, 5, "");
        const ParsedList list = Parse(List());
        EXPECT_EQ(list.unlisted,
                  std::vector<std::string>{"# Unlisted tree: E:\\Docs\\Sub\\Locked"});
        EXPECT_NE(std::string::npos, List().find("E:\\Docs\\Sub\\b.txt"));
        EXPECT_TRUE(lastOfF == scanner_.ReadData(listF));
        scanner_.AddVolume('F', kScanGuidF);
    }
}

}  // namespace
