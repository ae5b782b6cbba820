// The two parsers of done lines.
#include "donelines/qvdonelineparse.h"

#include "donelines/qvdonelineformat.h"
#include "log/qvlog.h"

namespace {

// The tail head ends without a separator, so each text given to LogTail brings its own " - ". The
// ids head already ends in " - ", so a tag given to LogIds follows it directly.
constexpr char kTailHead[] = "ERROR: Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine";
constexpr char kIdsHead[] = "ERROR: FastParse_qvdone_LineForThreeFileIds - ";
// The longest file name the tail parser hands out; a longer tail gives none.
constexpr int32_t kMaxFileNameLength = 1048575;

// Text and line are joined without anything between them, so a text that should stand apart from
// the line has to end in its own ": ".
void LogTail(const char* text, const QvString* line) {
    QvString message(kTailHead);
    message.Append(text);
    message.Append(line);
    QvLog(&message);
}

// Composes "<tag>, instructionChar=+, chunkTypeChar=0, oneLine=...". The tests search the log for
// this exact wording, so a change of order or punctuation here breaks them.
void LogIds(const char* tag, char instructionChar, char chunkTypeChar, const QvString* line) {
    QvString message(kIdsHead);
    message.Append(tag);
    message.Append(", instructionChar=");
    message.AppendChar(instructionChar);
    message.Append(", chunkTypeChar=");
    message.AppendChar(chunkTypeChar);
    message.Append(", oneLine=");
    message.Append(line);
    QvLog(&message);
}

// Copies a field without looking at the line's length. The caller must have checked that offset +
// length lies within the line, which both id parsers do once, before their first call.
void SetField(const QvString* line, int32_t offset, int32_t length, QvString* out) {
    out->Set(line->GetCStr() + offset, length);
}

// The stored copy's date and time of a version-5 line: the fguid's date and
// its time.
void SetStoredDateTimeV5(const QvString* line, QvString* out) {
    // The date stands at 70 to 77 and the time at 80 to 85, with "_m" between them, so one copy
    // cannot take both. Joined they have the 14-digit form of the event time, which lets
    // ParseIdsV5 compare the two as plain strings.
    out->Set(line->GetCStr() + qvdone::kStoredDateOffset, qvdone::kDateLength);
    out->Append(line->GetCStr() + qvdone::kStoredTimeOffset, qvdone::kStoredTimeLength);
}

// Emptying all five outs up front lets the version parsers return early at any point: an out they
// have not set is already empty.
void ClearAll(QvString* a, QvString* b, QvString* c, QvString* d, QvString* e) {
    a->Clear();
    b->Clear();
    c->Clear();
    d->Clear();
    e->Clear();
}

// What a version-5 line of one instruction and chunk type gives: which outs
// are filled and which agreements are checked (null: none).
struct V5Rule {
    bool stored = false;                // stored id and stored time
    bool chunk = false;                 // chunk id
    const char* equalIdsTag = nullptr;  // name id = stored id
    const char* chunkIdsTag = nullptr;  // stored id = chunk id
    const char* timesTag = nullptr;     // event time = stored time
    const char* alwaysTag = nullptr;    // logged whatever the values
};

// False for a pair of instruction and chunk type the parser refuses.
bool FindV5Rule(char instructionChar, char chunkTypeChar, V5Rule* rule) {
    // Types '1' and '-' are neither whole nor piece, so the cases below that accept them test for
    // them by name.
    bool whole = chunkTypeChar == qvdone::kChunkWhole;
    bool piece = chunkTypeChar == qvdone::kChunkPiece;
    switch (instructionChar) {
        // A whole file is stored under its own id, so name id and stored id must agree. A piece is
        // stored under its chunk id while the name id is that of the large file, so there the
        // stored id is held against the chunk id. In both, the event time must be the time of the
        // stored copy.
        case qvdone::kPlus:
            if (!whole && !piece) {
                return false;
            }
            rule->stored = true;
            rule->chunk = piece;
            if (whole) {
                rule->equalIdsTag = "inconsistent_situation_a_lineVersChar5";
                rule->timesTag = "inconsistent_time_situation_b_lineVersChar5";
            } else {
                rule->chunkIdsTag = "inconsistent_situation_c_lineVersChar5";
                rule->timesTag = "inconsistent_time_situation_d_lineVersChar5";
            }
            return true;
        // The rule keeps its defaults here: a large-file line gives just the name id and the event
        // time, and nothing is compared.
        case qvdone::kLargeFile:
            return chunkTypeChar == qvdone::kChunkLargeFile;
        // A dedup line points at a copy stored earlier, possibly under another file's id, so ids
        // and times may differ and no check is set.
        case qvdone::kDedup:
            rule->stored = true;
            rule->chunk = piece;
            return whole || piece;
        // A minus line should carry chunk type '-'. With '0', '1' or '5' it is still accepted, but
        // logged. The stored and chunk outs stay empty in either case, even for type '5'.
        case qvdone::kMinus:
            if (whole || piece || chunkTypeChar == qvdone::kChunkLargeFile) {
                rule->alwaysTag = "inconsistent_situation_e2b_lineVersChar5";
                return true;
            }
            return chunkTypeChar == qvdone::kChunkNone;
        case qvdone::kExpire:
        case qvdone::kExpireZ: {
            if (!whole && !piece) {
                return false;
            }
            // 'x' and 'z' follow the same rule and differ only in their log tags. Their times are
            // not compared, because the event is the expiry and the stored time belongs to the
            // older copy.
            bool x = instructionChar == qvdone::kExpire;
            rule->stored = true;
            rule->chunk = piece;
            if (whole) {
                rule->equalIdsTag = x ? "inconsistent_situation_e_lineVersChar5"
                                      : "inconsistent_situation_g_lineVersChar5";
            } else {
                rule->chunkIdsTag = x ? "inconsistent_situation_f_lineVersChar5"
                                      : "inconsistent_situation_h_lineVersChar5";
            }
            return true;
        }
        default:
            return false;
    }
}

void ParseIdsV5(const QvString* line, char instructionChar, char chunkTypeChar, QvString* nameId,
                QvString* storedId, QvString* chunkId, QvString* eventTime,
                QvString* storedTime) {
    V5Rule rule;
    bool known = FindV5Rule(instructionChar, chunkTypeChar, &rule);
    // A piece has to reach the end of the chunk id's digits, 215 + 16 = 231; other kinds need 217.
    // A line of 220 characters is thus long enough for type '0' but refused for type '5'.
    int32_t needed = rule.chunk ? qvdone::kChunkFileIdIdOffset + qvdone::kFileIdLength
                                : qvdone::kVersion5MinimumLength;
    // This comes before any out is set, so a refused line leaves all five empty. It is also the
    // one length check that the SetField calls below rely on.
    if (!known || line->GetLength() < needed) {
        LogIds("invalidCase_lineVersChar5", instructionChar, chunkTypeChar, line);
        return;
    }
    SetField(line, qvdone::kFileNameFileIdOffset, qvdone::kFileIdLength, nameId);
    SetField(line, qvdone::kEventTimeOffset, qvdone::kDateTimeLength, eventTime);
    if (rule.stored) {
        SetField(line, qvdone::kStoredFileIdOffset, qvdone::kFileIdLength, storedId);
        SetStoredDateTimeV5(line, storedTime);
    }
    if (rule.chunk) {
        SetField(line, qvdone::kChunkFileIdIdOffset, qvdone::kFileIdLength, chunkId);
    }
    if (rule.alwaysTag != nullptr) {
        LogIds(rule.alwaysTag, instructionChar, chunkTypeChar, line);
    }
    // Each check runs on its own and logs its own line, so a plus line with both a wrong id and a
    // wrong time is logged twice. The values stay in the outs. A tag is set only in rules that
    // also fill both values it compares.
    if (rule.equalIdsTag != nullptr && !nameId->Equals(storedId)) {
        LogIds(rule.equalIdsTag, instructionChar, chunkTypeChar, line);
    }
    if (rule.chunkIdsTag != nullptr && !storedId->Equals(chunkId)) {
        LogIds(rule.chunkIdsTag, instructionChar, chunkTypeChar, line);
    }
    if (rule.timesTag != nullptr && !eventTime->Equals(storedTime)) {
        LogIds(rule.timesTag, instructionChar, chunkTypeChar, line);
    }
}

void ParseIdsV4(const QvString* line, char instructionChar, char chunkTypeChar, QvString* nameId,
                QvString* storedId, QvString* chunkId, QvString* eventTime,
                QvString* storedTime) {
    // With 141 characters present, the fixed fields read below are all inside the line; the
    // furthest is the chunk type at 81. The dedup reference lies beyond that and gets its own
    // length check in the tail parser.
    if (line->GetLength() < qvdone::kV4MinimumLength) {
        LogIds("invalidCase_lineVersChar4", instructionChar, chunkTypeChar, line);
        return;
    }
    // Version 4 has no '=' instruction: a dedup line is a '+' line whose first hint is 'd'.
    bool dedup = line->GetCharAt(qvdone::kHintsOffset) == qvdone::kHintDedup;
    bool whole = chunkTypeChar == qvdone::kChunkWhole;
    bool piece = chunkTypeChar == qvdone::kChunkPiece;
    bool known = false;
    if (instructionChar == qvdone::kPlus) {
        known = whole || piece || (chunkTypeChar == qvdone::kChunkLargeFile && !dedup);
    } else if (instructionChar == qvdone::kExpire) {
        known = whole || piece;
    } else if (instructionChar == qvdone::kMinus) {
        known = whole || piece || chunkTypeChar == qvdone::kChunkLargeFile ||
                chunkTypeChar == qvdone::kChunkNone;
    }
    if (!known) {
        LogIds("invalidCase_lineVersChar4", instructionChar, chunkTypeChar, line);
        return;
    }

    SetField(line, qvdone::kV4EventTimeOffset, qvdone::kDateTimeLength, eventTime);
    // On a minus line the id at offset 8 goes to the name out whatever the chunk type, unlike on
    // '+' and 'x' lines, where type '5' makes it a chunk id.
    if (instructionChar == qvdone::kMinus) {
        SetField(line, qvdone::kV4FileIdOffset, qvdone::kFileIdLength, nameId);
        if (chunkTypeChar != qvdone::kChunkNone) {
            LogIds("invalidCase_lineVersChar4_e2x", instructionChar, chunkTypeChar, line);
        }
        return;
    }
    // Only '+' lines without the dedup hint get here with type '1'. They have no stored copy of
    // their own, so name id and event time are all they give.
    if (chunkTypeChar == qvdone::kChunkLargeFile) {
        SetField(line, qvdone::kV4FileIdOffset, qvdone::kFileIdLength, nameId);
        return;
    }
    // The id at offset 8 names the file (type 0) or the chunks (type 5).
    SetField(line, qvdone::kV4FileIdOffset, qvdone::kFileIdLength, whole ? nameId : chunkId);
    // An expire line names the expired copy by the id just read and carries that copy's time at
    // offset 40, where other kinds have the SHA-1. The dedup hint plays no part here.
    if (instructionChar == qvdone::kExpire) {
        storedId->Set(whole ? nameId : chunkId);
        SetField(line, qvdone::kV4ExpiredTimeOffset, qvdone::kDateTimeLength, storedTime);
        return;
    }
    // Without a dedup reference the line describes the copy it made itself, so the stored id is
    // the id at offset 8 and the stored time is the event time.
    if (!dedup) {
        storedId->Set(whole ? nameId : chunkId);
        storedTime->Set(eventTime);
        return;
    }
    QvString reference;
    QvString chunkField;
    QvString numBytes;
    QvString fileName;
    // The tail parser is used for its length check and the reference alone. It also fails when no
    // TAB follows the byte count, so such a line loses its stored id and time even if the
    // reference is intact. The name or chunk id and the event time, set above, are kept.
    if (!Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(
            line, &reference, &chunkField, &numBytes, &fileName) ||
        reference.GetLength() != qvdone::kDedupRefLength) {
        LogIds(whole ? "corrupted qv_done_ line could not parse_e_dedup_ref"
                     : "corrupted qv_done_ line could not parse_f_dedup_ref",
               instructionChar, chunkTypeChar, line);
        return;
    }
    // The reference is 16 id characters, '_' and 14 time digits, so the time starts at 17.
    // "00000000000000e5_20080101010101" gives id 00000000000000e5 and time 20080101010101.
    storedId->Set(reference.GetCStr(), qvdone::kFileIdLength);
    storedTime->Set(reference.GetCStr() + qvdone::kFileIdLength + 1, qvdone::kDateTimeLength);
}

}  // namespace

