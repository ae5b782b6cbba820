#include "upload/qvzip.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "qvfaultyfilesystem.h"
#include "qvfs.h"
#include "qvsandbox.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "upload/qvzipfile.h"

namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string name;
    std::string content;
    int month = -1;  // tm_mon as stored
};

// Every entry of the archive at a Windows path, read through the file layer.
std::vector<Entry> ListArchive(const std::string& path) {
    std::vector<Entry> entries;
    unzFile unz = QV_unzOpen(path.c_str());
    if (unz == nullptr) {
        return entries;
    }
    for (int more = unzGoToFirstFile(unz); more == UNZ_OK; more = unzGoToNextFile(unz)) {
        char name[1024];
        unz_file_info info{};
        unzGetCurrentFileInfo(unz, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        Entry entry{name, "", static_cast<int>(info.tmu_date.tm_mon)};
        unzOpenCurrentFile(unz);
        char block[4096];
        int got = 0;
        while ((got = unzReadCurrentFile(unz, block, sizeof block)) > 0) {
            entry.content.append(block, static_cast<size_t>(got));
        }
        unzCloseCurrentFile(unz);
        entries.push_back(entry);
    }
    unzClose(unz);
    return entries;
}

// Writes an archive with the given raw entry names (stored or deflated).
bool WriteRawArchive(const std::string& path, const std::vector<Entry>& entries,
                     int method = Z_DEFLATED) {
    zipFile zip = QV_zipOpen(path.c_str());
    if (zip == nullptr) {
        return false;
    }
    bool ok = true;
    for (const Entry& e : entries) {
        zip_fileinfo info{};
        ok = ok &&
             zipOpenNewFileInZip(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                 method, method == 0 ? 0 : Z_DEFAULT_COMPRESSION) == ZIP_OK &&
             zipWriteInFileInZip(zip, e.content.data(), static_cast<unsigned>(e.content.size())) ==
                 ZIP_OK &&
             zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

class QvZipTest : public ::testing::Test {
protected:
    void SetUp() override { QvFile::ForgetCachedFolders(); }
    void TearDown() override { QvFile::ForgetCachedFolders(); }

    bool Exists(const std::string& windowsPath) const {
        return fs::exists(sandbox_.HostPath(windowsPath));
    }

    QvSandbox sandbox_;
};

TEST_F(QvZipTest, CompressBufferMakesOneZlibStream) {
    std::mt19937 generator(3);
    std::string random(300000, '\0');
    for (char& c : random) {
        c = static_cast<char>(generator());
    }
    const std::string cases[] = {"", "a", std::string(1000000, 'z'), random};
    for (const std::string& input : cases) {
        int32_t length = -1;
        unsigned char* compressed =
            QvZip::QvCompressBuffer(reinterpret_cast<const unsigned char*>(input.data()),
                                    static_cast<int32_t>(input.size()), &length);
        ASSERT_NE(compressed, nullptr);
        if (input.empty()) {
            EXPECT_EQ(length, 8);
        }
        std::vector<unsigned char> back(input.size() + 1);
        uLongf backLength = back.size();
        EXPECT_EQ(uncompress(back.data(), &backLength, compressed, static_cast<uLong>(length)),
                  Z_OK);
        EXPECT_EQ(std::string(back.begin(), back.begin() + backLength), input);
        free(compressed);
    }
    int32_t length = 5;
    EXPECT_EQ(QvZip::QvCompressBuffer(nullptr, 0, &length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST_F(QvZipTest, ZipsAStringIntoAFileAndBack) {
    QvString path("C:\\out\\index.zip");
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\out"));
    QvString name("index.txt");
    QvString contents("line one\nline two\n");
    // 2026-01-15 10:00:00 local: January is stored as month 0.
    ASSERT_TRUE(QvZip::ZipToFileFromQvString(&path, &name, &contents, 1768471200000));
    // A second archive at the same path replaces the first.
    QvString second("replaced");
    ASSERT_TRUE(QvZip::ZipToFileFromQvString(&path, &name, &second, 1768471200000));
    std::vector<Entry> entries = ListArchive(path.GetCStr());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "index.txt");
    EXPECT_EQ(entries[0].content, "replaced");
    EXPECT_EQ(entries[0].month, 0);

    QvString back("stale");
    ASSERT_TRUE(QvZip::UnzipSingleFileToQvString(&path, &back));
    EXPECT_STREQ(back.GetCStr(), "replaced");

    QvString empty;
    EXPECT_FALSE(QvZip::ZipToFileFromQvString(&path, &empty, &contents, 0));
    QvString missing("C:\\out\\missing.zip");
    EXPECT_FALSE(QvZip::UnzipSingleFileToQvString(&missing, &back));
    EXPECT_FALSE(Exists("C:\\out\\missing.zip"));
}

TEST_F(QvZipTest, ZipsAndUnzipsInMemoryWithoutLeavingTemporaryFiles) {
    QvString name("done.txt");
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "5 done line " + std::to_string(i) + "\n";
    }
    QvString contents(text.c_str());
    unsigned char* zip = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(QvZip::ZipToInRamCopyOfFileFromQvString(&name, &contents, &zip, &length, 0));
    EXPECT_LT(length, static_cast<int32_t>(text.size()) / 3);
    QvString back;
    ASSERT_TRUE(QvZip::UnzipSingleFileFromInRamCopyToQvString(zip, length, &back));
    EXPECT_EQ(std::string(back.GetCStr()), text);
    // Garbage is refused.
    zip[length / 2] ^= 0xff;
    zip[length - 3] ^= 0xff;
    EXPECT_FALSE(QvZip::UnzipSingleFileFromInRamCopyToQvString(zip, length, &back));
    free(zip);

    QvString temp;
    QvFile::GetTempDir(&temp);
    QvStringVector left;
    QvFile::GetListOfFilesInDir(&temp, &left);
    EXPECT_EQ(left.GetCount(), 0);
}

TEST_F(QvZipTest, UnzipRefusesAnEntryWhoseCrcDoesNotMatch) {
    const std::string path = "C:\\crc.zip";
    ASSERT_TRUE(WriteRawArchive(path, {{"top/note.txt", "hello stored world"}}, 0));
    std::string bytes = sandbox_.ReadFile(path);
    const size_t at = bytes.find("hello stored world");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'j';
    ASSERT_TRUE(sandbox_.WriteFile(path, bytes));

    QvString zipPath(path.c_str());
    QvString text;
    EXPECT_FALSE(QvZip::UnzipSingleFileToQvString(&zipPath, &text));
    QvString folder("C:\\x");
    EXPECT_FALSE(QvZip::QvSimpleUnZipToDir(&zipPath, &folder));
    EXPECT_FALSE(Exists("C:\\x\\note.txt"));
}

TEST_F(QvZipTest, UnpacksIntoAFolderBelowTheFirstNameComponent) {
    const std::string path = "C:\\update.zip";
    ASSERT_TRUE(WriteRawArchive(path, {{"top/", ""},
                                       {"top/a/", ""},
                                       {"top/a/b.txt", "bee"},
                                       {"top/c.txt", "sea"},
                                       {"top/empty.txt", ""},
                                       {"top/d/", ""},
                                       {"flat.txt", "flat"}}));
    ASSERT_TRUE(sandbox_.WriteFile("D:\\x\\c.txt", "older"));
    QvString zipPath(path.c_str());
    ASSERT_TRUE(QvZip::QvSimpleUnZipToDirChars(zipPath.GetCStr(), "D:\\x\\"));
    EXPECT_EQ(sandbox_.ReadFile("D:\\x\\a\\b.txt"), "bee");
    EXPECT_EQ(sandbox_.ReadFile("D:\\x\\c.txt"), "sea");
    EXPECT_EQ(sandbox_.ReadFile("D:\\x\\c.txt.aside_qvunzip"), "older");
    EXPECT_TRUE(Exists("D:\\x\\empty.txt"));
    EXPECT_TRUE(fs::is_directory(sandbox_.HostPath("D:\\x\\d")));
    EXPECT_EQ(sandbox_.ReadFile("D:\\x\\flat.txt"), "flat");
    EXPECT_FALSE(QvZip::QvSimpleUnZipToDirChars(nullptr, "D:\\x"));
}

// What "zip -r" makes of a folder, as a user or a build script packs one:
// the folder's own entry "top/" first, then every file and folder below it.
// The folder's entry is the destination itself; every file arrives and the
// unzip succeeds.
TEST_F(QvZipTest, UnpacksAnArchiveThatZipMadeOfAFolder) {
    const std::string work = sandbox_.HostPath("C:\\work");
    fs::create_directories(work + "/top/sub");
    fs::create_directories(work + "/top/empty");
    ASSERT_TRUE(sandbox_.WriteFile("C:\\work\\top\\a.txt", "alpha"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\work\\top\\sub\\b.txt", "beta"));
    ASSERT_EQ(0, std::system(("cd '" + work + "' && zip -qr p.zip top").c_str()));
    std::vector<std::string> names;
    for (const Entry& entry : ListArchive("C:\\work\\p.zip")) {
        names.push_back(entry.name);
    }
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "top/");  // as zip writes it

    QvString zipPath("C:\\work\\p.zip");
    QvString folder("D:\\unpacked");
    QvLogCapture capture(sandbox_);
    EXPECT_TRUE(QvZip::QvSimpleUnZipToDir(&zipPath, &folder)) << capture.Text();
    EXPECT_EQ(sandbox_.ReadFile("D:\\unpacked\\a.txt"), "alpha");
    EXPECT_EQ(sandbox_.ReadFile("D:\\unpacked\\sub\\b.txt"), "beta");
    EXPECT_TRUE(fs::is_directory(sandbox_.HostPath("D:\\unpacked\\empty")));
    EXPECT_FALSE(Exists("D:\\unpacked.aside_qvunzip"));
    EXPECT_EQ(capture.Text().find("ERROR"), std::string::npos) << capture.Text();
}

TEST_F(QvZipTest, RefusesEntriesThatLeaveTheDestination) {
    const char* names[] = {
        "top/../evil.txt",  "top/a/../../evil.txt", "top/..\\evil.txt", "..\\evil.txt",
        "top/C:\\evil.txt", "top//evil.txt",        "top/\\evil.txt",   "top/x:stream",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string path = "C:\\slip.zip";
        ASSERT_TRUE(WriteRawArchive(path, {{name, "payload"}}));
        QvString zipPath(path.c_str());
        QvString folder("C:\\dest\\inner");
        EXPECT_FALSE(QvZip::QvSimpleUnZipToDir(&zipPath, &folder));
        EXPECT_FALSE(Exists("C:\\evil.txt"));
        EXPECT_FALSE(Exists("C:\\dest\\evil.txt"));
        EXPECT_FALSE(Exists("C:\\dest\\inner\\evil.txt"));
    }
}

// Every refused entry is named and the rest unpacked; the unzip fails.
TEST_F(QvZipTest, ARefusedEntryFailsTheUnzipAndTheOthersStillArrive) {
    const std::string path = "C:\\mixed.zip";
    ASSERT_TRUE(WriteRawArchive(path, {{"top/../evil.txt", "payload"},
                                       {"top/a.txt", "first"},
                                       {"top/C:\\evil2.txt", "payload"},
                                       {"top/b.txt", "second"}}));
    QvString zipPath(path.c_str());
    QvString folder("C:\\dest");
    QvLogCapture capture(sandbox_);
    EXPECT_FALSE(QvZip::QvSimpleUnZipToDir(&zipPath, &folder));
    EXPECT_EQ(sandbox_.ReadFile("C:\\dest\\a.txt"), "first");
    EXPECT_EQ(sandbox_.ReadFile("C:\\dest\\b.txt"), "second");
    EXPECT_FALSE(Exists("C:\\evil.txt"));
    const std::string log = capture.Text();
    EXPECT_NE(log.find("refusing entry that leaves the destination folder: top/../evil.txt"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("refusing entry that leaves the destination folder: top/C:\\evil2.txt"),
              std::string::npos)
        << log;
}

// A full disk leaves no partial file, and the file it was to replace
// comes back.
TEST_F(QvZipTest, AFullDiskLeavesNoPartialFile) {
    const std::string path = "C:\\big.zip";
    const std::string content(300000, 'z');
    ASSERT_TRUE(WriteRawArchive(path, {{"top/big.bin", content}}));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\dest\\big.bin", "older"));
    QvString zipPath(path.c_str());
    QvString folder("C:\\dest");
    {
        QvFaultyFileSystem faulty;
        faulty.FillDiskAfter(1000);
        EXPECT_FALSE(QvZip::QvSimpleUnZipToDir(&zipPath, &folder));
    }
    EXPECT_EQ(sandbox_.ReadFile("C:\\dest\\big.bin"), "older");
    EXPECT_FALSE(Exists("C:\\dest\\big.bin.aside_qvunzip"));
}

// An existing file that the disk does not let be moved aside is never
// written over: were its entry to fail (a full disk), nothing could be put
// back. That entry fails and is named; the others still arrive.
TEST_F(QvZipTest, AnExistingFileThatCannotBeSetAsideIsNeverWrittenOver) {
    struct Case {
        const char* name;
        uint64_t diskRoom;  // 0: room enough
    } const cases[] = {
        {"the entry would be written whole", 0},
        {"the disk fills during the entry", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sandbox_.HostPath("C:\\dest"));
        const std::string path = "C:\\over.zip";
        ASSERT_TRUE(WriteRawArchive(path, {{"top/kept.bin", std::string(300000, 'n')},
                                           {"top/new.txt", "new"}}));
        ASSERT_TRUE(sandbox_.WriteFile("C:\\dest\\kept.bin", "older"));
        QvString zipPath(path.c_str());
        QvString folder("C:\\dest");
        QvLogCapture capture(sandbox_);
        {
            QvFaultyFileSystem faulty;
            faulty.FailMovesWhere([](const std::string& from, const std::string&) {
                return from.size() >= 8 && from.compare(from.size() - 8, 8, "kept.bin") == 0;
            });
            if (c.diskRoom > 0) {
                faulty.FillDiskAfter(c.diskRoom);
            }
            EXPECT_FALSE(QvZip::QvSimpleUnZipToDir(&zipPath, &folder));
        }
        EXPECT_EQ(sandbox_.ReadFile("C:\\dest\\kept.bin"), "older");
        if (c.diskRoom == 0) {
            EXPECT_EQ(sandbox_.ReadFile("C:\\dest\\new.txt"), "new");
        }
        EXPECT_NE(capture.Text().find("could not set aside the file there, so the entry is not "
                                      "unpacked: C:\\dest\\kept.bin"),
                  std::string::npos)
            << capture.Text();
    }
}

TEST_F(QvZipTest, NeverUnpacksThroughALinkInTheDestination) {
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\dest"));
    fs::create_directory_symlink(sandbox_.DriveFolder('D'), sandbox_.HostPath("C:\\dest\\a"));
    const std::string path = "C:\\link.zip";
    ASSERT_TRUE(WriteRawArchive(path, {{"top/a/evil.txt", "payload"}}));
    QvString zipPath(path.c_str());
    QvString folder("C:\\dest");
    EXPECT_FALSE(QvZip::QvSimpleUnZipToDir(&zipPath, &folder));
    EXPECT_FALSE(Exists("D:\\evil.txt"));
}

// Once the first block of an entry is written, its folder is swapped for a
// link to another drive: the rest of the entry must still land in the file
// that was opened, and nothing on the other drive is written.
class SwapFolderAfterFirstWrite : public QvForwardingFileSystem {
public:
    explicit SwapFolderAfterFirstWrite(std::function<void()> swap)
        : QvForwardingFileSystem(QvFileSystem::Default()), swap_(std::move(swap)) {
        previous_ = QvFileSystem::Install(this);
    }
    ~SwapFolderAfterFirstWrite() override { QvFileSystem::Install(previous_); }
    bool Write(int handle, const void* buffer, uint64_t count, uint64_t* done) override {
        bool ok = target_->Write(handle, buffer, count, done);
        if (swap_) {
            std::function<void()> swap = std::move(swap_);
            swap_ = nullptr;
            swap();
        }
        return ok;
    }

private:
    std::function<void()> swap_;
    QvFileSystem* previous_;
};

TEST_F(QvZipTest, AFolderSwappedForALinkDuringAnEntryGetsNothingOfIt) {
    std::string big(3 * 1048576 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 23);
    const std::string path = "C:\\big.zip";
    ASSERT_TRUE(WriteRawArchive(path, {{"top/a/big.bin", big}}, 0));
    ASSERT_TRUE(sandbox_.WriteFile("D:\\big.bin", "victim"));
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\dest\\a"));
    QvString zipPath(path.c_str());
    QvString folder("C:\\dest");
    {
        SwapFolderAfterFirstWrite racing([&] {
            fs::rename(sandbox_.HostPath("C:\\dest\\a"), sandbox_.HostPath("C:\\dest\\moved"));
            fs::create_directory_symlink(sandbox_.DriveFolder('D'),
                                         sandbox_.HostPath("C:\\dest\\a"));
        });
        QvBestEffort(QvZip::QvSimpleUnZipToDir(&zipPath, &folder),
                     "test set-up; the checks after it tell");
    }
    const std::string victim = sandbox_.ReadFile("D:\\big.bin");
    EXPECT_TRUE(victim == "victim") << victim.size() << " bytes in the other drive's file";
    EXPECT_TRUE(sandbox_.ReadFile("C:\\dest\\moved\\big.bin") == big);
}

// In a process whose files cannot grow past the archive's present size (a
// disk that takes no more bytes): adds the log folder to the archive, and
// exits with 0 when the add said it failed, 1 when it said it succeeded.
[[noreturn]] void AddFolderToAnArchiveThatCannotGrowAndExit(const std::string& hostZip) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    std::error_code error;
    const rlim_t size = static_cast<rlim_t>(fs::file_size(hostZip, error));
    const rlimit limit{size, size};
    if (error || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        std::_Exit(99);
    }
    const QvString zip("C:\\logs.zip");
    const QvString folder("C:\\qvlogs");
    std::_Exit(QvZip::QvAddFolderToZip(&zip, &folder, nullptr) ? 1 : 0);
}

// The folder's entries reach nothing when the archive cannot be opened, or
// when its directory cannot be written at the close: the archive, with what
// an earlier step added, can no longer be read, and the add fails whatever
// its children gave.
TEST_F(QvZipTest, AddingAFolderFailsWhenTheArchiveCannotBeWritten) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\qvlogs\\a.log", "log line\n"));
    QvString folder("C:\\qvlogs");
    QvString nowhere("C:\\no such folder\\logs.zip");
    EXPECT_FALSE(QvZip::QvAddFolderToZip(&nowhere, &folder, nullptr));
    EXPECT_FALSE(Exists("C:\\no such folder\\logs.zip"));

    // A device is no archive: it is never opened for writing.
    qvhost::QvDrive devices;
    devices.letter = 'F';
    devices.hostFolder = "/dev";
    sandbox_.AddDrive(devices);
    QvString device("F:\\full");
    EXPECT_FALSE(QvZip::QvAddFolderToZip(&device, &folder, nullptr));
    sandbox_.RemoveDrive('F');

    // An archive that holds an earlier step's entry opens, but its new
    // directory finds no room at the close.
    ASSERT_TRUE(WriteRawArchive("C:\\logs.zip", {{"qvinfo.xml", "<settings/>"}}));
    EXPECT_EXIT(AddFolderToAnArchiveThatCannotGrowAndExit(sandbox_.HostPath("C:\\logs.zip")),
                ::testing::ExitedWithCode(0), "");

    const QvString whole("C:\\whole.zip");
    EXPECT_TRUE(QvZip::QvAddFolderToZip(&whole, &folder, nullptr));
    const std::vector<Entry> entries = ListArchive("C:\\whole.zip");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].content, "log line\n");
}

TEST_F(QvZipTest, ZipsAListOfFilesWithEmptyEntriesForMissingOnes) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\data\\qvinfo.xml", "<settings/>"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\data\\status.xml", "<status/>"));
    QvStringVector files;
    files.Add(new QvString("C:\\data\\qvinfo.xml"));
    files.Add(new QvString("C:\\data\\gone.txt"));
    files.Add(new QvString("C:\\data\\status.xml"));
    unsigned char* zip = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(QvZip::QvSimpleZipListOfFilesReturnInRAM(&files, &zip, &length));
    ASSERT_TRUE(sandbox_.WriteFile(
        "C:\\list.zip", std::string(reinterpret_cast<char*>(zip), static_cast<size_t>(length))));
    free(zip);
    std::vector<Entry> entries = ListArchive("C:\\list.zip");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "qvinfo.xml");
    EXPECT_EQ(entries[0].content, "<settings/>");
    EXPECT_EQ(entries[1].name, "gone.txt");
    EXPECT_EQ(entries[1].content, "");
    EXPECT_EQ(entries[2].content, "<status/>");

    QvStringVector none;
    EXPECT_FALSE(QvZip::QvSimpleZipListOfFilesReturnInRAM(&none, &zip, &length));
}

