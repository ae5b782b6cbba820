// The vault batch composer, editor and checker (layout in vaultbatchformat.h).
#include <openssl/sha.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "log/qvlog.h"
#include "qvplatformprocess.h"
#include "text/qvcstring.h"
#include "text/qvstring.h"
#include "upload/qvopenssl.h"
#include "upload/vaultbatchformat.h"

namespace {

using namespace qvbatch;

// The first two prefixes leave a parenthesis open after the process id, so a format built on them
// starts with ")" and takes the process id as its first argument; CHECK_PREFIX takes none. They
// are macros because only adjacent string literals are joined at compile time.
#define COMPOSE_PREFIX \
    "ERROR: QvOpenSSL::QvVault_Compose_QvVaultBatchUploadFormat_FromMultipleQvffFiles (procId=%u"
#define EDIT_PREFIX "ERROR: QvOpenSSL::QvVault_EditCvtIn_QvVaultBatchUploadFormat (procId=%u"
#define CHECK_PREFIX "ERROR: QvVault_CheckSanityBatchFormatInRam - "

// Reads a fixed-width field as hexadecimal text: an optional sign and "0x",
// then digits up to the first non-hexadecimal character; 0 when no digit
// comes first. Never reads beyond the field.
int64_t ReadHexField(const unsigned char* field, int width) {
    // Traced on a four-byte field: "03e7" gives 999, "-001" gives -1 and "zz01" gives 0. Callers
    // must test for negative and zero values themselves.
    int i = 0;
    bool negative = false;
    if (i < width && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    if (i + 1 < width && field[i] == '0' && (field[i + 1] == 'x' || field[i + 1] == 'X')) {
        i += 2;
    }
    // 64 bits wide, so an eight-digit "ffffffff" stays 4294967295 and does not turn into -1.
    uint64_t value = 0;
    for (; i < width && QvHexDigitValue(static_cast<char>(field[i])) >= 0; ++i) {
        value = value * 16 + static_cast<uint64_t>(QvHexDigitValue(static_cast<char>(field[i])));
    }
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

// Writes lower-case digits with leading zeros: 675 in 8 digits is "000002a3". snprintf adds a
// terminator, so the text goes through a scratch buffer; written straight into the batch it would
// overwrite the byte after the field. A value with more digits than the field would lose its last
// ones, so callers must keep it in range, and digits below 16.
void PutHex(unsigned char* out, int digits, uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%0*x", digits, value);
    memcpy(out, text, static_cast<size_t>(digits));
}

}  // namespace

namespace {

// The composer of both forms: obtain(expected, blockSize) gives the block the
// batch of expected bytes is written into (null when there is none), and a
// composition refused after that hands the block to discard.
unsigned char* ComposeBatch(const char* hostGuid24, const char* batchFguid83,
                            unsigned char* const* qvffs, const int32_t* qvffLengths,
                            QvString* const* doneLines, int32_t qvffCount, int32_t* totalLength,
                            const std::function<unsigned char*(int64_t, int64_t)>& obtain,
                            const std::function<void(unsigned char*)>& discard) {
    const unsigned pid = QvPlatformCurrentProcessId();
    if (hostGuid24 == nullptr) {
        QvLogPrintf(COMPOSE_PREFIX ") NULL hguid24char arg not allowed", pid);
        return nullptr;
    }
    if (strlen(hostGuid24) != 24) {
        QvLogPrintf(COMPOSE_PREFIX
                    ") hguid24char arg does not seem to be 24 chars long=%s, "
                    "numQvffFiles=%d",
                    pid, hostGuid24, qvffCount);
        return nullptr;
    }
    if (batchFguid83 == nullptr) {
        QvLogPrintf(COMPOSE_PREFIX ") NULL fguid83char arg not allowed", pid);
        return nullptr;
    }
    if (strlen(batchFguid83) != kFguidLength) {
        QvLogPrintf(COMPOSE_PREFIX
                    ") fguid83char arg does not seem to be 83 chars long=%s, "
                    "numQvffFiles=%d",
                    pid, batchFguid83, qvffCount);
        return nullptr;
    }
    if (totalLength == nullptr) {
        QvLogPrintf(COMPOSE_PREFIX
                    ") NULL totNumBytesInQvVaultManyUploadRet arg not allowed, "
                    "numQvffFiles=%d",
                    pid, qvffCount);
        return nullptr;
    }
    *totalLength = 0;
    // The total was just set to 0, so a refusal from here on leaves 0 there, while the refusals
    // above leave the caller's value alone.
    if (qvffCount < 1) {
        QvLogPrintf(COMPOSE_PREFIX ") qvmfBatch_totNumFilesInBatch too few qvff files=%d", pid,
                    qvffCount);
        return nullptr;
    }
    if (qvffCount > kMaximumCount) {
        QvLogPrintf(COMPOSE_PREFIX ") qvmfBatch_totNumFilesInBatch too many qvff files=%d", pid,
                    qvffCount);
        return nullptr;
    }
    if (qvffs == nullptr || qvffLengths == nullptr || doneLines == nullptr) {
        QvLogPrintf(COMPOSE_PREFIX ") NULL qvff array arg not allowed, numQvffFiles=%d", pid,
                    qvffCount);
        return nullptr;
    }
    // Every qvff must be present and non-empty: a null or negative one would
    // otherwise be read from or offset the table.
    int64_t sum = 0;
    for (int32_t i = 0; i < qvffCount; ++i) {
        if (qvffs[i] == nullptr || qvffLengths[i] < 1) {
            QvLogPrintf(COMPOSE_PREFIX ") sumOfAllQvffBytesInBatch too small=%lld", pid,
                        static_cast<long long>(qvffLengths[i] < 1 ? qvffLengths[i] : 0));
            return nullptr;
        }
        // Summed in 64 bits, since 999 lengths of up to 2147483647 would not fit in 32.
        sum += qvffLengths[i];
    }
    if (sum <= 0) {
        QvLogPrintf(COMPOSE_PREFIX ") sumOfAllQvffBytesInBatch too small=%lld", pid,
                    static_cast<long long>(sum));
        return nullptr;
    }
    // This limit also keeps the whole batch within 32 bits, which the casts of expected below
    // depend on.
    if (sum > kMaximumQvffBytes) {
        QvLogPrintf(COMPOSE_PREFIX ") sumOfAllQvffBytesInBatch too large=%lld", pid,
                    static_cast<long long>(sum));
        return nullptr;
    }
    // expected is the exact batch size: 131 fixed bytes and 44 per entry, so one qvff of 500 bytes
    // gives 131 + 44 + 500 = 675. blockSize is the figure for malloc; for it to suffice,
    // kComposeSlack has to cover the fixed bytes and the largest table, 131 + 44 * 999 = 44087.
    const int64_t blockSize = sum + kComposeSlack;
    const int64_t expected = kFixedOverhead + static_cast<int64_t>(kEntryLength) * qvffCount + sum;
    // No block is asked for until the arguments and lengths have passed. The done lines are tested
    // later, while the table is written, so those refusals must call discard.
    unsigned char* batch = obtain(expected, blockSize);
    if (batch == nullptr) {
        return nullptr;
    }
    memcpy(batch, kMagic, kMagicLength);
    batch[kVersionOffset] = kVersion;
    memcpy(batch + kFguidOffset, batchFguid83, kFguidLength);
    PutHex(batch + kCountOffset, kCountDigits, static_cast<uint32_t>(qvffCount));
    PutHex(batch + kTotalOffset, kTotalDigits, static_cast<uint32_t>(expected));
    int64_t offset = kTableOffset;
    for (int32_t i = 0; i < qvffCount; ++i) {
        const QvString* line = doneLines[i];
        const char* text = line != nullptr ? line->GetCStr() : "";
        // The length is tested before the line is used, because the version, the fguid prefix and
        // the file id are read at fixed offsets. A null line is logged as empty text.
        if (line == nullptr || line->GetLength() < kDoneLineMinimumLength) {
            QvLogPrintf(COMPOSE_PREFIX
                        ") bad_too_short_qv_done_line found, bailing out, qvff "
                        "file in index=%d, bad__too_short_qv_done_line=%s",
                        pid, i, text);
            discard(batch);
            return nullptr;
        }
        if (text[0] != '5') {
            QvLogPrintf(COMPOSE_PREFIX
                        ") bad_version_not_5_qv_done_line found, bailing out, qvff "
                        "file in index=%d,  bad_version_not_5_qv_done_line=%s",
                        pid, i, text);
            discard(batch);
            return nullptr;
        }
        const char* fguid = text + kDoneLineFguidOffset;
        if (memcmp(fguid, kFguidPrefix, 3) != 0) {
            QvLogPrintf(COMPOSE_PREFIX
                        ") bad_individual_fguid found in qv_done_ line, "
                        "bad_fguid=%.83s, bailing out, qvff file in index=%d, "
                        "bad_qv_done_line=%s",
                        pid, fguid, i, text);
            discard(batch);
            return nullptr;
        }
        unsigned char* entry = batch + offset;
        // An entry holds the 16-character file id, 8 hexadecimal digits of length and the 20-byte
        // SHA-1 of the qvff, 44 bytes together. No offset is stored, so a reader finds a qvff by
        // adding up the lengths before it.
        memcpy(entry, fguid + kFguidFileIdOffset, kEntryFileIdLength);
        PutHex(entry + kEntryLengthOffset, kEntryLengthDigits,
               static_cast<uint32_t>(qvffLengths[i]));
        SHA1(qvffs[i], static_cast<size_t>(qvffLengths[i]), entry + kEntrySha1Offset);
        offset += kEntryLength;
    }
    // Must follow the loop, as it hashes the header and the finished table. The qvffs are covered
    // only through their SHA-1s in the table. With two entries, bytes 0 to 198 are hashed and the
    // digest lies at 199 to 218.
    SHA1(batch, static_cast<size_t>(offset), batch + offset);
    offset += kSha1Length;
    // The qvffs must follow in the order of the table, since that order is what ties a qvff to its
    // entry.
    for (int32_t i = 0; i < qvffCount; ++i) {
        memcpy(batch + offset, qvffs[i], static_cast<size_t>(qvffLengths[i]));
        offset += qvffLengths[i];
    }
    // Compares what was written with the size calculated before; a difference means that the
    // layout constants do not agree with each other.
    if (offset != expected) {
        QvLogPrintf(COMPOSE_PREFIX
                    ") bad_offset_vs_calculated_bytes found, badCalc=%lld, "
                    "badOffset=%lld",
                    pid, static_cast<long long>(expected), static_cast<long long>(offset));
        discard(batch);
        return nullptr;
    }
    *totalLength = static_cast<int32_t>(expected);
    return batch;
}

}  // namespace

// The block returned belongs to the caller, who releases it with free. It may be larger than the
// batch, so *totalLength tells where the batch ends.
unsigned char* QvOpenSSL::QvVault_Compose_QvVaultBatchUploadFormat_FromMultipleQvffFiles(
    const char* hostGuid24, const char* batchFguid83, unsigned char* const* qvffs,
    const int32_t* qvffLengths, QvString* const* doneLines, int32_t qvffCount,
    int32_t* totalLength) {
    return ComposeBatch(
        hostGuid24, batchFguid83, qvffs, qvffLengths, doneLines, qvffCount, totalLength,
        [](int64_t, int64_t blockSize) {
            auto* batch = static_cast<unsigned char*>(malloc(static_cast<size_t>(blockSize)));
            if (batch == nullptr) {
                QvLogPrintf(COMPOSE_PREFIX ") could not malloc space for mvffInRam, numBytes=%lld",
                            QvPlatformCurrentProcessId(), static_cast<long long>(blockSize));
            }
            return batch;
        },
        [](unsigned char* batch) { free(batch); });
}

// obtain is asked at most once, for exactly the batch's length, and may return null to refuse. The
// block stays the caller's: when a done line is refused after that, false is returned and the
// block is left partly written.
bool QvOpenSSL::QvVault_Compose_QvVaultBatchUploadFormat_IntoBlock(
    const char* hostGuid24, const char* batchFguid83, unsigned char* const* qvffs,
    const int32_t* qvffLengths, QvString* const* doneLines, int32_t qvffCount,
    const std::function<unsigned char*(int32_t)>& obtain, int32_t* totalLength) {
    return ComposeBatch(
               hostGuid24, batchFguid83, qvffs, qvffLengths, doneLines, qvffCount, totalLength,
               [&obtain](int64_t expected, int64_t) {
                   return expected <= INT32_MAX ? obtain(static_cast<int32_t>(expected)) : nullptr;
               },
               [](unsigned char*) {}) != nullptr;
}

// Changes the batch in place. The tests all come before the first write, so a refused batch keeps
// its bytes. The count, the total, the table and the qvffs stay as they are, and only the header
// digest has to be made again.
bool QvOpenSSL::QvVault_EditCvtIn_QvVaultBatchUploadFormat(unsigned char* batch, int32_t length,
                                                           const QvString* newCvtIn) {
    const unsigned pid = QvPlatformCurrentProcessId();
    if (batch == nullptr) {
        QvLogPrintf(EDIT_PREFIX ") NULL qvVaultManyUploadFormat_InRamIn arg not allowed", pid);
        return false;
    }
    // The header up to the count must lie inside the buffer before any of it
    // is read; the table and its SHA-1 are checked once the count is known.
    if (length < kTableOffset) {
        QvLogPrintf(EDIT_PREFIX ") too small totNumBytesInQvVaultManyUploadFormatIn=%d", pid,
                    length);
        return false;
    }
    if (newCvtIn == nullptr) {
        QvLogPrintf(EDIT_PREFIX ") NULL newCvtIn arg not allowed", pid);
        return false;
    }
    // The length must be exact because a fixed number of characters is copied over the slot: a
    // shorter text would be read past its end and a longer one cut.
    if (newCvtIn->GetLength() != kCvtInLength) {
        QvLogPrintf(EDIT_PREFIX ") newCvtIn arg does not seem to be 19 chars long=%s", pid,
                    newCvtIn->GetCStr());
        return false;
    }
    if (memcmp(batch, kMagic, kMagicLength) != 0) {
        QvLogPrintf(EDIT_PREFIX
                    ") qvVaultManyUploadFormat_InRamIn arg does not start with "
                    "str=qv_many_files_2",
                    pid);
        return false;
    }
    const int64_t count = ReadHexField(batch + kCountOffset, kCountDigits);
    // With a count of 2 the table ends at 111 + 44 * 2 = 199 and the digest at 219, so a buffer
    // shorter than 219 is refused.
    const int64_t tableEnd = kTableOffset + kEntryLength * count;
    if (count < 0 || tableEnd + kSha1Length > length) {
        QvLogPrintf(EDIT_PREFIX
                    ") too small totNumBytesInQvVaultManyUploadFormatIn=%d for "
                    "numFilesInBatch=%lld",
                    pid, length, static_cast<long long>(count));
        return false;
    }
    // The fguid in the batch has no terminator, so both copies get one for the log. The old one
    // must be taken before the overwrite.
    char oldFguid[kFguidLength + 1];
    memcpy(oldFguid, batch + kFguidOffset, kFguidLength);
    oldFguid[kFguidLength] = '\0';
    memcpy(batch + kFguidOffset + kCvtInOffsetInFguid, newCvtIn->GetCStr(), kCvtInLength);
    char newFguid[kFguidLength + 1];
    memcpy(newFguid, batch + kFguidOffset, kFguidLength);
    newFguid[kFguidLength] = '\0';
    QvLogPrintf(
        "QvOpenSSL::QvVault_EditCvtIn_QvVaultBatchUploadFormat (procId=%u) "
        "numFilesInBatch=%lld) offsetToNextUnusedByteInQvMany=%d, "
        "oldFguid83charInBatch=%s, newModifiedFguid83charInBatch=%s",
        pid, static_cast<long long>(count), kTableOffset, oldFguid, newFguid);
    // Comes after the overwrite, as the fguid lies in the hashed bytes; with the old digest left
    // in place the checker would refuse the batch.
    SHA1(batch, static_cast<size_t>(tableEnd), batch + tableEnd);
    return true;
}

// Works from the outside in: size and header fields first, then the digest over header and table,
// then the qvffs one by one. Each stage bounds what the next one reads, and the result is true
// only when the last qvff ends exactly at length.
bool QvVault_CheckSanityBatchFormatInRam(const unsigned char* buffer, int32_t length) {
    if (buffer == nullptr) {
        QvLog(CHECK_PREFIX " NULL Batch file");
        return false;
    }
    // The header fields up to byte 110 are read with no further length test, so this minimum has
    // to cover them.
    if (length <= kCheckerMinimumExclusive) {
        QvLog(CHECK_PREFIX " not enough size of Qvff");
        return false;
    }
    if (memcmp(buffer, kMagic, kMagicLength) != 0) {
        QvLogPrintf(CHECK_PREFIX " No Qvff head marker - %.15s",
                    reinterpret_cast<const char*>(buffer));
        return false;
    }
    const int64_t count = ReadHexField(buffer + kCountOffset, kCountDigits);
    if (count < 1 || count > kMaximumCount) {
        QvLogPrintf(CHECK_PREFIX " Invalid file count - %lld", static_cast<long long>(count));
        return false;
    }
    // Only a lower bound is applied: 195 ("000000c3") is refused, while a larger total that
    // differs from length passes. What the batch really spans is worked out from the entries.
    const int64_t total = ReadHexField(buffer + kTotalOffset, kTotalDigits);
    if (total <= kCheckerTotalMinimumExclusive) {
        QvLogPrintf(CHECK_PREFIX " Invalid total bytes to send - %lld",
                    static_cast<long long>(total));
        return false;
    }
    // The entry table and its SHA-1 must lie inside the buffer before either
    // is read.
    const int64_t tableEnd = kTableOffset + kEntryLength * count;
    if (tableEnd + kSha1Length > length) {
        QvLogPrintf(CHECK_PREFIX " Invalid total file size : %lld numBytesInRam : %d",
                    static_cast<long long>(tableEnd + kSha1Length), length);
        return false;
    }
    // The lengths are all tested before a qvff is read. Being at least 1, each moves offset
    // forward in the second loop.
    for (int64_t i = 0; i < count; ++i) {
        const int64_t size = ReadHexField(
            buffer + kTableOffset + kEntryLength * i + kEntryLengthOffset, kEntryLengthDigits);
        if (size < 1) {
            QvLogPrintf(CHECK_PREFIX " Invalid Qvff file size - %lld",
                        static_cast<long long>(size));
            return false;
        }
    }
    // The bytes of the qvffs lie outside this digest and are judged one by one in the loop below.
    unsigned char digest[kSha1Length];
    SHA1(buffer, static_cast<size_t>(tableEnd), digest);
    if (memcmp(digest, buffer + tableEnd, kSha1Length) != 0) {
        QvLog(CHECK_PREFIX " Different Global Header SHA1");
        return false;
    }
    int64_t offset = tableEnd + kSha1Length;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t size = ReadHexField(
            buffer + kTableOffset + kEntryLength * i + kEntryLengthOffset, kEntryLengthDigits);
        if (offset >= length) {
            QvLogPrintf(CHECK_PREFIX " Invalid total file size : %lld numBytesInRam : %d",
                        static_cast<long long>(offset), length);
            return false;
        }
        // A qvff that would run past the end is refused before it is read.
        if (size > length - offset) {
            QvLogPrintf(CHECK_PREFIX " Invalid total upload size : %lld numBytesInRam : %d",
                        static_cast<long long>(offset + size), length);
            return false;
        }
        // size is now no more than length, so the cast keeps its value, and the qvff checker is
        // given just this qvff's own bytes.
        if (!QvVault_CheckSanityQvffFormatInRam(buffer + offset, static_cast<int32_t>(size))) {
            return false;
        }
        offset += size;
    }
    // Even one byte left over after the last qvff refuses the batch.
    if (offset != length) {
        QvLogPrintf(CHECK_PREFIX " Invalid total upload size : %lld numBytesInRam : %d",
                    static_cast<long long>(offset), length);
        return false;
    }
    return true;
}
