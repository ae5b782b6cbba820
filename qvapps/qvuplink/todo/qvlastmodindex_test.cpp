// The indexes a backup pass builds from the done files: the last recorded
// modification time of each file, and the stored copies still counted live.
#include "todo/qvlastmodindex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "donelines/qvdonefiles_test_support.h"
#include "qvfaultyfilesystem.h"
#include "text/qvhashtable.h"

namespace {

using qvdonetest::Line;

void FreeValue(void* value) {
    free(value);
}

std::map<std::string, std::string> Contents(const QvHashTable& table) {
    std::map<std::string, std::string> contents;
    table.ForEach(
        [](const char* key, void* value, void* out) {
            (*static_cast<std::map<std::string, std::string>*>(out))[key] =
                static_cast<const char*>(value);
        },
        &contents);
    return contents;
}

Line Version(const std::string& id, const std::string& storedTime, const std::string& mod) {
    Line line;
    line.nameId = id;
    line.storedId = id;
    line.eventTime = storedTime;
    line.storedTime = storedTime;
    line.mod = mod;
    return line;
}

std::string WithInstruction(std::string line, char instruction) {
    line[2] = instruction;
    return line;
}

std::string StoredKey(const std::string& id, const std::string& storedTime) {
    return id + "_" + storedTime + "_" + qvdonetest::kCvt;
}

constexpr char kIdA[] = "00000000000000a1";
constexpr char kIdB[] = "00000000000000b2";
constexpr char kTime1[] = "20240101010101";
constexpr char kTime2[] = "20240202020202";
constexpr char kMod1[] = "0000018de5f00001";
constexpr char kMod2[] = "0000018de5f00002";

class QvLastModIndexTest : public qvdonetest::DoneFilesTest {
protected:
    // Folds the done files on disk into fresh indexes.
    void Fold() {
        lastModified_.RemoveAll();
        storedCopies_.RemoveAll();
        QvDoneFilesOnDisk doneFiles;
        doneFiles.FoldDoneFilesIntoIndexes(&lastModified_, &storedCopies_);
    }