TEST_F(QvZipTest, AddsBuffersFilesAndTextFoldersToOneArchive) {
    QvString zipPath("C:\\logs.zip");
    const std::string binaryStart = std::string("abcdefghij") + '\0' + "\x01\xff";
    struct Case {
        const char* name;
        std::string bytes;
        bool textOnly;
        bool added;
    } cases[] = {
        {"text.log", "plain text log\n", true, true},
        {"letters-then-binary.log", binaryStart, true, true},
        {"binary.log", std::string("ab") + '\0' + "cdefghij", true, false},
        {"binary-allowed.bin", std::string("ab") + '\0' + "cd", false, true},
        {"empty.log", "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvString name(c.name);
        EXPECT_EQ(QvZip::QvAddBufferToZip(
                      &zipPath, reinterpret_cast<const unsigned char*>(c.bytes.data()),
                      static_cast<int32_t>(c.bytes.size()), &name, 0, c.textOnly),
                  c.added);
    }

    ASSERT_TRUE(sandbox_.WriteFile("C:\\qvlogs\\a.log", "log line\n"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\qvlogs\\core.bin", std::string("\x7f"
                                                                       "ELF\0\0",
                                                                       6)));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\qvlogs\\old\\b.log", "older line\n"));
    QvString folder("C:\\qvlogs");
    EXPECT_TRUE(QvZip::QvAddFolderToZip(&zipPath, &folder, nullptr));
    QvString file("C:\\qvlogs\\a.log");
    QvString renamed("renamed.log");
    EXPECT_TRUE(QvZip::QvAddFileToZip(&zipPath, &file, &renamed, true));

    // Each entry holds exactly the bytes it was added with; the folder's
    // entries come in the listing's order, so they are compared sorted.
    std::vector<std::pair<std::string, std::string>> entries;
    for (const Entry& e : ListArchive(zipPath.GetCStr())) {
        entries.emplace_back(e.name, e.content);
    }
    ASSERT_GE(entries.size(), 4u);
    std::sort(entries.begin() + 4, entries.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"text.log", "plain text log\n"},
        {"letters-then-binary.log", binaryStart},
        {"binary-allowed.bin", std::string("ab") + '\0' + "cd"},
        {"empty.log", ""},
        {"qvlogs\\a.log", "log line\n"},
        {"qvlogs\\old\\b.log", "older line\n"},
        {"renamed.log", "log line\n"},
    };
    EXPECT_EQ(entries, expected);
}

}  // namespace

