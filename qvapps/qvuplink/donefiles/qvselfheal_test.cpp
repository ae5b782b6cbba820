// The self-heal's pieces that need no data centre: the local names it
// derives from the reply's names, the seven-hour gate, and the large-file
// association over the done files and the file-id file.
#include "donefiles/qvselfheal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "donelines/qvdonefiles_test_support.h"
#include "qvfaultyfilesystem.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

using qvdonetest::DoneFilesTest;

TEST(SelfHealNamesTest, OnlyDoneFileNamesOfEachElementsFormBecomeLocalNames) {
    using Derive = bool (*)(const QvString*, QvString*);
    struct Case {
        const char* element;
        Derive derive;
        std::string serverName;
        std::string localName;  // "" : refused
    } cases[] = {
        {"shrunk qvff", LocalNameForShrunkElement, "qv_done_20220217_1.qvff",
         "qv_done_20220217_0.dat"},
        {"shrunk qvcf", LocalNameForShrunkElement, "qv_comb_20220217_0123456789abcdef01234567.qvcf",
         "qv_done_20220217_0.dat"},
        {"shrunk push name", LocalNameForShrunkElement, "qv_comb_20220217_1.qvcf", ""},
        {"shrunk date not digits", LocalNameForShrunkElement, "qv_done_2022..\\\\_1.qvff", ""},
        {"shrunk qvcf with a separator", LocalNameForShrunkElement,
         "qv_comb_20220217\\..\\..\\..\\qvreports\\a.qvcf", ""},
        {"delete", LocalNameForDeleteElement, "qv_done_20220217", "qv_done_20220217_0.dat"},
        {"delete climbing out", LocalNameForDeleteElement, "..\\..\\qvreports\\victim", ""},
        {"delete with more after the date", LocalNameForDeleteElement, "qv_done_20220217\\x", ""},
        {"verify qvff", LocalNameForVerifyFailedElement, "qv_done_20220217_1.qvff",
         "qv_done_20220217_0.dat"},
        {"verify qvcf", LocalNameForVerifyFailedElement, "qv_comb_20220217_1.qvcf",
         "qv_done_20220217_0.dat"},
        {"verify climbing out", LocalNameForVerifyFailedElement, "..\\..\\..\\Windows_1.qvff", ""},
        {"verify eight free characters", LocalNameForVerifyFailedElement,
         "qv_done_..\\..\\x_1.qvff", ""},
    };
    for (const Case& c : cases) {
        QvString server(c.serverName.c_str());
        QvString local("stale");
        EXPECT_EQ(c.derive(&server, &local), !c.localName.empty()) << c.element;
        EXPECT_EQ(std::string(local.GetCStr()), c.localName) << c.element;
    }
}

class SelfHealGateTest : public DoneFilesTest {
protected:
    static constexpr char kMarker[] =
        "C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\qvstat_lastcheck_selfheal.dat";
};

TEST_F(SelfHealGateTest, AMarkerWithinSevenHoursEitherSideBlocksTheRun) {
    constexpr int64_t kHour = 3600000;
    const int64_t now = sandbox_.Clock().NowGmtMilliseconds();
    struct Case {
        const char* name;
        std::string marker;  // "-": no marker file
        bool blocked;
    } cases[] = {
        {"missing", "-", false},
        {"empty", "", false},
        {"6 hours ago", std::to_string(now - 6 * kHour), true},
        {"6 hours ahead", std::to_string(now + 6 * kHour), true},
        {"8 hours ago", std::to_string(now - 8 * kHour), false},
        {"8 hours ahead", std::to_string(now + 8 * kHour), false},
    };
    for (const Case& c : cases) {
        std::remove(sandbox_.HostPath(kMarker).c_str());
        if (c.marker != "-") {
            ASSERT_TRUE(sandbox_.WriteFile(kMarker, c.marker));
        }
        EXPECT_EQ(SelfHealingHasBeenRunInLast7Hours(), c.blocked) << c.name;
    }
    WriteSelfHealingLastRunTime();
    EXPECT_EQ(sandbox_.ReadFile(kMarker), std::to_string(now));
    EXPECT_TRUE(SelfHealingHasBeenRunInLast7Hours());
}

// Both self-heals stop before any exchange when this computer has no host
// GUID of its own; the partial one also for a user with a private key.
TEST_F(SelfHealGateTest, NoHostGuidOrAPrivateKeyStopsTheSelfHealAtOnce) {
    WriteInstallFile("999999999999999999999999", qvdonetest::kCluster);
    EXPECT_FALSE(DoFullSelfHeal(nullptr));
    EXPECT_TRUE(Logged("Bad host guid, probably no client installed, failing out"));
    EXPECT_FALSE(DoPartialSelfHeal_ToRepairSafetyFreeze(nullptr));
    EXPECT_TRUE(Logged(" - Bad host guid, probably no client installed, failing out"));

    WriteInstallFile(qvdonetest::kHostGuid, qvdonetest::kCluster);
    ASSERT_TRUE(sandbox_.WriteFile(
        std::string(qvdonetest::kReportsFolder) + "qvflag_user_has_priv_encr_key.txt", "true"));
    EXPECT_FALSE(DoPartialSelfHeal_ToRepairSafetyFreeze(nullptr));
    EXPECT_TRUE(Logged("this user has a private encryption key set, why was this function "
                       "called, this should never occur!"));
    EXPECT_FALSE(Logged("Call to DoFileCheck"));
}

