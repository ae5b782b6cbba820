#include "upload/qvdeflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "log/qvlog.h"
#include "qvprocessors.h"
#include "upload/qvdeflatesplit.h"
#include "upload/qvzip.h"

namespace {

// zlib's default level, which the suite's streams have always used.
constexpr int kDefaultLevel = 6;

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};

// One compressor per thread, kept for the thread's life: making one costs
// more than compressing a small file.
libdeflate_compressor* ThreadCompressor() {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor;
    if (!compressor) {
        compressor.reset(libdeflate_alloc_compressor(kDefaultLevel));
    }
    return compressor.get();
}

}  // namespace

size_t QvDeflateBound(size_t length) {
    libdeflate_compressor* compressor = ThreadCompressor();
    return compressor != nullptr ? libdeflate_zlib_compress_bound(compressor, length) : 0;
}

QvDeflateOutcome QvDeflateInto(const unsigned char* data, size_t length, size_t limit,
                               unsigned char* output, size_t capacity, size_t* outputLength) {
    *outputLength = 0;
    libdeflate_compressor* compressor = ThreadCompressor();
    if (compressor == nullptr) {
        return QvDeflateOutcome::kNoMemory;
    }
    // A large buffer is deflated on all the processors the process may use
    // (the same kind of stream, upload/qvdeflatesplit.h); when its pieces
    // cannot be made it is deflated in one call like any other.
    if (length >= kQvDeflateSplitThreshold) {
        const size_t pieces = QvDeflatePieceCount(length, QvUsableProcessorCount());
        if (pieces >= 2) {
            const QvDeflateOutcome outcome =
                QvDeflateInPieces(data, length, pieces, limit, output, capacity, outputLength);
            if (outcome != QvDeflateOutcome::kNoMemory) {
                return outcome;
            }
        }
    }
    // libdeflate gives up when its output block leaves it less room than it
    // wants past the stream's end, so a block of exactly the limit would
    // refuse streams a few bytes shorter than the limit: the stream is made
    // in a block of its worst case and measured against the limit after.
    const size_t written = libdeflate_zlib_compress(compressor, data, length, output, capacity);
    if (written == 0 || written > limit) {
        return QvDeflateOutcome::kOverLimit;
    }
    *outputLength = written;
    return QvDeflateOutcome::kCompressed;
}

QvDeflateOutcome QvDeflateWithin(const unsigned char* data, size_t length, size_t limit,
                                 unsigned char** output, size_t* outputLength) {
    *output = nullptr;
    *outputLength = 0;
    const size_t bound = QvDeflateBound(length);
    if (bound == 0) {
        return QvDeflateOutcome::kNoMemory;
    }
    unsigned char* block = static_cast<unsigned char*>(malloc(bound));
    if (block == nullptr) {
        return QvDeflateOutcome::kNoMemory;
    }
    const QvDeflateOutcome outcome = QvDeflateInto(data, length, limit, block, bound, outputLength);
    if (outcome != QvDeflateOutcome::kCompressed) {
        free(block);
        return outcome;
    }
    *output = block;
    return outcome;
}

QvDeflateOutcome QvRawDeflate(const unsigned char* data, size_t length, unsigned char** output,
                              size_t* outputLength) {
    *output = nullptr;
    *outputLength = 0;
    libdeflate_compressor* compressor = ThreadCompressor();
    if (compressor == nullptr) {
        return QvDeflateOutcome::kNoMemory;
    }
    const size_t bound = libdeflate_deflate_compress_bound(compressor, length);
    unsigned char* block = static_cast<unsigned char*>(malloc(bound));
    if (block == nullptr) {
        return QvDeflateOutcome::kNoMemory;
    }
    // A block of the worst case always holds the stream.
    const size_t written = libdeflate_deflate_compress(compressor, data, length, block, bound);
    if (written == 0) {
        free(block);
        return QvDeflateOutcome::kOverLimit;
    }
    *output = block;
    *outputLength = written;
    return QvDeflateOutcome::kCompressed;
}

// zlib itself, as archives and streams use it: a 0-byte input gives zlib's
// 8-byte stream.
unsigned char* QvZip::QvCompressBuffer(const unsigned char* data, int32_t dataLength,
                                       int32_t* resultLength) {
    if (resultLength == nullptr) {
        return nullptr;
    }
    *resultLength = 0;
    if (data == nullptr || dataLength < 0) {
        return nullptr;
    }
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
        QvLog("ERROR: QvZip::QvCompressBuffer deflateInit error");
        return nullptr;
    }
    // deflateBound holds the whole stream of one deflate() call with Z_FINISH.
    const uLong capacity = deflateBound(&stream, static_cast<uLong>(dataLength));
    unsigned char* output = static_cast<unsigned char*>(malloc(capacity));
    if (output == nullptr) {
        deflateEnd(&stream);
        QvLog("ERROR: QvZip::QvCompressBuffer failed to malloc memory return NULL");
        return nullptr;
    }
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(dataLength);
    stream.next_out = output;
    stream.avail_out = static_cast<uInt>(capacity);
    const int result = deflate(&stream, Z_FINISH);
    const uLong written = stream.total_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END || written > INT32_MAX) {
        free(output);
        QvLog("ERROR: QvZip::QvCompressBuffer default error 2");
        return nullptr;
    }
    *resultLength = static_cast<int32_t>(written);
    return output;
}
