// The composers of version-5 done lines (layout in qvdonelineformat.h).
//
// Every composer checks its arguments and, when one is unfit, writes one
// "ERROR CreateVer5_plusLineForQvDoneFile - " log line and leaves the out
// line empty; callers test its length and append nothing then. A composed
// line ends with LF. Null arguments count as empty texts. Nothing throws.
// The composers that take no host GUID or cluster number read them through
// QvUiUtil (the install file, cached per process). One thread at a time.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

// Composes one version-5 line. Required lengths: myHguid 24,
// dateTimeOfThisEvent and dateTimeOfFileThatExistsInDatacenter 14, hints 3,
// the two file ids 16, sha1 40, chunkType 1, chunkSeqNum 5, qv_cvtStrIn 19,
// podMemberNum 2, the two times 16, chunkFileId 1 or 18. The chunk type and
// the chunk file id must agree: type "5" (a chunk of a large file) with an
// 18-character "cf" id, every other type with the 1-character "-"; a line
// where they disagree would be read with shifted fields, so it is refused.
// The instruction follows from the chunk type and hints: "!" for type "1",
// else "=" for hints "d..", "g" for "u..", "+" otherwise; hints "b.." make the
// line a bloat line that begins "#". With hints "d.." or "u.." or type "1" the
// pod field is "u--" whatever podMemberNum says.
void CreateVer5_plusLineForQvDoneFile(
    const QvString* myHguid, const QvString* dateTimeOfThisEvent,
    const QvString* dateTimeOfFileThatExistsInDatacenter, const char* hints,
    const char* fileIdOfFileThatExistsInDatacenterStr, const char* fileNameFileIdStr,
    const QvString* sha1, const char* chunkType, const QvString* chunkSeqNum,
    const QvString* qv_cvtStrIn, const char* podMemberNum, const QvString* creationTimeStr,
    const QvString* modTimeStr, const char* chunkFileId, int64_t numFileBytes,
    const QvString* fileName, QvString* lineForQvDoneFileRet);

// A minus line: the file with this file id is gone from the local disk. Every
// id, time and hash field is dashes; the cvt is "c" + cluster number +
// "_v-------_t----"; size 0. Empty when the composer refused it.
void CreateVer5_MinusLineForQvDoneFile(const QvString* hguid, const QvString* clusterNum,
                                       const QvString* dateTimeOfThisEvent,
                                       const char* fileNameFileId, const QvString* fileName,
                                       QvString* lineForQvDoneFileRet);

// The line that describes a local file that is no backed-up version (a done
// file being pushed, the file-check request): kind "+", event time now, every
// id, hash and time field dashes. It goes into the qvff encoder as the
// file's description and is never appended to a done file.
void CreateVer5_PlaceholderLineForLocalFile(const QvString* fileName, int64_t numFileBytes,
                                            QvString* lineForQvDoneFileRet);

// A governance line (hints "uxe" or "urs"): kind "g", event time now, dash
// fields; lineText is the file-name field and number the byte-count field.
// Callers treat a result of 23 characters or fewer as a failure.
void CreateVer5_GovernanceLineForQvDoneFile(const char* hints, const QvString* lineText,
                                            int64_t number, QvString* lineForQvDoneFileRet);

// The vault target id of a line that names no stored copy:
// "c" + cluster number + "_v-------_t----".
void ComposeCvtWithoutStoredCopy(const QvString* clusterNum, QvString* cvt);
