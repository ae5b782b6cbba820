/*
 * Lets minizip read and write archives through the host's file calls instead of its own. The three
 * QV_ functions check the path, fill a callback table and hand both to the library, which calls
 * back into OpenFile during the open and passes the stream it returns to the other callbacks until
 * CloseFile frees it. Streams opened for reading serve small reads from a read-ahead buffer, so
 * reading, telling and seeking have to agree on one logical position. Streams opened for writing
 * have no buffer and use the file's own position.
 */
#include "upload/qvzipfile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvfs.h"
#include "qvwinerror.h"
#include "qvzipfilehost.h"

namespace {

// Paths are handed to the file layer as at most 999 UTF-16 characters.
constexpr size_t kMaximumUtf16PathLength = 999;

// Reads of an archive opened for reading go through a buffer of this size:
// the zip library reads its headers a few bytes at a time.
constexpr size_t kReadBufferBytes = 64 * 1024;

// The open archive file behind one library stream. An archive opened for
// reading keeps the bytes it read ahead in a buffer: buffer[begin, end)
// holds the file's bytes from bufferAt + begin on, and the file's own
// position is bufferAt + end.
struct QvZipStream {
    int fd;
    // Zero or a Windows error code; the library gets it through ErrorOfFile.
    int32_t lastError;
    // Owned by the stream. Null for a write stream, and for a read stream whose buffer could not
    // be allocated; begin, end and bufferAt then play no part in reads.
    char* buffer;
    size_t begin;
    size_t end;
    int64_t bufferAt;
};

// Leaves bufferAt as it was: with end at 0 it alone stands for the file's position, so code that
// moves the file has to set it too.
void DropBuffer(QvZipStream* stream) {
    stream->begin = 0;
    stream->end = 0;
}

size_t Utf16Length(const char* utf8) {
    size_t units = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p != 0; ++p) {
        // Continuation bytes (10xxxxxx) add nothing, so each character counts once, at its lead
        // byte. A lead byte from 0xF0 up starts a four-byte character, which takes a surrogate
        // pair: C3 A9 counts 1, F0 9F 98 80 counts 2.
        if ((*p & 0xC0) != 0x80) {
            units += (*p >= 0xF0) ? 2 : 1;
        }
    }
    return units;
}

voidpf ZCALLBACK OpenFile(voidpf, const void* path, int mode) {
    if (path == nullptr) {
        return nullptr;
    }
    qvhost::QvZipFileMode hostMode;
    // Reading has to be tested first: the library opens an archive for reading with the EXISTING
    // flag set as well, and the next test would take that for opening to append.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
        hostMode = qvhost::QvZipFileMode::kRead;
    } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
        hostMode = qvhost::QvZipFileMode::kOpenExisting;
    } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
        hostMode = qvhost::QvZipFileMode::kCreate;
    } else {
        return nullptr;
    }
    const int fd = qvhost::OpenZipArchiveFile(static_cast<const char*>(path), hostMode);
    if (fd < 0) {
        return nullptr;
    }
    auto* stream = static_cast<QvZipStream*>(malloc(sizeof(QvZipStream)));
    if (stream == nullptr) {
        qvhost::CloseZipArchiveFile(fd);
        return nullptr;
    }
    stream->fd = fd;
    stream->lastError = 0;
    stream->buffer = nullptr;
    stream->begin = 0;
    stream->end = 0;
    stream->bufferAt = 0;
    if (hostMode == qvhost::QvZipFileMode::kRead) {
        // A failed allocation is no error here: ReadFile, TellFile and SeekFile treat a null
        // buffer as direct file access.
        stream->buffer = static_cast<char*>(malloc(kReadBufferBytes));
    }
    return stream;
}

