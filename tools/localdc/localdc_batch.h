// The data centre's reader of the vault batch: a text header ("qv_many_files_2",
// "0", the batch's 83-character upload file id, the count and the total
// length in hexadecimal), a table of 44-byte entries (file id, qvff length,
// qvff SHA-1), the SHA-1 of header and table, then the qvffs back to back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "localdc_failure.h"

namespace qvbatchformat {
inline constexpr char kMagic[] = "qv_many_files_2";
inline constexpr size_t kFixedHeaderSize = 111;
inline constexpr size_t kEntrySize = 44;
inline constexpr size_t kHeaderSha1Size = 20;
inline constexpr size_t kMaxFiles = 999;
inline constexpr size_t kMaxQvffBytes = 15 * 1048576;
// The total-length field must be above this (the smallest batch of one qvff
// is 131 + 44 + 467 bytes long).
inline constexpr size_t kMinTotalFieldExclusive = 195;
}  // namespace qvbatchformat

struct QvLocalDcBatchEntry {
    std::string fileId;  // 16 characters
    size_t offset = 0;   // of the qvff inside the batch
    size_t length = 0;
    std::array<uint8_t, 20> sha1{};
};

struct QvLocalDcBatch {
    std::string fguid;  // the batch's upload file id, 83 characters
    std::vector<QvLocalDcBatchEntry> entries;
};

// Checks the batch's frame as the suite's own checker does (magic in the
// first 15 bytes, a count of 1 to 999, a total-length field above 195, the
// header SHA-1, qvffs that fill the body exactly; hexadecimal fields read as
// the suite reads them) and, beyond that, that each qvff's SHA-1 is the one
// its entry names. The qvffs themselves are not decoded here. Failure
// reasons: "bad_batch_format", "sha1_mismatch".
bool ParseLocalDcBatch(const uint8_t* bytes, size_t length, QvLocalDcBatch* out,
                       QvLocalDcFailure* failure);
