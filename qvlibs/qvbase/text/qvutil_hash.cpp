// QvUtil's SHA-1 helpers, pseudo-random values and method B.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "log/qvlog.h"
#include "qvclock.h"
#include "qvdeployment.h"
#include "qvplatformprocess.h"
#include "text/qvsha1.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

// Bytes in a raw SHA-1 digest; its hex text is twice as long, 40 characters.
constexpr int kSha1Length = 20;

// The decoding table of method B: the inverse of the deployment's encoding
// table.
struct MethodBDecodingTable {
    unsigned char entries[256];
    constexpr MethodBDecodingTable() : entries() {
        for (int i = 0; i < 256; ++i) {
            // Inverts by swapping index and value: an encoding entry i that holds v makes entry v
            // hold i. This works only while the encoding table holds each value from 0 to 255
            // once; a duplicate would overwrite one entry and leave another at 0.
            entries[kQvMethodBEncodingTable[i]] = static_cast<unsigned char>(i);
        }
    }
};
constexpr MethodBDecodingTable kMethodBDecoding;

std::once_flag g_randomSeeded;

// Seeds rand() on the first call in the process; call_once makes concurrent first callers wait
// until the seeding is finished. The process id is clamped to 0 through 9999999, so the seed is at
// most 9999999 + 999.
void SeedRandomOnce() {
    std::call_once(g_randomSeeded, [] {
        int64_t processId = static_cast<int>(QvPlatformCurrentProcessId());
        if (processId < 0)
            processId = 0;
        if (processId > 9999999)
            processId = 9999999;
        // The remainder takes the sign of the clock value, so a time before the epoch needs the
        // correction below: -1 % 1000 is -1 and becomes 999.
        int64_t millis = qvhost::GetClock()->NowGmtMilliseconds() % 1000;
        if (millis < 0)
            millis += 1000;
        std::srand(static_cast<unsigned>(processId + millis));
        // Two values are drawn and dropped, so callers start with the third one after seeding.
        std::rand();
        std::rand();
    });
}

}  // namespace

// Writes the raw 20 bytes, for which digest must have room.
void Sha1OfBuffer(const void* buffer, int32_t length, unsigned char* digest) {
    Sha1OfLargeBuffer(static_cast<const unsigned char*>(buffer), length, digest);
}

void QvUtil::Sha1HexOfBuffer(const void* buffer, int32_t length, QvString* output) {
    Sha1HexOfLargeBuffer(buffer, output, length);
}

// A null buffer is hashed as empty input whatever length says. The output comes second here,
// before the length, unlike in Sha1HexOfBuffer.
void QvUtil::Sha1HexOfLargeBuffer(const void* buffer, QvString* output, int64_t length) {
    if (output == nullptr) {
        return;
    }
    unsigned char digest[kSha1Length];
    Sha1OfLargeBuffer(static_cast<const unsigned char*>(buffer), buffer != nullptr ? length : 0,
                      digest);
    HexEncode(digest, kSha1Length, output);
}

// Hashes the parts as one run of bytes, without separators: "ab", "cd" and "12345678" give the
// SHA-1 of the 12 bytes "abcd12345678". An absent part adds nothing.
void QvUtil::Sha1HexOfBufferWithSuffix(const void* buffer, int32_t length, const void* second,
                                       int32_t secondLength, const char* eightChars,
                                       QvString* output) {
    if (output == nullptr) {
        return;
    }
    if (buffer == nullptr || length < 0) {
        length = 0;
    }
    // Summed in 64 bits because two int32_t lengths together can exceed the 32-bit range.
    int64_t total = length;
    bool withSecond = second != nullptr && secondLength > 0;
    if (withSecond)
        total += secondLength;
    if (eightChars != nullptr)
        total += 8;
    // The spare bytes keep the request above zero even when all parts are empty, so a null return
    // can only mean that the allocation failed.
    unsigned char* joined =
        static_cast<unsigned char*>(std::malloc(static_cast<size_t>(total + 50)));
    if (joined == nullptr) {
        Sha1HexOfBuffer(buffer, length, output);
        return;
    }
    int64_t at = 0;
    if (length > 0) {
        std::memcpy(joined, buffer, static_cast<size_t>(length));
        at = length;
    }
    if (withSecond) {
        std::memcpy(joined + at, second, static_cast<size_t>(secondLength));
        at += secondLength;
    }
    if (eightChars != nullptr) {
        // Eight characters as the caller gives them; a shorter text is read
        // up to its NUL and padded with NULs, never past its end.
        size_t given = strnlen(eightChars, 8);
        std::memset(joined + at, 0, 8);
        std::memcpy(joined + at, eightChars, given);
        at += 8;
    }
    Sha1HexOfLargeBuffer(joined, output, at);
    std::free(joined);
}

// Picks single characters out of the 40-character SHA-1 text; a null text gives the same code as
// an empty one.
void QvUtil::MakeQvSanityCode(const QvString* text, QvString* output) {
    if (output == nullptr) {
        return;
    }
    QvString sha1;
    if (text != nullptr) {
        Sha1HexOfBuffer(text->GetCStr(), text->GetLength(), &sha1);
    } else {
        Sha1HexOfBuffer(nullptr, 0, &sha1);
    }
    // The hash is complete before output is cleared, so text and output may be the same string.
    output->Clear();
    for (int position : kQvSanityCodePositions) {
        output->AppendChar(sha1.GetCharAt(position));
    }
}

