// The two parsers of done lines of line version 5 and 4 (layout in
// qvdonelineformat.h). Both take a line without its line end, read fields at
// fixed offsets, never read past the end of the line, and report a malformed
// line by their result (or empty outs) and one "ERROR: " log line; neither
// throws. Comment lines ("#") are refused without a log line. Both are pure
// functions of the line apart from their log lines and may run on any
// thread.
#pragma once

#include "text/qvstring.h"

// The tail of a line: the dedup reference (stored file id, "_", its date and
// time: 31 characters; "-" on a line that is no dedup line), the chunk file
// id ("cf" + 16 on a chunk line, else "-"), the byte-count field as written
// (not checked to be digits) and the file name (everything after the TAB
// that ends the byte count; at most 1,048,575 characters, empty when longer).
// All four outs are emptied first (none may be null); true when all four
// were filled. Lines of 140 characters or fewer, version-5 lines of 216 or
// fewer, lines of another version, a byte count without a TAB after it and
// lines too short for the fields their kind needs give false.
bool Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(const QvString* oneLine,
                                                                   QvString* dedupColStr,
                                                                   QvString* chunkFileId,
                                                                   QvString* numBytesColStr,
                                                                   QvString* fileName);

// The ids and times of a line: the file id of the file name, the file id of
// the stored copy, the chunk file id without its "cf", the event time and
// the stored copy's date and time. The three characters are the caller's
// copy of the line's version (offset 0), instruction (2) and chunk type (129
// in version 5, 81 in version 4). Which outs a kind of line fills, and which
// agreements it checks (the name id equals the stored id on a plus line, and
// so on), follow the table of the done-file format; a failed check is logged
// ("inconsistent_situation_...") and the values read are kept. An out that
// does not apply is emptied; a line the parser refuses (a pair of
// instruction and chunk type it does not know, a governance line, a line too
// short for its fields, another version) leaves all five empty and is
// logged. The outs must not be null.
void FastParse_qvdone_LineForThreeFileIds(const QvString* oneLine, char lineVersChar,
                                          char instructionChar, char chunkTypeChar,
                                          QvString* fileNameFileIdRet,
                                          QvString* fileIdInDatacenterRet,
                                          QvString* chunkFileIdRet, QvString* dateTimeRet,
                                          QvString* dateTimeInDatacenterRet);
