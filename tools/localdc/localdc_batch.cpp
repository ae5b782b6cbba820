/*
 * Checks the frame of a vault batch from front to back and lists where each qvff lies in it. The
 * length and field checks come first, so that the fixed offsets and hash ranges used later stay
 * inside the body. Each entry gives the length of its qvff, and the running sum of those lengths
 * gives the place of the next. The first broken rule ends the call with a reason, and out may then
 * hold only part of the batch.
 */
#include "localdc_batch.h"

#include <openssl/sha.h>

#include <cstring>

#include "text/qvstring.h"

using namespace qvbatchformat;

namespace {

// A fixed-width field read as the suite's checker reads it: an optional sign
// and "0x", then hexadecimal digits up to the first other character; 0 when
// no digit comes first.
int64_t ReadHexField(const uint8_t* field, size_t width) {
    QvString text;
    text.Set(reinterpret_cast<const char*>(field), static_cast<int32_t>(width));
    return text.HexToInt64(0);
}

}  // namespace

bool ParseLocalDcBatch(const uint8_t* bytes, size_t length, QvLocalDcBatch* out,
                       QvLocalDcFailure* failure) {
    *out = QvLocalDcBatch();
    // The shortest body that passes is 111 + 44 + 20 = 175 bytes: header, one entry and the SHA-1.
    // The fixed offsets read before the table check lie within it.
    if (bytes == nullptr || length < kFixedHeaderSize + kEntrySize + kHeaderSha1Size) {
        return Refuse(failure, "bad_batch_format",
                      "batch of " + std::to_string(length) + " bytes is too short");
    }
    if (std::memcmp(bytes, kMagic, 15) != 0)
        return Refuse(failure, "bad_batch_format", "no \"qv_many_files_2\" magic");
    const int64_t countField = ReadHexField(bytes + 99, 4);
    if (countField < 1 || countField > static_cast<int64_t>(kMaxFiles)) {
        return Refuse(failure, "bad_batch_format", "file count is not 1 to 999");
    }
    // Only a plausible total is asked of this field; that the qvffs fill the
    // body exactly is checked below.
    if (ReadHexField(bytes + 103, 8) <= static_cast<int64_t>(kMinTotalFieldExclusive)) {
        return Refuse(failure, "bad_batch_format",
                      "total length field is " + std::to_string(kMinTotalFieldExclusive) +
                          " or less");
    }
    const size_t count = static_cast<size_t>(countField);
    // With two entries the table ends at 111 + 2 * 44 = 199, the header SHA-1 fills bytes 199 to
    // 218 and the first qvff starts at 219.
    const size_t tableEnd = kFixedHeaderSize + count * kEntrySize;
    if (tableEnd + kHeaderSha1Size > length) {
        return Refuse(failure, "bad_batch_format", "entry table runs past the body");
    }
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(bytes, tableEnd, digest);
    if (std::memcmp(digest, bytes + tableEnd, SHA_DIGEST_LENGTH) != 0) {
        return Refuse(failure, "sha1_mismatch",
                      "header SHA-1 does not match the header and entry table");
    }
    out->fguid.assign(reinterpret_cast<const char*>(bytes) + 16, 83);

    size_t offset = tableEnd + kHeaderSha1Size;
    size_t qvffBytes = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* entry = bytes + kFixedHeaderSize + i * kEntrySize;
        QvLocalDcBatchEntry e;
        const int64_t qvffLength = ReadHexField(entry + 16, 8);
        // offset is at most length here, at first through the table check and then through this
        // one, so the subtraction cannot wrap.
        if (qvffLength < 1 || static_cast<uint64_t>(qvffLength) > length - offset) {
            return Refuse(failure, "bad_batch_format",
                          "entry " + std::to_string(i) + " has a bad qvff length");
        }
        e.fileId.assign(reinterpret_cast<const char*>(entry), 16);
        e.offset = offset;
        e.length = qvffLength;
        std::memcpy(e.sha1.data(), entry + 24, 20);
        SHA1(bytes + offset, qvffLength, digest);
        if (std::memcmp(digest, e.sha1.data(), 20) != 0) {
            return Refuse(failure, "sha1_mismatch",
                          "qvff " + std::to_string(i) + " does not match its entry's SHA-1");
        }
        offset += qvffLength;
        qvffBytes += qvffLength;
        out->entries.push_back(std::move(e));
    }
    if (offset != length) {
        return Refuse(failure, "bad_batch_format",
                      std::to_string(length - offset) + " bytes follow the last qvff");
    }
    if (qvffBytes > kMaxQvffBytes) {
        return Refuse(failure, "bad_batch_format", "the qvffs add up to more than 15 MiB");
    }
    return true;
}