// Both ends are included. For -3 to 4 the span is 8, so a draw of 13 gives -3 + 13 % 8 = 2. A span
// above 32,768 is not covered fully: the results end at low + 32767.
int QvUtil::RandomIntInRange(int low, int high) {
    SeedRandomOnce();
    // The suite's pseudo-random values run from 0 to 32,767 on every host.
    int64_t r = std::rand() & 0x7FFF;
    // Computed in 64 bits, as the distance between two ints can overflow an int. With high below
    // low the span is zero or negative, and the early return keeps it out of the modulo.
    int64_t span = static_cast<int64_t>(high) - low + 1;
    if (span <= 0) {
        return low;
    }
    int64_t result = low + (r % span);
    if (result < low)
        result = low;
    if (result > high)
        result = high;
    return static_cast<int>(result);
}

// Draws once per character; a zero or negative count leaves output empty.
void QvUtil::RandomHexString(int count, QvString* output) {
    if (output == nullptr) {
        return;
    }
    output->Clear();
    for (int i = 0; i < count; ++i) {
        output->AppendChar("0123456789abcdef"[RandomIntInRange(0, 15)]);
    }
}

// Reads the characters at positions 0, 2, up to 22 as 12 hex digits, that is 6 bytes with the
// lowest first. Returns 0 for null, for a length other than 24 and for a non-hex digit, so 0 also
// stands for "no time".
int64_t GetGmtMillisEmbeddedInHguid(const char* hguid) {
    if (hguid == nullptr || std::strlen(hguid) != 24) {
        return 0;
    }
    char evens[13];
    for (int i = 0; i < 12; ++i) {
        evens[i] = hguid[i * 2];
    }
    evens[12] = '\0';
    unsigned char* bytes = nullptr;
    int count = 0;
    if (!QvUtil::HexDecode(evens, &bytes, &count)) {
        return 0;
    }
    int64_t millis = 0;
    // Starts at the last byte because it is the most significant: 0a 00 00 00 00 00 gives 10. Six
    // bytes fill 48 bits and cannot reach the sign bit.
    for (int i = count - 1; i >= 0; --i) {
        millis = (millis << 8) | bytes[i];
    }
    std::free(bytes);
    return millis;
}

void QvUtil::SubstituteBytesMethodB(unsigned char* bytes, int32_t count) {
    if (bytes == nullptr) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        // The position is added before the lookup, so equal bytes at neighbouring positions use
        // different table entries. At i = 2 the byte 255 uses entry 257 % 256 = 1.
        bytes[i] = kQvMethodBEncodingTable[(i + bytes[i]) % 256];
    }
}

// Lays out 5 random hex characters, the data and 10 more random characters, substitutes the whole
// block and writes it as hex. The text has 2 * (length + 15) characters, so one byte of data gives
// 32.
void QvUtil::QvEncryptMethodB(const void* bytes, int32_t length, QvString* output) {
    if (output == nullptr) {
        QvLog("ERROR: QvUtil::QvEncryptMethodB NULL return buf");
        return;
    }
    output->Clear();
    if (bytes == nullptr || length < 0) {
        length = 0;
    }
    int64_t total = static_cast<int64_t>(length) + 15;
    unsigned char* block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(total)));
    if (block == nullptr) {
        QvLog("ERROR: could not malloc small buf in QvUtil::QvEncryptMethodB");
        return;
    }
    QvString padding;
    RandomHexString(5, &padding);
    std::memcpy(block, padding.GetCStr(), 5);
    if (length > 0) {
        std::memcpy(block + 5, bytes, static_cast<size_t>(length));
    }
    // RandomHexString clears its output first, so the same string can serve for the second run of
    // padding.
    RandomHexString(10, &padding);
    std::memcpy(block + 5 + length, padding.GetCStr(), 10);
    SubstituteBytesMethodB(block, static_cast<int32_t>(total));
    HexEncode(block, static_cast<int>(total), output);
    std::free(block);
}

// Undoes QvEncryptMethodB. On success the caller owns *result and releases it with free(); a NUL
// follows the data and is not counted in *resultLength. On failure the two outputs stay null and
// 0.
bool QvUtil::QvDecryptMethodB(const QvString* text, unsigned char** result, int32_t* resultLength) {
    if (result == nullptr || resultLength == nullptr) {
        QvLog("ERROR: QvUtil::QvDecryptMethodB NULL return buf or len var");
        return false;
    }
    *result = nullptr;
    *resultLength = 0;
    unsigned char* bytes = nullptr;
    int count = 0;
    // Text that is null or not hex continues as zero bytes, so it ends in the length check below
    // with the same log line as a short text.
    if (text == nullptr || !HexDecode(text->GetCStr(), &bytes, &count)) {
        bytes = nullptr;
        count = 0;
    }
    for (int i = 0; i < count; ++i) {
        // The table gives back (i + byte) % 256; subtracting i and masking undoes the wrap. With i
        // = 2 and a looked-up 1, -1 & 0xFF is 255.
        bytes[i] = static_cast<unsigned char>((kMethodBDecoding.entries[bytes[i]] - i) & 0xFF);
    }
    // Fifteen bytes are padding alone and decode to an empty value, which counts as success.
    if (count < 15) {
        QvLog("ERROR: QvUtil::QvDecryptMethodB bad length A after decrypt");
        std::free(bytes);
        return false;
    }
    // Room for count - 15 data bytes and the closing NUL.
    unsigned char* decoded =
        static_cast<unsigned char*>(std::malloc(static_cast<size_t>(count - 14)));
    if (decoded == nullptr) {
        QvLog("ERROR: could not malloc B small buf in QvUtil::QvDecryptMethodB");
        std::free(bytes);
        return false;
    }
    std::memcpy(decoded, bytes + 5, static_cast<size_t>(count - 15));
    decoded[count - 15] = '\0';
    std::free(bytes);
    *result = decoded;
    *resultLength = count - 15;
    return true;
}
