// The composers of version-5 done lines.
#include "donelines/qvdonelines.h"

#include <cstring>

#include "donelines/qvdonelineformat.h"
#include "log/qvlog.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"

namespace {

// Builds the tab-separated text of one done line in the caller's out string.
// CreateVer5_plusLineForQvDoneFile does the main work: it clears the out line, checks the field
// lengths, checks that chunk type and chunk file id agree, joins the 83-byte fguid and then
// appends the fields in order. The minus, placeholder and governance composers fill the fields
// they have no value for with dashes and go through it, so its checks cover them too. A refusal
// shows to the caller as an empty out line, as no status is returned.
constexpr char kLogHead[] = "ERROR CreateVer5_plusLineForQvDoneFile - ";

// Null counts as length 0, so a null argument fails the same length check as a text that is too
// short. The overloads for QvString and plain text let the LengthIs templates take either.
int32_t LengthOf(const QvString* text) { return text != nullptr ? text->GetLength() : 0; }
int32_t LengthOf(const char* text) {
    return text != nullptr ? static_cast<int32_t>(strlen(text)) : 0;
}
// Turns null into an empty text so that the refusal message can be built for a null argument too.
const char* TextOf(const QvString* text) { return text != nullptr ? text->GetCStr() : ""; }
const char* TextOf(const char* text) { return text != nullptr ? text : ""; }

// One length check of the composer: logs the check's text and the value when
// the length is not one of the allowed ones.
template <typename Text>
bool LengthIs(const Text* value, int32_t wanted, int32_t alsoAllowed, const char* checkText) {
    // Two lengths can be allowed because the chunk file id is 1 or 18 characters long; a
    // 17-character id matches neither and is logged with its value.
    int32_t length = LengthOf(value);
    if (length == wanted || length == alsoAllowed) {
        return true;
    }
    QvString message(kLogHead);
    message.Append(checkText);
    message.Append(TextOf(value));
    QvLog(&message);
    return false;
}
template <typename Text>
bool LengthIs(const Text* value, int32_t wanted, const char* checkText) {
    // A field with one valid length passes it twice, so both comparisons test the same number.
    return LengthIs(value, wanted, wanted, checkText);
}

// Line version 5 reads the chunk file id's width from the chunk type: 18
// characters on a chunk line (type "5"), 1 otherwise. A disagreement would
// shift every field after it for every reader.
bool ChunkTypeAgreesWithChunkFileId(const char* chunkType, const char* chunkFileId) {
    // Reads the first character without a test, so the caller must have checked that chunkType is
    // one character long and chunkFileId is not null.
    bool chunkLine = chunkType[0] == qvdone::kChunkPiece;
    if (chunkLine) {
        // Both the prefix and the length count: "xx00000000000000c3" has 18 characters and passes
        // the length check, but is refused here.
        return strncmp(chunkFileId, qvdone::kChunkFileIdPrefix, 2) == 0 &&
               strlen(chunkFileId) == qvdone::kChunkFileIdLength;
    }
    // The length check lets any single character through, so "x" gets this far and is refused
    // because it is not "-".
    return strcmp(chunkFileId, qvdone::kNoChunkFileId) == 0;
}

// A line naming no stored copy for a local file, a rollback setting or a
// bloat-free description: the composer's dash fields with the given hints.
void ComposeLineWithoutStoredCopy(const char* hints, const QvString* fileNameFileId,
                                  int64_t numFileBytes, const QvString* fileName,
                                  QvString* line) {
    // The host GUID is not tested here. One that is not 24 characters long is refused by the
    // composer's first check, which leaves the line empty.
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    QvString clusterNum;
    QvUiUtil::GetClusterNum(&clusterNum);
    QvString cvt;
    ComposeCvtWithoutStoredCopy(&clusterNum, &cvt);
    QvString now;
    GetGmtDateTimeStr(&now);
    QvString noTime(qvdone::kDashes14);
    QvString noSha1(qvdone::kDashes40);
    QvString noSequence(qvdone::kNoChunkSequence);
    QvString noHex(qvdone::kDashes16);
    // Chunk type "-" goes with the one-character chunk file id, so the agreement check holds, and
    // the hints alone decide the instruction and whether the line starts with "#". fileNameFileId
    // is dereferenced here and must not be null.
    CreateVer5_plusLineForQvDoneFile(&hguid, &now, &noTime, hints, qvdone::kDashes16,
                                     fileNameFileId->GetCStr(), &noSha1, "-", &noSequence, &cvt,
                                     qvdone::kNoPodMember, &noHex, &noHex, qvdone::kNoChunkFileId,
                                     numFileBytes, fileName, line);
}

}  // namespace

