// The upload file format ("qvff"): one encrypted file version.
//
//   offset   length  content
//   0        6       head marker "qvff32"
//   6        1       '1' payload compressed, '0' not
//   7        1       '2' payload holds a resource-fork block, '_' not
//   8        24      host GUID
//   32       16      file id
//   48       14      date and time of the version, "YYYYMMDDhhmmss"
//   62       1       chunk type
//   63       5       chunk sequence number
//   68       7       vault and tome digits
//   75       5       "_n___"
//   80       256     RSA-encrypted AES key (16 bytes) then IV (16 bytes)
//   336      C       AES-128-CBC ciphertext of the payload (C % 16 == 0)
//   336+C    6       tail marker "qqvend"
//   342+C    4       CRC of bytes 0 .. 341+C, little-endian
//
// Payload: 8 lower-case hex digits (done line length + 1), '_', the done line
// without its line end, NUL, [resource-fork block], the file's bytes; deflated
// as one zlib stream when the header says so.
// Resource-fork block: 8 hex digits n, '_', n bytes, "_R_", 8-byte type, 24
// NULs, "_F_".
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvff {

inline constexpr char kHeadMarker[] = "qvff32";
inline constexpr char kTailMarker[] = "qqvend";
inline constexpr char kHeaderConstant[] = "_n___";
inline constexpr int kMarkerLength = 6;

inline constexpr int kCompressedFlagOffset = 6;
inline constexpr int kForkFlagOffset = 7;
inline constexpr int kHostGuidOffset = 8;
inline constexpr int kHostGuidLength = 24;
inline constexpr int kFileIdOffset = 32;
inline constexpr int kFileIdLength = 16;
inline constexpr int kDateOffset = 48;
inline constexpr int kDateLength = 14;
inline constexpr int kChunkTypeOffset = 62;
inline constexpr int kChunkSequenceOffset = 63;
inline constexpr int kChunkSequenceLength = 5;
inline constexpr int kVaultDigitsOffset = 68;
inline constexpr int kVaultDigitsLength = 7;
inline constexpr int kHeaderConstantOffset = 75;
inline constexpr int kHeaderLength = 80;

inline constexpr int kKeyBlockOffset = 80;
inline constexpr int kKeyBlockLength = 256;
inline constexpr int kCiphertextOffset = 336;
inline constexpr int kAesKeyLength = 16;
inline constexpr int kAesBlockLength = 16;
// Tail marker plus CRC.
inline constexpr int kTrailerLength = 10;
inline constexpr int kCrcLength = 4;
// A qvff is its ciphertext length plus this.
inline constexpr int kFrameOverhead = kCiphertextOffset + kTrailerLength;
// The checker refuses anything this short or shorter.
inline constexpr int kCheckerMinimumExclusive = 466;

inline constexpr char kCompressedFlag = '1';
inline constexpr char kPlainFlag = '0';
inline constexpr char kForkFlag = '2';
inline constexpr char kNoForkFlag = '_';

// Header defaults when the done line gives no fields.
inline constexpr char kDefaultFileId[] = "0000000000000000";
inline constexpr char kDefaultDate[] = "20140101050607";
inline constexpr char kDefaultChunkType = '0';
inline constexpr char kDefaultChunkSequence[] = "00000";
inline constexpr char kDefaultVaultDigits[] = "0000000";
inline constexpr char kUnknownVaultDigits[] = "-------";

// Version-5 done line: character positions of the header fields. Used when
// the line begins with '5' and is longer than kDoneLineV5MinimumExclusive.
inline constexpr int kDoneLineV5MinimumExclusive = 213;
inline constexpr int kDoneLineV5FileId = 52;
inline constexpr int kDoneLineV5Date = 70;  // 8 characters "YYYYMMDD"
inline constexpr int kDoneLineV5Time = 80;  // 6 characters "hhmmss"
inline constexpr int kDoneLineV5ChunkType = 129;
inline constexpr int kDoneLineV5ChunkSequence = 132;
inline constexpr int kDoneLineV5VaultHigh = 93;  // 4 characters, "0000" below vault 1,000
inline constexpr int kDoneLineV5VaultLow = 97;   // 3 characters
inline constexpr int kDoneLineV5Tome = 102;      // 4 characters

// Version-4 done line (older): used when it begins with '4' and is longer
// than kDoneLineV4MinimumExclusive. Only the first 7 date characters come
// from the line; the rest keep the default.
inline constexpr int kDoneLineV4MinimumExclusive = 141;
inline constexpr int kDoneLineV4FileId = 8;
inline constexpr int kDoneLineV4Date = 25;
inline constexpr int kDoneLineV4DateLength = 7;
inline constexpr int kDoneLineV4ChunkType = 81;
inline constexpr int kDoneLineV4ChunkSequence = 83;
inline constexpr int kDoneLineV4VaultDigits = 89;

// Payload framing.
inline constexpr int kLengthDigits = 8;
inline constexpr char kForkTypeMarker[] = "_R_";
inline constexpr int kForkTypeLength = 8;
inline constexpr int kForkPaddingLength = 24;
inline constexpr char kForkEndMarker[] = "_F_";

// Compression: files whose names end in one of these (ASCII case ignored)
// are always compressed; otherwise files of kNeverCompressAtOrBelow bytes or
// fewer are never compressed, and other files only when compression saves
// at least kMinimumSaving bytes.
inline constexpr const char* kAlwaysCompressExtensions[] = {
    ".html", ".htm", ".doc", ".docx", ".pdf", ".txt", ".lrcat", ".dat", ".hds", ".xml"};
inline constexpr int kNeverCompressAtOrBelow = 10;
inline constexpr int kMinimumSaving = 10;

// Largest file the writer takes (64-bit build).
inline constexpr int64_t kMaximumDataLength = 2147483648LL - 200000;

// The format's CRC: CRC-32 (reflected 0xEDB88320, initial 0xFFFFFFFF)
// without the final inversion, i.e. the standard CRC-32 xor 0xFFFFFFFF.
uint32_t Crc(const unsigned char* bytes, size_t length);

}  // namespace qvff
