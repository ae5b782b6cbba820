#include "upload/qvzipfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "qvsandbox.h"

namespace {

namespace fs = std::filesystem;

// Writes one stored entry through the layer; false on any library error.
bool WriteArchive(const std::string& path, const std::string& name, const std::string& content) {
    zipFile zip = QV_zipOpen(path.c_str());
    if (zip == nullptr) {
        return false;
    }
    zip_fileinfo info{};
    bool ok =
        zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION) == ZIP_OK &&
        zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())) == ZIP_OK &&
        zipCloseFileInZip(zip) == ZIP_OK;
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// The first entry's name and content, read through the layer.
bool ReadArchive(const std::string& path, std::string* name, std::string* content) {
    unzFile unz = QV_unzOpen(path.c_str());
    if (unz == nullptr) {
        return false;
    }
    char nameBuffer[256];
    unz_file_info info{};
    bool ok = unzGoToFirstFile(unz) == UNZ_OK &&
              unzGetCurrentFileInfo(unz, &info, nameBuffer, sizeof nameBuffer, nullptr, 0, nullptr,
                                    0) == UNZ_OK &&
              unzOpenCurrentFile(unz) == UNZ_OK;
    content->clear();
    char block[4096];
    int got = 0;
    while (ok && (got = unzReadCurrentFile(unz, block, sizeof block)) > 0) {
        content->append(block, static_cast<size_t>(got));
    }
    ok = ok && got == 0 && unzCloseCurrentFile(unz) == UNZ_OK;
    *name = nameBuffer;
    return unzClose(unz) == UNZ_OK && ok;
}

class QvZipFileTest : public ::testing::Test {
protected:
    QvSandbox sandbox_;
};

TEST_F(QvZipFileTest, CreatesOwnerOnlyArchivesThatReadBack) {
    const std::string path = "C:\\archives\\logs.zip";
    ASSERT_TRUE(sandbox_.WriteFile("C:\\archives\\keep.txt", "x"));
    ASSERT_TRUE(WriteArchive(path, "a.txt", "hello archive"));
    const fs::perms perms = fs::status(sandbox_.HostPath(path)).permissions();
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::string name;
    std::string content;
    ASSERT_TRUE(ReadArchive(path, &name, &content));
    EXPECT_EQ(name, "a.txt");
    EXPECT_EQ(content, "hello archive");
}

TEST_F(QvZipFileTest, OpeningAMissingArchiveLeavesNothingBehind) {
    EXPECT_EQ(QV_unzOpen("C:\\nowhere.zip"), nullptr);
    EXPECT_FALSE(fs::exists(sandbox_.HostPath("C:\\nowhere.zip")));
    EXPECT_EQ(QV_unzOpen(nullptr), nullptr);
    EXPECT_EQ(QV_zipOpen(nullptr), nullptr);
}

TEST_F(QvZipFileTest, ANewArchiveReplacesEveryByteOfAnOlderOne) {
    const std::string path = "C:\\a.zip";
    ASSERT_TRUE(WriteArchive(path, "big.bin", std::string(200000, 'b') + "tail"));
    ASSERT_TRUE(WriteArchive(path, "small.txt", "small"));
    std::string name;
    std::string content;
    ASSERT_TRUE(ReadArchive(path, &name, &content));
    EXPECT_EQ(name, "small.txt");
    EXPECT_EQ(content, "small");
    EXPECT_LT(fs::file_size(sandbox_.HostPath(path)), 1000u);
}

