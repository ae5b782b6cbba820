#include "localdc_restorearchive.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <utility>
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

    // Appends a line to the done file the computer pushed for a day.
    void Record(const QvTestDoneLineFields& fields, const std::string& day = "20260305") {
        const std::filesystem::path folder =
            std::filesystem::path(storage_) / "ca" / fields.hostGuid / "qvdone";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / ("qv_done_" + day + "_0.dat"), std::ios::binary | std::ios::app)
            << MakeTestDoneLine(fields) << "\n";
    }

    // Stores a version and records it.
    void StoreAndRecord(const QvTestDoneLineFields& fields, const std::string& data) {
        Store(fields, data);
        Record(fields);
    }

    // A line that records content already stored under another version:
    // its upload file id names the stored copy, its event time is its own.
    static QvTestDoneLineFields SameContentAs(const QvTestDoneLineFields& copy,
                                             const std::string& path,
                                             const std::string& eventTime) {
        QvTestDoneLineFields fields = copy;
        fields.instruction = '=';
        fields.fileName = path;
        fields.eventTime = eventTime;
        return fields;
    }

    std::map<std::string, std::string> Restore(const std::string& asOf = "") {
        std::vector<QvLocalDcArchiveEntry> entries;
        std::string error;
        EXPECT_TRUE(ListLocalDcRestoreEntries(storage_, kHost, &entries, &error, asOf)) << error;
        const std::string zipPath = sandbox_.Root() + "/restore.zip";
        EXPECT_TRUE(WriteLocalDcRestoreArchive(entries, zipPath, &error)) << error;
        return Archive(zipPath);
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
        // minizip opens no archive of no entries: one that is only its end
        // record (22 bytes) is empty.
        std::error_code error;
        EXPECT_TRUE(zip != nullptr || std::filesystem::file_size(zipPath, error) == 22) << zipPath;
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

// The restore holds what the pushed done files record: a file whose content
// was stored before under another file's version ("=") comes back with that
// content, empty files included, and the newest recorded version wins even
// when it stored nothing new.
TEST_F(RestoreArchiveTest, RestoresEveryRecordedVersionIncludingSameContentLines) {
    const QvTestDoneLineFields a = Version("C:\\Users\\ann\\a.txt", "0000000000000001", "100000");
    StoreAndRecord(a, "shared text");
    const QvTestDoneLineFields empty =
        Version("C:\\Users\\ann\\empty1.txt", "0000000000000002", "100100");
    StoreAndRecord(empty, "");
    Record(SameContentAs(a, "C:\\Users\\ann\\copy of a.txt", "20260305100200"));
    Record(SameContentAs(empty, "C:\\Users\\ann\\empty2.txt", "20260305100200"));
    // b changed to a's content: its newest version is a line without an upload.
    StoreAndRecord(Version("C:\\Users\\ann\\b.txt", "0000000000000005", "100000"), "old b");
    Record(SameContentAs(a, "C:\\Users\\ann\\b.txt", "20260305110000"));
    // A version whose copy the vault does not hold is passed over.
    QvTestDoneLineFields lost = Version("C:\\Users\\ann\\b.txt", "0000000000000005", "120000");
    Record(lost);
    // Stored but never recorded: an upload whose done line was not written.
    Store(Version("C:\\Users\\ann\\orphan.txt", "0000000000000006", "100000"), "orphan");

    EXPECT_EQ(Restore(), (std::map<std::string, std::string>{
                             {"C/Users/ann/a.txt", "shared text"},
                             {"C/Users/ann/b.txt", "shared text"},
                             {"C/Users/ann/copy of a.txt", "shared text"},
                             {"C/Users/ann/empty1.txt", ""},
                             {"C/Users/ann/empty2.txt", ""},
                         }));
}

// A pushed done file is the computer's word, not the data centre's: a line
// whose upload file id would lead out of the computer's vault folder names
// no stored copy, and the restore reads nothing outside the vault.
TEST_F(RestoreArchiveTest, ALineWhoseUploadFileIdLeavesTheVaultRestoresNothing) {
    const QvTestDoneLineFields a = Version("C:\\Users\\ann\\a.txt", "0000000000000001", "100000");
    StoreAndRecord(a, "a's text");
    const std::string fguid = TestUploadFileId(a);
    const std::string outside = "../../" + std::string(fguid.size() - 6, 'x');
    const std::filesystem::path piece =
        std::filesystem::path(storage_) / "vault" / kHost / outside / "0_00000";
    std::filesystem::create_directories(piece);
    std::ofstream(piece / "data", std::ios::binary) << "not the computer's";
    const QvTestDoneLineFields b = Version("C:\\Users\\ann\\b.txt", "0000000000000002", "100100");
    std::string line = MakeTestDoneLine(b);
    const size_t at = line.find(TestUploadFileId(b));
    ASSERT_NE(at, std::string::npos);
    line.replace(at, fguid.size(), outside);
    std::ofstream(
        std::filesystem::path(storage_) / "ca" / kHost / "qvdone" / "qv_done_20260305_0.dat",
        std::ios::binary | std::ios::app)
        << line << "\n";

    EXPECT_EQ(Restore(), (std::map<std::string, std::string>{{"C/Users/ann/a.txt", "a's text"}}));
}

// A done file whose last line has no line feed was cut off while it was
// written: that line is no record, though what is left of it parses (with
// its path cut short).
TEST_F(RestoreArchiveTest, ATornLastLineIsNoRecord) {
    const QvTestDoneLineFields whole =
        Version("C:\\Users\\ann\\m2166.txt", "0000000000000001", "100000");
    StoreAndRecord(whole, "m2166's text");
    const std::string line = MakeTestDoneLine(whole);
    ASSERT_EQ(line.substr(line.size() - 9), "m2166.txt");
    std::ofstream(
        std::filesystem::path(storage_) / "ca" / kHost / "qvdone" / "qv_done_20260305_0.dat",
        std::ios::binary | std::ios::app)
        << line.substr(0, line.size() - 6);

    EXPECT_EQ(Restore(),
              (std::map<std::string, std::string>{{"C/Users/ann/m2166.txt", "m2166's text"}}));
}

// A large file's line stands for its chunk count of chunks, each the newest
// line of its position: an unchanged chunk keeps the line of an earlier
// version, and a chunk equal to another stored chunk is that chunk's bytes.
TEST_F(RestoreArchiveTest, ALargeFileJoinsTheNewestChunkOfEachPosition) {
    auto chunk = [](const char* sequence, const char* fileId, const char* time) {
        QvTestDoneLineFields fields =
            Version("C:\\Users\\ann\\big.iso", fileId, time);
        fields.chunkType = '5';
        fields.chunkSequence = sequence;
        return fields;
    };
    auto whole = [](const char* count, const char* time) {
        QvTestDoneLineFields fields =
            Version("C:\\Users\\ann\\big.iso", "----------------", time);
        fields.instruction = '!';
        fields.chunkType = '1';
        fields.chunkSequence = count;
        return fields;
    };
    // First version: three chunks.
    StoreAndRecord(chunk("00000", "00000000000000c0", "100000"), "<0>");
    StoreAndRecord(chunk("00001", "00000000000000c1", "100000"), "<1>");
    StoreAndRecord(chunk("00002", "00000000000000c2", "100000"), "<2>");
    Record(whole("00003", "100000"));
    // Second version: chunk 1 changed; chunk 2 now equals the old chunk 0.
    StoreAndRecord(chunk("00001", "00000000000000c1", "110000"), "<1 new>");
    QvTestDoneLineFields moved = chunk("00000", "00000000000000c0", "100000");
    moved.instruction = '=';
    moved.chunkSequence = "00002";
    moved.eventTime = "20260305110000";
    Record(moved);
    Record(whole("00003", "110000"));

    EXPECT_EQ(Restore(), (std::map<std::string, std::string>{
                             {"C/Users/ann/big.iso", "<0><1 new><0>"},
                         }));
}

// A computer that never pushed a done file is restored from the vault's own
// copies of the lines.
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

// As of a time the archive holds the files as the backup stood then: each
// path's newest version recorded at or before it, nothing for a file
// deleted by then (unless made again since) or first backed up later, and
// a large file of the chunks its line of that time stood for. Without a
// time every file's newest version, deleted ones too.
TEST_F(RestoreArchiveTest, AsOfATimeHoldsTheFilesAsTheBackupStoodThen) {
    auto version = [&](const char* path, const char* fileId, const char* time, const std::string& data,
                       const char* modified) {
        QvTestDoneLineFields fields = Version(path, fileId, time);
        fields.modified = modified;
        StoreAndRecord(fields, data);
    };
    auto deleted = [&](const char* path, const char* fileId, const char* time) {
        std::ofstream(std::filesystem::path(storage_) / "ca" / kHost / "qvdone" / "qv_done_20260305_0.dat",
                      std::ios::binary | std::ios::app)
            << MakeTestMinusLine(kHost, fileId, std::string("20260305") + time, path) << "\n";
    };
    auto chunk = [&](const char* sequence, const char* fileId, const char* time, const std::string& data) {
        QvTestDoneLineFields fields = Version("C:\\Users\\ann\\big.iso", fileId, time);
        fields.chunkType = '5';
        fields.chunkSequence = sequence;
        StoreAndRecord(fields, data);
    };
    auto large = [&](const char* time) {
        QvTestDoneLineFields fields = Version("C:\\Users\\ann\\big.iso", "----------------", time);
        fields.instruction = '!';
        fields.chunkType = '1';
        fields.chunkSequence = "00002";
        Record(fields);
    };
    version("C:\\Users\\ann\\a.txt", "0000000000000001", "100000", "a first", "0000017f00000000");
    version("C:\\Users\\ann\\gone.txt", "0000000000000002", "100000", "gone", "0000017f00000000");
    version("C:\\Users\\ann\\back.txt", "0000000000000003", "100000", "back first", "0000017f00000000");
    chunk("00000", "00000000000000c0", "100000", "<0>");
    chunk("00001", "00000000000000c1", "100000", "<1>");
    large("100000");
    deleted("C:\\Users\\ann\\gone.txt", "0000000000000002", "110000");
    deleted("C:\\Users\\ann\\back.txt", "0000000000000003", "110000");
    version("C:\\Users\\ann\\a.txt", "0000000000000004", "120000", "a second", "0000018000000000");
    version("C:\\Users\\ann\\back.txt", "0000000000000005", "120000", "back again", "0000018000000000");
    chunk("00001", "00000000000000c1", "120000", "<1 new>");
    large("120000");
    version("C:\\Users\\ann\\later.txt", "0000000000000006", "130000", "later", "0000018000000000");

    using Files = std::map<std::string, std::string>;
    const struct {
        const char* asOf;
        Files files;
    } cases[] = {
        {"", {{"C/Users/ann/a.txt", "a second"}, {"C/Users/ann/back.txt", "back again"},
              {"C/Users/ann/big.iso", "<0><1 new>"}, {"C/Users/ann/gone.txt", "gone"},
              {"C/Users/ann/later.txt", "later"}}},
        {"20260305095959", {}},
        {"20260305100000", {{"C/Users/ann/a.txt", "a first"}, {"C/Users/ann/back.txt", "back first"},
                            {"C/Users/ann/big.iso", "<0><1>"}, {"C/Users/ann/gone.txt", "gone"}}},
        {"20260305110000", {{"C/Users/ann/a.txt", "a first"}, {"C/Users/ann/big.iso", "<0><1>"}}},
        {"20260305125959", {{"C/Users/ann/a.txt", "a second"}, {"C/Users/ann/back.txt", "back again"},
                            {"C/Users/ann/big.iso", "<0><1 new>"}}},
        {"99991231235959", {{"C/Users/ann/a.txt", "a second"}, {"C/Users/ann/back.txt", "back again"},
                            {"C/Users/ann/big.iso", "<0><1 new>"}, {"C/Users/ann/later.txt", "later"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Restore(c.asOf), c.files) << "as of " << c.asOf;

    // Each entry carries its version's own times and event time.
    for (const auto& [asOf, modified, eventTime] :
         {std::tuple<const char*, int64_t, const char*>{"20260305110000", 0x17f00000000, "20260305100000"},
          {"99991231235959", 0x18000000000, "20260305120000"}}) {
        std::vector<QvLocalDcArchiveEntry> entries;
        std::string error;
        ASSERT_TRUE(ListLocalDcRestoreEntries(storage_, kHost, &entries, &error, asOf)) << error;
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0].name, "C/Users/ann/a.txt");
        EXPECT_EQ(entries[0].modifiedMillis, modified) << asOf;
        EXPECT_EQ(entries[0].createdMillis, 0x18e0f0a1b2c) << asOf;
        EXPECT_EQ(entries[0].eventTime, eventTime) << asOf;
    }
}

// The client's date-times run ahead of the clock when batches come faster
// than one a second: as of a moment, a version is there once the data
// centre had it, at the earlier of its date-time and when it was stored (a
// copy of its own: when the copy was written; a line naming another file's
// copy, or a deletion: when its done line arrived). A line whose arrival is
// not recorded counts from its date-time.
TEST_F(RestoreArchiveTest, AsOfATimeTakesEachVersionFromWhenTheDataCentreHadIt) {
    namespace fs = std::filesystem;
    const fs::path doneFile = fs::path(storage_) / "ca" / kHost / "qvdone" / "qv_done_20260305_0.dat";
    auto at = [](const char* time) {  // GMT milliseconds of 2026-03-05 at hhmmss
        std::tm tm{};
        tm.tm_year = 126;
        tm.tm_mon = 2;
        tm.tm_mday = 5;
        tm.tm_hour = (time[0] - '0') * 10 + time[1] - '0';
        tm.tm_min = (time[2] - '0') * 10 + time[3] - '0';
        tm.tm_sec = (time[4] - '0') * 10 + time[5] - '0';
        return static_cast<int64_t>(timegm(&tm)) * 1000;
    };
    auto storedAt = [&](const QvTestDoneLineFields& fields, const char* time) {
        const fs::path data = fs::path(storage_) / "vault" / kHost / TestUploadFileId(fields) / "0_00000" / "data";
        const struct timespec times[2] = {{at(time) / 1000, 0}, {at(time) / 1000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, data.c_str(), times, 0), 0);
    };
    std::string arrivals;
    auto pushed = [&](const char* time) {
        arrivals = AppendLocalDcDoneArrival(arrivals, fs::file_size(doneFile), at(time));
    };

    QvTestDoneLineFields old = Version("C:\\Users\\ann\\old.txt", "0000000000000001", "090000");
    StoreAndRecord(old, "old");  // stored now, long after its date-time
    QvTestDoneLineFields ahead = Version("C:\\Users\\ann\\ahead.txt", "0000000000000002", "100008");
    StoreAndRecord(ahead, "ahead");
    storedAt(ahead, "100002");
    pushed("100003");
    Record(SameContentAs(ahead, "C:\\Users\\ann\\same.txt", "20260305100009"));
    pushed("100005");
    std::ofstream(doneFile, std::ios::binary | std::ios::app)
        << MakeTestMinusLine(kHost, "0000000000000001", "20260305100030", "C:\\Users\\ann\\old.txt") << "\n";
    pushed("100010");
    Record(SameContentAs(ahead, "C:\\Users\\ann\\unrecorded.txt", "20260305110000"));  // no push recorded
    fs::create_directories(fs::path(storage_) / "ca" / kHost / kLocalDcDoneArrivalsFolder);
    std::ofstream(fs::path(storage_) / "ca" / kHost / kLocalDcDoneArrivalsFolder / doneFile.filename(),
                  std::ios::binary)
        << arrivals;

    using Files = std::map<std::string, std::string>;
    const struct {
        const char* asOf;
        Files files;
    } cases[] = {
        {"20260305100001", {{"C/Users/ann/old.txt", "old"}}},
        {"20260305100002", {{"C/Users/ann/ahead.txt", "ahead"}, {"C/Users/ann/old.txt", "old"}}},
        {"20260305100004", {{"C/Users/ann/ahead.txt", "ahead"}, {"C/Users/ann/old.txt", "old"}}},
        {"20260305100005",
         {{"C/Users/ann/ahead.txt", "ahead"}, {"C/Users/ann/old.txt", "old"}, {"C/Users/ann/same.txt", "ahead"}}},
        {"20260305100009",
         {{"C/Users/ann/ahead.txt", "ahead"}, {"C/Users/ann/old.txt", "old"}, {"C/Users/ann/same.txt", "ahead"}}},
        {"20260305100010", {{"C/Users/ann/ahead.txt", "ahead"}, {"C/Users/ann/same.txt", "ahead"}}},
        {"20260305105959", {{"C/Users/ann/ahead.txt", "ahead"}, {"C/Users/ann/same.txt", "ahead"}}},
        {"20260305110000",
         {{"C/Users/ann/ahead.txt", "ahead"}, {"C/Users/ann/same.txt", "ahead"}, {"C/Users/ann/unrecorded.txt", "ahead"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Restore(c.asOf), c.files) << "as of " << c.asOf;

    // Each entry keeps its date-time as its name and says when it was had.
    std::vector<QvLocalDcArchiveEntry> entries;
    std::string error;
    ASSERT_TRUE(ListLocalDcRestoreEntries(storage_, kHost, &entries, &error, "99991231235959")) << error;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "C/Users/ann/ahead.txt");
    EXPECT_EQ(entries[0].eventTime, "20260305100008");
    EXPECT_EQ(entries[0].placedTime, "20260305100002");
    EXPECT_EQ(entries[1].placedTime, "20260305100005");
    EXPECT_EQ(entries[2].placedTime, "20260305110000");
}

// The arrival record grows only with a push that made the done file longer.
TEST(RestoreArchiveArrivalTest, OnlyALongerDoneFileAddsAnArrival) {
    std::string record = AppendLocalDcDoneArrival("", 100, 5000);
    EXPECT_EQ(record, "100 5000\n");
    EXPECT_EQ(AppendLocalDcDoneArrival(record, 100, 6000), record);
    EXPECT_EQ(AppendLocalDcDoneArrival(record, 90, 6000), record);
    EXPECT_EQ(AppendLocalDcDoneArrival(record, 150, 7000), "100 5000\n150 7000\n");
}

TEST(RestoreArchiveTimeTest, OnlyARealDateAndTimeIsOne) {
    const struct {
        const char* text;
        bool real;
    } cases[] = {
        {"20260305100000", true},   {"20240229235959", true},  {"20000229000000", true},
        {"20230229000000", false},  {"19000229000000", false}, {"20261399999999", false},
        {"99999999999999", false},  {"20261301000000", false}, {"20260001000000", false},
        {"20260100000000", false},  {"20260431000000", false}, {"20260305240000", false},
        {"20260305126000", false},  {"20260305120060", false}, {"2026030510000", false},
        {"202603051000000", false}, {"2026-03-05 10:0", false}, {"now", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLocalDcDateTime(c.text), c.real) << c.text;
    EXPECT_EQ(LocalDcDateTimeOf(1772704809123), "20260305100009");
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

// An archive made in memory (as the vault download replies are): the same
// bytes as one written to a file for the same entries, then the texts, in
// order, each entry whole and with its CRC; a data file that cannot be read
// fails the whole archive.
TEST_F(RestoreArchiveTest, ArchiveInMemoryHoldsTheEntriesThenTheTexts) {
    const std::filesystem::path folder = std::filesystem::path(sandbox_.Root()) / "data";
    std::filesystem::create_directories(folder);
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream((folder / name).string(), std::ios::binary) << bytes;
        return (folder / name).string();
    };
    // A payload over the reader's block of 1 MiB, joined from two files.
    std::string large(1536 * 1024, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7 + i / 4096);
    const std::vector<QvLocalDcArchiveEntry> entries = {
        {"f1.dat", {write("one", large.substr(0, 700000)), write("two", large.substr(700000))},
         large.size()},
        {"f2.dat", {write("empty", "")}, 0},
        {"f3.dat", {write("three", "three")}, 5},
    };
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"response.json", "{\"listOfFileIdsToRestore\": []}"}, {"long.txt", large}};

    std::string inMemory;
    std::string error;
    ASSERT_TRUE(MakeLocalDcArchiveInMemory(entries, {}, &inMemory, &error)) << error;
    const std::string zipPath = sandbox_.Root() + "/written.zip";
    ASSERT_TRUE(WriteLocalDcRestoreArchive(entries, zipPath, &error)) << error;
    std::ifstream written(zipPath, std::ios::binary);
    EXPECT_EQ(inMemory, std::string(std::istreambuf_iterator<char>(written), {}));

    ASSERT_TRUE(MakeLocalDcArchiveInMemory(entries, texts, &inMemory, &error)) << error;
    const std::string memoryPath = sandbox_.Root() + "/memory.zip";
    std::ofstream(memoryPath, std::ios::binary) << inMemory;
    std::vector<std::pair<std::string, std::string>> read;
    unzFile zip = unzOpen64(memoryPath.c_str());
    ASSERT_NE(zip, nullptr);
    for (int more = unzGoToFirstFile(zip); more == UNZ_OK; more = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info64 info;
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        std::string bytes(info.uncompressed_size, '\0');
        ASSERT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
        if (!bytes.empty()) {
            EXPECT_EQ(unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size())),
                      static_cast<int>(bytes.size()));
        }
        EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << name << ": CRC";
        read.emplace_back(name, bytes);
    }
    unzClose(zip);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"f1.dat", large}, {"f2.dat", ""}, {"f3.dat", "three"}, texts[0], texts[1]};
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(read[i].first, expected[i].first) << i;
        EXPECT_TRUE(read[i].second == expected[i].second) << expected[i].first;
    }

    std::vector<QvLocalDcArchiveEntry> missing = entries;
    missing[1].dataPaths = {(folder / "gone").string()};
    error.clear();
    EXPECT_FALSE(MakeLocalDcArchiveInMemory(missing, texts, &inMemory, &error));
    EXPECT_TRUE(inMemory.empty());
    EXPECT_NE(error.find("f2.dat"), std::string::npos) << error;
}
