#include "localdc_batch.h"

#include <openssl/sha.h>

#include <cstring>

using namespace qvbatchformat;

namespace {

bool ReadLowerHex(const uint8_t* text, size_t count, uint64_t* value) {
    *value = 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t c = text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return false;
        }
        *value = *value * 16 + static_cast<uint64_t>(digit);
    }
    return true;
}

}  // namespace

bool ParseLocalDcBatch(const uint8_t* bytes, size_t length, QvLocalDcBatch* out,
                       QvLocalDcFailure* failure) {
    *out = QvLocalDcBatch();
    if (bytes == nullptr || length < kFixedHeaderSize + kEntrySize + kHeaderSha1Size) {
        return Refuse(failure, "bad_batch_format",
                      "batch of " + std::to_string(length) + " bytes is too short");
    }
    if (std::memcmp(bytes, kMagic, 15) != 0 || bytes[15] != '0') {
        return Refuse(failure, "bad_batch_format", "no \"qv_many_files_2\" magic");
    }
    uint64_t count = 0, total = 0;
    if (!ReadLowerHex(bytes + 99, 4, &count) || count < 1 || count > kMaxFiles) {
        return Refuse(failure, "bad_batch_format", "file count is not 1 to 999");
    }
    if (!ReadLowerHex(bytes + 103, 8, &total) || total != length) {
        return Refuse(
            failure, "bad_batch_format",
            "total length field does not match the body's " + std::to_string(length) + " bytes");
    }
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
        uint64_t qvffLength = 0;
        if (!ReadLowerHex(entry + 16, 8, &qvffLength) || qvffLength < 1 ||
            qvffLength > length - offset) {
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
