// The done-file index.
#include "donefiles/qvdoneindex.h"

#include <cstdlib>
#include <cstring>

#include "donelines/qvdonelineformat.h"
#include "log/qvlog.h"
#include "qvprocessid.h"
#include "text/qvsha1.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "upload/qvzip.h"

namespace {

// The first TAB in [from, end), or -1.
int32_t FindTab(const char* line, int32_t from, int32_t end) {
    // An empty or reversed range is an ordinary case: a line can end before the place where its
    // byte count would start. It then gives -1, and memchr is not called with a negative length.
    if (from < 0 || from >= end) {
        return -1;
    }
    const void* tab = memchr(line + from, '\t', static_cast<size_t>(end - from));
    return tab != nullptr ? static_cast<int32_t>(static_cast<const char*>(tab) - line) : -1;
}

// Appends the file name's extension: the text after the last "." of the
// line's last component, in lower case; "." when there is none.
void AppendExtension(const char* line, int32_t length, QvString* text) {
    // Walks back from the end and stops at the first dot or separator. "x.tar.GZ" gives "gz";
    // "dir.d\noext" meets the backslash before the dot and gives "."; an empty name meets the TAB
    // in front of it and gives ".".
    for (int32_t at = length - 1; at >= 0; --at) {
        char c = line[at];
        if (c == '.') {
            // A dot as the very last character has no text after it and counts as no extension.
            if (at + 1 >= length) {
                break;
            }
            for (int32_t i = at + 1; i < length; ++i) {
                char e = line[i];
                // Only A to Z are changed, by arithmetic and not by locale, so other bytes stay as
                // they are and the index hash does not depend on the machine.
                text->AppendChar(e >= 'A' && e <= 'Z' ? static_cast<char>(e - 'A' + 'a') : e);
            }
            return;
        }
        if (c == '\t' || c == '/' || c == '\\') {
            break;
        }
    }
    text->AppendChar('.');
}

// Appends the index line of one done line (without its LF), or nothing when
// the line does not qualify or lacks a field its kind needs.
void AppendIndexLine(const char* line, int32_t length, QvString* text) {
    // Covers the read of the first character and, for version 4, of the reference position 141.
    if (length < qvindex::kMinimumLength) {
        return;
    }
    int32_t copied = 0;
    int32_t idStart = 0;
    int32_t idLength = 0;
    int32_t sizeStart = 0;
    int32_t sizeEnd = 0;
    if (line[0] == qvdone::kVersion5) {
        if (length < qvindex::kVersion5MinimumLength) {
            return;
        }
        copied = qvindex::kVersion5CopiedLength;
        idStart = qvdone::kChunkFileIdOffset;
        bool noChunk = line[qvdone::kChunkFileIdOffset] == '-';
        idLength = noChunk ? 1 : qvdone::kChunkFileIdLength;
        // The minimum length only guarantees the "-" form. A line that starts a chunk id but ends
        // inside it is dropped here.
        if (idStart + idLength > length) {
            return;
        }
        sizeStart = noChunk ? qvdone::kByteCountOffsetPlain : qvdone::kByteCountOffsetChunk;
        // The search is bounded by this line's length, so a byte count without its TAB is not
        // completed from the next line.
        sizeEnd = FindTab(line, sizeStart, length);
    } else if (line[0] == qvdone::kVersion4) {
        copied = qvindex::kVersion4CopiedLength;
        idStart = qvdone::kV4DedupRefOffset;
        bool noReference = line[qvdone::kV4DedupRefOffset] == '.';
        idLength = noReference ? 1 : qvdone::kDedupRefLength;
        if (idStart + idLength > length) {
            return;
        }
        // Steps over the field between the reference and the byte count. In a plain line with "."
        // at 141, TAB at 142 and "-" at 143, the search from 143 finds the TAB at 144 and the
        // count starts at 145. With a reference of 31 characters the same TAB is at 174.
        int32_t tab = FindTab(line,
                              noReference ? qvindex::kVersion4SizeSearchPlain
                                          : qvindex::kVersion4SizeSearchDedup,
                              length);
        if (tab < 0) {
            return;
        }
        sizeStart = tab + 1;
        sizeEnd = FindTab(line, sizeStart, length);
    } else {
        return;
    }
    // Serves both versions. Nothing has been appended up to here, so a rejected line leaves no
    // partial text in the index.
    if (sizeEnd < 0) {
        return;
    }
    text->Append(line, copied);
    text->Append(line + idStart, idLength);
    text->AppendChar('\t');
    text->Append(line + sizeStart, sizeEnd - sizeStart);
    text->AppendChar('\t');
    AppendExtension(line, length, text);
    text->AppendChar('\n');
}

}  // namespace