    QvHashTable lastModified_{1000, FreeValue};
    QvHashTable storedCopies_{1000, FreeValue};
};

// Each case: two done files, the older one first, and what the indexes say
// afterwards.
TEST_F(QvLastModIndexTest, LaterLinesOverrideEarlierOnes) {
    const Line a1 = Version(kIdA, kTime1, kMod1);
    const Line a2 = Version(kIdA, kTime2, kMod2);
    Line dedup = Version(kIdB, kTime2, kMod2);
    dedup.hints = "d--";
    std::string minusA;
    {
        QvString guid(qvdonetest::kHostGuid), cluster(qvdonetest::kCluster), now(kTime2),
            name("C:\\Users\\ann\\doc.txt"), out;
        CreateVer5_MinusLineForQvDoneFile(&guid, &cluster, &now, kIdA, &name, &out);
        minusA = out.GetCStr();
        minusA.pop_back();
    }
    struct Case {
        const char* name;
        std::vector<std::string> older;
        std::vector<std::string> newer;
        std::map<std::string, std::string> lastModified;
        std::map<std::string, std::string> storedCopies;
    } cases[] = {
        {"the later file's version wins",
         {a1.Compose()},
         {a2.Compose()},
         {{kIdA, kMod2}},
         {{StoredKey(kIdA, kTime1), a1.sha1}, {StoredKey(kIdA, kTime2), a2.sha1}}},
        {"a minus line forgets the file but not its stored copy",
         {a1.Compose()},
         {minusA},
         {},
         {{StoredKey(kIdA, kTime1), a1.sha1}}},
        {"an x line removes the stored copy it names",
         {a1.Compose(), a2.Compose()},
         {WithInstruction(a1.Compose(), 'x')},
         {{kIdA, kMod2}},
         {{StoredKey(kIdA, kTime2), a2.sha1}}},
        {"a z line removes nothing",
         {a1.Compose()},
         {WithInstruction(a1.Compose(), 'z')},
         {{kIdA, kMod1}},
         {{StoredKey(kIdA, kTime1), a1.sha1}}},
        {"a dedup line sets the time but adds no stored copy",
         {},
         {dedup.Compose()},
         {{kIdB, kMod2}},
         {}},
        {"comment lines count for nothing",
         {"#" + a1.Compose().substr(1)},
         {},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteDoneFile("qv_done_20240101_0.dat", c.older);
        WriteDoneFile("qv_done_20240202_0.dat", c.newer);
        Fold();
        EXPECT_EQ(Contents(lastModified_), c.lastModified);
        EXPECT_EQ(Contents(storedCopies_), c.storedCopies);
    }
}

TEST_F(QvLastModIndexTest, ShortAndForeignLinesAreSkipped) {
    const std::string good = Version(kIdA, kTime1, kMod1).Compose();
    WriteDoneFile("qv_done_20240101_0.dat",
                  {good.substr(0, 216), good.substr(0, 142), "7" + good.substr(1)});
    Fold();
    EXPECT_EQ(lastModified_.GetCount(), 0);
    EXPECT_EQ(storedCopies_.GetCount(), 0);
    EXPECT_TRUE(Logged("ERROR: ReadQvDoneIntoLastModHash - bad line versM_5, skipping_GG_e and "
                       "continuing: " +
                       good.substr(0, 216)));
    EXPECT_TRUE(Logged("bad line versM_6"));
    EXPECT_FALSE(Logged(good.substr(0, 142) + "\n"));
}

// A version-4 line carries no vault target id: it is made from the cluster
// number and the line's vault digits.
TEST_F(QvLastModIndexTest, AVersion4LineGetsItsVaultTargetFromTheCluster) {
    std::string line = qvdonetest::V4Line('+', "---", '0');
    line.replace(40, 40, std::string(40, 'e'));
    line.replace(114, 16, kMod1);
    WriteDoneFile("qv_done_20090102_0.dat", {line});
    Fold();
    EXPECT_EQ(Contents(lastModified_),
              (std::map<std::string, std::string>{{"00000000000000d4", kMod1}}));
    EXPECT_EQ(Contents(storedCopies_),
              (std::map<std::string, std::string>{
                  {"00000000000000d4_20090102030405_c042_v0000123_t0456", std::string(40, 'e')}}));
}

// While the cluster number cannot be read, a fold looks for it once, not at
// every version-4 line, and names no stored copy of a version-4 line: a
// guessed cluster would offer a copy that does not exist for new files to
// refer to, and a cluster read in the middle of a fold would key an expiry
// apart from the copy it expires.
TEST_F(QvLastModIndexTest, AClusterNumberThatCannotBeReadIsLookedForOnceAndNamesNoCopy) {
    std::string stored = qvdonetest::V4Line('+', "---", '0');
    stored.replace(40, 40, std::string(40, 'e'));
    const std::string expired = qvdonetest::V4Line('x', "---", '0', "", "20090102030405");
    const std::string noCluster =
        "ERROR: QvUiUtil::GetClusterNum - no cluster_num of 3 characters could be read";
    auto lookups = [&] {
        std::string log = LogText();
        int count = 0;
        for (size_t at = log.find(noCluster); at != std::string::npos;
             at = log.find(noCluster, at + 1)) {
            ++count;
        }
        return count;
    };

    // Every fact of the install file but the cluster number.
    WriteInstallFile(qvdonetest::kHostGuid, "");
    WriteDoneFile("qv_done_20090102_0.dat", std::vector<std::string>(200, stored));
    Fold();
    EXPECT_EQ(1, lookups());
    EXPECT_EQ(0, storedCopies_.GetCount());
    EXPECT_EQ(1, lastModified_.GetCount());

    // The install file refused once: the first look fails, and the expiry in
    // the next file is not keyed by a cluster the stored copy was not.
    WriteInstallFile(qvdonetest::kHostGuid, qvdonetest::kCluster);
    WriteDoneFile("qv_done_20090102_0.dat", {stored});
    WriteDoneFile("qv_done_20090104_0.dat", {expired});
    Fold();
    EXPECT_EQ(0, storedCopies_.GetCount());  // the expiry removes the copy
    QvUiUtil::FreeCachedInstallInfo();       // the cluster number is read again
    {
        QvFaultyFileSystem faulty;
        faulty.FailOpens(1, 5, "qvinstall.xml");
        Fold();
    }
    EXPECT_EQ(2, lookups());
    EXPECT_EQ(0, storedCopies_.GetCount());
    Fold();
    EXPECT_EQ(0, storedCopies_.GetCount());
}

// A done file read only in part ("read as far as possible") leaves indexes
// that lack what the rest says, an expiry of a stored copy among it: the
// fold says so, and an empty done file does not count as such.
TEST_F(QvLastModIndexTest, AFoldSaysWhenADoneFileCouldNotBeReadWhole) {
    const std::string stored = Version(kIdA, kTime1, kMod1).Compose();
    std::vector<std::string> lines = {stored};
    while (lines.size() < 6000) {
        lines.push_back(Version(kIdB, kTime2, kMod2).Compose());
    }
    lines.push_back(WithInstruction(stored, 'x'));
    WriteDoneFile("qv_done_20240101_0.dat", lines);
    WriteDoneFile("qv_done_20240102_0.dat", {});
    QvDoneFilesOnDisk doneFiles;
    EXPECT_EQ(2, doneFiles.FoldDoneFilesIntoIndexes(&lastModified_, &storedCopies_));
    EXPECT_TRUE(doneFiles.LastFoldReadEveryFile());
    EXPECT_EQ(0u, Contents(storedCopies_).count(StoredKey(kIdA, kTime1)));

    lastModified_.RemoveAll();
    storedCopies_.RemoveAll();
    {
        QvFaultyFileSystem faulty;
        faulty.FailReadsOfAfterBytes("qv_done_20240101_0.dat", 1 << 20);
        doneFiles.FoldDoneFilesIntoIndexes(&lastModified_, &storedCopies_);
    }
    EXPECT_FALSE(doneFiles.LastFoldReadEveryFile());
    EXPECT_EQ(1u, Contents(storedCopies_).count(StoredKey(kIdA, kTime1)));
    EXPECT_TRUE(Logged("ERROR: could not read done file to its end"));

    // A done file that cannot be opened adds nothing, and counts the same.
    {
        QvFaultyFileSystem faulty;
        faulty.FailOpens(1, 5, "qv_done_20240101_0.dat");
        doneFiles.FoldDoneFilesIntoIndexes(&lastModified_, &storedCopies_);
    }
    EXPECT_FALSE(doneFiles.LastFoldReadEveryFile());
    // Nor is one whose size could not be looked at taken for an empty one.
    {
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf("qv_done_20240101_0.dat", 1000);
        doneFiles.FoldDoneFilesIntoIndexes(&lastModified_, &storedCopies_);
    }
    EXPECT_FALSE(doneFiles.LastFoldReadEveryFile());
    doneFiles.FoldDoneFilesIntoIndexes(&lastModified_, &storedCopies_);
    EXPECT_TRUE(doneFiles.LastFoldReadEveryFile());
}

// A done folder that could not be listed is not one without done files:
// the fold says so, and no caller takes every file for never sent.
TEST_F(QvLastModIndexTest, ADoneFolderThatCannotBeListedFoldsNothingAndSaysSo) {
    WriteDoneFile("qv_done_20240101_0.dat", {Version(kIdA, kTime1, kMod1).Compose()});
    QvDoneFilesOnDisk doneFiles;
    {
        QvFaultyFileSystem faults;
        faults.FailListings("qvdatacenter");
        EXPECT_EQ(-1, doneFiles.FoldDoneFilesIntoIndexes(&lastModified_, &storedCopies_));
    }
    EXPECT_FALSE(doneFiles.LastFoldReadEveryFile());
    EXPECT_EQ(0, lastModified_.GetCount());
    EXPECT_TRUE(Logged("ERROR: FoldDoneFilesIntoIndexes - could not list the qv_done_ files"));

    EXPECT_EQ(1, doneFiles.FoldDoneFilesIntoIndexes(&lastModified_, &storedCopies_));
    EXPECT_TRUE(doneFiles.LastFoldReadEveryFile());
}

}  // namespace