void CreateVer5_plusLineForQvDoneFile(
    const QvString* myHguid, const QvString* dateTimeOfThisEvent,
    const QvString* dateTimeOfFileThatExistsInDatacenter, const char* hints,
    const char* fileIdOfFileThatExistsInDatacenterStr, const char* fileNameFileIdStr,
    const QvString* sha1, const char* chunkType, const QvString* chunkSeqNum,
    const QvString* qv_cvtStrIn, const char* podMemberNum, const QvString* creationTimeStr,
    const QvString* modTimeStr, const char* chunkFileId, int64_t numFileBytes,
    const QvString* fileName, QvString* lineForQvDoneFileRet) {
    if (lineForQvDoneFileRet == nullptr) {
        QvLog("ERROR CreateVer5_plusLineForQvDoneFile - null lineForQvDoneFileRet");
        return;
    }
    QvString* line = lineForQvDoneFileRet;
    // Clearing before the checks makes each later return leave an empty line rather than the text
    // of an earlier call. It also means that the out line must not be one of the input strings,
    // since its text would be gone before it is read.
    line->Clear();
    // The && chain stops at the first unfit field, so a refused call logs one message and the
    // order of the checks decides which. Passing the chain also proves that the checked pointers
    // are not null, which the indexing and GetCStr calls below rely on. fileName is not part of
    // the chain.
    bool fit =
        LengthIs(myHguid, qvdone::kHostGuidLength, "myHguid_24chars not 24 chars: ") &&
        LengthIs(dateTimeOfThisEvent, qvdone::kDateTimeLength,
                 "dateTimeOfThisEvent_14chars not 14 chars: ") &&
        LengthIs(dateTimeOfFileThatExistsInDatacenter, qvdone::kDateTimeLength,
                 "dateTimeOfFileThatExistsInDatacenter_14chars not 14 chars: ") &&
        LengthIs(qv_cvtStrIn, qvdone::kCvtLength, "qv_cvtStrIn_19chars not 19 chars: ") &&
        LengthIs(fileNameFileIdStr, qvdone::kFileIdLength,
                 "fileNameFileIdStr_16chars not 16 chars: ") &&
        LengthIs(fileIdOfFileThatExistsInDatacenterStr, qvdone::kFileIdLength,
                 "fileIdOfFileThatExistsInDatacenterStr_16chars not 16 chars: ") &&
        LengthIs(sha1, qvdone::kSha1Length, "sha1_40chars not 40 chars: ") &&
        LengthIs(creationTimeStr, qvdone::kTimeHexLength,
                 "creationTimeStr_16chars not 16 chars: ") &&
        LengthIs(modTimeStr, qvdone::kTimeHexLength, "modTimeStr_16chars not 16 chars: ") &&
        LengthIs(chunkFileId, 1, qvdone::kChunkFileIdLength,
                 "chunkFileId_1char_or_18chars not 1 or 18 chars: ") &&
        LengthIs(chunkType, 1, "chunkType_1char not 1 chars: ") &&
        LengthIs(hints, qvdone::kHintsLength, "hints_3chars not 3 chars: ") &&
        LengthIs(podMemberNum, qvdone::kPodMemberLength, "podMemberNum_2chars not 2 chars: ") &&
        LengthIs(chunkSeqNum, qvdone::kChunkSequenceLength,
                 "chunkSeqNum_5chars not 5 chars: ");
    if (!fit) {
        return;
    }
    if (!ChunkTypeAgreesWithChunkFileId(chunkType, chunkFileId)) {
        QvString message(kLogHead);
        message.Append("chunkType and chunkFileId disagree, chunkType=");
        message.Append(chunkType);
        message.Append(", chunkFileId=");
        message.Append(chunkFileId);
        QvLog(&message);
        return;
    }

    QvString fguid;
    fguid.Reserve(qvdone::kFguidLength, QvString::ReserveMode::Exact);
    // A stored file id that starts with a dash means there is no stored copy, and the fguid then
    // starts with "r_h" instead of "4_h". Both heads are three characters, so the fields after
    // them do not move.
    fguid.Append(fileIdOfFileThatExistsInDatacenterStr[0] == '-' ? qvdone::kFguidNone
                                                                 : qvdone::kFguidStored);
    fguid.Append(myHguid);
    fguid.Append("_f");
    fguid.Append(fileIdOfFileThatExistsInDatacenterStr);
    fguid.Append("_d");
    // Splits the 14-character time into date and time of day: "20240229123456" becomes
    // "_d20240229_m123456".
    fguid.Append(dateTimeOfFileThatExistsInDatacenter->GetCStr(), qvdone::kDateLength);
    fguid.Append("_m");
    fguid.Append(dateTimeOfFileThatExistsInDatacenter->GetCStr() + qvdone::kDateLength,
                 qvdone::kStoredTimeLength);
    fguid.AppendChar('_');
    fguid.Append(qv_cvtStrIn);
    // The parts add up to 3 + 24 + 2 + 16 + 2 + 8 + 2 + 6 + 1 + 19 = 83. The fields after the
    // fguid are found by fixed offsets, so another length would shift them.
    if (fguid.GetLength() != qvdone::kFguidLength) {
        QvString message(kLogHead);
        message.Append("after composing longQvFileId not 83 bytes: ");
        message.Append(&fguid);
        QvLog(&message);
        return;
    }

    char kind = qvdone::kPlus;
    // The chunk type is tested before the hints, so hints "d--" with type "1" give "!" and not
    // "=". Bloat hints match no branch and keep "+"; they change the first character of the line
    // instead.
    if (chunkType[0] == qvdone::kChunkLargeFile) {
        kind = qvdone::kLargeFile;
    } else if (hints[0] == qvdone::kHintDedup) {
        kind = qvdone::kDedup;
    } else if (hints[0] == qvdone::kHintGovernance) {
        kind = qvdone::kGovernance;
    }
    // For these lines the caller's pod number is replaced by dashes, yet it must still have passed
    // the two-character check above.
    bool noPod = hints[0] == qvdone::kHintDedup || hints[0] == qvdone::kHintGovernance ||
                 chunkType[0] == qvdone::kChunkLargeFile;

    line->Reserve(qvdone::kVersion5MinimumLength + 21 + LengthOf(fileName),
                  QvString::ReserveMode::Exact);
    // A line that starts with "#" is skipped as a comment by DoIHaveLineVers4QvDoneLines.
    line->AppendChar(hints[0] == qvdone::kHintBloat ? qvdone::kComment : qvdone::kVersion5);
    line->AppendChar('\t');
    line->AppendChar(kind);
    line->AppendChar('\t');
    line->Append(hints);
    line->AppendChar('\t');
    // The 8 characters before it put the event time at offset 8. With 14 characters and a tab the
    // fguid starts at 23, and with 83 and a tab the pod field starts at 107.
    line->Append(dateTimeOfThisEvent);
    line->AppendChar('\t');
    line->Append(&fguid);
    line->AppendChar('\t');
    line->AppendChar('u');
    line->Append(noPod ? qvdone::kNoPodMember : podMemberNum);
    line->AppendChar('\t');
    line->Append(fileNameFileIdStr);
    line->AppendChar('\t');
    line->AppendChar('k');
    line->Append(chunkType);
    line->Append("_n");
    line->Append(chunkSeqNum);
    line->AppendChar('\t');
    line->Append(sha1);
    line->AppendChar('\t');
    line->Append(creationTimeStr);
    line->AppendChar('\t');
    line->Append(modTimeStr);
    line->AppendChar('\t');
    // The first field whose width varies. It starts at 213, so the byte count starts at 215 after
    // "-" and at 232 after an 18-character id.
    line->Append(chunkFileId);
    line->AppendChar('\t');
    line->AppendInt64(numFileBytes);
    line->AppendChar('\t');
    // The name is written as it is, tabs included. It has to stay the last field, because a tab in
    // it would otherwise look like the start of another field.
    line->Append(fileName);
    line->AppendChar('\n');
}

