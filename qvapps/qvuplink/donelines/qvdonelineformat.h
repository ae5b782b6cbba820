// The done files: where they lie, how they are named, and the layout of
// their lines. Every composer, parser and pass over the done files takes its
// offsets and constants from here.
//
// A done file is "qvbackup\qvdatacenter\qv_done_YYYYMMDD_0.dat" in the data
// folder: 8-bit text, one record per line, each ended by LF (readers also take
// CR LF), no header. The first character of a line tells its kind: '5' line
// version 5, '4' line version 4 (written by older engines), '#' a comment
// (bloat lines and commented-out lines), anything else a bad line.
//
// Line version 5: fourteen TAB-separated fields; the first twelve have fixed
// widths, so every field up to the chunk file id stands at a fixed offset.
//
//   offset  width  field
//   0       1      line version '5' ('#' on a bloat line)
//   2       1      instruction (kind of event): + = ! - g x z
//   4       3      hints
//   8       14     event time "YYYYMMDDhhmmss" (GMT)
//   23      83     fguid of the stored copy:
//                    23 "4_h" ("r_h" when the stored file id is dashes)
//                    26 host GUID (24)   50 "_f"   52 stored file id (16)
//                    68 "_d"   70 date (8)   78 "_m"   80 time (6)
//                    86 "_"    87 vault target id (19)
//   107     3      'u' + pod member (2)
//   111     16     file id of the file name
//   128     9      'k' + chunk type (129) + "_n" + chunk sequence (132, 5)
//   138     40     SHA-1 of the content
//   179     16     creation time, ms since 1970, 16 hex digits, or dashes
//   196     16     modification time, the same
//   213     1|18   chunk file id: "-", or "cf" + 16 hex digits
//   215|232        byte count in decimal, TAB, file name up to the line end
//
// Line version 4 (read only): file id 8 (16), event time 25 (14), SHA-1 or
// on 'x' lines the expired copy's time 40, chunk type 81, chunk sequence 83
// (5), vault digits 89 (3 + 4), modification time 114 (16), cluster-and-host
// prefix 131 (9), dedup reference 141 (31) or ".", byte count from 145 (175
// on dedup lines), TAB, file name.
#pragma once

#include <cstdint>

#include "state/qvdatafolderfiles.h"