// Adding to a file that is no archive the library can read (text, or an
// archive whose directory a failed add never wrote) fails and leaves it as
// it was, also right after a lookup that found nothing elsewhere.
TEST_F(QvZipFileTest, AppendingNeverStartsOverAFileThatIsNoReadableArchive) {
    const std::string path = "C:\\logs.zip";
    ASSERT_TRUE(WriteArchive(path, "first.txt", std::string(5000, 'f')));
    const std::string whole = sandbox_.ReadFile(path);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"text", "not an archive at all"},
        {"an archive without its directory", whole.substr(0, whole.size() / 2)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(sandbox_.WriteFile(path, c.bytes));
        EXPECT_EQ(QV_unzOpen("C:\\nowhere.zip"), nullptr);  // "file not found"
        zipFile zip = QV_zipOpenToAppend(path.c_str());
        EXPECT_EQ(zip, nullptr) << c.name;
        if (zip != nullptr)
            zipClose(zip, nullptr);
        EXPECT_EQ(sandbox_.ReadFile(path), c.bytes) << c.name;
    }

    // A readable archive is added to, and a missing one started.
    ASSERT_TRUE(sandbox_.WriteFile(path, whole));
    for (const std::string& target : {path, std::string("C:\\new.zip")}) {
        zipFile zip = QV_zipOpenToAppend(target.c_str());
        ASSERT_NE(zip, nullptr) << target;
        zip_fileinfo info{};
        EXPECT_EQ(zipOpenNewFileInZip(zip, "second.txt", &info, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, Z_DEFAULT_COMPRESSION),
                  ZIP_OK);
        EXPECT_EQ(zipWriteInFileInZip(zip, "2", 1), ZIP_OK);
        EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
        EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
    }
    unzFile unz = QV_unzOpen(path.c_str());
    ASSERT_NE(unz, nullptr);
    unz_global_info global{};
    EXPECT_EQ(unzGetGlobalInfo(unz, &global), UNZ_OK);
    EXPECT_EQ(global.number_entry, 2u);
    unzClose(unz);
}

TEST_F(QvZipFileTest, NeverCreatesThroughALink) {
    const std::string elsewhere = sandbox_.DriveFolder('D');
    const std::string cFolder = sandbox_.DriveFolder('C');
    // A folder that is a link to another drive's folder.
    fs::create_directory_symlink(elsewhere, cFolder + "/linked");
    EXPECT_EQ(QV_zipOpen("C:\\linked\\a.zip"), nullptr);
    EXPECT_FALSE(fs::exists(elsewhere + "/a.zip"));

    // The archive's own name is a link, dangling or to a file.
    fs::create_symlink(elsewhere + "/target.zip", cFolder + "/dangling.zip");
    EXPECT_EQ(QV_zipOpen("C:\\dangling.zip"), nullptr);
    EXPECT_FALSE(fs::exists(elsewhere + "/target.zip"));
    std::ofstream(elsewhere + "/victim.txt") << "keep me";
    fs::create_symlink(elsewhere + "/victim.txt", cFolder + "/victim.zip");
    EXPECT_EQ(QV_zipOpen("C:\\victim.zip"), nullptr);
    EXPECT_EQ(sandbox_.ReadFile("D:\\victim.txt"), "keep me");

    // A second name (hard link) of another file.
    fs::create_hard_link(elsewhere + "/victim.txt", cFolder + "/hardlink.zip");
    EXPECT_EQ(QV_zipOpen("C:\\hardlink.zip"), nullptr);
    EXPECT_EQ(sandbox_.ReadFile("D:\\victim.txt"), "keep me");
}

// A Windows path of exactly `units` UTF-16 units, each unit spelled `unit`
// (one UTF-16 unit, one or more UTF-8 bytes), in folders of 100 units so
// that every name stays within the host's own limit.
std::string PathOfUnits(size_t units, const std::string& unit) {
    auto repeat = [&unit](size_t n) {
        std::string text;
        for (size_t i = 0; i < n; ++i) {
            text += unit;
        }
        return text;
    };
    std::string path = "C:\\deep";
    size_t have = path.size();
    const size_t kFolder = 100;
    const size_t kExtension = 4;  // ".zip"
    while (have + 1 + kFolder + 1 + kExtension < units) {
        path += "\\" + repeat(kFolder);
        have += 1 + kFolder;
    }
    return path + "\\" + repeat(units - have - 1 - kExtension) + ".zip";
}