uLong ZCALLBACK ReadFile(voidpf, voidpf opaqueStream, void* buffer, uLong size) {
    auto* stream = static_cast<QvZipStream*>(opaqueStream);
    if (stream == nullptr) {
        return 0;
    }
    // Has to run right after the host read, before another call can change the last error. A short
    // read at the end of the file stores 0, which lets the library tell a plain end from a
    // failure; a full read leaves lastError alone.
    auto note = [stream](int64_t got, size_t wanted) {
        if (got < 0 || static_cast<size_t>(got) < wanted) {
            const uint32_t error = qvhost::GetLastError();
            stream->lastError =
                (got < 0 && error != ERROR_HANDLE_EOF) ? static_cast<int32_t>(error) : 0;
        }
    };
    if (stream->buffer == nullptr) {
        const int64_t got = qvhost::ReadZipArchiveFile(stream->fd, buffer, size);
        note(got, size);
        return got < 0 ? 0 : static_cast<uLong>(got);
    }
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    // Each pass either copies buffered bytes or reads the file. With 30 bytes buffered and 100
    // asked for, the first pass copies 30, the second refills the buffer and the third copies the
    // other 70.
    while (done < size) {
        if (stream->begin < stream->end) {
            const size_t part = std::min(stream->end - stream->begin, static_cast<size_t>(size) - done);
            memcpy(out + done, stream->buffer + stream->begin, part);
            stream->begin += part;
            done += part;
            continue;
        }
        // Taken before end changes, since the file's position is derived from it.
        const int64_t filePosition = stream->bufferAt + static_cast<int64_t>(stream->end);
        const size_t wanted = static_cast<size_t>(size) - done;
        if (wanted >= kReadBufferBytes) {
            // A large read goes straight to the caller's buffer.
            const int64_t got = qvhost::ReadZipArchiveFile(stream->fd, out + done, wanted);
            note(got, wanted);
            DropBuffer(stream);
            stream->bufferAt = filePosition + (got > 0 ? got : 0);
            if (got > 0) {
                done += static_cast<size_t>(got);
            }
            break;
        }
        const int64_t got = qvhost::ReadZipArchiveFile(stream->fd, stream->buffer, kReadBufferBytes);
        stream->bufferAt = filePosition;
        stream->begin = 0;
        stream->end = got > 0 ? static_cast<size_t>(got) : 0;
        // A refill shorter than the buffer is normal near the end of the file and is noted only if
        // it can't cover the request: 50 bytes left are enough for a request of 30.
        if (got < static_cast<int64_t>(wanted)) {
            note(got, wanted);
        }
        if (got <= 0) {
            break;
        }
    }
    return static_cast<uLong>(done);
}

uLong ZCALLBACK WriteFile(voidpf, voidpf opaqueStream, const void* buffer, uLong size) {
    auto* stream = static_cast<QvZipStream*>(opaqueStream);
    if (stream == nullptr) {
        return 0;
    }
    const int64_t put = qvhost::WriteZipArchiveFile(stream->fd, buffer, size);
    if (put < 0 || static_cast<uLong>(put) < size) {
        stream->lastError = static_cast<int32_t>(qvhost::GetLastError());
    }
    return put < 0 ? 0 : static_cast<uLong>(put);
}

ZPOS64_T ZCALLBACK TellFile(voidpf, voidpf opaqueStream) {
    auto* stream = static_cast<QvZipStream*>(opaqueStream);
    if (stream == nullptr) {
        return static_cast<ZPOS64_T>(-1);
    }
    if (stream->buffer != nullptr) {
        // The file itself is further on: after a first read of 4 bytes from a large archive it
        // stands at 65536, while the library must be told 4.
        return static_cast<ZPOS64_T>(stream->bufferAt + static_cast<int64_t>(stream->begin));
    }
    const int64_t at = qvhost::TellZipArchiveFile(stream->fd);
    if (at < 0) {
        stream->lastError = static_cast<int32_t>(qvhost::GetLastError());
        return static_cast<ZPOS64_T>(-1);
    }
    return static_cast<ZPOS64_T>(at);
}