void CreateVer5_MinusLineForQvDoneFile(const QvString* hguid, const QvString* clusterNum,
                                       const QvString* dateTimeOfThisEvent,
                                       const char* fileNameFileId, const QvString* fileName,
                                       QvString* lineForQvDoneFileRet) {
    // Tested here as well as in the composer, because the out line is dereferenced after that
    // call.
    if (lineForQvDoneFileRet == nullptr) {
        QvLog("ERROR CreateVer5_plusLineForQvDoneFile - null lineForQvDoneFileRet");
        return;
    }
    QvString cvt;
    ComposeCvtWithoutStoredCopy(clusterNum, &cvt);
    QvString noTime(qvdone::kDashes14);
    QvString noSha1(qvdone::kDashes40);
    QvString noSequence(qvdone::kNoChunkSequence);
    QvString noHex(qvdone::kDashes16);
    // Composes a plus line first: hints "---" and chunk type "-" give "+" and the pod field "u--".
    // The caller's file id and name keep their values and say which file is meant.
    CreateVer5_plusLineForQvDoneFile(hguid, dateTimeOfThisEvent, &noTime, "---", qvdone::kDashes16,
                                     fileNameFileId, &noSha1, "-", &noSequence, &cvt,
                                     qvdone::kNoPodMember, &noHex, &noHex, qvdone::kNoChunkFileId,
                                     0, fileName, lineForQvDoneFileRet);
    // A refused line has length 0, so it has no instruction character to overwrite. A composed
    // line is longer than this offset, since the chunk file id and the fields after it follow.
    if (lineForQvDoneFileRet->GetLength() < qvdone::kChunkFileIdOffset) {
        lineForQvDoneFileRet->Clear();
        return;
    }
    // Turns "5\t+" into "5\t-"; the other characters of the line stay as composed.
    lineForQvDoneFileRet->SetCharAt(qvdone::kInstructionOffset, qvdone::kMinus);
}