void BuildQvIndexText(const unsigned char* doneBytes, int32_t doneLength,
                      const QvString* qvffSha1, QvString* indexText, QvString* indexSha1) {
    // Widened to 64 bits before the addition, so a length near the 32-bit limit does not overflow.
    indexText->Reserve(static_cast<int64_t>(doneLength) + 100, QvString::ReserveMode::Exact);
    indexText->Set(qvindex::kHeaderTemplate);
    const char* bytes = reinterpret_cast<const char*>(doneBytes);
    int32_t lineStart = 0;
    for (int32_t at = 0; bytes != nullptr && at < doneLength; ++at) {
        // A line counts only once its LF is seen, so a cut-off last line is left out. Null bytes
        // give no lines at all and so the empty body.
        if (bytes[at] == '\n') {
            AppendIndexLine(bytes + lineStart, at - lineStart, indexText);
            lineStart = at + 1;
        }
    }
    // Only the header is there, so no line qualified. The marker text is added before hashing, so
    // the hash always covers a body that is not empty.
    if (indexText->GetLength() == qvindex::kHeaderLength) {
        indexText->Append(qvindex::kEmptyBody);
    }
    // The hash covers the body only, which is why it can be written into the header afterwards
    // without changing what it describes.
    QvUtil::Sha1HexOfBuffer(indexText->GetCStr() + qvindex::kHeaderLength,
                            indexText->GetLength() - qvindex::kHeaderLength, indexSha1);
    // Overwrites the zeros of the template in place, so the header keeps its 111 characters: 15 +
    // 40 + 15 + 40 + 1.
    for (int i = 0; i < qvindex::kSha1Length; ++i) {
        indexText->SetCharAt(qvindex::kBodySha1Offset + i, indexSha1->GetCharAt(i));
    }
    int32_t given = qvffSha1 != nullptr ? qvffSha1->GetLength() : 0;
    // A hash shorter than 40 characters, or none, leaves the remaining zeros standing; a longer
    // one is cut so that it cannot run over the LF.
    for (int32_t i = 0; i < given && i < qvindex::kSha1Length; ++i) {
        indexText->SetCharAt(qvindex::kQvffSha1Offset + i, qvffSha1->GetCharAt(i));
    }
}

bool CreateInRamQvIndexFileFromInRamQvDoneFile(const unsigned char* doneBytes, int32_t doneLength,
                                               const QvString* qvffSha1, const QvString* entryName,
                                               unsigned char** zippedIndexRet,
                                               int32_t* zippedLengthRet, QvString* indexSha1Ret,
                                               int64_t modTimeMillis) {
    int64_t millis = 0;
    // A failed build returns without the closing log line, so that line stands for a finished
    // index.
    if (!CreateInRamQvIndexFileUnlogged(doneBytes, doneLength, qvffSha1, entryName, zippedIndexRet,
                                        zippedLengthRet, indexSha1Ret, modTimeMillis, &millis)) {
        return false;
    }
    LogQvIndexFileCreated(*zippedLengthRet, millis);
    return true;
}

void LogQvIndexFileCreated(int32_t zippedLength, int64_t millis) {
    QvLogPrintf(
        "Leaving CreateInRamQvIndexFileFromInRamQvDoneFile (processId=%u) - numBytesInQvIndex=%d, "
        "totMilliSec=%lld",
        QvGetCurrentProcessId(), zippedLength, static_cast<long long>(millis));
}

bool CreateInRamQvIndexFileUnlogged(const unsigned char* doneBytes, int32_t doneLength,
                                    const QvString* qvffSha1, const QvString* entryName,
                                    unsigned char** zippedIndexRet, int32_t* zippedLengthRet,
                                    QvString* indexSha1Ret, int64_t modTimeMillis,
                                    int64_t* millisRet) {
    *millisRet = 0;
    // millisRet is written before this test and is not covered by it, so it must not be null.
    if (zippedIndexRet == nullptr || zippedLengthRet == nullptr || indexSha1Ret == nullptr) {
        QvLog("ERROR: CreateInRamQvIndexFileFromInRamQvDoneFile bad arg");
        return false;
    }
    int64_t start = GetCurrentGmtMillis();
    *zippedIndexRet = nullptr;
    *zippedLengthRet = 0;
    // The outs are reset before the work, so after a failed zip the caller finds null, 0 and an
    // empty hash and not values from an earlier call.
    indexSha1Ret->Clear();
    QvString text;
    QvString bodySha1;
    BuildQvIndexText(doneBytes, doneLength, qvffSha1, &text, &bodySha1);
    unsigned char* zipped = nullptr;
    int32_t zippedLength = 0;
    // The entry is dated with the time passed in and not with the clock, which keeps the zipped
    // bytes the same for the same input.
    if (!QvZip::ZipToInRamCopyOfFileFromQvString(entryName, &text, &zipped, &zippedLength,
                                                 modTimeMillis)) {
        return false;
    }
    *zippedIndexRet = zipped;
    *zippedLengthRet = zippedLength;
    // The caller gets the hash of the body, not of the whole text, and only once the zip has
    // succeeded.
    indexSha1Ret->Set(&bodySha1);
    *millisRet = GetCurrentGmtMillis() - start;
    return true;
}
