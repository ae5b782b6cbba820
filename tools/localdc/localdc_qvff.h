// The data centre's decoder of the encrypted upload file ("qvff").
//
// A qvff is an 80-byte plain header, a 256-byte RSA key block holding the
// AES-128 key and IV, the AES-128-CBC ciphertext of the payload (zlib
// compressed first when the header says so), the tail marker "qqvend" and a
// CRC of everything before it. The payload is the done line, an optional
// resource-fork block and the file's bytes. This decoder is the data centre's
// own: it shares no code with the suite's writer, so each checks the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "localdc_failure.h"

namespace qvffformat {
inline constexpr size_t kHeaderSize = 80;
inline constexpr size_t kKeyBlockSize = 256;
inline constexpr size_t kCiphertextOffset = kHeaderSize + kKeyBlockSize;  // 336
inline constexpr size_t kTrailerSize = 10;                                // "qqvend" + CRC
inline constexpr size_t kOverhead = kCiphertextOffset + kTrailerSize;     // 346
inline constexpr char kHeadMarker[] = "qvff32";
inline constexpr char kTailMarker[] = "qqvend";
inline constexpr char kHeaderFiller[] = "_n___";
inline constexpr char kDefaultFileId[] = "0000000000000000";
inline constexpr char kDefaultDateTime[] = "20140101050607";
inline constexpr char kDefaultChunkSequence[] = "00000";
inline constexpr char kDefaultVaultTome[] = "0000000";
// A decompressed payload larger than this is refused (the writer's own limit
// on file size is a little over 2 GiB).
inline constexpr size_t kMaxPayloadSize = size_t(2200) * 1024 * 1024;
// The payload starts with the done line's length + 1 in 8 hexadecimal digits
// and "_".
inline constexpr size_t kLinePrefixSize = 9;
// A resource fork's frame around its bytes: its length in 8 hexadecimal
// digits and "_" before them, "_R_", the 8-byte type, 24 NUL bytes and "_F_"
// after them.
inline constexpr size_t kResourceForkFrameSize = 9 + 3 + 8 + 24 + 3;
// No done line is longer: it holds one path besides its fixed fields.
inline constexpr size_t kMaxDoneLineLength = 1024 * 1024;
// A compressed payload inflates to no more than its done line's declared
// byte count and frame; with a done line that declares none, to no more than
// this.
inline constexpr size_t kUndeclaredSizePayloadLimit = 16 * 1024 * 1024;

// The CRC the format stores: the standard CRC-32 of the bytes without its
// final inversion.
uint32_t Crc(const uint8_t* bytes, size_t length);
}  // namespace qvffformat

// Bytes from the heap that are not zero-filled when made: a payload is
// written over whole by the decryption or the inflation that fills it.
class QvLocalDcBytes {
public:
    QvLocalDcBytes() = default;
    QvLocalDcBytes(QvLocalDcBytes&& other) noexcept
        : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
    QvLocalDcBytes& operator=(QvLocalDcBytes&& other) noexcept {
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    // Makes room for size bytes, keeping what the first of them held (the
    // block may move). Throws std::bad_alloc when memory is short.
    void Resize(size_t size);
    char* data() { return bytes_.get(); }
    const char* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    std::string_view View() const { return std::string_view(bytes_.get(), size_); }

private:
    struct Free {
        void operator()(char* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<char, Free> bytes_;
    size_t size_ = 0;
};

// One decoded file version.
struct QvLocalDcQvff {
    bool compressed = false;
    bool hasResourceFork = false;
    std::string hostGuid;  // 24 characters
    std::string fileId;    // 16 characters
    std::string dateTime;  // "YYYYMMDDhhmmss"
    char chunkType = '0';
    std::string chunkSequence;     // 5 characters
    std::string vaultTome;         // 7 characters
    std::string doneLine;          // without its line end ("\r\n" or "\n")
    std::string resourceForkType;  // 8 bytes, only with a resource fork
    // The decrypted (and inflated) payload, and where its parts lie.
    QvLocalDcBytes payload;
    size_t resourceForkOffset = 0;
    size_t resourceForkLength = 0;
    size_t dataOffset = 0;

    std::string_view Payload() const { return payload.View(); }
    std::string_view ResourceFork() const {
        return Payload().substr(resourceForkOffset, resourceForkLength);
    }
    // The file's original bytes.
    std::string_view Data() const { return Payload().substr(dataOffset); }
};

class QvLocalDcQvffDecoder {
public:
    QvLocalDcQvffDecoder();
    ~QvLocalDcQvffDecoder();
    QvLocalDcQvffDecoder(const QvLocalDcQvffDecoder&) = delete;
    QvLocalDcQvffDecoder& operator=(const QvLocalDcQvffDecoder&) = delete;

    // Takes the RSA private key (PEM, PKCS #1 or PKCS #8). False and *error
    // when the text holds no RSA private key.
    bool LoadPrivateKey(const std::string& pem, std::string* error);

    // Where the private key of one computer comes from (the PEM text it gave
    // when it was registered, or "" for none). A qvff of a computer with a
    // key of its own is opened with that key, any other with the data
    // centre's. Set before the first Decode.
    void SetHostKeySource(std::function<std::string(const std::string& hguid)> source);

    // Checks and decodes one qvff. On success *out holds the file version; on
    // failure *failure (may be null) says why, with one of the reasons
    // "bad_qvff_format", "crc_failed", "key_block_failed", "decrypt_failed",
    // "decompress_failed", "bad_payload", "header_mismatch". Thread-safe:
    // any number of threads may decode with one decoder.
    bool Decode(const uint8_t* bytes, size_t length, QvLocalDcQvff* out,
                QvLocalDcFailure* failure) const;

private:
    // Opens a key block into the 32 bytes of key and IV; false when it does
    // not open with the private key.
    struct Key;
    bool OpenKeyBlock(Key& key, const uint8_t* block, unsigned char* keyAndIv) const;
    // The key of the computer, or the data centre's; null when there is none.
    Key* KeyFor(const std::string& hguid) const;

    std::unique_ptr<Key> key_;
    std::function<std::string(const std::string&)> hostKeySource_;
    mutable std::mutex hostKeysMutex_;
    // hguid -> the PEM text last seen and its parsed key.
    mutable std::map<std::string, std::pair<std::string, std::shared_ptr<Key>>> hostKeys_;
};