namespace {

TEST_F(QvZipTest, RetriesAnUnreadableSettingsFileThenGivesUp) {
    // A folder named like the settings file exists but can never be read.
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\data\\qvinfo.xml"));
    QvStringVector files;
    files.Add(new QvString("C:\\data\\qvinfo.xml"));
    QvString zipPath("C:\\settings.zip");
    const int64_t before = sandbox_.Clock().NowGmtMilliseconds();
    EXPECT_FALSE(QvZip::QvSimpleZipListOfFiles(&zipPath, &files));
    // Twelve more attempts, 500 ms apart on the process clock.
    EXPECT_EQ(sandbox_.Clock().NowGmtMilliseconds() - before, 12 * 500);
}

// A settings file whose facts the disk refuses is no missing one: it is
// read all the same and never goes in empty.
TEST_F(QvZipTest, ASettingsFileWhoseFactsAreRefusedIsNeverBundledEmpty) {
    ASSERT_TRUE(sandbox_.WriteFile("C:\\data\\qvinfo.xml", "<settings/>"));
    QvStringVector files;
    files.Add(new QvString("C:\\data\\qvinfo.xml"));
    QvString zipPath("C:\\settings.zip");
    {
        QvFaultyFileSystem faults;
        faults.FailFactsOf("qvinfo.xml", 1000);
        ASSERT_TRUE(QvZip::QvSimpleZipListOfFiles(&zipPath, &files));
    }
    const std::vector<Entry> entries = ListArchive("C:\\settings.zip");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].content, "<settings/>");
}

}  // namespace

