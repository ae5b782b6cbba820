#include "upload/qvdeflate.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>

#include "log/qvlog.h"
#include "upload/qvzip.h"

namespace {

// zlib takes at most this many bytes per call.
constexpr size_t kMaxZlibChunk = 1u << 30;

}  // namespace

unsigned char* QvDeflatePieces(const QvBytePiece* pieces, int pieceCount, size_t* outputLength) {
    *outputLength = 0;
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
        QvLog("ERROR: QvZip::QvCompressBuffer deflateInit error");
        return nullptr;
    }
    size_t total = 0;
    for (int i = 0; i < pieceCount; ++i) {
        total += pieces[i].length;
    }
    // deflateBound is exact for one deflate() pass with Z_FINISH; feeding the
    // input in chunks adds at most a few bytes per chunk on top.
    const size_t capacity = deflateBound(&stream, total) + 64 + 16 * (total / kMaxZlibChunk);
    unsigned char* output = static_cast<unsigned char*>(malloc(capacity));
    if (output == nullptr) {
        deflateEnd(&stream);
        QvLog("ERROR: QvZip::QvCompressBuffer failed to malloc memory return NULL");
        return nullptr;
    }
    size_t written = 0;
    bool ok = true;
    for (int i = 0; ok && i < pieceCount; ++i) {
        const unsigned char* data = pieces[i].data;
        size_t left = pieces[i].length;
        while (ok && left > 0) {
            const size_t chunk = left < kMaxZlibChunk ? left : kMaxZlibChunk;
            stream.next_in = const_cast<unsigned char*>(data);
            stream.avail_in = static_cast<uInt>(chunk);
            while (stream.avail_in > 0) {
                const size_t room = capacity - written;
                stream.next_out = output + written;
                stream.avail_out = static_cast<uInt>(room < kMaxZlibChunk ? room : kMaxZlibChunk);
                const uInt before = stream.avail_out;
                if (deflate(&stream, Z_NO_FLUSH) != Z_OK || before == 0) {
                    QvLog("ERROR: QvZip::QvCompressBuffer deflate 3 error");
                    ok = false;
                    break;
                }
                written += before - stream.avail_out;
            }
            data += chunk;
            left -= chunk;
        }
    }
    while (ok) {
        const size_t room = capacity - written;
        stream.next_in = nullptr;
        stream.avail_in = 0;
        stream.next_out = output + written;
        stream.avail_out = static_cast<uInt>(room < kMaxZlibChunk ? room : kMaxZlibChunk);
        const uInt before = stream.avail_out;
        const int result = deflate(&stream, Z_FINISH);
        written += before - stream.avail_out;
        if (result == Z_STREAM_END) {
            break;
        }
        if ((result != Z_OK && result != Z_BUF_ERROR) || written == capacity) {
            QvLog("ERROR: QvZip::QvCompressBuffer default error 2");
            ok = false;
        }
    }
    deflateEnd(&stream);
    if (!ok) {
        free(output);
        return nullptr;
    }
    *outputLength = written;
    return output;
}

unsigned char* QvZip::QvCompressBuffer(const unsigned char* data, int32_t dataLength,
                                       int32_t* resultLength) {
    if (resultLength == nullptr) {
        return nullptr;
    }
    *resultLength = 0;
    if (data == nullptr || dataLength < 0) {
        return nullptr;
    }
    QvBytePiece piece{data, static_cast<size_t>(dataLength)};
    size_t length = 0;
    unsigned char* result = QvDeflatePieces(&piece, 1, &length);
    if (result != nullptr && length > INT32_MAX) {
        free(result);
        QvLog("ERROR: QvZip::QvCompressBuffer default error 2");
        return nullptr;
    }
    if (result != nullptr) {
        *resultLength = static_cast<int32_t>(length);
    }
    return result;
}