// The layer takes paths of up to 999 UTF-16 units, counted as Windows
// counts them (not in bytes): one unit longer is refused for writing and
// for reading, although the host could open it.
TEST_F(QvZipFileTest, TakesPathsUpToTheLayersLengthAndRefusesLonger) {
    ASSERT_TRUE(WriteArchive("C:\\short.zip", "a.txt", "content"));
    const struct {
        size_t units;
        const char* unit;
        bool taken;
    } cases[] = {
        {999, "n", true},
        {1000, "n", false},
        {999, "\xC3\xA9", true},  // é: two bytes, one unit
        {1000, "\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        const std::string path = PathOfUnits(c.units, c.unit);
        SCOPED_TRACE(std::to_string(c.units) + " units of " + c.unit);
        const std::string host = sandbox_.HostPath(path);
        fs::create_directories(fs::path(host).parent_path());
        EXPECT_EQ(WriteArchive(path, "a.txt", "content"), c.taken);
        EXPECT_EQ(fs::exists(host), c.taken);
        // An archive the host holds at that path is read only within the length.
        fs::copy_file(sandbox_.HostPath("C:\\short.zip"), host,
                      fs::copy_options::overwrite_existing);
        std::string name, content;
        EXPECT_EQ(ReadArchive(path, &name, &content), c.taken);
        if (c.taken) {
            EXPECT_EQ(content, "content");
        }
    }
}

// Reads are served from a read-ahead buffer: entries of every size, read
// in the archive's order and then out of it (seeks back and forth, inside
// and outside the bytes read ahead), must come back as they went in.
TEST_F(QvZipFileTest, EntriesOfEverySizeReadBackInAnyOrder) {
    const std::string path = "C:\\archives\\mixed.zip";
    ASSERT_TRUE(sandbox_.WriteFile("C:\\archives\\keep.txt", "x"));
    std::mt19937 random(7);
    std::vector<std::string> contents;
    for (size_t size : {0u, 1u, 3u, 100u, 4095u, 65535u, 65536u, 65537u, 200000u, 17u, 1u << 20}) {
        std::string content(size, '\0');
        for (char& c : content) {
            c = static_cast<char>(random());  // incompressible: entries as large as their data
        }
        contents.push_back(content);
    }
    zipFile zip = QV_zipOpen(path.c_str());
    ASSERT_NE(zip, nullptr);
    for (size_t i = 0; i < contents.size(); ++i) {
        zip_fileinfo info{};
        const std::string name = "entry" + std::to_string(i) + ".dat";
        ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      i % 2 == 0 ? Z_DEFLATED : 0, Z_DEFAULT_COMPRESSION),
                  ZIP_OK);
        ASSERT_EQ(
            zipWriteInFileInZip(zip, contents[i].data(), static_cast<unsigned>(contents[i].size())),
            ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, "an archive comment"), ZIP_OK);

    unzFile unz = QV_unzOpen(path.c_str());
    ASSERT_NE(unz, nullptr);
    auto readEntry = [&](size_t i) {
        const std::string name = "entry" + std::to_string(i) + ".dat";
        std::string content;
        if (unzLocateFile(unz, name.c_str(), 1) != UNZ_OK || unzOpenCurrentFile(unz) != UNZ_OK) {
            return std::string("<cannot open " + name + ">");
        }
        std::vector<char> block(i % 3 == 0 ? 1 : 70000);
        int got = 0;
        while ((got = unzReadCurrentFile(unz, block.data(), static_cast<unsigned>(block.size()))) >
               0) {
            content.append(block.data(), static_cast<size_t>(got));
        }
        if (got < 0 || unzCloseCurrentFile(unz) != UNZ_OK) {
            return std::string("<cannot read " + name + ">");
        }
        return content;
    };
    for (size_t i = 0; i < contents.size(); ++i) {
        EXPECT_EQ(readEntry(i), contents[i]) << "entry " << i << " in order";
    }
    for (size_t i : {10u, 0u, 5u, 4u, 9u, 1u, 8u, 2u, 7u, 3u, 6u}) {
        EXPECT_EQ(readEntry(i), contents[i]) << "entry " << i << " out of order";
    }
    char comment[64] = {};
    EXPECT_EQ(unzGetGlobalComment(unz, comment, sizeof comment), 18);
    EXPECT_STREQ(comment, "an archive comment");
    EXPECT_EQ(unzClose(unz), UNZ_OK);
}

}  // namespace