long ZCALLBACK SeekFile(voidpf, voidpf opaqueStream, ZPOS64_T offset, int origin) {
    auto* stream = static_cast<QvZipStream*>(opaqueStream);
    // The offset is unsigned but the host takes a signed one, so values that would turn negative
    // are refused.
    if (stream == nullptr || origin < 0 || origin > 2 || offset > INT64_MAX) {
        return -1;
    }
    if (stream->buffer != nullptr && origin != 2) {
        // A seek within the bytes read ahead only moves through them; any
        // other one drops them and moves the file.
        const int64_t filePosition = stream->bufferAt + static_cast<int64_t>(stream->end);
        int64_t target = static_cast<int64_t>(offset);
        // A relative seek counts from the next byte to be served, not from the file's own
        // position, which is already past the bytes read ahead.
        if (origin == 1) {
            target += stream->bufferAt + static_cast<int64_t>(stream->begin);
        }
        // With 65536 bytes buffered from 65536 on, a seek to 70000 just sets begin to 4464. A
        // target equal to filePosition also counts as inside: it leaves the buffer used up, and
        // the next read refills it from there.
        if (target >= stream->bufferAt && target <= filePosition) {
            stream->begin = static_cast<size_t>(target - stream->bufferAt);
            return 0;
        }
        DropBuffer(stream);
        if (target < 0 || !qvhost::SeekZipArchiveFile(stream->fd, target, 0)) {
            stream->lastError = static_cast<int32_t>(qvhost::GetLastError());
            // The buffer is already empty, so bufferAt has to take over the old file position.
            stream->bufferAt = filePosition;
            return -1;
        }
        stream->bufferAt = target;
        return 0;
    }
    DropBuffer(stream);
    if (!qvhost::SeekZipArchiveFile(stream->fd, static_cast<int64_t>(offset), origin)) {
        stream->lastError = static_cast<int32_t>(qvhost::GetLastError());
        return -1;
    }
    if (stream->buffer != nullptr) {
        // An end-relative target depends on the file's size, which the stream doesn't keep, so the
        // file is asked where it landed.
        stream->bufferAt = qvhost::TellZipArchiveFile(stream->fd);
    }
    return 0;
}

int ZCALLBACK CloseFile(voidpf, voidpf opaqueStream) {
    auto* stream = static_cast<QvZipStream*>(opaqueStream);
    if (stream == nullptr) {
        return -1;
    }
    // The stream is freed even when closing fails, so it must not be used after either result.
    const bool closed = qvhost::CloseZipArchiveFile(stream->fd);
    free(stream->buffer);
    free(stream);
    return closed ? 0 : -1;
}

int ZCALLBACK ErrorOfFile(voidpf, voidpf opaqueStream) {
    auto* stream = static_cast<QvZipStream*>(opaqueStream);
    return stream == nullptr ? -1 : stream->lastError;
}

zlib_filefunc64_def FileFunctions() {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = OpenFile;
    functions.zread_file = ReadFile;
    functions.zwrite_file = WriteFile;
    functions.ztell64_file = TellFile;
    functions.zseek64_file = SeekFile;
    functions.zclose_file = CloseFile;
    functions.zerror_file = ErrorOfFile;
    functions.opaque = nullptr;
    return functions;
}

bool UsablePath(const char* path) {
    // The order matters: Utf16Length would read through a null pointer. The limit counts units, so
    // 999 two-byte characters pass although they take 1998 bytes.
    return path != nullptr && path[0] != '\0' && Utf16Length(path) <= kMaximumUtf16PathLength;
}

}  // namespace

zipFile QV_zipOpen(const char* path) {
    if (!UsablePath(path)) {
        return nullptr;
    }
    zlib_filefunc64_def functions = FileFunctions();
    return zipOpen2_64(path, APPEND_STATUS_CREATE, nullptr, &functions);
}

zipFile QV_zipOpenToAppend(const char* path) {
    if (!UsablePath(path)) {
        return nullptr;
    }
    zlib_filefunc64_def functions = FileFunctions();
    // Whether a file is there is asked of the file system itself, never read
    // from an error the library left behind: a file that is there but no
    // archive the library can read (its directory never written after a
    // failed add) is added to or refused, never started over.
    QvHostFileFacts facts;
    if (QvFileSystem::Current()->GetFacts(path, &facts)) {
        return zipOpen2_64(path, APPEND_STATUS_ADDINZIP, nullptr, &functions);
    }
    const uint32_t error = QvFileSystem::LastError();
    // Only these two errors prove that no file is there. After any other, such as access denied,
    // one may exist, and create mode would empty it.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        return nullptr;
    }
    return zipOpen2_64(path, APPEND_STATUS_CREATE, nullptr, &functions);
}

unzFile QV_unzOpen(const char* path) {
    if (!UsablePath(path)) {
        return nullptr;
    }
    zlib_filefunc64_def functions = FileFunctions();
    // The library looks for the archive's directory near the end of the file during this call, so
    // seeks and buffered reads already run before it returns.
    return unzOpen2_64(path, &functions);
}