namespace qvdone {

// The purge marker of a line an append left without its LF, commented out.
inline constexpr char kTornTailMarker[] = "_purge_torn_tail_";

// ---- Line kinds -------------------------------------------------------------

inline constexpr char kVersion5 = '5';
inline constexpr char kVersion4 = '4';
inline constexpr char kComment = '#';

inline constexpr char kPlus = '+';
inline constexpr char kDedup = '=';
inline constexpr char kLargeFile = '!';
inline constexpr char kMinus = '-';
inline constexpr char kGovernance = 'g';
inline constexpr char kExpire = 'x';
inline constexpr char kExpireZ = 'z';

inline constexpr char kHintDedup = 'd';
inline constexpr char kHintBloat = 'b';
inline constexpr char kHintGovernance = 'u';

inline constexpr char kChunkWhole = '0';
inline constexpr char kChunkLargeFile = '1';
inline constexpr char kChunkPiece = '5';
inline constexpr char kChunkNone = '-';

// ---- Line version 5 ----------------------------------------------------------

inline constexpr int kVersionOffset = 0;
inline constexpr int kInstructionOffset = 2;
inline constexpr int kHintsOffset = 4;
inline constexpr int kHintsLength = 3;
inline constexpr int kEventTimeOffset = 8;
inline constexpr int kDateTimeLength = 14;
inline constexpr int kFguidOffset = 23;
inline constexpr int kFguidLength = 83;
inline constexpr int kHostGuidOffset = 26;
inline constexpr int kHostGuidLength = 24;
inline constexpr int kStoredFileIdOffset = 52;
inline constexpr int kFileIdLength = 16;
inline constexpr int kStoredDateOffset = 70;
inline constexpr int kStoredTimeOffset = 80;
inline constexpr int kStoredTimeLength = 6;
inline constexpr int kCvtOffset = 87;
inline constexpr int kCvtLength = 19;
inline constexpr int kCvtClusterOffset = 88;  // the cvt's three cluster digits
inline constexpr int kPodFieldOffset = 107;
inline constexpr int kPodMemberLength = 2;
inline constexpr int kFileNameFileIdOffset = 111;
inline constexpr int kChunkFieldOffset = 128;
inline constexpr int kChunkTypeOffset = 129;
inline constexpr int kChunkSequenceOffset = 132;
inline constexpr int kChunkSequenceLength = 5;
inline constexpr int kSha1Offset = 138;
inline constexpr int kSha1Length = 40;
inline constexpr int kSha1LastCharOffset = 177;
inline constexpr int kCreationTimeOffset = 179;
inline constexpr int kModTimeOffset = 196;
inline constexpr int kTimeHexLength = 16;
inline constexpr int kChunkFileIdOffset = 213;
inline constexpr int kChunkFileIdIdOffset = 215;  // its 16 digits after "cf"
inline constexpr int kChunkFileIdLength = 18;
inline constexpr char kChunkFileIdPrefix[] = "cf";
inline constexpr char kNoChunkFileId[] = "-";
// The byte count starts at 214 + the length of the chunk file id.
inline constexpr int kByteCountBase = 214;
inline constexpr int kByteCountOffsetPlain = 215;
inline constexpr int kByteCountOffsetChunk = 232;
// A complete line is at least this long without its LF.
inline constexpr int kVersion5MinimumLength = 217;

// The fguid prefixes: a stored copy, or none.
inline constexpr char kFguidStored[] = "4_h";
inline constexpr char kFguidNone[] = "r_h";
inline constexpr int kFguidPrefixLength = 3;

// ---- Line version 4 ----------------------------------------------------------

inline constexpr int kV4FileIdOffset = 8;
inline constexpr int kV4EventTimeOffset = 25;
inline constexpr int kV4ExpiredTimeOffset = 40;
inline constexpr int kV4Sha1Offset = 40;
inline constexpr int kV4Sha1LastCharOffset = 79;
inline constexpr int kV4ChunkTypeOffset = 81;
inline constexpr int kV4ChunkSequenceOffset = 83;
inline constexpr int kV4VaultLowOffset = 89;  // 3 digits, then 4 at 92
inline constexpr int kV4VaultLowLength = 3;
inline constexpr int kV4TomeOffset = 92;
inline constexpr int kV4TomeLength = 4;
inline constexpr int kV4StorageIdOffset = 89;  // the 7 digits of both
inline constexpr int kV4StorageIdLength = 7;
inline constexpr int kV4CreationTimeOffset = 97;
inline constexpr int kV4ModTimeOffset = 114;
inline constexpr int kV4ClusterPrefixOffset = 131;
inline constexpr int kV4DedupRefOffset = 141;
inline constexpr int kV4ByteCountOffsetPlain = 145;
inline constexpr int kV4ByteCountOffsetDedup = 175;
inline constexpr int kV4MinimumLength = 141;

// ---- Lengths the readers test ----------------------------------------------

// Lines of this many characters or fewer are no done lines at all.
inline constexpr int kAnyVersionTooShort = 140;
// Version-5 lines of this many characters or fewer are cut off.
inline constexpr int kVersion5TooShort = 216;

// ---- Shared field values -------------------------------------------------------

// Dedup reference: stored file id (16), '_', date and time (14).
inline constexpr int kDedupRefLength = 31;
// Version key: file id (16), '_', GMT time (14).
inline constexpr int kVersionKeyLength = 31;
// Cluster-and-host prefix: 3 cluster digits and host GUID characters 0-4, 6.
inline constexpr int kClusterPrefixLength = 9;

inline constexpr char kDashes14[] = "--------------";
inline constexpr char kDashes16[] = "----------------";
inline constexpr char kDashes40[] = "----------------------------------------";
inline constexpr char kNoChunkSequence[] = "-----";
inline constexpr char kWholeFileChunkSequence[] = "00000";
inline constexpr char kNoPodMember[] = "--";
// A cvt that names no stored copy: "c" + cluster + this.
inline constexpr char kNoCvtTail[] = "_v-------_t----";

// The host GUID of a computer without one.
inline constexpr char kPlaceholderHostGuid[] = "999999999999999999999999";

// ---- Governance lines ----------------------------------------------------------

inline constexpr char kGovernanceChangePrefix[] = "C:\\g.g_rollback_change_";
inline constexpr char kGovernanceHistoryPrefix[] = "C:\\g.g_rollback_hist_urs_";
inline constexpr char kGovernanceHistorySuffix[] = "_urs_g";
inline constexpr char kGovernanceSuffix[] = "_g";

}  // namespace qvdone
