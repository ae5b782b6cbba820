// Reading, repairing and rewriting "qvlastassignedfileid.dat".
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "donelines/qvdonefiles_test_support.h"
#include "fileids/qvfileids.h"
#include "qvfaultyfilesystem.h"
#include "qvplatformprocess.h"

namespace {

using qvdonetest::ChunkLine;
using qvdonetest::Line;

constexpr char kBackup[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\";
const std::string kIds = std::string(kBackup) + "qvfileids.dat";
const std::string kLast = std::string(kBackup) + "qvlastassignedfileid.dat";

class QvLastAssignedFileIdTest : public qvdonetest::DoneFilesTest {
protected:
    void WriteLast(const std::string& text) { ASSERT_TRUE(sandbox_.WriteFile(kLast, text)); }
    std::string ReadLast() { return sandbox_.ReadFile(kLast); }
    // doneFiles done files; the highest id they name is 0x3f0 (a chunk id).
    void WriteDoneFiles(int doneFiles) {
        Line plain;
        plain.storedId = plain.nameId = "00000000000001a0";
        for (int i = 0; i < doneFiles; ++i) {
            WriteDoneFile("qv_done_2024020" + std::to_string(i + 1) + "_0.dat",
                          {plain.Compose(), ChunkLine("00000000000003f0", "00000000000001a0", 2)
                                                .Compose()});
        }
    }
    bool Read(std::string* id) {
        QvString out;
        const bool ok = ReadLastAssignedFileId_File(&out);
        *id = out.GetCStr();
        return ok;
    }
};

// A tiny counter is kept only while no id in use lies above it; few done
// files are no reason to count on from below the ids they (or
// "qvfileids.dat") hold.
TEST_F(QvLastAssignedFileIdTest, ReadsTheTrimmedIdAndRaisesATinyOneBelowTheIdsInUse) {
    WriteLast("1a2b\r\n");
    std::string id;
    EXPECT_TRUE(Read(&id));
    EXPECT_EQ("1a2b", id);

    WriteLast("7");
    EXPECT_TRUE(Read(&id));
    EXPECT_EQ("7", id);
    EXPECT_EQ("7", ReadLast());

    ASSERT_TRUE(sandbox_.WriteFile(kIds, "0000000000000100\tC:\\a.txt\n"));
    WriteLast("1");
    EXPECT_TRUE(Read(&id));
    EXPECT_EQ("100", id);
    EXPECT_EQ("100", ReadLast());

    WriteDoneFiles(3);
    WriteLast("7");
    EXPECT_TRUE(Read(&id));
    EXPECT_EQ("3f0", id);
    EXPECT_EQ("3f0", ReadLast());
}

// The repair counts every id ever handed out: those the done files name and
// those only "qvfileids.dat" lists (a chunk id of a large file half sent, an
// id waiting in the todo list), so none of them is handed out again.
TEST_F(QvLastAssignedFileIdTest, RepairTakesTheHighestIdOfTheDoneFilesAndTheFileIdFile) {
    WriteDoneFiles(4);
    struct Case {
        std::string fileIds;
        std::string repaired;
    } cases[] = {
        {"", "3f0"},
        {"00000000000001a0\tC:\\a.txt\n", "3f0"},
        {"00000000000001a0\tC:\\a.txt\nx0000000000000512_5_00000\tC:\\big.vhd\n", "512"},
        {"0000000000000600\tC:\\new.txt\n", "600"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(sandbox_.WriteFile(kIds, c.fileIds));
        WriteLast("7");
        std::string id;
        EXPECT_TRUE(Read(&id)) << c.fileIds;
        EXPECT_EQ(c.repaired, id) << c.fileIds;
        EXPECT_EQ(c.repaired, ReadLast());
        EXPECT_EQ(c.fileIds, sandbox_.ReadFile(kIds));  // never changed by a repair
    }
    EXPECT_EQ("7", sandbox_.ReadFile(kLast + "_" + std::to_string(QvPlatformCurrentProcessId()) +
                                     ".aside"));
}

TEST_F(QvLastAssignedFileIdTest, AnEmptyFileIsRepairedYetThisReadFails) {
    WriteDoneFiles(1);
    WriteLast("");
    std::string id;
    EXPECT_FALSE(Read(&id));
    EXPECT_TRUE(Logged("repairResult=TRUE_repair"));
    EXPECT_TRUE(Read(&id));
    EXPECT_EQ("3f0", id);
}

// Text that is no hexadecimal number (the NUL bytes a power cut leaves,
// letters) is an unreadable counter: never counted on, but repaired from
// every id in use, chunk ids included, for the next read.
TEST_F(QvLastAssignedFileIdTest, AFileHoldingNoHexNumberIsRepairedYetThisReadFails) {
    WriteDoneFiles(1);
    const std::string cases[] = {std::string("\0\0\0\0", 4), "zz", "12zz", std::string("1a2b\0\0", 6),
                                 "- 5", "12345678901234567"};
    for (const std::string& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        WriteLast(text);
        std::string id;
        EXPECT_FALSE(Read(&id));
        EXPECT_TRUE(Logged("file holds no hexadecimal number"));
        EXPECT_EQ("3f0", ReadLast());
        EXPECT_TRUE(Read(&id));
        EXPECT_EQ("3f0", id);
    }
}

// The counter is read as QvString::HexToInt64 reads it, "0x" included: a
// counter written with the prefix is counted on, never repaired down.
TEST_F(QvLastAssignedFileIdTest, ACounterWithTheHexPrefixIsReadAsItsNumber) {
    struct Case {
        const char* text;
        bool parses;
        int64_t id;
    } cases[] = {
        {"0x1f4", true, 0x1f4},
        {"0X1F4", true, 0x1f4},
        {" 0x1f4\r\n", true, 0x1f4},
        {"1f4", true, 0x1f4},
        {"0x7fffffffffffffff", true, INT64_MAX},
        {"0x", false, 0},
        {"x1f4", false, 0},
        {"0x 1f4", false, 0},
        {"0x0x1f4", false, 0},
        {"0x10000000000000000", false, 0},
        {"-0x1f4", false, 0},
    };
    for (const Case& c : cases) {
        int64_t id = -1;
        EXPECT_EQ(c.parses, ParseLastAssignedFileIdText(QvString(c.text), &id)) << c.text;
        EXPECT_EQ(c.id, id) << c.text;
    }
    WriteDoneFiles(4);  // the highest id in use is 0x3f0
    WriteLast("0x5f4\n");
    std::string id;
    EXPECT_TRUE(Read(&id));
    EXPECT_EQ("0x5f4", id);
    EXPECT_EQ("0x5f4\n", ReadLast());
    WriteLast("0x7");  // tiny, with four done files: repaired up
    EXPECT_TRUE(Read(&id));
    EXPECT_EQ("3f0", id);
    EXPECT_EQ("3f0", ReadLast());
}

// A done folder that could not be listed may hold every id in use: the
// counter is neither kept as tiny nor repaired from the other ids alone.
TEST_F(QvLastAssignedFileIdTest, ADoneFolderThatCannotBeListedKeepsTheCounterAndFails) {
    WriteDoneFiles(4);
    for (const char* counter : {"7", "zz"}) {
        WriteLast(counter);
        std::string id;
        {
            QvFaultyFileSystem faults;
            faults.FailListings("qvdatacenter");
            EXPECT_FALSE(Read(&id)) << counter;
        }
        EXPECT_EQ("", id);
        EXPECT_EQ(counter, ReadLast());
        int64_t highest = -1;
        {
            QvFaultyFileSystem faults;
            faults.FailListings("qvdatacenter");
            EXPECT_FALSE(GetHighestFileIdInUse(&highest));
        }
        EXPECT_EQ(0, highest);
    }
}

TEST_F(QvLastAssignedFileIdTest, ARepairThatCannotMoveTheNewFileInFails) {
    WriteDoneFiles(4);
    WriteLast("7");
    QvFaultyFileSystem faults;
    faults.FailMoves(2, 22);  // the old file moves aside; the new one never moves in
    std::string id;
    EXPECT_FALSE(Read(&id));
    EXPECT_EQ(23, faults.MoveCalls());
    EXPECT_TRUE(Logged("ERROR ReadLastAssignedFileId_File - failed so returning false"));
    EXPECT_FALSE(Exists(kLast));
    EXPECT_FALSE(Exists(kLast + ".tmp"));
}

TEST_F(QvLastAssignedFileIdTest, TheRewriteTrimsAndLeavesTinyFilesAlone) {
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {{"ff0\n", "ff0"}, {" 1a2b3c\r\n", "1a2b3c"}, {"ab\n", "ab\n"}};
    for (const Case& c : cases) {
        WriteLast(c.before);
        OpportunisticallyAtomicSwap_qvlastassignedfileid_dat();
        EXPECT_EQ(c.after, ReadLast()) << c.before;
    }
}

TEST_F(QvLastAssignedFileIdTest, ARewriteWhoseMoveKeepsFailingLeavesTheFileAndNoCopy) {
    WriteLast("ff0\n");
    QvFaultyFileSystem faults;
    faults.FailMoves(1, 22);
    OpportunisticallyAtomicSwap_qvlastassignedfileid_dat();
    EXPECT_EQ(22, faults.MoveCalls());
    EXPECT_EQ("ff0\n", ReadLast());
    EXPECT_FALSE(Exists(kLast + "_" + std::to_string(QvPlatformCurrentProcessId()) + ".tmp"));
}

}  // namespace
