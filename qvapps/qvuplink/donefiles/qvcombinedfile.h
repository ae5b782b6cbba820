// The combined done file ("qvcf"): how a done file travels to the data
// centre, its qvff followed by its zipped index, framed.
//
//   offset        length  content
//   0             4       "qvcf"
//   4             4       "_vr1"
//   8             24      host GUID
//   32            8       the done file's date "YYYYMMDD"
//   40            12      "qvx" + Q, the qvff's length, 9 lower-case hex digits
//   52            12      "qvy" + I, the zipped index's length, 9 hex digits
//   64            8       "bsbsbsbs"
//   72            Q       the done file in qvff form
//   72 + Q        I       the zipped index
//   72 + Q + I    8       "qvcf_end"
//   80 + Q + I    40      SHA-1 of bytes 0 to 79 + Q + I, lower-case hex
//
// Its length is Q + I + 120.
#pragma once

#include <cstdint>

namespace qvcf {

inline constexpr char kMagic[] = "qvcf_vr1";
inline constexpr int kMagicLength = 8;
inline constexpr int kHostGuidOffset = 8;
inline constexpr int kHostGuidLength = 24;
inline constexpr int kDateOffset = 32;
inline constexpr int kDateLength = 8;
inline constexpr int kQvffLengthOffset = 40;
inline constexpr int kIndexLengthOffset = 52;
inline constexpr int kLengthDigits = 9;
inline constexpr char kSeparator[] = "bsbsbsbs";
inline constexpr int kSeparatorOffset = 64;
inline constexpr int kHeaderLength = 72;
inline constexpr char kEndMarker[] = "qvcf_end";
inline constexpr int kEndMarkerLength = 8;
inline constexpr int kSha1TextLength = 40;
inline constexpr int64_t kOverhead = kHeaderLength + kEndMarkerLength + kSha1TextLength;

}  // namespace qvcf

// The combined file's length for a qvff of qvffLength bytes and an index of
// indexLength bytes.
inline int64_t QvCombinedFileLength(int64_t qvffLength, int64_t indexLength) {
    return qvffLength + indexLength + qvcf::kOverhead;
}

// Writes the combined file into out, which must hold
// QvCombinedFileLength(...) + 5 bytes: header (the first 24 characters of
// hguid, the first 8 of date), the qvff, the index, "qvcf_end", the SHA-1
// text of all before it, then a NUL.
void ComposeQvCombinedFile(const char* hguid, const char* date, const unsigned char* qvff,
                           int32_t qvffLength, const unsigned char* index, int32_t indexLength,
                           unsigned char* out);
