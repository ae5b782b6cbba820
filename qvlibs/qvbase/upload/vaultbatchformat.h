// The vault batch: several qvffs in one upload body.
//
//   offset      length  content
//   0           15      magic "qv_many_files_2"
//   15          1       '0'
//   16          83      the batch's upload file id (vault target id at 80..98)
//   99          4       n, the number of qvffs, lower-case hex
//   103         8       the batch's total length, lower-case hex
//   111         44 * n  entry table
//   111 + 44n   20      SHA-1 of bytes 0 .. 110 + 44n
//   131 + 44n   S       the qvffs, whole, in table order
//
// Entry: 16-character file id, 8 hex digits qvff length, 20-byte SHA-1 of
// the qvff.
#pragma once

#include <cstdint>

namespace qvbatch {

inline constexpr char kMagic[] = "qv_many_files_2";
inline constexpr int kMagicLength = 15;
inline constexpr int kVersionOffset = 15;
inline constexpr char kVersion = '0';
inline constexpr int kFguidOffset = 16;
inline constexpr int kFguidLength = 83;
inline constexpr int kCvtInOffsetInFguid = 64;
inline constexpr int kCvtInLength = 19;
inline constexpr int kCountOffset = 99;
inline constexpr int kCountDigits = 4;
inline constexpr int kTotalOffset = 103;
inline constexpr int kTotalDigits = 8;
inline constexpr int kTableOffset = 111;

inline constexpr int kEntryLength = 44;
inline constexpr int kEntryFileIdLength = 16;
inline constexpr int kEntryLengthOffset = 16;
inline constexpr int kEntryLengthDigits = 8;
inline constexpr int kEntrySha1Offset = 24;
inline constexpr int kSha1Length = 20;

// A batch of n qvffs of S bytes in all is kFixedOverhead + 44n + S long.
inline constexpr int kFixedOverhead = kTableOffset + kSha1Length;

inline constexpr int kMaximumCount = 999;
inline constexpr int64_t kMaximumQvffBytes = 15 * 1048576;
// The composer's block is the qvff bytes plus this.
inline constexpr int kComposeSlack = 100000;

// Done line of each qvff: version 5, at least this long, with its upload file
// id at kDoneLineFguidOffset beginning "4_h"; the entry's file id is
// characters kFguidFileIdOffset.. of that id.
inline constexpr int kDoneLineMinimumLength = 112;
inline constexpr int kDoneLineFguidOffset = 23;
inline constexpr char kFguidPrefix[] = "4_h";
inline constexpr int kFguidFileIdOffset = 29;

// The checker's bounds.
inline constexpr int kCheckerMinimumExclusive = 175;
inline constexpr int64_t kCheckerTotalMinimumExclusive = 195;

}  // namespace qvbatch
