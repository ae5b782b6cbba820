// The done-line parsers, on composed lines of version 5 and hand-made lines
// of version 4.
#include "donelines/qvdonelineparse.h"

#include <gtest/gtest.h>

#include <string>

#include "donelines/qvdonefiles_test_support.h"
#include "donelines/qvdonelineformat.h"

namespace {

using qvdonetest::DoneFilesTest;
using qvdonetest::Line;
using qvdonetest::V4Line;

// Holds the outs as std::string, so that a failed comparison prints readable text.
struct Tail {
    bool ok = false;
    std::string dedup, chunk, bytes, name;
};

Tail ParseTail(const std::string& text) {
    QvString line(text.c_str());
    QvString dedup, chunk, bytes, name;
    Tail tail;
    tail.ok = Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(&line, &dedup, &chunk,
                                                                             &bytes, &name);
    tail.dedup = dedup.GetCStr();
    tail.chunk = chunk.GetCStr();
    tail.bytes = bytes.GetCStr();
    tail.name = name.GetCStr();
    return tail;
}

struct Ids {
    std::string name, stored, chunk, event, storedTime;
};

// Derives the three characters from the text as a caller would. A chunk type of 0 means "take it
// from the line"; any other value replaces the one in the line.
Ids ParseIds(const std::string& text, char chunkTypeOffsetChar = 0) {
    QvString line(text.c_str());
    char version = text.empty() ? '\0' : text[0];
    char chunkType = chunkTypeOffsetChar;
    if (chunkType == 0) {
        // The chunk type stands at 81 in version 4 and at 129 in version 5. An unknown version
        // also uses 129, which does no harm, since it is refused before the type matters.
        size_t at = version == '4' ? qvdone::kV4ChunkTypeOffset : qvdone::kChunkTypeOffset;
        // A text too short to have a chunk type gives '\0', a type the parsers refuse, instead of
        // an access past its end.
        chunkType = at < text.size() ? text[at] : '\0';
    }
    QvString name, stored, chunk, event, storedTime;
    FastParse_qvdone_LineForThreeFileIds(&line, version, text.size() > 2 ? text[2] : '\0',
                                         chunkType, &name, &stored, &chunk, &event, &storedTime);
    return {name.GetCStr(), stored.GetCStr(), chunk.GetCStr(), event.GetCStr(),
            storedTime.GetCStr()};
}

class DoneLineParseTest : public DoneFilesTest {};

TEST_F(DoneLineParseTest, TailOfVersion5Lines) {
    Line plain;
    plain.name = "";
    std::string text = plain.Compose();
    // 215 characters, the four digits "1234", the TAB and an empty name make 220. The minimum of
    // 217 assumes a count of one digit.
    ASSERT_EQ(text.size(), 217u + 3);  // the size has 4 digits
    Tail tail = ParseTail(text);
    EXPECT_TRUE(tail.ok);
    EXPECT_EQ(tail.dedup, "-");
    EXPECT_EQ(tail.chunk, "-");
    EXPECT_EQ(tail.bytes, "1234");
    EXPECT_EQ(tail.name, "");

    // The hint alone makes this a dedup line for the tail parser. The stored id, date and time lie
    // apart in the fguid and must come back joined by '_'.
    Line dedup;
    dedup.hints = "d--";
    dedup.storedId = "00000000000000f9";
    dedup.storedTime = "20230101020304";
    tail = ParseTail(dedup.Compose());
    EXPECT_EQ(tail.dedup, "00000000000000f9_20230101020304");
    EXPECT_EQ(tail.name, "C:\\Users\\ann\\doc.txt");

    // The 18-character chunk file id moves the byte count from 215 to 232; "99" comes back only if
    // the start follows that length.
    Line chunk = qvdonetest::ChunkLine("00000000000000c3", "00000000000000b2", 2);
    chunk.size = 99;
    tail = ParseTail(chunk.Compose());
    EXPECT_TRUE(tail.ok);
    EXPECT_EQ(tail.chunk, "cf00000000000000c3");
    EXPECT_EQ(tail.bytes, "99");

    // Only the first TAB after the byte count separates fields; a later one is part of the name.
    Line withTab;
    withTab.name = "C:\\a\tb";
    EXPECT_EQ(ParseTail(withTab.Compose()).name, "C:\\a\tb");
}

TEST_F(DoneLineParseTest, TailOfVersion4Lines) {
    Tail tail = ParseTail(V4Line('+', "---", '0'));
    EXPECT_TRUE(tail.ok);
    EXPECT_EQ(tail.dedup, "-");
    EXPECT_EQ(tail.chunk, "-");
    EXPECT_EQ(tail.bytes, "777");
    EXPECT_EQ(tail.name, "C:\\old\\file.PDF");

    // Covers both shifts of version 4 at once: the reference moves the byte count from 145 to 175,
    // and type '5' turns the id at offset 8 into a "cf" id.
    tail = ParseTail(V4Line('+', "d--", '5', "00000000000000e5_20080101010101"));
    EXPECT_TRUE(tail.ok);
    EXPECT_EQ(tail.dedup, "00000000000000e5_20080101010101");
    EXPECT_EQ(tail.chunk, "cf00000000000000d4");
    EXPECT_EQ(tail.bytes, "777");
}

TEST_F(DoneLineParseTest, TailRefusesMalformedLines) {
    // The lengths sit at the limits: 140 is the longest line refused for every version, and 141
    // passes that test but not the one for version 5. The last two lines have 300 characters, so
    // only their first character can be the reason for the refusal.
    struct Case {
        std::string line;
        const char* logged;  // null: refused silently
    } cases[] = {
        {std::string(140, '5'), "oneLine not long enough to be valid_verANY, return false"},
        {"5" + std::string(140, 'x'), "oneLine not long enough to be valid_ver5, return false"},
        {"#" + std::string(299, 'x'), nullptr},
        {"7" + std::string(299, 'x'), " - bad line versO, return false: 7"},
    };
    for (const Case& c : cases) {
        std::string before = LogText();
        EXPECT_FALSE(ParseTail(c.line).ok) << c.line.substr(0, 3);
        if (c.logged == nullptr) {
            // Comparing the whole log shows that nothing at all was written, which a search for
            // one message could not.
            EXPECT_EQ(LogText(), before);
        } else {
            EXPECT_TRUE(Logged(c.logged)) << c.logged;
        }
    }
    // A size field followed by the end of the line, no TAB.
    Line line;
    std::string text = line.Compose();
    // Cuts right behind the four digits, at 219 characters. That is over the limit of 216, so the
    // line gets as far as the search for the TAB.
    text.resize(qvdone::kByteCountOffsetPlain + 4);
    EXPECT_FALSE(ParseTail(text).ok);
    EXPECT_TRUE(Logged("bad line versP no <tab> after numFileBytes"));
    // A chunk line cut before the end of its chunk file id is not read past
    // its end.
    text = qvdonetest::ChunkLine("00000000000000c3", "00000000000000b2", 0).Compose();
    // 225 is enough for a plain version-5 line but short of the 231 that a chunk file id needs.
    text.resize(225);
    EXPECT_FALSE(ParseTail(text).ok);
    // A version-4 dedup line too short for its reference.
    std::string v4 = V4Line('+', "d--", '0', "0000000000");
    // 160 characters pass the general limit of 140 but not the 172 at which a reference would end.
    EXPECT_FALSE(ParseTail(v4.substr(0, 160)).ok);
}

TEST_F(DoneLineParseTest, TailNameIsCappedAtOneMebibyteLessOne) {
    Line line;
    // 1,048,575 is the largest length still handed out. One character more empties the name, while
    // the parse itself still succeeds.
    line.name = std::string(1048575, 'n');
    EXPECT_EQ(ParseTail(line.Compose()).name.size(), 1048575u);
    line.name += "n";
    Tail tail = ParseTail(line.Compose());
    EXPECT_TRUE(tail.ok);
    EXPECT_EQ(tail.name, "");
}

TEST_F(DoneLineParseTest, IdsOfVersion5LinesByKind) {
    Line plus;
    Ids ids = ParseIds(plus.Compose());
    EXPECT_EQ(ids.name, plus.nameId);
    EXPECT_EQ(ids.stored, plus.storedId);
    EXPECT_EQ(ids.chunk, "");
    EXPECT_EQ(ids.event, "20240229123456");
    EXPECT_EQ(ids.storedTime, "20240229123456");

    Line chunk = qvdonetest::ChunkLine("00000000000000c3", "00000000000000b2", 0);
    ids = ParseIds(chunk.Compose());
    EXPECT_EQ(ids.name, "00000000000000b2");
    EXPECT_EQ(ids.stored, "00000000000000c3");
    EXPECT_EQ(ids.chunk, "00000000000000c3");

    Line large;
    large.chunkType = "1";
    // The stored id is dashes in the line, and the parser must leave the out empty rather than
    // hand the dashes on.
    large.storedId = "----------------";
    ids = ParseIds(large.Compose());
    EXPECT_EQ(ids.name, large.nameId);
    EXPECT_EQ(ids.stored, "");
    EXPECT_EQ(ids.storedTime, "");
    EXPECT_EQ(ids.event, "20240229123456");

    QvString hguid(qvdonetest::kHostGuid), cluster("042"), time("20240301000000");
    QvString path("C:\\x"), minus;
    CreateVer5_MinusLineForQvDoneFile(&hguid, &cluster, &time, "00000000000000a1", &path, &minus);
    std::string minusText = minus.GetCStr();
    // The composed line ends in LF, while the parser takes a line without its line end.
    minusText.pop_back();
    ids = ParseIds(minusText);
    EXPECT_EQ(ids.name, "00000000000000a1");
    EXPECT_EQ(ids.event, "20240301000000");
    EXPECT_EQ(ids.stored, "");
    // The log is searched once, after all four kinds, so a message from any of them fails the
    // test: consistent lines must not be logged.
    EXPECT_FALSE(Logged("FastParse_qvdone_LineForThreeFileIds"));
}

TEST_F(DoneLineParseTest, Version5InconsistenciesAreLoggedAndValuesKept) {
    struct Case {
        char kind;
        Line line;
        const char* tag;
    };
    // Each of these lines breaks one agreement only, so the tag found in the log can be tied to
    // that check.
    Line differentIds;
    differentIds.nameId = "00000000000000b2";
    Line differentTimes;
    differentTimes.storedTime = "20230101000000";
    Line chunkIds = qvdonetest::ChunkLine("00000000000000c3", "00000000000000b2", 0);
    chunkIds.storedId = "00000000000000c4";
    Case cases[] = {
        {'+', differentIds, "inconsistent_situation_a_lineVersChar5, instructionChar=+, "
                            "chunkTypeChar=0, oneLine="},
        {'+', differentTimes, "inconsistent_time_situation_b_lineVersChar5"},
        {'+', chunkIds, "inconsistent_situation_c_lineVersChar5"},
        {'x', differentIds, "inconsistent_situation_e_lineVersChar5"},
        {'x', chunkIds, "inconsistent_situation_f_lineVersChar5"},
        {'z', differentIds, "inconsistent_situation_g_lineVersChar5"},
        {'z', chunkIds, "inconsistent_situation_h_lineVersChar5"},
    };
    for (Case& c : cases) {
        std::string text = c.line.Compose();
        // The instruction is overwritten after composing, so the same broken line serves for '+',
        // 'x' and 'z', which have tags of their own.
        text[qvdone::kInstructionOffset] = c.kind;
        Ids ids = ParseIds(text);
        EXPECT_TRUE(Logged(std::string("ERROR: FastParse_qvdone_LineForThreeFileIds - ") + c.tag))
            << c.tag;
        // A failed check must not empty or correct anything: both ids come back as written,
        // although they disagree.
        EXPECT_EQ(ids.name, c.line.nameId) << c.tag;
        EXPECT_EQ(ids.stored, c.line.storedId) << c.tag;
    }
    // A minus line with a chunk type is always logged.
    Line plus;
    std::string minus = plus.Compose();
    // Only the instruction changes, so the line keeps chunk type '0', which does not belong on a
    // minus line. The name id is still read.
    minus[qvdone::kInstructionOffset] = '-';
    EXPECT_EQ(ParseIds(minus).name, plus.nameId);
    EXPECT_TRUE(Logged("inconsistent_situation_e2b_lineVersChar5, instructionChar=-, "
                       "chunkTypeChar=0"));
}

TEST_F(DoneLineParseTest, IdsParserRefusesUnknownLines) {
    Line governance;
    governance.hints = "uxe";
    governance.chunkType = "-";
    governance.storedId = "----------------";
    Ids ids = ParseIds(governance.Compose());
    // Joining the five outs tests in one comparison that each of them is empty.
    EXPECT_EQ(ids.name + ids.stored + ids.chunk + ids.event + ids.storedTime, "");
    EXPECT_TRUE(Logged("invalidCase_lineVersChar5, instructionChar=g, chunkTypeChar=-"));

    Line plus;
    std::string text = plus.Compose();
    // '!' goes only with type '1', so each character is known by itself and it is the pair that is
    // refused.
    text[qvdone::kInstructionOffset] = '!';  // "!" with chunk type "0"
    EXPECT_EQ(ParseIds(text).name, "");
    // A chunk line too short for its chunk file id is refused, not read past.
    std::string cut = qvdonetest::ChunkLine("00000000000000c3", "00000000000000b2", 0).Compose();
    // 220 characters satisfy the general minimum of 217, so only the longer requirement of a
    // piece, 231, can refuse this line.
    cut.resize(220);
    EXPECT_EQ(ParseIds(cut).name, "");
    EXPECT_EQ(ParseIds("9" + text.substr(1)).name, "");
    EXPECT_TRUE(Logged("ERROR: FastParse_qvdone_LineForThreeFileIds - bad_lineVersChar=9"));
}

TEST_F(DoneLineParseTest, IdsOfVersion4LinesByKind) {
    // A plain version-4 line has one id and one time, and both are given twice: for the file name
    // and for the stored copy.
    Ids ids = ParseIds(V4Line('+', "---", '0'));
    EXPECT_EQ(ids.name, "00000000000000d4");
    EXPECT_EQ(ids.stored, "00000000000000d4");
    EXPECT_EQ(ids.event, "20090102030405");
    EXPECT_EQ(ids.storedTime, "20090102030405");

    ids = ParseIds(V4Line('+', "d--", '0', "00000000000000e5_20080101010101"));
    EXPECT_EQ(ids.name, "00000000000000d4");
    EXPECT_EQ(ids.stored, "00000000000000e5");
    EXPECT_EQ(ids.storedTime, "20080101010101");

    // With type '5' the id at offset 8 is that of the chunk, so the name id stays empty; version 4
    // gives none for a piece.
    ids = ParseIds(V4Line('+', "---", '5'));
    EXPECT_EQ(ids.name, "");
    EXPECT_EQ(ids.stored, "00000000000000d4");
    EXPECT_EQ(ids.chunk, "00000000000000d4");

    ids = ParseIds(V4Line('+', "d--", '5', "00000000000000e5_20080101010101"));
    EXPECT_EQ(ids.stored, "00000000000000e5");
    EXPECT_EQ(ids.chunk, "00000000000000d4");
    EXPECT_EQ(ids.storedTime, "20080101010101");

    // The stored time is read from offset 40 and differs from the event time, which shows that the
    // two are not mixed up.
    ids = ParseIds(V4Line('x', "---", '0', "", "20070605040302"));
    EXPECT_EQ(ids.name, "00000000000000d4");
    EXPECT_EQ(ids.storedTime, "20070605040302");

    ids = ParseIds(V4Line('-', "---", '-'));
    EXPECT_EQ(ids.name, "00000000000000d4");
    EXPECT_EQ(ids.stored, "");

    // Type '1' is accepted on a '+' line only without the dedup hint, so this one is refused with
    // all outs empty.
    ids = ParseIds(V4Line('+', "d--", '1', "00000000000000e5_20080101010101"));
    EXPECT_EQ(ids.name, "");
    EXPECT_TRUE(Logged("invalidCase_lineVersChar4, instructionChar=+, chunkTypeChar=1"));

    // Despite the "invalidCase" in its tag this line is not refused: the message is logged and the
    // name id kept.
    ids = ParseIds(V4Line('-', "---", '0'));
    EXPECT_EQ(ids.name, "00000000000000d4");
    EXPECT_TRUE(Logged("invalidCase_lineVersChar4_e2x"));

    // A dedup line whose reference cannot be read keeps the name and time.
    ids = ParseIds(V4Line('+', "d--", '0'));
    // The "_e_" in the tag stands for chunk type '0'; a piece would be logged with "_f_".
    EXPECT_TRUE(Logged("corrupted qv_done_ line could not parse_e_dedup_ref"));
    EXPECT_EQ(ids.name, "00000000000000d4");
    EXPECT_EQ(ids.event, "20090102030405");
    EXPECT_EQ(ids.stored, "");
    EXPECT_EQ(ids.storedTime, "");
}

}  // namespace