bool Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(const QvString* oneLine,
                                                                   QvString* dedupColStr,
                                                                   QvString* chunkFileId,
                                                                   QvString* numBytesColStr,
                                                                   QvString* fileName) {
    if (dedupColStr == nullptr || chunkFileId == nullptr || numBytesColStr == nullptr ||
        fileName == nullptr) {
        return false;
    }
    // The outs are emptied before the line is read, so none of them may be the same object as
    // oneLine.
    dedupColStr->Clear();
    chunkFileId->Clear();
    numBytesColStr->Clear();
    fileName->Clear();
    QvString empty;
    const QvString* line = oneLine != nullptr ? oneLine : &empty;
    int32_t length = line->GetLength();
    // A null line was replaced by an empty one and ends here. Past this test at least 141
    // characters exist, which covers the hint at 4 and the chunk type at 81 or 129.
    if (length <= qvdone::kAnyVersionTooShort) {
        LogTail(" - oneLine not long enough to be valid_verANY, return false, line_AQ: ", line);
        return false;
    }
    char version = line->GetCharAt(qvdone::kVersionOffset);
    if (version == qvdone::kComment) {
        return false;
    }
    if (version != qvdone::kVersion4 && version != qvdone::kVersion5) {
        LogTail(" - bad line versO, return false: ", line);
        return false;
    }
    // The shortest complete version-5 line has 217 characters: 215 up to the byte count, one
    // digit, the TAB and an empty name.
    if (version == qvdone::kVersion5 && length <= qvdone::kVersion5TooShort) {
        LogTail(" - oneLine not long enough to be valid_ver5, return false, line_AQ: ", line);
        return false;
    }
    const char* text = line->GetCStr();
    // Both versions are judged by the hint, not by the instruction, which this parser never reads.
    bool dedupLine = line->GetCharAt(qvdone::kHintsOffset) == qvdone::kHintDedup;
    int32_t start = 0;
    if (version == qvdone::kVersion4) {
        // The reference ends at 141 + 31 = 172; without this test the copy below would run past
        // the end of a shorter line.
        if (dedupLine && length < qvdone::kV4DedupRefOffset + qvdone::kDedupRefLength) {
            LogTail(" - oneLine too short for its dedup reference, return false: ", line);
            return false;
        }
        // A version-4 line holds the bare chunk id at offset 8. Adding "cf" gives callers the same
        // 18-character form as version 5.
        if (line->GetCharAt(qvdone::kV4ChunkTypeOffset) == qvdone::kChunkPiece) {
            chunkFileId->Set(qvdone::kChunkFileIdPrefix);
            chunkFileId->Append(text + qvdone::kV4FileIdOffset, qvdone::kFileIdLength);
        } else {
            chunkFileId->Set(qvdone::kNoChunkFileId);
        }
        if (dedupLine) {
            dedupColStr->Set(text + qvdone::kV4DedupRefOffset, qvdone::kDedupRefLength);
        } else {
            dedupColStr->Set("-");
        }
        start = dedupLine ? qvdone::kV4ByteCountOffsetDedup : qvdone::kV4ByteCountOffsetPlain;
    } else {
        if (line->GetCharAt(qvdone::kChunkTypeOffset) == qvdone::kChunkPiece) {
            // The 217 characters ensured so far do not cover the chunk file id, which ends at 213
            // + 18 = 231.
            if (length < qvdone::kChunkFileIdOffset + qvdone::kChunkFileIdLength) {
                LogTail(" - oneLine too short for its chunk file id, return false: ", line);
                return false;
            }
            chunkFileId->Set(text + qvdone::kChunkFileIdOffset, qvdone::kChunkFileIdLength);
        } else {
            chunkFileId->Set(qvdone::kNoChunkFileId);
        }
        if (dedupLine) {
            // Rebuilds the version-4 form of the reference from parts of the fguid: 16 + 1 + 8 + 6
            // = 31 characters.
            dedupColStr->Set(text + qvdone::kStoredFileIdOffset, qvdone::kFileIdLength);
            dedupColStr->AppendChar('_');
            dedupColStr->Append(text + qvdone::kStoredDateOffset, qvdone::kDateLength);
            dedupColStr->Append(text + qvdone::kStoredTimeOffset, qvdone::kStoredTimeLength);
        } else {
            dedupColStr->Set("-");
        }
        // This needs chunkFileId to be set already: "-" gives 214 + 1 = 215, and "cf" with 16
        // digits gives 214 + 18 = 232.
        start = qvdone::kByteCountBase + chunkFileId->GetLength();
    }
    int32_t tab = -1;
    // When the line ends at or before start the loop does not run and tab stays -1. An LF stops
    // the search, so a TAB behind a line end is not taken for the one that ends the byte count.
    for (int32_t at = start; at < length; ++at) {
        if (text[at] == '\t') {
            tab = at;
            break;
        }
        if (text[at] == '\n') {
            break;
        }
    }
    // Two outs were filled above; they are emptied again so that a false result leaves all four
    // empty.
    if (tab < 0) {
        dedupColStr->Clear();
        chunkFileId->Clear();
        LogTail(" - bad line versP no <tab> after numFileBytes, return false: ", line);
        return false;
    }
    numBytesColStr->Set(text + start, tab - start);
    int32_t nameStart = tab + 1;
    int32_t nameEnd = nameStart;
    // The name runs to an LF or the end of the line, and further TABs belong to it. A CR would be
    // kept as part of the name, so the caller has to strip it.
    while (nameEnd < length && text[nameEnd] != '\n') {
        ++nameEnd;
    }
    // A name over the limit leaves fileName empty but the result stays true, so the result does
    // not tell it from a name that really is empty.
    if (nameEnd - nameStart <= kMaxFileNameLength) {
        fileName->Set(text + nameStart, nameEnd - nameStart);
    }
    return true;
}

