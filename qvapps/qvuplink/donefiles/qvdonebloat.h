// Bloat lines: comment lines of a fixed shape that make a done file longer
// without changing what it records, because each pushed done file must be
// at least as large as the one pushed before. The engine's main thread
// calls this.
#pragma once

#include <cstdint>

class QvString;

// Bytes of one bloat line with its LF: a call for one line appends a short
// line, a call for more appends long ones.
inline constexpr int32_t kBloatLineBytesSingle = 284;
inline constexpr int32_t kBloatLineBytesLong = 1229;
// Long lines per "-bloatqvdone" unit: 854 lines make about 1 MiB.
inline constexpr int32_t kBloatLinesPerMiB = 854;

// The bytes a call for numLines lines appends.
int64_t BloatBytesForLines(int64_t numLines);

// Appends numLines bloat lines to the done file in one write: version-5
// lines with hints "b--", so they begin "#", each with its own random hash
// (beginning "g", so it never equals a real one) and a file name under
// "C:\zzz_bloat_yyy\". Refuses (logged, nothing appended) a count below 1 and
// an append that would take the file past maxNumBytes. Appends one line per
// call to "qvreports\qvlist_qvdone_bloat.txt" in any case. True when the
// lines were appended.
bool AddFakeBloatLinesToQvDoneFile(const QvString* qvDoneFile, int64_t numLines);
