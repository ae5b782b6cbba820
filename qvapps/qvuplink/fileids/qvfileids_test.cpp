// The file-id files: the name to file id index, the recovery of the last id,
// and the rule that no id in "qvfileids.dat" is ever above the recorded last
// id, whichever write is cut short.
#include "fileids/qvfileids.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "donelines/qvdonefiles_test_support.h"
#include "files/qvfile.h"
#include "files/qvlock.h"
#include "log/qvlogcapture_test_support.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "text/qvhashtable.h"

namespace {

constexpr char kBackup[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\";
const std::string kIds = std::string(kBackup) + "qvfileids.dat";
const std::string kLast = std::string(kBackup) + "qvlastassignedfileid.dat";

std::string Id(int64_t id) {
    char text[17];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(id));
    return text;
}

std::string PathLine(int64_t id, const std::string& path) {
    return Id(id) + "\t" + path + "\n";
}

class QvFileIdsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists(
            "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvdatacenter"));
    }
    void WriteIds(const std::string& text) { ASSERT_TRUE(sandbox_.WriteFile(kIds, text)); }
    void WriteLast(const std::string& text) { ASSERT_TRUE(sandbox_.WriteFile(kLast, text)); }
    std::string ReadLast() { return sandbox_.ReadFile(kLast); }

    // The index over the current "qvfileids.dat" as a map.
    std::map<std::string, std::string> IndexAsMap() {
        char* buffer = nullptr;
        int64_t count = 0;
        QvHashTable* index = GetFileNameToQvFileIdHash(&buffer, &count);
        std::map<std::string, std::string> entries;
        index->ForEach(
            [](const char* key, void* value, void* user) {
                (*static_cast<std::map<std::string, std::string>*>(user))[key] =
                    static_cast<const char*>(value);
            },
            &entries);
        delete index;
        free(buffer);
        return entries;
    }

    QvSandbox sandbox_;
};

TEST_F(QvFileIdsTest, IndexMapsPathLinesToTheirLatestId) {
    WriteIds(PathLine(1, "C:\\a.txt") + "x0000000000000002_5_00000\tC:\\big.iso\n" + Id(3) +
             "\tC:\\crlf.txt\r\n" + PathLine(4, "C:\\a.txt") + Id(5) + "\t\n" + Id(6) + "\tC\n" +
             PathLine(7, "C:\\unterminated.txt").substr(0, 30));
    std::map<std::string, std::string> expected = {
        {"C:\\a.txt", Id(4)},
        {"C:\\crlf.txt", Id(3)},
        {"C", Id(6)},  // 18 characters: indexed; the 17 of id 5 are not
    };
    EXPECT_EQ(expected, IndexAsMap());
}

TEST_F(QvFileIdsTest, IndexOfAMissingFileIsEmptyWithoutABuffer) {
    char* buffer = reinterpret_cast<char*>(1);
    int64_t count = 7;
    QvHashTable* index = GetFileNameToQvFileIdHash(&buffer, &count);
    ASSERT_NE(nullptr, index);
    EXPECT_EQ(0, index->GetCount());
    EXPECT_EQ(nullptr, buffer);
    EXPECT_EQ(0, count);
    delete index;
    EXPECT_EQ(nullptr, GetFileNameToQvFileIdHash(nullptr, &count));
    EXPECT_EQ(nullptr, GetFileNameToQvFileIdHash(&buffer, nullptr));
}