void CreateVer5_PlaceholderLineForLocalFile(const QvString* fileName, int64_t numFileBytes,
                                            QvString* lineForQvDoneFileRet) {
    if (lineForQvDoneFileRet == nullptr) {
        QvLog("ERROR CreateVer5_plusLineForQvDoneFile - null lineForQvDoneFileRet");
        return;
    }
    // Sixteen dashes satisfy the 16-character check of the file id while naming no file.
    QvString noFileId(qvdone::kDashes16);
    ComposeLineWithoutStoredCopy("---", &noFileId, numFileBytes, fileName, lineForQvDoneFileRet);
}

void CreateVer5_GovernanceLineForQvDoneFile(const char* hints, const QvString* lineText,
                                            int64_t number, QvString* lineForQvDoneFileRet) {
    if (lineForQvDoneFileRet == nullptr) {
        QvLog("ERROR CreateVer5_plusLineForQvDoneFile - null lineForQvDoneFileRet");
        return;
    }
    QvString noFileId(qvdone::kDashes16);
    // The hints go on unchecked, and the composer refuses them if they are not three characters.
    // Their first letter must be "u" for the instruction to become "g"; "---" would give an
    // ordinary "+" line.
    ComposeLineWithoutStoredCopy(hints, &noFileId, number, lineText, lineForQvDoneFileRet);
}

void ComposeCvtWithoutStoredCopy(const QvString* clusterNum, QvString* cvt) {
    if (cvt == nullptr) {
        return;
    }
    // Cluster number "042" gives "c042_v-------_t----", which is 1 + 3 + 15 = 19 characters. The
    // number's length is not tested here; "42" gives 18 characters, and the composer then refuses
    // the line.
    cvt->Set("c");
    cvt->Append(clusterNum);
    cvt->Append(qvdone::kNoCvtTail);
}