namespace {

// The list archive is the backup set-up another computer may inherit: a
// file that is there but could not be read never goes in as an empty entry
// (its old rules, counters or volumes would be lost with it); it fails the
// archive. A file whose facts alone are refused is read all the same, and
// its entry holds its bytes.
TEST_F(QvZipTest, AListMemberThatIsThereButCannotBeReadFailsTheArchive) {
    const std::string rules = "<rules>\n<rule dir=\"C:\\Users\\\" />\n</rules>\n";
    const struct {
        const char* name;
        std::function<void(QvFaultyFileSystem&)> fault;
        bool archived;
    } cases[] = {
        {"open refused", [](QvFaultyFileSystem& f) { f.FailOpens(1000, 5, "rules.xml"); }, false},
        {"read refused", [](QvFaultyFileSystem& f) { f.FailReadsOfAfterBytes("rules.xml", 0); },
         false},
        {"read cut short", [](QvFaultyFileSystem& f) { f.FailReadsOfAfterBytes("rules.xml", 7); },
         false},
        {"facts refused", [](QvFaultyFileSystem& f) { f.FailFactsOf("rules.xml", 1000); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sandbox_.WriteFile("C:\\data\\qvinfo.xml", "<settings/>"));
        ASSERT_TRUE(sandbox_.WriteFile("C:\\data\\rules.xml", rules));
        QvStringVector files;
        files.Add(new QvString("C:\\data\\qvinfo.xml"));
        files.Add(new QvString("C:\\data\\rules.xml"));
        unsigned char* zip = nullptr;
        int32_t length = 0;
        bool archived = false;
        {
            QvFaultyFileSystem faults;
            c.fault(faults);
            archived = QvZip::QvSimpleZipListOfFilesReturnInRAM(&files, &zip, &length);
        }
        EXPECT_EQ(c.archived, archived);
        if (!archived) {
            EXPECT_EQ(zip, nullptr);
            continue;
        }
        ASSERT_TRUE(sandbox_.WriteFile(
            "C:\\list.zip", std::string(reinterpret_cast<char*>(zip), static_cast<size_t>(length))));
        free(zip);
        const std::vector<Entry> entries = ListArchive("C:\\list.zip");
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1].name, "rules.xml");
        EXPECT_EQ(entries[1].content, rules);
    }
    // A folder where a member is expected is no missing file either.
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\data\\folder.xml"));
    QvStringVector withFolder;
    withFolder.Add(new QvString("C:\\data\\qvinfo.xml"));
    withFolder.Add(new QvString("C:\\data\\folder.xml"));
    QvString zipPath("C:\\folder.zip");
    EXPECT_FALSE(QvZip::QvSimpleZipListOfFiles(&zipPath, &withFolder));
}

}  // namespace