// A file that is there but could not be looked at or read gives no index,
// never an empty one: its ids are not known, and an empty index would make
// every file look new. The process goes on, so that its caller fails its
// step; the next look that works reads the file whole.
TEST_F(QvFileIdsTest, AFileThatCouldNotBeLookedAtOrReadGivesNoIndex) {
    WriteIds(PathLine(1, "C:\\a.txt"));
    struct Case {
        const char* name;
        std::function<void(QvFaultyFileSystem*)> fault;
    } cases[] = {
        {"its facts refused", [](QvFaultyFileSystem* f) { f->FailFactsOf("qvfileids.dat", 1000); }},
        {"its facts refused once",
         [](QvFaultyFileSystem* f) { f->FailFactsOf("qvfileids.dat", 1, 5); }},
        {"its opening refused", [](QvFaultyFileSystem* f) { f->FailOpens(1, 5, "qvfileids.dat"); }},
        {"its reading refused",
         [](QvFaultyFileSystem* f) { f->FailReadsOfAfterBytes("qvfileids.dat", 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In a child, so that a look that ends the process is seen.
        EXPECT_EXIT(
            {
                char* buffer = reinterpret_cast<char*>(1);
                int64_t count = 7;
                QvHashTable* index = nullptr;
                {
                    QvFaultyFileSystem faulty;
                    c.fault(&faulty);
                    index = GetFileNameToQvFileIdHash(&buffer, &count);
                }
                exit(index == nullptr && buffer == nullptr && count == 0 ? 3 : 4);
            },
            ::testing::ExitedWithCode(3), "");
        EXPECT_EQ((std::map<std::string, std::string>{{"C:\\a.txt", Id(1)}}), IndexAsMap());
    }
}

TEST(QvFileIdBucketsTest, AboutOneBucketPerIdWithTheFixedCountsAsFloor) {
    struct Case {
        int64_t bytes;
        int32_t buckets;
    } cases[] = {
        {0, 1000000},           {64000000, 1000000},
        {640000000, 10000000},  {1024000000, 16000000},
        {1024000001, 16000000}, {1000000000000, QvHashTable::MaxBucketCount},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.buckets, BucketsForFileIdsOfSize(c.bytes, 1000000, 10000000)) << c.bytes;
    }
    EXPECT_EQ(20000000, BucketsForFileIdsOfSize(1024000001, 500000, 20000000));
    EXPECT_EQ(500000, BucketsForFileIdsOfSize(1024, 500000, 10000000));
}

TEST_F(QvFileIdsTest, RecoveryFromTheEndOfTheFile) {
    std::string ten;
    for (int i = 0; i < 10; ++i) {
        ten += "# not an id line\n";
    }
    struct Case {
        const char* name;
        std::string ids;
        const char* recovered;  // null: recovery fails
    } cases[] = {
        {"path lines", PathLine(1, "C:\\a") + PathLine(0x2f, "C:\\b"), "2f"},
        {"chunk lines last",
         PathLine(1, "C:\\a") + "x0000000000000030_5_00000\tC:\\big\n" +
             "x0000000000000031_5_00001\tC:\\big\n",
         "31"},
        {"one line only", PathLine(0x44, "C:\\only\\one\\line.txt"), nullptr},
        {"other lines up to the tenth",
         PathLine(1, "C:\\a") + PathLine(9, "C:\\b") + ten.substr(0, ten.size() - 17), "9"},
        {"ten other lines", PathLine(1, "C:\\a") + PathLine(9, "C:\\b") + ten, nullptr},
        {"all zeros", PathLine(1, "C:\\a") + PathLine(0, "C:\\zero"), nullptr},
        {"short id", PathLine(1, "C:\\a") + "00000000001\tC:\\short\n", nullptr},
        {"too small", "0000000000000001\n", nullptr},
        // A torn append: the unterminated line's id is taken when it is whole.
        {"unterminated line with its id",
         PathLine(1, "C:\\a") + PathLine(5, "C:\\b") + Id(6) + "\tC:\\c\\torn", "6"},
        {"unterminated chunk line", PathLine(1, "C:\\a") + PathLine(5, "C:\\b") + "x" + Id(7), "7"},
        {"unterminated line cut in its id", PathLine(1, "C:\\a") + PathLine(5, "C:\\b") + "00000",
         "5"},
    };
    for (const Case& c : cases) {
        WriteIds(c.ids);
        QvString id("stale");
        EXPECT_EQ(c.recovered != nullptr, GetLastAssignedFileIdFromLastLineInQvFileIdsFile(&id))
            << c.name;
        EXPECT_STREQ(c.recovered != nullptr ? c.recovered : "", id.GetCStr()) << c.name;
    }
}

TEST_F(QvFileIdsTest, HighestIdCountsPathChunkAndUnterminatedLines) {
    struct Case {
        std::string text;
        int64_t highest;
    } cases[] = {
        {"", 0},
        {PathLine(3, "C:\\a") + "x" + Id(9) + "_5_00000\tC:\\big\n" + PathLine(4, "C:\\b"), 9},
        {PathLine(3, "C:\\a") + Id(0x11), 0x11},
        {PathLine(3, "C:\\a") + "0000000000000zz1\tC:\\bad\n#comment\n", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.highest, GetHighestFileIdInFileIdsText(c.text.data(), c.text.size())) << c.text;
    }
}

TEST_F(QvFileIdsTest, LastIdIsReadOrTakenFromTheIdsInUse) {
    const std::string ids =
        PathLine(1, "C:\\a") + "x" + Id(0x2a) + "_5_00000\tC:\\big\n" + PathLine(0x29, "C:\\b");
    struct Case {
        const char* name;
        const char* last;  // null: no last-id file
        int64_t expected;
    } cases[] = {
        {"a number", "1f4\r\n", 0x1f4},
        // Missing: counting on from 0 would hand out ids that other files hold.
        {"missing", nullptr, 0x2a},
        {"not a number", "zz", 0x2a},
        // A tiny counter below the ids in use, with no done file at all:
        // raised, or the next ids would be handed out twice.
        {"a tiny number below the ids in use", "1", 0x2a},
        {"a tiny number at the ids in use", "0x2a", 0x2a},
    };
    for (const Case& c : cases) {
        WriteIds(ids);
        QvBestEffort(QvFile::ForceDeleteFile(kLast.c_str()), "test clean-up");
        if (c.last != nullptr) {
            WriteLast(c.last);
        }
        int64_t last = -1;
        ASSERT_TRUE(ReadLastAssignedFileIdForProduction(nullptr, &last)) << c.name;
        EXPECT_EQ(c.expected, last) << c.name;
        if (c.last == nullptr || std::string(c.last) == "zz" || std::string(c.last) == "1") {
            EXPECT_EQ("2a", ReadLast()) << c.name;
        }
    }
}

// A last-id file whose facts the disk refuses is not missing: it is read
// and counted on, never made afresh from the ids in use below it.
TEST_F(QvFileIdsTest, ALastIdFileThatCannotBeLookedAtIsReadNotMadeAfresh) {
    WriteIds(PathLine(1, "C:\\a") + PathLine(2, "C:\\b"));
    WriteLast("1f");
    int64_t last = -1;
    {
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf("qvlastassignedfileid.dat", 1000);
        ASSERT_TRUE(ReadLastAssignedFileIdForProduction(nullptr, &last));
    }
    EXPECT_EQ(0x1f, last);
    EXPECT_EQ("1f", ReadLast());
}

// Ids of files whose lines left "qvfileids.dat" (or never reached it) live
// on in the done files; counting on from below them would hand them out
// again.
TEST_F(QvFileIdsTest, AMissingLastIdFileCountsTheIdsOfTheDoneFilesToo) {
    const std::string doneFolder = std::string(kBackup) + "qvdatacenter\\";
    qvdonetest::Line plus;
    plus.nameId = plus.storedId = Id(0x30);
    const qvdonetest::Line chunk = qvdonetest::ChunkLine(Id(0x41), Id(0x40), 0);
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int64_t expected;
    } cases[] = {
        {"no done file", {}, 0x2a},
        {"a file id above", {plus.Compose()}, 0x30},
        {"a chunk id above", {plus.Compose(), chunk.Compose()}, 0x41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIds(PathLine(1, "C:\\a") + "x" + Id(0x2a) + "_5_00000\tC:\\big\n");
        QvBestEffort(QvFile::ForceDeleteFile(kLast.c_str()), "test clean-up");
        std::string done;
        for (const std::string& line : c.lines) {
            done += line + "\n";
        }
        QvBestEffort(QvFile::ForceDeleteFile((doneFolder + "qv_done_20240101_0.dat").c_str()),
                     "test clean-up");
        if (!done.empty()) {
            ASSERT_TRUE(sandbox_.WriteFile(doneFolder + "qv_done_20240101_0.dat", done));
        }
        int64_t last = -1;
        ASSERT_TRUE(ReadLastAssignedFileIdForProduction(nullptr, &last));
        EXPECT_EQ(c.expected, last);
    }
}

// Ids in use that cannot be read are no ids: counting on from 0 handed out
// id 1 again while "qvfileids.dat" held 1 and 2a. No id is counted on from a
// file-id file or a done file read only in part; the last-id file is left as
// it was and a later run tries again.
TEST_F(QvFileIdsTest, IdsInUseThatCannotBeReadAreNeverCountedOnFrom) {
    QvLogCapture log(sandbox_);
    const std::string doneFile = std::string(kBackup) + "qvdatacenter\\qv_done_20240101_0.dat";
    qvdonetest::Line plus;
    plus.nameId = plus.storedId = Id(0x30);
    std::string done;
    while (done.size() < (3u << 20) / 2) {
        done += plus.Compose() + "\n";
    }
    struct Case {
        const char* name;
        std::function<void(QvFaultyFileSystem*)> fault;
        const char* logged;
    } cases[] = {
        {"qvfileids.dat cannot be opened",
         [](QvFaultyFileSystem* f) { f->FailOpens(1, 5, "qvfileids.dat"); },
         "qvfileids.dat exists but could not be read"},
        {"qvfileids.dat cannot be looked at",
         [](QvFaultyFileSystem* f) { f->FailFactsOf("qvfileids.dat", 1000); },
         "could not look at qvfileids.dat"},
        {"a done file cannot be opened",
         [](QvFaultyFileSystem* f) { f->FailOpens(1, 5, "qv_done_"); }, "could not open done file"},
        {"a done file cannot be looked at",
         [](QvFaultyFileSystem* f) { f->FailFactsOf("qv_done_", 1000); },
         "could not open done file"},
        {"a done file cannot be read to its end",
         [](QvFaultyFileSystem* f) { f->FailReadsOfAfterBytes("qv_done_", 1 << 20); },
         "could not read done file to its end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIds(PathLine(1, "C:\\a") + "x" + Id(0x2a) + "_5_00000\tC:\\big\n");
        ASSERT_TRUE(sandbox_.WriteFile(doneFile, done));
        QvBestEffort(QvFile::ForceDeleteFile(kLast.c_str()), "test clean-up");
        {
            QvFaultyFileSystem faulty;
            c.fault(&faulty);
            int64_t last = -1;
            EXPECT_FALSE(ReadLastAssignedFileIdForProduction(nullptr, &last));
        }
        EXPECT_FALSE(QvFile::FileExists(kLast.c_str()));
        EXPECT_NE(std::string::npos, log.Text().find(c.logged));

        // The repair keeps the last-id file it found.
        WriteLast("7");
        {
            QvFaultyFileSystem faulty;
            c.fault(&faulty);
            EXPECT_FALSE(TryHardToFix_qvlastassignedfileid_dat());
        }
        EXPECT_EQ("7", ReadLast());
        QvBestEffort(QvFile::ForceDeleteFile(kLast.c_str()), "test clean-up");

        int64_t last = -1;
        ASSERT_TRUE(ReadLastAssignedFileIdForProduction(nullptr, &last));
        EXPECT_EQ(0x30, last);
    }
}

TEST_F(QvFileIdsTest, AnEmptyLastIdFileIsRecoveredFromATornEnd) {
    QvLogCapture log(sandbox_);
    WriteIds(PathLine(1, "C:\\a") + PathLine(5, "C:\\b") + Id(6) + "\tC:\\c\\to");
    WriteLast("");
    int64_t last = -1;
    ASSERT_TRUE(ReadLastAssignedFileIdForProduction(nullptr, &last));
    // The torn line holds id 6: taking the last whole line would hand it out again.
    EXPECT_EQ(6, last);
    EXPECT_EQ("6", ReadLast());
    EXPECT_EQ("", sandbox_.ReadFile(kLast + ".aside"));
    EXPECT_NE(std::string::npos, log.Text().find("5_failed to read even one byte from file which "
                                                 "is zero bytes - will attempt to recreate"));
}

TEST_F(QvFileIdsTest, UnrecoverableLastIdEndsTheProcessWithTheLockReleased) {
    const std::string lock = std::string(kBackup) + "lock_qvfileid_4_hour_lock.lck";
    struct Case {
        const char* name;
        std::string ids;
        bool unreadable;
        bool unseen;  // its facts refused too: never made afresh nor recovered
    } cases[] = {
        {"empty file, no id at the end", PathLine(0x44, "C:\\only\\one\\line.txt"), false, false},
        {"unreadable file", PathLine(1, "C:\\a") + PathLine(2, "C:\\b"), true, false},
        {"file that can neither be looked at nor read", PathLine(1, "C:\\a") + PathLine(2, "C:\\b"),
         true, true},
    };
    for (const Case& c : cases) {
        WriteIds(c.ids);
        WriteLast(c.unreadable ? "1f" : "");
        EXPECT_EXIT(
            {
                QvFaultyFileSystem faulty;
                if (c.unreadable) {
                    faulty.FailOpens(10, 5, "qvlastassignedfileid.dat");
                }
                if (c.unseen) {
                    faulty.FailFactsOf("qvlastassignedfileid.dat", 1000);
                }
                int64_t last = 0;
                ReadLastAssignedFileIdForProduction(
                    QvLock::GrabFileBasedLock(lock.c_str(), 14400, 0), &last);
            },
            ::testing::ExitedWithCode(1), "")
            << c.name;
        EXPECT_FALSE(QvFile::FileExists(lock.c_str())) << c.name;
        if (c.unseen) {
            EXPECT_EQ("1f", ReadLast());
        }
    }
}

// ---- Handing out ids ----

std::vector<int64_t> IdsOfFile(const std::string& text) {
    std::vector<int64_t> ids;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        std::string line = text.substr(start, lf == std::string::npos ? lf : lf - start);
        int64_t id = GetHighestFileIdInFileIdsText(line.data(), line.size());
        if (id > 0) {
            ids.push_back(id);
        }
        start = lf == std::string::npos ? text.size() : lf + 1;
    }
    return ids;
}

class QvFileIdAssignerTest : public QvFileIdsTest {
protected:
    // Hands out count ids to new paths, then writes what is pending. False
    // when a step failed, as the production would stop there.
    bool AssignMany(int count, const std::string& prefix) {
        int64_t last = 0;
        if (!ReadLastAssignedFileIdForProduction(nullptr, &last)) {
            return false;
        }
        QvHashTable index(1000, nullptr);
        QvFileIdAssigner assigner(last);
        for (int i = 0; i < count; ++i) {
            QvString path((prefix + std::to_string(i)).c_str());
            const char* id = nullptr;
            if (!assigner.AssignNewFileId(&path, &index, &id)) {
                return false;
            }
            void* indexed = nullptr;
            EXPECT_TRUE(index.Lookup(path.GetCStr(), &indexed));
            EXPECT_EQ(id, indexed);
            EXPECT_EQ(Id(last + i + 1), id);
        }
        return assigner.WritePending();
    }
    int64_t RecordedLastId() { return QvString(ReadLast().c_str()).HexToInt64(-1); }
};

TEST_F(QvFileIdAssignerTest, IdsAreRecordedEveryTenThousandAndOneAndAtTheEnd) {
    struct Case {
        int count;
        int writesOnTheWay;  // last id (a temporary file and its move), then the lines
        int writesAtTheEnd;
    } cases[] = {{10000, 0, 2}, {10001, 2, 0}, {10002, 2, 2}};
    for (const Case& c : cases) {
        WriteIds(PathLine(1, "C:\\first"));
        WriteLast("1");
        QvHashTable index(1000, nullptr);
        QvFileIdAssigner assigner(1);
        QvFaultyFileSystem counting;
        for (int i = 0; i < c.count; ++i) {
            QvString path(("C:\\f" + std::to_string(i)).c_str());
            const char* id = nullptr;
            ASSERT_TRUE(assigner.AssignNewFileId(&path, &index, &id));
        }
        EXPECT_EQ(c.writesOnTheWay, counting.WriteCalls()) << c.count;
        EXPECT_EQ(c.writesOnTheWay / 2, counting.MoveCalls()) << c.count;
        ASSERT_TRUE(assigner.WritePending());
        EXPECT_EQ(c.writesOnTheWay + c.writesAtTheEnd, counting.WriteCalls()) << c.count;
        EXPECT_EQ(1 + c.count, RecordedLastId());
        EXPECT_EQ(static_cast<size_t>(1 + c.count), IdsOfFile(sandbox_.ReadFile(kIds)).size());
    }
}

// Records the size of every write, so a test can cut each one short.
class QvWriteSizes : public QvForwardingFileSystem {
public:
    QvWriteSizes() : QvForwardingFileSystem(QvFileSystem::Default()) {
        previous_ = QvFileSystem::Install(this);
    }
    ~QvWriteSizes() override { QvFileSystem::Install(previous_); }
    bool Write(int handle, const void* buffer, uint64_t count, uint64_t* done) override {
        sizes.push_back(count);
        return target_->Write(handle, buffer, count, done);
    }
    std::vector<uint64_t> sizes;

private:
    QvFileSystem* previous_;
};

TEST_F(QvFileIdAssignerTest, NoIdIsEverAboveTheRecordedLastOneWhereverTheDiskFills) {
    constexpr int kCount = 20005;  // recorded twice on the way and once at the end
    const std::string start = PathLine(1, "C:\\first");
    std::vector<uint64_t> sizes;
    {
        WriteIds(start);
        WriteLast("1");
        QvWriteSizes recorder;
        ASSERT_TRUE(AssignMany(kCount, "C:\\f"));
        sizes = recorder.sizes;
    }
    ASSERT_EQ(6u, sizes.size());
    std::vector<uint64_t> budgets;
    uint64_t before = 0;
    for (uint64_t size : sizes) {
        budgets.insert(budgets.end(), {before, before + size / 2, before + size - 1});
        before += size;
    }
    for (uint64_t budget : budgets) {
        WriteIds(start);
        WriteLast("1");
        {
            QvFaultyFileSystem faulty;
            faulty.FillDiskAfter(budget);
            EXPECT_FALSE(AssignMany(kCount, "C:\\f")) << budget;
        }
        std::vector<int64_t> ids = IdsOfFile(sandbox_.ReadFile(kIds));
        int64_t recorded = RecordedLastId();
        for (int64_t id : ids) {
            ASSERT_LE(id, recorded) << budget;
        }
        // The next production goes on from there without handing out an id twice.
        ASSERT_TRUE(AssignMany(3, "C:\\next")) << budget;
        ids = IdsOfFile(sandbox_.ReadFile(kIds));
        EXPECT_EQ(ids.size(), std::set<int64_t>(ids.begin(), ids.end()).size()) << budget;
        EXPECT_EQ(*std::max_element(ids.begin(), ids.end()), RecordedLastId()) << budget;
    }
}

// The end of "qvfileids.dat" that the disk cannot show may be an
// unterminated line: no line is appended behind it, and the production
// stops there.
TEST_F(QvFileIdAssignerTest, NoLineIsAppendedBehindAnEndThatCannotBeLookedAt) {
    const std::string ids = PathLine(1, "C:\\a") + Id(2) + "\tC:\\tor";
    WriteIds(ids);
    QvHashTable index(1000, nullptr);
    QvFileIdAssigner assigner(2);
    QvString path("C:\\new");
    const char* id = nullptr;
    ASSERT_TRUE(assigner.AssignNewFileId(&path, &index, &id));
    {
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf("qvfileids.dat", 1);
        EXPECT_FALSE(assigner.WritePending());
    }
    EXPECT_EQ(ids, sandbox_.ReadFile(kIds));
}

TEST_F(QvFileIdAssignerTest, AnUnterminatedLastLineIsEndedBeforeNewLinesFollow) {
    WriteIds(PathLine(1, "C:\\a") + Id(2) + "\tC:\\tor");
    WriteLast("2");
    ASSERT_TRUE(AssignMany(1, "C:\\new"));
    EXPECT_EQ(PathLine(1, "C:\\a") + Id(2) + "\tC:\\tor\n" + PathLine(3, "C:\\new0"),
              sandbox_.ReadFile(kIds));
}

}  // namespace
