// The composers of version-5 done lines.
#include "donelines/qvdonelines.h"

#include <gtest/gtest.h>

#include <string>

#include "donelines/qvdonefiles_test_support.h"
#include "donelines/qvdonelineformat.h"

namespace {

using qvdonetest::DoneFilesTest;
using qvdonetest::Line;

// Checks the composed lines against literal texts and fixed offsets, and checks that unfit input
// gives an empty line and a log message. Many tests use Line, whose default fields make a valid
// whole-file line: a case changes a few fields, calls Compose and looks at the returned text. The
// minus, placeholder and governance composers are called directly with a QvString as the out line.
// Logged, from the fixture, looks for a piece of text in what was logged, so a message can be
// matched without the value at its end.
class DoneLineComposerTest : public DoneFilesTest {};

TEST_F(DoneLineComposerTest, WholeFilePlusLineByteForByte) {
    Line line;
    std::string text = line.Compose();
    // The expected text has no LF at its end, as Compose returns the line without it; the length
    // check at the end of this test adds 1 for it.
    EXPECT_EQ(text,
              "5\t+\t---\t20240229123456\t"
              "4_h0123456789abcdef01234567_f00000000000000a1_d20240229_m123456_c042_v0001234_t0007"
              "\tu07\t00000000000000a1\tk0_n00000\t0123456789abcdef0123456789abcdef01234567\t"
              "0000018de5f00000\t0000018de5f0ffff\t-\t1234\tC:\\Users\\ann\\doc.txt");
    // Every field up to the chunk file id stands at its fixed offset.
    EXPECT_EQ(text.substr(qvdone::kFguidOffset, 3), "4_h");
    // The fguid starts at 23, and "4_h", the 24-character host GUID and "_f" come before the
    // stored id, so it stands at 23 + 3 + 24 + 2 = 52.
    EXPECT_EQ(text.substr(qvdone::kStoredFileIdOffset, 16), line.storedId);
    EXPECT_EQ(text.substr(qvdone::kPodFieldOffset, 3), "u07");
    EXPECT_EQ(text.substr(qvdone::kFileNameFileIdOffset, 16), line.nameId);
    // The chunk field starts at 128 with the letter "k", so the type character is at 129.
    EXPECT_EQ(text[qvdone::kChunkTypeOffset], '0');
    EXPECT_EQ(text.substr(qvdone::kSha1Offset, 40), line.sha1);
    EXPECT_EQ(text.substr(qvdone::kModTimeOffset, 16), line.mod);
    EXPECT_EQ(text.substr(qvdone::kByteCountOffsetPlain, 4), "1234");
    // 217 + the size's digits + the path, LF included.
    EXPECT_EQ(text.size() + 1, 217 + 4 + line.name.size());
}

TEST_F(DoneLineComposerTest, ChunkLineCarriesItsChunkFileIdAndSizeAt232) {
    Line line = qvdonetest::ChunkLine("00000000000000c3", "00000000000000b2", 0x1f);
    line.size = 10485760;
    std::string text = line.Compose();
    ASSERT_FALSE(text.empty());
    // Sequence number 0x1f is written as five lower-case hex digits, "0001f", after type "5" and
    // "_n".
    EXPECT_EQ(text.substr(qvdone::kChunkFieldOffset, 9), "k5_n0001f");
    EXPECT_EQ(text.substr(qvdone::kChunkFileIdOffset, 18), "cf00000000000000c3");
    // The 18-character id is 17 longer than "-", which moves the byte count from 215 to 232.
    // Comparing the tab as well shows that the number ends there.
    EXPECT_EQ(text.substr(qvdone::kByteCountOffsetChunk, 9), "10485760\t");
}

TEST_F(DoneLineComposerTest, KindAndPodFollowHintsAndChunkType) {
    // Each row gives hints, chunk type and stored id, then the expected first character,
    // instruction, pod field and fguid head. The row with "d--" and type "1" matters most: both
    // rules apply, and "!" has to win over "=". The bloat row shows that "#" goes with "+" and an
    // unchanged pod number.
    struct Case {
        const char* hints;
        const char* chunkType;
        const char* storedId;
        char first;
        char kind;
        const char* pod;
        const char* fguidHead;
    } cases[] = {
        {"---", "0", "00000000000000a1", '5', '+', "u07", "4_h"},
        {"--1", "0", "00000000000000a1", '5', '+', "u07", "4_h"},
        {"b--", "-", "----------------", '#', '+', "u07", "r_h"},
        {"d--", "0", "00000000000000a1", '5', '=', "u--", "4_h"},
        {"dp-", "0", "00000000000000a1", '5', '=', "u--", "4_h"},
        {"d--", "1", "----------------", '5', '!', "u--", "r_h"},
        {"---", "1", "----------------", '5', '!', "u--", "r_h"},
        {"uxe", "-", "----------------", '5', 'g', "u--", "r_h"},
    };
    for (const Case& c : cases) {
        Line line;
        line.hints = c.hints;
        line.chunkType = c.chunkType;
        // The stored id alone picks the fguid head, so the rows with dashes expect "r_h" whatever
        // their hints are. The chunk file id keeps its default "-", which agrees with the types
        // used here.
        line.storedId = c.storedId;
        std::string text = line.Compose();
        ASSERT_FALSE(text.empty()) << c.hints << " " << c.chunkType;
        EXPECT_EQ(text[0], c.first) << c.hints;
        EXPECT_EQ(text[qvdone::kInstructionOffset], c.kind) << c.hints << " " << c.chunkType;
        EXPECT_EQ(text.substr(qvdone::kPodFieldOffset, 3), c.pod) << c.hints;
        EXPECT_EQ(text.substr(qvdone::kFguidOffset, 3), c.fguidHead) << c.hints;
    }
}

TEST_F(DoneLineComposerTest, WrongLengthsAreRefusedInTheOrderOfTheChecks) {
    // Each case spoils one field of a fresh valid line, so the message can come only from that
    // field's check. The rows follow the order of the checks in the composer; a new check needs a
    // row here.
    struct Case {
        void (*spoil)(Line*);
        const char* logged;
    } cases[] = {
        {[](Line* l) { l->hguid.pop_back(); }, "myHguid_24chars not 24 chars: "},
        {[](Line* l) { l->eventTime.pop_back(); }, "dateTimeOfThisEvent_14chars not 14 chars: "},
        {[](Line* l) { l->storedTime += "0"; },
         "dateTimeOfFileThatExistsInDatacenter_14chars not 14 chars: "},
        {[](Line* l) { l->cvt.pop_back(); }, "qv_cvtStrIn_19chars not 19 chars: "},
        {[](Line* l) { l->nameId.pop_back(); }, "fileNameFileIdStr_16chars not 16 chars: "},
        {[](Line* l) { l->storedId.pop_back(); },
         "fileIdOfFileThatExistsInDatacenterStr_16chars not 16 chars: "},
        {[](Line* l) { l->sha1.pop_back(); }, "sha1_40chars not 40 chars: "},
        {[](Line* l) { l->creation.pop_back(); }, "creationTimeStr_16chars not 16 chars: "},
        {[](Line* l) { l->mod.pop_back(); }, "modTimeStr_16chars not 16 chars: "},
        {[](Line* l) { l->chunkFileId = "cf000000000000000"; },
         "chunkFileId_1char_or_18chars not 1 or 18 chars: "},
        {[](Line* l) { l->chunkType = "00"; }, "chunkType_1char not 1 chars: "},
        {[](Line* l) { l->hints = "--"; }, "hints_3chars not 3 chars: "},
        {[](Line* l) { l->pod = "7"; }, "podMemberNum_2chars not 2 chars: "},
        {[](Line* l) { l->chunkSeq = "000000000000000"; }, "chunkSeqNum_5chars not 5 chars: "},
    };
    for (const Case& c : cases) {
        Line line;
        c.spoil(&line);
        // The empty result shows that nothing was appended before the refusal.
        EXPECT_EQ(line.Compose(), "") << c.logged;
        EXPECT_TRUE(Logged(std::string("ERROR CreateVer5_plusLineForQvDoneFile - ") + c.logged))
            << c.logged;
    }
    // A short host GUID is reported before anything else.
    Line both;
    // Two fields are unfit here, so the log shows which check ran first.
    both.hguid = "short";
    both.chunkSeq = "0";
    EXPECT_EQ(both.Compose(), "");
    EXPECT_TRUE(Logged("myHguid_24chars not 24 chars: short"));
    // The newline is needed. The last case of the loop above logged the same message with a value
    // of many zeros, which also begins with "0", and without the newline this text would match
    // that older entry.
    EXPECT_FALSE(Logged("chunkSeqNum_5chars not 5 chars: 0\n"));
}

// A chunk type and a chunk file id that disagree would make a line that the
// parsers read with shifted fields; such a line is never composed.
TEST_F(DoneLineComposerTest, ChunkTypeAndChunkFileIdMustAgree) {
    // Two rows have a fitting length and still fail: "xx00000000000000c3" has 18 characters but
    // not the "cf" prefix, and "x" has one character but is not "-". They reach the agreement
    // check, which the length checks cannot replace.
    struct Case {
        const char* chunkType;
        const char* chunkFileId;
        bool composed;
    } cases[] = {
        {"5", "cf00000000000000c3", true},
        {"5", "-", false},
        {"5", "xx00000000000000c3", false},
        {"0", "cf00000000000000c3", false},
        {"1", "cf00000000000000c3", false},
        {"-", "cf00000000000000c3", false},
        {"0", "-", true},
        {"0", "x", false},
    };
    for (const Case& c : cases) {
        Line line;
        line.chunkType = c.chunkType;
        line.chunkFileId = c.chunkFileId;
        if (c.chunkType[0] == '5') {
            // Gives the chunk line the stored id that its chunk file id contains. The composer
            // does not compare the two, so the result does not depend on it.
            line.storedId = "00000000000000c3";
        }
        EXPECT_EQ(!line.Compose().empty(), c.composed) << c.chunkType << " " << c.chunkFileId;
    }
    EXPECT_TRUE(Logged("ERROR CreateVer5_plusLineForQvDoneFile - chunkType and chunkFileId "
                       "disagree, chunkType=5, chunkFileId=-"));
}

TEST_F(DoneLineComposerTest, MinusLineNamesNoStoredCopy) {
    QvString hguid(qvdonetest::kHostGuid);
    QvString cluster(qvdonetest::kCluster);
    QvString time("20240301000102");
    QvString path("C:\\gone.txt");
    QvString line;
    CreateVer5_MinusLineForQvDoneFile(&hguid, &cluster, &time, "00000000000000a1", &path, &line);
    // The composer is called directly, so the expected text ends with LF. The file id and the path
    // are the caller's, and the cvt has the cluster number with dashes after it.
    EXPECT_STREQ(line.GetCStr(),
                 "5\t-\t---\t20240301000102\t"
                 "r_h0123456789abcdef01234567_f----------------_d--------_m------_c042_v-------_t----"
                 "\tu--\t00000000000000a1\tk-_n-----\t----------------------------------------\t"
                 "----------------\t----------------\t-\t0\tC:\\gone.txt\n");

    // Two digits make a cvt of 1 + 2 + 15 = 18 characters instead of 19. The out line still holds
    // the minus line from above, so finding it empty also shows that a refusal clears old text.
    QvString badCluster("42");
    CreateVer5_MinusLineForQvDoneFile(&hguid, &badCluster, &time, "00000000000000a1", &path,
                                      &line);
    EXPECT_TRUE(line.IsEmpty());
}

TEST_F(DoneLineComposerTest, PlaceholderAndGovernanceLinesUseTheInstallFile) {
    QvString path("C:\\ProgramData\\qv_done_20240229_0.dat");
    QvString line;
    // No host GUID or cluster number is passed; the checks below find them in the fguid and the
    // cvt.
    CreateVer5_PlaceholderLineForLocalFile(&path, 4321, &line);
    std::string text = line.GetCStr();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.substr(0, 8), "5\t+\t---\t");
    EXPECT_EQ(text.substr(qvdone::kEventTimeOffset, 14), "20240229123456");  // the sandbox clock
    // The 27 characters are the three of "r_h" and the 24 of the host GUID.
    EXPECT_EQ(text.substr(qvdone::kFguidOffset, 27), std::string("r_h") + qvdonetest::kHostGuid);
    EXPECT_EQ(text.substr(qvdone::kCvtOffset, 19), "c042_v-------_t----");
    EXPECT_EQ(text.substr(qvdone::kFileNameFileIdOffset, 16), "----------------");
    // Taking the rest of the line also checks the LF and that nothing follows the path.
    EXPECT_EQ(text.substr(qvdone::kByteCountOffsetPlain),
              "4321\tC:\\ProgramData\\qv_done_20240229_0.dat\n");

    QvString instruction("C:\\g.g_rollback_change_uxe20240101000000_rb365d_g");
    // Reuses the line of the placeholder test. The "u" that begins the hints is what gives
    // instruction "g" and pod field "u--" below.
    CreateVer5_GovernanceLineForQvDoneFile("uxe", &instruction, 0, &line);
    text = line.GetCStr();
    EXPECT_EQ(text.substr(0, 8), "5\tg\tuxe\t");
    EXPECT_EQ(text.substr(qvdone::kPodFieldOffset, 3), "u--");
    // The instruction text stands in the file-name field and the number 0 in the byte-count field.
    EXPECT_EQ(text.substr(qvdone::kByteCountOffsetPlain),
              "0\tC:\\g.g_rollback_change_uxe20240101000000_rb365d_g\n");
}

TEST_F(DoneLineComposerTest, PathWithTabsIsStillWritten) {
    Line line;
    // These are real tab characters. The fields before the name keep their offsets, so the byte
    // count is still found at 215.
    line.name = "C:\\a\tb.txt";
    std::string text = line.Compose();
    EXPECT_EQ(text.substr(qvdone::kByteCountOffsetPlain), "1234\tC:\\a\tb.txt");
}

}  // namespace