void FastParse_qvdone_LineForThreeFileIds(const QvString* oneLine, char lineVersChar,
                                          char instructionChar, char chunkTypeChar,
                                          QvString* fileNameFileIdRet,
                                          QvString* fileIdInDatacenterRet,
                                          QvString* chunkFileIdRet, QvString* dateTimeRet,
                                          QvString* dateTimeInDatacenterRet) {
    if (fileNameFileIdRet == nullptr || fileIdInDatacenterRet == nullptr ||
        chunkFileIdRet == nullptr || dateTimeRet == nullptr || dateTimeInDatacenterRet == nullptr) {
        return;
    }
    ClearAll(fileNameFileIdRet, fileIdInDatacenterRet, chunkFileIdRet, dateTimeRet,
             dateTimeInDatacenterRet);
    QvString empty;
    const QvString* line = oneLine != nullptr ? oneLine : &empty;
    // The layout is chosen by the caller's character, not by the line's first one, so the two must
    // agree or fields are read at the wrong offsets.
    if (lineVersChar == qvdone::kVersion5) {
        ParseIdsV5(line, instructionChar, chunkTypeChar, fileNameFileIdRet, fileIdInDatacenterRet,
                   chunkFileIdRet, dateTimeRet, dateTimeInDatacenterRet);
    } else if (lineVersChar == qvdone::kVersion4) {
        ParseIdsV4(line, instructionChar, chunkTypeChar, fileNameFileIdRet, fileIdInDatacenterRet,
                   chunkFileIdRet, dateTimeRet, dateTimeInDatacenterRet);
    } else {
        QvString message(kIdsHead);
        message.Append("bad_lineVersChar=");
        message.AppendChar(lineVersChar);
        message.Append(", oneLine=");
        message.Append(line);
        QvLog(&message);
    }
}
