// The formats of a restore-archive download: the reply of a ranged download
// ("api/restorezipdownloadex") and the one-line results file a download
// worker answers its parent with. The download worker, the engine's ranged
// download command and their tests read them through this header only.
//
// Reply to a request for the N bytes of an archive from a first byte on:
//
//   offset    length      contents
//   0         24          header, not read
//   24        N           the requested bytes of the archive
//   24 + N    8           "qvftpsha"
//   32 + N    40          SHA-1 of the N bytes, 40 lower-case hex digits
//   72 + N    8 or more   not read
//
// so a data reply is at least N + 80 bytes long. An error reply is exactly 24
// bytes, bytes 8 to 15 holding an 8-character code ("f_passwd": the password
// is wrong); nothing else of it is read.
//
// Results file of a download worker: one line without a line end,
//   "TRUE:" or "FALSE:", the reason (empty after "TRUE:"),
//   "___interpretNum_" and a decimal number that tells the parent what to do:
//   1 success, 3 no disk space, 5 network or time-out, 6 wrong password,
//   10 anything else.
#pragma once

#include <cstdint>

class QvString;

namespace qvrestorefetch {

inline constexpr int64_t kHeaderLength = 24;
inline constexpr char kSha1Marker[] = "qvftpsha";
inline constexpr int64_t kSha1MarkerLength = 8;
inline constexpr int64_t kSha1TextLength = 40;
inline constexpr int64_t kMinimumTrailerLength = 8;
// Header, marker, SHA-1 text and the shortest trailer.
inline constexpr int64_t kReplyOverhead =
    kHeaderLength + kSha1MarkerLength + kSha1TextLength + kMinimumTrailerLength;  // 80

inline constexpr int64_t kErrorReplyLength = 24;
inline constexpr int kErrorCodeOffset = 8;
inline constexpr int kErrorCodeLength = 8;
inline constexpr char kWrongPasswordCode[] = "f_passwd";

inline constexpr char kResultsTrue[] = "TRUE:";
inline constexpr char kResultsFalse[] = "FALSE:";
inline constexpr char kResultsNumberMarker[] = "___interpretNum_";
inline constexpr int kResultSuccess = 1;
inline constexpr int kResultNoDiskSpace = 3;
inline constexpr int kResultNetwork = 5;
inline constexpr int kResultWrongPassword = 6;
inline constexpr int kResultOther = 10;

}  // namespace qvrestorefetch

// What a ranged-download reply holds for a range of rangeLength bytes.
enum class QvRestorePieceKind {
    kGood,           // at least N + 80 bytes, marker in place, SHA-1 matches
    kEmpty,          // no bytes at all
    kErrorReply,     // exactly 24 bytes: an error code
    kWrongLength,    // any other length below N + 80 (a negative N makes every reply short)
    kNoMarker,       // long enough, but no "qvftpsha" at 24 + N
    kSha1Mismatch,   // marker in place, SHA-1 text differs from the bytes'
};

// Classifies a reply to a request for rangeLength bytes. For kErrorReply,
// *errorCode (may be null) receives the 8-character code; it is emptied
// otherwise. Never reads outside the reply, whatever rangeLength says.
QvRestorePieceKind QvClassifyRestorePiece(const QvString* reply, int64_t rangeLength,
                                          QvString* errorCode);