class LargeFileAssociationTest : public DoneFilesTest {
protected:
    static constexpr char kFileIds[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvfileids.dat";
    static constexpr char kBig[] = "C:\\Users\\ann\\big.iso";

    // A large file of id ...b0 in three chunks ...c0, ...c1, ...c2 (a gap
    // after them, then a stray chunk 4), and a small file ...a1.
    void SetUp() override {
        DoneFilesTest::SetUp();
        std::string ids = "# qvfileids\n0000000000000001\tC:\\Users\\ann\\doc.txt\n";
        ids += std::string("00000000000000b0\t") + kBig + "\n";
        for (int seq : {0, 1, 2, 4}) {
            char line[80];
            snprintf(line, sizeof line, "x00000000000000c%d_5_%05x\t%s\n", seq, seq, kBig);
            ids += line;
        }
        ASSERT_TRUE(sandbox_.WriteFile(kFileIds, ids));
        qvdonetest::Line summary;
        summary.chunkType = "1";
        summary.storedId = summary.nameId = "00000000000000b0";
        summary.name = kBig;
        std::vector<std::string> lines = {qvdonetest::Line().Compose(), summary.Compose()};
        for (int seq : {0, 1, 2}) {
            qvdonetest::Line chunk = qvdonetest::ChunkLine("00000000000000c" + std::to_string(seq),
                                                           "00000000000000b0", seq);
            chunk.name = kBig;
            lines.push_back(chunk.Compose());
        }
        WriteDoneFile("qv_done_20240229_0.dat", lines);
    }
    std::vector<std::string> Associated(const char* id, bool* result) {
        QvStringVector ids;
        *result = QvFileIdHasEverBeenPartOfALargeFile(id, &ids, &chunkTable_);
        std::vector<std::string> out;
        for (int32_t i = 0; i < ids.GetCount(); ++i)
            out.push_back(ids.GetAt(i)->GetCStr());
        return out;
    }
    void TearDown() override {
        delete chunkTable_;
        DoneFilesTest::TearDown();
    }
    QvHashTable* chunkTable_ = nullptr;
};

TEST_F(LargeFileAssociationTest, AChunkBringsItsLargeFileAndEveryChunkUpToTheFirstGap) {
    bool result = false;
    const std::vector<std::string> expected = {"00000000000000c1", "00000000000000b0",
                                               "00000000000000c0", "00000000000000c2"};
    EXPECT_EQ(Associated("00000000000000c1", &result), expected);
    EXPECT_TRUE(result);
    ASSERT_NE(chunkTable_, nullptr);
    EXPECT_EQ(Associated("00000000000000b0", &result).size(), 4u);
    EXPECT_TRUE(result);
}

TEST_F(LargeFileAssociationTest, ASmallFileStandsAlone) {
    bool result = true;
    EXPECT_TRUE(Associated("00000000000000a1", &result).empty());
    EXPECT_FALSE(result);
}

// A chunk line long enough to be a line but too short to hold its chunk id
// (217 to 230 characters) is refused by length, as the done-line parser
// refuses it, and is never read past its end for the id.
TEST_F(LargeFileAssociationTest, AChunkLineTooShortForItsChunkIdIsRefused) {
    const std::string whole =
        qvdonetest::ChunkLine("00000000000000c1", "00000000000000b0", 1).Compose();
    ASSERT_GT(whole.size(), 231u);
    std::vector<std::string> lines = {qvdonetest::Line().Compose()};
    for (size_t length : {217u, 224u, 230u})
        lines.push_back(whole.substr(0, length));
    WriteDoneFile("qv_done_20240301_0.dat", lines);
    bool result = false;
    EXPECT_EQ(Associated("00000000000000c1", &result).size(), 4u);
    EXPECT_TRUE(result);
    for (size_t length : {217u, 224u, 230u}) {
        EXPECT_TRUE(Logged(" - bad line chunk line too short for its chunk file id, skipping and "
                           "continuing: " +
                           whole.substr(0, length) + "\n"))
            << length;
    }
}

// A done file that does not open is deleted only when it is seen to be
// empty. One whose size could not be read either may hold the large file's
// lines: it is kept and the association gives up rather than answer from
// the other files.
TEST_F(LargeFileAssociationTest, ADoneFileThatCouldNotBeLookedAtIsKeptAndTheAssociationGivesUp) {
    constexpr char kFile[] = "qv_done_20240229_0.dat";
    const std::string before = ReadDoneFile(kFile);
    bool result = true;
    {
        QvFaultyFileSystem faulty;
        faulty.FailFactsOf(kFile, 1000);
        EXPECT_TRUE(Associated("00000000000000c1", &result).empty());
    }
    EXPECT_FALSE(result);
    ASSERT_TRUE(Exists(DonePath(kFile)));
    EXPECT_EQ(ReadDoneFile(kFile), before);
    EXPECT_TRUE(Logged("file was not zero length, filename=" + DonePath(kFile)));
}

TEST_F(LargeFileAssociationTest, AnEmptyDoneFileIsDeletedAndTheAssociationGoesOn) {
    constexpr char kEmpty[] = "qv_done_20240101_0.dat";
    ASSERT_TRUE(sandbox_.WriteFile(DonePath(kEmpty), ""));
    bool result = false;
    EXPECT_EQ(Associated("00000000000000c1", &result).size(), 4u);
    EXPECT_TRUE(result);
    EXPECT_FALSE(Exists(DonePath(kEmpty)));
}

}  // namespace
