#include "localdc_restorearchive.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "localdc_testencoder.h"
#include "qvsandbox.h"

namespace {

constexpr char kHost[] = "HG0123456789abcdefABCDEF";

class RestoreArchiveTest : public ::testing::Test {
protected:
    // Stores a version as the vault lays it out: its data and done line.
    void Store(const QvTestDoneLineFields& fields, const std::string& data) {
        const std::filesystem::path piece = std::filesystem::path(storage_) / "vault" /
                                            fields.hostGuid / TestUploadFileId(fields) /
                                            (std::string(1, fields.chunkType) + "_" +
                                             fields.chunkSequence);
        std::filesystem::create_directories(piece);
        std::ofstream(piece / "data", std::ios::binary) << data;
        std::ofstream(piece / "doneline.txt", std::ios::binary) << MakeTestDoneLine(fields);
    }

    static QvTestDoneLineFields Version(const std::string& path, const std::string& fileId,
                                        const std::string& time) {
        QvTestDoneLineFields fields;
        fields.hostGuid = kHost;
        fields.fileId = fileId;
        fields.time = time;
        fields.fileName = path;
        return fields;
    }

    // The archive's entries and their bytes.
    std::map<std::string, std::string> Archive(const std::string& zipPath) {
        std::map<std::string, std::string> entries;
        unzFile zip = unzOpen64(zipPath.c_str());
        EXPECT_NE(zip, nullptr);
        for (int more = zip != nullptr ? unzGoToFirstFile(zip) : UNZ_END_OF_LIST_OF_FILE;
             more == UNZ_OK; more = unzGoToNextFile(zip)) {
            char name[512];
            unz_file_info64 info;
            unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
            std::string bytes(info.uncompressed_size, '\0');
            unzOpenCurrentFile(zip);
            if (!bytes.empty())
                unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
            unzCloseCurrentFile(zip);
            entries[name] = bytes;
        }
        if (zip != nullptr)
            unzClose(zip);
        return entries;
    }

    QvSandbox sandbox_;
    std::string storage_ = sandbox_.Root() + "/storage";
};

TEST(RestoreArchiveNameTest, WindowsPathsBecomeEntryNamesUnderTheirDrive) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\Users\\ann\\doc.txt", "C/Users/ann/doc.txt"},
        {"d:\\x", "d/x"},
        {"C:\\a\\..\\b", ""},
        {"C:\\a\\.\\b", ""},
        {"C:\\a\\\\b", ""},
        {"C:\\dir\\", ""},
        {"C:\\", ""},
        {"\\\\server\\share\\x", ""},
        {"relative\\x", ""},
        {"C:\\a/b", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalDcArchiveEntryName(c.path), c.name) << c.path;
}

TEST_F(RestoreArchiveTest, NewestVersionOfEachFileAndLargeFilesJoinedInChunkOrder) {
    Store(Version("C:\\Users\\ann\\a.txt", "0000000000000001", "100000"), "old a");
    Store(Version("C:\\Users\\ann\\a.txt", "0000000000000002", "120000"), "new a");
    Store(Version("C:\\Users\\ann\\b.txt", "0000000000000003", "110000"), "b");
    for (const char* sequence : {"00002", "00000", "00001"}) {
        QvTestDoneLineFields chunk = Version("C:\\Users\\ann\\big.iso", "00000000000000cf", "130000");
        chunk.chunkType = '5';
        chunk.chunkSequence = sequence;
        Store(chunk, std::string("<") + sequence + ">");
    }
    QvTestDoneLineFields other = Version("C:\\Users\\bob\\c.txt", "0000000000000004", "100000");
    other.hostGuid = "HGotherhost0123456789abc";
    Store(other, "another computer's");
    Store(Version("C:\\Users\\ann\\..\\escape.txt", "0000000000000005", "100000"), "x");

    std::vector<QvLocalDcArchiveEntry> entries;
    std::string error;
    ASSERT_TRUE(ListLocalDcRestoreEntries(storage_, kHost, &entries, &error)) << error;
    const std::string zipPath = sandbox_.Root() + "/restore.zip";
    ASSERT_TRUE(WriteLocalDcRestoreArchive(entries, zipPath, &error)) << error;
    EXPECT_EQ(Archive(zipPath), (std::map<std::string, std::string>{
                                    {"C/Users/ann/a.txt", "new a"},
                                    {"C/Users/ann/b.txt", "b"},
                                    {"C/Users/ann/big.iso", "<00000><00001><00002>"},
                                }));
    EXPECT_FALSE(std::filesystem::exists(zipPath + ".part"));
}

TEST_F(RestoreArchiveTest, StorageWithoutVersionsGivesAnEmptyArchive) {
    std::filesystem::create_directories(storage_);
    std::vector<QvLocalDcArchiveEntry> entries;
    std::string error;
    ASSERT_TRUE(ListLocalDcRestoreEntries(storage_, kHost, &entries, &error));
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(ListLocalDcRestoreEntries(storage_ + "/missing", kHost, &entries, &error));
}

}  // namespace
