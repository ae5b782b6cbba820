// The upload file id ("fguid"): the 83-character name of a stored object in
// a vault.
//
//   offset  length  content
//   0       3       "4_h" ("r_h" for a one-file id whose file id begins "-")
//   3       24      host GUID
//   27      2       "_f"
//   29      16      file id; sixteen zeros for a batch
//   45      2       "_d"
//   47      8       date of the version, "YYYYMMDD" (UTC)
//   55      2       "_m"
//   57      6       time of the version, "hhmmss" (UTC)
//   63      1       "_"
//   64      19      vault target id ("cvt")
#pragma once

class QvString;

namespace qvfguid {

inline constexpr int kLength = 83;
inline constexpr int kHostGuidLength = 24;
inline constexpr int kFileIdOffset = 29;
inline constexpr int kCvtOffset = 64;
inline constexpr int kCvtLength = 19;
inline constexpr char kBatchFileId[] = "0000000000000000";

}  // namespace qvfguid

// True when cvt has the form of a vault target id, "cNNN_vNNNNNNN_tNNNN":
// 19 characters with "c" at 0, "_v" at 4 and "_t" at 13 (the rest is not
// checked). False for null.
bool IsWellFormedCvt(const char* cvt);

// The fguid of a small-file batch, whose file id is sixteen zeros. dateTime
// is at least 14 characters "YYYYMMDDhhmmss". A host GUID of any length but
// 24 gives an empty fguid (logged).
void Qvuplink_Compose83charFguid(const char* hguid, const char* dateTime, const char* cvt,
                                 QvString* fguid);

// The fguid of one file or chunk with the given 16-character file id. A
// host GUID of any length but 24 gives an empty fguid (logged).
void Qvuplink_Compose83charFguid_for_qvff_chunk_type_zero(const char* hguid, const char* fileId,
                                                          const char* dateTime, const char* cvt,
                                                          QvString* fguid);
